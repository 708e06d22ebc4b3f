// KING's background drawing on one line: the fast path against the general path on every register
// set the fast path takes, and the general path's sub-screen, fetch lists, rehome offset and
// affine transform on small planes of known KRAM content.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/king_fixture.h"
#include "video/king.h"
#include "video/king_internal.h"
#include "video/vce.h"
#include "video/vce_internal.h"

namespace {

constexpr uint16_t NOP = 0x100;
constexpr int SPARE = KING_LINE_SPARE;
constexpr int STORED = LINE_PIXELS + 2 * SPARE;

uint16_t cg_slot(int bg, int index, bool tiles, bool affine = false) {
  return uint16_t(bg << 6 | (affine ? 0x20 : 0) | (tiles ? 0x08 : 0) | index);
}
uint16_t bat_slot(int bg) { return uint16_t(bg << 6 | 0x10); }

void king_set(uint8_t ar, uint16_t value) {
  king_write16(0, 0x600, ar);
  king_write16(0, 0x604, value);
}

// The whole stored line, spare entries included.
std::vector<uint32_t> stored_line() {
  const uint32_t *first = vce_king_line() - SPARE;
  return std::vector<uint32_t>(first, first + STORED);
}

class KingBgTest : public KingFixture {
 protected:
  void SetUp() override {
    KingFixture::SetUp();
    // Palette entry i: Y = i & 0xFF (at least 1), U and V from i's nibbles, so every entry differs.
    for (uint32_t i = 0; i < 512; i++)
      vce.palette_table[i] = uint16_t(((i & 0xFF) | 1) << 8 | ((i >> 4) & 0xF) << 4 | (i & 0xF));
    vce_rebuild_palette_cache();
    for (uint16_t &slot : king->MPROGData) slot = NOP;
    king->MPROGControl = 1;
  }

  static void put_kram(uint32_t address, uint16_t value) { king->KRAM[0][address & 0x3FFFF] = value; }
  static std::vector<uint32_t> draw(int n, int line, bool fast) {
    vce.raster_counter = line;
    std::memset(vce_lines.king_line_storage, 0, sizeof vce_lines.king_line_storage);
    if (fast)
      king_draw_bg_fast(n);
    else
      king_draw_bg(n);
    return stored_line();
  }
  // Y of a drawn palette pixel is its palette index's low byte (| 1), so tests read indices back.
  static uint32_t entry_of(uint32_t index) { return vce.palette_cache[index]; }
};

// ---- The two paths agree ----

struct Layout {
  int n;
  uint32_t nibble;
  uint16_t size;  // BG0: sub-screen in the high byte
  uint8_t bat, cg;
  bool wrap;
  uint16_t x, y;
};

constexpr uint32_t WORDS[6] = {0, 1, 2, 4, 8, 8};

// A standard micro-program for one background: CG words in order in the CG's half from slot
// first_cg on, the BAT slot at slot bat_slot_index (in the BAT's half).
void standard_program(const Layout &l, int first_cg, int bat_slot_index) {
  const uint32_t mode = l.nibble & 7;
  const bool tiles = l.nibble & 8;
  const int cg_half = l.cg >> 7;
  for (uint32_t j = 0; j < WORDS[mode]; j++)
    king->MPROGData[cg_half * 8 + (first_cg + j) % 8] = cg_slot(l.n, int(j), tiles);
  if (tiles) king->MPROGData[(l.bat >> 7) * 8 + bat_slot_index % 8] = bat_slot(l.n);
}

void apply(const Layout &l) {
  king->bgmode = uint16_t((king->bgmode & ~(0xF << (4 * l.n))) | l.nibble << (4 * l.n));
  king->BGSize[l.n] = l.size;
  king->BGBATAddr[l.n] = l.bat;
  king->BGCGAddr[l.n] = l.cg;
  if (l.n == 0) {
    king->BG0SubBATAddr = l.bat;
    king->BG0SubCGAddr = l.cg;
  }
  king->BGScrollMode = uint16_t((king->BGScrollMode & ~(1 << l.n)) | (l.wrap ? 1 << l.n : 0));
  king->BGXScroll[l.n] = l.x;
  king->BGYScroll[l.n] = l.y;
}

TEST_F(KingBgTest, FastPathDrawsWhatTheGeneralPathDrawsForEveryMode) {
  std::mt19937 rng(15);
  for (uint32_t i = 0; i < 0x40000; i++) put_kram(i, uint16_t(rng()));
  vce.rc_palette_offset[1] = 0x2010;
  vce.rc_palette_offset[2] = 0x4030;
  const Layout layouts[] = {
      {0, 1, 0x8888, 0x00, 0x10, true, 0, 0},         {0, 2, 0x8686, 0x00, 0x90, false, 0x7FD, 0x7F0},
      {0, 3, 0xA5A5, 0x00, 0x40, true, 3, 500},       {0, 4, 0x7777, 0x00, 0x20, true, 0x400, 0x3FF},
      {0, 5, 0x9393, 0x00, 0x00, false, 17, 9},       {0, 9, 0x6666, 0x80, 0x08, true, 100, 7},
      {0, 10, 0x8585, 0x83, 0x10, false, 0x7F9, 20},  {0, 11, 0xAAAA, 0x84, 0x22, true, 1000, 1000},
      {0, 12, 0x3939, 0x85, 0x30, false, 0x40F, 0x7FF}, {0, 13, 0x4848, 0x86, 0x40, true, 64, 63},
      {1, 1, 0x99, 0x00, 0x44, true, 0x3FF, 1},      {1, 2, 0x33, 0x00, 0xC4, true, 0x200, 0x1FF},
      {2, 3, 0x98, 0x00, 0x48, false, 0x3F0, 0},     {3, 4, 0x89, 0x00, 0x50, true, 7, 8},
      {1, 13, 0x77, 0x82, 0x60, false, 0x3FD, 0x3F8}, {2, 9, 0x55, 0x8F, 0x0F, true, 500, 200},
      {3, 11, 0x93, 0x81, 0x70, false, 4, 0x3E0},    {3, 12, 0x66, 0x80, 0x7F, true, 0x100, 0x155},
  };
  for (const Layout &l : layouts) {
    for (uint16_t &slot : king->MPROGData) slot = NOP;
    king->bgmode = 0;
    apply(l);
    standard_program(l, WORDS[l.nibble & 7] == 8 ? 0 : 1, 3);
    const std::string name = "BG" + std::to_string(l.n) + " nibble " + std::to_string(l.nibble) +
                             " size " + std::to_string(l.size);
    ASSERT_TRUE(king_bg_fast_qualifies(l.n)) << name;
    for (int line = 22; line <= 261; line += 7)
      ASSERT_EQ(draw(l.n, line, true), draw(l.n, line, false)) << name << " line " << line;
  }
}

// Random register sets: standard programs with random placement, sizes, scrolls and addresses
// (all of which qualify), then the same with one field disturbed, compared whenever the fast path
// still takes them.
TEST_F(KingBgTest, FastPathMatchesTheGeneralPathOnRandomRegisterSets) {
  std::mt19937 rng(1507);
  for (uint32_t i = 0; i < 0x40000; i++) put_kram(i, uint16_t(rng() & 0xF7F7));
  vce.rc_palette_offset[1] = uint16_t(rng());
  vce.rc_palette_offset[2] = uint16_t(rng());
  int qualified = 0, disturbed_qualified = 0;
  for (int round = 0; round < 400; round++) {
    const int n = int(rng() % 4);
    const uint32_t mode = 1 + rng() % 5;
    const bool tiles = rng() & 1;
    const uint32_t max_exp = n == 0 ? 10 : 9;
    const uint32_t w = 3 + rng() % (max_exp - 2), h = 3 + rng() % (max_exp - 2);
    const uint16_t size = uint16_t(w << 4 | h);
    Layout l{n, mode | (tiles ? 8u : 0u), uint16_t(n == 0 ? size << 8 | size : size),
             uint8_t(rng()), uint8_t(rng()), (rng() & 1) != 0,
             uint16_t(rng() & (n == 0 ? 0x7FF : 0x3FF)), uint16_t(rng() & (n == 0 ? 0x7FF : 0x3FF))};
    // Tiled YUV modes need all eight slots of the CG's half, so their BAT lies in the other half.
    if (tiles && WORDS[mode] == 8 && (l.bat >> 7) == (l.cg >> 7)) l.bat ^= 0x80;
    for (uint16_t &slot : king->MPROGData) slot = NOP;
    king->bgmode = uint16_t(rng());
    king->priority = uint16_t(rng() & 0x0FFF);
    king->BG0FetchRehomed = true;
    apply(l);
    // Slots of the other backgrounds and no-operations may sit anywhere the program leaves free.
    for (uint16_t &slot : king->MPROGData)
      if (rng() % 3 == 0) slot = uint16_t(((uint32_t(n) + 1 + rng() % 3) & 3) << 6 | (rng() & 0x3F));
    // CG words in slot order from a random start; a BAT sharing their half takes a free slot.
    const int start = int(rng() % (9 - WORDS[mode]));
    int bat_index = int(rng() % 8);
    if (tiles && (l.bat >> 7) == (l.cg >> 7))
      while (bat_index >= start && bat_index < start + int(WORDS[mode])) bat_index = int(rng() % 8);
    standard_program(l, start, bat_index);
    if (king_bg_fast_qualifies(n)) {
      qualified++;
      const int line = 22 + int(rng() % 240);
      ASSERT_EQ(draw(n, line, true), draw(n, line, false)) << "round " << round << " line " << line;
    }
    // Disturb one field; the fast path must either refuse or still agree.
    switch (rng() % 6) {
      case 0: king->MPROGData[rng() % 16] = uint16_t(rng() & 0x1FF); break;
      case 1: king->BGSize[n] = uint16_t(rng()); break;
      case 2: king->BG0SubCGAddr = uint8_t(rng()); break;
      case 3: king->BG0SubBATAddr = uint8_t(rng()); break;
      case 4: king->priority ^= 0x1000; break;
      default: king->BG0FetchRehomed = false; break;
    }
    if (king_bg_fast_qualifies(n)) {
      disturbed_qualified++;
      const int line = 22 + int(rng() % 240);
      ASSERT_EQ(draw(n, line, true), draw(n, line, false)) << "disturbed round " << round;
    }
  }
  EXPECT_GT(qualified, 300);
  EXPECT_GT(disturbed_qualified, 50);
}

// ---- The general path's own cases ----

// BG0 as an 8-bit bitmap: main screen pixels of colour 1, sub-screen pixels of colour 2.
class KingBgPlaneTest : public KingBgTest {
 protected:
  void SetUp() override {
    KingBgTest::SetUp();
    king->bgmode = 3;
    king->priority = 1;
    king->BGCGAddr[0] = 0x10;     // word 0x4000
    king->BG0SubCGAddr = 0x40;    // word 0x10000
    for (uint32_t i = 0; i < 0x4000; i++) {
      put_kram(0x4000 + i, 0x0101);
      put_kram(0x10000 + i, 0x0202);
    }
    for (int j = 0; j < 4; j++) king->MPROGData[j] = cg_slot(0, j, false);  // both CGs in half 0
  }
  // The colour index each of the 256 output pixels shows, 0 where transparent.
  static std::vector<uint32_t> colours(int line) {
    const std::vector<uint32_t> l = draw(0, line, false);
    std::vector<uint32_t> out;
    for (int x = 0; x < LINE_PIXELS; x++) {
      const uint32_t p = l[SPARE + x];
      out.push_back(p == 0 ? 0 : ((p >> 16) & 0xFF) == (entry_of(1) >> 16 & 0xFF) ? 1 : 2);
    }
    return out;
  }
};

TEST_F(KingBgPlaneTest, WrapShowsTheMainScreenOnceAndTheSubScreenEverywhereElse) {
  king->BGSize[0] = 0x5566;  // main 64 x 64, sub 32 x 32
  king->BGScrollMode = 1;
  EXPECT_FALSE(king_bg_fast_qualifies(0));
  std::vector<uint32_t> line0 = colours(22), line70 = colours(22 + 70);
  for (int x = 0; x < LINE_PIXELS; x++) {
    EXPECT_EQ(line0[x], x < 64 ? 1u : 2u) << x;
    EXPECT_EQ(line70[x], 2u) << x;
  }
  // Scrolled back by one plane width (a 2,048-pixel plane at 11 bits), the origin moves right.
  king->BGXScroll[0] = 0x800 - 16;
  line0 = colours(22);
  for (int x = 0; x < LINE_PIXELS; x++) EXPECT_EQ(line0[x], x >= 16 && x < 80 ? 1u : 2u) << x;
}

TEST_F(KingBgPlaneTest, WithoutWrapAWiderSubScreenFillsOnlyUpToItsWidth) {
  king->BGSize[0] = 0x7666;  // main 64 x 64, sub 128 x 64
  king->BGScrollMode = 0;
  const std::vector<uint32_t> line0 = colours(22), line64 = colours(22 + 64);
  for (int x = 0; x < LINE_PIXELS; x++) {
    EXPECT_EQ(line0[x], x < 64 ? 1u : x < 128 ? 2u : 0u) << x;
    EXPECT_EQ(line64[x], 0u) << x;
  }
}

TEST_F(KingBgTest, FetchListsDecideWhichWordsAGroupReads) {
  struct Case {
    const char *name;
    uint32_t nibble;
    std::vector<uint16_t> slots;
    uint32_t expected[8];  // colour index of the eight pixels of group 0
  } cases[] = {
      // Bitmap words 0-1 are 0x1234 0x5678; so are tile 0's, and tile 1's are 0x9ABC 0xDEF1.
      {"4-bit, both CG words", 2, {cg_slot(0, 0, false), cg_slot(0, 1, false)}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"4-bit, one CG slot: the right half reads 0", 2, {cg_slot(0, 0, false)}, {1, 2, 3, 4, 0, 0, 0, 0}},
      {"a slot with the affine bit reads 0", 2,
       {cg_slot(0, 0, false), cg_slot(0, 1, false, true)}, {1, 2, 3, 4, 0, 0, 0, 0}},
      {"word indices swapped", 2, {cg_slot(0, 1, false), cg_slot(0, 0, false)}, {5, 6, 7, 8, 1, 2, 3, 4}},
      {"no BAT slot: tile 0, palette 0", 10, {cg_slot(0, 0, true), cg_slot(0, 1, true)},
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"the BAT's tile 1 with palette 3", 10, {cg_slot(0, 0, true), cg_slot(0, 1, true), bat_slot(0)},
       {48 + 9, 48 + 10, 48 + 11, 48 + 12, 48 + 13, 48 + 14, 48 + 15, 48 + 1}},
      {"a CG slot of the tile kind on a bitmap reads the BAT's tile", 2,
       {cg_slot(0, 0, true), cg_slot(0, 1, false), bat_slot(0)}, {9, 10, 11, 12, 5, 6, 7, 8}},
  };
  put_kram(0x4000, 0x1234);
  put_kram(0x4001, 0x5678);
  put_kram(0x4010, 0x9ABC);
  put_kram(0x4011, 0xDEF1);
  put_kram(0, 0x3001);  // BAT entry of cell (0, 0): tile 1, palette 3
  for (const Case &c : cases) {
    for (uint16_t &slot : king->MPROGData) slot = NOP;
    for (size_t i = 0; i < c.slots.size(); i++) king->MPROGData[i] = c.slots[i];
    king->bgmode = uint16_t(c.nibble);
    king->BGSize[0] = 0x6666;
    king->BGCGAddr[0] = king->BG0SubCGAddr = 0x10;
    king->BGBATAddr[0] = king->BG0SubBATAddr = 0;
    const std::vector<uint32_t> l = draw(0, 22, false);
    for (int x = 0; x < 8; x++) {
      const uint32_t want = c.expected[x] ? entry_of(c.expected[x]) | 1u << 28 : 0;
      EXPECT_EQ(l[SPARE + x], want) << c.name << " pixel " << x;
    }
  }
}

// Mode 1 -> 2 -> 1 without a new CG address: a 2-bit bitmap with one CG slot reads every second
// group 7,680 words further on; a CG address write ends it.
TEST_F(KingBgTest, RehomedBg0ReadsOddGroupsFromTheNextScreen) {
  king_set(0x2C, 0x8888);  // 256 x 256
  king_set(0x21, 0x10);    // CG at 0x4000, sets the rehome flag
  king_set(0x10, 1);
  king_set(0x10, 2);
  king_set(0x10, 1);
  ASSERT_FALSE(king->BG0FetchRehomed);
  king->MPROGData[0] = cg_slot(0, 0, false);
  king->BGScrollMode = 1;
  // Line 0 of the bitmap: 32 words; word c of the next screen holds pattern 2 instead of 1.
  for (uint32_t c = 0; c < 32; c++) {
    put_kram(0x4000 + c, 0x5555);               // every pixel colour 1
    put_kram(0x4000 + 7680 + c, 0xAAAA);        // every pixel colour 2
  }
  std::vector<uint32_t> l = draw(0, 22, false);
  for (int x = 0; x < LINE_PIXELS; x++)
    EXPECT_EQ(l[SPARE + x], entry_of((x / 8) % 2 ? 2 : 1) | 1u << 28) << x;
  king_set(0x21, 0x10);
  ASSERT_TRUE(king->BG0FetchRehomed);
  l = draw(0, 22, false);
  for (int x = 0; x < LINE_PIXELS; x++) EXPECT_EQ(l[SPARE + x], entry_of(1) | 1u << 28) << x;
}

// The offset stays inside the CG's half: from a CG base near the top of half 0, the odd groups
// come from the bottom of half 0, never from half 1.
TEST_F(KingBgTest, RehomeOffsetWrapsInsideTheCgHalf) {
  king_set(0x2C, 0x8888);
  king_set(0x21, 0x7F);  // word 0x1FC00
  king_set(0x10, 1);
  king_set(0x10, 2);
  king_set(0x10, 1);
  king->MPROGData[0] = cg_slot(0, 0, false);
  put_kram(0x1FC00 + 1, 0x5555);
  put_kram((0x1FC00 + 2 + 7680) & 0x1FFFF, 0xAAAA);
  put_kram(0x1FC00 + 2 + 7680, 0xFFFF);  // the unmasked address, in half 1
  king->BGXScroll[0] = 8;                // groups 0, 1 show columns 1, 2
  const std::vector<uint32_t> l = draw(0, 22, false);
  EXPECT_EQ(l[SPARE + 0], entry_of(1) | 1u << 28);
  EXPECT_EQ(l[SPARE + 8], entry_of(2) | 1u << 28);
}

// ---- Affine BG0 ----

class KingAffineTest : public KingBgTest {
 protected:
  void SetUp() override {
    KingBgTest::SetUp();
    // A 256 x 256 8-bit bitmap at CG 0x4000 whose pixel (u, v) has colour (u + 3v) & 0xFF, or 1.
    for (uint32_t v = 0; v < 256; v++)
      for (uint32_t u = 0; u < 256; u += 2)
        put_kram(0x4000 + v * 128 + u / 2, uint16_t(colour(u, v) << 8 | colour(u + 1, v)));
    king->bgmode = 3;
    king->BGSize[0] = 0x8888;
    king->BGCGAddr[0] = king->BG0SubCGAddr = 0x10;
    king->BGScrollMode = 1;
    for (int j = 0; j < 4; j++) king->MPROGData[j] = cg_slot(0, j, false);
  }
  static uint32_t colour(uint32_t u, uint32_t v) {
    const uint32_t c = (u + 3 * v) & 0xFF;
    return c ? c : 1;
  }
  static void affine(int16_t a, int16_t b, int16_t c, int16_t d, int16_t cx, int16_t cy) {
    king->BGAffinA = a;
    king->BGAffinB = b;
    king->BGAffinC = c;
    king->BGAffinD = d;
    king->BGAffinCenterX = cx;
    king->BGAffinCenterY = cy;
  }
};

TEST_F(KingAffineTest, IdentityTransformDrawsTheNonAffineBackground) {
  affine(256, 0, 0, 256, 0, 0);
  const uint16_t scrolls[][2] = {{0, 0}, {13, 200}, {0x7F3, 0x7FF}, {0x400, 0x3FF}};
  for (const auto &s : scrolls) {
    king->BGXScroll[0] = s[0];
    king->BGYScroll[0] = s[1];
    for (int line : {22, 100, 261}) {
      king->priority = 1;
      const std::vector<uint32_t> plain = draw(0, line, false);
      king->priority = 0x1001;
      const std::vector<uint32_t> turned = draw(0, line, false);
      for (int x = 0; x < LINE_PIXELS; x++)
        ASSERT_EQ(turned[SPARE + x], plain[SPARE + x]) << "scroll " << s[0] << "," << s[1] << " x " << x;
    }
  }
}

TEST_F(KingAffineTest, RotatedAndScaledPixelsFollowTheTransform) {
  king->priority = 0x1001;
  struct Case {
    const char *name;
    int16_t a, b, c, d, cx, cy;
    uint16_t xs, ys;
    bool wrap;
  } cases[] = {
      {"quarter turn about (128, 120)", 0, -256, 256, 0, 128, 120, 0, 0, true},
      {"30 degrees, scaled by 1.5", 333, -192, 192, 333, 40, 60, 5, 7, true},
      {"halved, without wrap", 128, 0, 0, 128, 0, 0, 0x7F0, 0x7E0, false},
      {"every register at its extreme", -32768, -32768, -32768, -32768, -32768, -32768, 0x400, 0x400, true},
  };
  for (const Case &c : cases) {
    affine(c.a, c.b, c.c, c.d, c.cx, c.cy);
    king->BGXScroll[0] = c.xs;
    king->BGYScroll[0] = c.ys;
    king->BGScrollMode = c.wrap ? 1 : 0;
    const int32_t xs = int32_t(c.xs << 21) >> 21, ys = int32_t(c.ys << 21) >> 21;
    for (int line : {22, 57, 140, 261}) {
      const std::vector<uint32_t> l = draw(0, line, false);
      // In 64 bits, then kept to 32 as the hardware's adders do.
      const int64_t dx = xs - c.cx, dy = ys + (line - 22) - c.cy;
      int64_t X = int64_t(c.cx) * 256 + int64_t(c.a) * dx + int64_t(c.b) * dy;
      int64_t Y = int64_t(c.cy) * 256 + int64_t(c.c) * dx + int64_t(c.d) * dy;
      for (int x = 0; x < LINE_PIXELS; x++, X += c.a, Y += c.c) {
        const int32_t u = int32_t(uint32_t(uint64_t(X))) >> 8, v = int32_t(uint32_t(uint64_t(Y))) >> 8;
        const bool inside = c.wrap || (((u >> 3) & 0x1FFF) < 32 && ((v >> 3) & 0x1FFF) < 32);
        const uint32_t want = inside ? entry_of(colour(uint32_t(u) & 0xFF, uint32_t(v) & 0xFF)) | 1u << 28 : 0;
        ASSERT_EQ(l[SPARE + x], want) << c.name << " line " << line << " x " << x;
      }
    }
  }
}

}  // namespace

namespace {

// A loaded state may hold any value in any register field: drawing still stays inside KRAM, the
// palette cache and the line with its spare entries (the sanitizers watch every access).
TEST_F(KingBgTest, RegistersOutsideTheirWriteMasksDrawInsideTheBuffers) {
  std::mt19937 rng(2106);
  for (int round = 0; round < 300; round++) {
    king->bgmode = uint16_t(rng());
    king->priority = uint16_t(rng());
    king->BGScrollMode = uint16_t(rng());
    king->BG0FetchRehomed = rng() & 1;
    king->BG0SubBATAddr = uint8_t(rng());
    king->BG0SubCGAddr = uint8_t(rng());
    for (int n = 0; n < 4; n++) {
      king->BGSize[n] = uint16_t(rng());
      king->BGBATAddr[n] = uint8_t(rng());
      king->BGCGAddr[n] = uint8_t(rng());
      king->BGXScroll[n] = uint16_t(rng());
      king->BGYScroll[n] = uint16_t(rng());
    }
    king->BGAffinA = int16_t(rng()), king->BGAffinB = int16_t(rng()), king->BGAffinC = int16_t(rng());
    king->BGAffinD = int16_t(rng()), king->BGAffinCenterX = int16_t(rng()), king->BGAffinCenterY = int16_t(rng());
    for (uint16_t &slot : king->MPROGData) slot = uint16_t(rng());
    vce.rc_palette_offset[1] = uint16_t(rng());
    vce.rc_palette_offset[2] = uint16_t(rng());
    const int line = 22 + int(rng() % 240);
    for (int n = 0; n < 4; n++) {
      draw(n, line, false);
      if (king_bg_fast_qualifies(n)) draw(n, line, true);
    }
  }
}

}  // namespace
