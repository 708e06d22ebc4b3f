// Mouse: reports the movement since its last report, at most 127 units per axis, and two buttons.
#include "core/port_mouse.h"

#include <cstdint>

#include "core/frame.h"
#include "core/port_device.h"
#include "core/state.h"

namespace {

constexpr uint32_t MOUSE_ID = 0xD0000000;
constexpr int32_t MOUSE_REPORT_LIMIT = 127;  // per axis and transfer; the rest waits for the next

int32_t mouse_clamp_report(int32_t movement) {
  if (movement > MOUSE_REPORT_LIMIT) return MOUSE_REPORT_LIMIT;
  if (movement < -MOUSE_REPORT_LIMIT) return -MOUSE_REPORT_LIMIT;
  return movement;
}

// A program that never reads the port lets movement pile up; it stops at the i32 range.
int32_t mouse_accumulate(int32_t total, int32_t delta) {
  int64_t sum = int64_t(total) + delta;
  if (sum > INT32_MAX) return INT32_MAX;
  if (sum < INT32_MIN) return INT32_MIN;
  return int32_t(sum);
}

uint32_t mouse_read(PortDevice *device) {
  PortMouse &mouse = device->u.mouse;
  int32_t cx = mouse_clamp_report(mouse.x);
  mouse.x -= cx;
  int32_t cy = mouse_clamp_report(mouse.y);
  mouse.y -= cy;
  return MOUSE_ID | uint32_t(mouse.button) << 16 | (uint32_t(cx) & 0xFF) << 8 |
         (uint32_t(cy) & 0xFF);
}

void mouse_write(PortDevice *) {}

void mouse_reset(PortDevice *device) { device->u.mouse = PortMouse{}; }

void mouse_set_host_input(PortDevice *device, const void *host_data) {
  if (!host_data) return;
  const auto *input = static_cast<const MouseHostInput *>(host_data);
  PortMouse &mouse = device->u.mouse;
  mouse.x = mouse_accumulate(mouse.x, input->dx);
  mouse.y = mouse_accumulate(mouse.y, input->dy);
  mouse.button = uint8_t(input->buttons & 0xFF);
}

bool mouse_save_load(PortDevice *dev, StateBuffer *stream, uint32_t load,
                     const char *section_name) {
  StateVar vars[] = {
      STATE_VAR(dev->u.mouse.x, STATE_SCALAR),
      STATE_VAR(dev->u.mouse.y, STATE_SCALAR),
      STATE_VAR(dev->u.mouse.button, STATE_SCALAR),
      STATE_END,
  };
  return state_section_save_load(stream, load, vars, section_name, false);
}

constexpr PortDeviceMethods MOUSE_METHODS = {
    port_device_transfer_cycles, port_device_transfer_cycles, mouse_read, mouse_write,
    mouse_reset, mouse_set_host_input, mouse_save_load, port_device_free,
};

}  // namespace

PortDevice *port_mouse_create(int port) {
  return port_device_alloc(&MOUSE_METHODS, PORT_DEVICE_MOUSE, port);
}
