// KING's line timing: frame lengths to the cycle, the calls at the wrap to line 0, the VDCs' sync
// edges and dot clocks, the raster interrupt, the VCE status word and the line output into rows.
#include "video/king.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/frame.h"
#include "core/host.h"
#include "core/irq.h"
#include "tests/support/host_fake.h"
#include "tests/support/king_fixture.h"
#include "video/king_internal.h"
#include "video/vce.h"
#include "video/vce_internal.h"
#include "video/vdc.h"

namespace {

// Runs KING's line timing with fake call-outs for the VDCs, the timestamp, the frame start and the
// CPU exit, and checks what was called and when. The fakes log into the global rec, which also
// counts the dot clocks given to each VDC; sync edges are stamped with that count, not with CPU
// cycles. run_frame steps from event to event until the exit call, and run_to stops at an exact
// cycle. After SetUp, line n of the first frame begins at cycle 1 + (n - 1) * 1,365.
constexpr int32_t LINE_CYCLES = 1365;
constexpr int32_t FRAME_263_CYCLES = 263 * LINE_CYCLES;  // 358,995
constexpr int32_t FRAME_262_CYCLES = 262 * LINE_CYCLES;  // 357,630
constexpr uint32_t KING_ADDRESS = 0x600, KING_DATA = 0x604;
constexpr uint16_t IRQ_KING_BIT = 1 << (7 - IRQ_KING);

struct Recorder {
  std::vector<std::string> calls;
  bool record_runs = false;
  int64_t clocks[2] = {0, 0};
  // Dot clocks to the next VDC event. The default lies far beyond a line, so KING's own phases
  // decide the next event unless a test lowers it.
  int32_t vdc_next = 1 << 20;
  // The timestamp from the latest wrap; run_frame returns it as the end of the frame.
  int32_t wrap_ts = -1;
  int exits = 0;
  bool colour_pattern = false;  // VDC 0 draws colour 1 + (line + x) % 15 of palette 0
  int skipped_runs = 0;
};
// Global because the call-outs take no context argument through which a log could be passed.
Recorder rec;
VdcState *pair[2];

int vdc_index(VdcState *vdc) { return vdc == pair[0] ? 0 : 1; }

int32_t fake_vdc_run(VdcState *vdc, int32_t clocks, uint16_t *out, bool skip) {
  const int i = vdc_index(vdc);
  if (rec.record_runs) rec.calls.push_back("run" + std::to_string(i) + " " + std::to_string(clocks));
  // A skipped run must come without an output buffer, but its clocks are still counted below, so
  // timing can be checked in skipped frames.
  if (skip) {
    rec.skipped_runs++;
    EXPECT_EQ(out, nullptr);
  }
  if (out && i == 0 && rec.colour_pattern) {
    // Output may point elsewhere than VDC 0's line buffer, where x would have no meaning; those
    // pixels get 0.
    const bool into_line = out >= vce_lines.vdc_line_buffer[0] &&
                           out < vce_lines.vdc_line_buffer[0] + 2 * VDC_LINE_PIXELS;
    for (int32_t k = 0; k < clocks; k++) {
      const int32_t x = int32_t(out - vce_lines.vdc_line_buffer[0]) + k;
      // The colour runs from 1 to 15, which keeps it apart from the 0 written elsewhere, and
      // shifts with the line, so a row drawn one line off would show.
      out[k] = into_line ? uint16_t(1 + (vce.raster_counter + x) % 15) : 0;
    }
  } else if (out) {
    for (int32_t k = 0; k < clocks; k++) out[k] = 0;
  }
  rec.clocks[i] += clocks;
  return rec.vdc_next;
}
// Either VDC's edge is stamped with VDC 0's count, so an edge raised before the VDCs had caught up
// would carry too low a number.
std::string edge(const char *name, VdcState *vdc, bool level) {
  return std::string(name) + std::to_string(vdc_index(vdc)) + " " + (level ? "1" : "0") + " @" +
         std::to_string(rec.clocks[0]);
}
void fake_hsync(VdcState *vdc, bool level) { rec.calls.push_back(edge("hsync", vdc, level)); }
void fake_vsync(VdcState *vdc, bool level) { rec.calls.push_back(edge("vsync", vdc, level)); }
void fake_set_timestamp(int32_t ts) {
  rec.calls.push_back("timestamp " + std::to_string(ts));
  rec.wrap_ts = ts;
}
void fake_start_frame() { rec.calls.push_back("start_frame"); }
void fake_exit() {
  rec.calls.push_back("exit");
  rec.exits++;
}

class KingTimingTest : public KingFixture {
 protected:
  FrameTarget target{};
  int32_t widths[FRAME_LINE_COUNT];

  void SetUp() override {
    rec = Recorder{};
    pair[0] = vdc_create(false, 65536);
    pair[1] = vdc_create(false, 65536);
    ASSERT_TRUE(pair[0] && pair[1]);
    KingFixture::SetUp();
    king_call_outs = KingCallOuts{fake_vdc_run, fake_hsync, fake_vsync, fake_set_timestamp,
                                  fake_start_frame, fake_exit};
    // -1 marks a row whose width KING has not written.
    for (int32_t &w : widths) w = -1;
    target.line_widths = widths;
    king_start_frame(pair, &target);
  }
  void TearDown() override {
    // KING goes down first, because it was given the VDC pointers that are freed next.
    KingFixture::TearDown();
    vdc_free(pair[0]);
    vdc_free(pair[1]);
  }

  // Runs KING from event to event, as the CPU does while it idles, until the frame ends.
  int32_t run_frame(int32_t ts) {
    const int exits = rec.exits;
    // king_update returns the time of the next event, which becomes the time of the next call. The
    // guard ends the loop if no exit call comes.
    for (int guard = 0; rec.exits == exits && guard < 10000000; guard++) ts = king_update(ts);
    EXPECT_GT(rec.exits, exits) << "the frame never ended";
    return rec.wrap_ts;
  }
  void run_to(int32_t end) {
    for (int32_t ts = king->lastts; ts < end;) {
      const int32_t next = king_update(ts);
      // Steps are cut off at end, and the last one makes a further update exactly there. With end
      // at or before lastts the loop does nothing.
      ts = next < end ? next : end;
      if (ts == end) king_update(end);
    }
  }
};

TEST_F(KingTimingTest, FramesLast263Or262LinesFromTheFirstAfterReset) {
  // Reset leaves line 0 about to end: the first cycle starts line 1, so the first frame is one
  // line plus one cycle short of a whole frame.
  int32_t end = run_frame(0);
  EXPECT_EQ(end, 1 + 262 * LINE_CYCLES);
  int32_t next = run_frame(end);
  EXPECT_EQ(next - end, FRAME_263_CYCLES);
  end = next;
  vce_set(0, 0x0001);
  next = run_frame(end);
  EXPECT_EQ(next - end, FRAME_262_CYCLES);
  end = next;
  next = run_frame(end);
  EXPECT_EQ(next - end, FRAME_262_CYCLES);
  end = next;
  // Writing 0x0008 also clears bit 0, so the frame is back to 263 lines.
  vce_set(0, 0x0008);  // 7.16 MHz: the phases change length, the line does not
  next = run_frame(end);
  EXPECT_EQ(next - end, FRAME_263_CYCLES);
}

TEST_F(KingTimingTest, FirstFrameAfterResetIn262LineMode) {
  vce_set(0, 0x0001);
  // One line fewer than in 263-line mode: 1 + 261 * 1,365 = 356,266.
  EXPECT_EQ(run_frame(0), 1 + 261 * LINE_CYCLES);
}

TEST_F(KingTimingTest, FrameTurningShortWhileTheCounterStandsAt262StillWraps) {
  run_frame(0);
  const int32_t start = rec.wrap_ts;
  // Line 262 begins 262 lines after line 0 did.
  run_to(start + 262 * LINE_CYCLES + 10);
  ASSERT_EQ((vce_read(0x300) >> 5) & 0x1FF, 262);
  // The last line of a 262-line frame is 261, which has already gone by, so a wrap that looked for
  // that number alone would miss it.
  vce_set(0, 0x0001);
  EXPECT_EQ(run_frame(king->lastts) - start, FRAME_263_CYCLES)
      << "the counter at 262 wraps at the next line instead of running on for a frame";
}

TEST_F(KingTimingTest, WrapToLineZeroCallsInOrder) {
  const int32_t end = run_frame(0);
  // The last five entries belong to the wrap. The new time is passed on before the sync edges, and
  // exit closes the list once the next frame has begun. For 357,631 cycles the stamp is 89,407 dot
  // clocks.
  std::vector<std::string> tail(rec.calls.end() - 5, rec.calls.end());
  const std::string at = " @" + std::to_string(end / 4);
  EXPECT_EQ(tail, (std::vector<std::string>{"timestamp " + std::to_string(end), "start_frame",
                                            "vsync0 1" + at, "vsync1 1" + at, "exit"}));
}

TEST_F(KingTimingTest, SyncEdgesFallOnThePhaseBoundaries) {
  run_to(2800);
  // Dot clocks at 5.37 MHz are CPU cycles / 4 with the remainder carried: line 1 starts at
  // cycle 1, its HSYNC ends at 166 and the next begins at 1318; VSYNC ends where line 3 starts.
  const std::vector<std::string> expected = {
      "hsync0 0 @41",  "hsync1 0 @41",  "hsync0 1 @329", "hsync1 1 @329", "hsync0 0 @382",
      "hsync1 0 @382", "hsync0 1 @670", "hsync1 1 @670", "vsync0 0 @682", "vsync1 0 @682",
  };
  ASSERT_GE(rec.calls.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(rec.calls.begin(), rec.calls.begin() + 10), expected);
}

TEST_F(KingTimingTest, DotClocksCarryTheRemainderAcrossLines) {
  struct Case {
    int32_t ts;
  } cases[] = {{1}, {3}, {4}, {1365}, {1366}, {2730}, {4097}, {100001}};
  for (const Case &c : cases) {
    run_to(c.ts);
    // A line is 341.25 dot clocks. Dropping the remainder at the end of a line would lose one dot
    // clock in four lines, which the last case would catch.
    EXPECT_EQ(rec.clocks[0], c.ts / 4) << "at cycle " << c.ts;
    EXPECT_EQ(rec.clocks[1], c.ts / 4) << "at cycle " << c.ts;
  }
  EXPECT_EQ(vce.clock_divider, 100001 % 4);
}

TEST_F(KingTimingTest, SingleCycleAcrossAPhaseBoundaryRunsTheVdcsFirst) {
  rec.record_runs = true;
  king_update(0);
  king_update(1);
  ASSERT_GE(rec.calls.size(), 2u);
  EXPECT_EQ(rec.calls[0], "run0 0");
  EXPECT_EQ(rec.calls[1], "run1 0");
  EXPECT_EQ((vce_read(0x300) >> 5) & 0x1FF, 1) << "line 1 started";
}

TEST_F(KingTimingTest, NextEventIsTheNearestOfPhaseAndVdcEvents) {
  // 10 dot clocks are 40 cycles, but at cycle 1 one cycle is already carried, so the event is due
  // 39 cycles on, at 40. With 1,000 dot clocks the phase end at 166 is nearer.
  rec.vdc_next = 10;
  EXPECT_EQ(king_update(0), 1) << "reset leaves one cycle in the phase";
  EXPECT_EQ(king_update(1), 1 + 10 * 4 - 1) << "10 dot clocks less the cycle carried";
  rec.vdc_next = 1000;
  EXPECT_EQ(king_update(40), 166) << "the end of HSYNC comes first";
}

TEST_F(KingTimingTest, RasterInterruptAtItsLineAndAtTheFrameEnd) {
  king_write16(0, KING_ADDRESS, 0x44);
  king_write16(0, KING_DATA, 100);
  king_write16(0, KING_ADDRESS, 0x40);
  king_write16(0, KING_DATA, 0x2);
  const int32_t line100 = 1 + 99 * LINE_CYCLES;
  run_to(line100 - 1);
  EXPECT_FALSE(king->RasterIRQPending);
  run_to(line100);
  EXPECT_TRUE(king->RasterIRQPending);
  EXPECT_TRUE(irq_read16(0xE00) & IRQ_KING_BIT);
  EXPECT_TRUE(king_read16(line100, KING_ADDRESS) & (1 << 11));
  EXPECT_FALSE(king_read16(line100, KING_ADDRESS) & (1 << 11)) << "the status read clears it";
  EXPECT_FALSE(irq_read16(0xE00) & IRQ_KING_BIT);

  king_write16(line100, KING_ADDRESS, 0x44);
  king_write16(line100, KING_DATA, 0);
  run_frame(line100);
  EXPECT_TRUE(king->RasterIRQPending) << "line 0 raises it at the phase change that ends the frame";
}

TEST_F(KingTimingTest, StatusWordShowsTheLineAndTheActiveDisplay) {
  for (int32_t n = 1; n <= 263; n++) {
    const int32_t line_start = 1 + (n - 1) * LINE_CYCLES;
    const int32_t line = n % 263;
    run_to(line_start + 10);  // horizontal blanking
    uint16_t s = vce_read(0x300);
    EXPECT_EQ((s >> 5) & 0x1FF, line);
    EXPECT_FALSE(s & 0x8000) << "line " << line << " in blanking";
    run_to(line_start + 165 + 128 + 500);  // display
    s = vce_read(0x300);
    EXPECT_EQ(bool(s & 0x8000), line >= 22 && line <= 261) << "line " << line;
  }
}

TEST_F(KingTimingTest, VisibleLinesAreMixedIntoTheirRows) {
  rec.colour_pattern = true;
  vce_set(0, 0x0100);  // VDC background layer on
  vce_write(0x300, 1);
  vce_write(0x304, 0);
  vce_write(0x300, 2);
  // The palette address moves on by itself, so 16 writes fill entries 0 to 15. A U and V of 8 are
  // neutral, which makes red, green and blue equal to Y.
  for (int i = 0; i < 16; i++) vce_write(0x304, uint16_t(i << 12 | 0x88));  // Y = 16 i, grey
  for (int i = 0; i < FRAME_SURFACE_WIDTH * FRAME_SURFACE_HEIGHT; i++) gdi_surface_pointer[i] = 0x12345678;
  run_frame(0);
  for (int r = 0; r < FRAME_SURFACE_HEIGHT; r++) {
    const uint32_t *row = gdi_surface_pointer + r * FRAME_SURFACE_WIDTH;
    for (int x = 0; x < 256; x++) {
      // Row r shows line r + 22. At row 0, x 0 the colour is 1 + 22 % 15 = 8, so Y is 128 and the
      // pixel 0xFF808080.
      const uint32_t y = 16 * uint32_t(1 + (r + 22 + x) % 15);
      ASSERT_EQ(row[x], 0xFF000000u | y << 16 | y << 8 | y) << "row " << r << " x " << x;
    }
    EXPECT_EQ(row[256], 0x12345678u) << "row " << r << ": only the line's width is written";
    EXPECT_EQ(widths[r], 256) << "row " << r;
  }
  EXPECT_EQ(target.display_rect.w, 256);
  EXPECT_EQ(target.display_rect.h, 240);
}

TEST_F(KingTimingTest, SkippedFramesDrawNothingButKeepTheTiming) {
  target.skip_render = 1;
  for (int i = 0; i < FRAME_SURFACE_WIDTH * FRAME_SURFACE_HEIGHT; i++) gdi_surface_pointer[i] = 0x12345678;
  const int32_t end = run_frame(0);
  EXPECT_EQ(end, 1 + 262 * LINE_CYCLES);
  EXPECT_GT(rec.skipped_runs, 0);
  for (int r = 0; r < FRAME_SURFACE_HEIGHT; r++) {
    EXPECT_EQ(gdi_surface_pointer[r * FRAME_SURFACE_WIDTH], 0x12345678u) << "row " << r;
    // Row 0 got its 0 from king_start_frame and the other rows keep SetUp's -1, so no line of the
    // frame stored a width.
    EXPECT_EQ(widths[r], r == 0 ? 0 : -1) << "row " << r;
  }
}

TEST_F(KingTimingTest, BetweenFramesKingHoldsNoFrameRecordOfTheFrameFunction) {
  const int32_t end = run_frame(0);
  king_event(end);
  king_reset_timestamp(0);
  EXPECT_NE(king_frame_target(), &target);
  EXPECT_EQ(king->lastts, 0);
  // -7 is no width KING would store, so a write to the old record during the next frame would
  // show.
  for (int32_t &w : widths) w = -7;
  target.display_rect.w = -7;
  run_frame(0);  // a frame with no king_start_frame: lines go to the default record
  for (int r = 0; r < FRAME_LINE_COUNT; r++) EXPECT_EQ(widths[r], -7) << "row " << r;
  EXPECT_EQ(target.display_rect.w, -7);
  EXPECT_EQ(king_frame_target()->display_rect.w, 256);
}

TEST_F(KingTimingTest, StartFrameSetsUpTheFrameRecord) {
  FrameTarget t{};
  int32_t w[FRAME_LINE_COUNT];
  // Junk in the record first, so the checks prove that king_start_frame overwrites it.
  w[0] = 99;
  t.display_rect = FrameRect{5, 6, 7, 8};
  t.line_widths = w;
  king_start_frame(pair, &t);
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(t.display_rect.x, 0);
  EXPECT_EQ(t.display_rect.y, 0);
  EXPECT_EQ(t.display_rect.w, 256);
  EXPECT_EQ(t.display_rect.h, 240);
  // t and w are locals of this test, so KING has to let go of them before they go out of scope.
  king_reset_timestamp(0);
}

}  // namespace
