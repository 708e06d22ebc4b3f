// The CHD reader: discs that chdman made from cue sheets read the same as the sheets, the track
// layout of the metadata, and the committed fixtures.
#include "disc/chdimg.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "disc/cdif.h"
#include "disc/chd/chd.h"
#include "disc/sector.h"
#include "tests/disc/chd_writer.h"
#include "tests/disc/disc_fixtures.h"

namespace {

using namespace disc_fixtures;

// Every read from 150 sectors before track 1 to a little past the lead-out.
std::vector<Bytes> read_all(CdDisc *disc, std::string *failure) {
  std::vector<Bytes> out;
  // Entry i of the result is LBA i - 150. A failed sector is still added, to keep that relation,
  // and the failure string keeps the first bad LBA.
  for (int32_t lba = -150; lba < disc->total_sectors + 8; lba++) {
    Bytes raw(CD_RAW_BYTES);
    if (!cdif_read_raw(disc, raw.data(), lba) && failure->empty()) *failure = "lba " + std::to_string(lba);
    out.push_back(raw);
  }
  return out;
}

// The table of contents and every sector of the CHD equal those of the sheet. The lead-out's
// own control differs by design (0 for CHD discs); its Q frames do not.
void expect_same_disc(const std::string &what, const std::string &sheet, const std::string &chd) {
  // The ASSERT checks in this helper leave the helper alone, so the calling test carries on with
  // its next disc.
  DiscPtr a = open_disc(sheet), b = open_disc(chd);
  ASSERT_NE(a, nullptr) << what << ": sheet";
  ASSERT_NE(b, nullptr) << what << ": CHD";
  EXPECT_EQ(a->toc.first_track, b->toc.first_track) << what;
  ASSERT_EQ(a->toc.last_track, b->toc.last_track) << what;
  for (int t = a->toc.first_track; t <= a->toc.last_track; t++) {
    EXPECT_EQ(a->toc.tracks[t].lba, b->toc.tracks[t].lba) << what << " track " << t;
    EXPECT_EQ(a->toc.tracks[t].control, b->toc.tracks[t].control) << what << " track " << t;
  }
  // Entry 100 of the table is the lead-out. It has to agree before the sectors are compared,
  // because the comparison loop goes by the number of sectors read from the sheet.
  ASSERT_EQ(a->toc.tracks[100].lba, b->toc.tracks[100].lba) << what << " lead-out";
  std::string fa, fb;
  std::vector<Bytes> ra = read_all(a.get(), &fa), rb = read_all(b.get(), &fb);
  EXPECT_EQ(fa, "") << what << ": sheet read failed";
  EXPECT_EQ(fb, "") << what << ": CHD read failed";
  for (size_t i = 0; i < ra.size(); i++) {
    if (ra[i] != rb[i]) {
      // The two sectors are known to differ and have the same size, so the search for the first
      // different byte ends inside them. Only the first bad sector is reported, as one layout
      // error would otherwise flood the log.
      size_t at = 0;
      while (ra[i][at] == rb[i][at]) at++;
      ADD_FAILURE() << what << ": lba " << (int)i - 150 << " differs from byte " << at;
      return;
    }
  }
}

// Returns an empty string on success and chdman's output on failure, so that a test can compare
// with "" and show the reason. The -f option lets a test convert to the same path again and again.
std::string chdman(const std::string &args, const std::string &sheet, const std::string &out) {
  std::string log;
  int rc = run_command("chdman createcd -f " + args + " -i '" + sheet + "' -o '" + out + "'", &log);
  return rc == 0 ? "" : log;
}

// Converts one mixed disc with various codecs and hunk sizes and compares each result with the cue
// sheet. Whatever the storage, the sectors must come out the same.
TEST(ChdimgTest, ChdmanDiscsReadAsTheirSheets) {
  if (!have_tool("chdman")) GTEST_SKIP() << "chdman is not installed";
  TempDir dir;
  std::string sheet = write_mixed_disc(dir.path, "mixed");
  // Hunk sizes are given in bytes and must hold whole 2448-byte frames: 9792 is 4 of them and
  // 39168 is 16.
  const struct {
    const char *name, *args;
  } configs[] = {
      {"default codecs", ""},      {"cdzl", "-c cdzl"},         {"cdlz", "-c cdlz"},
      {"cdfl", "-c cdfl"},         {"zlib", "-c zlib"},         {"lzma", "-c lzma"},
      {"none", "-c none"},         {"1-frame hunks", "-hs 2448"}, {"4-frame hunks", "-c cdzl,cdfl -hs 9792"},
      {"16-frame hunks", "-hs 39168"},
  };
  for (const auto &c : configs) {
    std::string chd = dir / "mixed.chd";
    std::string log = chdman(c.args, sheet, chd);
    ASSERT_EQ(log, "") << c.name;
    expect_same_disc(c.name, sheet, chd);
    // The entry with empty arguments is the one that leaves the choice of codec to chdman.
    if (c.args[0] == 0) {
      // The default mix really used all three CD codecs on this disc.
      std::string info;
      run_command("chdman info -v -i '" + chd + "'", &info);
      for (const char *codec : {"CD LZMA", "CD Deflate", "CD FLAC"})
        EXPECT_NE(info.find(codec), std::string::npos) << "default mix did not use " << codec << "\n" << info;
    }
  }
}

// Identical hunks (silence) are stored once and repeated through the map's self references.
TEST(ChdimgTest, RepeatedHunksThroughChdman) {
  if (!have_tool("chdman")) GTEST_SKIP() << "chdman is not installed";
  TempDir dir;
  write_file(dir / "d.bin", text_track(50, 150, 5));
  // The tone is inserted after the first 100 silent sectors and leaves 200 behind it, so equal
  // hunks lie on both sides of it and a repeat has to reach back across different data.
  Bytes quiet(2352 * 300, 0);
  Bytes tone = tone_track(40, 220.0);
  quiet.insert(quiet.begin() + 2352 * 100, tone.begin(), tone.end());
  write_file(dir / "q.bin", quiet);
  std::string sheet = dir / "q.cue";
  write_text(sheet, "FILE \"d.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                    "FILE \"q.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
  for (const char *args : {"", "-c cdzl", "-c none"}) {
    ASSERT_EQ(chdman(args, sheet, dir / "q.chd"), "") << args;
    expect_same_disc(std::string("silence ") + args, sheet, dir / "q.chd");
  }
  // The last round of the loop left an uncompressed file at this path, so the disc is converted
  // again with the default codecs before its map is listed.
  ASSERT_EQ(chdman("", sheet, dir / "q.chd"), "");
  std::string info;
  run_command("chdman info -v -i '" + (dir / "q.chd") + "'", &info);
  // Confirms that chdman did store repeats; otherwise the comparisons above would not have
  // exercised self references.
  EXPECT_NE(info.find("Copy from self"), std::string::npos) << info;
}

// Tests a track that holds user data alone. Both readers have to supply the sync, header and
// parity, and they must agree on all 2352 bytes.
TEST(ChdimgTest, Mode1_2048TrackThroughChdman) {
  if (!have_tool("chdman")) GTEST_SKIP() << "chdman is not installed";
  TempDir dir;
  Bytes user;
  for (int s = 0; s < 60; s++) {
    // In a mode 1 sector the user data follows 12 sync bytes and a 4-byte header, so bytes 16 to
    // 2063 are kept. The 60 sectors become a plain 2048-byte image.
    Bytes sector = text_track(1, 150 + s, 9);
    user.insert(user.end(), sector.begin() + 16, sector.begin() + 16 + 2048);
  }
  write_file(dir / "user.iso", user);
  write_file(dir / "tone.bin", tone_track(80, 330.0));
  std::string sheet = dir / "m.cue";
  // PREGAP 00:02:00 asks for 150 sectors that are in neither file, so the gap before the audio
  // track has to be made up as well.
  write_text(sheet, "FILE \"user.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                    "FILE \"tone.bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n");
  for (const char *args : {"", "-c none"}) {
    ASSERT_EQ(chdman(args, sheet, dir / "m.chd"), "") << args;
    expect_same_disc(std::string("MODE1/2048 ") + args, sheet, dir / "m.chd");
  }
}

// The committed fixtures: made by scripts/make-chd-fixtures.sh from the small mixed disc.
TEST(ChdimgTest, CommittedFixturesReadAsTheirSheet) {
  std::string fixtures = fixture_dir();
  TempDir dir;
  // The sheet is generated anew, while the CHD files were made earlier from the same generator and
  // settings. A change to either makes this test fail until the fixtures are rebuilt.
  std::string sheet = write_mixed_disc(dir.path, "small", SMALL_MIXED_DISC);
  int found = 0;
  for (const char *name : {"small-default.chd", "small-zlib.chd", "small-lzma.chd"}) {
    std::string chd = fixtures + "/" + name;
    // A missing file is passed over here and caught by the count at the end, so the fixtures that
    // do exist are still compared.
    if (access(chd.c_str(), R_OK) != 0) continue;
    found++;
    expect_same_disc(name, sheet, chd);
  }
  EXPECT_EQ(found, 3) << "fixtures missing from " << fixtures;
}

// Writes the small mixed disc's sheet and track files for the fixture script.
TEST(ChdimgTest, WriteFixtureSources) {
  // The variable names the directory to write to. In an ordinary run it is unset and the test is
  // skipped.
  const char *out = getenv("TORVANE_WRITE_DISC_FIXTURE");
  if (!out) GTEST_SKIP() << "only for scripts/make-chd-fixtures.sh";
  write_mixed_disc(out, "small", SMALL_MIXED_DISC);
}

// Track layouts from metadata written here: each frame holds its own number in its first bytes,
// so a read shows which frame it came from.
Bytes frame_bytes(int32_t frame) {
  // The last 96 of the 2448 bytes, the subcode, stay zero. The frame number takes 16 bits, so
  // frame 1000 starts with 03 E8 and numbers above 65535 would wrap.
  Bytes f(2448, 0);
  for (int i = 0; i < 2352; i++) f[i] = (uint8_t)pattern_byte(77, (uint32_t)(frame * 2352 + i));
  f[0] = (uint8_t)(frame >> 8);
  f[1] = (uint8_t)frame;
  return f;
}

// Writes an uncompressed CHD with the given track texts, one metadata entry for each. The frame
// count is independent of the texts, so a test can describe any layout over the same frames. The
// file name is fixed, so a second call with the same directory replaces the first file.
std::string write_layout_chd(const TempDir &dir, const std::vector<std::string> &tracks, int32_t frames,
                             uint32_t hunk_frames = 4, const char *tag = "CHT2") {
  std::vector<chd_writer::Bytes> hunks;
  // The last hunk is always filled: 10 frames in hunks of 4 give 3 hunks and 12 numbered frames.
  for (int32_t h = 0; h * (int32_t)hunk_frames < frames; h++) {
    chd_writer::Bytes hunk;
    for (uint32_t k = 0; k < hunk_frames; k++) {
      Bytes f = frame_bytes(h * hunk_frames + k);
      hunk.insert(hunk.end(), f.begin(), f.end());
    }
    hunks.push_back(hunk);
  }
  std::vector<chd_writer::Metadata> meta;
  for (const std::string &t : tracks) meta.push_back(chd_writer::text_metadata(tag, t));
  std::string path = dir / "layout.chd";
  write_file(path, chd_writer::v5_uncompressed(hunks, hunk_frames * 2448, 2448, meta));
  return path;
}

// Undoes the numbering of frame_bytes. It suits data tracks; audio samples come back with their
// bytes swapped and are decoded in place further down.
int32_t frame_of(const uint8_t *raw) { return raw[0] << 8 | raw[1]; }

TEST(ChdimgTest, SingleDataTrack) {
  TempDir dir;
  std::string chd = write_layout_chd(dir, {"TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:1000 PREGAP:0 PGTYPE:NONE PGSUB:NONE POSTGAP:0"}, 1000);
  DiscPtr disc = open_disc(chd);
  ASSERT_NE(disc, nullptr);
  EXPECT_EQ(disc->toc.tracks[1].lba, 0);
  EXPECT_EQ(disc->tracks[1].length, 1000);
  EXPECT_EQ(disc->toc.tracks[100].lba, 1000);
  EXPECT_EQ(disc->toc.tracks[100].control, 0);
  uint8_t raw[CD_RAW_BYTES];
  // Picks the first and last sectors and both sides of the first hunk boundary, as hunks hold 4
  // frames: 3 ends hunk 0 and 4 starts hunk 1.
  for (int32_t lba : {0, 1, 3, 4, 999}) {
    ASSERT_TRUE(cdif_read_raw(disc.get(), raw, lba)) << lba;
    EXPECT_EQ(frame_of(raw), lba);
  }
  // No frame holds the 150 sectors before LBA 0, so the reader makes them. Byte 15 is the mode,
  // which follows track 1, and index 0 in the Q data marks a pregap.
  ASSERT_TRUE(cdif_read_raw(disc.get(), raw, -150));
  EXPECT_EQ(raw[15], 1);  // synthesised
  EXPECT_EQ(q_of(raw)[2], 0);
}

// Checks how pregaps, postgaps and padding move the second track, both on the disc and in the
// file. The two positions are counted separately, and mixing them up would show in the frame
// numbers.
TEST(ChdimgTest, LayoutsFromTheTrackMetadata) {
  const std::string data1000 = "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:1000 PREGAP:0 PGTYPE:NONE PGSUB:NONE POSTGAP:0";
  const struct {
    const char *name;
    std::vector<std::string> tracks;
    // A PGTYPE starting with V means the pregap is among the track's frames: track 2 starts at
    // 1000 + 150 = 1150, has 5000 - 150 = 4850 sectors and begins with frame 1150. Without the V
    // the start is the same, but all 5000 frames belong to the track, it begins with frame 1000,
    // and the lead-out moves to 6150.
    int32_t start2, length2, frame_at_start2, leadout;
  } cases[] = {
      {"audio pregap held in the file", {data1000, "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:5000 PREGAP:150 PGTYPE:VAUDIO PGSUB:NONE POSTGAP:0"}, 1150, 4850, 1150, 6000},
      {"pregap in no file", {data1000, "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:5000 PREGAP:150 PGTYPE:AUDIO PGSUB:NONE POSTGAP:0"}, 1150, 5000, 1000, 6150},
      {"first track padded to 4 frames", {"TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:999 PREGAP:0 PGTYPE:NONE PGSUB:NONE POSTGAP:0", "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:100 PREGAP:0 PGTYPE:NONE PGSUB:NONE POSTGAP:0"}, 999, 100, 1000, 1099},
      {"postgap takes LBAs but no frames", {"TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:1000 PREGAP:0 PGTYPE:NONE PGSUB:NONE POSTGAP:50", "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:100 PREGAP:0 PGTYPE:NONE PGSUB:NONE POSTGAP:20"}, 1050, 100, 1000, 1170},
      {"old CHTR entries", {"TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:1000", "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:100"}, 1000, 100, 1000, 1100},
  };
  for (const auto &c : cases) {
    TempDir dir;
    // The case is recognised by its name, so the string here must match the one in the table.
    bool chtr = std::string(c.name) == "old CHTR entries";
    // 6200 frames are more than any of these layouts needs, so no case runs off the end of the
    // file.
    std::string chd = write_layout_chd(dir, c.tracks, 6200, 4, chtr ? "CHTR" : "CHT2");
    DiscPtr disc = open_disc(chd);
    ASSERT_NE(disc, nullptr) << c.name;
    EXPECT_EQ(disc->toc.tracks[2].lba, c.start2) << c.name;
    EXPECT_EQ(disc->tracks[2].length, c.length2) << c.name;
    EXPECT_EQ(disc->toc.tracks[100].lba, c.leadout) << c.name;
    uint8_t raw[CD_RAW_BYTES];
    ASSERT_TRUE(cdif_read_raw(disc.get(), raw, c.start2)) << c.name;
    // Audio comes back with each sample's bytes swapped: byte 1 holds the frame's high byte.
    EXPECT_EQ(raw[1] << 8 | raw[0], c.frame_at_start2) << c.name;
    // Checking the last sector as well as the first shows that the frames run on without a jump
    // through the whole track.
    ASSERT_TRUE(cdif_read_raw(disc.get(), raw, c.start2 + c.length2 - 1)) << c.name;
    EXPECT_EQ(raw[1] << 8 | raw[0], c.frame_at_start2 + c.length2 - 1) << c.name;
  }
}

// Each list has something that the reader must refuse at opening, so no disc is returned at all
// and no read is needed to find out.
TEST(ChdimgTest, MetadataThatDoesNotOpen) {
  const std::string ok1 = "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:100 PREGAP:0 PGTYPE:NONE PGSUB:NONE POSTGAP:0";
  // Track numbers on a CD end at 99, so this list is one too long.
  std::vector<std::string> hundred;
  for (int t = 1; t <= 100; t++)
    hundred.push_back("TRACK:" + std::to_string(t) + " TYPE:AUDIO SUBTYPE:NONE FRAMES:1 PREGAP:0 PGTYPE:NONE PGSUB:NONE POSTGAP:0");
  // Most cases alter a single field of a track that is otherwise valid, so that field is the
  // reason for the refusal.
  const struct {
    const char *name;
    std::vector<std::string> tracks;
  } cases[] = {
      {"no tracks", {}},
      {"MODE2_FORM1", {"TRACK:1 TYPE:MODE2_FORM1 SUBTYPE:NONE FRAMES:100 PREGAP:0 PGTYPE:NONE PGSUB:NONE POSTGAP:0"}},
      {"subcode stored", {"TRACK:1 TYPE:MODE1_RAW SUBTYPE:RW FRAMES:100 PREGAP:0 PGTYPE:NONE PGSUB:NONE POSTGAP:0"}},
      {"no frames", {"TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:0 PREGAP:0 PGTYPE:NONE PGSUB:NONE POSTGAP:0"}},
      {"negative pregap", {ok1, "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:10 PREGAP:-5 PGTYPE:NONE PGSUB:NONE POSTGAP:0"}},
      {"huge frame count", {"TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:2147483647 PREGAP:0 PGTYPE:NONE PGSUB:NONE POSTGAP:0"}},
      {"fields missing", {"TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:100 PREGAP:0"}},
      {"over-long TYPE word", {"TRACK:1 TYPE:" + std::string(200, 'M') + " SUBTYPE:NONE FRAMES:100 PREGAP:0 PGTYPE:NONE PGSUB:NONE POSTGAP:0"}},
      {"over-long PGTYPE word", {"TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:100 PREGAP:0 PGTYPE:V" + std::string(600, 'A') + " PGSUB:NONE POSTGAP:0"}},
      {"a hundred tracks", hundred},
  };
  for (const auto &c : cases) {
    TempDir dir;
    std::string chd = write_layout_chd(dir, c.tracks, 200);
    DiscPtr disc = open_disc(chd);
    EXPECT_EQ(disc, nullptr) << c.name;
  }
  // A hunk too small for one frame.
  TempDir dir;
  // The track text is a good one, so the refusal comes from the hunk size: 2048 bytes cannot hold
  // a 2448-byte frame.
  std::vector<chd_writer::Bytes> hunks(4, chd_writer::Bytes(2048, 0));
  write_file(dir / "small.chd", chd_writer::v5_uncompressed(hunks, 2048, 2048, {chd_writer::text_metadata("CHT2", ok1)}));
  EXPECT_EQ(open_disc(dir / "small.chd"), nullptr);
}

// Gaps that no frame holds: more than 150 sectors before a data track that follows audio they
// belong to the audio track; the rest are sectors of the data track's own kind.
TEST(ChdimgTest, GapsAndLeadOutFollowTheTrackKinds) {
  TempDir dir;
  std::string chd = write_layout_chd(dir, {
      "TRACK:1 TYPE:AUDIO SUBTYPE:NONE FRAMES:100 PREGAP:0 PGTYPE:NONE PGSUB:NONE POSTGAP:0",
      "TRACK:2 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:100 PREGAP:300 PGTYPE:MODE2 PGSUB:NONE POSTGAP:0",
  }, 200);
  // The audio track takes LBAs 0 to 99 and the 300-sector pregap 100 to 399, so track 2 starts at
  // 400. The last 150 gap sectors, 250 to 399, are of the data track's kind, and the first 150,
  // 100 to 249, are audio.
  DiscPtr disc = open_disc(chd);
  ASSERT_NE(disc, nullptr);
  ASSERT_EQ(disc->toc.tracks[2].lba, 400);
  uint8_t raw[CD_RAW_BYTES];
  // The first and last sectors of the audio part; 249 is right beside the change of kind at 250.
  for (int32_t lba : {100, 249}) {
    ASSERT_TRUE(cdif_read_raw(disc.get(), raw, lba));
    for (int i = 0; i < CD_SECTOR_BYTES; i++) ASSERT_EQ(raw[i], 0) << lba;
    Bytes q = q_of(raw);
    // The high digit is the control, 0 for audio, and the low digit is the Q mode, 1. The track
    // number checked next is already 2, although the control is still that of track 1.
    EXPECT_EQ(q[0], 0x01) << lba;  // the audio track's control
    EXPECT_EQ(q[1], 0x02) << lba;
  }
  for (int32_t lba : {250, 399}) {
    ASSERT_TRUE(cdif_read_raw(disc.get(), raw, lba));
    // Byte 15 is the sector mode and byte 18 the submode in the mode 2 subheader, where 0x20 marks
    // form 2. The 0x41 in Q has control 4, a data track.
    EXPECT_EQ(raw[15], 2) << lba;
    EXPECT_EQ(raw[18], 0x20) << lba;
    EXPECT_EQ(q_of(raw)[0], 0x41) << lba;
  }
  ASSERT_TRUE(cdif_read_raw(disc.get(), raw, 500));  // lead-out after a mode 2 track
  EXPECT_EQ(raw[15], 2);
  // The subheader is stored twice, in bytes 16 to 19 and 20 to 23, so byte 22 is the second copy
  // of the submode.
  EXPECT_EQ(raw[22], 0x20);
  // AA in place of a track number is how Q marks the lead-out.
  EXPECT_EQ(q_of(raw)[1], 0xAA);
}

}  // namespace
