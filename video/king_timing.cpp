// KING's line timing: the 1,365-cycle line in four phases, the 262- or 263-line frame, the VDCs'
// dot clocks and sync inputs, the raster interrupt, the end of each frame and the next-event time.
#include "video/king.h"

#include <climits>

#include "core/events.h"
#include "core/frame.h"
#include "core/irq.h"
#include "cpu/v810.h"
#include "gpu3d/huc6273.h"
#include "video/king_internal.h"
#include "video/vce.h"
#include "video/vce_internal.h"
#include "video/vdc.h"
#include "video/vdc_internal.h"

namespace {

enum LinePhase : int32_t {
  PHASE_DISPLAY = 0,
  PHASE_END_OF_DISPLAY = 1,
  PHASE_HBLANK = 2,
  PHASE_END_OF_HSYNC = 3,
};

constexpr int32_t FRAME_LINES = 263;
constexpr int32_t FRAME_LINES_SHORT = 262;
constexpr int32_t VSYNC_END_LINE = 3;

constexpr int32_t DMA_TICK_DISTANCE_CYCLES = 100;
constexpr int32_t DMA_IDLE_DISTANCE_CYCLES = 0x4FFFFFFF;
constexpr int32_t DMA_COUNTER_RUNNING_MAX = 0x4FFFFFFE;

constexpr uint16_t RAINBOW_RASTER_IRQ_ENABLE = 0x2;

int32_t vdc_now;  // the catch-up's current time
VdcState *const *vdc_pair = nullptr;
FrameTarget default_target;
int32_t default_line_widths[FRAME_LINE_COUNT];
FrameTarget *frame_target = &default_target;

}  // namespace

KingCallOuts king_call_outs;
KingOverlayLineFn king_overlay_line = nullptr;

void king_use_real_call_outs() {
  king_call_outs = KingCallOuts{vdc_run, vdc_hsync, vdc_vsync, huc6273_set_timestamp,
                                huc6273_start_frame, v810_exit};
}

VdcState *const *king_vdc_pair() { return vdc_pair; }
FrameTarget *king_frame_target() { return frame_target; }

static FrameTarget *king_default_target() {
  default_target = FrameTarget{};
  default_target.line_widths = default_line_widths;
  default_target.display_rect = FrameRect{0, 0, 256, 240};
  return &default_target;
}

void king_timing_init(VdcState *const *pair, KingOverlayLineFn overlay_line) {
  vdc_pair = pair;
  king_overlay_line = overlay_line;
  frame_target = king_default_target();
}

void king_start_frame(VdcState **pair, FrameTarget *target) {
  vdc_pair = pair;
  frame_target = target ? target : king_default_target();
  if (frame_target->line_widths) frame_target->line_widths[0] = 0;
  frame_target->display_rect = FrameRect{0, 0, 256, 240};
}

void king_timing_reset() {
  vce.HPhase = PHASE_END_OF_DISPLAY;
  vce.HPhaseCounter = 1;
  vce.vdc_lb_pos = 0;
}

static inline VdcState *king_vdc(int i) { return vdc_pair ? vdc_pair[i] : nullptr; }

static void king_vdc_hsync(bool level) {
  for (int i = 0; i < 2; i++)
    if (VdcState *vdc = king_vdc(i)) king_call_outs.vdc_hsync(vdc, level);
}

static void king_vdc_vsync(bool level) {
  for (int i = 0; i < 2; i++)
    if (VdcState *vdc = king_vdc(i)) king_call_outs.vdc_vsync(vdc, level);
}

// Start of horizontal blanking: the next line begins. The frame's length follows the live
// picture_mode bit 0 at each wrap, while the rest of the line reads the latched copies.
static void king_next_line() {
  const int32_t lines = (vce.picture_mode & PICTURE_MODE_262_LINES) ? FRAME_LINES_SHORT : FRAME_LINES;
  // Reset when the counter reaches the frame length, so a counter already standing at 262 when
  // the frame turns short still wraps at once instead of running a whole extra frame.
  const uint32_t next = uint32_t(vce.raster_counter) + 1;
  vce.raster_counter = next >= uint32_t(lines) ? 0 : int32_t(next);
  if (vce.raster_counter == 0) {
    king_call_outs.huc6273_set_timestamp(vdc_now);
    king_call_outs.huc6273_start_frame();
    king_vdc_vsync(true);
    king_call_outs.cpu_exit();
  } else if (vce.raster_counter == VSYNC_END_LINE) {
    king_vdc_vsync(false);
  }
  if (king && vce.raster_counter == king->RasterIRQLine &&
      (king->RAINBOWTransferControl & RAINBOW_RASTER_IRQ_ENABLE)) {
    king->RasterIRQPending = true;
    irq_assert(IRQ_KING, 1);
  }
}

static void king_begin_phase() {
  switch (vce.HPhase) {
    case PHASE_DISPLAY:
      vce.vdc_lb_pos = 0;
      vce.in_hblank = false;
      vce_latch_line();
      king_draw_line();
      break;
    case PHASE_END_OF_DISPLAY:
      if (!frame_target->skip_render && vce.raster_counter >= FIRST_VISIBLE_LINE &&
          vce.raster_counter <= LAST_VISIBLE_LINE) {
        vce_mix_vdc_line();
        vce_mix_output_line();
      }
      vce.in_hblank = true;
      vce.in_vdc_hsync = true;
      king_vdc_hsync(true);
      break;
    case PHASE_HBLANK: king_next_line(); break;
    case PHASE_END_OF_HSYNC:
      vce.in_vdc_hsync = false;
      king_vdc_hsync(false);
      break;
  }
  vce.HPhaseCounter += LINE_PHASE_CYCLES[vce.HPhase][vce.dot_clock ? 1 : 0];
}

// What the VDCs output during horizontal blanking is never shown: they run without a line then.
static void king_run_vdcs(int32_t clocks) {
  const bool skip = frame_target->skip_render != 0;
  for (int i = 0; i < 2; i++) {
    VdcState *vdc = king_vdc(i);
    if (!vdc) continue;
    uint16_t *out = nullptr;
    if (!skip && !vce.in_hblank) out = vce_lines.vdc_line_buffer[i] + vce.vdc_lb_pos;
    vce.vdc_event[i] = king_call_outs.vdc_run(vdc, clocks, out, skip);
  }
  vce.vdc_lb_pos += clocks;
}

// A run of no clocks only works the VDC's next event out again when its quiet time was dropped (a
// sync input or register write that moves it, a VRAM DMA about to start); otherwise it changes
// nothing and answers the quiet time it already gave. That is the common case after a catch-up
// that crossed no sync edge, and the call is skipped then.
static bool king_vdc_event_current(const VdcState *vdc, int i) {
  return king_call_outs.vdc_run == vdc_run && !vdc->phase_stepping && vdc->quiet_clocks > 0 &&
         !(vdc->DMAPending && vdc->burst_mode) && vce.vdc_event[i] == vdc->quiet_clocks;
}

// A VDC acted on from outside its run (a sync input, a CPU access) may have moved its next event.
static void king_refresh_vdc_events() {
  const bool skip = frame_target->skip_render != 0;
  for (int i = 0; i < 2; i++) {
    VdcState *vdc = king_vdc(i);
    if (vdc && !king_vdc_event_current(vdc, i))
      vce.vdc_event[i] = king_call_outs.vdc_run(vdc, 0, nullptr, skip);
  }
}

int32_t king_update(int32_t timestamp) {
  if (!king) return EVENT_NONE;
  const int32_t start = king->lastts;
  // The line phase and the VDCs may trail by cycles a scheduled update left them (see below).
  int32_t elapsed = timestamp - start + vce.vdc_lag;
  const bool ran = elapsed > 0;
  king->lastts = timestamp;
  vdc_now = start - vce.vdc_lag;
  vce.vdc_lag = 0;
  while (elapsed > 0) {
    const int32_t step = vce.HPhaseCounter < elapsed ? vce.HPhaseCounter : elapsed;
    vce.HPhaseCounter -= step;
    elapsed -= step;
    vdc_now += step;
    const int32_t cycles = step + vce.clock_divider;
    int32_t clocks;
    // The ratio is 3 or 4: dividing by a constant saves a hardware divide per catch-up step.
    if (vce.ratio == 4) {
      clocks = cycles / 4;
      vce.clock_divider = cycles % 4;
    } else if (vce.ratio == 3) {
      clocks = cycles / 3;
      vce.clock_divider = cycles % 3;
    } else {
      clocks = cycles / vce.ratio;
      vce.clock_divider = cycles % vce.ratio;
    }
    king_run_vdcs(clocks);
    while (vce.HPhaseCounter < 1) {
      vce.HPhase = (vce.HPhase + 1) & 3;
      king_begin_phase();
    }
  }
  if (ran) king_refresh_vdc_events();
  if (timestamp > start) king_scsi_run(start, timestamp - start);
  return timestamp + king_next_event_distance();
}

// Inside a line phase, VDC clocks short of both VDCs' next events change nothing outside them: the
// VDC's run gives the same result however its clocks are split, and no one looks at it before the
// next event (a CPU access to a VDC or KING, the next phase, the frame's end and every other
// caller go through king_update, which hands the trailing cycles over first). A VDC whose quiet
// time is not plainly counting down (a VRAM DMA waiting, the test stepping) is always run.
static bool king_vdcs_can_trail(int32_t cycles) {
  for (int i = 0; i < 2; i++) {
    const VdcState *vdc = king_vdc(i);
    if (!vdc) continue;
    if (!king_vdc_event_current(vdc, i) || vdc->DMAPending || vdc->DMARunning) return false;
    if (int64_t(cycles) + vce.clock_divider >= int64_t(vce.vdc_event[i]) * vce.ratio) return false;
  }
  return true;
}

int32_t king_scheduled_update(int32_t timestamp) {
  if (!king) return EVENT_NONE;
  const int32_t start = king->lastts;
  const int32_t trail = timestamp - start + vce.vdc_lag;
  if (timestamp <= start || trail >= vce.HPhaseCounter || !king_vdcs_can_trail(trail))
    return king_update(timestamp);
  vce.vdc_lag = trail;
  king->lastts = timestamp;
  king_scsi_run(start, timestamp - start);
  return timestamp + king_next_event_distance();
}

int32_t king_next_event_distance() {
  int64_t distance = vce.HPhaseCounter - vce.vdc_lag;
  for (int i = 0; i < 2; i++) {
    if (!king_vdc(i)) continue;
    int64_t d = int64_t(vce.vdc_event[i]) * vce.ratio - vce.clock_divider - vce.vdc_lag;
    if (d < 1) d = 1;
    if (d < distance) distance = d;
  }
  if (king->scsicd_ne < distance) distance = king->scsicd_ne;
  const int32_t dma = king->dma_cycle_counter <= DMA_COUNTER_RUNNING_MAX ? DMA_TICK_DISTANCE_CYCLES
                                                                         : DMA_IDLE_DISTANCE_CYCLES;
  if (dma < distance) distance = dma;
  return int32_t(distance);
}

void king_sync_vdc_access(int32_t timestamp) {
  if (!king || timestamp < king->lastts) return;
  events_set_next(EVENT_KING, king_update(timestamp));
}

void king_vdc_access_done(int32_t timestamp) {
  if (!king) return;
  king_refresh_vdc_events();
  events_set_next(EVENT_KING, timestamp + king_next_event_distance());
}

void king_event(int32_t timestamp) {
  if (!king) return;
  events_set_next(EVENT_KING, king_update(timestamp));
  king->scsicd_ne = king_scsi_run_drive(timestamp);
}

void king_reset_timestamp(int32_t timestamp) {
  // The frame record belongs to the frame function's stack and dies with the frame.
  frame_target = king_default_target();
  if (!king) return;
  king_scsi_reset_ts(timestamp);
  king->lastts = timestamp;
  if (king->dma_cycle_counter & (1 << 30)) king->dma_cycle_counter = INT_MAX;
}
