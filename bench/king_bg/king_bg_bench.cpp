// KING background drawing: the 240 visible lines of one frame through king_draw_line, reported as
// frames per second and as a multiple of the console's 59.94 frames a second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "video/king.h"
#include "video/king_internal.h"
#include "video/vce.h"
#include "video/vce_internal.h"

namespace {

constexpr uint16_t NOP = 0x100;
constexpr double CONSOLE_FPS = 59.94;

uint16_t cg(int bg, int index, bool tiles) { return uint16_t(bg << 6 | (tiles ? 0x08 : 0) | index); }
uint16_t bat(int bg) { return uint16_t(bg << 6 | 0x10); }

void power_on() {
  king_init(nullptr, nullptr);
  king_reset(0);
  std::mt19937 rng(22);
  for (uint16_t &w : king->KRAM[0]) w = uint16_t(rng());
  for (uint32_t i = 0; i < 512; i++) vce.palette_table[i] = uint16_t(rng());
  vce_rebuild_palette_cache();
  for (uint16_t &slot : king->MPROGData) slot = NOP;
  king->MPROGControl = 1;
  king->BGScrollMode = 0xF;
}

void run_frames(benchmark::State &state) {
  int frame = 0;
  for (auto _ : state) {
    for (int n = 0; n < 4; n++) king->BGXScroll[n] = uint16_t(frame * (n + 1));
    for (int line = FIRST_VISIBLE_LINE; line <= LAST_VISIBLE_LINE; line++) {
      vce.raster_counter = line;
      king_draw_line();
    }
    benchmark::DoNotOptimize(vce_king_line()[100]);
    frame++;
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x_realtime"] =
      benchmark::Counter(double(state.iterations()) / CONSOLE_FPS, benchmark::Counter::kIsRate);
}

// The king-bg workload: BG0 an affine 8-bit bitmap at the back, BG1 4-bit tiles, BG2 2-bit tiles,
// BG3 an 8-bit bitmap in front.
void BM_WorkloadFourBackgrounds(benchmark::State &state) {
  power_on();
  king->bgmode = 0x3 | 0xA << 4 | 0x9 << 8 | 0x3 << 12;
  king->priority = 0x1000 | 1 | 2 << 3 | 3 << 6 | 4 << 9;
  king->BGSize[0] = 0x8888;
  for (int n = 1; n < 4; n++) king->BGSize[n] = 0x88;
  for (int n = 0; n < 4; n++) king->BGBATAddr[n] = 0x80;
  king->BGAffinA = 232, king->BGAffinB = -108, king->BGAffinC = 108, king->BGAffinD = 232;
  king->BGAffinCenterX = 128, king->BGAffinCenterY = 120;
  const uint16_t slots[16] = {cg(1, 0, true), cg(1, 1, true), cg(2, 0, true), cg(3, 0, false),
                              cg(3, 1, false), cg(3, 2, false), cg(3, 3, false), NOP,
                              bat(1), bat(2), NOP, NOP, NOP, NOP, NOP, NOP};
  for (int i = 0; i < 16; i++) king->MPROGData[i] = slots[i];
  run_frames(state);
  king_close();
}
BENCHMARK(BM_WorkloadFourBackgrounds);

// One full-screen background of each mode through the fast path (argument: the bgmode nibble).
void BM_OneBackgroundFastPath(benchmark::State &state) {
  power_on();
  const uint32_t nibble = uint32_t(state.range(0)), mode = nibble & 7;
  const bool tiles = nibble & 8;
  static constexpr int WORDS[6] = {0, 1, 2, 4, 8, 8};
  king->bgmode = uint16_t(nibble);
  king->priority = 1;
  king->BGSize[0] = 0x8888;
  king->BGBATAddr[0] = king->BG0SubBATAddr = 0x80;
  for (int j = 0; j < WORDS[mode]; j++) king->MPROGData[j] = cg(0, j, tiles);
  if (tiles) king->MPROGData[8] = bat(0);
  run_frames(state);
  king_close();
}
BENCHMARK(BM_OneBackgroundFastPath)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(5)->Arg(9)->Arg(10)->Arg(11)->Arg(12);

}  // namespace

BENCHMARK_MAIN();
