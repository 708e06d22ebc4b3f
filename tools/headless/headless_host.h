// The headless runner's side of the frame loop: its own frame surface, fixed pad words, audio kept in memory.
#pragma once

#include <cstdint>
#include <vector>

struct HeadlessHost {
  uint16_t pad_word[2];         // what hostinput_read_pad answers for ports 0 and 1
  int32_t source_width;         // the displayed width of the last finished frame
  int64_t frames_presented;
  bool keep_audio;              // collect every sample handed to waveout_write
  std::vector<int16_t> audio;   // left, right, left, right, ...
  int64_t audio_frames;         // stereo frames handed to waveout_write, kept or not
  int64_t frame_cycles_total;   // CPU cycles of every finished frame
};

extern HeadlessHost headless_host;

// Clears the record, publishes a black surface and, when audio is kept, reserves room for
// the given number of frames so that the run does not grow the buffer.
void headless_host_reset(bool keep_audio, int64_t expected_frames);
// The 512 x 240 surface KING draws into.
const uint32_t *headless_host_surface();
