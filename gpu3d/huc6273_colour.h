// HuC6273: colour words, light shading and texel fetch, for the chip's own drawing files.
#pragma once

#include <algorithm>
#include <cstdint>

#include "gpu3d/huc6273_internal.h"
#include "video/vce.h"

// The colour format mask: PE[7] & 0xFFF, or 0xFC7 when PE[7] is 0.
uint32_t huc6273_format_mask();
// The 9-bit palette index formed from the word's bits at the mask's set positions.
uint32_t huc6273_gather(uint32_t word);
// The reverse of gather: the value's bits placed at the mask's set positions.
uint32_t huc6273_spread(uint32_t value);
// TE[255] bit 0 set and PE[3] bit 10 clear.
bool huc6273_palette_mode();

uint32_t huc6273_colour_to_argb(uint16_t c);
uint32_t huc6273_shade_colour(uint16_t c, float f);
uint16_t huc6273_scale_colour(uint16_t c, float f);
uint32_t huc6273_pack_colour_index(uint16_t c, float f);
uint32_t huc6273_shade_palette_index(uint32_t p, float f);
uint32_t huc6273_fetch_texel(float u, float v);

// The per-pixel routines, inline for the rasteriser's inner loop.

inline uint32_t huc6273_channels(int32_t r, int32_t g, int32_t b) {
  return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// A light factor held to 0 … hi; NaN counts as 0.
inline float huc6273_clamp_factor(float f, float hi) {
  if (!(f >= 0.0f)) return 0.0f;
  return f > hi ? hi : f;
}

// Each 4-bit channel n becomes min(15, lrintf(f x n)) with f held to 0 … 2, then n x 0x11. The
// products lie in 0 … 30, so rounding the three at once (to nearest even, as lrintf) is the same.
inline uint32_t huc6273_shade_rgb444(uint16_t c, float f) {
  f = huc6273_clamp_factor(f, 2.0f);
#if defined(__SSE2__)
  const __m128i channels = _mm_cvtps_epi32(_mm_mul_ps(
      _mm_set1_ps(f), _mm_set_ps(0.0f, float((c >> 8) & 15), float((c >> 4) & 15), float(c & 15))));
  const __m128i held = _mm_min_epi16(channels, _mm_set1_epi32(15));
  const int32_t b = _mm_cvtsi128_si32(held), g = _mm_extract_epi16(held, 2),
                r = _mm_extract_epi16(held, 4);
#else
  const int32_t r = huc6273_round_clamped(f * float((c >> 8) & 15), 0, 15);
  const int32_t g = huc6273_round_clamped(f * float((c >> 4) & 15), 0, 15);
  const int32_t b = huc6273_round_clamped(f * float(c & 15), 0, 15);
#endif
  return huc6273_channels(r * 0x11, g * 0x11, b * 0x11);
}

// Lit pixels that are bright (77R + 150G + 29B above 38,399) and nearly grey (channels within 58)
// are brightened a little.
__attribute__((always_inline)) inline uint32_t huc6273_highlight(uint32_t p, float f) {
  const int32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
  const int32_t hi = std::max({r, g, b}), lo = std::min({r, g, b});
  if (77 * r + 150 * g + 29 * b <= 38399 || hi - lo > 58) return p;
  float s = (f > 0.25f ? f : 0.25f) * 0.85f + 0.15f;
  if (!(s <= 1.04f) || f > 1.12f) s = 1.04f;
  return huc6273_channels(huc6273_round_clamped(s * float(r), 0, 255),
                          huc6273_round_clamped(s * float(g), 0, 255),
                          huc6273_round_clamped(s * float(b), 0, 255));
}

// ((floor(v) + TE[88]) & 0xFF) << 8 | ((floor(u) + TE[86]) & 0xFF).
inline uint32_t huc6273_texel_address(float u, float v) {
  const uint32_t uu = (uint32_t(huc6273_floor_to_int(u)) + huc.TE[86]) & 0xFF;
  const uint32_t vv = (uint32_t(huc6273_floor_to_int(v)) + huc.TE[88]) & 0xFF;
  return vv << 8 | uu;
}

inline uint32_t huc6273_shade_texel(uint16_t t, float f) {
  if (huc.PE[3] & 0x0400) return huc6273_highlight(huc6273_shade_rgb444(t, f), f);
  return huc6273_highlight(vce_palette_to_argb(huc6273_gather(huc6273_scale_colour(t, f))), f);
}

// Gives a pixel and true, or false when the texel is missing or transparent.
inline bool huc6273_sample_texture(uint32_t bank, uint32_t address, bool unpacked, float f,
                                   bool transparency_test, uint32_t *pixel) {
  bank &= 0x1F;
  address &= 0xFFFF;
  if (unpacked) {
    if (!huc.TextureUnpackedValid[bank][address]) return false;
    const uint16_t x = huc.TextureUnpacked[bank][address];
    if (x & 0x8000) return false;
    if (transparency_test && (x & 0x1FF) == 0) return false;
    const bool colour_word =
        (x & 0x7E00) != 0 || (huc.TE[90] == 0xC01 && bank == 1 && (huc.TE[255] & 1));
    *pixel = !(huc.PE[3] & 0x0400) && colour_word ? huc6273_shade_texel(x, f)
                                                  : huc6273_shade_palette_index(x, f);
    return true;
  }
  if (!huc.TextureValid[bank][address]) return false;
  const uint16_t w = huc.Texture[bank][address];
  if (transparency_test) {
    if ((huc.PE[3] & 0x0400) ? (w & 0xFFF) == 0 : huc6273_gather(w) == 0) return false;
  }
  *pixel = huc6273_shade_texel(w, f);
  return true;
}
