// The V810 floating-point unit: results, rounding, PSW flags, exceptions and costs of the FPP
// sub-opcodes, checked against the host's IEEE single precision where the two must agree.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cmath>
#include <random>

#include "tests/cpu/v810_fixture.h"

using namespace v810test;

namespace {

// Runs FPP instructions on a simulated machine and compares r2, PSW, ECR, EIPC and cycle counts
// with expected values. Four of the tests go through run_fpp, which sets up the machine, runs one
// instruction and collects an FpResult. The expectations come from a table of worked cases, from
// the host's own float arithmetic, or from a table of costs. The last test assembles its own
// sequence, because sticky flags and the effect on the following instruction need more than one
// instruction.
constexpr uint32_t CODE = 0x1000;
constexpr uint32_t PSW_Z = 1, PSW_S = 2, PSW_OV = 4, PSW_CY = 8;
constexpr uint32_t FPR = 1u << 4, FUD = 1u << 5, FOV = 1u << 6, FZD = 1u << 7, FIV = 1u << 8,
                   FRO = 1u << 9;
constexpr uint32_t FP_FLAGS = FPR | FUD | FOV | FZD | FIV | FRO;

enum Subop : uint32_t {
  CMPF = 0x00, CVT_WS = 0x02, CVT_SW = 0x03, ADDF = 0x04, SUBF = 0x05, MULF = 0x06, DIVF = 0x07,
  TRNC_SW = 0x0B
};

struct FpResult {
  uint32_t r2;
  uint32_t psw;
  // The trailing rule holds because run_fpp writes 0 to ECR before the run.
  uint32_t ecr;  // 0 when no exception was taken
  uint32_t eipc;
  // Counted from the fetch of the instruction to the fetch of the stop that was reached. It stays
  // 0 if none of the three stops was fetched.
  int32_t cycles;
};

// Runs "subop r1, r2" once with r2 = a and r1 = b; an exception handler at 0xFFFFFF60 or 0xFFFFFF90 stops.
FpResult run_fpp(uint32_t subop, uint32_t a, uint32_t b, uint32_t psw_before = 0) {
  setup_machine();
  V810Asm asm_(CODE);
  asm_.label("insn");
  asm_.fpp(subop, R1, R2);
  asm_.label("end");
  stop(asm_);
  asm_.org(0xFFFFFF60);
  asm_.label("fpu_handler");
  stop(asm_);
  asm_.org(0xFFFFFF90);
  asm_.label("reserved_handler");
  stop(asm_);
  load(asm_, CODE);
  v810_set_sr(4, 0);
  v810_set_sr(5, psw_before);
  // The left operand goes to r2, which also receives the result, and the right one to r1. SUBF is
  // therefore a - b and DIVF a / b: the case with a = 1.0 and b = 0 gives infinity.
  v810_set_pr(1, b);
  v810_set_pr(2, a);
  run();
  FpResult r{reg(2), psw(), v810_get_sr(4), v810_get_sr(0), 0};
  int32_t start = fetch_time(CODE);
  // One run reaches one of the three stops, and fetch_time is negative for an address that was not
  // fetched. The loop therefore finds out by itself whether the instruction completed or which
  // exception it took.
  for (const char *l : {"end", "fpu_handler", "reserved_handler"}) {
    int32_t t = fetch_time(asm_.address_of(l));
    if (t >= 0) r.cycles = t - start;
  }
  return r;
}

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
float flt(uint32_t b) { return std::bit_cast<float>(b); }

// The condition flags that go with a floating-point result. The sign is masked off for the zero
// test, so 0x80000000 (-0) gives Z alone, while 0xBF800000 (-1) gives S and CY together.
uint32_t condition_of(uint32_t result) {
  if ((result & 0x7FFFFFFF) == 0) return PSW_Z;
  return (result >> 31) ? (PSW_S | PSW_CY) : 0;
}

struct Case {
  const char *name;
  uint32_t subop, a, b;
  // What r2 holds afterwards. For CMPF and for the reserved-operand cases this is a itself, since
  // neither writes the register.
  uint32_t result;
  uint32_t flags;    // FP flags and condition flags expected in PSW
  uint32_t ecr = 0;  // exception code, 0 for none
};

TEST(V810Fpu, WorkedCasesWithTheirFlagsAndExceptions) {
  // An overflow leaves the exponent reduced by 192: 2^127 * 4 is 2^129 with biased exponent 256,
  // which is stored as 64, giving 0x20000000. An integer conversion out of range gives 0xFFFFFFFF
  // for a positive operand and 1 for a negative one. Of the cases here, the overflows and the
  // reserved operands carry an exception code. Underflow, division by zero and invalid results
  // only set their flags.
  const Case cases[] = {
      {"1 + 2^-24 ties to even", ADDF, 0x3F800000, 0x33800000, 0x3F800000, FPR},
      {"1 + 2^-23 exact", ADDF, 0x3F800000, 0x34000000, 0x3F800001, 0},
      {"1 + 3*2^-24 rounds up", ADDF, 0x3F800000, 0x34400000, 0x3F800002, FPR},
      {"1.5 - 1.5 is +0", SUBF, 0x3FC00000, 0x3FC00000, 0, PSW_Z},
      {"-0 + -0 is -0", ADDF, 0x80000000, 0x80000000, 0x80000000, PSW_Z},
      {"+0 + -0 is +0", ADDF, 0x00000000, 0x80000000, 0, PSW_Z},
      {"-0 - +0 is -0", SUBF, 0x80000000, 0x00000000, 0x80000000, PSW_Z},
      {"x + -x is +0", ADDF, 0xC0490FDB, 0x40490FDB, 0, PSW_Z},
      {"2^127 * 4 overflows wrapped", MULF, 0x7F000000, 0x40800000, 0x20000000, FOV, 0xFF64},
      {"2^127 + 2^127 overflows wrapped", ADDF, 0x7F000000, 0x7F000000, 0x1F800000, FOV, 0xFF64},
      {"-2^127 * 4 overflows negative", MULF, 0xFF000000, 0x40800000, 0xA0000000, FOV | PSW_S | PSW_CY,
       0xFF64},
      {"2^-100 squared underflows", MULF, 0x0D800000, 0x0D800000, 0, FUD | FPR | PSW_Z},
      {"-2^-100 * 2^-100 underflows to -0", MULF, 0x8D800000, 0x0D800000, 0x80000000, FUD | FPR | PSW_Z},
      {"2^-126 / 2 underflows", DIVF, 0x00800000, 0x40000000, 0, FUD | FPR | PSW_Z},
      {"1 / 0 is infinity", DIVF, 0x3F800000, 0x00000000, 0x7F800000, FZD},
      {"-1 / 0 is -infinity", DIVF, 0xBF800000, 0x00000000, 0xFF800000, FZD | PSW_S | PSW_CY},
      {"0 / 0 is invalid", DIVF, 0x00000000, 0x00000000, 0xFFFFFFFF, FIV | PSW_S | PSW_CY},
      {"0 / 5 is +0", DIVF, 0x00000000, 0x40A00000, 0, PSW_Z},
      {"-0 / 5 is -0", DIVF, 0x80000000, 0x40A00000, 0x80000000, PSW_Z},
      {"1 / 3", DIVF, 0x3F800000, 0x40400000, 0x3EAAAAAB, FPR},
      {"0 * -3 is -0", MULF, 0x00000000, 0xC0400000, 0x80000000, PSW_Z},
      {"denormal operand", ADDF, 0x3F800000, 0x00000001, 0x3F800000, FRO, 0xFF60},
      {"infinity operand", MULF, 0x3F800000, 0x7F800000, 0x3F800000, FRO, 0xFF60},
      {"NaN operand", SUBF, 0x7FC00000, 0x3F800000, 0x7FC00000, FRO, 0xFF60},
      {"0 * infinity", MULF, 0x00000000, 0x7F800000, 0x00000000, FRO, 0xFF60},
      {"0 / denormal", DIVF, 0x00000000, 0x00000001, 0x00000000, FRO, 0xFF60},
      {"denormal compare", CMPF, 0x00400000, 0x3F800000, 0x00400000, FRO, 0xFF60},
      {"CVT.SW 2.5", CVT_SW, 0, 0x40200000, 2, FPR},
      {"CVT.SW 3.5", CVT_SW, 0, 0x40600000, 4, FPR},
      {"CVT.SW -2.5", CVT_SW, 0, 0xC0200000, uint32_t(-2), FPR | PSW_S},
      {"CVT.SW 0.5", CVT_SW, 7, 0x3F000000, 0, FPR | PSW_Z},
      {"CVT.SW -0.5", CVT_SW, 7, 0xBF000000, 0, FPR | PSW_Z},
      {"CVT.SW 1.5", CVT_SW, 0, 0x3FC00000, 2, FPR},
      {"CVT.SW -1.5", CVT_SW, 0, 0xBFC00000, uint32_t(-2), FPR | PSW_S},
      {"CVT.SW 0.75", CVT_SW, 0, 0x3F400000, 1, FPR},
      {"CVT.SW 2^-30", CVT_SW, 0, 0x30800000, 0, FPR | PSW_Z},
      {"CVT.SW 2^31 invalid", CVT_SW, 0, 0x4F000000, 0xFFFFFFFF, FIV | PSW_S},
      {"CVT.SW -2^31", CVT_SW, 0, 0xCF000000, 0x80000000, PSW_S},
      {"CVT.SW -2^32 invalid", CVT_SW, 0, 0xCF800000, 1, FIV},
      {"CVT.SW -2^31 - 256 invalid", CVT_SW, 0, 0xCF000001, 1, FIV},
      {"CVT.SW 2^30 + 64", CVT_SW, 0, 0x4E800001, 0x40000080, 0},
      {"CVT.SW -0", CVT_SW, 5, 0x80000000, 0, PSW_Z},
      {"TRNC.SW -2.7", TRNC_SW, 0, 0xC02CCCCD, uint32_t(-2), FPR | PSW_S},
      {"TRNC.SW 1.5", TRNC_SW, 0, 0x3FC00000, 1, FPR},
      {"TRNC.SW -1.5", TRNC_SW, 0, 0xBFC00000, uint32_t(-1), FPR | PSW_S},
      {"TRNC.SW 2.5", TRNC_SW, 0, 0x40200000, 2, FPR},
      {"TRNC.SW -0.5", TRNC_SW, 0, 0xBF000000, 0, FPR | PSW_Z},
      {"TRNC.SW 2^31 invalid", TRNC_SW, 0, 0x4F000000, 0xFFFFFFFF, FIV | PSW_S},
      {"CVT.WS 16777217", CVT_WS, 0, 16777217, 0x4B800000, FPR},
      {"CVT.WS INT_MIN", CVT_WS, 0, 0x80000000, 0xCF000000, PSW_S | PSW_CY},
      {"CVT.WS INT_MAX", CVT_WS, 0, 0x7FFFFFFF, 0x4F000000, FPR},
      {"CVT.WS -1", CVT_WS, 0, 0xFFFFFFFF, 0xBF800000, PSW_S | PSW_CY},
      {"CVT.WS 0", CVT_WS, 9, 0, 0, PSW_Z},
      {"CVT.WS 16777219 ties to even", CVT_WS, 0, 16777219, 0x4B800002, FPR},
      {"CMPF +0 against -0", CMPF, 0x00000000, 0x80000000, 0x00000000, PSW_Z},
      {"CMPF -1 against 2", CMPF, 0xBF800000, 0x40000000, 0xBF800000, PSW_S | PSW_CY},
      {"CMPF 2 against -1", CMPF, 0x40000000, 0xBF800000, 0x40000000, 0},
      {"CMPF -2 against -1", CMPF, 0xC0000000, 0xBF800000, 0xC0000000, PSW_S | PSW_CY},
      {"CMPF 0 against 1", CMPF, 0x00000000, 0x3F800000, 0x00000000, PSW_S | PSW_CY},
      {"CMPF 0 against -1", CMPF, 0x80000000, 0xBF800000, 0x80000000, 0},
      {"CMPF -1 against 0", CMPF, 0xBF800000, 0x00000000, 0xBF800000, PSW_S | PSW_CY},
      {"CMPF equal", CMPF, 0x40490FDB, 0x40490FDB, 0x40490FDB, PSW_Z},
  };
  for (const Case &c : cases) {
    // OV and CY set before, to see which of them the instruction writes.
    FpResult r = run_fpp(c.subop, c.a, c.b, PSW_OV | PSW_CY);
    EXPECT_EQ(r.r2, c.result) << c.name;
    uint32_t expect_psw = c.flags;
    // A reserved operand ends the instruction before it writes the condition flags, so the OV and
    // CY set beforehand must still be there.
    bool keeps_conditions = (c.flags & FRO) != 0;
    // Conversions to integer write Z, S and OV but leave CY alone. CVT.SW of -2.5 therefore ends
    // with S and the old CY, whereas CVT.WS of -1 sets CY itself.
    bool keeps_cy = c.subop == CVT_SW || c.subop == TRNC_SW;
    if (keeps_conditions) expect_psw |= PSW_OV | PSW_CY;
    if (keeps_cy && !keeps_conditions) expect_psw |= PSW_CY;
    if (c.ecr) expect_psw = (expect_psw & 0xFFFF) | (1u << 14) | (1u << 12);  // EP and ID after the entry
    EXPECT_EQ(r.psw & (FP_FLAGS | 0xF | (1u << 14) | (1u << 12)), expect_psw) << c.name;
    EXPECT_EQ(r.ecr, c.ecr) << c.name;
    if (c.ecr) {
      // EIPC names the faulting instruction itself, not the one after it.
      EXPECT_EQ(r.eipc, CODE) << c.name;
    }
  }
}

// Random operand pairs whose exact results the host computes: normal single-precision operands with
// results inside the normal range, so the host's round-to-nearest-even must match bit for bit.
TEST(V810Fpu, ArithmeticMatchesHostSinglePrecision) {
  // A fixed seed makes the operand sequence the same on each run, so a failing pair can be
  // reproduced.
  std::mt19937 rng(810);
  auto random_float = [&rng](int exp_lo, int exp_hi) {
    uint32_t sign = rng() & 1;
    uint32_t exp = uint32_t(exp_lo + int(rng() % uint32_t(exp_hi - exp_lo + 1)));
    uint32_t frac = rng() & 0x7FFFFF;
    // The mask keeps the top 11 fraction bits. Two such operands have 12-bit significands, whose
    // product fits the 24 bits of a float exactly.
    if (rng() % 4 == 0) frac &= 0x7FF000;  // short fractions make exact results and ties
    return sign << 31 | exp << 23 | frac;
  };
  int checked = 0;
  for (int i = 0; i < 400; i++) {
    uint32_t subop = ADDF + uint32_t(i % 4);
    // Biased exponents 100 to 150 cover 2^-27 up to just below 2^24. Products and quotients then
    // stay between about 2^-54 and 2^51, far from overflow and underflow.
    uint32_t a = random_float(100, 150);
    // For sums and differences, b's exponent lies within 20 of a's. The significands overlap, and
    // the exact result needs at most 45 bits, which a double holds.
    uint32_t b = subop <= SUBF ? random_float(int(((a >> 23) & 0xFF)) - 20, int(((a >> 23) & 0xFF)) + 20)
                               : random_float(100, 150);
    double da = flt(a), db = flt(b), exact;
    float host;
    switch (subop) {
      case ADDF: host = flt(a) + flt(b); exact = da + db; break;
      case SUBF: host = flt(a) - flt(b); exact = da - db; break;
      case MULF: host = flt(a) * flt(b); exact = da * db; break;
      default: host = flt(a) / flt(b); exact = 0; break;
    }
    // A quotient may have no exact double, so it is checked backwards: host * db is exact in
    // double (24 + 24 bits) and equals da only if the division left no remainder. The other
    // operations compare with their exact double result.
    bool inexact = subop == DIVF ? double(host) * db != da : double(host) != exact;
    FpResult r = run_fpp(subop, a, b);
    EXPECT_EQ(r.r2, bits(host)) << "subop " << subop << " a " << std::hex << a << " b " << b;
    uint32_t expect_psw = condition_of(bits(host)) | (inexact ? FPR : 0);
    EXPECT_EQ(r.psw & (FP_FLAGS | 0xF), expect_psw) << "subop " << subop << " a " << std::hex << a << " b " << b;
    checked++;
  }
  EXPECT_EQ(checked, 400);
}

TEST(V810Fpu, ConversionsMatchHostRounding) {
  std::mt19937 rng(1995);
  for (int i = 0; i < 200; i++) {
    // The random shift spreads the magnitudes. Small values convert exactly, while values needing
    // more than 24 significant bits must round and set FPR.
    int32_t v = int32_t(rng()) >> (rng() % 31);
    FpResult r = run_fpp(CVT_WS, 0, uint32_t(v));
    float host = float(v);
    EXPECT_EQ(r.r2, bits(host)) << v;
    EXPECT_EQ((r.psw & FPR) != 0, double(host) != double(v)) << v;
    // Biased exponents 100 to 156 keep the magnitude below 2^30, so both conversions fit an
    // int32_t and the invalid case stays out of this test.
    uint32_t f = (rng() & 0x80000000) | (uint32_t(100 + rng() % 57) << 23) | (rng() & 0x7FFFFF);
    FpResult c = run_fpp(CVT_SW, 0, f);
    // nearbyint follows the host's rounding mode, by default nearest with ties to even, as CVT.SW
    // does. TRNC.SW below is held against trunc instead.
    EXPECT_EQ(c.r2, uint32_t(int32_t(std::nearbyint(flt(f))))) << std::hex << f;
    FpResult t = run_fpp(TRNC_SW, 0, f);
    EXPECT_EQ(t.r2, uint32_t(int32_t(std::trunc(flt(f))))) << std::hex << f;
  }
}

TEST(V810Fpu, CostsPerSubopcodeAfterTheSecondHalfword) {
  struct Cost {
    uint32_t subop;
    int32_t cycles;
  } costs[] = {{CMPF, 7}, {CVT_WS, 6}, {CVT_SW, 9}, {ADDF, 9}, {SUBF, 12}, {MULF, 8}, {DIVF, 44},
               {TRNC_SW, 8}, {0x01, 1}, {0x08, 1}, {0x09, 1}, {0x0A, 1}, {0x0C, 1}, {0x3F, 1}};
  for (const Cost &c : costs) {
    FpResult r = run_fpp(c.subop, 0x3F800000, 0x40000000);
    // The 2 is the second halfword's share, so ADDF takes 2 + 9 = 11 cycles in all.
    EXPECT_EQ(r.cycles, 2 + c.cycles) << c.subop;
    // A cost of 1 marks the sub-opcodes that do not exist. They must end in the
    // reserved-instruction handler with r2 untouched.
    if (c.cycles == 1) {
      EXPECT_EQ(r.ecr, 0xFF90u) << c.subop;
      EXPECT_EQ(r.eipc, CODE) << c.subop;
      EXPECT_EQ(r.r2, 0x3F800000u) << c.subop;
    }
  }
}

TEST(V810Fpu, FloatingPointFlagsAreStickyAndTheInstructionIsLong) {
  setup_machine();
  V810Asm a(CODE);
  a.addf_s(R1, R2);      // 1 + 2^-24: FPR
  // 0 + 0 raises no flag. If an FPP instruction overwrote the FP flags instead of adding to them,
  // FPR from the first addition would be lost here.
  a.addf_s(R3, R4);      // exact
  a.label("ld");
  a.ld_w(0x2000, R0, R5);  // after a long instruction: no load extras
  a.addf_s(R3, R4);
  a.label("bz");
  a.bz("end");           // flag penalty after FPP
  a.label("end");
  stop(a);
  load(a, CODE);
  v810_set_sr(5, 0);
  v810_set_pr(1, 0x33800000);
  v810_set_pr(2, 0x3F800000);
  v810_set_pr(3, 0);
  v810_set_pr(4, 0);
  run();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(psw() & FP_FLAGS, FPR);
  EXPECT_EQ(fetch_time(a.address_of("ld") + 4) - fetch_time(a.address_of("ld")), 3);
  // The last sum is 0, so BZ is taken: 3 cycles, plus 2 for reading flags straight after the
  // instruction that set them.
  EXPECT_EQ(fetch_time(a.address_of("end")) - fetch_time(a.address_of("bz")), 5);
}

}  // namespace
