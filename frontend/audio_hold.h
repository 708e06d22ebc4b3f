// The audio hold rule: the audio output is held unless a game runs in an active, visible window
// with no menu, box, dialog, move, resize or fullscreen switch in progress.
#pragma once

#include <cstdint>

struct AudioHold {
  bool running = false;
  bool active = true;
  bool minimised = false;
  int32_t menu_depth = 0;   // menus open
  int32_t modal_depth = 0;  // message boxes, file and configuration dialogs open
  int32_t move_depth = 0;   // moves and resizes in progress, plus a fullscreen switch
  int32_t applied = -1;  // the hold last handed to the audio output; -1 before the first
};

bool audio_hold_wanted(const AudioHold &hold);
// Raises or lowers a depth counter; counters never go below 0.
void audio_hold_raise(int32_t &depth);
void audio_hold_lower(int32_t &depth);
// The rule's result when it differs from the applied value (which then becomes it): returns true
// and sets held; false when nothing is to be done.
bool audio_hold_update(AudioHold &hold, bool &held);
