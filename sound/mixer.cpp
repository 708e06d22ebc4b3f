// Sound mixer: queues each frame's timed amplitude changes, then point-samples the running sums
// at the output rate through a DC blocker into 16-bit stereo frames.
#include "sound/mixer.h"

#include <cstdlib>
#include <cstring>

// Every product and sum is rounded on its own (see sound/mixer.h). GCC in ISO mode does not fuse
// them; clang is told not to.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

constexpr double MIXER_GAIN = 16.0;
constexpr int32_t MIXER_DEFAULT_BUFFER_MS = 250;
constexpr uint64_t MIXER_EXTRA_FRAMES = 4096;
constexpr uint64_t MIXER_MAX_FRAMES = 0x40000;
// 40 pi: a DC-blocker corner near 20 Hz.
constexpr double MIXER_HP_CORNER = 125.66370614359172;
constexpr double MIXER_HP_FALLBACK = 0.99715;
constexpr int32_t MIXER_QUEUE_FIRST = 4096;
constexpr int32_t MIXER_QUEUE_DOUBLING_LIMIT = 0x80000;

void mixer_init(SoundMixer *mixer, uint32_t clock) {
  if (!mixer) return;
  std::memset(mixer, 0, sizeof *mixer);
  mixer->gain = MIXER_GAIN;
  mixer->clock = clock ? clock : MIXER_DEFAULT_CLOCK_HZ;
}

// Resizes a block; on failure the old block stays where it was.
static bool mixer_reallocate(void **block, size_t bytes) {
  void *moved = std::realloc(*block, bytes);
  if (!moved) return false;
  *block = moved;
  return true;
}

bool mixer_set_rate(SoundMixer *mixer, uint32_t rate, int32_t buffer_ms) {
  if (!mixer) return false;
  if (rate == 0) {
    mixer->enabled = false;
    mixer->rate = 0;
    mixer->out_count = 0;
    mixer->delta_count = 0;
    return true;
  }
  if (buffer_ms <= 0) buffer_ms = MIXER_DEFAULT_BUFFER_MS;
  uint64_t frames = (uint64_t(rate) * uint64_t(buffer_ms) + 999) / 1000 + MIXER_EXTRA_FRAMES;
  if (frames > MIXER_MAX_FRAMES) frames = MIXER_MAX_FRAMES;

  if (!mixer_reallocate(reinterpret_cast<void **>(&mixer->out),
                        size_t(frames) * 2 * sizeof(int16_t)) ||
      !mixer_reallocate(reinterpret_cast<void **>(&mixer->heard),
                        size_t(frames + 1) * 2 * sizeof(int64_t)) ||
      !mixer_reallocate(reinterpret_cast<void **>(&mixer->instant_ticks),
                        size_t(frames + 1) * sizeof(uint32_t))) {
    mixer->enabled = false;
    mixer->rate = 0;
    mixer->out_capacity = 0;
    mixer->out_count = 0;
    return false;
  }
  mixer->out_capacity = int32_t(frames);
  mixer->rate = rate;
  mixer->step = mixer->clock ? (uint64_t(mixer->clock) << 32) / rate : 1;

  double r = 1.0 - MIXER_HP_CORNER / double(rate);
  if (r < 0.9 || r > 0.9999) r = MIXER_HP_FALLBACK;
  mixer->hp_coeff = r;

  mixer->enabled = true;
  mixer->out_count = 0;
  mixer->delta_count = 0;
  mixer->next_seq = 0;
  mixer->alloc_failures = 0;
  mixer->overflow = false;
  mixer->phase = 0;
  return true;
}

// Grows the queue to hold `needed` changes: from nothing to 4,096 entries (or the first doubling
// of that which suffices), by doubling up to 0x80000 entries, and beyond that only by what is
// needed. False when it cannot grow.
static bool mixer_grow_queue(SoundMixer *mixer, int64_t needed) {
  int64_t capacity = mixer->delta_capacity;
  if (capacity >= needed) return true;
  if (capacity <= 0) {
    capacity = MIXER_QUEUE_FIRST;
    while (capacity < needed) capacity *= 2;
  } else if (capacity <= MIXER_QUEUE_DOUBLING_LIMIT) {
    while (capacity < needed) capacity *= 2;
  } else {
    capacity = needed;
  }
  if (capacity > INT32_MAX) return false;
  if (!mixer_reallocate(reinterpret_cast<void **>(&mixer->deltas),
                        size_t(capacity) * sizeof(MixerDelta)))
    return false;
  mixer->delta_capacity = int32_t(capacity);
  return true;
}

uint32_t mixer_add_delta_cold(SoundMixer *mixer, uint32_t time, int32_t left, int32_t right) {
  if (!mixer || (left == 0 && right == 0)) return 0;
  if (!mixer->enabled || !mixer->out) {
    mixer->sum_left += left;
    mixer->sum_right += right;
    return 0;
  }
  if (!mixer_grow_queue(mixer, int64_t(mixer->delta_count) + 1)) {
    // No room: the change still counts, only its timing within the frame is lost.
    mixer->alloc_failures++;
    mixer->sum_left += left;
    mixer->sum_right += right;
    return 0;
  }
  uint32_t seq = mixer->next_seq++;
  mixer->deltas[mixer->delta_count++] = MixerDelta{time, seq, left, right};
  return seq;
}

MixerDelta *mixer_reserve(SoundMixer *mixer, int32_t count) {
  if (!mixer || !mixer->enabled || !mixer->out || count <= 0) return nullptr;
  if (!mixer_grow_queue(mixer, int64_t(mixer->delta_count) + count)) return nullptr;
  return mixer->deltas + mixer->delta_count;
}

void mixer_commit(SoundMixer *mixer, int32_t used) {
  mixer->delta_count += used;
  mixer->next_seq += uint32_t(used);
}

int mixer_compare(const void *a, const void *b) {
  const MixerDelta *x = static_cast<const MixerDelta *>(a);
  const MixerDelta *y = static_cast<const MixerDelta *>(b);
  if (x->time != y->time) return x->time < y->time ? -1 : 1;
  if (x->seq != y->seq) return x->seq < y->seq ? -1 : 1;
  return 0;
}

// One side through the DC blocker, gain, rounding half away from zero and the rails.
static int16_t mixer_filter_side(int64_t sum, double *x_prev, double *y_prev, double r,
                                 double gain) {
  double x = double(sum);
  double y = x - *x_prev + r * *y_prev;
  *x_prev = x;
  *y_prev = y;
  double v = y * gain;
  if (v < -32768.0) return -32768;
  if (v > 32767.0) return 32767;
  return int16_t(v >= 0.0 ? int32_t(v + 0.5) : int32_t(v - 0.5));
}

// A frame's output instants lie at phase + k * step before end_time. An instant samples the sums
// with every change at or before it applied, so instead of sorting the changes by time (and by
// queue order within a tick, see mixer_compare) and walking them, each change is added to the
// first instant that hears it; walking the instants and adding up gives the same sums at every
// instant. Instants beyond the output buffer are skipped; their time still passes.
int32_t mixer_render(SoundMixer *mixer, uint32_t end_time, int16_t *dst, int32_t max_frames) {
  if (!mixer || !dst || max_frames <= 0) return 0;
  if (!mixer->enabled || !mixer->out) {
    mixer->delta_count = 0;
    return 0;
  }
  uint64_t phase = mixer->phase;
  uint64_t end = uint64_t(end_time) << 32;
  uint64_t instants = phase < end ? (end - phase - 1) / mixer->step + 1 : 0;
  int32_t count =
      instants < uint64_t(mixer->out_capacity) ? int32_t(instants) : mixer->out_capacity;
  mixer->overflow = instants > uint64_t(count);

  // heard[2k], heard[2k + 1]: what instant k hears first; slot `count` collects the changes
  // after the last produced instant. Instant k hears the changes at ticks up to its integer part
  // instant_ticks[k]; the entry at `count` stands for "never".
  int64_t *heard = mixer->heard;
  uint32_t *ticks = mixer->instant_ticks;
  for (int32_t k = 0; k < 2 * (count + 1); k++) heard[k] = 0;
  uint64_t at = phase;
  for (int32_t k = 0; k < count; k++, at += mixer->step) ticks[k] = uint32_t(at >> 32);
  ticks[count] = UINT32_MAX;

  // k is the first instant at or after the change. Its estimate, one tick less than the distance
  // from the first instant's whole tick times a 32.32 reciprocal of the step, is never above k
  // and, at output rates below the input clock, at most two below it; the table of instant
  // ticks settles it.
  const uint32_t first = uint32_t(phase >> 32);
  const uint64_t reciprocal = ~uint64_t(0) / mixer->step;
  for (int32_t i = 0; i < mixer->delta_count; i++) {
    const MixerDelta &d = mixer->deltas[i];
    int32_t k = count;
    if (d.time < end_time) {
      uint64_t distance = d.time > first ? d.time - first - 1 : 0;
      uint64_t estimate = uint64_t((unsigned __int128)distance * reciprocal >> 32);
      k = estimate < uint64_t(count) ? int32_t(estimate) : count;
      k += ticks[k] < d.time;
      while (ticks[k] < d.time) [[unlikely]]
        k++;
    }
    heard[2 * k] += d.left;
    heard[2 * k + 1] += d.right;
  }

  mixer->out_count = 0;
  for (int32_t k = 0; k < count; k++) {
    mixer->sum_left += heard[2 * k];
    mixer->sum_right += heard[2 * k + 1];
    int16_t *frame = mixer->out + size_t(k) * 2;
    frame[0] = mixer_filter_side(mixer->sum_left, &mixer->hp_x_left, &mixer->hp_y_left,
                                 mixer->hp_coeff, mixer->gain);
    frame[1] = mixer_filter_side(mixer->sum_right, &mixer->hp_x_right, &mixer->hp_y_right,
                                 mixer->hp_coeff, mixer->gain);
  }
  mixer->out_count = count;
  mixer->sum_left += heard[2 * count];
  mixer->sum_right += heard[2 * count + 1];

  int32_t frames = count < max_frames ? count : max_frames;
  std::memcpy(dst, mixer->out, size_t(frames) * 2 * sizeof(int16_t));

  phase += instants * mixer->step;
  mixer->phase = phase >= end ? phase - end : 0;
  mixer->delta_count = 0;
  mixer->next_seq = 0;
  mixer->overflow = false;
  return frames;
}

void mixer_end_frame(SoundMixer *mixer, uint32_t time) {
  if (!mixer) return;
  if (time) mixer->phase = uint64_t(time) << 32;
  mixer->delta_count = 0;
  mixer->next_seq = 0;
  mixer->overflow = false;
}

void mixer_clear(SoundMixer *mixer) {
  if (!mixer) return;
  mixer->sum_left = mixer->sum_right = 0;
  mixer->hp_x_left = mixer->hp_x_right = 0.0;
  mixer->hp_y_left = mixer->hp_y_right = 0.0;
  mixer->delta_count = 0;
  mixer->next_seq = 0;
}

void mixer_free(SoundMixer *mixer) {
  if (!mixer) return;
  std::free(mixer->out);
  std::free(mixer->deltas);
  std::free(mixer->heard);
  std::free(mixer->instant_ticks);
  mixer->heard = nullptr;
  mixer->instant_ticks = nullptr;
  mixer->out = nullptr;
  mixer->deltas = nullptr;
  mixer->out_capacity = 0;
  mixer->out_count = 0;
  mixer->delta_count = 0;
  mixer->delta_capacity = 0;
  mixer->enabled = false;
}
