// The rasteriser: covered pixels with inclusive edges, culling, guard band, depth clipping, the
// depth test, Gouraud colour, textured pixels in RGB and palette forms, zero-area triangles as
// segments, lines, and the pixel counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "gpu3d/huc6273_raster.h"
#include "tests/gpu3d/huc6273_fixture.h"

namespace huc6273_test {
namespace {

// Coordinate words that land on screen pixel corners with the default viewport and no matrix
// (one clip unit in 128 per pixel).
uint16_t sx(int p) { return uint16_t((p - 128) * 256); }
uint16_t sy(int p) { return uint16_t((128 - p) * 256); }
// A z word giving z/w = z / 128 (clip z is counted in 1/128).
uint16_t zw(int z128) { return uint16_t(z128 * 256); }

struct V {
  int x, y, z;
  uint16_t c;
};

void triangle(const V &p, const V &q, const V &r) {
  huc6273_write16(WINDOW + FIFO, header(2, 0, 13));
  for (const V &v : {p, q, r})
    for (uint16_t w : {v.c, sx(v.x), sy(v.y), zw(v.z)}) huc6273_write16(WINDOW + FIFO, w);
}

bool drawn(int x, int y) { return huc6273_draw_valid()[y * 256 + x] != 0; }
int drawn_count() {
  int n = 0;
  for (uint32_t i = 0; i < HUC6273_PIXELS; i++) n += huc6273_draw_valid()[i] != 0;
  return n;
}

TEST_F(Huc6273Test, ATriangleCoversThePixelsWhoseCentresItHoldsEdgesIncluded) {
  triangle({10, 10, 0, 0x0F00}, {20, 10, 0, 0x0F00}, {10, 20, 0, 0x0F00});
  // Centres (x + 0.5, y + 0.5) with x, y >= 10 and x + y + 1 <= 30: the hypotenuse is inside.
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 40; x++)
      ASSERT_EQ(drawn(x, y), x >= 10 && y >= 10 && x + y <= 29) << x << "," << y;
  EXPECT_EQ(drawn_count(), 55);
  EXPECT_EQ(huc6273_draw_pixels()[15 * 256 + 12], 0xFFFF0000u);
}

TEST_F(Huc6273Test, CullingDropsClockwiseTrianglesOnly) {
  packet({header(8, 6, 2), 0x0004});
  triangle({10, 10, 0, 0x0F00}, {20, 10, 0, 0x0F00}, {10, 20, 0, 0x0F00});  // clockwise
  EXPECT_EQ(drawn_count(), 0);
  triangle({10, 10, 0, 0x0F00}, {10, 20, 0, 0x0F00}, {20, 10, 0, 0x0F00});
  EXPECT_EQ(drawn_count(), 55);
}

// A vertex at screen (x, y) with the given clip x / w, the other fields plain.
HuC6273Vertex screen_vertex(float x, float y, float clip_x, float w) {
  HuC6273Vertex v{};
  v.x = clip_x * w;
  v.w = w;
  v.sx = x;
  v.sy = y;
  v.colour = 0x0F00;
  v.light = 1.0f;
  return v;
}

TEST_F(Huc6273Test, TheGuardBandRejectsWholeTriangles) {
  struct Case {
    const char *name;
    float clip_x, w, screen_x;
    bool drawn;
  } cases[] = {
      {"inside", 0.0f, 1.0f, 10.0f, true},
      {"x/w of -7 is inside", -7.0f, 1.0f, 10.0f, true},
      {"x/w of 8 is outside", 8.0f, 1.0f, 10.0f, false},
      {"w of 0", 0.0f, 0.0f, 10.0f, false},
      {"negative w", 1.0f, -1.0f, 10.0f, false},
      {"screen x of -4088 is inside", 0.0f, 1.0f, -4088.0f, true},
      {"screen x of 4096 is outside", 0.0f, 1.0f, 4096.0f, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(huc6273_init());
    huc6273_draw_triangle(screen_vertex(c.screen_x, 10, c.clip_x, c.w), screen_vertex(10, 20, 0, 1),
                          screen_vertex(20, 10, 0, 1), false, false);
    EXPECT_EQ(drawn(12, 12), c.drawn);
  }
}

// Random triangles of both windings, at sub-pixel positions, against the edge rule evaluated at
// every pixel centre.
TEST_F(Huc6273Test, CoverageFollowsTheEdgeRuleForRandomTriangles) {
  uint32_t seed = 12345;
  auto next = [&seed](int range) {
    seed = seed * 1103515245u + 12345u;
    return int((seed >> 8) % uint32_t(range));
  };
  for (int n = 0; n < 200; n++) {
    SCOPED_TRACE(n);
    huc6273_clear_frame_buffers();
    int64_t x[3], y[3];
    for (int k = 0; k < 3; k++) {
      x[k] = next(70 * 16) - 5 * 16;  // reaching past the left and top edges
      y[k] = next(70 * 16) - 5 * 16;
    }
    huc6273_draw_triangle(screen_vertex(x[0] / 16.0f, y[0] / 16.0f, 0, 1),
                          screen_vertex(x[1] / 16.0f, y[1] / 16.0f, 0, 1),
                          screen_vertex(x[2] / 16.0f, y[2] / 16.0f, 0, 1), false, false);
    const int64_t area = (x[2] - x[0]) * (y[1] - y[0]) - (x[1] - x[0]) * (y[2] - y[0]);
    for (int py = 0; py < 70; py++) {
      for (int px = 0; px < 70; px++) {
        const int64_t cx = 16 * px + 8, cy = 16 * py + 8;
        const int64_t ep = (y[2] - y[1]) * (cx - x[1]) - (x[2] - x[1]) * (cy - y[1]);
        const int64_t eq = (y[0] - y[2]) * (cx - x[2]) - (x[0] - x[2]) * (cy - y[2]);
        const int64_t er = (y[1] - y[0]) * (cx - x[0]) - (x[1] - x[0]) * (cy - y[0]);
        const bool inside = area > 0   ? ep >= 0 && eq >= 0 && er >= 0
                            : area < 0 ? ep <= 0 && eq <= 0 && er <= 0
                                       : false;
        ASSERT_EQ(drawn(px, py), inside) << px << "," << py;
      }
    }
  }
}

TEST_F(Huc6273Test, TrianglesAreClippedAtBothDepthPlanes) {
  for (int far : {64, -192}) {  // z/w 0.5 in front of the near plane, or -1.5 past the far one
    SCOPED_TRACE(far);
    ASSERT_TRUE(huc6273_init());
    triangle({10, 10, -64, 0x0F00}, {10, 30, -64, 0x0F00}, {30, 20, far, 0x0F00});
    // Both cuts fall halfway to the far vertex, at x = 20: a quadrilateral drawn as two triangles.
    EXPECT_TRUE(drawn(15, 20));
    EXPECT_TRUE(drawn(19, 20));
    EXPECT_FALSE(drawn(21, 20));
    EXPECT_FALSE(drawn(25, 20));
  }
  ASSERT_TRUE(huc6273_init());
  triangle({10, 10, 64, 0x0F00}, {10, 30, 64, 0x0F00}, {30, 20, 64, 0x0F00});  // all in front
  EXPECT_EQ(drawn_count(), 0);
}

TEST_F(Huc6273Test, TheDepthTestPassesTiesAndTheZBufferIsWrittenWithTheTestOff) {
  triangle({10, 10, -32, 0x0F00}, {10, 20, -32, 0x0F00}, {20, 10, -32, 0x0F00});
  EXPECT_EQ(huc.ZBuffer[12 * 256 + 12], -8192);
  triangle({10, 10, -32, 0x000F}, {10, 20, -32, 0x000F}, {20, 10, -32, 0x000F});  // a tie: drawn
  EXPECT_EQ(pixel_read(12, 12), 0x00FF);
  triangle({10, 10, -64, 0x00F0}, {10, 20, -64, 0x00F0}, {20, 10, -64, 0x00F0});  // farther
  EXPECT_EQ(pixel_read(12, 12), 0x00FF);
  packet({header(9, 3, 2), 0x0200});  // test off: drawn, and its depth replaces the nearer one
  triangle({10, 10, -64, 0x00F0}, {10, 20, -64, 0x00F0}, {20, 10, -64, 0x00F0});
  EXPECT_EQ(pixel_read(12, 12), 0xFF00);
  EXPECT_EQ(huc.ZBuffer[12 * 256 + 12], -16384);

  // A pixel nothing has drawn passes whatever the Z buffer holds.
  packet({header(9, 3, 2), 0x0000});
  huc.ZBuffer[50 * 256 + 50] = 0x7FFFFFFF;
  triangle({48, 48, -64, 0x0F00}, {48, 58, -64, 0x0F00}, {58, 48, -64, 0x0F00});
  EXPECT_TRUE(drawn(50, 50));
}

TEST_F(Huc6273Test, GouraudColourBlendsTheColourWordsAsNumbers) {
  // At pixel (12, 12) the weights are 0.5, 0.25, 0.25: 0.5 x 0x0F0 + 0.25 x 0x00F + 0.25 x 0x100
  // = 187.75, rounded to 188 = 0x0BC.
  triangle({10, 10, 0, 0x00F0}, {20, 10, 0, 0x000F}, {10, 20, 0, 0x0100});
  EXPECT_EQ(huc6273_draw_pixels()[12 * 256 + 12], 0xFF00BBCCu);
}

TEST_F(Huc6273Test, PaletteModeInterpolatesTheIntensityField) {
  fill_palette();
  packet({header(8, 6, 2), 0x0001});
  // Intensities 0, 32 and 16 (bits 6-11); R's low bits 0x05. At (12, 12): 0.25 x 32 + 0.25 x 16
  // = 12, so the word is 12 << 6 | 5, gathered by the default mask.
  triangle({10, 10, 0, 0x0001}, {20, 10, 0, 32 << 6}, {10, 20, 0, 16 << 6 | 5});
  EXPECT_EQ(huc6273_draw_pixels()[12 * 256 + 12], vce_palette_to_argb(5 | 12 << 3));
}

// A textured triangle of format 4 over pixels (10-20, 10-20), u and v running 0 to 10.
void textured_triangle() {
  for (uint16_t w : {header(2, 4, 16), uint16_t(0), uint16_t(0), sx(10), sy(10), uint16_t(0),
                     uint16_t(10), uint16_t(0), sx(20), sy(10), uint16_t(0), uint16_t(0),
                     uint16_t(10), sx(10), sy(20), uint16_t(0)})
    huc6273_write16(WINDOW + FIFO, w);
}

TEST_F(Huc6273Test, TexturedTrianglesSampleRawRgbTexels) {
  packet({header(9, 0, 2), 2});       // texture bank 2
  packet({header(9, 3, 2), 0x0400});  // RGB texels
  write(CMT_BANK_SELECT, 2);
  for (uint32_t v = 0; v < 16; v++)
    for (uint32_t u = 0; u < 16; u++) write(RAW_WINDOW + 2 * (v * 256 + u), uint16_t(0x100 | u << 4 | v));
  write(RAW_WINDOW + 2 * (2 * 256 + 3), 0xF000);  // twelve bits of 0: transparent
  const uint64_t slow = huc.SlowPixelCount;
  textured_triangle();
  EXPECT_EQ(huc.SlowPixelCount - slow, 55u);
  // Pixel (12, 12): u = v = 2.5 -> texel (2, 2).
  EXPECT_EQ(huc6273_draw_pixels()[12 * 256 + 12], 0xFF112222u);
  EXPECT_EQ(huc6273_draw_pixels()[12 * 256 + 15], 0xFF115522u);  // u = 5.5, v = 2.5
  // Pixel (13, 12) samples (3, 2), the transparent texel: neither colour nor depth.
  EXPECT_FALSE(drawn(13, 12));
  EXPECT_EQ(huc.ZBuffer[12 * 256 + 13], HUC6273_Z_CLEAR);
}

TEST_F(Huc6273Test, TexturedTrianglesInThePaletteForm) {
  fill_palette();
  packet({header(8, 6, 2), 0x0001});
  packet({header(9, 0, 2), 4});
  // Texels uploaded as colour words: the unpacked copy holds the gathered index.
  std::vector<uint16_t> upload = {header(6, 1, 5 + 16 * 4), 0, 0, 15, 3};
  for (uint32_t v = 0; v < 4; v++)
    for (uint32_t u = 0; u < 16; u++) upload.push_back(uint16_t(u << 6 | (v + 1)));
  packet(upload);
  textured_triangle();
  // (12, 12): texel (2, 2), index 3 | 2 << 3.
  EXPECT_EQ(huc6273_draw_pixels()[12 * 256 + 12], vce_palette_to_argb(3 | 2 << 3));
  EXPECT_EQ(huc6273_draw_pixels()[10 * 256 + 14], vce_palette_to_argb(1 | 4 << 3));
}

TEST_F(Huc6273Test, ZeroAreaTrianglesBecomeSegmentsWhenAsked) {
  triangle({10, 10, -32, 0x0F00}, {10, 10, -32, 0x0F00}, {20, 10, 0, 0x00F0});
  EXPECT_EQ(drawn_count(), 0);
  packet({header(8, 6, 2), 0x0200});
  triangle({10, 10, -32, 0x0F00}, {10, 10, -32, 0x0F00}, {20, 10, 0, 0x00F0});
  for (int x = 10; x <= 20; x++) EXPECT_TRUE(drawn(x, 10)) << x;
  EXPECT_EQ(drawn_count(), 11);
  EXPECT_EQ(huc.ZBuffer[10 * 256 + 20], -8192);  // the first vertex's depth throughout
  EXPECT_EQ(huc6273_draw_pixels()[10 * 256 + 15], 0xFF00FF00u);  // the third's colour
}

TEST_F(Huc6273Test, LinesIgnoreDepthScissorAndTheScreenEdge) {
  packet({header(8, 7, 5), 100, 100, 200, 200});  // a scissor window lines do not use
  packet({header(8, 8, 2), 256});  // x scale 256: a clip step of 1/128 is two pixels (even x only)
  const uint64_t slow = huc.SlowPixelCount;
  packet({header(3, 8, 7), uint16_t((250 - 128) * 128), sy(10), 0, uint16_t((270 - 128) * 128),
          sy(10), 0});
  for (int x = 250; x < 256; x++) EXPECT_TRUE(drawn(x, 10)) << x;
  EXPECT_EQ(drawn_count(), 6);
  EXPECT_EQ(huc.SlowPixelCount - slow, 6u);
  EXPECT_EQ(huc.ZBuffer[10 * 256 + 250], HUC6273_Z_CLEAR);
  EXPECT_EQ(huc6273_draw_pixels()[10 * 256 + 250], 0xFFFFFFFFu);  // the default colour
  packet({header(9, 3, 2), 0x0200});
  const uint64_t fast = huc.FastPixelCount;
  packet({header(3, 8, 7), uint16_t((0 - 128) * 128), sy(20), 0, uint16_t((4 - 128) * 128), sy(24), 0});
  EXPECT_EQ(huc.FastPixelCount - fast, 5u);
  EXPECT_TRUE(drawn(1, 21));
}

TEST_F(Huc6273Test, TheScissorLimitsTriangles) {
  packet({header(8, 7, 5), 12, 12, 15, 14});  // columns 12-15, rows 12-14
  triangle({10, 10, 0, 0x0F00}, {10, 30, 0, 0x0F00}, {30, 10, 0, 0x0F00});
  EXPECT_EQ(drawn_count(), 4 * 3);
  EXPECT_TRUE(drawn(12, 12));
  EXPECT_TRUE(drawn(15, 14));
}

TEST_F(Huc6273Test, PixelCountersTellTestedFromUntestedWork) {
  uint64_t slow = huc.SlowPixelCount, fast = huc.FastPixelCount;
  triangle({10, 10, 0, 0x0F00}, {20, 10, 0, 0x0F00}, {10, 20, 0, 0x0F00});
  EXPECT_EQ(huc.SlowPixelCount - slow, 55u);
  EXPECT_EQ(huc.FastPixelCount, fast);
  packet({header(9, 3, 2), 0x0200});
  triangle({10, 10, 0, 0x0F00}, {20, 10, 0, 0x0F00}, {10, 20, 0, 0x0F00});
  EXPECT_EQ(huc.FastPixelCount - fast, 55u);
  slow = huc.SlowPixelCount;
  textured_triangle();  // textured work is always counted as tested
  EXPECT_EQ(huc.SlowPixelCount - slow, 55u);
}

// The four-pixel textured rows against the pixel-by-pixel ones: random triangles, texels, light,
// texture offsets, depth test and texel modes through both, with the same frame, valid map, Z
// buffer and pixel counts after each batch.
TEST_F(Huc6273Test, FourPixelTexturedRowsMatchThePixelByPixelOnes) {
  fill_palette();
  uint32_t seed = 0x9E3779B9u;
  auto next = [&seed]() {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  auto uniform = [&next](float lo, float hi) {
    return lo + (hi - lo) * float(next() % 65536) / 65535.0f;
  };
  // Mostly ordinary values, sometimes the edges of the exact arithmetic (huge, infinite, NaN).
  auto coordinate = [&](float range) {
    switch (next() % 16) {
      case 0:
        return 3.0e9f * (next() & 1 ? 1.0f : -1.0f);
      case 1:
        return std::numeric_limits<float>::quiet_NaN();
      case 2:
        return std::numeric_limits<float>::infinity();
      default:
        return uniform(-range, range);
    }
  };
  std::vector<uint32_t> frame(HUC6273_PIXELS);
  std::vector<uint8_t> frame_valid(HUC6273_PIXELS);
  std::vector<int32_t> depth(HUC6273_PIXELS);
  for (int batch = 0; batch < 60; batch++) {
    SCOPED_TRACE(batch);
    ASSERT_TRUE(huc6273_init());
    const uint32_t bank = next() % 3;
    huc.PE[0] = uint16_t(bank);
    huc.PE[3] =
        uint16_t((next() & 1 ? 0x0400 : 0) | (next() % 4 == 0 ? 0x0200 : 0) | (next() & 0x30));
    huc.PE[7] = uint16_t(next() & 1 ? 0 : next() & 0xFFF);
    huc.TE[86] = uint16_t(next() % 4 ? next() : 0);
    huc.TE[88] = uint16_t(next() % 4 ? next() : 0);
    huc.TE[90] = uint16_t(next() % 2 ? 0xC01 : next() & 0x1FFF);
    huc.TE[255] = uint16_t(next() & 0x0205);
    const uint32_t unpacked_share = next() % 3;  // none, a few or half of the unpacked copy
    for (uint32_t a = 0; a < HUC6273_BANK_WORDS; a++) {
      // Half the raw words bright and nearly grey, for the highlight.
      const uint32_t grey = 12 + next() % 4;
      huc.Texture[bank][a] =
          uint16_t(next() & 1 ? next() : grey << 8 | grey << 4 | (grey - next() % 2));
      huc.TextureValid[bank][a] = next() % 8 != 0;
      huc.TextureUnpacked[bank][a] = uint16_t(next());
      huc.TextureUnpackedValid[bank][a] =
          unpacked_share && next() % (unpacked_share == 1 ? 16 : 2) == 0;
    }
    for (uint32_t i = 0; i < HUC6273_PIXELS; i++) {
      huc6273_draw_pixels()[i] = next();
      huc6273_draw_valid()[i] = uint8_t(next() % 3);
      huc.ZBuffer[i] = int32_t(next() % 65536) - 32768;
    }
    std::vector<HuC6273Vertex> vertices;
    const bool unit_w = next() & 1;
    for (int k = 0; k < 3 * 8; k++) {
      HuC6273Vertex v{};
      v.w = unit_w ? 1.0f : uniform(0.25f, 3.0f);
      const float reach = next() % 8 == 0 ? 6.0f : 1.2f;  // now and then a large triangle
      v.x = uniform(-reach, reach) * v.w;
      v.y = uniform(-reach, reach) * v.w;
      v.z = uniform(next() % 8 == 0 ? -1.5f : -0.99f, 0.0f) * v.w;  // now and then one to clip
      huc6273_project(v);
      v.u = coordinate(300.0f);
      v.v = coordinate(300.0f);
      v.light = next() % 16 == 0 ? coordinate(1.0f) : uniform(-0.2f, 2.4f);
      v.colour = uint16_t(next());
      vertices.push_back(v);
    }
    const std::vector<uint32_t> start_frame(huc6273_draw_pixels(),
                                            huc6273_draw_pixels() + HUC6273_PIXELS);
    const std::vector<uint8_t> start_valid(huc6273_draw_valid(),
                                           huc6273_draw_valid() + HUC6273_PIXELS);
    const std::vector<int32_t> start_depth(huc.ZBuffer, huc.ZBuffer + HUC6273_PIXELS);
    uint64_t slow = 0, fast = 0;
    for (bool vector : {false, true}) {
      std::copy(start_frame.begin(), start_frame.end(), huc6273_draw_pixels());
      std::copy(start_valid.begin(), start_valid.end(), huc6273_draw_valid());
      std::copy(start_depth.begin(), start_depth.end(), huc.ZBuffer);
      huc.SlowPixelCount = huc.FastPixelCount = 0;
      huc6273_use_vector_spans(vector);
      for (size_t k = 0; k < vertices.size(); k += 3)
        huc6273_draw_triangle(vertices[k], vertices[k + 1], vertices[k + 2], true, false);
      huc6273_use_vector_spans(true);
      if (!vector) {
        frame.assign(huc6273_draw_pixels(), huc6273_draw_pixels() + HUC6273_PIXELS);
        frame_valid.assign(huc6273_draw_valid(), huc6273_draw_valid() + HUC6273_PIXELS);
        depth.assign(huc.ZBuffer, huc.ZBuffer + HUC6273_PIXELS);
        slow = huc.SlowPixelCount;
        fast = huc.FastPixelCount;
        continue;
      }
      EXPECT_GT(slow, 0u);
      EXPECT_EQ(huc.SlowPixelCount, slow);
      EXPECT_EQ(huc.FastPixelCount, fast);
      for (uint32_t i = 0; i < HUC6273_PIXELS; i++) {
        ASSERT_EQ(huc6273_draw_pixels()[i], frame[i]) << "pixel " << i;
        ASSERT_EQ(huc6273_draw_valid()[i], frame_valid[i]) << "pixel " << i;
        ASSERT_EQ(huc.ZBuffer[i], depth[i]) << "pixel " << i;
      }
    }
  }
}

}  // namespace
}  // namespace huc6273_test
