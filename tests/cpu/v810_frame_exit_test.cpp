// The condition flags survive the CPU leaving its run loop at a frame end (KING ends the frame
// from inside its status read): a polling loop's branches go the way their flags say, whichever
// instruction the frame ends after.
#include <gtest/gtest.h>

#include <vector>

#include "core/core.h"
#include "cpu/v810.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/v810_asm.h"

namespace {

class V810FrameExitTest : public MachineTest {};

TEST_F(V810FrameExitTest, FlagsSurviveEveryFrameEnd) {
  V810Asm a(0xFFF00000);
  a.mov_imm(0, R20);
  a.mov_imm(0, R21);
  a.mov_imm(0, R22);
  // KING's raster interrupt at line 100, as a movie player would poll it.
  a.movea(0x44, R0, R1);
  a.out_h(R1, 0x600, R0);
  a.movea(100, R0, R1);
  a.out_h(R1, 0x604, R0);
  a.movea(0x40, R0, R1);
  a.out_h(R1, 0x600, R0);
  a.movea(2, R0, R1);
  a.out_h(R1, 0x604, R0);
  a.label("loop");
  a.in_h(0x600, R0, R1);  // KING's status: its read catches KING up, which may end the frame
  a.andi(0x800, R1, R1);  // the raster interrupt bit
  a.bz("taken");
  a.cmp(R0, R1);
  a.bnz("set");
  a.add_imm(1, R20);  // zero, yet the branch fell through: a lost Z flag
  a.br("taken");
  a.label("set");
  a.add_imm(1, R22);
  a.label("taken");
  a.mov_imm(1, R2);
  a.cmp(R0, R2);          // 1 - 0: not zero
  a.bnz("taken2");
  a.add_imm(1, R20);
  a.label("taken2");
  a.add_imm(1, R21);
  a.br("loop");
  a.org(0xFFFFFFF0);
  a.jr_abs(0xFFF00000);
  power_on_with(a.bios_image());
  for (int f = 0; f < 30; f++) system_run_frame();
  EXPECT_GT(v810_get_pr(21), 3000u) << "the loop ran";
  EXPECT_EQ(v810_get_pr(20), 0u) << "branches that fell through";
  EXPECT_EQ(v810_get_pr(22), 30u) << "the raster bit, once a frame";
}

}  // namespace
