// Mouse movement: the cursor's position in the window, sampled once per frame, becomes the
// movement since the last sample. The cursor is not captured, so movement stops at the screen edge.
#pragma once

#include <cstdint>

struct MouseTracker {
  bool taken;  // a position has been sampled since the last reset
  int32_t last_x, last_y;
  int32_t dx, dy;  // the movement of the last sample, right and down positive
};

// Forgets the position and the movement; the next sample reports no movement.
void mouse_tracker_reset(MouseTracker &tracker);
void mouse_tracker_sample(MouseTracker &tracker, int32_t x, int32_t y);
