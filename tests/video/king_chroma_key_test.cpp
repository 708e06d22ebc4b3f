// The chroma key on RAINBOW pictures: YUV pixels inside all three key ranges become transparent.
#include <gtest/gtest.h>

#include "tests/support/host_fake.h"
#include "tests/support/king_fixture.h"
#include "video/king.h"
#include "video/king_internal.h"
#include "video/vce.h"
#include "video/vce_internal.h"

namespace {

// The 7 in the top bits keeps even px(0, 0, 0) non-zero, at 0x70000000, so it differs from the 0
// that marks a keyed pixel.
constexpr uint32_t px(uint32_t y, uint32_t u, uint32_t v) { return 7u << 28 | y << 16 | u << 8 | v; }


using KingChromaKeyTest = KingFixture;

TEST_F(KingChromaKeyTest, KeysOnlyYuvPicturesInsideEveryRangeAtTheSlowDotClock) {
  // Pixels 0-3 of the line; the rest of the line repeats pixel 0.
  const uint32_t inside = px(0x40, 0x80, 0x80), y_above = px(0x51, 0x80, 0x80),
                 u_below = px(0x40, 0x6F, 0x80), edges = px(0x30, 0x70, 0x90);
  struct Case {
    const char *name;
    // A key holds the maximum in its high byte and the minimum in its low byte, both inclusive:
    // 0x5030 accepts Y from 0x30 to 0x50. The edges pixel sits on the Y and U minimum and the V
    // maximum, so 0x5031 already lets it through.
    uint16_t key_y, key_u, key_v, picture_mode;
    // 1 stands for a YUV line, 0 for a palette line and -1 for no line.
    int format;
    bool inside_keyed, edges_keyed;
  } cases[] = {
      {"ranges hold inside and edges", 0x5030, 0x9070, 0x9070, 0, 1, true, true},
      {"edges one past the minimum", 0x5031, 0x9070, 0x9070, 0, 1, true, false},
      {"an empty V range keys nothing", 0x5030, 0x9070, 0x7090, 0, 1, false, false},
      {"at 7.16 MHz nothing is keyed", 0x5030, 0x9070, 0x9070, 0x08, 1, false, false},
      {"a palette picture is not keyed", 0x5030, 0x9070, 0x9070, 0, 0, false, false},
      {"no RAINBOW line", 0x5030, 0x9070, 0x9070, 0, -1, false, false},
  };
  for (const Case &c : cases) {
    vce_set(10, c.key_y);
    vce_set(11, c.key_u);
    vce_set(12, c.key_v);
    vce_set(0, c.picture_mode);
    // Keying overwrites pixels in place, so the line is filled again for each case.
    for (uint32_t &p : vce_lines.rainbow_line) p = inside;
    vce_lines.rainbow_line[1] = y_above;
    vce_lines.rainbow_line[2] = u_below;
    vce_lines.rainbow_line[3] = edges;
    vce_lines.rainbow_line_format = c.format;
    king_chroma_key_rainbow_line();
    EXPECT_EQ(vce_lines.rainbow_line[0], c.inside_keyed ? 0 : inside) << c.name;
    EXPECT_EQ(vce_lines.rainbow_line[255], c.inside_keyed ? 0 : inside) << c.name;
    // This pixel and the next miss one range by a single step, Y 0x51 over 0x50 and U 0x6F under
    // 0x70, so they must survive in every case.
    EXPECT_EQ(vce_lines.rainbow_line[1], y_above) << c.name;
    EXPECT_EQ(vce_lines.rainbow_line[2], u_below) << c.name;
    EXPECT_EQ(vce_lines.rainbow_line[3], c.edges_keyed ? 0 : edges) << c.name;
  }
}

TEST_F(KingChromaKeyTest, ZeroKeysRemoveExactlyThePixelsWhoseYuvIsZero) {
  vce_set(10, 0);
  vce_set(11, 0);
  vce_set(12, 0);
  vce_set(0, 0);
  // With zero keys each range holds only the value 0, so a V of 1 is enough to keep a pixel. Pixel
  // 7 alone meets all three ranges, and its neighbour shows that nothing else was removed.
  for (uint32_t &p : vce_lines.rainbow_line) p = px(0, 0, 1);
  vce_lines.rainbow_line[7] = px(0, 0, 0);
  vce_lines.rainbow_line_format = 1;
  king_chroma_key_rainbow_line();
  EXPECT_EQ(vce_lines.rainbow_line[7], 0u);
  EXPECT_EQ(vce_lines.rainbow_line[6], px(0, 0, 1));
}

}  // namespace
