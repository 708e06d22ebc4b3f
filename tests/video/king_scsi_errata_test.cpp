// KING's two bus errata switched the other way from their defaults: the DMA-retire erratum on,
// the PIO-read erratum off. Both are decided once per process from the environment, which is set
// here before any test runs.
#include <gtest/gtest.h>

#include <cstdlib>

#include <cstring>

#include "cdrom/scsicd.h"
#include "core/bus.h"
#include "core/core.h"
#include "core/irq.h"
#include "core/timer.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/scsi_initiator.h"
#include "tests/support/scsi_routines.h"
#include "tests/support/v810_asm.h"
#include "video/king.h"
#include "video/king_internal.h"

namespace {

const bool environment_set = [] {
  setenv("PCFX_KING_DMA_ERRATUM", "1", 1);
  setenv("PCFX_KING_PIO_ERRATUM", "0", 1);
  return true;
}();

const ScsiBytes UNKNOWN_COMMAND = {0xEE, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const ScsiBytes REQUEST_SENSE = {0x03, 0, 0, 0, 18, 0};
const ScsiBytes ILLEGAL_OPCODE_SENSE = {0x70, 0, 5, 0, 0, 0, 0, 0x0A, 0, 0,
                                        0,    0, 0x20, 0, 0, 0, 0, 0};
constexpr uint16_t STATUS_DMA_IRQ = 0x2000;

class KingErrataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(environment_set);
    irq_reset();
    timer_init();
    ASSERT_TRUE(king_init(nullptr, nullptr));
    king_reset(0);
    scsicd_set_disc(true, nullptr, true);
    scsicd_set_disc(false, disc.disc, true);
    bus.command(UNKNOWN_COMMAND);
    ASSERT_TRUE(bus.select());
    ASSERT_TRUE(bus.send_cdb(REQUEST_SENSE));
    ASSERT_TRUE(bus.wait_until([&] { return (bus.bus() & 0x20) != 0; }, 1000000));
  }
  void TearDown() override {
    scsicd_set_disc(true, nullptr, true);
    king_close();
  }
  void start_dma(uint32_t size, bool size_after_start = false) {
    bus.write(0x03, 1);
    bus.write(0x02, 2);
    bus.write(0x09, 0x100);
    bus.write(0x0B, 3);
    bus.write(0x0A, size_after_start ? 0 : uint16_t(size));
    bus.write(0x07, 0);
    if (size_after_start) bus.write(0x0A, uint16_t(size));
  }
  // Polls in single accesses: the held-back end lasts only until the drive's next REQ.
  bool wait_held_back_end() {
    for (int i = 0; i < 100000; i++) {
      bus.read(0x0A);
      if (king->DMARetirePending) return true;
    }
    return false;
  }
  bool wait_dma_interrupt() {
    return bus.wait_until([&] { return (bus.status() & STATUS_DMA_IRQ) != 0; }, 1000000);
  }
  ScsiTestDisc disc{16, 8};
  KingInitiator bus{100};
};

TEST_F(KingErrataTest, DmaEndComesOneRequestLaterAndSlowsKingReadsMeanwhile) {
  start_dma(16);
  ASSERT_TRUE(wait_held_back_end());
  EXPECT_TRUE(king->DMARetirePending);
  EXPECT_FALSE(king->DMAInterrupt) << "the end is held back";
  EXPECT_EQ(king_read_wait_cycles(), 65536u);
  ASSERT_TRUE(wait_dma_interrupt());
  EXPECT_FALSE(king->DMARetirePending);
  EXPECT_EQ(king_read_wait_cycles(), 0u);
  EXPECT_EQ(bus.read(0x0A), 0);
  for (int w = 0; w < 8; w++)
    EXPECT_EQ(king->KRAM[0][0x100 + w],
              ILLEGAL_OPCODE_SENSE[2 * w] | ILLEGAL_OPCODE_SENSE[2 * w + 1] << 8)
        << "word " << w;
  EXPECT_EQ(king->KRAM[0][0x108], 0xFFFF) << "the byte at the retiring REQ is not taken";
  bus.write(0x02, 0);
  EXPECT_EQ(bus.read_pio(), ScsiBytes(ILLEGAL_OPCODE_SENSE.begin() + 16, ILLEGAL_OPCODE_SENSE.end()));
}

TEST_F(KingErrataTest, NoDelayWhenTheSizeWasZeroAtTheStart) {
  start_dma(18, true);
  ASSERT_TRUE(wait_dma_interrupt());
  EXPECT_FALSE(king->DMARetirePending);
  EXPECT_EQ(king->KRAM[0][0x108], 0x0000) << "all nine words arrived";
}

// The last byte of a reply leaves the drive nothing more to offer in DATA IN; the held-back end
// is then given when the drive moves on, so no loop waiting for it can hang.
TEST_F(KingErrataTest, HeldBackEndIsGivenWhenTheDriveLeavesDataIn) {
  start_dma(18);
  ASSERT_TRUE(wait_dma_interrupt());
  EXPECT_EQ(king_read_wait_cycles(), 0u);
  EXPECT_EQ(king->KRAM[0][0x108], 0x0000);
  bus.write(0x02, 0);
  ScsiResult r;
  EXPECT_TRUE(bus.take_status(&r));
  EXPECT_EQ(r.status, 0);
}

TEST_F(KingErrataTest, TransferStopDropsAHeldBackEnd) {
  start_dma(16);
  ASSERT_TRUE(wait_held_back_end());
  ASSERT_TRUE(king->DMARetirePending);
  bus.write(0x02, 0);
  EXPECT_EQ(king_read_wait_cycles(), 0u) << "KING reads are not slowed after the stop";
}

TEST_F(KingErrataTest, PioErratumSwitchedOffNeverHits) {
  ::testing::internal::CaptureStderr();
  king->PIOReadSeen = true;
  timer_write(0xF80, 100, 0);
  timer_write(0xF00, 3, 0);
  EXPECT_FALSE(king_pio_erratum_hit());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[KING] PIO-read erratum disabled (velmoor-pcfx boot-hang model; "
            "PCFX_KING_PIO_ERRATUM=0 to disable)\n");
}

// A program that takes a whole reply by DMA and waits for the DMA interrupt: under the erratum
// the end is held back, and once the drive has moved on to STATUS it is given all the same.
class KingErrataMachineTest : public MachineTest {};

TEST_F(KingErrataMachineTest, AProgramWaitingForTheDmaEndFinishes) {
  constexpr uint32_t RESULTS = 0x1000, DONE = 0x600D;
  V810Asm a(0xFFF00000);
  a.mov32(RESULTS, R20);
  scsi_emit_command(a, "cdb_unknown", 10);
  a.jal("scsi_status");
  scsi_emit_command(a, "cdb_sense", 6);
  a.movea(0x300, R0, R6);
  a.movea(18, R0, R7);
  a.jal("scsi_dma_in");
  a.jal("scsi_status");
  a.st_w(R10, 0, R20);
  a.movea(DONE, R0, R11);
  a.st_w(R11, 4, R20);
  a.label("spin");
  a.br("spin");
  scsi_emit_routines(a);
  scsi_emit_cdb(a, "cdb_unknown", {0xEE, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  scsi_emit_cdb(a, "cdb_sense", {0x03, 0, 0, 0, 18, 0});
  a.org(0xFFFFFFF0);
  a.jr_abs(0xFFF00000);
  const std::vector<uint8_t> bios = a.bios_image();
  ASSERT_FALSE(bios.empty());
  power_on_with(bios);
  uint32_t done = 0;
  for (int frame = 0; frame < 30 && done != DONE; frame++) {
    system_run_frame();
    std::memcpy(&done, bus_state.ram + RESULTS + 4, 4);
  }
  EXPECT_EQ(done, DONE);
  EXPECT_EQ(king->KRAM[0][0x300], 0x0070);
  EXPECT_EQ(king->KRAM[0][0x306], 0x0020) << "the last word arrived";
  EXPECT_EQ(king_read_wait_cycles(), 0u);
}

}  // namespace
