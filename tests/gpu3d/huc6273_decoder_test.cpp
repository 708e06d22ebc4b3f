// The packet decoder: TE loads, the matrix unit, fills, image and texture rectangles, pixel, TE,
// PE and LUT reads, LUT writes and the swap's background preparation, each observed through
// ReadBack, the Results words, the windows and the buffers.
#include <gtest/gtest.h>

#include <vector>

#include "tests/gpu3d/huc6273_fixture.h"

namespace huc6273_test {
namespace {

uint16_t result(uint32_t i) { return huc6273_read16(WINDOW + 0x60 + 2 * i); }

void matrix(uint32_t sub, const std::vector<int16_t> &operands) {
  std::vector<uint16_t> words = {header(10, sub, uint32_t(operands.size() + 1))};
  for (int16_t v : operands) words.push_back(uint16_t(v));
  for (uint16_t w : words) huc6273_write16(WINDOW + FIFO, w);
}

void load_source(const std::vector<int16_t> &values) {
  huc6273_write16(WINDOW + FIFO, header(8, 10, 17));
  for (int16_t v : values) huc6273_write16(WINDOW + FIFO, uint16_t(v));
}

// The chip's 32-bit sum, shifted arithmetically and kept as 16 bits, worked with wrapping
// unsigned arithmetic.
int16_t wrapped(const int16_t *a, const int16_t *b, int n, int stride, int shift) {
  uint32_t sum = 0;
  for (int k = 0; k < n; k++) sum += uint32_t(int32_t(a[k]) * int32_t(b[k * stride]));
  return int16_t(uint16_t(int32_t(sum) >> shift));
}

TEST_F(Huc6273Test, TeLoadsFillTheirRegisterGroups) {
  struct Case {
    uint32_t sub;
    std::vector<uint32_t> registers;
  } cases[] = {
      {0, {2, 4, 12, 14, 16, 20, 22, 30, 32, 34, 38, 40, 48, 50, 52, 54}},
      {1, {56, 58, 60, 62, 64, 66, 68, 70, 72}},
      {2, {74, 76, 78}},
      {3, {80, 82, 84}},
      {4, {55, 57, 59, 61, 63}},
      {6, {255}},
      {7, {65, 67, 69, 71}},
      {8, {75, 77, 79, 81}},
      {9, {73}},
      {10, {97, 99, 101, 103, 105, 107, 109, 111, 113, 115, 117, 119, 121, 123, 125, 127}},
      {11, {107}},
      {12, {86, 88}},
      {13, {90}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sub);
    ASSERT_TRUE(huc6273_init());
    const uint32_t n = uint32_t(c.registers.size());
    write(FIFO, header(8, c.sub, n + 2));  // one surplus operand is ignored
    for (uint32_t k = 0; k <= n; k++) write(FIFO, uint16_t(0x0100 + k));
    for (uint32_t k = 0; k < n; k++) EXPECT_EQ(te(c.registers[k]), 0x0100 + k) << "TE " << c.registers[k];
  }
}

TEST_F(Huc6273Test, TeLoadEdgeCases) {
  packet({header(8, 0, 6), 1, 2, 3, 4, 5});  // five operands: the first five registers
  EXPECT_EQ(te(16), 5);
  EXPECT_EQ(te(20), 0x0080);  // unchanged
  EXPECT_TRUE(huc.ObjectMatrixValid);
  ASSERT_TRUE(huc6273_init());
  packet({header(8, 0, 1)});
  EXPECT_TRUE(huc.ObjectMatrixValid);

  packet({header(8, 15, 5), 0x00FF, 7, 0x0110, 9});  // pairs: index 255 is never written
  EXPECT_EQ(te(255), 0);
  EXPECT_EQ(te(16), 9);

  packet({header(8, 10, 3), 0x1111, 0x2222});  // the matrix unit's source follows
  matrix(12, {});
  EXPECT_EQ(result(0), 0x1111);
  EXPECT_EQ(result(1), 0x2222);
  EXPECT_EQ(result(5), 128);  // Src[1][1] keeps its power-on 128
}

TEST_F(Huc6273Test, TheMatrixUnitMultipliesWithItsShiftsAndKeepsSixteenBits) {
  const std::vector<int16_t> a = {256, -256, 1000, -1000, 32767, -32768, 255, -1,
                                  0,   1,    -2,   3,     4,     5,      -6,  7};
  matrix(4, a);  // Src is 128 times the identity: each operand divided by 256, rounded down
  matrix(11, {});
  for (int i = 0; i < 16; i++) EXPECT_EQ(int16_t(result(i)), a[i] >> 8) << i;

  matrix(6, a);  // the same with >> 7: the operands themselves
  matrix(11, {});
  for (int i = 0; i < 16; i++) EXPECT_EQ(int16_t(result(i)), a[i]) << i;

  // Four products of 2^30 overflow a 32-bit sum; the kept bits are those of the wrapped sum.
  const std::vector<int16_t> src(16, -32768), big(16, 32767);
  load_source(src);
  for (int shift : {15, 7}) {
    matrix(shift == 15 ? 4 : 6, big);
    matrix(11, {});
    for (int i = 0; i < 16; i++)
      EXPECT_EQ(int16_t(result(i)), wrapped(&big[(i / 4) * 4], &src[i % 4], 4, 4, shift)) << i;
  }
}

TEST_F(Huc6273Test, TheMatrixUnitsSmallerForms) {
  const std::vector<int16_t> src = {100, 200, 300, 400, -500, 600, 700, 800,
                                    900, 1000, -1100, 1200, 1300, 1400, 1500, 1600};
  load_source(src);
  matrix(11, {});  // Dst is still 128 times the identity
  matrix(3, {16384, -8192, 4096});  // vector into column 0
  matrix(11, {});
  const int16_t v[3] = {16384, -8192, 4096};
  for (int r = 0; r < 3; r++) EXPECT_EQ(int16_t(result(r * 4)), wrapped(&src[r * 4], v, 3, 1, 15));
  EXPECT_EQ(result(5), 128);  // the rest is unchanged
  EXPECT_EQ(result(12), 0);

  const std::vector<int16_t> a3 = {32767, 0, 0, 0, 16384, 0, -32768, 0, 8};
  matrix(7, a3);  // 3x3 with >> 7
  matrix(11, {});
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      EXPECT_EQ(int16_t(result(r * 4 + c)), wrapped(&a3[r * 3], &src[c], 3, 4, 7)) << r << c;
  EXPECT_EQ(result(15), 128);

  matrix(5, {1});  // too few operands: nothing
  matrix(11, {});
  EXPECT_EQ(int16_t(result(0)), wrapped(&a3[0], &src[0], 3, 4, 7));
}

TEST_F(Huc6273Test, TheMatrixUnitMovesItsMatrices) {
  for (int i = 0; i < 16; i++) write(0x60 + 2 * i, uint16_t(0x100 + i));
  matrix(13, {});  // Src = Results, also into the odd TE registers
  EXPECT_EQ(te(97), 0x100);
  EXPECT_EQ(te(127), 0x10F);
  matrix(12, {});
  for (int i = 0; i < 16; i++) write(0x60 + 2 * i, 0);
  matrix(12, {});
  EXPECT_EQ(result(5), 0x105);
  EXPECT_EQ(result(6), 0);  // only six words

  matrix(6, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});  // Dst = Src >> 7
  matrix(11, {});
  for (int i = 0; i < 16; i++) EXPECT_EQ(result(i), (0x100 + i) >> 7) << i;
  matrix(8, {});  // Src = Dst and the odd TE registers
  EXPECT_EQ(te(99), (0x101) >> 7);
  matrix(9, {});
  EXPECT_EQ(te(54), 0x10F >> 7);
  matrix(10, {});
  EXPECT_EQ(te(56), 0x100 >> 7);
  EXPECT_EQ(te(62), 0x104 >> 7);
  EXPECT_EQ(te(72), 0x10A >> 7);
  matrix(14, {});
  EXPECT_EQ(te(76), 0x104 >> 7);
  matrix(15, {});
  EXPECT_EQ(te(84), 0x108 >> 7);
}

TEST_F(Huc6273Test, FillsClampToTheBufferAndWriteDepth) {
  const uint64_t fast = huc.FastPixelCount;
  packet({header(10, 0, 7), uint16_t(-10), uint16_t(-10), 300, 300, 0x0FFF, 5});
  EXPECT_EQ(huc.FastPixelCount - fast, 61440u);
  EXPECT_EQ(pixel_read(0, 0), 0xFFFF);
  EXPECT_EQ(pixel_read(255, 239), 0xFFFF);
  EXPECT_EQ(huc.ZBuffer[239 * 256 + 255], 5);

  ASSERT_TRUE(huc6273_init());
  packet({header(10, 0, 7), 400, 20, 300, 10, 0x00F0, uint16_t(-3)});  // right of the screen
  EXPECT_EQ(pixel_read(255, 15), 0xFF00);
  EXPECT_EQ(pixel_read(254, 15), 0);
  EXPECT_EQ(pixel_read(255, 21), 0);
  EXPECT_EQ(huc.ZBuffer[15 * 256 + 255], -3);
  packet({header(10, 0, 6), 0, 0, 9, 9, 0x0F00});  // too short: nothing drawn
  EXPECT_EQ(pixel_read(5, 5), 0);
}

TEST_F(Huc6273Test, ImageRectanglesConsumeDataRowByRow) {
  packet({header(6, 0, 10), 0, 2, 3, 1, 2, 0x0001, 0x0002, 0x0003, 0x0004});
  EXPECT_EQ(pixel_read(1, 2), 0x0011);
  EXPECT_EQ(pixel_read(2, 2), 0x0022);
  EXPECT_EQ(pixel_read(1, 3), 0x0033);
  EXPECT_EQ(pixel_read(2, 3), 0x0044);

  const uint64_t fast = huc.FastPixelCount;
  packet({header(6, 0, 8), 0, uint16_t(-1), 0, 0, 0, 0x0005, 0x0006});  // (-1, 0) is skipped
  EXPECT_EQ(pixel_read(0, 0), 0x0066);
  EXPECT_EQ(huc.FastPixelCount - fast, 2u);

  packet({header(6, 2, 10), 5, 5, 6, 5, 0x0007, 0xFFFF, 0x0008, 0xFFFF, 0x0009});  // pairs
  EXPECT_EQ(pixel_read(5, 5), 0x0077);
  EXPECT_EQ(pixel_read(6, 5), 0x0088);
  EXPECT_EQ(pixel_read(5, 6), 0);  // the trailing single word is ignored
}

TEST_F(Huc6273Test, TextureUploadsStoreRawAndGatheredWords) {
  packet({header(9, 0, 2), 6});  // texture bank 6
  write(CMT_BANK_SELECT, 6);
  const uint64_t fast = huc.FastPixelCount;
  packet({header(6, 1, 6), 0, 0, 1, 0, 0x0FC5});  // one data word for two positions
  EXPECT_EQ(huc.FastPixelCount - fast, 1u);
  EXPECT_EQ(read(RAW_WINDOW), 0x0FC5);
  EXPECT_EQ(read(UNPACKED_WINDOW), 0x01FD);  // bits 0-2 and 6-11 of the default mask
  EXPECT_EQ(read(UNPACKED_WINDOW + 2), 0);

  packet({header(9, 3, 2), 0x0400});  // RGB texels keep their low nine bits
  packet({header(6, 1, 6), 0, 255, 0, 255, 0x0FC5});
  EXPECT_EQ(read(UNPACKED_WINDOW + 2 * 0xFF00), 0x01C5);
  packet({header(6, 1, 6), 0, 256, 0, 256, 0x0123});  // row 256 is outside
  EXPECT_EQ(read(UNPACKED_WINDOW), 0x01FD);
}

TEST_F(Huc6273Test, PixelReadsOfDrawnEmptyAndOutsidePixels) {
  packet({header(10, 0, 7), 10, 20, 10, 20, 0x0ABC, 0});
  EXPECT_EQ(pixel_read(10, 20), 0xBBCC);
  EXPECT_EQ(pixel_read(11, 20), 0);
  packet({header(10, 0, 7), 0, 0, 255, 239, 0x0FFF, 0});
  EXPECT_EQ(pixel_read(256, 0), 0);
  EXPECT_EQ(pixel_read(0, 240), 0);
  write(READ_BACK, 0x1234);
  packet({header(7, 0, 2), 0});  // too short: ReadBack unchanged
  EXPECT_EQ(read(READ_BACK), 0x1234);
}

TEST_F(Huc6273Test, LutAndPeWritesReadBack) {
  packet({header(14, 0, 6), 5, 0x1234, 0x0105, 0x4321, 9});  // index & 0xFF; a lone word ignored
  packet({header(15, 0, 2), 5});
  EXPECT_EQ(read(READ_BACK), 0x4321);
  packet({header(15, 0, 2), 9});
  EXPECT_EQ(read(READ_BACK), 0);
  packet({header(15, 0, 1)});
  EXPECT_EQ(read(READ_BACK), 0);

  packet({header(9, 11, 2), 0xCAFE});
  packet({header(13, 11, 1)});
  EXPECT_EQ(read(READ_BACK), 0xCAFE);
  packet({header(9, 11, 1)});  // no operand: nothing written
  packet({header(13, 11, 1)});
  EXPECT_EQ(read(READ_BACK), 0xCAFE);
}

TEST_F(Huc6273Test, TheSwapPreparesEachKindOfBackground) {
  fill_palette();
  struct Case {
    const char *name;
    uint16_t display_control, clear_colour;
    uint32_t pixel;
    uint8_t valid;
  } cases[] = {
      {"nothing", 0x0000, 0x0F00, 0, HUC6273_PIXEL_EMPTY},
      {"fill with a colour", 0x0200, 0x0F00, 0xFFFF0000, HUC6273_PIXEL_DRAWN},
      {"fill with black", 0x0200, 0x0000, 0xFF000000, HUC6273_PIXEL_BACKGROUND},
      {"clear colour", 0x0080, 0x000F, 0xFF0000FF, HUC6273_PIXEL_DRAWN},
      {"clear colour of 0", 0x0080, 0x0000, 0, HUC6273_PIXEL_EMPTY},
      {"texture background without texels", 0x0400, 0x0000, 0xFF000000, HUC6273_PIXEL_BACKGROUND},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(huc6273_init());
    write(DISPLAY_CONTROL, c.display_control);
    packet({header(9, 6, 2), c.clear_colour});
    packet({header(10, 0, 7), 0, 0, 255, 239, 0x0123, 0});
    packet({header(9, 5, 2), 0x0001});
    EXPECT_EQ(huc6273_draw_pixels()[1000], c.pixel);
    EXPECT_EQ(huc6273_draw_valid()[1000], c.valid);
    EXPECT_EQ(huc.ZBuffer[1000], HUC6273_Z_CLEAR);
    huc6273_start_frame();
    EXPECT_EQ(shown(0, 0), 0xFF112233u);  // the picture drawn before the swap
  }
}

TEST_F(Huc6273Test, TheTextureBackgroundNeedsThreeQuartersOfTheWindow) {
  fill_palette();
  write(DISPLAY_CONTROL, 0x0400);
  packet({header(9, 9, 2), 3});   // background bank 3: left empty
  packet({header(9, 0, 2), 4});   // texture bank 4: the candidate after it
  packet({header(9, 11, 2), 16}); // column origin
  packet({header(9, 12, 2), 8});  // row origin
  write(CMT_BANK_SELECT, 4);
  for (uint32_t i = 0; i < 65536; i++) write(UNPACKED_WINDOW + 2 * i, uint16_t(i & 0x1FF));
  packet({header(9, 5, 2), 0x0001});
  // Pixel (x, y) takes texel row y + 8, column x + 16.
  EXPECT_EQ(huc6273_draw_pixels()[2 * 256 + 3], vce_palette_to_argb((10 * 256 + 19) & 0x1FF));
  EXPECT_EQ(huc6273_draw_valid()[2 * 256 + 3], HUC6273_PIXEL_DRAWN);

  ASSERT_TRUE(huc6273_init());
  write(DISPLAY_CONTROL, 0x0400);
  for (uint32_t i = 0; i < 46079; i++) write(UNPACKED_WINDOW + 2 * i, 0x0042);
  packet({header(9, 5, 2), 0x0001});
  EXPECT_EQ(huc6273_draw_valid()[0], HUC6273_PIXEL_BACKGROUND);  // the fill rule instead

  ASSERT_TRUE(huc6273_init());
  write(DISPLAY_CONTROL, 0x0400);
  for (uint32_t i = 0; i < 46080; i++) write(UNPACKED_WINDOW + 2 * i, 0x0042);
  packet({header(9, 5, 2), 0x0001});
  EXPECT_EQ(huc6273_draw_pixels()[0], vce_palette_to_argb(0x42));
  EXPECT_EQ(huc6273_draw_valid()[239 * 256], HUC6273_PIXEL_EMPTY);  // row 239: no texel, no colour
}

}  // namespace
}  // namespace huc6273_test
