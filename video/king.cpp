// KING. Placeholder until the line timing lands: registers read 0 and every frame is 263 lines of 1,365 cycles.
#include "video/king.h"

#include "cpu/v810.h"

namespace {
constexpr int32_t FRAME_CYCLES = 263 * 1365;
}

bool king_init() { return true; }
void king_reset(int32_t) {}
void king_close() {}
bool king_save_load(StateBuffer *, uint32_t) { return true; }

uint32_t king_read16(int32_t, uint32_t) { return 0; }
uint32_t king_read8(int32_t, uint32_t) { return 0; }
void king_write16(int32_t, uint32_t, uint32_t) {}
void king_write8(int32_t, uint32_t, uint32_t) {}
uint32_t king_read_wait_cycles() { return 0; }
uint32_t king_write_wait_cycles(uint32_t) { return 0; }

int32_t king_update(int32_t timestamp) {
  if (timestamp < FRAME_CYCLES) return FRAME_CYCLES;
  v810_exit();
  return 2 * FRAME_CYCLES;
}
void king_event(int32_t) {}
void king_reset_timestamp(int32_t) {}
void king_start_frame(VdcState **, FrameTarget *) {}
