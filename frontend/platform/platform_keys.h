// The keyboard and mouse buttons as the application reads them: Win32 virtual-key codes (see
// frontend/keys.h), held while the main window has the focus.
//
// The held set is fed by the main window's own key and button events and cleared whenever it
// loses the focus, so keys typed into another program never reach the emulator (F12 there must
// not quit it).
#pragma once

#include <cstdint>

// Whether the key or mouse button with this code is held now. The generic Shift, Control and Alt
// codes are held when either side is; codes above 255 and 0 are never held. Usable as the key
// map's KeyHeldFn.
bool platform_key_held(uint32_t code);
// Forgets every held key and button (done on focus loss; also for tests and dialogs).
void platform_keys_clear();
// The code a key event reports: the sided modifier codes become their generic codes, as key
// messages report them, so a captured Shift is stored as Shift and matches either side.
uint32_t platform_key_generic_code(uint32_t code);
