// The VCE: register masks, the palette port with its read latch, YUV-to-RGB conversion and the
// resolution of layer priorities into ranks.
#include "video/vce.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "tests/support/king_fixture.h"
#include "video/king.h"
#include "video/vce_internal.h"

namespace {

// Drives the VCE through two 16-bit ports and checks what comes back, with each test running on
// the KingFixture. A register is selected by writing its number to the address port, and its value
// then passes through the data port, so a select must come before the data access it is meant for.
// Palette accesses also move an entry address and go through a read latch. Layer ranks and line
// copies are read from the shared vce state, and they follow register writes only after
// vce_latch_line.
constexpr uint32_t VCE_ADDRESS = 0x300;
constexpr uint32_t VCE_DATA = 0x304;

void vce_select(uint8_t ar) { vce_write(VCE_ADDRESS, ar); }
// Leaves ar selected, so further reads of VCE_DATA go to the same register. Consecutive palette
// reads use this to step through entries without selecting again.
uint16_t vce_get(uint8_t ar) {
  vce_select(ar);
  return vce_read(VCE_DATA);
}

using VceTest = KingFixture;

TEST_F(VceTest, RegistersReadBackThroughTheirMasks) {
  // The expected value is the written one with unstored bits cleared: coefficient 5 takes 0xF123
  // and returns 0x0123, since 12 bits are kept.
  struct Case {
    const char *name;
    uint8_t ar;
    uint16_t written, read;
  } cases[] = {
      {"picture_mode", 0, 0xFFFF, 0xFFFF},
      {"palette_offset 0", 4, 0xFFFF, 0xFFFF},
      {"palette_offset 1", 5, 0xA5C3, 0xA5C3},
      {"palette_offset 2", 6, 0x1234, 0x1234},
      {"palette_offset 3", 7, 0xFFFF, 0x00FF},
      {"priority 0", 8, 0xFFFF, 0x0777},
      {"priority 1", 9, 0xFFFF, 0x7777},
      {"ChromaKeyY", 10, 0xFFFF, 0xFFFF},
      {"ChromaKeyU", 11, 0x8001, 0x8001},
      {"ChromaKeyV", 12, 0x7F7F, 0x7F7F},
      {"CCR", 13, 0xFFFF, 0xFFFF},
      {"BLE", 14, 0xFFFF, 0xFFFF},
      {"SPBL", 15, 0xFFFF, 0xFFFF},
      {"coefficient 0", 16, 0xFFFF, 0x0FFF},
      {"coefficient 5", 21, 0xF123, 0x0123},
      {"unlisted 22", 22, 0xFFFF, 0x0000},
      {"unlisted 31", 31, 0xFFFF, 0x0000},
  };
  for (const Case &c : cases) {
    vce_set(c.ar, c.written);
    EXPECT_EQ(vce_get(c.ar), c.read) << c.name;
  }
}

TEST_F(VceTest, AddressRegisterKeepsFiveBitsAndShowsInTheStatusWord) {
  vce_write(VCE_ADDRESS, 0xFFEF);
  // The mask limits the check to the register number, leaving the rest of the status word
  // untested.
  EXPECT_EQ(vce_read(VCE_ADDRESS) & 0x1F, 0x0F);
  vce_set(0x3F, 0x0123);  // selects 0x1F, which holds nothing
  EXPECT_EQ(vce_read(VCE_ADDRESS) & 0x1F, 0x1F);
}

TEST_F(VceTest, PaletteAddressWrapsAtNineBitsAndReadsAdvance) {
  vce_set(1, 0x1FF);
  vce_select(2);
  vce_write(VCE_DATA, 0x1111);  // entry 0x1FF
  vce_write(VCE_DATA, 0x2222);  // wrapped to entry 0
  vce_set(1, 0x3FF);            // selects 0x1FF
  EXPECT_EQ(vce_get(1), 0x1FF);
  vce_select(2);
  EXPECT_EQ(vce_read(VCE_DATA), 0x1111);
  EXPECT_EQ(vce_read(VCE_DATA), 0x2222) << "the read after entry 0x1FF is entry 0";
  // Two reads have moved the address from 0x1FF through 0 to 1, which register 1 now shows.
  vce_select(1);
  EXPECT_EQ(vce_read(VCE_DATA), 1);
}

TEST_F(VceTest, PaletteReadAfterWriteReturnsTheWrittenValueThenTheNextEntries) {
  vce_set(1, 10);
  vce_select(2);
  vce_write(VCE_DATA, 0xAAAA);  // entry 10
  vce_write(VCE_DATA, 0xBBBB);  // entry 11
  vce_set(1, 12);
  vce_select(2);
  vce_write(VCE_DATA, 0xCCCC);  // entry 12; the latch keeps 0xCCCC, the port moves to 13
  vce_set(1, 10);               // the address write loads the latch from entry 10
  vce_set(1, 13);
  vce_select(2);
  vce_write(VCE_DATA, 0x1357);  // entry 13, latch 0x1357, port at 14
  vce_select(3);
  EXPECT_EQ(vce_read(VCE_DATA), 0x1357) << "the latch still holds the written value";
  EXPECT_EQ(vce_read(VCE_DATA), 0x0000) << "entry 15 was never written";
  vce_set(1, 10);
  vce_select(3);
  EXPECT_EQ(vce_read(VCE_DATA), 0xAAAA);
  EXPECT_EQ(vce_read(VCE_DATA), 0xBBBB);
  EXPECT_EQ(vce_read(VCE_DATA), 0xCCCC);
  EXPECT_EQ(vce_read(VCE_DATA), 0x1357);
  vce_select(3);
  vce_write(VCE_DATA, 0xFFFF);  // register 3 ignores writes
  vce_set(1, 15);
  vce_select(2);
  EXPECT_EQ(vce_read(VCE_DATA), 0x0000);
}

TEST_F(VceTest, PaletteEntriesConvertToFrameSurfacePixels) {
  // Worked by hand from R = Y + 1.402 v, G = Y - 0.344136 u - 0.714136 v, B = Y + 1.772 u with
  // u, v the 8-bit chroma minus 128, each term rounded to nearest, then clamped to 0..255.
  struct Case {
    const char *name;
    // Y is the high byte; U and V are one nibble each, used as the high half of an 8-bit value.
    // For 0x80F8, U is 0xF0, so u is 112 and blue is 128 + 198 = 326, clamped to 255.
    uint16_t entry;
    uint32_t pixel;
  } cases[] = {
      {"Y 0, U 0, V 0", 0x0000, 0xFF008700},
      {"grey 128", 0x8088, 0xFF808080},
      {"Y 255, U 0xF0, V 0xF0", 0xFFFF, 0xFFFF88FF},
      {"Y 64, U 0x80, V 0x00", 0x4080, 0xFF009B40},
      {"Y 128, U 0xF0, V 0x80", 0x80F8, 0xFF8059FF},
      {"Y 32, U 0x00, V 0x80", 0x2008, 0xFF204C00},
  };
  for (const Case &c : cases) {
    // The data write advances the palette address, so each case has to point it back at entry
    // 0x40.
    vce_set(1, 0x40);
    vce_select(2);
    vce_write(VCE_DATA, c.entry);
    EXPECT_EQ(vce_palette_to_argb(0x40), c.pixel) << c.name;
    EXPECT_EQ(vce_palette_to_argb(0x240), c.pixel) << c.name << ": index taken & 0x1FF";
  }
}

TEST_F(VceTest, EveryYuvValueFollowsTheConversionFormula) {
  auto clamp = [](long v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
  // The stride 0x012101 changes Y, U and V together, giving 227 samples spread over the 24-bit
  // range instead of a full sweep.
  for (uint32_t yuv = 0; yuv < 0x1000000; yuv += 0x010101 + 0x2000) {
    // The chroma bytes become signed before 128 is subtracted; in uint32_t, values below 128 would
    // wrap.
    const long Y = (yuv >> 16) & 0xFF, u = long((yuv >> 8) & 0xFF) - 128, v = long(yuv & 0xFF) - 128;
    const uint32_t r = clamp(Y + std::lround(1.402 * double(v)));
    // Both green chroma terms are rounded as one sum, not separately.
    const uint32_t g = clamp(Y + std::lround(-0.344136 * double(u) - 0.714136 * double(v)));
    const uint32_t b = clamp(Y + std::lround(1.772 * double(u)));
    char name[16];
    std::snprintf(name, sizeof name, "%06X", yuv);
    // ASSERT ends the test at the first mismatch, so a wrong formula does not report every sample.
    ASSERT_EQ(vce_yuv_to_argb(yuv), 0xFF000000u | r << 16 | g << 8 | b) << name;
  }
}

TEST_F(VceTest, PrioritiesResolveIntoRanks) {
  constexpr uint16_t ALL_LAYERS = 0x7F00;
  // Enable bits 8 to 14 stand for VDC background, VDC sprites, BG0 to BG3 and RAINBOW. Priority
  // nibbles, lowest first, are BG0 to BG3 in priority1 and VDC background, sprites, RAINBOW in
  // priority0. Enabled layers are ranked from 1 by rising level and disabled ones get 0: with BG1
  // off, its level 7 is ignored and BG2 moves from 3 to 2.
  struct Case {
    const char *name;
    uint16_t picture_mode, priority0, priority1;
    // ranks of BG0, BG1, BG2, BG3, VDC background, VDC sprites, RAINBOW
    int32_t rank[7];
  } cases[] = {
      {"all fields 0", ALL_LAYERS, 0x000, 0x0000, {1, 2, 3, 4, 5, 6, 7}},
      {"reversed", ALL_LAYERS, 0x012, 0x3456, {7, 6, 5, 4, 3, 2, 1}},
      {"sprites over all", ALL_LAYERS, 0x070, 0x0000, {1, 2, 3, 4, 5, 7, 6}},
      {"ties keep the fixed order", ALL_LAYERS, 0x111, 0x1111, {1, 2, 3, 4, 5, 6, 7}},
      {"BG1 disabled", ALL_LAYERS & ~0x0800, 0x000, 0x0070, {1, 0, 2, 3, 4, 5, 6}},
      {"only RAINBOW", 0x4000, 0x700, 0x7777, {0, 0, 0, 0, 0, 0, 1}},
      {"nothing enabled", 0x0000, 0x123, 0x4567, {0, 0, 0, 0, 0, 0, 0}},
      {"VDC pair only", 0x0300, 0x005, 0x0000, {0, 0, 0, 0, 2, 1, 0}},
  };
  for (const Case &c : cases) {
    vce_set(0, c.picture_mode);
    vce_set(8, c.priority0);
    vce_set(9, c.priority1);
    vce_latch_line();
    EXPECT_EQ(vce.LayerRank[0], 0) << c.name;
    // Tags start at 1 while the table columns start at 0, hence tag - 1.
    for (int tag = 1; tag <= 7; tag++) EXPECT_EQ(vce.LayerRank[tag], c.rank[tag - 1]) << c.name << " tag " << tag;
  }
}

TEST_F(VceTest, LineCopiesChangeOnlyAtTheLatch) {
  vce_set(13, 0x1234);
  vce_latch_line();
  // Written after the latch, so rc_CCR must still hold 0x1234 until the next one.
  vce_set(13, 0x5678);
  EXPECT_EQ(vce.rc_CCR, 0x1234);
  vce_latch_line();
  EXPECT_EQ(vce.rc_CCR, 0x5678);
  vce_set(0, 0x0008);
  EXPECT_FALSE(vce.dot_clock) << "the dot clock is taken at the line start";
  vce_latch_line();
  EXPECT_TRUE(vce.dot_clock);
  EXPECT_EQ(vce.ratio, 3);
}

}  // namespace
