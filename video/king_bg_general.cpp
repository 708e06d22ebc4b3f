// KING background general path: one line of a background as KING fetches it through the
// micro-program's 16 slots, with BG0's sub-screen, the fetch offset BG0 shows after a mode change
// and BG0's affine transform. Any register set the fast path takes draws the same here.
#include "video/king_internal.h"

#include "video/king_bg_pixels.h"
#include "video/vce_internal.h"

namespace {

constexpr int BG_GROUPS_PER_LINE = 33;
// After a mode change BG0's odd groups come from one 240-line, 32-word-per-line screen further on.
constexpr uint32_t REHOME_ODD_GROUP_WORDS = 240 * 32;

// The words of one group as the CG slots of one half fetch them.
struct FetchList {
  uint32_t count;
  uint16_t mask[8];   // 0xFFFF when the slot's affine bit matches the background, else 0
  uint8_t index[8];   // the CG word index within the group
  bool tile_kind[8];  // tile address (the BAT's tile) or bitmap address
};

// One screen: BG n's main screen, or BG0's sub-screen.
struct Screen {
  uint32_t width_exponent, height_exponent;
  bool width_valid;  // a width outside its range fetches row 0 and bitmap line 0
  uint32_t columns, rows;
  uint32_t bat_half, bat_base, cg_half, cg_base;
  bool has_bat;
  FetchList cg;
};

struct BgLine {
  const uint16_t *page;
  uint32_t mode;
  bool tiles;
  const uint32_t *palette;
  uint32_t tag;
};

}  // namespace

static uint32_t king_size_exponent(uint32_t nibble, uint32_t max_exponent, bool *valid) {
  const bool ok = nibble >= 3 && nibble <= max_exponent;
  if (valid) *valid = ok;
  return ok ? nibble : 3;
}

static FetchList king_cg_fetch_list(int n, uint8_t cg_address, uint32_t affine_mode) {
  FetchList list{};
  const uint32_t first = (cg_address >> 7) * 8;
  for (uint32_t i = first; i < first + 8; i++) {
    const uint16_t slot = king->MPROGData[i];
    if ((slot & (MPROG_SLOT_NOP | MPROG_SLOT_BAT)) || mprog_slot_bg(slot) != uint32_t(n)) continue;
    const uint32_t e = list.count++;
    list.index[e] = uint8_t(slot & MPROG_SLOT_CG_INDEX);
    list.tile_kind[e] = (slot & MPROG_SLOT_TILE_CG) != 0;
    list.mask[e] = (((slot & MPROG_SLOT_AFFINE) != 0) == (affine_mode != 0)) ? 0xFFFF : 0;
  }
  return list;
}

static bool king_has_bat_slot(int n, uint8_t bat_address, uint32_t affine_mode) {
  const uint32_t first = (bat_address >> 7) * 8;
  for (uint32_t i = first; i < first + 8; i++) {
    const uint16_t slot = king->MPROGData[i];
    if ((slot & MPROG_SLOT_NOP) || !(slot & MPROG_SLOT_BAT) || mprog_slot_bg(slot) != uint32_t(n))
      continue;
    if (((slot & MPROG_SLOT_AFFINE) != 0) == (affine_mode != 0)) return true;
  }
  return false;
}

static Screen king_screen(int n, uint32_t size_byte, uint8_t bat_address, uint8_t cg_address,
                          uint32_t affine_mode) {
  const uint32_t max_exponent = n == 0 ? 10 : 9;
  Screen s;
  s.width_exponent = king_size_exponent((size_byte >> 4) & 0xF, max_exponent, &s.width_valid);
  s.height_exponent = king_size_exponent(size_byte & 0xF, max_exponent, nullptr);
  s.columns = (1u << s.width_exponent) >> 3;
  s.rows = (1u << s.height_exponent) >> 3;
  s.bat_half = king_bg_half(bat_address);
  s.bat_base = king_bg_base(bat_address);
  s.cg_half = king_bg_half(cg_address);
  s.cg_base = king_bg_base(cg_address);
  s.has_bat = king_has_bat_slot(n, bat_address, affine_mode);
  s.cg = king_cg_fetch_list(n, cg_address, affine_mode);
  return s;
}

// ---- Groups through the fetch lists ----

template <uint32_t MODE>
static void king_put_group_of(const BgLine &b, const Screen &s, uint32_t column, uint32_t row,
                              uint32_t y, uint32_t *out) {
  constexpr uint32_t K = BG_GROUP_WORDS[MODE];
  const uint32_t fetch_row = s.width_valid ? row : 0;
  const uint32_t bitmap_line = s.width_valid ? y & ((1u << s.height_exponent) - 1) : 0;
  uint16_t entry = 0;
  if (s.has_bat) {
    const uint32_t offset = b.tiles ? fetch_row * s.columns + column : 0;
    entry = king_bg_word(b.page, s.bat_half, s.bat_base + offset);
  }
  const uint32_t bitmap_address =
      ((bitmap_line << s.width_exponent) * BG_BITS_PER_PIXEL[MODE] >> 4) + column * K;
  const uint32_t tile_address = (entry & 0xFFFu) * 8 * K + (y & 7) * K;
  uint16_t words[K];
  for (uint32_t j = 0; j < K; j++) {
    if (j >= s.cg.count) {
      words[j] = 0;
      continue;
    }
    const uint32_t address = s.cg_base + (s.cg.tile_kind[j] ? tile_address : bitmap_address) + s.cg.index[j];
    words[j] = s.cg.mask[j] & king_bg_word(b.page, s.cg_half, address);
  }
  const uint32_t *palette = b.tiles ? king_bg_group_palette(b.palette, MODE, entry >> 12) : b.palette;
  king_bg_put_group<MODE>(out, words, palette, b.tag);
}

static void king_put_group(const BgLine &b, const Screen &s, uint32_t column, uint32_t row, uint32_t y,
                           uint32_t *out) {
  switch (b.mode) {
    case BG_MODE_2BIT: king_put_group_of<BG_MODE_2BIT>(b, s, column, row, y, out); break;
    case BG_MODE_4BIT: king_put_group_of<BG_MODE_4BIT>(b, s, column, row, y, out); break;
    case BG_MODE_8BIT: king_put_group_of<BG_MODE_8BIT>(b, s, column, row, y, out); break;
    case BG_MODE_YUV: king_put_group_of<BG_MODE_YUV>(b, s, column, row, y, out); break;
    default: king_put_group_of<BG_MODE_YUV_PAIRS>(b, s, column, row, y, out); break;
  }
}

// ---- The plane: main screen, sub-screen, wrap ----

static void king_draw_plane(int n, const BgLine &b, uint32_t affine_mode) {
  const KingState &k = *king;
  const Screen main = king_screen(n, k.BGSize[n] & 0xFF, k.BGBATAddr[n], k.BGCGAddr[n], affine_mode);
  // BG1-BG3's sub-screen is their main screen.
  const Screen sub = n == 0 ? king_screen(0, k.BGSize[0] >> 8, k.BG0SubBATAddr, k.BG0SubCGAddr, affine_mode)
                            : main;
  const bool wrap = (k.BGScrollMode >> n) & 1;
  const uint32_t cell_mask = n == 0 ? 0xFF : 0x7F;
  const uint32_t y = (uint32_t(k.BGYScroll[n]) + uint32_t(vce.raster_counter - FIRST_VISIBLE_LINE)) & 0xFFFF;
  const uint32_t row = (y >> 3) & cell_mask;
  const uint32_t extent_columns = main.columns > sub.columns ? main.columns : sub.columns;
  const uint32_t extent_rows = main.rows > sub.rows ? main.rows : sub.rows;
  uint32_t column = (k.BGXScroll[n] >> 3) & cell_mask;
  uint32_t *out = vce_king_line() - (k.BGXScroll[n] & 7);
  for (int g = 0; g < BG_GROUPS_PER_LINE; g++, column = (column + 1) & cell_mask, out += 8) {
    if (column < main.columns && row < main.rows) {
      king_put_group(b, main, column, row, y, out);
    } else if (wrap || (n == 0 && column < extent_columns && row < extent_rows)) {
      king_put_group(b, sub, column & (sub.columns - 1), row & (sub.rows - 1), y, out);
    }
  }
}

// After BG0's mode changed between two drawn modes without a new CG address, a 2-bit bitmap
// fetched by a single CG slot reads each line straight from the CG base, and every second group
// 7,680 words further on (inside the CG's half, like every KRAM fetch).
static bool king_rehome_applies() {
  const KingState &k = *king;
  if (k.BG0FetchRehomed || king_bg_nibble(0) != BG_MODE_2BIT) return false;
  uint32_t cg_slots = 0;
  for (uint16_t slot : k.MPROGData)
    if (!(slot & (MPROG_SLOT_NOP | MPROG_SLOT_BAT)) && mprog_slot_bg(slot) == 0) cg_slots++;
  return cg_slots == 1;
}

static void king_draw_rehomed(const BgLine &b) {
  const KingState &k = *king;
  bool width_valid;
  const uint32_t S = king_size_exponent((k.BGSize[0] >> 4) & 0xF, 10, &width_valid);
  const uint32_t T = king_size_exponent(k.BGSize[0] & 0xF, 10, nullptr);
  const uint32_t columns = (1u << S) >> 3;
  const uint32_t y = (uint32_t(k.BGYScroll[0]) + uint32_t(vce.raster_counter - FIRST_VISIBLE_LINE)) & 0xFFFF;
  const uint32_t bitmap_line = width_valid ? y & ((1u << T) - 1) : 0;
  const uint32_t half = king_bg_half(k.BGCGAddr[0]);
  const uint32_t line_address = king_bg_base(k.BGCGAddr[0]) + ((bitmap_line << S) >> 3);
  uint32_t column = (k.BGXScroll[0] >> 3) & 0xFF;
  uint32_t *out = vce_king_line() - (k.BGXScroll[0] & 7);
  for (int g = 0; g < BG_GROUPS_PER_LINE; g++, column = (column + 1) & 0xFF, out += 8) {
    if (column >= columns) continue;
    const uint32_t address = line_address + column + ((g & 1) ? REHOME_ODD_GROUP_WORDS : 0);
    const uint16_t word = king_bg_word(b.page, half, address);
    king_bg_put_group<BG_MODE_2BIT>(out, &word, b.palette, b.tag);
  }
}

// ---- Affine BG0 ----

#if defined(__SSE2__)
// king_affine_line on a bitmap with SSE2: four pixels' u, v, fetch addresses, in-word shifts and
// (without wrap) outside tests at a time, by the same masks as the scalar loop; the fetches and
// the merge with the line go one by one.
template <uint32_t MODE, bool WRAP>
static void king_affine_bitmap_sse2(const BgLine &b, const Screen &s, uint32_t X, uint32_t Y, uint32_t A,
                                    uint32_t C) {
  constexpr uint32_t BITS = BG_BITS_PER_PIXEL[MODE];
  constexpr int BITS_SHIFT = BITS == 2 ? 1 : BITS == 4 ? 2 : BITS == 8 ? 3 : 4;  // log2 of BITS
  constexpr int PIXELS_SHIFT = 4 - BITS_SHIFT;  // log2 of the pixels per word
  constexpr uint32_t PIXEL_MASK = BITS == 16 ? 0xFFFF : (1u << BITS) - 1;
  uint32_t *out = vce_king_line();
  const uint16_t *page = b.page;
  const uint32_t *const palette = b.palette;
  const uint32_t tag = b.tag;
  const uint32_t u_mask = (1u << s.width_exponent) - 1;
  const __m128i u_bits = _mm_set1_epi32(int(u_mask));
  const __m128i line_bits = _mm_set1_epi32(int(s.width_valid ? (1u << s.height_exponent) - 1 : 0));
  const __m128i line_shift = _mm_cvtsi32_si128(int(s.width_exponent) - PIXELS_SHIFT);  // times a line's words
  const __m128i base = _mm_set1_epi32(int(s.cg_base)), half = _mm_set1_epi32(int(s.cg_half));
  const __m128i half_mask = _mm_set1_epi32(int(KRAM_HALF_MASK));
  const __m128i in_word = _mm_set1_epi32(int((16u / BITS) - 1));
  const __m128i outside_u = _mm_set1_epi32(int(0xFFF8u & ~u_mask));
  const __m128i outside_v = _mm_set1_epi32(int(0xFFF8u & ~((1u << s.height_exponent) - 1)));
  __m128i xs = _mm_add_epi32(_mm_set1_epi32(int(X)), _mm_setr_epi32(0, int(A), int(2 * A), int(3 * A)));
  __m128i ys = _mm_add_epi32(_mm_set1_epi32(int(Y)), _mm_setr_epi32(0, int(C), int(2 * C), int(3 * C)));
  const __m128i step_x = _mm_set1_epi32(int(4 * A)), step_y = _mm_set1_epi32(int(4 * C));
  alignas(16) uint32_t at[4], shift[4], outside[4];
  for (int x = 0; x < LINE_PIXELS; x += 4) {
    const __m128i u = _mm_srai_epi32(xs, 8), v = _mm_srai_epi32(ys, 8);
    xs = _mm_add_epi32(xs, step_x);
    ys = _mm_add_epi32(ys, step_y);
    const __m128i line = _mm_sll_epi32(_mm_and_si128(v, line_bits), line_shift);
    const __m128i column = _mm_srli_epi32(_mm_and_si128(u, u_bits), PIXELS_SHIFT);
    const __m128i address = _mm_add_epi32(_mm_add_epi32(base, line), column);
    _mm_store_si128(reinterpret_cast<__m128i *>(at), _mm_or_si128(_mm_and_si128(address, half_mask), half));
    // The pixel's bits sit (pixels per word - 1 - its index in the word) x BITS up in the word.
    _mm_store_si128(reinterpret_cast<__m128i *>(shift), _mm_slli_epi32(_mm_andnot_si128(u, in_word), BITS_SHIFT));
    if constexpr (!WRAP)
      _mm_store_si128(reinterpret_cast<__m128i *>(outside),
                      _mm_or_si128(_mm_and_si128(u, outside_u), _mm_and_si128(v, outside_v)));
    for (int i = 0; i < 4; i++) {
      if constexpr (!WRAP) {
        if (outside[i]) continue;
      }
      const uint32_t word = page[at[i]];
      if constexpr (MODE == BG_MODE_YUV) {
        const uint32_t y = word >> 8;
        king_bg_put(out[x + i], y, y << 16 | (word & 0xF0) << 8 | (word & 0xF) << 4 | tag);
      } else {
        const uint32_t pixel = (word >> shift[i]) & PIXEL_MASK;
        king_bg_put(out[x + i], pixel, palette[pixel] | tag);
      }
    }
  }
}
#endif

// The pixel of (u, v) on BG0's main screen, fetched directly (no fetch lists, no sub-screen).
// The screen's sizes are powers of two, so its tests and column arithmetic are masks taken once
// per line: a column or row past the screen is a set bit above the size in bits 3-15 of u or v,
// and a column's words plus the pixel's word within its group are u's low bits shifted down.
template <uint32_t MODE, bool TILES, bool WRAP>
static void king_affine_line(const BgLine &b, const Screen &s, uint32_t X, uint32_t Y, uint32_t A,
                             uint32_t C) {
  constexpr uint32_t K = BG_GROUP_WORDS[MODE];
  // log2 of the pixels per word: a pixel's word in the line is its offset shifted by it.
  constexpr uint32_t PIXELS_SHIFT = MODE == BG_MODE_2BIT ? 3 : MODE == BG_MODE_4BIT ? 2 : MODE == BG_MODE_8BIT ? 1 : 0;
  // Locals, not the records: the stores to the line could alias them and force reloads.
  uint32_t *out = vce_king_line();
  const uint16_t *page = b.page;
  const uint32_t *const line_palette = b.palette;
  const uint32_t u_mask = (1u << s.width_exponent) - 1;
  const uint32_t outside_u = 0xFFF8u & ~u_mask, outside_v = 0xFFF8u & ~((1u << s.height_exponent) - 1);
  const uint32_t line_mask = s.width_valid ? (1u << s.height_exponent) - 1 : 0;
  const uint32_t line_words = (1u << s.width_exponent) >> PIXELS_SHIFT;  // a bitmap line's words
  const uint32_t row_mask = s.width_valid ? s.rows - 1 : 0;
  const uint32_t columns = s.columns, column_mask = columns - 1;
  const uint32_t bat_half = s.bat_half, bat_base = s.bat_base;
  const uint32_t cg_half = s.cg_half, cg_base = s.cg_base, tag = b.tag;
#if defined(__SSE2__)
  if constexpr (!TILES) {
    if (king_bg_vector_groups) {
      king_affine_bitmap_sse2<MODE, WRAP>(b, s, X, Y, A, C);
      return;
    }
  }
#endif
  for (int x = 0; x < LINE_PIXELS; x++, X += A, Y += C) {
    // The 32-bit sums are 8.8 fixed point; the shift reads them as signed.
    const uint32_t u = uint32_t(int32_t(X) >> 8), v = uint32_t(int32_t(Y) >> 8);
    if constexpr (!WRAP) {
      if ((u & outside_u) | (v & outside_v)) continue;
    }
    const uint32_t p = u & 7;
    uint32_t address;
    const uint32_t *palette = line_palette;
    if constexpr (TILES) {
      const uint32_t column = (u >> 3) & column_mask, row = (v >> 3) & row_mask;
      const uint16_t entry = king_bg_word(page, bat_half, bat_base + row * columns + column);
      address = (entry & 0xFFFu) * 8 * K + (v & 7) * K + (p >> PIXELS_SHIFT);
      palette = king_bg_group_palette(line_palette, MODE, entry >> 12);
    } else {
      address = (v & line_mask) * line_words + ((u & u_mask) >> PIXELS_SHIFT);
    }
    const uint32_t word = king_bg_word(page, cg_half, cg_base + address);
    if constexpr (MODE == BG_MODE_YUV) {
      const uint32_t y = word >> 8;
      king_bg_put(out[x], y, y << 16 | (word & 0xF0) << 8 | (word & 0xF) << 4 | tag);
    } else {
      uint32_t pixel;
      if constexpr (MODE == BG_MODE_2BIT) pixel = (word >> ((7 - p) * 2)) & 3;
      else if constexpr (MODE == BG_MODE_4BIT) pixel = (word >> ((3 - (p & 3)) * 4)) & 0xF;
      else pixel = (word >> ((~p & 1) * 8)) & 0xFF;
      king_bg_put(out[x], pixel, palette[pixel] | tag);
    }
  }
}

using AffineLine = void (*)(const BgLine &, const Screen &, uint32_t, uint32_t, uint32_t, uint32_t);
template <uint32_t MODE>
static constexpr AffineLine AFFINE_OF[2][2] = {
    {king_affine_line<MODE, false, false>, king_affine_line<MODE, false, true>},
    {king_affine_line<MODE, true, false>, king_affine_line<MODE, true, true>},
};
static constexpr const AffineLine (*AFFINE_LINES[5])[2] = {
    nullptr, AFFINE_OF<BG_MODE_2BIT>, AFFINE_OF<BG_MODE_4BIT>, AFFINE_OF<BG_MODE_8BIT>,
    AFFINE_OF<BG_MODE_YUV>,
};

static inline uint32_t sign_extend_11(uint32_t value) { return ((value & 0x7FF) ^ 0x400) - 0x400; }

// X and Y start at the centre plus the matrix times the distance of the line's first pixel from
// the centre, and step by A and C per pixel. The sums are taken modulo 2^32: large registers and
// scrolls overflow 32 bits, and the wrapped result is the one the hardware's adders give.
static void king_draw_affine(const BgLine &b) {
  const KingState &k = *king;
  const Screen s = king_screen(0, k.BGSize[0] & 0xFF, k.BGBATAddr[0], k.BGCGAddr[0], 1);
  const uint32_t cx = uint32_t(int32_t(k.BGAffinCenterX)), cy = uint32_t(int32_t(k.BGAffinCenterY));
  const uint32_t dx = sign_extend_11(k.BGXScroll[0]) - cx;
  const uint32_t dy = sign_extend_11(k.BGYScroll[0]) + uint32_t(vce.raster_counter - FIRST_VISIBLE_LINE) - cy;
  const uint32_t A = uint32_t(int32_t(k.BGAffinA)), B = uint32_t(int32_t(k.BGAffinB));
  const uint32_t C = uint32_t(int32_t(k.BGAffinC)), D = uint32_t(int32_t(k.BGAffinD));
  const uint32_t X = cx * 256u + A * dx + B * dy;
  const uint32_t Y = cy * 256u + C * dx + D * dy;
  const bool wrap = k.BGScrollMode & 1;
  AFFINE_LINES[b.mode][b.tiles][wrap](b, s, X, Y, A, C);
}

// ---- Entry ----

void king_draw_bg(int n) {
  const uint32_t nibble = king_bg_nibble(n);
  BgLine b;
  b.page = king_page(PAGE_BG);
  b.mode = nibble & 7;
  b.tiles = (nibble & BG_MODE_TILES) != 0;
  b.palette = king_bg_palette(n);
  b.tag = king_bg_tag(n);
  if (b.mode < BG_MODE_2BIT || b.mode > BG_MODE_YUV_PAIRS) return;
  const uint32_t affine_mode = (n == 0 && (king->priority & PRIORITY_BG0_AFFINE)) ? 1 : 0;
  // The affine transform fetches pixel by pixel, so the per-group rehome offset has no place in it.
  if (affine_mode && b.mode <= BG_MODE_YUV) {
    king_draw_affine(b);
  } else if (n == 0 && king_rehome_applies()) {
    king_draw_rehomed(b);
  } else {
    king_draw_plane(n, b, affine_mode);
  }
}
