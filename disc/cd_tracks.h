// The disc object's records: the table of contents, the image tracks with their file kinds and
// frame formats, and the disc; with the track-table helpers the image readers share.
#pragma once

#include <cstdint>

struct ChdFile;
struct PhysCdDrive;

constexpr int32_t CD_INDEX_NONE = 0x7FFFFFFF;
constexpr int CD_LEADOUT_ENTRY = 100;
constexpr int32_t CD_FIRST_LBA = -150;
constexpr int32_t CD_LAST_LBA = 449849;

// file_mode
constexpr int32_t CD_FILE_AUDIO = 0;
constexpr int32_t CD_FILE_MODE1_2352 = 1;
constexpr int32_t CD_FILE_MODE1_2048 = 2;
constexpr int32_t CD_FILE_MODE2_2352 = 3;
constexpr int32_t CD_FILE_UNSUPPORTED = 4;

// frame_format
constexpr int32_t CD_FRAME_AUDIO = 0;
constexpr int32_t CD_FRAME_MODE1_USER = 1;
constexpr int32_t CD_FRAME_MODE1_RAW = 2;
constexpr int32_t CD_FRAME_MODE2_RAW = 6;

struct CdTocTrack {
  uint8_t adr;
  uint8_t control;  // bit 2 set: data track
  int32_t lba;
  uint8_t valid;
};

struct CdToc {
  uint8_t first_track;
  uint8_t last_track;
  uint8_t disc_type;
  CdTocTrack tracks[101];  // 1-99 by track number, 100 the lead-out
};

struct CdImageTrack {
  int32_t number;
  uint8_t control;
  int32_t start;
  int32_t length;
  int32_t lead_sectors;
  int32_t pregap;
  int32_t postgap;
  int32_t index[100];
  int32_t file_index1;
  int32_t chd_frame_index1;
  int32_t sector_size;
  int32_t file_mode;
  int32_t frame_format;
  uint8_t bounded;
  uint8_t swap_audio;
  uint8_t is_wave;
  int64_t wave_offset;
  int64_t wave_size;
  char *path;  // the track file's path, owned; any length the host can open
};

struct CdDisc {
  CdToc toc;
  int32_t track_count, first_track, last_track;
  int32_t total_sectors;  // the lead-out LBA
  uint8_t is_chd, is_physical;
  PhysCdDrive *phys;
  ChdFile *chd;
  uint8_t *hunk_buffer;
  int32_t cached_hunk;
  CdImageTrack tracks[101];
};

// Builds the table of contents of an image disc from its track records and total_sectors.
void cdtracks_build_toc(CdDisc *disc);
// Frees the track paths and clears the whole record (the backends must be closed already).
void cdtracks_clear(CdDisc *disc);
// Sets a track's path to a copy of the text; false when out of memory.
bool cdtracks_set_path(CdImageTrack *track, const char *path);
