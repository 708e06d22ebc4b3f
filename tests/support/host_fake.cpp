// A recording stand-in for the application's side of the frame loop.
#include "tests/support/host_fake.h"

#include <cstring>

#include "core/host.h"

// Answers the display, input and sound calls of a frame and logs each as a text entry, so a test
// can check what was called and in which order. Input values come from fields the test fills in
// after host_fake_reset, which also wipes the log. Widths, presented frames and samples are kept
// in the same shared object.
HostFake host_fake;

static uint32_t fake_surface[FRAME_SURFACE_WIDTH * FRAME_SURFACE_HEIGHT];
uint32_t *gdi_surface_pointer = fake_surface;

void host_fake_reset() {
  host_fake = HostFake{};
  std::memset(fake_surface, 0, sizeof fake_surface);
  gdi_surface_pointer = fake_surface;
}

void gdi_frame_begin(uint8_t huc6273_active) {
  host_fake.calls.push_back("frame_begin " + std::to_string(huc6273_active));
}
void hostinput_poll() { host_fake.calls.push_back("poll"); }
uint16_t hostinput_read_pad(int port) {
  host_fake.calls.push_back("read_pad " + std::to_string(port));
  // Only the low bit picks a pad, so port 2 reads pad[0], while the log still shows 2.
  return host_fake.pad[port & 1];
}
int32_t hostinput_mouse_dx() {
  host_fake.calls.push_back("mouse_dx");
  return host_fake.mouse_dx;
}
int32_t hostinput_mouse_dy() {
  host_fake.calls.push_back("mouse_dy");
  return host_fake.mouse_dy;
}
uint16_t hostinput_mouse_buttons() {
  host_fake.calls.push_back("mouse_buttons");
  return host_fake.mouse_buttons;
}
void gdi_set_source_width(int32_t width) {
  host_fake.last_width = width;
  host_fake.calls.push_back("source_width " + std::to_string(width));
}
void gdi_present() {
  host_fake.frames_presented++;
  host_fake.calls.push_back("present");
}
void waveout_write(const int16_t *samples, int32_t frames) {
  host_fake.calls.push_back("waveout " + std::to_string(frames));
  // A frame is two interleaved samples, so 3 frames copy 6 values.
  if (frames > 0) host_fake.audio.insert(host_fake.audio.end(), samples, samples + 2 * frames);
  host_fake.audio_frames += frames;
}
