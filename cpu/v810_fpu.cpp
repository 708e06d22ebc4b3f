// NEC V810 CPU: the floating-point unit, single precision on the registers' bit patterns, computed
// with integer arithmetic only so that every result is the same on every host.
//
// The unit rounds to nearest with ties to even, takes no denormal, infinite or NaN operands (they are
// reserved operands and trap), flushes results below the normal range to a signed zero, and traps an
// overflow after storing the result with its exponent wrapped by 192 as IEEE 754 describes.
#include <bit>

#include "cpu/v810_internal.h"

namespace {

// Each instruction passes through v810_fpu_op, which adds its cycles, clears the shared fpu_flags,
// runs a routine on register patterns and ends in v810_fpu_do_exception. The arithmetic routines
// unpack operands into integers, compute with extra low bits, then call v810_fp_rounding and
// v810_fp_pack in that order. They report only by OR-ing bits into fpu_flags, so the clear must
// come first and the check before the next operation. PSW and PC are changed directly in the
// state, which the run loop syncs before the call and reloads after it.
V810State &S = v810_state;

// Internal bits of fpu_flags, laid out differently from the PSW's; v810_fpu_do_exception maps one
// to the other.
constexpr uint32_t FPF_INVALID = 0x01;
constexpr uint32_t FPF_DIVZERO = 0x02;
constexpr uint32_t FPF_OVERFLOW = 0x04;
constexpr uint32_t FPF_UNDERFLOW = 0x08;
constexpr uint32_t FPF_INEXACT = 0x10;
constexpr uint32_t FPF_RESERVED = 0x20;

constexpr uint32_t RESERVED_RESULT = 0xFFFFFFFF;
constexpr uint32_t SIGN_BIT = 0x80000000;
constexpr uint32_t FRACTION_MASK = 0x7FFFFF;
constexpr uint32_t HIDDEN_BIT = 0x800000;
constexpr int32_t EXPONENT_BIAS = 127;
constexpr uint32_t OVERFLOW_WRAP = 192;

// Sub-opcodes (second halfword bits 10-15) and their cycles.
constexpr uint32_t FPP_CMPF_S = 0x00;
constexpr uint32_t FPP_CVT_WS = 0x02;
constexpr uint32_t FPP_CVT_SW = 0x03;
constexpr uint32_t FPP_ADDF_S = 0x04;
constexpr uint32_t FPP_SUBF_S = 0x05;
constexpr uint32_t FPP_MULF_S = 0x06;
constexpr uint32_t FPP_DIVF_S = 0x07;
constexpr uint32_t FPP_TRNC_SW = 0x0B;
constexpr int32_t CMPF_CYCLES = 7;
constexpr int32_t CVT_WS_CYCLES = 6;
constexpr int32_t CVT_SW_CYCLES = 9;
constexpr int32_t ADDF_CYCLES = 9;
constexpr int32_t SUBF_CYCLES = 12;
constexpr int32_t MULF_CYCLES = 8;
constexpr int32_t DIVF_CYCLES = 44;
constexpr int32_t TRNC_SW_CYCLES = 8;

inline uint32_t biased_exponent(uint32_t v) { return (v >> 23) & 0xFF; }
inline bool is_zero(uint32_t v) { return (v & ~SIGN_BIT) == 0; }
// Exponent 0xFF, or exponent 0 with a nonzero fraction; both signed zeros pass as ordinary
// operands.
inline bool is_reserved(uint32_t v) {
  uint32_t e = biased_exponent(v);
  return e == 0xFF || (e == 0 && (v & FRACTION_MASK));
}
// Valid only for normal operands: a zero would gain a hidden bit, so callers sort zeros out first.
inline uint32_t significand(uint32_t v) { return (v & FRACTION_MASK) | HIDDEN_BIT; }
inline int32_t exponent(uint32_t v) { return int32_t(biased_exponent(v)) - EXPONENT_BIAS; }

}  // namespace

void v810_fp_clear_flags() { S.fpu_flags = 0; }
uint32_t v810_fp_get_flags() { return S.fpu_flags; }

// Nearest, ties to even, to 24 significant bits; the sum may carry into one more bit.
void v810_fp_rounding(uint64_t &m) {
  if (m == 0) return;
  uint32_t n = 64 - uint32_t(std::countl_zero(m));
  if (n <= 24) return;
  uint32_t d = n - 24;
  // Adds just under half of the dropped unit, plus one when the kept part is odd. 0x1000001 is a
  // tie with an even upper part and becomes 0x1000000; 0x1000003 has an odd one and becomes
  // 0x1000004. The value stays in place with its low bits cleared, so the caller's exponent still
  // fits.
  uint64_t rounded = (m + (uint64_t(1) << (d - 1)) - 1 + ((m >> d) & 1)) & ~((uint64_t(1) << d) - 1);
  if (rounded != m) S.fpu_flags |= FPF_INEXACT;
  m = rounded;
}

// Packs m × 2^(E - 23), which rounding has already reduced to 24 significant bits.
uint32_t v810_fp_pack(uint64_t m, int32_t E, uint32_t sign) {
  if (m == 0) return sign << 31;
  int32_t z = std::countl_zero(m);
  m <<= z;
  // The leading one stood at bit 63 - z, so its weight is 2^(63 - z + E - 23). For m = 0x800000, z
  // is 40 and e equals E; a carry out of rounding lowers z by one and so raises e by itself.
  int32_t e = E - z + 40;
  if (e < -126) {
    S.fpu_flags |= FPF_UNDERFLOW | FPF_INEXACT;
    return sign << 31;
  }
  uint32_t fraction = uint32_t(m >> 40) & FRACTION_MASK;
  uint32_t exponent_field;
  if (e > 127) {
    S.fpu_flags |= FPF_OVERFLOW;
    // An exponent of 128 is stored as 128 + 127 - 192 = 63.
    exponent_field = uint32_t(e + EXPONENT_BIAS - int32_t(OVERFLOW_WRAP)) & 0xFF;
  } else {
    exponent_field = uint32_t(e + EXPONENT_BIAS);
  }
  return sign << 31 | exponent_field << 23 | fraction;
}

uint32_t v810_fp_add(uint32_t a, uint32_t b) {
  if (is_reserved(a) || is_reserved(b)) {
    S.fpu_flags |= FPF_RESERVED;
    return RESERVED_RESULT;
  }
  // Two zeros of the same sign keep it; zeros of opposite sign give +0.
  if (is_zero(a) && is_zero(b)) return a == b ? a : 0;
  int64_t sig[2];
  int32_t exp[2];
  const uint32_t ops[2] = {a, b};
  for (int i = 0; i < 2; i++) {
    sig[i] = is_zero(ops[i]) ? 0 : int64_t(significand(ops[i]));
    // One below the smallest normal exponent, so a zero operand never decides emax against a
    // normal one.
    exp[i] = is_zero(ops[i]) ? -127 : exponent(ops[i]);
  }
  int32_t emax = exp[0] > exp[1] ? exp[0] : exp[1];
  int64_t sum = 0;
  for (int i = 0; i < 2; i++) {
    // 24 spare low bits keep what alignment shifts out of the smaller operand, and the 48-bit
    // values leave room for the sum in 64 bits.
    uint64_t s = uint64_t(sig[i]) << 24;
    uint32_t shift = uint32_t(emax - exp[i]);
    // Past 47 every bit is shifted out, and the distance can exceed 63, where a C++ shift is
    // undefined; a lone sticky 1 still tells rounding that something was there.
    if (shift > 47) {
      s = s ? 1 : 0;
    } else if (shift) {
      // Lost bits are folded into bit 0, so an inexact value can't pass for an exact one or a tie.
      bool lost = s & ((uint64_t(1) << shift) - 1);
      s = (s >> shift) | (lost ? 1 : 0);
    }
    sum += (ops[i] & SIGN_BIT) ? -int64_t(s) : int64_t(s);
  }
  // An exact cancellation leaves sum 0 and sign 0, so x - x gives +0.
  uint32_t sign = sum < 0;
  uint64_t m = sum < 0 ? uint64_t(-sum) : uint64_t(sum);
  v810_fp_rounding(m);
  // The 24 spare bits come off the exponent: 1.0 + 1.0 sums to 2^48, z is 15, and e = -24 - 15 +
  // 40 = 1, which is 2.0.
  return v810_fp_pack(m, emax - 24, sign);
}

// Flipping the sign leaves a reserved operand reserved, so v810_fp_add still catches it.
uint32_t v810_fp_sub(uint32_t a, uint32_t b) { return v810_fp_add(a, b ^ SIGN_BIT); }

uint32_t v810_fp_mul(uint32_t a, uint32_t b) {
  uint32_t sign = (a ^ b) >> 31;
  if (is_zero(a)) {
    // A reserved operand wins over a zero, so zero times reserved must not return zero.
    if (is_reserved(b)) {
      S.fpu_flags |= FPF_RESERVED;
      return RESERVED_RESULT;
    }
    return sign << 31;
  }
  if (is_reserved(a) || is_reserved(b)) {
    S.fpu_flags |= FPF_RESERVED;
    return RESERVED_RESULT;
  }
  if (is_zero(b)) return sign << 31;
  uint64_t p = uint64_t(significand(a)) * significand(b);
  v810_fp_rounding(p);
  // The product carries 46 fraction bits where pack expects 23, hence the - 23. 1.5 × 1.5 gives a
  // 48-bit product, z = 16 and e = 1, so 2.25.
  return v810_fp_pack(p, exponent(a) + exponent(b) - 23, sign);
}

uint32_t v810_fp_div(uint32_t a, uint32_t b) {
  uint32_t sign = (a ^ b) >> 31;
  if (is_zero(a)) {
    if (is_zero(b)) {
      // Zero by zero is invalid rather than reserved, so v810_fpu_arith_op still stores this
      // pattern.
      S.fpu_flags |= FPF_INVALID;
      return RESERVED_RESULT;
    }
    if (is_reserved(b)) {
      S.fpu_flags |= FPF_RESERVED;
      return RESERVED_RESULT;
    }
    return sign << 31;
  }
  // Tested before the zero divisor, so reserved by zero reports the reserved operand.
  if (is_reserved(a)) {
    S.fpu_flags |= FPF_RESERVED;
    return RESERVED_RESULT;
  }
  if (is_zero(b)) {
    S.fpu_flags |= FPF_DIVZERO;
    return sign << 31 | 0x7F800000;
  }
  if (is_reserved(b)) {
    S.fpu_flags |= FPF_RESERVED;
    return RESERVED_RESULT;
  }
  uint64_t dividend = uint64_t(significand(a)) << 24;
  uint64_t divisor = significand(b);
  uint64_t q = dividend / divisor;
  uint64_t r = dividend % divisor;
  // Guard and sticky bits from the remainder.
  uint64_t twice = r * 2;
  // The two bits say whether the remainder is above, at or below half the divisor, or zero. For
  // 1.0 / 3.0, q is 0xAAAAAA and the remainder 0x800000 is over half of 0xC00000, so low is 3 and
  // the quotient rounds up to 0xAAAAAB.
  uint64_t low = twice > divisor ? 3 : twice == divisor ? 2 : r ? 1 : 0;
  q = q << 2 | low;
  v810_fp_rounding(q);
  // The biases cancel in the subtraction; q is the significand ratio times 2^26, three bits more
  // than pack's 23.
  return v810_fp_pack(q, int32_t(biased_exponent(a)) - int32_t(biased_exponent(b)) - 3, sign);
}

// Returns -1, 0 or 1 for a below, equal to or above b, with +0 equal to -0. A reserved operand
// also returns 0, so the caller must test fpu_flags before using the result.
int32_t v810_fp_cmp(uint32_t a, uint32_t b) {
  if (is_reserved(a) || is_reserved(b)) {
    S.fpu_flags |= FPF_RESERVED;
    return 0;
  }
  bool a_negative = a & SIGN_BIT, b_negative = b & SIGN_BIT;
  if (is_zero(a) && is_zero(b)) return 0;
  if (is_zero(a)) return b_negative ? 1 : -1;
  if (is_zero(b)) return a_negative ? -1 : 1;
  // Normal operands: the magnitude order is the order of the patterns without their sign.
  uint32_t ma = a & ~SIGN_BIT, mb = b & ~SIGN_BIT;
  if (ma > mb) return a_negative ? -1 : 1;
  if (mb > ma) return b_negative ? 1 : -1;
  if (a_negative == b_negative) return 0;
  return a_negative ? -1 : 1;
}

uint32_t v810_fp_int_to_float(uint32_t v) {
  if (v == 0) return 0;
  uint32_t sign = v >> 31;
  // Negating as unsigned also works for 0x80000000, whose magnitude is 2^31.
  uint64_t m = sign ? uint64_t(uint32_t(0u - v)) : v;
  v810_fp_rounding(m);
  // E = 23 makes the scale 2^0. Only inexact can be flagged: 16777217 becomes 16777216.
  return v810_fp_pack(m, 23, sign);
}

uint32_t v810_fp_float_to_int(uint32_t v, bool truncate) {
  if (is_zero(v)) return 0;
  if (is_reserved(v)) {
    S.fpu_flags |= FPF_RESERVED;
    return RESERVED_RESULT;
  }
  bool negative = v & SIGN_BIT;
  int32_t E = exponent(v);
  uint32_t m = significand(v);
  uint32_t magnitude;
  // The significand is already an integer here, and a shift of at most 7 keeps it below 2^31.
  if (E >= 23 && E <= 30) {
    magnitude = m << (E - 23);
  } else if (E == 31 && (v & FRACTION_MASK) == 0) {
    // -2^31 is the one value with this exponent that fits an int32.
    if (negative) return 0x80000000;
    S.fpu_flags |= FPF_INVALID;
    return 0xFFFFFFFF;
  } else if (E >= 31) {
    S.fpu_flags |= FPF_INVALID;
    magnitude = 0xFFFFFFFF;
  } else {
    uint32_t sh = uint32_t(23 - E);
    // Magnitudes below 0.5 give 0 in both modes; 0.5 itself has sh = 24 and goes through the
    // rounding below.
    if (sh > 24) {
      magnitude = 0;
      S.fpu_flags |= FPF_INEXACT;
    } else {
      uint64_t low = (uint64_t(1) << sh) - 1;
      // The tie rule of v810_fp_rounding at the binary point: 2.5 becomes 2 and 3.5 becomes 4,
      // while truncation gives 2 and 3.
      uint64_t r = truncate ? (m & ~low) : ((m + (uint64_t(1) << (sh - 1)) - 1 + ((m >> sh) & 1)) & ~low);
      if (r != m) S.fpu_flags |= FPF_INEXACT;
      magnitude = uint32_t(r >> sh);
    }
  }
  return negative ? 0u - magnitude : magnitude;
}

namespace {

// Z, S, CY and OV from a floating-point result.
void set_float_flags(uint32_t result) {
  uint32_t psw = S.S_REG[PSW] & ~PSW_CONDITION_MASK;
  // A negative zero sets Z alone; OV ends up clear for every result.
  if (!is_zero(result)) psw |= (result & SIGN_BIT) ? (PSW_S | PSW_CY) : 0;
  else psw |= PSW_Z;
  S.S_REG[PSW] = psw;
}

}  // namespace

void v810_fpu_do_exception(int32_t &ts) {
  uint32_t f = S.fpu_flags;
  // The causes are ranked: a reserved operand hides the rest, and only without invalid or zero
  // division are underflow, inexact and overflow looked at, which can combine. PSW bits are only
  // added here, so they accumulate over instructions.
  if (f & FPF_RESERVED) {
    S.S_REG[PSW] |= PSW_FRO;
    // PC already stands past the 4-byte instruction; stepping back makes the exception entry see
    // the instruction's own address.
    S.PC -= 4;
    v810_raise(ts, FPU_HANDLER, FPU_RESERVED_CODE);
  } else if (f & FPF_INVALID) {
    S.S_REG[PSW] |= PSW_FIV;
  } else if (f & FPF_DIVZERO) {
    S.S_REG[PSW] |= PSW_FZD;
  } else {
    if (f & FPF_UNDERFLOW) S.S_REG[PSW] |= PSW_FUD;
    if (f & FPF_INEXACT) S.S_REG[PSW] |= PSW_FPR;
    if (f & FPF_OVERFLOW) {
      S.S_REG[PSW] |= PSW_FOV;
      S.PC -= 4;
      v810_raise(ts, FPU_HANDLER, FPU_OVERFLOW_CODE);
    }
  }
}

void v810_fpu_arith_op(int32_t &ts, uint32_t (*routine)(uint32_t, uint32_t), uint32_t reg2, uint32_t reg1) {
  v810_fp_clear_flags();
  uint32_t result = routine(S.P_REG[reg2], S.P_REG[reg1]);
  // A reserved operand leaves reg2 and the condition flags untouched. An overflow doesn't, so its
  // wrapped result is in the register before the trap is raised.
  if (!(S.fpu_flags & FPF_RESERVED)) {
    set_float_flags(result);
    S.P_REG[reg2] = result;
  }
  v810_fpu_do_exception(ts);
}

void v810_fpu_op(int32_t &ts, uint32_t subop, uint32_t reg1, uint32_t reg2) {
  uint32_t *R = S.P_REG;
  switch (subop) {
    case FPP_CMPF_S: {
      ts += CMPF_CYCLES;
      v810_fp_clear_flags();
      int32_t c = v810_fp_cmp(R[reg2], R[reg1]);
      if (!(S.fpu_flags & FPF_RESERVED)) {
        // Less-than sets S and CY together, as a borrowing subtraction would.
        uint32_t bits = c == 0 ? PSW_Z : c < 0 ? (PSW_S | PSW_CY) : 0;
        S.S_REG[PSW] = (S.S_REG[PSW] & ~PSW_CONDITION_MASK) | bits;
      }
      v810_fpu_do_exception(ts);
      break;
    }
    case FPP_CVT_WS:
      ts += CVT_WS_CYCLES;
      v810_fp_clear_flags();
      // Written without a test, since every integer pattern is a legal operand and the reserved
      // flag can't arise.
      R[reg2] = v810_fp_int_to_float(R[reg1]);
      set_float_flags(R[reg2]);
      v810_fpu_do_exception(ts);
      break;
    case FPP_CVT_SW:
    case FPP_TRNC_SW: {
      ts += subop == FPP_CVT_SW ? CVT_SW_CYCLES : TRNC_SW_CYCLES;
      v810_fp_clear_flags();
      uint32_t result = v810_fp_float_to_int(R[reg1], subop == FPP_TRNC_SW);
      if (!(S.fpu_flags & FPF_RESERVED)) {
        R[reg2] = result;
        // CY is left out of the mask and so survives a conversion to integer, unlike in the other
        // operations.
        uint32_t psw = S.S_REG[PSW] & ~(PSW_Z | PSW_S | PSW_OV);
        S.S_REG[PSW] = psw | (result == 0 ? PSW_Z : 0) | ((result >> 31) ? PSW_S : 0);
      }
      v810_fpu_do_exception(ts);
      break;
    }
    case FPP_ADDF_S:
      ts += ADDF_CYCLES;
      v810_fpu_arith_op(ts, v810_fp_add, reg2, reg1);
      break;
    case FPP_SUBF_S:
      ts += SUBF_CYCLES;
      v810_fpu_arith_op(ts, v810_fp_sub, reg2, reg1);
      break;
    case FPP_MULF_S:
      ts += MULF_CYCLES;
      v810_fpu_arith_op(ts, v810_fp_mul, reg2, reg1);
      break;
    case FPP_DIVF_S:
      ts += DIVF_CYCLES;
      v810_fpu_arith_op(ts, v810_fp_div, reg2, reg1);
      break;
    default:  // reserved sub-opcodes
      // The caller advanced PC past both halfwords, so it is moved back before the exception is
      // raised.
      S.PC -= 4;
      ts += 1;
      v810_raise(ts, RESERVED_OPCODE_HANDLER, RESERVED_OPCODE_CODE);
      break;
  }
}
