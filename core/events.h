// Event scheduler: the four next-event slots and the dispatcher the CPU calls when one falls due.
#pragma once

#include <climits>
#include <cstdint>

enum EventSlot : int {
  EVENT_PORTS = 0,
  EVENT_TIMER = 1,
  EVENT_KING = 2,
  EVENT_SBOX = 3,
};
constexpr int EVENT_SLOT_COUNT = 4;
constexpr int32_t EVENT_NONE = INT_MAX;  // nothing due

// Absolute due times in CPU cycles of the current frame, indexed by EventSlot.
extern int32_t events_slot_time[EVENT_SLOT_COUNT];

// The devices' update functions, indexed by EventSlot; each returns its next due time. Every slot
// is never due until the system installs the devices at power-on; tests put their own in to watch
// the dispatcher.
using EventUpdateFn = int32_t (*)(int32_t timestamp);
extern EventUpdateFn events_update_fn[EVENT_SLOT_COUNT];

int32_t events_set_next(int slot, int32_t time);
void events_sync_all(int32_t timestamp);
void events_clear_slots();
void events_rebase(int32_t frame_cycles);
int32_t system_event_handler(int32_t timestamp);
