// Picture layout in the four scale modes, the scaling ranges and the borders.
#include "frontend/layout.h"

#include <gtest/gtest.h>

namespace {

// Checks the layout arithmetic on plain numbers, with no window. layout_scaling first turns raw
// scale and mode values into a valid Scaling, which layout_picture uses to place the picture in
// the client area. layout_borders then takes such a rectangle and returns the strips left
// uncovered.
TEST(Layout, PictureRectangles) {
  const struct {
    const char *name;
    int32_t w, h, source, scale, mode;
    // The picture is centred, so an offset is half the spare space: (640 - 512) / 2 = 64. It turns
    // negative when the picture is larger than the window: (300 - 512) / 2 = -106.
    LayoutRect expected;
  } cases[] = {
      {"fixed 2x in 640x480", 640, 480, 256, 2, SCALE_MODE_FIXED, {64, 0, 512, 480}},
      {"integer in 640x480", 640, 480, 256, 1, SCALE_MODE_INTEGER, {64, 0, 512, 480}},
      {"aspect wide", 1000, 480, 256, 2, SCALE_MODE_ASPECT, {180, 0, 640, 480}},
      {"aspect tall", 640, 1000, 256, 2, SCALE_MODE_ASPECT, {0, 260, 640, 480}},
      {"stretch", 700, 300, 320, 2, SCALE_MODE_STRETCH, {0, 0, 700, 300}},
      {"fixed larger than window", 300, 200, 256, 2, SCALE_MODE_FIXED, {-106, -140, 512, 480}},
      {"integer too small is 1", 100, 100, 256, 3, SCALE_MODE_INTEGER, {-78, -70, 256, 240}},
      {"source width 0", 512, 240, 0, 1, SCALE_MODE_FIXED, {128, 0, 256, 240}},
      {"source width 600", 512, 240, 600, 1, SCALE_MODE_FIXED, {0, 0, 512, 240}},
      {"aspect one pixel high", 1, 1, 256, 1, SCALE_MODE_ASPECT, {0, 0, 1, 1}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LayoutRect r{};
    ASSERT_TRUE(layout_picture(c.w, c.h, c.source, layout_scaling(c.scale, c.mode, false), r));
    EXPECT_EQ(r.x, c.expected.x);
    EXPECT_EQ(r.y, c.expected.y);
    EXPECT_EQ(r.width, c.expected.width);
    EXPECT_EQ(r.height, c.expected.height);
  }
  LayoutRect r{};
  // A client area of 0 by 0 has no picture, which the caller learns from the false result.
  EXPECT_FALSE(layout_picture(0, 0, 256, layout_scaling(2, 2, false), r));
}

TEST(Layout, ScalingRangesAndClientSize) {
  // Scale 9 is limited to 6, and the unknown mode 4 falls back to fixed.
  Scaling s = layout_scaling(9, 4, true);
  EXPECT_EQ(s.scale, 6);
  EXPECT_EQ(s.mode, SCALE_MODE_FIXED);
  EXPECT_TRUE(s.smooth);
  EXPECT_EQ(layout_scaling(0, 3, false).scale, 1);
  int32_t w, h;
  layout_client_size_for_scale(3, 256, w, h);
  EXPECT_EQ(w, 768);
  EXPECT_EQ(h, 720);
  EXPECT_EQ(layout_source_width(-5), 256);
}

TEST(Layout, BordersAroundThePicture) {
  LayoutRect borders[4];
  EXPECT_EQ(layout_borders(640, 480, LayoutRect{64, 0, 512, 480}, borders), 2);
  EXPECT_EQ(borders[0].width, 64);
  // The right strip starts where the picture ends: 64 + 512 = 576.
  EXPECT_EQ(borders[1].x, 576);
  EXPECT_EQ(layout_borders(640, 1000, LayoutRect{0, 260, 640, 480}, borders), 2);
  EXPECT_EQ(borders[1].y, 740);
  EXPECT_EQ(borders[1].height, 260);
  EXPECT_EQ(layout_borders(300, 200, LayoutRect{-106, -140, 512, 480}, borders), 0);
}

}  // namespace
