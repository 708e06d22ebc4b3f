// KING background pixels: the register fields both drawing paths read, and the decoding of one
// 8-pixel group of background words into LayerPixels.
#pragma once

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "video/king_internal.h"
#include "video/vce_internal.h"

// bgmode nibble: bits 0-2 the mode, bit 3 tiles (BAT and CG) instead of a bitmap.
constexpr uint32_t BG_MODE_2BIT = 1, BG_MODE_4BIT = 2, BG_MODE_8BIT = 3, BG_MODE_YUV = 4,
                   BG_MODE_YUV_PAIRS = 5;
constexpr uint32_t BG_MODE_TILES = 0x8;
// Words of one 8-pixel group and bits per pixel, by mode (0 and 6-7 are not drawn).
constexpr uint32_t BG_GROUP_WORDS[8] = {0, 1, 2, 4, 8, 8, 0, 0};
constexpr uint32_t BG_BITS_PER_PIXEL[8] = {0, 2, 4, 8, 16, 16, 0, 0};

constexpr uint16_t MPROG_SLOT_NOP = 0x100;
constexpr uint16_t MPROG_SLOT_AFFINE = 0x20;
constexpr uint16_t MPROG_SLOT_BAT = 0x10;
constexpr uint16_t MPROG_SLOT_TILE_CG = 0x08;
constexpr uint16_t MPROG_SLOT_CG_INDEX = 0x07;
constexpr uint16_t MPROG_RUNNING_BIT = 0x1;
inline uint32_t mprog_slot_bg(uint16_t slot) { return (slot >> 6) & 3; }

constexpr uint16_t PRIORITY_BG0_AFFINE = 0x1000;

inline uint32_t king_bg_nibble(int n) { return (king->bgmode >> (4 * n)) & 0xF; }
inline uint32_t king_bg_tag(int n) { return uint32_t(n + 1) << LAYER_TAG_SHIFT; }
// The palette cache from BG n's byte of the latched palette offsets: BG0 and BG1 in offset 1,
// BG2 and BG3 in offset 2, the lower-numbered background in the low byte.
inline const uint32_t *king_bg_palette(int n) {
  const uint16_t offsets = vce.rc_palette_offset[1 + (n >> 1)];
  return vce.palette_cache + 2 * ((n & 1) ? offsets >> 8 : offsets & 0xFF);
}
// A KRAM base address byte: bits 0-7 times 1,024 words, bit 7 choosing the 128K-word half.
inline uint32_t king_bg_half(uint8_t address_byte) { return uint32_t(address_byte & 0x80) << 10; }
inline uint32_t king_bg_base(uint8_t address_byte) { return uint32_t(address_byte & 0x7F) << 10; }
// A fetch inside one half: the offset wraps there.
inline uint16_t king_bg_word(const uint16_t *page, uint32_t half, uint32_t address) {
  return page[half | (address & KRAM_HALF_MASK)];
}

// Stores an opaque pixel; a zero one leaves the entry. By mask, not branch: picture data makes
// the choice unpredictable.
inline void king_bg_put(uint32_t &entry, uint32_t opaque, uint32_t pixel) {
  const uint32_t keep = uint32_t(opaque == 0) - 1u;
  entry = (pixel & keep) | (entry & ~keep);
}

// Whether the palette modes' groups go through their SSE2 form where the host has it (on by
// default; see king_use_vector_groups).
extern bool king_bg_vector_groups;

#if defined(__SSE2__)
// A palette-mode group with SSE2: each 16-bit lane holds the word of its pixel, multiplied so the
// pixel's bits reach the top of the lane and shifted down; the palette reads go one by one, the
// zero test and the merge with the line go eight lanes at a time.
template <uint32_t MODE>
inline void king_bg_put_group_sse2(uint32_t *out, const uint16_t *w, const uint32_t *palette, uint32_t tag) {
  __m128i index;
  if constexpr (MODE == BG_MODE_2BIT) {
    const __m128i scale = _mm_setr_epi16(1, 4, 16, 64, 256, 1024, 4096, 16384);
    index = _mm_srli_epi16(_mm_mullo_epi16(_mm_set1_epi16(short(w[0])), scale), 14);
  } else if constexpr (MODE == BG_MODE_4BIT) {
    const __m128i pair = _mm_cvtsi32_si128(int(uint32_t(w[0]) | uint32_t(w[1]) << 16));
    const __m128i words = _mm_unpacklo_epi32(_mm_unpacklo_epi16(pair, pair), _mm_unpacklo_epi16(pair, pair));
    const __m128i scale = _mm_setr_epi16(1, 16, 256, 4096, 1, 16, 256, 4096);
    index = _mm_srli_epi16(_mm_mullo_epi16(words, scale), 12);
  } else {
    static_assert(MODE == BG_MODE_8BIT);
    const __m128i four = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(w));
    const __m128i scale = _mm_setr_epi16(1, 256, 1, 256, 1, 256, 1, 256);
    index = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi16(four, four), scale), 8);
  }
  const __m128i tags = _mm_set1_epi32(int(tag));
  const __m128i colours[2] = {
      _mm_or_si128(_mm_setr_epi32(int(palette[_mm_extract_epi16(index, 0)]), int(palette[_mm_extract_epi16(index, 1)]),
                                  int(palette[_mm_extract_epi16(index, 2)]), int(palette[_mm_extract_epi16(index, 3)])),
                   tags),
      _mm_or_si128(_mm_setr_epi32(int(palette[_mm_extract_epi16(index, 4)]), int(palette[_mm_extract_epi16(index, 5)]),
                                  int(palette[_mm_extract_epi16(index, 6)]), int(palette[_mm_extract_epi16(index, 7)])),
                   tags)};
  const __m128i clear = _mm_cmpeq_epi16(index, _mm_setzero_si128());
  const __m128i clears[2] = {_mm_unpacklo_epi16(clear, clear), _mm_unpackhi_epi16(clear, clear)};
  __m128i *line = reinterpret_cast<__m128i *>(out);
  for (int half = 0; half < 2; half++) {
    const __m128i old = _mm_loadu_si128(line + half);
    _mm_storeu_si128(line + half, _mm_or_si128(_mm_and_si128(clears[half], old),
                                               _mm_andnot_si128(clears[half], colours[half])));
  }
}
#endif

// One group of pixels from its words; a zero pixel (a zero Y in the YUV modes) leaves the line
// entry as it is. palette already includes the tile's palette number in modes 1 and 2.
template <uint32_t MODE>
inline void king_bg_put_group(uint32_t *out, const uint16_t *w, const uint32_t *palette, uint32_t tag) {
#if defined(__SSE2__)
  if constexpr (MODE == BG_MODE_2BIT || MODE == BG_MODE_4BIT || MODE == BG_MODE_8BIT) {
    if (king_bg_vector_groups) {
      king_bg_put_group_sse2<MODE>(out, w, palette, tag);
      return;
    }
  }
#endif
  if constexpr (MODE == BG_MODE_2BIT) {
    for (int i = 0; i < 8; i++) {
      const uint32_t p = (w[0] >> (14 - 2 * i)) & 3;
      king_bg_put(out[i], p, palette[p] | tag);
    }
  } else if constexpr (MODE == BG_MODE_4BIT) {
    for (int i = 0; i < 8; i++) {
      const uint32_t p = (w[i >> 2] >> (12 - 4 * (i & 3))) & 0xF;
      king_bg_put(out[i], p, palette[p] | tag);
    }
  } else if constexpr (MODE == BG_MODE_8BIT) {
    for (int i = 0; i < 8; i++) {
      const uint32_t p = (i & 1) ? w[i >> 1] & 0xFF : w[i >> 1] >> 8;
      king_bg_put(out[i], p, palette[p] | tag);
    }
  } else if constexpr (MODE == BG_MODE_YUV) {
    for (int i = 0; i < 8; i++) {
      const uint32_t y = w[i] >> 8;
      king_bg_put(out[i], y, y << 16 | uint32_t(w[i] & 0xF0) << 8 | uint32_t(w[i] & 0xF) << 4 | tag);
    }
  } else {
    static_assert(MODE == BG_MODE_YUV_PAIRS);
    for (int i = 0; i < 4; i++) {
      const uint32_t w0 = w[2 * i], uv = w[2 * i + 1];
      const uint32_t left = w0 >> 8, right = w0 & 0xFF;
      king_bg_put(out[2 * i], left, left << 16 | uv | tag);
      king_bg_put(out[2 * i + 1], right, right << 16 | uv | tag);
    }
  }
}

// The palette of a group: tiles in modes 1 and 2 add their palette number (4 or 16 colours).
inline const uint32_t *king_bg_group_palette(const uint32_t *palette, uint32_t mode, uint32_t number) {
  return palette + (mode == BG_MODE_2BIT ? number * 4 : mode == BG_MODE_4BIT ? number * 16 : 0);
}
