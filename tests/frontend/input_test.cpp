// Host input logic: key names, key codes of keysyms, pad words from held keys and joystick
// readings at their thresholds, mouse movement and buttons.
#include <gtest/gtest.h>

#include "frontend/joystick.h"
#include "frontend/keymap.h"
#include "frontend/keys.h"
#include "frontend/mouse.h"

namespace {

// Feeds made-up keyboard, joystick and mouse input through the host input functions and compares
// names, codes and pad bits. Tests press keys in the shared held_keys table, and held_now hands
// that table to the pad and mouse functions as their callback. The key map is global state too, so
// the fixture resets both before each test. Joystick readings and mouse samples are passed in
// directly, so no device is needed.
KeyboardState held_keys;
// Counts callback queries beyond the 256-entry range, so a test can tell a code that was never
// asked about from one that was asked and found not held.
uint32_t asked_above_255 = 0;
bool held_now(uint32_t code) {
  if (code > 255) asked_above_255++;
  return keys_is_held(held_keys, code);
}

class InputTest : public ::testing::Test {
 protected:
  // The table, the key map and the gamepad switch outlive a test. Without this reset, a remapped
  // button or a disabled gamepad would leak into the next one.
  void SetUp() override {
    keys_clear(held_keys);
    hostinput_keymap_defaults();
    hostinput_set_gamepad_enabled(true);
  }
};

TEST_F(InputTest, KeyNames) {
  // Codes without a name fall back to upper-case hex of at least two digits: 1 becomes VK 0x01 and
  // 300 becomes VK 0x12C.
  const struct {
    uint32_t code;
    const char *name;
  } cases[] = {{0, "Unmapped"},    {'Z', "Z"},          {'7', "7"},       {13, "Enter"},
               {38, "Up"},         {46, "Delete"},      {110, "Num Del"}, {97, "Num 1"},
               {161, "Right Shift"}, {121, "F10"},      {123, "F12"},     {0x01, "VK 0x01"},
               {300, "VK 0x12C"},  {65535, "VK 0xFFFF"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(keys_name(c.code), c.name);
  }
  char small[4];
  hostinput_key_name(38, small, sizeof small);
  EXPECT_STREQ(small, "Up");
  // Four bytes hold three characters and the terminator, so a longer name is cut to Ctr and still
  // ends properly.
  hostinput_key_name(162, small, sizeof small);
  EXPECT_STREQ(small, "Ctr");
  hostinput_key_name(38, nullptr, 10);  // nothing to write into
}

TEST_F(InputTest, KeysymsBecomeVirtualKeyCodes) {
  // Both cases of a letter share one code. Keypad 1 arrives as 0xFFB1 or 0xFF9C depending on Num
  // Lock, and both must give 97; keypad Delete gives 110, while the separate Delete key gives 46.
  // An unknown keysym gives 0, the unmapped code.
  const struct {
    uint32_t keysym, code;
  } cases[] = {{'z', 'Z'},     {'Z', 'Z'},      {'5', '5'},      {0xFF0D, 13},   {0xFF52, 38},
               {0xFFE2, 161},  {0xFFE1, 160},   {0xFFB1, 97},    {0xFF9C, 97},   {0xFFAE, 110},
               {0xFF9F, 110},  {0xFFFF, 46},    {0xFFC7, 121},   {0xFFC9, 123},  {';', 0xBA},
               {0x12345, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.keysym);
    EXPECT_EQ(keys_code_of_keysym(c.keysym), c.code);
  }
}

TEST_F(InputTest, GenericModifiersFollowEitherSide) {
  keys_set_down(held_keys, 161, true);
  EXPECT_TRUE(keys_is_held(held_keys, 0x10));
  keys_set_down(held_keys, 160, true);
  // Shift was pressed on both sides and one side is now released. The generic code 0x10 must stay
  // held until 160 is up as well.
  keys_set_down(held_keys, 161, false);
  EXPECT_TRUE(keys_is_held(held_keys, 0x10));
  keys_set_down(held_keys, 160, false);
  EXPECT_FALSE(keys_is_held(held_keys, 0x10));
  EXPECT_FALSE(keys_is_held(held_keys, 0));
  // 256 is the first code past the table and must read as not held, not wrap round to entry 0.
  EXPECT_FALSE(keys_is_held(held_keys, 256));
}

TEST_F(InputTest, PadWordsFromHeldKeys) {
  keys_set_down(held_keys, 'Z', true);
  keys_set_down(held_keys, 13, true);
  keys_set_down(held_keys, 37, true);
  EXPECT_EQ(hostinput_pad_word(0, held_now, 0), PAD_I | PAD_RUN | PAD_LEFT);
  EXPECT_EQ(hostinput_pad_word(1, held_now, 0), 0);
  // Z is also player 1's left mouse button.
  EXPECT_EQ(hostinput_mouse_buttons_by(held_now, false, false), 1);
  // The key still supplies bit 1 and the last argument adds bit 2, so the result is 1 | 2 = 3.
  EXPECT_EQ(hostinput_mouse_buttons_by(held_now, false, true), 3);
  keys_set_down(held_keys, 97, true);
  EXPECT_EQ(hostinput_pad_word(1, held_now, 0), PAD_I);
  // There are pads 0 and 1 only; index 2 gives 0 even with all twelve joystick bits set.
  EXPECT_EQ(hostinput_pad_word(2, held_now, 0xFFF), 0);
}

TEST_F(InputTest, CodesAboveTheTableAreNeverHeldNorAsked) {
  hostinput_keymap_set(0, 4, 0x141);  // 'A' + 256 would alias 'A' in a 256-entry table
  keys_set_down(held_keys, 'A', true);
  asked_above_255 = 0;
  EXPECT_EQ(hostinput_pad_word(0, held_now, 0) & PAD_I, 0);
  EXPECT_FALSE(hostinput_button_held_by(0, 4, held_now, 0));
  // A result of 0 alone would not prove the range check, because the callback could have been
  // asked and said no. The counter shows it was not called with such a code.
  EXPECT_EQ(asked_above_255, 0u);
}

TEST_F(InputTest, UnmappedKeyLeavesOnlyTheJoystick) {
  // Code 0 unmaps button 10, Run, so only the joystick's PAD_RUN bit can still press it, and only
  // while the gamepad is enabled.
  hostinput_keymap_set(0, 10, 0);
  hostinput_keymap_set(5, 0, 1);  // ignored
  EXPECT_EQ(hostinput_keymap_get(5, 0), 0u);
  EXPECT_FALSE(hostinput_button_held_by(0, 10, held_now, 0));
  EXPECT_TRUE(hostinput_button_held_by(0, 10, held_now, PAD_RUN));
  EXPECT_EQ(hostinput_pad_word(0, held_now, PAD_RUN), PAD_RUN);
  hostinput_set_gamepad_enabled(false);
  EXPECT_FALSE(hostinput_button_held_by(0, 10, held_now, PAD_RUN));
  EXPECT_EQ(hostinput_pad_word(0, held_now, PAD_RUN), 0);
  EXPECT_STREQ(hostinput_button_name(10), "Run / Start");
  EXPECT_STREQ(hostinput_button_name(14), "?");
}

// Both axes span 0 to 65535, so 32767 is the centre. A pov of 65535 means the hat is centred.
JoystickReading reading_at(uint32_t pov, int64_t x, int64_t y, uint32_t buttons = 0) {
  return JoystickReading{true, buttons, pov, x, 0, 65535, y, 0, 65535};
}

TEST_F(InputTest, JoystickReadingsAtTheThresholds) {
  // The dead zone is the middle third of the range: 65535 / 3 = 21845 still counts as centred and
  // 21844 is left, while 43689 is centred and 43690 is already right. Only the low eight buttons
  // reach the pad, so 0x3FF gives 0xFF. An axis whose minimum equals its maximum gives no
  // direction.
  const struct {
    const char *name;
    JoystickReading reading;
    uint16_t bits;
  } cases[] = {
      {"centred", reading_at(65535, 32767, 32767), 0},
      {"pov 4500", reading_at(4500, 32767, 32767), PAD_UP | PAD_RIGHT},
      {"pov 22500", reading_at(22500, 32767, 32767), PAD_DOWN | PAD_LEFT},
      {"pov 0", reading_at(0, 32767, 32767), PAD_UP},
      {"pov 27000", reading_at(27000, 32767, 32767), PAD_LEFT},
      {"pov 35999", reading_at(35999, 32767, 32767), PAD_LEFT | PAD_UP},
      {"x inside dead zone", reading_at(65535, 43689, 32767), 0},
      {"x right", reading_at(65535, 43690, 32767), PAD_RIGHT},
      {"x inside low", reading_at(65535, 21845, 32767), 0},
      {"x left", reading_at(65535, 21844, 32767), PAD_LEFT},
      {"y down", reading_at(65535, 32767, 65535), PAD_DOWN},
      {"y up", reading_at(65535, 32767, 0), PAD_UP},
      {"buttons 1-8", reading_at(65535, 32767, 32767, 0x3FF), 0xFF},
      {"missing", JoystickReading{false, 0xFF, 0, 0, 0, 65535, 0, 0, 65535}, 0},
      {"empty axis range", JoystickReading{true, 0, 65535, 5, 10, 10, 0, 0, 0}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(joystick_decode(c.reading), c.bits);
  }
  EXPECT_EQ(joystick_pov_of_hat(true, true, false, false), 4500u);
  EXPECT_EQ(joystick_pov_of_hat(false, false, true, true), 22500u);
  EXPECT_EQ(joystick_pov_of_hat(false, false, false, false), JOYSTICK_POV_CENTRED);
}

TEST_F(InputTest, MouseReportsNoMovementOnTheFirstSample) {
  MouseTracker tracker;
  mouse_tracker_reset(tracker);
  mouse_tracker_sample(tracker, 100, 50);
  EXPECT_EQ(tracker.dx, 0);
  EXPECT_EQ(tracker.dy, 0);
  mouse_tracker_sample(tracker, 90, 62);
  EXPECT_EQ(tracker.dx, -10);
  EXPECT_EQ(tracker.dy, 12);
  mouse_tracker_reset(tracker);
  // After a reset the tracker has no earlier position, so the jump from (90, 62) to (0, 0) counts
  // as the first sample and gives 0 instead of -90.
  mouse_tracker_sample(tracker, 0, 0);
  EXPECT_EQ(tracker.dx, 0);
}

}  // namespace
