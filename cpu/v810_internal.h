// NEC V810 CPU: the state record and the helpers that the interpreter's files share.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu/v810.h"

// System register numbers.
constexpr uint32_t EIPC = 0;
constexpr uint32_t EIPSW = 1;
constexpr uint32_t FEPC = 2;
constexpr uint32_t FEPSW = 3;
constexpr uint32_t ECR = 4;
constexpr uint32_t PSW = 5;
constexpr uint32_t PIR = 6;
constexpr uint32_t TKCR = 7;
constexpr uint32_t CHCW = 24;
constexpr uint32_t ADTRE = 25;

// PSW bits.
constexpr uint32_t PSW_Z = 1u << 0;
constexpr uint32_t PSW_S = 1u << 1;
constexpr uint32_t PSW_OV = 1u << 2;
constexpr uint32_t PSW_CY = 1u << 3;
constexpr uint32_t PSW_FPR = 1u << 4;
constexpr uint32_t PSW_FUD = 1u << 5;
constexpr uint32_t PSW_FOV = 1u << 6;
constexpr uint32_t PSW_FZD = 1u << 7;
constexpr uint32_t PSW_FIV = 1u << 8;
constexpr uint32_t PSW_FRO = 1u << 9;
constexpr uint32_t PSW_ID = 1u << 12;
constexpr uint32_t PSW_AE = 1u << 13;
constexpr uint32_t PSW_EP = 1u << 14;
constexpr uint32_t PSW_NP = 1u << 15;
constexpr uint32_t PSW_I_SHIFT = 16;
constexpr uint32_t PSW_I_MASK = 0xFu << PSW_I_SHIFT;
constexpr uint32_t PSW_CONDITION_MASK = PSW_Z | PSW_S | PSW_OV | PSW_CY;
constexpr uint32_t PSW_WRITE_MASK = 0xFF3FF;

constexpr uint32_t CHCW_ICE = 1u << 1;  // instruction cache enable, the only stored bit

// Classes of the previous instruction, for the load/store/output sequencing rules.
constexpr int32_t LASTOP_LOAD = 0x100;
constexpr int32_t LASTOP_STORE = 0x200;
constexpr int32_t LASTOP_IN = 0x400;
constexpr int32_t LASTOP_OUT = 0x800;
constexpr int32_t LASTOP_LONG = -1;

constexpr uint32_t INTERRUPT_INDEX = 255;

// Exception handlers and cause codes.
constexpr uint32_t RESERVED_OPCODE_HANDLER = 0xFFFFFF90;
constexpr uint16_t RESERVED_OPCODE_CODE = 0xFF90;
constexpr uint32_t ZERO_DIVISION_HANDLER = 0xFFFFFF80;
constexpr uint16_t ZERO_DIVISION_CODE = 0xFF80;
constexpr uint32_t TRAP_LOW_HANDLER = 0xFFFFFFA0;
constexpr uint32_t TRAP_HIGH_HANDLER = 0xFFFFFFB0;
constexpr uint16_t TRAP_CODE_BASE = 0xFFA0;
constexpr uint32_t FPU_HANDLER = 0xFFFFFF60;
constexpr uint16_t FPU_RESERVED_CODE = 0xFF60;
constexpr uint16_t FPU_OVERFLOW_CODE = 0xFF64;
constexpr uint32_t DUPLEXED_EXCEPTION_PC = 0xFFFFFFD0;

constexpr int CACHE_ENTRIES = 128;
constexpr uint32_t CACHE_HALVES = 4 * CACHE_ENTRIES;
constexpr uint32_t CACHE_INVALID_ADDRESS = 0xFFFFFFFF;  // odd, so no fetch address equals it
constexpr uint32_t CACHE_GUARD_HALVES = 2;

// The instruction cache: 128 lines of 8 bytes, each with its tag (fetch address >> 10) and two
// words. It is kept by halfword, so that a fetch at PC looks at one slot, cache_half[(PC >> 1) & 511],
// and checks tag and validity with one compare: the slot holds the address of its halfword while its
// word is valid (both halves of a word are valid together), else CACHE_INVALID_ADDRESS. The data
// stays in place when a word becomes invalid, as the cache's own does.
// Each slot also holds the halfword's dispatch index (data >> 9) and its fields (reg1, reg2, imm5
// sign-extended, and where a result for reg2 goes: see v810_result_place), so that a hit dispatches and
// reads its operands without working them out. Two guard
// slots after the last one never match a fetch address: the run loop steps a pointer to the current
// slot along with PC, and a step past the end lands on a guard and takes the slow lookup.
struct V810CacheHalf {
  uint32_t address;
  uint16_t data;  // the halfword
  uint8_t index;
  uint8_t reg1, reg2;
  int8_t imm5;
  uint8_t dest;  // byte offset in the state of the place a result for reg2 goes
  uint8_t unused[5];  // pads a slot to 16 bytes
};

// Memory windows: RAM at guest 0 and ROM at the top of the address space, read and written straight
// from host memory by the run loop instead of through the bus handlers. A window is empty (size 0)
// until the bus registers it, and installing other memory handlers empties both.
struct V810MemoryWindows {
  uint8_t *ram;
  uint32_t ram_size;     // a power of two; accesses below it are RAM
  // ram_size, or 0 while the bus-width table splits 32-bit RAM reads (writes) into two 16-bit ones:
  // a 32-bit access below it is one RAM access.
  uint32_t ram_size_read32, ram_size_write32;
  uint32_t *dram_page;   // the bus's page register, whose page rule RAM accesses pay
  uint32_t dram_page_mask;
  int32_t dram_page_miss_cycles;
  uint8_t *rom;
  uint32_t rom_start, rom_size;  // reads only; writes go to the handlers
  int32_t rom_read_cycles;
};

struct V810State {
  uint32_t P_REG[32];
  uint32_t r0_sink;  // where the run loop puts results for r0, which is never written
  uint32_t S_REG[32];
  uint32_t PC;
  uint8_t Halted;  // 0 running, 1 HALT, 2 stopped by an exception taken with NP set
  int32_t lastop;
  // After an event the condition flags may be left here unworked, not yet in PSW's bits (the other
  // PSW bits are always current there); v810_settle_psw puts them in.
  bool psw_pending;
  uint64_t pending_fl;
  // The unworked part of the current condition flags: the operands of the last addition or
  // subtraction and how OV and CY follow from them (the run loop's own, also while an event runs).
  uint32_t flag_a, flag_b, flag_op;
  int32_t ilevel;
  uint32_t v810_interrupt_pending;  // 0 or 0xFF, OR-ed into the dispatch index
  // The run loop's fast copies count time from run_base, so that "time >= 0" after an instruction
  // is their one test for both an event and a pending interrupt: run_base is v810_next_event_ts, or,
  // while an interrupt is pending, the time it was set at. v810_rebase sets it; the loop calls it after
  // everything that may move the event or raise an interrupt.
  int32_t run_base;
  bool running;
  uint32_t fpu_flags;
  uint32_t cache_tag[CACHE_ENTRIES];
  V810CacheHalf cache_half[CACHE_HALVES + CACHE_GUARD_HALVES];
  uint32_t src_cache, dst_cache;
  bool have_src_cache, have_dst_cache;
  bool in_bstr;
  uint16_t in_bstr_to;
  V810BusHandlers bus;
  V810MemoryWindows window;
  bool plain_loop;  // run every instruction through the general loop and the handlers
  // The run loop's dispatch tables, one per copy of the loop, copied in by the loop itself: kept here
  // so that the loop reaches them from its state register.
  void *dispatch[3][256];
  uint8_t v810_read_bus32[256];
  uint8_t v810_write_bus32[256];
  V810TrapHook trap_hook;
};

extern V810State v810_state;

// Results for reg2 go to the register, except for r0, whose results go to a sink that nothing reads:
// so r0 stays 0 without being cleared after every instruction.
inline uint8_t v810_result_offset(uint32_t reg2) {
  static_assert(offsetof(V810State, P_REG) == 0 && offsetof(V810State, r0_sink) < 256);
  return uint8_t(reg2 ? reg2 * sizeof(uint32_t) : offsetof(V810State, r0_sink));
}
inline uint32_t *v810_result_place(V810State &s, uint8_t offset) {
  return reinterpret_cast<uint32_t *>(reinterpret_cast<unsigned char *>(&s) + offset);
}

// The slot for the halfword at address.
inline V810CacheHalf v810_cache_half(uint32_t address, uint32_t halfword) {
  halfword &= 0xFFFF;
  const uint32_t reg2 = (halfword >> 5) & 31;
  return V810CacheHalf{address,
                       uint16_t(halfword),
                       uint8_t(halfword >> 9),
                       uint8_t(halfword & 31),
                       uint8_t(reg2),
                       int8_t(int32_t(halfword << 27) >> 27),
                       v810_result_offset(reg2),
                       {}};
}


// Puts flags an event left unworked into PSW's condition bits; every reader and writer of those bits
// outside the run loop calls it first.
void v810_settle_psw();

// Sets run_base for the time now and returns the time counted from it. A next event more than 2^31
// cycles away from now (only with far-off times) gets a nearer base, so that the loop checks sooner.
inline int32_t v810_rebase(int32_t now) {
  V810State &s = v810_state;
  int64_t base = s.v810_interrupt_pending ? now : v810_next_event_ts;
  int64_t from_base = int64_t(now) - base;
  if (from_base > INT32_MAX) base = now;
  if (from_base < INT32_MIN) base = int64_t(now) + INT32_MAX;
  s.run_base = int32_t(base);
  return int32_t(now - base);
}

// Recomputes v810_interrupt_pending from ilevel, Halted and PSW.
void v810_check_pending();
void v810_interrupt_entry();

// Exception entry from inside the run loop: after a fatal entry no instruction runs before the next event.
inline void v810_raise(int32_t &ts, uint32_t handler, uint16_t code) {
  v810_exception(handler, code);
  if (v810_state.Halted && ts < v810_next_event_ts) ts = v810_next_event_ts;
}

// 32-bit memory accesses by the bus-width tables: one access, or two 16-bit ones, low half first.
inline bool v810_read_is_32(uint32_t address) { return v810_state.v810_read_bus32[address >> 24]; }
inline bool v810_write_is_32(uint32_t address) { return v810_state.v810_write_bus32[address >> 24]; }
inline uint32_t v810_read_split32(int32_t &ts, uint32_t address) {
  uint32_t lo = v810_state.bus.mem_read16(ts, address) & 0xFFFF;
  uint32_t hi = v810_state.bus.mem_read16(ts, address | 2) & 0xFFFF;
  return lo | hi << 16;
}
inline void v810_write_split32(int32_t &ts, uint32_t address, uint32_t value) {
  v810_state.bus.mem_write16(ts, address, value & 0xFFFF);
  v810_state.bus.mem_write16(ts, address | 2, value >> 16);
}

// Instruction cache (v810_cache.cpp).
void v810_cache_fill(int32_t &ts, uint32_t address);
void v810_cache_clear(uint32_t first, uint32_t count);
void v810_cache_dump(int32_t &ts, uint32_t base);
void v810_cache_restore(int32_t &ts, uint32_t base);
void v810_cache_invalidate_all();
void v810_cache_zero();  // tags, data and valid flags all zero (reset)
void v810_cache_set_guards();
void v810_write_chcw(int32_t &ts, uint32_t value);

// The slot a fetch at address looks at; its byte offset comes straight from the address,
// (address >> 1 & 511) * 16, with one mask.
[[gnu::always_inline]] inline const V810CacheHalf &v810_cache_slot(uint32_t address) {
  return *reinterpret_cast<const V810CacheHalf *>(reinterpret_cast<const uint8_t *>(v810_state.cache_half) +
                                                  uintptr_t(address & (2 * CACHE_HALVES - 2)) * 8);
}

// The slow half of a cache lookup: fills the word on a miss and returns the halfword.
uint32_t v810_cache_miss(int32_t &ts, uint32_t address);

// An instruction halfword through the cache: a hit costs nothing, a miss fills the word first.
[[gnu::always_inline]] inline uint32_t v810_cache_read16(int32_t &ts, uint32_t address) {
  const V810CacheHalf &h = v810_cache_slot(address);
  if (h.address != address) [[unlikely]] {
    int32_t t = ts;  // a copy, so that the caller's counter can stay in a register
    uint32_t v = v810_cache_miss(t, address);
    ts = t;
    return v;
  }
  return h.data;
}

// An instruction halfword at address: with the cache off, cost cycles and one 16-bit read; with it on,
// through the cache (a hit costs nothing).
[[gnu::always_inline]] inline uint32_t v810_fetch16(int32_t &ts, uint32_t address, uint32_t cost) {
  V810State &s = v810_state;
  if (!(s.S_REG[CHCW] & CHCW_ICE)) [[likely]] {
    ts += int32_t(cost);
    return s.bus.mem_read16(ts, address) & 0xFFFF;
  }
  return v810_cache_read16(ts, address);
}

// Bit strings (v810_bstr.cpp): runs or continues one; true while unfinished.
bool v810_bstr_subop(int32_t &ts, uint32_t subop);

// Floating point (v810_fpu.cpp): one FPP instruction after its second halfword was fetched; PC has
// been advanced past it.
void v810_fpu_op(int32_t &ts, uint32_t subop, uint32_t reg1, uint32_t reg2);
// The unit's routines on bit patterns (a is reg2's value, b reg1's); they only write fpu_flags.
uint32_t v810_fp_add(uint32_t a, uint32_t b);
uint32_t v810_fp_sub(uint32_t a, uint32_t b);
uint32_t v810_fp_mul(uint32_t a, uint32_t b);
uint32_t v810_fp_div(uint32_t a, uint32_t b);
int32_t v810_fp_cmp(uint32_t a, uint32_t b);
uint32_t v810_fp_int_to_float(uint32_t v);
uint32_t v810_fp_float_to_int(uint32_t v, bool truncate);
void v810_fp_rounding(uint64_t &m);
uint32_t v810_fp_pack(uint64_t m, int32_t E, uint32_t sign);
void v810_fp_clear_flags();
uint32_t v810_fp_get_flags();
void v810_fpu_arith_op(int32_t &ts, uint32_t (*routine)(uint32_t, uint32_t), uint32_t reg2, uint32_t reg1);
// Turns fpu_flags into PSW flags and, for a reserved operand or an overflow, the exception.
void v810_fpu_do_exception(int32_t &ts);
