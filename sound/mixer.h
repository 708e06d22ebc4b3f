// Sound mixer: turns timed stereo amplitude changes from every sound source into 16-bit samples.
#pragma once

#include <cstdint>

// Floating point in the sound path is pinned so that output is bit-exact run to run and build to
// build: every product and filter step is computed in IEEE double precision, one rounding per
// operation and no fused multiply-add (the sound sources say so to the compiler); values that are
// kept as float (the sound generator's level factors and output scale) are rounded to single
// precision once, when they are stored, and widened to double where they are used. Conversions to
// integers truncate toward zero; only the final sample rounds, half away from zero.

constexpr uint32_t MIXER_DEFAULT_CLOCK_HZ = 7159091;  // CPU clock / 3

// One queued change, at input-clock ticks since the frame start.
struct MixerDelta {
  uint32_t time;
  uint32_t seq;  // insertion order within the frame
  int32_t left;
  int32_t right;
};

struct SoundMixer {
  uint32_t rate;   // output rate in Hz; 0 while disabled
  uint32_t clock;  // input clock in Hz
  bool enabled;
  // The sums of every change so far. 64 bits: sources round each change on its own, so a tone
  // held for days drifts, and a 32-bit sum would eventually wrap into a full-scale step.
  int64_t sum_left, sum_right;
  uint64_t phase;                // next output instant, 32.32 ticks since the frame start
  uint64_t step;                 // distance between output instants, 32.32 ticks
  double hp_x_left, hp_x_right;  // DC blocker: previous inputs
  double hp_y_left, hp_y_right;  // DC blocker: previous outputs
  double hp_coeff;
  double gain;
  int16_t *out;  // interleaved left, right
  int32_t out_capacity;
  int32_t out_count;
  bool overflow;
  MixerDelta *deltas;
  int32_t delta_count, delta_capacity;
  uint32_t next_seq;
  uint32_t alloc_failures;
  // Host only: per output instant, the changes it hears first (left, right); sized with out,
  // plus one pair for the changes after the frame's last instant.
  int64_t *heard;
  uint32_t *instant_ticks;  // host only: per instant of the frame being rendered, its whole tick
};

void mixer_init(SoundMixer *mixer, uint32_t clock);
bool mixer_set_rate(SoundMixer *mixer, uint32_t rate, int32_t buffer_ms);
// Queues a change at `time` ticks since the frame start. The common case (an enabled mixer with
// room in its queue) is inline; everything else takes the out-of-line path.
uint32_t mixer_add_delta_cold(SoundMixer *mixer, uint32_t time, int32_t left, int32_t right);
inline uint32_t mixer_add_delta(SoundMixer *mixer, uint32_t time, int32_t left, int32_t right) {
  if (left == 0 && right == 0) return 0;  // no change, on either path
  if (mixer && mixer->enabled && mixer->delta_count < mixer->delta_capacity && mixer->out) {
    uint32_t seq = mixer->next_seq++;
    mixer->deltas[mixer->delta_count++] = MixerDelta{time, seq, left, right};
    return seq;
  }
  return mixer_add_delta_cold(mixer, time, left, right);
}
// For a source that has many changes ready at once: room for `count` more changes at the end of
// the queue, or null when the mixer applies changes at once or the queue cannot grow (then each
// change goes through mixer_add_delta). The source fills entries in time order, numbering them
// from next_seq and leaving out changes of 0 on both sides, then hands over the number it used.
MixerDelta *mixer_reserve(SoundMixer *mixer, int32_t count);
void mixer_commit(SoundMixer *mixer, int32_t used);
int32_t mixer_render(SoundMixer *mixer, uint32_t end_time, int16_t *dst, int32_t max_frames);
void mixer_end_frame(SoundMixer *mixer, uint32_t time);
void mixer_clear(SoundMixer *mixer);
void mixer_free(SoundMixer *mixer);
int mixer_compare(const void *a, const void *b);
