// Gamepad: reports the host's pad word, with bits 12 and 14 turned into two toggled mode switches.
#include "core/port_gamepad.h"

#include "core/port_device.h"
#include "core/state.h"

namespace {

constexpr uint32_t GAMEPAD_ID = 0xF0000000;
constexpr uint16_t GAMEPAD_MODE1_BIT = 1u << 12;
constexpr uint16_t GAMEPAD_MODE2_BIT = 1u << 14;
constexpr uint16_t GAMEPAD_DIRECT_BITS = 0xAFFF;  // everything but the two mode bits

uint32_t gamepad_read(PortDevice *device) { return GAMEPAD_ID | device->u.gamepad.buttons; }

void gamepad_write(PortDevice *) {}

void gamepad_reset(PortDevice *device) { device->u.gamepad.buttons = 0; }

// The mode switches flip on each press (rising edge) of their host bit and hold in between.
void gamepad_set_host_input(PortDevice *device, const void *host_data) {
  PortGamepad &pad = device->u.gamepad;
  uint16_t raw = host_data ? *static_cast<const uint16_t *>(host_data) : 0;
  uint16_t rising = raw & uint16_t(~pad.old_raw_buttons);
  if (rising & GAMEPAD_MODE1_BIT) pad.mode1 = !pad.mode1;
  if (rising & GAMEPAD_MODE2_BIT) pad.mode2 = !pad.mode2;
  pad.old_raw_buttons = raw;
  pad.buttons = uint16_t((raw & GAMEPAD_DIRECT_BITS) | (pad.mode1 ? GAMEPAD_MODE1_BIT : 0) |
                         (pad.mode2 ? GAMEPAD_MODE2_BIT : 0));
}

bool gamepad_save_load(PortDevice *dev, StateBuffer *stream, uint32_t load,
                       const char *section_name) {
  StateVar vars[] = {
      STATE_VAR(dev->u.gamepad.buttons, STATE_SCALAR),
      STATE_VAR(dev->u.gamepad.old_raw_buttons, STATE_SCALAR),
      STATE_VAR(dev->u.gamepad.mode1, STATE_BOOL_SCALAR),
      STATE_VAR(dev->u.gamepad.mode2, STATE_BOOL_SCALAR),
      STATE_END,
  };
  return state_section_save_load(stream, load, vars, section_name, false);
}

constexpr PortDeviceMethods GAMEPAD_METHODS = {
    port_device_transfer_cycles, port_device_transfer_cycles, gamepad_read, gamepad_write,
    gamepad_reset, gamepad_set_host_input, gamepad_save_load, port_device_free,
};

}  // namespace

PortDevice *port_gamepad_create(int port) {
  return port_device_alloc(&GAMEPAD_METHODS, PORT_DEVICE_GAMEPAD, port);
}
