// Where the application keeps its data: the executable's directory, the shared data directory, the
// base directory that holds a BIOS, and "conf", "sstates" and "sram" under it; the BIOS search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct AppPaths {
  std::string exe_dir;     // the executable's directory; "." when it cannot be read
  std::string shared_dir;  // $XDG_DATA_HOME/torvane (~/.local/share/torvane); empty when unknown
  std::string base_dir;    // where a BIOS was found, else exe_dir
  std::string conf_dir, sstates_dir, sram_dir;
  std::string settings_path;
};

extern AppPaths app_paths;

constexpr const char *SETTINGS_FILE_NAME = "torvane_win32.ini";
// Longest path the application forms; a longer one is refused, never cut.
constexpr size_t PATHS_MAX_LENGTH = 4095;

// Joins a name to a directory: an empty directory counts as "."; a directory ending in "/" is
// followed by the name directly. False (and out empty) when the result would be too long.
bool paths_join(const std::string &directory, const std::string &name, std::string &out);
// The file name after the last "/" or "\".
std::string paths_file_name(const std::string &path);
// The directory of the running executable, read from /proc/self/exe at full length.
std::string paths_exe_dir_of_process();
// $XDG_DATA_HOME/torvane, or ~/.local/share/torvane; empty when neither variable is set.
std::string paths_default_shared_dir();

// Sets the two search roots (creating the shared directory) and the base directory and its three
// data directories by the start-up choice for the system mode.
void paths_init(const std::string &exe_dir, const std::string &shared_dir, uint32_t mode);
// Makes directory the base directory: rebuilds conf, sstates, sram and the settings path under it
// and creates the four directories.
void paths_set_base(const std::string &directory);

// Whether the directory (empty meaning ".") holds a file, not a directory, of one of the BIOS
// names of the model.
bool paths_dir_has_pcfx_bios(const std::string &directory);
bool paths_dir_has_pcfxga_bios(const std::string &directory);
// The start-up choice: exe_dir, then shared_dir, the first that holds a BIOS the mode accepts
// (true); exe_dir when none does (false).
bool paths_pick_bios_dir(uint32_t mode, std::string &out);
// Whether the media's file name ends in ".ex" or ".exe", in any case.
bool paths_is_huexe_name(const std::string &media_path);
// The check before every boot (media empty) and load: on success the base directory moves to where
// the BIOS was found. On failure nothing changes and message receives the box's text.
bool paths_check_bios_for_media(uint32_t mode, const std::string &media_path, std::string *message);
std::string paths_bios_missing_message(uint32_t mode);
