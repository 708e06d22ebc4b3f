// Hotkey decisions for key presses in the main window.
#include "frontend/hotkeys.h"

#include "frontend/keys.h"

HotkeyAction hotkey_action(const KeyPress &press, uint32_t open_game_key, bool running) {
  uint32_t code = press.code;
  bool system_key = press.alt_down || code == VK_CODE_F10;
  // Alt+Enter toggles on its first press only, as F11 does: a held Alt+Enter would otherwise
  // flip the window in and out of fullscreen at the key-repeat rate.
  if (system_key)
    return code == VK_CODE_RETURN && press.alt_down && press.first_press ? HOTKEY_TOGGLE_FULLSCREEN : HOTKEY_NONE;
  if (code == VK_CODE_RETURN)
    return open_game_key == VK_CODE_RETURN && press.first_press ? HOTKEY_OPEN_MEDIA : HOTKEY_NONE;
  if (code == VK_CODE_F11) return press.first_press ? HOTKEY_TOGGLE_FULLSCREEN : HOTKEY_NONE;
  if (code == 'O' && press.ctrl_down) return HOTKEY_OPEN_MEDIA;
  if (open_game_key != 0 && code == open_game_key && press.first_press) return HOTKEY_OPEN_MEDIA;
  switch (code) {
    case VK_CODE_F5:
      return running ? HOTKEY_SOFT_RESET : HOTKEY_NONE;
    case VK_CODE_F6:
      return HOTKEY_PREVIOUS_SLOT;
    case VK_CODE_F7:
      return HOTKEY_LOAD_STATE;
    case VK_CODE_F8:
      return HOTKEY_SAVE_STATE;
    case VK_CODE_F9:
      return HOTKEY_NEXT_SLOT;
    default:
      return HOTKEY_NONE;
  }
}
