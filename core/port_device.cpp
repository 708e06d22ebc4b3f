// Port devices: allocation of the shared device record and the null device of an empty slot.
#include "core/port_device.h"

#include <cstdlib>

// Supplies the zero-filled record that the gamepad, mouse and null devices are all built on, and
// the matching free that their method tables use as destroy. Because calloc clears the input union
// too, a new device starts with no buttons held and no movement pending.
PortDevice *port_device_alloc(const PortDeviceMethods *methods, int32_t type, int port) {
  auto *device = static_cast<PortDevice *>(std::calloc(1, sizeof(PortDevice)));
  if (!device) return nullptr;
  device->methods = methods;
  device->type = type;
  device->port = port;
  return device;
}

void port_device_free(PortDevice *device) { std::free(device); }

int32_t port_device_transfer_cycles() { return PORT_DEVICE_TRANSFER_CYCLES; }

namespace {

uint32_t null_read(PortDevice *) { return 0; }
void null_write(PortDevice *) {}
void null_reset(PortDevice *) {}
void null_set_host_input(PortDevice *, const void *) {}
// Reports success without touching the stream, so an empty slot can't turn the combined result of
// port_save_load false.
bool null_save_load(PortDevice *, StateBuffer *, uint32_t, const char *) { return true; }

constexpr PortDeviceMethods NULL_DEVICE_METHODS = {
    port_device_transfer_cycles, port_device_transfer_cycles, null_read, null_write,
    null_reset, null_set_host_input, null_save_load, port_device_free,
};

}  // namespace

PortDevice *port_null_device_create(int port) {
  return port_device_alloc(&NULL_DEVICE_METHODS, PORT_DEVICE_NONE, port);
}
