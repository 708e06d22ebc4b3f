// NEC V810 CPU. Placeholder until the interpreter lands: it executes nothing and only moves time from event to event.
#include "cpu/v810.h"

#include <climits>
#include <cstdlib>
#include <cstring>

int32_t v810_timestamp = 0;
int32_t v810_next_event_ts = INT_MAX;

namespace {
bool running = false;
uint32_t PC = 0;
uint32_t P_REG[32];
constexpr int MAX_BLOCKS = 8;
uint8_t *blocks[MAX_BLOCKS];
int block_count = 0;
}  // namespace

bool v810_init() {
  running = false;
  PC = 0;
  v810_timestamp = 0;
  v810_next_event_ts = INT_MAX;
  return true;
}

void v810_reset() {
  std::memset(P_REG, 0, sizeof P_REG);
  PC = 0xFFFFFFF0;
}

uint8_t *v810_map_memory(const uint32_t *, uint32_t size, uint32_t) {
  if (block_count == MAX_BLOCKS) return nullptr;
  auto *block = static_cast<uint8_t *>(std::malloc(size_t(size) + 1024));
  if (!block) return nullptr;
  for (uint32_t i = 0; i < 1024; i += 2) {
    block[size + i] = 0x00;
    block[size + i + 1] = 0xD8;
  }
  blocks[block_count++] = block;
  return block;
}

void v810_kill() {
  for (int i = 0; i < block_count; i++) std::free(blocks[i]);
  block_count = 0;
}

void v810_set_read_bus32(uint8_t, bool) {}
void v810_set_write_bus32(uint8_t, bool) {}
void v810_set_mem_read_handlers(BusReadHandler, BusReadHandler, BusReadHandler) {}
void v810_set_mem_write_handlers(BusWriteHandler, BusWriteHandler, BusWriteHandler) {}
void v810_set_io_read_handlers(BusReadHandler, BusReadHandler, BusReadHandler) {}
void v810_set_io_write_handlers(BusWriteHandler, BusWriteHandler, BusWriteHandler) {}
void v810_set_trap_hook(V810TrapHook) {}
void v810_set_int(int32_t) {}
void v810_set_pc(uint32_t pc) { PC = pc; }
uint32_t v810_get_pr(uint32_t n) { return n == 0 || n > 31 ? 0 : P_REG[n]; }
void v810_set_pr(uint32_t n, uint32_t value) {
  if (n != 0 && n < 32) P_REG[n] = value;
}
bool v810_save_load(StateBuffer *, uint32_t) { return true; }

int32_t v810_run(V810EventHandler event_handler) {
  running = true;
  int32_t ts = v810_timestamp;
  for (;;) {
    if (ts < v810_next_event_ts) ts = v810_next_event_ts;
    v810_next_event_ts = event_handler(ts);
    if (!running) break;
  }
  v810_timestamp = ts;
  return ts;
}

void v810_exit() { running = false; }
void v810_exception(uint32_t, uint16_t) {}
