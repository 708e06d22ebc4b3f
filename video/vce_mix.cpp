// VCE output stage: combines the two VDCs, mixes the VDC, KING and RAINBOW layers by rank with the
// encoder's blending, and writes each visible line into its frame-surface row.
#include "video/vce.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/frame.h"
#include "core/host.h"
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

bool fast_mix = true;  // see vce_use_fast_mix

// The outputs of single-layer lines by pixel value, direct-mapped: kept from line to line while the
// ranks and the backdrop they were worked out for stay (the colour tables never change after start).
struct FrontMemo {
  static constexpr int BITS = 10;
  bool valid = false;
  int32_t rank_of_tag[8];
  uint32_t backdrop;
  uint32_t key[1 << BITS], argb[1 << BITS];
  uint8_t rank[1 << BITS];
};
FrontMemo front_memo;

}  // namespace

void vce_use_fast_mix(bool on) { fast_mix = on; }

void vce_mix_init() {
  front_memo.valid = false;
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

#if defined(__SSE2__)
// The selections of vce_mix_vdc_line for eight pixels at a time, lane by lane the same masks as its
// scalar loop; only the palette reads go one by one. Returns how many leading pixels it did.
static int32_t vce_mix_vdc_pixels_sse2(int32_t width, const uint32_t ranked[2], const uint32_t base[2],
                                       const uint32_t tag[2], const uint32_t joins[2]) {
  const uint16_t *first = vce_lines.vdc_line_buffer[0];
  const uint16_t *second = vce_lines.vdc_line_buffer[1];
  const uint32_t *palette = vce.palette_cache;
  const __m128i zero = _mm_setzero_si128();
  const __m128i colour = _mm_set1_epi16(VDC_PIXEL_COLOUR);
  const __m128i sprite_bit = _mm_set1_epi16(VDC_PIXEL_SPRITE);
  const __m128i join_bit = _mm_set1_epi16(0x80);
  const __m128i low_byte = _mm_set1_epi16(0xFF);
  const __m128i ranked_bg = _mm_set1_epi16(short(ranked[0] ? -1 : 0));
  const __m128i ranked_sprite = _mm_set1_epi16(short(ranked[1] ? -1 : 0));
  const __m128i joins_bg = _mm_set1_epi16(short(joins[0] ? -1 : 0));
  const __m128i joins_sprite = _mm_set1_epi16(short(joins[1] ? -1 : 0));
  const __m128i base_bg = _mm_set1_epi16(short(base[0])), base_sprite = _mm_set1_epi16(short(base[1]));
  const __m128i tag_bg = _mm_set1_epi32(int(tag[0])), tag_sprite = _mm_set1_epi32(int(tag[1]));
  // m ? a : b
  const auto select = [](__m128i m, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
  };
  const auto nonzero = [&](__m128i v) { return _mm_xor_si128(_mm_cmpeq_epi16(v, zero), _mm_set1_epi16(-1)); };
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(first + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(second + x));
    const __m128i a_sprite = _mm_cmpeq_epi16(_mm_and_si128(a, sprite_bit), sprite_bit);
    const __m128i b_sprite = _mm_cmpeq_epi16(_mm_and_si128(b, sprite_bit), sprite_bit);
    const __m128i drop_a = _mm_andnot_si128(select(a_sprite, ranked_sprite, ranked_bg),
                                            nonzero(_mm_and_si128(a, colour)));
    const __m128i kept = _mm_andnot_si128(drop_a, a);
    const __m128i joined =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(b, sprite_bit), _mm_slli_epi16(_mm_and_si128(kept, colour), 4)),
                     _mm_and_si128(b, colour));
    const __m128i b_joins = _mm_and_si128(_mm_cmpeq_epi16(_mm_and_si128(b, join_bit), join_bit),
                                          select(b_sprite, joins_sprite, joins_bg));
    const __m128i over = select(b_joins, joined, b);
    const __m128i b_present =
        _mm_and_si128(nonzero(_mm_and_si128(b, colour)), select(b_sprite, ranked_sprite, ranked_bg));
    const __m128i c = select(b_present, over, kept);
    __m128i *raw = reinterpret_cast<__m128i *>(vce_lines.vdc_raw_line + x);
    _mm_storeu_si128(raw, _mm_unpacklo_epi16(c, zero));
    _mm_storeu_si128(raw + 1, _mm_unpackhi_epi16(c, zero));
    const __m128i c_sprite = _mm_cmpeq_epi16(_mm_and_si128(c, sprite_bit), sprite_bit);
    const __m128i index = _mm_add_epi16(_mm_and_si128(c, low_byte), select(c_sprite, base_sprite, base_bg));
    const __m128i opaque = nonzero(_mm_and_si128(c, colour));
    alignas(16) uint16_t at[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(at), index);
    const __m128i lo = _mm_set_epi32(int(palette[at[3]]), int(palette[at[2]]), int(palette[at[1]]),
                                     int(palette[at[0]]));
    const __m128i hi = _mm_set_epi32(int(palette[at[7]]), int(palette[at[6]]), int(palette[at[5]]),
                                     int(palette[at[4]]));
    // The 16-bit lane masks widened to the 32-bit pixels.
    const __m128i sprite_lo = _mm_unpacklo_epi16(c_sprite, c_sprite), sprite_hi = _mm_unpackhi_epi16(c_sprite, c_sprite);
    const __m128i opaque_lo = _mm_unpacklo_epi16(opaque, opaque), opaque_hi = _mm_unpackhi_epi16(opaque, opaque);
    __m128i *layer = reinterpret_cast<__m128i *>(vce_lines.vdc_layer_line + x);
    _mm_storeu_si128(layer, _mm_and_si128(_mm_or_si128(lo, select(sprite_lo, tag_sprite, tag_bg)), opaque_lo));
    _mm_storeu_si128(layer + 1, _mm_and_si128(_mm_or_si128(hi, select(sprite_hi, tag_sprite, tag_bg)), opaque_hi));
  }
  return x;
}
#endif

// The mixer reads a line's first vce_line_width() layer pixels only, so a line without VDC layers
// clears just those, and not again while they stay clear.
void vce_mix_vdc_line() {
  const int32_t width = vce_line_width();
  if (vce.LayerRank[LAYER_VDC_BG] == 0 && vce.LayerRank[LAYER_VDC_SPRITES] == 0) {
    if (vce_lines.vdc_layer_zero_pixels < width) {
      std::memset(vce_lines.vdc_layer_line, 0, size_t(width) * sizeof(uint32_t));
      vce_lines.vdc_layer_zero_pixels = width;
    }
    return;
  }
  vce_lines.vdc_layer_zero_pixels = 0;
  // The combining mode and the VDC palette bases are the live registers here, while the layer
  // mixing reads the line copies; the hardware samples them at different times, so this is kept.
  const uint32_t mode = (vce.picture_mode >> 6) & 3;
  // By a pixel's bit 8 (sprite): whether its layer has a rank, its palette base and its layer tag.
  const uint32_t ranked[2] = {vce.LayerRank[LAYER_VDC_BG] != 0, vce.LayerRank[LAYER_VDC_SPRITES] != 0};
  const uint32_t base[2] = {2u * (vce.palette_offset[0] & 0xFF), 2u * (vce.palette_offset[0] >> 8)};
  const uint32_t tag[2] = {uint32_t(LAYER_VDC_BG) << LAYER_TAG_SHIFT,
                           uint32_t(LAYER_VDC_SPRITES) << LAYER_TAG_SHIFT};
  // Mode 1: a background pixel of the second VDC with palette bit 7 set supplies the low nibble
  // of an 8-bit background colour; modes 2 and 3 do the same for sprites (mode 3 for both).
  const uint32_t joins[2] = {mode & 1, (mode >> 1) & 1};
  const uint16_t *first = vce_lines.vdc_line_buffer[0];
  const uint16_t *second = vce_lines.vdc_line_buffer[1];
  int32_t x = 0;
#if defined(__SSE2__)
  if (fast_mix) x = vce_mix_vdc_pixels_sse2(width, ranked, base, tag, joins);
#endif
  // Selections by masks rather than branches: VDC pixels change unpredictably along a line.
  for (; x < width; x++) {
    const uint32_t a = first[x], b = second[x];
    const uint32_t a_sprite = (a >> 8) & 1, b_sprite = (b >> 8) & 1;
    // The first VDC's opaque pixel of a layer without rank is dropped.
    const uint32_t drop_a = uint32_t((a & VDC_PIXEL_COLOUR) != 0) & (ranked[a_sprite] ^ 1);
    const uint32_t kept = a & (drop_a - 1);
    const uint32_t joined = (b & VDC_PIXEL_SPRITE) | (kept & VDC_PIXEL_COLOUR) << 4 | (b & VDC_PIXEL_COLOUR);
    const uint32_t b_joins = ((b >> 7) & 1) & joins[b_sprite];
    const uint32_t over = b ^ ((b ^ joined) & (0u - b_joins));
    const uint32_t b_present = uint32_t((b & VDC_PIXEL_COLOUR) != 0) & ranked[b_sprite];
    const uint32_t c = kept ^ ((kept ^ over) & (0u - b_present));
    vce_lines.vdc_raw_line[x] = c;
    const uint32_t sprite = (c >> 8) & 1;
    const uint32_t pixel = vce.palette_cache[(c & 0xFF) + base[sprite]] | tag[sprite];
    vce_lines.vdc_layer_line[x] = pixel & (0u - uint32_t((c & VDC_PIXEL_COLOUR) != 0));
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

// The blend-table rows of one coefficient pair: front layer's multipliers and back colour's.
struct BlendCoefficients {
  const uint8_t *front_y, *back_y;
  const int8_t *front_u, *back_u, *front_v, *back_v;
};

static BlendCoefficients vce_blend_coefficients(uint32_t cf, uint32_t cb) {
  return {BlendY[(cf >> 8) & 0xF],  BlendY[(cb >> 8) & 0xF], BlendUV[(cf >> 4) & 0xF],
          BlendUV[(cb >> 4) & 0xF], BlendUV[cf & 0xF],       BlendUV[cb & 0xF]};
}

// Front colour f over back colour b: a 24-bit YUV value.
static inline uint32_t blend_pair(const BlendCoefficients &c, uint32_t f, uint32_t b) {
  const uint32_t y = clamp_y(c.front_y[(f >> 16) & 0xFF] + c.back_y[(b >> 16) & 0xFF]);
  const uint32_t u = clamp_uv(c.front_u[(f >> 8) & 0xFF] + c.back_u[(b >> 8) & 0xFF]);
  const uint32_t v = clamp_uv(c.front_v[f & 0xFF] + c.back_v[b & 0xFF]);
  return y << 16 | u << 8 | v;
}

static uint32_t vce_ccr_yuv() {
  const uint32_t ccr = vce.rc_CCR;
  return (ccr >> 8) << 16 | ((ccr >> 4) & 0xF) << 12 | (ccr & 0xF) << 4;
}

static uint32_t vce_backdrop() {
  return (vce.rc_picture_mode & PICTURE_MODE_LAYER_ENABLES) ? vce.palette_cache[0] : BLACK_YUV;
}

// The general 5.37 MHz path: every candidate ordered by rank, each blend mode and permission.
// A pixel whose candidates (and sprite permission) equal its left neighbour's repeats its output.
// Only the candidate lines that can hold a present pixel are read (the others give 0).
template <bool HAS_VDC, bool HAS_KING, bool HAS_RAINBOW>
static void vce_mix_blended(uint32_t *row, uint32_t mode, uint32_t base, uint32_t ccr) {
  // BLE field of each tag: BG0-BG3 bits 4-11, VDC background bits 0-1, sprites 2-3, RAINBOW 12-13.
  static constexpr uint8_t BLE_SHIFT[8] = {0, 4, 6, 8, 10, 0, 2, 12};
  int32_t rank_of_tag[8];
  uint32_t set_of_tag[8];
  for (uint32_t tag = 0; tag < 8; tag++) {
    rank_of_tag[tag] = vce.LayerRank[tag];
    set_of_tag[tag] = tag == LAYER_NONE ? 0 : (vce.rc_BLE >> BLE_SHIFT[tag]) & 3;
  }
  BlendCoefficients sets[4];
  for (uint32_t set = 1; set < 4; set++)
    sets[set] = vce_blend_coefficients(vce.rc_coefficients[2 * set - 2], vce.rc_coefficients[2 * set - 1]);
  const BlendCoefficients output = vce_blend_coefficients(vce.rc_coefficients[0], vce.rc_coefficients[1]);
  const bool blends_over_backdrop = mode == BLEND_MODE_CCR_BACKDROP;
  const uint32_t spbl = vce.rc_SPBL;

  const uint32_t *king_line = vce_king_line();
  uint32_t last_v = 0, last_k = 0, last_r = 0, last_sprite_blends = 0, last_argb = 0;
  uint8_t last_priority = 0;
  for (uint32_t x = 0; x < uint32_t(LINE_PIXELS); x++) {
    const uint32_t cand[3] = {HAS_VDC ? vce_lines.vdc_layer_line[x] : 0, HAS_KING ? king_line[x] : 0,
                              HAS_RAINBOW ? vce_lines.rainbow_line[x] : 0};
    const uint32_t sprite_blends =
        HAS_VDC ? (spbl >> ((vce_lines.vdc_raw_line[x] >> 4) & 0xF)) & 1 : 0;
    if (x > 0 && cand[0] == last_v && cand[1] == last_k && cand[2] == last_r &&
        sprite_blends == last_sprite_blends) {
      vce_lines.line_priority[x] = last_priority;
      row[x] = last_argb;
      continue;
    }
    last_v = cand[0], last_k = cand[1], last_r = cand[2], last_sprite_blends = sprite_blends;

    uint32_t order[3];
    int n = 0;
    if (int(HAS_VDC) + int(HAS_KING) + int(HAS_RAINBOW) == 1) {
      const uint32_t only = HAS_VDC ? cand[0] : HAS_KING ? cand[1] : cand[2];
      order[0] = only;
      n = rank_of_tag[layer_tag(only)] ? 1 : 0;
    } else {
      const uint8_t *slot = LayerOrder[rank_of_tag[layer_tag(cand[0])]][rank_of_tag[layer_tag(cand[1])]]
                                      [rank_of_tag[layer_tag(cand[2])]];
      for (int i = 0; i < 3; i++) {
        if (slot[i] != LAYER_ORDER_ABSENT) {
          order[slot[i]] = cand[i];
          n++;
        }
      }
    }
    uint32_t result = base;
    for (int i = 0; i < n; i++) {
      const uint32_t tag = layer_tag(order[i]);
      uint32_t set = set_of_tag[tag];
      if (tag == LAYER_VDC_SPRITES && !sprite_blends) set = 0;
      const bool over_layer = blends_over_backdrop || (result & LAYER_TAG_MASK);
      result = (set && over_layer) ? (order[i] & 0xFF000000u) | blend_pair(sets[set], order[i], result)
                                   : order[i];
    }
    last_priority = uint8_t(rank_of_tag[layer_tag(result)]);
    if (mode == BLEND_MODE_CCR_OUTPUT) result = blend_pair(output, ccr, result);
    last_argb = vce_yuv_pixel(result & LAYER_YUV_MASK);
    vce_lines.line_priority[x] = last_priority;
    row[x] = last_argb;
  }
}

// Where each output pixel of a stretched line samples the 256-pixel layers: entry i and i + 1 with
// weight w (0 to 0x10000). The ends clamp to entry 0 (i 0, w 0) and entry 255 (i 254, w 0x10000),
// which the interpolation rule below turns into exactly those entries. Rebuilt when the width changes.
struct ResampleTable {
  int32_t width = 0;
  uint8_t index[VDC_LINE_PIXELS];
  int32_t weight[VDC_LINE_PIXELS];
};
static ResampleTable resample_table;
// The KING and RAINBOW lines stretched to the output width; refilled every stretched line.
static uint32_t king_stretched[VDC_LINE_PIXELS];
static uint32_t rainbow_stretched[VDC_LINE_PIXELS];

static void vce_build_resample_table(int32_t w) {
  resample_table.width = w;
  for (int32_t x = 0; x < w; x++) {
    const uint64_t p = (0x800000ull + uint64_t(x) * 0x1000000ull) / uint64_t(w);
    const int64_t s = int64_t(p) - 0x8000;
    uint32_t i = 0;
    int64_t weight = 0;
    if (s >= 0xFF0000) {
      i = 254;
      weight = 0x10000;
    } else if (s >= 0) {
      i = uint32_t(s >> 16);
      weight = ((int64_t(s & 0xFFFF) - 0x8000) * w) / 256 + 0x8000;
      if (weight < 0) weight = 0;
      if (weight > 0x10000) weight = 0x10000;
    }
    resample_table.index[x] = uint8_t(i);
    resample_table.weight[x] = int32_t(weight);
  }
}

// A 256-pixel layer line seen at output width w: centre-sampled, interpolated only between two
// pixels of the same layer so that neighbouring backgrounds never mix.
static void vce_resample_line(const uint32_t *line, uint32_t *out, int32_t w) {
  if (resample_table.width != w) vce_build_resample_table(w);
  for (int32_t x = 0; x < w; x++) {
    const int32_t weight = resample_table.weight[x];
    const uint32_t a = line[resample_table.index[x]], b = line[resample_table.index[x] + 1];
    uint32_t value;
    if (a == b) {
      value = a;
    } else if (layer_tag(a) == LAYER_NONE || layer_tag(a) != layer_tag(b)) {
      value = weight > 0x7FFF ? b : a;
    } else if (weight == 0) {
      value = a;
    } else if (weight == 0x10000) {
      value = b;
    } else {
      value = a & 0xFF000000u;
      for (int shift = 0; shift <= 16; shift += 8) {
        const int32_t ca = int32_t((a >> shift) & 0xFF), cb = int32_t((b >> shift) & 0xFF);
        const int32_t c = ca + (((cb - ca) * weight + 0x8000) >> 16);
        value |= uint32_t(c & 0xFF) << shift;
      }
    }
    out[x] = value;
  }
}

// bits[t] has bit s set for every non-zero tag s whose bits all lie within t: a line whose pixels
// OR to the tag field t can hold only those tags.
struct TagSubsets {
  uint8_t bits[8] = {};
  constexpr TagSubsets() {
    for (uint32_t t = 0; t < 8; t++)
      for (uint32_t sub = 1; sub < 8; sub++)
        if ((sub & t) == sub) bits[t] = uint8_t(bits[t] | 1u << sub);
  }
};
static constexpr TagSubsets TAG_SUBSETS{};

// True when no pixel of the line can be present: every tag in it has rank 0.
static bool vce_line_absent(const uint32_t *line, int32_t n, uint32_t ranked_tags) {
  if (!ranked_tags) return true;
  uint32_t any = 0;
  for (int32_t x = 0; x < n; x++) any |= line[x];
  return (TAG_SUBSETS.bits[layer_tag(any)] & ranked_tags) == 0;
}

// One VDC or KING line without blending: its pixel when ranked, else the backdrop. A picture of
// tiles or palette colours holds few distinct pixels, so each output comes from the memo; a slot
// starts out as pixel 0's entry.
static void vce_mix_front_memo(uint32_t *row, int32_t width, uint32_t backdrop, const uint32_t *line,
                               const int32_t *rank_of_tag) {
  FrontMemo &m = front_memo;
  const auto output = [&](uint32_t p, uint8_t *r) {
    const int32_t p_rank = rank_of_tag[layer_tag(p)];
    *r = uint8_t(p_rank > 0 ? p_rank : 0);
    return vce_yuv_pixel((p_rank > 0 ? p : backdrop) & LAYER_YUV_MASK);
  };
  if (!m.valid || m.backdrop != backdrop || std::memcmp(m.rank_of_tag, rank_of_tag, sizeof m.rank_of_tag) != 0) {
    m.valid = true;
    m.backdrop = backdrop;
    std::memcpy(m.rank_of_tag, rank_of_tag, sizeof m.rank_of_tag);
    uint8_t zero_rank;
    const uint32_t zero_argb = output(0, &zero_rank);
    for (int i = 0; i < (1 << FrontMemo::BITS); i++) m.key[i] = 0, m.argb[i] = zero_argb, m.rank[i] = zero_rank;
  }
  uint8_t *priority = vce_lines.line_priority;
  uint32_t last = 0;
  uint8_t last_rank;
  uint32_t last_argb = output(0, &last_rank);
  // A line of many colours (a full-colour picture) gains nothing from the memo: after too many
  // misses the rest of it is converted pixel by pixel.
  constexpr int32_t MISS_LIMIT = 96;
  int32_t x = 0, end = width, misses = 0;
  for (; x < end; x++) {
    const uint32_t p = line[x];
    if (p != last) {
      const uint32_t slot = (p * 0x9E3779B1u) >> (32 - FrontMemo::BITS);
      if (m.key[slot] != p) {
        m.key[slot] = p;
        m.argb[slot] = output(p, &m.rank[slot]);
        if (++misses > MISS_LIMIT) end = x + 1;
      }
      last = p, last_argb = m.argb[slot], last_rank = m.rank[slot];
    }
    priority[x] = last_rank;
    row[x] = last_argb;
  }
  for (; x < width; x++) {
    const uint32_t p = line[x];
    if (p != last) last = p, last_argb = output(p, &last_rank);
    priority[x] = last_rank;
    row[x] = last_argb;
  }
}

// Without blending each pixel is its front-most present candidate, else the backdrop; only the
// candidate lines that can hold a present pixel are read.
template <bool HAS_VDC, bool HAS_KING, bool HAS_RAINBOW>
static void vce_mix_front(uint32_t *row, int32_t width, uint32_t backdrop, const uint32_t *vdc,
                          const uint32_t *king, const uint32_t *rainbow) {
  uint8_t *priority = vce_lines.line_priority;
  if (!HAS_VDC && !HAS_KING && !HAS_RAINBOW) {
    const uint32_t argb = vce_yuv_pixel(backdrop & LAYER_YUV_MASK);
    // A whole line of backdrop is the common case.
#pragma GCC unroll 4
    for (int32_t x = 0; x < width; x++) row[x] = argb;
    std::memset(priority, 0, size_t(width));
    return;
  }
  int32_t rank_of_tag[8];
  for (int i = 0; i < 8; i++) rank_of_tag[i] = vce.LayerRank[i];
  // RAINBOW's lines are mostly full-colour pictures, where a memo only adds work.
  if (int(HAS_VDC) + int(HAS_KING) + int(HAS_RAINBOW) == 1 && !HAS_RAINBOW && fast_mix) {
    vce_mix_front_memo(row, width, backdrop, HAS_VDC ? vdc : HAS_KING ? king : rainbow, rank_of_tag);
    return;
  }
  // A pixel whose candidates equal its left neighbour's repeats its output.
  uint32_t last_v = 0, last_k = 0, last_r = 0, last_argb = 0;
  uint8_t last_priority = 0;
  for (int32_t x = 0; x < width; x++) {
    const uint32_t v = HAS_VDC ? vdc[x] : 0, k = HAS_KING ? king[x] : 0, r = HAS_RAINBOW ? rainbow[x] : 0;
    if (x > 0 && v == last_v && k == last_k && r == last_r) {
      priority[x] = last_priority;
      row[x] = last_argb;
      continue;
    }
    last_v = v, last_k = k, last_r = r;
    uint32_t front = backdrop;
    int32_t front_rank = 0;
    if (HAS_VDC) {
      const int32_t rank = rank_of_tag[layer_tag(v)];
      if (rank > front_rank) front = v, front_rank = rank;
    }
    if (HAS_KING) {
      const int32_t rank = rank_of_tag[layer_tag(k)];
      if (rank > front_rank) front = k, front_rank = rank;
    }
    if (HAS_RAINBOW) {
      const int32_t rank = rank_of_tag[layer_tag(r)];
      if (rank > front_rank) front = r, front_rank = rank;
    }
    last_priority = uint8_t(front_rank);
    last_argb = vce_yuv_pixel(front & LAYER_YUV_MASK);
    priority[x] = last_priority;
    row[x] = last_argb;
  }
}

using FrontMixer = void (*)(uint32_t *, int32_t, uint32_t, const uint32_t *, const uint32_t *,
                            const uint32_t *);
static constexpr FrontMixer FRONT_MIXERS[8] = {
    vce_mix_front<false, false, false>, vce_mix_front<true, false, false>,
    vce_mix_front<false, true, false>,  vce_mix_front<true, true, false>,
    vce_mix_front<false, false, true>,  vce_mix_front<true, false, true>,
    vce_mix_front<false, true, true>,   vce_mix_front<true, true, true>,
};

using BlendedMixer = void (*)(uint32_t *, uint32_t, uint32_t, uint32_t);
static constexpr BlendedMixer BLENDED_MIXERS[8] = {
    vce_mix_blended<false, false, false>, vce_mix_blended<true, false, false>,
    vce_mix_blended<false, true, false>,  vce_mix_blended<true, true, false>,
    vce_mix_blended<false, false, true>,  vce_mix_blended<true, false, true>,
    vce_mix_blended<false, true, true>,   vce_mix_blended<true, true, true>,
};

// Whether some layer of non-zero rank has a coefficient set in BLE (sprites also need an SPBL bit).
static bool vce_any_layer_blends() {
  static constexpr uint8_t BLE_SHIFT[8] = {0, 4, 6, 8, 10, 0, 2, 12};
  for (uint32_t tag = 1; tag < 8; tag++) {
    if (!vce.LayerRank[tag] || !((vce.rc_BLE >> BLE_SHIFT[tag]) & 3)) continue;
    if (tag == LAYER_VDC_SPRITES && vce.rc_SPBL == 0) continue;
    return true;
  }
  return false;
}

// The encoder blends only at the 5.37 MHz dot clock. Each line first finds which candidate lines
// can hold a present pixel; a line without blending (or where nothing can blend over a layer) is
// its front-most candidates, which is what the general blended path gives for it.
void vce_mix_line_into(uint32_t *row, int32_t width) {
  if (!vce.dot_clock) width = LINE_PIXELS;
  width = width < 0 ? 0 : width > VDC_LINE_PIXELS ? VDC_LINE_PIXELS : width;  // the line buffers' size
  uint32_t ranked_tags = 0;
  for (uint32_t tag = 1; tag < 8; tag++)
    if (vce.LayerRank[tag]) ranked_tags |= 1u << tag;
  const bool stretched = vce.dot_clock && width != LINE_PIXELS;
  const int32_t vdc_pixels = vce.dot_clock ? width : LINE_PIXELS;
  const uint32_t *king_line = vce_king_line();
  const bool has_vdc = !vce_line_absent(vce_lines.vdc_layer_line, vdc_pixels, ranked_tags);
  const bool has_king = !vce_line_absent(king_line, LINE_PIXELS, ranked_tags);
  const bool has_rainbow = vce_lines.rainbow_line_format != -1 &&
                           !vce_line_absent(vce_lines.rainbow_line, LINE_PIXELS, ranked_tags);
  uint32_t backdrop = vce_backdrop();
  if (!vce.dot_clock) {
    const uint32_t mode = (vce.rc_BLE >> 14) & 3;
    const uint32_t ccr = vce_ccr_yuv();
    const int layers = int(has_vdc) + int(has_king) + int(has_rainbow);
    // In modes 0 and 2 a layer blends only over another layer's pixel.
    const bool may_blend = ranked_tags && vce_any_layer_blends() &&
                           (mode == BLEND_MODE_CCR_BACKDROP || mode == BLEND_MODE_CCR_OUTPUT ||
                            layers > 1);
    if (may_blend || mode == BLEND_MODE_CCR_OUTPUT) {
      const uint32_t base = mode == BLEND_MODE_CCR_BACKDROP ? ccr
                            : mode == BLEND_MODE_CCR_OUTPUT ? BLACK_YUV
                                                            : backdrop;
      BLENDED_MIXERS[int(has_vdc) | int(has_king) << 1 | int(has_rainbow) << 2](row, mode, base, ccr);
      return;
    }
    if (mode == BLEND_MODE_CCR_BACKDROP) backdrop = ccr;
  }
  const uint32_t *king = king_line;
  const uint32_t *rainbow = vce_lines.rainbow_line;
  if (stretched) {
    if (has_king) vce_resample_line(king_line, king_stretched, width);
    if (has_rainbow) vce_resample_line(vce_lines.rainbow_line, rainbow_stretched, width);
    king = king_stretched;
    rainbow = rainbow_stretched;
  }
  const int which = int(has_vdc) | int(has_king) << 1 | int(has_rainbow) << 2;
  FRONT_MIXERS[which](row, width, backdrop, vce_lines.vdc_layer_line, king, rainbow);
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
  if (king_overlay_line) king_overlay_line(row, line, width, vce_lines.line_priority);
}
