// The host's monotonic clock and sleep, for frame pacing and timed gestures.
#pragma once

#include <cstdint>

constexpr int64_t PLATFORM_CLOCK_TICKS_PER_SECOND = 1000000000;  // the clock counts nanoseconds

// Nanoseconds on CLOCK_MONOTONIC: never goes back, unaffected by changes of the wall-clock time.
int64_t platform_clock_ticks();
// Sleeps at least ms milliseconds (nothing for 0 or less), resuming after signal interruptions.
void platform_sleep_ms(int ms);
