// The main window under a real X server: title, client size, menu bar, fullscreen and back.
#include "frontend/platform/platform_window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "frontend/platform/platform_menu.h"
#include "tests/frontend/platform/x_session.h"

namespace {

const PlatformMenuItem MENU[] = {
    {1, 0, PLATFORM_MENU_POPUP, "&File", nullptr},
    {100, 1, PLATFORM_MENU_COMMAND, "&Load Disc / EXE...\tCtrl+O", nullptr},
    {0, 1, PLATFORM_MENU_SEPARATOR, nullptr, nullptr},
    {103, 1, PLATFORM_MENU_COMMAND, "E&xit", nullptr},
    {2, 0, PLATFORM_MENU_POPUP, "&Video", nullptr},
    {313, 2, PLATFORM_MENU_CHECK, "&Smooth stretch/filtering", nullptr},
    {300, 2, PLATFORM_MENU_RADIO, "Window size &1x", nullptr},
    {301, 2, PLATFORM_MENU_RADIO, "Window size &2x", nullptr},
};

struct Geometry {
  int x = -1, y = -1, width = -1, height = -1;
};

// The X window's geometry as another X client sees it, looked up by its exact title.
Geometry x_geometry(const std::string &title) {
  char out[] = "/tmp/torvane-geometry-XXXXXX";
  int fd = mkstemp(out);
  if (fd >= 0) close(fd);
  Geometry g;
  if (x_session::run({"xdotool", "search", "--name", "^" + title + "$", "getwindowgeometry", "--shell"}, out) == 0) {
    std::ifstream f(out);
    std::string line;
    while (std::getline(f, line)) {
      if (line.rfind("X=", 0) == 0) g.x = std::stoi(line.substr(2));
      if (line.rfind("Y=", 0) == 0) g.y = std::stoi(line.substr(2));
      if (line.rfind("WIDTH=", 0) == 0) g.width = std::stoi(line.substr(6));
      if (line.rfind("HEIGHT=", 0) == 0) g.height = std::stoi(line.substr(7));
    }
  }
  std::remove(out);
  return g;
}

int commands_seen;
int last_command;

class WindowTest : public XSessionTest {
 protected:
  void SetUp() override {
    XSessionTest::SetUp();
    if (IsSkipped()) return;
    PlatformWindowEvents events{};
    events.command = [](int id) {
      commands_seen++;
      last_command = id;
    };
    ASSERT_TRUE(platform_window_create("Torvane", 512, 480, MENU, int(std::size(MENU)), events));
    platform_window_show();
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
}

TEST_F(WindowTest, TitlesThatAreNotUtf8AreShownReadably) {
  platform_window_set_title("Torvane - Caf\xe9.cue");
  x_session::pump_for(50);
  EXPECT_EQ(x_geometry("Torvane - Caf\xef\xbf\xbd.cue").width, 512);
}

TEST_F(WindowTest, FullscreenCoversTheMonitorWithoutMenuBarAndLeavingRestoresTheWindow) {
  Geometry before = x_geometry("Torvane");
  platform_window_set_fullscreen(true);
  ASSERT_TRUE(x_session::pump_until([] {
    int w, h;
    platform_window_client_size(&w, &h);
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

TEST_F(WindowTest, MenuStatesAreTheApplicationsAndSettingThemSendsNoCommand) {
  commands_seen = 0;
  platform_menu_set_checked(313, true);
  platform_menu_set_checked(301, true);
  platform_menu_set_enabled(100, false);
  EXPECT_TRUE(platform_menu_is_checked(313));
  EXPECT_TRUE(platform_menu_is_checked(301));
  EXPECT_FALSE(platform_menu_is_checked(300));
  EXPECT_FALSE(platform_menu_is_enabled(100));
  EXPECT_TRUE(platform_menu_is_enabled(103));
  platform_menu_set_checked(313, false);
  EXPECT_FALSE(platform_menu_is_checked(313));
  EXPECT_EQ(commands_seen, 0);
}

}  // namespace
