// The running application's menus, hotkeys and boxes end to end: each command chosen through its
// mnemonics in the real binary, seen in the settings file, the window or the boxes' stderr lines.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/frontend/app/x_app.h"
#include "tests/support/tool_run.h"

namespace {

// The demo program's frame counter (register r20) in a state file.
bool state_r20(const std::string &path, uint32_t &r20) {
  // The record is found by its name with a leading byte 5, the length of "P_REG", so a longer name
  // ending in the same letters does not match. The explicit 6 counts that byte and the five
  // letters.
  std::string bytes = XApp::read_file(path);
  size_t at = bytes.find(std::string("\x05P_REG", 6));
  // Four bytes follow the name, then 128 bytes of registers, 32 of 4 bytes each. The whole block
  // must lie inside the file, so a cut-off state gives false and leaves r20 untouched.
  if (at == std::string::npos || at + 6 + 4 + 128 > bytes.size()) return false;
  // Register 20 starts 20 * 4 = 80 bytes into the block, 90 bytes after the start of the match.
  // The copy works at any alignment and takes the bytes in the host's order.
  std::memcpy(&r20, bytes.data() + at + 6 + 4 + 20 * 4, 4);
  return true;
}

// googletest builds a new fixture for each test, so app_ and window_ are not shared between tests.
// start() has to succeed before choose(), which sends its keys to the window whose id start()
// stored.
class MenusTest : public ::testing::Test {
 protected:
  std::string settings_text() const { return XApp::read_file(app_.data_dir() + "/conf/torvane_win32.ini"); }
  // The settings are saved after each command; the file is waited for.
  bool settings_hold(const std::string &line) const {
    for (int i = 0; i < 100; i++) {
      // The newlines on both sides make this a whole-line match: "Speed=1" is not found in
      // "Speed=16", nor "Mode=0" in "ScaleMode=0". The one put before the text lets the first line
      // of the file match too.
      if (("\n" + settings_text()).find("\n" + line + "\n") != std::string::npos) return true;
      XApp::sleep_ms(30);
    }
    return false;
  }
  // False means that the BIOS could not be written or that no window with the BIOS title came up.
  // Arguments that lead to another title need their own start, as in the --help test.
  bool start(const std::vector<std::string> &arguments = {"--bios"}) {
    if (!app_.write_bios()) return false;
    app_.start_app(arguments);
    window_ = app_.wait_window("Torvane - BIOS");
    return !window_.empty();
  }
  // Opens a menu of the bar with Alt and its mnemonic, then types the items' mnemonics.
  void choose(const std::string &menu, const std::string &items) {
    app_.xdotool("windowfocus --sync " + window_ + " 2>/dev/null");
    app_.xdotool("key alt+" + menu);
    XApp::sleep_ms(250);
    // Items is a list of xdotool key names pressed in turn, so "p s" opens a submenu and then
    // picks from it. The pauses around it give the menu time to open and the command time to run.
    app_.xdotool("key " + items);
    XApp::sleep_ms(250);
  }
  std::string slot_file(int slot) const { return app_.data_dir() + "/sstates/bios_" + std::to_string(slot) + ".sts"; }
  bool wait_file(const std::string &path) const {
    for (int i = 0; i < 100 && !std::filesystem::exists(path); i++) XApp::sleep_ms(20);
    return std::filesystem::exists(path);
  }
  // The main window's id; a test that closes or boots a game looks it up again by the new title
  // before it goes on.
  XApp app_;
  std::string window_;
};

struct MenuCase {
  const char *name;
  const char *menu, *items;
  const char *line;  // a line the settings file then holds
};

TEST_F(MenusTest, SystemStateAndVideoCommandsAreInTheSettingsFileAtOnce) {
  SKIP_WITHOUT_X(app_);
  ASSERT_TRUE(start()) << app_.stderr_text();
  // The cases run in one session and build on each other: Next Slot gives 6 only because slot 5
  // was chosen just before, and Previous Slot then returns to 5. Cases with arrow keys count
  // items, so a new menu item can shift them.
  const MenuCase cases[] = {
      {"System > BIOS mode: PC-FX", "s", "f", "Mode=0"},
      {"System > BIOS mode: PC-FXGA", "s", "g", "Mode=1"},
      {"System > BIOS mode: Auto", "s", "a", "Mode=2"},
      // Items without a mnemonic of their own, or sharing one, are reached with the arrow keys.
      {"System > Enable HuC6273 off", "s", "Down Down Down Down Return", "HuC6273=0"},
      {"State > Slot 5", "t", "5", "Slot=5"},
      {"State > Next Slot", "t", "n", "Slot=6"},
      {"State > Previous Slot", "t", "p", "Slot=5"},
      {"Video > Window size 3x", "v", "3", "Scale=3"},
      {"Video > Window size 3x is the fixed mode", "v", "3", "ScaleMode=0"},
      {"Video > Keep aspect ratio", "v", "a", "ScaleMode=2"},
      {"Video > Integer scale", "v", "i", "ScaleMode=3"},
      {"Video > Stretch to window", "v", "s Return", "ScaleMode=1"},
      {"Video > Smooth stretch/filtering", "v", "Up Up Return", "Smooth=1"},
  };
  for (const MenuCase &c : cases) {
    choose(c.menu, c.items);
    EXPECT_TRUE(settings_hold(c.line)) << c.name << "\n" << settings_text();
  }
  // A BIOS patch while running explains when it applies.
  choose("s", "p s");
  // The box is answered before the next command, since it would otherwise still be open when the
  // test quits.
  EXPECT_TRUE(app_.wait_stderr("Torvane - BIOS patches: BIOS patch options will be applied on the next soft reset"))
      << app_.stderr_text();
  EXPECT_TRUE(app_.dismiss_box("Torvane - BIOS patches"));
  EXPECT_TRUE(settings_hold("BIOSPatches=1")) << settings_text();
  EXPECT_EQ(app_.quit_with_f12(), 0) << app_.stderr_text();
}

TEST_F(MenusTest, AudioAndInputCommandsAreInTheSettingsFileAtOnce) {
  SKIP_WITHOUT_X(app_);
  ASSERT_TRUE(start()) << app_.stderr_text();
  // "Enable gamepad input" is a toggle: the same key gives 0 the first time and 1 the second, so
  // those two cases must stay in this order.
  const MenuCase cases[] = {
      {"Audio > CD-ROM speed 1x", "a", "1", "Speed=1"},
      {"Audio > CD-ROM speed 16x", "a", "6", "Speed=16"},
      {"Audio > ADPCM buggy codec Off", "a", "Down Right Down Return", "ADPCMBuggyCodecMode=1"},
      {"Audio > ADPCM buggy codec On", "a", "Down Right Down Down Return", "ADPCMBuggyCodecMode=2"},
      {"Audio > suppress channel reset clicks off", "a", "Down Down Return", "ADPCMSuppressChannelResetClicks=0"},
      {"Audio > SEEK status / audio start delay off", "a", "Up Return", "SeekAudioDelay=0"},
      {"Input > Enable gamepad input off", "i", "g", "GamepadEnabled=0"},
      {"Input > Enable gamepad input on", "i", "g", "GamepadEnabled=1"},
      {"Input > Port 1: Mouse", "i", "m", "Port1Device=1"},
      {"Input > Port 1: Pad", "i", "p", "Port1Device=0"},
  };
  for (const MenuCase &c : cases) {
    choose(c.menu, c.items);
    EXPECT_TRUE(settings_hold(c.line)) << c.name << "\n" << settings_text();
  }
  EXPECT_EQ(app_.quit_with_f12(), 0) << app_.stderr_text();
}

TEST_F(MenusTest, FileCloseBootAboutAndExit) {
  SKIP_WITHOUT_X(app_);
  ASSERT_TRUE(start()) << app_.stderr_text();
  // This machine has no CD-ROM drive: swapping to it fails with its box, the game runs on.
  choose("f", "s");
  EXPECT_TRUE(app_.wait_stderr("Torvane - Swap CD failed: Could not swap to the physical CD-ROM drive."))
      << app_.stderr_text();
  EXPECT_TRUE(app_.dismiss_box("Torvane - Swap CD failed"));
  EXPECT_FALSE(app_.wait_window("Torvane - BIOS").empty());
  choose("h", "a");
  EXPECT_TRUE(app_.wait_stderr("About Torvane: Torvane")) << app_.stderr_text();
  EXPECT_TRUE(app_.dismiss_box("About Torvane"));
  choose("f", "c");
  window_ = app_.wait_window("Torvane");
  EXPECT_FALSE(window_.empty()) << "closing the game gives the plain title";
  // With no game the state keys say so.
  app_.xdotool("windowfocus --sync " + window_ + " 2>/dev/null");
  app_.xdotool("key F7");
  EXPECT_TRUE(app_.wait_stderr("Torvane - Save states: No game is running.")) << app_.stderr_text();
  EXPECT_TRUE(app_.dismiss_box("Torvane - Save states"));
  choose("f", "b");
  window_ = app_.wait_window("Torvane - BIOS");
  EXPECT_FALSE(window_.empty()) << app_.stderr_text();
  choose("f", "x");
  // The Exit item has to end the process by itself, so the test waits for its exit status and does
  // not press F12.
  EXPECT_EQ(app_.wait_app(10), 0) << app_.stderr_text();
}

TEST_F(MenusTest, SoftResetRestartsTheProgram) {
  SKIP_WITHOUT_X(app_);
  ASSERT_TRUE(start()) << app_.stderr_text();
  // Lets the frame counter climb well above what it can reach between the reset and the second
  // save.
  XApp::sleep_ms(2000);
  app_.xdotool("windowfocus --sync " + window_ + " 2>/dev/null");
  app_.xdotool("key F8");
  ASSERT_TRUE(wait_file(slot_file(0))) << app_.stderr_text();
  // Reset, next slot and save go out in one call, so few frames pass after the reset. The second
  // state goes to slot 1, which keeps the first for comparison and gives wait_file a new file to
  // wait for.
  app_.xdotool("key F5 F9 F8");
  ASSERT_TRUE(wait_file(slot_file(1))) << app_.stderr_text();
  uint32_t before = 0, after = 0;
  ASSERT_TRUE(state_r20(slot_file(0), before));
  ASSERT_TRUE(state_r20(slot_file(1), after));
  ASSERT_GE(before, 3u) << "the demo counts its frames";
  // Without a reset the counter would only have grown: from 120 it would be 120 or more in the
  // second state, while a restarted count is below it.
  EXPECT_LT(after, before) << "the reset started the count again";
  EXPECT_EQ(app_.quit_with_f12(), 0) << app_.stderr_text();
}

TEST_F(MenusTest, AltEnterHeldTogglesFullscreenOnceAndAgainBack) {
  SKIP_WITHOUT_X(app_);
  ASSERT_TRUE(start()) << app_.stderr_text();
  app_.xdotool("windowfocus --sync " + window_ + " 2>/dev/null");
  // Held well past the key-repeat delay: one toggle, not one per repeat.
  app_.xdotool("keydown alt keydown Return sleep 1.5 keyup Return keyup alt");
  XApp::sleep_ms(500);
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(app_.geometry(window_, x, y, w, h));
  EXPECT_EQ(w, XApp::screen_width);
  EXPECT_EQ(h, XApp::screen_height);
  // An even number of toggles would leave the window at its old size and this line at 0.
  EXPECT_TRUE(settings_hold("Fullscreen=1")) << settings_text();
  app_.xdotool("key alt+Return");
  XApp::sleep_ms(500);
  ASSERT_TRUE(app_.geometry(window_, x, y, w, h));
  EXPECT_LT(w, XApp::screen_width);
  EXPECT_TRUE(settings_hold("Fullscreen=0")) << settings_text();
  EXPECT_EQ(app_.quit_with_f12(), 0) << app_.stderr_text();
}

TEST_F(MenusTest, TheMouseOnPortOneGetsTheCursorsMovementAndButtonsAfterTheNextBoot) {
  SKIP_WITHOUT_X(app_);
  ASSERT_TRUE(start()) << app_.stderr_text();
  choose("i", "m");
  ASSERT_TRUE(settings_hold("Port1Device=1"));
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(app_.geometry(window_, x, y, w, h));
  // The pointer is centred before the boot, so this jump stays out of the movement counted later
  // and the relative move has room inside the window.
  app_.xdotool("mousemove " + std::to_string(x + w / 2) + " " + std::to_string(y + h / 2));
  XApp::sleep_ms(200);
  choose("f", "b");  // the port-1 device reaches the machine at the next boot
  XApp::sleep_ms(500);
  app_.xdotool("mousemove_relative 40 20");
  XApp::sleep_ms(400);
  app_.xdotool("mousedown 1");
  XApp::sleep_ms(300);
  app_.xdotool("key F8");
  ASSERT_TRUE(wait_file(slot_file(0))) << app_.stderr_text();
  // The button is released only once the state file exists, because the saved state has to show it
  // pressed.
  app_.xdotool("mouseup 1");
  // Nothing reads the port in the demo, so the movement has piled up: window pixels x 1.25.
  std::string state = XApp::read_file(slot_file(0));
  std::string mx = state_record(state, "INPUT0:2", "dev->u.mouse.x");
  std::string my = state_record(state, "INPUT0:2", "dev->u.mouse.y");
  std::string button = state_record(state, "INPUT0:2", "dev->u.mouse.button");
  // The size is checked before le32 reads four bytes from the record.
  ASSERT_EQ(mx.size(), 4u) << "no mouse on port 1";
  // 40 pixels across times 1.25 is 50, and 20 down times 1.25 is 25.
  EXPECT_EQ(int32_t(le32(mx, 0)), 50);
  EXPECT_EQ(int32_t(le32(my, 0)), 25);
  ASSERT_EQ(button.size(), 1u);
  EXPECT_EQ(uint8_t(button[0]), 1) << "the left button";
  EXPECT_EQ(app_.quit_with_f12(), 0) << app_.stderr_text();
}

TEST_F(MenusTest, HelpOptionShowsTheCommandLineBox) {
  SKIP_WITHOUT_X(app_);
  // start() is not used here because it waits for the BIOS title, while --help leads to the box
  // and the plain "Torvane" window.
  ASSERT_TRUE(app_.write_bios());
  app_.start_app({"--help"});
  EXPECT_TRUE(app_.wait_stderr("Torvane - Command line: Command line options:")) << app_.stderr_text();
  EXPECT_TRUE(app_.dismiss_box("Torvane - Command line"));
  // Closing the box leaves the application running with its main window, so it still has to be
  // ended with F12.
  EXPECT_FALSE(app_.wait_window("Torvane").empty());
  EXPECT_EQ(app_.quit_with_f12(), 0) << app_.stderr_text();
}

}  // namespace
