// The disc object: an opened CD (sheet with track files, CHD file, single-track image or
// physical drive), its table of contents and raw 2448-byte sector reads for any LBA.
#include "disc/cdif.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "disc/chdimg.h"
#include "disc/cue.h"
#include "disc/disc_file.h"
#include "disc/physcd.h"
#include "disc/sector.h"

// Turns a name into an opened disc and answers sector reads on it. cdif_open chooses a backend
// from the name, and that backend fills the disc's tracks, TOC and total_sectors; a failure at any
// stage goes through cdif_close and leaves its reason in the shared cdif_error string.
// cdif_read_raw then sorts each LBA by range: before 0 and from the lead-out on it is synthesized,
// in between it comes from the drive, from the image data of the track that holds it, or from a
// generated gap sector. For image discs the subchannel is computed as well.
bool cdif_is_physical_path(const char *name) { return physcd_is_path(name); }

// Why the last cdif_open failed.
static std::string cdif_error;

const char *cdif_last_error() { return cdif_error.c_str(); }

static void cdif_clear_record(CdImageTrack *t) {
  free(t->path);
  memset(t, 0, sizeof *t);
  // Zero is a real position, so an absent index needs its own marker. As the largest int32 it also
  // lies above every LBA that can be read.
  for (int32_t &i : t->index) i = CD_INDEX_NONE;
}

static bool cdif_open_physical(CdDisc *disc, const char *name) {
  disc->phys = physcd_open(name, &disc->toc);
  if (!disc->phys) return false;
  disc->is_physical = 1;
  disc->first_track = disc->toc.first_track;
  disc->last_track = disc->toc.last_track;
  disc->total_sectors = disc->toc.tracks[CD_LEADOUT_ENTRY].lba;
  // The drive is already open here; after a false return cdif_open calls cdif_close, which closes
  // it through disc->phys.
  if (disc->first_track > disc->last_track) return false;
  disc->track_count = disc->last_track - disc->first_track + 1;
  int last = disc->last_track < 99 ? disc->last_track : 99;
  for (int t = disc->first_track; t <= last; t++) {
    CdImageTrack &r = disc->tracks[t];
    cdif_clear_record(&r);
    const CdTocTrack &e = disc->toc.tracks[t];
    // A track runs to the start of the next one, and the last runs to the lead-out. Track 1 at LBA
    // 0 and track 2 at 15000 give track 1 a length of 15000.
    int32_t next = t < last ? disc->toc.tracks[t + 1].lba : disc->toc.tracks[CD_LEADOUT_ENTRY].lba;
    bool data = e.control & 4;
    r.number = t;
    r.start = e.lba;
    r.index[1] = e.lba;
    r.control = e.control;
    r.sector_size = CD_SECTOR_BYTES;
    r.length = next - e.lba > 0 ? next - e.lba : 0;
    r.file_mode = data ? CD_FILE_MODE1_2352 : CD_FILE_AUDIO;
    r.frame_format = data ? CD_FRAME_MODE1_RAW : CD_FRAME_AUDIO;
  }
  return disc->track_count > 0 && disc->total_sectors > 0;
}

// A ".bin" or ".iso" file as one data track. Files that begin with the sync pattern hold raw
// 2352-byte sectors; anything else (an ISO 9660 image as genisoimage writes it) holds 2048-byte
// user data, and so does a file whose size fits 2048-byte sectors but not 2352-byte ones.
static bool cdif_open_single_track(CdDisc *disc, const char *name) {
  int fd = disc_file_open(name);
  if (fd < 0) {
    cdif_error = std::string("cannot read the image: ") + strerror(errno);
    return false;
  }
  // A failed seek gives -1, which skips the header read and is turned away by the size test below.
  off_t size = lseek(fd, 0, SEEK_END);
  uint8_t head[12] = {};
  bool has_sync = size >= 12 && disc_file_read_at(fd, head, 12, 0) && sector_has_sync(head);
  close(fd);
  if (size <= 0) {
    cdif_error = "the image is empty";
    return false;
  }
  if (size < CD_USER_BYTES) {
    cdif_error = "the image is too small (" + std::to_string(size) +
                 " bytes; a sector is 2048 or 2352 bytes)";
    return false;
  }
  // With the sync pattern present, 4096 bytes fit two 2048-byte sectors but no whole number of raw
  // ones, so the file counts as user data. 301056 bytes fit both sizes (147 or 128 sectors), and
  // there the sync pattern decides for raw.
  bool user_only = !has_sync || (size % CD_USER_BYTES == 0 && size % CD_SECTOR_BYTES != 0);
  CdImageTrack &t = disc->tracks[1];
  cdif_clear_record(&t);
  disc->track_count = disc->first_track = disc->last_track = 1;
  t.number = 1;
  t.control = 4;
  t.start = 0;
  t.index[1] = 0;
  t.sector_size = user_only ? CD_USER_BYTES : CD_SECTOR_BYTES;
  // The division drops an incomplete last sector: 5000 bytes of user data give 2 sectors. The cap
  // then keeps the length within the LBAs that cdif_read_raw accepts, and so within int32_t.
  int64_t sectors = (int64_t)size / t.sector_size;
  if (sectors > CD_LAST_LBA + 1) sectors = CD_LAST_LBA + 1;
  t.length = (int32_t)sectors;
  t.file_mode = user_only ? CD_FILE_MODE1_2048 : CD_FILE_MODE1_2352;
  t.frame_format = user_only ? CD_FRAME_MODE1_USER : CD_FRAME_MODE1_RAW;
  t.file_index1 = 0;
  if (!cdtracks_set_path(&t, name)) return false;
  disc->total_sectors = t.length;
  cdtracks_build_toc(disc);
  return true;
}

static const char CDIF_UNSUPPORTED_TEXT[] =
    "unsupported image type (accepted: .cue, .toc, .chd, .bin, .iso, or a drive as cdrom:)";

// Compares the last four characters, ignoring case. The name must have at least four, or the
// pointer would start before the text; the callers test length > 3 first.
static bool cdif_name_ends_with(const char *name, size_t length, const char *ext) {
  return strcasecmp(name + length - 4, ext) == 0;
}

CdDisc *cdif_open(const char *name) {
  if (!name) return nullptr;
  CdDisc *disc = (CdDisc *)calloc(1, sizeof(CdDisc));
  if (!disc) return nullptr;
  // Hunk 0 is a valid number, so the zero left by calloc could not mean that nothing is cached.
  disc->cached_hunk = -1;
  bool ok = false;
  cdif_error.clear();
  size_t length = strlen(name);
  struct stat st;
  // Drive names are tested before stat, since a name such as cdrom: need not exist as a file.
  if (cdif_is_physical_path(name)) {
    ok = cdif_open_physical(disc, name);
    if (!ok) cdif_error = physcd_last_error();
  } else if (stat(name, &st) != 0) {
    cdif_error = strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    cdif_error = "it is a directory";
  } else if (length > 3 && (cdif_name_ends_with(name, length, ".cue") ||
                            cdif_name_ends_with(name, length, ".toc"))) {
    ok = cue_sheet_parse(disc, name);
    if (!ok) cdif_error = cue_last_error()[0] ? cue_last_error() : "the sheet could not be read";
  } else if (length > 3 && cdif_name_ends_with(name, length, ".chd")) {
    ok = chdimg_open(disc, name);
    if (!ok) cdif_error = chdimg_last_error();
  } else if (length > 3 && (cdif_name_ends_with(name, length, ".bin") ||
                            cdif_name_ends_with(name, length, ".iso"))) {
    ok = cdif_open_single_track(disc, name);
  } else {
    cdif_error = CDIF_UNSUPPORTED_TEXT;
  }
  if (!ok) {
    cdif_close(disc);
    return nullptr;
  }
  return disc;
}

// Also ends a failed open, so the record may be only partly filled; calloc has left the unused
// pointers null. The backends are closed before the record they are reached through is freed.
void cdif_close(CdDisc *disc) {
  if (!disc) return;
  chdimg_close(disc);
  if (disc->phys) physcd_close(disc->phys);
  disc->phys = nullptr;
  for (CdImageTrack &t : disc->tracks) free(t.path);
  free(disc);
}

// Returns the destination even when nothing was copied, so a null disc leaves its contents as they
// were.
CdToc *cdif_get_toc(const CdDisc *disc, CdToc *destination) {
  if (disc && destination) *destination = disc->toc;
  return destination;
}

bool cdif_is_physical(const CdDisc *disc) { return disc && disc->is_physical; }

bool cdif_sector_is_data(const CdDisc *disc, const uint8_t *raw_sector) {
  (void)disc;
  // Byte 15 is the mode byte, after 12 sync bytes and 3 address bytes.
  return raw_sector && (raw_sector[15] == 1 || raw_sector[15] == 2);
}

void cdif_hint_read(CdDisc *disc, int32_t lba) {
  (void)disc;
  (void)lba;
}

// The track a gap sector more than 150 sectors before a data track belongs to: a data track
// that follows an audio track takes only 150 sectors of gap as its own.
static bool cdif_gap_goes_to_previous(const CdDisc *disc, int t, int32_t lba) {
  const CdImageTrack &r = disc->tracks[t];
  // For a data track at 10000 after an audio track, LBA 9850 is still its own gap and 9849 goes to
  // the audio track. The first_track test keeps t - 1 inside the disc's tracks.
  return lba - r.start < -150 && (r.control & 4) && t > disc->first_track &&
         !(disc->tracks[t - 1].control & 4);
}

// Writes P and Q into the subchannel of a program-area sector of an image disc and returns the
// track the sector belongs to.
static int cdif_synth_subchannel(const CdDisc *disc, int32_t lba, uint8_t *subchannel) {
  int track = disc->first_track;
  // Later tracks overwrite earlier matches, so the last track whose extended start is at or before
  // the LBA wins. With track 2 at 1000 and a pregap of 150, LBA 849 stays in track 1 and 850 is in
  // track 2. A bounded track that still covers the LBA ends the search early.
  for (int t = disc->first_track; t >= 1 && t <= disc->last_track && t <= 99; t++) {
    const CdImageTrack &r = disc->tracks[t];
    if (!r.number) continue;
    int64_t extended_start = (int64_t)r.start - r.pregap - r.lead_sectors;
    if (lba < extended_start) continue;
    track = t;
    if (r.bounded && lba < (int64_t)r.start + r.length + r.postgap) break;
  }
  const CdImageTrack &r = disc->tracks[track];
  uint8_t control = r.control;
  int32_t relative;
  bool p;
  if (lba < r.start) {
    p = true;
    // In the gap the relative time counts down to zero: for a start of 1000, LBA 850 gives 149 and
    // LBA 999 gives 0.
    relative = r.start - 1 - lba;
    if (cdif_gap_goes_to_previous(disc, track, lba)) control = disc->tracks[track - 1].control;
  } else {
    relative = lba - r.start;
    p = (int64_t)lba >= (int64_t)r.start + r.length;
  }
  int index = 0;
  // Searching downwards finds the highest index already reached. With index 1 at 1000 and index 2
  // at 3000, LBA 3500 gives 2; an LBA before them all gives 0.
  for (int j = 99; j >= 0; j--)
    if (r.index[j] != CD_INDEX_NONE && r.index[j] <= lba) {
      index = j;
      break;
    }
  uint8_t q[12];
  q[0] = (uint8_t)(control << 4 | 1);
  q[1] = sector_bcd(track);
  q[2] = sector_bcd(index);
  sector_msf_bcd(relative, q + 3);
  q[6] = 0;
  // Absolute time starts 150 frames before LBA 0, so LBA 0 reads 00:02:00. The CRC follows once
  // the other Q fields are in place.
  sector_msf_bcd(lba + 150, q + 7);
  subq_crc_fill(q);
  if (p)
    for (int i = 0; i < CD_SUBCHANNEL_BYTES; i++) subchannel[i] |= 0x80;
  subq_interleave(q, subchannel);
  return track;
}

static void cdif_swap_audio(uint8_t *buffer) {
  for (int i = 0; i < CD_SECTOR_BYTES; i += 2) {
    uint8_t b = buffer[i];
    buffer[i] = buffer[i + 1];
    buffer[i + 1] = b;
  }
}

static bool cdif_read_file_sector(const CdImageTrack &t, uint8_t *buffer, int32_t lba) {
  // Maps the disc position to a sector of the track's file. With start 1000 and file_index1 150,
  // LBA 1000 is file sector 150 and LBA 850 is sector 0; anything earlier is refused.
  int64_t index = (int64_t)(lba - t.start) + t.file_index1;
  if (index < 0 || t.file_mode == CD_FILE_UNSUPPORTED) return false;
  int fd = disc_file_open(t.path);
  if (fd < 0) return false;
  int64_t offset = index * t.sector_size + t.wave_offset;
  bool ok;
  if (t.file_mode == CD_FILE_MODE1_2048) {
    // User data goes behind the 16 sync and header bytes. It must be there before the sector is
    // built around it, as the Mode 1 check bytes cover it.
    ok = disc_file_read_at(fd, buffer + 16, CD_USER_BYTES, offset);
    if (ok) sector_build_mode1(lba + 150, buffer);
  } else {
    ok = disc_file_read_at(fd, buffer, CD_SECTOR_BYTES, offset);
    if (ok && t.swap_audio && t.file_mode == CD_FILE_AUDIO) cdif_swap_audio(buffer);
  }
  close(fd);
  return ok;
}

static bool cdif_read_chd_sector(CdDisc *disc, const CdImageTrack &t, uint8_t *buffer,
                                 int32_t lba) {
  if (t.frame_format == CD_FRAME_MODE1_USER) {
    if (!chdimg_read_frame(disc, buffer, lba, &t, 16, CD_USER_BYTES)) return false;
    sector_build_mode1(lba + 150, buffer);
    return true;
  }
  if (!chdimg_read_frame(disc, buffer, lba, &t, 0, CD_SECTOR_BYTES)) return false;
  if (t.frame_format == CD_FRAME_AUDIO && t.swap_audio) cdif_swap_audio(buffer);
  return true;
}

static void cdif_synth_gap(const CdDisc *disc, int track, uint8_t *buffer, int32_t lba) {
  // The buffer arrives zeroed, so an audio gap is left as silence.
  if (!disc->is_chd) {
    if (disc->tracks[track].control & 4) sector_build_mode1(lba + 150, buffer);
    return;
  }
  int decider = cdif_gap_goes_to_previous(disc, track, lba) ? track - 1 : track;
  switch (disc->tracks[decider].frame_format) {
    case CD_FRAME_MODE2_RAW:
      // The subheader is stored twice, at bytes 16-19 and 20-23, so both copies get the same value
      // before the sector is built.
      buffer[18] = 0x20;
      buffer[22] = 0x20;
      sector_build_mode2_form2(lba + 150, buffer);
      break;
    case CD_FRAME_MODE1_USER:
    case CD_FRAME_MODE1_RAW:
      sector_build_mode1(lba + 150, buffer);
      break;
    default:
      break;
  }
}

static uint8_t cdif_leadout_mode(const CdDisc *disc) {
  if (!disc->is_chd || disc->last_track < 1 || disc->last_track > 99) return SECTOR_MODE_AUTO;
  switch (disc->tracks[disc->last_track].frame_format) {
    case CD_FRAME_MODE2_RAW:
      return SECTOR_MODE_2_FORM_2;
    case CD_FRAME_MODE1_USER:
    case CD_FRAME_MODE1_RAW:
      return SECTOR_MODE_1;
    default:
      return SECTOR_MODE_AUTO;
  }
}

bool cdif_read_raw(CdDisc *disc, uint8_t *buffer, int32_t lba) {
  if (!disc || !buffer) return false;
  if (lba < CD_FIRST_LBA || lba > CD_LAST_LBA) {
    memset(buffer, 0, CD_RAW_BYTES);
    return false;
  }
  if (lba < 0) {
    sector_synth_udapp_lba(SECTOR_MODE_AUTO, &disc->toc, lba, 0, buffer);
    return true;
  }
  // The synthesized ranges are handled before the drive is asked, so it only gets LBAs from 0 up
  // to the lead-out.
  if (lba >= disc->total_sectors) {
    sector_synth_leadout_lba(cdif_leadout_mode(disc), &disc->toc, lba, buffer);
    return true;
  }
  if (disc->is_physical) return physcd_read_raw_sector(disc->phys, buffer, lba);
  // The later steps rely on this clearing: P is ORed in, and audio gaps are not written at all.
  memset(buffer, 0, CD_RAW_BYTES);
  int track = cdif_synth_subchannel(disc, lba, buffer + CD_SECTOR_BYTES);
  const CdImageTrack &t = disc->tracks[track];
  if (!t.number) return false;
  // The pregap is read from the image, while lead_sectors and the postgap are generated. With
  // start 1000, pregap 150 and lead_sectors 75, LBAs 775 to 849 are made up and reading begins at
  // 850.
  if ((int64_t)lba >= (int64_t)t.start - t.pregap && (int64_t)lba < (int64_t)t.start + t.length)
    return disc->is_chd ? cdif_read_chd_sector(disc, t, buffer, lba)
                        : cdif_read_file_sector(t, buffer, lba);
  cdif_synth_gap(disc, track, buffer, lba);
  return true;
}
