// The picture shown in the main window's client area: the left source-width columns of the
// 512 x 240 frame surface, scaled into the rectangle of the scale mode (frontend/layout.h),
// black around it.
#pragma once

#include <cstdint>

struct Scaling;

// The frame surface: 512 x 240 pixels 0xFF000000 | R << 16 | G << 8 | B, 512 pixels a row. It is
// read at each paint, never copied; null shows black.
void platform_video_set_surface(const uint32_t *pixels);
// Asks for a repaint showing the surface's left source_width columns (clamped as the layout
// clamps it) laid out and filtered by the scaling. The layout is taken afresh at every paint, so
// a resize shows the picture in its new place at once.
void platform_video_present(int32_t source_width, const Scaling &scaling);
// Number of paints done so far (tests wait on it).
uint64_t platform_video_paint_count();
