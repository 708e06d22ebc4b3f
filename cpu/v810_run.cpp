// NEC V810 CPU: the run loop with its event protocol, instruction dispatch and the integer instructions.
#include <cassert>
#include <cstdint>

#include "cpu/v810.h"
#include "cpu/v810_internal.h"

namespace {

V810State &S = v810_state;

// For each condition code, bit f is set when the condition holds for flag nibble f (Z 0, S 1, OV 2, CY 3).
constexpr auto build_condition_table() {
  struct Table {
    uint16_t v[16];
  } t{};
  for (uint32_t f = 0; f < 16; f++) {
    bool z = f & 1, s = f & 2, ov = f & 4, cy = f & 8;
    bool holds[8] = {ov, cy, z, cy || z, s, true, s != ov, (s != ov) || z};
    for (uint32_t c = 0; c < 16; c++) {
      bool h = c < 8 ? holds[c] : !holds[c - 8];
      if (h) t.v[c] |= uint16_t(1u << f);
    }
  }
  return t;
}
constexpr auto CONDITION_TABLE = build_condition_table();

// While instructions run the condition flags live in one 64-bit value, fl, rather than as PSW bits:
// its low word is the last result (Z is "low word zero", S is its bit 31), bit 32 forces S (for a
// PSW with Z and S both set, which no result gives), and bits 34 and 35 hold OV and CY. Setting Z
// and S from a result then costs a zero-extension; the PSW bits are made only where they are read.
// An addition or subtraction leaves OV and CY unworked: it keeps its operands in the state (flag_a,
// flag_b), and flag_op says how to work the two out from them when a condition or the PSW needs them
// (a logical result after it clears OV and keeps the CY its operands give). They live in memory, not
// in locals, because they are seldom read and the run loop needs its registers for the rest.
constexpr uint64_t FL_S = 1ull << 32;
constexpr uint64_t FL_OV = 1ull << 34;
constexpr uint64_t FL_CY = 1ull << 35;

constexpr uint32_t FLAGS_IN_FL = 0;  // OV and CY are in fl
constexpr uint32_t FLAGS_ADD = 1;    // OV and CY are those of flag_a + flag_b
constexpr uint32_t FLAGS_SUB = 2;    // OV and CY are those of flag_a - flag_b
constexpr uint32_t FLAGS_NO_OV = 4;  // with ADD or SUB: OV is clear, CY as theirs

// fl; its unworked part is in the state (only one set of flags is current at a time).
struct Flags {
  uint64_t fl;
};

// OV and CY in place from 0 or 1 each.
inline uint64_t ov_cy(uint32_t ov, uint32_t cy) { return uint64_t(ov) << 34 | uint64_t(cy) << 35; }

// fl with OV and CY in place.
[[gnu::always_inline]] inline uint64_t flags_worked(const Flags &f) {
  const V810State &s = v810_state;
  uint32_t op = s.flag_op, a = s.flag_a, b = s.flag_b;
  if (op == FLAGS_IN_FL || op == FLAGS_NO_OV) return f.fl;
  uint32_t ov, cy;
  if (op & FLAGS_ADD) {
    uint32_t r = a + b;
    ov = (~(a ^ b) & (a ^ r)) >> 31;
    cy = r < a;
  } else {
    uint32_t r = a - b;
    ov = ((a ^ b) & (a ^ r)) >> 31;
    cy = a < b;
  }
  if (op & FLAGS_NO_OV) ov = 0;
  return f.fl | ov_cy(ov, cy);
}

inline void flags_set(Flags &f, uint64_t fl) {
  f.fl = fl;
  v810_state.flag_op = FLAGS_IN_FL;
}

inline uint64_t flags_from_psw(uint32_t psw) {
  return uint64_t((psw & PSW_Z) ? 0u : 1u) | ((psw & PSW_S) ? FL_S : 0) | uint64_t(psw & (PSW_OV | PSW_CY)) << 32;
}
inline uint32_t psw_flags(uint64_t fl) {
  uint32_t lo = uint32_t(fl), hi = uint32_t(fl >> 32);
  return (lo == 0 ? PSW_Z : 0) | (((lo >> 31) | hi) & 1) << 1 | (hi & (PSW_OV | PSW_CY));
}
// The flags as the PSW holds them; they become the current ones.
inline Flags flags_of_psw(uint32_t psw) {
  v810_state.flag_op = FLAGS_IN_FL;
  return Flags{flags_from_psw(psw)};
}
inline uint32_t psw_flags(const Flags &f) { return psw_flags(flags_worked(f)); }

inline bool condition_holds(const Flags &f, uint32_t cond) {
  return (CONDITION_TABLE.v[cond & 15] >> psw_flags(f)) & 1;
}

// The same for a condition known at compile time, straight from fl; only the conditions on OV or CY
// work them out.
template <uint32_t C>
inline bool condition_holds_const(const Flags &f) {
  constexpr bool z_s_only = (C & 7) == 2 || (C & 7) == 4 || (C & 7) == 5;
  uint64_t fl = z_s_only ? f.fl : flags_worked(f);
  uint32_t lo = uint32_t(fl), hi = uint32_t(fl >> 32);
  bool z = lo == 0, s = ((lo >> 31) | hi) & 1, ov = hi & 4, cy = hi & 8;
  bool h;
  switch (C & 7) {
    case 0: h = ov; break;
    case 1: h = cy; break;
    case 2: h = z; break;
    case 3: h = cy || z; break;
    case 4: h = s; break;
    case 5: h = true; break;
    case 6: h = s != ov; break;
    default: h = (s != ov) || z; break;
  }
  return (C & 8) ? !h : h;
}

// The flags an event leaves in the state, unworked, and their return to the loop: as left, or from
// the PSW when they were settled into it (and so may have been changed) meanwhile.
inline void leave_flags(const Flags &f) {
  V810State &s = v810_state;
  s.pending_fl = f.fl;
  s.psw_pending = true;
}
inline Flags take_flags() {
  V810State &s = v810_state;
  if (!s.psw_pending) return flags_of_psw(s.S_REG[PSW]);
  s.psw_pending = false;
  return Flags{s.pending_fl};
}

// While instructions run, the loop keeps lastop as a class that indexes small tables: a dispatch
// index (0-255), then the load, store, input, output and long classes, and two for a value from a
// state file that is none of these, non-negative or negative (the state keeps that value as it is).
constexpr uint32_t CLASS_LOAD = 256, CLASS_STORE = 257, CLASS_IN = 258, CLASS_OUT = 259, CLASS_LONG = 260;
constexpr uint32_t CLASS_OTHER = 261, CLASS_OTHER_NEGATIVE = 262, CLASS_COUNT = 263;

constexpr uint32_t lastop_class(int32_t lastop) {
  if (lastop >= 0 && lastop < 256) return uint32_t(lastop);
  switch (lastop) {
    case LASTOP_LOAD: return CLASS_LOAD;
    case LASTOP_STORE: return CLASS_STORE;
    case LASTOP_IN: return CLASS_IN;
    case LASTOP_OUT: return CLASS_OUT;
    case LASTOP_LONG: return CLASS_LONG;
    default: return lastop >= 0 ? CLASS_OTHER : CLASS_OTHER_NEGATIVE;
  }
}

// The lastop value of a class below CLASS_OTHER.
constexpr int32_t LASTOP_OF_CLASS[] = {LASTOP_LOAD, LASTOP_STORE, LASTOP_IN, LASTOP_OUT, LASTOP_LONG};
constexpr int32_t lastop_value(uint32_t c) { return c < 256 ? int32_t(c) : LASTOP_OF_CLASS[c - 256]; }

// Opcodes (6 bits) whose both dispatch indexes set the condition flags.
constexpr uint8_t FLAG_SETTING_OPCODES[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x07, 0x08, 0x09, 0x0A,
                                            0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x11, 0x13, 0x14, 0x15,
                                            0x17, 0x19, 0x1C, 0x29, 0x2C, 0x2D, 0x2E, 0x3A, 0x3E};

// What follows from the previous instruction's class: the flag-use penalty (1 when it set the
// condition flags, as a long instruction counts) and the cycles a load adds after it, made as one
// access or as two 16-bit ones: 2 (4) after most instructions, 1 (3) after a load, none after a
// long one (or a negative state value).
struct ClassTables {
  uint8_t penalty[CLASS_COUNT];
  uint8_t after_load[CLASS_COUNT];
  uint8_t after_split_load[CLASS_COUNT];
};
constexpr ClassTables build_class_tables() {
  ClassTables t{};
  for (uint8_t op : FLAG_SETTING_OPCODES) t.penalty[op * 2] = t.penalty[op * 2 + 1] = 1;
  t.penalty[CLASS_LONG] = 1;
  for (uint32_t c = 0; c < CLASS_COUNT; c++) {
    bool non_negative = c != CLASS_LONG && c != CLASS_OTHER_NEGATIVE;
    uint8_t not_load = c != CLASS_LOAD;
    t.after_load[c] = non_negative ? uint8_t(1 + not_load) : 0;
    t.after_split_load[c] = non_negative ? uint8_t(3 + not_load) : 0;
  }
  return t;
}
constexpr ClassTables CLASS = build_class_tables();

inline uint32_t sext16(uint32_t v) { return uint32_t(int32_t(int16_t(uint16_t(v)))); }
inline uint32_t sext8(uint32_t v) { return uint32_t(int32_t(int8_t(uint8_t(v)))); }
inline uint32_t sext5(uint32_t v) { return uint32_t(int32_t(v << 27) >> 27); }

// Logical results: OV = 0, Z and S from the result, CY kept.
inline void set_logic_flags(Flags &f, uint32_t r) {
  f.fl = (f.fl & FL_CY) | r;
  v810_state.flag_op |= FLAGS_NO_OV;
}

inline uint32_t do_add(Flags &f, uint32_t a, uint32_t b) {
  uint32_t r = a + b;
  f.fl = r;
  v810_state.flag_a = a;
  v810_state.flag_b = b;
  v810_state.flag_op = FLAGS_ADD;
  return r;
}

inline uint32_t do_sub(Flags &f, uint32_t a, uint32_t b) {
  uint32_t r = a - b;
  f.fl = r;
  v810_state.flag_a = a;
  v810_state.flag_b = b;
  v810_state.flag_op = FLAGS_SUB;
  return r;
}

inline uint32_t do_shl(Flags &f, uint32_t v, uint32_t n) {
  n &= 31;
  bool cy = false;
  if (n) {
    cy = (v >> (32 - n)) & 1;
    v <<= n;
  }
  flags_set(f, v | ov_cy(false, cy));
  return v;
}

inline uint32_t do_shr(Flags &f, uint32_t v, uint32_t n) {
  n &= 31;
  bool cy = false;
  if (n) {
    cy = (v >> (n - 1)) & 1;
    v >>= n;
  }
  flags_set(f, v | ov_cy(false, cy));
  return v;
}

inline uint32_t do_sar(Flags &f, uint32_t v, uint32_t n) {
  n &= 31;
  bool cy = false;
  if (n) {
    cy = (v >> (n - 1)) & 1;
    v = uint32_t(int32_t(v) >> n);
  }
  flags_set(f, v | ov_cy(false, cy));
  return v;
}

// For the out-of-line instructions, which work on the PSW in the state.
struct PswFlags {
  Flags fl = flags_of_psw(v810_state.S_REG[PSW]);
  ~PswFlags() { v810_state.S_REG[PSW] = (v810_state.S_REG[PSW] & ~PSW_CONDITION_MASK) | psw_flags(fl); }
};

// The plain loop keeps the time itself; the fast copies keep it counted from run_base (see
// v810_rebase). Calls out of the loop take the time as it is, in a copy, so that the loop's own counter
// never has its address taken and stays in a register; as a call may move the next event or raise an
// interrupt, the fast copies set their base again after it.
template <bool FAST>
[[gnu::always_inline]] inline int32_t time_now(int32_t ts) {
  return FAST ? ts + v810_state.run_base : ts;
}
template <bool FAST>
[[gnu::always_inline]] inline int32_t time_counted(int32_t now) {
  return FAST ? v810_rebase(now) : now;
}
template <bool FAST>
[[gnu::always_inline]] inline uint32_t call_read(BusReadHandler h, int32_t &ts, uint32_t a) {
  int32_t t = time_now<FAST>(ts);
  uint32_t v = h(t, a);
  ts = time_counted<FAST>(t);
  return v;
}
template <bool FAST>
[[gnu::always_inline]] inline void call_write(BusWriteHandler h, int32_t &ts, uint32_t a, uint32_t v) {
  int32_t t = time_now<FAST>(ts);
  h(t, a, v);
  ts = time_counted<FAST>(t);
}
// A call out of the loop, with the time in t_. The instructions made out of line write their
// registers themselves, r0 too, which the cache-on copy of the loop then clears (see DEST2).
#define OUT_OF_LINE(call)                                \
  do {                                                   \
    int32_t t_ = time_now<KIND != LOOP_PLAIN>(ts);       \
    call;                                                \
    ts = time_counted<KIND != LOOP_PLAIN>(t_);           \
    if constexpr (KIND == LOOP_CACHE_ON) S.P_REG[0] = 0; \
  } while (0)

// An instruction halfword, as v810_fetch16, with the cache enable bit the run loop keeps in a local.
[[gnu::always_inline]] inline uint32_t fetch(int32_t &ts, uint32_t address, uint32_t cost, bool cache_on) {
  if (!cache_on) [[likely]] {
    ts += int32_t(cost);
    return call_read<false>(S.bus.mem_read16, ts, address) & 0xFFFF;
  }
  return v810_cache_read16(ts, address);
}

// A taken branch or jump: 3 cycles, one more for a target with bit 1 set while the cache is on.
inline void jump_cost(int32_t &ts, uint32_t target, bool cache_on) {
  ts += 3;
  if (cache_on && (target & 2)) ts += 1;
}

inline uint32_t second_halfword(int32_t &ts, uint32_t pc) { return v810_fetch16(ts, pc + 2, 2); }
inline uint32_t second_halfword(int32_t &ts, uint32_t pc, bool cache_on) { return fetch(ts, pc + 2, 2, cache_on); }

// The run loop comes in three copies: the plain one tests the cache enable bit at every fetch and
// makes every access through the bus handlers; the other two know whether the cache is on and read
// and write RAM and ROM through the memory windows.
enum LoopKind { LOOP_PLAIN, LOOP_CACHE_OFF, LOOP_CACHE_ON };

// A RAM access pays the page rule of the bus's page register, as the bus's own handler does.
[[gnu::always_inline]] inline void window_dram_page(int32_t &ts, uint32_t a) {
  const V810MemoryWindows &w = S.window;
  uint32_t page = a & w.dram_page_mask;
  if (page != *w.dram_page) {
    ts += w.dram_page_miss_cycles;
    *w.dram_page = page;
  }
}

// Memory accesses for a loop copy: through a window where one covers the address, else the handler.
// The addresses are masked to the access width inside the block as the bus does.
template <bool FAST>
[[gnu::always_inline]] inline uint32_t mem_read8(int32_t &ts, uint32_t a) {
  if constexpr (FAST) {
    const V810MemoryWindows &w = S.window;
    if (a < w.ram_size) {
      window_dram_page(ts, a);
      return w.ram[a];
    }
    if (a - w.rom_start < w.rom_size) {
      ts += w.rom_read_cycles;
      return w.rom[a - w.rom_start];
    }
  }
  return call_read<FAST>(S.bus.mem_read8, ts, a);
}

// A 16-bit read from RAM or ROM through the windows: false, with nothing done, when neither covers
// the address. No handler runs, so no interrupt can become pending and the next event stays.
[[gnu::always_inline]] inline bool window_read16(int32_t &ts, uint32_t a, uint32_t &value) {
  const V810MemoryWindows &w = S.window;
  uint16_t v;
  if (a < w.ram_size) {
    window_dram_page(ts, a);
    std::memcpy(&v, w.ram + (a & ~1u), 2);
  } else if (a - w.rom_start < w.rom_size) {
    ts += w.rom_read_cycles;
    std::memcpy(&v, w.rom + ((a - w.rom_start) & ~1u), 2);
  } else {
    return false;
  }
  value = v;
  return true;
}

template <bool FAST>
[[gnu::always_inline]] inline uint32_t mem_read16(int32_t &ts, uint32_t a) {
  if constexpr (FAST) {
    uint32_t v;
    if (window_read16(ts, a, v)) return v;
  }
  return call_read<FAST>(S.bus.mem_read16, ts, a);
}

// A 32-bit read, one access or two 16-bit ones as the bus-width tables say; only a single RAM
// access goes through the window (the ROM's 32-bit handler may split it its own way).
template <bool FAST>
[[gnu::always_inline]] inline uint32_t mem_read32(int32_t &ts, uint32_t a, bool &split) {
  if constexpr (FAST) {
    const V810MemoryWindows &w = S.window;
    if (a < w.ram_size_read32) {
      split = false;
      window_dram_page(ts, a);
      uint32_t v;
      std::memcpy(&v, w.ram + (a & ~3u), 4);
      return v;
    }
  }
  split = !v810_read_is_32(a);
  if (split) {
    uint32_t lo = mem_read16<FAST>(ts, a) & 0xFFFF;
    uint32_t hi = mem_read16<FAST>(ts, a | 2) & 0xFFFF;
    return lo | hi << 16;
  }
  return call_read<FAST>(S.bus.mem_read32, ts, a);
}

template <bool FAST>
[[gnu::always_inline]] inline void mem_write8(int32_t &ts, uint32_t a, uint32_t v) {
  if constexpr (FAST) {
    const V810MemoryWindows &w = S.window;
    if (a < w.ram_size) {
      window_dram_page(ts, a);
      w.ram[a] = uint8_t(v);
      return;
    }
  }
  call_write<FAST>(S.bus.mem_write8, ts, a, v);
}

template <bool FAST>
[[gnu::always_inline]] inline void mem_write16(int32_t &ts, uint32_t a, uint32_t v) {
  if constexpr (FAST) {
    const V810MemoryWindows &w = S.window;
    if (a < w.ram_size) {
      window_dram_page(ts, a);
      uint16_t h = uint16_t(v);
      std::memcpy(w.ram + (a & ~1u), &h, 2);
      return;
    }
  }
  call_write<FAST>(S.bus.mem_write16, ts, a, v);
}

// Returns true when the write was made as two 16-bit ones.
template <bool FAST>
[[gnu::always_inline]] inline bool mem_write32(int32_t &ts, uint32_t a, uint32_t v) {
  if constexpr (FAST) {
    const V810MemoryWindows &w = S.window;
    if (a < w.ram_size_write32) {
      window_dram_page(ts, a);
      std::memcpy(w.ram + (a & ~3u), &v, 4);
      return false;
    }
  }
  if (!v810_write_is_32(a)) {
    mem_write16<FAST>(ts, a, v & 0xFFFF);
    mem_write16<FAST>(ts, a | 2, v >> 16);
    return true;
  }
  call_write<FAST>(S.bus.mem_write32, ts, a, v);
  return false;
}

// An instruction halfword through the cache for the cache-on copy, whose time is counted from run_base.
[[gnu::always_inline]] inline uint32_t cache_fetch(int32_t &ts, uint32_t address) {
  const V810CacheHalf &h = v810_cache_slot(address);
  if (h.address != address) [[unlikely]] {
    int32_t t = time_now<true>(ts);
    uint32_t v = v810_cache_miss(t, address);
    ts = time_counted<true>(t);
    return v;
  }
  return h.data;
}

// An instruction halfword for a loop copy: the plain loop tests the enable bit, the others know it.
template <int KIND>
[[gnu::always_inline]] inline uint32_t fetch_k(int32_t &ts, uint32_t address, uint32_t cost, bool cache_on) {
  if constexpr (KIND == LOOP_CACHE_ON) {
    return cache_fetch(ts, address);
  } else if constexpr (KIND == LOOP_CACHE_OFF) {
    ts += int32_t(cost);
    return mem_read16<true>(ts, address) & 0xFFFF;
  } else {
    return fetch(ts, address, cost, cache_on);
  }
}

// The second halfword of the instruction at pc, whose cache slot is slot: with the cache on, the next
// slot is pc + 2's unless pc's is the last one (then it is a guard, and the lookup starts again).
template <int KIND>
[[gnu::always_inline]] inline uint32_t fetch_second_k(int32_t &ts, uint32_t pc, const V810CacheHalf *slot,
                                                      bool cache_on) {
  if constexpr (KIND == LOOP_CACHE_ON) {
    if (slot[1].address == pc + 2) [[likely]] return slot[1].data;
    return cache_fetch(ts, pc + 2);
  } else {
    return fetch_k<KIND>(ts, pc + 2, 2, cache_on);
  }
}

// The instructions below that may enter an exception work on S.PC, which the run loop syncs
// around them; the common ones take the loop's own copy of PC.

void reserved_opcode(int32_t &ts) {
  ts += 1;
  v810_raise(ts, RESERVED_OPCODE_HANDLER, RESERVED_OPCODE_CODE);
}

void write_system_register(int32_t &ts, uint32_t regid, uint32_t value) {
  switch (regid) {
    case EIPC:
    case FEPC:
    case ADTRE:
      S.S_REG[regid] = value & ~1u;
      break;
    case EIPSW:
    case FEPSW:
      S.S_REG[regid] = value & PSW_WRITE_MASK;
      break;
    case PSW:
      S.S_REG[PSW] = value & PSW_WRITE_MASK;
      v810_check_pending();
      break;
    case CHCW:
      v810_write_chcw(ts, value);
      break;
    default:  // ECR, PIR, TKCR and the unnamed registers are read-only
      break;
  }
}

void trap(int32_t &ts, uint32_t vector) {
  ts += 15;
  S.PC += 2;
  if (S.trap_hook && S.trap_hook(vector)) {
    if (S.Halted && ts < v810_next_event_ts) ts = v810_next_event_ts;
    return;
  }
  v810_raise(ts, vector < 16 ? TRAP_LOW_HANDLER : TRAP_HIGH_HANDLER, uint16_t(TRAP_CODE_BASE + vector));
}

void reti(int32_t &ts) {
  ts += 10;
  if (S.S_REG[PSW] & PSW_NP) {
    S.PC = S.S_REG[FEPC] & ~1u;
    S.S_REG[PSW] = S.S_REG[FEPSW];
  } else {
    S.PC = S.S_REG[EIPC] & ~1u;
    S.S_REG[PSW] = S.S_REG[EIPSW];
  }
  v810_check_pending();
}

void divide(int32_t &ts, uint32_t r1, uint32_t r2, bool is_signed) {
  uint32_t *R = S.P_REG;
  PswFlags f;
  ts += is_signed ? 38 : 36;
  uint32_t dividend = R[r2], divisor = R[r1];
  if (divisor == 0) {
    v810_raise(ts, ZERO_DIVISION_HANDLER, ZERO_DIVISION_CODE);
    return;
  }
  uint32_t q, r;
  if (is_signed) {
    if (dividend == 0x80000000u && divisor == 0xFFFFFFFFu) {
      R[30] = 0;
      R[r2] = 0x80000000u;
      flags_set(f.fl, 1 | FL_S | FL_OV | (f.fl.fl & FL_CY));  // Z 0, S 1, OV 1
      S.PC += 2;
      return;
    }
    q = uint32_t(int32_t(dividend) / int32_t(divisor));
    r = uint32_t(int32_t(dividend) % int32_t(divisor));
  } else {
    q = dividend / divisor;
    r = dividend % divisor;
  }
  R[30] = r;
  R[r2] = q;
  flags_set(f.fl, q | (f.fl.fl & FL_CY));
  S.PC += 2;
}

// dest is where the low word goes (reg2's place).
inline void multiply(uint32_t *R, int32_t &ts, Flags &fl, uint32_t r1, uint32_t r2, uint32_t *dest,
                     bool is_signed) {
  ts += 13;
  uint64_t p;
  bool ov;
  if (is_signed) {
    p = uint64_t(int64_t(int32_t(R[r2])) * int64_t(int32_t(R[r1])));
    ov = uint32_t(p >> 32) != uint32_t(int32_t(uint32_t(p)) >> 31);
  } else {
    p = uint64_t(R[r2]) * uint64_t(R[r1]);
    ov = (p >> 32) != 0;
  }
  uint32_t lo = uint32_t(p);
  R[30] = uint32_t(p >> 32);
  *dest = lo;
  flags_set(fl, lo | ov_cy(ov, false) | (flags_worked(fl) & FL_CY));
}

// reg1 is the base register; the value goes to dest (reg2's place).
template <int KIND>
[[gnu::always_inline]] inline void load(uint32_t *R, int32_t &ts, uint32_t pc, const V810CacheHalf *slot,
                                         uint32_t reg1, uint32_t *dest, uint32_t width, uintptr_t lastop,
                                         bool cache_on) {
  constexpr bool FAST = KIND != LOOP_PLAIN;
  uint32_t disp = fetch_second_k<KIND>(ts, pc, slot, cache_on);
  uint32_t address = R[reg1] + sext16(disp);
  ts += 1;
  uint32_t value;
  if (width == 1) {
    value = sext8(mem_read8<FAST>(ts, address));
    ts += CLASS.after_load[lastop];
  } else if (width == 2) {
    value = sext16(mem_read16<FAST>(ts, address & ~1u));
    ts += CLASS.after_load[lastop];
  } else {
    bool split;
    value = mem_read32<FAST>(ts, address & ~3u, split);
    ts += split ? CLASS.after_split_load[lastop] : CLASS.after_load[lastop];
  }
  *dest = value;
}

// reg1 is the base register, reg2 the stored one.
template <int KIND>
[[gnu::always_inline]] inline void store(uint32_t *R, int32_t &ts, uint32_t pc, const V810CacheHalf *slot,
                                          uint32_t reg1, uint32_t reg2, uint32_t width, uintptr_t lastop,
                                          bool cache_on) {
  constexpr bool FAST = KIND != LOOP_PLAIN;
  uint32_t disp = fetch_second_k<KIND>(ts, pc, slot, cache_on);
  uint32_t address = R[reg1] + sext16(disp);
  uint32_t value = R[reg2];
  ts += 1;
  int32_t extra = 1;
  if (width == 1) {
    mem_write8<FAST>(ts, address, value & 0xFF);
  } else if (width == 2) {
    mem_write16<FAST>(ts, address & ~1u, value & 0xFFFF);
  } else {
    if (mem_write32<FAST>(ts, address & ~3u, value)) extra = 3;
  }
  if (lastop == CLASS_STORE) ts += extra;
}

void input(int32_t &ts, uint32_t pc, uint32_t hw, uint32_t width) {
  uint32_t *R = S.P_REG;
  uint32_t disp = second_halfword(ts, pc);
  uint32_t address = R[hw & 31] + sext16(disp);
  uint32_t value;
  if (width == 1) {
    ts += 3;
    value = S.bus.io_in8(ts, address) & 0xFF;
  } else if (width == 2) {
    ts += 3;
    value = S.bus.io_in16(ts, address & ~1u) & 0xFFFF;
  } else {
    address &= ~3u;
    if (S.bus.io_in32) {
      ts += 3;
      value = S.bus.io_in32(ts, address);
    } else {
      ts += 5;
      uint32_t lo = S.bus.io_in16(ts, address) & 0xFFFF;
      uint32_t hi = S.bus.io_in16(ts, address | 2) & 0xFFFF;
      value = lo | hi << 16;
    }
  }
  R[(hw >> 5) & 31] = value;
}

void output(int32_t &ts, uint32_t pc, uint32_t hw, uint32_t width, uintptr_t lastop) {
  uint32_t *R = S.P_REG;
  uint32_t disp = second_halfword(ts, pc);
  uint32_t address = R[hw & 31] + sext16(disp);
  uint32_t value = R[(hw >> 5) & 31];
  ts += 1;
  int32_t extra = 1;
  if (width == 1) {
    S.bus.io_out8(ts, address, value & 0xFF);
  } else if (width == 2) {
    S.bus.io_out16(ts, address & ~1u, value & 0xFFFF);
  } else {
    address &= ~3u;
    if (S.bus.io_out32) {
      S.bus.io_out32(ts, address, value);
    } else {
      S.bus.io_out16(ts, address, value & 0xFFFF);
      S.bus.io_out16(ts, address | 2, value >> 16);
      extra = 3;
    }
  }
  if (lastop == CLASS_OUT) ts += extra;
}

void caxi(int32_t &ts, uint32_t pc, uint32_t hw) {
  uint32_t *R = S.P_REG;
  uint32_t disp = second_halfword(ts, pc);
  uint32_t address = (R[hw & 31] + sext16(disp)) & ~3u;
  uint32_t r2 = (hw >> 5) & 31;
  ts += 26;
  uint32_t word = v810_read_is_32(address) ? S.bus.mem_read32(ts, address) : v810_read_split32(ts, address);
  PswFlags f;
  do_sub(f.fl, R[r2], word);
  uint32_t back = R[r2] == word ? R[30] : word;
  if (v810_write_is_32(address))
    S.bus.mem_write32(ts, address, back);
  else
    v810_write_split32(ts, address, back);
  R[r2] = word;
}

// Opcode 0x1F: runs one bit-string instruction, or continues a suspended one without its base cycle.
void bit_string(int32_t &ts, uint32_t hw, bool continuation) {
  uint32_t subop = hw & 31;
  S.PC += 2;
  if (!continuation) ts += 1;
  if ((subop >= 4 && subop < 8) || subop >= 16) {
    S.PC -= 2;
    S.in_bstr = false;
    v810_raise(ts, RESERVED_OPCODE_HANDLER, RESERVED_OPCODE_CODE);
    return;
  }
  if (v810_bstr_subop(ts, subop)) {
    S.PC -= 2;
    S.in_bstr = true;
    S.in_bstr_to = uint16_t(hw);
  } else {
    S.have_src_cache = false;
    S.have_dst_cache = false;
    S.in_bstr = false;
  }
}

void floating_point(int32_t &ts, uint32_t hw) {
  uint32_t subop = second_halfword(ts, S.PC) >> 10;
  S.PC += 4;
  v810_fpu_op(ts, subop, hw & 31, (hw >> 5) & 31);
}

}  // namespace

// Each 6-bit opcode and the label of its instruction in v810_run.
// The conditional branches (opcodes 0x20-0x27) go through B, with a label for each of their two
// dispatch indexes, so that every condition has its own code with the test worked out at compile time.
#define V810_OPCODES(X, B)                                                                             \
  X(0x00, op_mov) X(0x01, op_add) X(0x02, op_sub) X(0x03, op_cmp) X(0x04, op_shl) X(0x05, op_shr)      \
  X(0x06, op_jmp) X(0x07, op_sar) X(0x08, op_mul) X(0x09, op_div) X(0x0A, op_mulu) X(0x0B, op_divu)    \
  X(0x0C, op_or) X(0x0D, op_and) X(0x0E, op_xor) X(0x0F, op_not) X(0x10, op_mov_imm)                  \
  X(0x11, op_add_imm) X(0x12, op_setf) X(0x13, op_cmp_imm) X(0x14, op_shl_imm) X(0x15, op_shr_imm)    \
  X(0x16, op_reserved) X(0x17, op_sar_imm) X(0x18, op_trap) X(0x19, op_reti) X(0x1A, op_halt)         \
  X(0x1B, op_reserved) X(0x1C, op_ldsr) X(0x1D, op_stsr) X(0x1E, op_reserved) X(0x1F, op_bstr)        \
  B(0x20, op_bv, op_bc) B(0x21, op_bz, op_bnh) B(0x22, op_bn, op_br) B(0x23, op_blt, op_ble)         \
  B(0x24, op_bnv, op_bnc) B(0x25, op_bnz, op_bh) B(0x26, op_bp, op_nop) B(0x27, op_bge, op_bgt)       \
  X(0x28, op_movea) X(0x29, op_addi)                                                                  \
  X(0x2A, op_jr) X(0x2B, op_jal) X(0x2C, op_ori) X(0x2D, op_andi) X(0x2E, op_xori) X(0x2F, op_movhi)  \
  X(0x30, op_ld_b) X(0x31, op_ld_h) X(0x32, op_reserved) X(0x33, op_ld_w) X(0x34, op_st_b)            \
  X(0x35, op_st_h) X(0x36, op_reserved) X(0x37, op_st_w) X(0x38, op_in_b) X(0x39, op_in_h)            \
  X(0x3A, op_caxi) X(0x3B, op_in_w) X(0x3C, op_out_b) X(0x3D, op_out_h) X(0x3E, op_fpp)               \
  X(0x3F, op_out_w)

// With GCC and Clang the dispatch is threaded: every instruction ends with its own event check,
// fetch and jump through a 256-entry table of labels, so the host predicts each guest instruction's
// successor separately; merging those identical tails back into one jump would undo that, hence the
// optimisation attributes (which also keep the stores of an addition's flag operands as two plain
// stores, not packed into a vector). Other compilers (or V810_PORTABLE_DISPATCH) jump through one
// switch.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(V810_PORTABLE_DISPATCH)
#define V810_THREADED_DISPATCH 1
#else
#define V810_THREADED_DISPATCH 0
#endif

namespace {

template <int KIND>
#if V810_THREADED_DISPATCH && defined(__GNUC__) && !defined(__clang__)
[[gnu::optimize("no-crossjumping", "no-gcse", "no-tree-slp-vectorize")]]
#endif
bool v810_loop(V810EventHandler event_handler, int32_t &ts_io) {
#if V810_THREADED_DISPATCH
#define LABEL_PAIR(op, name) &&name, &&name,
#define BRANCH_PAIR(op, even, odd) &&even, &&odd,
#define L8(name) &&name, &&name, &&name, &&name, &&name, &&name, &&name, &&name
#define L32(name) L8(name), L8(name), L8(name), L8(name)
  static void *const DISPATCH[256] = {
      V810_OPCODES(LABEL_PAIR, BRANCH_PAIR)
      // 128-254 never occur; 255 is the interrupt entry
      L32(op_interrupt), L32(op_interrupt), L32(op_interrupt), L32(op_interrupt),
  };
#undef L32
#undef L8
#undef BRANCH_PAIR
#undef LABEL_PAIR
#define V810_DISPATCH() goto *s.dispatch[KIND][index]
#else
#define V810_DISPATCH() goto dispatch
#endif

  // The state is reached through a pointer that the compiler cannot see as a constant, so that it keeps
  // it in a register and addresses the registers, the cache slots and the dispatch table from it.
  V810State *state = &S;
#if defined(__GNUC__) || defined(__clang__)
  asm("" : "+r"(state));
#endif
  V810State &s = *state;
  uint32_t *const R = s.P_REG;
  int32_t ts = ts_io;
#if V810_THREADED_DISPATCH
  if (s.dispatch[KIND][0] != DISPATCH[0]) std::memcpy(s.dispatch[KIND], DISPATCH, sizeof DISPATCH);
#endif
  uint32_t pc, hw;
  // With the cache on, the slot of the current instruction's halfword: it steps along with pc (by
  // slot_step slots, once the next instruction is found there), and a jump looks it up.
  const V810CacheHalf *slot = nullptr;
  uintptr_t slot_step = 0;
  uintptr_t index;  // pointer-sized, so that the table jump needs no widening
  // lastop lives in a local while instructions run, as a class (see CLASS), and goes back to the state
  // at events; the flag-use penalty and a load's extra cycles are looked up from it where they are paid.
  int32_t lastop;
  // So do the condition flags (as fl, above) and the cache enable bit of CHCW. An event leaves the
  // flags unworked in the state (see v810_settle_psw); the loop takes them back at the top as they
  // are, unless someone has settled them into the PSW meanwhile.
  Flags fl{};
  bool cache_on = KIND == LOOP_CACHE_ON;
  // The copies other than the plain one know the enable bit at compile time.
#define CACHE_ON (KIND == LOOP_PLAIN ? cache_on : KIND == LOOP_CACHE_ON)

  // The plain loop keeps ts as the time, compares it with the next event and ORs a pending interrupt
  // into every dispatch index. The fast copies keep ts counted from run_base, so that ts >= 0 stops
  // them at the event and at once while an interrupt is pending (see check below); NOW() is the time.
  // While they go on (ts < 0) no interrupt is pending and the next event lies ahead (BASE_IS_SAFE).
  constexpr bool FAST = KIND != LOOP_PLAIN;
#define LIMIT (FAST ? 0 : v810_next_event_ts)
#define NOW() time_now<FAST>(ts)
#define SET_NOW(t) (ts = time_counted<FAST>(t))
#define BASE_IS_SAFE() (!FAST || ts >= 0 || (!s.v810_interrupt_pending && s.run_base <= v810_next_event_ts))

  // Ends an instruction: its lastop class and flag-use entry, then the next instruction or the event.
  // A cache hit needs no pending interrupt in its index: the time test sent the loop to check otherwise.
#define NEXT(lastop_class, sets_flags)                 \
  do {                                                 \
    lastop = (lastop_class);                           \
    assert(CLASS.penalty[lastop] == (sets_flags));     \
    assert(BASE_IS_SAFE());                            \
    if (ts >= LIMIT) goto check;                       \
    if constexpr (KIND == LOOP_CACHE_ON) {             \
      assert(R[0] == 0);                               \
      if (slot[slot_step].address == pc) [[likely]] {  \
        index = slot[slot_step].index;                 \
        slot += slot_step;                             \
        V810_DISPATCH();                               \
      }                                                \
      goto slow_fetch;                                 \
    }                                                  \
    R[0] = 0;                                          \
    if constexpr (KIND == LOOP_CACHE_OFF) {            \
      if (window_read16(ts, pc, hw)) [[likely]] {      \
        index = hw >> 9;                               \
        V810_DISPATCH();                               \
      }                                                \
    }                                                  \
    hw = fetch_k<KIND>(ts, pc, 0, CACHE_ON);           \
    index = (hw >> 9) | s.v810_interrupt_pending;      \
    V810_DISPATCH();                                   \
  } while (0)
  // pc moves on by n bytes, or jumps; the cache slot follows it. A step is taken only at the next
  // instruction's lookup, so that the slot stays the current instruction's until then.
#define ADVANCE(n)        \
  do {                    \
    pc += (n);            \
    slot_step = (n) / 2;  \
  } while (0)
#define JUMP_TO(target)                  \
  do {                                   \
    pc = (target);                       \
    slot = &v810_cache_slot(pc);         \
    slot_step = 0;                       \
  } while (0)
  // NEXT after an instruction that worked on the state: an LDSR to CHCW, a trap hook or an exception
  // may have switched the cache, and then the other copy of the loop carries on.
#define NEXT_CHECKED(lastop_class, sets_flags)                                  \
  do {                                                                          \
    lastop = (lastop_class);                                                    \
    if (KIND != LOOP_PLAIN && cache_on != (KIND == LOOP_CACHE_ON)) goto leave; \
    NEXT(lastop, sets_flags);                                                   \
  } while (0)
  // Around the instructions that work on the state's PC and PSW.
#define SYNC_PC()                                               \
  do {                                                          \
    s.PC = pc;                                                  \
    s.S_REG[PSW] = (s.S_REG[PSW] & ~PSW_CONDITION_MASK) | psw_flags(fl); \
  } while (0)
#define RELOAD_PC()                                             \
  do {                                                          \
    JUMP_TO(s.PC);                                              \
    fl = flags_of_psw(s.S_REG[PSW]);                            \
    cache_on = s.S_REG[CHCW] & CHCW_ICE;                        \
  } while (0)

  // The current instruction's halfword, its reg1 and reg2 fields and imm5 (where reg1 is), sign-extended.
  // With the cache on they come from the slot, which holds the halfword at pc whenever an instruction
  // starts; the other copies work them out of hw.
#define HW (KIND == LOOP_CACHE_ON ? slot->data : hw)
#define r1 (KIND == LOOP_CACHE_ON ? uint32_t(slot->reg1) : (hw & 31))
#define r2 (KIND == LOOP_CACHE_ON ? uint32_t(slot->reg2) : ((hw >> 5) & 31))
#define IMM5 (KIND == LOOP_CACHE_ON ? uint32_t(int32_t(slot->imm5)) : sext5(hw & 31))
  // Where a result for reg2 goes. With the cache on the slot gives the place: the register, or for r0 a
  // sink, so that r0 is never written and need not be cleared after every instruction; the other
  // copies write the register and clear r0 before each instruction.
#define DEST2 (KIND == LOOP_CACHE_ON ? v810_result_place(s, slot->dest) : &R[r2])

  // Here ts is the time itself, from the caller or the event handler.
top:
  // A reset or a state load in the event handler may have switched the cache or the plain loop.
  cache_on = s.S_REG[CHCW] & CHCW_ICE;
  if constexpr (KIND == LOOP_PLAIN) {
    if (!s.plain_loop) goto switch_loop;
  } else {
    if (s.plain_loop || cache_on != (KIND == LOOP_CACHE_ON)) goto switch_loop;
  }
  lastop = int32_t(lastop_class(s.lastop));
  fl = take_flags();
  if (!s.v810_interrupt_pending) {
    if (s.Halted) {
      // Nothing runs while halted; time never moves backwards to a lowered next-event time.
      if (ts < v810_next_event_ts) ts = v810_next_event_ts;
      pc = s.PC;
      goto event_now;
    }
    if (s.in_bstr) {
      SET_NOW(ts);
      hw = s.in_bstr_to;
      OUT_OF_LINE(bit_string(t_, hw, true));
      RELOAD_PC();
      NEXT_CHECKED(hw >> 9, CLASS.penalty[hw >> 9]);
    }
  }
  JUMP_TO(s.PC);
  if (ts >= v810_next_event_ts) goto event_now;
  SET_NOW(ts);
  R[0] = 0;
  hw = fetch_k<KIND>(ts, pc, 0, CACHE_ON);
  index = (hw >> 9) | s.v810_interrupt_pending;
  V810_DISPATCH();

  // The test after an instruction stopped the loop: the event, or else an interrupt is pending, which
  // is taken once the next halfword has been fetched (a cache miss fills it first).
check:
  if (NOW() >= v810_next_event_ts) goto event;
  SET_NOW(NOW());
  R[0] = 0;
  JUMP_TO(pc);
  hw = fetch_k<KIND>(ts, pc, 0, CACHE_ON);
  index = (hw >> 9) | s.v810_interrupt_pending;
  V810_DISPATCH();

  // With the cache on: a miss, or the slot stepped onto a guard. (The other copies never come here.)
slow_fetch:
#if defined(__GNUC__) || defined(__clang__)
  __attribute__((unused));
#endif
  JUMP_TO(pc);
  hw = fetch_k<KIND>(ts, pc, 0, CACHE_ON);
  index = (hw >> 9) | s.v810_interrupt_pending;
  V810_DISPATCH();

op_mov: *DEST2 = R[r1]; ts += 1; ADVANCE(2); NEXT(int32_t(index), 0);
op_add: *DEST2 = do_add(fl, R[r2], R[r1]); ts += 1; ADVANCE(2); NEXT(int32_t(index), 1);
op_sub: *DEST2 = do_sub(fl, R[r2], R[r1]); ts += 1; ADVANCE(2); NEXT(int32_t(index), 1);
op_cmp: do_sub(fl, R[r2], R[r1]); ts += 1; ADVANCE(2); NEXT(int32_t(index), 1);
op_shl: *DEST2 = do_shl(fl, R[r2], R[r1]); ts += 1; ADVANCE(2); NEXT(int32_t(index), 1);
op_shr: *DEST2 = do_shr(fl, R[r2], R[r1]); ts += 1; ADVANCE(2); NEXT(int32_t(index), 1);
op_jmp: JUMP_TO(R[r1] & ~1u); jump_cost(ts, pc, CACHE_ON); NEXT(int32_t(index), 0);
op_sar: *DEST2 = do_sar(fl, R[r2], R[r1]); ts += 1; ADVANCE(2); NEXT(int32_t(index), 1);
op_mul: multiply(R, ts, fl, r1, r2, DEST2, true); ADVANCE(2); NEXT(CLASS_LONG, 1);
op_mulu: multiply(R, ts, fl, r1, r2, DEST2, false); ADVANCE(2); NEXT(CLASS_LONG, 1);
op_div: SYNC_PC(); OUT_OF_LINE(divide(t_, r1, r2, true)); RELOAD_PC(); NEXT_CHECKED(CLASS_LONG, 1);
op_divu: SYNC_PC(); OUT_OF_LINE(divide(t_, r1, r2, false)); RELOAD_PC(); NEXT_CHECKED(CLASS_LONG, 1);
op_or: { uint32_t v = R[r2] | R[r1]; *DEST2 = v; set_logic_flags(fl, v); } ts += 1; ADVANCE(2); NEXT(int32_t(index), 1);
op_and: { uint32_t v = R[r2] & R[r1]; *DEST2 = v; set_logic_flags(fl, v); } ts += 1; ADVANCE(2); NEXT(int32_t(index), 1);
op_xor: { uint32_t v = R[r2] ^ R[r1]; *DEST2 = v; set_logic_flags(fl, v); } ts += 1; ADVANCE(2); NEXT(int32_t(index), 1);
op_not: { uint32_t v = ~R[r1]; *DEST2 = v; set_logic_flags(fl, v); } ts += 1; ADVANCE(2); NEXT(int32_t(index), 1);

op_mov_imm: *DEST2 = IMM5; ts += 1; ADVANCE(2); NEXT(int32_t(index), 0);
op_add_imm: *DEST2 = do_add(fl, R[r2], IMM5); ts += 1; ADVANCE(2); NEXT(int32_t(index), 1);
op_setf:
  ts += int32_t(CLASS.penalty[lastop] << 1);
  *DEST2 = condition_holds(fl, r1);
  ts += 1;
  ADVANCE(2);
  NEXT(int32_t(index), 0);
op_cmp_imm: do_sub(fl, R[r2], IMM5); ts += 1; ADVANCE(2); NEXT(int32_t(index), 1);
op_shl_imm: *DEST2 = do_shl(fl, R[r2], r1); ts += 1; ADVANCE(2); NEXT(int32_t(index), 1);
op_shr_imm: *DEST2 = do_shr(fl, R[r2], r1); ts += 1; ADVANCE(2); NEXT(int32_t(index), 1);
op_sar_imm: *DEST2 = do_sar(fl, R[r2], r1); ts += 1; ADVANCE(2); NEXT(int32_t(index), 1);
op_trap: SYNC_PC(); OUT_OF_LINE(trap(t_, r1)); RELOAD_PC(); NEXT_CHECKED(int32_t(index), 0);
op_reti: SYNC_PC(); OUT_OF_LINE(reti(t_)); RELOAD_PC(); NEXT_CHECKED(int32_t(index), 1);
op_halt:
  ADVANCE(2);
  ts += 1;
  s.Halted = 1;
  if (NOW() < v810_next_event_ts) SET_NOW(v810_next_event_ts);
  NEXT(int32_t(index), 0);
op_ldsr:
  ts += 1;
  SYNC_PC();
  OUT_OF_LINE(write_system_register(t_, r1, R[r2]));
  RELOAD_PC();
  ADVANCE(2);
  NEXT_CHECKED(int32_t(index), 1);
op_stsr:
  if (r1 == PSW) ts += int32_t(CLASS.penalty[lastop] << 1);
  ts += 1;
  SYNC_PC();
  *DEST2 = s.S_REG[r1];
  ADVANCE(2);
  NEXT(int32_t(index), 0);
op_bstr: SYNC_PC(); OUT_OF_LINE(bit_string(t_, HW, false)); RELOAD_PC(); NEXT_CHECKED(int32_t(index), 0);
op_reserved: SYNC_PC(); OUT_OF_LINE(reserved_opcode(t_)); RELOAD_PC(); NEXT_CHECKED(int32_t(index), 0);

  // A conditional branch with condition c. BR and NOP test no flags and so pay no flag-use penalty.
#define BCOND(label, c)                                                  \
  label: {                                                               \
    bool taken;                                                          \
    if constexpr (((c) & 7) == 5) {                                      \
      taken = (c) == 5;                                                  \
    } else {                                                             \
      ts += int32_t(CLASS.penalty[lastop] << 1);                         \
      taken = condition_holds_const<(c)>(fl);                            \
    }                                                                    \
    if (taken) {                                                         \
      JUMP_TO(pc + (uint32_t(int32_t(HW << 23) >> 23) & ~1u));           \
      jump_cost(ts, pc, CACHE_ON);                                       \
    } else {                                                             \
      ADVANCE(2);                                                        \
      ts += 1;                                                           \
    }                                                                    \
    NEXT(int32_t(index), 0);                                             \
  }
  BCOND(op_bv, 0) BCOND(op_bc, 1) BCOND(op_bz, 2) BCOND(op_bnh, 3)
  BCOND(op_bn, 4) BCOND(op_br, 5) BCOND(op_blt, 6) BCOND(op_ble, 7)
  BCOND(op_bnv, 8) BCOND(op_bnc, 9) BCOND(op_bnz, 10) BCOND(op_bh, 11)
  BCOND(op_bp, 12) BCOND(op_nop, 13) BCOND(op_bge, 14) BCOND(op_bgt, 15)
#undef BCOND

op_movea: {
  uint32_t imm = fetch_second_k<KIND>(ts, pc, slot, CACHE_ON);
  *DEST2 = R[r1] + sext16(imm);
  ts += 1;
  ADVANCE(4);
  NEXT(int32_t(index), 0);
}
op_addi: {
  uint32_t imm = fetch_second_k<KIND>(ts, pc, slot, CACHE_ON);
  *DEST2 = do_add(fl, R[r1], sext16(imm));
  ts += 1;
  ADVANCE(4);
  NEXT(int32_t(index), 1);
}
op_jr:
op_jal: {
  uint32_t low = fetch_second_k<KIND>(ts, pc, slot, CACHE_ON);
  uint32_t disp = uint32_t(int32_t(((HW & 0x3FF) << 16 | low) << 6) >> 6) & ~1u;
  if (index >= 0x2B * 2) R[31] = pc + 4;
  JUMP_TO(pc + disp);
  jump_cost(ts, pc, CACHE_ON);
  NEXT(int32_t(index), 0);
}
op_ori: {
  uint32_t imm = fetch_second_k<KIND>(ts, pc, slot, CACHE_ON);
  uint32_t v = R[r1] | imm;
  *DEST2 = v;
  set_logic_flags(fl, v);
  ts += 1;
  ADVANCE(4);
  NEXT(int32_t(index), 1);
}
op_andi: {
  uint32_t imm = fetch_second_k<KIND>(ts, pc, slot, CACHE_ON);
  uint32_t v = R[r1] & imm;
  *DEST2 = v;
  set_logic_flags(fl, v);
  ts += 1;
  ADVANCE(4);
  NEXT(int32_t(index), 1);
}
op_xori: {
  uint32_t imm = fetch_second_k<KIND>(ts, pc, slot, CACHE_ON);
  uint32_t v = R[r1] ^ imm;
  *DEST2 = v;
  set_logic_flags(fl, v);
  ts += 1;
  ADVANCE(4);
  NEXT(int32_t(index), 1);
}
op_movhi: {
  uint32_t imm = fetch_second_k<KIND>(ts, pc, slot, CACHE_ON);
  *DEST2 = R[r1] + (imm << 16);
  ts += 1;
  ADVANCE(4);
  NEXT(int32_t(index), 0);
}

op_ld_b: load<KIND>(R, ts, pc, slot, r1, DEST2, 1, lastop, CACHE_ON); ADVANCE(4); NEXT(CLASS_LOAD, 0);
op_ld_h: load<KIND>(R, ts, pc, slot, r1, DEST2, 2, lastop, CACHE_ON); ADVANCE(4); NEXT(CLASS_LOAD, 0);
op_ld_w: load<KIND>(R, ts, pc, slot, r1, DEST2, 4, lastop, CACHE_ON); ADVANCE(4); NEXT(CLASS_LOAD, 0);
op_st_b: store<KIND>(R, ts, pc, slot, r1, r2, 1, lastop, CACHE_ON); ADVANCE(4); NEXT(CLASS_STORE, 0);
op_st_h: store<KIND>(R, ts, pc, slot, r1, r2, 2, lastop, CACHE_ON); ADVANCE(4); NEXT(CLASS_STORE, 0);
op_st_w: store<KIND>(R, ts, pc, slot, r1, r2, 4, lastop, CACHE_ON); ADVANCE(4); NEXT(CLASS_STORE, 0);
op_in_b: OUT_OF_LINE(input(t_, pc, HW, 1)); ADVANCE(4); NEXT(CLASS_IN, 0);
op_in_h: OUT_OF_LINE(input(t_, pc, HW, 2)); ADVANCE(4); NEXT(CLASS_IN, 0);
op_in_w: OUT_OF_LINE(input(t_, pc, HW, 4)); ADVANCE(4); NEXT(CLASS_IN, 0);
op_caxi: SYNC_PC(); OUT_OF_LINE(caxi(t_, pc, HW)); RELOAD_PC(); ADVANCE(4); NEXT_CHECKED(int32_t(index), 1);
op_out_b: OUT_OF_LINE(output(t_, pc, HW, 1, lastop)); ADVANCE(4); NEXT(CLASS_OUT, 0);
op_out_h: OUT_OF_LINE(output(t_, pc, HW, 2, lastop)); ADVANCE(4); NEXT(CLASS_OUT, 0);
op_out_w: OUT_OF_LINE(output(t_, pc, HW, 4, lastop)); ADVANCE(4); NEXT(CLASS_OUT, 0);
op_fpp: SYNC_PC(); OUT_OF_LINE(floating_point(t_, HW)); RELOAD_PC(); NEXT_CHECKED(CLASS_LONG, 1);

op_interrupt:
  SYNC_PC();
  v810_interrupt_entry();
  SET_NOW(NOW());
  RELOAD_PC();
  NEXT_CHECKED(INTERRUPT_INDEX, 0);

#if !V810_THREADED_DISPATCH
dispatch:
#define OPCODE_CASE(op, name) \
  case op:                    \
    goto name;
#define BRANCH_CASE(op, even, odd) \
  case op:                         \
    if (index & 1) goto odd;       \
    goto even;
  switch (index >> 1) {
    V810_OPCODES(OPCODE_CASE, BRANCH_CASE)
    default:  // index 255: the interrupt entry
      goto op_interrupt;
  }
#undef BRANCH_CASE
#undef OPCODE_CASE
#endif

event:
  ts = NOW();
event_now:
  s.PC = pc;
  leave_flags(fl);
  if (uint32_t(lastop) < CLASS_OTHER) s.lastop = lastop_value(uint32_t(lastop));
  v810_next_event_ts = event_handler(ts);
  if (s.running) goto top;
  ts_io = ts;
  return true;

  // To the other copy of the loop, with the state as the next instruction will find it.
leave:
  SYNC_PC();
  if (uint32_t(lastop) < CLASS_OTHER) s.lastop = lastop_value(uint32_t(lastop));
  ts = NOW();
switch_loop:
  ts_io = ts;
  return false;

#undef V810_DISPATCH
#undef JUMP_TO
#undef ADVANCE
#undef BASE_IS_SAFE
#undef SET_NOW
#undef NOW
#undef LIMIT
#undef CACHE_ON
#undef NEXT_CHECKED
#undef DEST2
#undef IMM5
#undef r2
#undef r1
#undef HW
#undef RELOAD_PC
#undef SYNC_PC
#undef NEXT
}

}  // namespace

void v810_settle_psw() {
  V810State &s = S;
  if (!s.psw_pending) return;
  s.S_REG[PSW] = (s.S_REG[PSW] & ~PSW_CONDITION_MASK) |
                 psw_flags(Flags{s.pending_fl});
  s.psw_pending = false;
}

int32_t v810_run(V810EventHandler event_handler) {
  V810State &s = S;
  s.running = true;
  int32_t ts = v810_timestamp;
  for (;;) {
    bool done;
    if (s.plain_loop)
      done = v810_loop<LOOP_PLAIN>(event_handler, ts);
    else if (s.S_REG[CHCW] & CHCW_ICE)
      done = v810_loop<LOOP_CACHE_ON>(event_handler, ts);
    else
      done = v810_loop<LOOP_CACHE_OFF>(event_handler, ts);
    if (done) break;
  }
  v810_timestamp = ts;
  return ts;
}

#undef V810_THREADED_DISPATCH
#undef V810_OPCODES
#undef OUT_OF_LINE
