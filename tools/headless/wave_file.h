// Sound as a WAV file: 44,100 Hz, 16-bit, stereo PCM.
#pragma once

#include <cstdint>

constexpr uint32_t WAVE_SAMPLE_RATE = 44100;

// Writes `frames` stereo frames (left then right) after a 44-byte RIFF header.
// On failure returns false with a one-line reason in `reason`.
bool wave_write(const char *path, const int16_t *samples, int64_t frames, char *reason,
                int reason_size);
