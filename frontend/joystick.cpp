// Joystick decoding into pad bits.
#include "frontend/joystick.h"

#include "frontend/keymap.h"

namespace {

// Turns one joystick reading into a pad word by ORing the buttons, the point of view and both
// axes, so a stick and a hat can act together. Exact multiples of 9000 give one direction and the
// angles between them two: 4500 gives Up and Right.
uint16_t joystick_pov_bits(uint32_t pov) {
  if (pov == JOYSTICK_POV_CENTRED) return 0;
  if (pov == 0) return PAD_UP;
  if (pov < 9000) return PAD_UP | PAD_RIGHT;
  if (pov == 9000) return PAD_RIGHT;
  if (pov < 18000) return PAD_RIGHT | PAD_DOWN;
  if (pov == 18000) return PAD_DOWN;
  if (pov < 27000) return PAD_DOWN | PAD_LEFT;
  if (pov == 27000) return PAD_LEFT;
  if (pov < 36000) return PAD_LEFT | PAD_UP;
  return 0;
}

// The bit above the centre's dead zone, or the bit below it.
uint16_t joystick_axis_bits(int64_t position, int64_t min, int64_t max, uint16_t above, uint16_t below) {
  // An empty or reversed range gives no direction.
  if (min >= max) return 0;
  int64_t range = max - min;
  int64_t centre = min + range / 2;
  // For 0 to 65535 the centre is 32767 and the dead zone 10922, so above starts at 43690 and below
  // ends at 21844.
  int64_t dead_zone = range / 6;
  if (position > centre + dead_zone) return above;
  if (position + dead_zone < centre) return below;
  return 0;
}

}  // namespace

uint16_t joystick_decode(const JoystickReading &reading) {
  if (!reading.present) return 0;
  // Buttons 1 to 8 already sit at the bits of PAD_I to PAD_RUN; later buttons are dropped.
  uint16_t bits = uint16_t(reading.buttons & 0xFF);
  bits |= joystick_pov_bits(reading.pov);
  bits |= joystick_axis_bits(reading.x, reading.x_min, reading.x_max, PAD_RIGHT, PAD_LEFT);
  bits |= joystick_axis_bits(reading.y, reading.y_min, reading.y_max, PAD_DOWN, PAD_UP);
  return bits;
}

uint32_t joystick_pov_of_hat(bool up, bool right, bool down, bool left) {
  // Opposite directions cancel, leaving the other axis: up, down and right give 9000.
  if (up && down) up = down = false;
  if (left && right) left = right = false;
  if (up) return right ? 4500 : left ? 31500 : 0;
  if (down) return right ? 13500 : left ? 22500 : 18000;
  if (right) return 9000;
  if (left) return 27000;
  return JOYSTICK_POV_CENTRED;
}
