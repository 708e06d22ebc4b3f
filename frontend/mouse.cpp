// Mouse movement between per-frame cursor samples.
#include "frontend/mouse.h"

void mouse_tracker_reset(MouseTracker &tracker) { tracker = MouseTracker{}; }

void mouse_tracker_sample(MouseTracker &tracker, int32_t x, int32_t y) {
  if (tracker.taken) {
    tracker.dx = x - tracker.last_x;
    tracker.dy = y - tracker.last_y;
  } else {
    // The first sample has no earlier position to subtract; using the zeroed one would report a
    // jump from the window's corner.
    tracker.dx = tracker.dy = 0;
    tracker.taken = true;
  }
  tracker.last_x = x;
  tracker.last_y = y;
}
