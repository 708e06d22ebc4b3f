// The modal tool-window primitive under a real X server: Tab order, the default button, the key
// hook that sees keys first, the main window disabled while it runs.
#include "frontend/platform/platform_tool_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/platform/platform_window.h"
#include "tests/frontend/platform/x_session.h"

namespace {

struct Record {
  std::vector<int32_t> clicks;
  std::vector<uint32_t> keys;  // keys the hook used up
  bool capture_keys = false;   // while set the hook uses up every key but Escape
  bool done = false;
  int closes = 0;
  bool main_enabled_meanwhile = true;
  PlatformToolWindow *window = nullptr;
};

constexpr int32_t KEY_BUTTON = 2100, OK = 2110, DEFAULTS = 2111, CANCEL = 2112;

class ToolWindowTest : public XSessionTest {
 protected:
  void SetUp() override {
    XSessionTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(platform_window_create("Torvane", 320, 240, nullptr, 0, PlatformWindowEvents{}));
    platform_window_show();
    x_session::pump_until([] { return platform_window_is_active(); });
    PlatformToolEvents events{};
    events.context = &record_;
    events.button = [](void *context, int32_t id) {
      auto *r = static_cast<Record *>(context);
      r->clicks.push_back(id);
      r->main_enabled_meanwhile = platform_window_is_enabled();
      if (id == KEY_BUTTON) {
        r->capture_keys = true;
        platform_tool_window_set_button_text(r->window, KEY_BUTTON, "Press a key...");
        platform_tool_window_focus_window(r->window);
      }
      if (id == OK || id == CANCEL) r->done = true;
    };
    events.key_down = [](void *context, uint32_t code) {
      auto *r = static_cast<Record *>(context);
      if (!r->capture_keys || code == 0x1B) return false;
      r->keys.push_back(code);
      r->capture_keys = false;
      platform_tool_window_set_button_text(r->window, KEY_BUTTON, "captured");
      return true;
    };
    events.close_requested = [](void *context) {
      auto *r = static_cast<Record *>(context);
      r->closes++;
      r->done = true;
    };
    record_.window = platform_tool_window_create("Configure Hotkeys", 430, 165, events);
    ASSERT_NE(record_.window, nullptr);
    platform_tool_window_add_label(record_.window, 12, 12, 400, 20,
                                   "These hotkeys are frontend-only. They do not change PC-FX pad mappings.", false);
    platform_tool_window_add_label(record_.window, 12, 48, 180, 20, "Open new game - keyboard:", true);
    platform_tool_window_add_button(record_.window, KEY_BUTTON, 210, 44, 170, 24, "F10", false);
    platform_tool_window_add_button(record_.window, DEFAULTS, 110, 90, 90, 26, "Defaults", false);
    platform_tool_window_add_button(record_.window, OK, 210, 90, 90, 26, "OK", true);
    platform_tool_window_add_button(record_.window, CANCEL, 310, 90, 90, 26, "Cancel", false);
    platform_tool_window_focus_window(record_.window);
  }
  void TearDown() override {
    platform_tool_window_destroy(record_.window);
    platform_window_destroy();
    XSessionTest::TearDown();
  }
  // Runs the window modally while xdotool sends the keys, each command its own invocation.
  void run_with(const std::vector<std::string> &commands) {
    std::string script = "xdotool search --sync --name '^Configure Hotkeys$' windowfocus --sync sleep 0.2";
    for (const std::string &c : commands) script += " && xdotool " + c + " && sleep 0.1";
    pid_t helper = x_session::spawn({"sh", "-c", script});
    platform_tool_window_run_modal(record_.window, &record_.done);
    EXPECT_EQ(x_session::wait_pumping(helper), 0);
  }
  Record record_;
};

TEST_F(ToolWindowTest, TabFollowsTheOrderOfCreationAndEnterOrSpaceActivateTheFocusedButton) {
  run_with({"key Tab Tab Return", "key Tab Tab space"});
  EXPECT_EQ(record_.clicks, (std::vector<int32_t>{DEFAULTS, CANCEL}));
  EXPECT_FALSE(record_.main_enabled_meanwhile);
  EXPECT_TRUE(platform_window_is_enabled());
}

TEST_F(ToolWindowTest, EnterWithoutAFocusedButtonActivatesTheDefault) {
  run_with({"key Return"});
  EXPECT_EQ(record_.clicks, (std::vector<int32_t>{OK}));
}

TEST_F(ToolWindowTest, TheKeyHookSeesTabAndEnterFirstAndCanLeaveEscapeAlone) {
  run_with({"key Tab Return", "key Tab", "key Tab Return", "key Return", "key Escape", "key Return"});
  // Tab focused the key button and Return pressed it; the next Tab was captured, so the focus
  // stayed on the window and Tab, Return went on as usual; then Return itself was captured;
  // Escape was left alone, and the last Return activated the default button.
  EXPECT_EQ(record_.keys, (std::vector<uint32_t>{0x09, 0x0D}));
  EXPECT_EQ(record_.clicks, (std::vector<int32_t>{KEY_BUTTON, KEY_BUTTON, OK}));
  EXPECT_STREQ(platform_tool_window_button_text(record_.window, KEY_BUTTON), "captured");
}

TEST_F(ToolWindowTest, AltF4AsksToClose) {
  run_with({"key alt+F4"});
  EXPECT_EQ(record_.closes, 1);
  EXPECT_TRUE(record_.clicks.empty());
  EXPECT_TRUE(platform_window_is_enabled());
}

}  // namespace
