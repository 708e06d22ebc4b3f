// HuC6270 VDC timing: the dot-clock run loop stepping from event to event, the horizontal and
// vertical phase machines, the HSYNC/VSYNC inputs, DMA scheduling and the once-per-line step.
#include "video/vdc.h"

#include <algorithm>
#include <cstring>

#include "video/vdc_internal.h"

namespace {

enum HorizontalPhase : int32_t {
  H_LEFT_BORDER_START = 0,
  H_LEFT_BORDER_Y = 1,
  H_LEFT_BORDER_X = 2,
  H_DISPLAY = 3,
  H_END_OF_DISPLAY = 4,
  H_RIGHT_BORDER = 5,
  H_SYNC = 6,
};
constexpr int32_t H_PHASES = 7;

enum VerticalPhase : int32_t {
  V_BEFORE_DISPLAY = 0,
  V_DISPLAY = 1,
  V_AFTER_DISPLAY = 2,
  V_SYNC = 3,
};

constexpr int32_t VRAM_GAP_DELAY_CLOCKS = 48;  // from the HSYNC rising edge to the gap
constexpr int32_t VRAM_GAP_CLOCKS = 16;
constexpr int32_t HSYNC_RESTART_CLOCKS = 8;

inline int32_t least_positive(int32_t current, int32_t candidate) {
  return candidate > 0 && candidate < current ? candidate : current;
}

void vdc_bg_y_step(VdcState *vdc) {
  vdc->NeedBGYInc = false;
  vdc->BG_YMoo = vdc->RCRCount == 0 ? vdc->BYR : vdc->BG_YMoo + 1;
}

void vdc_latch_vertical(VdcState *vdc) {
  vdc->MWR_cache = vdc->MWR;
  vdc->VSW_cache = vdc->VSR & 0x1F;
  vdc->VDS_cache = vdc->VSR >> 8;
  vdc->VDW_cache = vdc->VDR & 0x1FF;
  vdc->VCR_cache = vdc->VCR & 0xFF;
}

// DMAs cannot run while a display period shows anything: both are cut without their interrupts.
void vdc_cut_dmas(VdcState *vdc) {
  if (vdc->sat_dma_counter > 0) {
    vdc->sat_dma_counter = 0;
    vdc_commit_pending(vdc);
  }
  if (vdc->DMARunning) {
    vdc->DMARunning = false;
    vdc_commit_pending(vdc);
  }
}

void vdc_enter_vertical_phase(VdcState *vdc) {
  switch (vdc->VPhase) {
    case V_AFTER_DISPLAY: vdc->VPhaseCounter = vdc->VCR_cache; break;
    case V_SYNC:
      vdc->VPhaseCounter = vdc->VSW_cache + 1;
      vdc_latch_vertical(vdc);
      break;
    case V_BEFORE_DISPLAY: vdc->VPhaseCounter = vdc->VDS_cache + 2; break;
    case V_DISPLAY:
      vdc->RCRCount = 0;
      vdc->NeedVBIRQTest = true;
      vdc->NeedSATDMATest = true;
      vdc->VPhaseCounter = vdc->VDW_cache + 1;
      vdc->burst_mode = (vdc->CR & (CR_SPRITES | CR_BG)) == 0;
      if (!vdc->burst_mode) vdc_cut_dmas(vdc);
      break;
  }
}

// Once per line, from the end of the display or, when that was skipped, the next line's start.
void vdc_line_step(VdcState *vdc) {
  if (vdc->NeedBGYInc) vdc_bg_y_step(vdc);
  vdc->RCRCount++;
  vdc->NeedBGYInc = true;
  if (--vdc->VPhaseCounter <= 0) {
    vdc->VPhase = (vdc->VPhase + 1) & 3;
    vdc_enter_vertical_phase(vdc);
  }
  if (vdc->VPhase == V_DISPLAY && !vdc->burst_mode) vdc_fetch_sprites(vdc);
  if (int32_t(vdc->RCR) - 64 == vdc->RCRCount && (vdc->CR & CR_IRQ_RASTER)) vdc_raise(vdc, STATUS_RASTER);
}

void vdc_enter_horizontal_phase(VdcState *vdc) {
  switch (vdc->HPhase) {
    case H_LEFT_BORDER_START:
      if (vdc->NeedRCRInc) {
        vdc_line_step(vdc);
        vdc->NeedRCRInc = false;
      }
      if (vdc->sprite_cg_fetch_counter > 0) {
        vdc->sprite_cg_fetch_counter = 0;
        vdc_commit_pending(vdc);
      }
      vdc->HSW_cache = vdc->HSR & 0x1F;
      vdc->HDS_cache = (vdc->HSR >> 8) & 0x7F;
      vdc->HDE_cache = (vdc->HDR >> 8) & 0x7F;
      vdc->HDW_cache = vdc->HDR & 0x7F;
      vdc->CR_cache = vdc->CR;
      vdc->HPhaseCounter += vdc->HDS_cache < 3 ? 1 : vdc->HDS_cache * 8 - 13;
      break;
    case H_LEFT_BORDER_Y:
      if (vdc->NeedBGYInc && !vdc->in_exhsync) vdc_bg_y_step(vdc);
      vdc->BG_YOffset = vdc->BG_YMoo;
      vdc->HPhaseCounter += vdc->HDS_cache < 3 ? 2 : 1;
      break;
    case H_LEFT_BORDER_X:
      vdc->BG_XOffset = vdc->BXR;
      vdc->HPhaseCounter += vdc->HDS_cache < 3 ? vdc->HDS_cache * 8 + 5 : 20;
      break;
    case H_DISPLAY:
      vdc->NeedRCRInc = true;
      if (vdc->VPhase != V_DISPLAY && vdc->NeedVBIRQTest) {
        if (vdc->CR & CR_IRQ_VBLANK) vdc_raise(vdc, STATUS_VBLANK);
        vdc->NeedVBIRQTest = false;
      }
      vdc_commit_pending(vdc);
      vdc->HPhaseCounter += vdc->HDW_cache * 8 + 4;
      break;
    case H_END_OF_DISPLAY:
      if (vdc->NeedRCRInc) {
        vdc_line_step(vdc);
        vdc->NeedRCRInc = false;
      }
      vdc->HPhaseCounter += 4;
      break;
    case H_RIGHT_BORDER: vdc->HPhaseCounter += vdc->HDE_cache * 8 + 8; break;
    case H_SYNC: vdc->HPhaseCounter += vdc->HSW_cache * 8 + 8; break;
  }
}


// The next phase edge or counter expiry: every point at which the VDC's state takes a step.
int32_t vdc_next_edge(const VdcState *vdc) {
  int32_t next = vdc->HPhaseCounter;
  next = least_positive(next, vdc->sat_dma_counter);
  next = least_positive(next, vdc->sprite_cg_fetch_counter);
  if (vdc->DMARunning) next = least_positive(next, vdc_vram_dma_clocks_left(vdc));
  return next > 0 ? next : 1;
}

// With no interrupt enabled nothing the VDC does can be seen before the CPU asks (and an access
// brings the VDC up to its time first). Even so it reports an event at least every 1,024 dot
// clocks (never more than its longest phase), which KING's own line phases come before anyway.
constexpr int32_t VDC_QUIET_MAX_CLOCKS = 1024;
// The look-ahead stops after this many phase edges; the VDC then reports an event there and
// looks again.
constexpr int32_t QUIET_WALK_EDGES = 128;

// The phase machines' part of the state, walked ahead of time without touching the VDC.
struct PhaseWalk {
  int32_t hphase, vphase, vcounter, rcr_count;
  bool need_rcr_inc, need_vb_test, need_sat_test, burst_mode;
  int32_t hsw, hds, hdw, hde, vsw, vds, vdw, vcr;
  uint16_t cr_cache;
};

struct QuietRules {
  uint16_t cr;
  bool watch_sat_start;    // a sprite-table DMA's start leads to an interrupt or a VRAM DMA start
  bool watch_burst;        // a requested VRAM DMA with its interrupt waits for burst mode
  bool sat_pending;        // SATBPending or the every-frame copy
  int32_t raster_line;     // RCR - 64
};

// The once-per-line step as vdc_line_step takes it; true when it may act outside the VDC.
bool walk_line_step(const VdcState *vdc, const QuietRules &rules, PhaseWalk &w) {
  w.rcr_count++;
  if (--w.vcounter <= 0) {
    w.vphase = (w.vphase + 1) & 3;
    switch (w.vphase) {
      case V_AFTER_DISPLAY: w.vcounter = w.vcr; break;
      case V_SYNC:
        w.vcounter = w.vsw + 1;
        w.vsw = vdc->VSR & 0x1F;
        w.vds = vdc->VSR >> 8;
        w.vdw = vdc->VDR & 0x1FF;
        w.vcr = vdc->VCR & 0xFF;
        break;
      case V_BEFORE_DISPLAY: w.vcounter = w.vds + 2; break;
      case V_DISPLAY:
        w.rcr_count = 0;
        w.need_vb_test = true;
        w.need_sat_test = true;
        w.vcounter = w.vdw + 1;
        w.burst_mode = (rules.cr & (CR_SPRITES | CR_BG)) == 0;
        if (w.burst_mode && rules.watch_burst) return true;
        break;
    }
  }
  if (w.vphase == V_DISPLAY && !w.burst_mode && (rules.cr & CR_IRQ_OVERFLOW)) return true;
  if (rules.raster_line == w.rcr_count && (rules.cr & CR_IRQ_RASTER)) return true;
  // The run loop's next step starts the sprite-table DMA.
  if (w.vphase != V_DISPLAY && w.need_sat_test) {
    if (rules.watch_sat_start && rules.sat_pending) return true;
    w.need_sat_test = false;
  }
  return false;
}

// The entry actions of horizontal phase w.hphase as vdc_enter_horizontal_phase takes them; true
// when they may act outside the VDC. *length is the phase's length.
bool walk_enter_phase(const VdcState *vdc, const QuietRules &rules, PhaseWalk &w, int32_t *length) {
  switch (w.hphase) {
    case H_LEFT_BORDER_START:
      if (w.need_rcr_inc) {
        if (walk_line_step(vdc, rules, w)) return true;
        w.need_rcr_inc = false;
      }
      w.hsw = vdc->HSR & 0x1F;
      w.hds = (vdc->HSR >> 8) & 0x7F;
      w.hde = (vdc->HDR >> 8) & 0x7F;
      w.hdw = vdc->HDR & 0x7F;
      w.cr_cache = rules.cr;
      *length = w.hds < 3 ? 1 : w.hds * 8 - 13;
      return false;
    case H_LEFT_BORDER_Y: *length = w.hds < 3 ? 2 : 1; return false;
    case H_LEFT_BORDER_X: *length = w.hds < 3 ? w.hds * 8 + 5 : 20; return false;
    case H_DISPLAY:
      w.need_rcr_inc = true;
      if (w.vphase != V_DISPLAY && w.need_vb_test) {
        if (rules.cr & CR_IRQ_VBLANK) return true;
        w.need_vb_test = false;
      }
      // The line render's sprite drawing tests sprite 0 for collisions.
      if (w.vphase == V_DISPLAY && !w.burst_mode && (w.cr_cache & CR_SPRITES) &&
          (rules.cr & CR_IRQ_COLLISION))
        return true;
      *length = w.hdw * 8 + 4;
      return false;
    case H_END_OF_DISPLAY:
      if (w.need_rcr_inc) {
        if (walk_line_step(vdc, rules, w)) return true;
        w.need_rcr_inc = false;
      }
      *length = 4;
      return false;
    case H_RIGHT_BORDER: *length = w.hde * 8 + 8; return false;
    default: *length = w.hsw * 8 + 8; return false;
  }
}

// Dot clocks to the first point at which the VDC may act outside itself without a CPU access:
// an interrupt cause with its enable bit set, or the DMA start and end points that lead to one.
// Phase edges where nothing of the kind can happen are not events: the run loop takes them in
// its stride. The result may fall short of the true point (a DMA cut at a display start, a
// sprite line without a collision), never beyond it.
[[gnu::noinline]] int32_t vdc_quiet_time(const VdcState *vdc) {
  const bool sat_irq = (vdc->DCR & DCR_IRQ_SAT_DMA) != 0;
  const bool vram_irq = (vdc->DCR & DCR_IRQ_VRAM_DMA) != 0;
  const uint16_t causes = CR_IRQ_COLLISION | CR_IRQ_OVERFLOW | CR_IRQ_RASTER | CR_IRQ_VBLANK;
  if (!(vdc->CR & causes) && !sat_irq && !vram_irq) return VDC_QUIET_MAX_CLOCKS;

  QuietRules rules;
  rules.cr = vdc->CR;
  rules.watch_burst = vram_irq && vdc->DMAPending;
  rules.watch_sat_start = sat_irq || rules.watch_burst;
  rules.sat_pending = vdc->SATBPending || (vdc->DCR & DCR_SAT_DMA_REPEAT);
  rules.raster_line = int32_t(vdc->RCR) - 64;

  int32_t limit = VDC_QUIET_MAX_CLOCKS;
  if (vdc->sat_dma_counter > 0 && rules.watch_sat_start) limit = std::min(limit, vdc->sat_dma_counter);
  if (vdc->DMARunning && vram_irq) limit = std::min(limit, std::max(1, vdc_vram_dma_clocks_left(vdc)));
  // A VRAM DMA that starts at the next step, or a sprite-table DMA that does.
  if (rules.watch_burst && vdc->burst_mode) return vdc_next_edge(vdc);
  if (rules.watch_sat_start && vdc->VPhase != V_DISPLAY && vdc->NeedSATDMATest && rules.sat_pending)
    limit = std::min(limit, VDC_SAT_DMA_CLOCKS);

  PhaseWalk w;
  w.hphase = vdc->HPhase;
  w.vphase = vdc->VPhase;
  w.vcounter = vdc->VPhaseCounter;
  w.rcr_count = vdc->RCRCount;
  w.need_rcr_inc = vdc->NeedRCRInc;
  w.need_vb_test = vdc->NeedVBIRQTest;
  w.need_sat_test = vdc->NeedSATDMATest && vdc->VPhase == V_DISPLAY;
  w.burst_mode = vdc->burst_mode;
  w.hsw = vdc->HSW_cache;
  w.hds = vdc->HDS_cache;
  w.hdw = vdc->HDW_cache;
  w.hde = vdc->HDE_cache;
  w.vsw = vdc->VSW_cache;
  w.vds = vdc->VDS_cache;
  w.vdw = vdc->VDW_cache;
  w.vcr = vdc->VCR_cache;
  w.cr_cache = vdc->CR_cache;

  int32_t clocks = vdc->HPhaseCounter;  // to the next phase entry
  for (int32_t edges = 0; clocks < limit && edges < QUIET_WALK_EDGES; edges++) {
    w.hphase = w.hphase + 1 == H_PHASES ? 0 : w.hphase + 1;
    int32_t length = 0;
    if (walk_enter_phase(vdc, rules, w, &length)) break;
    clocks += length;
  }
  return clocks < limit ? clocks : limit;
}

// True while no transfer is under way or due: a step then only moves the phase machines and the
// VRAM gap after HSYNC.
bool vdc_is_between_transfers(const VdcState *vdc) {
  return vdc->sat_dma_counter <= 0 && vdc->sprite_cg_fetch_counter <= 0 && !vdc->DMARunning &&
         !vdc->DMAPending && !(vdc->VPhase != V_DISPLAY && vdc->NeedSATDMATest);
}

// The VRAM gap after HSYNC over a step without transfers. Nothing else in the step acts before its
// phase entry, so the step need not end at the gap's edges: it passes them (and performs a waiting
// CPU access at the gap's end) as steps ending at each would.
void vdc_pass_vram_gap(VdcState *vdc, int32_t step) {
  while (vdc->mystery_counter > 0) {
    if (step < vdc->mystery_counter) {
      vdc->mystery_counter -= step;
      return;
    }
    step -= vdc->mystery_counter;
    vdc->mystery_counter = 0;
    vdc->mystery_phase = !vdc->mystery_phase;
    if (vdc->mystery_phase)
      vdc->mystery_counter = VRAM_GAP_CLOCKS;
    else
      vdc_commit_pending(vdc);
  }
}

// A step with transfers: it ends at the next counter expiry or DMA end before `step` clocks, and
// takes the VRAM gap, the sprite pattern fetch and the two DMAs forward. Returns its length.
[[gnu::noinline]] int32_t vdc_step_transfers(VdcState *vdc, int32_t step) {
  step = least_positive(step, vdc->sat_dma_counter);
  step = least_positive(step, vdc->sprite_cg_fetch_counter);
  step = least_positive(step, vdc->mystery_counter);
  // A VRAM DMA ends on a step's last clock, however the clocks were handed over, so what else
  // the step does (the gap after HSYNC, a pending access) sees it over or not.
  if (vdc->sat_dma_counter <= 0) {
    if (vdc->DMARunning)
      step = least_positive(step, vdc_vram_dma_clocks_left(vdc));
    else if (vdc->DMAPending && vdc->burst_mode)
      step = least_positive(step, (int32_t(vdc->LENR) + 1) * 4);
  }

  if (vdc->mystery_counter > 0) {
    vdc->mystery_counter -= step;
    if (vdc->mystery_counter <= 0) {
      vdc->mystery_phase = !vdc->mystery_phase;
      if (vdc->mystery_phase)
        vdc->mystery_counter = VRAM_GAP_CLOCKS;
      else
        vdc_commit_pending(vdc);
    }
  }

  if (vdc->sprite_cg_fetch_counter > 0) {
    vdc->sprite_cg_fetch_counter -= step;
    if (vdc->sprite_cg_fetch_counter <= 0) vdc_commit_pending(vdc);
  }

  if (vdc->VPhase != V_DISPLAY && vdc->NeedSATDMATest) {
    vdc->NeedSATDMATest = false;
    if (vdc->SATBPending || (vdc->DCR & DCR_SAT_DMA_REPEAT)) vdc_start_sat_dma(vdc);
  }
  if (vdc->DMAPending && vdc->burst_mode) vdc_start_vram_dma(vdc);
  if (vdc->sat_dma_counter > 0) {
    vdc->sat_dma_counter -= step;
    if (vdc->sat_dma_counter <= 0) vdc_end_sat_dma(vdc);
  } else if (vdc->DMARunning) {
    vdc_do_vram_dma(vdc, step, false);
  }
  return step;
}

// The pixels outside the display window come in runs of up to a line's length.
void vdc_fill_outside(uint16_t *from, uint16_t *to) {
#pragma GCC unroll 4
  for (uint16_t *p = from; p < to; p++) *p = VDC_PIXEL_OUTSIDE;
}

// The line is rendered whole at the start of its display window; the window then outputs it one
// pixel per dot clock. Everything else happens at phase edges and counter expiries, so each loop
// pass covers the clocks up to the next of them.
[[gnu::noinline]] int32_t vdc_run_steps(VdcState *vdc, int32_t clocks, uint16_t *out, bool skip) {
  const int32_t ran = clocks > 0 ? clocks : 0;
  // Pixels outside the display window are written in one fill up to the next shown pixel (or the
  // end of the run) rather than at every phase edge.
  if (skip) out = nullptr;
  uint16_t *outside_from = out;
  while (clocks > 0) {
    int32_t step = clocks < vdc->HPhaseCounter ? clocks : vdc->HPhaseCounter;
    if (vdc_is_between_transfers(vdc))
      vdc_pass_vram_gap(vdc, step);
    else
      step = vdc_step_transfers(vdc, step);

    if (out) {
      if (vdc->output_left > 0) {
        const int32_t shown = step < vdc->output_left ? step : vdc->output_left;
        vdc_fill_outside(outside_from, out);
        std::memcpy(out, vdc->line_buf + vdc->output_pos, size_t(shown) * sizeof(uint16_t));
        outside_from = out + shown;
      }
      out += step;
    }
    if (vdc->output_left > 0) {
      const int32_t shown = step < vdc->output_left ? step : vdc->output_left;
      vdc->output_left -= shown;
      vdc->output_pos += shown;
    }

    vdc->HPhaseCounter -= step;
    while (vdc->HPhaseCounter <= 0) {
      vdc->HPhase = vdc->HPhase + 1 == H_PHASES ? 0 : vdc->HPhase + 1;
      vdc_enter_horizontal_phase(vdc);
      if (vdc->HPhase == H_DISPLAY && vdc->VPhase == V_DISPLAY && !vdc->burst_mode)
        vdc_render_line(vdc, skip);
    }
    clocks -= step;
  }
  if (out) vdc_fill_outside(outside_from, out);

  if (vdc->phase_stepping) return vdc_next_edge(vdc);
  vdc->quiet_clocks -= ran;
  if (vdc->quiet_clocks <= 0) vdc->quiet_clocks = vdc_quiet_time(vdc);
  const int32_t next = vdc->quiet_clocks;
  // A VRAM DMA starting at the next step changes the outlook: look again after it.
  if (vdc->DMAPending && vdc->burst_mode) vdc_forget_quiet(vdc);
  return next;
}

}  // namespace

// Most runs are short ones inside a phase with no transfer and nothing shown, their quiet time
// not used up: such a run is the run loop's one pass, taken without the loop.
int32_t vdc_run(VdcState *vdc, int32_t clocks, uint16_t *out, bool skip) {
  if (clocks < 0 || clocks >= vdc->HPhaseCounter || vdc->output_left > 0 || vdc->phase_stepping ||
      clocks >= vdc->quiet_clocks || !vdc_is_between_transfers(vdc))
    return vdc_run_steps(vdc, clocks, out, skip);
  vdc_pass_vram_gap(vdc, clocks);
  if (out && !skip) vdc_fill_outside(out, out + clocks);
  vdc->HPhaseCounter -= clocks;
  vdc->quiet_clocks -= clocks;
  return vdc->quiet_clocks;
}

void vdc_hsync(VdcState *vdc, bool level) {
  if (vdc->CR & CR_EXSYNC) {
    vdc->in_exhsync = false;
    return;
  }
  vdc->in_exhsync = level;
  if (level) {
    vdc->mystery_counter = VRAM_GAP_DELAY_CLOCKS;
    vdc->mystery_phase = false;
  } else {
    vdc->HPhase = H_SYNC;
    vdc->HPhaseCounter = HSYNC_RESTART_CLOCKS;
    vdc_forget_quiet(vdc);
    vdc->output_left = 0;
  }
}

void vdc_vsync(VdcState *vdc, bool level) {
  if (vdc->CR & CR_EXSYNC_VSYNC) {
    vdc->in_exvsync = false;
    return;
  }
  vdc->in_exvsync = level;
  if (!level) return;
  vdc_forget_quiet(vdc);
  vdc->NeedRCRInc = false;
  vdc->NeedBGYInc = false;
  vdc->VPhase = V_SYNC;
  vdc_latch_vertical(vdc);
  vdc->VPhaseCounter = vdc->VSW_cache + 1;
}
