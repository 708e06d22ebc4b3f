// HuC6273: the geometry stage's entry points for the four drawing opcodes.
#pragma once

#include <cstdint>

void huc6273_draw_strips(uint32_t sub, const uint16_t *operands, uint32_t count);
void huc6273_draw_triangles(uint32_t sub, const uint16_t *operands, uint32_t count);
void huc6273_draw_lines(uint32_t sub, const uint16_t *operands, uint32_t count, bool segments);
