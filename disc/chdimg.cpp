// The CHD reader: a CD image in a CHD file as the track table of a disc. The file's CD track
// metadata gives each track's type, frame count and gaps; frames are read out of one cached
// decompressed hunk.
#include "disc/chdimg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "disc/cdif.h"
#include "disc/chd/chd.h"

static constexpr int32_t CHD_FRAME_BYTES = 2448;
static constexpr int32_t CHD_TRACK_PADDING = 4;  // each track's frames start at a multiple of 4
static constexpr int32_t CHD_MAX_TRACK_FRAMES = 4500000;  // far beyond any CD; keeps sums in range
static constexpr uint32_t CHD_METADATA_BYTES = 512;

struct ChdTrackType {
  const char *name;
  uint8_t control;
  int32_t file_mode, frame_format;
  uint8_t swap_audio;
};

static const ChdTrackType CHD_TRACK_TYPES[] = {
    {"AUDIO", 0, CD_FILE_AUDIO, CD_FRAME_AUDIO, 1},  // samples stored big-endian
    {"MODE1", 4, CD_FILE_MODE1_2048, CD_FRAME_MODE1_USER, 0},
    {"MODE1_RAW", 4, CD_FILE_MODE1_2352, CD_FRAME_MODE1_RAW, 0},
    {"MODE2_RAW", 4, CD_FILE_MODE2_2352, CD_FRAME_MODE2_RAW, 0},
};

struct ChdTrackText {
  char type[64], subtype[32], pgtype[32], pgsub[32];
  int frames, pregap, postgap;
};

// Entry n of the track list, in its 'CHT2' form or else its 'CHTR' form; false at the end of
// the list or for an entry that does not scan. The %Ns widths keep over-long words in their
// fields; the rest of such a word then fails the scan.
static bool chdimg_track_text(ChdFile *chd, uint32_t n, ChdTrackText *out, bool *end_of_list) {
  char text[CHD_METADATA_BYTES + 1] = {};
  int track = 0;
  *end_of_list = false;
  memset(out, 0, sizeof *out);
  if (chd_get_metadata(chd, CDROM_TRACK_METADATA2_TAG, n, text, CHD_METADATA_BYTES, nullptr, nullptr,
                       nullptr) == CHD_ERROR_NONE) {
    return sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%31s FRAMES:%d PREGAP:%d PGTYPE:%31s PGSUB:%31s POSTGAP:%d",
                  &track, out->type, out->subtype, &out->frames, &out->pregap, out->pgtype, out->pgsub,
                  &out->postgap) == 8;
  }
  if (chd_get_metadata(chd, CDROM_TRACK_METADATA_TAG, n, text, CHD_METADATA_BYTES, nullptr, nullptr,
                       nullptr) == CHD_ERROR_NONE) {
    strcpy(out->pgtype, "NONE");
    strcpy(out->pgsub, "NONE");
    return sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%31s FRAMES:%d", &track, out->type, out->subtype,
                  &out->frames) == 4;
  }
  *end_of_list = true;
  return false;
}

static std::string chdimg_error;

const char *chdimg_last_error() { return chdimg_error.c_str(); }

static bool chdimg_fail(CdDisc *disc, const std::string &why) {
  chdimg_error = why;
  chdimg_close(disc);
  return false;
}

bool chdimg_open(CdDisc *disc, const char *path) {
  ChdFile *chd = nullptr;
  chdimg_error.clear();
  const ChdError opened = chd_open(path, CHD_OPEN_READ, nullptr, &chd);
  if (opened != CHD_ERROR_NONE) {
    chdimg_error = std::string("CHD: ") + chd_error_string(opened);
    return false;
  }
  disc->chd = chd;
  const ChdHeader *header = chd_get_header(chd);
  if (!header || header->hunkbytes < (uint32_t)CHD_FRAME_BYTES)
    return chdimg_fail(disc, "CHD: its hunks are smaller than one CD frame (not a CD image)");
  disc->hunk_buffer = (uint8_t *)malloc(header->hunkbytes);
  if (!disc->hunk_buffer) return chdimg_fail(disc, "CHD: out of memory");
  disc->is_chd = 1;
  disc->cached_hunk = -1;
  memset(&disc->toc, 0, sizeof disc->toc);
  disc->first_track = 1;
  disc->last_track = 0;
  disc->track_count = 0;

  // chdman stores no postgap frames: a track's frames are its pregap held in the file and its
  // data, padded to a multiple of 4. The postgap still takes LBAs, so it moves the tracks after
  // it and the lead-out.
  int64_t frame_offset = 0, running_lba = -150;
  for (uint32_t n = 0;; n++) {
    ChdTrackText text;
    bool end_of_list;
    if (!chdimg_track_text(chd, n, &text, &end_of_list)) {
      if (end_of_list) break;
      return chdimg_fail(disc, "CHD: track metadata " + std::to_string(n + 1) + " is damaged");
    }
    if (text.frames <= 0 || text.frames > CHD_MAX_TRACK_FRAMES || text.pregap < 0 ||
        text.pregap > CHD_MAX_TRACK_FRAMES || text.postgap < 0 || text.postgap > CHD_MAX_TRACK_FRAMES)
      return chdimg_fail(disc, "CHD: track " + std::to_string(n + 1) + " has out-of-range lengths");
    if (disc->track_count >= 99) return chdimg_fail(disc, "CHD: more than 99 tracks");
    const ChdTrackType *type = nullptr;
    for (const ChdTrackType &t : CHD_TRACK_TYPES)
      if (strcmp(text.type, t.name) == 0) type = &t;
    if (!type || strcmp(text.subtype, "NONE") != 0)
      return chdimg_fail(disc, "CHD: track " + std::to_string(n + 1) + " has an unsupported type");

    int t = disc->track_count + 1;
    disc->track_count = t;
    CdImageTrack &r = disc->tracks[t];
    free(r.path);
    memset(&r, 0, sizeof r);
    for (int32_t &i : r.index) i = CD_INDEX_NONE;
    r.bounded = 1;
    r.number = t;
    bool pregap_in_file = text.pgtype[0] == 'V';
    r.lead_sectors = t == 1 ? 150 : (pregap_in_file ? 0 : text.pregap);
    r.pregap = pregap_in_file ? text.pregap : 0;
    int64_t start = running_lba + r.lead_sectors + r.pregap;
    int64_t length = pregap_in_file ? (text.frames - text.pregap > 0 ? text.frames - text.pregap : 0)
                                    : text.frames;
    r.start = (int32_t)start;
    r.length = (int32_t)length;
    r.postgap = text.postgap;
    r.index[1] = r.start;
    r.sector_size = 2352;
    r.chd_frame_index1 = (int32_t)(frame_offset + r.pregap);
    frame_offset += (text.frames + CHD_TRACK_PADDING - 1) & ~(CHD_TRACK_PADDING - 1);
    running_lba = start + length + text.postgap;
    r.control = type->control;
    r.file_mode = type->file_mode;
    r.frame_format = type->frame_format;
    r.swap_audio = type->swap_audio;
    disc->toc.tracks[t] = {1, r.control, r.start, 1};
    disc->last_track = t;
  }
  if (disc->track_count == 0) return chdimg_fail(disc, "CHD: no CD track metadata (not a CD image)");
  disc->first_track = 1;
  disc->toc.first_track = 1;
  disc->toc.last_track = (uint8_t)disc->last_track;
  disc->total_sectors = (int32_t)running_lba;
  disc->toc.tracks[CD_LEADOUT_ENTRY] = {1, 0, disc->total_sectors, 1};
  return true;
}

bool chdimg_read_frame(CdDisc *disc, uint8_t *buffer, int32_t lba, const CdImageTrack *track,
                       int32_t offset, int32_t length) {
  if (!disc || !disc->chd || !disc->hunk_buffer || !buffer || !track) return false;
  const ChdHeader *header = chd_get_header(disc->chd);
  if (!header || header->hunkbytes < (uint32_t)CHD_FRAME_BYTES) return false;
  if (offset < 0 || length < 0 || offset + length > CHD_FRAME_BYTES) return false;
  int64_t frame = (int64_t)lba - track->start + track->chd_frame_index1;
  if (frame < 0) return false;
  int64_t frames_per_hunk = header->hunkbytes / CHD_FRAME_BYTES;
  int64_t hunk = frame / frames_per_hunk;
  int64_t in_hunk = frame % frames_per_hunk;
  if (hunk >= header->totalhunks) return false;
  if (hunk != disc->cached_hunk) {
    disc->cached_hunk = -1;
    if (chd_read(disc->chd, (uint32_t)hunk, disc->hunk_buffer) != CHD_ERROR_NONE) return false;
    disc->cached_hunk = (int32_t)hunk;
  }
  memcpy(buffer + offset, disc->hunk_buffer + in_hunk * CHD_FRAME_BYTES, (size_t)length);
  return true;
}

void chdimg_close(CdDisc *disc) {
  if (!disc) return;
  chd_close(disc->chd);
  disc->chd = nullptr;
  free(disc->hunk_buffer);
  disc->hunk_buffer = nullptr;
  disc->cached_hunk = -1;
}
