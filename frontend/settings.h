// The settings the application remembers between runs, and the settings file that holds them.
#pragma once

#include <cstdint>
#include <string>

#include "frontend/layout.h"

struct AppSettings {
  uint32_t system_mode = 2;  // BiosMode: 0 PC-FX, 1 PC-FXGA, 2 Auto
  bool huc6273_enabled = true;
  uint32_t bios_patch_bits = 0;  // 3 bits
  int32_t save_slot = 0;         // 0-9
  int32_t port1_device = 0;      // 0 pad, 1 mouse
  int32_t audio_backend = 0;     // 0 only
  uint32_t adpcm_buggy_mode = 0;  // AdpcmBuggyMode: 0 Auto, 1 Off, 2 On
  bool adpcm_click_suppression = true;
  int32_t cdrom_speed = 2;  // 1, 2, 4, 8 or 16
  bool seek_audio_delay = true;
  uint32_t open_game_key = 121;  // virtual-key code, 0 for none (F10)
  Scaling scaling = {2, SCALE_MODE_ASPECT, false};
  int32_t video_backend = 1;    // 1 only
  int32_t fullscreen_mode = 0;  // 0 exclusive, 1 borderless; only stored and shown
  bool fullscreen = false;      // read: start fullscreen; written: fullscreen at that moment
};

extern AppSettings app_settings;
// Set while loading when the file must be rewritten.
extern bool settings_dirty;

constexpr int32_t SETTINGS_VERSION = 9;

// Reads one integer of the file loaded by settings_load: missing or empty gives the default;
// unparsable text gives the default and sets settings_dirty; a value outside min..max is clamped
// and sets settings_dirty. Numbers are decimal, 0x-prefixed hexadecimal or 0-prefixed octal.
int settings_read_int(const char *section, const char *key, int def, int min, int max);

// Builds the paths over the two search roots, sets the defaults, reads and migrates the file and
// rewrites it when needed. A missing file is not created here.
void settings_load(const std::string &exe_dir, const std::string &shared_dir);
// The same over the executable's directory and the shared data directory of this process.
void settings_load();
// Writes every setting into the settings file, keeping whatever else it holds, in one replacement
// of the whole file. A failure is reported on stderr and returns false.
bool settings_save();
