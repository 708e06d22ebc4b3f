// The core's frame callbacks on the platform layer: picture, input, F12 and samples.
#include "frontend/app/app_host.h"

#include <cstring>

#include "core/host.h"
#include "frontend/app/app_window.h"
#include "frontend/audio_ring.h"
#include "frontend/joystick.h"
#include "frontend/keymap.h"
#include "frontend/keys.h"
#include "frontend/layout.h"
#include "frontend/mouse.h"
#include "frontend/platform/platform_audio.h"
#include "frontend/platform/platform_joystick.h"
#include "frontend/platform/platform_keys.h"
#include "frontend/platform/platform_video.h"
#include "frontend/platform/platform_window.h"
#include "frontend/settings.h"

namespace {

// Links the core's per-frame calls to the platform layer. The picture lives in one static surface,
// which app_host_init publishes through gdi_surface_pointer and hands to the video output, so a
// present passes only the current width and scaling. Mouse and F12 are sampled by hostinput_poll,
// while a pad word is built from keys and joystick at the moment it is asked for. app_host_init
// has to run before the first present or sample.
uint32_t frame_surface[FRAME_SURFACE_WIDTH * FRAME_SURFACE_HEIGHT];
int32_t source_width = LAYOUT_DEFAULT_SOURCE_WIDTH;
MouseTracker mouse;

bool app_host_key_held(uint32_t code) { return platform_key_held(code); }

uint16_t app_host_joystick(int id) {
  // A disabled gamepad and an unreadable one both give 0, so the keys alone then decide the pad
  // word.
  if (!hostinput_gamepad_enabled()) return 0;
  JoystickReading reading{};
  if (!platform_joystick_read(id, &reading)) return 0;
  return joystick_decode(reading);
}

}  // namespace

uint32_t *gdi_surface_pointer = frame_surface;

void app_host_init() {
  std::memset(frame_surface, 0, sizeof frame_surface);
  gdi_surface_pointer = frame_surface;
  platform_video_set_surface(frame_surface);
  audio_ring_set_sink(platform_audio_sink());
  mouse_tracker_reset(mouse);
}

void app_host_repaint() { platform_video_present(source_width, app_settings.scaling); }

void app_host_clear_picture() {
  std::memset(frame_surface, 0, sizeof frame_surface);
  app_host_repaint();
}

int32_t app_host_source_width() { return source_width; }

void app_host_mouse_reset() { mouse_tracker_reset(mouse); }

bool app_host_quit_key_held() { return platform_key_held(VK_CODE_F12); }

void gdi_frame_begin(uint8_t) {}

// The new width takes effect at the next present; nothing is redrawn here.
void gdi_set_source_width(int32_t width) { source_width = layout_source_width(width); }

void gdi_present() {
  if (app_window.window_exists) app_host_repaint();
}

void hostinput_poll() {
  // Only the flag is set. shell_main_loop sees it after the frame has returned and closes the
  // window then, so the machine is not torn down inside its own frame.
  if (app_host_quit_key_held()) app_window.quit = true;
  int x, y;
  if (app_window.window_exists && platform_window_cursor_position(&x, &y)) mouse_tracker_sample(mouse, x, y);
}

uint16_t hostinput_read_pad(int port) {
  if (port != 0 && port != 1) return 0;
  return hostinput_pad_word(port, app_host_key_held, app_host_joystick(port));
}

int32_t hostinput_mouse_dx() { return mouse.dx; }
int32_t hostinput_mouse_dy() { return mouse.dy; }

uint16_t hostinput_mouse_buttons() {
  return hostinput_mouse_buttons_by(app_host_key_held, platform_key_held(VK_CODE_LBUTTON),
                                    platform_key_held(VK_CODE_RBUTTON));
}

void waveout_write(const int16_t *samples, int32_t frames) { audio_ring_write(samples, frames); }

// The held test of the LaunchBox gesture, for either player.
bool app_host_run_and_select_held() {
  for (int player = 0; player < KEYMAP_PLAYERS; player++) {
    // Read once per player, so the RUN and SELECT tests judge the same joystick reading. RUN from
    // one player with SELECT from the other does not count.
    uint16_t joystick = app_host_joystick(player);
    if (hostinput_button_held_by(player, KEYMAP_INDEX_RUN, app_host_key_held, joystick) &&
        hostinput_button_held_by(player, KEYMAP_INDEX_SELECT, app_host_key_held, joystick))
      return true;
  }
  return false;
}
