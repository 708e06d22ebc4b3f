// Sound as a WAV file: 44,100 Hz, 16-bit, stereo PCM, written as the frames come and put in place
// only when complete.
#pragma once

#include <cstdint>
#include <string>

#include "core/memfile.h"

constexpr uint32_t WAVE_SAMPLE_RATE = 44100;
// The RIFF length fields are 32 bits wide: at most this many stereo frames fit a WAV file.
constexpr int64_t WAVE_MAX_FRAMES = (0xFFFFFFFFll - 36) / 4;

struct WaveWriter {
  AtomicFile file;
  int64_t frames = 0;
  bool failed = false;
  std::string reason;
};

// Starts the file beside path (the header is written at the end). False with a reason.
bool wave_begin(WaveWriter *wave, const char *path);
// Appends stereo frames (left then right); a failure is kept and reported by wave_finish.
void wave_append(WaveWriter *wave, const int16_t *samples, int32_t frames);
// Writes the header and puts the file in place; false with a reason, the old file kept.
bool wave_finish(WaveWriter *wave);
// Removes the unfinished file.
void wave_abort(WaveWriter *wave);
