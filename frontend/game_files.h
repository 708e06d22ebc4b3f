// The running game's name and the files named after it: the ten state slots and the backup memory.
#pragma once

#include <cstdint>
#include <string>

constexpr int32_t GAME_SLOT_COUNT = 10;

// "Physical CD-ROM" for the physical drive, else the file name after the last "/" or "\".
std::string game_name_for_media(const std::string &media_path);
// "<sstates_dir>/<game>_<slot>.sts"; false when the path would be too long.
bool game_state_path(const std::string &sstates_dir, const std::string &game_name, int32_t slot,
                     std::string &out);
// "<sram_dir>/<game>.srm"; false when the path would be too long.
bool game_backup_path(const std::string &sram_dir, const std::string &game_name, std::string &out);
// Slot - 1 with 0 wrapping to 9, slot + 1 with 9 wrapping to 0.
int32_t game_slot_previous(int32_t slot);
int32_t game_slot_next(int32_t slot);
// A file name made readable for a window title: bytes that are not UTF-8 become U+FFFD.
std::string game_title_text(const std::string &name);
