// RAINBOW: registers, the segment search, palette run lengths, the raster output, YUV blocks
// against an independently computed inverse DCT, skips, scale codes, concealment and the state.
#include "video/rainbow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/state.h"
#include "tests/support/king_fixture.h"
#include "tests/support/rainbow_encoder.h"
#include "video/king.h"
#include "video/king_internal.h"
#include "video/rainbow_internal.h"

namespace {

// Every visible pixel carries this tag, while a transparent palette pixel comes back as plain 0.
// That lets the tests tell a drawn pixel of value 0 (TAG | 0) from one that was not drawn.
constexpr uint32_t TAG = 0x70000000;

// Puts RAINBOW on top of the KING fixture. A test places bytes in KRAM with stream(), turns them
// into the read buffer with decode() and takes the lines out in order with fetch_line() or
// fetch_block(). All members are public because decoded_line(), a free function, uses stream() and
// palette.
class RainbowTest : public KingFixture {
 public:
  void SetUp() override {
    KingFixture::SetUp();
    // KING has to be up first, since the decoder reads its stream from KING's KRAM; TearDown goes
    // in the reverse order.
    ASSERT_TRUE(rainbow_init(false));
    rainbow_reset();
    rainbow_write16(0x204, 1);  // decoding on
    // Each entry is distinct and none is 0, entry 0 included (0x0101), so a pixel of colour 0 that
    // reads back as 0 was left transparent and not looked up.
    for (uint32_t i = 0; i < 256; i++) palette[i] = 0x10000 * i + 0x0101;
  }
  void TearDown() override {
    rainbow_close();
    KingFixture::TearDown();
  }
  // The stream at KRAM byte 0 (page 0), read from its start.
  static void stream(const std::vector<uint8_t> &bytes) {
    // The whole 64 KiB page is cleared so that the segment search cannot run into what is left of
    // an earlier, longer stream.
    std::memset(king->KRAM[0], 0, 65536);
    for (size_t i = 0; i < bytes.size(); i++) {
      uint16_t &w = king->KRAM[0][i / 2];
      // The even byte goes into the low half of the word and the odd byte into the high half:
      // 0xFF, 0xF0 become the word 0xF0FF.
      w = (i & 1) ? uint16_t((w & 0x00FF) | bytes[i] << 8) : uint16_t((w & 0xFF00) | bytes[i]);
    }
    // Decoding moves this position on, so it is rewound for tests that load several streams.
    king->RAINBOWKRAMReadPos = 0;
  }
  // Decodes one block and makes it the read buffer.
  static void decode(bool first = true, bool skip = false) {
    rainbow_decode_block(first, skip);
    // A block is decoded into the buffer that is not being shown, so without the swap fetch_line()
    // would still return the previous block.
    rainbow_swap_buffers();
  }
  std::vector<uint32_t> fetch_line() {
    // The filler makes a pixel that the fetch leaves unwritten fail the comparison instead of
    // passing as blank.
    std::vector<uint32_t> line(256, 0xDEADBEEF);
    last_format = rainbow_fetch_raster(line.data(), TAG, palette);
    return line;
  }
  // The 16 lines of the read buffer.
  std::vector<std::vector<uint32_t>> fetch_block() {
    std::vector<std::vector<uint32_t>> lines;
    // Each fetch advances the raster position by one line, so this uses the block up; one more
    // fetch finds no block.
    for (int y = 0; y < 16; y++) lines.push_back(fetch_line());
    return lines;
  }
  uint32_t palette[256];
  int32_t last_format = 0;
};

// ---- Registers ----

TEST_F(RainbowTest, HScrollTakesOneByteLaneAndOtherRegistersTheLowHalf) {
  // At 0x200 only the low byte counts, so the 0x01 of 0x0123 is lost. The ninth bit comes from
  // 0x202, giving 0x123.
  rainbow_write16(0x200, 0x0123);
  EXPECT_EQ(rainbow.HScroll, 0x23);
  rainbow_write16(0x202, 0x0001);
  EXPECT_EQ(rainbow.HScroll, 0x123);
  rainbow_write8(0x202, 0xFF);
  // Only bit 0 of the byte written to 0x202 is kept: 0xFF gives 0x100 above the old 0x23, so the
  // value remains 0x123.
  EXPECT_EQ(rainbow.HScroll, 0x1FF & 0xFF23);
  rainbow_write16(0x20A, 0x1234);  // address bit 1: ignored
  EXPECT_EQ(rainbow.NullRunY, 0);
  rainbow_write8(0x209, 0x12);
  rainbow_write8(0x208, 0x90);
  rainbow_write8(0x20A, 0x55);  // byte 2: nowhere
  EXPECT_EQ(rainbow.NullRunY, 0x1290);
  rainbow_write16(0x20C, 0x80);
  rainbow_write16(0x210, 0x7F);
  // Each component is the low byte of its register minus 0x80, wrapping within its own byte: 0x90
  // gives 0x10, 0x80 gives 0x00 and 0x7F gives 0xFF. The 0x12 in the high byte of NullRunY has no
  // effect.
  EXPECT_EQ(rainbow.null_run_color, 0x1000FFu);
  rainbow_write16(0x214, 0xBEEF);
  EXPECT_EQ(rainbow.HSync, 0xBEEF);
}

// ---- Palette blocks and the segment search ----

TEST_F(RainbowTest, PaletteRunsFillTheBlockInOrder) {
  // After 0xFF and the kind byte come two length bytes, which count themselves: 5 means three
  // bytes of data. Kinds 0xF0 to 0xF3 give the colour the top 4 to 7 bits of a run byte and the
  // run the rest. In the first case 0x31 is colour 3 once; 0x20 is colour 2 with run field 0, so
  // the next byte, 5, plus 1 gives 6 pixels. In the third, 0x27 of kind 0xF1 is colour 4 with run
  // 7.
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    std::vector<std::pair<uint8_t, uint32_t>> runs;  // expected from pixel 0 on
  } cases[] = {
      {"a short run, then a zero run field and a run byte", {0xFF, 0xF0, 0, 5, 0x31, 0x20, 0x05}, {{3, 1}, {2, 6}}},
      {"0xFF: the top colour with a full run, the next byte dropped", {0xFF, 0xF3, 0, 5, 0xFF, 0x00, 0x03},
       {{0x7F, 1}, {1, 1}}},
      {"junk and a too-short 0xF8 segment are passed over", {0x12, 0x34, 0xFF, 0xF8, 0, 2, 0x55, 0xFF, 0xF1, 0, 3, 0x27},
       {{4, 7}}},
      {"a run byte of 0xFF drops one more byte: 256 pixels", {0xFF, 0xF2, 0, 6, 0x50, 0xFF, 0x99, 0x43}, {{20, 256}, {16, 3}}},
  };
  // The order of the cases matters. The two buffers alternate and keep their old content, so the
  // third case decodes over the first and the fourth over the second. The pixel after the last run
  // has to lie beyond what the earlier case wrote: 7 against 7 pixels, 259 against 2.
  for (const Case &c : cases) {
    stream(c.bytes);
    decode();
    const std::vector<std::vector<uint32_t>> block = fetch_block();
    uint32_t x = 0;
    for (auto [colour, length] : c.runs) {
      for (uint32_t i = 0; i < length; i++, x++)
        ASSERT_EQ(block[x / 256][x % 256], TAG | palette[colour]) << c.name << " pixel " << x;
    }
    EXPECT_EQ(block[x / 256][x % 256], 0u) << c.name << ": the block buffer's old content (0)";
  }
}

TEST_F(RainbowTest, EncodedPaletteSegmentsOfEveryRunWidthRoundTrip) {
  std::mt19937 rng(108);
  for (int k = 0; k < 4; k++) {
    std::vector<std::pair<uint8_t, uint32_t>> runs;
    std::vector<uint8_t> pixels;
    while (pixels.size() < 4096) {
      // Kind k has 4 + k colour bits, so colours stay below 16 for k = 0 and below 128 for k = 3.
      const uint8_t colour = uint8_t(rng() % (256u >> (4 - k)));
      // About one run in four may be up to 600 pixels long, more than the 256 a single run can
      // hold; the others stay at 20 or less to exercise the short form.
      uint32_t length = 1 + rng() % (rng() % 4 == 0 ? 600 : 20);
      // The last run is cut so that the runs add up to exactly one block, 16 lines of 256 pixels.
      if (pixels.size() + length > 4096) length = uint32_t(4096 - pixels.size());
      runs.push_back({colour, length});
      pixels.insert(pixels.end(), length, colour);
    }
    stream(rainbow_palette_segment(k, runs));
    decode();
    const std::vector<std::vector<uint32_t>> block = fetch_block();
    for (uint32_t x = 0; x < 4096; x++) {
      // Colour 0 is transparent: it gives 0 without the tag, although palette[0] is not 0.
      const uint32_t want = pixels[x] ? TAG | palette[pixels[x]] : 0;
      ASSERT_EQ(block[x / 256][x % 256], want) << "kind " << k << " pixel " << x;
    }
  }
}

TEST_F(RainbowTest, NoSegmentWithinTheBudgetBlanksTheRestOfTheTransfer) {
  // The valid segment behind the junk would show colour 5 if the search went on past its budget,
  // so a blank line proves that it gave up.
  std::vector<uint8_t> junk(600, 0x11);
  std::vector<uint8_t> good = rainbow_palette_segment(0, {{5, 4096}});
  junk.insert(junk.end(), good.begin(), good.end());
  stream(junk);
  decode(true);
  // The flag outlives the block. It blocks the search for later blocks until one is decoded as the
  // first of a transfer.
  EXPECT_TRUE(rainbow.scan_failed);
  EXPECT_EQ(fetch_line()[0], 0u);
  EXPECT_EQ(last_format, 0);
  // A later block of the same transfer does not search, even with a segment right there.
  stream(good);
  decode(false);
  EXPECT_EQ(fetch_line()[0], 0u);
  // The next transfer searches again.
  stream(good);
  decode(true);
  EXPECT_EQ(fetch_line()[0], TAG | palette[5]);
}

// ---- Raster output ----

TEST_F(RainbowTest, HScrollShiftsTheLineWithAndWithoutWrap) {
  // Line 0: pixel x has colour x & 0x7F (1 for 0), as 7-bit colours of kind 0xF3.
  auto colour = [](int x) { return (x & 0x7F) ? uint8_t(x & 0x7F) : uint8_t(1); };
  std::vector<std::pair<uint8_t, uint32_t>> runs;
  for (int x = 0; x < 256; x++) runs.push_back({colour(x), 1});
  for (int y = 1; y < 16; y++) runs.push_back({9, 256});
  for (bool wrap : {false, true}) {
    stream(rainbow_palette_segment(3, runs));
    decode();
    // Bit 1 selects wrapping; bit 0 has to stay set to keep decoding on.
    rainbow_write16(0x204, wrap ? 3 : 1);
    rainbow_write16(0x200, 0xF0);
    rainbow_write16(0x202, 0x01);  // 0x1F0
    const std::vector<uint32_t> line = fetch_line();
    for (int x = 0; x < 256; x++) {
      // A scroll of 0x1F0 is 16 short of 512. Without wrap, x = 0 to 15 are blank and x = 16 shows
      // pixel 0. With wrap, only the low 8 bits count, so x = 0 shows pixel 240 and x = 16 again
      // shows pixel 0.
      const int source = wrap ? (0x1F0 + x) & 0xFF : 0x1F0 + x - 512;
      const uint32_t want = source < 0 ? 0 : TAG | palette[colour(source)];
      ASSERT_EQ(line[x], want) << (wrap ? "wrap" : "no wrap") << " x " << x;
    }
  }
}

TEST_F(RainbowTest, YuvLinesShowOncePaletteLinesStayAndTheSixteenthFetchEndsTheBlock) {
  RainbowYuvBlock b;
  b.macroblocks.push_back(RainbowMacroblock{});
  // One entry is enough for the whole block, since its skip run covers all 16 macroblocks.
  b.macroblocks[0].skip_run = 16;
  rainbow_write16(0x208, 0x90);
  stream(rainbow_yuv_segment(b));
  decode();
  EXPECT_EQ(fetch_line()[0], TAG | 0x108080u);  // the null-run colour: Y 0x90 - 0x80, U and V -0x80
  EXPECT_EQ(last_format, 1);
  // Rewinding the raster position by hand reads the same line again, which shows whether the fetch
  // cleared it.
  rainbow.RasterReadPos = 0;
  // YUV pixels get the tag whatever their value, so a cleared line reads as TAG and not as 0.
  EXPECT_EQ(fetch_line()[0], TAG | 0u) << "a YUV line is blank the second time";
  stream(rainbow_palette_segment(0, {{3, 4096}}));
  decode();
  EXPECT_EQ(fetch_line()[0], TAG | palette[3]);
  rainbow.RasterReadPos = 0;
  EXPECT_EQ(fetch_line()[0], TAG | palette[3]) << "a palette line is not cleared";
  // With the fetch above, these 15 make up the 16 lines. The next fetch has no block left and
  // returns format -1 with untagged zeros.
  for (int y = 1; y < 16; y++) fetch_line();
  EXPECT_EQ(last_format, 0);
  EXPECT_EQ(fetch_line(), std::vector<uint32_t>(256, 0));
  EXPECT_EQ(last_format, -1);
}

// ---- YUV blocks ----

// Four times the inverse DCT of the coefficients (each sample rounded to the nearest integer).
std::vector<double> reference_idct(const int32_t *c) {
  std::vector<double> out(64);
  for (int y = 0; y < 8; y++) {
    for (int x = 0; x < 8; x++) {
      double sum = 0;
      for (int v = 0; v < 8; v++) {
        for (int u = 0; u < 8; u++) {
          const double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
          sum += cu * cv * c[8 * v + u] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
        }
      }
      // The textbook formula has a factor of 1/4, which the factor of four cancels. A lone DC
      // coefficient of 8 gives 8 x 0.5 = 4 in every sample.
      out[8 * y + x] = sum;  // 4 x (1/4) x sum
    }
  }
  return out;
}

TEST_F(RainbowTest, InverseTransformIsFourTimesTheTextbookOne) {
  std::mt19937 rng(120);
  for (int round = 0; round < 200; round++) {
    int32_t c[64] = {};
    const int count = 1 + int(rng() % 12);
    // Up to 12 coefficients are set; a position drawn twice keeps the later value.
    for (int i = 0; i < count; i++) c[rng() % 64] = int32_t(rng() % 801) - 400;
    if (round == 0) std::memset(c, 0, sizeof c), c[0] = 8;
    const std::vector<double> want = reference_idct(c);
    int32_t got[64];
    // The transform works in place, so it gets a copy.
    std::memcpy(got, c, sizeof c);
    rainbow_idct8x8(got);
    for (int i = 0; i < 64; i++) ASSERT_NEAR(got[i], want[i], 1.5) << "round " << round << " sample " << i;
  }
}

TEST_F(RainbowTest, InverseTransformOfHugeCoefficientsWrapsWithoutUndefinedBehaviour) {
  int32_t c[64];
  for (int i = 0; i < 64; i++) c[i] = (i & 1) ? INT32_MAX : INT32_MIN;
  rainbow_idct8x8(c);  // under the sanitizers: any signed overflow would stop the test
  SUCCEED();
}

// A macroblock whose six blocks hold the given levels; the quantisers are chosen per test.
RainbowMacroblock macroblock(int dc_y0, int dc_y1, int dc_y2, int dc_y3, int dc_u, int dc_v) {
  RainbowMacroblock mb;
  // Luminance blocks run down the columns: 0 is top left, 1 bottom left, 2 top right and 3 bottom
  // right.
  const int dc[6] = {dc_y0, dc_y1, dc_y2, dc_y3, dc_u, dc_v};
  for (int b = 0; b < 6; b++) mb.levels[b][0] = int16_t(dc[b]);
  return mb;
}

uint32_t yuv(int y, int u, int v) {
  auto c = [](int s) { return uint32_t(s < 0 ? 0 : s > 255 ? 255 : s); };
  // Components are clamped after the offset of 128 is added: yuv(128, -127, 128) is 256, 1 and
  // 256, which packs to 0xFF01FF.
  return c(y + 128) << 16 | c(u + 128) << 8 | c(v + 128);
}

TEST_F(RainbowTest, FlatBlocksLandInTheirQuartersWithSharedChroma) {
  RainbowYuvBlock b;
  b.with_tables = true;
  for (int i = 0; i < 64; i++) b.quant_luma[i] = 4, b.quant_chroma[i] = 2;
  // The chroma DC entry differs from the rest of its table, so the flat chroma values prove that
  // entry 0 is the one applied.
  b.quant_chroma[0] = 6;
  for (int m = 0; m < 16; m++) b.macroblocks.push_back(macroblock(2, -3, 5, 7 + m, -4, 9));
  stream(rainbow_yuv_segment(b));
  decode();
  const std::vector<std::vector<uint32_t>> block = fetch_block();
  // Sample of a flat block: (level x q + 1) >> 1.
  for (int m = 0; m < 16; m++) {
    for (int r = 0; r < 16; r++) {
      for (int k = 0; k < 16; k++) {
        const int level = r < 8 ? (k < 8 ? 2 : 5) : (k < 8 ? -3 : 7 + m);
        // The shift rounds down for negative values too: -4 x 6 + 1 = -23 gives -12, and 9 x 6 + 1
        // = 55 gives 27.
        const uint32_t want = yuv((level * 4 + 1) >> 1, (-4 * 6 + 1) >> 1, (9 * 6 + 1) >> 1);
        ASSERT_EQ(block[r][16 * m + k], TAG | want) << "macroblock " << m << " row " << r << " column " << k;
      }
    }
  }
  EXPECT_EQ(block[0][0], TAG | yuv(4, -12, 27)) << "d = 2 with q = 4: every sample 4, Y 132";
}

TEST_F(RainbowTest, CoefficientsFollowTheZigZagScanAndNaturalOrderTables) {
  std::mt19937 rng(3120);
  RainbowYuvBlock b;
  b.with_tables = true;
  // Neighbouring entries differ in both tables, so a table read in scan order instead of natural
  // order would scale the coefficients wrongly.
  for (int i = 0; i < 64; i++) b.quant_luma[i] = uint8_t(1 + i % 7), b.quant_chroma[i] = uint8_t(1 + (i * 5) % 9);
  for (int m = 0; m < 16; m++) {
    RainbowMacroblock mb;
    for (int blk = 0; blk < 6; blk++)
      for (int n = 0; n < 6; n++) mb.levels[blk][rng() % 64] = int16_t(int(rng() % 61) - 30);
    b.macroblocks.push_back(mb);
  }
  stream(rainbow_yuv_segment(b));
  decode();
  const std::vector<std::vector<uint32_t>> block = fetch_block();
  int worst = 0;
  for (int m = 0; m < 16; m++) {
    std::vector<double> samples[6];
    for (int blk = 0; blk < 6; blk++) {
      int32_t c[64];
      const uint8_t *q = blk < 4 ? b.quant_luma : b.quant_chroma;
      // Levels and tables share the natural index here; the zig-zag order exists only in the
      // stream.
      for (int i = 0; i < 64; i++) c[i] = b.macroblocks[m].levels[blk][i] * q[i];
      samples[blk] = reference_idct(c);
    }
    for (int r = 0; r < 16; r++) {
      for (int k = 0; k < 16; k++) {
        const int quarter = (r < 8 ? 0 : 1) + (k < 8 ? 0 : 2);
        const double y = samples[quarter][8 * (r & 7) + (k & 7)] + 128;
        // One 8 x 8 chroma block serves all 16 x 16 pixels, so each of its samples covers a 2 x 2
        // square.
        const double u = samples[4][8 * (r / 2) + k / 2] + 128, v = samples[5][8 * (r / 2) + k / 2] + 128;
        const uint32_t got = block[r][16 * m + k];
        const double want[3] = {y, u, v};
        for (int ch = 0; ch < 3; ch++) {
          const double clamped = want[ch] < 0 ? 0 : want[ch] > 255 ? 255 : want[ch];
          const int g = int((got >> (16 - 8 * ch)) & 0xFF);
          // The decoder rounds to integers while the reference does not, so a small difference is
          // allowed on each channel.
          const int diff = int(std::fabs(g - clamped) + 0.5);
          worst = diff > worst ? diff : worst;
          ASSERT_LE(diff, 2) << "macroblock " << m << " row " << r << " column " << k << " channel " << ch;
        }
      }
    }
  }
}

TEST_F(RainbowTest, SkipRunsFillTheNullRunColourAndResetThePredictors) {
  rainbow_write16(0x208, 0xA0);
  rainbow_write16(0x20C, 0x70);
  rainbow_write16(0x210, 0x80);
  // Built from the three registers less 0x80: 0x20, then 0x70 - 0x80 wrapping to 0xF0, then 0.
  const uint32_t null_run = 0x20F000;
  RainbowYuvBlock b;
  b.with_tables = true;
  for (int i = 0; i < 64; i++) b.quant_luma[i] = b.quant_chroma[i] = 2;
  RainbowMacroblock skip3;
  skip3.skip_run = 3;
  RainbowMacroblock skip13;
  skip13.skip_run = 13;  // runs past the 16th macroblock: only 11-15 are filled
  // Macroblock 0 is coded, 1 to 3 are skipped, 4 is coded and the last run covers 5 to 15, its
  // surplus of two being dropped. If the decoder kept the DC of 10 across the gap, macroblock 4
  // would come out at 30 instead of 20.
  b.macroblocks = {macroblock(10, 10, 10, 10, 0, 0), skip3, macroblock(20, 20, 20, 20, 5, 5), skip13};
  stream(rainbow_yuv_segment(b));
  decode();
  const std::vector<uint32_t> line = fetch_line();
  for (int m = 0; m < 16; m++) {
    const uint32_t want = m == 0 ? yuv(10, 0, 0) : m == 4 ? yuv(20, 5, 5) : null_run;
    EXPECT_EQ(line[16 * m + 3], TAG | want) << "macroblock " << m;
  }
}

TEST_F(RainbowTest, WithSkipTheStreamIsReadAlikeButOnlySkippedMacroblocksAreWritten) {
  RainbowYuvBlock first, second;
  first.with_tables = true;
  for (int i = 0; i < 64; i++) first.quant_luma[i] = first.quant_chroma[i] = 3;
  RainbowMacroblock skip2;
  skip2.skip_run = 2;
  first.macroblocks = {skip2};
  for (int m = 2; m < 16; m++) first.macroblocks.push_back(macroblock(m, -m, 2 * m, 1, 3, -3));
  // One AC coefficient makes sure that the skipping decoder also reads past AC codes correctly.
  first.macroblocks[5].levels[0][9] = 11;
  for (int m = 0; m < 16; m++) second.macroblocks.push_back(macroblock(7, 7, 7, 7, 1, 1));
  std::vector<uint8_t> s = rainbow_yuv_segment(first), t = rainbow_yuv_segment(second);
  s.insert(s.end(), t.begin(), t.end());
  // The pattern marks memory the decoder does not touch. Buffer 1 is the target because buffer 0
  // is the read buffer after a reset.
  std::memset(rainbow.DecodeBuffer[1], 0x33, RAINBOW_BUFFER_BYTES);
  stream(s);
  rainbow_decode_block(true, true);  // into buffer 1, with skip
  const uint32_t *written = rainbow_yuv_block(1);
  EXPECT_EQ(written[0], 0x808080u) << "a skipped macroblock is filled";
  EXPECT_EQ(written[16 * 2], 0x33333333u) << "a coded macroblock is not";
  // Reading goes on where the first segment ended, and without a swap the target is still buffer
  // 1. The second segment brings no tables, so the right colour below shows that both the read
  // position and the tables of 3 were kept.
  rainbow_decode_block(false, false);  // the next segment, into buffer 1 again
  EXPECT_EQ(written[16 * 5 + 3], yuv((7 * 3 + 1) >> 1, (3 + 1) >> 1, (3 + 1) >> 1));
}

TEST_F(RainbowTest, ScaleCodesRescaleFromTheBaseTablesAndTrailingOnesCarryOver) {
  RainbowYuvBlock b;
  b.with_tables = true;
  for (int i = 0; i < 64; i++) b.quant_luma[i] = 40, b.quant_chroma[i] = 100;
  b.quant_chroma[0] = 255;
  b.macroblocks.push_back(macroblock(1, 1, 1, 1, 1, 1));
  b.macroblocks[0].scale = 6;  // luma 40 x 6 / 4 = 60; chroma DC 255 / 4 = 63
  for (int m = 1; m < 16; m++) b.macroblocks.push_back(macroblock(1, 1, 1, 1, 1, 1));
  // The code follows the last macroblock, so the picture still shows scale 6 while the tables left
  // behind are those of scale 0.
  b.trailing_scales = {0};
  stream(rainbow_yuv_segment(b));
  decode();
  // A luminance level of 1 x 60 gives sample 30, and a chroma level of 1 x 63 gives 32. The chroma
  // DC entry ignores the 6 and is always a quarter of its base value.
  EXPECT_EQ(fetch_line()[0], TAG | yuv((60 + 1) >> 1, (63 + 1) >> 1, (63 + 1) >> 1));
  EXPECT_EQ(rainbow.quant_luma[5], 1u) << "scale 0: every entry 1";
  EXPECT_EQ(rainbow.quant_chroma[7], 1u);
  EXPECT_EQ(rainbow.quant_chroma[0], 63u) << "except the chroma DC entry";
}

TEST_F(RainbowTest, EveryByteAfterA0xFFIsDroppedAndStreamsStayAligned) {
  RainbowYuvBlock b;
  b.with_tables = true;
  for (int i = 0; i < 64; i++) b.quant_luma[i] = b.quant_chroma[i] = 1;
  // DC differences of 255 are eight one bits after their size code: 0xFF bytes in the payload.
  for (int m = 0; m < 16; m++) b.macroblocks.push_back(macroblock(255, 0, 255, 0, -255, 255));
  const std::vector<uint8_t> s = rainbow_yuv_segment(b);
  int ff = 0;
  // The count starts after the 4 header bytes and the two tables of 64 bytes, so only pairs in the
  // coded data are counted.
  for (size_t i = 4 + 128; i + 1 < s.size(); i++) ff += s[i] == 0xFF && s[i + 1] == 0x00;
  // Guards the test itself: without enough such pairs, the checks below would pass without
  // exercising the dropped byte.
  ASSERT_GT(ff, 8);
  stream(s);
  decode();
  const std::vector<uint32_t> line = fetch_line();
  for (int m = 0; m < 16; m++) {
    // Columns 0 and 8 lie in the two upper quarters, both of level 255: (255 + 1) >> 1 = 128,
    // which clamps to 255 after the offset. One misread bit would upset the macroblocks that
    // follow.
    EXPECT_EQ(line[16 * m], TAG | yuv(128, -127, 128)) << m;
    EXPECT_EQ(line[16 * m + 8], TAG | yuv(128, -127, 128)) << m;
  }
  EXPECT_EQ(rainbow.decode_errors, 0);
}

TEST_F(RainbowTest, AnAcRunPastTheLastCoefficientEndsTheBlockAndKeepsTheStreamAligned) {
  RainbowYuvBlock b;
  b.with_tables = true;
  for (int i = 0; i < 64; i++) b.quant_luma[i] = b.quant_chroma[i] = 1;
  for (int m = 0; m < 16; m++) b.macroblocks.push_back(macroblock(4, 4, 4, 4, 0, 0));
  // Natural index 47 is scan position 60; a run of 15 after it passes 63.
  b.macroblocks[3].levels[0][47] = 2;
  // Copied after the coefficient is set but before the flag, so the two streams differ only in the
  // run that goes too far.
  RainbowYuvBlock plain = b;
  b.macroblocks[3].luma0_run_past_end = true;
  stream(rainbow_yuv_segment(b));
  decode();
  const std::vector<std::vector<uint32_t>> got = fetch_block();
  stream(rainbow_yuv_segment(plain));
  decode();
  const std::vector<std::vector<uint32_t>> want = fetch_block();
  EXPECT_EQ(got, want);
}

// ---- Concealment ----

// A macroblock whose luminance alternates column by column: activity far above 59.
RainbowMacroblock striped() {
  RainbowMacroblock mb = macroblock(0, 0, 0, 0, 0, 0);
  // Index 7 is row 0, column 7 of the coefficients. The DC stays 0, so only the activity sets the
  // macroblock apart.
  for (int b = 0; b < 4; b++) mb.levels[b][7] = 60;  // the highest horizontal frequency
  return mb;
}

RainbowYuvBlock picture(const std::vector<int> &damaged, int base_level) {
  RainbowYuvBlock b;
  b.with_tables = true;
  for (int i = 0; i < 64; i++) b.quant_luma[i] = b.quant_chroma[i] = 4;
  for (int m = 0; m < 16; m++) {
    bool bad = false;
    for (int d : damaged) bad = bad || d == m;
    // Clean macroblocks differ in level by their position, so a patched one reveals which
    // neighbour it was copied from. With a quantiser of 4, level n gives sample 2n.
    b.macroblocks.push_back(bad ? striped() : macroblock(base_level + m, base_level + m, base_level + m, base_level + m, 0, 0));
  }
  return b;
}

std::vector<uint32_t> decoded_line(RainbowTest &t, const RainbowYuvBlock &b) {
  t.stream(rainbow_yuv_segment(b));
  // Each call decodes the first block of a transfer, so successive calls in a test share history
  // slot 0. The tag of 0 lets the result be compared with yuv() directly.
  rainbow_decode_block(true, false);
  rainbow_swap_buffers();
  std::vector<uint32_t> line(256);
  rainbow_fetch_raster(line.data(), 0, t.palette);
  return line;
}

TEST_F(RainbowTest, DamagedMacroblocksArePatchedFromTheLeftUntilAHistorySlotFills) {
  // 2 and 5 damaged: the gap 3-4 is taken as damaged too; all come from macroblock 1.
  std::vector<uint32_t> line = decoded_line(*this, picture({2, 5}, 1));
  // Level 2 with quantiser 4 gives sample 4, the value expected in macroblocks 1 to 5.
  const uint32_t mb1 = yuv(((1 + 1) * 4 + 1) >> 1, 0, 0);
  for (int m = 0; m < 16; m++) {
    const uint32_t want = (m >= 1 && m <= 5) ? mb1 : yuv(((1 + m) * 4 + 1) >> 1, 0, 0);
    EXPECT_EQ(line[16 * m + 1], want) << "macroblock " << m;
  }
  // 2 and 6: the three clean ones between stay.
  line = decoded_line(*this, picture({2, 6}, 1));
  EXPECT_EQ(line[16 * 4 + 1], yuv(((1 + 4) * 4 + 1) >> 1, 0, 0));
  // Macroblock 6 takes its left neighbour, 5, so its level is 1 + 5 and not that of macroblock 1.
  EXPECT_EQ(line[16 * 6 + 1], yuv(((1 + 5) * 4 + 1) >> 1, 0, 0));
  // Damage at macroblock 0 with no history: the null-run colour.
  line = decoded_line(*this, picture({0, 1}, 1));
  // Macroblock 0 has no left neighbour to copy, and macroblock 1 ends up with the same colour. The
  // null-run registers are still 0, so each component is 0 - 0x80, which wraps to 0x80.
  EXPECT_EQ(line[0], 0x808080u);
  EXPECT_EQ(line[16 + 5], 0x808080u);
  // A clean block fills slot 0; a damaged one there afterwards is replaced whole.
  const std::vector<uint32_t> clean = decoded_line(*this, picture({}, 20));
  line = decoded_line(*this, picture({7}, 1));
  // The base levels are 20 and 1, so equality means that the undamaged macroblocks were replaced
  // from history as well. This case comes last because a filled slot would hide the patching from
  // the left.
  EXPECT_EQ(line, clean);
}

TEST_F(RainbowTest, AShortSegmentIsReplacedFromHistoryEvenWhenItLooksClean) {
  const std::vector<uint32_t> clean = decoded_line(*this, picture({}, 30));
  RainbowYuvBlock short_block = picture({}, 2);
  // The block is flat and shows no suspicious activity; only the errors from running out of data
  // can give it away.
  short_block.drop_payload_bytes = 40;
  const std::vector<uint32_t> line = decoded_line(*this, short_block);
  EXPECT_GT(rainbow.decode_errors, 8);
  EXPECT_EQ(line, clean);
}

TEST_F(RainbowTest, AFlatBlockIsNeverDamaged) {
  RainbowYuvBlock flat = picture({}, 0);
  // Only the tables of picture() are kept; every macroblock gets the same levels.
  for (RainbowMacroblock &mb : flat.macroblocks) mb = macroblock(50, 50, 50, 50, 9, 9);
  decoded_line(*this, flat);
  // Only a block taken as clean fills its history slot, so the flag shows the verdict without
  // looking at pixels.
  EXPECT_TRUE(rainbow.history_valid[0]);
}

// ---- Lifecycle and state ----

TEST_F(RainbowTest, DecodingWhileDisabledSaysSoOncePerTransfer) {
  rainbow_write16(0x204, 0);
  // The segment is valid, so an unmoved read position can only come from decoding being off.
  stream(rainbow_palette_segment(0, {{3, 4096}}));
  testing::internal::CaptureStdout();
  rainbow_decode_block(true, false);
  rainbow_decode_block(false, false);
  rainbow_decode_block(false, false);
  rainbow_decode_block(true, false);
  const std::string out = testing::internal::GetCapturedStdout();
  // Four calls give two messages: the two with first set report, the two later blocks stay silent.
  EXPECT_EQ(out, "Rainbow decode when disabled!!\nRainbow decode when disabled!!\n");
  EXPECT_EQ(king->RAINBOWKRAMReadPos, 0u) << "nothing is read";
  EXPECT_EQ(rainbow.DecodeFormat[1], -1);
}

TEST_F(RainbowTest, ALoadedStateIsBroughtIntoRange) {
  rainbow.RasterReadPos = 1000;
  rainbow.DecodeBufferWhichRead = 7;
  rainbow.DecodeFormat[0] = 5;
  rainbow.DecodeFormat[1] = -9;
  rainbow.HScroll = 0xFFFF;
  rainbow.NullRunY = 0x90;
  StateBuffer s{};
  ASSERT_TRUE(rainbow_save_load(&s, 0));
  // NullRunY was set directly, without a register write, so the colour was not updated before the
  // save. Finding 0x108080 after the load proves that it is worked out again from the registers.
  rainbow.null_run_color = 0;
  // The load has to start at the beginning of what the save wrote.
  s.pos = 0;
  ASSERT_TRUE(rainbow_save_load(&s, 1));
  // The position is reduced to 4 bits, so 1000 becomes 8. In the same way buffer 7 becomes 1,
  // while the unknown formats 5 and -9 turn into -1, no block.
  EXPECT_EQ(rainbow.RasterReadPos, 1000u & 15);
  EXPECT_EQ(rainbow.DecodeBufferWhichRead, 1u);
  EXPECT_EQ(rainbow.DecodeFormat[0], -1);
  EXPECT_EQ(rainbow.DecodeFormat[1], -1);
  EXPECT_EQ(rainbow.HScroll, 0x1FF);
  EXPECT_EQ(rainbow.null_run_color, 0x108080u);
  std::vector<uint32_t> line(256);
  rainbow_fetch_raster(line.data(), TAG, palette);  // in range: no out-of-bounds read
  state_buffer_free(&s);
}

}  // namespace
