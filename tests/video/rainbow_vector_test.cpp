// RAINBOW's SSE2 and AVX2 paths against the plain ones: the inverse DCT on random coefficients, whole YUV
// blocks decoded from random streams, the concealment's activity measure on random blocks, KING's
// chroma key on random lines, and the raster output at every scroll position against the
// position formula.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "tests/support/king_fixture.h"
#include "tests/support/rainbow_encoder.h"
#include "video/king.h"
#include "video/king_internal.h"
#include "video/rainbow.h"
#include "video/rainbow_internal.h"
#include "video/vce_internal.h"

namespace {

// Drives the same seeded random input through the decoder's plain, SSE2 and AVX2 code and demands
// identical results. Two process-wide switches select the path; the plain one runs first, and its
// result is the reference for the rest. As the decoder keeps its state in globals, a test puts
// back whatever the previous path may have changed before it runs the next. The concealment and
// chroma key tests also count outcomes, so that agreement on input that triggers nothing cannot
// pass. The raster test compares no paths but works out each expected pixel from the scroll value.
constexpr uint32_t TAG = 0x70000000;

class RainbowVectorTest : public KingFixture {
 public:
  void SetUp() override {
    KingFixture::SetUp();
    ASSERT_TRUE(rainbow_init(false));
    rainbow_reset();
  }
  // The path switches outlive the test object, so both go back on here; otherwise later tests in
  // the process would run on whichever path came last.
  void TearDown() override {
    rainbow_use_vector_paths(true);
    rainbow_use_avx2(true);
    rainbow_close();
    KingFixture::TearDown();
  }
};

// The decoder's paths: plain, SSE2, and AVX2 where the processor has it.
struct Path {
  const char *name;
  bool vector, avx2;
};
// The plain path must stay first, because the tests take entry 0, or the entry with vector false,
// as their reference. The list has two or three entries, which is why the result arrays below have
// three slots.
std::vector<Path> vector_paths() {
  std::vector<Path> paths = {{"plain", false, false}, {"SSE2", true, false}};
  if (rainbow_avx2_available()) paths.push_back({"AVX2", true, true});
  return paths;
}
// Sets both switches each time, so nothing of the previous path's choice remains.
void use_path(const Path &p) {
  rainbow_use_vector_paths(p.vector);
  rainbow_use_avx2(p.avx2);
}

TEST_F(RainbowVectorTest, InverseTransformGivesTheSameSamplesOnEveryPath) {
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; round++) {
    alignas(16) int16_t c[64] = {};
    // From a DC term alone to every term, in the first one to eight rows, small levels to the
    // 16-bit extremes.
    const int count = round % 4 == 0 ? 1 : 1 + int(rng() % 64), rows = 1 + int(rng() % 8);
    // The ranges give levels of -32768 to 32767, -1024 to 1023, or -32 to 31.
    const int range = round % 3 == 0 ? 65536 : round % 3 == 1 ? 2048 : 64;
    // Positions may repeat and a later level replaces an earlier one, so count is an upper limit
    // on the terms set. In every fourth round the only index is 0, the DC term.
    for (int i = 0; i < count; i++) c[round % 4 == 0 ? 0 : rng() % (8 * rows)] = int16_t(int(rng() % range) - range / 2);
    // Now and then the whole block is one extreme, to strain the intermediate sums: round 0 fills
    // it with -32768, round 97 with 32767.
    if (round % 97 == 0) for (int16_t &v : c) v = round % 2 ? 32767 : -32768;
    alignas(16) int16_t plain[64];
    for (const Path &p : vector_paths()) {
      use_path(p);
      alignas(16) int16_t samples[64];
      rainbow_idct8x8_samples(c, samples);
      if (!p.vector) std::memcpy(plain, samples, sizeof plain);
      ASSERT_EQ(std::memcmp(plain, samples, sizeof plain), 0) << p.name << " round " << round;
    }
  }
}

TEST_F(RainbowVectorTest, YuvBlocksDecodeAlikeOnEveryPath) {
  std::mt19937 rng(7);
  rainbow_write16(0x204, 1);  // decoding on
  for (int round = 0; round < 40; round++) {
    RainbowYuvBlock b;
    b.with_tables = true;
    for (int i = 0; i < 64; i++) {
      // Divisors start at 1, never 0. Odd rounds go up to 255, even rounds only to 16.
      b.quant_luma[i] = uint8_t(1 + rng() % (round % 2 ? 255 : 16));
      b.quant_chroma[i] = uint8_t(1 + rng() % (round % 2 ? 255 : 16));
    }
    for (int m = 0; m < 16; m++) {
      RainbowMacroblock mb;
      if (rng() % 8 == 0) {
        // About one entry in eight is a skip instead of coded levels, so the streams mix both
        // kinds.
        mb.skip_run = 1;
      } else {
        for (auto &levels : mb.levels) {
          levels[0] = int16_t(int(rng() % 301) - 150);
          const int count = int(rng() % 24);
          // The index runs from 1 to 63, so these levels, -60 to 60, never overwrite the first
          // one, which is drawn from the wider range of -150 to 150.
          for (int i = 0; i < count; i++) levels[1 + rng() % 63] = int16_t(int(rng() % 121) - 60);
        }
      }
      b.macroblocks.push_back(mb);
    }
    const std::vector<uint8_t> bytes = rainbow_yuv_segment(b);
    std::vector<uint32_t> plain;
    for (const Path &p : vector_paths()) {
      use_path(p);
      // Clearing the page gives each path the same zeros after the end of the stream, should it
      // read beyond it.
      std::memset(king->KRAM[0], 0, 65536);
      for (size_t i = 0; i < bytes.size(); i++) {
        uint16_t &w = king->KRAM[0][i / 2];
        // KRAM holds 16-bit words and the stream is bytes: even bytes go in the low half, odd ones
        // in the high half. Bytes 0x12, 0x34 become the word 0x3412.
        w = (i & 1) ? uint16_t((w & 0x00FF) | bytes[i] << 8) : uint16_t((w & 0xFF00) | bytes[i]);
      }
      // The read position and the history go back to their start for each path, so that each
      // decodes the same stream from the same state.
      king->RAINBOWKRAMReadPos = 0;
      rainbow_history_clear();
      rainbow_decode_block(true, false);
      // The new block is in the buffer that is not selected for reading, hence the flipped index.
      const uint32_t *block = rainbow_yuv_block(rainbow.DecodeBufferWhichRead ^ 1);
      const std::vector<uint32_t> pixels(block, block + RAINBOW_BLOCK_PIXELS);
      if (!p.vector) plain = pixels;
      ASSERT_EQ(plain, pixels) << p.name << " round " << round;
    }
  }
}

// Macroblocks of random noise, each of its own strength, so that some stand out from the median.
std::vector<uint32_t> noisy_block(std::mt19937 &rng) {
  std::vector<uint32_t> block(RAINBOW_BLOCK_PIXELS);
  uint32_t strength[RAINBOW_MACROBLOCKS][3];
  for (auto &s : strength)
    for (uint32_t &c : s) c = rng() % 4 == 0 ? 255 : rng() % 96;
  for (int i = 0; i < RAINBOW_BLOCK_PIXELS; i++) {
    // The column alone picks the strength, so one macroblock keeps its three strengths over all
    // its lines.
    const uint32_t *s = strength[(i % RAINBOW_LINE_PIXELS) / 16];
    // The halved noise keeps Y within 128 to 255 and U within 100 to 227, and V spans 0 to 255, so
    // no component overflows its byte. Strength 0 gives a flat component.
    const uint32_t y = 128 + rng() % (s[0] + 1) / 2, u = 100 + rng() % (s[1] + 1) / 2, v = rng() % (s[2] + 1);
    block[i] = (y & 0xFF) << 16 | (u & 0xFF) << 8 | (v & 0xFF);
  }
  return block;
}

TEST_F(RainbowVectorTest, ActivityIsTheSameOnEveryPath) {
  std::mt19937 rng(3);
  for (int round = 0; round < 100; round++) {
    std::vector<uint32_t> block = noisy_block(rng);
    // Whatever lies in the top byte and in the pixel after the block counts for nothing.
    block.resize(RAINBOW_BLOCK_PIXELS + 1, round % 2 ? 0xFFFFFFFFu : 0);
    for (uint32_t &p : block) p |= rng() % 2 ? 0xFF000000u : 0;
    // Indexed by path, then Y or UV, then macroblock.
    uint32_t act[3][2][RAINBOW_MACROBLOCKS];
    const std::vector<Path> paths = vector_paths();
    for (size_t i = 0; i < paths.size(); i++) {
      use_path(paths[i]);
      rainbow_activity(block.data(), act[i][0], act[i][1]);
      for (int m = 0; m < RAINBOW_MACROBLOCKS; m++) {
        ASSERT_EQ(act[0][0][m], act[i][0][m]) << paths[i].name << " round " << round << " Y of macroblock " << m;
        ASSERT_EQ(act[0][1][m], act[i][1][m]) << paths[i].name << " round " << round << " UV of macroblock " << m;
      }
    }
  }
}

TEST_F(RainbowVectorTest, ConcealmentJudgesBlocksAlikeOnEveryPath) {
  std::mt19937 rng(5);
  int patched = 0, kept = 0;
  for (int round = 0; round < 200; round++) {
    const std::vector<uint32_t> start = noisy_block(rng);
    const int32_t errors = round % 2 ? 100 : 0;  // damaged: patched; clean: kept unless judged bad
    std::vector<uint32_t> result[3];
    bool history[3];
    const std::vector<Path> paths = vector_paths();
    for (size_t i = 0; i < paths.size(); i++) {
      use_path(paths[i]);
      rainbow_history_clear();
      // Concealment may rewrite the block in place, so each path gets a fresh copy of the start.
      std::memcpy(rainbow_yuv_block(0), start.data(), RAINBOW_YUV_BLOCK_BYTES);
      rainbow.block_index = round % RAINBOW_HISTORY_SLOTS;
      rainbow.decode_errors = errors;
      rainbow_conceal_block(0);
      result[i].assign(rainbow_yuv_block(0), rainbow_yuv_block(0) + RAINBOW_BLOCK_PIXELS);
      history[i] = rainbow.history_valid[rainbow.block_index];
      ASSERT_EQ(result[0], result[i]) << paths[i].name << " round " << round;
      ASSERT_EQ(history[0], history[i]) << paths[i].name << " round " << round;
    }
    // The paths agree by now, so the plain result speaks for all of them.
    patched += result[0] != start;
    kept += history[0];
  }
  // Both outcomes occur, so the activity measure decided something.
  EXPECT_GT(patched, 10);
  EXPECT_GT(kept, 10);
}

TEST_F(RainbowVectorTest, ChromaKeyKeysAlikeOnEveryPath) {
  std::mt19937 rng(9);
  int keyed = 0;
  for (int round = 0; round < 300; round++) {
    uint16_t keys[3];
    for (uint16_t &k : keys) {
      // The sum can pass 255 and is cut to a byte below: low 199 with high 318 stores 62, a range
      // whose end lies under its start. Every fiftieth round asks for high just below low; with
      // low 0 that wraps to 255 and spans all values.
      const uint32_t low = rng() % 200, high = round % 50 == 0 ? low - 1 : low + rng() % 120;
      k = uint16_t((high & 0xFF) << 8 | low);
    }
    vce_set(10, keys[0]);
    vce_set(11, keys[1]);
    vce_set(12, keys[2]);
    vce_set(0, 0);
    uint32_t start[LINE_PIXELS];
    for (uint32_t &p : start) {
      // Bytes at, just past and well inside the ranges, with or without the tag.
      uint32_t pixel = rng() % 2 ? TAG : 0;
      for (int c = 0; c < 3; c++) {
        const uint32_t low = keys[c] & 0xFF, high = keys[c] >> 8, pick = rng() % 6;
        const uint32_t b = pick == 0 ? low : pick == 1 ? high : pick == 2 ? low - 1 : pick == 3 ? high + 1 : rng() % 256;
        // Key 0 belongs to bits 16-23, key 1 to bits 8-15, key 2 to bits 0-7. The mask wraps a
        // pick of low - 1 to 255 when low is 0.
        pixel |= (b & 0xFF) << (16 - 8 * c);
      }
      p = pixel;
    }
    uint32_t result[3][LINE_PIXELS];
    const std::vector<Path> paths = vector_paths();
    for (size_t i = 0; i < paths.size(); i++) {
      use_path(paths[i]);
      std::memcpy(vce_lines.rainbow_line, start, sizeof start);
      vce_lines.rainbow_line_format = 1;
      king_chroma_key_rainbow_line();
      std::memcpy(result[i], vce_lines.rainbow_line, sizeof start);
      ASSERT_EQ(std::memcmp(result[0], result[i], sizeof start), 0) << paths[i].name << " round " << round;
    }
    // A keyed pixel becomes 0 as a whole, tag included; pixels that were 0 before are not counted.
    for (int x = 0; x < LINE_PIXELS; x++) keyed += result[0][x] == 0 && start[x] != 0;
  }
  EXPECT_GT(keyed, 1000);
}

TEST_F(RainbowVectorTest, RasterLinesFollowTheScrollAtEveryPosition) {
  uint32_t palette[256];
  for (uint32_t i = 0; i < 256; i++) palette[i] = 0x010203 * i;
  rainbow_write16(0x204, 1);
  for (int32_t format : {RAINBOW_FORMAT_YUV, RAINBOW_FORMAT_PALETTE}) {
    for (bool wrap : {false, true}) {
      rainbow_write16(0x204, wrap ? 3 : 1);
      for (uint32_t s = 0; s < 512; s++) {
        rainbow_write8(0x200, uint8_t(s));
        rainbow_write8(0x202, uint8_t(s >> 8));
        const uint32_t which = rainbow.DecodeBufferWhichRead;
        rainbow.DecodeFormat[which] = format;
        rainbow.RasterReadPos = s % 15;
        // Taken before the fetch, which may move the read position on.
        const uint32_t row = rainbow.RasterReadPos;
        uint32_t *yuv = rainbow_yuv_block(which) + row * RAINBOW_LINE_PIXELS;
        uint8_t *indices = rainbow.DecodeBuffer[which] + row * RAINBOW_LINE_PIXELS;
        // Each pixel encodes its own x and the scroll. As 7 is odd, the 256 indices of a palette
        // line are all different, so exactly one of them is 0.
        for (uint32_t x = 0; x < 256; x++) {
          if (format == RAINBOW_FORMAT_YUV)
            yuv[x] = 0x10000 * x + s;
          else
            indices[x] = uint8_t(x * 7 + s);
        }
        uint32_t line[256];
        ASSERT_EQ(rainbow_fetch_raster(line, TAG, palette), format);
        for (uint32_t x = 0; x < 256; x++) {
          // Without wrap the position has nine bits and 256 to 511 is empty: at scroll 300, x 0
          // shows nothing and x 212 shows entry 0. With wrap, x 0 shows entry 44.
          const uint32_t u = wrap ? (s + x) & 0xFF : (s + x) & 0x1FF;
          uint32_t want = 0;
          if (u < 256 && format == RAINBOW_FORMAT_YUV) want = (0x10000 * u + s) | TAG;
          // Index 0 is transparent and gives plain 0 without the tag, whereas a YUV pixel is
          // tagged even when its value is 0.
          if (u < 256 && format == RAINBOW_FORMAT_PALETTE && uint8_t(u * 7 + s) != 0)
            want = TAG | palette[uint8_t(u * 7 + s)];
          ASSERT_EQ(line[x], want) << "format " << format << " wrap " << wrap << " scroll " << s << " x " << x;
        }
        if (format == RAINBOW_FORMAT_YUV) {
          // The whole line must be cleared, including entries the scroll kept off the screen.
          for (uint32_t x = 0; x < 256; x++) ASSERT_EQ(yuv[x], 0u) << "a YUV line is cleared as it is read";
        }
      }
    }
  }
}

}  // namespace
