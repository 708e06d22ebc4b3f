// A software joystick for tests, on SDL's virtual joystick driver: two axes, one hat, eight buttons.
#pragma once

#include <cstdint>

// Attaches it as the next joystick device; false when SDL cannot.
bool test_joystick_attach();
// Sets its axes (-32,768..32,767), hat (bits up 1, right 2, down 4, left 8) and buttons (bit n for
// button n + 1).
void test_joystick_set(int16_t x, int16_t y, uint8_t hat, uint8_t buttons);
void test_joystick_detach();
