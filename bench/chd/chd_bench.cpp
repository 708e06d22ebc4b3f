// bench_chd: decoding every sector of a ~100 MB CD image in CHD form (data and audio, chdman's
// default codec mix), through the disc layer and through the library alone, beside
// `chdman extractcd` on the same file in the same run. Needs chdman on the PATH.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "disc/cdif.h"
#include "disc/chd/chd.h"
#include "disc/sector.h"
#include "tests/disc/disc_fixtures.h"

namespace {

using namespace disc_fixtures;

// Builds a two-track CD image once with chdman, then times three ways of decoding all of it:
// sector by sector through the cdif layer, hunk by hunk through the chd_ functions, and by running
// chdman extractcd as a child process. The three benchmarks share the image held by image(), whose
// constructor writes and compresses the tracks on the first call, before any timed loop starts.
// Each benchmark checks the image's ok flag first and reports a skip when it is false. All three
// report bytes processed, so their rates can be set side by side.
constexpr int32_t DATA_SECTORS = 20000;   // 47 MB of mode 1 sectors
constexpr int32_t AUDIO_SECTORS = 22500;  // 53 MB of audio

// Audio that never repeats, as music does not: two drifting tones and a little noise, so that
// chdman stores FLAC hunks rather than copies.
Bytes music_track(int32_t sectors) {
  Bytes b;
  b.reserve((size_t)sectors * CD_SECTOR_BYTES);
  uint32_t noise = 12345;
  double phase_l = 0, phase_r = 0;
  // A CD sector holds 588 stereo frames of 4 bytes, 588 * 4 = 2352 bytes.
  for (int64_t i = 0; i < (int64_t)sectors * 588; i++) {
    double t = i / 44100.0;
    // The phase is summed step by step, so a drifting frequency bends the tone without a jump in
    // the waveform.
    phase_l += 2 * M_PI * (220.0 + 40.0 * sin(t * 0.37)) / 44100.0;
    phase_r += 2 * M_PI * (330.0 + 55.0 * sin(t * 0.23)) / 44100.0;
    noise = noise * 1664525u + 1013904223u;
    int n = (int)(noise >> 24) - 128;
    // n lies in -128..127, so the peak is 8000 + 3000 + 512 = 11512, well inside int16_t.
    int16_t l = (int16_t)lrint(8000 * sin(phase_l) + 3000 * sin(3.01 * phase_r) + n * 4);
    int16_t r = (int16_t)lrint(7000 * sin(phase_r) + 2500 * sin(2.03 * phase_l) + n * 4);
    b.push_back((uint8_t)l);
    b.push_back((uint8_t)(l >> 8));
    b.push_back((uint8_t)r);
    b.push_back((uint8_t)(r >> 8));
  }
  return b;
}

struct Image {
  TempDir dir;
  std::string chd;
  bool ok = false;
  Image() {
    if (!have_tool("chdman")) return;
    write_file(dir / "data.bin", text_track(DATA_SECTORS, 150, 1));
    write_file(dir / "audio.bin", music_track(AUDIO_SECTORS));
    // Both INDEX times are zero because each track has its own file and cue times count from the
    // start of the file.
    write_text(dir / "disc.cue",
               "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
               "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    chd = dir / "disc.chd";
    std::string log;
    ok = run_command("chdman createcd -f -i '" + (dir / "disc.cue") + "' -o '" + chd + "'", &log) == 0;
    if (!ok) {
      fprintf(stderr, "chdman createcd failed:\n%s\n", log.c_str());
      return;
    }
    // Which codecs chdman chose, for the record.
    run_command("chdman info -v -i '" + chd + "'", &log);
    // Prints the report from the hunk table on, or the whole of it when that heading is not found.
    size_t table = log.find("     Hunks");
    fprintf(stderr, "%s\n", table == std::string::npos ? log.c_str() : log.substr(table).c_str());
  }
};

Image &image() {
  static Image i;
  return i;
}

void BM_DiscLayerReadsEverySector(benchmark::State &state) {
  if (!image().ok) return state.SkipWithError("no CHD image (chdman missing?)");
  sector_init();
  uint8_t raw[CD_RAW_BYTES];
  int64_t sectors = 0;
  for (auto _ : state) {
    CdDisc *disc = cdif_open(image().chd.c_str());
    if (!disc) return state.SkipWithError("open failed");
    for (int32_t lba = 0; lba < disc->total_sectors; lba++) {
      if (!cdif_read_raw(disc, raw, lba)) return state.SkipWithError("read failed");
      benchmark::DoNotOptimize(raw[100]);
    }
    sectors += disc->total_sectors;
    cdif_close(disc);
  }
  // Counts CD_SECTOR_BYTES a sector, not the full CD_RAW_BYTES read, which matches the count in
  // BM_ChdmanExtractcd.
  state.SetBytesProcessed(sectors * CD_SECTOR_BYTES);
  state.counters["sectors"] = (double)sectors / state.iterations();
}

void BM_LibraryReadsEveryHunk(benchmark::State &state) {
  if (!image().ok) return state.SkipWithError("no CHD image (chdman missing?)");
  sector_init();
  int64_t bytes = 0;
  for (auto _ : state) {
    ChdFile *chd = nullptr;
    if (chd_open(image().chd.c_str(), CHD_OPEN_READ, nullptr, &chd) != CHD_ERROR_NONE)
      return state.SkipWithError("open failed");
    const ChdHeader *h = chd_get_header(chd);
    std::vector<uint8_t> hunk(h->hunkbytes);
    for (uint32_t n = 0; n < h->totalhunks; n++)
      if (chd_read(chd, n, hunk.data()) != CHD_ERROR_NONE) return state.SkipWithError("read failed");
    bytes += (int64_t)h->totalhunks * h->hunkbytes;
    chd_close(chd);
  }
  state.SetBytesProcessed(bytes);
}

void BM_ChdmanExtractcd(benchmark::State &state) {
  if (!image().ok) return state.SkipWithError("no CHD image (chdman missing?)");
  std::string out = image().dir / "out";
  std::string cmd = "chdman extractcd -f -i '" + image().chd + "' -o '" + out + ".cue' -ob '" + out + ".bin' >/dev/null 2>&1";
  for (auto _ : state) {
    if (system(cmd.c_str()) != 0) return state.SkipWithError("chdman extractcd failed");
  }
  // The cast widens before the product: 42,500 sectors make 99,960,000 bytes a pass, so 22 passes
  // would overflow 32 bits.
  state.SetBytesProcessed((int64_t)state.iterations() * (DATA_SECTORS + AUDIO_SECTORS) * CD_SECTOR_BYTES);
}

BENCHMARK(BM_DiscLayerReadsEverySector)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LibraryReadsEveryHunk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Wall time is needed here because the work happens in a child process, whose CPU time is not this
// process's.
BENCHMARK(BM_ChdmanExtractcd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
