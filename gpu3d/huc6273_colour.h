// HuC6273: colour words, light shading and texel fetch, for the chip's own drawing files.
#pragma once

#include <cstdint>

// The colour format mask: PE[7] & 0xFFF, or 0xFC7 when PE[7] is 0.
uint32_t huc6273_format_mask();
// The 9-bit palette index formed from the word's bits at the mask's set positions.
uint32_t huc6273_gather(uint32_t word);
// The reverse of gather: the value's bits placed at the mask's set positions.
uint32_t huc6273_spread(uint32_t value);
// TE[255] bit 0 set and PE[3] bit 10 clear.
bool huc6273_palette_mode();

uint32_t huc6273_colour_to_argb(uint16_t c);
uint32_t huc6273_shade_rgb444(uint16_t c, float f);
uint32_t huc6273_highlight(uint32_t p, float f);
uint32_t huc6273_shade_colour(uint16_t c, float f);
uint16_t huc6273_scale_colour(uint16_t c, float f);
uint32_t huc6273_pack_colour_index(uint16_t c, float f);
uint32_t huc6273_shade_texel(uint16_t t, float f);
uint32_t huc6273_shade_palette_index(uint32_t p, float f);
// floorf of x as an integer; values beyond the 32-bit range are held to it, NaN counts as 0.
int32_t huc6273_floor_to_int(float x);
// ((floor(v) + TE[88]) & 0xFF) << 8 | ((floor(u) + TE[86]) & 0xFF).
uint32_t huc6273_texel_address(float u, float v);
uint32_t huc6273_fetch_texel(float u, float v);
// Gives a pixel and true, or false when the texel is missing or transparent.
bool huc6273_sample_texture(uint32_t bank, uint32_t address, bool unpacked, float f,
                            bool transparency_test, uint32_t *pixel);
