// The line mixer against a pixel-by-pixel model of the colour encoder, over random register
// settings and random layer lines: empty lines, lines of one colour, runs of equal pixels,
// transparent pixels with and without a colour, each blend mode and each output width, so every
// shortcut the mixer takes for a line must give what the full rule gives.
#include "video/vce.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "core/host.h"
#include "tests/support/host_fake.h"
#include "tests/support/king_fixture.h"
#include "video/king.h"
#include "video/vce_internal.h"

namespace {


// Recomputes the mixer's output one pixel at a time, with no shortcuts, and compares it with what
// the mixer wrote. A pixel holds its layer tag in bits 28-30 and Y, U and V in the three low
// bytes. For the output mix, the model picks a candidate from each layer line, stretches the KING
// and RAINBOW ones if needed, orders them by rank and blends from back to front. It reads the same
// latched registers and line buffers as the mixer, so these must stay untouched between the
// mixer's run and the comparison. Combining the two VDCs and converting colours are checked by
// separate tests.
uint32_t tag_of(uint32_t p) { return (p >> 28) & 7; }
uint32_t model_clamp(int32_t s) { return uint32_t(std::clamp(s, 0, 255)); }
// Coefficient 8 means the whole value, and a product past eight bits wraps instead of clamping: 15
// x 255 / 8 = 478 comes out as 222.
uint32_t model_blend_y(uint32_t c, uint32_t x) { return ((c * x) >> 3) & 0xFF; }
// Chroma is signed around 128, the division truncates toward zero and the result wraps to a signed
// byte: 15 x -128 / 8 = -240 becomes 16.
int32_t model_blend_uv(int32_t c, int32_t x) { return int8_t(uint8_t(c * (x - 128) / 8)); }

// Front f over back b with coefficients cf (for f) and cb (for b); f's bits 24-31 are kept.
uint32_t model_blend(uint32_t f, uint32_t b, uint32_t cf, uint32_t cb) {
  // The Y coefficient is in bits 8-11. Each product has already wrapped by itself; only the sum of
  // the two is clamped.
  const uint32_t y = model_clamp(int32_t(model_blend_y((cf >> 8) & 0xF, (f >> 16) & 0xFF) +
                                         model_blend_y((cb >> 8) & 0xF, (b >> 16) & 0xFF)));
  uint32_t out = (f & 0xFF000000u) | y << 16;
  for (int shift : {8, 0}) {
    // Halving the shift finds the coefficient: U at pixel bit 8 uses bits 4-7, V at bit 0 uses
    // bits 0-3.
    const int32_t cfs = int32_t((cf >> (shift / 2)) & 0xF), cbs = int32_t((cb >> (shift / 2)) & 0xF);
    const int32_t d = model_blend_uv(cfs, int32_t((f >> shift) & 0xFF)) +
                      model_blend_uv(cbs, int32_t((b >> shift) & 0xFF));
    out |= model_clamp(d + 128) << shift;
  }
  return out;
}

uint32_t model_blend_set(uint32_t p, uint32_t raw) {
  // Bit position of each tag's two-bit field in the BLE register. Tag 0 has none, so it must
  // return before the shift.
  static const int FIELD[8] = {-1, 4, 6, 8, 10, 0, 2, 12};
  const uint32_t tag = tag_of(p);
  if (tag == 0) return 0;
  // A sprite pixel blends only if the SPBL bit numbered by bits 4-7 of its raw VDC pixel is set:
  // raw 0x135 looks at bit 3.
  if (tag == 6 && !((vce.rc_SPBL >> ((raw >> 4) & 0xF)) & 1)) return 0;
  // 0 means no blending; 1 to 3 name a pair of coefficients.
  return (vce.rc_BLE >> FIELD[tag]) & 3;
}

uint32_t model_resample(const uint32_t *line, uint32_t x, int32_t w) {
  // The centre of output pixel x, in source pixels with 16 fraction bits. Taking off half a pixel
  // then measures from the centre of entry 0.
  const uint64_t p = (0x800000ull + uint64_t(x) * 0x1000000ull) / uint64_t(w);
  const int64_t s = int64_t(p) - 0x8000;
  if (s < 0) return line[0];
  // From the last entry's centre onwards there is no right-hand neighbour, so returning here also
  // keeps the read of the next entry within the line.
  if (s >= 0xFF0000) return line[255];
  const int64_t f = s & 0xFFFF;
  // The transition is one output pixel wide, so its slope grows with the width. At width 336, x
  // 101 has fraction 54613 after entry 76, and 21845 x 336 / 256 + 32768 gives weight 61439; x 100
  // falls below 0 and is clamped.
  const int64_t weight = std::clamp<int64_t>(((f - 0x8000) * w) / 256 + 0x8000, 0, 0x10000);
  const uint32_t a = line[s >> 16], b = line[(s >> 16) + 1];
  if (a == b) return a;
  // Pixels of different layers, or a transparent one beside a coloured one, are never averaged;
  // the nearer one is taken whole.
  if (tag_of(a) == 0 || tag_of(a) != tag_of(b)) return weight > 0x7FFF ? b : a;
  if (weight == 0) return a;
  if (weight == 0x10000) return b;
  uint32_t out = a & 0xFF000000u;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int64_t ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    out |= uint32_t((ca + (((cb - ca) * weight + 0x8000) >> 16)) & 0xFF) << shift;
  }
  return out;
}

// One output pixel and its priority byte.
void model_pixel(uint32_t x, int32_t width, uint32_t *argb, uint8_t *priority) {
  const int32_t *rank = vce.LayerRank;
  const uint32_t *king_line = vce_king_line();
  const bool has_rainbow = vce_lines.rainbow_line_format != -1;
  uint32_t cand[3] = {vce_lines.vdc_layer_line[x], 0, 0};
  // Only the KING and RAINBOW lines are stretched; the VDC line already has one entry per output
  // pixel.
  if (!vce.dot_clock || width == 256) {
    cand[1] = king_line[x];
    cand[2] = has_rainbow ? vce_lines.rainbow_line[x] : 0;
  } else {
    cand[1] = model_resample(king_line, x, width);
    cand[2] = has_rainbow ? model_resample(vce_lines.rainbow_line, x, width) : 0;
  }
  // Back to front: sort the present candidates by rank.
  uint32_t order[3];
  int n = 0;
  // Rank 0 marks a disabled layer or a transparent pixel, and neither takes part.
  for (uint32_t c : cand)
    if (rank[tag_of(c)]) order[n++] = c;
  std::sort(order, order + n, [&](uint32_t a, uint32_t b) { return rank[tag_of(a)] < rank[tag_of(b)]; });

  const uint32_t backdrop = (vce.rc_picture_mode & 0x7F00) ? vce.palette_cache[0] : 0x008080u;
  // CCR packs Y in eight bits and U and V as high nibbles: 0x5A3C becomes 0x5A30C0.
  const uint32_t ccr = (vce.rc_CCR >> 8u) << 16 | ((vce.rc_CCR >> 4) & 0xF) << 12 | (vce.rc_CCR & 0xF) << 4;
  uint32_t result;
  if (vce.dot_clock) {
    // With the fast dot clock nothing blends, and the frontmost candidate is the result.
    result = n ? order[n - 1] : backdrop;
    *priority = uint8_t(rank[tag_of(result)]);
  } else {
    const uint32_t mode = vce.rc_BLE >> 14;
    result = mode == 1 ? ccr : mode == 3 ? 0x008080u : backdrop;
    for (int i = 0; i < n; i++) {
      const uint32_t s = model_blend_set(order[i], vce_lines.vdc_raw_line[x]);
      // Outside mode 1 a layer lying directly on the backdrop, which has tag 0, is not blended.
      // Set s uses coefficients 2s - 2 for the front and 2s - 1 for what is below. The blend keeps
      // the front's tag, so the next layer sees a layer beneath it.
      if (s && (mode == 1 || tag_of(result)))
        result = model_blend(order[i], result, vce.rc_coefficients[2 * s - 2], vce.rc_coefficients[2 * s - 1]);
      else
        result = order[i];
    }
    *priority = uint8_t(rank[tag_of(result)]);
    // The CCR colour is the front operand here and has no tag, so the priority has to be taken
    // before this step.
    if (mode == 3) result = model_blend(ccr, result, vce.rc_coefficients[0], vce.rc_coefficients[1]);
  }
  *argb = vce_yuv_to_argb(result & 0xFFFFFF);
}

using VceMixRandomTest = KingFixture;

// A line of `n` pixels: empty, or runs of pixels from a small pool of its own layers' pixels
// (tag 0 with or without a colour is transparent).
void random_line(std::mt19937 &rng, uint32_t *line, int n, const uint32_t *own_tags, int own_count) {
  const uint32_t kind = rng() % 4;
  if (kind == 0) {
    std::fill(line, line + n, 0u);
    return;
  }
  uint32_t pool[6];
  for (uint32_t &p : pool) {
    uint32_t tag = own_tags[rng() % own_count];
    if (rng() % 5 == 0) tag = 0;
    p = tag << 28 | (rng() & 0xFFFFFF);
    // Half the transparent pixels keep a colour, so testing a pixel for zero instead of its tag
    // gives a wrong line.
    if (tag == 0 && rng() % 2) p = 0;
  }
  const int pool_size = kind == 1 ? 1 : 6;
  for (int x = 0; x < n;) {
    const uint32_t p = pool[rng() % pool_size];
    const int run = 1 + int(rng() % 12);
    for (int i = 0; i < run && x < n; i++) line[x++] = p;
  }
}

TEST_F(VceMixRandomTest, EveryLineMatchesThePixelRule) {
  std::mt19937 rng(20261219);
  static const int32_t WIDTHS[] = {256, 256, 336, 341, 512, 283};
  static const uint32_t KING_TAGS[] = {1, 2, 3, 4}, VDC_TAGS[] = {5, 6}, RAINBOW_TAGS[] = {7};
  vce_set(1, 0);
  vce_write(0x300, 2);
  // Only palette entry 0 is set: the output mix uses the palette for nothing but the backdrop.
  vce_write(0x304, uint16_t(rng()));
  uint32_t row[FRAME_SURFACE_WIDTH];
  for (int trial = 0; trial < 3000; trial++) {
    const bool fast_clock = rng() % 3 == 0;
    const int32_t width = fast_clock ? WIDTHS[rng() % 6] : 256;
    uint16_t enables = uint16_t(rng() & 0x7F00);
    if (rng() % 4 == 0) enables = uint16_t(0x0100 << (rng() % 7));
    vce_set(0, uint16_t(enables | (fast_clock ? 0x0008 : 0)));
    vce_set(8, uint16_t(rng()));
    vce_set(9, uint16_t(rng()));
    uint16_t ble = uint16_t(rng());
    if (rng() % 3 == 0) ble &= 0xC000;  // no layer blends
    vce_set(14, ble);
    vce_set(15, uint16_t(rng() % 4 == 0 ? 0 : rng()));
    vce_set(13, uint16_t(rng()));
    for (int i = 0; i < 6; i++) vce_set(uint8_t(16 + i), uint16_t(rng()));
    // The registers are written first and latched before any line is mixed, because the mixer and
    // the model work with the latched settings.
    vce_latch_line();

    random_line(rng, vce_lines.vdc_layer_line, VDC_LINE_PIXELS, VDC_TAGS, 2);
    // The raw pixels are independent of the layer line; in the output mix they matter only for the
    // sprites' SPBL bit.
    for (uint32_t &raw : vce_lines.vdc_raw_line) raw = rng() & 0x1FF;
    random_line(rng, vce_king_line(), 256, KING_TAGS, 4);
    random_line(rng, vce_lines.rainbow_line, 256, RAINBOW_TAGS, 1);
    vce_lines.rainbow_line_format = int32_t(rng() % 3) - 1;

    std::fill(row, row + FRAME_SURFACE_WIDTH, 0x12345678u);
    vce_mix_line_into(row, width);
    for (int32_t x = 0; x < width; x++) {
      uint32_t argb;
      uint8_t priority;
      model_pixel(uint32_t(x), width, &argb, &priority);
      ASSERT_EQ(row[x], argb) << "trial " << trial << " x " << x << " width " << width << std::hex << " ble " << vce.rc_BLE << " spbl " << vce.rc_SPBL << " pm " << vce.rc_picture_mode << " v " << vce_lines.vdc_layer_line[x] << " raw " << vce_lines.vdc_raw_line[x] << " k " << vce_king_line()[x] << " r " << vce_lines.rainbow_line[x] << " rf " << vce_lines.rainbow_line_format << " ranks " << vce.LayerRank[1] << vce.LayerRank[2] << vce.LayerRank[3] << vce.LayerRank[4] << vce.LayerRank[5] << vce.LayerRank[6] << vce.LayerRank[7];
      ASSERT_EQ(vce_lines.line_priority[x], priority) << "trial " << trial << " x " << x;
    }
    if (width < FRAME_SURFACE_WIDTH) {
      // The pixel just after the width must still hold the fill value, which shows that the mixer
      // stopped in time.
      ASSERT_EQ(row[width], 0x12345678u) << "trial " << trial;
    }
  }
}

// Combining the two VDCs over random pixels, combining modes, enables and palette bases.
TEST_F(VceMixRandomTest, VdcPairsCombineByThePixelRule) {
  std::mt19937 rng(5);
  vce_set(1, 0);
  vce_write(0x300, 2);
  for (int i = 0; i < 512; i++) vce_write(0x304, uint16_t(rng()));
  for (int trial = 0; trial < 400; trial++) {
    // Random VDC enables and combining mode, with KING's BG0 always on so that the picture mode
    // never has every layer off.
    vce_set(0, uint16_t((rng() & 0x03C0) | 0x0400));
    vce_set(4, uint16_t(rng()));
    vce_latch_line();
    for (int i = 0; i < 2; i++)
      for (int x = 0; x < VDC_LINE_PIXELS; x++)
        vce_lines.vdc_line_buffer[i][x] = uint16_t(rng() % 8 == 0 ? 0x100 : rng() & 0x1FF);
    vce_mix_vdc_line();
    const uint32_t mode = (vce.picture_mode >> 6) & 3;
    auto rank = [](uint32_t p) { return vce.LayerRank[(p & 0x100) ? 6 : 5]; };
    const bool both_off = vce.LayerRank[5] == 0 && vce.LayerRank[6] == 0;  // the layer is only cleared
    for (int x = 0; x < 256; x++) {
      if (both_off) {
        ASSERT_EQ(vce_lines.vdc_layer_line[x], 0u) << "trial " << trial << " x " << x;
        continue;
      }
      const uint32_t a = vce_lines.vdc_line_buffer[0][x], b = vce_lines.vdc_line_buffer[1][x];
      // A coloured pixel of a disabled first-VDC layer becomes 0. One whose low nibble is 0 passes
      // unchanged, so 0x100 stays 0x100 in the raw line.
      uint32_t c = ((a & 0xF) && rank(a) == 0) ? 0 : a;
      if ((b & 0xF) && rank(b)) {
        // The first VDC gives the high nibble, the second the low one: 0x012 with 0x085 makes
        // 0x25. If the first was dropped, its nibble is 0.
        const uint32_t joined = (c & 0xF) << 4 | (b & 0xF);
        if (!(b & 0x100) && (b & 0x80) && (mode == 1 || mode == 3))
          c = joined;
        else if ((b & 0x100) && (b & 0x80) && (mode == 2 || mode == 3))
          c = 0x100 | joined;
        else
          c = b;
      }
      uint32_t layer = 0;
      if (c & 0xF) {
        // The register's low byte is the background base and its high byte the sprite base, both
        // in steps of two entries. The sum wraps within the 512 entries.
        const uint32_t base = (c & 0x100) ? 2 * (vce.palette_offset[0] >> 8) : 2 * (vce.palette_offset[0] & 0xFF);
        const uint16_t e = vce.palette_table[((c & 0xFF) + base) & 0x1FF];
        layer = uint32_t((c & 0x100) ? 6 : 5) << 28 | uint32_t(e >> 8) << 16 | (e & 0xF0u) << 8 | (e & 0xFu) << 4;
      }
      ASSERT_EQ(vce_lines.vdc_raw_line[x], c) << "trial " << trial << " x " << x;
      ASSERT_EQ(vce_lines.vdc_layer_line[x], layer) << "trial " << trial << " x " << x;
    }
  }
}

// The output loops read the colour tables rearranged; every YUV value must convert as the
// YuvToRgb and clamp tables give it.
TEST_F(VceMixRandomTest, RearrangedColourTablesConvertEveryValueAsTheTables) {
  // Goes through all 16,777,216 values and stops at the first mismatch, so a broken table yields
  // one message and not millions.
  for (uint32_t yuv = 0; yuv < 0x1000000; yuv++) {
    const int32_t Y = int32_t(yuv >> 16);
    const int16_t *rgb = YuvToRgb[(yuv >> 8) & 0xFF][yuv & 0xFF];
    const uint32_t expected =
        0xFF000000u | clamp_y(Y + rgb[0]) << 16 | clamp_y(Y + rgb[1]) << 8 | clamp_y(Y + rgb[2]);
    if (vce_yuv_to_argb(yuv) != expected) {
      ADD_FAILURE() << std::hex << "yuv " << yuv;
      return;
    }
  }
}

}  // namespace
