// Game names, state-slot and backup-memory paths, slot wrap, display text of file names.
#include "frontend/game_files.h"

#include "core/core.h"
#include "frontend/paths.h"
#include "frontend/texts.h"

namespace {

// The length of the valid UTF-8 sequence at text[i], 0 when there is none.
size_t game_utf8_length(const std::string &text, size_t i) {
  // Unsigned, because a signed char of 0x80 or more would be negative and pass the ASCII test
  // below.
  unsigned char c = static_cast<unsigned char>(text[i]);
  size_t length;
  uint32_t min;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) length = 2, min = 0x80;
  else if ((c & 0xF0) == 0xE0) length = 3, min = 0x800;
  else if ((c & 0xF8) == 0xF0) length = 4, min = 0x10000;
  else return 0;
  // A sequence cut off by the end of the text is invalid; this also keeps the loop below within
  // the text.
  if (i + length > text.size()) return 0;
  // Keeps the lead byte's payload bits: 0x7F >> 2 = 0x1F, then 0x0F and 0x07 for lengths 3 and 4.
  uint32_t code = c & (0x7F >> length);
  for (size_t k = 1; k < length; k++) {
    unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = code << 6 | (next & 0x3F);
  }
  // Rejects overlong forms (C0 AF decodes to 0x2F, below 0x80), values past the Unicode range and
  // surrogates.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string game_name_for_media(const std::string &media_path) {
  if (cdif_is_physical_path(media_path.c_str())) return GAME_NAME_PHYSICAL_CD;
  return paths_file_name(media_path);
}

// Slot 3 of "disc.cue" gives "disc.cue_3.sts"; the extension stays.
bool game_state_path(const std::string &sstates_dir, const std::string &game_name, int32_t slot,
                     std::string &out) {
  return paths_join(sstates_dir, game_name + "_" + std::to_string(slot) + ".sts", out);
}

bool game_backup_path(const std::string &sram_dir, const std::string &game_name, std::string &out) {
  return paths_join(sram_dir, game_name + ".srm", out);
}

int32_t game_slot_previous(int32_t slot) { return slot <= 0 ? GAME_SLOT_COUNT - 1 : slot - 1; }
int32_t game_slot_next(int32_t slot) { return slot >= GAME_SLOT_COUNT - 1 ? 0 : slot + 1; }

std::string game_title_text(const std::string &name) {
  std::string text;
  // Each pass moves on by at least one byte; E3 81 41 gives two replacement characters, then "A".
  for (size_t i = 0; i < name.size();) {
    size_t length = game_utf8_length(name, i);
    if (length == 0) {
      text += "\xEF\xBF\xBD";
      i++;
    } else {
      text.append(name, i, length);
      i += length;
    }
  }
  return text;
}
