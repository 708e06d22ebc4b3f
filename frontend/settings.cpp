// The settings file: reading with its Version check and migrations, and writing it back whole.
#include "frontend/settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "frontend/atomic_file.h"
#include "frontend/keymap.h"
#include "frontend/paths.h"
#include "frontend/profile.h"

// Loads the settings once at start-up and writes them back on request, with app_settings and the
// hostinput key maps and gamepad switch holding the live values in between. Loading resets
// everything to defaults, then lets the parsed file override them key by key through
// settings_read_int. Whatever has to be corrected on the way sets settings_dirty, and that flag
// makes settings_load finish with a settings_save. Saving does not reuse the profile read at
// start-up but rereads the file from disk and changes the known keys in it. The paths must be set
// up first, since both directions take the file's name from app_paths.
AppSettings app_settings;
bool settings_dirty = false;

namespace {

// The file as read at start-up; settings_read_int reads from it.
Profile settings_file;

// A whole number in the base its prefix gives, trailing white space allowed; 64 bits wide so that
// a long number cannot wrap before it is clamped.
bool settings_parse_int(const std::string &text, long long &value) {
  const char *start = text.c_str();
  char *end = nullptr;
  errno = 0;
  // Base 0 lets the prefix choose: "0x10" gives 16, "010" gives 8, and "08" stops at the 8 and is
  // rejected below. A number too long for 64 bits comes back as the largest or smallest long long,
  // which the callers then clamp.
  value = std::strtoll(start, &end, 0);
  // Empty text, or text with no number at its start, leaves end at start.
  if (end == start) return false;
  while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') end++;
  // Anything but white space after the number, as in "12abc", makes the whole text invalid.
  return *end == '\0';
}

bool settings_is_directory(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool settings_exists(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// The Version check: true when the keys are to be read.
bool settings_version_valid() {
  std::string text;
  // A file without a Version is still read; the dirty flag makes the load end with a rewrite that
  // adds the current one.
  if (!profile_get(settings_file, "Config", "Version", text) || text.empty()) {
    settings_dirty = true;
    return true;
  }
  const char *start = text.c_str();
  char *end = nullptr;
  // Base 10 here, unlike the other keys: "010" is version 10 and not 8.
  long long version = std::strtoll(start, &end, 10);
  bool whole = end != start;
  while (whole && (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')) end++;
  // Versions 1 to SETTINGS_VERSION are accepted, so older files are read and only newer or
  // malformed ones are turned down.
  if (whole && *end == '\0' && version >= 1 && version <= SETTINGS_VERSION) return true;
  std::string error;
  // The rejected file is copied aside before settings_load rewrites it with defaults. A failed
  // copy is reported but does not stop the load.
  if (!atomic_file_copy(app_paths.settings_path, app_paths.settings_path + ".invalid", &error))
    std::fprintf(stderr, "torvane: %s\n", error.c_str());
  settings_dirty = true;
  return false;
}

void settings_read_key_maps() {
  char key[16];
  for (int player = 0; player < KEYMAP_PLAYERS; player++) {
    for (int index = 0; index < KEYMAP_BUTTONS; index++) {
      // Players count from 1 in the file and from 0 in the code, so player 0, button 3 is "P1_03".
      // settings_save must build the same names.
      std::snprintf(key, sizeof key, "P%d_%02d", player + 1, index);
      std::string text;
      // A missing or unparsable entry leaves the button as hostinput_keymap_defaults set it, so
      // the defaults must be in place before this runs.
      if (!profile_get(settings_file, "Keys", key, text) || text.empty()) continue;
      long long value;
      if (!settings_parse_int(text, value)) {
        settings_dirty = true;
        continue;
      }
      if (value < 0 || value > 65535) {
        value = value < 0 ? 0 : 65535;
        settings_dirty = true;
      }
      hostinput_keymap_set(player, index, uint32_t(value));
    }
  }
}

void settings_read_keys() {
  AppSettings &s = app_settings;
  s.system_mode = uint32_t(settings_read_int("System", "Mode", 2, 0, 2));
  s.huc6273_enabled = settings_read_int("System", "HuC6273", 1, 0, 1) != 0;
  s.bios_patch_bits = uint32_t(settings_read_int("System", "BIOSPatches", 0, 0, 7)) & 7;
  s.save_slot = settings_read_int("State", "Slot", 0, 0, 9);
  s.port1_device = settings_read_int("Input", "Port1Device", 0, 0, 1);
  // The older XInputEnabled key only supplies the default for GamepadEnabled: with XInputEnabled=0
  // and no GamepadEnabled the gamepad is off, but a valid GamepadEnabled wins.
  int legacy_gamepad = settings_read_int("Input", "XInputEnabled", 1, 0, 1);
  hostinput_set_gamepad_enabled(settings_read_int("Input", "GamepadEnabled", legacy_gamepad, 0, 1) != 0);
  s.fullscreen = settings_read_int("Video", "Fullscreen", 0, 0, 1) != 0;
  s.audio_backend = settings_read_int("Audio", "Backend", 0, 0, 0);
  s.adpcm_buggy_mode = uint32_t(settings_read_int("Audio", "ADPCMBuggyCodecMode", 0, 0, 2));
  // -9999 serves as a mark for a missing or empty key, in which case the older on/off key is
  // consulted: 0 becomes 1 (Off), a positive number becomes 2 (On), and without it the mode stays
  // 0 (Auto).
  if (profile_get_int_loose(settings_file, "Audio", "ADPCMBuggyCodecMode", -9999) == -9999) {
    long long legacy = profile_get_int_loose(settings_file, "Audio", "ADPCMEmulateBuggyCodec", -1);
    if (legacy >= 0) s.adpcm_buggy_mode = legacy != 0 ? 2 : 1;
  }
  s.adpcm_click_suppression = settings_read_int("Audio", "ADPCMSuppressChannelResetClicks", 1, 0, 1) != 0;
  s.cdrom_speed = settings_read_int("CDROM", "Speed", 2, 1, 16);
  // Clamping alone lets through speeds that are not offered: 3 becomes 2 here, while 40 was
  // already clamped to 16 and stays.
  if (s.cdrom_speed != 1 && s.cdrom_speed != 2 && s.cdrom_speed != 4 && s.cdrom_speed != 8 &&
      s.cdrom_speed != 16) {
    s.cdrom_speed = 2;
    settings_dirty = true;
  }
  s.seek_audio_delay = settings_read_int("CDROM", "SeekAudioDelay", 1, 0, 1) != 0;
  s.open_game_key = uint32_t(settings_read_int("Hotkeys", "OpenGameKey", 121, 0, 65535));
  int scale = settings_read_int("Video", "Scale", 2, 1, 6);
  int mode;
  std::string text;
  // Without ScaleMode the mode is derived from three older switches. IntegerScale wins over the
  // others, and Stretch counts only with KeepAspect=0; since KeepAspect defaults to 1, Stretch=1
  // alone still gives the aspect mode.
  if (!profile_get(settings_file, "Video", "ScaleMode", text) || text.empty()) {
    bool stretch = settings_read_int("Video", "Stretch", 0, 0, 1) != 0;
    bool keep_aspect = settings_read_int("Video", "KeepAspect", 1, 0, 1) != 0;
    bool integer = settings_read_int("Video", "IntegerScale", 0, 0, 1) != 0;
    mode = integer ? SCALE_MODE_INTEGER : stretch && !keep_aspect ? SCALE_MODE_STRETCH : SCALE_MODE_ASPECT;
  } else {
    mode = settings_read_int("Video", "ScaleMode", 2, 0, 3);
  }
  bool smooth = settings_read_int("Video", "Smooth", 0, 0, 1) != 0;
  // The result is dropped; the call matters for its side effect, as unparsable text or a value
  // outside 0 to 1 marks the file for rewriting.
  settings_read_int("Video", "Backend", 1, 0, 1);
  s.scaling = layout_scaling(scale, mode, smooth);
  s.video_backend = 1;  // the only backend, whatever the file says
  s.fullscreen_mode = 1;
  settings_read_key_maps();
}

void settings_set_int(Profile &profile, const char *section, const char *key, long long value) {
  profile_set(profile, section, key, std::to_string(value));
}

}  // namespace

int settings_read_int(const char *section, const char *key, int def, int min, int max) {
  std::string text;
  // The default is returned as it is, without clamping, and a missing key does not set
  // settings_dirty. That is why loading without a file leaves the flag clear and creates nothing.
  if (!profile_get(settings_file, section, key, text) || text.empty()) return def;
  long long value;
  if (!settings_parse_int(text, value)) {
    settings_dirty = true;
    return def;
  }
  if (value < min) {
    settings_dirty = true;
    return min;
  }
  if (value > max) {
    settings_dirty = true;
    return max;
  }
  // The narrowing is lossless because the value now lies between two ints.
  return int(value);
}

void settings_load(const std::string &exe_dir, const std::string &shared_dir) {
  // The defaults come first because paths_init takes system_mode, which at this point is still the
  // default and not the file's value.
  app_settings = AppSettings{};
  paths_init(exe_dir, shared_dir, app_settings.system_mode);
  settings_dirty = false;
  hostinput_keymap_defaults();
  hostinput_set_gamepad_enabled(true);
  settings_file = Profile{};
  const std::string &path = app_paths.settings_path;
  bool read_keys = true;
  if (settings_is_directory(path)) {
    std::fprintf(stderr, "torvane: the settings path %s is a directory; settings cannot be saved\n",
                 path.c_str());
  } else if (settings_exists(path)) {
    if (!profile_read_file(settings_file, path))
      std::fprintf(stderr, "torvane: cannot read the settings file %s\n", path.c_str());
    read_keys = settings_version_valid();
  }
  // This also runs over an empty profile when there is no file, so values not taken straight from
  // a key, such as the scaling, are set up in that case too.
  if (read_keys) settings_read_keys();
  if (settings_dirty || !read_keys) settings_save();
}

void settings_load() { settings_load(paths_exe_dir_of_process(), paths_default_shared_dir()); }

bool settings_save() {
  const std::string &path = app_paths.settings_path;
  // An empty path stands for one that could not be built, so there is nothing to write to.
  if (path.empty()) {
    std::fprintf(stderr, "torvane: the settings path is too long; settings are not saved\n");
    return false;
  }
  if (settings_is_directory(path)) {
    std::fprintf(stderr, "torvane: the settings path %s is a directory; settings are not saved\n",
                 path.c_str());
    return false;
  }
  // Whatever the file holds now is kept: unknown keys, comments, legacy keys.
  Profile profile;
  // The result is ignored on purpose: a missing file gives an empty profile, and the calls below
  // then build the file from nothing.
  profile_read_file(profile, path);
  const AppSettings &s = app_settings;
  settings_set_int(profile, "Config", "Version", SETTINGS_VERSION);
  profile_set(profile, "Config", "Arch", "x86-old");
  profile_set(profile, "Config", "PixelFormat", "XRGB8888 32bpp");
  settings_set_int(profile, "System", "Mode", s.system_mode);
  settings_set_int(profile, "System", "HuC6273", s.huc6273_enabled ? 1 : 0);
  settings_set_int(profile, "System", "BIOSPatches", s.bios_patch_bits);
  settings_set_int(profile, "State", "Slot", s.save_slot);
  settings_set_int(profile, "Input", "Port1Device", s.port1_device);
  // The gamepad switch and the key maps live in hostinput and not in app_settings, so they are
  // fetched from there.
  settings_set_int(profile, "Input", "GamepadEnabled", hostinput_gamepad_enabled() ? 1 : 0);
  settings_set_int(profile, "Audio", "Backend", s.audio_backend);
  settings_set_int(profile, "Audio", "ADPCMBuggyCodecMode", s.adpcm_buggy_mode);
  settings_set_int(profile, "Audio", "ADPCMSuppressChannelResetClicks", s.adpcm_click_suppression ? 1 : 0);
  settings_set_int(profile, "CDROM", "Speed", s.cdrom_speed);
  settings_set_int(profile, "CDROM", "SeekAudioDelay", s.seek_audio_delay ? 1 : 0);
  settings_set_int(profile, "Hotkeys", "OpenGameKey", s.open_game_key);
  settings_set_int(profile, "Video", "Scale", s.scaling.scale);
  settings_set_int(profile, "Video", "ScaleMode", s.scaling.mode);
  // The three older switches are kept in step with ScaleMode, so that the derivation in
  // settings_read_keys gives the same mode for stretch, aspect and integer if ScaleMode is ever
  // missing.
  settings_set_int(profile, "Video", "Stretch", s.scaling.mode == SCALE_MODE_STRETCH ? 1 : 0);
  settings_set_int(profile, "Video", "KeepAspect", s.scaling.mode == SCALE_MODE_ASPECT ? 1 : 0);
  settings_set_int(profile, "Video", "IntegerScale", s.scaling.mode == SCALE_MODE_INTEGER ? 1 : 0);
  settings_set_int(profile, "Video", "Smooth", s.scaling.smooth ? 1 : 0);
  settings_set_int(profile, "Video", "Backend", s.video_backend);
  settings_set_int(profile, "Video", "FullscreenMode", s.fullscreen_mode);
  settings_set_int(profile, "Video", "Fullscreen", s.fullscreen ? 1 : 0);
  char key[16];
  for (int player = 0; player < KEYMAP_PLAYERS; player++) {
    for (int index = 0; index < KEYMAP_BUTTONS; index++) {
      std::snprintf(key, sizeof key, "P%d_%02d", player + 1, index);
      settings_set_int(profile, "Keys", key, hostinput_keymap_get(player, index));
    }
  }
  std::string text = profile_text(profile);
  std::string error;
  if (!atomic_file_write(path, text.data(), text.size(), &error)) {
    std::fprintf(stderr, "torvane: the settings were not saved: %s\n", error.c_str());
    return false;
  }
  return true;
}
