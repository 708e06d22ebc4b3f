// Event scheduler: keeps one due time per scheduled device and the CPU's next-event time at their minimum.
#include "core/events.h"

#include "cpu/v810.h"

int32_t events_slot_time[EVENT_SLOT_COUNT] = {EVENT_NONE, EVENT_NONE, EVENT_NONE, EVENT_NONE};

static int32_t events_never_due(int32_t) { return EVENT_NONE; }

EventUpdateFn events_update_fn[EVENT_SLOT_COUNT] = {events_never_due, events_never_due,
                                                    events_never_due, events_never_due};

// KING runs first: it owns the line timing, and its interrupts and the drive's must be
// visible to the ports, the timer and the SoundBox that run after it at the same time.
static constexpr int DISPATCH_ORDER[EVENT_SLOT_COUNT] = {EVENT_KING, EVENT_PORTS, EVENT_TIMER,
                                                         EVENT_SBOX};

static int32_t events_min_slot() {
  int32_t m = events_slot_time[0];
  for (int i = 1; i < EVENT_SLOT_COUNT; i++)
    if (events_slot_time[i] < m) m = events_slot_time[i];
  return m;
}

int32_t events_set_next(int slot, int32_t time) {
  if (slot >= 0 && slot < EVENT_SLOT_COUNT) events_slot_time[slot] = time;
  if (time < v810_next_event_ts) v810_next_event_ts = time;
  return time;
}

void events_sync_all(int32_t timestamp) {
  for (int slot : DISPATCH_ORDER) events_slot_time[slot] = events_update_fn[slot](timestamp);
  v810_next_event_ts = events_min_slot();
}

void events_clear_slots() {
  for (int32_t &t : events_slot_time) t = EVENT_NONE;
}

// After a frame of frame_cycles: every slot and the CPU's next-event time move back by the
// frame's length. A slot holding EVENT_NONE stays far beyond any frame.
void events_rebase(int32_t frame_cycles) {
  v810_next_event_ts -= v810_timestamp;
  for (int32_t &t : events_slot_time) t -= frame_cycles;
  v810_timestamp = 0;
}

int32_t system_event_handler(int32_t timestamp) {
  for (int slot : DISPATCH_ORDER)
    if (events_slot_time[slot] <= timestamp)
      events_slot_time[slot] = events_update_fn[slot](timestamp);
  return events_min_slot();
}
