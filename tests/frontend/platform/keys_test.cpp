// Keys and mouse buttons sent through the X server reach the held table while the window has the
// focus, come to the application as Win32 key codes, and are forgotten when the focus goes.
#include "frontend/platform/platform_keys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/hotkeys.h"
#include "frontend/keys.h"
#include "frontend/platform/platform_window.h"
#include "tests/frontend/platform/x_session.h"

namespace {

// Real input is sent with xdotool, and the tests then check two results of it: the held table,
// read through platform_key_held, and the key presses the window reported. The fixture creates the
// window with callbacks that append to key_events and count in close_requests. Those callbacks
// capture nothing, so they share their results with the tests through these variables. The xdotool
// helper dispatches window events while the program runs and for a moment after it, so a check can
// follow a key command directly.
std::vector<KeyPress> key_events;
int close_requests;

// The root window's id, to move the keyboard focus away from the test's window.
std::string root_window_id() {
  // mkstemp writes the real name over the X's, so this must be a writable array. The descriptor is
  // closed at once because the child opens the file again by its name.
  char path[] = "/tmp/torvane-root-XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  x_session::run({"xwininfo", "-root"}, path);
  std::ifstream f(path);
  std::string line, id;
  while (std::getline(f, line)) {
    // The marker is 11 characters long, so the id starts at at + 11 and runs to the next space.
    // For "Window id: 0x1e7 (the root window)" the space is at 16 and the length is 16 - 0 - 11 =
    // 5, giving "0x1e7". Without such a line the id stays empty.
    size_t at = line.find("Window id: ");
    if (at != std::string::npos) id = line.substr(at + 11, line.find(' ', at + 11) - at - 11);
  }
  std::remove(path);
  return id;
}

class KeysTest : public XSessionTest {
 protected:
  void SetUp() override {
    XSessionTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be asked for here
    // before a window is created without a display.
    if (IsSkipped()) return;
    key_events.clear();
    close_requests = 0;
    PlatformWindowEvents events{};
    events.key_down = [](const KeyPress &press) {
      key_events.push_back(press);
      return true;
    };
    events.close_requested = [] { close_requests++; };
    ASSERT_TRUE(platform_window_create("Torvane keys", 320, 240, nullptr, 0, events));
    platform_window_show();
    // xdotool types into whichever window has the focus, so no key may be sent before this holds.
    ASSERT_TRUE(x_session::pump_until([] { return platform_window_is_active(); })) << "the window never got the focus";
  }
  void TearDown() override {
    // GoogleTest also calls TearDown after a skipped or failed SetUp, so this can run when no
    // window was created.
    platform_window_destroy();
    XSessionTest::TearDown();
  }
  static void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    // A failed assertion here leaves only this helper; the test that called it goes on.
    ASSERT_EQ(x_session::run(args), 0);
    x_session::pump_for(30);
  }
};

TEST_F(KeysTest, KeysAreHeldFromPressToReleaseAndReportedAsWin32Codes) {
  struct Case {
    const char *keysym;
    uint32_t held_code;      // what the held table holds
    uint32_t reported_code;  // what the key event reports
  };
  // The held table tells left from right, while the event carries the generic code: Shift_R is
  // held as 0xA1 but reported as 0x10. For keys without sides both columns are equal.
  const Case cases[] = {
      {"z", 0x5A, 0x5A},       {"Z", 0x5A, 0x5A},        {"1", 0x31, 0x31},       {"F12", 0x7B, 0x7B},
      {"Return", 0x0D, 0x0D},  {"Up", 0x26, 0x26},       {"Delete", 0x2E, 0x2E},  {"KP_1", 0x61, 0x61},
      {"KP_Decimal", 0x6E, 0x6E}, {"Shift_R", 0xA1, 0x10}, {"Shift_L", 0xA0, 0x10}, {"Control_L", 0xA2, 0x11},
      {"minus", 0xBD, 0xBD},   {"bracketleft", 0xDB, 0xDB}, {"Escape", 0x1B, 0x1B}, {"BackSpace", 0x08, 0x08},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.keysym);
    // Shift_R and Shift_L both report 0x10, so without this the event of one would satisfy the
    // check for the other.
    key_events.clear();
    xdotool({"keydown", c.keysym});
    EXPECT_TRUE(platform_key_held(c.held_code));
    EXPECT_TRUE(platform_key_held(platform_key_generic_code(c.held_code)));
    bool reported = false;
    // The list is searched for a match, so other events that come with the same keydown do no
    // harm.
    for (const KeyPress &e : key_events) reported |= e.code == c.reported_code && e.first_press;
    EXPECT_TRUE(reported);
    xdotool({"keyup", c.keysym});
    EXPECT_FALSE(platform_key_held(c.held_code));
  }
}

TEST_F(KeysTest, LeftShiftIsNotRightShiftButBothAreShift) {
  xdotool({"keydown", "Shift_L"});
  EXPECT_TRUE(platform_key_held(VK_CODE_LSHIFT));
  EXPECT_FALSE(platform_key_held(VK_CODE_RSHIFT));
  EXPECT_TRUE(platform_key_held(VK_CODE_SHIFT));
  xdotool({"keyup", "Shift_L"});
  EXPECT_FALSE(platform_key_held(VK_CODE_SHIFT));
}

TEST_F(KeysTest, HeldKeysAreClearedWhenTheWindowLosesTheFocus) {
  // Both keys stay down on purpose: the table has to be emptied by the loss of focus, since no
  // release comes before it.
  xdotool({"keydown", "x", "keydown", "F12"});
  EXPECT_TRUE(platform_key_held(0x58));
  EXPECT_TRUE(platform_key_held(0x7B));
  std::string root = root_window_id();
  ASSERT_FALSE(root.empty());
  xdotool({"windowfocus", root});
  ASSERT_TRUE(x_session::pump_until([] { return !platform_window_is_active(); }));
  EXPECT_FALSE(platform_key_held(0x58));
  EXPECT_FALSE(platform_key_held(0x7B));
  // Keys pressed while another window has the focus never reach the table.
  xdotool({"keyup", "x", "keyup", "F12", "keydown", "c"});
  EXPECT_FALSE(platform_key_held(0x43));
  // The key is let go again so that the X server is not left with it pressed.
  xdotool({"keyup", "c"});
}

TEST_F(KeysTest, AutoRepeatIsNotAFirstPress) {
  // The key is down long enough for the X server's auto-repeat to set in. How many repeats come
  // depends on its rate, so only the first press is counted exactly.
  xdotool({"keydown", "a", "sleep", "0.8", "keyup", "a"});
  int first = 0, repeats = 0;
  for (const KeyPress &e : key_events)
    if (e.code == 0x41) (e.first_press ? first : repeats)++;
  EXPECT_EQ(first, 1);
  EXPECT_GT(repeats, 0);
}

TEST_F(KeysTest, ModifiersComeWithThePressAndAltF4AsksToClose) {
  xdotool({"key", "alt+Return"});
  bool alt_enter = false;
  for (const KeyPress &e : key_events) alt_enter |= e.code == 0x0D && e.alt_down && !e.ctrl_down;
  EXPECT_TRUE(alt_enter);
  key_events.clear();
  xdotool({"key", "ctrl+o"});
  bool ctrl_o = false;
  for (const KeyPress &e : key_events) ctrl_o |= e.code == 'O' && e.ctrl_down && !e.alt_down;
  EXPECT_TRUE(ctrl_o);
  xdotool({"key", "F5"});
  // The list still holds the events of ctrl+o, so the last entry is the one that belongs to F5.
  // Its clear flags show that the released Ctrl does not stick.
  EXPECT_EQ(key_events.back().code, 0x74u);
  EXPECT_FALSE(key_events.back().alt_down);
  EXPECT_FALSE(key_events.back().ctrl_down);
  xdotool({"key", "alt+F4"});
  // Alt+F4 only calls the callback; the window is still there afterwards, so closing it is left to
  // the application.
  EXPECT_EQ(close_requests, 1);
  EXPECT_TRUE(platform_window_exists());
}

TEST_F(KeysTest, MouseButtonsAndCursorInClientCoordinates) {
  int ox, oy;
  platform_window_client_origin(&ox, &oy);
  // The mouse moves in root window coordinates, so the client origin is added to land on client
  // point (100, 50).
  xdotool({"mousemove", std::to_string(ox + 100), std::to_string(oy + 50)});
  int x = -1, y = -1;
  ASSERT_TRUE(platform_window_cursor_position(&x, &y));
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 50);
  xdotool({"mousedown", "1"});
  EXPECT_TRUE(platform_key_held(VK_CODE_LBUTTON));
  EXPECT_FALSE(platform_key_held(VK_CODE_RBUTTON));
  xdotool({"mouseup", "1", "mousedown", "3"});
  EXPECT_FALSE(platform_key_held(VK_CODE_LBUTTON));
  EXPECT_TRUE(platform_key_held(VK_CODE_RBUTTON));
  xdotool({"mouseup", "3"});
  // Outside the client area the position goes on.
  xdotool({"mousemove", std::to_string(ox + 400), std::to_string(oy + 300)});
  ASSERT_TRUE(platform_window_cursor_position(&x, &y));
  // The client is 320 x 240, so (400, 300) shows that the position is not clamped to its edge.
  EXPECT_EQ(x, 400);
  EXPECT_EQ(y, 300);
}

}  // namespace
