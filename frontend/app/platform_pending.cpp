// Placeholder (weak, replaced by the platform layer's own definitions when they land): samples are discarded, no joysticks.
#include "frontend/app/platform_pending.h"

#include <unistd.h>

#include "frontend/audio_ring.h"

namespace {

bool discard_open(void *, int32_t, int32_t, char *, size_t) { return true; }
bool discard_submit(void *, const int16_t *, int32_t, char *, size_t) { return true; }
int64_t discard_queued(void *) { return 0; }
void discard_reset(void *) {}
void discard_close(void *) {}
void discard_sleep(void *, int32_t ms) { usleep(useconds_t(ms) * 1000); }

const AudioSink DISCARD_SINK = {nullptr, discard_open, discard_submit, discard_queued,
                                discard_reset, discard_close, discard_sleep};

}  // namespace

__attribute__((weak)) const AudioSink *platform_audio_sink() { return &DISCARD_SINK; }
__attribute__((weak)) bool platform_joystick_read(int, JoystickReading *) { return false; }
