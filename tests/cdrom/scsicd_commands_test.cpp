// The drive's command set against a cue/bin disc made by the test: answers, sense triples, mode
// pages, the table of contents in plain MSF, the drive's own commands with BCD addresses.
#include <gtest/gtest.h>

#include "cdrom/scsicd.h"
#include "cdrom/scsicd_internal.h"
#include "core/core.h"
#include "tests/support/scsi_initiator.h"

namespace {

using Sense = std::vector<int>;
// A sense triple is sense key, additional sense code and qualifier, in the order drive.sense()
// returns them.
const Sense NO_SENSE = {0, 0, 0};
const Sense INVALID_FIELD = {5, 0x22, 0};
const Sense OUT_OF_RANGE = {5, 0x25, 0};

// Data track 1 at LBA 0-63, audio track 2 at 64-95, data track 3 at 96-103, lead-out 104.
class DriveCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The seek delay is a core-wide setting that outlives the fixture, so TearDown turns it back
    // on for tests that run later in the same process.
    core_set_seek_delay(0);
    ASSERT_NE(disc.disc, nullptr);
    drive.attach(disc.disc, nullptr, 4 * SCSICD_RATE_PER_SPEED);
  }
  void TearDown() override { core_set_seek_delay(1); }
  // out holds the bytes the drive asks for in DATA OUT phase, as Mode Select needs; the other
  // commands leave it empty.
  ScsiResult run(const ScsiBytes &cdb, const ScsiBytes &out = {}) { return drive.command(cdb, out); }
  // The command fails with CHECK CONDITION and this sense.
  void expect_fails(const ScsiBytes &cdb, const Sense &sense, const char *what) {
    // The sense is fetched right after the failed command. That Request Sense also clears it, so
    // the next check starts from an empty sense.
    ScsiResult r = run(cdb);
    EXPECT_EQ(r.status, 2) << what;
    EXPECT_EQ(drive.sense(), sense) << what;
  }
  ScsiTestDisc disc{64, 32, 8};
  DriveInitiator drive;
};

TEST_F(DriveCommandTest, CommandsWithoutDataAndTheUnsupportedOnes) {
  // Each row gives the expected status and sense. For Prefetch the limit is the lead-out itself:
  // LBA 10 passes, while 104, one past the last sector 103, is out of range. The pause and
  // end-position rows fail because no CD-DA is running.
  struct Case {
    const char *name;
    ScsiBytes cdb;
    int status;
    Sense sense;
  } cases[] = {
      {"Test Unit Ready", {0x00, 0, 0, 0, 0, 0}, 0, NO_SENSE},
      {"Rezero Unit", {0x01, 0, 0, 0, 0, 0}, 0, NO_SENSE},
      {"No Operation", {0x0D, 0, 0, 0, 0, 0}, 0, NO_SENSE},
      {"Start/Stop Unit", {0x1B, 0, 0, 0, 1, 0}, 0, NO_SENSE},
      {"Set Stop Time", {0xDB, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, NO_SENSE},
      {"Prefetch in the disc", {0x34, 0, 0, 0, 0, 10, 0, 0, 0, 0}, 0, NO_SENSE},
      {"Prefetch at the lead-out", {0x34, 0, 0, 0, 0, 104, 0, 0, 0, 0}, 2, OUT_OF_RANGE},
      {"Eject", {0xDC, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, {5, 0x27, 0}},
      {"Prevent/Allow", {0x1E, 0, 0, 0, 1, 0}, 2, {5, 0x27, 0}},
      {"Pause/Resume while stopped", {0x4B, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2, {5, 0x2C, 0}},
      {"Pause while stopped", {0xDA, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, {5, 0x2C, 0}},
      {"End position while stopped", {0xD9, 1, 0, 0, 0, 90, 0, 0, 0, 0}, 2, {5, 0x2C, 0}},
  };
  for (const Case &c : cases) {
    ScsiResult r = run(c.cdb);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_TRUE(r.data.empty()) << c.name;
    // Reading the sense after successful commands as well shows that they leave none behind, and
    // keeps the rows independent of each other.
    EXPECT_EQ(drive.sense(), c.sense) << c.name;
  }
}

TEST_F(DriveCommandTest, InquiryAnswersWithTheTrayOpen) {
  // Inquiry has to answer without a medium, while Test Unit Ready, at the end of this test,
  // reports the open tray.
  scsicd_set_disc(true, nullptr, false);
  ScsiResult r = run({0x12, 0, 0, 0, 36, 0});
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.data.size(), 36u);
  // Device type 5 is a CD-ROM and 0x80 marks the medium as removable. Byte 4 holds 0x1F, the 31
  // bytes that follow the first five of the 36.
  EXPECT_EQ(ScsiBytes(r.data.begin(), r.data.begin() + 8), (ScsiBytes{5, 0x80, 2, 0, 0x1F, 0, 0, 0}));
  EXPECT_EQ(std::string(r.data.begin() + 8, r.data.end()), "NEC     CD-ROM DRIVE:FX 1.0 ");
  // A shorter allocation length cuts the answer, and zero gives no data at all, which is not an
  // error.
  EXPECT_EQ(run({0x12, 0, 0, 0, 5, 0}).data.size(), 5u);
  EXPECT_TRUE(run({0x12, 0, 0, 0, 0, 0}).data.empty());
  expect_fails({0, 0, 0, 0, 0, 0}, {2, 0x0D, 0}, "Test Unit Ready with the tray open");
}

TEST_F(DriveCommandTest, ModeSenseReportsThePages) {
  ScsiResult all = run({0x1A, 0, 0x3F, 0, 255, 0});
  // A 4-byte header, an 8-byte block descriptor and 32 bytes of pages. Byte 0 counts what follows
  // it, hence 43, and byte 3 is the length of the block descriptor, whose last three bytes give
  // 2,048 bytes a block.
  ASSERT_EQ(all.data.size(), 44u);
  EXPECT_EQ(all.data[0], 43);
  EXPECT_EQ(all.data[3], 8);
  EXPECT_EQ(ScsiBytes(all.data.begin() + 4, all.data.begin() + 12),
            (ScsiBytes{0, 0, 0, 0x6E, 0, 0, 8, 0}));
  ScsiResult short_one = run({0x1A, 0, 0x3F, 0, 20, 0});
  ASSERT_EQ(short_one.data.size(), 20u);
  // Byte 0 follows the shortened answer, 20 - 1, and not the full length of 43.
  EXPECT_EQ(short_one.data[0], 19);

  // Bits 6-7 of byte 2 are the page control and the low six bits the page code. With DBD set there
  // is no block descriptor, so 4 header bytes and a 16-byte page make 20, and byte 0 is 19.
  ScsiResult changeable = run({0x1A, 0x08, 0x40 | 0x0E, 0, 255, 0});  // DBD, PC 1
  EXPECT_EQ(changeable.data, (ScsiBytes{19, 0, 0, 0, 0x0E, 14, 4, 0, 0, 1, 0, 0, 1, 0, 2, 0, 0, 0,
                                        0, 0}));
  ScsiResult defaults = run({0x1A, 0x08, 0x80 | 0x2A, 0, 255, 0});  // PC 2
  EXPECT_EQ(defaults.data, (ScsiBytes{7, 0, 0, 0, 0x2A, 2, 0x00, 0x11}));
  // Page 0 comes without a block descriptor even though DBD is clear: byte 3 is 0. Asking for it
  // with DBD set is refused below.
  ScsiResult zero = run({0x1A, 0, 0, 0, 255, 0});
  EXPECT_EQ(zero.data, (ScsiBytes{9, 0, 0x80, 0, 0, 0, 0, 0, 0, 0x0F}));

  expect_fails({0x1A, 0, 0xC0 | 0x0E, 0, 255, 0}, INVALID_FIELD, "PC 3");
  expect_fails({0x1A, 0x08, 0, 0, 255, 0}, INVALID_FIELD, "page 0 with DBD");
  expect_fails({0x1A, 0, 0x05, 0, 255, 0}, INVALID_FIELD, "no such page");
}

TEST_F(DriveCommandTest, ModeSelectWritesThroughTheMasksAndAppliesPages) {
  // Page 0x0E: swap the outputs (left from the right channel, right from the left); the write
  // masks keep only bits 0-1 of parameters 6 and 8.
  ScsiBytes list = {0, 0, 0, 0, 0x0E, 14, 0xFF, 0, 0, 0xFF, 0, 0, 0xFE, 0, 0xFD, 0, 0, 0, 0, 0};
  // The list starts with a four-byte header, whose zero in byte 3 says that no block descriptor
  // follows. CDB byte 4 gives the length of the list.
  ASSERT_EQ(run({0x15, 0x10, 0, 0, uint8_t(list.size()), 0}, list).status, 0);
  ScsiResult page = run({0x1A, 0x08, 0x0E, 0, 255, 0});
  // 0xFE & 3 leaves 2 and 0xFD & 3 leaves 1. The parameters outside the masks keep their values:
  // the first stays 4 although 0xFF was sent, and the two 0xFF bytes stay although 0 was sent.
  EXPECT_EQ(ScsiBytes(page.data.begin() + 4, page.data.end()),
            (ScsiBytes{0x0E, 14, 4, 0, 0, 1, 0, 0, 2, 0xFF, 1, 0xFF, 0, 0, 0, 0}));
  // The page value is a bit and the stored source an index: 2 selects channel 1 (right) for the
  // left output, 1 selects channel 0 for the right.
  EXPECT_EQ(scsicd.cdda_out_source[0], 1);
  EXPECT_EQ(scsicd.cdda_out_source[1], 0);

  ScsiBytes rate = {0, 0, 0, 0, 0x2B, 1, 10};
  ASSERT_EQ(run({0x15, 0x10, 0, 0, uint8_t(rate.size()), 0}, rate).status, 0);
  // The period is 16.16 fixed point: 21,477,273 / 48,510 is about 442.74 clock ticks a sample. The
  // shift is done in 64 bits because the product does not fit in 32.
  EXPECT_EQ(scsicd.cdda_sample_period, uint32_t((uint64_t(21477273) << 16) / 48510))
      << "10 percent faster: 48,510 samples a second";
  // The parameter is a signed percentage, so -100 would bring the rate to 0 and leave no finite
  // period. The period has to stay positive and within a signed 32-bit value.
  rate[6] = uint8_t(-100);
  ASSERT_EQ(run({0x15, 0x10, 0, 0, uint8_t(rate.size()), 0}, rate).status, 0);
  EXPECT_GT(scsicd.cdda_sample_period, 0u) << "a rate of zero is held at the slowest rate";
  EXPECT_LE(scsicd.cdda_sample_period, uint32_t(INT32_MAX));

  // Each list breaks one rule of the format. For example, the six-byte list announces an 8-byte
  // block descriptor with two bytes left after its header, and page 0x28 claims four parameters
  // where two follow.
  struct Case {
    const char *name;
    ScsiBytes list;
  } bad[] = {
      {"list of 3 bytes", {0, 0, 0}},
      {"block descriptor length 4", {0, 0, 0, 4, 0, 0, 0, 0}},
      {"block descriptors past the list", {0, 0, 0, 8, 0, 0}},
      {"page length byte wrong", {0, 0, 0, 0, 0x2B, 2, 0, 0}},
      {"unknown page", {0, 0, 0, 0, 0x30, 1, 0}},
      {"page cut short", {0, 0, 0, 0, 0x28, 4, 0, 0}},
      {"page 0 cut short", {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : bad) {
    // The CDB states the list's true size, so the drive receives every byte and the failure comes
    // from what the list contains.
    ScsiResult r = run({0x15, 0x10, 0, 0, uint8_t(c.list.size()), 0}, c.list);
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(drive.sense(), INVALID_FIELD) << c.name;
  }
}

TEST_F(DriveCommandTest, ReadTocInBothAddressForms) {
  ScsiResult lba = run({0x43, 0, 0, 0, 0, 0, 0, 0, 255, 0});
  ASSERT_EQ(lba.status, 0);
  // The length field leaves out its own two bytes: 2 + 4 x 8 = 34 for three tracks and the
  // lead-out, which is listed as track 0xAA. The control nibble is 4 for a data track and 0 for
  // audio.
  EXPECT_EQ(lba.data, (ScsiBytes{0, 34, 1, 3,                   // header: length, first, last
                                 0, 0x14, 1, 0, 0, 0, 0, 0,     // track 1, data, LBA 0
                                 0, 0x10, 2, 0, 0, 0, 0, 64,    // track 2, audio
                                 0, 0x14, 3, 0, 0, 0, 0, 96,    // track 3, data
                                 0, 0x14, 0xAA, 0, 0, 0, 0, 104}));
  // Bit 1 of byte 1 asks for MSF addresses and byte 6 sets the first track listed, so three
  // entries remain and the length is 2 + 3 x 8 = 26. Track 2 starts at 64 + 150 = 214 frames,
  // which is 2 seconds and 64 frames; the lead-out at 254 frames is 3 seconds and 29.
  ScsiResult msf = run({0x43, 0x02, 0, 0, 0, 0, 2, 0, 255, 0});
  EXPECT_EQ(msf.data, (ScsiBytes{0, 26, 1, 3, 0, 0x10, 2, 0, 0, 0, 2, 64, 0, 0x14, 3, 0, 0, 0, 3, 21,
                                 0, 0x14, 0xAA, 0, 0, 0, 3, 29}))
      << "plain minutes, seconds and frames of LBA + 150";
  // An allocation of 12 leaves room for the header and one entry, whose last four bytes are the
  // address.
  ScsiResult first = run({0x43, 0x02, 0, 0, 0, 0, 1, 0, 12, 0});
  EXPECT_EQ(ScsiBytes(first.data.begin() + 8, first.data.end()), (ScsiBytes{0, 0, 2, 0}))
      << "the first track at 00:02:00";
  // 0xAA is accepted as a starting track and lists the lead-out alone, while the header still
  // names tracks 1 and 3. Track 4 is refused below.
  ScsiResult leadout = run({0x43, 0, 0, 0, 0, 0, 0xAA, 0, 255, 0});
  EXPECT_EQ(leadout.data, (ScsiBytes{0, 10, 1, 3, 0, 0x14, 0xAA, 0, 0, 0, 0, 104}));
  EXPECT_TRUE(run({0x43, 0, 0, 0, 0, 0, 0, 0, 0, 0}).data.empty());
  expect_fails({0x43, 0, 0, 0, 0, 0, 4, 0, 255, 0}, INVALID_FIELD, "start past the last track");
  expect_fails({0x43, 0x01, 0, 0, 0, 0, 0, 0, 255, 0}, INVALID_FIELD, "other bits in byte 1");
  expect_fails({0x43, 0, 1, 0, 0, 0, 0, 0, 255, 0}, INVALID_FIELD, "byte 2 set");
  expect_fails({0x43, 0, 0, 0, 0, 0, 0, 0, 255, 1}, INVALID_FIELD, "control byte set");
}

TEST_F(DriveCommandTest, ReadCapacityWithAndWithoutPmi) {
  // The answer is the last LBA, one before the lead-out at 104, followed by the block length of
  // 2,048.
  EXPECT_EQ(run({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}).data, (ScsiBytes{0, 0, 0, 103, 0, 0, 8, 0}));
  EXPECT_EQ(run({0x25, 0, 0, 0, 0, 10, 0, 0, 1, 0}).data, (ScsiBytes{0, 0, 0, 63, 0, 0, 8, 0}))
      << "PMI: the last sector before the audio track";
  // With PMI set the answer is the last sector of the track holding the given LBA: 70 is in the
  // audio track, which ends at 95, and 100 in the last track, which ends at 103.
  EXPECT_EQ(run({0x25, 0, 0, 0, 0, 70, 0, 0, 1, 0}).data, (ScsiBytes{0, 0, 0, 95, 0, 0, 8, 0}));
  EXPECT_EQ(run({0x25, 0, 0, 0, 0, 100, 0, 0, 1, 0}).data, (ScsiBytes{0, 0, 0, 103, 0, 0, 8, 0}));
  // 0x05FF6A is 393,066, the first address over the limit.
  expect_fails({0x25, 0, 0, 0x05, 0xFF, 0x6A, 0, 0, 0, 0}, OUT_OF_RANGE, "LBA above 393,065");
}

TEST_F(DriveCommandTest, ReadsDeliverUserData) {
  ScsiResult r10 = run({0x28, 0, 0, 0, 0, 5, 0, 0, 3, 0});
  EXPECT_EQ(r10.status, 0);
  EXPECT_EQ(r10.data, disc.user_data(5, 3));
  // Read(12) carries its count in bytes 6-9. LBA 97 is in the second data track, so the read
  // starts beyond the audio.
  ScsiResult r12 = run({0xA8, 0, 0, 0, 0, 97, 0, 0, 0, 2, 0, 0});
  EXPECT_EQ(r12.status, 0);
  EXPECT_EQ(r12.data, disc.user_data(97, 2));
  // Read(6) has a one-byte count in byte 4. LBA 62 and 63 are the last two sectors of track 1, so
  // this read ends exactly at the audio boundary.
  ScsiResult r6 = run({0x08, 0, 0, 62, 2, 0});
  EXPECT_EQ(r6.data, disc.user_data(62, 2));

  // A count of 0 transfers nothing, but the address is still checked, as the failure at the
  // lead-out shows.
  ScsiResult zero = run({0x28, 0, 0, 0, 0, 10, 0, 0, 0, 0});
  EXPECT_EQ(zero.status, 0) << "count 0 inside a data track";
  EXPECT_TRUE(zero.data.empty());
  expect_fails({0x28, 0, 0, 0, 0, 104, 0, 0, 0, 0}, {3, 0x16, 0}, "count 0 at the lead-out");
  expect_fails({0x28, 0, 0, 0, 0, 70, 0, 0, 1, 0}, {3, 0x1D, 0}, "a read of an audio track");
  expect_fails({0x28, 0, 0, 0, 0, 105, 0, 0, 1, 0}, OUT_OF_RANGE, "past the lead-out");

  // Starting inside audio fails at once with code 0x1D, while running into it fails only on
  // reaching LBA 64. By then sectors 62 and 63 have been delivered, so data and a CHECK CONDITION
  // arrive together and the sense is a different one.
  ScsiResult into_audio = run({0x28, 0, 0, 0, 0, 62, 0, 0, 4, 0});
  EXPECT_EQ(into_audio.status, 2);
  EXPECT_EQ(into_audio.data, disc.user_data(62, 2)) << "the data sectors before the audio come";
  EXPECT_EQ(drive.sense(), (Sense{3, 0x11, 0x05}));

  // LBA 102 and 103 are delivered before the lead-out stops the read, in the same way.
  ScsiResult past_leadout = run({0x28, 0, 0, 0, 0, 102, 0, 0, 4, 0});
  EXPECT_EQ(past_leadout.status, 2);
  EXPECT_EQ(past_leadout.data, disc.user_data(102, 2));
  EXPECT_EQ(drive.sense(), OUT_OF_RANGE);
}

TEST_F(DriveCommandTest, ReadSixWithCountZeroReadsTwoHundredFiftySixSectors) {
  // The fixture's first data track has 64 sectors, too few for this read, so a disc with 300 takes
  // its place. In Read(6) a count byte of 0 stands for 256, here LBA 1 to 256.
  ScsiTestDisc big(300, 4);
  drive.attach(big.disc, nullptr, 16 * SCSICD_RATE_PER_SPEED);
  ScsiResult r = run({0x08, 0, 0, 1, 0, 0});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.data, big.user_data(1, 256));
}

TEST_F(DriveCommandTest, ReadHeaderGivesTheSectorAddress) {
  // Byte 0 is the sector mode and the last four bytes the address. All eight bytes come although
  // the allocation length is 1. In MSF form LBA 16 becomes 166 frames, 2 seconds and 16 frames.
  EXPECT_EQ(run({0x44, 0, 0, 0, 0, 16, 0, 0, 1, 0}).data, (ScsiBytes{1, 0, 0, 0, 0, 0, 0, 16}));
  EXPECT_EQ(run({0x44, 0x02, 0, 0, 0, 16, 0, 0, 1, 0}).data, (ScsiBytes{1, 0, 0, 0, 0, 0, 2, 16}));
  expect_fails({0x44, 0, 0, 0, 0, 70, 0, 0, 8, 0}, {3, 0x11, 0x05}, "an audio sector");
  expect_fails({0x44, 0, 0, 0, 0, 104, 0, 0, 8, 0}, INVALID_FIELD, "the lead-out");
}

TEST_F(DriveCommandTest, ReadSubchannelReportsThePositionOfTheLastSector) {
  // Bit 6 of byte 2 asks for the SubQ data. While nothing plays the audio status is 0x13; the
  // pause test below sees 0x11 and 0x12.
  EXPECT_EQ(run({0x42, 0, 0, 1, 0, 0, 0, 0, 255, 0}).data, (ScsiBytes{0, 0x13, 0, 0}))
      << "without SubQ only the header";
  // A one-sector read places the head at LBA 20, which the following position reports depend on.
  ASSERT_EQ(run({0x28, 0, 0, 0, 0, 20, 0, 0, 1, 0}).status, 0);
  ScsiResult lba = run({0x42, 0, 0x40, 1, 0, 0, 0, 0, 255, 0});
  EXPECT_EQ(lba.data, (ScsiBytes{0, 0x13, 0, 12, 1, 0x14, 0x01, 0x01, 0, 0, 0, 20, 0, 0, 0, 20}));
  ScsiResult msf = run({0x42, 0x02, 0x40, 1, 0, 0, 0, 0, 255, 0});
  // The absolute address gains the 150-frame offset and becomes 2 seconds and 20 frames. The
  // track-relative one does not, and stays at 20 frames.
  EXPECT_EQ(msf.data, (ScsiBytes{0, 0x13, 0, 12, 1, 0x14, 0x01, 0x01, 0, 0, 2, 20, 0, 0, 0, 20}));
  EXPECT_EQ(run({0x42, 0, 0x40, 0, 0, 0, 0, 0, 255, 0}).data.size(), 48u);
  // Format 3 takes a track number in byte 6 and fails when the disc has no such track.
  ScsiResult track = run({0x42, 0, 0x40, 3, 0, 0, 2, 0, 255, 0});
  ASSERT_EQ(track.data.size(), 24u);
  EXPECT_EQ(track.data[5], 0x14);
  EXPECT_EQ(track.data[6], 2);
  expect_fails({0x42, 0, 0x40, 3, 0, 0, 9, 0, 255, 0}, INVALID_FIELD, "format 3, no such track");
  expect_fails({0x42, 0, 0x40, 4, 0, 0, 0, 0, 255, 0}, INVALID_FIELD, "format 4");

  // Here byte 1 is the answer's length. The second byte, 0x41, has the nibbles of the 0x14 above
  // the other way round. The relative time comes before the absolute one, and frame 20 is written
  // 0x20.
  EXPECT_EQ(run({0xDD, 10, 0, 0, 0, 0, 0, 0, 0, 0}).data,
            (ScsiBytes{3, 0x41, 0x01, 0x01, 0x00, 0x00, 0x20, 0x00, 0x02, 0x20}))
      << "Read Subchannel Q: BCD times";
}

TEST_F(DriveCommandTest, PlayCommandsCheckTheirAddresses) {
  // Empty ranges succeed without starting playback, even from a data sector. MSF addresses lose
  // 150 frames: 0:02:64 is LBA 64, and 0:00:10 would be -140, hence out of range. In the 0xD8 rows
  // byte 9 selects the address form: 0x00 is an LBA, 0x40 a BCD MSF and 0x80 a BCD track.
  struct Case {
    const char *name;
    ScsiBytes cdb;
    int status;
    Sense sense;
    uint8_t cdda_status;
  } cases[] = {
      {"Play Audio(10)", {0x45, 0, 0, 0, 0, 64, 0, 0, 8, 0}, 0, NO_SENSE, CDDA_PLAYING},
      {"Play Audio(10) length 0", {0x45, 0, 0, 0, 0, 64, 0, 0, 0, 0}, 0, NO_SENSE, CDDA_STOPPED},
      {"Play Audio(10) in data", {0x45, 0, 0, 0, 0, 10, 0, 0, 8, 0}, 2, {3, 0x1C, 0}, CDDA_STOPPED},
      {"Play Audio(10) past the end", {0x45, 0, 0, 0, 0, 105, 0, 0, 8, 0}, 2, INVALID_FIELD,
       CDDA_STOPPED},
      {"Play Audio(12)", {0xA5, 0, 0, 0, 0, 70, 0, 0, 0, 8, 0, 0}, 0, NO_SENSE, CDDA_PLAYING},
      {"Play Audio MSF", {0x47, 0, 0, 0, 2, 64, 0, 3, 0, 0}, 0, NO_SENSE, CDDA_PLAYING},
      {"Play Audio MSF start = end", {0x47, 0, 0, 0, 2, 0, 0, 2, 0, 0}, 0, NO_SENSE, CDDA_STOPPED},
      {"Play Audio MSF end first", {0x47, 0, 0, 0, 3, 0, 0, 2, 70, 0}, 2, {5, 0x21, 0},
       CDDA_STOPPED},
      {"Play Audio MSF at the lead-out", {0x47, 0, 0, 0, 3, 29, 0, 3, 40, 0}, 2, OUT_OF_RANGE,
       CDDA_STOPPED},
      {"Play Audio MSF negative", {0x47, 0, 0, 0, 0, 10, 0, 3, 0, 0}, 2, OUT_OF_RANGE,
       CDDA_STOPPED},
      {"Track Index 2 to 3", {0x48, 0, 0, 0, 2, 1, 0, 3, 1, 0}, 0, NO_SENSE, CDDA_PLAYING},
      {"Track Index start 4", {0x48, 0, 0, 0, 4, 1, 0, 4, 1, 0}, 2, INVALID_FIELD, CDDA_STOPPED},
      {"Track Index end track no entry holds", {0x48, 0, 0, 0, 2, 1, 0, 9, 1, 0}, 2,
       INVALID_FIELD, CDDA_STOPPED},
      {"Track Index end track past the table", {0x48, 0, 0, 0, 2, 1, 0, 200, 1, 0}, 2,
       INVALID_FIELD, CDDA_STOPPED},
      {"Track Relative(10)", {0x49, 0, 0, 0, 0, 4, 2, 0, 8, 0}, 0, NO_SENSE, CDDA_PLAYING},
      {"Track Relative(10) in data", {0x49, 0, 0, 0, 0, 4, 1, 0, 8, 0}, 2, {3, 0x1C, 0},
       CDDA_STOPPED},
      {"Track Relative(12) bad track", {0xA9, 0, 0, 0, 0, 4, 0, 0, 0, 8, 7, 0}, 2, INVALID_FIELD,
       CDDA_STOPPED},
      {"Start position BCD MSF", {0xD8, 1, 0x00, 0x02, 0x70, 0, 0, 0, 0, 0x40}, 0, NO_SENSE,
       CDDA_PLAYING},
      {"Start position paused", {0xD8, 0, 0, 0, 0, 70, 0, 0, 0, 0x00}, 0, NO_SENSE, CDDA_PAUSED},
      {"Start position bad BCD", {0xD8, 1, 0x00, 0x0A, 0x00, 0, 0, 0, 0, 0x40}, 2, INVALID_FIELD,
       CDDA_STOPPED},
      {"Start position type 0xC0", {0xD8, 1, 0, 0, 0, 0, 0, 0, 0, 0xC0}, 2, INVALID_FIELD,
       CDDA_STOPPED},
      {"Start position track 2", {0xD8, 1, 0x02, 0, 0, 0, 0, 0, 0, 0x80}, 0, NO_SENSE,
       CDDA_PLAYING},
      {"Start position track 0", {0xD8, 1, 0x00, 0, 0, 0, 0, 0, 0, 0x80}, 2, INVALID_FIELD,
       CDDA_STOPPED},
      {"Start position track 5", {0xD8, 1, 0x05, 0, 0, 0, 0, 0, 0, 0x80}, 2, OUT_OF_RANGE,
       CDDA_STOPPED},
  };
  for (const Case &c : cases) {
    // Without this, a row that starts playback would leave its status behind, and a later row that
    // expects CDDA_STOPPED would fail.
    scsicd.cdda.CDDAStatus = CDDA_STOPPED;
    ScsiResult r = run(c.cdb);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(drive.sense(), c.sense) << c.name;
    EXPECT_EQ(scsicd.cdda.CDDAStatus, c.cdda_status) << c.name;
  }
}

TEST_F(DriveCommandTest, PauseResumeAndTheEndPosition) {
  ASSERT_EQ(run({0x45, 0, 0, 0, 0, 64, 0, 0, 8, 0}).status, 0);
  // An allocation of 4 fetches just the header, whose second byte is the audio status.
  EXPECT_EQ(run({0x42, 0, 0, 1, 0, 0, 0, 0, 4, 0}).data[1], 0x11) << "playing";
  EXPECT_EQ(run({0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0}).status, 0);
  EXPECT_EQ(scsicd.cdda.CDDAStatus, CDDA_PAUSED);
  EXPECT_EQ(run({0x42, 0, 0, 1, 0, 0, 0, 0, 4, 0}).data[1], 0x12) << "paused";
  EXPECT_EQ(run({0xDD, 1, 0, 0, 0, 0, 0, 0, 0, 0}).data, (ScsiBytes{2}));
  // Bit 0 of byte 8 resumes and a zero there pauses. 0xDA then pauses a second time, so the loop
  // below starts from a paused drive.
  EXPECT_EQ(run({0x4B, 0, 0, 0, 0, 0, 0, 0, 1, 0}).status, 0);
  EXPECT_EQ(scsicd.cdda.CDDAStatus, CDDA_PLAYING);
  EXPECT_EQ(run({0xDA, 0, 0, 0, 0, 0, 0, 0, 0, 0}).status, 0);
  EXPECT_EQ(scsicd.cdda.CDDAStatus, CDDA_PAUSED);

  // Byte 1 of the end-position command chooses what happens at the end: 0 plays on silently, 4
  // repeats, and both 1 and 7 stop.
  struct Case {
    uint8_t byte1;
    uint8_t mode;
  } modes[] = {{0, CDDA_MODE_SILENT}, {4, CDDA_MODE_REPEAT}, {1, CDDA_MODE_STOP}, {7, CDDA_MODE_STOP}};
  for (const Case &c : modes) {
    ASSERT_EQ(run({0xD9, c.byte1, 0, 0, 0, 80, 0, 0, 0, 0x00}).status, 0);
    EXPECT_EQ(scsicd.cdda.PlayMode, c.mode) << int(c.byte1);
    // Setting the end position also resumes playback, which shows in the first row because it
    // starts out paused.
    EXPECT_EQ(scsicd.cdda.CDDAStatus, CDDA_PLAYING);
    EXPECT_EQ(scsicd.read_sec_end, 80u);
  }
  ASSERT_EQ(run({0x2B, 0, 0, 0, 0, 5, 0, 0, 0, 0}).status, 0);
  EXPECT_EQ(scsicd.cdda.CDDAStatus, CDDA_STOPPED) << "a seek stops CD-DA";
}

TEST_F(DriveCommandTest, ScanTakesItsEndPointAndMode) {
  // Playback has to be running before the scan commands below are tried.
  ASSERT_EQ(run({0x45, 0, 0, 0, 0, 64, 0, 0, 32, 0}).status, 0);
  ASSERT_EQ(run({0xD2, 0x00, 0, 0, 0, 90, 0, 0, 0, 0x00}).status, 0);
  EXPECT_EQ(scsicd.cdda.CDDAStatus, CDDA_PLAYING) << "mode 0 does not scan";
  // Byte 1 now selects mode 2, and 0x80 in byte 9 makes byte 2 a BCD track number, so the scan
  // ends at the start of track 2, LBA 64.
  ASSERT_EQ(run({0xD2, 0x02, 0x02, 0, 0, 0, 0, 0, 0, 0x80}).status, 0);
  EXPECT_EQ(scsicd.cdda.CDDAStatus, CDDA_SCANNING);
  EXPECT_EQ(scsicd.cdda.scan_sec_end, 64u) << "BCD track 2";
  EXPECT_EQ(scsicd.cdda.ScanMode, 2);
  // 0x09 is valid BCD for a track this disc lacks, while 0xFF decodes to a number beyond the table
  // itself; both must be refused.
  expect_fails({0xD2, 0x02, 0x09, 0, 0, 0, 0, 0, 0, 0x80}, INVALID_FIELD, "a track no entry holds");
  expect_fails({0xD2, 0x02, 0xFF, 0, 0, 0, 0, 0, 0, 0x80}, INVALID_FIELD, "a track past the table");
}

TEST_F(DriveCommandTest, GetDirInfoInBcd) {
  // Mode 0 gives the first and last track, mode 1 the lead-out time and mode 2 the start of one
  // track. Times are BCD, so the lead-out's 29 frames are 0x29 here, where Read TOC has plain 29.
  EXPECT_EQ(run({0xDE, 0, 0, 0, 0, 0, 0, 0, 0, 0}).data, (ScsiBytes{0x01, 0x03, 0, 0}));
  EXPECT_EQ(run({0xDE, 1, 0, 0, 0, 0, 0, 0, 0, 0}).data, (ScsiBytes{0x00, 0x03, 0x29, 0}));
  EXPECT_EQ(run({0xDE, 2, 0x02, 0, 0, 0, 0, 0, 0, 0}).data, (ScsiBytes{0x00, 0x02, 0x64, 0x00}));
  expect_fails({0xDE, 2, 0x04, 0, 0, 0, 0, 0, 0, 0}, {5, 0x21, 0}, "mode 2, no such track");
  ScsiResult all = run({0xDE, 3, 0x00, 0, 0, 0, 0, 0, 0, 0});
  // The size is 2 length bytes plus 10 for each entry. Three entries, 0xA0 to 0xA2, precede the
  // tracks, which gives 2 + 6 x 10 = 62. The length field holds 60 because it leaves out its own
  // two bytes.
  ASSERT_EQ(all.data.size(), 62u) << "three tracks: 32 + 10 x 3";
  EXPECT_EQ(ScsiBytes(all.data.begin(), all.data.begin() + 12),
            (ScsiBytes{0, 60, 0x40, 0, 0xA0, 0, 0, 0, 0, 0x01, 0, 0}));
  EXPECT_EQ(ScsiBytes(all.data.begin() + 12, all.data.begin() + 22),
            (ScsiBytes{0x40, 0, 0xA1, 0, 0, 0x01, 0, 0x03, 0, 0}));
  // Offset 52 is 2 + 5 x 10, the sixth and last entry: track 3 at 00:03:21, from LBA 96 + 150 =
  // 246 frames.
  EXPECT_EQ(ScsiBytes(all.data.begin() + 52, all.data.end()),
            (ScsiBytes{0x40, 0, 0x03, 0, 0, 0x05, 0, 0x00, 0x03, 0x21}));
  // Selector 0xA2 returns the lead-out entry alone, 2 + 10 bytes; 0xB0 returns two entries, 22
  // bytes.
  EXPECT_EQ(run({0xDE, 3, 0xA2, 0, 0, 0, 0, 0, 0, 0}).data,
            (ScsiBytes{0, 10, 0x40, 0, 0xA2, 0, 0, 0, 0, 0x00, 0x03, 0x29}));
  EXPECT_EQ(run({0xDE, 3, 0xB0, 0, 0, 0, 0, 0, 0, 0}).data.size(), 22u);
  expect_fails({0xDE, 3, 0x01, 0, 0, 0, 0, 0, 0, 0}, {5, 0x21, 0}, "selector 1");

  // A disc with two tracks gives 2 + 5 x 10 = 52 bytes, so the size follows the number of tracks
  // and is not fixed.
  ScsiTestDisc two(16, 8);
  drive.attach(two.disc, nullptr, 4 * SCSICD_RATE_PER_SPEED);
  EXPECT_EQ(run({0xDE, 3, 0x00, 0, 0, 0, 0, 0, 0, 0}).data.size(), 52u);
}

}  // namespace
