// RAINBOW. Placeholder until the decoder lands: writes are ignored and no picture is decoded.
#include "video/rainbow.h"

#include <cstring>

bool rainbow_init(bool) { return true; }
void rainbow_reset() {}
void rainbow_close() {}
void rainbow_write16(uint32_t, uint16_t) {}
void rainbow_write8(uint32_t, uint8_t) {}
bool rainbow_save_load(StateBuffer *, uint32_t) { return true; }
void rainbow_decode_block(bool, bool) {}
void rainbow_swap_buffers() {}
int32_t rainbow_fetch_raster(uint32_t *line, uint32_t, const uint32_t *) {
  if (line) std::memset(line, 0, 256 * sizeof(uint32_t));
  return -1;
}
