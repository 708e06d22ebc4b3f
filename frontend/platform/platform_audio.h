// The audio sink on SDL2's queue: 44,100 Hz 16-bit stereo blocks played in order, for the
// four-slot output ring (frontend/audio_ring.h) on top.
#pragma once

struct AudioSink;

// The sink; SDL's audio is opened by the sink's open and released by its close. SDL picks the
// output through its usual environment (SDL_AUDIODRIVER=disk or dummy for tests).
const AudioSink *platform_audio_sink();
