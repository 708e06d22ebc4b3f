// The picture shown in the main window's client area: the left source-width columns of the
// 512 x 240 frame surface, scaled into the rectangle the layout gives, black around it.
#pragma once

#include <cstdint>

struct PlatformPictureRect {
  int x, y, width, height;
};

// The layout: where the picture goes in a client area of the given size for a source of the
// given width. Called at every paint, so a resize is laid out afresh.
using PlatformLayoutFunction = PlatformPictureRect (*)(int client_width, int client_height, int source_width);

// The frame surface: 512 x 240 pixels 0xFF000000 | R << 16 | G << 8 | B, 512 pixels a row. It is
// read at each paint, never copied; null shows black.
void platform_video_set_surface(const uint32_t *pixels);
// Without a layout the picture fills the client area.
void platform_video_set_layout(PlatformLayoutFunction layout);
// Asks for a repaint showing the surface's left source_width columns (clamped to 1..512),
// nearest-neighbour or smoothed.
void platform_video_present(int source_width, bool smooth);
// Number of paints done so far (tests wait on it).
uint64_t platform_video_paint_count();
