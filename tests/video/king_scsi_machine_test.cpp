// The CD-ROM bus from a program: an assembled BIOS selects the drive, sends commands byte by byte
// through KING's registers, takes a sense reply by DMA into KRAM and another by programmed reads
// into RAM, and stores each status byte.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/bus.h"
#include "core/core.h"
#include "core/discset.h"
#include "core/system.h"
#include "core/frame.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/scsi_initiator.h"
#include "tests/support/scsi_routines.h"
#include "tests/support/v810_asm.h"
#include "video/king_internal.h"

namespace {

// Offset into RAM: three status words at +0, +4 and +8, the done mark at +12.
constexpr uint32_t RESULTS = 0x1000;  // status words, then the done mark
constexpr uint32_t PIO_REPLY = 0x1100;
// Counts 16-bit KRAM words, not bytes.
constexpr uint32_t DMA_WORD = 0x200;
// movea sign-extends its 16-bit immediate, so this must stay below 0x8000 to compare equal when
// read back as a word.
constexpr uint32_t DONE = 0x600D;

const uint8_t ILLEGAL_OPCODE_SENSE[18] = {0x70, 0, 5, 0, 0, 0, 0, 0x0A, 0, 0,
                                          0,    0, 0x20, 0, 0, 0, 0, 0};

// Each sense request follows an unknown command that gives it an error to report, which is why
// that command is sent twice. R6 carries the destination and R7 the byte count into the transfer
// routines, R10 brings the status back, and R20 has to keep the results address throughout.
std::vector<uint8_t> initiator_bios() {
  V810Asm a(0xFFF00000);
  a.mov32(RESULTS, R20);
  scsi_emit_command(a, "cdb_unknown", 10);
  a.jal("scsi_status");
  a.st_w(R10, 0, R20);

  scsi_emit_command(a, "cdb_sense", 6);
  a.movea(DMA_WORD, R0, R6);
  // The count matches the 18 in the sense command's block below; change both together.
  a.movea(18, R0, R7);
  a.jal("scsi_dma_in");
  a.jal("scsi_status");
  a.st_w(R10, 4, R20);

  scsi_emit_command(a, "cdb_unknown", 10);
  a.jal("scsi_status");
  scsi_emit_command(a, "cdb_sense", 6);
  a.mov32(PIO_REPLY, R6);
  a.movea(18, R0, R7);
  a.jal("scsi_pio_in");
  a.jal("scsi_status");
  a.st_w(R10, 8, R20);

  // The mark is stored last, so once the test sees it all three status words are in place.
  a.movea(DONE, R0, R11);
  a.st_w(R11, 12, R20);
  a.label("spin");
  a.br("spin");

  // Routines and command blocks come after the endless loop, so execution cannot run into them.
  scsi_emit_routines(a);
  scsi_emit_cdb(a, "cdb_unknown", {0xEE, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  scsi_emit_cdb(a, "cdb_sense", {0x03, 0, 0, 0, 18, 0});
  // The V810 starts at 0xFFFFFFF0 after reset, and the jump there leads to the start of the
  // program.
  a.org(0xFFFFFFF0);
  a.jr_abs(0xFFF00000);
  return a.bios_image();
}

// The address is used directly as an offset into RAM, without a bounds check.
uint32_t ram_word(uint32_t address) {
  uint32_t v;
  std::memcpy(&v, bus_state.ram + address, 4);
  return v;
}

class KingScsiMachineTest : public MachineTest {};

TEST_F(KingScsiMachineTest, ProgramTakesSenseByDmaAndByProgrammedReads) {
  const std::vector<uint8_t> bios = initiator_bios();
  ASSERT_FALSE(bios.empty());
  power_on_with(bios);
  // The frame limit turns a program that hangs into a failed assertion instead of an endless test.
  for (int frame = 0; frame < 30 && ram_word(RESULTS + 12) != DONE; frame++) system_run_frame();
  ASSERT_EQ(ram_word(RESULTS + 12), DONE) << "the program finished";
  EXPECT_EQ(ram_word(RESULTS + 0), 2u) << "CHECK CONDITION for the unknown opcode";
  EXPECT_EQ(ram_word(RESULTS + 4), 0u);
  EXPECT_EQ(ram_word(RESULTS + 8), 0u);
  // KRAM holds two reply bytes per word, the first in the low half: 0x70 and 0 arrive as 0x0070.
  // The 18 bytes fill nine words.
  for (int w = 0; w < 9; w++)
    EXPECT_EQ(king->KRAM[0][DMA_WORD + w],
              ILLEGAL_OPCODE_SENSE[2 * w] | ILLEGAL_OPCODE_SENSE[2 * w + 1] << 8)
        << "KRAM word " << w;
  EXPECT_EQ(std::memcmp(bus_state.ram + PIO_REPLY, ILLEGAL_OPCODE_SENSE, 18), 0);
}

// A program that reads two sectors by DMA into KRAM and one by programmed reads into RAM.
std::vector<uint8_t> reader_bios() {
  V810Asm a(0xFFF00000);
  a.mov32(RESULTS, R20);
  scsi_emit_command(a, "cdb_read_dma", 10);
  a.movea(DMA_WORD, R0, R6);
  // Two sectors of 2048 bytes, agreeing with the count of 2 in the command block, which starts at
  // sector 10. The programmed read takes one sector from 30.
  a.movea(4096, R0, R7);
  a.jal("scsi_dma_in");
  a.jal("scsi_status");
  a.st_w(R10, 0, R20);
  scsi_emit_command(a, "cdb_read_pio", 10);
  a.mov32(PIO_REPLY, R6);
  a.movea(2048, R0, R7);
  a.jal("scsi_pio_in");
  a.jal("scsi_status");
  a.st_w(R10, 4, R20);
  a.movea(DONE, R0, R11);
  a.st_w(R11, 12, R20);
  a.label("spin");
  a.br("spin");
  scsi_emit_routines(a);
  scsi_emit_cdb(a, "cdb_read_dma", {0x28, 0, 0, 0, 0, 10, 0, 0, 2, 0});
  scsi_emit_cdb(a, "cdb_read_pio", {0x28, 0, 0, 0, 0, 30, 0, 0, 1, 0});
  a.org(0xFFFFFFF0);
  a.jr_abs(0xFFF00000);
  return a.bios_image();
}

TEST_F(KingScsiMachineTest, ProgramReadsSectorsFromTheDiscByDmaAndByProgrammedReads) {
  ScsiTestDisc disc(40, 8);
  ASSERT_NE(disc.disc, nullptr);
  const std::vector<uint8_t> bios = reader_bios();
  ASSERT_FALSE(bios.empty());
  // The image is put in place and the machine powered on by hand here, because power-on must be
  // given the disc set.
  put("pcfx.rom", bios);
  DiscSet set{};
  set.discs[0] = disc.disc;
  set.count = 1;
  ASSERT_TRUE(system_power_on(&set));
  system_reset();
  for (int frame = 0; frame < 120 && ram_word(RESULTS + 12) != DONE; frame++) system_run_frame();
  ASSERT_EQ(ram_word(RESULTS + 12), DONE) << "the program finished";
  EXPECT_EQ(ram_word(RESULTS + 0), 0u);
  EXPECT_EQ(ram_word(RESULTS + 4), 0u);
  const ScsiBytes dma = disc.user_data(10, 2);
  // 4096 bytes make 2048 KRAM words, low byte first.
  for (uint32_t w = 0; w < 2048; w++)
    ASSERT_EQ(king->KRAM[0][DMA_WORD + w], dma[2 * w] | dma[2 * w + 1] << 8) << "word " << w;
  const ScsiBytes pio = disc.user_data(30, 1);
  EXPECT_EQ(ScsiBytes(bus_state.ram + PIO_REPLY, bus_state.ram + PIO_REPLY + 2048), pio);
  // The disc is local and is destroyed when this body ends, before the fixture's TearDown, so the
  // machine that was given its pointer is closed first.
  system_close();
}

}  // namespace
