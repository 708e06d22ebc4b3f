// Audio output through four fixed slots with a bounded wait.
#include "frontend/audio_ring.h"

#include <cstring>

#include "frontend/texts.h"

namespace {

constexpr size_t AUDIO_RING_ERROR_BYTES = 384;

struct AudioRing {
  const AudioSink *sink;
  bool open;
  bool paused;
  int32_t active_backend;
  int next_slot;
  // Submitted and not yet known to be played, in submission order from next_slot on.
  bool submitted[AUDIO_RING_SLOTS];
  // The real length of each block, since the last block of a write is often shorter than a full
  // slot.
  int32_t slot_frames[AUDIO_RING_SLOTS];
  // The sink is handed pointers into these buffers, so a slot is refilled only once it no longer
  // counts as queued.
  int16_t data[AUDIO_RING_SLOTS][AUDIO_RING_SLOT_FRAMES * AUDIO_RING_CHANNELS];
  char last_error[AUDIO_RING_ERROR_BYTES];
};

AudioRing ring = {nullptr, false, false, -1, 0, {}, {}, {}, {}};

// Belongs with an empty sink queue: it follows a reset or a fresh open, otherwise slots still
// playing would look free.
void audio_ring_forget_slots() {
  ring.next_slot = 0;
  for (int i = 0; i < AUDIO_RING_SLOTS; i++) {
    ring.submitted[i] = false;
    ring.slot_frames[i] = 0;
  }
}

// Whether the slot is still queued: the sink plays blocks in order, so the slot is still in the
// queue while more frames are queued than the slots submitted after it hold.
bool audio_ring_slot_queued(int slot) {
  if (!ring.submitted[slot]) return false;
  // With slots 0, 1 and 2 submitted at 735 frames each, slot 0 has 1470 frames behind it: 1471
  // queued means it is still playing, 1470 means it is done.
  int64_t later = 0;
  for (int k = 1; k < AUDIO_RING_SLOTS; k++) {
    int other = (slot + k) % AUDIO_RING_SLOTS;
    if (ring.submitted[other]) later += ring.slot_frames[other];
  }
  if (ring.sink->queued_frames(ring.sink->context) > later) return true;
  // Remembering the end here keeps this slot's frames out of the sums for the other slots.
  ring.submitted[slot] = false;
  return false;
}

}  // namespace

void audio_ring_set_sink(const AudioSink *sink) { ring.sink = sink; }

int audio_ring_open() {
  // Opening again first shuts the old device, so a sink is never opened twice in a row. This also
  // turns the ring closed if the new open fails.
  audio_ring_close();
  ring.last_error[0] = '\0';
  ring.active_backend = -1;
  if (!ring.sink) {
    std::strncpy(ring.last_error, "No audio device is available.", AUDIO_RING_ERROR_BYTES - 1);
    return 1;
  }
  if (!ring.sink->open(ring.sink->context, AUDIO_RING_RATE, AUDIO_RING_CHANNELS, ring.last_error,
                       AUDIO_RING_ERROR_BYTES)) {
    // Ends the text even if the sink filled the whole buffer; an empty text gets a general message
    // instead.
    ring.last_error[AUDIO_RING_ERROR_BYTES - 1] = '\0';
    if (!ring.last_error[0])
      std::strncpy(ring.last_error, "The audio device could not be opened.", AUDIO_RING_ERROR_BYTES - 1);
    return 1;
  }
  std::memset(ring.data, 0, sizeof ring.data);
  audio_ring_forget_slots();
  ring.open = true;
  ring.active_backend = 0;
  // The paused state outlives closing and opening, so a device opened during a pause starts out
  // silenced.
  if (ring.paused) ring.sink->reset(ring.sink->context);
  return 0;
}

void audio_ring_close() {
  if (ring.open) {
    ring.open = false;
    ring.sink->reset(ring.sink->context);
    ring.sink->close(ring.sink->context);
    audio_ring_forget_slots();
  }
  ring.active_backend = -1;
}

bool audio_ring_is_open() { return ring.open; }

void audio_ring_write(const int16_t *samples, int32_t frames) {
  if (ring.paused || !ring.open || !samples || frames <= 0) return;
  int waits = 0;
  while (frames > 0) {
    int slot = ring.next_slot;
    if (audio_ring_slot_queued(slot)) {
      // The count restarts after each submitted block, so the limit applies per slot, about 101
      // ms, and not to the whole call.
      if (waits >= AUDIO_RING_MAX_WAITS) return;
      ring.sink->sleep_ms(ring.sink->context, 1);
      waits++;
      continue;
    }
    // A write of 5000 frames is split into blocks of 2048, 2048 and 904.
    int32_t n = frames < AUDIO_RING_SLOT_FRAMES ? frames : AUDIO_RING_SLOT_FRAMES;
    std::memcpy(ring.data[slot], samples, size_t(n) * AUDIO_RING_CHANNELS * sizeof(int16_t));
    ring.slot_frames[slot] = n;
    // On failure the slot is not marked and next_slot stays, so the next write uses the same slot
    // again; the rest of these samples is dropped.
    if (!ring.sink->submit(ring.sink->context, ring.data[slot], n, ring.last_error,
                           AUDIO_RING_ERROR_BYTES)) {
      ring.last_error[AUDIO_RING_ERROR_BYTES - 1] = '\0';
      return;
    }
    ring.submitted[slot] = true;
    ring.next_slot = (slot + 1) % AUDIO_RING_SLOTS;
    waits = 0;
    samples += size_t(n) * AUDIO_RING_CHANNELS;
    frames -= n;
  }
}

void audio_ring_set_paused(bool paused) {
  // Without this test, repeating the current state would reset the sink and cut off queued sound.
  if (paused == ring.paused) return;
  ring.paused = paused;
  if (ring.open) {
    // The sink's queue and the slot records are emptied together, on resuming as well as on
    // pausing, so no old samples play afterwards.
    ring.sink->reset(ring.sink->context);
    audio_ring_forget_slots();
  }
}

bool audio_ring_is_paused() { return ring.paused; }
int audio_ring_next_slot() { return ring.next_slot; }

void audio_ring_select_backend(int32_t) {}
int32_t audio_ring_backend_id() { return 0; }
int32_t audio_ring_active_backend() { return ring.active_backend; }

const char *audio_ring_backend_name(int32_t id) {
  return id == 0 ? TEXT_AUDIO_BACKEND_NAME : TEXT_AUDIO_BACKEND_UNKNOWN;
}

const char *audio_ring_last_error() { return ring.last_error[0] ? ring.last_error : TEXT_NO_AUDIO_ERROR; }
