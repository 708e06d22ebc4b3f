// Start-up (command line, settings, overrides, window, first boot or load) and the main loop:
// events, the audio hold rule, one frame per 1/59.94 s while a game runs, the LaunchBox gesture.
#include "frontend/app/app_shell.h"

#include "core/core.h"
#include "frontend/app/app_host.h"
#include "frontend/app/app_window.h"
#include "frontend/audio_ring.h"
#include "frontend/cmdline.h"
#include "frontend/keymap.h"
#include "frontend/pacing.h"
#include "frontend/platform/platform_clock.h"
#include "frontend/platform/platform_loop.h"
#include "frontend/platform/platform_window.h"
#include "frontend/settings.h"

namespace {

constexpr int IDLE_WAIT_MS = 25;
constexpr int START_CLIENT_WIDTH = 512;
constexpr int START_CLIENT_HEIGHT = 480;

int64_t shell_clock_now(void *) { return platform_clock_ticks(); }
void shell_clock_sleep(void *, int64_t ms) { platform_sleep_ms(int(ms)); }

const PacingClock SHELL_CLOCK = {nullptr, shell_clock_now, shell_clock_sleep, PLATFORM_CLOCK_TICKS_PER_SECOND};

void shell_apply_overrides(const StartOptions &options) {
  app_window.launchbox = options.launchbox;
  if (options.mode_given) app_settings.system_mode = uint32_t(options.mode);
  if (options.audio_given) audio_ring_select_backend(options.audio_backend);
  if (options.video_given) app_settings.video_backend = 1;
  if (options.fullscreen_mode_given) app_settings.fullscreen_mode = options.fullscreen_mode == 1 ? 1 : 0;
  if (options.gamepad_given) hostinput_set_gamepad_enabled(options.gamepad);
}

bool shell_start_fullscreen(const StartOptions &options) {
  if (options.launchbox) return !options.fullscreen_given || options.fullscreen;
  return options.fullscreen_given ? options.fullscreen : app_settings.fullscreen;
}

// Once a frame in LaunchBox mode: RUN and SELECT held together by one player for three seconds
// close the window.
void launchbox_check_exit() {
  bool quit = false;
  launchbox_hold_update(app_window.launchbox_hold, app_host_run_and_select_held(), platform_clock_ticks(),
                        PLATFORM_CLOCK_TICKS_PER_SECOND, quit);
  if (quit) {
    app_window.quit = true;
    app_close_window();
  }
}

void shell_main_loop() {
  while (!app_window.quit) {
    platform_pump_events();
    if (app_window.quit || !app_window.window_exists) break;
    app_apply_hold();
    if (app_window.running) {
      pacing_wait_frame(app_window.pacing, SHELL_CLOCK);
      system_run_frame();
      if (app_window.window_exists && !app_window.dialog_open) {
        if (app_window.launchbox) launchbox_check_exit();
        else launchbox_hold_clear(app_window.launchbox_hold);
      }
    } else {
      if (app_window.window_exists && !app_window.dialog_open) launchbox_hold_clear(app_window.launchbox_hold);
      // F12 quits while no game runs too, so a failed load in LaunchBox mode still has a way out.
      if (app_host_quit_key_held()) app_window.quit = true;
      else platform_wait_for_input(IDLE_WAIT_MS);
    }
  }
  app_close_window();
}

}  // namespace

int app_shell_main(int argc, char **argv) {
  StartOptions options = cmdline_parse(argc, argv);
  settings_load();
  shell_apply_overrides(options);
  bool start_fullscreen = shell_start_fullscreen(options);
  app_push_core_settings();
  app_host_init();
  if (!platform_init() || !app_window_create(START_CLIENT_WIDTH, START_CLIENT_HEIGHT)) return 1;
  app_menu_sync();
  if (!start_fullscreen && app_settings.scaling.mode == SCALE_MODE_FIXED)
    app_fit_window_to_scale(app_settings.scaling.scale);
  platform_window_show();
  app_host_clear_picture();
  if (start_fullscreen) app_toggle_fullscreen();
  if (options.show_help) app_show_help();
  if (options.boot_bios) app_boot_bios();
  else if (!options.media_path.empty()) app_load_media(options.media_path);
  if (!app_window.quit) shell_main_loop();
  else app_close_window();
  return 0;
}
