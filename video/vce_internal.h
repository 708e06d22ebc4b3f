// VCE internals shared by the VCE's register side, its line mixer and KING's line timing.
#pragma once

#include <cstdint>

// LayerPixel: Y bits 16-23, U bits 8-15, V bits 0-7, layer tag bits 28-30; 0 is transparent.
constexpr uint32_t LAYER_TAG_SHIFT = 28;
constexpr uint32_t LAYER_TAG_MASK = 0x70000000u;
constexpr uint32_t LAYER_YUV_MASK = 0x00FFFFFFu;
enum LayerTag : uint32_t {
  LAYER_NONE = 0,
  LAYER_KING_BG0 = 1,  // BG1-BG3 follow as 2-4
  LAYER_VDC_BG = 5,
  LAYER_VDC_SPRITES = 6,
  LAYER_RAINBOW = 7,
};

// VdcPixel: colour bits 0-3 (0 transparent), palette bits 4-7, bit 8 set for sprites.
constexpr uint16_t VDC_PIXEL_COLOUR = 0x00F;
constexpr uint16_t VDC_PIXEL_SPRITE = 0x100;

constexpr int VCE_PALETTE_ENTRIES = 512;
constexpr int LINE_PIXELS = 256;       // KING and RAINBOW layers, and the 5.37 MHz output
constexpr int VDC_LINE_PIXELS = 512;   // the widest VDC line and frame-surface row
constexpr int KING_LINE_SPARE = 8;     // KING's drawing may overrun its line by up to 8 on each side
constexpr int FIRST_VISIBLE_LINE = 22;
constexpr int LAST_VISIBLE_LINE = 261;

// Line phase lengths in CPU cycles, by phase and by the 7.16 MHz dot clock; a line is 1,365.
constexpr int32_t LINE_PHASE_CYCLES[4][2] = {{1024, 1024}, {48, 48}, {165, 155}, {128, 138}};

struct VceState {
  // Registers, in the order of the "VCE" section (the line timing sits among them).
  uint8_t AR;
  uint16_t priority[2];
  bool odd_field;
  bool in_hblank;
  bool in_vdc_hsync;
  uint16_t picture_mode;
  int32_t HPhase;
  int32_t HPhaseCounter;
  int32_t vdc_lb_pos;
  bool dot_clock;
  int32_t clock_divider;
  int32_t vdc_event[2];
  int32_t vdc_lag;  // not saved: cycles the line phase and the VDCs trail KING's time by
  int32_t raster_counter;
  uint16_t palette_rw_offset;
  uint16_t palette_rw_latch;
  uint16_t palette_offset[4];
  uint16_t palette_table[VCE_PALETTE_ENTRIES];
  uint16_t ChromaKeyY, ChromaKeyU, ChromaKeyV;
  uint16_t CCR;
  uint16_t BLE;
  uint16_t SPBL;
  uint16_t coefficients[6];

  // Copies taken at each line start; the mixing and drawing code reads these.
  uint16_t rc_priority[2];
  uint16_t rc_picture_mode;
  uint16_t rc_palette_offset[4];
  uint16_t rc_ChromaKeyY, rc_ChromaKeyU, rc_ChromaKeyV;
  uint16_t rc_CCR;
  uint16_t rc_BLE;
  uint16_t rc_SPBL;
  uint16_t rc_coefficients[6];

  // Derived, rebuilt after a load.
  int32_t ratio;  // CPU cycles per VDC dot clock: 4 at 5.37 MHz, 3 at 7.16 MHz
  int32_t LayerRank[8];
  // The enables and priorities LayerRank was resolved from; ranks_resolved false forces a resolve.
  bool ranks_resolved;
  uint16_t ranks_enables, ranks_priority[2];
  uint32_t palette_cache[2 * VCE_PALETTE_ENTRIES];  // entry i and i + 512: palette entry i as YUV
};
extern VceState vce;

// Picture-mode bits.
constexpr uint16_t PICTURE_MODE_262_LINES = 0x0001;
constexpr uint16_t PICTURE_MODE_7MHZ = 0x0008;
constexpr uint16_t PICTURE_MODE_LAYER_ENABLES = 0x7F00;

// The layer lines, refilled every line; not saved.
struct VceLines {
  uint16_t vdc_line_buffer[2][2 * VDC_LINE_PIXELS];  // 512 pixels used; the rest absorbs a
                                                     // position that a hostile state left high
  uint32_t vdc_layer_line[VDC_LINE_PIXELS];
  int32_t vdc_layer_zero_pixels;  // how many leading vdc_layer_line entries are known to be 0
  uint32_t vdc_raw_line[VDC_LINE_PIXELS];
  uint32_t king_line_storage[LINE_PIXELS + 2 * KING_LINE_SPARE];
  bool king_line_clear;  // entries 0-255 of KING's line are known to be 0
  uint32_t rainbow_line[LINE_PIXELS];
  int32_t rainbow_line_format;  // -1 no line, 0 palette, 1 YUV
  uint8_t line_priority[VDC_LINE_PIXELS];
};
extern VceLines vce_lines;
// KING's background line: entries -8 to 263 may be written.
inline uint32_t *vce_king_line() { return vce_lines.king_line_storage + KING_LINE_SPARE; }

// The colour tables.
extern int16_t YuvToRgb[256][256][3];
extern uint8_t vce_clamp_table[1152];
inline uint32_t clamp_y(int32_t s) { return vce_clamp_table[384 + s]; }
inline uint32_t clamp_uv(int32_t d) { return vce_clamp_table[512 + d]; }
// YuvToRgb and the clamp table rearranged for the output loops, rebuilt with them: the red
// offset depends only on V and the blue only on U, so only green needs the U, V pair; each clamp
// table gives its channel already in place (red with the alpha byte).
struct VceOutputTables {
  int16_t red_of_v[256];
  int16_t blue_of_u[256];
  int16_t green_of_uv[256 * 256];  // index U << 8 | V
  uint32_t red[1152], green[1152], blue[1152];
};
extern VceOutputTables vce_output_tables;
// A 24-bit YUV value as a frame-surface pixel, inline for the per-pixel output loops.
inline uint32_t vce_yuv_pixel(uint32_t yuv) {
  const VceOutputTables &t = vce_output_tables;
  const int32_t Y = int32_t((yuv >> 16) & 0xFF) + 384;
  return t.red[Y + t.red_of_v[yuv & 0xFF]] | t.green[Y + t.green_of_uv[yuv & 0xFFFF]] |
         t.blue[Y + t.blue_of_u[(yuv >> 8) & 0xFF]];
}

// Blend tables and the slot order of the three mix candidates (VDC, KING, RAINBOW).
extern uint8_t BlendY[16][256];
extern int8_t BlendUV[16][256];
extern uint8_t LayerOrder[8][8][8][3];
constexpr uint8_t LAYER_ORDER_ABSENT = 3;

// Whether the line mixer takes its shortcuts (on by default): SSE2 loops where the host has them and
// a memo of the colours already converted on a line. Off runs the plain loops alone, which give the
// same lines (the differential tests compare the two).
void vce_use_fast_mix(bool on);

// The output line's width: 256 at 5.37 MHz, at 7.16 MHz the wider VDC's display width.
int32_t vce_line_width();
// Mixes one line of `width` pixels into row, filling vce_lines.line_priority.
void vce_mix_line_into(uint32_t *row, int32_t width);
