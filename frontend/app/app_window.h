// The main window and its commands: loading media, booting the BIOS, closing, the disc swap, soft
// reset, the state slots, settings changes, fullscreen and scaling, and every message box.
#pragma once

#include <cstdint>
#include <string>

#include "frontend/audio_hold.h"
#include "frontend/pacing.h"

struct AppWindow {
  bool running = false;
  std::string game_name;    // "bios", "Physical CD-ROM" or the media's file name
  std::string backup_path;  // fixed when the game was loaded; empty when it could not be formed
  AudioHold hold;
  bool audio_open = false;
  bool fullscreen = false;
  bool launchbox = false;
  bool quit = false;         // the main loop ends
  bool dialog_open = false;  // the media dialog runs
  bool window_exists = false;
  Pacing pacing = {0};
  LaunchboxHold launchbox_hold = {false, 0};
};

extern AppWindow app_window;

enum AppBoxIcon { APP_BOX_INFORMATION, APP_BOX_ERROR };

// Creates the window with its menu bar (none in LaunchBox mode); false when it cannot be created.
bool app_window_create(int client_width, int client_height);
// A message box with the modal depth raised around it, so the audio is held while it is open.
void app_message_box(const char *caption, const std::string &text, AppBoxIcon icon);
void app_menu_sync();
// Applies the audio hold rule.
void app_apply_hold();
void app_push_core_settings();

void app_boot_bios();
void app_load_media(const std::string &path);
void app_open_media_dialog();
void app_close_game();
// The window's close: backup memory and settings saved, game and audio closed, window destroyed.
void app_close_window();
void app_state_slot_command(bool load);
void app_toggle_fullscreen();
void app_set_window_size(int32_t scale);
void app_set_scale_mode(int32_t mode);
void app_fit_window_to_scale(int32_t scale);
void app_show_about();
void app_show_help();
void app_command(int32_t id);
