// The picture in the client area under a real X server: a test pattern presented in each scale
// mode and probed in a screenshot.
#include "frontend/platform/platform_video.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "frontend/layout.h"
#include "frontend/platform/platform_window.h"
#include "tests/frontend/platform/screenshot.h"
#include "tests/frontend/platform/x_session.h"

namespace {

// The tests draw into one shared surface, present it through the video code and read the result
// back from a screenshot of the whole screen. The fixture hands the surface over once, and the
// tests refill it later without setting it again. show has to come before take_screenshot, because
// it waits for the resize and then for a new paint. Screenshot coordinates are the client origin
// plus a position in the client.
constexpr uint32_t RED = 0xFF0000, GREEN = 0x00FF00, BLUE = 0x0000FF, WHITE = 0xFFFFFF;
constexpr uint32_t MAGENTA = 0xFF00FF, BLACK = 0x000000;

// Rows are 512 pixels apart whatever the source width, so pixel (x, y) is at y * 512 + x.
uint32_t surface[512 * 240];

// Four quadrants over the left `width` columns; everything right of them magenta, which must
// never be shown.
void fill_quadrants(int width) {
  for (int y = 0; y < 240; y++)
    for (int x = 0; x < 512; x++) {
      // With width 256, columns 0 to 127 are red above and blue below, 128 to 255 green above and
      // white below, and 256 to 511 magenta. The lower half starts at row 120.
      uint32_t c = x >= width ? MAGENTA : y < 120 ? (x < width / 2 ? RED : GREEN) : (x < width / 2 ? BLUE : WHITE);
      surface[y * 512 + x] = 0xFF000000 | c;
    }
}


class VideoTest : public XSessionTest {
 protected:
  void SetUp() override {
    XSessionTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(platform_window_create("Torvane video", 640, 480, nullptr, 0, PlatformWindowEvents{}));
    platform_window_show();
    platform_video_set_surface(surface);
  }
  void TearDown() override {
    platform_window_destroy();
    XSessionTest::TearDown();
  }
  // Sets the client size, presents, and waits until a paint at that size has happened.
  static void show(int client_width, int client_height, int source_width, const Scaling &scaling) {
    platform_window_set_client_size(client_width, client_height);
    ASSERT_TRUE(x_session::pump_until([&] {
      int w, h;
      platform_window_client_size(&w, &h);
      return w == client_width && h == client_height;
    }));
    // Read before presenting, so that the paint which follows counts as new.
    uint64_t paints = platform_video_paint_count();
    platform_video_present(source_width, scaling);
    ASSERT_TRUE(x_session::pump_until([&] { return platform_video_paint_count() > paints; }));
    // Leaves the finished paint a little time to reach the screen before a screenshot is taken.
    x_session::pump_for(30);
  }
};

TEST_F(VideoTest, PatternLandsInTheLayoutRectangleWithBlackBordersInEachMode) {
  struct Case {
    const char *name;
    Scaling scaling;
    int client_width, client_height, source_width;
    LayoutRect rect;  // where the picture must appear
  };
  // The rectangles are centred in the client. Fixed 2x makes 256 x 240 into 512 x 480, leaving
  // (640 - 512) / 2 = 64 on each side. At 4:3 a height of 480 gives a width of 640, so x is (1000
  // - 640) / 2 = 180. Integer mode takes 3x from the client, not from the 1 in the scaling, as 4x
  // would need 1024 columns. Fixed 3x in 512 x 480 gives (512 - 768) / 2 = -128, so the picture is
  // cropped evenly.
  const Case cases[] = {
      {"fixed 2x, 256 wide in 640 x 480", {2, SCALE_MODE_FIXED, false}, 640, 480, 256, {64, 0, 512, 480}},
      {"stretch, 320 wide", {2, SCALE_MODE_STRETCH, false}, 600, 400, 320, {0, 0, 600, 400}},
      {"keep 4:3 in a wide client", {2, SCALE_MODE_ASPECT, false}, 1000, 480, 256, {180, 0, 640, 480}},
      {"keep 4:3 in a tall client", {2, SCALE_MODE_ASPECT, false}, 640, 700, 512, {0, 110, 640, 480}},
      {"integer 3x, 256 wide", {1, SCALE_MODE_INTEGER, false}, 800, 760, 256, {16, 20, 768, 720}},
      {"fixed 3x larger than the client", {3, SCALE_MODE_FIXED, false}, 512, 480, 256, {-128, -120, 768, 720}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fill_quadrants(c.source_width);
    show(c.client_width, c.client_height, c.source_width, c.scaling);
    Screenshot shot = take_screenshot();
    ASSERT_GT(shot.width, 0) << "no screenshot";
    int ox, oy;
    platform_window_client_origin(&ox, &oy);
    const LayoutRect &r = c.rect;
    // Arguments 1 and 3 hit the middle of a quadrant. In the cropped case they still fall inside
    // the client: -128 + 768 / 4 = 64 and -128 + 768 * 3 / 4 = 448.
    auto probe = [&](int fx, int fy) { return shot.at(ox + r.x + r.width * fx / 4, oy + r.y + r.height * fy / 4); };
    EXPECT_EQ(probe(1, 1), RED);
    EXPECT_EQ(probe(3, 1), GREEN);
    EXPECT_EQ(probe(1, 3), BLUE);
    EXPECT_EQ(probe(3, 3), WHITE);
    // The picture's edges are the pattern's edges, and outside them the client is black.
    if (r.x > 0) {
      EXPECT_EQ(shot.at(ox + r.x, oy + r.y + r.height / 4), RED);
      EXPECT_EQ(shot.at(ox + r.x - 1, oy + r.y + r.height / 4), BLACK);
      EXPECT_EQ(shot.at(ox + r.x + r.width - 1, oy + r.y + r.height / 4), GREEN);
      EXPECT_EQ(shot.at(ox + r.x + r.width, oy + r.y + r.height / 4), BLACK);
    }
    // Only a picture with a border above and below has these edges to check; at 0 or less the
    // neighbouring pixel would lie outside the client.
    if (r.y > 0) {
      EXPECT_EQ(shot.at(ox + r.x + r.width / 4, oy + r.y), RED);
      EXPECT_EQ(shot.at(ox + r.x + r.width / 4, oy + r.y - 1), BLACK);
      EXPECT_EQ(shot.at(ox + r.x + r.width / 4, oy + r.y + r.height - 1), BLUE);
      EXPECT_EQ(shot.at(ox + r.x + r.width / 4, oy + r.y + r.height), BLACK);
    }
    // Smoothing is off in all these cases, so a column from beyond the source width would show as
    // exact magenta.
    int magenta = 0;
    for (int y = 0; y < c.client_height; y++)
      for (int x = 0; x < c.client_width; x++) magenta += shot.at(ox + x, oy + y) == MAGENTA;
    EXPECT_EQ(magenta, 0) << "columns right of the source width were shown";
  }
}

TEST_F(VideoTest, NearestKeepsPixelsWholeAndSmoothBlendsThem) {
  // Alternating black and white columns stretched 2.5 times.
  for (int y = 0; y < 240; y++)
    for (int x = 0; x < 512; x++) surface[y * 512 + x] = (x & 1) ? 0xFFFFFFFF : 0xFF000000;
  for (bool smooth : {false, true}) {
    SCOPED_TRACE(smooth ? "smooth" : "nearest");
    // 640 / 256 = 2.5, so a source column cannot cover a whole number of screen pixels. Nearest
    // has to give some columns two pixels and others three, while smoothing mixes neighbours into
    // greys.
    show(640, 480, 256, Scaling{2, SCALE_MODE_STRETCH, smooth});
    Screenshot shot = take_screenshot();
    ASSERT_GT(shot.width, 0);
    int ox, oy;
    platform_window_client_origin(&ox, &oy);
    int greys = 0;
    for (int x = 0; x < 640; x++) {
      // The rows of the pattern are all alike, so one row from the middle is enough.
      uint32_t c = shot.at(ox + x, oy + 240);
      greys += c != BLACK && c != WHITE;
    }
    if (smooth) EXPECT_GT(greys, 100);
    else EXPECT_EQ(greys, 0);
  }
}

TEST_F(VideoTest, ClearedSurfaceAndNoSurfaceShowBlack) {
  fill_quadrants(256);
  // The pattern stays in memory, so black can only come from the missing surface: if it were still
  // shown, the two probes would find red and white.
  platform_video_set_surface(nullptr);
  show(640, 480, 256, Scaling{2, SCALE_MODE_STRETCH, false});
  Screenshot shot = take_screenshot();
  ASSERT_GT(shot.width, 0);
  int ox, oy;
  platform_window_client_origin(&ox, &oy);
  EXPECT_EQ(shot.at(ox + 100, oy + 100), BLACK);
  EXPECT_EQ(shot.at(ox + 600, oy + 400), BLACK);
}

}  // namespace
