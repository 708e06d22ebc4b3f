// HuC6273: the diagnostic log of frames, packets and Results accesses, chosen by HUC_LOG,
// HUC_LOG_FROM and HUC_LOG_TO and limited to a range of frame numbers.
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "gpu3d/huc6273_internal.h"

namespace {

constexpr int32_t LOG_NEVER = 0x40000000;

// Process-wide, like the environment it comes from: read once, never reset by the machine.
FILE *huc6273_log_file = nullptr;
bool huc6273_log_environment_read = false;
int32_t huc6273_log_from = -1;
int32_t huc6273_log_to = LOG_NEVER;
int32_t huc6273_frame_counter = 0;

void huc6273_log_close() {
  if (huc6273_log_file) std::fclose(huc6273_log_file);
  huc6273_log_file = nullptr;
}

void huc6273_log_read_environment() {
  huc6273_log_environment_read = true;
  const char *path = std::getenv("HUC_LOG");
  if (!path) {
    huc6273_log_from = LOG_NEVER;
    return;
  }
  huc6273_log_file = std::fopen(path, "w");
  if (huc6273_log_file) std::atexit(huc6273_log_close);
  huc6273_log_from = huc6273_log_parse_bound(std::getenv("HUC_LOG_FROM"), 0);
  huc6273_log_to = huc6273_log_parse_bound(std::getenv("HUC_LOG_TO"), LOG_NEVER);
}

}  // namespace

// The leading decimal integer after optional white space and a sign, held to the 32-bit range;
// 0 when there is none, fallback when the variable is unset.
int32_t huc6273_log_parse_bound(const char *text, int32_t fallback) {
  if (!text) return fallback;
  while (std::isspace(static_cast<unsigned char>(*text))) text++;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; text++) {
    value = value * 10 + (*text - '0');
    if (value > int64_t(INT32_MAX) + 1) value = int64_t(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return int32_t(value);
}

FILE *huc6273_log_stream() {
  if (!huc6273_log_environment_read) huc6273_log_read_environment();
  if (!huc6273_log_file) return nullptr;
  if (huc6273_frame_counter < huc6273_log_from || huc6273_frame_counter > huc6273_log_to)
    return nullptr;
  return huc6273_log_file;
}

void huc6273_log_printf(FILE *stream, const char *format, ...) {
  if (!stream) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stream, format, args);
  va_end(args);
}

void huc6273_log_frame() {
  if (FILE *stream = huc6273_log_stream()) {
    std::fprintf(stream, "FRAME %d\n", huc6273_frame_counter);
    std::fflush(stream);  // a frame's lines survive an abnormal exit
  }
  huc6273_frame_counter = int32_t(uint32_t(huc6273_frame_counter) + 1);
}

void huc6273_log_packet(const uint16_t *words, uint32_t count) {
  FILE *stream = huc6273_log_stream();
  if (!stream) return;
  std::fputs("CMD", stream);
  for (uint32_t i = 0; i < count; i++) std::fprintf(stream, " %04x", words[i]);
  std::fputc('\n', stream);
}
