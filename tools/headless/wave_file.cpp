// Sound as a WAV file: 44,100 Hz, 16-bit, stereo PCM.
#include "tools/headless/wave_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

static constexpr uint32_t WAVE_HEADER_BYTES = 44;
static constexpr uint16_t WAVE_CHANNELS = 2;
static constexpr uint16_t WAVE_BITS = 16;
static constexpr uint16_t WAVE_BLOCK_BYTES = WAVE_CHANNELS * WAVE_BITS / 8;
// The RIFF length fields are 32 bits wide.
static constexpr int64_t WAVE_MAX_DATA_BYTES = 0xFFFFFFFFll - (WAVE_HEADER_BYTES - 8);

static void put_u16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

static void put_u32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

bool wave_write(const char *path, const int16_t *samples, int64_t frames, char *reason,
                int reason_size) {
  if (frames < 0 || frames * WAVE_BLOCK_BYTES > WAVE_MAX_DATA_BYTES) {
    std::snprintf(reason, size_t(reason_size), "cannot write %s: %lld sample frames do not fit a WAV file",
                  path, static_cast<long long>(frames));
    return false;
  }
  uint32_t data_bytes = uint32_t(frames * WAVE_BLOCK_BYTES);
  uint8_t header[WAVE_HEADER_BYTES];
  std::memcpy(header + 0, "RIFF", 4);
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

  FILE *f = std::fopen(path, "wb");
  if (!f) {
    std::snprintf(reason, size_t(reason_size), "cannot create %s: %s", path, std::strerror(errno));
    return false;
  }
  bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
  // Samples go out little-endian whatever the host's order.
  uint8_t chunk[4096];
  size_t total = size_t(frames) * WAVE_CHANNELS;
  for (size_t i = 0; ok && i < total;) {
    size_t n = 0;
    for (; n + 2 <= sizeof chunk && i < total; i++, n += 2) put_u16(chunk + n, uint16_t(samples[i]));
    ok = std::fwrite(chunk, 1, n, f) == n;
  }
  if (std::fclose(f) != 0) ok = false;
  if (!ok) std::snprintf(reason, size_t(reason_size), "cannot write %s", path);
  return ok;
}
