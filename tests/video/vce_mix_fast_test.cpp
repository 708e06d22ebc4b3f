// The line mixer's shortcuts (SSE2 loops, the colour memo) against its plain loops: random VDC line
// pairs, layer lines, ranks, palettes, palette bases and combining modes through both, every output
// pixel, priority byte and layer line compared.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "core/host.h"
#include "tests/support/king_fixture.h"
#include "video/vce.h"
#include "video/vce_internal.h"

namespace {

using VceMixFastTest = KingFixture;

// A line is all zero, made of runs of one to nine equal pixels, or drawn anew at each position. In
// the last two kinds about one draw in six is 0x100, whose low nibble is 0 although its sprite bit
// is set.
void random_vdc_line(std::mt19937 &rng, uint16_t *line) {
  const uint32_t kind = rng() % 3;
  for (int x = 0; x < VDC_LINE_PIXELS;) {
    const uint16_t p = uint16_t(kind == 0 ? 0 : rng() % 6 == 0 ? 0x100 : rng() & 0x1FF);
    const int run = kind == 2 ? 1 : 1 + int(rng() % 9);
    for (int i = 0; i < run && x < VDC_LINE_PIXELS; i++) line[x++] = p;
  }
}

// Pixels of the line's own layer tags (or transparent) from a small pool (memo hits) or all
// different (memo misses).
void random_layer_line(std::mt19937 &rng, uint32_t *line, int n, uint32_t first_tag, uint32_t tags) {
  // One pixel in five is wholly 0; the others carry one of the tags from first_tag to first_tag +
  // tags - 1.
  const auto pixel = [&] {
    return rng() % 5 == 0 ? 0u : (first_tag + rng() % tags) << LAYER_TAG_SHIFT | (rng() & LAYER_YUV_MASK);
  };
  uint32_t pool[40];
  const int pool_size = 1 + int(rng() % 40);
  for (uint32_t &p : pool) p = pixel();
  // Distinct lines draw a new pixel for each run of one to six positions, so even there neighbours
  // can be equal.
  const bool distinct = rng() % 4 == 0;
  for (int x = 0; x < n;) {
    const uint32_t p = distinct ? pixel() : pool[rng() % pool_size];
    const int run = 1 + int(rng() % 6);
    for (int i = 0; i < run && x < n; i++) line[x++] = p;
  }
}

TEST_F(VceMixFastTest, ShortcutsGiveThePlainLoopsLines) {
  std::mt19937 rng(20261219);
  vce_set(1, 0);
  vce_write(0x300, 0);
  for (int i = 0; i < 512; i++) vce_write(0x304, uint16_t(rng()));
  static uint32_t row_fast[FRAME_SURFACE_WIDTH], row_plain[FRAME_SURFACE_WIDTH];
  static uint32_t raw[VDC_LINE_PIXELS], layer[VDC_LINE_PIXELS];
  static uint8_t priority[VDC_LINE_PIXELS];
  // 256 is listed twice to come up more often. 341, 283 and 7 are not multiples of four, so a loop
  // that takes four pixels at a time has a remainder to finish, and 0 asks for no pixels.
  static const int32_t WIDTHS[] = {256, 256, 336, 341, 512, 283, 7, 0};
  for (int trial = 0; trial < 2000; trial++) {
    uint16_t enables = uint16_t(rng() & 0x7F00);
    // A third of the trials enable a single layer, which independent random bits would seldom do.
    if (rng() % 3 == 0) enables = uint16_t(0x0100 << (rng() % 7));
    const bool fast_clock = rng() % 2;
    vce_set(0, uint16_t(enables | (rng() & 0x00C0) | (fast_clock ? 0x0008 : 0)));
    vce_set(4, uint16_t(rng()));
    vce_set(8, uint16_t(rng()));
    vce_set(9, uint16_t(rng()));
    vce_set(14, uint16_t(rng() % 2 ? 0 : rng()));
    vce_latch_line();
    random_vdc_line(rng, vce_lines.vdc_line_buffer[0]);
    random_vdc_line(rng, vce_lines.vdc_line_buffer[1]);
    const int32_t width = fast_clock ? WIDTHS[rng() % 8] : 256;

    // Both variants write the same shared lines, so the plain result is copied away before the
    // fast one runs on the unchanged VDC input.
    vce_use_fast_mix(false);
    vce_mix_vdc_line();
    std::memcpy(raw, vce_lines.vdc_raw_line, sizeof raw);
    std::memcpy(layer, vce_lines.vdc_layer_line, sizeof layer);
    vce_use_fast_mix(true);
    vce_mix_vdc_line();
    ASSERT_EQ(std::memcmp(raw, vce_lines.vdc_raw_line, sizeof raw), 0) << "trial " << trial;
    ASSERT_EQ(std::memcmp(layer, vce_lines.vdc_layer_line, sizeof layer), 0) << "trial " << trial;

    // Now the output mix of single and mixed layer lines.
    if (rng() % 2) random_layer_line(rng, vce_lines.vdc_layer_line, VDC_LINE_PIXELS, LAYER_VDC_BG, 2);
    random_layer_line(rng, vce_king_line(), LINE_PIXELS, LAYER_KING_BG0, 4);
    vce_lines.king_line_clear = false;
    // The zeroed line keeps its flag at false, so the mixer meets an empty KING line that is not
    // announced as one.
    if (rng() % 2) std::memset(vce_king_line(), 0, LINE_PIXELS * sizeof(uint32_t));
    random_layer_line(rng, vce_lines.rainbow_line, LINE_PIXELS, LAYER_RAINBOW, 1);
    // Gives -1, 0 or 1, where -1 means there is no RAINBOW line.
    vce_lines.rainbow_line_format = int32_t(rng() % 3) - 1;
    vce_use_fast_mix(false);
    vce_mix_line_into(row_plain, width);
    std::memcpy(priority, vce_lines.line_priority, sizeof priority);
    vce_use_fast_mix(true);
    vce_mix_line_into(row_fast, width);
    // The whole rows are compared, not just width pixels. Both start as zeros and get the same
    // widths in the same order, so a shortcut that writes past the width shows up as a difference.
    ASSERT_EQ(std::memcmp(row_plain, row_fast, sizeof row_fast), 0) << "trial " << trial;
    ASSERT_EQ(std::memcmp(priority, vce_lines.line_priority, sizeof priority), 0) << "trial " << trial;
  }
}

}  // namespace
