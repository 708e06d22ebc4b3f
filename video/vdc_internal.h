// HuC6270 VDC: the instance record and the operations its register, timing and rendering files share.
#pragma once

#include <cstdint>

#include "video/vdc.h"

constexpr int32_t VDC_VRAM_MAX_WORDS = 0x10000;
constexpr int32_t VDC_SAT_WORDS = 256;
constexpr int32_t VDC_TILES = 4096;
constexpr int32_t VDC_SPRITE_LIST_ENTRIES = 128;
constexpr int32_t VDC_SPRITES_PER_LINE = 16;
constexpr int32_t VDC_LINE_BUFFER_PIXELS = 1024;  // a display window outputs at most 127 x 8 + 8
constexpr int32_t VDC_RENDER_MAX_PIXELS = 512;
constexpr int32_t VDC_SAT_DMA_CLOCKS = 1024;

// CR: interrupt enables, external sync, layer enables and the VRAM address increment.
constexpr uint16_t CR_IRQ_COLLISION = 0x0001;
constexpr uint16_t CR_IRQ_OVERFLOW = 0x0002;
constexpr uint16_t CR_IRQ_RASTER = 0x0004;
constexpr uint16_t CR_IRQ_VBLANK = 0x0008;
constexpr uint16_t CR_EXSYNC = 0x0030;
constexpr uint16_t CR_EXSYNC_VSYNC = 0x0020;
constexpr uint16_t CR_SPRITES = 0x0040;
constexpr uint16_t CR_BG = 0x0080;
constexpr int CR_INCREMENT_SHIFT = 11;

// Status: latched interrupt causes; bit 6 is computed on each read.
constexpr uint8_t STATUS_COLLISION = 0x01;
constexpr uint8_t STATUS_OVERFLOW = 0x02;
constexpr uint8_t STATUS_RASTER = 0x04;
constexpr uint8_t STATUS_SAT_DMA_END = 0x08;
constexpr uint8_t STATUS_VRAM_DMA_END = 0x10;
constexpr uint8_t STATUS_VBLANK = 0x20;
constexpr uint8_t STATUS_BUSY = 0x40;

// DCR: DMA interrupt enables, VRAM DMA directions and the every-frame sprite-table copy.
constexpr uint16_t DCR_IRQ_SAT_DMA = 0x0001;
constexpr uint16_t DCR_IRQ_VRAM_DMA = 0x0002;
constexpr uint16_t DCR_SOURCE_DOWN = 0x0004;
constexpr uint16_t DCR_DEST_DOWN = 0x0008;
constexpr uint16_t DCR_SAT_DMA_REPEAT = 0x0010;

// VdcPixel bits.
constexpr uint16_t VDC_PIXEL_SPRITE_BIT = 0x100;
constexpr uint16_t VDC_PIXEL_OUTSIDE = 0x100;

// One fetched 16-pixel slice of a sprite for the line about to be shown; its first pixel lands at x - 32.
struct SpriteLineEntry {
  uint32_t x;
  uint32_t flags;  // attribute word; bit 16 set for sprite 0
  uint8_t palette;
  uint16_t plane[4];
};
constexpr uint32_t SPRITE_FLAG_SPRITE0 = 0x10000;
constexpr int32_t SPRITE_ENTRY_PACKED_BYTES = 17;

struct VdcState {
  // Configuration, kept over a reset.
  int32_t vram_size;
  bool unlimited_sprites;
  bool phase_stepping;  // test only: report every phase edge and counter expiry as the next event
  VdcIrqHook irq_hook;
  bool in_exhsync, in_exvsync;

  uint8_t select;
  uint16_t MAWR, MARR, CR, CR_cache, RCR, BXR, BYR, MWR, HSR, HDR, VSR, VDR, VCR, DCR, SOUR, DESR,
      LENR, SATB;
  int32_t VDMA_CycleCounter;
  int32_t RCRCount;

  bool pending_read;
  uint16_t pending_read_addr;
  uint16_t read_buffer;
  uint8_t write_latch;
  bool pending_write;
  uint16_t pending_write_addr;
  uint16_t pending_write_latch;
  uint8_t status;

  uint16_t DMAReadBuffer;
  bool DMAReadWrite, DMARunning, DMAPending, SATBPending, burst_mode;
  int32_t sat_dma_counter;

  int32_t BG_YOffset, BG_XOffset, BG_YMoo;
  int32_t HSW_cache, HDS_cache, HDW_cache, HDE_cache, VDS_cache, VSW_cache, VDW_cache, VCR_cache;
  uint16_t MWR_cache;
  bool NeedRCRInc, NeedVBIRQTest, NeedSATDMATest, NeedBGYInc;
  int32_t HPhase, VPhase, HPhaseCounter, VPhaseCounter;
  int32_t sprite_cg_fetch_counter;
  int32_t mystery_counter;  // dot clocks to the next edge of the VRAM gap after HSYNC
  bool mystery_phase;       // set while the CPU's VRAM accesses wait out that gap
  int32_t active_sprites;
  SpriteLineEntry sprites[VDC_SPRITE_LIST_ENTRIES];

  uint16_t SAT[VDC_SAT_WORDS];
  uint16_t VRAM[VDC_VRAM_MAX_WORDS];

  // Not saved: the rendered line and where its output stands, the tile cache (rebuilt after a
  // load) and the sprite list's packed save-state image.
  uint16_t line_buf[VDC_LINE_BUFFER_PIXELS];
  int32_t output_pos, output_left;
  // Dot clocks to the next point at which the VDC may act outside itself without being asked (an
  // interrupt, or a DMA whose end raises one); 0 or below when it must be worked out again.
  int32_t quiet_clocks;
  uint16_t sprite_scratch[VDC_RENDER_MAX_PIXELS];  // all 0 between sprite draws
  uint8_t bg_tile_cache[VDC_TILES][8][8];
  uint8_t extra_state[VDC_SPRITE_LIST_ENTRIES * SPRITE_ENTRY_PACKED_BYTES];
};

// Every change from outside the run loop (a register write, a sync input, an access that ends a DMA,
// a load) may move the next point at which the VDC acts on its own.
inline void vdc_forget_quiet(VdcState *vdc) { vdc->quiet_clocks = 0; }

// Test only: with stepping set, vdc_run reports every phase edge and counter expiry as before the
// quiet time was worked out; the fast stepping is checked against it.
inline void vdc_set_phase_stepping(VdcState *vdc, bool stepping) {
  vdc->phase_stepping = stepping;
  vdc_forget_quiet(vdc);
}

inline void vdc_raise(VdcState *vdc, uint8_t cause) {
  vdc->status |= cause;
  if (vdc->irq_hook) vdc->irq_hook(1);
}

// Register file, VRAM access and DMA (vdc.cpp).
// A pending CPU access is performed unless a DMA or the gap after HSYNC holds VRAM.
void vdc_commit_waiting_access(VdcState *vdc);
inline void vdc_commit_pending(VdcState *vdc) {
  if (vdc->pending_read || vdc->pending_write) vdc_commit_waiting_access(vdc);
}
void vdc_finish_pending(VdcState *vdc);
void vdc_do_vram_dma(VdcState *vdc, int32_t clocks, bool to_completion);
void vdc_start_vram_dma(VdcState *vdc);
int32_t vdc_vram_dma_clocks_left(const VdcState *vdc);
void vdc_start_sat_dma(VdcState *vdc);
void vdc_end_sat_dma(VdcState *vdc);
void vdc_rebuild_tile_cache(VdcState *vdc);

// Rendering (vdc_render.cpp).
void vdc_fetch_sprites(VdcState *vdc);
void vdc_render_line(VdcState *vdc, bool skip);
void vdc_draw_sprites(VdcState *vdc, uint16_t *line, bool draw);
// Whether line rendering uses its SSE2 loops where the host has them (on by default); off runs the
// scalar loops alone, which draw the same lines (the differential tests compare the two).
void vdc_use_vector_draw(bool on);
