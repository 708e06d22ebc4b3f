// The headless runner's side of the frame loop: its own frame surface, fixed pad words, and the
// sound streamed into a WAV file when one is asked for.
#pragma once

#include <cstdint>

struct WaveWriter;

struct HeadlessHost {
  uint16_t pad_word[2];         // what hostinput_read_pad answers for ports 0 and 1
  int32_t source_width;         // the displayed width of the last finished frame
  int64_t frames_presented;
  WaveWriter *wave;             // where every sample handed to waveout_write goes, or null
  int64_t audio_frames;         // stereo frames handed to waveout_write, kept or not
  int64_t frame_cycles_total;   // CPU cycles of every finished frame
};

extern HeadlessHost headless_host;

// Clears the record, publishes a black surface and sends the sound to wave (null: nowhere).
void headless_host_reset(WaveWriter *wave);
// The 512 x 240 surface KING draws into.
const uint32_t *headless_host_surface();
