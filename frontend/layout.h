// Picture layout: where the console's picture goes in the window's client area for each scale
// mode, and the scaling settings with their ranges.
#pragma once

#include <cstdint>

constexpr int32_t LAYOUT_SOURCE_HEIGHT = 240;
constexpr int32_t LAYOUT_DEFAULT_SOURCE_WIDTH = 256;
constexpr int32_t LAYOUT_MAX_SOURCE_WIDTH = 512;

enum ScaleMode : int32_t {
  SCALE_MODE_FIXED = 0,    // the window scale, centred; a smaller window shows the middle
  SCALE_MODE_STRETCH = 1,  // the whole client area
  SCALE_MODE_ASPECT = 2,   // 4:3 whatever the source width, centred
  SCALE_MODE_INTEGER = 3,  // the largest whole multiple that fits, at least 1
};

struct Scaling {
  int32_t scale;  // 1-6
  int32_t mode;   // ScaleMode
  bool smooth;    // filtered rather than nearest-neighbour scaling
};

struct LayoutRect {
  int32_t x, y, width, height;
};

// Scale clamped to 1..6, a mode of 4 or more (or below 0) becomes 0.
Scaling layout_scaling(int32_t scale, int32_t mode, bool smooth);
// A source width of 0 or less counts as 256, above 512 as 512.
int32_t layout_source_width(int32_t width);
// The picture rectangle in a client area of width x height; false (nothing to draw) when either
// is 0 or less.
bool layout_picture(int32_t client_width, int32_t client_height, int32_t source_width,
                    const Scaling &scaling, LayoutRect &picture);
// The client size that shows the picture at a whole scale (clamped to 1..6).
void layout_client_size_for_scale(int32_t scale, int32_t source_width, int32_t &width, int32_t &height);
// The parts of the client area outside the picture, each only when not empty: above, below, left
// and right of it. Returns how many were written into borders (at most 4).
int layout_borders(int32_t client_width, int32_t client_height, const LayoutRect &picture,
                   LayoutRect borders[4]);
