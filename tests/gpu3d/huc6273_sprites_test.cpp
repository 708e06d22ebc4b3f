// The sprite engine: table walking with the 2048-entry wrap, types, flips and scaling, the sprite
// window, depth test and depth write, transparency, the pass's timing and its replay at the swap.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "tests/gpu3d/huc6273_fixture.h"

namespace huc6273_test {
namespace {

constexpr uint16_t TABLE_BANK = 3;
constexpr uint16_t TEXEL_BANK = 9;

using Entry = std::array<uint16_t, 8>;

// Texel (u, v) of the texel bank: distinct for u, v below 16, never transparent.
uint16_t texel(uint32_t u, uint32_t v) { return uint16_t(0x100 | (v & 15) << 4 | (u & 15)); }
uint32_t texel_pixel(uint32_t u, uint32_t v) { return vce_palette_to_argb(texel(u, v)); }

class Huc6273SpriteTest : public Huc6273Test {
 protected:
  void SetUp() override {
    Huc6273Test::SetUp();
    fill_palette();
    write(CMT_BANK_SELECT, TEXEL_BANK);
    for (uint32_t v = 0; v < 256; v++)
      for (uint32_t u = 0; u < 256; u++) write(UNPACKED_WINDOW + 2 * (v * 256 + u), texel(u, v));
    write(CMT_BANK_SELECT, TABLE_BANK);
  }

  static void put(uint32_t k, const Entry &e) {
    for (uint32_t i = 0; i < 8; i++) write(RAW_WINDOW + 2 * (k * 16 + i), e[i]);
  }
  // Runs a pass over count entries from first, the table in TABLE_BANK.
  static void run(uint32_t first, uint32_t count) {
    write(SCT_ADDRESS, uint16_t(TABLE_BANK << 3 | (first >> 8) | (count & 0x700)));
    write(SPRITE_CONTROL, uint16_t((first & 0xFF) << 8 | (count & 0xFF)));
  }
  static Entry sprite(uint32_t type, int x, int y, int w, int h, uint32_t tu, uint32_t tv,
                      uint16_t word1 = 0, uint16_t depth = 0, uint16_t source = 0,
                      uint16_t flips = 0) {
    return {uint16_t(type << 13 | flips | TEXEL_BANK), word1, uint16_t(x & 0x3FF),
            uint16_t(y & 0x1FF), uint16_t((h - 1) << 8 | (w - 1)), uint16_t(tv << 8 | tu), depth,
            source};
  }
  static uint32_t at_pixel(int x, int y) { return huc6273_draw_pixels()[y * 256 + x]; }
};

TEST_F(Huc6273SpriteTest, SpritesCopyFlipAndScaleTheirTexels) {
  struct Case {
    const char *name;
    Entry entry;
    int x, y, w, h;
    // The texel a destination pixel (c, r) takes.
    uint32_t (*u)(int c), (*v)(int r);
  } cases[] = {
      {"plain", sprite(1, 10, 20, 4, 3, 2, 5), 10, 20, 4, 3,
       [](int c) { return uint32_t(2 + c); }, [](int r) { return uint32_t(5 + r); }},
      {"horizontal flip", sprite(1, 10, 20, 4, 3, 2, 5, 0, 0, 0, 0x100), 10, 20, 4, 3,
       [](int c) { return uint32_t(2 + 3 - c); }, [](int r) { return uint32_t(5 + r); }},
      {"vertical flip", sprite(1, 10, 20, 4, 3, 2, 5, 0, 0, 0, 0x200), 10, 20, 4, 3,
       [](int c) { return uint32_t(2 + c); }, [](int r) { return uint32_t(5 + 2 - r); }},
      {"type 1 ignores the source size", sprite(1, 0, 0, 8, 8, 0, 0, 0, 0, 0x0303), 0, 0, 8, 8,
       [](int c) { return uint32_t(c); }, [](int r) { return uint32_t(r); }},
      {"type 3 doubles a 16 x 16 block", sprite(3, 0, 0, 32, 32, 0, 0, 0, 0, 0x0F0F), 0, 0, 32, 32,
       [](int c) { return uint32_t(c / 2); }, [](int r) { return uint32_t(r / 2); }},
      {"type 5 halves with flips", sprite(5, 40, 40, 4, 4, 0, 0, 0, 0, 0x0707, 0x300), 40, 40, 4, 4,
       [](int c) { return uint32_t(7 - c * 2); }, [](int r) { return uint32_t(7 - r * 2); }},
      {"wrapping texture origin", sprite(1, 0, 0, 4, 1, 254, 255), 0, 0, 4, 1,
       [](int c) { return uint32_t((254 + c) & 0xFF); }, [](int) { return 255u; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    huc6273_clear_frame_buffers();
    put(0, c.entry);
    run(0, 1);
    for (int r = 0; r < c.h; r++)
      for (int col = 0; col < c.w; col++)
        ASSERT_EQ(at_pixel(c.x + col, c.y + r), texel_pixel(c.u(col), c.v(r))) << col << "," << r;
    EXPECT_EQ(huc6273_draw_valid()[(c.y + c.h) * 256 + c.x], HUC6273_PIXEL_EMPTY);
  }
}

TEST_F(Huc6273SpriteTest, EachTypeDecidesTheSourceSizeAndTheDepthWrite) {
  for (uint32_t type = 1; type <= 7; type++) {
    SCOPED_TRACE(type);
    huc6273_clear_frame_buffers();
    huc6273_clear_z_buffer();
    put(0, sprite(type, 0, 0, 8, 8, 0, 0, 0, 0x0321, 0x0303));  // source 4 x 4 for types 3-7
    run(0, 1);
    const bool scaled = type >= 3;
    EXPECT_EQ(at_pixel(7, 7), scaled ? texel_pixel(3, 3) : texel_pixel(7, 7));
    EXPECT_EQ(at_pixel(5, 2), scaled ? texel_pixel(2, 1) : texel_pixel(5, 2));
    EXPECT_EQ(huc.ZBuffer[7 * 256 + 7], type == 2 ? 0x0321 : 0x7FFFFFFF);
  }
}

TEST_F(Huc6273SpriteTest, TheWindowClipsAndOnlyItsPixelsAreCounted) {
  write(0x20, 12);   // left
  write(0x24, 100);  // right
  write(0x22, 0);
  write(0x26, 21);   // bottom
  put(0, sprite(1, 10, 20, 4, 4, 0, 0));
  const uint64_t fast = huc.FastPixelCount;
  run(0, 1);
  EXPECT_EQ(huc.FastPixelCount - fast, 4u);  // columns 12-13 of rows 20-21
  EXPECT_EQ(huc6273_draw_valid()[20 * 256 + 11], HUC6273_PIXEL_EMPTY);
  EXPECT_EQ(at_pixel(12, 21), texel_pixel(2, 1));
  EXPECT_EQ(huc6273_draw_valid()[22 * 256 + 12], HUC6273_PIXEL_EMPTY);

  write(0x20, 0x10);  // left not below right: the full width
  write(0x24, 0x10);
  write(0x26, 0xEF);
  put(0, sprite(1, -1, 0, 3, 1, 0, 0));  // x = -1: its first column is outside and not counted
  const uint64_t before = huc.FastPixelCount;
  run(0, 1);
  EXPECT_EQ(huc.FastPixelCount - before, 2u);
  EXPECT_EQ(at_pixel(0, 0), texel_pixel(1, 0));
}

TEST_F(Huc6273SpriteTest, DepthTestAndDepthWrite) {
  put(0, sprite(1, 0, 0, 2, 1, 0, 0));  // untested, no depth write: Z becomes 0x7FFFFFFF
  run(0, 1);
  EXPECT_EQ(huc.ZBuffer[0], 0x7FFFFFFF);
  put(0, sprite(1, 0, 0, 2, 1, 4, 4, 0x2000, 0xFFFF));  // tested: cannot beat it
  const uint64_t slow = huc.SlowPixelCount;
  run(0, 1);
  EXPECT_EQ(huc.SlowPixelCount - slow, 2u);
  EXPECT_EQ(at_pixel(0, 0), texel_pixel(0, 0));
  packet({header(9, 3, 2), 0x0200});  // no depth test
  run(0, 1);
  EXPECT_EQ(at_pixel(0, 0), texel_pixel(4, 4));
  EXPECT_EQ(huc.ZBuffer[0], 0x7FFFFFFF);  // no depth write

  packet({header(9, 3, 2), 0x0000});
  packet({header(10, 0, 7), 10, 0, 10, 0, 0x0F00, uint16_t(-1)});  // depth -1
  packet({header(10, 0, 7), 11, 0, 11, 0, 0x0F00, 0});             // depth 0
  put(0, sprite(1, 10, 0, 2, 1, 0, 0, 0x3000, 0));  // tested, writes depth 0
  run(0, 1);
  EXPECT_EQ(at_pixel(10, 0), texel_pixel(0, 0));
  EXPECT_EQ(huc.ZBuffer[10], 0);
  EXPECT_EQ(at_pixel(11, 0), 0xFFFF0000u);  // an equal depth does not pass

  put(0, sprite(2, 20, 0, 1, 1, 0, 0, 0, 0x1234));  // type 2 writes its depth untested
  run(0, 1);
  EXPECT_EQ(huc.ZBuffer[20], 0x1234);
  put(0, sprite(1, 30, 5, 1, 1, 0, 0, 0x2000, 7));  // tested over an empty pixel: always drawn
  run(0, 1);
  EXPECT_EQ(at_pixel(30, 5), texel_pixel(0, 0));
  EXPECT_EQ(huc.ZBuffer[5 * 256 + 30], HUC6273_Z_CLEAR);  // tested without depth write
}

TEST_F(Huc6273SpriteTest, TransparentTexelsAreCountedButNotDrawn) {
  write(CMT_BANK_SELECT, TEXEL_BANK);
  write(UNPACKED_WINDOW + 2 * 1, 0x0001);
  write(UNPACKED_WINDOW + 2 * 2, 0x0200);  // & 0x1FF is 0
  write(CMT_BANK_SELECT, TABLE_BANK);
  put(0, sprite(1, 0, 0, 3, 1, 0, 0));
  const uint64_t fast = huc.FastPixelCount;
  run(0, 1);
  EXPECT_EQ(huc.FastPixelCount - fast, 3u);
  EXPECT_EQ(at_pixel(0, 0), texel_pixel(0, 0));
  EXPECT_EQ(huc6273_draw_valid()[1], HUC6273_PIXEL_EMPTY);
  EXPECT_EQ(huc6273_draw_valid()[2], HUC6273_PIXEL_EMPTY);
}

TEST_F(Huc6273SpriteTest, ThePassWalksTheTableWithWrapAndSkips) {
  put(2047, sprite(1, 0, 0, 1, 1, 0, 0));
  put(0, sprite(1, 1, 0, 1, 1, 0, 0));
  put(1, sprite(1, 2, 0, 1, 1, 0, 0));
  run(2047, 2);
  EXPECT_EQ(huc6273_draw_valid()[0], HUC6273_PIXEL_DRAWN);
  EXPECT_EQ(huc6273_draw_valid()[1], HUC6273_PIXEL_DRAWN);
  EXPECT_EQ(huc6273_draw_valid()[2], HUC6273_PIXEL_EMPTY);

  huc6273_clear_frame_buffers();
  put(1000, sprite(1, 5, 0, 1, 1, 0, 0));
  put(1001, sprite(0, 6, 0, 1, 1, 0, 0));          // type 0: skipped
  put(1002, sprite(1, 7, 0, 1, 1, 0, 0, 0x4000));  // skip bit
  run(3, 0);  // a count of 0 walks all 2048 entries
  EXPECT_EQ(huc6273_draw_valid()[5], HUC6273_PIXEL_DRAWN);
  EXPECT_EQ(huc6273_draw_valid()[6], HUC6273_PIXEL_EMPTY);
  EXPECT_EQ(huc6273_draw_valid()[7], HUC6273_PIXEL_EMPTY);
  EXPECT_EQ(huc6273_draw_valid()[2], HUC6273_PIXEL_DRAWN);
}

TEST_F(Huc6273SpriteTest, PaletteModeGathersTheTexel) {
  packet({header(8, 6, 2), 0x0001});  // palette colour mode
  write(CMT_BANK_SELECT, TEXEL_BANK);
  write(RAW_WINDOW, 0x0FC5);  // raw texel, twelve bits
  write(CMT_BANK_SELECT, TABLE_BANK);
  huc.TextureUnpackedValid[TEXEL_BANK][0] = 0;
  put(0, sprite(1, 0, 0, 2, 1, 0, 0));
  run(0, 1);
  EXPECT_EQ(at_pixel(0, 0), vce_palette_to_argb(0x1FD));
  EXPECT_EQ(at_pixel(1, 0), vce_palette_to_argb(0x021));  // 0x101: bit 0, and bit 8 as index bit 5
  packet({header(9, 7, 2), 0x0F8F});  // with this mask a texel with bit 8 is the index itself
  run(0, 1);
  EXPECT_EQ(at_pixel(1, 0), vce_palette_to_argb(texel(1, 0)));
}

TEST_F(Huc6273SpriteTest, APassKeepsTheSpriteEngineBusyAndTheSwapReplaysIt) {
  put(0, sprite(1, 0, 0, 100, 10, 0, 0));  // 1000 untested pixels: 2148 cycles
  at(500);
  acknowledge_all();
  run(0, 1);
  EXPECT_EQ(read(MISC_STATUS) & 0x20, 0x20);
  EXPECT_TRUE(status() & 0x20);
  EXPECT_FALSE(status() & 0x100);
  at(500 + 2148);
  EXPECT_TRUE(status() & 0x100);
  EXPECT_EQ(read(MISC_STATUS) & 0x20, 0);

  // The swap draws the last pass again into the draw buffer before copying it, at no cost.
  huc6273_clear_frame_buffers();
  const uint64_t fast = huc.FastPixelCount;
  packet({header(9, 5, 2), 0x0001});
  EXPECT_EQ(huc.FastPixelCount, fast);
  huc6273_start_frame();
  EXPECT_EQ(shown(3, 3), texel_pixel(3, 3));
}

}  // namespace
}  // namespace huc6273_test
