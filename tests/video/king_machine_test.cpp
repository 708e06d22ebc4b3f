// The whole machine: an assembled BIOS programs the VCE's palette, priorities and layers, and two
// frames come out with the backdrop colour on every visible row, each ended by KING's timing.
#include "core/core.h"
#include "core/system.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/bios.h"
#include "core/bus.h"
#include "core/events.h"
#include "core/frame.h"
#include "core/host.h"
#include "cpu/v810.h"
#include "tests/support/host_fake.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/v810_asm.h"

namespace {

constexpr uint16_t BACKDROP_ENTRY = 0x80F8;      // Y 128, U 0xF0, V 0x80
constexpr uint32_t BACKDROP_PIXEL = 0xFF8059FF;  // R 128, G 128 - 38.5, B 128 + 198.5 clamped
constexpr int32_t LINE_CYCLES = 1365;

std::vector<uint8_t> palette_bios() {
  V810Asm a(0xFFF00000);
  auto vce_set = [&](uint16_t ar, uint16_t value) {
    a.movea(ar, R0, R1);
    a.out_h(R1, 0x300, R0);
    a.mov32(value, R1);
    a.out_h(R1, 0x304, R0);
  };
  vce_set(1, 0);                 // palette port at entry 0
  vce_set(2, BACKDROP_ENTRY);    // entry 0, the backdrop
  vce_set(8, 0x0123);            // VDC and RAINBOW priorities
  vce_set(9, 0x4567);            // KING background priorities
  vce_set(0, 0x0400);            // KING BG0 on: the backdrop is palette entry 0
  vce_set(1, 0);                 // read entry 0 back through the port
  a.movea(3, R0, R1);
  a.out_h(R1, 0x300, R0);
  a.in_h(0x304, R0, R2);
  a.st_h(R2, 0x100, R0);
  a.movea(9, R0, R1);
  a.out_h(R1, 0x300, R0);
  a.in_h(0x304, R0, R2);
  a.st_h(R2, 0x102, R0);
  a.label("idle");
  a.halt();
  a.br("idle");
  a.org(0xFFFFFFF0);
  a.jr_abs(0xFFF00000);
  return a.bios_image();
}

using KingMachineTest = MachineTest;

TEST_F(KingMachineTest, AssembledBiosPaintsTheBackdropOnEveryVisibleRow) {
  const std::vector<uint8_t> bios = palette_bios();
  ASSERT_FALSE(bios.empty());
  power_on_with(bios);

  // Reset leaves KING at the end of line 0: the first frame ends 262 lines and one cycle later,
  // the next after a whole 263-line frame. The idle timer's slot shows each frame's length.
  const int32_t expected_cycles[2] = {1 + 262 * LINE_CYCLES, 263 * LINE_CYCLES};
  for (int frame = 0; frame < 2; frame++) {
    std::memset(gdi_surface_pointer, 0, FRAME_SURFACE_WIDTH * FRAME_SURFACE_HEIGHT * 4);
    events_slot_time[EVENT_TIMER] = EVENT_NONE;
    system_run_frame();
    EXPECT_EQ(int64_t(EVENT_NONE) - events_slot_time[EVENT_TIMER], expected_cycles[frame])
        << "frame " << frame;
    EXPECT_EQ(v810_timestamp, 0);
    for (int r = 0; r < FRAME_SURFACE_HEIGHT; r++) {
      const uint32_t *row = gdi_surface_pointer + r * FRAME_SURFACE_WIDTH;
      for (int x = 0; x < 256; x++)
        ASSERT_EQ(row[x], BACKDROP_PIXEL) << "frame " << frame << " row " << r << " x " << x;
      ASSERT_EQ(row[256], 0u) << "frame " << frame << " row " << r;
      ASSERT_EQ(frame_line_widths[r], 256) << "frame " << frame << " row " << r;
    }
    EXPECT_EQ(host_fake.last_width, 256);
  }
  EXPECT_EQ(host_fake.frames_presented, 2);
  EXPECT_EQ(bus_state.ram[0x100] | bus_state.ram[0x101] << 8, BACKDROP_ENTRY);
  EXPECT_EQ(bus_state.ram[0x102] | bus_state.ram[0x103] << 8, 0x4567);
}

}  // namespace
