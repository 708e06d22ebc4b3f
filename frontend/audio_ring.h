// Audio output: each frame's 44,100 Hz 16-bit stereo samples go through four fixed slots of 2,048
// frames to an audio sink. A write waits briefly while the next slot is still queued and drops the
// rest of the frame's samples rather than wait long; pausing or resuming silences the sink at once.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int AUDIO_RING_SLOTS = 4;
constexpr int32_t AUDIO_RING_SLOT_FRAMES = 2048;
constexpr int32_t AUDIO_RING_RATE = 44100;
constexpr int32_t AUDIO_RING_CHANNELS = 2;
constexpr int AUDIO_RING_MAX_WAITS = 101;  // waits of 1 ms for one slot before samples are dropped

// The device behind the ring. Submitted blocks play in order; queued_frames says how many
// submitted frames have not finished playing. Every call gets the sink's context.
struct AudioSink {
  void *context;
  // Opens the device for the rate and channel count; on failure writes a text into error.
  bool (*open)(void *context, int32_t rate, int32_t channels, char *error, size_t error_size);
  bool (*submit)(void *context, const int16_t *samples, int32_t frames, char *error, size_t error_size);
  int64_t (*queued_frames)(void *context);
  // Drops everything queued and silences the output at once.
  void (*reset)(void *context);
  void (*close)(void *context);
  void (*sleep_ms)(void *context, int32_t ms);
};

// The sink used by the next open; it must outlive the ring's use of it.
void audio_ring_set_sink(const AudioSink *sink);

// 0 on success, non-zero on failure with the text in the last error.
int audio_ring_open();
void audio_ring_close();
bool audio_ring_is_open();
// Nothing happens while paused or closed, or for no samples.
void audio_ring_write(const int16_t *samples, int32_t frames);
void audio_ring_set_paused(bool paused);
bool audio_ring_is_paused();
// The slot the next write fills (0-3).
int audio_ring_next_slot();

// The backend id is always 0 ("WaveOut"), whatever is selected.
void audio_ring_select_backend(int32_t id);
int32_t audio_ring_backend_id();
// -1 while closed, the backend id while open.
int32_t audio_ring_active_backend();
const char *audio_ring_backend_name(int32_t id);
// The last error's text, or "No audio error has been recorded." when there is none.
const char *audio_ring_last_error();
