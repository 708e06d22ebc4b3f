// Key codes: the settings file stores Win32 virtual-key codes, so host keys are turned into those
// codes; their display names; the set of keys held at the moment.
#pragma once

#include <cstdint>
#include <string>

// The virtual-key codes the application names itself.
constexpr uint32_t VK_CODE_LBUTTON = 0x01;
constexpr uint32_t VK_CODE_RBUTTON = 0x02;
constexpr uint32_t VK_CODE_RETURN = 0x0D;
constexpr uint32_t VK_CODE_SHIFT = 0x10;
constexpr uint32_t VK_CODE_CONTROL = 0x11;
constexpr uint32_t VK_CODE_MENU = 0x12;  // Alt
constexpr uint32_t VK_CODE_LEFT = 0x25;
constexpr uint32_t VK_CODE_UP = 0x26;
constexpr uint32_t VK_CODE_RIGHT = 0x27;
constexpr uint32_t VK_CODE_DOWN = 0x28;
constexpr uint32_t VK_CODE_DELETE = 0x2E;
constexpr uint32_t VK_CODE_NUMPAD0 = 0x60;
constexpr uint32_t VK_CODE_DECIMAL = 0x6E;
constexpr uint32_t VK_CODE_F1 = 0x70;
constexpr uint32_t VK_CODE_F5 = 0x74;
constexpr uint32_t VK_CODE_F6 = 0x75;
constexpr uint32_t VK_CODE_F7 = 0x76;
constexpr uint32_t VK_CODE_F8 = 0x77;
constexpr uint32_t VK_CODE_F9 = 0x78;
constexpr uint32_t VK_CODE_F10 = 0x79;
constexpr uint32_t VK_CODE_F11 = 0x7A;
constexpr uint32_t VK_CODE_F12 = 0x7B;
constexpr uint32_t VK_CODE_LSHIFT = 0xA0;
constexpr uint32_t VK_CODE_RSHIFT = 0xA1;
constexpr uint32_t VK_CODE_LCONTROL = 0xA2;
constexpr uint32_t VK_CODE_RCONTROL = 0xA3;
constexpr uint32_t VK_CODE_LMENU = 0xA4;
constexpr uint32_t VK_CODE_RMENU = 0xA5;

// Codes from 1 to this can be held; the settings file may hold codes up to 65,535.
constexpr uint32_t KEYS_TABLE_SIZE = 256;

// The virtual-key code of an X keysym (the values GDK's key values share); 0 for keys without one.
// The numeric pad gives its digit codes whether Num Lock is on or off.
uint32_t keys_code_of_keysym(uint32_t keysym);

// The display name of a code: "Unmapped" for 0, the key's name, else "VK 0x%02X" with the code.
std::string keys_name(uint32_t code);
// The same written into a buffer, cut to its size; nothing for a null buffer or size 0.
void hostinput_key_name(uint32_t code, char *buffer, size_t size);

// The keys held now, kept by the window's key events. The generic Shift, Ctrl and Alt codes are
// held while either of their sides is.
struct KeyboardState {
  bool down[KEYS_TABLE_SIZE];
};

void keys_clear(KeyboardState &state);
void keys_set_down(KeyboardState &state, uint32_t code, bool down);
// False for 0 and for every code above 255.
bool keys_is_held(const KeyboardState &state, uint32_t code);
