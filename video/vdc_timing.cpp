// HuC6270 VDC timing: the dot-clock run loop stepping from event to event, the horizontal and
// vertical phase machines, the HSYNC/VSYNC inputs, DMA scheduling and the once-per-line step.
#include "video/vdc.h"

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

}  // namespace

// The line is rendered whole at the start of its display window; the window then outputs it one
// pixel per dot clock. Everything else happens at phase edges and counter expiries, so each loop
// pass covers the clocks up to the next of them.
int32_t vdc_run(VdcState *vdc, int32_t clocks, uint16_t *out, bool skip) {
  while (clocks > 0) {
    int32_t step = clocks < vdc->HPhaseCounter ? clocks : vdc->HPhaseCounter;
    step = least_positive(step, vdc->sat_dma_counter);
    step = least_positive(step, vdc->sprite_cg_fetch_counter);
    step = least_positive(step, vdc->mystery_counter);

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

    if (!skip && out) {
      int32_t shown = 0;
      if (vdc->output_left > 0) {
        shown = step < vdc->output_left ? step : vdc->output_left;
        std::memcpy(out, vdc->line_buf + vdc->output_pos, size_t(shown) * sizeof(uint16_t));
      }
      for (int32_t i = shown; i < step; i++) out[i] = VDC_PIXEL_OUTSIDE;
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

  int32_t next = vdc->HPhaseCounter;
  next = least_positive(next, vdc->sat_dma_counter);
  next = least_positive(next, vdc->sprite_cg_fetch_counter);
  if (vdc->DMARunning) next = least_positive(next, vdc_vram_dma_clocks_left(vdc));
  return next > 0 ? next : 1;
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
  vdc->NeedRCRInc = false;
  vdc->NeedBGYInc = false;
  vdc->VPhase = V_SYNC;
  vdc_latch_vertical(vdc);
  vdc->VPhaseCounter = vdc->VSW_cache + 1;
}
