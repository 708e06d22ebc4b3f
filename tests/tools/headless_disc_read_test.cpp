// torvane-headless reading a disc end to end: a synthetic BIOS selects the drive through KING,
// reads data sectors with READ(10) by programmed reads into RAM, and the saved state shows them;
// the same for a CHD of the same disc, and for the second disc of an M3U set chosen by --disc.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/disc/chd_writer.h"
#include "tests/support/scsi_initiator.h"
#include "tests/support/scsi_routines.h"
#include "tests/support/tool_run.h"
#include "tests/support/v810_asm.h"

namespace {

constexpr uint32_t RESULTS = 0x1000;  // the two read statuses, then the done mark
constexpr uint32_t FIRST_SECTOR = 0x10000;
constexpr uint32_t SECOND_SECTOR = 0x10800;
constexpr uint32_t DONE = 0x600D;
constexpr int32_t FIRST_LBA = 16, SECOND_LBA = 41;
constexpr uint32_t USER_BYTES = 2048;
constexpr uint32_t FRAME_BYTES = 2448;  // a sector and its subchannel in a CD CHD
constexpr uint32_t FRAMES_PER_HUNK = 4;

std::vector<uint8_t> reader_bios() {
  V810Asm a(0xFFF00000);
  auto read = [&](const char *cdb, uint32_t destination, int32_t status_offset) {
    scsi_emit_command(a, cdb, 10);
    a.mov32(destination, R6);
    a.mov32(USER_BYTES, R7);
    a.jal("scsi_pio_in");
    a.jal("scsi_status");
    a.st_w(R10, status_offset, R20);
  };
  a.mov32(RESULTS, R20);
  // TEST UNIT READY first: a fresh disc may report a unit attention.
  scsi_emit_command(a, "cdb_ready", 6);
  a.jal("scsi_status");
  read("cdb_first", FIRST_SECTOR, 0);
  read("cdb_second", SECOND_SECTOR, 4);
  a.movea(DONE, R0, R11);
  a.st_w(R11, 8, R20);
  a.label("spin");
  a.br("spin");

  scsi_emit_routines(a);
  scsi_emit_cdb(a, "cdb_ready", {0x00, 0, 0, 0, 0, 0});
  scsi_emit_cdb(a, "cdb_first", {0x28, 0, 0, 0, 0, FIRST_LBA, 0, 0, 1, 0});
  scsi_emit_cdb(a, "cdb_second", {0x28, 0, 0, 0, 0, SECOND_LBA, 0, 0, 1, 0});
  a.org(0xFFFFFFF0);
  a.jr_abs(0xFFF00000);
  std::vector<uint8_t> image = a.bios_image();
  EXPECT_TRUE(a.ok()) << a.error();
  return image;
}

// Takes a possible unit attention (TEST UNIT READY, REQUEST SENSE), then reads LBA 100 (only the
// second disc of the set has it) into RAM and stores the status.
constexpr int32_t TRAILING_LBA = 100;
std::vector<uint8_t> trailing_reader_bios() {
  V810Asm a(0xFFF00000);
  a.mov32(RESULTS, R20);
  scsi_emit_command(a, "cdb_ready", 6);
  a.jal("scsi_status");
  scsi_emit_command(a, "cdb_sense", 6);
  a.mov32(SECOND_SECTOR, R6);
  a.movea(18, R0, R7);
  a.jal("scsi_pio_in");
  a.jal("scsi_status");
  scsi_emit_command(a, "cdb_read", 10);
  a.mov32(FIRST_SECTOR, R6);
  a.mov32(USER_BYTES, R7);
  a.jal("scsi_pio_in");
  a.jal("scsi_status");
  a.st_w(R10, 0, R20);
  a.movea(DONE, R0, R11);
  a.st_w(R11, 8, R20);
  a.label("spin");
  a.br("spin");

  scsi_emit_routines(a);
  scsi_emit_cdb(a, "cdb_ready", {0x00, 0, 0, 0, 0, 0});
  scsi_emit_cdb(a, "cdb_sense", {0x03, 0, 0, 0, 18, 0});
  scsi_emit_cdb(a, "cdb_read", {0x28, 0, 0, 0, 0, TRAILING_LBA, 0, 0, 1, 0});
  a.org(0xFFFFFFF0);
  a.jr_abs(0xFFF00000);
  std::vector<uint8_t> image = a.bios_image();
  EXPECT_TRUE(a.ok()) << a.error();
  return image;
}

// The same disc as a version-5 CHD without compression: four frames a hunk, the tracks
// described by their metadata, audio stored big-endian as CD CHDs keep it.
std::vector<uint8_t> chd_of(const ScsiTestDisc &disc) {
  const std::string bin = read_file(disc.dir + "/disc.bin");
  std::vector<chd_writer::Bytes> hunks;
  for (int32_t lba = 0; lba < disc.leadout; lba += FRAMES_PER_HUNK) {
    chd_writer::Bytes hunk(FRAMES_PER_HUNK * FRAME_BYTES, 0);
    for (uint32_t f = 0; f < FRAMES_PER_HUNK && lba + int32_t(f) < disc.leadout; f++) {
      const size_t at = size_t(lba + f) * 2352;
      for (uint32_t i = 0; i < 2352; i++) hunk[f * FRAME_BYTES + i] = uint8_t(bin[at + i]);
      if (lba + int32_t(f) >= disc.audio_start)
        for (uint32_t i = 0; i < 2352; i += 2) std::swap(hunk[f * FRAME_BYTES + i], hunk[f * FRAME_BYTES + i + 1]);
    }
    hunks.push_back(hunk);
  }
  const std::string track1 = "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:" +
                             std::to_string(disc.data_sectors) +
                             " PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0";
  const std::string track2 = "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:" +
                             std::to_string(disc.audio_sectors) +
                             " PREGAP:0 PGTYPE:AUDIO PGSUB:NONE POSTGAP:0";
  return chd_writer::v5_uncompressed(hunks, FRAMES_PER_HUNK * FRAME_BYTES, FRAME_BYTES,
                                     {chd_writer::text_metadata("CHT2", track1),
                                      chd_writer::text_metadata("CHT2", track2)});
}

class HeadlessDiscRead : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    write_file(path("pcfx.rom"), reader_bios());
  }
  // Runs the reader with the media and checks both sectors and statuses in the saved state. The
  // drive's seek model makes the second read wait more than half a second; 90 frames leave room.
  void check_reads(const std::string &media, const ScsiTestDisc &disc) {
    ToolResult r = run_tool("torvane-headless", {"--bios", dir_, "--media", media, "--frames",
                                                 "90", "--state-out", path("after.state")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string ram = state_record(read_file(path("after.state")), "MAIN", "RAM");
    ASSERT_EQ(ram.size(), 2u * 1024 * 1024);
    EXPECT_EQ(le32(ram, RESULTS + 8), DONE) << media << ": the program finished";
    EXPECT_EQ(le32(ram, RESULTS + 0), 0u) << media << ": GOOD status";
    EXPECT_EQ(le32(ram, RESULTS + 4), 0u) << media << ": GOOD status";
    const ScsiBytes first = disc.user_data(FIRST_LBA, 1), second = disc.user_data(SECOND_LBA, 1);
    EXPECT_TRUE(ram.compare(FIRST_SECTOR, USER_BYTES, std::string(first.begin(), first.end())) == 0)
        << media << ": LBA " << FIRST_LBA << " in RAM";
    EXPECT_TRUE(ram.compare(SECOND_SECTOR, USER_BYTES, std::string(second.begin(), second.end())) == 0)
        << media << ": LBA " << SECOND_LBA << " in RAM";
  }
};

TEST_F(HeadlessDiscRead, ABiosReadsSectorsOfACueSheetDisc) {
  ScsiTestDisc disc;
  check_reads(disc.cue_path, disc);
}

TEST_F(HeadlessDiscRead, ABiosReadsTheSameSectorsOfAChd) {
  ScsiTestDisc disc;
  write_file(path("disc.chd"), chd_of(disc));
  check_reads(path("disc.chd"), disc);
}

TEST_F(HeadlessDiscRead, DiscTwoOfAnM3uSetIsReadAfterADiscChange) {
  write_file(path("pcfx.rom"), trailing_reader_bios());
  ScsiTestDisc first;                 // lead-out 96
  ScsiTestDisc second(64, 32, 16);    // a third track, data, at LBA 96-111
  const std::string list = first.cue_path + "\n" + second.cue_path + "\n";
  write_file(path("set.m3u"), std::vector<uint8_t>(list.begin(), list.end()));
  ToolResult r = run_tool("torvane-headless", {"--bios", dir_, "--media", path("set.m3u"),
                                               "--disc", "2:0", "--frames", "90", "--state-out",
                                               path("second.state")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string ram = state_record(read_file(path("second.state")), "MAIN", "RAM");
  ASSERT_EQ(ram.size(), 2u * 1024 * 1024);
  EXPECT_EQ(le32(ram, RESULTS + 8), DONE) << "the program finished";
  EXPECT_EQ(le32(ram, RESULTS + 0), 0u) << "GOOD: only the second disc has the sector";
  const ScsiBytes sector = second.user_data(TRAILING_LBA, 1);
  EXPECT_TRUE(ram.compare(FIRST_SECTOR, USER_BYTES, std::string(sector.begin(), sector.end())) == 0);
}

}  // namespace
