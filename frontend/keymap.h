// The two players' key maps and the pad word and buttons they give, over an injected test of
// whether a key is held and the joystick's pad bits.
#pragma once

#include <cstdint>

constexpr int KEYMAP_PLAYERS = 2;
constexpr int KEYMAP_BUTTONS = 14;  // 0-11 the pad's buttons, 12-13 the mouse buttons

constexpr int KEYMAP_INDEX_RUN = 10;
constexpr int KEYMAP_INDEX_SELECT = 11;
constexpr int KEYMAP_INDEX_MOUSE_LEFT = 12;
constexpr int KEYMAP_INDEX_MOUSE_RIGHT = 13;

// Pad word bits (the gamepad's button word, Up/Right/Down/Left in bits 8-11).
constexpr uint16_t PAD_I = 0x001, PAD_II = 0x002, PAD_III = 0x004, PAD_IV = 0x008;
constexpr uint16_t PAD_V = 0x010, PAD_VI = 0x020, PAD_SELECT = 0x040, PAD_RUN = 0x080;
constexpr uint16_t PAD_UP = 0x100, PAD_RIGHT = 0x200, PAD_DOWN = 0x400, PAD_LEFT = 0x800;

// Whether the key of a virtual-key code is held; only ever asked for codes 1 to 255.
using KeyHeldFn = bool (*)(uint32_t code);

void hostinput_keymap_defaults();
// Ignored unless player is 0 or 1 and index 0-13.
void hostinput_keymap_set(int player, int index, uint32_t code);
// 0 out of range.
uint32_t hostinput_keymap_get(int player, int index);
uint32_t hostinput_keymap_default(int player, int index);

void hostinput_set_gamepad_enabled(bool on);
bool hostinput_gamepad_enabled();

// "Up" ... "Mouse Right"; "?" beyond 13.
const char *hostinput_button_name(int index);
// The pad bit of a key-map index 0-11; 0 for the mouse indexes and out of range.
uint16_t hostinput_pad_mask(int index);

// A player's pad word: the masks of the held keys of indexes 0-11, with the joystick's bits ORed
// in while gamepad input is on.
uint16_t hostinput_pad_word(int player, KeyHeldFn held, uint16_t joystick_bits);
// Whether a player's button is held by its key or, for indexes 0-11 with gamepad input on, by the
// joystick's bits.
bool hostinput_button_held_by(int player, int index, KeyHeldFn held, uint16_t joystick_bits);
// Bit 0 while player 1's key 12 or the left mouse button is held, bit 1 for key 13 or the right.
uint16_t hostinput_mouse_buttons_by(KeyHeldFn held, bool left_button, bool right_button);
