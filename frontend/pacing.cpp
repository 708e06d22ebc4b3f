// Frame pacing and the LaunchBox hold timer.
#include "frontend/pacing.h"

// 59.94 is 2997 / 50, so integers suffice. Multiplying before dividing keeps the precision.
int64_t pacing_period(int64_t frequency) { return frequency * 50 / 2997; }

void pacing_wait_frame(Pacing &pacing, const PacingClock &clock) {
  int64_t now = clock.now(clock.context);
  // The first frame after a reset is due at once and does not wait.
  if (pacing.deadline == 0) pacing.deadline = now;
  int64_t period = pacing_period(clock.frequency);
  if (now < pacing.deadline) {
    int64_t ms = (pacing.deadline - now) * 1000 / clock.frequency;
    if (ms > 1) clock.sleep_ms(clock.context, ms - 1);
    while (clock.now(clock.context) < pacing.deadline) {
    }
  }
  // now is still the time of the call, read before any sleep. Advancing from the old deadline
  // instead of from now keeps small delays from adding up.
  if (now - (pacing.deadline + period) > 4 * period) {
    pacing.deadline = now;
  } else {
    pacing.deadline += period;
  }
}

void pacing_reset(Pacing &pacing) { pacing.deadline = 0; }

bool launchbox_hold_update(LaunchboxHold &hold, bool both_held, int64_t now, int64_t frequency,
                           bool &quit) {
  if (!both_held) {
    launchbox_hold_clear(hold);
    return false;
  }
  // A start of 0 counts as not yet set.
  if (!hold.tracking || hold.start == 0) hold.start = now;
  if (now - hold.start >= LAUNCHBOX_HOLD_SECONDS * frequency) quit = true;
  hold.tracking = true;
  return true;
}

void launchbox_hold_clear(LaunchboxHold &hold) {
  hold.tracking = false;
  hold.start = 0;
}
