// Joysticks through SDL2: the first device for player 1, the second for player 2, read into the
// record the application's decode takes (frontend/joystick.h).
#pragma once

struct JoystickReading;

// Fills the reading of joystick id (0 or 1): buttons 1-32 in bits 0-31, the first hat as a point
// of view in hundredths of a degree (65,535 centred), the first two axes mapped to 0..65535.
// A missing joystick, or any other id, gives a reading that is not present; false then.
bool platform_joystick_read(int id, JoystickReading *out);
// Closes the joysticks and SDL's joystick support (at exit; a later read starts it again).
void platform_joystick_shutdown();
