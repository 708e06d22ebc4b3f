// Colour words, shading, the highlight rule and texel fetch, with values worked from the formulas.
#include "gpu3d/huc6273_colour.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/gpu3d/huc6273_fixture.h"

namespace huc6273_test {
namespace {

// Checks the chip's colour functions by calling them directly, with the registers and texture
// arrays of the global huc set by hand instead of through packets. The fixture resets the chip and
// fills the palette before each test. PE[7] selects how a colour word splits into index bits,
// while PE[3] and TE[255] choose between RGB and palette colours, so tests change these between
// checks and the order of the lines matters. Expected pixels are literals or come from the palette
// conversion itself.
uint32_t grey(uint32_t v) { return 0xFF000000u | v << 16 | v << 8 | v; }

class Huc6273ColourTest : public Huc6273Test {
 protected:
  void SetUp() override {
    // The base class resets the chip first. The palette then gives each index its own pixel, so a
    // wrong index shows up as a wrong colour.
    Huc6273Test::SetUp();
    fill_palette();
  }
};

TEST_F(Huc6273ColourTest, GatherAndSpreadFollowTheFormatMask) {
  struct Case {
    uint16_t mask;  // PE[7]
    uint16_t word;
    uint32_t index;
  } cases[] = {
      {0x0000, 0x0FC5, 0x1FD},  // 0 selects 0xFC7: bits 0-2 then 6-11
      {0x0FC7, 0x0038, 0x000},  // bits 3-5 are not index bits
      {0x0F8F, 0x0F8A, 0x1FA},  // bits 0-3 then 7-11
      {0x0F1F, 0x0A15, 0x155},  // bits 0-4 then 8-11
      {0x0E3F, 0x0E3F, 0x1FF},  // bits 0-5 then 9-11
      {0x00FF, 0x0ABC, 0x0BC},
      {0x0FFF, 0x0FFF, 0x1FF},  // twelve bits kept to nine
  };
  // For the first row, bits 0-2 of 0x0FC5 give 5 and bits 6-11 give 0x3F, so the index is 0x3F <<
  // 3 | 5 = 0x1FD.
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mask << " " << c.word);
    huc.PE[7] = c.mask;
    EXPECT_EQ(huc6273_gather(c.word), c.index);
    // Spreading undoes gathering for the bits inside the mask. The twelve-bit mask is left out
    // because its top three bits are lost when the index is cut to nine.
    if (c.mask != 0x0FFF) EXPECT_EQ(huc6273_spread(c.index), c.word & huc6273_format_mask());
  }
}

TEST_F(Huc6273ColourTest, ColourWordsInRgbAndPaletteForms) {
  // Each four-bit channel is repeated to fill eight bits: 0, F, 8 become 00, FF, 88.
  EXPECT_EQ(huc6273_colour_to_argb(0x00F8), 0xFF00FF88u);
  huc.TE[255] = 1;  // palette colour mode
  EXPECT_EQ(huc6273_colour_to_argb(0x0FC5), vce_palette_to_argb(0x1FD));
  huc.PE[7] = 0x0F1F;
  EXPECT_EQ(huc6273_colour_to_argb(0x0A15), vce_palette_to_argb(0x155));
  huc.PE[3] = 0x0400;  // RGB colours override the mode
  EXPECT_EQ(huc6273_colour_to_argb(0x0A15), 0xFFAA1155u);
}

TEST_F(Huc6273ColourTest, RgbShadingScalesEachChannel) {
  struct Case {
    uint16_t word;
    float f;
    uint32_t pixel;
  } cases[] = {
      {0x0FFF, 2.0f, 0xFFFFFFFF},  {0x0888, 0.5f, 0xFF444444},  {0x0123, 1.5f, 0xFF223344},
      {0x0FFF, -1.0f, 0xFF000000}, {0x0333, 1e30f, 0xFF666666}, {0x0FFF, NAN, 0xFF000000},
  };
  // Scaling is done on the four-bit channels before they are widened: 0x123 at 1.5 gives 1.5, 3
  // and 4.5, rounded half to even to 2, 3 and 4. The factor is held to 2, so 1e30 turns 3 into 6,
  // and negative factors and NaN give black.
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.word << " " << c.f);
    EXPECT_EQ(huc6273_shade_rgb444(c.word, c.f), c.pixel);
  }
}

TEST_F(Huc6273ColourTest, TheHighlightBrightensOnlyBrightNearlyGreyPixels) {
  struct Case {
    const char *name;
    uint32_t pixel;
    float f;
    uint32_t expected;
  } cases[] = {
      {"grey at 1.0 keeps s = 1", grey(192), 1.0f, grey(192)},
      {"grey at 1.1 is limited to 1.04", grey(192), 1.1f, grey(200)},
      {"above 1.12 always 1.04", grey(250), 5.0f, grey(255)},
      {"grey at 0.5 darkens", grey(192), 0.5f, grey(110)},
      {"a low factor counts as 0.25", grey(200), -3.0f, grey(lrintf(200 * 0.3625f))},
      {"pure red is too dark", 0xFFFF0000, 2.0f, 0xFFFF0000},
      {"luma at the threshold", grey(149), 2.0f, grey(149)},
      {"too colourful", 0xFFB4FAB4, 1.1f, 0xFFB4FAB4},
  };
  // The grey rows fit s = 0.15 + 0.85 f, with f at least 0.25 and s at most 1.04. At 0.5, s is
  // 0.575 and 192 becomes 110; at 1.1, s would be 1.085, so 1.04 applies and 192 becomes 200.
  // Pixels that are too dark or too colourful come back unchanged.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(huc6273_highlight(c.pixel, c.f), c.expected);
  }
  // Shading comes first and the highlight second, with the same factor: 12 x 1.1 = 13.2 rounds to
  // 13, which is 0xDD.
  EXPECT_EQ(huc6273_shade_colour(0x0CCC, 1.1f), huc6273_highlight(0xFFDDDDDD, 1.1f));
}

TEST_F(Huc6273ColourTest, IntensityScalingByMask) {
  struct Case {
    uint16_t mask, word;
    float f;
    uint16_t expected;
  } cases[] = {
      {0x0FC7, 0x1FC5, 0.5f, 0x1705},  // k = 0.5 (0.5 x 0.22 + 0.78) = 0.445; 63 -> 28
      {0x0FC7, 0x1FC5, 2.0f, 0x1FC5},  // 126 is held to 63
      {0x0FC7, 0x1FC5, -1.0f, 0x1005},
      {0x0F8F, 0x0F8F, 0.5f, 0x070F},  // bits 7-11: 31 x 0.445 = 13.8 -> 14
      {0x0F1F, 0x0F1F, 1.5f, 0x0F1F},  // bits 8-11: 22.5 held to 15
      {0x0E3F, 0x0C3F, 0.5f, 0x063F},  // bits 9-11: 6 x 0.445 = 2.67 -> 3
      {0x00FF, 0xFFC5, 0.5f, 0x0FC5},  // another mask: unscaled, twelve bits
  };
  // The curve for k applies below 1; above it the plain factor is used, as in 15 x 1.5 = 22.5.
  // Only the top field changes: the low index bits stay, and so does bit 12 in the first three
  // rows.
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mask << " " << c.word << " " << c.f);
    huc.PE[7] = c.mask;
    EXPECT_EQ(huc6273_scale_colour(c.word, c.f), c.expected);
  }
}

TEST_F(Huc6273ColourTest, PackedColourIndicesScaleTheTopField) {
  EXPECT_EQ(huc6273_pack_colour_index(0xFFC5, 1.0f), vce_palette_to_argb(0x1FD));
  // Here the field is scaled linearly and cut down, not rounded: 31.5 becomes 31, giving index 31
  // << 3 | 5 = 0x0FD.
  EXPECT_EQ(huc6273_pack_colour_index(0x0FC5, 0.5f), vce_palette_to_argb(0x0FD));  // 63 -> 31
  EXPECT_EQ(huc6273_pack_colour_index(0x07C5, 3.0f), vce_palette_to_argb(0x1FD));  // 93 -> 63
  EXPECT_EQ(huc6273_pack_colour_index(0x0FC5, -1.0f), vce_palette_to_argb(0x005));
}

TEST_F(Huc6273ColourTest, TexelAndPaletteIndexShading) {
  EXPECT_EQ(huc6273_shade_texel(0x0FC5, 1.0f), huc6273_highlight(vce_palette_to_argb(0x1FD), 1.0f));
  huc.PE[3] = 0x0400;
  EXPECT_EQ(huc6273_shade_texel(0x0888, 0.5f), 0xFF444444u);
  huc.PE[3] = 0;

  const uint32_t c = vce_palette_to_argb(0x1F3);
  // Rounds to nearest and stops at 255, so that a bright channel cannot spill into the one above
  // it when the pixel is put together.
  auto scaled = [](uint32_t channel, float s) { return uint32_t(std::min(255L, lrintf(s * channel))); };
  const uint32_t expected = 0xFF000000u | scaled((c >> 16) & 0xFF, 1.5f) << 16 |
                            scaled((c >> 8) & 0xFF, 1.5f) << 8 | scaled(c & 0xFF, 1.5f);
  EXPECT_EQ(huc6273_shade_palette_index(0x1F3, 4.0f), expected);  // f held to 1.5

  // In this mode the upper five bits of the index are scaled and the low four kept, so the result
  // is another palette entry and not a scaled pixel.
  huc.TE[255] = 1;
  huc.PE[3] = 0x20;  // the ramp: (0x1F x 0.5 x 0.5 x 0.82 = 6.4 -> 6) << 4 | 3
  EXPECT_EQ(huc6273_shade_palette_index(0x1F3, 0.5f), vce_palette_to_argb(0x063));
  EXPECT_EQ(huc6273_shade_palette_index(0x1F3, 9.0f), vce_palette_to_argb(0x1F3));  // 62 held to 31
}

TEST_F(Huc6273ColourTest, TexelFetchPrefersTheUnpackedCopy) {
  huc.PE[0] = 5;
  huc.TE[86] = 0x0101;  // only the low byte counts
  huc.TE[88] = 2;
  // Coordinates are rounded down, not towards zero, before the offsets are added. Row 1 and column
  // 4 make the address 0x104.
  const uint32_t address = 1 << 8 | 4;  // u 3.7 -> 3 + 1, v -0.5 -> -1 + 2
  EXPECT_EQ(huc6273_fetch_texel(3.7f, -0.5f), 0u);
  huc.Texture[5][address] = 0xFE23;
  // Storing into the array directly does not mark the texel as written, so the flag is set by
  // hand; until then the fetch gives 0.
  huc.TextureValid[5][address] = 1;
  EXPECT_EQ(huc6273_fetch_texel(3.7f, -0.5f), 0x023u);
  huc.TextureUnpacked[5][address] = 0x8111;
  huc.TextureUnpackedValid[5][address] = 1;
  EXPECT_EQ(huc6273_fetch_texel(3.7f, -0.5f), 0x111u);
  // NaN counts as 0 and 1e30 as the largest 32-bit value, so both are defined.
  EXPECT_EQ(huc6273_texel_address(NAN, 1e30f), ((uint32_t(INT32_MAX) + 2) & 0xFF) << 8 | 1);
}

TEST_F(Huc6273ColourTest, SampledTexelsAndTransparency) {
  uint32_t pixel = 0;
  struct Case {
    const char *name;
    bool unpacked_valid, raw_valid;
    uint16_t unpacked, raw, pe3;
    bool unpacked_result, raw_result;
  } cases[] = {
      {"never written", false, false, 0, 0, 0, false, false},
      {"no texel marker", true, true, 0x8000, 0x0FC5, 0, false, true},
      {"index 0 is transparent", true, true, 0x0200, 0x0038, 0, false, false},
      {"RGB raw 0 is transparent", true, true, 0x0001, 0xF000, 0x0400, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    huc.PE[3] = c.pe3;
    huc.TextureUnpackedValid[2][7] = c.unpacked_valid;
    huc.TextureValid[2][7] = c.raw_valid;
    huc.TextureUnpacked[2][7] = c.unpacked;
    huc.Texture[2][7] = c.raw;
    // The third argument picks the unpacked copy or the raw words, and each has its own valid
    // flag. In the marker row bit 15 hides the unpacked texel while the raw word is still drawn.
    EXPECT_EQ(huc6273_sample_texture(2, 7, true, 1.0f, true, &pixel), c.unpacked_result);
    EXPECT_EQ(huc6273_sample_texture(2, 7, false, 1.0f, true, &pixel), c.raw_result);
  }
  // The last row above left RGB colours on, which would bypass the palette in the checks below.
  huc.PE[3] = 0;
  huc.TextureUnpackedValid[2][7] = 1;
  huc.TextureUnpacked[2][7] = 0x0C05;  // bits 9-14 set: a colour word
  ASSERT_TRUE(huc6273_sample_texture(2, 7, true, 1.0f, true, &pixel));
  EXPECT_EQ(pixel, huc6273_shade_texel(0x0C05, 1.0f));
  huc.TextureUnpacked[2][7] = 0x0105;  // a palette index
  ASSERT_TRUE(huc6273_sample_texture(2, 7, true, 1.0f, true, &pixel));
  EXPECT_EQ(pixel, huc6273_shade_palette_index(0x105, 1.0f));
  huc.TextureUnpacked[2][7] = 0x0000;  // without the test, index 0 is drawn
  EXPECT_TRUE(huc6273_sample_texture(2, 7, true, 1.0f, false, &pixel));
}

}  // namespace
}  // namespace huc6273_test
