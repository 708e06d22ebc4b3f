// VCE: palette, layer priorities, chroma keys and the colour tables used when lines are mixed.
#pragma once

#include <cstdint>

uint16_t vce_read(uint32_t address);
void vce_write(uint32_t address, uint16_t value);
uint32_t vce_palette_to_argb(uint32_t index);
