// The main window under a real X server: title, client size, menu bar, fullscreen and back.
#include "frontend/platform/platform_window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "frontend/menu.h"
#include "frontend/platform/platform_keys.h"
#include "frontend/platform/platform_menu.h"
#include "frontend/settings.h"
#include "tests/frontend/platform/x_session.h"

namespace {


// The tests change the window through the platform functions and check the outcome from two sides:
// what those functions and the callbacks report, and what xdotool sees as a separate X client. The
// fixture opens a 512 x 480 client with the menu bar and records callbacks in the variables shared
// with the tests. Changes reach the X server and come back as events, so the tests dispatch events
// until a condition holds before they compare. A field of -1 means that no window was found.
struct Geometry {
  int x = -1, y = -1, width = -1, height = -1;
};

// The X window's geometry as another X client sees it, looked up by its exact title.
Geometry x_geometry(const std::string &title) {
  char out[] = "/tmp/torvane-geometry-XXXXXX";
  int fd = mkstemp(out);
  if (fd >= 0) close(fd);
  Geometry g;
  // The anchors keep "Torvane" from also matching "Torvane - BIOS". When nothing matches, the
  // command fails and the fields keep their -1.
  if (x_session::run({"xdotool", "search", "--name", "^" + title + "$", "getwindowgeometry", "--shell"}, out) == 0) {
    std::ifstream f(out);
    std::string line;
    while (std::getline(f, line)) {
      // rfind with position 0 can match only at the start of the line, so this is a prefix test.
      // From "WIDTH=512" the part after the 6 characters of the prefix is "512".
      if (line.rfind("X=", 0) == 0) g.x = std::stoi(line.substr(2));
      if (line.rfind("Y=", 0) == 0) g.y = std::stoi(line.substr(2));
      if (line.rfind("WIDTH=", 0) == 0) g.width = std::stoi(line.substr(6));
      if (line.rfind("HEIGHT=", 0) == 0) g.height = std::stoi(line.substr(7));
    }
  }
  std::remove(out);
  return g;
}

// Written by the window's callbacks, which capture nothing and so need variables outside the
// fixture. last_command and menu_loop_open are not reset in SetUp, so they mean something only
// once their callback has run.
int commands_seen;
int last_command;
int menu_loop_changes;
bool menu_loop_open;
int resized_width, resized_height;

class WindowTest : public XSessionTest {
 protected:
  void SetUp() override {
    XSessionTest::SetUp();
    if (IsSkipped()) return;
    commands_seen = 0;
    PlatformWindowEvents events{};
    events.command = [](int32_t id) {
      commands_seen++;
      last_command = id;
    };
    menu_loop_changes = 0;
    resized_width = resized_height = 0;
    events.resized = [](int width, int height) {
      resized_width = width;
      resized_height = height;
    };
    events.menu_loop = [](bool open) {
      menu_loop_changes++;
      menu_loop_open = open;
    };
    ASSERT_TRUE(platform_window_create("Torvane", 512, 480, MENU_ITEMS, MENU_ITEM_COUNT, events));
    platform_window_show();
    // Showing the window does not give it its size at once, so the tests start only when the
    // client has really reached 512 x 480.
    ASSERT_TRUE(x_session::pump_until([] {
      int w, h;
      platform_window_client_size(&w, &h);
      return w == 512 && h == 480;
    }));
  }
  void TearDown() override {
    platform_window_destroy();
    XSessionTest::TearDown();
  }
};

TEST_F(WindowTest, OpensWithItsTitleAndClientSizeUnderTheMenuBar) {
  Geometry g = x_geometry("Torvane");
  EXPECT_EQ(g.width, 512);
  // The X window includes the menu bar, whose height depends on the theme and font, so only a
  // lower bound is checked.
  EXPECT_GT(g.height, 480) << "the menu bar sits above the 480-line client area";
  EXPECT_TRUE(platform_window_menu_bar_shown());

  platform_window_set_title("Torvane - BIOS");
  x_session::pump_for(50);
  EXPECT_EQ(x_geometry("Torvane - BIOS").width, 512);

  // Without the menu bar the X window is the client area itself.
  platform_window_show_menu_bar(false);
  platform_window_set_client_size(640, 480);
  ASSERT_TRUE(x_session::pump_until([] {
    int w, h;
    platform_window_client_size(&w, &h);
    return w == 640 && h == 480;
  }));
  g = x_geometry("Torvane - BIOS");
  EXPECT_EQ(g.width, 640);
  EXPECT_EQ(g.height, 480);
  // The resize callback has to report the client size, which equals the X window's size now that
  // the bar is hidden.
  EXPECT_EQ(resized_width, 640);
  EXPECT_EQ(resized_height, 480);
}

TEST_F(WindowTest, TitlesThatAreNotUtf8AreShownReadably) {
  // A lone 0xE9 followed by a dot is not valid UTF-8. The title is expected to carry U+FFFD in its
  // place, encoded as EF BF BD; a width of 512 proves that the window was found under that title,
  // since a miss gives -1.
  platform_window_set_title("Torvane - Caf\xe9.cue");
  x_session::pump_for(50);
  EXPECT_EQ(x_geometry("Torvane - Caf\xef\xbf\xbd.cue").width, 512);
}

TEST_F(WindowTest, FullscreenCoversTheMonitorWithoutMenuBarAndLeavingRestoresTheWindow) {
  // Taken before the switch, so that position and size can be compared after leaving fullscreen.
  Geometry before = x_geometry("Torvane");
  platform_window_set_fullscreen(true);
  ASSERT_TRUE(x_session::pump_until([] {
    int w, h;
    platform_window_client_size(&w, &h);
    // 1024 x 768 is the screen size the test's Xvfb is started with.
    return w == 1024 && h == 768;
  }));
  Geometry full = x_geometry("Torvane");
  EXPECT_EQ(full.x, 0);
  EXPECT_EQ(full.y, 0);
  EXPECT_EQ(full.width, 1024);
  EXPECT_EQ(full.height, 768);
  EXPECT_FALSE(platform_window_menu_bar_shown());
  EXPECT_TRUE(platform_window_is_fullscreen());

  platform_window_set_fullscreen(false);
  ASSERT_TRUE(x_session::pump_until([] {
    int w, h;
    platform_window_client_size(&w, &h);
    return w == 512 && h == 480;
  }));
  Geometry after = x_geometry("Torvane");
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.y, before.y);
  EXPECT_EQ(after.width, before.width);
  EXPECT_EQ(after.height, before.height);
  EXPECT_TRUE(platform_window_menu_bar_shown());
}

TEST_F(WindowTest, MenuShowsTheSynchronisedStateAndSettingItSendsNoCommand) {
  commands_seen = 0;
  AppSettings settings;
  settings.save_slot = 7;
  // The size items count from 1, so scale 3 is ID_VIDEO_SIZE_1 + 2. The slot items count from 0,
  // so slot 7 is ID_STATE_SLOT_0 + 7.
  settings.scaling = {3, SCALE_MODE_INTEGER, true};
  settings.system_mode = 0;
  MenuState state;
  menu_sync(settings, false, false, true, state);
  platform_menu_apply(state);
  EXPECT_TRUE(platform_menu_is_checked(ID_STATE_SLOT_0 + 7));
  EXPECT_FALSE(platform_menu_is_checked(ID_STATE_SLOT_0));
  EXPECT_TRUE(platform_menu_is_checked(ID_VIDEO_SIZE_1 + 2));
  EXPECT_TRUE(platform_menu_is_checked(ID_VIDEO_FIXED + 3));
  EXPECT_TRUE(platform_menu_is_checked(ID_VIDEO_SMOOTH));
  EXPECT_TRUE(platform_menu_is_checked(ID_SYSTEM_MODE_PCFX));
  EXPECT_FALSE(platform_menu_is_checked(ID_SYSTEM_MODE_AUTO));
  EXPECT_FALSE(platform_menu_is_enabled(ID_FILE_SWAP_PHYSICAL_CD)) << "grayed while no game runs";
  EXPECT_FALSE(platform_menu_is_enabled(ID_STATE_SLOT_LABEL));
  EXPECT_TRUE(platform_menu_is_enabled(ID_FILE_OPEN));

  // Only the second argument differs from the call above, so it alone turns the disc swap item on.
  menu_sync(settings, true, false, true, state);
  platform_menu_apply(state);
  EXPECT_TRUE(platform_menu_is_enabled(ID_FILE_SWAP_PHYSICAL_CD));
  platform_menu_set_checked(ID_VIDEO_SMOOTH, false);
  EXPECT_FALSE(platform_menu_is_checked(ID_VIDEO_SMOOTH));
  // Covers both ways of setting a check mark from code, applying a whole state and changing one
  // item: neither may look like a choice by the user.
  EXPECT_EQ(commands_seen, 0);
}

TEST_F(WindowTest, ChoosingAnItemSendsItsIdAndTheMenuLoopIsReported) {
  int x = 0, y = 0;
  ASSERT_TRUE(platform_menu_bar_item_position(MENU_HELP, &x, &y));
  ASSERT_EQ(x_session::run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
  // The popup must be open before keys are sent, or they would go to the main window instead.
  ASSERT_TRUE(x_session::pump_until([] { return platform_menu_depth() == 1; }));
  EXPECT_EQ(menu_loop_changes, 1);
  // The Help menu's only item is About; Down selects it and Return chooses it.
  ASSERT_EQ(x_session::run({"xdotool", "key", "Down", "Return"}), 0);
  ASSERT_TRUE(x_session::pump_until([] { return commands_seen == 1; }));
  EXPECT_EQ(last_command, ID_HELP_ABOUT);
  EXPECT_TRUE(x_session::pump_until([] { return platform_menu_depth() == 0; }));
  // One change for opening and one for closing; a choice ends the menu loop just as a cancel does.
  EXPECT_EQ(menu_loop_changes, 2);
  EXPECT_FALSE(menu_loop_open);
}

TEST_F(WindowTest, AltWithAMnemonicOpensItsMenuAndEscapeClosesIt) {
  // Unlike a click, which goes to the window under the pointer, a key needs the focus, so it is
  // waited for first.
  ASSERT_TRUE(x_session::pump_until([] { return platform_window_is_active(); }));
  ASSERT_EQ(x_session::run({"xdotool", "key", "alt+h"}), 0);
  ASSERT_TRUE(x_session::pump_until([] { return platform_menu_depth() == 1; }));
  EXPECT_TRUE(menu_loop_open);
  ASSERT_EQ(x_session::run({"xdotool", "key", "Escape", "Escape"}), 0);
  EXPECT_TRUE(x_session::pump_until([] { return platform_menu_depth() == 0; }));
  EXPECT_FALSE(menu_loop_open);
  // Leaving the menu with Escape must not send the command of an item.
  EXPECT_EQ(commands_seen, 0);
}

TEST_F(WindowTest, AKeyLetGoWhileAMenuIsOpenIsNotLeftHeld) {
  ASSERT_TRUE(x_session::pump_until([] { return platform_window_is_active(); }));
  ASSERT_EQ(x_session::run({"xdotool", "keydown", "z"}), 0);
  ASSERT_TRUE(x_session::pump_until([] { return platform_key_held('Z'); }));
  // F10 opens the menu while z is still down, so the release that follows comes when the menu is
  // taking the keyboard.
  ASSERT_EQ(x_session::run({"xdotool", "key", "F10"}), 0);
  ASSERT_TRUE(x_session::pump_until([] { return platform_menu_depth() > 0; }));
  ASSERT_EQ(x_session::run({"xdotool", "keyup", "z", "key", "Escape", "Escape"}), 0);
  ASSERT_TRUE(x_session::pump_until([] { return platform_menu_depth() == 0; }));
  // Gives late key events time to arrive, so that one which marks the key as held again would be
  // noticed.
  x_session::pump_for(100);
  EXPECT_FALSE(platform_key_held('Z'));
}

}  // namespace
