// Key codes: X keysyms to virtual-key codes, key names, the held-key set.
#include "frontend/keys.h"

#include <cstdio>
#include <cstring>

namespace {

// Translates X keysyms into virtual-key codes, names those codes for display and tracks which are
// held. A code from keys_code_of_keysym can be passed to keys_set_down, and keys_is_held then
// answers from the same table. Code 0 stands for no key throughout: unknown keysyms yield it, its
// name is "Unmapped", and the held-key functions ignore it.
struct KeysymCode {
  uint32_t keysym;
  uint32_t code;
};

// Keysyms outside the printable ASCII range, and the shifted printable ones.
constexpr KeysymCode KEYSYM_CODES[] = {
    {0xFF08, 0x08}, {0xFF09, 0x09}, {0xFE20, 0x09}, {0xFF0D, 0x0D}, {0xFF8D, 0x0D},
    {0xFF13, 0x13}, {0xFFE5, 0x14}, {0xFF1B, 0x1B}, {0xFF55, 0x21}, {0xFF56, 0x22},
    {0xFF57, 0x23}, {0xFF50, 0x24}, {0xFF51, 0x25}, {0xFF52, 0x26}, {0xFF53, 0x27},
    {0xFF54, 0x28}, {0xFF61, 0x2C}, {0xFF63, 0x2D}, {0xFFFF, 0x2E}, {0xFFEB, 0x5B},
    {0xFFEC, 0x5C}, {0xFF67, 0x5D},
    // Numeric pad, with Num Lock off and on.
    {0xFF9E, 0x60}, {0xFF9C, 0x61}, {0xFF99, 0x62}, {0xFF9B, 0x63}, {0xFF96, 0x64},
    {0xFF9D, 0x65}, {0xFF98, 0x66}, {0xFF95, 0x67}, {0xFF97, 0x68}, {0xFF9A, 0x69},
    {0xFF9F, 0x6E}, {0xFFAE, 0x6E}, {0xFFAC, 0x6E}, {0xFFAA, 0x6A}, {0xFFAB, 0x6B},
    {0xFFAD, 0x6D}, {0xFFAF, 0x6F}, {0xFF7F, 0x90}, {0xFF14, 0x91},
    {0xFFE1, 0xA0}, {0xFFE2, 0xA1}, {0xFFE3, 0xA2}, {0xFFE4, 0xA3}, {0xFFE9, 0xA4},
    {0xFFEA, 0xA5}, {0xFE03, 0xA5},
    // Punctuation by its unshifted key.
    {';', 0xBA}, {':', 0xBA}, {'=', 0xBB}, {'+', 0xBB}, {',', 0xBC}, {'<', 0xBC},
    {'-', 0xBD}, {'_', 0xBD}, {'.', 0xBE}, {'>', 0xBE}, {'/', 0xBF}, {'?', 0xBF},
    {'`', 0xC0}, {'~', 0xC0}, {'[', 0xDB}, {'{', 0xDB}, {'\\', 0xDC}, {'|', 0xDC},
    {']', 0xDD}, {'}', 0xDD}, {'\'', 0xDE}, {'"', 0xDE}, {' ', 0x20},
    {'!', '1'}, {'@', '2'}, {'#', '3'}, {'$', '4'}, {'%', '5'}, {'^', '6'}, {'&', '7'},
    {'*', '8'}, {'(', '9'}, {')', '0'},
};

struct CodeName {
  uint32_t code;
  const char *name;
};

// Names as the keyboard layer of the original program reported them.
constexpr CodeName CODE_NAMES[] = {
    {0x08, "Backspace"},   {0x09, "Tab"},         {0x0D, "Enter"},       {0x10, "Shift"},
    {0x11, "Ctrl"},        {0x12, "Alt"},         {0x14, "Caps Lock"},   {0x1B, "Esc"},
    {0x20, "Space"},       {0x21, "Page Up"},     {0x22, "Page Down"},   {0x23, "End"},
    {0x24, "Home"},        {0x25, "Left"},        {0x26, "Up"},          {0x27, "Right"},
    {0x28, "Down"},        {0x2C, "Prnt Scrn"},   {0x2D, "Insert"},      {0x2E, "Delete"},
    {0x5B, "Left Windows"}, {0x5C, "Right Windows"}, {0x5D, "Application"},
    {0x6A, "Num *"},       {0x6B, "Num +"},       {0x6D, "Num -"},       {0x6E, "Num Del"},
    {0x6F, "Num /"},       {0x90, "Num Lock"},    {0x91, "Scroll Lock"}, {0xA0, "Shift"},
    {0xA1, "Right Shift"}, {0xA2, "Ctrl"},        {0xA3, "Ctrl"},        {0xA4, "Alt"},
    {0xA5, "Alt"},         {0xBA, ";"},           {0xBB, "="},           {0xBC, ","},
    {0xBD, "-"},           {0xBE, "."},           {0xBF, "/"},           {0xC0, "`"},
    {0xDB, "["},           {0xDC, "\\"},          {0xDD, "]"},           {0xDE, "'"},
};

}  // namespace

uint32_t keys_code_of_keysym(uint32_t keysym) {
  // Folds small letters to capitals, since a letter key has one code whether or not Shift is down:
  // 'q' gives 'Q'.
  if (keysym >= 'a' && keysym <= 'z') return keysym - 'a' + 'A';
  if ((keysym >= 'A' && keysym <= 'Z') || (keysym >= '0' && keysym <= '9')) return keysym;
  // The digits with Num Lock on: 0xFFB5 gives 0x60 + 5 = 0x65, the code that 0xFF9D gives with Num
  // Lock off.
  if (keysym >= 0xFFB0 && keysym <= 0xFFB9) return 0x60 + (keysym - 0xFFB0);  // KP_0-KP_9
  if (keysym >= 0xFFBE && keysym <= 0xFFD5) return VK_CODE_F1 + (keysym - 0xFFBE);  // F1-F24
  // Several keysyms may share a code: '!' gives '1' just as the unshifted key does, so press and
  // release match even when Shift changes in between.
  for (const KeysymCode &entry : KEYSYM_CODES)
    if (entry.keysym == keysym) return entry.code;
  return 0;
}

std::string keys_name(uint32_t code) {
  if (code == 0) return "Unmapped";
  // Letter and digit codes equal their ASCII characters.
  if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) return std::string(1, char(code));
  if (code >= 0x60 && code <= 0x69) return "Num " + std::to_string(code - 0x60);
  // The 24 function keys follow one another, so VK_CODE_F1 + 9 gives "F10".
  if (code >= VK_CODE_F1 && code <= VK_CODE_F1 + 23) return "F" + std::to_string(code - VK_CODE_F1 + 1);
  for (const CodeName &entry : CODE_NAMES)
    if (entry.code == code) return entry.name;
  // Holds the longest result: "VK 0xFFFFFFFF" is 13 characters plus the terminator.
  char text[16];
  std::snprintf(text, sizeof text, "VK 0x%02X", unsigned(code));
  return text;
}

void hostinput_key_name(uint32_t code, char *buffer, size_t size) {
  if (!buffer || size == 0) return;
  std::string name = keys_name(code);
  // Leaves room for the terminator and cuts a longer name: a size of 4 turns "Enter" into "Ent".
  size_t n = name.size() < size - 1 ? name.size() : size - 1;
  std::memcpy(buffer, name.data(), n);
  buffer[n] = '\0';
}

void keys_clear(KeyboardState &state) { std::memset(state.down, 0, sizeof state.down); }

void keys_set_down(KeyboardState &state, uint32_t code, bool down) {
  if (code == 0 || code >= KEYS_TABLE_SIZE) return;
  // Stored before the modifier lines below, which read it.
  state.down[code] = down;
  // The combined code stays held until both sides are up: releasing left Shift while right Shift
  // is down leaves VK_CODE_SHIFT set.
  if (code == VK_CODE_LSHIFT || code == VK_CODE_RSHIFT)
    state.down[VK_CODE_SHIFT] = state.down[VK_CODE_LSHIFT] || state.down[VK_CODE_RSHIFT];
  if (code == VK_CODE_LCONTROL || code == VK_CODE_RCONTROL)
    state.down[VK_CODE_CONTROL] = state.down[VK_CODE_LCONTROL] || state.down[VK_CODE_RCONTROL];
  if (code == VK_CODE_LMENU || code == VK_CODE_RMENU)
    state.down[VK_CODE_MENU] = state.down[VK_CODE_LMENU] || state.down[VK_CODE_RMENU];
}

// The bound is checked before the array is read, so a code past the table counts as not held.
bool keys_is_held(const KeyboardState &state, uint32_t code) {
  return code != 0 && code < KEYS_TABLE_SIZE && state.down[code];
}
