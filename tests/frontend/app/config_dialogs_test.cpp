// The configuration dialogs and the media dialog in the running application: opened from the
// Input and File menus of the real binary in its own X server and answered with xdotool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/frontend/app/x_app.h"
#include "tests/support/tool_run.h"

namespace {

// The pad word port 0's gamepad took in the last frame before the state was saved.
int saved_pad_word(const std::string &state_path) {
  std::string record = state_record(XApp::read_file(state_path), "INPUT0:1", "dev->u.gamepad.buttons");
  return record.size() == 2 ? int(le16(record, 0)) : -1;
}

class ConfigDialogsTest : public ::testing::Test {
 protected:
  std::string settings_path() const { return app_.data_dir() + "/conf/torvane_win32.ini"; }
  std::string settings_text() const { return XApp::read_file(settings_path()); }
  // The application saves after the dialog's window is gone, so the file is waited for.
  bool settings_hold(const std::string &text) const {
    for (int i = 0; i < 100; i++) {
      if (settings_text().find(text) != std::string::npos) return true;
      XApp::sleep_ms(50);
    }
    return false;
  }
  // Boots the demo BIOS and waits for its window.
  bool start() {
    if (!app_.write_bios()) return false;
    app_.start_app({"--bios"});
    window_ = app_.wait_window("Torvane - BIOS");
    return !window_.empty();
  }
  // Opens a dialog of the Input menu by its mnemonic and focuses it; its window id.
  std::string open_input_dialog(const char *mnemonic, const std::string &caption) {
    app_.xdotool("windowfocus --sync " + window_);
    app_.xdotool(std::string("key alt+i ") + mnemonic);
    std::string dialog = app_.wait_window(caption);
    if (!dialog.empty()) app_.xdotool("windowfocus --sync " + dialog);
    XApp::sleep_ms(200);
    return dialog;
  }
  // Sends the keys, then waits for the window to close.
  bool answer(const std::string &caption, const std::vector<std::string> &key_groups) {
    for (const std::string &keys : key_groups) {
      app_.xdotool("key " + keys);
      XApp::sleep_ms(100);
    }
    for (int i = 0; i < 100; i++) {
      if (app_.xdotool("search --name '^" + caption + "$' 2>/dev/null").empty()) return true;
      XApp::sleep_ms(50);
    }
    return false;
  }
  static std::string tabs(int n) {
    std::string keys;
    for (int i = 0; i < n; i++) keys += i ? " Tab" : "Tab";
    return keys;
  }
  XApp app_;
  std::string window_;
};

constexpr const char *CONTROLLERS = "Configure Controllers";
constexpr const char *HOTKEYS = "Configure Hotkeys";
constexpr int TABS_TO_P1_BUTTON_I = 9;  // the fields come row by row, player 1 first
constexpr int TABS_TO_DEFAULTS = 29;

TEST_F(ConfigDialogsTest, ACapturedPadKeyIsSavedAndDrivesTheNextFramesPadWord) {
  SKIP_WITHOUT_X(app_);
  ASSERT_TRUE(start()) << app_.stderr_text();
  ASSERT_FALSE(open_input_dialog("c", CONTROLLERS).empty()) << app_.stderr_text();
  ASSERT_TRUE(answer(CONTROLLERS, {tabs(TABS_TO_P1_BUTTON_I), "Return", "q", "Return"}));
  EXPECT_TRUE(settings_hold("P1_04=81")) << settings_text();

  // Q held in the main window is button I in the frames that follow; a state saved meanwhile
  // holds the pad word the last frame took.
  app_.xdotool("windowfocus --sync " + window_);
  app_.xdotool("keydown q");
  XApp::sleep_ms(300);
  app_.xdotool("key F8");
  std::string slot0 = app_.data_dir() + "/sstates/bios_0.sts";
  for (int i = 0; i < 100 && !std::filesystem::exists(slot0); i++) XApp::sleep_ms(20);
  app_.xdotool("keyup q");
  ASSERT_TRUE(std::filesystem::exists(slot0)) << app_.stderr_text();
  EXPECT_EQ(saved_pad_word(slot0), 0x0001);
  EXPECT_EQ(app_.quit_with_f12(), 0) << app_.stderr_text();
}

TEST_F(ConfigDialogsTest, CancelLeavesTheFileAndTheKeysAsTheyWereAndDefaultsRestoresTheBuiltInKeys) {
  SKIP_WITHOUT_X(app_);
  std::filesystem::create_directories(app_.data_dir() + "/conf");
  std::ofstream(settings_path()) << "[Config]\nVersion=9\n[Keys]\nP1_00=87\n";
  ASSERT_TRUE(start()) << app_.stderr_text();
  std::string before = settings_text();
  // Player 2's Up takes W, then Escape outside the capture cancels.
  ASSERT_FALSE(open_input_dialog("c", CONTROLLERS).empty());
  ASSERT_TRUE(answer(CONTROLLERS, {tabs(2), "Return", "w", "Escape"}));
  XApp::sleep_ms(200);
  EXPECT_EQ(settings_text(), before);
  // OK right away saves the keys as they are: player 2's Up is still its default, I (73).
  ASSERT_FALSE(open_input_dialog("c", CONTROLLERS).empty());
  ASSERT_TRUE(answer(CONTROLLERS, {"Return"}));
  EXPECT_TRUE(settings_hold("P2_00=73")) << settings_text();
  EXPECT_TRUE(settings_hold("P1_00=87")) << settings_text();
  // Defaults, then OK: player 1's Up is the Up arrow again.
  ASSERT_FALSE(open_input_dialog("c", CONTROLLERS).empty());
  ASSERT_TRUE(answer(CONTROLLERS, {tabs(TABS_TO_DEFAULTS), "Return", "Tab", "Return"}));
  EXPECT_TRUE(settings_hold("P1_00=38")) << settings_text();
  EXPECT_EQ(app_.quit_with_f12(), 0) << app_.stderr_text();
}

TEST_F(ConfigDialogsTest, TheHotkeyDialogChangesTheOpenGameKeyAndTheNewKeyWorks) {
  SKIP_WITHOUT_X(app_);
  ASSERT_TRUE(start()) << app_.stderr_text();
  ASSERT_FALSE(open_input_dialog("h", HOTKEYS).empty()) << app_.stderr_text();
  ASSERT_TRUE(answer(HOTKEYS, {"Tab", "Return", "F3", "Return"}));
  EXPECT_TRUE(settings_hold("OpenGameKey=114")) << settings_text();
  app_.xdotool("windowfocus --sync " + window_);
  app_.xdotool("key F3");
  std::string chooser = app_.wait_window("Load PC-FX / PC-FXGA image");
  ASSERT_FALSE(chooser.empty()) << "F3 did not open the media dialog";
  app_.xdotool("windowfocus --sync " + chooser);
  app_.xdotool("key Escape");
  XApp::sleep_ms(300);
  EXPECT_FALSE(app_.wait_window("Torvane - BIOS").empty()) << "cancelling the chooser kept the BIOS running";
  EXPECT_EQ(app_.quit_with_f12(), 0) << app_.stderr_text();
}

// Whether the 16-bit samples written between two file sizes are all zero.
bool silent_between(const std::string &bytes, size_t from, size_t to) {
  for (size_t i = from & ~size_t(1); i + 1 < to && i + 1 < bytes.size(); i += 2)
    if (bytes[i] || bytes[i + 1]) return false;
  return true;
}

TEST_F(ConfigDialogsTest, TheAudioIsHeldWhileADialogIsOpenAndComesBackAfter) {
  SKIP_WITHOUT_X(app_);
  ASSERT_TRUE(start()) << app_.stderr_text();
  XApp::sleep_ms(800);
  ASSERT_FALSE(open_input_dialog("c", CONTROLLERS).empty()) << app_.stderr_text();
  XApp::sleep_ms(500);
  size_t from = std::filesystem::file_size(app_.audio_file());
  XApp::sleep_ms(500);
  size_t to = std::filesystem::file_size(app_.audio_file());
  EXPECT_TRUE(silent_between(XApp::read_file(app_.audio_file()), from, to)) << "sound while the dialog is open";
  ASSERT_TRUE(answer(CONTROLLERS, {"Escape"}));
  XApp::sleep_ms(500);
  from = std::filesystem::file_size(app_.audio_file());
  XApp::sleep_ms(500);
  to = std::filesystem::file_size(app_.audio_file());
  EXPECT_GT(to, from);
  EXPECT_FALSE(silent_between(XApp::read_file(app_.audio_file()), from, to)) << "no sound after the dialog";
  EXPECT_EQ(app_.quit_with_f12(), 0) << app_.stderr_text();
}

TEST_F(ConfigDialogsTest, TheMediaDialogLoadsADisc) {
  SKIP_WITHOUT_X(app_);
  // A one-track data disc of 300 blank sectors.
  std::string disc = app_.dir() + "/Game.cue";
  {
    std::ofstream bin(app_.dir() + "/Game.bin", std::ios::binary);
    std::string sector(2352, '\0');
    for (int i = 0; i < 300; i++) bin << sector;
  }
  std::ofstream(disc) << "FILE \"Game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
  ASSERT_TRUE(start()) << app_.stderr_text();
  app_.xdotool("windowfocus --sync " + window_);
  app_.xdotool("key ctrl+o");
  std::string chooser = app_.wait_window("Load PC-FX / PC-FXGA image");
  ASSERT_FALSE(chooser.empty()) << app_.stderr_text();
  // The path goes into the location field; again while the chooser stays open (a busy machine
  // can lose the first characters to the field's opening).
  for (int attempt = 0; attempt < 5 && !app_.xdotool("search --name '^Load PC-FX / PC-FXGA image$' 2>/dev/null").empty();
       attempt++) {
    app_.xdotool("windowfocus --sync " + chooser);
    XApp::sleep_ms(300);
    app_.xdotool("key ctrl+l");
    XApp::sleep_ms(300);
    app_.xdotool("key ctrl+a");
    app_.xdotool("type --delay 20 '" + disc + "'");
    XApp::sleep_ms(500);
    app_.xdotool("key Return");
    XApp::sleep_ms(1000);
  }
  EXPECT_FALSE(app_.wait_window("Game.cue").empty()) << app_.stderr_text();
  EXPECT_EQ(app_.quit_with_f12(), 0) << app_.stderr_text();
}

}  // namespace
