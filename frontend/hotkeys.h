// The main window's hotkeys: which command a key press gives.
#pragma once

#include <cstdint>

enum HotkeyAction : uint8_t {
  HOTKEY_NONE,  // default handling
  HOTKEY_TOGGLE_FULLSCREEN,
  HOTKEY_OPEN_MEDIA,
  HOTKEY_SOFT_RESET,
  HOTKEY_PREVIOUS_SLOT,
  HOTKEY_LOAD_STATE,
  HOTKEY_SAVE_STATE,
  HOTKEY_NEXT_SLOT,
};

struct KeyPress {
  uint32_t code;     // virtual-key code
  bool first_press;  // not an auto-repeat
  bool alt_down;
  bool ctrl_down;
};

// A press with Alt held, and F10, are system keys: of those only Alt+Enter acts, so an open-game
// hotkey of F10 never fires. F12 is not a hotkey; the input poll quits on it.
HotkeyAction hotkey_action(const KeyPress &press, uint32_t open_game_key, bool running);
