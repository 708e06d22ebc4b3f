// The frame loop: takes the host's input, runs the CPU until KING ends the frame, settles every device and rebases time.
#include "core/frame.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "core/events.h"
#include "core/host.h"
#include "core/huexe.h"
#include "core/port.h"
#include "core/system.h"
#include "core/timer.h"
#include "cpu/v810.h"
#include "gpu3d/huc6273.h"
#include "sound/sbox.h"
#include "video/king.h"

uint8_t port_host_choice[2];
uint16_t pad_host_word[2];
MouseHostInput mouse_host_input[2];
PendingHuexeStart pending_huexe;

int32_t frame_line_widths[FRAME_LINE_COUNT];
int32_t frame_last_cycles;
int16_t frame_sound_buf[FRAME_SOUND_CAPACITY * 2];

static constexpr float MOUSE_SCALE = 1.25f;  // window pixels to console mouse units

// Freeing a null image does nothing, so this may be called with no start pending. The reset also
// clears the image pointer, which keeps a second call from freeing the same copy twice.
void system_cancel_pending_huexe() {
  std::free(pending_huexe.image);
  pending_huexe = PendingHuexeStart{};
}

static void frame_run_pending_huexe() {
  if (!pending_huexe.pending) return;
  // The countdown is tested before it is lowered: with 2, two frames pass (2 to 1, 1 to 0) and the
  // third call loads the image.
  if (pending_huexe.countdown != 0) {
    pending_huexe.countdown--;
    return;
  }
  if (pending_huexe.image && pending_huexe.size) {
    uint32_t entry = 0;
    if (huexe_load(pending_huexe.image, pending_huexe.size, &entry)) {
      // V810 instructions lie on halfword boundaries, so bit 0 of the entry address is dropped.
      v810_set_pc(entry & ~1u);
      v810_set_pr(3, 0xE00);
      events_sync_all(v810_timestamp);
    }
  }
  // Reached after a failed load too, so a bad image is tried once and then freed.
  system_cancel_pending_huexe();
}

static int32_t frame_scale_mouse(int32_t pixels) {
  // 2 pixels give 2.5 and become 3, -2 become -3, and 1 pixel gives 1.25 and becomes 1.
  return int32_t(std::roundf(float(pixels) * MOUSE_SCALE));
}

static void frame_take_host_input() {
  for (int port = 0; port < 2; port++) {
    // The device that is not chosen is zeroed, so input from before a change of the port's choice
    // does not linger.
    if (port_host_choice[port] == 1) {
      pad_host_word[port] = 0;
      mouse_host_input[port].dx = frame_scale_mouse(hostinput_mouse_dx());
      mouse_host_input[port].dy = frame_scale_mouse(hostinput_mouse_dy());
      mouse_host_input[port].buttons = hostinput_mouse_buttons();
    } else {
      pad_host_word[port] = hostinput_read_pad(port);
      mouse_host_input[port] = MouseHostInput{};
    }
  }
}

void system_run_frame() {
  gdi_frame_begin(huc6273_active);
  frame_run_pending_huexe();

  FrameTarget target;
  std::memset(&target, 0, sizeof target);
  hostinput_poll();
  frame_take_host_input();
  target.line_widths = frame_line_widths;
  target.skip_render = 0;
  target.sound_buf = frame_sound_buf;
  target.sound_buf_capacity = FRAME_SOUND_CAPACITY;
  target.sound_frames = 0;

  port_set_host_input();
  king_start_frame(system_vdc, &target);
  int32_t ts = v810_run(system_event_handler);
  // Every device is brought up to the frame's end time here, before the sound is flushed and the
  // time bases return to 0.
  events_sync_all(ts);
  king_event(ts);
  target.sound_frames = sbox_flush(ts, target.sound_buf, target.sound_buf_capacity);
  if (huc6273_active) huc6273_advance_time_base(uint32_t(ts));

  king_reset_timestamp(0);
  timer_reset_timestamp(0);
  port_reset_timestamp(0);
  sbox_reset_timestamp(0);
  events_rebase(ts);
  frame_last_cycles = ts;

  // The target went to KING before the CPU ran, so its rectangle is read only now; it was cleared
  // to a width of 0 at the start.
  gdi_set_source_width(target.display_rect.w);
  gdi_present();
  waveout_write(target.sound_buf, target.sound_frames);
}
