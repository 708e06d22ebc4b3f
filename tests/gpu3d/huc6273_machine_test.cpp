// The whole machine with the 3D chip on: an assembled BIOS fills a rectangle through the chip's
// FIFO and asks for a swap; the picture reaches the frame surface over the console's backdrop one
// frame start later, and the chip's state travels in a saved state.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/core.h"
#include "core/frame.h"
#include "core/host.h"
#include "core/system.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/v810_asm.h"

namespace {

constexpr uint32_t HUC_WINDOW = 0x500000;

std::vector<uint8_t> fill_and_swap_bios() {
  V810Asm a(0xFFF00000);
  a.mov32(HUC_WINDOW, R11);
  for (uint16_t w : {uint16_t(0xA007), uint16_t(20), uint16_t(30), uint16_t(29), uint16_t(31),
                     uint16_t(0x0F0F), uint16_t(0), uint16_t(0x9502), uint16_t(0x0001)}) {
    a.mov32(w, R10);
    a.out_h(R10, 0, R11);  // the FIFO port
  }
  a.label("idle");
  a.halt();
  a.br("idle");
  a.org(0xFFFFFFF0);
  a.jr_abs(0xFFF00000);
  return a.bios_image();
}

using Huc6273MachineTest = MachineTest;

TEST_F(Huc6273MachineTest, TheSwappedPictureIsLaidOverTheConsoleLines) {
  huc6273_enabled = true;
  power_on_with(fill_and_swap_bios());
  ASSERT_TRUE(huc6273_active);
  // Frame 1 runs the program (the swap waits for the frame start that ends it); frame 2 shows it.
  system_run_frame();
  std::memset(gdi_surface_pointer, 0, FRAME_SURFACE_WIDTH * FRAME_SURFACE_HEIGHT * 4);
  system_run_frame();
  const uint32_t *row = gdi_surface_pointer + 30 * FRAME_SURFACE_WIDTH;
  EXPECT_EQ(row[20], 0xFFFF00FFu);
  EXPECT_EQ(row[29], 0xFFFF00FFu);
  EXPECT_NE(row[19], 0xFFFF00FFu);
  EXPECT_NE(row[30], 0xFFFF00FFu);
  EXPECT_NE(gdi_surface_pointer[29 * FRAME_SURFACE_WIDTH + 25], 0xFFFF00FFu);

  // A saved state carries the picture: loaded back, the next frame shows it again.
  const std::vector<uint8_t> state = save_state();
  ASSERT_TRUE(load_state(state));
  std::memset(gdi_surface_pointer, 0, FRAME_SURFACE_WIDTH * FRAME_SURFACE_HEIGHT * 4);
  system_run_frame();
  EXPECT_EQ(gdi_surface_pointer[31 * FRAME_SURFACE_WIDTH + 25], 0xFFFF00FFu);
}

}  // namespace
