// KING's background line driver: at each line start it steps the RAINBOW transfer, fetches the
// RAINBOW line, applies the chroma key and draws KING's four backgrounds in KING's priority order,
// through the fast path when a background's micro-program is a standard one.
#include "video/king_internal.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KING_CHROMA_KEY_AVX2 1
#endif

#include "core/frame.h"
#include "video/king_bg_pixels.h"
#include "video/rainbow.h"
#include "video/vce_internal.h"

namespace {

constexpr uint16_t RAINBOW_TRANSFER_ENABLE = 0x1;
constexpr uint32_t RAINBOW_BLOCK_LINES = 16;
// While frames are skipped, blocks whose lines would be shown above this line are only parsed.
constexpr int32_t RAINBOW_SKIP_DECODE_BEFORE_LINE = 246;
constexpr uint32_t RAINBOW_TAG = uint32_t(LAYER_RAINBOW) << LAYER_TAG_SHIFT;
constexpr int32_t RAINBOW_LINE_NONE = -1;  // rainbow_fetch_raster: no line
constexpr int BG_GROUPS_PER_LINE = 33;  // 264 pixels: the fine scroll never leaves a gap

// What the fast path needs of one background on one line.
struct FastLine {
  const uint16_t *page;
  uint32_t cg_half, cg_base;
  uint32_t bat_half, bat_base;
  uint32_t width_exponent;
  uint32_t columns;      // columns at or beyond this are transparent
  uint32_t column_mask;  // W/8 - 1 with wrap, 255 without
  uint32_t first_column;
  uint32_t tile_row;     // tiles: the BAT row
  uint32_t line_in_cell;
  uint32_t bitmap_line;
  const uint32_t *palette;
  uint32_t tag;
  uint32_t *out;  // king_line at the fine offset
};

}  // namespace

bool king_bg_vector_groups = true;

void king_use_vector_groups(bool on) { king_bg_vector_groups = on; }

// ---- Per line ----

static void king_step_rainbow(int32_t line, bool skip) {
  KingState &k = *king;
  if (k.RAINBOWBusyCount != 0 && --k.RAINBOWBusyCount == 0) rainbow_swap_buffers();
  if (k.RAINBOWBusyCount != 0) return;
  bool first = false;
  if (k.RAINBOWBlockCount == 0) {
    if (!k.RAINBOWStartPending || k.RAINBOWTransferBlockCount == 0) return;
    k.RAINBOWBlockCount = k.RAINBOWTransferBlockCount;
    k.RAINBOWKRAMReadPos = k.RAINBOWKRAMA * 2;
    first = true;
  }
  k.RAINBOWBusyCount = RAINBOW_BLOCK_LINES;
  k.RAINBOWBlockCount -= 1;
  rainbow_decode_block(first, skip && line < RAINBOW_SKIP_DECODE_BEFORE_LINE);
}

void king_draw_line() {
  KingState &k = *king;
  const int32_t line = vce.raster_counter;
  vce_lines.rainbow_line_format = -1;
  if (line == k.RAINBOWTransferStartPosition && (k.RAINBOWTransferControl & RAINBOW_TRANSFER_ENABLE))
    k.RAINBOWStartPending = true;
  if (line > LAST_VISIBLE_LINE) return;

  const bool skip = king_frame_target()->skip_render != 0;
  king_step_rainbow(line, skip);
  const uint32_t *rainbow_palette = vce.palette_cache + 2 * (vce.palette_offset[3] & 0xFF);
  // Nothing reads the RAINBOW line on a line without one, so it is not cleared then.
  const bool has_line = !skip && rainbow_next_raster_format() != RAINBOW_LINE_NONE;
  vce_lines.rainbow_line_format =
      rainbow_fetch_raster(has_line ? vce_lines.rainbow_line : nullptr, RAINBOW_TAG, rainbow_palette);
  k.RAINBOWStartPending = false;
  if (line < FIRST_VISIBLE_LINE || skip) return;

  king_chroma_key_rainbow_line();
  // A line on which nothing is drawn stays clear for the next one.
  const bool drawing = k.MPROGControl & MPROG_RUNNING_BIT;
  if (!vce_lines.king_line_clear) std::memset(vce_king_line(), 0, LINE_PIXELS * sizeof(uint32_t));
  vce_lines.king_line_clear = !drawing;
  if (!drawing) return;
  // Later drawings cover earlier ones: a higher field is in front, and within one field the
  // higher-numbered background.
  for (uint32_t p = 1; p <= 7; p++) {
    for (int n = 0; n < 4; n++) {
      if (((k.priority >> (3 * n)) & 7) != p) continue;
      if (king_bg_fast_qualifies(n))
        king_draw_bg_fast(n);
      else
        king_draw_bg(n);
    }
  }
}

// Each key register holds a maximum in its high byte and a minimum in its low byte. A YUV
// picture's pixel whose Y, U and V all lie within their ranges becomes transparent; when any
// range is empty (maximum below minimum) nothing is keyed. At 7.16 MHz the key does not apply.
#if defined(KING_CHROMA_KEY_AVX2)
// The SSE2 form's test on eight pixels at a time.
__attribute__((target("avx2"))) static void king_chroma_key_avx2(uint32_t *line, uint32_t low, uint32_t high) {
  const __m256i lo = _mm256_set1_epi32(int32_t(low)), hi = _mm256_set1_epi32(int32_t(high));
  const __m256i all = _mm256_set1_epi32(-1);
  for (int x = 0; x < LINE_PIXELS; x += 8) {
    __m256i *p = reinterpret_cast<__m256i *>(line + x);
    const __m256i v = _mm256_loadu_si256(p);
    const __m256i in =
        _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(v, lo), v), _mm256_cmpeq_epi8(_mm256_min_epu8(v, hi), v));
    _mm256_storeu_si256(p, _mm256_andnot_si256(_mm256_cmpeq_epi32(in, all), v));
  }
}
#endif

void king_chroma_key_rainbow_line() {
  if (vce_lines.rainbow_line_format != 1 || (vce.picture_mode & 0x08)) return;
  const uint16_t keys[3] = {vce.ChromaKeyY, vce.ChromaKeyU, vce.ChromaKeyV};
  uint32_t low[3], high[3];
  for (int i = 0; i < 3; i++) {
    low[i] = keys[i] & 0xFF;
    high[i] = keys[i] >> 8;
    if (high[i] < low[i]) return;
  }
  uint32_t *line = vce_lines.rainbow_line;
#if defined(__SSE2__)
  if (rainbow_vector_paths()) {
    // Byte by byte: within range when max(byte, low) and min(byte, high) are the byte itself; the
    // tag byte's range is 0-0xFF. A pixel is keyed when all four of its bytes are within range.
    const uint32_t low_bytes = low[0] << 16 | low[1] << 8 | low[2];
    const uint32_t high_bytes = 0xFF000000u | high[0] << 16 | high[1] << 8 | high[2];
#if defined(KING_CHROMA_KEY_AVX2)
    if (rainbow_avx2_paths()) {
      king_chroma_key_avx2(line, low_bytes, high_bytes);
      return;
    }
#endif
    const __m128i lo = _mm_set1_epi32(int32_t(low_bytes));
    const __m128i hi = _mm_set1_epi32(int32_t(high_bytes));
    const __m128i all = _mm_set1_epi32(-1);
    for (int x = 0; x < LINE_PIXELS; x += 4) {
      __m128i *p = reinterpret_cast<__m128i *>(line + x);
      const __m128i v = _mm_loadu_si128(p);
      const __m128i in = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, lo), v), _mm_cmpeq_epi8(_mm_min_epu8(v, hi), v));
      _mm_storeu_si128(p, _mm_andnot_si128(_mm_cmpeq_epi32(in, all), v));
    }
    return;
  }
#endif
  for (int x = 0; x < LINE_PIXELS; x++) {
    const uint32_t pixel = line[x];
    const uint32_t y = (pixel >> 16) & 0xFF, u = (pixel >> 8) & 0xFF, v = pixel & 0xFF;
    if (y >= low[0] && y <= high[0] && u >= low[1] && u <= high[1] && v >= low[2] && v <= high[2])
      line[x] = 0;
  }
}

// ---- Fast path ----

// A standard micro-program: every slot of BG n fetches either its BAT in the BAT's half or, in
// the CG's half and in slot order, CG words 0, 1, 2, ... of the background's own address kind;
// together with in-range sizes, no affine transform and (BG0) a sub-screen that changes nothing,
// the general path would fetch exactly what the fast path reads.
bool king_bg_fast_qualifies(int n) {
  const KingState &k = *king;
  const uint32_t nibble = king_bg_nibble(n), mode = nibble & 7;
  if (mode < BG_MODE_2BIT || mode > BG_MODE_YUV_PAIRS) return false;
  const uint32_t max_exponent = n == 0 ? 10 : 9;
  const uint32_t width_exponent = (k.BGSize[n] >> 4) & 0xF, height_exponent = k.BGSize[n] & 0xF;
  if (width_exponent < 3 || width_exponent > max_exponent || height_exponent < 3 ||
      height_exponent > max_exponent)
    return false;
  const bool tiles = (nibble & BG_MODE_TILES) != 0;
  if (n == 0) {
    if (!k.BG0FetchRehomed || (k.priority & PRIORITY_BG0_AFFINE)) return false;
    if ((k.BGSize[0] >> 8) != (k.BGSize[0] & 0xFF)) return false;
    if (k.BGScrollMode & 1) {
      if (k.BG0SubCGAddr != k.BGCGAddr[0]) return false;
      if (tiles && k.BG0SubBATAddr != k.BGBATAddr[0]) return false;
    }
  }
  const uint32_t bat_half = k.BGBATAddr[n] >> 7, cg_half = k.BGCGAddr[n] >> 7;
  uint32_t cg_slots = 0;
  bool has_bat = false;
  for (uint32_t i = 0; i < 16; i++) {
    const uint16_t slot = k.MPROGData[i];
    if ((slot & MPROG_SLOT_NOP) || mprog_slot_bg(slot) != uint32_t(n)) continue;
    const uint32_t half = i >> 3;
    if (slot & MPROG_SLOT_AFFINE) return false;
    if (slot & MPROG_SLOT_BAT) {
      if (half != bat_half) return false;
      has_bat = true;
      continue;
    }
    if (half != cg_half || ((slot & MPROG_SLOT_TILE_CG) != 0) != tiles ||
        (slot & MPROG_SLOT_CG_INDEX) != cg_slots)
      return false;
    cg_slots++;
  }
  return cg_slots == BG_GROUP_WORDS[mode] && (!tiles || has_bat);
}

template <uint32_t MODE, bool TILES>
static void king_fast_groups(const FastLine &f) {
  constexpr uint32_t K = BG_GROUP_WORDS[MODE];
  uint16_t words[K];
  for (int g = 0; g < BG_GROUPS_PER_LINE; g++) {
    const uint32_t column = (f.first_column + uint32_t(g)) & f.column_mask;
    if (column >= f.columns) continue;
    uint32_t address;
    const uint32_t *palette = f.palette;
    if constexpr (TILES) {
      const uint16_t entry =
          king_bg_word(f.page, f.bat_half, f.bat_base + f.tile_row * f.columns + column);
      address = f.cg_base + (entry & 0xFFFu) * 8 * K + f.line_in_cell * K;
      if constexpr (MODE == BG_MODE_2BIT) palette += (entry >> 12) * 4;
      if constexpr (MODE == BG_MODE_4BIT) palette += (entry >> 12) * 16;
    } else {
      address = f.cg_base + ((f.bitmap_line << f.width_exponent) * BG_BITS_PER_PIXEL[MODE] >> 4) +
                column * K;
    }
    for (uint32_t j = 0; j < K; j++) words[j] = king_bg_word(f.page, f.cg_half, address + j);
    king_bg_put_group<MODE>(f.out + 8 * g, words, palette, f.tag);
  }
}

using FastGroups = void (*)(const FastLine &);
static constexpr FastGroups FAST_GROUPS[6][2] = {
    {nullptr, nullptr},
    {king_fast_groups<BG_MODE_2BIT, false>, king_fast_groups<BG_MODE_2BIT, true>},
    {king_fast_groups<BG_MODE_4BIT, false>, king_fast_groups<BG_MODE_4BIT, true>},
    {king_fast_groups<BG_MODE_8BIT, false>, king_fast_groups<BG_MODE_8BIT, true>},
    {king_fast_groups<BG_MODE_YUV, false>, king_fast_groups<BG_MODE_YUV, true>},
    {king_fast_groups<BG_MODE_YUV_PAIRS, false>, king_fast_groups<BG_MODE_YUV_PAIRS, true>},
};

static inline int32_t sign_extend(uint32_t value, int bits) {
  const uint32_t sign = 1u << (bits - 1);
  return int32_t((value ^ sign) - sign);
}

void king_draw_bg_fast(int n) {
  const KingState &k = *king;
  const uint32_t nibble = king_bg_nibble(n), mode = nibble & 7;
  const bool tiles = (nibble & BG_MODE_TILES) != 0;
  const uint32_t S = (k.BGSize[n] >> 4) & 0xF, T = k.BGSize[n] & 0xF;
  const int scroll_bits = n == 0 ? 11 : 10;
  const int32_t x = sign_extend(k.BGXScroll[n], scroll_bits);
  const int32_t y = vce.raster_counter - FIRST_VISIBLE_LINE + sign_extend(k.BGYScroll[n], scroll_bits);
  const uint32_t y16 = uint32_t(y) & 0xFFFF;
  const uint32_t columns = (1u << S) >> 3, rows = (1u << T) >> 3;

  FastLine f;
  if (k.BGScrollMode & (1u << n)) {
    f.column_mask = columns - 1;
    f.tile_row = (y16 >> 3) & (rows - 1);
  } else {
    f.tile_row = (y16 >> 3) & 0xFF;
    if (f.tile_row >= rows) return;
    f.column_mask = 0xFF;
  }
  f.page = king_page(PAGE_BG);
  f.cg_half = king_bg_half(k.BGCGAddr[n]);
  f.cg_base = king_bg_base(k.BGCGAddr[n]);
  f.bat_half = king_bg_half(k.BGBATAddr[n]);
  f.bat_base = king_bg_base(k.BGBATAddr[n]);
  f.width_exponent = S;
  f.columns = columns;
  f.first_column = uint32_t(x >> 3) & f.column_mask;
  f.line_in_cell = uint32_t(y) & 7;
  f.bitmap_line = uint32_t(y) & ((1u << T) - 1);
  f.palette = king_bg_palette(n);
  f.tag = king_bg_tag(n);
  f.out = vce_king_line() - (x & 7);
  FAST_GROUPS[mode][tiles](f);
}
