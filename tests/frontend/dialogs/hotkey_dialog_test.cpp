// "Configure Hotkeys" under a real X server, answered with xdotool.
#include "frontend/dialogs/hotkey_dialog.h"

#include <gtest/gtest.h>

#include "frontend/hotkeys.h"
#include "frontend/keys.h"
#include "tests/frontend/dialogs/dialog_session.h"

namespace {

// Drives the hotkey dialog with real key presses and checks the setting in memory and in the saved
// file. Each test starts the xdotool helper before opening the dialog, because the dialog call
// blocks until those keys close it, and then collects the helper's exit code.
constexpr const char *CAPTION = "Configure Hotkeys";
using HotkeyDialogTest = DialogTest;

TEST_F(HotkeyDialogTest, ACapturedHotkeyIsSavedAndOpensTheMediaDialog) {
  pid_t helper = answer(CAPTION, {"key Tab", "key Return", "key F3", "key Return"});
  EXPECT_TRUE(dialog_hotkeys_run());
  EXPECT_EQ(x_session::wait_pumping(helper), 0);
  EXPECT_EQ(app_settings.open_game_key, 0x72u);
  // The file stores the code in decimal: F3 is 0x72, which is 114.
  EXPECT_NE(settings_text().find("OpenGameKey=114"), std::string::npos) << settings_text();
  EXPECT_EQ(hotkey_action(KeyPress{0x72, true, false, false}, app_settings.open_game_key, true), HOTKEY_OPEN_MEDIA);
}

TEST_F(HotkeyDialogTest, BackspaceClearsAndCancelPutsTheOldKeyBack) {
  std::string before = settings_text();
  // BackSpace ends the capture by clearing the key, so the Escape after it reaches the dialog as
  // Cancel.
  pid_t helper = answer(CAPTION, {"key Tab", "key Return", "key BackSpace", "key Escape"});
  EXPECT_FALSE(dialog_hotkeys_run());
  EXPECT_EQ(x_session::wait_pumping(helper), 0);
  EXPECT_EQ(app_settings.open_game_key, 121u);
  EXPECT_EQ(settings_text(), before);
}

TEST_F(HotkeyDialogTest, DefaultsGivesF10) {
  // Starts from a different key, so F10 (121) can only come from Defaults.
  app_settings.open_game_key = 'P';
  // Tab order: the key button, Defaults, OK, Cancel.
  pid_t helper = answer(CAPTION, {"key Tab Tab", "key Return", "key Tab", "key Return"});
  EXPECT_TRUE(dialog_hotkeys_run());
  EXPECT_EQ(x_session::wait_pumping(helper), 0);
  EXPECT_EQ(app_settings.open_game_key, 121u);
  EXPECT_NE(settings_text().find("OpenGameKey=121"), std::string::npos);
}

}  // namespace
