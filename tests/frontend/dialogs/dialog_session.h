// The dialogs' tests: a scratch settings directory, the main window, and xdotool answering the
// dialog with keys while it runs its modal loop.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/keymap.h"
#include "frontend/platform/platform_window.h"
#include "frontend/settings.h"
#include "tests/frontend/platform/x_session.h"
#include "tests/frontend/scratch_dir.h"

class DialogTest : public XSessionTest {
 protected:
  void SetUp() override {
    XSessionTest::SetUp();
    if (IsSkipped()) return;
    exe_dir_ = dir_.make_dir("exe");
    ini_ = exe_dir_ + "/conf/torvane_win32.ini";
    settings_load(exe_dir_, "");
    settings_save();
    ASSERT_TRUE(platform_window_create("Torvane", 512, 480, nullptr, 0, PlatformWindowEvents{}));
    platform_window_show();
    x_session::pump_until([] { return platform_window_is_active(); });
  }
  void TearDown() override {
    platform_window_destroy();
    XSessionTest::TearDown();
  }
  // Starts xdotool in the background: it waits for the window with this caption, focuses it and
  // runs the commands in turn, each its own invocation.
  static pid_t answer(const std::string &caption, const std::vector<std::string> &commands) {
    std::string script = "xdotool search --sync --name '^" + caption + "$' windowfocus --sync sleep 0.3";
    for (const std::string &c : commands) script += " && xdotool " + c + " && sleep 0.1";
    return x_session::spawn({"sh", "-c", script});
  }
  // "key Tab Tab ..." with n Tabs.
  static std::string tabs(int n) {
    std::string keys = "key";
    for (int i = 0; i < n; i++) keys += " Tab";
    return keys;
  }
  std::string settings_text() const { return read_text_file(ini_); }

  ScratchDir dir_;
  std::string exe_dir_, ini_;
};
