// The CHD library: the CD codecs' ECC bitmap against chdman's own parity check, version 3 and
// 4 files, the metadata list, and damaged files of every kind failing cleanly.
#include "disc/chd/chd.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disc/cdif.h"
#include "disc/sector.h"
#include "tests/disc/chd_writer.h"
#include "tests/disc/disc_fixtures.h"

namespace {

using namespace disc_fixtures;

// Reads n bytes from offset at as a big-endian number, so 12 34 gives 0x1234. The index is not
// checked against the size, so the caller must know that at + n lies inside the buffer; n may be
// up to 8.
uint64_t be(const Bytes &b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; i++) v = v << 8 | b[at + i];
  return v;
}

// chdman drops sync and parity only from sectors whose parity checks, and marks them in the
// bitmap at the start of each CD-codec hunk: a disc of sectors built here must be marked
// throughout, except where the test spoils a sector's parity.
TEST(ChdTest, ChdmanFindsTheParityOfProjectBuiltSectorsGood) {
  if (!have_tool("chdman")) GTEST_SKIP() << "chdman is not installed";
  TempDir dir;
  Bytes image = text_track(400, 150, 3);
  const int spoiled = 37;
  // The flip lands in byte 37 * 2352 + 2100 = 89124 and leaves the user data alone, so what
  // changes is whether the parity matches. Such a sector has to be kept with its own parity bytes
  // or it could not be rebuilt exactly.
  image[spoiled * 2352 + 2100] ^= 0x01;  // one P parity byte of one sector
  write_file(dir / "d.bin", image);
  write_text(dir / "d.cue", "FILE \"d.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
  std::string log;
  // One codec is requested so that compressed hunks come out as cdzl, the kind whose bitmap the
  // loop below reads.
  ASSERT_EQ(run_command("chdman createcd -f -c cdzl -i '" + (dir / "d.cue") + "' -o '" + (dir / "d.chd") + "'", &log), 0) << log;
  Bytes file = read_file(dir / "d.chd");
  ChdFile *chd = nullptr;
  ASSERT_EQ(chd_open_memory(file.data(), file.size(), &chd), CHD_ERROR_NONE);
  const ChdHeader *h = chd_get_header(chd);
  // A CD frame in a CHD is 2352 raw bytes plus 96 of subcode, 2448 in all, and a hunk holds whole
  // frames. With 19584-byte hunks, for example, there are 8 frames to a hunk.
  ASSERT_EQ(h->hunkbytes % 2448, 0u);
  uint32_t frames_per_hunk = h->hunkbytes / 2448;
  int checked = 0;
  for (uint32_t hunk = 0; hunk < h->totalhunks; hunk++) {
    uint32_t codec, bytes;
    uint64_t offset;
    ASSERT_EQ(chd_get_hunk_stored(chd, hunk, &codec, &offset, &bytes), CHD_ERROR_NONE);
    // A hunk stored another way has no bitmap to look at. Skipping it cannot hide a gap, because
    // the count after the loop must still reach 400.
    if (codec != CHD_CODEC_CD_ZLIB) continue;
    for (uint32_t f = 0; f < frames_per_hunk; f++) {
      uint32_t frame = hunk * frames_per_hunk + f;
      // The last hunk may be filled out with frames past the end of the track, and these have no
      // expected mark.
      if (frame >= 400) break;
      // Frame f of the hunk is bit f % 8, counted from the lowest, of byte f / 8. With 8 frames to
      // a hunk, the spoiled frame 37 is frame 5 of hunk 4, which is mask 0x20 in that hunk's first
      // byte.
      bool marked = file[offset + f / 8] & (1 << (f % 8));
      EXPECT_EQ(marked, frame != spoiled) << "frame " << frame;
      checked++;
    }
  }
  // Makes sure the loop really saw each frame; without it a file with no cdzl hunks would pass
  // unexamined.
  EXPECT_EQ(checked, 400);
  // And the rebuilt sectors are the ones that went in.
  Bytes hunk(h->hunkbytes);
  // The source image packs sectors at 2352 bytes and the hunk at 2448, hence the two strides. The
  // 96 subcode bytes of each frame are left out of the comparison.
  for (uint32_t n = 0; n < h->totalhunks; n++) {
    ASSERT_EQ(chd_read(chd, n, hunk.data()), CHD_ERROR_NONE) << n;
    for (uint32_t f = 0; f < frames_per_hunk && n * frames_per_hunk + f < 400; f++)
      ASSERT_EQ(memcmp(&hunk[f * 2448], &image[(n * frames_per_hunk + f) * 2352], 2352), 0) << n;
  }
  chd_close(chd);
}

// Makes hunks that compress well yet differ from each other. In each run of seven 64-byte blocks
// the first holds pattern bytes and the other six hold the hunk number: bytes 0 to 63 are pattern,
// 64 to 447 equal h, and 448 starts pattern again.
std::vector<chd_writer::Bytes> numbered_hunks(int count, uint32_t hunk_bytes) {
  std::vector<chd_writer::Bytes> hunks;
  for (int h = 0; h < count; h++) {
    chd_writer::Bytes b(hunk_bytes);
    for (uint32_t i = 0; i < hunk_bytes; i++) b[i] = (uint8_t)((i / 64) % 7 == 0 ? pattern_byte(h, i) : h);
    hunks.push_back(b);
  }
  return hunks;
}

// Covers the four ways a version 3 or 4 map entry can store a hunk, for both versions and two
// values of the header's compression field, and then reads the same data once through the disc
// layer.
TEST(ChdTest, Version3And4Files) {
  const uint32_t hunk_bytes = 2448 * 4;
  std::vector<chd_writer::Bytes> hunks = numbered_hunks(6, hunk_bytes);
  hunks[3] = chd_writer::Bytes(hunk_bytes, 0);
  // The bytes 10 to 17 hex repeat through the hunk, so the map entry itself can hold them as the
  // offset 0x1011121314151617 with no data in the file. The hunk size must be a multiple of 8 for
  // this, and 9792 is.
  for (uint32_t i = 0; i < hunk_bytes; i++) hunks[3][i] = (uint8_t)(0x10 + i % 8);  // mini: 8 bytes repeated
  // The writer stores just the number 1 for hunk 5, so its expected contents have to equal hunk 1
  // for the comparison below to hold.
  hunks[5] = hunks[1];
  std::vector<chd_writer::V34Kind> kinds = {chd_writer::V34_DEFLATE, chd_writer::V34_DEFLATE, chd_writer::V34_STORED,
                                            chd_writer::V34_MINI, chd_writer::V34_DEFLATE, chd_writer::V34_SELF};
  // Indexed by hunk number. The zeros are fillers, since the writer looks at this list for
  // V34_SELF hunks alone.
  std::vector<uint32_t> self_of = {0, 0, 0, 0, 0, 1};
  for (int version : {3, 4}) {
    for (uint32_t compression : {1u, 2u}) {
      Bytes file = chd_writer::v34(version, hunks, kinds, self_of, hunk_bytes,
                                   {chd_writer::text_metadata("CHT2", "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:24 PREGAP:0 PGTYPE:NONE PGSUB:NONE POSTGAP:0")},
                                   compression);
      ChdFile *chd = nullptr;
      ASSERT_EQ(chd_open_memory(file.data(), file.size(), &chd), CHD_ERROR_NONE) << "v" << version;
      const ChdHeader *h = chd_get_header(chd);
      EXPECT_EQ(h->version, (uint32_t)version);
      EXPECT_EQ(h->hunkbytes, hunk_bytes);
      EXPECT_EQ(h->totalhunks, 6u);
      Bytes out(hunk_bytes);
      for (int n = 0; n < 6; n++) {
        ASSERT_EQ(chd_read(chd, n, out.data()), CHD_ERROR_NONE) << "v" << version << " hunk " << n;
        EXPECT_EQ(out, hunks[n]) << "v" << version << " hunk " << n;
      }
      // Hunks are numbered from 0, so 6 is the first number past the end of a six-hunk file.
      EXPECT_EQ(chd_read(chd, 6, out.data()), CHD_ERROR_HUNK_OUT_OF_RANGE);
      chd_close(chd);
    }
  }
  // Through the disc layer: 24 frames of one data track.
  TempDir dir;
  // The metadata promises 24 frames, which is exactly 6 hunks of 4 frames. Changing the hunk count
  // or size means changing FRAMES as well.
  Bytes file = chd_writer::v34(4, hunks, kinds, self_of, hunk_bytes,
                               {chd_writer::text_metadata("CHT2", "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:24 PREGAP:0 PGTYPE:NONE PGSUB:NONE POSTGAP:0")});
  write_file(dir / "v4.chd", file);
  CdDisc *disc = cdif_open((dir / "v4.chd").c_str());
  ASSERT_NE(disc, nullptr);
  uint8_t raw[CD_RAW_BYTES];
  ASSERT_TRUE(cdif_read_raw(disc, raw, 21));  // hunk 5 = hunk 1, frame 1
  EXPECT_EQ(memcmp(raw, &hunks[1][2448], 2352), 0);
  cdif_close(disc);
}

// A hunk stored as a repeat of an earlier one reports where that hunk is stored, in every
// version: a v3/v4 self entry holds the earlier hunk's number, not a file offset.
TEST(ChdTest, SelfReferencedHunksReportTheHunkTheyRepeat) {
  const uint32_t hunk_bytes = 2448 * 4;
  std::vector<chd_writer::Bytes> hunks = numbered_hunks(4, hunk_bytes);
  hunks[3] = hunks[1];
  std::vector<chd_writer::V34Kind> kinds = {chd_writer::V34_STORED, chd_writer::V34_DEFLATE,
                                            chd_writer::V34_STORED, chd_writer::V34_SELF};
  for (int version : {3, 4}) {
    // The metadata list is empty because this test stays in the library, which opens a file
    // without any track entries.
    Bytes file = chd_writer::v34(version, hunks, kinds, {0, 0, 0, 1}, hunk_bytes, {});
    ChdFile *chd = nullptr;
    ASSERT_EQ(chd_open_memory(file.data(), file.size(), &chd), CHD_ERROR_NONE) << "v" << version;
    uint32_t codec1 = 0, bytes1 = 0, codec3 = 0, bytes3 = 0;
    uint64_t offset1 = 0, offset3 = 0;
    ASSERT_EQ(chd_get_hunk_stored(chd, 1, &codec1, &offset1, &bytes1), CHD_ERROR_NONE);
    ASSERT_EQ(chd_get_hunk_stored(chd, 3, &codec3, &offset3, &bytes3), CHD_ERROR_NONE);
    EXPECT_EQ(codec3, codec1) << "v" << version;
    EXPECT_EQ(offset3, offset1) << "v" << version;
    EXPECT_EQ(bytes3, bytes1) << "v" << version;
    // The entry of hunk 3 holds the number 1 in its offset field, so an unresolved reference would
    // be reported as offset 1.
    EXPECT_NE(offset3, 1u) << "v" << version << ": the hunk number is not an offset";
    ASSERT_LE(offset3 + bytes3, file.size());
    chd_close(chd);
  }
  // A self reference to itself or to a later hunk is refused by both the read and the report.
  Bytes looped = chd_writer::v34(4, hunks, kinds, {0, 0, 0, 3}, hunk_bytes, {});
  ChdFile *chd = nullptr;
  ASSERT_EQ(chd_open_memory(looped.data(), looped.size(), &chd), CHD_ERROR_NONE);
  uint32_t codec = 0, bytes = 0;
  uint64_t offset = 0;
  EXPECT_EQ(chd_get_hunk_stored(chd, 3, &codec, &offset, &bytes), CHD_ERROR_INVALID_DATA);
  Bytes out(hunk_bytes);
  EXPECT_EQ(chd_read(chd, 3, out.data()), CHD_ERROR_INVALID_DATA);
  chd_close(chd);
}

TEST(ChdTest, MetadataList) {
  std::vector<chd_writer::Metadata> meta = {chd_writer::text_metadata("AAAA", "first"), chd_writer::text_metadata("BBBB", "second"),
                                            chd_writer::text_metadata("AAAA", "third one")};
  Bytes file = chd_writer::v5_uncompressed(numbered_hunks(2, 2448), 2448, 2448, meta);
  ChdFile *chd = nullptr;
  ASSERT_EQ(chd_open_memory(file.data(), file.size(), &chd), CHD_ERROR_NONE);
  char buf[64];
  uint32_t len = 0, tag = 0;
  uint8_t flags = 0;
  // The index counts entries with the requested tag, so index 1 of AAAA is the third entry of the
  // list. The length is 10 because the nine characters are stored with their ending zero, and the
  // flags value 1 is the byte that append_metadata puts above the length.
  ASSERT_EQ(chd_get_metadata(chd, chd_writer::tag("AAAA"), 1, buf, sizeof buf, &len, &tag, &flags), CHD_ERROR_NONE);
  EXPECT_STREQ(buf, "third one");
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(flags, 1);
  // The wildcard matches any tag, so here index 1 is simply the second entry. A null flags pointer
  // means that the caller does not want that value.
  ASSERT_EQ(chd_get_metadata(chd, CHD_METADATA_WILDCARD, 1, buf, sizeof buf, &len, &tag, nullptr), CHD_ERROR_NONE);
  EXPECT_EQ(tag, chd_writer::tag("BBBB"));
  // The filler shows where copying stopped: after a 3-byte buffer is filled with "sec", the fourth
  // byte must still be x.
  memset(buf, 'x', sizeof buf);
  ASSERT_EQ(chd_get_metadata(chd, chd_writer::tag("BBBB"), 0, buf, 3, &len, nullptr, nullptr), CHD_ERROR_NONE);
  EXPECT_EQ(len, 7u);  // the whole length, of which 3 bytes were copied
  EXPECT_EQ(std::string(buf, 4), "secx");
  // There are two AAAA entries, so index 2 is one too many; a known tag with no such index gives
  // the same error as an unknown tag.
  EXPECT_EQ(chd_get_metadata(chd, chd_writer::tag("AAAA"), 2, buf, sizeof buf, nullptr, nullptr, nullptr),
            CHD_ERROR_METADATA_NOT_FOUND);
  EXPECT_EQ(chd_get_metadata(chd, chd_writer::tag("CCCC"), 0, buf, sizeof buf, nullptr, nullptr, nullptr),
            CHD_ERROR_METADATA_NOT_FOUND);
  chd_close(chd);
}

// What a damaged file gives: it fails to open as a disc, or some read fails, or (wrongly) it
// reads. Checked through the library (every hunk) and through the disc layer (every LBA).
std::string outcome(const Bytes &file) {
  ChdFile *chd = nullptr;
  std::string lib = "reads";
  if (chd_open_memory(file.data(), file.size(), &chd) != CHD_ERROR_NONE) {
    lib = "open fails";
  } else {
    const ChdHeader *h = chd_get_header(chd);
    Bytes hunk(h->hunkbytes);
    // The loop condition tests lib as well, so reading stops at the first hunk that fails.
    for (uint32_t n = 0; n < h->totalhunks && lib == "reads"; n++)
      if (chd_read(chd, n, hunk.data()) != CHD_ERROR_NONE) lib = "read fails";
    chd_close(chd);
  }
  TempDir dir;
  // cdif_open takes a path, so the bytes go through a temporary file that lasts as long as dir.
  write_file(dir / "bad.chd", file);
  CdDisc *disc = cdif_open((dir / "bad.chd").c_str());
  std::string layer = "reads";
  if (!disc) {
    layer = "open fails";
  } else {
    uint8_t raw[CD_RAW_BYTES];
    // Starts 150 sectors before LBA 0 and goes two sectors past total_sectors, so that the areas
    // around the tracks are tried as well as the tracks.
    for (int32_t lba = -150; lba < disc->total_sectors + 2 && layer == "reads"; lba++)
      if (!cdif_read_raw(disc, raw, lba)) layer = "read fails";
    cdif_close(disc);
  }
  // A library failure is reported first. When the library reads every hunk, the disc layer
  // decides, so damage that spoils the track list but no hunk still shows.
  return lib == "reads" ? layer : lib;
}

// Applies one kind of damage at a time to a good version 5 file. The places to damage are looked
// up in the file itself, so the cases do not depend on where the fixture happens to keep its map,
// metadata and hunks.
TEST(ChdTest, DamagedFilesFailCleanly) {
  Bytes good = read_file(fixture_dir() + "/small-default.chd");
  ASSERT_GT(good.size(), 1000u) << "fixture missing";
  // The undamaged file has to read through, or the cases below would pass whatever the damage did.
  ASSERT_EQ(outcome(good), "reads");
  // The version 5 header keeps the map's offset at byte 40 and the offset of the first metadata
  // entry at byte 48, both 8 bytes long.
  const uint64_t map = be(good, 40, 8), meta = be(good, 48, 8);
  // A compressed map starts with a 16-byte header: its length in the first 4 bytes, the CRC in
  // bytes 10 and 11 and the width of the length fields in byte 12. The packed entries follow,
  // which is why the cases add 16 to reach them.
  const uint64_t map_bytes = be(good, map, 4);
  ChdFile *chd = nullptr;
  ASSERT_EQ(chd_open_memory(good.data(), good.size(), &chd), CHD_ERROR_NONE);
  uint32_t codec, hunk_bytes;
  uint64_t hunk_at;
  // The map is bit-packed, so the library is asked where the hunks lie. Hunk 2 serves as the data
  // hunk and hunk 6 as the audio hunk in the cases below.
  ASSERT_EQ(chd_get_hunk_stored(chd, 2, &codec, &hunk_at, &hunk_bytes), CHD_ERROR_NONE);
  uint32_t audio_codec, audio_bytes;
  uint64_t audio_at;
  ASSERT_EQ(chd_get_hunk_stored(chd, 6, &audio_codec, &audio_at, &audio_bytes), CHD_ERROR_NONE);
  chd_close(chd);
  // Finds the first character after the first "TYPE:" in the metadata. Zero can stand for not
  // found, because offset 0 belongs to the file's magic.
  size_t type_word = 0;
  for (size_t i = meta; i + 5 < good.size(); i++)
    if (memcmp(&good[i], "TYPE:", 5) == 0) {
      type_word = i + 5;
      break;
    }
  ASSERT_NE(type_word, 0u);

  using Damage = std::function<void(Bytes *)>;
  // The helpers return edits to be run later, so they capture their arguments by value; the values
  // are gone from the helper by the time the edit is applied.
  auto truncate_to = [](uint64_t n) { return Damage([n](Bytes *b) { b->resize(n); }); };
  // An exclusive-or with a nonzero mask is certain to change the byte. The default 0x20 turns a
  // letter into its other case, 'O' (4F) into 'o' (6F), which spoils a metadata word while leaving
  // it printable.
  auto flip = [](uint64_t at, uint8_t mask = 0x20) { return Damage([at, mask](Bytes *b) { (*b)[at] ^= mask; }); };
  auto set_be = [](uint64_t at, uint64_t v, int n) {
    return Damage([at, v, n](Bytes *b) { chd_writer::put(b, at, v, n); });
  };
  // The header offsets used are 8 for the length, 12 version, 16 first codec, 32 logical size, 56
  // hunk size, 60 unit size and 104 parent SHA-1. Version 5 stores no hunk count; it follows from
  // the logical size, so the hunk count cases edit byte 32. In a metadata entry the length is at 5
  // and the link to the next entry at 8.
  const struct {
    const char *name;
    Damage damage;
  } cases[] = {
      {"empty", truncate_to(0)},
      {"cut in the magic", truncate_to(7)},
      {"cut in the header", truncate_to(100)},
      {"header only", truncate_to(124)},
      {"cut in the metadata", truncate_to(meta + 40)},
      {"cut in a hunk", truncate_to(hunk_at + hunk_bytes / 2)},
      {"cut in the map header", truncate_to(map + 8)},
      {"cut in the map", truncate_to(map + 16 + map_bytes / 2)},
      {"last byte missing", truncate_to(good.size() - 1)},
      {"map bit flipped", flip(map + 16 + map_bytes / 3, 0x04)},
      {"map CRC flipped", flip(map + 11, 0x01)},
      {"map length bits raised", set_be(map + 12, 40, 1)},
      {"huge map length", set_be(map, 0xFFFFFFF0u, 4)},
      {"map offset beyond the file", set_be(40, good.size() + 100, 8)},
      {"hunk count beyond the file", set_be(32, (uint64_t)1 << 44, 8)},
      {"hunk count doubled", set_be(32, be(good, 32, 8) * 2, 8)},
      {"hunk size zero", set_be(56, 0, 4)},
      {"hunk size huge", set_be(56, 0x7FFFFFF0u, 4)},
      {"unit size zero", set_be(60, 0, 4)},
      {"unknown codec", set_be(16, chd_make_tag('z', 's', 't', 'd'), 4)},
      {"version 6", set_be(12, 6, 4)},
      {"header length wrong", set_be(8, 200, 4)},
      {"parent reference", flip(104, 0x01)},
      {"metadata word flipped", flip(type_word + 1)},
      {"metadata loops to itself", set_be(meta + 8, meta, 8)},
      {"metadata length huge", set_be(meta + 5, 0xFFFFFF, 3)},
      {"metadata offset beyond the file", set_be(48, good.size() + 5, 8)},
      {"data hunk byte flipped", flip(hunk_at + hunk_bytes / 2)},
      {"data hunk bitmap flipped", flip(hunk_at, 0x01)},
      {"audio hunk byte flipped", flip(audio_at + audio_bytes / 2)},
      {"audio hunk start flipped", flip(audio_at + 1)},
  };
  for (const auto &c : cases) {
    // Each case starts from a fresh copy, so one edit cannot mask or add to another.
    Bytes bad = good;
    c.damage(&bad);
    EXPECT_NE(outcome(bad), "reads") << c.name;
  }
  Bytes child = good;
  // Byte 110 lies within the parent SHA-1 at 104 to 123, where any nonzero byte means that a
  // parent is needed. This is checked apart from the table because the exact error matters here.
  child[110] = 0x5A;  // a parent's SHA-1
  ChdFile *opened = nullptr;
  EXPECT_EQ(chd_open_memory(child.data(), child.size(), &opened), CHD_ERROR_REQUIRES_PARENT);
  EXPECT_EQ(opened, nullptr);
}

// Does for version 4 what the previous test does for version 5, with files built in memory, so the
// layout is known and map entries can be edited directly.
TEST(ChdTest, DamagedVersion4Files) {
  const uint32_t hunk_bytes = 2448 * 2;
  std::vector<chd_writer::Bytes> hunks = numbered_hunks(4, hunk_bytes);
  std::vector<chd_writer::V34Kind> kinds = {chd_writer::V34_DEFLATE, chd_writer::V34_STORED, chd_writer::V34_SELF,
                                            chd_writer::V34_DEFLATE};
  // Builds the same file with another list of references. Hunk 2 is the V34_SELF one, so the third
  // number is the one that counts.
  auto make = [&](std::vector<uint32_t> self_of) {
    return chd_writer::v34(4, hunks, kinds, self_of, hunk_bytes,
                           {chd_writer::text_metadata("CHT2", "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:8 PREGAP:0 PGTYPE:NONE PGSUB:NONE POSTGAP:0")});
  };
  Bytes good = make({0, 0, 1, 0});
  ASSERT_EQ(outcome(good), "reads");
  // The map follows the 108-byte version 4 header with 16 bytes per hunk, so hunk 0 is at 108 and
  // hunk 1 at 124.
  const size_t map = 108;
  // Within an entry the offset is at 0, the low 16 bits of the length at 12, its high 8 bits at 14
  // and the type at 15. The length case thus makes 0xFFFFFF, or 16777215, for a 4896-byte hunk.
  // Edits at map + 16 concern hunk 1, which is stored as it is, so its offset field leads straight
  // to its bytes.
  const struct {
    const char *name;
    std::function<void(Bytes *)> damage;
  } cases[] = {
      {"self reference to a later hunk", [&](Bytes *b) { *b = make({0, 0, 3, 0}); }},
      {"self reference to itself", [&](Bytes *b) { *b = make({0, 0, 2, 0}); }},
      {"stored hunk flipped", [&](Bytes *b) { (*b)[be(*b, map + 16, 8) + 100] ^= 1; }},
      {"deflated hunk flipped", [&](Bytes *b) { (*b)[be(*b, map, 8) + 3] ^= 0x40; }},
      {"hunk offset beyond the file", [&](Bytes *b) { chd_writer::put(b, map + 16, b->size(), 8); }},
      {"hunk length beyond the hunk", [&](Bytes *b) { chd_writer::put(b, map + 12, 0xFFFF, 2); (*b)[map + 14] = 0xFF; }},
      {"unknown entry type", [&](Bytes *b) { (*b)[map + 15] = 9; }},
      {"parent hunk", [&](Bytes *b) { (*b)[map + 15] = 5; }},
      {"parent flag", [&](Bytes *b) { (*b)[19] |= 1; }},
      {"hunk count beyond the file", [&](Bytes *b) { chd_writer::put(b, 24, 0x00FFFFFF, 4); }},
      {"cut in the map", [&](Bytes *b) { b->resize(map + 20); }},
  };
  for (const auto &c : cases) {
    Bytes bad = good;
    c.damage(&bad);
    EXPECT_NE(outcome(bad), "reads") << c.name;
  }
}

TEST(ChdTest, OpenArguments) {
  // A non-null start value proves that a refused open resets the handle. It is never used as a
  // real object.
  ChdFile *chd = reinterpret_cast<ChdFile *>(1);
  EXPECT_EQ(chd_open(nullptr, CHD_OPEN_READ, nullptr, &chd), CHD_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(chd, nullptr);
  EXPECT_EQ(chd_open("/nonexistent.chd", CHD_OPEN_READ, nullptr, &chd), CHD_ERROR_FILE_NOT_FOUND);
  // A directory is reported in the same way as a file that does not exist.
  EXPECT_EQ(chd_open("/tmp", CHD_OPEN_READ, nullptr, &chd), CHD_ERROR_FILE_NOT_FOUND);
  // The mode 2 is refused as a bad parameter, whether or not the named file exists.
  EXPECT_EQ(chd_open("/tmp/x.chd", 2, nullptr, &chd), CHD_ERROR_INVALID_PARAMETER);
  // The remaining calls take a null handle: each must return quietly, with an error or null where
  // it has a result.
  EXPECT_EQ(chd_get_header(nullptr), nullptr);
  EXPECT_EQ(chd_read(nullptr, 0, nullptr), CHD_ERROR_INVALID_PARAMETER);
  chd_close(nullptr);
}

}  // namespace
