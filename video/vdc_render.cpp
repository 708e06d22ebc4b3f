// HuC6270 VDC rendering: the sprite fetch for the next line with its 16-slice limit, and the line
// render of the background map and the sprites into the line buffer.
#include "video/vdc.h"

#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "video/vdc_internal.h"

namespace {

constexpr int32_t MAP_WIDTH_TILES[4] = {32, 64, 128, 128};
constexpr int32_t MAP_WIDTH_SHIFT[4] = {5, 6, 7, 7};
constexpr int32_t MAP_HEIGHT_TILES[2] = {32, 64};
constexpr int32_t SPRITE_HEIGHTS[4] = {16, 32, 64, 64};
constexpr uint32_t SPRITE_PATTERN_MASKS[4] = {0x3FF, 0x3FD, 0x3F9, 0x3F9};

// MWR fields.
constexpr uint16_t MWR_BG_TWO_COLOUR = 0x0003;
constexpr uint16_t MWR_SPRITE_TWO_COLOUR_FIELD = 0x000C;
constexpr uint16_t MWR_SPRITE_TWO_COLOUR = 0x0004;
constexpr uint16_t MWR_BG_HIGH_PLANES = 0x0080;
constexpr int MWR_MAP_WIDTH_SHIFT = 4;
constexpr int MWR_MAP_HEIGHT_SHIFT = 6;

// Sprite attribute bits.
constexpr uint32_t SPRITE_PALETTE = 0x000F;
constexpr uint32_t SPRITE_IN_FRONT = 0x0080;
constexpr uint32_t SPRITE_WIDE = 0x0100;
constexpr uint32_t SPRITE_HFLIP = 0x0800;
constexpr int SPRITE_HEIGHT_SHIFT = 12;
constexpr uint32_t SPRITE_VFLIP = 0x8000;
constexpr uint16_t SCRATCH_IN_FRONT = 0x200;

// SPREAD[b]: the eight bits of byte b, leftmost pixel (bit 7) first, one per 4-bit pixel;
// SPREAD_FLIPPED the same with bit 0 first.
constexpr auto make_spread(bool flipped) {
  std::array<uint32_t, 256> table{};
  for (uint32_t b = 0; b < 256; b++)
    for (uint32_t k = 0; k < 8; k++)
      if ((b >> (flipped ? k : 7 - k)) & 1) table[b] |= 1u << (4 * k);
  return table;
}
constexpr std::array<uint32_t, 256> SPREAD = make_spread(false);
constexpr std::array<uint32_t, 256> SPREAD_FLIPPED = make_spread(true);

bool vector_draw = true;  // see vdc_use_vector_draw

// The slice's sixteen 4-bit colours, pixel j (left to right) in bits 4j-4j+3.
uint64_t sprite_row_pixels(const SpriteLineEntry &s) {
  const bool flipped = s.flags & SPRITE_HFLIP;
  const std::array<uint32_t, 256> &spread = flipped ? SPREAD_FLIPPED : SPREAD;
  // Unflipped, the high bytes hold pixels 0-7; flipped, the low bytes do.
  uint32_t first = 0, second = 0;
  for (int p = 0; p < 4; p++) {
    const uint32_t hi = spread[s.plane[p] >> 8], lo = spread[s.plane[p] & 0xFF];
    first |= (flipped ? lo : hi) << p;
    second |= (flipped ? hi : lo) << p;
  }
  return uint64_t(second) << 32 | first;
}

// The rendered width comes from HDR as it stands, not from the latched HDW.
int32_t vdc_render_width(const VdcState *vdc) {
  const int32_t width = (vdc->HDR & 0x7F) * 8 + 8;
  return width < VDC_RENDER_MAX_PIXELS ? width : VDC_RENDER_MAX_PIXELS;
}

void vdc_add_slice(VdcState *vdc, int32_t n, int32_t sprite, uint32_t x, uint32_t pattern, uint32_t row) {
  const uint16_t *entry = vdc->SAT + 4 * sprite;
  const uint32_t attr = entry[3];
  SpriteLineEntry &s = vdc->sprites[n];
  s.x = x;
  s.flags = attr | (sprite == 0 ? SPRITE_FLAG_SPRITE0 : 0);
  s.palette = uint8_t((attr & SPRITE_PALETTE) * 16);
  const uint32_t a = pattern * 64 + (row & 15);
  if ((vdc->MWR_cache & MWR_SPRITE_TWO_COLOUR_FIELD) == MWR_SPRITE_TWO_COLOUR) {
    const uint32_t base = (entry[2] & 1) ? a + 32 : a;
    s.plane[0] = vdc->VRAM[base & 0xFFFF];
    s.plane[1] = vdc->VRAM[(base + 16) & 0xFFFF];
    s.plane[2] = s.plane[3] = 0;
  } else {
    for (int p = 0; p < 4; p++) s.plane[p] = vdc->VRAM[(a + 16 * p) & 0xFFFF];
  }
}

}  // namespace

void vdc_use_vector_draw(bool on) { vector_draw = on; }

#if defined(__SSE2__)
// Bit i set when sprite i covers display line `line` (0 to 2,047): eight table entries at a time,
// their y and attribute words gathered into lanes by unpacking.
static uint64_t vdc_sprites_on_line_sse2(const uint16_t *sat, int32_t line) {
  const __m128i y_mask = _mm_set1_epi16(0x3FF), y_bias = _mm_set1_epi16(64);
  const __m128i at_line = _mm_set1_epi16(short(line));
  const __m128i height_field = _mm_set1_epi16(short(3 << SPRITE_HEIGHT_SHIFT));
  const __m128i one = _mm_set1_epi16(short(1 << SPRITE_HEIGHT_SHIFT));
  const __m128i sixteen = _mm_set1_epi16(16), minus_one = _mm_set1_epi16(-1);
  uint64_t on = 0;
  for (int group = 0; group < 8; group++) {
    const __m128i *words = reinterpret_cast<const __m128i *>(sat + 32 * group);
    const __m128i e01 = _mm_loadu_si128(words), e23 = _mm_loadu_si128(words + 1);
    const __m128i e45 = _mm_loadu_si128(words + 2), e67 = _mm_loadu_si128(words + 3);
    // (y0 y2 x0 x2 p0 p2 a0 a2), (y1 y3 ...) -> (y0 y1 y2 y3 x0 x1 x2 x3), (p0 .. p3 a0 .. a3)
    const __m128i lo0 = _mm_unpacklo_epi16(e01, e23), hi0 = _mm_unpackhi_epi16(e01, e23);
    const __m128i lo1 = _mm_unpacklo_epi16(e45, e67), hi1 = _mm_unpackhi_epi16(e45, e67);
    const __m128i yx0 = _mm_unpacklo_epi16(lo0, hi0), pa0 = _mm_unpackhi_epi16(lo0, hi0);
    const __m128i yx1 = _mm_unpacklo_epi16(lo1, hi1), pa1 = _mm_unpackhi_epi16(lo1, hi1);
    const __m128i y = _mm_sub_epi16(_mm_and_si128(_mm_unpacklo_epi64(yx0, yx1), y_mask), y_bias);
    const __m128i size = _mm_and_si128(_mm_unpackhi_epi64(pa0, pa1), height_field);
    // Heights 16, 32, 64, 64 by the field: 16, plus 16 from field 1 up, plus 32 from field 2 up.
    const __m128i from_one = _mm_cmpgt_epi16(size, _mm_sub_epi16(one, _mm_set1_epi16(1)));
    const __m128i from_two = _mm_cmpgt_epi16(size, _mm_sub_epi16(_mm_add_epi16(one, one), _mm_set1_epi16(1)));
    const __m128i height = _mm_add_epi16(_mm_add_epi16(sixteen, _mm_and_si128(from_one, sixteen)),
                                         _mm_and_si128(from_two, _mm_add_epi16(sixteen, sixteen)));
    const __m128i d = _mm_sub_epi16(at_line, y);
    const __m128i inside = _mm_and_si128(_mm_cmpgt_epi16(d, minus_one), _mm_cmplt_epi16(d, height));
    const uint32_t bytes = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(inside, inside))) & 0xFF;
    on |= uint64_t(bytes) << (8 * group);
  }
  return on;
}
#endif

// The sprites of display line RCRCount, in table order, as 16-pixel slices.
void vdc_fetch_sprites(VdcState *vdc) {
  const int32_t line = vdc->RCRCount;
  int32_t n = 0;
  bool full = false;  // the fetch ends at the first slice past the limit
  vdc->active_sprites = 0;
  uint64_t candidates = ~0ull;  // the sprites worth testing, by bit
#if defined(__SSE2__)
  if (vector_draw && line >= 0 && line < 2048) candidates = vdc_sprites_on_line_sse2(vdc->SAT, line);
#endif
  for (uint64_t left = candidates; left && !full; left &= left - 1) {
    const int32_t i = __builtin_ctzll(left);
    const uint16_t *entry = vdc->SAT + 4 * i;
    const uint32_t attr = entry[3];
    const int32_t height = SPRITE_HEIGHTS[(attr >> SPRITE_HEIGHT_SHIFT) & 3];
    const int32_t y = int32_t(entry[0] & 0x3FF) - 64;
    if (line < y || line >= y + height) continue;
    const uint32_t row = uint32_t((attr & SPRITE_VFLIP) ? height - 1 - (line - y) : line - y);
    const uint32_t pattern =
        (((entry[2] >> 1) & 0x3FF) & SPRITE_PATTERN_MASKS[(attr >> SPRITE_HEIGHT_SHIFT) & 3]) |
        ((row >> 3) & 6);
    const uint32_t x = entry[1] & 0x3FF;
    const bool wide = attr & SPRITE_WIDE;
    const bool hflip = attr & SPRITE_HFLIP;
    const int slices = wide ? 2 : 1;
    for (int half = 0; half < slices && !full; half++) {
      if (n == VDC_SPRITES_PER_LINE) {
        if (vdc->CR & CR_IRQ_OVERFLOW) vdc_raise(vdc, STATUS_OVERFLOW);
        full = !vdc->unlimited_sprites;
      }
      if (n == VDC_SPRITE_LIST_ENTRIES) full = true;
      if (full) break;
      // A wide sprite's halves are the even and odd patterns, swapped by the horizontal flip.
      const uint32_t slice_pattern = wide ? (pattern & ~1u) | uint32_t(hflip != (half == 1)) : pattern;
      vdc_add_slice(vdc, n, i, x + 16 * uint32_t(half), slice_pattern, row);
      n++;
      vdc->active_sprites = n;
    }
  }
  vdc->sprite_cg_fetch_counter = (n < VDC_SPRITES_PER_LINE ? n : VDC_SPRITES_PER_LINE) * 4;
}

void vdc_render_line(VdcState *vdc, bool skip) {
  vdc->output_pos = 0;
  vdc->output_left = vdc->HDW_cache * 8 + 8;
  if (!(vdc->CR_cache & CR_BG)) {
    const uint16_t fill = (vdc->CR_cache & CR_SPRITES) ? VDC_PIXEL_OUTSIDE : 0;
    for (int32_t i = 0; i < vdc->output_left; i++) vdc->line_buf[i] = fill;
  } else if (!skip) {
    const int32_t width = vdc_render_width(vdc);
    const uint16_t mwr = vdc->MWR_cache;
    const int32_t map_width = MAP_WIDTH_TILES[(mwr >> MWR_MAP_WIDTH_SHIFT) & 3];
    const int32_t map_shift = MAP_WIDTH_SHIFT[(mwr >> MWR_MAP_WIDTH_SHIFT) & 3];
    const int32_t map_height = MAP_HEIGHT_TILES[(mwr >> MWR_MAP_HEIGHT_SHIFT) & 1];
    uint8_t mask = 0xFF;
    if ((mwr & MWR_BG_TWO_COLOUR) == MWR_BG_TWO_COLOUR) mask = (mwr & MWR_BG_HIGH_PLANES) ? 0xCC : 0x33;
    const int32_t x = vdc->BG_XOffset, y = vdc->BG_YOffset;
    const int32_t row_base = ((y >> 3) & (map_height - 1)) << map_shift;
    const int32_t tile_row = y & 7;
    int32_t column = (x >> 3) & (map_width - 1);
    int32_t first = x & 7;
    uint16_t *out = vdc->line_buf;
    for (int32_t done = 0; done < width; column = (column + 1) & (map_width - 1), first = 0) {
      const uint16_t m = vdc->VRAM[row_base | column];
      const uint8_t *pixels = vdc->bg_tile_cache[m & 0xFFF][tile_row];
      const uint16_t palette = uint16_t((m >> 12) << 4);
#if defined(__SSE2__)
      if (first == 0 && vector_draw) {
        // A whole tile row: its eight pixel bytes widened at once.
        const __m128i bytes = _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pixels)),
                                            _mm_set1_epi8(char(mask)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                         _mm_or_si128(_mm_unpacklo_epi8(bytes, _mm_setzero_si128()), _mm_set1_epi16(short(palette))));
        out += 8;
        done += 8;
        continue;
      }
#endif
      for (int32_t px = first; px < 8; px++) *out++ = uint16_t((pixels[px] & mask) | palette);
      done += 8 - first;
    }
  }
  if (vdc->CR_cache & CR_SPRITES) vdc_draw_sprites(vdc, vdc->line_buf, !skip);
}

// Sprites are drawn from the last slice to the first into a scratch line, so the lowest-numbered
// opaque slice is in front; only the front-most sprite pixel then meets the background. The
// scratch is cleared again over the span that was drawn.
void vdc_draw_sprites(VdcState *vdc, uint16_t *line, bool draw) {
  const int32_t width = vdc_render_width(vdc);
  uint16_t *scratch = vdc->sprite_scratch;
  const bool collisions = vdc->CR & CR_IRQ_COLLISION;
  int32_t drawn_lo = width, drawn_hi = 0;
  for (int32_t n = vdc->active_sprites - 1; n >= 0; n--) {
    const SpriteLineEntry &s = vdc->sprites[n];
    const int32_t left = int32_t(s.x) - 32;
    const int32_t j_lo = left < 0 ? -left : 0;
    const int32_t j_hi = width - left < 16 ? width - left : 16;
    if (j_lo >= j_hi) continue;
    const uint64_t pixels = sprite_row_pixels(s);
    if (!pixels) continue;
    const uint16_t base = uint16_t(0x100 | s.palette | ((s.flags & SPRITE_IN_FRONT) ? SCRATCH_IN_FRONT : 0));
    const bool sprite0 = collisions && (s.flags & SPRITE_FLAG_SPRITE0);
    uint16_t *out = scratch + left;
    if (sprite0) {
      for (int32_t j = j_lo; j < j_hi; j++) {
        const uint16_t colour = uint16_t((pixels >> (4 * j)) & 0xF);
        if (!colour) continue;
        if (out[j] & 0xF) vdc_raise(vdc, STATUS_COLLISION);
        out[j] = base | colour;
      }
#if defined(__SSE2__)
    } else if (j_lo == 0 && j_hi == 16 && vector_draw) {
      // The whole slice: the sixteen nibbles spread to 16-bit lanes, opaque ones over the scratch.
      const __m128i nibbles = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&pixels));
      const __m128i low = _mm_set1_epi8(0x0F);
      const __m128i spread = _mm_unpacklo_epi8(_mm_and_si128(nibbles, low),
                                               _mm_and_si128(_mm_srli_epi16(nibbles, 4), low));
      const __m128i zero = _mm_setzero_si128(), with = _mm_set1_epi16(short(base));
      __m128i *dst = reinterpret_cast<__m128i *>(out);
      for (int half = 0; half < 2; half++) {
        const __m128i colour = half ? _mm_unpackhi_epi8(spread, zero) : _mm_unpacklo_epi8(spread, zero);
        const __m128i clear = _mm_cmpeq_epi16(colour, zero);
        const __m128i old = _mm_loadu_si128(dst + half);
        _mm_storeu_si128(dst + half, _mm_or_si128(_mm_and_si128(clear, old),
                                                  _mm_andnot_si128(clear, _mm_or_si128(with, colour))));
      }
#endif
    } else {
      // Without branches: the pixels' transparency follows the pattern, which no predictor learns.
      for (int32_t j = j_lo; j < j_hi; j++) {
        const uint32_t colour = uint32_t(pixels >> (4 * j)) & 0xF;
        const uint32_t opaque = 0u - uint32_t(colour != 0);
        out[j] = uint16_t((out[j] & ~opaque) | ((base | colour) & opaque));
      }
    }
    if (left + j_lo < drawn_lo) drawn_lo = left + j_lo;
    if (left + j_hi > drawn_hi) drawn_hi = left + j_hi;
  }
  if (draw) {
    int32_t p = drawn_lo;
#if defined(__SSE2__)
    if (vector_draw) {
      const __m128i zero = _mm_setzero_si128(), colour = _mm_set1_epi16(0xF);
      const __m128i in_front = _mm_set1_epi16(short(SCRATCH_IN_FRONT)), kept = _mm_set1_epi16(0x1FF);
      for (; p + 8 <= drawn_hi; p += 8) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(scratch + p));
        __m128i *dst = reinterpret_cast<__m128i *>(line + p);
        const __m128i bg = _mm_loadu_si128(dst);
        const __m128i over = _mm_or_si128(_mm_cmpeq_epi16(_mm_and_si128(bg, colour), zero),
                                          _mm_cmpeq_epi16(_mm_and_si128(s, in_front), in_front));
        const __m128i shown = _mm_andnot_si128(_mm_cmpeq_epi16(_mm_and_si128(s, colour), zero), over);
        _mm_storeu_si128(dst, _mm_or_si128(_mm_andnot_si128(shown, bg), _mm_and_si128(shown, _mm_and_si128(s, kept))));
      }
    }
#endif
    for (; p < drawn_hi; p++) {
      const uint32_t s = scratch[p], bg = line[p];
      const uint32_t shown = 0u - uint32_t((s & 0xF) != 0 && ((bg & 0xF) == 0 || (s & SCRATCH_IN_FRONT) != 0));
      line[p] = uint16_t((bg & ~shown) | (s & 0x1FF & shown));
    }
  }
  if (drawn_lo < drawn_hi) std::memset(scratch + drawn_lo, 0, size_t(drawn_hi - drawn_lo) * sizeof(uint16_t));
  vdc->active_sprites = 0;
}
