// NEC V810 CPU: the run loop with its event protocol, instruction dispatch and the integer instructions.
#include <cstdint>

#include "cpu/v810.h"
#include "cpu/v810_internal.h"

namespace {

V810State &S = v810_state;

// Opcodes by class, for lastop: loads, stores, inputs, outputs, and the long multiply/divide/FPP group.
constexpr auto build_lastop_table() {
  struct Table {
    int32_t v[256];
  } t{};
  for (int i = 0; i < 256; i++) t.v[i] = i;
  auto both = [&t](int op, int32_t cls) {
    t.v[op * 2] = cls;
    t.v[op * 2 + 1] = cls;
  };
  both(0x30, LASTOP_LOAD);
  both(0x31, LASTOP_LOAD);
  both(0x33, LASTOP_LOAD);
  both(0x34, LASTOP_STORE);
  both(0x35, LASTOP_STORE);
  both(0x37, LASTOP_STORE);
  both(0x38, LASTOP_IN);
  both(0x39, LASTOP_IN);
  both(0x3B, LASTOP_IN);
  both(0x3C, LASTOP_OUT);
  both(0x3D, LASTOP_OUT);
  both(0x3F, LASTOP_OUT);
  both(0x08, LASTOP_LONG);
  both(0x09, LASTOP_LONG);
  both(0x0A, LASTOP_LONG);
  both(0x0B, LASTOP_LONG);
  both(0x3E, LASTOP_LONG);
  return t;
}
constexpr auto LASTOP_TABLE = build_lastop_table();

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

inline bool condition_holds(uint32_t cond) {
  return (CONDITION_TABLE.v[cond & 15] >> (S.S_REG[PSW] & 15)) & 1;
}

inline uint32_t sext16(uint32_t v) { return uint32_t(int32_t(int16_t(uint16_t(v)))); }
inline uint32_t sext8(uint32_t v) { return uint32_t(int32_t(int8_t(uint8_t(v)))); }
inline uint32_t sext5(uint32_t v) { return uint32_t(int32_t(v << 27) >> 27); }

inline void set_flags(uint32_t psw_bits) {
  S.S_REG[PSW] = (S.S_REG[PSW] & ~PSW_CONDITION_MASK) | psw_bits;
}
inline uint32_t zs_of(uint32_t r) { return (r == 0 ? PSW_Z : 0) | (r >> 31) << 1; }
// Logical results: OV = 0, Z and S from the result, CY kept.
inline void set_logic_flags(uint32_t r) {
  S.S_REG[PSW] = (S.S_REG[PSW] & ~(PSW_Z | PSW_S | PSW_OV)) | zs_of(r);
}

inline uint32_t do_add(uint32_t a, uint32_t b) {
  uint32_t r = a + b;
  uint32_t cy = r < a ? PSW_CY : 0;
  uint32_t ov = ((~(a ^ b) & (a ^ r)) >> 31) << 2;
  set_flags(zs_of(r) | ov | cy);
  return r;
}

inline uint32_t do_sub(uint32_t a, uint32_t b) {
  uint32_t r = a - b;
  uint32_t cy = a < b ? PSW_CY : 0;
  uint32_t ov = (((a ^ b) & (a ^ r)) >> 31) << 2;
  set_flags(zs_of(r) | ov | cy);
  return r;
}

inline uint32_t do_shl(uint32_t v, uint32_t n) {
  n &= 31;
  uint32_t cy = 0;
  if (n) {
    cy = ((v >> (32 - n)) & 1) ? PSW_CY : 0;
    v <<= n;
  }
  set_flags(zs_of(v) | cy);
  return v;
}

inline uint32_t do_shr(uint32_t v, uint32_t n) {
  n &= 31;
  uint32_t cy = 0;
  if (n) {
    cy = ((v >> (n - 1)) & 1) ? PSW_CY : 0;
    v >>= n;
  }
  set_flags(zs_of(v) | cy);
  return v;
}

inline uint32_t do_sar(uint32_t v, uint32_t n) {
  n &= 31;
  uint32_t cy = 0;
  if (n) {
    cy = ((v >> (n - 1)) & 1) ? PSW_CY : 0;
    v = uint32_t(int32_t(v) >> n);
  }
  set_flags(zs_of(v) | cy);
  return v;
}

// A taken branch or jump: 3 cycles, one more for a target with bit 1 set while the cache is on.
inline void jump_cost(int32_t &ts) {
  ts += 3;
  if ((S.S_REG[CHCW] & CHCW_ICE) && (S.PC & 2)) ts += 1;
}

// After a load: two cycles after most instructions, one after a load, none after a long one.
// The first of them is 3 when the load was made as two 16-bit reads.
inline void load_sequencing(int32_t &ts, int32_t first) {
  if (S.lastop >= 0) {
    ts += first;
    if (S.lastop != LASTOP_LOAD) ts += 1;
  }
}

inline uint32_t second_halfword(int32_t &ts) { return v810_fetch16(ts, S.PC + 2, 2); }

inline void reserved_opcode(int32_t &ts) {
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
      set_flags(PSW_OV | PSW_S | (S.S_REG[PSW] & PSW_CY));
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
  set_flags(zs_of(q) | (S.S_REG[PSW] & PSW_CY));
  S.PC += 2;
}

void multiply(int32_t &ts, uint32_t r1, uint32_t r2, bool is_signed) {
  uint32_t *R = S.P_REG;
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
  R[r2] = lo;
  set_flags(zs_of(lo) | (ov ? PSW_OV : 0) | (S.S_REG[PSW] & PSW_CY));
  S.PC += 2;
}

void load(int32_t &ts, uint32_t hw, uint32_t width) {
  uint32_t *R = S.P_REG;
  uint32_t disp = second_halfword(ts);
  uint32_t address = R[hw & 31] + sext16(disp);
  ts += 1;
  uint32_t value;
  if (width == 1) {
    value = sext8(S.bus.mem_read8(ts, address));
    load_sequencing(ts, 1);
  } else if (width == 2) {
    value = sext16(S.bus.mem_read16(ts, address & ~1u));
    load_sequencing(ts, 1);
  } else {
    address &= ~3u;
    if (v810_read_is_32(address)) {
      value = S.bus.mem_read32(ts, address);
      load_sequencing(ts, 1);
    } else {
      value = v810_read_split32(ts, address);
      load_sequencing(ts, 3);
    }
  }
  R[(hw >> 5) & 31] = value;
  S.PC += 4;
}

void store(int32_t &ts, uint32_t hw, uint32_t width) {
  uint32_t *R = S.P_REG;
  uint32_t disp = second_halfword(ts);
  uint32_t address = R[hw & 31] + sext16(disp);
  uint32_t value = R[(hw >> 5) & 31];
  ts += 1;
  int32_t extra = 1;
  if (width == 1) {
    S.bus.mem_write8(ts, address, value & 0xFF);
  } else if (width == 2) {
    S.bus.mem_write16(ts, address & ~1u, value & 0xFFFF);
  } else {
    address &= ~3u;
    if (v810_write_is_32(address)) {
      S.bus.mem_write32(ts, address, value);
    } else {
      v810_write_split32(ts, address, value);
      extra = 3;
    }
  }
  if (S.lastop == LASTOP_STORE) ts += extra;
  S.PC += 4;
}

void input(int32_t &ts, uint32_t hw, uint32_t width) {
  uint32_t *R = S.P_REG;
  uint32_t disp = second_halfword(ts);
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
  S.PC += 4;
}

void output(int32_t &ts, uint32_t hw, uint32_t width) {
  uint32_t *R = S.P_REG;
  uint32_t disp = second_halfword(ts);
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
  if (S.lastop == LASTOP_OUT) ts += extra;
  S.PC += 4;
}

void caxi(int32_t &ts, uint32_t hw) {
  uint32_t *R = S.P_REG;
  uint32_t disp = second_halfword(ts);
  uint32_t address = (R[hw & 31] + sext16(disp)) & ~3u;
  uint32_t r2 = (hw >> 5) & 31;
  ts += 26;
  uint32_t word = v810_read_is_32(address) ? S.bus.mem_read32(ts, address) : v810_read_split32(ts, address);
  do_sub(R[r2], word);
  uint32_t back = R[r2] == word ? R[30] : word;
  if (v810_write_is_32(address))
    S.bus.mem_write32(ts, address, back);
  else
    v810_write_split32(ts, address, back);
  R[r2] = word;
  S.PC += 4;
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
  uint32_t subop = second_halfword(ts) >> 10;
  S.PC += 4;
  v810_fpu_op(ts, subop, hw & 31, (hw >> 5) & 31);
}

#define OP(op) \
  case (op) * 2: \
  case (op) * 2 + 1

// Executes one instruction, or the interrupt entry when one is pending.
[[gnu::always_inline]] inline void step(int32_t &ts) {
  uint32_t *R = S.P_REG;
  R[0] = 0;
  const uint32_t hw = v810_fetch16(ts, S.PC, 0);
  const uint32_t index = (hw >> 9) | S.v810_interrupt_pending;
  const uint32_t r1 = hw & 31;
  const uint32_t r2 = (hw >> 5) & 31;
  switch (index) {
    OP(0x00) : R[r2] = R[r1]; ts += 1; S.PC += 2; break;                          // MOV
    OP(0x01) : R[r2] = do_add(R[r2], R[r1]); ts += 1; S.PC += 2; break;           // ADD
    OP(0x02) : R[r2] = do_sub(R[r2], R[r1]); ts += 1; S.PC += 2; break;           // SUB
    OP(0x03) : do_sub(R[r2], R[r1]); ts += 1; S.PC += 2; break;                   // CMP
    OP(0x04) : R[r2] = do_shl(R[r2], R[r1]); ts += 1; S.PC += 2; break;           // SHL
    OP(0x05) : R[r2] = do_shr(R[r2], R[r1]); ts += 1; S.PC += 2; break;           // SHR
    OP(0x06) : S.PC = R[r1] & ~1u; jump_cost(ts); break;                          // JMP
    OP(0x07) : R[r2] = do_sar(R[r2], R[r1]); ts += 1; S.PC += 2; break;           // SAR
    OP(0x08) : multiply(ts, r1, r2, true); break;                                 // MUL
    OP(0x09) : divide(ts, r1, r2, true); break;                                   // DIV
    OP(0x0A) : multiply(ts, r1, r2, false); break;                                // MULU
    OP(0x0B) : divide(ts, r1, r2, false); break;                                  // DIVU
    OP(0x0C) : R[r2] |= R[r1]; set_logic_flags(R[r2]); ts += 1; S.PC += 2; break;  // OR
    OP(0x0D) : R[r2] &= R[r1]; set_logic_flags(R[r2]); ts += 1; S.PC += 2; break;  // AND
    OP(0x0E) : R[r2] ^= R[r1]; set_logic_flags(R[r2]); ts += 1; S.PC += 2; break;  // XOR
    OP(0x0F) : R[r2] = ~R[r1]; set_logic_flags(R[r2]); ts += 1; S.PC += 2; break;  // NOT
    OP(0x10) : R[r2] = sext5(r1); ts += 1; S.PC += 2; break;                      // MOV imm5
    OP(0x11) : R[r2] = do_add(R[r2], sext5(r1)); ts += 1; S.PC += 2; break;       // ADD imm5
    OP(0x12) :                                                                    // SETF
      ts += int32_t(S.flag_penalty << 1);
      R[r2] = condition_holds(r1);
      ts += 1;
      S.PC += 2;
      break;
    OP(0x13) : do_sub(R[r2], sext5(r1)); ts += 1; S.PC += 2; break;               // CMP imm5
    OP(0x14) : R[r2] = do_shl(R[r2], r1); ts += 1; S.PC += 2; break;              // SHL imm5
    OP(0x15) : R[r2] = do_shr(R[r2], r1); ts += 1; S.PC += 2; break;              // SHR imm5
    OP(0x17) : R[r2] = do_sar(R[r2], r1); ts += 1; S.PC += 2; break;              // SAR imm5
    OP(0x18) : trap(ts, r1); break;                                               // TRAP
    OP(0x19) : reti(ts); break;                                                   // RETI
    OP(0x1A) :                                                                    // HALT
      S.PC += 2;
      ts += 1;
      S.Halted = 1;
      if (ts < v810_next_event_ts) ts = v810_next_event_ts;
      break;
    OP(0x1C) : ts += 1; write_system_register(ts, r1, R[r2]); S.PC += 2; break;   // LDSR
    OP(0x1D) :                                                                    // STSR
      if (r1 == PSW) ts += int32_t(S.flag_penalty << 1);
      ts += 1;
      R[r2] = S.S_REG[r1];
      S.PC += 2;
      break;
    OP(0x1F) : bit_string(ts, hw, false); break;
    OP(0x20) : OP(0x21) : OP(0x22) : OP(0x23) : OP(0x24) : OP(0x25) : OP(0x26) : OP(0x27) : {  // Bcond
      uint32_t cond = index & 15;
      if (cond != 5 && cond != 13) ts += int32_t(S.flag_penalty << 1);
      if (condition_holds(cond)) {
        S.PC += uint32_t(int32_t(hw << 23) >> 23) & ~1u;
        jump_cost(ts);
      } else {
        S.PC += 2;
        ts += 1;
      }
      break;
    }
    OP(0x28) : {  // MOVEA
      uint32_t imm = second_halfword(ts);
      R[r2] = R[r1] + sext16(imm);
      ts += 1;
      S.PC += 4;
      break;
    }
    OP(0x29) : {  // ADDI
      uint32_t imm = second_halfword(ts);
      R[r2] = do_add(R[r1], sext16(imm));
      ts += 1;
      S.PC += 4;
      break;
    }
    OP(0x2A) : OP(0x2B) : {  // JR, JAL
      uint32_t low = second_halfword(ts);
      uint32_t disp = uint32_t(int32_t(((hw & 0x3FF) << 16 | low) << 6) >> 6) & ~1u;
      if (index >= 0x2B * 2) R[31] = S.PC + 4;
      S.PC += disp;
      jump_cost(ts);
      break;
    }
    OP(0x2C) : {  // ORI
      uint32_t imm = second_halfword(ts);
      R[r2] = R[r1] | imm;
      set_logic_flags(R[r2]);
      ts += 1;
      S.PC += 4;
      break;
    }
    OP(0x2D) : {  // ANDI
      uint32_t imm = second_halfword(ts);
      R[r2] = R[r1] & imm;
      set_logic_flags(R[r2]);
      ts += 1;
      S.PC += 4;
      break;
    }
    OP(0x2E) : {  // XORI
      uint32_t imm = second_halfword(ts);
      R[r2] = R[r1] ^ imm;
      set_logic_flags(R[r2]);
      ts += 1;
      S.PC += 4;
      break;
    }
    OP(0x2F) : {  // MOVHI
      uint32_t imm = second_halfword(ts);
      R[r2] = R[r1] + (imm << 16);
      ts += 1;
      S.PC += 4;
      break;
    }
    OP(0x30) : load(ts, hw, 1); break;    // LD.B
    OP(0x31) : load(ts, hw, 2); break;    // LD.H
    OP(0x33) : load(ts, hw, 4); break;    // LD.W
    OP(0x34) : store(ts, hw, 1); break;   // ST.B
    OP(0x35) : store(ts, hw, 2); break;   // ST.H
    OP(0x37) : store(ts, hw, 4); break;   // ST.W
    OP(0x38) : input(ts, hw, 1); break;   // IN.B
    OP(0x39) : input(ts, hw, 2); break;   // IN.H
    OP(0x3A) : caxi(ts, hw); break;       // CAXI
    OP(0x3B) : input(ts, hw, 4); break;   // IN.W
    OP(0x3C) : output(ts, hw, 1); break;  // OUT.B
    OP(0x3D) : output(ts, hw, 2); break;  // OUT.H
    OP(0x3E) : floating_point(ts, hw); break;
    OP(0x3F) : output(ts, hw, 4); break;  // OUT.W
    OP(0x16) : OP(0x1B) : OP(0x1E) : OP(0x32) : OP(0x36) : reserved_opcode(ts); break;
    case INTERRUPT_INDEX:
      v810_interrupt_entry();
      break;
    default:
      __builtin_unreachable();
  }
  S.lastop = LASTOP_TABLE.v[index];
  S.flag_penalty = v810_flag_setting_ops[index];
}

#undef OP

}  // namespace

int32_t v810_run(V810EventHandler event_handler) {
  S.running = true;
  int32_t ts = v810_timestamp;
  for (;;) {
    if (!S.v810_interrupt_pending) {
      if (S.Halted) {
        // Nothing runs while halted; time never moves backwards to a lowered next-event time.
        if (ts < v810_next_event_ts) ts = v810_next_event_ts;
        goto event;
      }
      if (S.in_bstr) {
        uint32_t hw = S.in_bstr_to;
        bit_string(ts, hw, true);
        S.lastop = int32_t(hw >> 9);
        S.flag_penalty = v810_flag_setting_ops[hw >> 9];
      }
    }
    while (ts < v810_next_event_ts) step(ts);
  event:
    v810_next_event_ts = event_handler(ts);
    if (!S.running) break;
  }
  v810_timestamp = ts;
  return ts;
}
