// "Configure Controllers" under a real X server, answered with xdotool: captures, their rules,
// Defaults, OK saving and Cancel restoring.
#include "frontend/dialogs/controller_dialog.h"

#include <gtest/gtest.h>

#include "frontend/keys.h"
#include "frontend/platform/platform_keys.h"
#include "tests/frontend/dialogs/dialog_session.h"

namespace {

constexpr const char *CAPTION = "Configure Controllers";

// The Tabs from the window itself to a key field: the fields come row by row, player 1 first.
int tabs_to_field(int player, int index) { return 1 + index * 2 + player; }
constexpr int TABS_TO_DEFAULTS = 29;

using ControllerDialogTest = DialogTest;

TEST_F(ControllerDialogTest, ACapturedKeyIsSavedOnOkAndDrivesThePadWord) {
  // Player 1's "I / A" field takes Q; Enter (now outside the capture) confirms with OK.
  pid_t helper = answer(CAPTION, {tabs(tabs_to_field(0, 4)), "key Return", "key q", "key Return"});
  EXPECT_TRUE(dialog_controllers_run());
  EXPECT_EQ(x_session::wait_pumping(helper), 0);
  EXPECT_EQ(hostinput_keymap_get(0, 4), uint32_t('Q'));
  EXPECT_NE(settings_text().find("P1_04=81"), std::string::npos) << settings_text();
  EXPECT_TRUE(platform_window_is_enabled());

  // Back in the main window, Q held is button I of player 1, and Z no longer is.
  ASSERT_TRUE(x_session::pump_until([] { return platform_window_is_active(); }));
  ASSERT_EQ(x_session::run({"xdotool", "keydown", "q"}), 0);
  x_session::pump_until([] { return platform_key_held('Q'); });
  EXPECT_EQ(hostinput_pad_word(0, platform_key_held, 0) & PAD_I, PAD_I);
  x_session::run({"xdotool", "keyup", "q", "keydown", "z"});
  x_session::pump_until([] { return platform_key_held('Z'); });
  EXPECT_EQ(hostinput_pad_word(0, platform_key_held, 0) & PAD_I, 0);
  x_session::run({"xdotool", "keyup", "z"});
}

TEST_F(ControllerDialogTest, CancelPutsBackKeysCapturedMeanwhileAndLeavesTheFileAlone) {
  std::string before = settings_text();
  // Player 2's Up takes W; Escape outside a capture is Cancel.
  pid_t helper = answer(CAPTION, {tabs(tabs_to_field(1, 0)), "key Return", "key w", "key Escape"});
  EXPECT_FALSE(dialog_controllers_run());
  EXPECT_EQ(x_session::wait_pumping(helper), 0);
  EXPECT_EQ(hostinput_keymap_get(1, 0), hostinput_keymap_default(1, 0));
  EXPECT_EQ(settings_text(), before);
}

TEST_F(ControllerDialogTest, CaptureRulesForEscapeDeleteEnterTabAndShift) {
  // Up: Escape keeps the arrow key. Down: Delete unmaps it. Left: Enter is taken. Right: Tab is
  // taken. I / A: left Shift is taken as the generic Shift. Then OK by Enter.
  pid_t helper = answer(CAPTION, {
      tabs(tabs_to_field(0, 0)), "key Return", "key Escape",
      tabs(tabs_to_field(0, 1)), "key Return", "key Delete",
      tabs(tabs_to_field(0, 2)), "key Return", "key Return",
      tabs(tabs_to_field(0, 3)), "key Return", "key Tab",
      tabs(tabs_to_field(0, 4)), "key Return", "key Shift_L",
      "key Return"});
  EXPECT_TRUE(dialog_controllers_run());
  EXPECT_EQ(x_session::wait_pumping(helper), 0);
  EXPECT_EQ(hostinput_keymap_get(0, 0), VK_CODE_UP);
  EXPECT_EQ(hostinput_keymap_get(0, 1), 0u);
  EXPECT_EQ(hostinput_keymap_get(0, 2), VK_CODE_RETURN);
  EXPECT_EQ(hostinput_keymap_get(0, 3), 0x09u);
  EXPECT_EQ(hostinput_keymap_get(0, 4), VK_CODE_SHIFT);
  std::string text = settings_text();
  EXPECT_NE(text.find("P1_01=0"), std::string::npos) << text;
  EXPECT_NE(text.find("P1_04=16"), std::string::npos) << text;
}

TEST_F(ControllerDialogTest, DefaultsRestoresTheBuiltInKeysAndOkSavesThem) {
  hostinput_keymap_set(0, 0, 'W');
  hostinput_keymap_set(1, 13, 'E');
  settings_save();
  pid_t helper = answer(CAPTION, {tabs(TABS_TO_DEFAULTS), "key Return", "key Tab", "key Return"});
  EXPECT_TRUE(dialog_controllers_run());
  EXPECT_EQ(x_session::wait_pumping(helper), 0);
  for (int p = 0; p < KEYMAP_PLAYERS; p++)
    for (int i = 0; i < KEYMAP_BUTTONS; i++) EXPECT_EQ(hostinput_keymap_get(p, i), hostinput_keymap_default(p, i));
  EXPECT_NE(settings_text().find("P1_00=38"), std::string::npos);
}

TEST_F(ControllerDialogTest, DefaultsThenCancelLeavesTheKeysAsTheyWere) {
  hostinput_keymap_set(0, 5, 'R');
  pid_t helper = answer(CAPTION, {tabs(TABS_TO_DEFAULTS), "key Return", "key Tab Tab", "key Return"});
  EXPECT_FALSE(dialog_controllers_run());
  EXPECT_EQ(x_session::wait_pumping(helper), 0);
  EXPECT_EQ(hostinput_keymap_get(0, 5), uint32_t('R'));
}

}  // namespace
