// The audio hold rule and its depth counters.
#include "frontend/audio_hold.h"

bool audio_hold_wanted(const AudioHold &hold) {
  return !hold.running || !hold.active || hold.menu_depth > 0 || hold.modal_depth > 0 ||
         hold.move_depth > 0 || hold.minimised;
}

void audio_hold_raise(int32_t &depth) { depth++; }
// A lower without a matching raise stays at 0, so it cannot cancel the next raise.
void audio_hold_lower(int32_t &depth) { depth = depth > 0 ? depth - 1 : 0; }

bool audio_hold_update(AudioHold &hold, bool &held) {
  held = audio_hold_wanted(hold);
  // The initial -1 equals neither 0 nor 1, so the first call always reports.
  if (int32_t(held) == hold.applied) return false;
  hold.applied = held ? 1 : 0;
  return true;
}
