// Hotkeys of the main window and the audio hold rule.
#include "frontend/hotkeys.h"

#include <gtest/gtest.h>

#include "frontend/audio_hold.h"

namespace {

// Checks two small rules without opening a window or an audio device. The key test passes
// hand-built presses, the configured open key and the running flag to hotkey_action, which gets
// all it needs through its arguments. The hold test instead carries one AudioHold and one held
// flag through a chain of changes, so its steps depend on their order.
TEST(Hotkeys, KeyPressesAndTheirCommands) {
  // The press initialisers give key code, first press (false for auto-repeat), Alt and Ctrl.
  // Fullscreen and the open key need a first press, while Ctrl+O, F5 and F6 also act on a repeat.
  const struct {
    const char *name;
    KeyPress press;
    // The default 121 (F10) opens nothing even when pressed; 13 and 0x72 do, so a plain Enter acts
    // only when it is the open key.
    uint32_t open_key;
    bool running;
    HotkeyAction action;
  } cases[] = {
      {"alt enter", {13, true, true, false}, 121, false, HOTKEY_TOGGLE_FULLSCREEN},
      {"alt enter repeat toggles nothing", {13, false, true, false}, 121, false, HOTKEY_NONE},
      {"enter alone", {13, true, false, false}, 121, true, HOTKEY_NONE},
      {"enter as open key", {13, true, false, false}, 13, true, HOTKEY_OPEN_MEDIA},
      {"enter as open key repeat", {13, false, false, false}, 13, true, HOTKEY_NONE},
      {"f11", {0x7A, true, false, false}, 121, false, HOTKEY_TOGGLE_FULLSCREEN},
      {"f11 repeat", {0x7A, false, false, false}, 121, false, HOTKEY_NONE},
      {"ctrl o repeat", {'O', false, false, true}, 121, false, HOTKEY_OPEN_MEDIA},
      {"o alone", {'O', true, false, false}, 121, false, HOTKEY_NONE},
      {"f10 default never fires", {0x79, true, false, false}, 121, false, HOTKEY_NONE},
      {"open key F3", {0x72, true, false, false}, 0x72, false, HOTKEY_OPEN_MEDIA},
      {"open key F3 repeat", {0x72, false, false, false}, 0x72, false, HOTKEY_NONE},
      {"f5 running", {0x74, false, false, false}, 121, true, HOTKEY_SOFT_RESET},
      {"f5 idle", {0x74, true, false, false}, 121, false, HOTKEY_NONE},
      {"f6", {0x75, false, false, false}, 121, false, HOTKEY_PREVIOUS_SLOT},
      {"f7", {0x76, true, false, false}, 121, false, HOTKEY_LOAD_STATE},
      {"f8", {0x77, true, false, false}, 121, false, HOTKEY_SAVE_STATE},
      {"f9", {0x78, true, false, false}, 121, false, HOTKEY_NEXT_SLOT},
      {"alt f8", {0x77, true, true, false}, 121, false, HOTKEY_NONE},
      {"f12 is not a hotkey", {0x7B, true, false, false}, 121, true, HOTKEY_NONE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hotkey_action(c.press, c.open_key, c.running), c.action);
  }
}

TEST(AudioHold, HeldUnlessRunningActiveAndUndisturbed) {
  AudioHold hold;
  bool held = false;
  // The return value reports a change, not the state: held starts false and a hold that is not
  // running wants true, so the first call writes held and returns true.
  EXPECT_TRUE(audio_hold_update(hold, held));
  EXPECT_TRUE(held);
  EXPECT_FALSE(audio_hold_update(hold, held));  // nothing changed
  hold.running = true;
  EXPECT_TRUE(audio_hold_update(hold, held));
  EXPECT_FALSE(held);
  audio_hold_raise(hold.menu_depth);
  EXPECT_TRUE(audio_hold_wanted(hold));
  audio_hold_lower(hold.menu_depth);
  // One raise and two lowers must leave 0, not -1, or the next raise would only reach 0 and an
  // open menu would not hold the audio.
  audio_hold_lower(hold.menu_depth);
  EXPECT_EQ(hold.menu_depth, 0);
  EXPECT_FALSE(audio_hold_wanted(hold));
  hold.minimised = true;
  EXPECT_TRUE(audio_hold_wanted(hold));
  hold.minimised = false;
  hold.active = false;
  EXPECT_TRUE(audio_hold_wanted(hold));
  hold.active = true;
  hold.move_depth = 1;
  EXPECT_TRUE(audio_hold_wanted(hold));
}

}  // namespace
