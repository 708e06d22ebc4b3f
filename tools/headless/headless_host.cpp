// The headless runner's side of the frame loop: its own frame surface, fixed pad words, the sound
// streamed into a WAV file.
#include "tools/headless/headless_host.h"

#include <cstring>

#include "core/core.h"
#include "core/host.h"
#include "tools/headless/wave_file.h"

// Supplies the display, input and sound functions of the frame loop without a window or a device
// behind them. Pad reads answer from headless_host, while the finished width, the cycle count and
// the sound are recorded there for the runner to read. headless_host_reset starts a run and zeroes
// the pad words, so words to be held must be set after it.
HeadlessHost headless_host;

static uint32_t surface[FRAME_SURFACE_WIDTH * FRAME_SURFACE_HEIGHT];
uint32_t *gdi_surface_pointer = surface;

void headless_host_reset(WaveWriter *wave) {
  headless_host.pad_word[0] = headless_host.pad_word[1] = 0;
  headless_host.source_width = 0;
  headless_host.frames_presented = 0;
  headless_host.wave = wave;
  headless_host.audio_frames = 0;
  headless_host.frame_cycles_total = 0;
  std::memset(surface, 0, sizeof surface);
  gdi_surface_pointer = surface;
}

const uint32_t *headless_host_surface() { return surface; }

void gdi_frame_begin(uint8_t) {}

void hostinput_poll() {}

uint16_t hostinput_read_pad(int port) {
  return port == 0 || port == 1 ? headless_host.pad_word[port] : 0;
}

int32_t hostinput_mouse_dx() { return 0; }
int32_t hostinput_mouse_dy() { return 0; }
uint16_t hostinput_mouse_buttons() { return 0; }

void gdi_set_source_width(int32_t width) {
  headless_host.source_width = width;
  // The total grows by the core's count at each call, so it is right when this is called once per
  // finished frame.
  headless_host.frame_cycles_total += core_frame_cycles();
}

void gdi_present() { headless_host.frames_presented++; }

void waveout_write(const int16_t *samples, int32_t frames) {
  if (frames <= 0) return;
  headless_host.audio_frames += frames;
  if (headless_host.wave) wave_append(headless_host.wave, samples, frames);
}
