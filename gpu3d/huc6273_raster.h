// HuC6273: the transformed vertex and the rasteriser's entry points the geometry stage calls.
#pragma once

#include <cstdint>

struct HuC6273Vertex {
  float x, y, z, w;  // clip coordinates
  float sx, sy;      // screen position after the division by w and the viewport
  int32_t isx, isy;  // the screen position rounded to nearest
  float zw;          // z / w
  int32_t depth;     // z / w x 32768, rounded; larger is nearer
  uint16_t colour;
  float u, v;   // texel units
  float light;  // light factor, 1.0 without a normal
};

// Divides by w and maps through the viewport (TE[75]-TE[81], 0 selecting the defaults); fills the
// screen fields, z/w and depth, all 0 when w is not positive.
void huc6273_project(HuC6273Vertex &v);

void huc6273_draw_triangle(const HuC6273Vertex &p, const HuC6273Vertex &q, const HuC6273Vertex &r,
                           bool textured, bool swapped);
void huc6273_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour);

// Textured rows outside the palette mode go four pixels at a time where the host has SSE2 (on, the
// default) or pixel by pixel (off); both give the same pixels. For the test comparing the two.
void huc6273_use_vector_spans(bool on);
