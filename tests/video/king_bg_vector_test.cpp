// KING's background groups with SSE2 against the scalar loops: random KRAM, modes, sizes, scrolls,
// micro-programs and palette offsets through the fast and the general path, each line compared
// with its spare entries.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "tests/support/king_fixture.h"
#include "video/king.h"
#include "video/king_internal.h"
#include "video/vce.h"
#include "video/vce_internal.h"

namespace {

using KingBgVectorTest = KingFixture;

// Clears the whole line storage before drawing, so neither run can inherit pixels from the one
// before, then copies it out with the spare entries. The caller's buffer must hold sizeof
// king_line_storage bytes.
void draw(int n, bool fast, bool vector, uint32_t *line) {
  king_use_vector_groups(vector);
  std::memset(vce_lines.king_line_storage, 0, sizeof vce_lines.king_line_storage);
  if (fast)
    king_draw_bg_fast(n);
  else
    king_draw_bg(n);
  // Vector groups go back on after each draw, so a scalar run does not leave its setting to later
  // code.
  king_use_vector_groups(true);
  std::memcpy(line, vce_lines.king_line_storage, sizeof vce_lines.king_line_storage);
}

TEST_F(KingBgVectorTest, VectorGroupsDrawTheScalarLines) {
  // The fixed seed lets a trial number from a failure message be reached again.
  std::mt19937 rng(1912);
  for (uint32_t i = 0; i < 512; i++) vce.palette_table[i] = uint16_t(rng());
  // The palette entries were stored directly in the table, so the cache has to be rebuilt by hand.
  vce_rebuild_palette_cache();
  // About a third of the words are the AND of two random values, which sets each bit only one time
  // in four: a zero nibble then turns up 81 times in 256 instead of 16.
  for (int page = 0; page < 2; page++)
    for (uint32_t a = 0; a < 0x40000; a++) king->KRAM[page][a] = uint16_t(rng() % 3 ? rng() : rng() & rng());
  king->MPROGControl = 1;
  static uint32_t with[LINE_PIXELS + 2 * KING_LINE_SPARE], without[LINE_PIXELS + 2 * KING_LINE_SPARE];
  for (int trial = 0; trial < 1500; trial++) {
    const int n = int(rng() % 4);
    const uint32_t mode = 1 + rng() % 3, tiles = rng() % 2;
    // Each background owns one nibble, mode in the low bits and tiles in bit 3: background 2 in
    // mode 3 with tiles gives 0x0B00. The other backgrounds' nibbles are 0.
    king->bgmode = uint16_t((mode | tiles << 3) << (4 * n));
    king->priority = uint16_t(rng() % 4 == 0 ? rng() : 0);
    king->BGScrollMode = uint16_t(rng());
    king->BG0FetchRehomed = rng() % 4 != 0;
    // Each size nibble lies in 3 to 10, and the multiplication copies the byte into both halves,
    // 0x53 becoming 0x5353. One trial in eight takes a wholly random word instead.
    const uint32_t sizes = (3 + rng() % 8) << 4 | (3 + rng() % 8);
    king->BGSize[n] = uint16_t(rng() % 8 == 0 ? rng() : sizes * 0x101);
    king->BGBATAddr[n] = uint8_t(rng());
    king->BGCGAddr[n] = uint8_t(rng());
    king->BG0SubBATAddr = king->BGBATAddr[0];
    king->BG0SubCGAddr = king->BGCGAddr[0];
    king->BGXScroll[n] = uint16_t(rng());
    king->BGYScroll[n] = uint16_t(rng());
    // A standard micro-program (BAT in one half, CG words in the other) or a random one.
    const uint32_t bat_half = king->BGBATAddr[n] >> 7, cg_half = king->BGCGAddr[n] >> 7;
    static const uint32_t WORDS[4] = {0, 1, 2, 4};
    // Slots of the previous trial must not survive, so all are set to 0x100 before the chosen ones
    // are filled.
    for (uint16_t &slot : king->MPROGData) slot = 0x100;
    if (rng() % 3) {
      // The BAT word takes the last slot of its half and the CG words take at most slots 0 to 3,
      // so they do not collide even when both halves are the same.
      if (tiles) king->MPROGData[bat_half * 8 + 7] = uint16_t(n << 6 | 0x10);
      for (uint32_t j = 0; j < WORDS[mode]; j++)
        king->MPROGData[cg_half * 8 + j] = uint16_t(n << 6 | (tiles ? 0x08 : 0) | j);
    } else {
      for (uint16_t &slot : king->MPROGData) slot = uint16_t(rng() & 0x1FF);
    }
    king->BGAffinA = int16_t(rng()), king->BGAffinB = int16_t(rng()), king->BGAffinC = int16_t(rng());
    king->BGAffinD = int16_t(rng()), king->BGAffinCenterX = int16_t(rng()), king->BGAffinCenterY = int16_t(rng());
    vce.rc_palette_offset[1] = uint16_t(rng());
    vce.rc_palette_offset[2] = uint16_t(rng());
    vce.raster_counter = FIRST_VISIBLE_LINE + int32_t(rng() % 240);
    // The general path runs in every trial; the fast one only when the random setup qualifies for
    // it.
    for (bool fast : {false, true}) {
      if (fast && !king_bg_fast_qualifies(n)) continue;
      draw(n, fast, true, with);
      draw(n, fast, false, without);
      // The comparison takes in the spare entries, so a vector store past the line's ends that the
      // scalar loop does not make also fails.
      ASSERT_EQ(std::memcmp(with, without, sizeof with), 0) << "trial " << trial << " bg " << n << " fast " << fast;
    }
  }
}

}  // namespace
