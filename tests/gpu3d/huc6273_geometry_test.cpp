// The geometry stage: the vertex transform and its rounding, the viewport, lighting, vertex
// formats, strip order, polylines and segments, and the transform engine's time per vertex.
#include "gpu3d/huc6273_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gpu3d/huc6273_raster.h"
#include "tests/gpu3d/huc6273_fixture.h"

namespace huc6273_test {
namespace {

// Word of a coordinate that lands on screen pixel p with the default viewport and no matrix.
uint16_t sx(int p) { return uint16_t((p - 128) * 256); }
uint16_t sy(int p) { return uint16_t((128 - p) * 256); }

TEST_F(Huc6273Test, TheTransformRoundsAtTheEdgesOfItsRange) {
  HuC6273Vertex v = huc6273_transform_vertex(16384, 0, 0, 0x123, 7, 9);
  EXPECT_FLOAT_EQ(v.x, 0.5f);
  EXPECT_FLOAT_EQ(v.w, 1.0f);
  EXPECT_FLOAT_EQ(v.sx, 192.0f);
  EXPECT_FLOAT_EQ(v.sy, 128.0f);
  EXPECT_EQ(v.depth, 0);
  EXPECT_EQ(v.colour, 0x123);
  EXPECT_FLOAT_EQ(v.u, 7.0f);
  EXPECT_FLOAT_EQ(v.light, 1.0f);

  // With a matrix: S = sum + 16384, shifted arithmetically by 15.
  struct Case {
    int16_t m, x;
    float clip_x;
  } cases[] = {
      {1, 16384, 1 / 128.0f},   // exactly half rounds up
      {1, 16383, 0.0f},
      {1, -16384, 0.0f},        // minus a half rounds toward plus
      {1, -16385, -1 / 128.0f},
      {-32768, -32768, 32768 / 128.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.m << " x " << c.x);
    ASSERT_TRUE(huc6273_init());
    packet({header(8, 0, 17), uint16_t(c.m), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 128});
    EXPECT_FLOAT_EQ(huc6273_transform_vertex(c.x, 0, 0, 0, 0, 0).x, c.clip_x);
  }
  // Every term at its extreme: 3 x 2^30 - 2^30 = 2^31, which needs more than 32 bits.
  packet({header(8, 0, 17), 0x8000, 0x8000, 0x8000, 0x8000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 128});
  EXPECT_FLOAT_EQ(huc6273_transform_vertex(-32768, -32768, -32768, 0, 0, 0).x, 65536 / 128.0f);

  const uint64_t before = huc.VertexCount;
  packet({header(8, 0, 17), 128, 0, 0, 0, 0, 128, 0, 0, 0, 0, 128, 0, 0, 0, 0, 0});  // w row 0
  v = huc6273_transform_vertex(100, 200, 300, 0, 0, 0);
  EXPECT_EQ(v.sx, 0.0f);
  EXPECT_EQ(v.depth, 0);
  EXPECT_EQ(huc.VertexCount - before, 1u);
}

TEST_F(Huc6273Test, TheViewportMapsByItsRegistersOrTheirDefaults) {
  packet({header(8, 8, 5), 64, 100, uint16_t(-32), 50});  // x scale, x centre, y scale, y centre
  const HuC6273Vertex v = huc6273_transform_vertex(16384, 16384, -8192, 0, 0, 0);
  EXPECT_FLOAT_EQ(v.sx, 100 + 64 * 0.5f);
  EXPECT_FLOAT_EQ(v.sy, 50 - 32 * 0.5f);
  EXPECT_EQ(v.isx, 132);
  EXPECT_FLOAT_EQ(v.zw, -0.25f);
  EXPECT_EQ(v.depth, -8192);
}

class Huc6273LightTest : public Huc6273Test {
 protected:
  void SetUp() override {
    Huc6273Test::SetUp();
    packet({header(8, 6, 2), 0x0031});                            // lighting and specular
    packet({header(8, 1, 10), 0x7FFF, 0, 0, 0, 0x7FFF, 0, 0, 0, 0x7FFF});  // normal matrix
    packet({header(8, 2, 4), 0, 0, 0x7FFF});                      // light 0 along +z
    packet({header(8, 4, 6), 0x2000, 0x4000, 0x8000, 0x4000, 0x0000});
  }
  static float light(std::vector<uint16_t> normal) {
    uint32_t position = 0;
    float f = -1.0f;
    EXPECT_TRUE(huc6273_light_normal(normal.data(), uint32_t(normal.size()), position, &f));
    EXPECT_EQ(position, 3u);
    return f;
  }
};

// With light 0 along +z the half-way vector is +z and d is the normal's z: the term is d^8 for
// each d, whatever d values came before (repeats, and ones that share a slot of the kept powers).
TEST_F(Huc6273LightTest, TheSpecularTermIsTheEighthPowerWhateverCameBefore) {
  std::vector<float> ds;
  for (int k = 1; k <= 300; k++) ds.push_back(float(k) / 300.0f);
  for (int k = 0; k < 300; k += 7) ds.push_back(ds[size_t(k)]);  // repeats
  uint32_t seed = 99;
  for (int k = 0; k < 300; k++) {  // a walk in random order over the values above
    seed = seed * 1103515245u + 12345u;
    ds.push_back(ds[(seed >> 8) % 300]);
  }
  for (float d : ds) {
    const float normal[3] = {0.0f, 0.0f, d};
    ASSERT_EQ(huc6273_specular(0, normal), float(std::pow(double(d), 8.0))) << d;
  }
  const float away[3] = {0.0f, 0.0f, -0.5f};
  EXPECT_EQ(huc6273_specular(0, away), 0.0f);
}

// A light moved between two vertices lights the second from its new direction: 45 degrees from
// +z toward +x gives the diffuse term cos 45 and the half-way vector at 22.5 degrees.
TEST_F(Huc6273LightTest, ALightMovedBetweenVerticesLightsTheNextOneFromThere) {
  EXPECT_FLOAT_EQ(light({0, 0, 16384}), 1.25f);
  packet({header(8, 2, 4), 0x4000, 0, 0x4000});
  const double diffuse = std::sqrt(0.5), specular = std::pow(std::cos(M_PI / 8), 8.0);
  EXPECT_NEAR(light({0, 0, 16384}), 0.25 + 0.5 * diffuse + 0.5 * specular, 1e-5);
  packet({header(8, 2, 4), 0, 0, 0x7FFF});
  EXPECT_FLOAT_EQ(light({0, 0, 16384}), 1.25f);
  // A normal matrix turning +z to +x: the normal now faces across the light, the ambient alone.
  packet({header(8, 1, 10), 0, 0, 0x7FFF, 0, 0x7FFF, 0, 0x8001, 0, 0});
  EXPECT_FLOAT_EQ(light({0, 0, 16384}), 0.25f);
}

// Many normals in turn, repeated in a random order: each gives the factor it gave first.
TEST_F(Huc6273LightTest, ANormalGivesTheSameFactorWhateverCameBefore) {
  std::vector<std::vector<uint16_t>> normals;
  std::vector<float> factors;
  uint32_t seed = 7;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int k = 0; k < 600; k++) {
    normals.push_back({uint16_t(next()), uint16_t(next()), uint16_t(next() % 32768)});
    factors.push_back(light(normals.back()));
  }
  for (int k = 0; k < 3000; k++) {
    const uint32_t i = next() % 600;
    ASSERT_EQ(light(normals[i]), factors[i]) << i;
  }
}

TEST_F(Huc6273LightTest, AmbientDiffuseAndSpecularTerms) {
  // Facing the light: 0.25 + 0.5 x 1 + 0.5 x 1^8.
  EXPECT_FLOAT_EQ(light({0, 0, 16384}), 1.25f);
  // At 45 degrees: d = 0.7071, the half-way vector is +z, so the specular term is d^8.
  const float d = 1.0f / std::sqrt(2.0f);
  float f = 0.25f + 0.5f * d;
  f = f + 0.0f;
  f = f + 0.5f * float(std::pow(double(d), 8.0));
  EXPECT_NEAR(light({0, 16384, 16384}), f, 1e-6f);
  EXPECT_FLOAT_EQ(light({0, 0, 0}), 0.25f);       // no normal: the ambient alone
  EXPECT_FLOAT_EQ(light({0, 0, uint16_t(-5)}), 0.25f);  // facing away
  packet({header(8, 6, 2), 0x0021});               // without specular
  EXPECT_FLOAT_EQ(light({0, 0, 16384}), 0.75f);
  packet({header(8, 4, 3), 0x0000, 0x7FFF});       // 0x7FFF is just below 1
  EXPECT_FLOAT_EQ(light({0, 0, 16384}), 32767 / 32768.0f);
  packet({header(8, 6, 2), 0x0001});               // lighting off: 1.0, the words still read
  EXPECT_FLOAT_EQ(light({0, 0, 16384}), 1.0f);
  uint32_t position = 1;
  float unused;
  const uint16_t short_normal[3] = {0, 0, 1};
  EXPECT_FALSE(huc6273_light_normal(short_normal, 3, position, &unused));
  EXPECT_EQ(position, 1u);
}

TEST_F(Huc6273Test, StripsAlternateTheirVertexOrder) {
  // Five vertices P, Q, R, S, T of format 8: (P, Q, R), (R, Q, S) swapped, (R, S, T). With
  // culling on, a strip of consistently wound triangles draws all three.
  packet({header(8, 6, 2), 0x0004});
  const int xs[5] = {10, 10, 20, 20, 30}, ys[5] = {10, 20, 10, 20, 10};
  std::vector<uint16_t> words = {header(1, 8, 16)};
  for (int i = 0; i < 5; i++) {
    words.push_back(sx(xs[i]));
    words.push_back(sy(ys[i]));
    words.push_back(0);
  }
  packet(words);
  EXPECT_NE(pixel_read(12, 17), 0);  // (P, Q, R)
  EXPECT_NE(pixel_read(18, 17), 0);  // (R, Q, S)
  EXPECT_NE(pixel_read(22, 12), 0);  // (R, S, T)
}

TEST_F(Huc6273Test, PacketsReadWholeTrianglesAndVertices) {
  // Opcode 2, format 0 with 23 operands: one triangle, the last 11 words ignored.
  std::vector<uint16_t> words = {header(2, 0, 24)};
  const uint16_t tri[12] = {0x0F00, sx(10), sy(10), 0, 0x0F00, sx(20), sy(10), 0, 0x0F00, sx(10), sy(20), 0};
  words.insert(words.end(), tri, tri + 12);
  words.insert(words.end(), tri, tri + 11);
  const uint64_t before = huc.VertexCount;
  packet(words);
  EXPECT_EQ(huc.VertexCount - before, 3u);
  EXPECT_EQ(pixel_read(11, 11), 0x0000);  // clockwise is drawn without culling: red's low bits
  EXPECT_EQ(huc6273_draw_valid()[11 * 256 + 11], HUC6273_PIXEL_DRAWN);

  // Format 10 strip whose last vertex has no room for its face normal: the earlier one draws.
  ASSERT_TRUE(huc6273_init());
  packet({header(1, 10, 17), sx(10), sy(10), 0, sx(20), sy(10), 0, sx(10), sy(20), 0, 0, 0, 16384,
          sx(20), sy(20), 0, 0});
  EXPECT_EQ(huc6273_draw_valid()[11 * 256 + 11], HUC6273_PIXEL_DRAWN);
  EXPECT_EQ(huc6273_draw_valid()[19 * 256 + 19], HUC6273_PIXEL_EMPTY);

  // Unlisted formats read nothing.
  const uint64_t vertices = huc.VertexCount;
  packet({header(2, 3, 13), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(huc.VertexCount, vertices);
}

TEST_F(Huc6273Test, PolylinesAndSegments) {
  // Opcode 3, format 0, 11 words: two coloured vertices, then one in the default colour.
  packet({header(3, 0, 12), 0x0F00, sx(10), sy(50), 0, 0x00F0, sx(20), sy(50), 0, sx(20), sy(60), 0});
  EXPECT_EQ(huc6273_draw_pixels()[50 * 256 + 15], 0xFFFF0000u);
  EXPECT_EQ(huc6273_draw_pixels()[55 * 256 + 20], 0xFF00FF00u);
  EXPECT_EQ(huc6273_draw_pixels()[50 * 256 + 20], 0xFF00FF00u);  // the shared end: drawn last

  // Opcode 4 with five vertices: two segments, the fifth vertex ignored.
  ASSERT_TRUE(huc6273_init());
  packet({header(4, 8, 16), sx(0), sy(1), 0, sx(3), sy(1), 0, sx(0), sy(3), 0, sx(3), sy(3), 0,
          sx(9), sy(9), 0});
  int drawn = 0;
  for (uint32_t i = 0; i < HUC6273_PIXELS; i++) drawn += huc6273_draw_valid()[i] != 0;
  EXPECT_EQ(drawn, 8);
}

TEST_F(Huc6273Test, LitVerticesCostMoreTransformTime) {
  // 36 vertices of format 1 (all at one point, so nothing is drawn): 215 or 240 cycles each.
  for (uint16_t mode : {0x0001, 0x0021}) {
    SCOPED_TRACE(mode);
    at(0);
    ASSERT_TRUE(huc6273_init());
    packet({header(8, 6, 2), mode});
    std::vector<uint16_t> words = {header(1, 1, 253)};
    for (int i = 0; i < 36; i++) words.insert(words.end(), {0x0FFF, 0, 0, 0, 0, 0, 16384});
    at(1000);
    packet(words);
    const int32_t cost = 36 * (mode == 0x21 ? 240 : 215);
    at(1000 + cost - 1);
    EXPECT_EQ(read(MISC_STATUS) & 0x10, 0x10);
    at(1000 + cost);
    EXPECT_EQ(read(MISC_STATUS) & 0x10, 0);
  }
}

}  // namespace
}  // namespace huc6273_test
