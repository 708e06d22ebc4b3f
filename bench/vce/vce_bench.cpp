// VCE line output: mixing one line of the VDC, KING and RAINBOW layers into a frame-surface row,
// and combining the two VDCs, for the layer set-ups games use most and for the full blended rule.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "core/host.h"
#include "video/king.h"
#include "video/vce.h"
#include "video/vce_internal.h"

namespace {

// Times the mixing of one line of layer pixels and the merging of the two VDC lines. set_up
// programs the VCE registers and fills the layer lines from a seeded generator, so each run mixes
// the same pixels; the timed loop then repeats one mix call on that input. The cases differ in
// their Setup and output width, and an item in the results is one line. set_up also starts king,
// which the benchmark closes after its loop.
constexpr uint16_t E_BG0 = 0x0400, E_VBG = 0x0100, E_SPR = 0x0200, E_RB = 0x4000;
constexpr uint16_t DOT_CLOCK_7MHZ = 0x0008;

// The first write selects a register and the second stores into it, so the order matters.
void vce_set(uint8_t ar, uint16_t value) {
  vce_write(0x300, ar);
  vce_write(0x304, value);
}

struct Setup {
  uint16_t picture_mode, ble;
  bool vdc, king, rainbow;  // which layer lines hold pixels
  int run;                  // pixels per run of one colour (1: every pixel differs)
};

void set_up(const Setup &s) {
  king_init(nullptr, nullptr);
  king_reset(0);
  vce_set(0, s.picture_mode);
  vce_set(8, 0x0021);  // VDC background under the sprites
  vce_set(9, 0x0004);  // KING BG0 over them
  vce_set(14, s.ble);
  vce_set(15, 0xFFFF);
  vce_set(16, 0x444);
  vce_set(17, 0x444);
  // Latched after the register writes, so that the line mixed uses them.
  vce_latch_line();
  std::mt19937 rng(7);
  uint32_t *king_line = vce_king_line();
  uint32_t v = 0, k = 0, r = 0;
  for (int x = 0; x < VDC_LINE_PIXELS; x++) {
    // New colours are drawn when x is a multiple of run: with 4, pixels 0 to 3 share one. run must
    // be at least 1.
    if (x % s.run == 0) {
      // One draw in four leaves the pixel empty (0).
      v = (rng() % 4 == 0) ? 0 : (5 + rng() % 2) << 28 | (rng() & 0xFFF0F0);
      k = (rng() % 4 == 0) ? 0 : 1u << 28 | (rng() & 0xFFFFFF);
      r = 7u << 28 | (rng() & 0xFFFFFF);
    }
    vce_lines.vdc_layer_line[x] = s.vdc ? v : 0;
    vce_lines.vdc_raw_line[x] = rng() & 0x1FF;
    // The KING and RAINBOW lines end at LINE_PIXELS, before the VDC line does.
    if (x < LINE_PIXELS) {
      king_line[x] = s.king ? k : 0;
      vce_lines.rainbow_line[x] = s.rainbow ? r : 0;
    }
  }
  vce_lines.rainbow_line_format = s.rainbow ? 1 : -1;
}

void mix_lines(benchmark::State &state, Setup s, int32_t width) {
  set_up(s);
  static uint32_t row[FRAME_SURFACE_WIDTH];
  for (auto _ : state) {
    vce_mix_line_into(row, width);
    benchmark::DoNotOptimize(row[0]);
  }
  state.SetItemsProcessed(state.iterations());
  king_close();
}

void BM_MixEmpty(benchmark::State &st) { mix_lines(st, {E_BG0, 0, false, false, false, 1}, 256); }
void BM_MixOneLayerRuns(benchmark::State &st) { mix_lines(st, {E_BG0, 0, false, true, false, 8}, 256); }
void BM_MixOneLayerNoise(benchmark::State &st) { mix_lines(st, {E_BG0, 0, false, true, false, 1}, 256); }
void BM_MixThreeLayers(benchmark::State &st) {
  mix_lines(st, {E_BG0 | E_VBG | E_SPR | E_RB, 0, true, true, true, 4}, 256);
}
void BM_MixThreeLayersBlended(benchmark::State &st) {
  mix_lines(st, {E_BG0 | E_VBG | E_SPR | E_RB, 0x1055, true, true, true, 4}, 256);
}
void BM_MixOneLayerOverCcr(benchmark::State &st) {
  mix_lines(st, {E_BG0, 0x4000 | 1 << 4, false, true, false, 8}, 256);
}
void BM_MixStretched336(benchmark::State &st) {
  mix_lines(st, {E_BG0 | DOT_CLOCK_7MHZ, 0, false, true, false, 8}, 336);
}

void BM_CombineVdcs(benchmark::State &state) {
  // Used here for the registers; the layer line it fills is written again by the combine step.
  set_up({E_VBG | E_SPR | 0xC0, 0, true, false, false, 1});
  std::mt19937 rng(3);
  for (int i = 0; i < 2; i++)
    for (int x = 0; x < VDC_LINE_PIXELS; x++) vce_lines.vdc_line_buffer[i][x] = uint16_t(rng() & 0x1FF);
  for (auto _ : state) {
    vce_mix_vdc_line();
    benchmark::DoNotOptimize(vce_lines.vdc_layer_line[0]);
  }
  state.SetItemsProcessed(state.iterations());
  king_close();
}

BENCHMARK(BM_MixEmpty);
BENCHMARK(BM_MixOneLayerRuns);
BENCHMARK(BM_MixOneLayerNoise);
BENCHMARK(BM_MixThreeLayers);
BENCHMARK(BM_MixThreeLayersBlended);
BENCHMARK(BM_MixOneLayerOverCcr);
BENCHMARK(BM_MixStretched336);
BENCHMARK(BM_CombineVdcs);

}  // namespace

BENCHMARK_MAIN();
