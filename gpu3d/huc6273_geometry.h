// HuC6273: the geometry stage's entry points for the four drawing opcodes, and its vertex
// transform and lighting.
#pragma once

#include <cstdint>

struct HuC6273Vertex;

void huc6273_draw_strips(uint32_t sub, const uint16_t *operands, uint32_t count);
void huc6273_draw_triangles(uint32_t sub, const uint16_t *operands, uint32_t count);
void huc6273_draw_lines(uint32_t sub, const uint16_t *operands, uint32_t count, bool segments);

HuC6273Vertex huc6273_transform_vertex(int16_t x, int16_t y, int16_t z, uint16_t colour, uint16_t u,
                                       uint16_t v);
// Reads the three normal words at position into a light factor and advances the position;
// false, consuming nothing, when fewer than three words remain.
bool huc6273_light_normal(const uint16_t *operands, uint32_t count, uint32_t &position,
                          float *factor);
// The specular term of light 0 or 1 for the rotated, normalised normal.
float huc6273_specular(int light, const float *rotated_normal);
