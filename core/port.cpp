// Controller ports: starts serial transfers, latches the device's 32-bit word and raises IRQ_PORTS.
#include "core/port.h"

#include <cstdio>

#include "core/events.h"
#include "core/irq.h"
#include "core/port_device.h"
#include "core/port_gamepad.h"
#include "core/port_mouse.h"
#include "core/state.h"

namespace {

constexpr int PORT_WIRED_COUNT = 2;

// Address decoding within the 0x000-0x0FF block.
constexpr uint32_t PORT_SELECT_BIT = 0x80;      // port 1
constexpr uint32_t PORT_WRITE_IGNORED = 0x40;   // writes with this bit change nothing
constexpr uint32_t PORT_DATA_SELECT = 0x42;     // any of these: a data half rather than status
constexpr uint32_t PORT_DATA_HIGH_HALF = 0x02;

constexpr uint8_t PORT_CONTROL_START = 0b001;  // cleared by the port when the transfer ends
constexpr uint8_t PORT_CONTROL_WRITE_BITS = 0b111;

constexpr uint16_t PORT_STATUS_BUSY = 0x1;
constexpr uint16_t PORT_STATUS_LATCHED = 0x8;

// Port device codes of port_set_device.
constexpr int PORT_CODE_GAMEPAD = 0;
constexpr int PORT_CODE_MOUSE = 1;

struct PortState {
  uint8_t TapCounter[PORT_WIRED_COUNT];
  int32_t LatchPending[PORT_WIRED_COUNT];  // cycles until the running transfer completes
  uint8_t control[PORT_WIRED_COUNT];
  bool latched[PORT_WIRED_COUNT];  // a word was latched and its low half not yet read
  uint32_t data_latch[PORT_WIRED_COUNT];
};

struct PortSlot {
  PortDevice *device;
  int32_t type;     // the configured PortDeviceType
  void *host_data;  // the device's per-frame input, owned by the frame loop
};

PortState ports;
PortSlot slots[PORT_SLOT_COUNT];
int32_t last_ts;  // the time the ports have run to; rebased every frame, not saved

int port_index(uint32_t address) { return (address & PORT_SELECT_BIT) ? 1 : 0; }

PortDevice *port_create_device(int port, int32_t type) {
  PortDevice *device = nullptr;
  if (type == PORT_DEVICE_GAMEPAD) device = port_gamepad_create(port);
  if (type == PORT_DEVICE_MOUSE) device = port_mouse_create(port);
  if (!device) device = port_null_device_create(port);
  return device;
}

void port_destroy_device(PortSlot &slot) {
  if (slot.device) slot.device->methods->destroy(slot.device);
  slot.device = nullptr;
}

int32_t port_next_due(int32_t timestamp) {
  int32_t due = EVENT_NONE;
  for (int port = 0; port < PORT_WIRED_COUNT; port++) {
    if (ports.LatchPending[port] <= 0) continue;
    int64_t done = int64_t(timestamp) + ports.LatchPending[port];
    if (done < due) due = int32_t(done);
  }
  return due;
}

void port_run(int32_t timestamp) {
  int64_t elapsed = int64_t(timestamp) - last_ts;
  for (int port = 0; port < PORT_WIRED_COUNT; port++) {
    if (ports.LatchPending[port] <= 0) continue;
    int64_t left = ports.LatchPending[port] - elapsed;
    ports.LatchPending[port] = left < INT32_MIN   ? INT32_MIN
                               : left > INT32_MAX ? INT32_MAX
                                                  : int32_t(left);
    if (left > 0) continue;
    PortDevice *device = slots[port].device;
    ports.data_latch[port] = device ? device->methods->read(device) : 0;
    ports.control[port] &= uint8_t(~PORT_CONTROL_START);
    ports.latched[port] = true;
    irq_assert(IRQ_PORTS, 1);
  }
  last_ts = timestamp;
}

void port_write(uint32_t address, uint8_t value, int32_t timestamp) {
  port_run(timestamp);
  if (address & PORT_WRITE_IGNORED) return;
  int port = port_index(address);
  if ((value & PORT_CONTROL_START) && !(ports.control[port] & PORT_CONTROL_START)) {
    ports.LatchPending[port] = PORT_DEVICE_TRANSFER_CYCLES;
    ports.latched[port] = false;
    events_set_next(EVENT_PORTS, port_next_due(timestamp));
  }
  ports.control[port] = value & PORT_CONTROL_WRITE_BITS;
}

}  // namespace

void port_close() {
  for (PortSlot &slot : slots) {
    port_destroy_device(slot);
    slot = PortSlot{};
  }
  ports = PortState{};
  last_ts = 0;
}

void port_init() {
  port_close();
  port_rebuild_devices(-1);
}

void port_rebuild_devices(int port) {
  int first = port < 0 ? 0 : port;
  int last = port < 0 ? PORT_SLOT_COUNT - 1 : port;
  if (first >= PORT_SLOT_COUNT) return;
  for (int p = first; p <= last; p++) {
    port_destroy_device(slots[p]);
    slots[p].device = port_create_device(p, slots[p].type);
  }
}

void port_set_device(int port, int code, void *host_data) {
  if (port < 0 || port >= PORT_SLOT_COUNT) return;
  slots[port].host_data = host_data;
  slots[port].type = code == PORT_CODE_GAMEPAD ? PORT_DEVICE_GAMEPAD
                     : code == PORT_CODE_MOUSE ? PORT_DEVICE_MOUSE
                                               : PORT_DEVICE_NONE;
  port_rebuild_devices(port);
}

void port_set_host_input() {
  for (PortSlot &slot : slots)
    if (slot.device) slot.device->methods->set_host_input(slot.device, slot.host_data);
}

void port_reset_timestamp(int32_t timestamp) { last_ts = timestamp; }

// The device sections are named by port and configured type, so a state saved with one device
// on a port does not load into another kind of device: its section is not found and the load
// fails. Null devices write and look for nothing.
bool port_save_load(StateBuffer *stream, uint32_t load) {
  StateVar vars[] = {
      STATE_FIELD(ports, TapCounter, STATE_BYTES),
      STATE_FIELD(ports, LatchPending, STATE_ARRAY32),
      STATE_FIELD(ports, control, STATE_BYTES),
      STATE_FIELD(ports, latched, STATE_BOOL),
      STATE_FIELD(ports, data_latch, STATE_ARRAY32),
      STATE_END,
  };
  bool ok = state_section_save_load(stream, load, vars, "INPUT", false);
  for (int port = 0; port < PORT_SLOT_COUNT; port++) {
    PortDevice *device = slots[port].device;
    if (!device || !device->methods->save_load) continue;
    char name[32];
    std::snprintf(name, sizeof name, "INPUT%d:%d", port, int(slots[port].type));
    ok = device->methods->save_load(device, stream, load, name) && ok;
  }
  return ok;
}

uint16_t port_read16(uint32_t address, int32_t timestamp) {
  port_run(timestamp);
  int port = port_index(address);
  uint16_t value;
  if (address & PORT_DATA_SELECT) {
    if (address & PORT_DATA_HIGH_HALF) {
      value = uint16_t(ports.data_latch[port] >> 16);
    } else {
      value = uint16_t(ports.data_latch[port]);
      ports.latched[port] = false;  // reading the low half completes the read of the word
    }
  } else {
    value = (ports.LatchPending[port] > 0 ? PORT_STATUS_BUSY : 0) |
            (ports.latched[port] ? PORT_STATUS_LATCHED : 0);
  }
  if (!ports.latched[0] && !ports.latched[1]) irq_assert(IRQ_PORTS, 0);
  return value;
}

uint8_t port_read8(uint32_t address, int32_t timestamp) {
  uint16_t value = port_read16(address, timestamp);
  return uint8_t(address & 1 ? value >> 8 : value);
}

void port_write16(uint32_t address, uint16_t value, int32_t timestamp) {
  port_write(address, uint8_t(value), timestamp);
}

void port_write8(uint32_t address, uint8_t value, int32_t timestamp) {
  port_write(address, value, timestamp);
}

int32_t port_update(int32_t timestamp) {
  port_run(timestamp);
  return port_next_due(timestamp);
}
