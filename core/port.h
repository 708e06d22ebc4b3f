// Controller ports: two ports with eight device slots, the transfer latch and the port devices.
#pragma once

#include <cstdint>

struct StateBuffer;

constexpr int PORT_SLOT_COUNT = 8;  // only slots 0 and 1 are wired to the I/O block

void port_init();
void port_close();
// code 0 attaches a gamepad, 1 a mouse, anything else no device; host_data is the device's
// per-frame input (a pad word or a MouseHostInput). Ports above 7 are ignored.
void port_set_device(int port, int code, void *host_data);
// Rebuilds one slot's device (port 0-7), or all eight for -1, as a new zero-filled device.
void port_rebuild_devices(int port);
void port_set_host_input();
int32_t port_update(int32_t timestamp);
uint16_t port_read16(uint32_t address, int32_t timestamp);
uint8_t port_read8(uint32_t address, int32_t timestamp);
void port_write16(uint32_t address, uint16_t value, int32_t timestamp);
void port_write8(uint32_t address, uint8_t value, int32_t timestamp);
void port_reset_timestamp(int32_t timestamp);
bool port_save_load(StateBuffer *stream, uint32_t load);
