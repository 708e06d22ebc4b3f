// Frame pictures as PNG files: the displayed columns of the 512 x 240 frame surface.
#pragma once

#include <cstdint>

// The columns of each row that a frame shows: its source width, 256 when the frame reported
// none, at most the surface's 512.
int picture_displayed_width(int32_t source_width);

// Writes rows 0-239 of the surface, the first `width` pixels of each, as 8-bit RGB.
// On failure returns false with a one-line reason in `reason`.
bool picture_write_png(const char *path, const uint32_t *surface, int width, char *reason,
                       int reason_size);
