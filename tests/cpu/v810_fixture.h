// A zero-wait logging machine for the V810 tests: 1 MB at 0 and 1 MB at 0xFFF00000, an I/O space, a
// record of every bus call with its time, and a stop port that ends v810_run right after the write.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cpu/v810.h"
#include "tests/support/v810_asm.h"

namespace v810test {

constexpr uint32_t LOW_SIZE = 0x100000;
constexpr uint32_t HIGH_BASE = 0xFFF00000;
constexpr uint32_t HIGH_SIZE = 0x100000;
constexpr uint32_t IO_SIZE = 0x10000;
constexpr uint32_t STOP_PORT = 0x7F00;            // an OUT.B here stops the run
constexpr int32_t TIMEOUT_CYCLES = 2000000;       // a run that has not stopped by then fails
constexpr uint32_t UNMAPPED_VALUE = 0xDEADBEEF;   // reads outside both memory blocks

struct Access {
  std::string kind;  // "r8", "r16", "r32", "w8", "w16", "w32", "i8", "i16", "i32", "o8", "o16", "o32"
  uint32_t address;
  uint32_t value;
  int32_t ts;        // time counter when the handler was called
  bool operator==(const Access &o) const {
    return kind == o.kind && address == o.address && value == o.value;
  }
};

inline std::ostream &operator<<(std::ostream &os, const Access &a) {
  return os << a.kind << "@" << std::hex << a.address << "=" << a.value << std::dec << " t" << a.ts;
}

inline std::vector<uint8_t> low_mem(LOW_SIZE), high_mem(HIGH_SIZE), io_mem(IO_SIZE);
inline std::vector<Access> log;
inline bool stopped = false;
inline bool timed_out = false;
inline int32_t stop_ts = 0;
inline int32_t read_wait = 0;    // cycles every memory read adds
inline int32_t write_wait = 0;   // cycles every memory write adds
inline std::function<int32_t(int32_t)> on_event;           // replaces the default event handler
inline std::function<void(int32_t &, uint32_t, uint32_t)> on_write;  // called after each memory write
inline std::vector<int32_t> event_calls;

inline uint8_t *mem_at(uint32_t address) {
  if (address < LOW_SIZE) return &low_mem[address];
  if (address >= HIGH_BASE) return &high_mem[address - HIGH_BASE];
  return nullptr;
}

inline uint32_t peek(uint32_t address, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; i++) {
    uint8_t *p = mem_at(address + i);
    v |= uint32_t(p ? *p : 0xFF) << (8 * i);
  }
  return v;
}

inline void poke(uint32_t address, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; i++) {
    uint8_t *p = mem_at(address + i);
    if (p) *p = uint8_t(value >> (8 * i));
  }
}

inline uint32_t mem_read(int32_t &ts, uint32_t address, int bytes, const char *kind) {
  log.push_back({kind, address, 0, ts});
  ts += read_wait;
  uint32_t v = mem_at(address) ? peek(address, bytes) : UNMAPPED_VALUE;
  log.back().value = v;
  return v;
}

inline void mem_write(int32_t &ts, uint32_t address, uint32_t value, int bytes, const char *kind) {
  log.push_back({kind, address, value, ts});
  ts += write_wait;
  poke(address, value, bytes);
  if (on_write) on_write(ts, address, value);
}

inline uint32_t r8(int32_t &ts, uint32_t a) { return mem_read(ts, a, 1, "r8"); }
inline uint32_t r16(int32_t &ts, uint32_t a) { return mem_read(ts, a, 2, "r16"); }
inline uint32_t r32(int32_t &ts, uint32_t a) { return mem_read(ts, a, 4, "r32"); }
inline void w8(int32_t &ts, uint32_t a, uint32_t v) { mem_write(ts, a, v, 1, "w8"); }
inline void w16(int32_t &ts, uint32_t a, uint32_t v) { mem_write(ts, a, v, 2, "w16"); }
inline void w32(int32_t &ts, uint32_t a, uint32_t v) { mem_write(ts, a, v, 4, "w32"); }

inline uint32_t io_read(int32_t &ts, uint32_t a, int bytes, const char *kind) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; i++) v |= uint32_t(io_mem[(a + i) % IO_SIZE]) << (8 * i);
  log.push_back({kind, a, v, ts});
  return v;
}
inline void io_write(int32_t &ts, uint32_t a, uint32_t v, int bytes, const char *kind) {
  log.push_back({kind, a, v, ts});
  if (a == STOP_PORT) {
    stopped = true;
    stop_ts = ts;
    v810_exit();
    if (v810_next_event_ts > ts) v810_next_event_ts = ts;
    return;
  }
  for (int i = 0; i < bytes; i++) io_mem[(a + i) % IO_SIZE] = uint8_t(v >> (8 * i));
}
inline uint32_t i8(int32_t &ts, uint32_t a) { return io_read(ts, a, 1, "i8"); }
inline uint32_t i16(int32_t &ts, uint32_t a) { return io_read(ts, a, 2, "i16"); }
inline uint32_t i32(int32_t &ts, uint32_t a) { return io_read(ts, a, 4, "i32"); }
inline void o8(int32_t &ts, uint32_t a, uint32_t v) { io_write(ts, a, v, 1, "o8"); }
inline void o16(int32_t &ts, uint32_t a, uint32_t v) { io_write(ts, a, v, 2, "o16"); }
inline void o32(int32_t &ts, uint32_t a, uint32_t v) { io_write(ts, a, v, 4, "o32"); }

inline int32_t default_event(int32_t ts) {
  event_calls.push_back(ts);
  if (on_event) return on_event(ts);
  if (!stopped) {
    timed_out = true;
    v810_exit();
  }
  return TIMEOUT_CYCLES;
}

// Sets up a fresh CPU after reset on this machine: 32-bit buses everywhere, no 32-bit I/O handlers.
inline void setup_machine() {
  std::memset(low_mem.data(), 0, low_mem.size());
  std::memset(high_mem.data(), 0, high_mem.size());
  std::memset(io_mem.data(), 0, io_mem.size());
  log.clear();
  event_calls.clear();
  stopped = timed_out = false;
  stop_ts = 0;
  read_wait = write_wait = 0;
  on_event = nullptr;
  on_write = nullptr;
  v810_init();
  v810_set_mem_read_handlers(r8, r16, r32);
  v810_set_mem_write_handlers(w8, w16, w32);
  v810_set_io_read_handlers(i8, i16, nullptr);
  v810_set_io_write_handlers(o8, o16, nullptr);
  v810_set_trap_hook(nullptr);
  for (int top = 0; top < 256; top++) {
    v810_set_read_bus32(uint8_t(top), true);
    v810_set_write_bus32(uint8_t(top), true);
  }
  v810_reset();
  v810_next_event_ts = TIMEOUT_CYCLES;
}

// Places every segment of the program (code, handlers, data) and points PC at entry.
inline void load(V810Asm &a, uint32_t entry) {
  ASSERT_TRUE(a.link()) << a.error();
  for (const V810Asm::Chunk &c : a.chunks()) {
    for (size_t i = 0; i < c.data.size(); i++) {
      ASSERT_NE(mem_at(c.base + uint32_t(i)), nullptr) << "code outside the test memory";
      poke(c.base + uint32_t(i), c.data[i], 1);
    }
  }
  v810_set_pc(entry);
}

// Runs until the program stops (OUT.B to STOP_PORT) or times out; returns the final time.
inline int32_t run() {
  int32_t t = v810_run(default_event);
  return t;
}

// The stop instruction: OUT.B r0, STOP_PORT[r0].
inline void stop(V810Asm &a) { a.out_b(R0, int32_t(STOP_PORT), R0); }

// Time of the first fetch (16-bit read) at address, or -1.
inline int32_t fetch_time(uint32_t address, int nth = 0) {
  for (const Access &x : log)
    if (x.kind == "r16" && x.address == address && nth-- == 0) return x.ts;
  return -1;
}

// Every access except 16-bit reads inside [code_lo, code_hi) (the instruction fetches).
inline std::vector<Access> data_accesses(uint32_t code_lo, uint32_t code_hi) {
  std::vector<Access> out;
  for (const Access &x : log) {
    if (x.kind == "r16" && x.address >= code_lo && x.address < code_hi) continue;
    if (x.kind == "o8" && x.address == STOP_PORT) continue;
    out.push_back(x);
  }
  return out;
}

inline uint32_t reg(uint32_t n) { return v810_get_pr(n); }
inline uint32_t psw() { return v810_get_sr(5); }

class V810Test : public ::testing::Test {
 protected:
  void SetUp() override { setup_machine(); }
};

}  // namespace v810test
