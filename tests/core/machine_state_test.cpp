// Whole-machine state files: the size bound on loading, and a loaded state running the same way
// whatever ran before it.
#include "core/machine_state.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/core.h"
#include "cpu/v810.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/v810_asm.h"

namespace {

// Reads RAM words across many DRAM pages for ever, counting loops in r20.
std::vector<uint8_t> page_walker_bios() {
  V810Asm a(0xFFF00000);
  a.mov_imm(0, R20);
  a.label("loop");
  a.mov32(0x00000000, R10);
  a.movea(64, R0, R11);
  a.label("inner");
  a.ld_w(0, R10, R12);
  a.movea(0x820, R0, R13);
  a.add(R13, R10);
  a.add_imm(-1, R11);
  a.bnz("inner");
  a.add_imm(1, R20);
  a.br("loop");
  a.org(0xFFFFFFF0);
  a.jr_abs(0xFFF00000);
  return a.bios_image();
}

class MachineStateTest : public MachineTest {};

TEST_F(MachineStateTest, ALoadedStateRunsTheSameWhateverRanBefore) {
  power_on_with(page_walker_bios());
  system_run_frame();
  const std::string path = dir + "/s.sts";
  ASSERT_TRUE(state_file(path.c_str(), false));
  std::vector<uint32_t> loops;
  for (uint32_t history : {0u, 0x3FFu, 0x155u}) {
    bus_state.dram_page = history;  // whatever the last access before the load touched
    ASSERT_TRUE(state_file(path.c_str(), true));
    EXPECT_EQ(bus_state.dram_page, 0u);
    system_run_frame();
    loops.push_back(v810_get_pr(20));
  }
  EXPECT_EQ(loops[1], loops[0]);
  EXPECT_EQ(loops[2], loops[0]);
}

TEST_F(MachineStateTest, HugeStateFilesAreRefusedBeforeReading) {
  power_on_with(page_walker_bios());
  const std::vector<uint8_t> before = save_state();
  const std::string path = dir + "/huge.sts";
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t(4) << 30), 0) << "a sparse 4 GB file";
  close(fd);
  EXPECT_FALSE(state_file(path.c_str(), true));
  EXPECT_EQ(save_state(), before);
}

}  // namespace
