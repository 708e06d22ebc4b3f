// RAINBOW. Placeholder until the decoder lands: writes are ignored and no picture is decoded.
#include "video/rainbow.h"

bool rainbow_init(bool) { return true; }
void rainbow_reset() {}
void rainbow_close() {}
void rainbow_write16(uint32_t, uint16_t) {}
void rainbow_write8(uint32_t, uint8_t) {}
bool rainbow_save_load(StateBuffer *, uint32_t) { return true; }
