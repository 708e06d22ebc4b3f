// Port devices: the record and method table every controller-port device shares, and the null device.
#pragma once

#include <cstdint>

struct StateBuffer;

enum PortDeviceType : int32_t {
  PORT_DEVICE_NONE = 0,
  PORT_DEVICE_GAMEPAD = 1,
  PORT_DEVICE_MOUSE = 2,
};

// Every device takes this long to shift its word out once the port starts a transfer.
constexpr int32_t PORT_DEVICE_TRANSFER_CYCLES = 1536;

struct PortDevice;

// The ports call read, set_host_input, save_load and destroy; the rest complete the table.
struct PortDeviceMethods {
  int32_t (*read_cycles)();
  int32_t (*write_cycles)();
  uint32_t (*read)(PortDevice *device);
  void (*write)(PortDevice *device);
  void (*reset)(PortDevice *device);
  // host_data is the device's input for the frame (a pad word or a MouseHostInput), or null.
  void (*set_host_input)(PortDevice *device, const void *host_data);
  bool (*save_load)(PortDevice *device, StateBuffer *stream, uint32_t load,
                    const char *section_name);
  void (*destroy)(PortDevice *device);
};

struct PortGamepad {
  uint16_t buttons;  // the word reported to the port, mode bits included
  uint16_t old_raw_buttons;
  bool mode1;  // reported in bit 12, toggled by each press of the host's bit 12
  bool mode2;  // reported in bit 14, toggled by each press of the host's bit 14
};

struct PortMouse {
  int32_t x, y;  // movement not yet reported
  uint8_t button;
};

struct PortDevice {
  const PortDeviceMethods *methods;
  int32_t type;  // PortDeviceType
  int32_t port;
  union {
    PortGamepad gamepad;
    PortMouse mouse;
  } u;
};

// A zero-filled device record with the given methods; null when the allocation fails.
PortDevice *port_device_alloc(const PortDeviceMethods *methods, int32_t type, int port);
void port_device_free(PortDevice *device);
int32_t port_device_transfer_cycles();

// The device of an empty slot: answers 0 and keeps no state.
PortDevice *port_null_device_create(int port);
