// The cue sheet reader: sheets in a table, tables of contents against cdrdao, sector contents
// against bchunk, and the sectors that no file holds.
#include "disc/cue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "disc/cdif.h"
#include "disc/sector.h"
#include "tests/disc/disc_fixtures.h"

namespace {

using namespace disc_fixtures;

// One row of the table below. The starts and the lead-out are LBAs, so the 150 sectors before LBA
// 0 are not in them. A row with opens false leaves starts empty and leadout 0, and the loop skips
// both.
struct SheetCase {
  const char *name;
  const char *sheet;
  bool opens;
  std::vector<int32_t> starts;  // index 1 of each track, from the first
  int32_t leadout;
};

// Track files every sheet of the table may name.
void make_common_files(const TempDir &dir) {
  // 150 is the absolute address of LBA 0, so the headers written into these sectors agree with
  // their place when the file comes first on the disc.
  write_file(dir / "data.bin", data_track(300, 150, 1));
  write_file(dir / "audio.bin", audio_track(200, 2));
  // 300 data sectors followed by 300 audio sectors. The sheet that shares this file puts INDEX 00
  // at 00:04:00, which is 4 * 75 = 300, exactly where the audio begins.
  write_file(dir / "mixed.bin", [] {
    Bytes b = data_track(300, 150, 3);
    Bytes a = audio_track(300, 4);
    b.insert(b.end(), a.begin(), a.end());
    return b;
  }());
  write_file(dir / "song.wav", wave_file(audio_track(100, 5)));
  write_file(dir / "mono.wav", wave_file(audio_track(10, 6), 1));
  write_file(dir / "48k.wav", wave_file(audio_track(10, 6), 2, 48000));
  write_file(dir / "8bit.wav", wave_file(audio_track(10, 6), 2, 44100, 8));
  // The last argument swaps the chunks, so the samples come before the fmt chunk that describes
  // them.
  write_file(dir / "datafirst.wav", wave_file(audio_track(10, 6), 2, 44100, 16, true));
  // 2000 bytes of samples are fewer than the 2352 of one sector, so the track would have no whole
  // sector.
  write_file(dir / "short.wav", wave_file(Bytes(2000, 1)));
  // The size field says 0 although ten sectors of samples follow. The row expects a lead-out of
  // 10, taken from the file's real length.
  write_file(dir / "zerosize.wav", wave_file(audio_track(10, 6), 2, 44100, 16, false, 0));
  // The size is 0xFFFFFFF0 and not 0xFFFFFFFF because wave_file takes the latter to mean "write
  // the true size".
  write_file(dir / "oversize.wav", wave_file(audio_track(12, 6), 2, 44100, 16, false, 0xFFFFFFF0u));
  // The mixed case matters: a sheet asks for upper.bin, which on a case-sensitive file system is
  // found only by a search that ignores case.
  write_file(dir / "Upper.BIN", audio_track(50, 8));
  // The directory does double duty: it holds the file for the backslash row and is itself named as
  // a track file in another row.
  mkdir((dir / "sub").c_str(), 0755);
  write_file(dir / "sub/inner.bin", audio_track(40, 9));
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test.
  // The row therefore needs the reader to turn it down without waiting.
  mkfifo((dir / "pipe.bin").c_str(), 0644);
}

TEST(CueTest, SheetsInATable) {
  TempDir dir;
  make_common_files(dir);
  std::string abs = dir / "audio.bin";
  // The absolute path is known only once the temporary directory exists, so this sheet is built at
  // run time. The string must outlive the table, which keeps only its c_str() pointer.
  std::string abs_sheet = "FILE \"" + abs + "\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n";
  // Times are minutes:seconds:frames with 75 frames to a second. For "PREGAP and POSTGAP", 300
  // data sectors, 150 of postgap and 75 of pregap put track 2 at 525, and its 200 sectors put the
  // lead-out at 725. A PREGAP on track 1 shifts nothing, since LBA 0 is that track's index 1.
  const SheetCase cases[] = {
      {"one data track", "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n", true, {0}, 300},
      {"unquoted name", "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n", true, {0}, 300},
      {"lower-case keywords but TRACK", "file data.bin binary\nTRACK 01 MODE1/2352\nindex 01 00:00:00\n", true, {0}, 300},
      {"lower-case TRACK", "FILE data.bin BINARY\ntrack 01 MODE1/2352\nINDEX 01 00:00:00\n", false, {}, 0},
      {"no TRACK at all", "FILE data.bin BINARY\nREM nothing\n", false, {}, 0},
      {"missing file", "FILE \"nothere.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", false, {}, 0},
      {"track without INDEX starts at the file", "FILE data.bin BINARY\nTRACK 01 MODE1/2352\n", true, {0}, 300},
      {"two files", "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nFILE audio.bin BINARY\nTRACK 02 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:01:00\n", true, {0, 375}, 500},
      {"two tracks in one file", "FILE mixed.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:04:00\nINDEX 01 00:06:00\n", true, {0, 450}, 600},
      {"PREGAP and POSTGAP", "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nPOSTGAP 00:02:00\nFILE audio.bin BINARY\nTRACK 02 AUDIO\nPREGAP 00:01:00\nINDEX 01 00:00:00\n", true, {0, 525}, 725},
      {"WAVE track", "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nFILE song.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n", true, {0, 300}, 400},
      {"WAVE named .wav with BINARY type", "FILE song.wav BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", true, {0}, 100},
      {"WAVE data size 0 runs to the end", "FILE zerosize.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", true, {0}, 10},
      {"WAVE data size past the file's end runs to the end", "FILE oversize.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", true, {0}, 12},
      {"INDEX minutes beyond any disc", "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 999999:00:00\n", false, {}, 0},
      {"mono WAVE", "FILE mono.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", false, {}, 0},
      {"48 kHz WAVE", "FILE 48k.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", false, {}, 0},
      {"8-bit WAVE", "FILE 8bit.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", false, {}, 0},
      {"WAVE data before fmt", "FILE datafirst.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", false, {}, 0},
      {"WAVE shorter than a sector", "FILE short.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", false, {}, 0},
      {"raw data named as WAVE", "FILE audio.bin WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", false, {}, 0},
      {"AIFF file", "FILE audio.bin AIFF\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", false, {}, 0},
      {"MP3 file", "FILE audio.bin MP3\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", false, {}, 0},
      {"MOTOROLA file", "FILE audio.bin MOTOROLA\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", true, {0}, 200},
      {"repeated track number", "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nFILE audio.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", false, {}, 0},
      {"gap in track numbers", "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nFILE audio.bin BINARY\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n", false, {}, 0},
      {"INDEX seconds of 60", "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:60:00\n", false, {}, 0},
      {"INDEX frames of 75", "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:75\n", false, {}, 0},
      {"INDEX time that is not a time", "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 soon\n", false, {}, 0},
      {"INDEX number with leading zeros", "FILE audio.bin BINARY\nTRACK 01 AUDIO\nINDEX 0001 00:02:00\n", true, {150}, 200},
      {"INDEX number above 99 is ignored", "FILE audio.bin BINARY\nTRACK 01 AUDIO\nINDEX 100 00:02:00\n", true, {0}, 200},
      {"byte-order mark", "\xEF\xBB\xBF" "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n", true, {0}, 300},
      {"CR LF line ends", "FILE data.bin BINARY\r\nTRACK 01 MODE1/2352\r\nINDEX 01 00:00:00\r\n", true, {0}, 300},
      {"backslash in a relative name", "FILE \"sub\\inner.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", true, {0}, 40},
      {"name in another letter case", "FILE \"upper.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", true, {0}, 50},
      {"absolute name", abs_sheet.c_str(), true, {0}, 200},
      {"FIFO as track file", "FILE pipe.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", false, {}, 0},
      {"directory as track file", "FILE sub BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", false, {}, 0},
      {"cdrdao toc syntax", "CD_ROM\nTRACK MODE1\nDATAFILE \"data.bin\"\n", false, {}, 0},
      {"PREGAP on track 1 is the area before LBA 0", "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nPREGAP 00:02:00\nINDEX 01 00:00:00\nFILE audio.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n", true, {0, 300}, 500},
      {"INDEX 01 at 2 s without INDEX 00", "FILE audio.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:02:00\n", true, {150}, 200},
  };
  // Each pass overwrites the same case.cue. The disc of the previous pass is closed by then,
  // because its DiscPtr lives inside the loop body.
  for (const SheetCase &c : cases) {
    std::string sheet = dir / "case.cue";
    write_text(sheet, c.sheet);
    DiscPtr disc = open_disc(sheet);
    // An ASSERT ends the whole test, so the rows after the first wrong outcome are not run.
    ASSERT_EQ(disc != nullptr, c.opens) << c.name << ": " << cue_last_error();
    if (!disc) {
      // A refused sheet must also leave a message that is not empty.
      EXPECT_NE(cue_last_error()[0], 0) << c.name << " gives no reason";
      continue;
    }
    CdToc toc;
    cdif_get_toc(disc.get(), &toc);
    // The count is checked first, and fatally, so that the loop below compares only tracks the
    // disc has with starts the row gives.
    ASSERT_EQ(toc.last_track - toc.first_track + 1, (int)c.starts.size()) << c.name;
    for (size_t i = 0; i < c.starts.size(); i++)
      EXPECT_EQ(toc.tracks[toc.first_track + i].lba, c.starts[i]) << c.name << " track " << i + 1;
    // Slot 100 of the table of contents holds the lead-out. It must equal the disc's sector count,
    // as LBAs start at 0.
    EXPECT_EQ(toc.tracks[100].lba, c.leadout) << c.name;
    EXPECT_EQ(disc->total_sectors, c.leadout) << c.name;
  }
}

// Track file names are matched in any letter case, but the path of the sheet itself is not. The
// first open therefore relies on a case-sensitive file system to fail.
TEST(CueTest, TocSheetIsReadWithTheSameGrammar) {
  TempDir dir;
  write_file(dir / "a.bin", audio_track(20, 1));
  write_text(dir / "a.toc", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
  DiscPtr disc = open_disc(dir / "a.TOC");
  EXPECT_EQ(disc, nullptr);  // no such file in that case: the name is taken as written
  disc = open_disc(dir / "a.toc");
  ASSERT_NE(disc, nullptr);
  EXPECT_EQ(disc->total_sectors, 20);
}

// The sheet's own name is short, so the failure has to come from the track file. Its 5000
// characters exceed what Linux accepts for a name (255) and for a path (4096).
TEST(CueTest, NameTooLongToOpenFails) {
  TempDir dir;
  std::string name(5000, 'x');
  write_text(dir / "long.cue", "FILE \"" + name + ".bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
  EXPECT_EQ(open_disc(dir / "long.cue"), nullptr);
}

// Tables of contents against cdrdao's reading of the same sheets.
TEST(CueTest, TablesOfContentsMatchCdrdao) {
  // Without the tool there is nothing to compare with, so the test counts as skipped and not as
  // failed.
  if (!have_tool("cdrdao")) GTEST_SKIP() << "cdrdao is not installed";
  TempDir dir;
  make_common_files(dir);
  // 200 data and 400 audio sectors. The audio starts at 200, which is 00:02:50 in the sheets. An
  // INDEX 00 at 00:02:00 lies inside the data, which does no harm here because only the layout is
  // compared and no sector is read.
  write_file(dir / "three.bin", [] {
    Bytes b = data_track(200, 150, 11);
    Bytes a = audio_track(400, 12);
    b.insert(b.end(), a.begin(), a.end());
    return b;
  }());
  // The rows carry no expected numbers, since cdrdao supplies them at run time.
  const struct {
    const char *name;
    const char *sheet;
  } cases[] = {
      {"one FILE per track with INDEX 00", "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nFILE audio.bin BINARY\nTRACK 02 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:01:00\n"},
      {"several tracks in one file", "FILE three.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:02:00\nINDEX 01 00:02:50\nTRACK 03 AUDIO\nINDEX 00 00:05:00\nINDEX 01 00:05:10\nFILE audio.bin BINARY\nTRACK 04 AUDIO\nINDEX 01 00:00:00\n"},
      {"PREGAP and POSTGAP", "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nPOSTGAP 00:02:00\nFILE audio.bin BINARY\nTRACK 02 AUDIO\nPREGAP 00:01:00\nINDEX 01 00:00:00\nFILE song.wav WAVE\nTRACK 03 AUDIO\nPREGAP 00:00:30\nINDEX 01 00:00:00\n"},
      {"gaps inside a shared file", "FILE three.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nPREGAP 00:00:20\nINDEX 01 00:02:50\nPOSTGAP 00:00:05\nTRACK 03 AUDIO\nINDEX 00 00:05:00\nINDEX 01 00:05:10\n"},
      {"WAVE audio tracks", "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nFILE song.wav WAVE\nTRACK 02 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:00:20\nFILE song.wav WAVE\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n"},
  };
  for (const auto &c : cases) {
    std::string sheet = dir / "case.cue";
    write_text(sheet, c.sheet);
    std::vector<TocLine> expect = cdrdao_tracks(sheet);
    // An empty list means that cdrdao failed or its output was not understood. Stopping here also
    // keeps expect.back() below valid.
    ASSERT_FALSE(expect.empty()) << c.name << ": cdrdao read nothing";
    DiscPtr disc = open_disc(sheet);
    ASSERT_NE(disc, nullptr) << c.name << ": " << cue_last_error();
    // The last track number can stand for the count because these sheets number their tracks from
    // 1.
    ASSERT_EQ(disc->last_track, (int)expect.size()) << c.name;
    for (const TocLine &e : expect) {
      // Both arrays are indexed by track number, not by position in the list.
      const CdImageTrack &t = disc->tracks[e.track];
      EXPECT_EQ(disc->toc.tracks[e.track].lba, e.start) << c.name << " track " << e.track;
      // The end is exclusive and takes in the postgap. In "PREGAP and POSTGAP", 300 sectors from
      // the file and 150 of postgap end track 1 at 450, where the pregap of track 2 begins.
      EXPECT_EQ(t.start + t.length + t.postgap, e.end) << c.name << " end of track " << e.track;
    }
    EXPECT_EQ(disc->toc.tracks[100].lba, expect.back().end) << c.name << " lead-out";
  }
}

// Every sector of each track equals the same track as bchunk splits it out of the file.
TEST(CueTest, SectorsMatchBchunkSplitTracks) {
  if (!have_tool("bchunk")) GTEST_SKIP() << "bchunk is not installed";
  TempDir dir;
  Bytes image = data_track(200, 150, 21);
  Bytes audio = audio_track(300, 22);
  image.insert(image.end(), audio.begin(), audio.end());
  write_file(dir / "disc.bin", image);
  std::string sheet = dir / "disc.cue";
  // INDEX 00 is 2 * 75 + 50 = 200, the first audio sector, and INDEX 01 is 4 * 75 + 50 = 350. The
  // 150 sectors between are a pregap that the file holds.
  write_text(sheet, "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                    "  TRACK 02 AUDIO\n    INDEX 00 00:02:50\n    INDEX 01 00:04:50\n");
  std::string out;
  // The names are relative, so bchunk has to run inside the directory. It leaves its parts there
  // under the base name "part".
  ASSERT_EQ(run_command("cd '" + dir.path + "' && bchunk disc.bin disc.cue part", &out), 0) << out;
  Bytes iso = read_file(dir / "part01.iso");
  Bytes cdr = read_file(dir / "part02.cdr");
  DiscPtr disc = open_disc(sheet);
  ASSERT_NE(disc, nullptr) << cue_last_error();
  ASSERT_EQ(disc->toc.tracks[2].lba, 350);
  // A raw read fills 2448 bytes: the 2352 of the sector and 96 of subchannel. The files hold no
  // subchannel, so just the sector part is compared.
  uint8_t raw[CD_RAW_BYTES];
  // The exact size is asserted before the loop indexes into the vector, so a short split fails
  // here and is not read past its end.
  ASSERT_EQ(iso.size(), 200u * 2048);
  for (int32_t lba = 0; lba < 200; lba++) {
    ASSERT_TRUE(cdif_read_raw(disc.get(), raw, lba)) << lba;
    // The .iso holds user data alone, so the comparison skips the 12 sync bytes and 4 header bytes
    // at the front of the raw sector.
    ASSERT_EQ(memcmp(raw + 16, &iso[lba * 2048], 2048), 0) << "data lba " << lba;
  }
  ASSERT_EQ(cdr.size(), 150u * 2352);
  for (int32_t lba = 350; lba < 500; lba++) {
    ASSERT_TRUE(cdif_read_raw(disc.get(), raw, lba)) << lba;
    // The .cdr starts at index 1, so LBA 350 is its byte 0. The pregap sectors 200 to 349 are in
    // neither part.
    ASSERT_EQ(memcmp(raw, &cdr[(lba - 350) * 2352], 2352), 0) << "audio lba " << lba;
  }
  // The held pregap of track 2 reads from the file too.
  ASSERT_TRUE(cdif_read_raw(disc.get(), raw, 200));
  // With no bchunk output for this sector, the source image serves as the reference.
  EXPECT_EQ(memcmp(raw, &image[200 * 2352], 2352), 0);
}

// The file's bytes are swapped in pairs on reading, which turns big-endian samples into the
// little-endian order of a raw audio sector.
TEST(CueTest, MotorolaAudioIsByteSwapped) {
  TempDir dir;
  Bytes audio = audio_track(4, 31);
  write_file(dir / "a.bin", audio);
  write_text(dir / "a.cue", "FILE a.bin MOTOROLA\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
  DiscPtr disc = open_disc(dir / "a.cue");
  ASSERT_NE(disc, nullptr);
  uint8_t raw[CD_RAW_BYTES];
  // Sector 2 and not 0, so the file offset is tested together with the swap.
  ASSERT_TRUE(cdif_read_raw(disc.get(), raw, 2));
  for (int i = 0; i < 2352; i += 2) {
    ASSERT_EQ(raw[i], audio[2 * 2352 + i + 1]) << i;
    ASSERT_EQ(raw[i + 1], audio[2 * 2352 + i]) << i;
  }
}

// The header that wave_file writes is 12 + 24 + 8 = 44 bytes long, so sector n lies at 44 + n *
// 2352. A reader that took the header for samples would be 44 bytes off in each sector.
TEST(CueTest, WaveSamplesComeFromTheDataChunk) {
  TempDir dir;
  Bytes samples = audio_track(10, 41);
  write_file(dir / "s.wav", wave_file(samples));
  write_text(dir / "s.cue", "FILE s.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
  DiscPtr disc = open_disc(dir / "s.cue");
  ASSERT_NE(disc, nullptr) << cue_last_error();
  uint8_t raw[CD_RAW_BYTES];
  for (int32_t lba = 0; lba < 10; lba++) {
    ASSERT_TRUE(cdif_read_raw(disc.get(), raw, lba));
    ASSERT_EQ(memcmp(raw, &samples[lba * 2352], 2352), 0) << lba;
  }
}

TEST(CueTest, Mode1_2048TrackReadsAsFullMode1Sectors) {
  TempDir dir;
  Bytes user(2048 * 5);
  // The pattern runs on through the whole file, so the sectors differ and reading the wrong one
  // shows.
  for (size_t i = 0; i < user.size(); i++) user[i] = (uint8_t)pattern_byte(51, (uint32_t)i);
  write_file(dir / "u.iso", user);
  write_text(dir / "u.cue", "FILE u.iso BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n");
  DiscPtr disc = open_disc(dir / "u.cue");
  ASSERT_NE(disc, nullptr);
  // The file's 10240 bytes must be counted in units of 2048. Dividing by 2352 would give 4
  // sectors.
  ASSERT_EQ(disc->total_sectors, 5);
  uint8_t raw[CD_RAW_BYTES];
  ASSERT_TRUE(cdif_read_raw(disc.get(), raw, 3));
  uint8_t expect[CD_SECTOR_BYTES] = {};
  memcpy(expect + 16, &user[3 * 2048], 2048);
  // The address is 3 + 150 = 153. The user data has to be in place before this call, because the
  // error detection and correction codes of a mode 1 sector are computed over it.
  sector_build_mode1(153, expect);
  EXPECT_EQ(memcmp(raw, expect, CD_SECTOR_BYTES), 0);
}

// The sectors before index 1 that no file holds: a data track's are mode 1 sectors with their
// own header, an audio track's are silence; P is set and the relative time counts down.
TEST(CueTest, UnheldPregapsAreSynthesised) {
  TempDir dir;
  write_file(dir / "data.bin", data_track(100, 150, 61));
  // Index 1 of track 3 falls at 100 + 75 + 100 + 150 = 425, so the file's first header must carry
  // the absolute address 575.
  write_file(dir / "data2.bin", data_track(100, 575, 62));
  write_file(dir / "audio.bin", audio_track(100, 63));
  write_text(dir / "g.cue",
             "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
             "FILE audio.bin BINARY\nTRACK 02 AUDIO\nPREGAP 00:01:00\nINDEX 01 00:00:00\n"
             "FILE data2.bin BINARY\nTRACK 03 MODE1/2352\nPREGAP 00:02:00\nINDEX 01 00:00:00\n");
  DiscPtr disc = open_disc(dir / "g.cue");
  ASSERT_NE(disc, nullptr) << cue_last_error();
  ASSERT_EQ(disc->toc.tracks[2].lba, 175);
  ASSERT_EQ(disc->toc.tracks[3].lba, 425);
  uint8_t raw[CD_RAW_BYTES];
  // Audio pregap 100..174.
  for (int32_t lba : {100, 174}) {
    ASSERT_TRUE(cdif_read_raw(disc.get(), raw, lba));
    for (int i = 0; i < CD_SECTOR_BYTES; i++) ASSERT_EQ(raw[i], 0) << lba;
    Bytes q = q_of(raw);
    EXPECT_TRUE(p_of(raw)) << lba;
    // The high four bits are the control field and the low four the Q mode: 0x01 is audio with
    // position data, and 0x41 further down is the same for a data track.
    EXPECT_EQ(q[0], 0x01) << lba;
    EXPECT_EQ(q[1], 0x02) << lba;
    EXPECT_EQ(q[2], 0x00) << lba;
    // The count reaches 0 on the last pregap sector, not on index 1. LBA 100 gives 74, so the
    // frame byte is 0x74 in BCD and the second is 0.
    int32_t rel = 174 - lba;
    EXPECT_EQ(q[5], sector_bcd(rel % 75)) << lba;
    EXPECT_EQ(q[4], sector_bcd(rel / 75)) << lba;
    EXPECT_TRUE(subq_crc_ok(q.data()));
  }
  // Data pregap 275..424: mode 1 sectors for their own address, zero user data.
  for (int32_t lba : {275, 350, 424}) {
    ASSERT_TRUE(cdif_read_raw(disc.get(), raw, lba));
    uint8_t expect[CD_SECTOR_BYTES] = {};
    // The sector is built over zeros for its own absolute address. LBA 275 gets a header for 425,
    // for example.
    sector_build_mode1(lba + 150, expect);
    EXPECT_EQ(memcmp(raw, expect, CD_SECTOR_BYTES), 0) << lba;
    Bytes q = q_of(raw);
    EXPECT_TRUE(p_of(raw));
    EXPECT_EQ(q[0], 0x41) << lba;
    EXPECT_EQ(q[1], 0x03) << lba;
    // LBA 275 gives 149, which is 1 second and 74 frames. LBA 350 gives 74 and LBA 424 gives 0, so
    // the samples lie on both sides of the change of second.
    int32_t rel = 424 - lba;
    EXPECT_EQ(q[4], sector_bcd(rel / 75)) << lba;
    EXPECT_EQ(q[5], sector_bcd(rel % 75)) << lba;
  }
  // Index 1 of track 3: the file's first sector, P clear, relative 0.
  ASSERT_TRUE(cdif_read_raw(disc.get(), raw, 425));
  Bytes file = read_file(dir / "data2.bin");
  EXPECT_EQ(memcmp(raw, file.data(), 2352), 0);
  EXPECT_FALSE(p_of(raw));
  Bytes q = q_of(raw);
  EXPECT_EQ(q[2], 0x01);
  // The OR is zero only if relative minute, second and frame are all zero.
  EXPECT_EQ(q[3] | q[4] | q[5], 0);
  EXPECT_EQ(q[7], 0x00);  // absolute 425 + 150 = 575 = 00:07:50
  EXPECT_EQ(q[8], 0x07);
  EXPECT_EQ(q[9], 0x50);
}

// An INDEX 01 at 2 s with no INDEX 00 leaves 150 sectors at the front of the file that no index
// claims. They still take up room on the disc, so track 2 starts at 20 + 150 = 170.
TEST(CueTest, LeadingSectorsOfAFileAreNotReadButCountAsTheTrack) {
  TempDir dir;
  write_file(dir / "a.bin", data_track(20, 150, 71));
  write_file(dir / "b.bin", audio_track(300, 72));
  write_text(dir / "l.cue", "FILE a.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                            "FILE b.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:02:00\n");
  DiscPtr disc = open_disc(dir / "l.cue");
  ASSERT_NE(disc, nullptr);
  EXPECT_EQ(disc->toc.tracks[2].lba, 170);
  // The skipped sectors are counted in lead_sectors and not as a pregap, which keeps them apart
  // from gaps that the sheet declares.
  EXPECT_EQ(disc->tracks[2].pregap, 0);
  EXPECT_EQ(disc->tracks[2].lead_sectors, 150);
  uint8_t raw[CD_RAW_BYTES];
  ASSERT_TRUE(cdif_read_raw(disc.get(), raw, 20));
  // The file has patterned audio at this place, so zeros show that it was not read. The Q frame
  // still gives track 2, index 0.
  for (int i = 0; i < CD_SECTOR_BYTES; i++) ASSERT_EQ(raw[i], 0);
  Bytes q = q_of(raw);
  EXPECT_EQ(q[1], 0x02);
  EXPECT_EQ(q[2], 0x00);
  Bytes b = read_file(dir / "b.bin");
  ASSERT_TRUE(cdif_read_raw(disc.get(), raw, 170));
  // The skipped sectors still count in the file offset: index 1 reads from sector 150 of b.bin,
  // not from its start.
  EXPECT_EQ(memcmp(raw, &b[150 * 2352], 2352), 0);
}

}  // namespace
