// Joystick decoding: a reading of buttons, point of view and two axes becomes pad bits.
#pragma once

#include <cstdint>

constexpr uint32_t JOYSTICK_POV_CENTRED = 65535;

// One joystick's state as the host reports it; the platform fills it from its own device.
struct JoystickReading {
  bool present;      // false: the joystick is missing or did not answer, and gives nothing
  uint32_t buttons;  // bit n: button n + 1 is down
  uint32_t pov;      // point of view in hundredths of a degree clockwise from up; centred 65,535
  int64_t x, x_min, x_max;
  int64_t y, y_min, y_max;  // y grows downwards
};

// Buttons 1-6 give I-VI, button 7 Select, button 8 Run; the point of view and the axes (a dead
// zone of a sixth of the range around the centre) give the directions.
uint16_t joystick_decode(const JoystickReading &reading);
// The point of view of a hat's four directions: up 0, right 9,000, down 18,000, left 27,000 and
// the diagonals between; centred when none or contradictory ones are set.
uint32_t joystick_pov_of_hat(bool up, bool right, bool down, bool left);
