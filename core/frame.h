// The frame loop: one call emulates one video frame and hands picture and sound to the application.
#pragma once

#include <cstdint>

struct FrameRect {
  int32_t x, y, w, h;
};

constexpr int FRAME_LINE_COUNT = 240;          // visible lines 22-261
constexpr int32_t FRAME_SOUND_CAPACITY = 32768;  // stereo frames

// Cleared at the start of every frame and handed to KING for the frame.
struct FrameTarget {
  FrameRect display_rect;
  int32_t *line_widths;  // FRAME_LINE_COUNT entries, index = line - 22
  int32_t skip_render;
  int16_t *sound_buf;    // FRAME_SOUND_CAPACITY stereo frames, left then right
  int32_t sound_buf_capacity;
  int32_t sound_frames;
};

struct MouseHostInput {
  int32_t dx, dy;    // console units: window pixels x 1.25, halves away from zero
  int32_t buttons;   // bit 0 left, bit 1 right
};

// Host input of the frame for controller ports 0 and 1.
extern uint8_t port_host_choice[2];  // 1: the port's input comes from the mouse
extern uint16_t pad_host_word[2];
extern MouseHostInput mouse_host_input[2];

// A HuEXE start deferred on a PC-FXGA BIOS until its own BIOS has come up.
struct PendingHuexeStart {
  bool pending;
  int32_t countdown;  // frames still to wait
  uint32_t entry;
  uint8_t *image;     // heap copy owned by the core
  uint32_t size;
};
extern PendingHuexeStart pending_huexe;
void system_cancel_pending_huexe();

extern int32_t frame_line_widths[FRAME_LINE_COUNT];
// The length in CPU cycles of the frame that system_run_frame last emulated.
extern int32_t frame_last_cycles;
extern int16_t frame_sound_buf[FRAME_SOUND_CAPACITY * 2];

