// The V810 integer core: reset, instructions with flags and cycles, sequencing, the event protocol,
// exceptions, interrupts, HALT, TRAP and the "V810" state section.
#include "cpu/v810.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "core/state.h"
#include "tests/cpu/v810_fixture.h"

using namespace v810test;

namespace {

// Runs short assembled programs on the fixture's simulated bus and checks registers, PSW, bus
// accesses and time. A typical test assembles code with labels, calls load, presets registers and
// PSW, calls run, and then reads the results back. Costs come from the fetch times of two labels,
// and the fixture's log, event_calls and on_write or on_event hooks expose bus traffic and the
// event protocol. Table tests call setup_machine for each case so that nothing carries over from
// the one before. The later tests save and load the CPU state, some of them after patching single
// records in the buffer.
constexpr uint32_t CODE = 0x1000;
constexpr uint32_t DATA = 0x2000;
constexpr uint32_t PSW_Z = 1, PSW_S = 2, PSW_OV = 4, PSW_CY = 8;
// The interrupt mask level sits above these, in bits 16 to 19, which is why the tests write it as
// a number shifted by 16.
constexpr uint32_t PSW_ID = 1u << 12, PSW_AE = 1u << 13, PSW_EP = 1u << 14, PSW_NP = 1u << 15;

// Cycles from the fetch at one label to the fetch at another. Both labels must have been reached:
// fetch_time gives -1 for an address that was not fetched, and the difference would then mean
// nothing.
int32_t cost(V810Asm &a, const char *from, const char *to) {
  return fetch_time(a.address_of(to)) - fetch_time(a.address_of(from));
}

// Assembles "body" at CODE between the labels "insn" and "end" (the stop instruction) and runs it.
template <typename F>
void run_body(V810Asm &a, F body) {
  a.label("insn");
  body(a);
  a.label("end");
  stop(a);
  load(a, CODE);
  // Load and run follow each other directly here, so a test that presets registers or PSW between
  // them spells out the steps itself.
  run();
}

using V810Core = V810Test;

TEST_F(V810Core, ResetValuesAndTheFirstFetchAtTheResetVector) {
  V810Asm a(0xFFFFFFF0);
  a.stsr(SR_PSW, R1);
  a.stsr(SR_ECR, R2);
  a.stsr(SR_PIR, R3);
  a.stsr(SR_TKCR, R4);
  stop(a);
  ASSERT_TRUE(a.link());
  load(a, 0xFFFFFFF0);
  v810_reset();  // reset itself sets the PC
  EXPECT_EQ(v810_get_pc(), 0xFFFFFFF0u);
  run();
  ASSERT_TRUE(stopped);
  ASSERT_FALSE(log.empty());
  // The first bus access of the run must be the halfword fetch at the reset vector, at time 0,
  // with nothing read before it.
  EXPECT_EQ(log[0].kind, "r16");
  EXPECT_EQ(log[0].address, 0xFFFFFFF0u);
  EXPECT_EQ(log[0].ts, 0);
  // Reset leaves only NP set. In that state an exception is fatal and interrupts are refused, so
  // tests that expect either one clear PSW first.
  EXPECT_EQ(reg(1), 0x8000u);
  EXPECT_EQ(reg(2), 0xFFF0u);
  EXPECT_EQ(reg(3), 0x8100u);
  EXPECT_EQ(reg(4), 0xE0u);
  EXPECT_EQ(v810_get_halted(), 0);
}

TEST_F(V810Core, RegisterZeroReadsZeroAfterAWrite) {
  V810Asm a(CODE);
  run_body(a, [](V810Asm &a) {
    a.mov_imm(5, R0);
    a.mov(R0, R2);
    // Had the write of 5 to r0 stuck, this would give 12 instead of 7.
    a.movea(7, R0, R3);
  });
  EXPECT_EQ(reg(2), 0u);
  EXPECT_EQ(reg(3), 7u);
  // The register access from outside must follow the same rule as the instructions.
  v810_set_pr(0, 99);
  EXPECT_EQ(v810_get_pr(0), 0u);
}

// One instruction on r1 (source) and r2 (destination) with preset values and flags.
struct AluCase {
  const char *name;
  void (*emit)(V810Asm &);
  uint32_t r1, r2, psw_before;
  // The expected r2, and the low four PSW bits after the instruction.
  uint32_t result, flags;
  int32_t cycles;
  // The high word of a product or the remainder of a division. It is compared only where check_r30
  // is set.
  uint32_t r30 = 0;
  bool check_r30 = false;
};

TEST_F(V810Core, ArithmeticLogicAndShiftsSetResultFlagsAndCycles) {
  // Shift counts use five bits, so 33 shifts by 1 and 32 by 0, and a shift by 0 clears CY. MUL
  // sets OV when the high word is not the sign extension of the low one: 0x40000000 * 2 leaves
  // 0x80000000 with a high word of 0. DIV truncates toward zero, so -7 / 2 gives -3 with remainder
  // -1. Logical operations clear OV and keep CY, and MOV changes no flags.
  const AluCase cases[] = {
      {"ADD overflow", [](V810Asm &a) { a.add(R1, R2); }, 1, 0x7FFFFFFF, 0, 0x80000000, PSW_OV | PSW_S, 1},
      {"ADD carry to zero", [](V810Asm &a) { a.add(R1, R2); }, 1, 0xFFFFFFFF, 0, 0, PSW_CY | PSW_Z, 1},
      {"SUB borrow", [](V810Asm &a) { a.sub(R1, R2); }, 2, 1, 0, 0xFFFFFFFF, PSW_CY | PSW_S, 1},
      {"SUB overflow", [](V810Asm &a) { a.sub(R1, R2); }, 1, 0x80000000, 0, 0x7FFFFFFF, PSW_OV, 1},
      {"CMP equal keeps r2", [](V810Asm &a) { a.cmp(R1, R2); }, 5, 5, 0, 5, PSW_Z, 1},
      {"CMP less", [](V810Asm &a) { a.cmp(R1, R2); }, 6, 5, 0, 5, PSW_S | PSW_CY, 1},
      {"SHL by 0 clears CY", [](V810Asm &a) { a.shl(R1, R2); }, 0, 1, PSW_CY, 1, 0, 1},
      {"SHL out of bit 31", [](V810Asm &a) { a.shl(R1, R2); }, 1, 0x80000001, 0, 2, PSW_CY, 1},
      {"SHL by 33 is by 1", [](V810Asm &a) { a.shl(R1, R2); }, 33, 3, 0, 6, 0, 1},
      {"SHR by 31", [](V810Asm &a) { a.shr(R1, R2); }, 31, 0x80000000, 0, 1, 0, 1},
      {"SHR by 32 is by 0", [](V810Asm &a) { a.shr(R1, R2); }, 32, 0x80000000, PSW_CY, 0x80000000, PSW_S, 1},
      {"SHR carry", [](V810Asm &a) { a.shr(R1, R2); }, 1, 3, 0, 1, PSW_CY, 1},
      {"SAR by 31", [](V810Asm &a) { a.sar(R1, R2); }, 31, 0x80000000, 0, 0xFFFFFFFF, PSW_S, 1},
      {"SAR carry", [](V810Asm &a) { a.sar(R1, R2); }, 2, 0x80000002, 0, 0xE0000000, PSW_S | PSW_CY, 1},
      {"MUL 0x10000 squared", [](V810Asm &a) { a.mul(R1, R2); }, 0x10000, 0x10000, PSW_CY, 0,
       PSW_Z | PSW_OV | PSW_CY, 13, 1, true},
      {"MUL -1 by 1", [](V810Asm &a) { a.mul(R1, R2); }, 1, 0xFFFFFFFF, 0, 0xFFFFFFFF, PSW_S, 13,
       0xFFFFFFFF, true},
      {"MUL -3 by 5", [](V810Asm &a) { a.mul(R1, R2); }, 5, 0xFFFFFFFD, 0, 0xFFFFFFF1, PSW_S, 13,
       0xFFFFFFFF, true},
      {"MUL sign change overflows", [](V810Asm &a) { a.mul(R1, R2); }, 2, 0x40000000, 0, 0x80000000,
       PSW_S | PSW_OV, 13, 0, true},
      {"MULU max", [](V810Asm &a) { a.mulu(R1, R2); }, 0xFFFFFFFF, 0xFFFFFFFF, 0, 1, PSW_OV, 13,
       0xFFFFFFFE, true},
      {"MULU no overflow", [](V810Asm &a) { a.mulu(R1, R2); }, 2, 0x80000000 >> 1, 0, 0x80000000, PSW_S, 13,
       0, true},
      {"DIV -7 by 2", [](V810Asm &a) { a.div(R1, R2); }, 2, uint32_t(-7), 0, uint32_t(-3), PSW_S, 38,
       uint32_t(-1), true},
      {"DIV 7 by -2", [](V810Asm &a) { a.div(R1, R2); }, uint32_t(-2), 7, 0, uint32_t(-3), PSW_S, 38, 1,
       true},
      {"DIV INT_MIN by -1", [](V810Asm &a) { a.div(R1, R2); }, 0xFFFFFFFF, 0x80000000, 0, 0x80000000,
       PSW_OV | PSW_S, 38, 0, true},
      {"DIV exact to zero", [](V810Asm &a) { a.div(R1, R2); }, 5, 0, PSW_OV | PSW_CY, 0, PSW_Z | PSW_CY, 38,
       0, true},
      {"DIVU max by 2", [](V810Asm &a) { a.divu(R1, R2); }, 2, 0xFFFFFFFF, 0, 0x7FFFFFFF, 0, 36, 1, true},
      {"DIVU sign bit", [](V810Asm &a) { a.divu(R1, R2); }, 1, 0x80000000, 0, 0x80000000, PSW_S, 36, 0, true},
      {"OR keeps CY", [](V810Asm &a) { a.or_(R1, R2); }, 0x0F, 0xF0, 0xF, 0xFF, PSW_CY, 1},
      {"AND to zero", [](V810Asm &a) { a.and_(R1, R2); }, 0x0F, 0xF0, 0xF, 0, PSW_Z | PSW_CY, 1},
      {"XOR sign", [](V810Asm &a) { a.xor_(R1, R2); }, 0, 0x80000000, PSW_OV, 0x80000000, PSW_S, 1},
      {"NOT zero", [](V810Asm &a) { a.not_(R1, R2); }, 0, 1234, 0, 0xFFFFFFFF, PSW_S, 1},
      {"MOV imm5 -16", [](V810Asm &a) { a.mov_imm(-16, R2); }, 0, 0, PSW_Z, 0xFFFFFFF0, PSW_Z, 1},
      {"ADD imm5 -1 to 0", [](V810Asm &a) { a.add_imm(-1, R2); }, 0, 0, 0, 0xFFFFFFFF, PSW_S, 1},
      {"ADD imm5 -1 to 1", [](V810Asm &a) { a.add_imm(-1, R2); }, 0, 1, 0, 0, PSW_Z | PSW_CY, 1},
      {"CMP imm5 -16", [](V810Asm &a) { a.cmp_imm(-16, R2); }, 0, 0xFFFFFFF0, 0, 0xFFFFFFF0, PSW_Z, 1},
      {"SHL imm5 31", [](V810Asm &a) { a.shl_imm(31, R2); }, 0, 3, 0, 0x80000000, PSW_S | PSW_CY, 1},
      {"SHR imm5 0", [](V810Asm &a) { a.shr_imm(0, R2); }, 0, 0x80000000, PSW_CY, 0x80000000, PSW_S, 1},
      {"SAR imm5 4", [](V810Asm &a) { a.sar_imm(4, R2); }, 0, 0x80000018, 0, 0xF8000001, PSW_S | PSW_CY, 1},
      {"MOVEA sign-extends", [](V810Asm &a) { a.movea(0xFFFF, R1, R2); }, 0x10000, 0, 0, 0xFFFF, 0, 3},
      {"ADDI carry", [](V810Asm &a) { a.addi(-1, R1, R2); }, 1, 0, 0, 0, PSW_Z | PSW_CY, 3},
      {"ORI zero-extends", [](V810Asm &a) { a.ori(0x8000, R1, R2); }, 0, 0, PSW_CY | PSW_OV, 0x8000, PSW_CY, 3},
      {"ANDI clears S", [](V810Asm &a) { a.andi(0xFFFF, R1, R2); }, 0xFFFFFFFF, 0, PSW_CY, 0xFFFF, PSW_CY, 3},
      {"ANDI zero", [](V810Asm &a) { a.andi(0x00FF, R1, R2); }, 0xFF00, 0, 0, 0, PSW_Z, 3},
      {"XORI", [](V810Asm &a) { a.xori(1, R1, R2); }, 0x80000000, 0, 0, 0x80000001, PSW_S, 3},
      {"MOVHI", [](V810Asm &a) { a.movhi(0x1234, R1, R2); }, 0x5678, 0, 0, 0x12345678, 0, 3},
  };
  for (const AluCase &c : cases) {
    setup_machine();
    V810Asm a(CODE);
    a.label("insn");
    c.emit(a);
    a.label("end");
    stop(a);
    load(a, CODE);
    v810_set_pr(1, c.r1);
    v810_set_pr(2, c.r2);
    // A pattern that none of the expected values matches, so an r30 that was never written cannot
    // pass for a remainder or high word of 0.
    v810_set_pr(30, 0x5A5A5A5A);
    v810_set_sr(5, c.psw_before);
    run();
    ASSERT_TRUE(stopped) << c.name;
    EXPECT_EQ(reg(2), c.result) << c.name;
    EXPECT_EQ(psw() & 0xF, c.flags) << c.name;
    EXPECT_EQ(cost(a, "insn", "end"), c.cycles) << c.name;
    if (c.check_r30) {
      EXPECT_EQ(reg(30), c.r30) << c.name;
    }
  }
}

// OV and CY of an addition or subtraction as later instructions find them: a logical result clears
// OV and keeps CY, a multiply keeps CY, a shift sets CY, and SETF, Bcond and STSR read them.
struct FlagSequenceCase {
  const char *name;
  void (*emit)(V810Asm &);
  uint32_t r1, r2;
  uint32_t flags;  // PSW condition bits at the end
  uint32_t r3;     // what the sequence leaves in r3 (r3 starts at 0)
};

TEST_F(V810Core, FlagsOfAdditionsAndSubtractionsReachLaterInstructions) {
  // Each case ends in two checks: the final PSW and what a reader saw through r3. For example, CMP
  // of 0x80000000 with 1 gives 0x7FFFFFFF with OV set and S clear. S differs from OV, so BGE falls
  // through and MOV puts 1 in r3, while PSW still shows OV.
  const FlagSequenceCase cases[] = {
      {"ADD overflow, OR clears OV", [](V810Asm &a) { a.add(R1, R2); a.or_(R0, R2); }, 1, 0x7FFFFFFF, PSW_S, 0},
      {"ADD carry, AND keeps CY", [](V810Asm &a) { a.add(R1, R2); a.and_(R2, R2); }, 1, 0xFFFFFFFF,
       PSW_Z | PSW_CY, 0},
      {"SUB overflow, XOR clears OV", [](V810Asm &a) { a.sub(R1, R2); a.xor_(R0, R2); }, 1, 0x80000000, 0, 0},
      {"CMP borrow, NOT keeps CY", [](V810Asm &a) { a.cmp(R1, R2); a.not_(R0, R3); }, 6, 5, PSW_S | PSW_CY,
       0xFFFFFFFF},
      {"ADD carry, SETF C", [](V810Asm &a) { a.add(R1, R2); a.setf(COND_C, R3); }, 1, 0xFFFFFFFF,
       PSW_Z | PSW_CY, 1},
      {"SUB overflow, ORI, SETF V", [](V810Asm &a) { a.sub(R1, R2); a.ori(0, R2, R4); a.setf(COND_V, R3); }, 1,
       0x80000000, 0, 0},
      {"ADD imm carry, ANDI, SETF NC",
       [](V810Asm &a) { a.add_imm(1, R2); a.andi(1, R2, R4); a.setf(COND_NC, R3); }, 0, 0xFFFFFFFF,
       PSW_Z | PSW_CY, 0},
      {"ADD carry, MUL keeps CY", [](V810Asm &a) { a.add(R1, R2); a.mul(R0, R2); }, 1, 0xFFFFFFFF,
       PSW_Z | PSW_CY, 0},
      {"ADD carry, SHL by 0 clears CY", [](V810Asm &a) { a.add(R1, R2); a.shl_imm(0, R2); }, 1, 0xFFFFFFFF,
       PSW_Z, 0},
      {"ADD carry, SHL by 0, OR keeps the clear CY",
       [](V810Asm &a) { a.add(R1, R2); a.shl_imm(0, R2); a.or_(R0, R2); }, 0xFFFFFFFF, 1, PSW_Z, 0},
      {"CMP less, BLT taken",
       [](V810Asm &a) { a.cmp(R1, R2); a.blt("skip"); a.mov_imm(1, R3); a.label("skip"); }, 6, 5,
       PSW_S | PSW_CY, 0},
      {"CMP overflow, BGE not taken",
       [](V810Asm &a) { a.cmp(R1, R2); a.bge("skip"); a.mov_imm(1, R3); a.label("skip"); }, 1, 0x80000000,
       PSW_OV, 1},
      {"ADDI overflow, BNH not taken",
       [](V810Asm &a) { a.addi(1, R1, R2); a.bnh("skip"); a.mov_imm(1, R3); a.label("skip"); }, 0x7FFFFFFF, 0,
       PSW_OV | PSW_S, 1},
      {"SUB, OR, BH taken",
       [](V810Asm &a) { a.sub(R1, R2); a.or_(R0, R2); a.bh("skip"); a.mov_imm(1, R3); a.label("skip"); }, 1, 2,
       0, 0},
      {"SUB borrow, XOR, BL taken",
       [](V810Asm &a) { a.sub(R1, R2); a.xor_(R0, R2); a.bl("skip"); a.mov_imm(1, R3); a.label("skip"); }, 2, 1,
       PSW_S | PSW_CY, 0},
      {"ADD overflow, STSR PSW", [](V810Asm &a) { a.add(R1, R2); a.stsr(SR_PSW, R3); }, 1, 0x7FFFFFFF,
       PSW_OV | PSW_S, PSW_OV | PSW_S},
      {"ADD carry, ANDI, STSR PSW",
       [](V810Asm &a) { a.add(R1, R2); a.andi(0, R2, R4); a.stsr(SR_PSW, R3); }, 1, 0xFFFFFFFF,
       PSW_Z | PSW_CY, PSW_Z | PSW_CY},
  };
  for (const FlagSequenceCase &c : cases) {
    setup_machine();
    V810Asm a(CODE);
    c.emit(a);
    stop(a);
    load(a, CODE);
    v810_set_pr(1, c.r1);
    v810_set_pr(2, c.r2);
    v810_set_sr(5, 0);
    run();
    ASSERT_TRUE(stopped) << c.name;
    EXPECT_EQ(psw() & 0xF, c.flags) << c.name;
    EXPECT_EQ(reg(3), c.r3) << c.name;
  }
}

TEST_F(V810Core, MultiplyAndDivideIntoR30KeepTheLowWordOrQuotient) {
  V810Asm a(CODE);
  // Both instructions write r30 twice, and the last write must be the quotient or the low word.
  // With the order reversed, 7 / 2 would leave the remainder 1 in r20, and 0x10000 * 0x30000 would
  // leave the high word 3 in r30.
  run_body(a, [](V810Asm &a) {
    a.mov_imm(7, R30);
    a.mov_imm(2, R1);
    a.div(R1, R30);  // r30 = remainder first, then the quotient
    a.mov(R30, R20);
    a.mov32(0x10000, R30);
    a.mov32(0x30000, R28);
    a.mul(R28, R30);  // r30 = high word 3 first, then the low word 0
  });
  EXPECT_EQ(reg(20), 3u);
  EXPECT_EQ(reg(30), 0u);
}

TEST_F(V810Core, SetfForAllConditionsAndFlagCombinations) {
  for (uint32_t flags = 0; flags < 16; flags++) {
    bool z = flags & PSW_Z, s = flags & PSW_S, ov = flags & PSW_OV, cy = flags & PSW_CY;
    // Indexed by condition code. Codes 8 to 15 are the negations of codes 0 to 7 in the same
    // order, so code 5 is always true and code 13 never.
    const bool expected[16] = {ov, cy, z, cy || z, s, true, s != ov, (s != ov) || z,
                               !ov, !cy, !z, !(cy || z), !s, false, s == ov, !((s != ov) || z)};
    for (int cond = 0; cond < 16; cond++) {
      setup_machine();
      V810Asm a(CODE);
      a.setf(cond | 0x10, R1);  // imm5 bit 4 is not part of the condition
      stop(a);
      load(a, CODE);
      v810_set_sr(5, flags);
      // A nonzero start value shows that a false condition writes 0 rather than leaving the
      // register alone.
      v810_set_pr(1, 77);
      run();
      EXPECT_EQ(reg(1), expected[cond] ? 1u : 0u) << "cond " << cond << " flags " << flags;
    }
  }
}

// The flag-use penalty: 2 cycles for SETF, STSR PSW and conditional branches except BR and NOP,
// right after an instruction that sets the flags.
struct PenaltyCase {
  const char *name;
  void (*before)(V810Asm &);
  void (*insn)(V810Asm &);
  int32_t cycles;
};

TEST_F(V810Core, FlagUsePenaltyAfterFlagSettingInstructions) {
  auto add = [](V810Asm &a) { a.add(R0, R0); };  // sets Z
  auto mov = [](V810Asm &a) { a.mov(R0, R0); };
  // Expected costs are the plain cost plus 2 where the penalty applies: a taken BZ goes from 3 to
  // 5, an untaken BNZ from 1 to 3. STSR pays only when it reads PSW, so STSR ECR stays at 1. LDSR
  // counts as flag-setting even when its target is not PSW.
  const PenaltyCase cases[] = {
      {"BZ taken after ADD", add, [](V810Asm &a) { a.bz("end"); }, 5},
      {"BZ taken after MOV", mov, [](V810Asm &a) { a.bz("end"); }, 3},
      {"BNZ untaken after ADD", add, [](V810Asm &a) { a.bnz("end"); }, 3},
      {"BNZ untaken after MOV", mov, [](V810Asm &a) { a.bnz("end"); }, 1},
      {"BR after ADD", add, [](V810Asm &a) { a.br("end"); }, 3},
      {"NOP after ADD", add, [](V810Asm &a) { a.nop(); }, 1},
      {"SETF after ADD", add, [](V810Asm &a) { a.setf(COND_Z, R5); }, 3},
      {"SETF after MOV", mov, [](V810Asm &a) { a.setf(COND_Z, R5); }, 1},
      {"STSR PSW after ADD", add, [](V810Asm &a) { a.stsr(SR_PSW, R5); }, 3},
      {"STSR ECR after ADD", add, [](V810Asm &a) { a.stsr(SR_ECR, R5); }, 1},
      {"BZ after CMP imm5", [](V810Asm &a) { a.cmp_imm(0, R0); }, [](V810Asm &a) { a.bz("end"); }, 5},
      {"BZ after MOVEA", [](V810Asm &a) { a.movea(0, R0, R6); }, [](V810Asm &a) { a.bz("end"); }, 3},
      {"BZ after ORI", [](V810Asm &a) { a.ori(0, R0, R6); }, [](V810Asm &a) { a.bz("end"); }, 5},
      {"BZ after MUL", [](V810Asm &a) { a.mul(R0, R6); }, [](V810Asm &a) { a.bz("end"); }, 5},
      {"BZ after LDSR", [](V810Asm &a) { a.ldsr(R0, SR_ADTRE); }, [](V810Asm &a) { a.bz("end"); }, 5},
      {"BZ after LD.W", [](V810Asm &a) { a.ld_w(DATA, R0, R6); }, [](V810Asm &a) { a.bz("end"); }, 3},
      {"BZ after SETF", [](V810Asm &a) { a.setf(0, R6); }, [](V810Asm &a) { a.bz("end"); }, 3},
  };
  for (const PenaltyCase &c : cases) {
    setup_machine();
    V810Asm a(CODE);
    c.before(a);
    a.label("insn");
    c.insn(a);
    a.label("end");
    stop(a);
    load(a, CODE);
    // Z is preset for the predecessors that leave the flags alone, and the flag-setting ones here
    // produce zero or keep Z. Every BZ in the table is therefore taken and every BNZ is not. Since
    // "end" is both the target and the next instruction, the cost is measured the same way for
    // both.
    v810_set_sr(5, PSW_Z);
    run();
    ASSERT_TRUE(stopped) << c.name;
    EXPECT_EQ(cost(a, "insn", "end"), c.cycles) << c.name;
  }
}

// Every instruction class followed by SETF: SETF pays 2 more exactly after the flag-setting ones.
TEST_F(V810Core, FlagSettingTableCoversEveryInstruction) {
  struct Case {
    const char *name;
    void (*emit)(V810Asm &);
    bool sets_flags;
  } cases[] = {
      {"MOV", [](V810Asm &a) { a.mov(R1, R2); }, false},
      {"ADD", [](V810Asm &a) { a.add(R1, R2); }, true},
      {"SUB", [](V810Asm &a) { a.sub(R1, R2); }, true},
      {"CMP", [](V810Asm &a) { a.cmp(R1, R2); }, true},
      {"SHL", [](V810Asm &a) { a.shl(R1, R2); }, true},
      {"SHR", [](V810Asm &a) { a.shr(R1, R2); }, true},
      {"SAR", [](V810Asm &a) { a.sar(R1, R2); }, true},
      {"MUL", [](V810Asm &a) { a.mul(R1, R2); }, true},
      {"DIV", [](V810Asm &a) { a.div(R1, R2); }, true},
      {"MULU", [](V810Asm &a) { a.mulu(R1, R2); }, true},
      {"DIVU", [](V810Asm &a) { a.divu(R1, R2); }, true},
      {"OR", [](V810Asm &a) { a.or_(R1, R2); }, true},
      {"AND", [](V810Asm &a) { a.and_(R1, R2); }, true},
      {"XOR", [](V810Asm &a) { a.xor_(R1, R2); }, true},
      {"NOT", [](V810Asm &a) { a.not_(R1, R2); }, true},
      {"MOV imm5", [](V810Asm &a) { a.mov_imm(3, R2); }, false},
      {"ADD imm5", [](V810Asm &a) { a.add_imm(3, R2); }, true},
      {"SETF", [](V810Asm &a) { a.setf(0, R2); }, false},
      {"CMP imm5", [](V810Asm &a) { a.cmp_imm(3, R2); }, true},
      {"SHL imm5", [](V810Asm &a) { a.shl_imm(3, R2); }, true},
      {"SHR imm5", [](V810Asm &a) { a.shr_imm(3, R2); }, true},
      {"SAR imm5", [](V810Asm &a) { a.sar_imm(3, R2); }, true},
      {"RETI", [](V810Asm &a) { a.reti(); }, true},
      {"LDSR", [](V810Asm &a) { a.ldsr(R2, SR_ADTRE); }, true},
      {"STSR", [](V810Asm &a) { a.stsr(SR_PSW, R2); }, false},
      {"bit string", [](V810Asm &a) { a.movbsu(); }, false},
      {"BR", [](V810Asm &a) { a.bcond_disp(COND_T, 2); }, false},
      {"NOP", [](V810Asm &a) { a.nop(); }, false},
      {"MOVEA", [](V810Asm &a) { a.movea(3, R1, R2); }, false},
      {"ADDI", [](V810Asm &a) { a.addi(3, R1, R2); }, true},
      {"JR", [](V810Asm &a) { a.jr_abs(a.here() + 4); }, false},
      {"JAL", [](V810Asm &a) { a.jal_abs(a.here() + 4); }, false},
      {"ORI", [](V810Asm &a) { a.ori(3, R1, R2); }, true},
      {"ANDI", [](V810Asm &a) { a.andi(3, R1, R2); }, true},
      {"XORI", [](V810Asm &a) { a.xori(3, R1, R2); }, true},
      {"MOVHI", [](V810Asm &a) { a.movhi(3, R1, R2); }, false},
      {"LD.B", [](V810Asm &a) { a.ld_b(DATA, R0, R2); }, false},
      {"LD.H", [](V810Asm &a) { a.ld_h(DATA, R0, R2); }, false},
      {"LD.W", [](V810Asm &a) { a.ld_w(DATA, R0, R2); }, false},
      {"ST.B", [](V810Asm &a) { a.st_b(R2, DATA, R0); }, false},
      {"ST.H", [](V810Asm &a) { a.st_h(R2, DATA, R0); }, false},
      {"ST.W", [](V810Asm &a) { a.st_w(R2, DATA, R0); }, false},
      {"IN.B", [](V810Asm &a) { a.in_b(0x10, R0, R2); }, false},
      {"IN.H", [](V810Asm &a) { a.in_h(0x10, R0, R2); }, false},
      {"IN.W", [](V810Asm &a) { a.in_w(0x10, R0, R2); }, false},
      {"CAXI", [](V810Asm &a) { a.caxi(DATA, R0, R2); }, true},
      {"OUT.B", [](V810Asm &a) { a.out_b(R2, 0x10, R0); }, false},
      {"OUT.H", [](V810Asm &a) { a.out_h(R2, 0x10, R0); }, false},
      {"OUT.W", [](V810Asm &a) { a.out_w(R2, 0x10, R0); }, false},
      {"FPP", [](V810Asm &a) { a.addf_s(R0, R0); }, true},
  };
  for (const Case &c : cases) {
    setup_machine();
    V810Asm a(CODE);
    c.emit(a);
    a.label("insn");
    a.setf(COND_Z, R5);
    a.label("end");
    stop(a);
    load(a, CODE);
    // A divisor of 1 keeps DIV and DIVU away from the division-by-zero exception, which would skip
    // the measured SETF.
    v810_set_pr(1, 1);
    v810_set_pr(2, 2);
    v810_set_sr(0, a.address_of("insn"));  // RETI returns to the SETF
    // With NP clear, RETI returns through EIPC, which was set just above, and not through FEPC.
    v810_set_sr(5, 0);
    run();
    ASSERT_TRUE(stopped) << c.name;
    EXPECT_EQ(cost(a, "insn", "end"), c.sets_flags ? 3 : 1) << c.name;
  }
}

TEST_F(V810Core, BranchAndJumpCostsWithTheCacheOff) {
  V810Asm a(CODE);
  // A flagless predecessor, so that BZ is measured without the flag-use penalty.
  a.mov(R0, R0);
  a.label("bz");
  a.bz("jr");
  // Filler that the jump must skip. If the branch fell through, this halfword would run and change
  // the measured cost.
  a.half(0);
  a.label("jr");
  a.jr("jal");
  a.half(0);
  a.label("jal");
  a.jal("jmp");
  a.label("ret");
  a.half(0);
  a.label("jmp");
  a.la("end", R7);
  a.label("jmp_insn");
  a.jmp(R7);
  a.half(0);
  a.label("end");
  stop(a);
  load(a, CODE);
  v810_set_pr(7, 0);
  v810_set_sr(5, PSW_Z);
  run();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(cost(a, "bz", "jr"), 3);
  // JR and JAL are four bytes long: the same 3 cycles as a taken branch, plus 2 for the second
  // halfword.
  EXPECT_EQ(cost(a, "jr", "jal"), 5);
  EXPECT_EQ(cost(a, "jal", "jmp"), 5);
  EXPECT_EQ(cost(a, "jmp_insn", "end"), 3);
  // JAL leaves the address just after itself in r31, which is the filler and not the jump target.
  EXPECT_EQ(reg(31), a.address_of("ret"));
}

TEST_F(V810Core, JmpClearsBitZeroAndBackwardBranchesLoop) {
  V810Asm a(CODE);
  a.mov_imm(5, R1);
  a.label("loop");
  a.add_imm(1, R2);
  // The counter must be decremented last, because BNE tests the Z flag of the instruction before
  // it. Five passes leave 5 in r2.
  a.add_imm(-1, R1);
  a.bne("loop");
  a.la("end", R3);
  a.add_imm(1, R3);  // odd target
  // JMP must drop bit 0 of the odd address and fetch at "end"; otherwise the stop is not reached.
  a.jmp(R3);
  a.half(0);
  a.label("end");
  stop(a);
  load(a, CODE);
  run();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(reg(2), 5u);
}

// Load, store and output sequencing after each class of previous instruction.
struct SequenceCase {
  const char *name;
  void (*before)(V810Asm &);
  void (*insn)(V810Asm &);
  bool bus16;  // memory answers 32-bit accesses as two 16-bit ones
  int32_t cycles;
};

TEST_F(V810Core, LoadStoreAndOutputSequencingByPreviousInstruction) {
  auto mov = [](V810Asm &a) { a.mov(R0, R0); };
  auto ld = [](V810Asm &a) { a.ld_w(DATA, R0, R6); };
  auto st = [](V810Asm &a) { a.st_w(R0, DATA, R0); };
  auto in = [](V810Asm &a) { a.in_w(0x100, R0, R6); };
  auto out = [](V810Asm &a) { a.out_w(R0, 0x100, R0); };
  auto mul = [](V810Asm &a) { a.mul(R0, R6); };
  auto ldw = [](V810Asm &a) { a.ld_w(DATA + 4, R0, R7); };
  auto ldb = [](V810Asm &a) { a.ld_b(DATA + 4, R0, R7); };
  auto stw = [](V810Asm &a) { a.st_w(R7, DATA + 4, R0); };
  auto sth = [](V810Asm &a) { a.st_h(R7, DATA + 4, R0); };
  auto outw = [](V810Asm &a) { a.out_w(R7, 0x104, R0); };
  auto outb = [](V810Asm &a) { a.out_b(R7, 0x104, R0); };
  auto inw = [](V810Asm &a) { a.in_w(0x104, R0, R7); };
  auto inb = [](V810Asm &a) { a.in_b(0x104, R0, R7); };
  // After MOV a load costs 5 cycles, one fewer after another load, and 3 after the long MUL. A
  // split word adds 2, but not after MUL. Stores and outputs are free of extras unless they follow
  // their own kind: OUT.B after ST.W still costs 3. Port words split even with bus16 false,
  // because the 32-bit port handlers are not installed here.
  const SequenceCase cases[] = {
      {"LD.W after MOV", mov, ldw, false, 5},
      {"LD.W after LD.W", ld, ldw, false, 4},
      {"LD.W after ST.W", st, ldw, false, 5},
      {"LD.W after IN.W", in, ldw, false, 5},
      {"LD.W after OUT.W", out, ldw, false, 5},
      {"LD.W after MUL", mul, ldw, false, 3},
      {"LD.W split after MOV", mov, ldw, true, 7},
      {"LD.W split after LD.W", ld, ldw, true, 6},
      {"LD.W split after MUL", mul, ldw, true, 3},
      {"LD.B after MOV", mov, ldb, false, 5},
      {"LD.B after LD.W", ld, ldb, false, 4},
      {"LD.B on 16-bit bus after MOV", mov, ldb, true, 5},
      {"ST.W after MOV", mov, stw, false, 3},
      {"ST.W after ST.W", st, stw, false, 4},
      {"ST.W after LD.W", ld, stw, false, 3},
      {"ST.W split after MOV", mov, stw, true, 3},
      {"ST.W split after ST.W", st, stw, true, 6},
      {"ST.H after ST.W on 16-bit bus", st, sth, true, 4},
      {"OUT.W split after MOV", mov, outw, false, 3},
      {"OUT.W split after OUT.W", out, outw, false, 6},
      {"OUT.B after OUT.W", out, outb, false, 4},
      {"OUT.B after ST.W", st, outb, false, 3},
      {"IN.W split after MOV", mov, inw, false, 7},
      {"IN.W split after IN.W", in, inw, false, 7},
      {"IN.B after IN.W", in, inb, false, 5},
  };
  for (const SequenceCase &c : cases) {
    setup_machine();
    // This makes the memory region that holds DATA 16 bits wide. Only word accesses notice it:
    // LD.B keeps its cost of 5.
    if (c.bus16) {
      v810_set_read_bus32(0x00, false);
      v810_set_write_bus32(0x00, false);
    }
    V810Asm a(CODE);
    c.before(a);
    a.label("insn");
    c.insn(a);
    a.label("end");
    stop(a);
    load(a, CODE);
    run();
    ASSERT_TRUE(stopped) << c.name;
    EXPECT_EQ(cost(a, "insn", "end"), c.cycles) << c.name;
  }
}

TEST_F(V810Core, WordAccessesSplitLowHalfFirstWhereTheBusIs16Bits) {
  v810_set_read_bus32(0x00, false);
  v810_set_write_bus32(0x00, false);
  poke(DATA, 0x11223344, 4);
  io_mem[0x200] = 0x78;
  io_mem[0x201] = 0x56;
  io_mem[0x202] = 0x34;
  io_mem[0x203] = 0x12;
  V810Asm a(CODE);
  a.ld_w(DATA + 3, R0, R1);  // address bits 0-1 are cleared
  a.mov32(0xAABBCCDD, R2);
  a.st_w(R2, DATA + 8, R0);
  // The odd port address is aligned down to 0x200, so the four bytes set above read as 0x12345678,
  // lowest byte first.
  a.in_w(0x201, R0, R3);
  a.out_w(R2, 0x300, R0);
  stop(a);
  load(a, CODE);
  run();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(reg(1), 0x11223344u);
  EXPECT_EQ(reg(3), 0x12345678u);
  // The halfword at the lower address, holding the low half, comes first for loads, stores and
  // both port directions. Swapping the two would leave the register values right but change the
  // order a device sees.
  std::vector<Access> expected = {
      {"r16", DATA, 0x3344, 0},      {"r16", DATA + 2, 0x1122, 0},
      {"w16", DATA + 8, 0xCCDD, 0},  {"w16", DATA + 10, 0xAABB, 0},
      {"i16", 0x200, 0x5678, 0},     {"i16", 0x202, 0x1234, 0},
      {"o16", 0x300, 0xCCDD, 0},     {"o16", 0x302, 0xAABB, 0},
  };
  // The range is where the program lies, which keeps instruction fetches out of the comparison. A
  // program longer than 0x100 bytes would let its own fetches in.
  EXPECT_EQ(data_accesses(CODE, CODE + 0x100), expected);
}

TEST_F(V810Core, ByteAndHalfwordAccessesExtendAndAlign) {
  // Stored lowest byte first: 7F, FF, 81, 80. Loads from memory sign-extend, so 0x8081 becomes
  // 0xFFFF8081, while port reads below zero-extend and 0x9234 stays as it is.
  poke(DATA, 0x8081FF7F, 4);
  io_mem[0x10] = 0x80;
  io_mem[0x12] = 0x34;
  io_mem[0x13] = 0x92;
  V810Asm a(CODE);
  a.ld_b(DATA, R0, R1);       // 0x7F
  a.ld_b(DATA + 1, R0, R2);   // 0xFF -> -1
  a.ld_h(DATA + 3, R0, R3);   // aligned to DATA + 2: 0x8081
  a.in_b(0x10, R0, R4);       // zero-extended
  a.in_h(0x13, R0, R5);       // aligned to 0x12
  a.mov32(0x12345678, R6);
  a.st_b(R6, DATA + 9, R0);
  // DATA + 13 is odd, so the halfword lands at DATA + 12.
  a.st_h(R6, DATA + 13, R0);
  stop(a);
  load(a, CODE);
  run();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(reg(1), 0x7Fu);
  EXPECT_EQ(reg(2), 0xFFFFFFFFu);
  EXPECT_EQ(reg(3), 0xFFFF8081u);
  EXPECT_EQ(reg(4), 0x80u);
  EXPECT_EQ(reg(5), 0x9234u);
  EXPECT_EQ(peek(DATA + 9, 1), 0x78u);
  EXPECT_EQ(peek(DATA + 12, 2), 0x5678u);
  std::vector<Access> expected = {
      {"r8", DATA, 0x7F, 0},      {"r8", DATA + 1, 0xFF, 0}, {"r16", DATA + 2, 0x8081, 0},
      {"i8", 0x10, 0x80, 0},      {"i16", 0x12, 0x9234, 0},  {"w8", DATA + 9, 0x78, 0},
      {"w16", DATA + 12, 0x5678, 0},
  };
  EXPECT_EQ(data_accesses(CODE, CODE + 0x100), expected);
}

TEST_F(V810Core, InOutWordUseThe32BitHandlersWhenInstalled) {
  // With word handlers present, a port word is a single access. IN.W drops from 7 cycles to 5, and
  // a second OUT.W in a row from 6 to 4.
  v810_set_io_read_handlers(i8, i16, i32);
  v810_set_io_write_handlers(o8, o16, o32);
  V810Asm a(CODE);
  a.mov(R0, R0);
  a.label("in");
  a.in_w(0x40, R0, R1);
  a.label("out");
  a.out_w(R1, 0x44, R0);
  a.label("out2");
  a.out_w(R1, 0x48, R0);
  a.label("end");
  stop(a);
  load(a, CODE);
  run();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(cost(a, "in", "out"), 5);
  EXPECT_EQ(cost(a, "out", "out2"), 3);
  EXPECT_EQ(cost(a, "out2", "end"), 4);
  std::vector<Access> expected = {{"i32", 0x40, 0, 0}, {"o32", 0x44, 0, 0}, {"o32", 0x48, 0, 0}};
  EXPECT_EQ(data_accesses(CODE, CODE + 0x100), expected);
}

TEST_F(V810Core, CaxiComparesAndExchangesAndAlwaysWritesBack) {
  struct Case {
    const char *name;
    uint32_t memory, r2, r30;
    uint32_t written, flags;
  } cases[] = {
      {"equal stores r30", 0x1234, 0x1234, 0xCAFE, 0xCAFE, PSW_Z},
      {"different writes the word back", 0x1234, 0x1235, 0xCAFE, 0x1234, 0},
      {"below sets CY and S", 5, 4, 0xCAFE, 5, PSW_CY | PSW_S},
  };
  for (const Case &c : cases) {
    setup_machine();
    poke(DATA, c.memory, 4);
    V810Asm a(CODE);
    a.label("insn");
    // The two low address bits are ignored, so the access goes to DATA.
    a.caxi(DATA + 2, R0, R2);
    a.label("end");
    stop(a);
    load(a, CODE);
    v810_set_pr(2, c.r2);
    v810_set_pr(30, c.r30);
    run();
    ASSERT_TRUE(stopped) << c.name;
    EXPECT_EQ(reg(2), c.memory) << c.name;
    EXPECT_EQ(peek(DATA, 4), c.written) << c.name;
    EXPECT_EQ(psw() & 0xF, c.flags) << c.name;
    EXPECT_EQ(cost(a, "insn", "end"), 28) << c.name;
    // The store takes place even when the comparison fails, with the word just read. A device or
    // test counting writes must expect one per CAXI.
    std::vector<Access> expected = {{"r32", DATA, c.memory, 0}, {"w32", DATA, c.written, 0}};
    EXPECT_EQ(data_accesses(CODE, CODE + 0x100), expected) << c.name;
  }
}

TEST_F(V810Core, LdsrMasksAndReadOnlyRegisters) {
  V810Asm a(CODE);
  a.mov32(0xFFFFFFFF, R1);
  a.ldsr(R1, SR_EIPC);
  a.ldsr(R1, SR_EIPSW);
  a.ldsr(R1, SR_FEPC);
  a.ldsr(R1, SR_FEPSW);
  a.ldsr(R1, SR_ECR);
  a.ldsr(R1, SR_PIR);
  a.ldsr(R1, SR_TKCR);
  a.ldsr(R1, SR_ADTRE);
  a.ldsr(R1, 10);
  // PSW gets the mask level and the low twelve bits only, which leaves ID, AE, EP and NP clear
  // while the program goes on. Bits 10 and 11 do not exist, so 0xF0FFF reads back as 0xF03FF.
  a.mov32(0x000F0000 | 0xFFF, R2);
  a.ldsr(R2, SR_PSW);
  a.stsr(SR_PSW, R3);
  a.stsr(SR_PIR, R4);
  stop(a);
  load(a, CODE);
  run();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(v810_get_sr(0), 0xFFFFFFFEu);
  EXPECT_EQ(v810_get_sr(1), 0xFF3FFu);
  EXPECT_EQ(v810_get_sr(2), 0xFFFFFFFEu);
  EXPECT_EQ(v810_get_sr(3), 0xFF3FFu);
  // ECR, PIR and TKCR ignore LDSR and keep their reset values. Register 10 discards the write and
  // reads 0.
  EXPECT_EQ(v810_get_sr(4), 0xFFF0u);
  EXPECT_EQ(v810_get_sr(6), 0x8100u);
  EXPECT_EQ(v810_get_sr(7), 0xE0u);
  EXPECT_EQ(v810_get_sr(25), 0xFFFFFFFEu);
  EXPECT_EQ(v810_get_sr(10), 0u);
  EXPECT_EQ(reg(3), 0xF03FFu);
  EXPECT_EQ(reg(4), 0x8100u);
}

TEST_F(V810Core, ReservedOpcodesCostOneCycleAndFetchNoSecondHalfword) {
  for (uint32_t op : {0x16u, 0x1Bu, 0x1Eu, 0x32u, 0x36u}) {
    setup_machine();
    V810Asm a(CODE);
    a.label("insn");
    // The opcode is the top six bits of the first halfword. Two of the codes, 0x32 and 0x36, lie
    // in the range of the four-byte instructions, yet they must not fetch a second halfword
    // either.
    a.half(uint16_t(op << 10));
    a.org(0xFFFFFF90);
    a.label("handler");
    stop(a);
    load(a, CODE);
    // NP must be clear here, or the reserved opcode would stop the CPU for good instead of
    // entering the handler.
    v810_set_sr(5, 0);
    run();
    ASSERT_TRUE(stopped) << op;
    EXPECT_EQ(cost(a, "insn", "handler"), 1) << op;
    EXPECT_EQ(fetch_time(CODE + 2), -1) << op;
    EXPECT_EQ(v810_get_sr(0), CODE) << op;
    EXPECT_EQ(v810_get_sr(4), 0xFF90u) << op;
    EXPECT_EQ(v810_get_sr(5), PSW_EP | PSW_ID) << op;
  }
}

TEST_F(V810Core, ExceptionEntryNormalDuplexedAndFatal) {
  struct Case {
    const char *name;
    uint32_t psw;
    uint32_t pc_after, eipc, eipsw, fepc, fepsw, ecr, psw_after;
    uint8_t halted;
  } cases[] = {
      {"normal", PSW_AE | PSW_CY | 0x30000, 0xFFFFFF90, CODE, PSW_AE | PSW_CY | 0x30000, 0x22, 0x33,
       0x5555FF90, PSW_EP | PSW_ID | PSW_CY | 0x30000, 0},
      {"duplexed", PSW_EP | PSW_AE | PSW_Z, 0xFFFFFFD0, 0x11, 0x11, CODE,
       PSW_EP | PSW_AE | PSW_Z, 0xFF907777, PSW_EP | PSW_NP | PSW_ID | PSW_Z, 0},
      {"fatal", PSW_NP | PSW_EP, CODE, 0x11, 0x11, 0x22, 0x33, 0x55557777, PSW_NP | PSW_EP, 2},
  };
  for (const Case &c : cases) {
    setup_machine();
    V810Asm a(CODE);
    a.half(0x16 << 10);
    a.org(0xFFFFFF90);
    stop(a);
    a.org(0xFFFFFFD0);
    stop(a);
    load(a, CODE);
    // Marker values show which registers an entry writes. v810_set_sr stores them unmasked, so the
    // odd 0x11 stays in EIPC, where LDSR would have cleared bit 0.
    v810_set_sr(0, 0x11);
    v810_set_sr(1, 0x11);
    v810_set_sr(2, 0x22);
    v810_set_sr(3, 0x33);
    v810_set_sr(4, 0x55557777);
    v810_set_sr(5, c.psw);
    int events = 0;
    // A CPU that has stopped for good cannot reach a stop instruction, so the third event ends the
    // run. Each answer lies 1000 cycles after the last, which keeps time moving.
    on_event = [&events](int32_t) {
      if (++events == 3) v810_exit();
      return TIMEOUT_CYCLES + 1000 * events;
    };
    run();
    if (c.halted == 2) {
      EXPECT_FALSE(stopped) << c.name;
      EXPECT_EQ(event_calls.size(), 3u) << c.name;
      EXPECT_EQ(event_calls[0], TIMEOUT_CYCLES) << c.name;  // no instruction after the fatal entry
      // The only bus access is the fetch of the reserved opcode.
      EXPECT_EQ(log.size(), 1u) << c.name;
      v810_set_int(15);
      EXPECT_FALSE(v810_interrupt_is_pending()) << c.name;
    } else {
      EXPECT_TRUE(stopped) << c.name;
    }
    EXPECT_EQ(v810_get_halted(), c.halted) << c.name;
    // After a handler has run, PC stands behind its four-byte stop instruction. In the fatal case
    // it stays at the faulting instruction.
    EXPECT_EQ(v810_get_pc(), c.halted ? c.pc_after : c.pc_after + 4) << c.name;
    EXPECT_EQ(v810_get_sr(0), c.eipc) << c.name;
    EXPECT_EQ(v810_get_sr(1), c.eipsw) << c.name;
    EXPECT_EQ(v810_get_sr(2), c.fepc) << c.name;
    EXPECT_EQ(v810_get_sr(3), c.fepsw) << c.name;
    EXPECT_EQ(v810_get_sr(4), c.ecr) << c.name;
    EXPECT_EQ(v810_get_sr(5), c.psw_after) << c.name;
  }
}

TEST_F(V810Core, DivisionByZeroPaysItsCyclesAndKeepsRegisters) {
  for (bool is_signed : {true, false}) {
    setup_machine();
    V810Asm a(CODE);
    a.label("insn");
    if (is_signed)
      a.div(R1, R2);
    else
      a.divu(R1, R2);
    a.org(0xFFFFFF80);
    a.label("handler");
    stop(a);
    load(a, CODE);
    v810_set_sr(5, 0);
    v810_set_pr(1, 0);
    v810_set_pr(2, 1234);
    v810_set_pr(30, 5678);
    run();
    ASSERT_TRUE(stopped);
    // The exception comes only after the full cost of the division, the same 38 or 36 cycles as a
    // successful one.
    EXPECT_EQ(cost(a, "insn", "handler"), is_signed ? 38 : 36);
    EXPECT_EQ(reg(2), 1234u);
    EXPECT_EQ(reg(30), 5678u);
    EXPECT_EQ(v810_get_sr(0), CODE);
    EXPECT_EQ(v810_get_sr(4), 0xFF80u);
  }
}

TEST_F(V810Core, TrapWithoutAHookEntersTheExceptionAfterTheInstruction) {
  struct Case {
    // The exception code is 0xFFA0 plus the vector, so 15 gives 0xFFAF and 16 gives 0xFFB0.
    // Vectors 0 to 15 share one handler address and 16 to 31 the next.
    uint32_t vector, handler, code;
  } cases[] = {{0, 0xFFFFFFA0, 0xFFA0}, {15, 0xFFFFFFA0, 0xFFAF}, {16, 0xFFFFFFB0, 0xFFB0},
               {31, 0xFFFFFFB0, 0xFFBF}};
  for (const Case &c : cases) {
    setup_machine();
    V810Asm a(CODE);
    a.label("insn");
    a.trap(c.vector);
    a.org(c.handler);
    a.label("handler");
    stop(a);
    load(a, CODE);
    v810_set_sr(5, 0);
    run();
    ASSERT_TRUE(stopped) << c.vector;
    EXPECT_EQ(cost(a, "insn", "handler"), 15) << c.vector;
    // EIPC points past the two-byte TRAP, so RETI goes on after it. For a reserved opcode or a
    // division by zero it points at the instruction itself.
    EXPECT_EQ(v810_get_sr(0), CODE + 2) << c.vector;
    EXPECT_EQ(v810_get_sr(4), c.code) << c.vector;
  }
}

uint32_t hook_vector = 99;
bool hook_result = true;
// Returning true tells the CPU that the trap is dealt with, and false leaves it to the exception.
// Counting in r10 also shows that a hook may change registers while the instruction is running.
bool test_trap_hook(uint32_t vector) {
  hook_vector = vector;
  if (hook_result) v810_set_pr(10, v810_get_pr(10) + 1);
  return hook_result;
}

TEST_F(V810Core, TrapHandledByTheHookRaisesNothing) {
  v810_set_trap_hook(test_trap_hook);
  hook_result = true;
  V810Asm a(CODE);
  a.label("insn");
  a.trap(21);
  a.label("end");
  stop(a);
  // The handler that would run if the exception were taken. It marks r11, which must stay 0 while
  // the hook accepts the trap and become 1 once it declines.
  a.org(0xFFFFFFB0);
  a.mov_imm(1, R11);
  stop(a);
  load(a, CODE);
  v810_set_sr(5, 0);
  run();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(hook_vector, 21u);
  EXPECT_EQ(reg(10), 1u);
  EXPECT_EQ(reg(11), 0u);
  EXPECT_EQ(cost(a, "insn", "end"), 15);
  EXPECT_EQ(v810_get_sr(5), 0u);

  // A hook that declines leaves the trap to the exception.
  setup_machine();
  v810_set_trap_hook(test_trap_hook);
  hook_result = false;
  load(a, CODE);
  v810_set_sr(5, 0);
  run();
  EXPECT_EQ(reg(11), 1u);
  // 0xFFA0 plus vector 21 (0x15).
  EXPECT_EQ(v810_get_sr(4), 0xFFB5u);
  // The hook is taken out again, so that it does not outlast this test.
  v810_set_trap_hook(nullptr);
}

TEST_F(V810Core, RetiReturnsThroughEipcOrFepcAndCostsTen) {
  for (bool np : {false, true}) {
    setup_machine();
    V810Asm a(CODE);
    a.label("insn");
    a.reti();
    a.org(0x3000);
    a.label("eipc");
    stop(a);
    a.org(0x4000);
    a.label("fepc");
    stop(a);
    load(a, CODE);
    // The return addresses are odd on purpose: RETI must clear bit 0 and fetch at 0x3000 or
    // 0x4000.
    v810_set_sr(0, 0x3001);
    v810_set_sr(1, 0x0000000B);
    v810_set_sr(2, 0x4001);
    v810_set_sr(3, 0x00004005);
    // NP chooses the pair: set, it returns through FEPC and FEPSW; clear, through EIPC and EIPSW.
    // EP is set both times and does not decide.
    v810_set_sr(5, np ? PSW_NP | PSW_EP : PSW_EP);
    run();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(cost(a, "insn", np ? "fepc" : "eipc"), 10);
    EXPECT_EQ(psw(), np ? 0x4005u : 0xBu);
  }
}

// Interrupt acceptance: the level against PSW.I, and ID, EP and NP.
TEST_F(V810Core, InterruptAcceptanceAgainstTheMaskAndStatusBits) {
  struct Case {
    const char *name;
    uint32_t psw;
    int32_t level;
    bool taken;
  } cases[] = {
      {"level equal to I", 10u << 16, 10, true},    {"level one below I", 10u << 16, 9, false},
      {"level above I", 3u << 16, 8, true},         {"ID set", PSW_ID, 12, false},
      {"EP set", PSW_EP, 12, false},                {"NP set", PSW_NP, 12, false},
      {"none", 0, -1, false},
  };
  for (const Case &c : cases) {
    setup_machine();
    V810Asm a(CODE);
    a.mov_imm(1, R1);
    stop(a);
    a.org(0xFFFFFE00 | uint32_t(c.level & 15) << 4);
    a.mov_imm(2, R1);
    stop(a);
    load(a, CODE);
    v810_set_sr(5, c.psw);
    v810_set_int(c.level);
    // The answer already takes PSW into account before any instruction has run, and it must agree
    // with what the run then does.
    EXPECT_EQ(v810_interrupt_is_pending(), c.taken) << c.name;
    run();
    ASSERT_TRUE(stopped) << c.name;
    EXPECT_EQ(reg(1), c.taken ? 2u : 1u) << c.name;
  }
}

TEST_F(V810Core, InterruptEntrySetsEipcEcrPcAndTheNewMask) {
  struct Case {
    int32_t level;
    uint32_t psw_after;
  } cases[] = {{8, PSW_EP | PSW_ID | 9u << 16 | PSW_CY}, {10, PSW_EP | PSW_ID | 11u << 16 | PSW_CY},
               {15, PSW_EP | PSW_ID | 15u << 16 | PSW_CY}};
  for (const Case &c : cases) {
    setup_machine();
    V810Asm a(CODE);
    a.label("insn");
    a.mov_imm(1, R1);
    a.org(0xFFFFFE00 | uint32_t(c.level) << 4);
    a.label("handler");
    stop(a);
    load(a, CODE);
    v810_set_sr(4, 0x12345678);
    v810_set_sr(5, PSW_AE | PSW_CY);
    v810_set_int(c.level);
    run();
    ASSERT_TRUE(stopped) << c.level;
    EXPECT_EQ(reg(1), 0u) << c.level;
    EXPECT_EQ(v810_get_sr(0), CODE) << c.level;
    EXPECT_EQ(v810_get_sr(1), PSW_AE | PSW_CY) << c.level;
    // The whole register is replaced, unlike an exception, which keeps the other half: 0x12345678
    // becomes 0x0000FE80 for level 8.
    EXPECT_EQ(v810_get_sr(4), 0xFE00u | uint32_t(c.level) << 4) << c.level;
    EXPECT_EQ(psw(), c.psw_after) << c.level;
    EXPECT_EQ(cost(a, "insn", "handler"), 0) << c.level;  // the discarded fetch costs only its waits
    // The request has not been withdrawn, but EP, ID and the raised mask keep it from being
    // accepted again inside the handler.
    EXPECT_FALSE(v810_interrupt_is_pending()) << c.level;
  }
}

TEST_F(V810Core, InterruptRaisedInsideAStoreIsTakenBeforeTheNextInstruction) {
  // The request arrives in the middle of an instruction. The store still completes, and the
  // interrupt must be seen before the following MOV changes r1.
  on_write = [](int32_t &, uint32_t address, uint32_t) {
    if (address == DATA) v810_set_int(12);
  };
  V810Asm a(CODE);
  a.st_w(R0, DATA, R0);
  a.label("next");
  a.mov_imm(1, R1);
  stop(a);
  a.org(0xFFFFFEC0);
  stop(a);
  load(a, CODE);
  v810_set_sr(5, 0);
  run();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(reg(1), 0u);
  // EIPC holds the discarded instruction, so returning from the handler runs it after all.
  EXPECT_EQ(v810_get_sr(0), a.address_of("next"));
  EXPECT_EQ(fetch_time(a.address_of("next")), 3);  // fetched, then discarded
}

TEST_F(V810Core, HaltWaitsForTheNextEventAndAnInterruptEndsIt) {
  v810_next_event_ts = 1000;
  int calls = 0;
  // The first event raises nothing, so the CPU stays halted and time jumps from 1000 to 1500. The
  // second call raises level 9, which ends the halt at that time. The last recorded call, at 1503,
  // follows the stop instruction in the handler.
  on_event = [&calls](int32_t ts) -> int32_t {
    calls++;
    if (calls == 2) v810_set_int(9);
    return ts + 500;
  };
  V810Asm a(CODE);
  a.halt();
  a.label("after");
  a.mov_imm(1, R1);
  stop(a);
  a.org(0xFFFFFE90);
  stop(a);
  load(a, CODE);
  v810_set_sr(5, 0);
  run();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(event_calls, (std::vector<int32_t>{1000, 1500, 1503}));
  EXPECT_EQ(fetch_time(a.address_of("after")), 1500);
  EXPECT_EQ(reg(1), 0u);
  EXPECT_EQ(v810_get_sr(0), a.address_of("after"));
  EXPECT_EQ(v810_get_halted(), 0);
  EXPECT_EQ(stop_ts, 1500 + 2 + 1);
}

TEST_F(V810Core, HaltedTimeNeverMovesBackToALoweredEventTime) {
  v810_next_event_ts = 1000;
  on_event = [](int32_t) -> int32_t {
    if (event_calls.size() == 3) v810_exit();
    // The wait for this event must not set the clock back to 400. All three calls therefore see
    // 1000, and the HALT fetch stays the only bus access.
    return 400;  // earlier than the current time
  };
  V810Asm a(CODE);
  a.halt();
  load(a, CODE);
  int32_t end = run();
  EXPECT_EQ(event_calls, (std::vector<int32_t>{1000, 1000, 1000}));
  EXPECT_EQ(end, 1000);
  EXPECT_EQ(v810_timestamp, 1000);
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(V810Core, ExitFromAWriteHandlerTakesEffectAtTheNextEvent) {
  v810_next_event_ts = 20;
  // v810_exit only requests the end of the run. The CPU goes on to the event at 20, and 17
  // one-cycle ADDs fit between the store's end at 3 and that point.
  on_write = [](int32_t &, uint32_t, uint32_t) { v810_exit(); };
  on_event = [](int32_t ts) { return ts + 100; };
  V810Asm a(CODE);
  a.st_w(R0, DATA, R0);  // 3 cycles
  for (int i = 0; i < 40; i++) a.add_imm(1, R5);
  load(a, CODE);
  int32_t end = run();
  EXPECT_EQ(reg(5), 17u);  // ADDs start at 3..19
  EXPECT_EQ(end, 20);
  EXPECT_EQ(v810_timestamp, 20);
  EXPECT_EQ(event_calls, (std::vector<int32_t>{20}));
  // The handler's answer is kept although the run ends, so the next run starts with the right
  // event time.
  EXPECT_EQ(v810_next_event_ts, 120);
}

TEST_F(V810Core, AnEventLoweredInsideAHandlerIsServedAfterTheInstruction) {
  v810_next_event_ts = 1000;
  // Pulls the next event forward to the time of the write, as a device would after a register
  // write. The CPU must notice the new time when the store ends, not at the old limit of 1000.
  on_write = [](int32_t &ts, uint32_t, uint32_t) {
    if (v810_next_event_ts > ts) v810_next_event_ts = ts;
  };
  int calls = 0;
  on_event = [&calls](int32_t ts) -> int32_t {
    calls++;
    if (calls == 1) return ts;  // not above ts: called again at once
    return 1000;
  };
  V810Asm a(CODE);
  a.mov(R0, R0);
  a.st_w(R0, DATA, R0);
  a.label("next");
  a.mov(R0, R0);
  stop(a);
  load(a, CODE);
  run();
  ASSERT_TRUE(stopped);
  ASSERT_GE(event_calls.size(), 2u);
  EXPECT_EQ(event_calls[0], 1 + 3);
  EXPECT_EQ(event_calls[1], 1 + 3);
  // The two event calls cost the program no time.
  EXPECT_EQ(fetch_time(a.address_of("next")), 4);
}

// Times far from the next event (more than 2^31 cycles apart) are still counted exactly: every bus
// call and the end are where a run from 0 puts them, shifted, and an event lowered far into the past
// during an instruction is served right after it.
TEST_F(V810Core, TimesFarFromTheNextEventAreCountedExactly) {
  auto program = [] {
    V810Asm a(CODE);
    a.mov(R0, R0);
    a.st_w(R0, DATA, R0);
    a.mov(R0, R0);
    stop(a);
    load(a, CODE);
  };
  program();
  run();
  ASSERT_TRUE(stopped);
  // This must be a copy, because log is filled again by the next run.
  std::vector<Access> near = log;
  int32_t near_stop = stop_ts;

  constexpr int32_t START = -100;
  setup_machine();
  program();
  v810_timestamp = START;
  // From -100 to INT_MAX is 99 cycles more than 2^31, which does not fit a signed 32-bit
  // difference. The run must still put each access 100 cycles earlier than the run from 0 did.
  v810_next_event_ts = INT_MAX;
  run();
  ASSERT_TRUE(stopped);
  ASSERT_EQ(log.size(), near.size());
  for (size_t i = 0; i < log.size(); i++) EXPECT_EQ(log[i].ts, near[i].ts + START) << log[i];
  EXPECT_EQ(stop_ts, near_stop + START);

  constexpr int32_t LATE = 1000000000;
  setup_machine();
  program();
  // The new event time lies more than 3 * 10^9 cycles in the past. Subtracted in 32 bits, the
  // distance would wrap to a positive value and the event would look far ahead.
  on_write = [](int32_t &, uint32_t, uint32_t) { v810_next_event_ts = INT_MIN + 1; };
  on_event = [](int32_t) { return INT_MAX; };
  v810_timestamp = LATE;
  v810_next_event_ts = LATE + 1000;
  run();
  ASSERT_TRUE(stopped);
  ASSERT_FALSE(event_calls.empty());
  EXPECT_EQ(event_calls[0], LATE + 1 + 3);  // after the store, as with near times
}

TEST_F(V810Core, HandlerWaitCyclesAddToTheTime) {
  read_wait = 2;
  write_wait = 5;
  V810Asm a(CODE);
  a.mov(R0, R0);              // fetch 2
  a.label("insn");
  a.st_w(R0, DATA, R0);       // fetch 2 + second halfword 2 + 2, base 1, write 5
  a.label("end");
  stop(a);
  load(a, CODE);
  run();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(fetch_time(a.address_of("insn")), 3);
  // Without waits this store costs 3. The waits add 2 for each of the two fetched halfwords and 5
  // for the write, which makes 12.
  EXPECT_EQ(cost(a, "insn", "end"), 2 + 2 + 2 + 1 + 5);
}

// "V810" section tests.
struct SavedState {
  StateBuffer buf{};
  ~SavedState() { state_buffer_free(&buf); }
};

bool save_cpu(SavedState &s) { return v810_save_load(&s.buf, 0); }
bool load_cpu(SavedState &s) {
  // Saving leaves the position at the end of the data. Rewinding first also lets the same buffer
  // be loaded several times.
  s.buf.pos = 0;
  return v810_save_load(&s.buf, 9365);
}

// Overwrites the data of the record called name in a saved section.
bool patch_record(SavedState &s, const char *name, const void *data, uint32_t size) {
  size_t n = std::strlen(name);
  for (uint32_t i = 36; i + 1 + n + 4 + size <= s.buf.len; i++) {
    if (s.buf.data[i] == n && std::memcmp(s.buf.data + i + 1, name, n) == 0) {
      std::memcpy(s.buf.data + i + 1 + n + 4, data, size);
      return true;
    }
  }
  return false;
}

TEST_F(V810Core, StateRoundTripRestoresRegistersAndPc) {
  // A different pattern in each register shows up any two that are swapped. r0 is left out, as it
  // reads 0 whatever is written.
  for (uint32_t i = 1; i < 32; i++) v810_set_pr(i, i * 0x01010101);
  v810_set_sr(0, 0x1234);
  v810_set_sr(5, 0x4000);
  v810_set_sr(9, 0x99);
  v810_set_pc(0x5678);
  v810_set_int(11);
  SavedState s;
  ASSERT_TRUE(save_cpu(s));
  // The live state is wiped first, so the values checked below can only come from the buffer.
  v810_reset();
  v810_set_pc(0);
  ASSERT_TRUE(load_cpu(s));
  for (uint32_t i = 1; i < 32; i++) EXPECT_EQ(v810_get_pr(i), i * 0x01010101) << i;
  EXPECT_EQ(v810_get_sr(0), 0x1234u);
  EXPECT_EQ(v810_get_sr(5), 0x4000u);
  EXPECT_EQ(v810_get_sr(9), 0x99u);
  EXPECT_EQ(v810_get_pc(), 0x5678u);
  EXPECT_FALSE(v810_interrupt_is_pending());  // EP set, level 11
  v810_set_sr(5, 0);
  EXPECT_TRUE(v810_interrupt_is_pending());   // the loaded ilevel is still 11
}

// Flags set before one run ends are the flags the next run's first instruction sees.
TEST_F(V810Core, FlagsCarryFromOneRunToTheNext) {
  V810Asm a(CODE);
  a.cmp(R1, R2);  // equal: Z
  a.label("second");
  a.bz("skip");
  a.mov_imm(1, R3);
  a.label("skip");
  stop(a);
  load(a, CODE);
  v810_set_pr(1, 5);
  v810_set_pr(2, 5);
  v810_set_sr(5, 0);
  // Ends the first run at time 1, which is when the one-cycle CMP is done and BZ has not been
  // fetched for execution.
  on_event = [&](int32_t ts) {
    v810_exit();
    return ts + 1000;
  };
  v810_next_event_ts = 1;  // the first run ends after the CMP
  run();
  ASSERT_EQ(v810_get_pc(), a.address_of("second"));
  // Without the handler, the second run goes on until the stop instruction.
  on_event = nullptr;
  run();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(reg(3), 0u) << "BZ taken on the CMP's Z";
}

// The flags an instruction set just before the run ended are in the saved PSW, and a save made from
// inside an event handler holds the flags of the instruction before the event.
TEST_F(V810Core, SavedPswHoldsTheFlagsOfTheLastInstruction) {
  V810Asm a(CODE);
  a.add(R1, R2);  // 0x7FFFFFFF + 1: OV and S
  a.label("end");
  stop(a);
  load(a, CODE);
  v810_set_pr(1, 1);
  v810_set_pr(2, 0x7FFFFFFF);
  v810_set_sr(5, 0);
  SavedState in_event;
  on_event = [&](int32_t) {
    EXPECT_TRUE(save_cpu(in_event));
    v810_exit();
    return TIMEOUT_CYCLES;
  };
  run();
  SavedState after;
  ASSERT_TRUE(save_cpu(after));
  for (SavedState *saved : {&in_event, &after}) {
    // Reset clears the condition flags, so OV and S must come out of the saved PSW and not from
    // the run before.
    v810_reset();
    ASSERT_TRUE(load_cpu(*saved));
    EXPECT_EQ(psw() & 0xF, PSW_OV | PSW_S);
  }
}

TEST_F(V810Core, StateLoadRebuildsTheNextEventTimeWithClamps) {
  struct Case {
    const char *name;
    int32_t save_ts, save_next, load_ts, expected;
  } cases[] = {
      {"500 ahead", 1000, 1500, 0, 500},
      {"past INT_MAX", 0, INT_MAX, 100, INT_MAX},
      {"negative delta", 100, 50, 0, 0},
  };
  for (const Case &c : cases) {
    v810_timestamp = c.save_ts;
    v810_next_event_ts = c.save_next;
    SavedState s;
    ASSERT_TRUE(save_cpu(s)) << c.name;
    v810_timestamp = c.load_ts;
    // A value that none of the cases expects, so a load that left the event time alone would fail.
    v810_next_event_ts = 12345;
    ASSERT_TRUE(load_cpu(s)) << c.name;
    EXPECT_EQ(v810_next_event_ts, c.expected) << c.name;
  }
}

TEST_F(V810Core, StateLoadWithEpSetLeavesNoInterruptPending) {
  v810_set_sr(5, PSW_EP);
  v810_set_int(12);
  SavedState s;
  ASSERT_TRUE(save_cpu(s));
  v810_set_sr(5, 0);
  // A request is pending just before the load. Loading must work this out again from the loaded
  // PSW instead of keeping the earlier answer.
  ASSERT_TRUE(v810_interrupt_is_pending());
  ASSERT_TRUE(load_cpu(s));
  EXPECT_FALSE(v810_interrupt_is_pending());
}

TEST_F(V810Core, HostileStateValuesAreClamped) {
  SavedState s;
  ASSERT_TRUE(save_cpu(s));
  // Neither value occurs in normal operation. Halted 7 is brought down to 2, the state of a CPU
  // that has stopped for good.
  int32_t ilevel = 1000;
  uint8_t halted = 7;
  ASSERT_TRUE(patch_record(s, "ilevel", &ilevel, 4));
  ASSERT_TRUE(patch_record(s, "Halted", &halted, 1));
  ASSERT_TRUE(load_cpu(s));
  EXPECT_EQ(v810_get_halted(), 2);
  v810_set_sr(5, 0);
  EXPECT_FALSE(v810_interrupt_is_pending());  // stopped for good

  ilevel = -50;
  halted = 0;
  ASSERT_TRUE(patch_record(s, "ilevel", &ilevel, 4));
  ASSERT_TRUE(patch_record(s, "Halted", &halted, 1));
  ASSERT_TRUE(load_cpu(s));
  // PSW is cleared so that its mask bits cannot be what hides a request. A negative level must
  // count as no request by itself.
  v810_set_sr(5, 0);
  EXPECT_FALSE(v810_interrupt_is_pending());
}

// The instruction after a state load pays what the loaded lastop gives: the flag-use penalty of SETF,
// and the cycles a load adds (relative to after a MOV: one fewer after a load, two fewer after a long
// instruction or a negative value). A value that is none of the classes is kept as it was.
TEST_F(V810Core, TheNextInstructionFollowsTheLoadedLastop) {
  struct Case {
    const char *name;
    int32_t lastop;
    int32_t setf_cycles, load_delta;
  } cases[] = {
      {"ADD index", 0x01 * 2, 3, 0}, {"MOV index", 0, 1, 0},         {"long class", -1, 3, -2},
      {"load class", 0x100, 1, -1},  {"store class", 0x200, 1, 0},   {"out class", 0x800, 1, 0},
      {"out of range", 0x7777, 1, 0}, {"negative out of range", -5, 1, -2},
  };
  auto cost_after = [](int32_t lastop, bool load_word) {
    setup_machine();
    V810Asm a(CODE);
    a.label("insn");
    if (load_word)
      a.ld_w(0, R0, R1);
    else
      a.setf(COND_Z, R1);
    a.label("end");
    stop(a);
    load(a, CODE);
    SavedState s;
    EXPECT_TRUE(save_cpu(s));
    EXPECT_TRUE(patch_record(s, "lastop", &lastop, 4));
    EXPECT_TRUE(load_cpu(s));
    SavedState again;  // saved before anything ran: the value as loaded
    EXPECT_TRUE(save_cpu(again));
    // Saving again straight after the load must give the same bytes, so even 0x7777 is stored back
    // unchanged.
    EXPECT_EQ(std::memcmp(s.buf.data, again.buf.data, s.buf.len), 0);
    run();
    EXPECT_TRUE(stopped);
    return cost(a, "insn", "end");
  };
  // The baseline is a loaded index of 0, which is MOV, so the table needs only differences.
  const int32_t load_after_mov = cost_after(0, true);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cost_after(c.lastop, false), c.setf_cycles);
    EXPECT_EQ(cost_after(c.lastop, true), load_after_mov + c.load_delta);
  }
}

// A halted CPU runs no instruction, so an event leaves a loaded lastop that is none of the classes as
// it was.
TEST_F(V810Core, AHaltedCpuKeepsALoadedLastopThroughAnEvent) {
  const int32_t lastop = 0x7777;
  const uint8_t halted = 1;
  SavedState s;
  ASSERT_TRUE(save_cpu(s));
  ASSERT_TRUE(patch_record(s, "lastop", &lastop, 4));
  ASSERT_TRUE(patch_record(s, "Halted", &halted, 1));
  ASSERT_TRUE(load_cpu(s));
  run();
  ASSERT_EQ(event_calls.size(), 1u);
  // Both buffers save the same state, and only one is patched. They can differ only if the event
  // changed lastop.
  SavedState after, expected;
  ASSERT_TRUE(save_cpu(after));
  ASSERT_TRUE(save_cpu(expected));
  ASSERT_TRUE(patch_record(expected, "lastop", &lastop, 4));
  EXPECT_EQ(std::memcmp(after.buf.data, expected.buf.data, after.buf.len), 0);
}

TEST_F(V810Core, StateLoadInvalidatesTheInstructionCache) {
  V810Asm a(CODE);
  a.mov32(2, R1);
  a.ldsr(R1, SR_CHCW);  // cache on
  a.label("body");
  a.mov_imm(1, R5);
  stop(a);
  load(a, CODE);
  run();
  ASSERT_TRUE(stopped);
  ASSERT_EQ(reg(5), 1u);
  // Change the code behind the cache; a plain re-run would execute the cached old word.
  poke(a.address_of("body"), 0x40A7, 2);  // MOV 7, r5
  SavedState s;
  // PC is part of the saved state, so it must be set before the save for the loaded CPU to start
  // at "body".
  v810_set_pc(a.address_of("body"));
  ASSERT_TRUE(save_cpu(s));
  ASSERT_TRUE(load_cpu(s));
  // The first run left this true, and without clearing it the check below could pass on the old
  // value.
  stopped = false;
  run();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(reg(5), 7u);
}

TEST_F(V810Core, MapMemoryAddsTheReservedOpcodeGuardAndKillFreesBlocks) {
  uint32_t address = 0;
  uint8_t *block = v810_map_memory(&address, 4096, 1);
  ASSERT_NE(block, nullptr);
  // The 1024 bytes behind the block hold the halfword 0xD800, lowest byte first. That is opcode
  // 0x36, one of the reserved ones, so code running off the end of the block raises an exception
  // instead of going on into other memory.
  for (uint32_t i = 0; i < 1024; i += 2) {
    ASSERT_EQ(block[4096 + i], 0x00) << i;
    ASSERT_EQ(block[4096 + i + 1], 0xD8) << i;
  }
  // Frees the mapped block as well, so block must not be used from here on.
  v810_kill();
  v810_kill();  // a second kill frees nothing (the sanitizer would report a double free)
}

}  // namespace
