// The keyboard and mouse buttons as the application reads them: Win32 virtual-key codes, held
// while the main window has the focus.
#include "frontend/platform/platform_keys.h"

#include <gdk/gdkkeysyms.h>

#include <cstring>

#include "frontend/platform/gtk_internal.h"

namespace {

bool held[256];
uint8_t code_of_keycode[256];  // the code each held X key code set; X key codes are 8 to 255

struct KeyvalCode {
  guint keyval;
  uint8_t code;
};

// Keys whose code follows from the key value the event carries (including the keypad, whose
// keys give digits with Num Lock on and navigation keys with it off, as on Windows).
constexpr KeyvalCode KEYVAL_CODES[] = {
    {GDK_KEY_BackSpace, 0x08},   {GDK_KEY_Tab, 0x09},         {GDK_KEY_ISO_Left_Tab, 0x09},
    {GDK_KEY_KP_Begin, 0x0C},    {GDK_KEY_Return, 0x0D},      {GDK_KEY_KP_Enter, 0x0D},
    {GDK_KEY_Shift_L, 0xA0},     {GDK_KEY_Shift_R, 0xA1},     {GDK_KEY_Control_L, 0xA2},
    {GDK_KEY_Control_R, 0xA3},   {GDK_KEY_Alt_L, 0xA4},       {GDK_KEY_Meta_L, 0xA4},
    {GDK_KEY_Alt_R, 0xA5},       {GDK_KEY_Meta_R, 0xA5},      {GDK_KEY_ISO_Level3_Shift, 0xA5},
    {GDK_KEY_Pause, 0x13},       {GDK_KEY_Caps_Lock, 0x14},   {GDK_KEY_Escape, 0x1B},
    {GDK_KEY_space, 0x20},       {GDK_KEY_KP_Space, 0x20},    {GDK_KEY_Page_Up, 0x21},
    {GDK_KEY_KP_Page_Up, 0x21},  {GDK_KEY_Page_Down, 0x22},   {GDK_KEY_KP_Page_Down, 0x22},
    {GDK_KEY_End, 0x23},         {GDK_KEY_KP_End, 0x23},      {GDK_KEY_Home, 0x24},
    {GDK_KEY_KP_Home, 0x24},     {GDK_KEY_Left, 0x25},        {GDK_KEY_KP_Left, 0x25},
    {GDK_KEY_Up, 0x26},          {GDK_KEY_KP_Up, 0x26},       {GDK_KEY_Right, 0x27},
    {GDK_KEY_KP_Right, 0x27},    {GDK_KEY_Down, 0x28},        {GDK_KEY_KP_Down, 0x28},
    {GDK_KEY_Print, 0x2C},       {GDK_KEY_Insert, 0x2D},      {GDK_KEY_KP_Insert, 0x2D},
    {GDK_KEY_Delete, 0x2E},      {GDK_KEY_KP_Delete, 0x2E},   {GDK_KEY_Super_L, 0x5B},
    {GDK_KEY_Super_R, 0x5C},     {GDK_KEY_Menu, 0x5D},        {GDK_KEY_KP_0, 0x60},
    {GDK_KEY_KP_1, 0x61},        {GDK_KEY_KP_2, 0x62},        {GDK_KEY_KP_3, 0x63},
    {GDK_KEY_KP_4, 0x64},        {GDK_KEY_KP_5, 0x65},        {GDK_KEY_KP_6, 0x66},
    {GDK_KEY_KP_7, 0x67},        {GDK_KEY_KP_8, 0x68},        {GDK_KEY_KP_9, 0x69},
    {GDK_KEY_KP_Multiply, 0x6A}, {GDK_KEY_KP_Add, 0x6B},      {GDK_KEY_KP_Separator, 0x6C},
    {GDK_KEY_KP_Subtract, 0x6D}, {GDK_KEY_KP_Decimal, 0x6E},  {GDK_KEY_KP_Divide, 0x6F},
    {GDK_KEY_Num_Lock, 0x90},    {GDK_KEY_Scroll_Lock, 0x91},
};

// Printable keys are named by the symbol on their unshifted level, as Windows names them by
// the layout's base character: letters and digits as themselves, punctuation as the OEM codes.
struct CharCode {
  char symbol;
  uint8_t code;
};
constexpr CharCode PUNCTUATION_CODES[] = {
    {';', 0xBA}, {'=', 0xBB}, {',', 0xBC}, {'-', 0xBD}, {'.', 0xBE}, {'/', 0xBF},
    {'`', 0xC0}, {'[', 0xDB}, {'\\', 0xDC}, {']', 0xDD}, {'\'', 0xDE}, {'<', 0xE2},
};

uint32_t code_from_keyval(guint keyval) {
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) return 0x70 + (keyval - GDK_KEY_F1);
  for (const KeyvalCode &k : KEYVAL_CODES)
    if (k.keyval == keyval) return k.code;
  return 0;
}

uint32_t code_from_base_symbol(guint keyval) {
  guint32 ch = gdk_keyval_to_unicode(keyval);
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 'A';
  if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) return ch;
  for (const CharCode &c : PUNCTUATION_CODES)
    if (guint32(c.symbol) == ch) return c.code;
  return 0;
}

// The key value of the key's unshifted level in the given layout group; 0 when it has none.
guint base_keyval(const GdkEventKey *event, int group) {
  GdkKeymap *keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
  guint keyval = 0;
  if (!gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, GdkModifierType(0), group,
                                           &keyval, nullptr, nullptr, nullptr))
    return 0;
  return keyval;
}

}  // namespace

uint32_t keys_code_from_event(const GdkEventKey *event) {
  if (uint32_t code = code_from_keyval(event->keyval)) return code;
  if (!event->window) return code_from_base_symbol(event->keyval);
  if (uint32_t code = code_from_base_symbol(base_keyval(event, event->group))) return code;
  // A layout without Latin letters: the key's symbol in the first group names it.
  return code_from_base_symbol(base_keyval(event, 0));
}

void keys_note_press(uint16_t hardware_keycode, uint32_t code) {
  if (code == 0 || code > 255 || hardware_keycode > 255) return;
  code_of_keycode[hardware_keycode] = uint8_t(code);
  held[code] = true;
}

void keys_note_release(uint16_t hardware_keycode) {
  if (hardware_keycode > 255) return;
  held[code_of_keycode[hardware_keycode]] = false;
  held[0] = false;
  code_of_keycode[hardware_keycode] = 0;
}

void keys_note_button(uint32_t code, bool is_held) {
  if (code > 0 && code < 256) held[code] = is_held;
}

bool platform_key_held(uint32_t code) {
  switch (code) {
    case PLATFORM_VK_SHIFT: return held[PLATFORM_VK_LSHIFT] || held[PLATFORM_VK_RSHIFT];
    case PLATFORM_VK_CONTROL: return held[PLATFORM_VK_LCONTROL] || held[PLATFORM_VK_RCONTROL];
    case PLATFORM_VK_MENU: return held[PLATFORM_VK_LMENU] || held[PLATFORM_VK_RMENU];
    default: return code > 0 && code < 256 && held[code];
  }
}

void platform_keys_clear() {
  std::memset(held, 0, sizeof held);
  std::memset(code_of_keycode, 0, sizeof code_of_keycode);
}

uint32_t platform_key_generic_code(uint32_t code) {
  switch (code) {
    case PLATFORM_VK_LSHIFT:
    case PLATFORM_VK_RSHIFT: return PLATFORM_VK_SHIFT;
    case PLATFORM_VK_LCONTROL:
    case PLATFORM_VK_RCONTROL: return PLATFORM_VK_CONTROL;
    case PLATFORM_VK_LMENU:
    case PLATFORM_VK_RMENU: return PLATFORM_VK_MENU;
    default: return code;
  }
}
