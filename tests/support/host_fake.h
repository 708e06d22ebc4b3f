// A recording stand-in for the application's side of the frame loop, shared by the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HostFake {
  std::vector<std::string> calls;  // one entry per callback, with its arguments
  uint16_t pad[2] = {0, 0};
  int32_t mouse_dx = 0, mouse_dy = 0;
  uint16_t mouse_buttons = 0;
  int32_t last_width = 0;
  int32_t frames_presented = 0;
  std::vector<int16_t> audio;  // every sample handed to waveout_write
  int64_t audio_frames = 0;
};

extern HostFake host_fake;
// Clears the record and the inputs, and publishes a zeroed frame surface.
void host_fake_reset();
