// The keyboard and mouse buttons as the application reads them: Win32 virtual-key codes, held
// while the main window has the focus.
//
// Key maps, the settings file and the dialogs store Win32 virtual-key codes, so toolkit key events
// are turned into those codes here. The held table is fed by the main window's own key and button
// events and cleared whenever it loses the focus, so keys typed into another program never reach
// the emulator (F12 there must not quit it).
#pragma once

#include <cstdint>

// Virtual-key codes this layer itself needs to name.
constexpr uint32_t PLATFORM_VK_LBUTTON = 0x01;
constexpr uint32_t PLATFORM_VK_RBUTTON = 0x02;
constexpr uint32_t PLATFORM_VK_MBUTTON = 0x04;
constexpr uint32_t PLATFORM_VK_SHIFT = 0x10;  // generic: either Shift key
constexpr uint32_t PLATFORM_VK_CONTROL = 0x11;
constexpr uint32_t PLATFORM_VK_MENU = 0x12;   // generic Alt
constexpr uint32_t PLATFORM_VK_LSHIFT = 0xA0;
constexpr uint32_t PLATFORM_VK_RSHIFT = 0xA1;
constexpr uint32_t PLATFORM_VK_LCONTROL = 0xA2;
constexpr uint32_t PLATFORM_VK_RCONTROL = 0xA3;
constexpr uint32_t PLATFORM_VK_LMENU = 0xA4;
constexpr uint32_t PLATFORM_VK_RMENU = 0xA5;

// Whether the key or mouse button with this code is held now. The generic Shift, Control and Alt
// codes are held when either side is; codes above 255 and 0 are never held.
bool platform_key_held(uint32_t code);
// Forgets every held key and button (done on focus loss; also for tests and dialogs).
void platform_keys_clear();
// The code a key event reports: the sided modifier codes become their generic codes, as key
// messages report them, so a captured Shift is stored as Shift and matches either side.
uint32_t platform_key_generic_code(uint32_t code);
