// KING's SCSI glue with the drive behind it: register masks, selection and commands through the
// registers, programmed reads both ways, DMA into KRAM with its interrupt, the phase interrupt,
// the bus reset, the subchannel byte and the PIO-read erratum's default. The errata are decided
// once per process; king_scsi_errata_test.cpp runs with them switched the other way.
#include <gtest/gtest.h>

#include <climits>

#include "cdrom/scsicd.h"
#include "cdrom/scsicd_internal.h"
#include "core/irq.h"
#include "core/state.h"
#include "core/timer.h"
#include "tests/support/scsi_initiator.h"
#include "video/king.h"
#include "video/king_internal.h"

namespace {

// Drives the SCSI side of KING as a guest program would and checks the results in registers, KRAM
// and the drive's bus state. The fixture creates KING and puts a test disc in the drive; a test
// then selects the drive, sends a command block and takes data and status, with bus.wait and
// bus.wait_until letting time pass. A rejected command followed by a sense request gives a known
// 18-byte reply, which the programmed-read and DMA tests compare. Tests that need a rare condition
// set fields of king directly.
constexpr uint16_t IRQ_KING_BIT = 1 << (7 - IRQ_KING);
// Interrupt level n appears at bit 7 - n of the word at 0xE00, which is why the mask is derived
// from the level.
bool king_irq_line() { return (irq_read16(0xE00) & IRQ_KING_BIT) != 0; }

const ScsiBytes UNKNOWN_COMMAND = {0xEE, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const ScsiBytes REQUEST_SENSE = {0x03, 0, 0, 0, 18, 0};
// Eighteen bytes, the count that byte 4 of REQUEST_SENSE asks for, so one full reply is 9 KRAM
// words when it goes by DMA.
const ScsiBytes ILLEGAL_OPCODE_SENSE = {0x70, 0, 5, 0, 0, 0, 0, 0x0A, 0, 0,
                                        0,    0, 0x20, 0, 0, 0, 0, 0};

class KingScsiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    irq_reset();
    timer_init();
    ASSERT_TRUE(king_init(nullptr, nullptr));
    king_reset(0);
    ASSERT_NE(disc.disc, nullptr);
    // Empties the drive first, so that inserting the disc starts from a known state whatever the
    // last test left.
    scsicd_set_disc(true, nullptr, true);
    scsicd_set_disc(false, disc.disc, true);
  }
  void TearDown() override {
    // The drive has to drop disc.disc here, because the disc member is destroyed after TearDown
    // while the drive's global state lives on.
    scsicd_set_disc(true, nullptr, true);
    king_close();
  }
  ScsiTestDisc disc{16, 8};
  KingInitiator bus{100};
};

TEST_F(KingScsiTest, RegistersKeepTheirMasks) {
  // The values written leave out two bits with side effects: bit 7 of bus control, which resets
  // the bus, and bit 1 of the mode, which enables the phase interrupt. DMA address and size are 18
  // bits wide, 16 in the lower half and 2 in the upper, and the size drops bit 0, so 0xFFFF reads
  // back as 0xFFFE.
  struct Case {
    const char *name;
    uint8_t reg;
    uint16_t low, high;
    uint16_t read_low, read_high;
  } cases[] = {
      {"bus control", 0x01, 0x7F, 0xFFFF, 0x17, 0},
      {"mode", 0x02, 0xFD, 0xFFFF, 0xFD, 0},
      {"phase", 0x03, 0xFF, 0xFFFF, 0x07, 0},
      {"DMA address", 0x09, 0xFFFF, 0xFFFF, 0xFFFF, 0x0003},
      {"DMA size", 0x0A, 0xFFFF, 0xFFFF, 0xFFFE, 0x0003},
  };
  for (const Case &c : cases) {
    bus.write(c.reg, c.low);
    bus.write(c.reg, c.high, true);
    EXPECT_EQ(bus.read(c.reg), c.read_low) << c.name;
    EXPECT_EQ(bus.read(c.reg, true), c.read_high) << c.name;
    // Back to 0 before the next case: the bus control value includes SEL (0x04), which would
    // otherwise stay asserted.
    bus.write(c.reg, 0);
    bus.write(c.reg, 0, true);
  }
}

TEST_F(KingScsiTest, CommandsRunThroughTheRegisters) {
  ScsiResult r = bus.command({0, 0, 0, 0, 0, 0});
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.message, 0);

  r = bus.command(UNKNOWN_COMMAND);
  EXPECT_EQ(r.status, 2);
  // Sense data describes the command just before it, so nothing may run between the rejected
  // command and this request.
  r = bus.command(REQUEST_SENSE);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.data, ILLEGAL_OPCODE_SENSE) << "programmed reads of register 0x00";
  EXPECT_FALSE(bus.status() & 0x4000) << "no phase interrupt while Port02 bit 1 is clear";
  EXPECT_FALSE(king_irq_line());
}

TEST_F(KingScsiTest, BusLinesShowInRegisterFourAndTheStatusRegister) {
  EXPECT_EQ(bus.bus(), 0);
  bus.write(0x01, 0x04);  // SEL
  bus.wait(50);
  const uint16_t lines = bus.bus();
  // The expected lines add up to 0x6A. The mask 0x7E also proves bits 2 and 4 clear, and leaves
  // bits 0 and 7 unchecked.
  EXPECT_EQ(lines & 0x7E, 0x02 | 0x08 | 0x20 | 0x40) << "SEL, C/D, REQ, BSY";
  EXPECT_EQ(king_read16(bus.ts, 0x602) & 0xFF, lines) << "the status register's upper half";
  EXPECT_EQ(bus.read(0x05) & 0x08, 0) << "the phase is not the expected one";
  // Port03 holds the expected phase in its low three bits, whereas register 4 shows the phase
  // lines two bits higher: 0x6A >> 2 & 7 = 2, the value written here.
  bus.write(0x03, 0x02);
  EXPECT_EQ(bus.read(0x05) & 0x08, 0x08) << "COMMAND matches Port03 = C/D";
}

TEST_F(KingScsiTest, ReceiveWithoutDmaHandsBytesThroughRegisterFive) {
  bus.command(UNKNOWN_COMMAND);
  ASSERT_TRUE(bus.select());
  ASSERT_TRUE(bus.send_cdb(REQUEST_SENSE));
  // Waits for REQ (0x20), the drive's sign that a reply byte is on the bus, because the reply does
  // not follow the command at once.
  ASSERT_TRUE(bus.wait_until([&] { return (bus.bus() & 0x20) != 0; }, 1000000));
  EXPECT_EQ(bus.read_receive_pio(18), ILLEGAL_OPCODE_SENSE);
  ScsiResult r;
  EXPECT_TRUE(bus.take_status(&r));
  EXPECT_EQ(r.status, 0);
}

TEST_F(KingScsiTest, UpperHalfOfRegisterFiveOutsideAReceiveLeavesAckAlone) {
  // The latch is filled by hand, so the drive has offered no byte, and an ACK would wrongly tell
  // it that one was taken.
  king->data_cache = 0x5A;
  EXPECT_EQ(bus.read(0x05, true), 0x5A);
  EXPECT_FALSE(scsicd_bus.Signals & SCSICD_SIG_ACK);
  EXPECT_EQ(bus.read(0x06), 0x5A);
}

TEST_F(KingScsiTest, DmaMovesTheReplyIntoKramAndRaisesItsInterrupt) {
  bus.command(UNKNOWN_COMMAND);
  bus.write(0x0F, 0x0001);  // the SCSI DMA writes KRAM page 1
  // 18 bytes to word address 0x1000 make 9 words, so the address register ends at 0x1009 and the
  // size at 0. The earlier byte goes low: bytes 6 and 7, 0x00 and 0x0A, become word 0x0A00 at
  // 0x1003.
  ScsiResult r = bus.command(REQUEST_SENSE, 18, 0x1000);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.status, 0);
  for (int w = 0; w < 9; w++)
    EXPECT_EQ(king->KRAM[1][0x1000 + w],
              ILLEGAL_OPCODE_SENSE[2 * w] | ILLEGAL_OPCODE_SENSE[2 * w + 1] << 8)
        << "word " << w;
  // KING's reset fills KRAM with 0xFFFF, so that value marks a word the DMA left alone.
  EXPECT_EQ(king->KRAM[1][0x1009], 0xFFFF) << "nothing past the transfer";
  EXPECT_EQ(king->KRAM[0][0x1000], 0xFFFF) << "nothing in the other page";
  EXPECT_EQ(bus.read(0x0A), 0);
  EXPECT_EQ(bus.read(0x09), 0x1009);
}

TEST_F(KingScsiTest, TwoByteDmaStoresOneWordAndEndsWithTheInterrupt) {
  bus.command(UNKNOWN_COMMAND);
  ASSERT_TRUE(bus.select());
  ASSERT_TRUE(bus.send_cdb(REQUEST_SENSE));
  ASSERT_TRUE(bus.wait_until([&] { return (bus.bus() & 0x20) != 0; }, 1000000));
  // Sets up the whole transfer before starting it: expected phase, phase interrupt on, word
  // address 0x20, size 2 in bytes, then DMA with its end interrupt (bits 0 and 1 of 0x0B). The
  // write to 0x07 comes last because it starts the receive.
  bus.write(0x03, 1);
  bus.write(0x02, 2);
  bus.write(0x09, 0x20);
  bus.write(0x0A, 2);
  bus.write(0x0B, 3);
  bus.write(0x07, 0);
  ASSERT_TRUE(bus.wait_until([&] { return (bus.status() & 0x2000) != 0; }, 100000));
  EXPECT_EQ(king->KRAM[0][0x20], 0x0070) << "the second byte is the high byte";
  EXPECT_EQ(king->KRAM[0][0x21], 0xFFFF);
  EXPECT_EQ(king->DMAStatus & 1, 0) << "DMA switches itself off";
  EXPECT_TRUE(king_irq_line());
  EXPECT_TRUE(bus.status() & 0x2000);
  EXPECT_FALSE(bus.status() & 0x4000) << "the DMA interrupt hides the phase interrupt";
  EXPECT_EQ(bus.read(0x0B), 1) << "register 0x0B reports and clears it";
  EXPECT_EQ(bus.read(0x0B), 0);
  EXPECT_FALSE(king_irq_line());
  // Turns the phase interrupt off for the remaining 16 bytes, so that the change to STATUS after
  // them raises nothing.
  bus.write(0x02, 0);
  EXPECT_EQ(bus.read_pio(), ScsiBytes(ILLEGAL_OPCODE_SENSE.begin() + 2, ILLEGAL_OPCODE_SENSE.end()))
      << "the rest still comes by programmed reads";
}

TEST_F(KingScsiTest, PhaseInterruptOnlyWhenEnabledAndThePhaseDiffers) {
  bus.write(0x02, 2);
  bus.write(0x03, 2);  // expect COMMAND
  ASSERT_TRUE(bus.select());
  EXPECT_FALSE(king->CDInterrupt) << "COMMAND is the expected phase";
  // This command returns no data, so the drive goes from COMMAND to STATUS, which is not the phase
  // in Port03.
  ASSERT_TRUE(bus.send_cdb({0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(bus.wait_until([&] { return (bus.status() & 0x4000) != 0; }, 1000000))
      << "STATUS differs";
  EXPECT_TRUE(king_irq_line());
  EXPECT_TRUE(bus.status() & 0x4000);
  // The status read above leaves the phase interrupt pending, unlike the subchannel one. Register
  // 5 mirrors it in bit 4, and reading 0x07 clears it.
  EXPECT_EQ(bus.read(0x05) & 0x10, 0x10);
  EXPECT_EQ(bus.read(0x07), 0xFF);
  EXPECT_FALSE(king->CDInterrupt) << "reading register 0x07 acknowledges it";
  EXPECT_FALSE(king_irq_line());
}

TEST_F(KingScsiTest, BusResetFreesTheBusAndHoldsTheRegisters) {
  bus.write(0x02, 2);
  bus.write(0x03, 5);
  bus.write(0x07, 0);  // a receive is running
  ASSERT_TRUE(bus.select());
  // Two bytes of a six-byte command leave the drive in the middle of COMMAND, so the reset has
  // something to abort. The full command at the end would come out shifted if those two bytes
  // survived.
  ASSERT_TRUE(bus.send_cdb({0, 0}));
  bus.write(0x01, 0x80);
  bus.wait(20);
  EXPECT_EQ(bus.read(0x01), 0x80);
  EXPECT_EQ(bus.read(0x02), 0);
  EXPECT_EQ(bus.read(0x03), 0);
  // A stopped transfer is parked at a count so large that it lies far in the future.
  EXPECT_GT(king->dma_cycle_counter, 1 << 30) << "the transfer stopped";
  EXPECT_FALSE(king->dma_receive_active);
  EXPECT_EQ(bus.bus() & 0x80, 0x80) << "RST on the bus";
  EXPECT_EQ(scsicd_bus.CurrentPhase, SCSICD_PHASE_BUS_FREE);
  EXPECT_EQ(bus.read(0x05), 0) << "register 0x05 reads 0 in RST";
  bus.write(0x03, 7);
  bus.write(0x00, 0x55);
  EXPECT_EQ(bus.read(0x03), 0) << "writes other than bus control are ignored in RST";
  EXPECT_EQ(king->Port00, 0);
  // RST is a level, not a pulse: it holds until this write takes it away.
  bus.write(0x01, 0);
  bus.wait(20);
  EXPECT_EQ(bus.command({0, 0, 0, 0, 0, 0}).status, 0);
}

TEST_F(KingScsiTest, SubchannelBytesAreCaughtWhenEnabled) {
  ASSERT_NE(scsicd.subchannel_cb, nullptr);
  scsicd.subchannel_cb(0xC5, 5);
  EXPECT_EQ(bus.read(0x08), 0) << "capture is off";
  bus.write(0x08, 1);
  // From index 0 on, the stored byte loses its top bit: 0xC5 & 0x7F = 0x45. At -2 and -1 the byte
  // passed in is ignored and 0x00 or 0x80 is stored, so bit 7 marks the position just before index
  // 0.
  struct Case {
    uint8_t byte;
    int32_t index;
    uint16_t stored;
  } cases[] = {{0xC5, 5, 0x45}, {0x33, -2, 0x00}, {0x33, -1, 0x80}, {0x7F, 95, 0x7F}};
  for (const Case &c : cases) {
    scsicd.subchannel_cb(c.byte, c.index);
    EXPECT_EQ(bus.read(0x08), c.stored) << c.index;
    EXPECT_EQ(bus.read(0x08), 0) << "reading clears it";
  }
  EXPECT_FALSE(king->SubChannelInterrupt);
  // Bit 1 adds the interrupt to the capture that bit 0 switches on; with bit 0 alone the four
  // bytes above raised none.
  bus.write(0x08, 3);
  scsicd.subchannel_cb(0x01, 0);
  EXPECT_TRUE(king_irq_line());
  EXPECT_EQ(bus.status() & 0x1000, 0x1000);
  EXPECT_FALSE(king_irq_line()) << "the status read acknowledges the subchannel interrupt";
}

TEST_F(KingScsiTest, PioEratumIsOnByDefaultAndNeedsAFastTimer) {
  ::testing::internal::CaptureStderr();
  // The line on stderr comes with the first decision in the process, so no earlier test may reach
  // it; the test that reads sectors with a fast timer has to stay further down.
  EXPECT_FALSE(king_pio_erratum_hit()) << "no programmed read seen yet";
  const std::string message = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(message,
            "[KING] PIO-read erratum ENABLED (velmoor-pcfx boot-hang model; "
            "PCFX_KING_PIO_ERRATUM=0 to disable)\n");
  king->PIOReadSeen = true;
  EXPECT_FALSE(king_pio_erratum_hit()) << "timer stopped";
  // A hit takes a programmed read seen, a running timer and a short period, and the steps here
  // change one condition at a time. 5733 * 15 = 85,995 is under the limit and 5734 * 15 = 86,010
  // is over it.
  timer_write(0xF80, 5733, 0);  // period * 15 = 85,995
  timer_write(0xF00, 3, 0);
  EXPECT_TRUE(king_pio_erratum_hit());
  timer_write(0xF80, 5734, 0);
  EXPECT_FALSE(king_pio_erratum_hit()) << "period * 15 must stay below 86,000";
  timer_write(0xF80, 5733, 0);
  king_clear_pio_read_seen();
  EXPECT_FALSE(king_pio_erratum_hit());
  ::testing::internal::CaptureStderr();
  king_pio_erratum_hit();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the line is written once";
}

TEST_F(KingScsiTest, WedgedBusDropsTheNextCommandWithoutStatus) {
  // Sets the wedge directly, without the timer and sector reads that lead to it in the next test.
  // Selection and the command bytes still go through; the bus is found free afterwards.
  king_set_pio_bus_wedged();
  EXPECT_TRUE(king_pio_bus_wedged());
  ASSERT_TRUE(bus.select());
  ASSERT_TRUE(bus.send_cdb({0, 0, 0, 0, 0, 0}));
  bus.wait(100);
  EXPECT_EQ(bus.bus() & 0x40, 0) << "bus free, no status";
  bus.write(0x01, 0x80);
  bus.write(0x01, 0);
  EXPECT_FALSE(king_pio_bus_wedged()) << "the bus reset clears the wedge";
  bus.wait(20);
  EXPECT_EQ(bus.command({0, 0, 0, 0, 0, 0}).status, 0);
}

TEST_F(KingScsiTest, PioReadsWithAFastTimerWedgeTheBusAtTheNextSector) {
  timer_write(0xF80, 100, 0);
  timer_write(0xF00, 3, 0);
  ASSERT_TRUE(bus.select());
  ASSERT_TRUE(bus.send_cdb({0x28, 0, 0, 0, 0, 2, 0, 0, 2, 0}));
  // Set after the command bytes are sent but before the reply, so the check below proves that the
  // read itself clears the flag. If it stayed set, the condition would already hold at the first
  // sector.
  king->PIOReadSeen = true;  // left from an earlier programmed read
  ASSERT_TRUE(bus.wait_until([&] { return (bus.bus() & 0x20) != 0; }, 10000000));
  EXPECT_FALSE(king->PIOReadSeen) << "the read command cleared it";
  // Reading 2,048 bytes by register sets PIOReadSeen again, and 100 * 15 = 1,500 is far under
  // 86,000, so the second sector meets the condition.
  EXPECT_EQ(bus.read_pio(2048), disc.user_data(2, 1)) << "the first sector comes";
  EXPECT_TRUE(king->PIOReadSeen);
  ASSERT_TRUE(bus.wait_until([&] { return !(bus.bus() & 0x40); }, 1000000))
      << "at the second sector the drive lets go of the bus";
  EXPECT_TRUE(king_pio_bus_wedged());
  EXPECT_EQ(scsicd_bus.CurrentPhase, SCSICD_PHASE_BUS_FREE);
  bus.write(0x01, 0x80);
  bus.write(0x01, 0);
  timer_write(0xF00, 0, 0);
  bus.wait(20);
  ScsiResult r = bus.command({0x28, 0, 0, 0, 0, 3, 0, 0, 1, 0});
  EXPECT_EQ(r.status, 0) << "after the bus reset reads work again";
  EXPECT_EQ(r.data, disc.user_data(3, 1));
}

TEST(KingScsiWithoutKing, ErratumEntryPointsAreSafe) {
  // Without the fixture KING is closed for the calls below: queries answer false or 0, and setting
  // the wedge leaves no trace.
  king_close();
  EXPECT_FALSE(king_pio_erratum_hit());
  king_set_pio_bus_wedged();
  EXPECT_FALSE(king_pio_bus_wedged());
  king_clear_pio_read_seen();
  EXPECT_EQ(king_read_wait_cycles(), 0u);
}

TEST_F(KingScsiTest, HostileDmaCounterInAStateCannotHangTheTick) {
  // INT_MIN is the extreme case for a countdown, because subtracting elapsed cycles from it would
  // overflow. Both values go through a save and a load, and the load must bring them to at least 1
  // before the bus runs again.
  king->dma_cycle_counter = INT_MIN;
  king->scsicd_ne = INT_MIN;
  StateBuffer stream;
  ASSERT_TRUE(king_save_load(&stream, 0));
  stream.pos = 0;
  ASSERT_TRUE(king_save_load(&stream, 9365));
  state_buffer_free(&stream);
  EXPECT_GE(king->dma_cycle_counter, 1);
  EXPECT_GE(king->scsicd_ne, 1);
  bus.wait(100000);
  EXPECT_EQ(bus.command({0, 0, 0, 0, 0, 0}).status, 0);
}

}  // namespace
