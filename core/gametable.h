// The game table: known PC-FX discs by their tables of contents, with the flags each game needs.
#pragma once

#include <cstdint>

struct DiscSet;

constexpr int GAME_TABLE_ENTRIES = 69;
constexpr int GAME_TRACK_LIST_ITEMS = 100;
constexpr uint32_t GAME_FLAG_PREFER_PCFXGA = 2;  // Auto mode prefers the PC-FXGA BIOS

// One track of a disc list: track 1 first, then in order, ended by an item of track -1 and type
// 0xFF whose LBA is the disc's lead-out.
struct GameTrackItem {
  int8_t track;
  uint8_t type;  // 1 data, 0 audio
  uint8_t reserved[2];
  int32_t lba;
};

struct GameTableEntry {
  const char *title;           // English
  const char *japanese_title;  // UTF-8, or null
  uint32_t flags;              // bit 1: GAME_FLAG_PREFER_PCFXGA; bit 0 is read by nothing
  uint32_t disc_count;         // 1 or 2
  const GameTrackItem *disc_lists[2];  // null: the disc's table of contents is not known
};

extern const GameTableEntry GAME_TABLE[GAME_TABLE_ENTRIES];

// The first entry one of the set's discs matches, trying the discs in order; null for none. A
// disc whose first track is not 1 is never tried.
const GameTableEntry *gametable_match(const DiscSet *set);
