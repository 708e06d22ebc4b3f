// The CD-ROM drive's bus side, driven through its own bus functions: selection, command bytes by
// REQ/ACK, STATUS and MESSAGE IN, sense after errors, the medium checks, ATN, RST and the "CDRM"
// section's clamping.
#include "cdrom/scsicd.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cdrom/scsicd_internal.h"
#include "core/state.h"
#include "tests/support/scsi_initiator.h"

namespace {

// GoogleTest builds this fixture anew for each test, but the drive under test lives in the globals
// scsicd and scsicd_bus, so attach has to run in SetUp. disc is declared before drive, which makes
// it outlive the initiator that uses it.
class DriveBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so no test runs against a null disc.
    ASSERT_NE(disc.disc, nullptr);
    drive.attach(disc.disc);
  }
  ScsiTestDisc disc{16, 8};
  DriveInitiator drive;
};

size_t count(const std::vector<uint32_t> &codes, uint32_t code) {
  return size_t(std::count(codes.begin(), codes.end(), code));
}

// Drives the lines by hand instead of through select and command, so that REQ, the phase and the
// data bus can be checked between the two halves of every handshake.
TEST_F(DriveBusTest, TestUnitReadyWalksEveryPhaseWithItsHandshakes) {
  scsicd_set_sel(true);
  drive.run(20);
  EXPECT_EQ(drive.phase(), SCSICD_PHASE_COMMAND);
  EXPECT_TRUE(drive.line(SCSICD_SIG_REQ));
  EXPECT_TRUE(drive.line(SCSICD_SIG_BSY));
  EXPECT_TRUE(drive.line(SCSICD_SIG_CD));
  EXPECT_FALSE(drive.line(SCSICD_SIG_IO));
  ASSERT_EQ(drive.irq_codes, std::vector<uint32_t>{SCSICD_IRQ_REQ});
  // SEL goes low before the first byte is acknowledged; BSY and COMMAND phase already hold the bus
  // for this selection.
  scsicd_set_sel(false);

  // Opcode 0x00 belongs to the six-byte group, so six zero bytes make a whole CDB. Checking REQ
  // and the phase before each byte pins a CDB that ends early to the byte where it happened.
  for (int i = 0; i < 6; i++) {
    ASSERT_TRUE(drive.line(SCSICD_SIG_REQ)) << "byte " << i;
    ASSERT_EQ(drive.phase(), SCSICD_PHASE_COMMAND) << "byte " << i;
    scsicd_set_db(0);
    scsicd_set_ack(true);
    drive.run(10);
    EXPECT_FALSE(drive.line(SCSICD_SIG_REQ)) << "REQ drops once the byte is taken, byte " << i;
    scsicd_set_ack(false);
    drive.run(10);
  }
  // With no data to transfer, the ACK of the sixth byte leads straight to STATUS, where DB holds 0
  // for GOOD. IO and CD high with MSG low is the line pattern of that phase; MESSAGE IN below
  // differs from it by MSG.
  EXPECT_EQ(drive.phase(), SCSICD_PHASE_STATUS);
  EXPECT_TRUE(drive.line(SCSICD_SIG_REQ));
  EXPECT_TRUE(drive.line(SCSICD_SIG_IO) && drive.line(SCSICD_SIG_CD) && !drive.line(SCSICD_SIG_MSG));
  EXPECT_EQ(scsicd_bus.DB, 0);

  scsicd_set_ack(true);
  drive.run(10);
  EXPECT_FALSE(drive.line(SCSICD_SIG_REQ));
  scsicd_set_ack(false);
  drive.run(10);
  EXPECT_EQ(drive.phase(), SCSICD_PHASE_MESSAGE_IN);
  EXPECT_TRUE(drive.line(SCSICD_SIG_REQ) && drive.line(SCSICD_SIG_MSG));
  EXPECT_EQ(scsicd_bus.DB, 0);

  // Acknowledging the message byte is the last handshake; the bus goes free after ACK falls again.
  scsicd_set_ack(true);
  drive.run(10);
  scsicd_set_ack(false);
  drive.run(10);
  EXPECT_EQ(drive.phase(), SCSICD_PHASE_BUS_FREE);
  EXPECT_FALSE(drive.line(SCSICD_SIG_BSY) || drive.line(SCSICD_SIG_REQ));
  EXPECT_EQ(drive.irq_codes.back(), SCSICD_IRQ_BUS_FREE);
  // Eight REQ interrupts in all: the REQ that follows the sixth command byte is the one for
  // status, so the bytes after the first add five, not six.
  EXPECT_EQ(count(drive.irq_codes, SCSICD_IRQ_REQ), 1u + 5u + 1u + 1u);  // select, bytes 2-6, status, message
}

// The top three bits of the opcode choose the length: 0x28 >> 5 is 1 and gives 10 bytes, 0xA8 >> 5
// is 5 and gives 12. 0x1F and 0xBF are the last opcodes of their groups, so a group boundary that
// is one off shows here.
TEST_F(DriveBusTest, CommandLengthFollowsTheOpcodeGroup) {
  struct Case {
    uint8_t opcode;
    size_t length;
  } cases[] = {{0x28, 10}, {0x12, 6}, {0xA8, 12}, {0xD8, 10}, {0x1F, 6}, {0x55, 10}, {0xBF, 12}};
  for (const Case &c : cases) {
    ScsiBytes cdb(c.length, 0);
    cdb[0] = c.opcode;
    ASSERT_TRUE(drive.select());
    // Sending all but the last byte and then the last one pins the length from both sides: a
    // length too short would leave COMMAND phase early, one too long would still raise REQ after
    // the final byte.
    ASSERT_TRUE(drive.send_cdb(ScsiBytes(cdb.begin(), cdb.end() - 1))) << int(c.opcode);
    drive.run(100);
    EXPECT_TRUE(drive.phase() == SCSICD_PHASE_COMMAND && drive.line(SCSICD_SIG_REQ))
        << "one more byte is asked for, opcode " << int(c.opcode);
    ASSERT_TRUE(drive.send_cdb({0}));
    drive.run(100);
    EXPECT_FALSE(drive.phase() == SCSICD_PHASE_COMMAND && drive.line(SCSICD_SIG_REQ))
        << "the CDB is complete, opcode " << int(c.opcode);
    // Whatever the command does, the bus is brought back to free for the next case.
    scsicd_set_rst(true);
    drive.run(10);
    // RST must fall again here, because the reset acts on the rising edge and the next case needs
    // a new one.
    scsicd_set_rst(false);
    drive.run(10);
  }
}

// The sense triple is sense key, additional code and qualifier: 5 is ILLEGAL REQUEST and 0x20 an
// invalid opcode. 0x5F is in a ten-byte group, so the drive takes all ten bytes before it refuses
// the command.
TEST_F(DriveBusTest, UnknownOpcodeEndsInCheckConditionWithIllegalOpcodeSense) {
  ScsiResult r = drive.command({0x5F, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.message, 0);
  EXPECT_EQ(drive.sense(), (std::vector<int>{5, 0x20, 0}));
  EXPECT_EQ(drive.sense(), (std::vector<int>{0, 0, 0})) << "Request Sense clears the sense";
}

TEST_F(DriveBusTest, RequestSenseAnswersEighteenBytesWhateverTheAllocation) {
  drive.command({0xEE, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // The allocation length is 4, yet the full sense block is expected.
  ScsiResult r = drive.command({0x03, 0, 0, 0, 4, 0});
  ASSERT_EQ(r.status, 0);
  // Fixed-format sense: the key is at byte 2, the additional code at byte 12. Byte 7 holds 0x0A,
  // the ten bytes that follow the first eight, which gives 18.
  EXPECT_EQ(r.data, (ScsiBytes{0x70, 0, 5, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0}));
  EXPECT_NE(std::find(drive.irq_codes.begin(), drive.irq_codes.end(), SCSICD_IRQ_TRANSFER_DONE),
            drive.irq_codes.end());
}

TEST_F(DriveBusTest, MediumChecksComeBeforeTheCommand) {
  const ScsiBytes tur = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(drive.command(tur).status, 0) << "a quiet insertion reports no change";

  // The first argument opens the tray, the second is the disc, and false as the third lets the
  // change be reported later.
  scsicd_set_disc(true, nullptr, false);
  EXPECT_EQ(drive.command(tur).status, 2);
  EXPECT_EQ(drive.sense(), (std::vector<int>{2, 0x0D, 0})) << "tray open";

  scsicd_set_disc(false, nullptr, false);
  EXPECT_EQ(drive.command(tur).status, 2);
  EXPECT_EQ(drive.sense(), (std::vector<int>{2, 0x0B, 0})) << "no disc";

  scsicd_set_disc(true, nullptr, false);
  scsicd_set_disc(false, disc.disc, false);
  // Reading the sense here must leave the pending disc change alone, since the next Test Unit
  // Ready still has to report it.
  EXPECT_EQ(drive.sense(), (std::vector<int>{0, 0, 0})) << "Request Sense needs no medium";
  EXPECT_EQ(drive.command(tur).status, 2);
  EXPECT_EQ(drive.sense(), (std::vector<int>{6, 0x28, 0})) << "disc changed";
  EXPECT_EQ(drive.command(tur).status, 0) << "the change is reported once";
}

TEST_F(DriveBusTest, AttentionDuringACommandAbortsToBusFree) {
  ASSERT_TRUE(drive.select());
  // Three of six bytes leave the drive in COMMAND phase with REQ high, the state in which ATN has
  // to wait.
  ASSERT_TRUE(drive.send_cdb({0x00, 0, 0}));
  drive.run(100);
  scsicd_set_atn(true);
  drive.run(10);
  EXPECT_EQ(drive.phase(), SCSICD_PHASE_COMMAND) << "ATN waits for REQ and ACK to be low";
  ASSERT_TRUE(drive.line(SCSICD_SIG_REQ));
  // The fourth command byte is handed over as usual. Once its ACK falls, both REQ and ACK are low
  // and the drive turns to MESSAGE OUT instead of asking for the fifth byte.
  scsicd_set_db(0);
  scsicd_set_ack(true);
  drive.run(10);
  scsicd_set_ack(false);
  drive.run(10);
  EXPECT_EQ(drive.phase(), SCSICD_PHASE_MESSAGE_OUT);
  EXPECT_TRUE(drive.line(SCSICD_SIG_REQ) && drive.line(SCSICD_SIG_MSG) && drive.line(SCSICD_SIG_CD));
  // ATN falls before the message byte is acknowledged, so this is the last message byte. 0x06 is
  // the SCSI ABORT message, and the bus goes free while ACK is still high.
  scsicd_set_atn(false);
  scsicd_set_db(0x06);
  scsicd_set_ack(true);
  drive.run(10);
  EXPECT_EQ(drive.phase(), SCSICD_PHASE_BUS_FREE);
  EXPECT_EQ(drive.irq_codes.back(), SCSICD_IRQ_BUS_FREE);
  scsicd_set_ack(false);
  EXPECT_EQ(drive.command({0, 0, 0, 0, 0, 0}).status, 0) << "the next command works";
}

TEST_F(DriveBusTest, ResetFromTheMiddleOfACommandFreesTheBus) {
  drive.command({0xEE, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(drive.select());
  // Two bytes of a six-byte CDB are in. A position left at 2 would complete the next command after
  // four bytes.
  ASSERT_TRUE(drive.send_cdb({0x00, 0}));
  scsicd_set_rst(true);
  drive.run(10);
  EXPECT_EQ(drive.phase(), SCSICD_PHASE_BUS_FREE);
  EXPECT_FALSE(drive.line(SCSICD_SIG_BSY));
  drive.run(100);
  scsicd_set_rst(false);
  drive.run(10);
  EXPECT_EQ(drive.phase(), SCSICD_PHASE_BUS_FREE) << "only the rising edge resets";
  EXPECT_EQ(drive.command({0, 0, 0, 0, 0, 0}).status, 0)
      << "the next selection starts a new CDB; the cut-short one is gone";
}

TEST_F(DriveBusTest, HostileStateIsBroughtIntoRangeAfterLoading) {
  struct Case {
    const char *name;
    void (*spoil)();
  } cases[] = {
      {"phase out of range", [] { scsicd_bus.CurrentPhase = 77; }},
      {"negative phase", [] { scsicd_bus.CurrentPhase = -3; }},
      {"command position past the CDB",
       [] {
         scsicd_bus.CurrentPhase = SCSICD_PHASE_COMMAND;
         scsicd.command_buffer[0] = 0x00;
         scsicd.command_buffer_pos = 200;
       }},
      {"data out past its buffer",
       [] {
         scsicd_bus.CurrentPhase = SCSICD_PHASE_DATA_OUT;
         scsicd.data_out_pos = 0xFFFFFFF0;
         scsicd.data_out_size = 0xFFFFFFFF;
       }},
      {"FIFO positions wild",
       [] {
         scsicd_bus.CurrentPhase = SCSICD_PHASE_DATA_IN;
         scsicd.din.read_pos = 0x12345678;
         scsicd.din.in_count = 0xFFFFFFFF;
       }},
      {"CD-DA position past the sector", [] { scsicd.cdda.CDDAReadPos = 0xFFFFFF; }},
  };
  for (const Case &c : cases) {
    // The bad values go into the globals and reach the drive again through the saved stream, so
    // what is checked below is the loading path.
    c.spoil();
    StateBuffer stream;
    ASSERT_TRUE(scsicd_save_load(&stream, 0)) << c.name;
    scsicd_power(0);
    // Rewinding makes the load start at the first saved byte. The non-zero second argument turns
    // the same call from saving into loading.
    stream.pos = 0;
    ASSERT_TRUE(scsicd_save_load(&stream, 9365)) << c.name;
    state_buffer_free(&stream);
    EXPECT_GE(scsicd_bus.CurrentPhase, SCSICD_PHASE_BUS_FREE) << c.name;
    EXPECT_LE(scsicd_bus.CurrentPhase, SCSICD_PHASE_MESSAGE_OUT) << c.name;
    // Twelve is the longest CDB, so a position of 12 means a full buffer and is still in range.
    EXPECT_LE(scsicd.command_buffer_pos, 12) << c.name;
    EXPECT_LE(scsicd.data_out_size, SCSICD_DATA_OUT_BYTES) << c.name;
    EXPECT_LE(scsicd.data_out_pos, scsicd.data_out_size) << c.name;
    // Read and write positions are indexes and must stay below the FIFO size, while in_count may
    // equal it when the FIFO is full.
    EXPECT_LT(scsicd.din.read_pos, SCSICD_FIFO_BYTES) << c.name;
    EXPECT_LT(scsicd.din.write_pos, SCSICD_FIFO_BYTES) << c.name;
    EXPECT_LE(scsicd.din.in_count, SCSICD_FIFO_BYTES) << c.name;
    EXPECT_LE(scsicd.cdda.CDDAReadPos, SCSICD_CDDA_SAMPLES) << c.name;
    // The drive runs on from the loaded state without reaching outside its buffers.
    for (int i = 0; i < 40; i++) {
      // ACK is low on even steps and high on odd ones, which offers the drive 20 handshakes from
      // whatever phase was loaded.
      scsicd_set_ack(i & 1);
      drive.run(10);
    }
    scsicd_set_ack(false);
    scsicd_power(0);
  }
}

TEST_F(DriveBusTest, StateRoundTripKeepsABusInTheMiddleOfACommand) {
  ASSERT_TRUE(drive.select());
  ASSERT_TRUE(drive.send_cdb({0x00, 0, 0}));
  StateBuffer stream;
  ASSERT_TRUE(scsicd_save_load(&stream, 0));
  scsicd_power(0);
  stream.pos = 0;
  ASSERT_TRUE(scsicd_save_load(&stream, 9365));
  state_buffer_free(&stream);
  // The loaded state must remember the three bytes sent before the save, so three more complete
  // the six-byte CDB.
  ASSERT_TRUE(drive.send_cdb({0, 0, 0}));
  ScsiResult r;
  EXPECT_TRUE(drive.take_status(&r));
  EXPECT_EQ(r.status, 0);
}

}  // namespace

namespace {

// Random values in every saved variable of the drive, loaded as a state: the drive runs on with
// handshakes and commands without reaching outside its buffers or hanging.
TEST_F(DriveBusTest, RandomStatesLoadAndRunSafely) {
  // A xorshift generator with a fixed seed gives the same sequence on every run, so a failing
  // round can be repeated. The seed must not be zero, because zero would stay zero.
  uint32_t x = 0x2545F491;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (int round = 0; round < 200; round++) {
    scsicd_bus.DB = uint8_t(next());
    scsicd_bus.Signals = next() & 0x1FF;
    // Yields -1 to 7, so values below the valid phases are loaded too.
    scsicd_bus.CurrentPhase = int32_t(next() % 9) - 1;
    scsicd.command_buffer[0] = uint8_t(next());
    scsicd.command_buffer_pos = uint8_t(next());
    scsicd.din.read_pos = next();
    scsicd.din.in_count = next();
    scsicd.data_transfer_done = next() & 1;
    scsicd.data_out_pos = next();
    scsicd.data_out_size = next();
    scsicd.TrayOpen = next() & 1;
    scsicd.DiscChanged = next() & 1;
    scsicd.cdda.PlayMode = uint8_t(next());
    scsicd.cdda.CDDAReadPos = next();
    // A quarter of the rounds use 0xFF, the others 0 to 2.
    scsicd.cdda.CDDAStatus = uint8_t(next() % 4 == 0 ? 0xFF : next() % 3);
    scsicd.cdda.CDDADiv = int32_t(next());
    scsicd.cdda.ScanMode = uint8_t(next());
    // Small ranges here and for the sector fields below make many positions fall on or near the
    // short disc, where whole 32-bit values would nearly all miss it.
    scsicd.cdda.scan_sec_end = next() % 64;
    scsicd.read_sec_start = next() % 40;
    scsicd.read_sec = next();
    scsicd.read_sec_end = next();
    // From -1,000,000 to 999,999, so timers are loaded both running and already past zero.
    scsicd.CDReadTimer = int32_t(next() % 2000000) - 1000000;
    scsicd.pcfx_head_pos = next();
    scsicd.PCFXSeekTimer = int32_t(next() % 2000000) - 1000000;
    scsicd.PCFXAudioDelay = int32_t(next() % 2000000) - 1000000;
    scsicd.PCFXSeekTarget = int32_t(next());
    scsicd.PCFXDelayedStatus = uint8_t(next());
    scsicd.PCFXHasDelayedStatus = next() & 1;
    scsicd.PCFXHasPendingHeadPos = next() & 1;
    scsicd.SectorAddr = next() % 64;
    scsicd.SectorCount = next() % 8;
    for (uint8_t &b : scsicd.SubPWBuf) b = uint8_t(next());
    StateBuffer stream;
    ASSERT_TRUE(scsicd_save_load(&stream, 0));
    scsicd_power(0);
    stream.pos = 0;
    ASSERT_TRUE(scsicd_save_load(&stream, 9365));
    state_buffer_free(&stream);
    for (int i = 0; i < 200; i++) {
      scsicd_set_ack(next() & 1);
      scsicd_set_sel(next() % 8 == 0);
      scsicd_set_atn(next() % 16 == 0);
      scsicd_set_db(uint8_t(next()));
      drive.run(next() % 3000);
    }
    // The bus lines are released and the tray cycled before power-on, with true as the last
    // argument so that no disc change is reported. Otherwise the Test Unit Ready below would end
    // in CHECK CONDITION.
    scsicd_set_ack(false);
    scsicd_set_sel(false);
    scsicd_set_atn(false);
    scsicd_set_disc(true, nullptr, true);
    scsicd_set_disc(false, disc.disc, true);
    scsicd_power(0);
    EXPECT_EQ(drive.command({0, 0, 0, 0, 0, 0}).status, 0) << "round " << round;
  }
}

}  // namespace
