// The VDCs' event stepping through the whole machine: a program that takes both VDCs' interrupts
// and hammers their ports from a busy loop runs once with the fast stepping and once with every
// phase edge reported as an event; the whole saved machine state (CPU registers and time, RAM,
// VDCs, KING) must come out the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/bus.h"
#include "core/core.h"
#include "core/system.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/v810_asm.h"
#include "tests/support/vdc_fixture.h"
#include "video/vdc_internal.h"

namespace {

constexpr uint32_t LEVEL8_VECTOR = 0xFFFFFE80;

void vdc_set(V810Asm &a, int chip, uint16_t reg, uint16_t value) {
  const int32_t port = 0x400 + 0x100 * chip;
  a.movea(reg, R0, R1);
  a.out_h(R1, port, R0);
  a.movea(value, R0, R1);
  a.out_h(R1, port + 4, R0);
}

// geometry: the BIOS's, or the power-on one (every register 0) when false. The first VDC raises
// vertical blank and raster interrupts, the second vertical blank, sprite and DMA ones; the
// handler counts them in RAM and move the background; the main loop reads the second VDC's status
// and writes VRAM without end, counting in r25.
std::vector<uint8_t> program(bool bios_geometry) {
  V810Asm a(0xFFF00000);
  for (int chip = 0; chip < 2; chip++) {
    if (bios_geometry) {
      vdc_set(a, chip, VDC_HSR, 0x0202);
      vdc_set(a, chip, VDC_HDR, 0x031F);
      vdc_set(a, chip, VDC_VSR, 0x1102);
      vdc_set(a, chip, VDC_VDR, 239);
      vdc_set(a, chip, VDC_VCR, 4);
    }
    vdc_set(a, chip, VDC_SATB, 0x7F00);
    vdc_set(a, chip, VDC_DCR, chip ? 0x13 : 0x10);
  }
  vdc_set(a, 0, VDC_RCR, 64 + 100);
  vdc_set(a, 0, VDC_CR, 0x00CC);
  vdc_set(a, 1, VDC_CR, 0x00CB);
  a.movea(0x75, R0, R1);  // unmask sources 4 and 6, the two VDCs
  a.out_h(R1, 0xE40, R0);
  a.ldsr(R0, SR_PSW);
  a.mov_imm(0, R25);
  vdc_set(a, 1, VDC_MAWR, 0x1000);
  a.label("loop");
  a.in_h(0x500, R0, R26);
  a.movea(VDC_VWR, R0, R1);
  a.out_h(R1, 0x500, R0);
  a.out_h(R25, 0x504, R0);
  a.add_imm(1, R25);
  a.andi(0x3FF, R25, R27);
  a.bnz("loop");
  vdc_set(a, 1, VDC_LENR, 0x40);  // a VRAM DMA now and then
  a.br("loop");

  // One handler for whichever level the VDCs come at: both statuses read (acknowledging both), a
  // count in RAM, and the first VDC's background moved by it.
  a.label("vdc");
  a.in_h(0x400, R0, R20);
  a.in_h(0x500, R0, R24);
  a.ld_w(0x100, R0, R21);
  a.add_imm(1, R21);
  a.st_w(R21, 0x100, R0);
  a.movea(VDC_BXR, R0, R22);
  a.out_h(R22, 0x400, R0);
  a.out_h(R21, 0x404, R0);
  a.reti();
  for (uint32_t level = 0; level < 8; level++) {
    a.org(LEVEL8_VECTOR + 16 * level);
    a.jr("vdc");
  }
  a.org(0xFFFFFFF0);
  a.jr_abs(0xFFF00000);
  return a.bios_image();
}

uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The state's records as "SECTION/name" and bytes, leaving out those that say how time was cut up
// rather than what happened (KING's copy of each VDC's last reported next event, the CPU's time to
// its next event) and the 3D chip's times, which differ between power-ons of one process.
std::vector<std::pair<std::string, std::vector<uint8_t>>> records_of(const std::vector<uint8_t> &state) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> found;
  size_t pos = 32;
  while (pos + 36 <= state.size()) {
    const std::string section(reinterpret_cast<const char *>(&state[pos]), strnlen(reinterpret_cast<const char *>(&state[pos]), 32));
    const size_t records = pos + 36, end = records + le32(state, pos + 32);
    if (end > state.size()) break;
    for (size_t r = records; r + 5 <= end;) {
      const size_t n = state[r];
      if (r + 5 + n > end) break;
      const std::string name = section + "/" + std::string(reinterpret_cast<const char *>(&state[r + 1]), n);
      const uint32_t size = le32(state, r + 1 + n);
      if (r + 5 + n + size > end) break;
      static const char *const LEFT_OUT[] = {"VCE/vdc_event", "V810/next_event_ts_delta", "HUC3/TimeBase",
                                             "HUC3/TEFree", "HUC3/PEFree", "HUC3/SPFree"};
      bool kept = true;
      for (const char *left_out : LEFT_OUT) kept = kept && name != left_out;
      if (kept)
        found.push_back({name, std::vector<uint8_t>(state.begin() + long(r + 5 + n), state.begin() + long(r + 5 + n + size))});
      r += 5 + n + size;
    }
    pos = end;
  }
  return found;
}

class VdcSteppingMachineTest : public MachineTest {
 protected:
  std::vector<uint8_t> run(bool bios_geometry, bool phase_stepping) {
    power_on_with(program(bios_geometry));
    for (VdcState *vdc : system_vdc) vdc_set_phase_stepping(vdc, phase_stepping);
    for (int f = 0; f < 8; f++) system_run_frame();
    const uint32_t interrupts = uint32_t(bus_state.ram[0x100]) | uint32_t(bus_state.ram[0x101]) << 8;
    EXPECT_GE(interrupts, 8u * 3) << "vertical blank and raster interrupts were taken";
    return save_state();
  }
};

TEST_F(VdcSteppingMachineTest, FastSteppingLeavesTheMachineAsEveryPhaseEdgeDoes) {
  for (bool bios_geometry : {true, false}) {
    const std::vector<uint8_t> reference = run(bios_geometry, true);
    const std::vector<uint8_t> fast = run(bios_geometry, false);
    const auto want = records_of(reference), got = records_of(fast);
    ASSERT_GT(want.size(), 100u);
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); i++)
      EXPECT_TRUE(want[i] == got[i]) << (bios_geometry ? "BIOS geometry: " : "power-on geometry: ")
                                     << want[i].first;
  }
}

}  // namespace
