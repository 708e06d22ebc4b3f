// BG0's affine line, with its SSE2 loop and with the scalar one, against a pixel-by-pixel model of
// the transform over random KRAM, modes (tiles and bitmaps), screen sizes (in and out of range),
// wrap, matrices, centres and scrolls.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "tests/support/king_fixture.h"
#include "video/king.h"
#include "video/king_bg_pixels.h"
#include "video/king_internal.h"
#include "video/vce.h"
#include "video/vce_internal.h"

namespace {

using KingAffineRandomTest = KingFixture;

// half is 0 or 0x20000 and is joined after the address is masked, so a base plus offset that runs
// past the end wraps inside its own half of KRAM.
uint16_t kram_word(uint32_t half, uint32_t address) { return king_page(PAGE_BG)[half | (address & KRAM_HALF_MASK)]; }

// The line as KING fetches it, one pixel at a time straight from the formulas.
void model_line(uint32_t *line) {
  const KingState &k = *king;
  const uint32_t mode = k.bgmode & 7;
  const bool tiles = (k.bgmode & 8) != 0;
  const uint32_t sw = (k.BGSize[0] >> 4) & 0xF, sh = k.BGSize[0] & 0xF;
  // Size fields are exponents of two: 3 to 10 stand for 8 to 1024 pixels, and any other value
  // counts as 3.
  const bool width_valid = sw >= 3 && sw <= 10;
  const uint32_t S = width_valid ? sw : 3, T = sh >= 3 && sh <= 10 ? sh : 3;
  const uint32_t columns = (1u << S) >> 3, rows = (1u << T) >> 3;
  const uint32_t bat_half = uint32_t(k.BGBATAddr[0] & 0x80) << 10, bat_base = uint32_t(k.BGBATAddr[0] & 0x7F) << 10;
  const uint32_t cg_half = uint32_t(k.BGCGAddr[0] & 0x80) << 10, cg_base = uint32_t(k.BGCGAddr[0] & 0x7F) << 10;
  const uint32_t K = BG_GROUP_WORDS[mode], bpp = BG_BITS_PER_PIXEL[mode];
  const uint32_t *palette = king_bg_palette(0);
  // Sign-extends 11 bits in unsigned arithmetic: 0x7FF gives 0x3FF - 0x400, which is -1 modulo
  // 2^32. The sums below stay unsigned too, because extreme matrices overflow 32 bits and signed
  // overflow is undefined.
  const auto ext11 = [](uint32_t value) { return ((value & 0x7FF) ^ 0x400) - 0x400; };
  const uint32_t cx = uint32_t(int32_t(k.BGAffinCenterX)), cy = uint32_t(int32_t(k.BGAffinCenterY));
  const uint32_t dx = ext11(k.BGXScroll[0]) - cx;
  const uint32_t dy = ext11(k.BGYScroll[0]) + uint32_t(vce.raster_counter - FIRST_VISIBLE_LINE) - cy;
  const uint32_t A = uint32_t(int32_t(k.BGAffinA)), C = uint32_t(int32_t(k.BGAffinC));
  // X and Y carry 8 fraction bits, so a matrix entry of 256 is 1.0. The start is the transform of
  // the line's first pixel; after that, one pixel to the right adds A to X and C to Y.
  uint32_t X = cx * 256u + A * dx + uint32_t(int32_t(k.BGAffinB)) * dy;
  uint32_t Y = cy * 256u + C * dx + uint32_t(int32_t(k.BGAffinD)) * dy;
  const bool wrap = k.BGScrollMode & 1;
  for (int x = 0; x < LINE_PIXELS; x++, X += A, Y += C) {
    // The signed shift rounds towards minus infinity: X = -1 gives u = -1 and column 0x1FFF, which
    // exceeds the 128 columns of the widest screen and so is blank without wrap.
    const int32_t u = int32_t(X) >> 8, v = int32_t(Y) >> 8;
    uint32_t column = uint32_t(u >> 3) & 0x1FFF, row = uint32_t(v >> 3) & 0x1FFF;
    if (wrap) {
      column &= columns - 1;
      row &= rows - 1;
    } else if (column >= columns || row >= rows) {
      continue;
    }
    // A bad width pins the row to 0, but a bad height does not. This comes after the range test,
    // so the true row still decides whether an unwrapped pixel shows.
    if (!width_valid) row = 0;
    const uint32_t p = uint32_t(u) & 7;
    const uint32_t word_index = p * bpp / 16;
    const uint32_t *pal = palette;
    uint32_t address;
    if (tiles) {
      const uint16_t entry = kram_word(bat_half, bat_base + row * columns + column);
      address = (entry & 0xFFFu) * 8 * K + (uint32_t(v) & 7) * K;
      if (mode == BG_MODE_2BIT) pal += (entry >> 12) * 4;
      if (mode == BG_MODE_4BIT) pal += (entry >> 12) * 16;
    } else {
      const uint32_t bitmap_line = width_valid ? uint32_t(v) & ((1u << T) - 1) : 0;
      address = ((bitmap_line << S) * bpp >> 4) + column * K;
    }
    const uint32_t word = kram_word(cg_half, cg_base + address + word_index);
    uint32_t colour, pixel;
    if (mode == BG_MODE_YUV) {
      colour = word >> 8;
      pixel = colour << 16 | (word & 0xF0) << 8 | (word & 0xF) << 4;
    } else {
      // The leftmost pixel sits in the highest bits: for 4-bit pixel 5, word_index is 20 / 16 = 1
      // and the shift is 16 - 4 - 4 = 8.
      const uint32_t shift = 16 - bpp - (p * bpp) % 16;
      colour = (word >> shift) & ((1u << bpp) - 1);
      pixel = pal[colour];
    }
    // Transparency depends on the colour number before the palette, or on Y alone in the YUV mode.
    // A skipped pixel keeps the 0 the caller cleared it to.
    if (colour) line[x] = pixel | 1u << LAYER_TAG_SHIFT;
  }
}

TEST_F(KingAffineRandomTest, EveryLineMatchesThePixelModel) {
  std::mt19937 rng(1219);
  for (uint32_t i = 0; i < 512; i++) vce.palette_table[i] = uint16_t(rng());
  vce_rebuild_palette_cache();
  for (int page = 0; page < 2; page++)
    for (uint32_t a = 0; a < 0x40000; a++) king->KRAM[page][a] = uint16_t(rng() % 4 ? rng() : 0);
  king->MPROGControl = 1;
  static uint32_t want[LINE_PIXELS];
  for (int trial = 0; trial < 1500; trial++) {
    king->bgmode = uint16_t((1 + rng() % 4) | (rng() % 2 ? 8 : 0));
    king->priority = 0x1000 | 1;
    king->BGScrollMode = uint16_t(rng() % 2);
    const uint32_t sizes[2] = {uint32_t(3 + rng() % 8), uint32_t(3 + rng() % 8)};
    // One trial in eight takes raw sizes to reach out-of-range exponents. Otherwise the factor
    // 0x101 copies the byte into the sub-screen's half, so 0x56 becomes 0x5656.
    king->BGSize[0] = uint16_t(rng() % 8 == 0 ? rng() : (sizes[0] << 4 | sizes[1]) * 0x101);
    king->BGBATAddr[0] = uint8_t(rng());
    king->BGCGAddr[0] = uint8_t(rng());
    king->BGXScroll[0] = uint16_t(rng());
    king->BGYScroll[0] = uint16_t(rng());
    const bool small = rng() % 2;  // near-identity matrices as well as wild ones
    king->BGAffinA = int16_t(small ? 256 + int(rng() % 200) - 100 : int(rng()));
    king->BGAffinB = int16_t(small ? int(rng() % 200) - 100 : int(rng()));
    king->BGAffinC = int16_t(small ? int(rng() % 200) - 100 : int(rng()));
    king->BGAffinD = int16_t(small ? 256 + int(rng() % 200) - 100 : int(rng()));
    king->BGAffinCenterX = int16_t(small ? rng() % 512 : rng());
    king->BGAffinCenterY = int16_t(small ? rng() % 512 : rng());
    vce.rc_palette_offset[1] = uint16_t(rng());
    vce.raster_counter = FIRST_VISIBLE_LINE + int32_t(rng() % 240);
    std::memset(want, 0, sizeof want);
    model_line(want);
    // Both the SSE2 and the scalar loops.
    for (bool vector : {true, false}) {
      std::memset(vce_lines.king_line_storage, 0, sizeof vce_lines.king_line_storage);
      king_use_vector_groups(vector);
      king_draw_bg(0);
      // Restored before the assertion, which returns from the test on failure and would otherwise
      // leave the scalar loop selected for later tests.
      king_use_vector_groups(true);
      ASSERT_EQ(std::memcmp(vce_king_line(), want, sizeof want), 0)
          << "trial " << trial << " mode " << king->bgmode << " size " << king->BGSize[0] << " vector " << vector;
    }
  }
}

}  // namespace
