// The VDC's timing driven through its own interface: line lengths and display windows from the
// horizontal registers, frame lengths from the vertical ones, the sync inputs, the raster and
// vertical blank interrupts, the VRAM gap after HSYNC and the causes latched only when enabled.
#include "video/vdc.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/vdc_fixture.h"

namespace {

constexpr uint16_t OUTSIDE = 0x100;

struct Window {
  int64_t start, length;
};

// The display windows of an output run: with the background on and VRAM holding zeros every
// displayed pixel is 0, every other one 0x100. A window already open at the run's start is left out.
std::vector<Window> windows_of(const std::vector<uint16_t> &out, int64_t base = 0) {
  std::vector<Window> found;
  size_t i = 0;
  while (i < out.size() && out[i] != OUTSIDE) i++;
  for (; i < out.size(); i++) {
    if (out[i] == OUTSIDE) continue;
    if (i > 0 && out[i - 1] != OUTSIDE && !found.empty()) {
      found.back().length++;
      continue;
    }
    found.push_back({base + int64_t(i), 1});
  }
  return found;
}

uint16_t hsr(int hsw, int hds) { return uint16_t(hds << 8 | hsw); }
uint16_t hdr(int hdw, int hde) { return uint16_t(hde << 8 | hdw); }

using VdcTimingTest = VdcTest;

// Runs one clock at a time until a display window has just ended; returns the clock after its last pixel.
int64_t run_to_window_end(VdcTest &t) {
  uint16_t previous = OUTSIDE;
  for (int i = 0; i < 1 << 20; i++) {
    const uint16_t pixel = t.run(1)[0];
    if (previous != OUTSIDE && pixel == OUTSIDE) return vdc_irq_log.now - 1;
    previous = pixel;
  }
  ADD_FAILURE() << "no display window ended";
  return 0;
}

TEST_F(VdcTimingTest, LineLengthAndWindowFollowTheHorizontalRegisters) {
  const struct {
    const char *name;
    int hsw, hds, hdw, hde;
  } cases[] = {
      {"all zero", 0, 0, 0, 0},
      {"256 dots", 2, 2, 31, 3},
      {"HDS 1 still gives HDS x 8 + 8", 1, 1, 15, 2},
      {"HDS 3 takes the long left border", 3, 3, 41, 4},
      {"wide borders", 5, 10, 20, 1},
      {"every field at its maximum", 31, 127, 127, 127},
  };
  for (const auto &c : cases) {
    vdc_power(vdc);
    vdc_irq_log = VdcIrqLog{};
    set(VDC_HSR, hsr(c.hsw, c.hds));
    set(VDC_HDR, hdr(c.hdw, c.hde));
    set(VDC_VDR, 400);
    set(VDC_CR, 0x0080);
    const int64_t line = 8 * (c.hsw + c.hds + c.hdw + c.hde) + 32;
    const std::vector<Window> w = windows_of(run(16 * line));
    ASSERT_GE(w.size(), 8u) << c.name;
    for (size_t i = 3; i + 1 < w.size(); i++) {  // the first line runs on the zeroed latches
      EXPECT_EQ(w[i + 1].start - w[i].start, line) << c.name << " window " << i;
      EXPECT_EQ(w[i].length, c.hdw * 8 + 8) << c.name << " window " << i;
    }
    // The HSYNC input's falling edge restarts the line in horizontal sync: 8 clocks of sync, then
    // the left border.
    const int64_t fall = vdc_irq_log.now;
    vdc_hsync(vdc, true);
    vdc_hsync(vdc, false);
    const std::vector<Window> after = windows_of(run(2 * line), fall);
    ASSERT_FALSE(after.empty()) << c.name;
    EXPECT_EQ(after[0].start - fall, 8 + c.hds * 8 + 8) << c.name;
  }
}

TEST_F(VdcTimingTest, ExternalSyncBitsMakeTheInputsIgnored) {
  set(VDC_HSR, hsr(2, 2));
  set(VDC_HDR, hdr(3, 3));
  set(VDC_VDR, 400);
  const int64_t line = 8 * (2 + 2 + 3 + 3) + 32;
  for (uint16_t exsync : {0x10, 0x20, 0x30}) {
    set(VDC_CR, uint16_t(0x0080 | exsync));
    run(5 * line);
    const int64_t window_end = run_to_window_end(*this);
    const int64_t next = window_end - (3 * 8 + 8) + line;
    vdc_hsync(vdc, true);
    vdc_hsync(vdc, false);
    const int64_t base = vdc_irq_log.now;
    const std::vector<Window> w = windows_of(run(2 * line), base);
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w[0].start, next) << "CR bits 4-5 " << (exsync >> 4) << ": the line ran on";
  }
}

// Vertical geometry with a 56-clock line: VSW, VDS, VDW and VCR lines plus four.
struct Vertical {
  const char *name;
  int vsw, vds, vdw, vcr;
};
const Vertical VERTICAL_CASES[] = {
    {"small", 0, 0, 3, 1},
    {"typical", 2, 17, 239, 4},
    {"long sync", 31, 5, 10, 2},
};
constexpr int64_t SHORT_LINE = 56;  // HDW 3, everything else 0: 8 x 3 + 32

void vertical_geometry(VdcTest &t, const Vertical &v) {
  t.set(VDC_HDR, 3);
  t.set(VDC_VSR, uint16_t(v.vds << 8 | v.vsw));
  t.set(VDC_VDR, uint16_t(v.vdw));
  t.set(VDC_VCR, uint16_t(v.vcr));
}

TEST_F(VdcTimingTest, FrameLengthDisplayLinesAndVerticalBlank) {
  for (const Vertical &c : VERTICAL_CASES) {
    vdc_power(vdc);
    vdc_irq_log = VdcIrqLog{};
    vertical_geometry(*this, c);
    set(VDC_CR, 0x0088);  // background, vertical blank interrupt
    const int64_t frame_lines = c.vsw + c.vds + c.vdw + c.vcr + 4;
    const std::vector<uint16_t> out = run(4 * frame_lines * SHORT_LINE);
    const std::vector<Window> w = windows_of(out);
    const auto &vb = vdc_irq_log.raises;
    ASSERT_GE(vb.size(), 3u) << c.name;
    for (size_t f = 1; f + 1 < vb.size(); f++) {
      EXPECT_EQ(vb[f + 1] - vb[f], frame_lines * SHORT_LINE) << c.name << " frame " << f;
      int64_t shown = 0, last = -1;
      for (const Window &win : w)
        if (win.start > vb[f] && win.start < vb[f + 1]) shown++, last = win.start;
      EXPECT_EQ(shown, c.vdw + 1) << c.name << " frame " << f;
      // The interrupt comes where the first line after the display would open its window.
      EXPECT_EQ(vb[f + 1], last + SHORT_LINE) << c.name << " frame " << f;
    }
  }
}

TEST_F(VdcTimingTest, RasterCompareFiresAtTheLineStepBeforeTheProgrammedLine) {
  const Vertical v = {"typical", 2, 17, 239, 4};
  const struct {
    const char *name;
    uint16_t rcr;
    int line;  // -1: never
  } cases[] = {
      {"RCR 64 is display line 0", 64, 0},
      {"RCR 64 + 5", 69, 5},
      {"RCR at the last display line", 64 + 239, 239},
      {"RCR below 64 never matches", 63, -1},
  };
  for (const auto &c : cases) {
    vdc_power(vdc);
    vdc_irq_log = VdcIrqLog{};
    vertical_geometry(*this, v);
    set(VDC_RCR, c.rcr);
    set(VDC_CR, 0x0084);
    const int64_t frame_lines = v.vsw + v.vds + v.vdw + v.vcr + 4;
    run(frame_lines * SHORT_LINE);  // the first frame runs on the zeroed latches
    const int64_t base = vdc_irq_log.now;
    vdc_irq_log.raises.clear();
    const std::vector<Window> w = windows_of(run(frame_lines * SHORT_LINE), base);
    if (c.line < 0) {
      EXPECT_TRUE(vdc_irq_log.raises.empty()) << c.name;
      EXPECT_EQ(status(), 0) << c.name;
      continue;
    }
    // The display's first window: the first after a gap of more than one line.
    size_t first = 0;
    for (size_t i = 1; i < w.size(); i++)
      if (w[i].start - w[i - 1].start > SHORT_LINE) first = i;
    ASSERT_EQ(vdc_irq_log.raises.size(), 1u) << c.name;
    // The line step that makes line n current runs 4 clocks before the end of line n - 1's window.
    const int64_t expected = w[first].start + (c.line - 1) * SHORT_LINE + 3 * 8 + 4;
    EXPECT_EQ(vdc_irq_log.raises[0], expected) << c.name;
    EXPECT_EQ(status(), 0x04) << c.name;
  }
}

TEST_F(VdcTimingTest, VsyncInputRestartsTheFrameUnlessCrBit5IsSet) {
  const Vertical v = {"typical", 2, 17, 239, 4};
  for (bool honoured : {true, false}) {
    vdc_power(vdc);
    vertical_geometry(*this, v);
    set(VDC_CR, uint16_t(honoured ? 0x0080 : 0x00A0));
    run(300 * SHORT_LINE);  // in the second frame's display
    const int64_t slot = run_to_window_end(*this) - 32 + SHORT_LINE;  // where the next window would open
    run(2);
    vdc_vsync(vdc, true);
    const int64_t base = vdc_irq_log.now;
    const std::vector<Window> w = windows_of(run(40 * SHORT_LINE), base);
    ASSERT_FALSE(w.empty());
    // Honoured: VSW + 1 lines of sync and VDS + 2 before the display, whose first line shows next.
    const int64_t first = honoured ? slot + (v.vsw + v.vds + 3) * SHORT_LINE : slot;
    EXPECT_EQ(w[0].start, first) << (honoured ? "honoured" : "ignored");
  }
}

TEST_F(VdcTimingTest, ByrWrittenInTheDisplayShowsItsValuePlusOneOnTheNextLine) {
  const Vertical v = {"typical", 2, 17, 239, 4};
  const int64_t frame_clocks = (v.vsw + v.vds + v.vdw + v.vcr + 4) * SHORT_LINE;
  auto setup = [&] {
    vdc_power(vdc);
    // Tile 0 row r has colour r + 1 and tile 1 row r colour r + 9 (mod 16); map rows alternate
    // them, so a line's colour gives its Y & 15.
    std::vector<uint16_t> tiles(32);
    for (int t = 0; t < 2; t++)
      for (int r = 0; r < 8; r++) {
        const int c = (t * 8 + r + 1) & 15;
        tiles[t * 16 + r] = uint16_t(((c & 1) ? 0x00FF : 0) | ((c & 2) ? 0xFF00 : 0));
        tiles[t * 16 + r + 8] = uint16_t(((c & 4) ? 0x00FF : 0) | ((c & 8) ? 0xFF00 : 0));
      }
    std::vector<uint16_t> map(32 * 32);
    for (int i = 0; i < 32 * 32; i++) map[i] = uint16_t(0x100 + ((i / 32) & 1));
    write_vram(0, map);
    write_vram(0x100 * 16, tiles);
    vertical_geometry(*this, v);
    set(VDC_CR, 0x0080);
  };
  // First pass: where the second frame's display begins (the first frame runs on zeroed latches).
  setup();
  std::vector<uint16_t> out = run(2 * frame_clocks);
  int64_t display = -1;
  for (int64_t i = frame_clocks / 2; i < int64_t(out.size()) && display < 0; i++)
    if (out[size_t(i)] != OUTSIDE && out[size_t(i - SHORT_LINE)] == OUTSIDE && out[size_t(i - 1)] == OUTSIDE)
      display = i;
  ASSERT_GT(display, 0);
  // Second pass: BYR = 100 after line 29's window.
  setup();
  out = run(display + 29 * SHORT_LINE + 40);
  set(VDC_BYR, 100);
  const std::vector<uint16_t> rest = run(20 * SHORT_LINE);
  out.insert(out.end(), rest.begin(), rest.end());
  for (int n = 0; n < 45; n++) {
    const int y = n < 30 ? n : 101 + (n - 30);
    EXPECT_EQ(out[size_t(display + n * SHORT_LINE)], uint16_t((y + 1) & 15)) << "line " << n;
  }
}

TEST_F(VdcTimingTest, VramIsBlockedFrom48To64ClocksAfterTheHsyncRisingEdge) {
  vdc_hsync(vdc, true);
  run(40);
  write_vram(0x0300, {0x1111});
  EXPECT_EQ(status(true) & 0x40, 0) << "40 clocks after the edge the write is done at once";
  run(10);
  write_vram(0x0301, {0x2222});
  EXPECT_EQ(status(true) & 0x40, 0x40) << "50 clocks after the edge it waits";
  run(13);
  EXPECT_EQ(status(true) & 0x40, 0x40) << "63 clocks";
  run(1);
  EXPECT_EQ(status(true) & 0x40, 0) << "64 clocks: the gap is over";
  EXPECT_EQ(read_vram(0x0300, 2), (std::vector<uint16_t>{0x1111, 0x2222}));
}

TEST_F(VdcTimingTest, BackgroundAndSpritesOffLeaveTheWholeLineOutside) {
  vertical_geometry(*this, {"small", 0, 0, 3, 1});
  const std::vector<uint16_t> out = run(20 * SHORT_LINE);
  for (size_t i = 0; i < out.size(); i++) ASSERT_EQ(out[i], OUTSIDE) << "clock " << i;
}

// Seventeen 16-pixel sprites on display line 0, the first two overlapping.
void seventeen_sprites(VdcTest &t) {
  std::vector<uint16_t> sat(256, 0);
  for (int i = 0; i < 17; i++) {
    sat[4 * i] = 64;                        // Y: display line 0
    sat[4 * i + 1] = uint16_t(32 + i * 8);  // X: neighbours overlap by half
    sat[4 * i + 2] = 0x10 << 1;             // pattern 0x10: opaque
  }
  t.write_vram(0x7F00, sat);
  t.write_vram(0x10 * 64, std::vector<uint16_t>(64, 0xFFFF));
  t.set(VDC_DCR, 0x0010);
  t.set(VDC_SATB, 0x7F00);
}

TEST_F(VdcTimingTest, SpriteCausesAreLatchedOnlyWhenEnabledAndCollisionsAlsoWhenSkipping) {
  const struct {
    const char *name;
    uint16_t cr;
    bool skip;
    uint16_t expected;
  } cases[] = {
      {"both enabled", 0x00C3, false, 0x03},
      {"both enabled, frame skipped", 0x00C3, true, 0x03},
      {"overflow only", 0x00C2, false, 0x02},
      {"collision only", 0x00C1, false, 0x01},
      {"neither", 0x00C0, false, 0x00},
  };
  for (const auto &c : cases) {
    vdc_power(vdc);
    vdc_irq_log = VdcIrqLog{};
    vertical_geometry(*this, {"small", 0, 0, 3, 1});
    set(VDC_HDR, 31);
    seventeen_sprites(*this);
    set(VDC_CR, c.cr);
    run(40 * 280, c.skip);
    EXPECT_EQ(status(), c.expected) << c.name;
    EXPECT_EQ(vdc_irq_log.raises.empty(), c.expected == 0) << c.name;
  }
}

}  // namespace

namespace {

TEST_F(VdcTimingTest, FrameCausesAreLatchedOnlyWhenEnabled) {
  const struct {
    const char *name;
    uint16_t cr, dcr;
    uint16_t expected;
  } cases[] = {
      {"raster and vertical blank enabled", 0x008C, 0x0010, 0x24},
      {"raster only", 0x0084, 0x0010, 0x04},
      {"vertical blank only", 0x0088, 0x0010, 0x20},
      {"sprite-table DMA end enabled", 0x0080, 0x0011, 0x08},
      {"none enabled", 0x0080, 0x0010, 0x00},
  };
  for (const auto &c : cases) {
    vdc_power(vdc);
    vdc_irq_log = VdcIrqLog{};
    set(VDC_HDR, 31);  // a 280-clock line, so the 1,024-clock copy ends inside the frame
    set(VDC_VDR, 20);
    set(VDC_VCR, 4);
    set(VDC_RCR, 64 + 3);
    set(VDC_DCR, c.dcr);
    set(VDC_CR, c.cr);
    run(3 * 30 * 280);
    EXPECT_EQ(status(), c.expected) << c.name;
    EXPECT_EQ(vdc_irq_log.raises.empty(), c.expected == 0) << c.name;
  }
}

}  // namespace

namespace {

// Seventeen overlapping 16-pixel sprites cover dots 0-135 of their lines with the limit on (the
// seventeenth, at dots 128-143, is dropped) and dots 0-143 with it off; overflow is flagged either way.
TEST_F(VdcTimingTest, UnlimitedSpritesDrawPastTheSixteenthSlice) {
  int64_t counts[2] = {};
  for (int unlimited = 0; unlimited < 2; unlimited++) {
    VdcState *other = vdc_create(unlimited == 1, 65536);
    ASSERT_NE(other, nullptr);
    vdc_power(other);
    std::swap(other, vdc);
    vertical_geometry(*this, {"small", 0, 0, 3, 1});
    set(VDC_HDR, 31);
    seventeen_sprites(*this);
    set(VDC_CR, 0x00C2);
    for (uint16_t p : run(30 * 280)) counts[unlimited] += p == 0x10F;
    EXPECT_EQ(status() & 0x02, 0x02) << "unlimited " << unlimited;
    std::swap(other, vdc);
    vdc_free(other);
  }
  ASSERT_GT(counts[0], 0);
  EXPECT_EQ(counts[0] % 136, 0);
  EXPECT_EQ(counts[1] * 136, counts[0] * 144);
}

}  // namespace
