// The VCE's output stage: combining the two VDCs, rank order, the three blend modes, the 7.16 MHz
// widths with the stretched 256-pixel layers, and the rows and widths handed to the frame.
#include "video/vce.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "core/frame.h"
#include "core/host.h"
#include "core/system.h"
#include "tests/support/host_fake.h"
#include "tests/support/king_fixture.h"
#include "video/king.h"
#include "video/king_internal.h"
#include "video/vce_internal.h"

namespace {

// Feeds the output stage small hand-made inputs and compares the results with colours worked out
// by hand. A test writes the registers, latches them for the line, fills the shared line buffers
// and only then mixes, since latching is what brings the settings into force. Most lines are a
// single colour throughout, so a few sampled positions stand for the whole line. A fill value in
// the output row shows where writing stopped. The last test goes one step further, to the frame
// surface and its recorded widths.
constexpr uint16_t E_BG0 = 0x0400, E_BG1 = 0x0800, E_BG2 = 0x1000, E_BG3 = 0x2000;
constexpr uint16_t E_VBG = 0x0100, E_SPR = 0x0200, E_RB = 0x4000;

// Layer pixel layout: the tag from bit 28 up, then Y, U and V in one byte each.
constexpr uint32_t px(uint32_t tag, uint32_t y, uint32_t u, uint32_t v) {
  return tag << 28 | y << 16 | u << 8 | v;
}
constexpr uint32_t K0 = px(1, 0xA0, 0x60, 0x50);
constexpr uint32_t K2 = px(3, 0x22, 0x90, 0x90);
constexpr uint32_t VB = px(5, 0x30, 0x90, 0x70);
constexpr uint32_t VS = px(6, 0xC0, 0x40, 0xB0);
constexpr uint32_t RB = px(7, 0x70, 0x80, 0x80);
constexpr uint32_t BACKDROP_ENTRY0 = 0x408080;  // palette entry 0 set by the fixture
// Black still has U and V at 0x80, since chroma is centred on 128.
constexpr uint32_t BLACK = 0x008080;

// Palette entry i holds Y = i & 0xFF, U nibble = i >> 8, V nibble 8.
uint16_t test_entry(uint32_t i) { return uint16_t((i & 0xFF) << 8 | (i >> 8) << 4 | 0x8); }
// The same entry widened to 24 bits, with each nibble moved to the top of its byte: entry 0x105 is
// stored as 0x0518 and reads as 0x051080.
uint32_t test_entry_yuv(uint32_t i) { return (i & 0xFF) << 16 | (i >> 8) << 12 | 0x80; }

class VceMixTest : public KingFixture {
 protected:
  uint32_t row[FRAME_SURFACE_WIDTH];

  void SetUp() override {
    KingFixture::SetUp();
    vce_set(1, 0);
    vce_write(0x300, 2);
    // 0x4088 widens to 0x408080, the backdrop constant above.
    vce_write(0x304, 0x4088);
    std::fill(row, row + FRAME_SURFACE_WIDTH, 0x12345678u);
  }

  // Fills the shared lines, so it has to be called again for each new case. The raw VDC value
  // matters only where a sprite pixel looks up its SPBL bit, and format -1 means there is no
  // RAINBOW line.
  static void fill_layers(uint32_t vdc, uint32_t vdc_raw, uint32_t king_pixel, uint32_t rainbow, int format) {
    std::fill(vce_lines.vdc_layer_line, vce_lines.vdc_layer_line + VDC_LINE_PIXELS, vdc);
    std::fill(vce_lines.vdc_raw_line, vce_lines.vdc_raw_line + VDC_LINE_PIXELS, vdc_raw);
    std::fill(vce_king_line(), vce_king_line() + LINE_PIXELS, king_pixel);
    std::fill(vce_lines.rainbow_line, vce_lines.rainbow_line + LINE_PIXELS, rainbow);
    vce_lines.rainbow_line_format = format;
  }
};

TEST_F(VceMixTest, BlendTablesKeepTheirLowEightBits) {
  // 15 x 255 / 8 is 478, and its low eight bits are 222.
  EXPECT_EQ(BlendY[15][255], 222);
  EXPECT_EQ(BlendY[8][200], 200);
  EXPECT_EQ(BlendY[1][7], 0);
  // 15 x -128 / 8 is -240, which wraps to 16 as a signed byte.
  EXPECT_EQ(BlendUV[15][0], 16);
  EXPECT_EQ(BlendUV[4][0x60], -16);
  EXPECT_EQ(BlendUV[3][0x7F], 0) << "-3/8 truncates toward zero";
  EXPECT_EQ(BlendUV[8][255], 127);
}

// In the case "over a layer blended", K0 lies over VB with every coefficient at 4, or one half. Y
// is 0x50 + 0x18 = 0x68; U is -16 + 8 = -8 around 128, or 0x78; V is -24 - 8 = -32, or 0x60. That
// makes 0x687860.
TEST_F(VceMixTest, LayersMixByRankWithTheThreeBlendModes) {
  struct Case {
    const char *name;
    uint16_t picture_mode, priority0, priority1, ble, spbl, ccr;
    // Three pairs, front coefficient first. Field value 1 in the BLE register picks the first
    // pair, 2 the second. Each holds a nibble for Y, U and V, and 8 leaves a component whole.
    uint16_t coefficients[6];
    uint32_t vdc, vdc_raw, king_pixel, rainbow;
    int rainbow_format;
    // The expected colour before conversion to ARGB.
    uint32_t yuv;
    // The expected priority byte: the rank of the front layer, or 0 where only the backdrop shows.
    uint8_t rank;
  } cases[] = {
      {"every layer disabled: black over pixels", 0, 0, 0, 0, 0, 0, {}, VB, 0x012, K0, RB, 0, BLACK, 0},
      {"enabled but empty: palette entry 0", E_BG0, 0, 0, 0, 0, 0, {}, 0, 0, 0, 0, 0, BACKDROP_ENTRY0, 0},
      {"sprite of rank 5 over KING BG2 of rank 3", E_BG0 | E_BG1 | E_BG2 | E_BG3 | E_SPR, 0, 0, 0, 0, 0,
       {}, VS, 0x135, K2, 0, -1, VS & LAYER_YUV_MASK, 5},
      {"KING over the VDC by level", E_BG0 | E_VBG, 0x001, 0x0003, 0, 0, 0, {}, VB, 0x012, K0, 0, -1,
       K0 & LAYER_YUV_MASK, 2},
      {"RAINBOW in front", E_BG0 | E_VBG | E_RB, 0x700, 0, 0, 0, 0, {}, VB, 0x012, K0, RB, 0,
       RB & LAYER_YUV_MASK, 3},
      {"no RAINBOW line: RAINBOW absent", E_BG0 | E_VBG | E_RB, 0x700, 0, 0, 0, 0, {}, VB, 0x012, K0, RB,
       -1, VB & LAYER_YUV_MASK, 2},
      {"a disabled layer's pixel is absent", E_BG0, 0, 0, 0, 0, 0, {}, 0, 0, px(2, 0x11, 0x22, 0x33), 0,
       -1, BACKDROP_ENTRY0, 0},
      {"mode 0: over the backdrop unblended", E_BG0, 0, 0, 1 << 4, 0, 0, {0x444, 0x444}, 0, 0, K0, 0, -1,
       K0 & LAYER_YUV_MASK, 1},
      {"mode 0: over a layer blended", E_BG0 | E_VBG, 0, 0x0001, 1 << 4, 0, 0, {0x444, 0x444}, VB, 0x012,
       K0, 0, -1, 0x687860, 2},
      {"mode 0: only the front layer's field counts", E_BG0 | E_VBG, 0, 0x0001, 1, 0, 0, {0x444, 0x444},
       VB, 0x012, K0, 0, -1, K0 & LAYER_YUV_MASK, 2},
      {"mode 2 blends as mode 0", E_BG0 | E_VBG, 0, 0x0001, 0x8000 | 2 << 4, 0, 0,
       {0, 0, 0x444, 0x444}, VB, 0x012, K0, 0, -1, 0x687860, 2},
      {"mode 1: an empty pixel shows CCR", E_BG0, 0, 0, 0x4000, 0, 0x5A3C, {}, 0, 0, 0, 0, -1, 0x5A30C0, 0},
      {"mode 1: a blending layer blends over CCR", E_BG0, 0, 0, 0x4000 | 1 << 4, 0, 0x5A3C,
       {0x444, 0x444}, 0, 0, K0, 0, -1, 0x7D4888, 1},
      {"mode 3: black backdrop, output blended with CCR", E_BG0, 0, 0, 0xC000, 0, 0x5A3C, {0x444, 0x888},
       0, 0, 0, 0, -1, 0x2D58A0, 0},
      {"mode 3: a layer pixel blended with CCR", E_BG0, 0, 0, 0xC000, 0, 0x5A3C, {0x444, 0x888}, 0, 0, K0,
       0, -1, 0xCD3870, 1},
      {"sprite blends with its SPBL bit", E_BG0 | E_SPR, 0, 0, 1 << 2, 1 << 3, 0, {0x444, 0x444}, VS,
       0x135, K0, 0, -1, 0xB05080, 2},
      {"sprite without its SPBL bit", E_BG0 | E_SPR, 0, 0, 1 << 2, 1 << 2, 0, {0x444, 0x444}, VS, 0x135,
       K0, 0, -1, VS & LAYER_YUV_MASK, 2},
      {"Y clamps at 255", E_BG0 | E_SPR, 0, 0, 1 << 2, 0xFFFF, 0, {0x800, 0x800}, VS, 0x135, K0, 0, -1,
       0xFF8080, 2},
      {"three layers, opaque front", E_BG0 | E_VBG | E_RB, 0, 0, 1, 0, 0, {0x444, 0x444}, VB, 0x012, K0,
       RB, 1, RB & LAYER_YUV_MASK, 3},
      {"three layers, each blending over the last", E_BG0 | E_VBG | E_RB, 0, 0, 1 | 1 << 12, 0, 0,
       {0x444, 0x444}, VB, 0x012, K0, RB, 1, 0x6C7C70, 3},
  };
  for (const Case &c : cases) {
    vce_set(0, c.picture_mode);
    vce_set(8, c.priority0);
    vce_set(9, c.priority1);
    vce_set(14, c.ble);
    vce_set(15, c.spbl);
    vce_set(13, c.ccr);
    for (int i = 0; i < 6; i++) vce_set(uint8_t(16 + i), c.coefficients[i]);
    // Comes after all the register writes of the case; mixing earlier would use the previous
    // case's settings.
    vce_latch_line();
    fill_layers(c.vdc, c.vdc_raw, c.king_pixel, c.rainbow, c.rainbow_format);
    vce_mix_line_into(row, 256);
    const uint32_t expected = vce_yuv_to_argb(c.yuv);
    EXPECT_EQ(row[0], expected) << c.name;
    EXPECT_EQ(row[255], expected) << c.name;
    // The row is filled only once, in SetUp, so this also shows that no earlier case wrote past
    // 256 pixels.
    EXPECT_EQ(row[256], 0x12345678u) << c.name;
    EXPECT_EQ(vce_lines.line_priority[0], c.rank) << c.name;
  }
}

TEST_F(VceMixTest, TwoVdcsCombineByThePictureMode) {
  struct Case {
    const char *name;
    uint16_t picture_mode;
    uint16_t a, b;
    // The combined pixel before the palette base is added.
    uint32_t raw;
    uint32_t tag;  // 0: transparent
  } cases[] = {
      {"first VDC alone", E_VBG, 0x012, 0x000, 0x012, 5},
      {"second VDC over the first", E_VBG, 0x012, 0x034, 0x034, 5},
      {"outside the window (0x100) is transparent", E_VBG | E_SPR, 0x100, 0x100, 0x100, 0},
      {"a first-VDC sprite of rank 0 is dropped", E_VBG, 0x112, 0x000, 0x000, 0},
      {"a second-VDC sprite of rank 0 is ignored", E_VBG, 0x012, 0x134, 0x012, 5},
      {"mode 1: second VDC supplies the low nibble", E_VBG | 0x40, 0x012, 0x085, 0x025, 5},
      {"mode 1: sprites still replace", E_VBG | E_SPR | 0x40, 0x012, 0x185, 0x185, 6},
      {"mode 2: sprite low nibble", E_VBG | E_SPR | 0x80, 0x012, 0x185, 0x125, 6},
      {"mode 2: background replaces", E_VBG | E_SPR | 0x80, 0x012, 0x085, 0x085, 5},
      {"mode 3: background nibble", E_VBG | E_SPR | 0xC0, 0x013, 0x086, 0x036, 5},
      {"mode 3: sprite nibble", E_VBG | E_SPR | 0xC0, 0x013, 0x186, 0x136, 6},
      {"mode 3: palette bit 7 clear replaces", E_VBG | E_SPR | 0xC0, 0x013, 0x176, 0x176, 6},
  };
  vce_set(1, 0);
  vce_write(0x300, 2);
  // Entry i encodes its own number, so a wrong base or index shows in the colour.
  for (uint32_t i = 0; i < 512; i++) vce_write(0x304, test_entry(i));
  vce_set(4, 0x0302);  // background base 2 x 2, sprite base 3 x 2
  for (const Case &c : cases) {
    vce_set(0, c.picture_mode);
    vce_latch_line();
    std::fill(vce_lines.vdc_line_buffer[0], vce_lines.vdc_line_buffer[0] + VDC_LINE_PIXELS, c.a);
    std::fill(vce_lines.vdc_line_buffer[1], vce_lines.vdc_line_buffer[1] + VDC_LINE_PIXELS, c.b);
    vce_mix_vdc_line();
    EXPECT_EQ(vce_lines.vdc_raw_line[255], c.raw) << c.name;
    uint32_t expected = 0;
    // The bases of 4 and 6 entries are added to the low byte only; bit 8 just chooses between
    // them. Raw 0x025 of the background reads entry 0x29 and gives 0x50290080.
    if (c.tag) expected = test_entry_yuv((c.raw & 0xFF) + (c.tag == 6 ? 6 : 4)) | c.tag << 28;
    EXPECT_EQ(vce_lines.vdc_layer_line[255], expected) << c.name;
  }
  vce_set(0, E_BG0);
  vce_latch_line();
  // A value wider than the nine bits of a VDC pixel, so it can only survive if the raw line is
  // left alone.
  vce_lines.vdc_raw_line[3] = 0x777;
  vce_mix_vdc_line();
  EXPECT_EQ(vce_lines.vdc_layer_line[3], 0u) << "with both VDC layers off the layer is cleared";
  EXPECT_EQ(vce_lines.vdc_raw_line[3], 0x777u) << "and nothing else happens";
}

TEST_F(VceMixTest, LineWidthFollowsTheDotClock) {
  vce_set(0, 0);
  vce_latch_line();
  EXPECT_EQ(vce_line_width(), 256);
  vce_set(0, 0x0008);
  vce_latch_line();
  EXPECT_EQ(vce_line_width(), 341) << "no VDC reports a width";
}

TEST_F(VceMixTest, At7MhzTheFrontLayerWinsUnblended) {
  // Both layers ask for blending with halves, the settings that give 0x687860 at 256 pixels. At
  // this clock the result must be K0 unchanged, with its rank of 2.
  vce_set(0, E_BG0 | E_VBG | 0x0008);
  vce_set(9, 0x0001);
  vce_set(14, 1 << 4 | 1);
  vce_set(16, 0x444);
  vce_set(17, 0x444);
  vce_latch_line();
  fill_layers(VB, 0x012, K0, 0, -1);
  vce_mix_line_into(row, 336);
  for (int x = 0; x < 336; x++) ASSERT_EQ(row[x], vce_yuv_to_argb(K0 & LAYER_YUV_MASK)) << x;
  EXPECT_EQ(row[336], 0x12345678u);
  EXPECT_EQ(vce_lines.line_priority[335], 2);
  // With no pixel in any layer, the backdrop shows at this width too.
  fill_layers(0, 0, 0, 0, -1);
  vce_mix_line_into(row, 336);
  EXPECT_EQ(row[100], vce_yuv_to_argb(BACKDROP_ENTRY0));
}

TEST_F(VceMixTest, At7MhzKingAndRainbowLinesAreStretched) {
  vce_set(0, E_BG0 | E_BG1 | E_RB | 0x0008);
  vce_latch_line();
  fill_layers(0, 0, 0, 0, 0);
  uint32_t *king_line = vce_king_line();
  // At 512 pixels every output centre lies a quarter pixel from a source centre and the weight
  // comes out as exactly 0 or 1: output pixel x takes entry x / 2 whole.
  for (int i = 0; i < 256; i++) {
    // Neighbours alternate between two layers and Y is the entry's own number, so the output tells
    // which entry was read.
    king_line[i] = px(1 + (i & 1), uint32_t(i), 0x80, 0x80);
    vce_lines.rainbow_line[i] = 0;
  }
  vce_mix_line_into(row, 512);
  // Both ends and some pairs. x 2 and x 3 lie 0.75 past entry 0 and 0.25 past entry 1; doubling
  // the slope turns these into weights 1 and 0, so both take entry 1.
  for (int x : {0, 1, 2, 3, 100, 509, 510, 511}) {
    const uint32_t i = uint32_t(x / 2);
    EXPECT_EQ(row[x], vce_yuv_to_argb(i << 16 | 0x8080)) << "x " << x;
  }

  // Neighbours of different layers are never mixed: each output pixel is one or the other.
  for (int i = 0; i < 256; i++) king_line[i] = (i & 1) ? px(2, 0xF0, 0x80, 0x80) : px(1, 0x10, 0x80, 0x80);
  vce_mix_line_into(row, 336);
  for (int x = 0; x < 336; x++)
    ASSERT_TRUE(row[x] == vce_yuv_to_argb(0xF08080) || row[x] == vce_yuv_to_argb(0x108080)) << x;

  // The same layer interpolates: at 336 pixels, x 101 lies 61,439/65,536 of the way from entry
  // 76 to 77; x 100 sits left of entry 76's centre and takes it whole.
  for (int i = 0; i < 256; i++) king_line[i] = px(1, 0x40, 0x80, 0x80);
  king_line[76] = px(1, 0x10, 0x80, 0x80);
  king_line[77] = px(1, 0x90, 0x80, 0x80);
  vce_mix_line_into(row, 336);
  EXPECT_EQ(row[100], vce_yuv_to_argb(0x108080));
  // The step from 0x10 to 0x90 is 128, and 128 x 61439 / 65536 rounds to 120, which gives 0x88.
  EXPECT_EQ(row[101], vce_yuv_to_argb(0x888080));

  // The RAINBOW line goes through the same stretch.
  for (int i = 0; i < 256; i++) {
    // KING is emptied so that the RAINBOW line is the one seen.
    king_line[i] = 0;
    vce_lines.rainbow_line[i] = px(7, uint32_t(i), 0x80, 0x80);
  }
  vce_mix_line_into(row, 512);
  EXPECT_EQ(row[2], vce_yuv_to_argb(0x018080));
  EXPECT_EQ(row[511], vce_yuv_to_argb(0xFF8080));
}

TEST_F(VceMixTest, OutputLineWritesItsRowAndRecordsItsWidth) {
  FrameTarget target{};
  int32_t widths[FRAME_LINE_COUNT] = {};
  target.line_widths = widths;
  king_start_frame(system_vdc, &target);
  // Filled after the frame has started, so that any pixel the line does not write can be
  // recognised.
  for (int i = 0; i < FRAME_SURFACE_WIDTH * FRAME_SURFACE_HEIGHT; i++) gdi_surface_pointer[i] = 0x12345678;
  vce_set(0, E_BG0 | 0x0008);
  vce_latch_line();
  fill_layers(0, 0, 0, 0, -1);
  vce.raster_counter = 22 + 5;
  vce_mix_output_line();
  const uint32_t *r5 = gdi_surface_pointer + 5 * FRAME_SURFACE_WIDTH;
  EXPECT_EQ(r5[0], vce_yuv_to_argb(BACKDROP_ENTRY0));
  EXPECT_EQ(r5[340], vce_yuv_to_argb(BACKDROP_ENTRY0));
  EXPECT_EQ(r5[341], 0x12345678u);
  // The pixel just before row 5 is the last one of row 4.
  EXPECT_EQ(r5[-1], 0x12345678u) << "row 4 untouched";
  // The width is recorded under the row's number; 341 is the fast clock's width when no VDC
  // reports one.
  EXPECT_EQ(widths[5], 341);
  EXPECT_EQ(target.display_rect.w, 341);
  EXPECT_EQ(target.display_rect.x, 0);
  king_reset_timestamp(0);
}

}  // namespace
