// Key maps, pad words and mouse buttons from held keys and joystick bits.
#include "frontend/keymap.h"

#include "frontend/keys.h"

namespace {

// Holds one shared key map for both players and turns held keys and joystick bits into pad words
// and mouse buttons. The map starts from the default table and changes through the setters; the
// queries read it afresh on each call, so a new key counts from the next query. Callers pass in
// the test for held keys, and keymap_key_held screens each code before that test is called.
struct KeymapState {
  uint32_t codes[KEYMAP_PLAYERS][KEYMAP_BUTTONS];
  bool gamepad_enabled;
};

constexpr uint32_t KEYMAP_DEFAULTS[KEYMAP_PLAYERS][KEYMAP_BUTTONS] = {
    {38, 40, 37, 39, 90, 88, 67, 65, 83, 68, 13, 161, 90, 88},
    {73, 75, 74, 76, 97, 98, 99, 100, 101, 102, 96, 110, 97, 98},
};

constexpr const char *KEYMAP_BUTTON_NAMES[KEYMAP_BUTTONS] = {
    "Up",     "Down",  "Left",  "Right",       "I / A",  "II / B",     "III / C",
    "IV / X", "V / Y", "VI / Z", "Run / Start", "Select", "Mouse Left", "Mouse Right"};

// In key-map order, not bit order: index 4 is bit 0, and index 10 (Run) is bit 7 while 11 (Select)
// is bit 6.
constexpr uint16_t KEYMAP_PAD_MASKS[12] = {PAD_UP, PAD_DOWN, PAD_LEFT, PAD_RIGHT, PAD_I,   PAD_II,
                                           PAD_III, PAD_IV, PAD_V,    PAD_VI,    PAD_RUN, PAD_SELECT};

constexpr KeymapState keymap_initial() {
  KeymapState state{};
  for (int p = 0; p < KEYMAP_PLAYERS; p++)
    for (int i = 0; i < KEYMAP_BUTTONS; i++) state.codes[p][i] = KEYMAP_DEFAULTS[p][i];
  state.gamepad_enabled = true;
  return state;
}

KeymapState keymap = keymap_initial();

bool keymap_in_range(int player, int index) {
  return player >= 0 && player < KEYMAP_PLAYERS && index >= 0 && index < KEYMAP_BUTTONS;
}

// Code 0 is an unmapped button and counts as not held, as does each code when no test is given.
bool keymap_key_held(KeyHeldFn held, uint32_t code) {
  return held && code != 0 && code < KEYS_TABLE_SIZE && held(code);
}

}  // namespace

void hostinput_keymap_defaults() {
  for (int p = 0; p < KEYMAP_PLAYERS; p++)
    for (int i = 0; i < KEYMAP_BUTTONS; i++) keymap.codes[p][i] = KEYMAP_DEFAULTS[p][i];
}

// Stores the code unchecked and lets several buttons share it; codes beyond the table are screened
// out when the keys are queried.
void hostinput_keymap_set(int player, int index, uint32_t code) {
  if (keymap_in_range(player, index)) keymap.codes[player][index] = code;
}

uint32_t hostinput_keymap_get(int player, int index) {
  return keymap_in_range(player, index) ? keymap.codes[player][index] : 0;
}

uint32_t hostinput_keymap_default(int player, int index) {
  return keymap_in_range(player, index) ? KEYMAP_DEFAULTS[player][index] : 0;
}

void hostinput_set_gamepad_enabled(bool on) { keymap.gamepad_enabled = on; }
bool hostinput_gamepad_enabled() { return keymap.gamepad_enabled; }

const char *hostinput_button_name(int index) {
  return index >= 0 && index < KEYMAP_BUTTONS ? KEYMAP_BUTTON_NAMES[index] : "?";
}

uint16_t hostinput_pad_mask(int index) { return index >= 0 && index < 12 ? KEYMAP_PAD_MASKS[index] : 0; }

uint16_t hostinput_pad_word(int player, KeyHeldFn held, uint16_t joystick_bits) {
  if (player < 0 || player >= KEYMAP_PLAYERS) return 0;
  uint16_t word = 0;
  for (int i = 0; i < 12; i++)
    if (keymap_key_held(held, keymap.codes[player][i])) word |= KEYMAP_PAD_MASKS[i];
  if (keymap.gamepad_enabled) word |= joystick_bits;
  return word;
}

bool hostinput_button_held_by(int player, int index, KeyHeldFn held, uint16_t joystick_bits) {
  if (!keymap_in_range(player, index)) return false;
  if (keymap_key_held(held, keymap.codes[player][index])) return true;
  // The index test comes first because the mask table has no entries for the mouse buttons.
  return index < 12 && keymap.gamepad_enabled && (joystick_bits & KEYMAP_PAD_MASKS[index]) != 0;
}

uint16_t hostinput_mouse_buttons_by(KeyHeldFn held, bool left_button, bool right_button) {
  uint16_t buttons = 0;
  if (left_button || keymap_key_held(held, keymap.codes[0][KEYMAP_INDEX_MOUSE_LEFT])) buttons |= 1;
  if (right_button || keymap_key_held(held, keymap.codes[0][KEYMAP_INDEX_MOUSE_RIGHT])) buttons |= 2;
  return buttons;
}
