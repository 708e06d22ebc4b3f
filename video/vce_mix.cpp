// VCE output stage: combines the two VDCs, mixes the VDC, KING and RAINBOW layers by rank with the
// encoder's blending, and writes each visible line into its frame-surface row.
#include "video/vce.h"

#include <cstring>

#include "core/frame.h"
#include "core/host.h"
#include "core/system.h"
#include "gpu3d/huc6273.h"
#include "video/king_internal.h"
#include "video/vce_internal.h"
#include "video/vdc.h"

VceLines vce_lines;
uint8_t BlendY[16][256];
int8_t BlendUV[16][256];
uint8_t LayerOrder[8][8][8][3];

namespace {

constexpr uint32_t BLACK_YUV = 0x008080;
constexpr int32_t NO_VDC_WIDTH = 341;

// Blend modes in BLE bits 14-15.
constexpr uint32_t BLEND_MODE_CCR_BACKDROP = 1;
constexpr uint32_t BLEND_MODE_CCR_OUTPUT = 3;

enum Candidate { CANDIDATE_VDC = 0, CANDIDATE_KING = 1, CANDIDATE_RAINBOW = 2 };

}  // namespace

void vce_mix_init() {
  for (int c = 0; c < 16; c++) {
    for (int x = 0; x < 256; x++) {
      BlendY[c][x] = uint8_t((c * x) >> 3);
      BlendUV[c][x] = int8_t(uint8_t(c * (x - 128) / 8));
    }
  }
  for (int a = 0; a < 8; a++) {
    for (int b = 0; b < 8; b++) {
      for (int c = 0; c < 8; c++) {
        const int rank[3] = {a, b, c};
        for (int i = 0; i < 3; i++) {
          if (rank[i] == 0) {
            LayerOrder[a][b][c][i] = LAYER_ORDER_ABSENT;
            continue;
          }
          uint8_t slot = 0;
          for (int j = 0; j < 3; j++)
            if (j != i && rank[j] != 0 && rank[j] < rank[i]) slot++;
          LayerOrder[a][b][c][i] = slot;
        }
      }
    }
  }
}

void vce_clear_line_buffers() {
  std::memset(&vce_lines, 0, sizeof vce_lines);
  vce_lines.rainbow_line_format = -1;
}

static inline int32_t vce_vdc_pixel_rank(uint32_t p) {
  return vce.LayerRank[(p & VDC_PIXEL_SPRITE) ? LAYER_VDC_SPRITES : LAYER_VDC_BG];
}

// Mode 1: a background pixel of the second VDC with palette bit 7 set supplies the low nibble of
// an 8-bit background colour; modes 2 and 3 do the same for sprites (mode 3 for both).
static uint32_t vce_combine_vdc_pixels(uint32_t c, uint32_t b, uint32_t mode) {
  const bool b_sprite = (b & VDC_PIXEL_SPRITE) != 0;
  const bool b_palette_bit7 = (b & 0x80) != 0;
  const uint32_t joined = (c & VDC_PIXEL_COLOUR) << 4 | (b & VDC_PIXEL_COLOUR);
  if (b_palette_bit7) {
    if (!b_sprite && (mode == 1 || mode == 3)) return joined;
    if (b_sprite && (mode == 2 || mode == 3)) return VDC_PIXEL_SPRITE | joined;
  }
  return b;
}

void vce_mix_vdc_line() {
  if (vce.LayerRank[LAYER_VDC_BG] == 0 && vce.LayerRank[LAYER_VDC_SPRITES] == 0) {
    std::memset(vce_lines.vdc_layer_line, 0, sizeof vce_lines.vdc_layer_line);
    return;
  }
  const int32_t width = vce_line_width();
  // The combining mode and the VDC palette bases are the live registers here, while the layer
  // mixing reads the line copies; the hardware samples them at different times, so this is kept.
  const uint32_t mode = (vce.picture_mode >> 6) & 3;
  const uint32_t bg_base = 2 * (vce.palette_offset[0] & 0xFF);
  const uint32_t sprite_base = 2 * (vce.palette_offset[0] >> 8);
  const uint16_t *first = vce_lines.vdc_line_buffer[0];
  const uint16_t *second = vce_lines.vdc_line_buffer[1];
  for (int32_t x = 0; x < width; x++) {
    const uint32_t a = first[x], b = second[x];
    uint32_t c = a;
    if ((a & VDC_PIXEL_COLOUR) && vce_vdc_pixel_rank(a) == 0) c = 0;
    if ((b & VDC_PIXEL_COLOUR) && vce_vdc_pixel_rank(b) != 0) c = vce_combine_vdc_pixels(c, b, mode);
    vce_lines.vdc_raw_line[x] = c;
    if ((c & VDC_PIXEL_COLOUR) == 0) {
      vce_lines.vdc_layer_line[x] = 0;
    } else if (c & VDC_PIXEL_SPRITE) {
      vce_lines.vdc_layer_line[x] =
          vce.palette_cache[(c & 0xFF) + sprite_base] | uint32_t(LAYER_VDC_SPRITES) << LAYER_TAG_SHIFT;
    } else {
      vce_lines.vdc_layer_line[x] =
          vce.palette_cache[(c & 0xFF) + bg_base] | uint32_t(LAYER_VDC_BG) << LAYER_TAG_SHIFT;
    }
  }
}

int32_t vce_line_width() {
  if (!vce.dot_clock) return LINE_PIXELS;
  int32_t width = 0;
  VdcState *const *vdcs = king_vdc_pair();
  for (int i = 0; i < 2; i++) {
    if (!vdcs || !vdcs[i]) continue;
    int32_t w = vdc_display_width(vdcs[i]);
    if (w > VDC_LINE_PIXELS) w = VDC_LINE_PIXELS;
    if (w > width) width = w;
  }
  return width > 0 ? width : NO_VDC_WIDTH;
}

static inline uint32_t layer_tag(uint32_t p) { return (p & LAYER_TAG_MASK) >> LAYER_TAG_SHIFT; }

// The 2-bit coefficient-set field of a pixel's layer in BLE; 0 means the layer does not blend.
static uint32_t vce_blend_set(uint32_t pixel, uint32_t xv) {
  static constexpr uint8_t BLE_SHIFT[8] = {0, 4, 6, 8, 10, 0, 2, 12};
  const uint32_t tag = layer_tag(pixel);
  if (tag == LAYER_NONE) return 0;
  if (tag == LAYER_VDC_SPRITES) {
    const uint32_t palette = (vce_lines.vdc_raw_line[xv] >> 4) & 0xF;
    if (!((vce.rc_SPBL >> palette) & 1)) return 0;
  }
  return (vce.rc_BLE >> BLE_SHIFT[tag]) & 3;
}

static inline uint32_t blend_pair(uint32_t f, uint32_t b, uint32_t cf, uint32_t cb) {
  const uint32_t y = clamp_y(BlendY[(cf >> 8) & 0xF][(f >> 16) & 0xFF] +
                             BlendY[(cb >> 8) & 0xF][(b >> 16) & 0xFF]);
  const uint32_t u = clamp_uv(BlendUV[(cf >> 4) & 0xF][(f >> 8) & 0xFF] +
                              BlendUV[(cb >> 4) & 0xF][(b >> 8) & 0xFF]);
  const uint32_t v = clamp_uv(BlendUV[cf & 0xF][f & 0xFF] + BlendUV[cb & 0xF][b & 0xFF]);
  return y << 16 | u << 8 | v;
}

// Front pixel f over back colour b with coefficient set s (1-3); the result keeps f's tag.
static inline uint32_t blend(uint32_t f, uint32_t b, uint32_t s) {
  const uint32_t cf = vce.rc_coefficients[2 * s - 2], cb = vce.rc_coefficients[2 * s - 1];
  return (f & 0xFF000000u) | blend_pair(f, b, cf, cb);
}

static uint32_t vce_ccr_yuv() {
  const uint32_t ccr = vce.rc_CCR;
  return (ccr >> 8) << 16 | ((ccr >> 4) & 0xF) << 12 | (ccr & 0xF) << 4;
}

static uint32_t vce_backdrop() {
  return (vce.rc_picture_mode & PICTURE_MODE_LAYER_ENABLES) ? vce.palette_cache[0] : BLACK_YUV;
}

// The present candidates of one pixel, back to front; returns how many there are.
static inline int vce_order_candidates(const uint32_t cand[3], uint32_t out[3]) {
  const int32_t *rank = vce.LayerRank;
  const uint8_t *slot = LayerOrder[rank[layer_tag(cand[0])]][rank[layer_tag(cand[1])]]
                                  [rank[layer_tag(cand[2])]];
  int n = 0;
  for (int i = 0; i < 3; i++) {
    if (slot[i] != LAYER_ORDER_ABSENT) {
      out[slot[i]] = cand[i];
      n++;
    }
  }
  return n;
}

static void vce_mix_blended(uint32_t *row) {
  const uint32_t mode = (vce.rc_BLE >> 14) & 3;
  const uint32_t ccr = vce_ccr_yuv();
  const uint32_t base = mode == BLEND_MODE_CCR_BACKDROP ? ccr
                        : mode == BLEND_MODE_CCR_OUTPUT ? BLACK_YUV
                                                        : vce_backdrop();
  const uint32_t *king_line = vce_king_line();
  const bool has_rainbow = vce_lines.rainbow_line_format != -1;
  for (uint32_t x = 0; x < uint32_t(LINE_PIXELS); x++) {
    const uint32_t cand[3] = {vce_lines.vdc_layer_line[x], king_line[x],
                              has_rainbow ? vce_lines.rainbow_line[x] : 0};
    uint32_t order[3];
    const int n = vce_order_candidates(cand, order);
    uint32_t result = base;
    for (int i = 0; i < n; i++) {
      const uint32_t s = vce_blend_set(order[i], x);
      const bool over_layer = mode == BLEND_MODE_CCR_BACKDROP || (result & LAYER_TAG_MASK);
      result = (s && over_layer) ? blend(order[i], result, s) : order[i];
    }
    vce_lines.line_priority[x] = uint8_t(vce.LayerRank[layer_tag(result)]);
    if (mode == BLEND_MODE_CCR_OUTPUT)
      result = blend_pair(ccr, result, vce.rc_coefficients[0], vce.rc_coefficients[1]);
    row[x] = vce_yuv_to_argb(result & LAYER_YUV_MASK);
  }
}

// Pixel x of a 256-pixel layer line seen at output width w: centre-sampled, interpolated only
// between two pixels of the same layer so that neighbouring backgrounds never mix.
static uint32_t vce_resample(const uint32_t *line, uint32_t x, int32_t w) {
  const uint64_t p = (0x800000ull + uint64_t(x) * 0x1000000ull) / uint64_t(w);
  const int64_t s = int64_t(p) - 0x8000;
  if (s < 0) return line[0];
  if (s >= 0xFF0000) return line[255];
  const uint32_t i = uint32_t(s >> 16);
  const int64_t f = s & 0xFFFF;
  int64_t weight = ((f - 0x8000) * w) / 256 + 0x8000;
  if (weight < 0) weight = 0;
  if (weight > 0x10000) weight = 0x10000;
  const uint32_t a = line[i], b = line[i + 1];
  if (a == b) return a;
  if (layer_tag(a) == LAYER_NONE || layer_tag(a) != layer_tag(b)) return weight > 0x7FFF ? b : a;
  if (weight == 0) return a;
  if (weight == 0x10000) return b;
  uint32_t out = a & 0xFF000000u;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int32_t ca = int32_t((a >> shift) & 0xFF), cb = int32_t((b >> shift) & 0xFF);
    const int32_t c = ca + int32_t(((cb - ca) * weight + 0x8000) >> 16);
    out |= uint32_t(c & 0xFF) << shift;
  }
  return out;
}

static void vce_mix_unblended(uint32_t *row, int32_t width) {
  const uint32_t backdrop = vce_backdrop();
  const uint32_t *king_line = vce_king_line();
  const bool has_rainbow = vce_lines.rainbow_line_format != -1;
  for (uint32_t x = 0; x < uint32_t(width); x++) {
    uint32_t k = 0, r = 0;
    if (width == LINE_PIXELS) {
      k = king_line[x];
      if (has_rainbow) r = vce_lines.rainbow_line[x];
    } else {
      k = vce_resample(king_line, x, width);
      if (has_rainbow) r = vce_resample(vce_lines.rainbow_line, x, width);
    }
    const uint32_t cand[3] = {vce_lines.vdc_layer_line[x], k, r};
    uint32_t order[3];
    const int n = vce_order_candidates(cand, order);
    const uint32_t result = n ? order[n - 1] : backdrop;
    vce_lines.line_priority[x] = uint8_t(vce.LayerRank[layer_tag(result)]);
    row[x] = vce_yuv_to_argb(result & LAYER_YUV_MASK);
  }
}

// The encoder blends only at the 5.37 MHz dot clock.
void vce_mix_line_into(uint32_t *row, int32_t width) {
  if (!vce.dot_clock)
    vce_mix_blended(row);
  else
    vce_mix_unblended(row, width);
}

void vce_mix_output_line() {
  const int32_t line = vce.raster_counter - FIRST_VISIBLE_LINE;
  if (line < 0 || line >= FRAME_SURFACE_HEIGHT || !gdi_surface_pointer) return;
  const int32_t width = vce_line_width();
  uint32_t *row = gdi_surface_pointer + line * FRAME_SURFACE_WIDTH;
  vce_mix_line_into(row, width);
  FrameTarget *target = king_frame_target();
  target->display_rect.x = 0;
  target->display_rect.w = width;
  if (target->line_widths) target->line_widths[line] = width;
  if (huc6273_active && huc6273_enabled)
    huc6273_mix_front_line(row, line, width, vce_lines.line_priority);
}
