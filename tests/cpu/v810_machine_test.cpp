// The V810 on the console's own bus: a synthetic BIOS runs from the reset vector through the
// machine's memory handlers with their wait cycles.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "core/bus.h"
#include "cpu/v810.h"
#include "tests/support/v810_asm.h"

namespace {

int32_t exit_at_event(int32_t) {
  v810_exit();
  return INT_MAX;
}

TEST(V810Machine, ResetVectorRunsTheBiosThroughTheMachineBus) {
  std::vector<uint8_t> ram(BUS_RAM_SIZE + 1024), bios;
  V810Asm a(0xFFF00000);
  a.label("start");
  a.mov32(0x1000, R1);         // 14: two 4-byte instructions from ROM, 2 cycles per read
  a.mov32(0xCAFEBABE, R2);     // 14
  a.st_w(R2, 0, R1);           // 2 + 4 + 1 + DRAM page change 3
  a.ld_w(0, R1, R3);           // 2 + 4 + 1 + same page 0 + load extras 2
  a.label("spin");
  a.br("spin");                // 2 + 3
  a.org(0xFFFFFFF0);
  a.jr("start");               // 2 + 4 + 3
  bios = a.bios_image();
  ASSERT_EQ(bios.size(), size_t(BUS_BIOS_SIZE)) << a.error();
  bios.resize(BUS_BIOS_SIZE + 1024);

  v810_init();
  bus_state.ram = ram.data();
  bus_state.bios = bios.data();
  bus_install();
  bus_reset();
  v810_reset();
  v810_timestamp = 0;
  v810_next_event_ts = 57;  // the LD.W ends at 56, so the BR still runs
  int32_t end = v810_run(exit_at_event);
  EXPECT_EQ(end, 9 + 14 + 14 + 10 + 9 + 5);
  EXPECT_EQ(v810_get_pr(3), 0xCAFEBABEu);
  uint32_t stored;
  std::memcpy(&stored, &ram[0x1000], 4);
  EXPECT_EQ(stored, 0xCAFEBABEu);
  bus_state.ram = nullptr;
  bus_state.bios = nullptr;
}

}  // namespace
