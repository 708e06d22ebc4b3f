// The keyboard and mouse buttons as the application reads them, held while the main window has
// the focus.
#include "frontend/platform/platform_keys.h"

#include <cstring>

#include "frontend/keys.h"
#include "frontend/platform/gtk_internal.h"

namespace {

KeyboardState keyboard;
uint8_t code_of_keycode[256];  // the code each held X key code set; X key codes are 8 to 255

// The key value on the key's unshifted level in a layout group; 0 when it has none.
guint base_keyval(const GdkEventKey *event, int group) {
  if (!event->window) return 0;
  GdkKeymap *keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
  guint keyval = 0;
  if (!gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, GdkModifierType(0), group,
                                           &keyval, nullptr, nullptr, nullptr))
    return 0;
  return keyval;
}

}  // namespace

uint32_t keys_code_from_event(const GdkEventKey *event) {
  if (uint32_t code = keys_code_of_keysym(event->keyval)) return code;
  // A symbol without a code of its own (a dead key, a letter of another script): the key's
  // unshifted symbol, in its layout and then in the first layout, names it.
  if (uint32_t code = keys_code_of_keysym(base_keyval(event, event->group))) return code;
  return keys_code_of_keysym(base_keyval(event, 0));
}

void keys_note_press(uint16_t hardware_keycode, uint32_t code) {
  if (code == 0 || code >= KEYS_TABLE_SIZE || hardware_keycode > 255) return;
  code_of_keycode[hardware_keycode] = uint8_t(code);
  keys_set_down(keyboard, code, true);
}

void keys_note_release(uint16_t hardware_keycode) {
  if (hardware_keycode > 255) return;
  keys_set_down(keyboard, code_of_keycode[hardware_keycode], false);
  code_of_keycode[hardware_keycode] = 0;
}

void keys_note_button(uint32_t code, bool held) { keys_set_down(keyboard, code, held); }

bool platform_key_held(uint32_t code) { return keys_is_held(keyboard, code); }

void platform_keys_clear() {
  keys_clear(keyboard);
  std::memset(code_of_keycode, 0, sizeof code_of_keycode);
}

uint32_t platform_key_generic_code(uint32_t code) {
  switch (code) {
    case VK_CODE_LSHIFT:
    case VK_CODE_RSHIFT: return VK_CODE_SHIFT;
    case VK_CODE_LCONTROL:
    case VK_CODE_RCONTROL: return VK_CODE_CONTROL;
    case VK_CODE_LMENU:
    case VK_CODE_RMENU: return VK_CODE_MENU;
    default: return code;
  }
}
