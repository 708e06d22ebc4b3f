// The disc object: opening by name, single-track images, and raw reads across the whole
// address range.
#include "disc/cdif.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "disc/sector.h"
#include "tests/disc/disc_fixtures.h"

namespace {

using namespace disc_fixtures;

TEST(CdifTest, NamesThatDoNotOpen) {
  TempDir dir;
  write_file(dir / "x.bin", data_track(10, 150, 1));
  write_file(dir / "x.ccd", data_track(10, 150, 1));
  write_file(dir / "x.img", data_track(10, 150, 1));
  // The upper-case name is a separate file from x.bin only on a case-sensitive file system.
  write_file(dir / "x.BIN", Bytes());
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test
  // instead of failing it.
  mkfifo((dir / "fifo.iso").c_str(), 0644);
  mkdir((dir / "dir.bin").c_str(), 0755);
  const struct {
    const char *name;
    std::string path;
  } cases[] = {
      {"null", ""},
      {"three characters", "bin"},
      {".ccd", dir / "x.ccd"},
      {".img", dir / "x.img"},
      {"empty .bin", dir / "x.BIN"},
      {"missing file", dir / "none.bin"},
      {"FIFO", dir / "fifo.iso"},
      {"directory", dir / "dir.bin"},
      {"CHD that does not exist", dir / "none.chd"},
      {"physical drive", "cdrom:"},
      {"physical drive by letter", "PHYSCD:e"},
      {"physical drive by path", "physical-cd:/dev/sr0"},
  };
  for (const auto &c : cases) {
    // An empty path in the table stands for a null pointer, which a std::string cannot hold.
    CdDisc *disc = cdif_open(c.path.empty() ? nullptr : c.path.c_str());
    EXPECT_EQ(disc, nullptr) << c.name;
    cdif_close(disc);
  }
  cdif_close(nullptr);
}

// The colon is part of the prefix: "cdrom" without it is an ordinary name. Null is accepted by
// both queries and counts as not physical.
TEST(CdifTest, PhysicalPrefixesIgnoreLetterCase) {
  EXPECT_TRUE(cdif_is_physical_path("cdrom:"));
  EXPECT_TRUE(cdif_is_physical_path("CDROM:d"));
  EXPECT_TRUE(cdif_is_physical_path("Physical-CD:/dev/sr0"));
  EXPECT_TRUE(cdif_is_physical_path("physcd:"));
  EXPECT_FALSE(cdif_is_physical_path("cdrom"));
  EXPECT_FALSE(cdif_is_physical_path("game.cue"));
  EXPECT_FALSE(cdif_is_physical_path(nullptr));
  EXPECT_FALSE(cdif_is_physical(nullptr));
}

TEST(CdifTest, RawBinIsOneDataTrackOfRawSectors) {
  TempDir dir;
  Bytes image = data_track(40, 150, 2);
  write_file(dir / "game.BIN", image);
  DiscPtr disc = open_disc(dir / "game.BIN");
  ASSERT_NE(disc, nullptr);
  CdToc toc;
  EXPECT_EQ(cdif_get_toc(disc.get(), &toc), &toc);
  EXPECT_EQ(toc.first_track, 1);
  EXPECT_EQ(toc.last_track, 1);
  EXPECT_EQ(toc.disc_type, 0);
  EXPECT_EQ(toc.tracks[1].control, 4);
  EXPECT_EQ(toc.tracks[1].lba, 0);
  // Entry 100 holds the lead-out, which starts right after the last sector: 40 sectors from LBA 0
  // put it at 40.
  EXPECT_EQ(toc.tracks[100].lba, 40);
  EXPECT_EQ(toc.tracks[100].control, 4);
  EXPECT_FALSE(cdif_is_physical(disc.get()));
  uint8_t raw[CD_RAW_BYTES];
  // First, middle and last sector of the track.
  for (int32_t lba : {0, 17, 39}) {
    ASSERT_TRUE(cdif_read_raw(disc.get(), raw, lba));
    EXPECT_EQ(memcmp(raw, &image[lba * 2352], 2352), 0) << lba;
    EXPECT_TRUE(cdif_sector_is_data(disc.get(), raw));
    Bytes q = q_of(raw);
    // Control 4 (data) in the high nibble and ADR 1 (position) in the low one; track 1 and index 1
    // follow in BCD.
    EXPECT_EQ(q[0], 0x41);
    EXPECT_EQ(q[1], 0x01);
    EXPECT_EQ(q[2], 0x01);
    // The relative frame equals the LBA only because the track starts at 0 and these addresses are
    // below 75, one second.
    EXPECT_EQ(q[5], sector_bcd(lba));
    EXPECT_FALSE(p_of(raw));
    EXPECT_TRUE(subq_crc_ok(q.data()));
  }
}

TEST(CdifTest, IsoOf2048ByteSectorsMadeByGenisoimage) {
  if (!have_tool("genisoimage")) GTEST_SKIP() << "genisoimage is not installed";
  TempDir dir;
  mkdir((dir / "root").c_str(), 0755);
  write_text(dir / "root/hello.txt", "hello from the disc\n");
  std::string out;
  ASSERT_EQ(run_command("genisoimage -quiet -o '" + (dir / "g.iso") + "' '" + (dir / "root") + "'", &out), 0) << out;
  Bytes iso = read_file(dir / "g.iso");
  ASSERT_EQ(iso.size() % 2048, 0u);
  DiscPtr disc = open_disc(dir / "g.iso");
  ASSERT_NE(disc, nullptr);
  ASSERT_EQ(disc->total_sectors, (int32_t)(iso.size() / 2048));
  uint8_t raw[CD_RAW_BYTES];
  ASSERT_TRUE(cdif_read_raw(disc.get(), raw, 16));  // the primary volume descriptor
  // Skips 12 sync bytes, 4 header bytes and the descriptor's type byte.
  EXPECT_EQ(memcmp(raw + 16 + 1, "CD001", 5), 0);
  uint8_t expect[CD_SECTOR_BYTES] = {};
  // The user data goes in before the build, because the mode 1 check bytes are computed over it.
  // The address passed is absolute: LBA 16 + 150 = 166.
  memcpy(expect + 16, &iso[16 * 2048], 2048);
  sector_build_mode1(166, expect);
  EXPECT_EQ(memcmp(raw, expect, CD_SECTOR_BYTES), 0);
}

TEST(CdifTest, BinWithoutSyncOrOfIsoSizeReadsAs2048) {
  TempDir dir;
  Bytes user(2048 * 8, 0x33);
  write_file(dir / "u.bin", user);  // no sync, 8 x 2048 bytes
  DiscPtr disc = open_disc(dir / "u.bin");
  ASSERT_NE(disc, nullptr);
  EXPECT_EQ(disc->total_sectors, 8);
  EXPECT_EQ(disc->tracks[1].sector_size, 2048);
  Bytes truncated = data_track(7, 150, 3);  // sync, but 7 x 2352 + a piece fits 2048-byte sectors
  // 9 x 2048 = 18432 bytes, which is not a multiple of 2352, so the size has to outweigh the sync
  // pattern at the start. The resize pads the 16464 track bytes with zeros.
  truncated.resize(2048 * 9);
  write_file(dir / "t.iso", truncated);
  disc = open_disc(dir / "t.iso");
  ASSERT_NE(disc, nullptr);
  EXPECT_EQ(disc->tracks[1].sector_size, 2048);
}

TEST(CdifTest, BinShorterThanASectorIsRefusedWithItsReason) {
  TempDir dir;
  Bytes b = data_track(1, 150, 4);
  b.resize(2000);
  write_file(dir / "s.bin", b);
  DiscPtr disc = open_disc(dir / "s.bin");
  EXPECT_EQ(disc, nullptr) << "a disc with no whole sector";
  EXPECT_STREQ(cdif_last_error(), "the image is too small (2000 bytes; a sector is 2048 or 2352 bytes)");
  b.resize(2048);
  write_file(dir / "one.bin", b);
  disc = open_disc(dir / "one.bin");
  ASSERT_NE(disc, nullptr) << "one 2048-byte sector is enough";
  EXPECT_EQ(disc->toc.tracks[100].lba, 1);
}

// The last readable address is 99:59:74, absolute frame 449999, which is LBA 449849 after
// subtracting 150. From LBA 100, the end of the track, up to there the sectors belong to the
// lead-out, track 0xAA.
TEST(CdifTest, AddressRange) {
  TempDir dir;
  write_file(dir / "d.bin", data_track(100, 150, 5));
  DiscPtr disc = open_disc(dir / "d.bin");
  ASSERT_NE(disc, nullptr);
  uint8_t raw[CD_RAW_BYTES];
  const struct {
    int32_t lba;
    bool ok;
    uint8_t q_track;  // BCD, 0 for an all-zero buffer
  } cases[] = {
      {-151, false, 0}, {-150, true, 0x01}, {-1, true, 0x01}, {0, true, 0x01},
      {99, true, 0x01}, {100, true, 0xAA}, {449849, true, 0xAA}, {449850, false, 0},
      {INT32_MIN, false, 0}, {INT32_MAX, false, 0},
  };
  for (const auto &c : cases) {
    // The non-zero fill shows that a refused read clears the whole buffer and does not just leave
    // it alone.
    memset(raw, 0x77, sizeof raw);
    EXPECT_EQ(cdif_read_raw(disc.get(), raw, c.lba), c.ok) << c.lba;
    if (!c.ok) {
      // ASSERT stops at the first wrong byte, where EXPECT would report thousands.
      for (int i = 0; i < CD_RAW_BYTES; i++) ASSERT_EQ(raw[i], 0) << c.lba << " byte " << i;
      continue;
    }
    Bytes q = q_of(raw);
    EXPECT_EQ(q[1], c.q_track) << c.lba;
    EXPECT_TRUE(subq_crc_ok(q.data())) << c.lba;
  }
  // The first lead-out sector: relative 0, a mode 1 sector for ABA 250.
  ASSERT_TRUE(cdif_read_raw(disc.get(), raw, 100));
  Bytes q = q_of(raw);
  EXPECT_EQ(q[2], 0x01);
  EXPECT_EQ(q[3] | q[4] | q[5], 0);
  EXPECT_TRUE(p_of(raw));
  uint8_t expect[CD_SECTOR_BYTES] = {};
  sector_build_mode1(250, expect);
  EXPECT_EQ(memcmp(raw, expect, CD_SECTOR_BYTES), 0);
  EXPECT_FALSE(cdif_read_raw(nullptr, raw, 0));
  EXPECT_FALSE(cdif_read_raw(disc.get(), nullptr, 0));
}

TEST(CdifTest, ReadFailsWhenTheTrackFileShrinks) {
  TempDir dir;
  write_file(dir / "d.bin", data_track(10, 150, 6));
  DiscPtr disc = open_disc(dir / "d.bin");
  ASSERT_NE(disc, nullptr);
  // The disc was opened with 10 sectors and the file now holds 5, so sector 4 is the last one
  // still backed by data.
  write_file(dir / "d.bin", data_track(5, 150, 6));
  uint8_t raw[CD_RAW_BYTES];
  EXPECT_TRUE(cdif_read_raw(disc.get(), raw, 4));
  EXPECT_FALSE(cdif_read_raw(disc.get(), raw, 5));
  // On POSIX a descriptor that is already open can still read an unlinked file, so this
  // expectation holds only if the read goes back to the path.
  unlink((dir / "d.bin").c_str());
  EXPECT_FALSE(cdif_read_raw(disc.get(), raw, 0));
}

// Byte 15 is the mode byte of the sector header. The other bytes stay zero, with no sync pattern,
// and the disc is null, so the answer rests on the mode alone.
TEST(CdifTest, SectorIsDataByModeByte) {
  uint8_t raw[CD_RAW_BYTES] = {};
  const struct {
    uint8_t mode;
    bool data;
  } cases[] = {{0, false}, {1, true}, {2, true}, {3, false}, {0xFF, false}};
  for (const auto &c : cases) {
    raw[15] = c.mode;
    EXPECT_EQ(cdif_sector_is_data(nullptr, raw), c.data) << (int)c.mode;
  }
  EXPECT_FALSE(cdif_sector_is_data(nullptr, nullptr));
}

}  // namespace
