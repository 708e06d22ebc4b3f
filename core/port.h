// Controller ports: two ports with eight device slots, the transfer latch and the port devices.
#pragma once

#include <cstdint>

struct StateBuffer;

void port_init();
void port_close();
void port_set_device(int port, int code, void *host_data);
void port_set_host_input();
int32_t port_update(int32_t timestamp);
uint16_t port_read16(uint32_t address, int32_t timestamp);
uint8_t port_read8(uint32_t address, int32_t timestamp);
void port_write16(uint32_t address, uint16_t value, int32_t timestamp);
void port_write8(uint32_t address, uint8_t value, int32_t timestamp);
void port_reset_timestamp(int32_t timestamp);
bool port_save_load(StateBuffer *stream, uint32_t load);
