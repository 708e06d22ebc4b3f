// HuC6273: colour words (RGB 4:4:4 or palette-coded), light shading and texel fetch.
#include "gpu3d/huc6273_colour.h"

#include <algorithm>
#include <cmath>

#include "gpu3d/huc6273_internal.h"
#include "video/vce.h"

namespace {

// Turns 12-bit colour words and 9-bit palette indices into ARGB pixels, plain or lit by a factor.
// Palette-coded words pass through the format mask, which picks the index bits, and then through
// the VCE palette. Mask and mode are read from the registers at each call, so a register write
// changes later conversions and leaves finished pixels alone.
constexpr uint16_t PE3_RGB444 = 0x0400;
constexpr uint16_t DEFAULT_FORMAT_MASK = 0xFC7;
}  // namespace

uint32_t huc6273_format_mask() {
  const uint16_t mask = huc.PE[7];
  return mask ? mask & 0xFFFu : DEFAULT_FORMAT_MASK;
}

// Packs the masked bits from low to high without gaps. With mask 0xFC7, word bits 6-11 land in
// index bits 3-8, so 0x0C5 gives 0x1D.
uint32_t huc6273_gather(uint32_t word) {
  const uint32_t mask = huc6273_format_mask();
  uint32_t index = 0;
  uint32_t k = 0;
  for (uint32_t bit = 0; bit < 12; bit++) {
    if (!(mask >> bit & 1)) continue;
    index |= (word >> bit & 1) << k;
    k++;
  }
  return index & 0x1FF;
}

uint32_t huc6273_spread(uint32_t value) {
  const uint32_t mask = huc6273_format_mask();
  uint32_t word = 0;
  uint32_t k = 0;
  for (uint32_t bit = 0; bit < 12; bit++) {
    if (!(mask >> bit & 1)) continue;
    word |= (value >> k & 1) << bit;
    k++;
  }
  return word;
}

bool huc6273_palette_mode() { return (huc.TE[255] & 1) && !(huc.PE[3] & PE3_RGB444); }

uint32_t huc6273_rgb444_to_argb(uint32_t c) {
  return huc6273_channels(((c >> 8) & 15) * 0x11, ((c >> 4) & 15) * 0x11, (c & 15) * 0x11);
}

uint32_t huc6273_colour_to_argb(uint16_t c) {
  if (!huc6273_palette_mode()) return huc6273_rgb444_to_argb(c);
  return vce_palette_to_argb(huc6273_gather(c));
}

uint32_t huc6273_shade_colour(uint16_t c, float f) {
  return huc6273_highlight(huc6273_shade_rgb444(c, f), f);
}

// Scales the topmost field of the word and keeps the bits below it; a mask outside these four
// returns the word unlit.
uint16_t huc6273_scale_colour(uint16_t c, float f) {
  uint32_t shift, width;
  switch (huc6273_format_mask()) {
    case 0xFC7: shift = 6; width = 6; break;
    case 0xF8F: shift = 7; width = 5; break;
    case 0xF1F: shift = 8; width = 4; break;
    case 0xE3F: shift = 9; width = 3; break;
    default: return c & 0xFFF;
  }
  const float e = f < 0.0f ? 0.0f : huc6273_clamp_factor(f, 2.0f);
  // Factors below 1 are bent downwards: 0.5 becomes 0.5 x 0.89 = 0.445, so a field of 40 ends as
  // 18. At 1 both branches agree.
  const float k = e < 1.0f ? e * (e * 0.22f + 0.78f) : e;
  const uint32_t max = (1u << width) - 1;
  const uint32_t field = (c >> shift) & max;
  const uint32_t scaled = uint32_t(huc6273_round_clamped(k * float(field), 0, int32_t(max)));
  return uint16_t((c & ~(max << shift)) | scaled << shift);
}

uint32_t huc6273_pack_colour_index(uint16_t c, float f) {
  uint32_t word = c & 0xFFF;
  if (f != 1.0f) {
    const uint32_t n = uint32_t(__builtin_popcount(huc6273_format_mask() & 0xFC0));
    if (n > 0) {
      const uint32_t shift = 12 - n, max = (1u << n) - 1;
      const uint32_t field = (word >> shift) & max;
      const float scaled = float(field) * (f > 0.0f ? f : 0.0f);
      // Truncation toward zero, limited to the field.
      const uint32_t kept = !(scaled < float(max)) ? max : uint32_t(scaled);
      word = (word & ~(max << shift)) | kept << shift;
    }
  }
  return vce_palette_to_argb(huc6273_gather(word));
}

// In the first case bits 4-8 are a brightness level and the low four bits stay: 0x185 at 0.5 has
// level 24 x 0.205, rounded to 5, giving index 0x55. Otherwise the palette's colour is scaled by
// channel, up to 1.5.
uint32_t huc6273_shade_palette_index(uint32_t p, float f) {
  if ((huc.TE[255] & 1) && (huc.PE[3] & 0x420) == 0x20 && (p & 0x100)) {
    float b = huc6273_clamp_factor(f, 2.0f);
    if (b < 1.0f) b = b * b * 0.82f;
    const int32_t level = huc6273_round_clamped(b * float((p >> 4) & 0x1F), 0, 31);
    return vce_palette_to_argb(uint32_t(level) << 4 | (p & 0xF));
  }
  const float s = huc6273_clamp_factor(f, 1.5f);
  const uint32_t c = vce_palette_to_argb(p & 0x1FF);
  return huc6273_channels(huc6273_round_clamped(s * float((c >> 16) & 0xFF), 0, 255),
                          huc6273_round_clamped(s * float((c >> 8) & 0xFF), 0, 255),
                          huc6273_round_clamped(s * float(c & 0xFF), 0, 255));
}

uint32_t huc6273_fetch_texel(float u, float v) {
  const uint32_t bank = huc.PE[0] & 0x1F;
  const uint32_t address = huc6273_texel_address(u, v);
  if (huc.TextureUnpackedValid[bank][address]) return huc.TextureUnpacked[bank][address] & 0x1FF;
  if (huc.TextureValid[bank][address]) return huc.Texture[bank][address] & 0x1FF;
  return 0;
}

