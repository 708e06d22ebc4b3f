// libFuzzer target: the RAINBOW block decoder over an arbitrary stream. The input's first two
// bytes choose the register set (skip, wrap, scroll, null-run colour); the rest is the KRAM stream,
// of which a transfer of 15 blocks is decoded and every line fetched.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/state.h"
#include "video/king.h"
#include "video/rainbow.h"
#include "video/rainbow_internal.h"

namespace {
const uint8_t *stream_data = nullptr;
size_t stream_size = 0, stream_pos = 0;
}  // namespace

// The decoder's only neighbours: KING's stream fetch (zeros after the input ends) and the state
// machinery, which decoding does not use.
uint8_t king_rainbow_fetch() { return stream_pos < stream_size ? stream_data[stream_pos++] : 0; }
bool state_section_save_load(StateBuffer *, uint32_t, const StateVar *, const char *, bool) { return false; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = rainbow_init(false);
  if (!ready || size < 2) return 0;
  rainbow_reset();
  const uint8_t setup = data[0], scroll = data[1];
  rainbow_write16(0x204, uint16_t(1 | (setup & 2)));
  rainbow_write16(0x200, scroll);
  rainbow_write16(0x202, setup >> 7);
  rainbow_write16(0x208, uint16_t(setup * 5));
  stream_data = data + 2;
  stream_size = size - 2;
  stream_pos = 0;
  static uint32_t palette[256];
  static uint32_t line[256];
  for (int block = 0; block < 15; block++) {
    rainbow_decode_block(block == 0, (setup & 1) != 0);
    rainbow_swap_buffers();
    for (int y = 0; y < 16; y++) rainbow_fetch_raster(line, 0x70000000, palette);
  }
  return 0;
}
