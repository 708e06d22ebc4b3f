// VCE. Placeholder until the VCE lands: registers read 0, colours are black.
#include "video/vce.h"

uint16_t vce_read(uint32_t) { return 0; }
void vce_write(uint32_t, uint16_t) {}
uint32_t vce_palette_to_argb(uint32_t) { return 0xFF000000u; }
