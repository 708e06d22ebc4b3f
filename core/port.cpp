// Controller ports. Placeholder until the port devices land: no device answers.
#include "core/port.h"

#include "core/events.h"

void port_init() {}
void port_close() {}
void port_set_device(int, int, void *) {}
void port_set_host_input() {}
int32_t port_update(int32_t) { return EVENT_NONE; }
uint16_t port_read16(uint32_t, int32_t) { return 0; }
uint8_t port_read8(uint32_t, int32_t) { return 0; }
void port_write16(uint32_t, uint16_t, int32_t) {}
void port_write8(uint32_t, uint8_t, int32_t) {}
void port_reset_timestamp(int32_t) {}
bool port_save_load(StateBuffer *, uint32_t) { return true; }
