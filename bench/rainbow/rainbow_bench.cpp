// RAINBOW decoding: one full-screen picture of 15 YUV blocks (a few AC levels in every 8x8 block,
// like the rainbow-movie workload) decoded from a stream and fetched line by line.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/support/rainbow_encoder.h"
#include "video/king.h"
#include "video/king_internal.h"
#include "video/rainbow.h"

namespace {

// Times the decoding and fetching of a synthetic full-screen picture. picture() encodes 15 blocks
// of 16 macroblocks into a byte stream, which the benchmark packs into KRAM once, after king and
// rainbow have been reset. Each timed pass rewinds the read position, then decodes a block, swaps
// buffers and fetches 16 lines, 15 * 16 = 240 in all.
constexpr double CONSOLE_FPS = 59.94;

std::vector<uint8_t> picture(int ac_per_block) {
  uint32_t seed = 12345;
  auto next = [&]() { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
  std::vector<uint8_t> bytes;
  for (int b = 0; b < 15; b++) {
    RainbowYuvBlock block;
    // Only the first block carries the tables, so the stream has to be decoded from its start.
    block.with_tables = b == 0;
    for (int i = 0; i < 64; i++) block.quant_luma[i] = uint8_t(2 + i * 3 / 8), block.quant_chroma[i] = uint8_t(3 + i * 5 / 8);
    for (int m = 0; m < 16; m++) {
      RainbowMacroblock mb;
      for (int q = 0; q < 6; q++) {
        mb.levels[q][0] = int16_t(int(next() % 41) - 20);
        // Positions 1 to 30 can repeat and a level can be 0, so ac_per_block is an upper limit.
        for (int k = 0; k < ac_per_block; k++) mb.levels[q][1 + next() % 30] = int16_t(int(next() % 9) - 4);
      }
      block.macroblocks.push_back(mb);
    }
    const std::vector<uint8_t> s = rainbow_yuv_segment(block);
    bytes.insert(bytes.end(), s.begin(), s.end());
  }
  return bytes;
}

void BM_FullScreenYuvPicture(benchmark::State &state) {
  king_init(nullptr, nullptr);
  king_reset(0);
  rainbow_init(false);
  rainbow_reset();
  rainbow_write16(0x204, 1);
  const std::vector<uint8_t> bytes = picture(int(state.range(0)));
  for (size_t i = 0; i < bytes.size(); i++) {
    uint16_t &w = king->KRAM[0][i / 2];
    // Even bytes fill the low half and odd bytes the high half: 0x12, 0x34 become 0x3412.
    w = (i & 1) ? uint16_t((w & 0x00FF) | bytes[i] << 8) : uint16_t((w & 0xFF00) | bytes[i]);
  }
  static uint32_t line[256], palette[256];
  for (auto _ : state) {
    king->RAINBOWKRAMReadPos = 0;
    for (int b = 0; b < 15; b++) {
      rainbow_decode_block(b == 0, false);
      rainbow_swap_buffers();
      for (int y = 0; y < 16; y++) rainbow_fetch_raster(line, 0x70000000, palette);
    }
    benchmark::DoNotOptimize(line[7]);
  }
  state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) / CONSOLE_FPS, benchmark::Counter::kIsRate);
  rainbow_close();
  king_close();
}
BENCHMARK(BM_FullScreenYuvPicture)->Arg(0)->Arg(3)->Arg(10);

}  // namespace

BENCHMARK_MAIN();
