// The host's monotonic clock and sleep, for frame pacing and timed gestures.
#include "frontend/platform/platform_clock.h"

#include <cerrno>
#include <ctime>

int64_t platform_clock_ticks() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * PLATFORM_CLOCK_TICKS_PER_SECOND + now.tv_nsec;
}

void platform_sleep_ms(int ms) {
  if (ms <= 0) return;
  timespec left{ms / 1000, long(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
