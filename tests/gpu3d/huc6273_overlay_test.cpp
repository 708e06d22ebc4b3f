// The front buffer laid over a console line: which FrameValid kinds cover which pixels, and the
// column each output pixel takes at the 256-pixel and the wider dot clocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "tests/gpu3d/huc6273_fixture.h"

namespace huc6273_test {
namespace {

constexpr uint32_t CONSOLE = 0xFF123456;

// Front-buffer line 7: column c holds the pixel 0xFF000000 | c, of kind valid[c % 3].
void put_front_line() {
  const uint8_t kinds[3] = {HUC6273_PIXEL_EMPTY, HUC6273_PIXEL_BACKGROUND, HUC6273_PIXEL_DRAWN};
  for (uint32_t c = 0; c < 256; c++) {
    huc.FrameBuffer[huc.FrontBuffer][7 * 256 + c] = 0xFF000000u | c;
    huc.FrameValid[huc.FrontBuffer][7 * 256 + c] = kinds[c % 3];
  }
}

uint32_t expected_pixel(uint32_t column, uint8_t priority) {
  switch (column % 3) {
    case 0: return CONSOLE;
    case 1: return priority == 0 ? 0xFF000000u | column : CONSOLE;
    default: return 0xFF000000u | column;
  }
}

TEST_F(Huc6273Test, TheOverlayCoversByKindAndPriorityAtEachWidth) {
  put_front_line();
  for (int width : {256, 341, 512}) {
    for (uint8_t rank : {0, 3}) {
      SCOPED_TRACE(testing::Message() << "width " << width << " priority " << int(rank));
      std::vector<uint32_t> row(512, CONSOLE);
      std::vector<uint8_t> priority(512, rank);
      huc6273_mix_front_line(row.data(), 7, width, priority.data());
      for (int i = 0; i < width; i++) {
        const uint32_t column = width == 256 ? i : std::min(255, (i * 256 + width / 2) / width);
        ASSERT_EQ(row[i], expected_pixel(column, rank)) << "pixel " << i;
      }
      for (int i = width; i < 512; i++) ASSERT_EQ(row[i], CONSOLE);
    }
  }
}

// A line that is empty but for a few pixels (at the ends of eight-pixel groups and of the line) still
// shows exactly those, at every width; an empty line changes nothing.
TEST_F(Huc6273Test, SparseAndEmptyLinesShowOnlyTheirPixels) {
  const uint32_t columns[] = {0, 7, 8, 129, 255};
  for (uint32_t c : columns) {
    huc.FrameBuffer[huc.FrontBuffer][3 * 256 + c] = 0xFF000000u | c;
    huc.FrameValid[huc.FrontBuffer][3 * 256 + c] = HUC6273_PIXEL_DRAWN;
  }
  for (int width : {256, 341, 512}) {
    SCOPED_TRACE(testing::Message() << "width " << width);
    std::vector<uint32_t> row(512, CONSOLE), empty_row(512, CONSOLE);
    std::vector<uint8_t> priority(512, 1);
    huc6273_mix_front_line(row.data(), 3, width, priority.data());
    huc6273_mix_front_line(empty_row.data(), 4, width, priority.data());
    for (int i = 0; i < 512; i++) {
      const uint32_t column = width == 256 ? i : std::min(255, (i * 256 + width / 2) / width);
      const bool drawn = i < width && std::find(std::begin(columns), std::end(columns), column) !=
                                          std::end(columns);
      ASSERT_EQ(row[i], drawn ? 0xFF000000u | column : CONSOLE) << "pixel " << i;
      ASSERT_EQ(empty_row[i], CONSOLE) << "pixel " << i;
    }
  }
}

// Kinds (stray values from a loaded state included) and priorities mixed pixel by pixel at the
// 256-pixel width: a pixel keeps the console's colour only where the buffer pixel is empty, or
// background fill over a priority above 0.
TEST_F(Huc6273Test, MixedKindsAndPrioritiesCoverPixelByPixel) {
  uint32_t seed = 0x1234567u;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int line = 0; line < 40; line++) {
    SCOPED_TRACE(line);
    const uint8_t kinds[5] = {HUC6273_PIXEL_EMPTY, HUC6273_PIXEL_BACKGROUND, HUC6273_PIXEL_DRAWN,
                              3, 0xFF};
    for (uint32_t c = 0; c < 256; c++) {
      huc.FrameBuffer[huc.FrontBuffer][line * 256 + c] = next();
      // Now and then a whole run of one kind, as drawn frames have.
      huc.FrameValid[huc.FrontBuffer][line * 256 + c] =
          line % 4 == 0 ? HUC6273_PIXEL_BACKGROUND : kinds[next() % (line % 2 ? 3 : 5)];
    }
    std::vector<uint32_t> row(256), before(256);
    std::vector<uint8_t> priority(256);
    for (uint32_t i = 0; i < 256; i++) {
      row[i] = before[i] = next();
      priority[i] = uint8_t(next() % 3 == 0 ? 0 : next());
    }
    huc6273_mix_front_line(row.data(), line, 256, priority.data());
    for (uint32_t i = 0; i < 256; i++) {
      const uint8_t kind = huc.FrameValid[huc.FrontBuffer][line * 256 + i];
      const bool kept = kind == HUC6273_PIXEL_EMPTY ||
                        (kind == HUC6273_PIXEL_BACKGROUND && priority[i] != 0);
      ASSERT_EQ(row[i], kept ? before[i] : huc.FrameBuffer[huc.FrontBuffer][line * 256 + i])
          << "pixel " << i;
    }
  }
}

TEST_F(Huc6273Test, TheOverlayTakesTheColumnsTheScalingRuleGives) {
  for (uint32_t c = 0; c < 256; c++) {
    huc.FrameBuffer[huc.FrontBuffer][c] = c;
    huc.FrameValid[huc.FrontBuffer][c] = HUC6273_PIXEL_DRAWN;
  }
  struct Case {
    int width, pixel;
    uint32_t column;
  } cases[] = {{512, 0, 0},   {512, 1, 1},     {512, 2, 1},     {512, 509, 255},
               {512, 510, 255}, {512, 511, 255}, {341, 340, 255}, {256, 10, 10}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " pixel " << c.pixel);
    std::vector<uint32_t> row(512, CONSOLE);
    std::vector<uint8_t> priority(512, 1);
    huc6273_mix_front_line(row.data(), 0, c.width, priority.data());
    EXPECT_EQ(row[c.pixel], c.column);
  }
}

TEST_F(Huc6273Test, TheOverlayIgnoresLinesAndWidthsOutOfRange) {
  for (uint32_t i = 0; i < HUC6273_PIXELS; i++) huc.FrameValid[huc.FrontBuffer][i] = 2;
  struct Case {
    const char *name;
    int32_t y, width;
    int changed;  // pixels of the 600-pixel row that change
  } cases[] = {
      {"line 240", 240, 256, 0},
      {"negative line", -1, 256, 0},
      {"width 0", 10, 0, 0},
      {"negative width", 10, -5, 0},
      {"width above a surface row", 10, 600, 512},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> row(600, CONSOLE);
    std::vector<uint8_t> priority(600, 0);
    huc6273_mix_front_line(row.data(), c.y, c.width, priority.data());
    int changed = 0;
    for (uint32_t p : row) changed += p != CONSOLE;
    EXPECT_EQ(changed, c.changed);
  }
  uint8_t priority[256] = {};
  huc6273_mix_front_line(nullptr, 0, 256, priority);  // absent buffers do nothing
}

}  // namespace
}  // namespace huc6273_test
