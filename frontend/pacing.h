// Frame pacing at 59.94 frames a second over an injected clock and sleep, and the LaunchBox exit
// gesture's three-second hold.
#pragma once

#include <cstdint>

// The clock counts ticks of frequency per second; sleep_ms sleeps for at least that many ms.
struct PacingClock {
  void *context;
  int64_t (*now)(void *context);
  void (*sleep_ms)(void *context, int64_t ms);
  int64_t frequency;
};

struct Pacing {
  int64_t deadline;  // clock value the next frame waits for; 0 restarts pacing at the next frame
};

// Ticks per frame: the frequency divided by 59.94, truncated (166,833 at 10 MHz).
int64_t pacing_period(int64_t frequency);
// Called before each frame: waits until the deadline (sleeping for all but the last millisecond,
// then reading the clock until it is reached) and advances it by one period, or restarts it at the
// time of the call when the loop has fallen more than four periods behind.
void pacing_wait_frame(Pacing &pacing, const PacingClock &clock);
// Starts pacing afresh (every boot or load).
void pacing_reset(Pacing &pacing);

constexpr int64_t LAUNCHBOX_HOLD_SECONDS = 3;

struct LaunchboxHold {
  bool tracking;
  int64_t start;
};

// One frame's test of RUN and SELECT held together (by either player): true while the hold is
// being tracked; quit becomes true once it has lasted three seconds. Releasing restarts the count.
bool launchbox_hold_update(LaunchboxHold &hold, bool both_held, int64_t now, int64_t frequency,
                           bool &quit);
void launchbox_hold_clear(LaunchboxHold &hold);
