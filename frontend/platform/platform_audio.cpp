// The audio sink on SDL2's queue.
#include "frontend/platform/platform_audio.h"

#include <SDL.h>

#include <cstdio>

#include "frontend/audio_ring.h"
#include "frontend/platform/platform_clock.h"

namespace {

struct SdlAudio {
  SDL_AudioDeviceID device;  // 0 when closed
  int32_t channels;
  bool subsystem_started;
};

SdlAudio sdl_audio{0, 2, false};

void record_error(char *error, size_t error_size, const char *what) {
  if (error && error_size) std::snprintf(error, error_size, "%s: %s", what, SDL_GetError());
}

void sink_close(void *) {
  if (sdl_audio.device) {
    SDL_CloseAudioDevice(sdl_audio.device);
    sdl_audio.device = 0;
  }
  if (sdl_audio.subsystem_started) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sdl_audio.subsystem_started = false;
  }
}

bool sink_open(void *context, int32_t rate, int32_t channels, char *error, size_t error_size) {
  sink_close(context);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    record_error(error, error_size, "SDL audio could not start");
    return false;
  }
  sdl_audio.subsystem_started = true;
  SDL_AudioSpec want{};
  want.freq = rate;
  want.format = AUDIO_S16SYS;
  want.channels = Uint8(channels);
  want.samples = 1024;  // about 23 ms per device buffer; the ring's four slots queue on top
  want.callback = nullptr;  // queue mode: blocks are pushed, nothing is pulled from this thread
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts if the device differs, so the queue always takes our format.
  sdl_audio.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!sdl_audio.device) {
    record_error(error, error_size, "SDL_OpenAudioDevice failed");
    sink_close(context);
    return false;
  }
  sdl_audio.channels = channels;
  SDL_PauseAudioDevice(sdl_audio.device, 0);
  return true;
}

bool sink_submit(void *, const int16_t *samples, int32_t frames, char *error, size_t error_size) {
  if (!sdl_audio.device) return false;
  Uint32 bytes = Uint32(frames) * Uint32(sdl_audio.channels) * sizeof(int16_t);
  if (SDL_QueueAudio(sdl_audio.device, samples, bytes) != 0) {
    record_error(error, error_size, "SDL_QueueAudio failed");
    return false;
  }
  return true;
}

int64_t sink_queued_frames(void *) {
  if (!sdl_audio.device) return 0;
  return int64_t(SDL_GetQueuedAudioSize(sdl_audio.device)) / (sdl_audio.channels * int64_t(sizeof(int16_t)));
}

void sink_reset(void *) {
  if (sdl_audio.device) SDL_ClearQueuedAudio(sdl_audio.device);
}

void sink_sleep_ms(void *, int32_t ms) { platform_sleep_ms(ms); }

const AudioSink SDL_SINK = {nullptr, sink_open, sink_submit, sink_queued_frames, sink_reset, sink_close, sink_sleep_ms};

}  // namespace

const AudioSink *platform_audio_sink() { return &SDL_SINK; }
