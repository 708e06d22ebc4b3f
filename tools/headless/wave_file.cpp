// Sound as a WAV file: 44,100 Hz, 16-bit, stereo PCM.
#include "tools/headless/wave_file.h"

#include <cstring>

// Streams samples into an atomic file behind a blank header, and fills in the header once the
// length is known. A writer goes through wave_begin, any number of wave_append calls, then
// wave_finish or wave_abort. A failed append is remembered in the writer, later appends do
// nothing, and wave_finish reports it by removing the file.
static constexpr uint32_t WAVE_HEADER_BYTES = 44;
static constexpr uint16_t WAVE_CHANNELS = 2;
static constexpr uint16_t WAVE_BITS = 16;
static constexpr uint16_t WAVE_BLOCK_BYTES = WAVE_CHANNELS * WAVE_BITS / 8;

static void put_u16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

static void put_u32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

bool wave_begin(WaveWriter *wave, const char *path) {
  wave->frames = 0;
  wave->failed = false;
  wave->reason.clear();
  if (!memfile_atomic_begin(path, &wave->file)) {
    wave->reason = memfile_last_error();
    return false;
  }
  // Reserves 44 bytes so that the samples start where the finished header will end.
  const uint8_t placeholder[WAVE_HEADER_BYTES] = {};
  if (!memfile_atomic_write(&wave->file, placeholder, sizeof placeholder)) {
    wave->reason = memfile_last_error();
    memfile_atomic_abort(&wave->file);
    return false;
  }
  return true;
}

void wave_append(WaveWriter *wave, const int16_t *samples, int32_t frames) {
  if (wave->failed || frames <= 0 || !samples) return;
  // Tested before any sample of this block is written, so the length fields cannot overflow.
  if (wave->frames + frames > WAVE_MAX_FRAMES) {
    wave->failed = true;
    wave->reason = "the sound is longer than a WAV file can hold";
    return;
  }
  // Samples go out little-endian whatever the host's order.
  uint8_t chunk[4096];
  const size_t total = size_t(frames) * WAVE_CHANNELS;
  for (size_t i = 0; i < total;) {
    size_t n = 0;
    // A full chunk is 2,048 samples, or 1,024 stereo frames: 1,500 frames go out as 2,048 and then
    // 952 samples.
    for (; n + 2 <= sizeof chunk && i < total; i++, n += 2) put_u16(chunk + n, uint16_t(samples[i]));
    if (!memfile_atomic_write(&wave->file, chunk, n)) {
      wave->failed = true;
      wave->reason = memfile_last_error();
      return;
    }
  }
  wave->frames += frames;
}

bool wave_finish(WaveWriter *wave) {
  if (wave->failed) {
    memfile_atomic_abort(&wave->file);
    return false;
  }
  // At the frame limit this is 4,294,967,256, and the RIFF length of 36 more still fits 32 bits.
  const uint32_t data_bytes = uint32_t(wave->frames * WAVE_BLOCK_BYTES);
  uint8_t header[WAVE_HEADER_BYTES];
  std::memcpy(header + 0, "RIFF", 4);
  // The RIFF length leaves out its own first 8 bytes.
  put_u32(header + 4, WAVE_HEADER_BYTES - 8 + data_bytes);
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  put_u32(header + 16, 16);  // PCM format chunk length
  put_u16(header + 20, 1);   // PCM
  put_u16(header + 22, WAVE_CHANNELS);
  put_u32(header + 24, WAVE_SAMPLE_RATE);
  put_u32(header + 28, WAVE_SAMPLE_RATE * WAVE_BLOCK_BYTES);
  put_u16(header + 32, WAVE_BLOCK_BYTES);
  put_u16(header + 34, WAVE_BITS);
  std::memcpy(header + 36, "data", 4);
  put_u32(header + 40, data_bytes);
  // The header must be in the file before the commit puts it in place.
  if (!memfile_atomic_write_at(&wave->file, header, sizeof header, 0) ||
      !memfile_atomic_commit(&wave->file)) {
    wave->reason = memfile_last_error();
    memfile_atomic_abort(&wave->file);
    return false;
  }
  return true;
}

void wave_abort(WaveWriter *wave) { memfile_atomic_abort(&wave->file); }
