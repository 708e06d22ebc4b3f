// The cue and TOC sheet reader: a sheet and its track files as the track table of a disc.
#include "disc/cue.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/byte_order.h"
#include "core/memfile.h"
#include "disc/cd_tracks.h"
#include "disc/disc_file.h"
#include "disc/sector.h"

// Parsing happens in two passes over one CdDisc. cue_sheet_parse first sends each line to the
// handler for its keyword, and the handlers note the current file and track in CueParse and store
// index times in the track records as sectors counted from the start of the file. cue_layout then
// turns those times into disc positions, which has to wait until the lines are read because a
// track's length can depend on the indexes of the next one. The table of contents is built last,
// from the finished tracks. A handler that returns false stops the parse, with the reason in
// cue_error.
static constexpr size_t CUE_MAX_SHEET_BYTES = 4 << 20;
static constexpr int64_t CUE_MAX_LBA = 4500000;  // ten times a full disc: anything beyond is not a CD
// Bounds the chunk walk in cue_parse_wave, since a large file could otherwise hold a huge number
// of tiny chunks before its samples.
static constexpr int CUE_MAX_WAVE_CHUNKS = 4096;

// MOTOROLA and WAVE make a difference for audio tracks only; cue_line_track ignores them for data
// tracks.
enum CueFileType { CUE_FILE_BINARY, CUE_FILE_MOTOROLA, CUE_FILE_WAVE };

// What the sheet says per track beyond the track records.
struct CueTrackExtra {
  int file_number;  // which FILE line the track follows (1 for the first)
  int32_t pregap_sectors;
  int32_t postgap_sectors;
};

// The sheet state carried from line to line; a FILE line affects the TRACK lines after it, and
// INDEX and gap lines affect the current track.
struct CueParse {
  std::string directory;
  std::string file_path;
  CueFileType file_type;
  // 0 until the first accepted FILE line, then one higher for each, so equal numbers on two tracks
  // mean a shared file.
  int file_number;
  // 0 until the first TRACK line is accepted; the handlers use that to ignore INDEX, PREGAP and
  // POSTGAP lines that come too early.
  int current_track;
  // Indexed by track number, 1 to 99.
  CueTrackExtra extra[101];
};

// One buffer for the whole program: a new parse clears it, and the pointer from cue_last_error
// shows the new text.
static char cue_error[512];

const char *cue_last_error() { return cue_error; }

// The result is false every time, so a handler can report and stop in one return statement.
// vsnprintf cuts a message that is too long for the buffer.
static bool cue_fail(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(cue_error, sizeof cue_error, format, args);
  va_end(args);
  return false;
}

static bool cue_read_file(const char *path, std::string *text) {
  MemFile *file = memfile_load(path, CUE_MAX_SHEET_BYTES);
  if (!file) return false;
  // The explicit size keeps zero bytes in the text; the line loop deals with them.
  text->assign(reinterpret_cast<const char *>(file->data), size_t(file->size));
  memfile_free(file);
  return true;
}

// Plain comparisons rather than isspace, which depends on the locale and is undefined for negative
// char values such as UTF-8 bytes can give.
static bool cue_is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

static const char *cue_skip_space(const char *p) {
  while (*p && cue_is_space(*p)) p++;
  return p;
}

// Moves the caller's pointer to the space or terminator after the word. The result is empty when
// the pointer already stands on one.
static std::string cue_take_word(const char **p) {
  const char *s = *p;
  while (**p && !cue_is_space(**p)) (*p)++;
  return std::string(s, (size_t)(*p - s));
}

// Ignores case and compares the start of the line only. On a match, rest points directly behind
// the keyword, so the handlers skip the spaces themselves.
static bool cue_keyword(const char *line, const char *word, const char **rest) {
  size_t n = strlen(word);
  if (strncasecmp(line, word, n) != 0) return false;
  *rest = line + n;
  return true;
}

// "mm:ss:ff" with seconds below 60 and frames below 75, as a sector count.
static bool cue_parse_msf(const std::string &text, int32_t *sectors) {
  int64_t parts[3] = {0, 0, 0};
  int part = 0, digits = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      // Six digits per field keep the sum within int64_t: 999999 minutes are about 4.5 thousand
      // million sectors, already too many for int32_t.
      if (++digits > 6) return false;
      parts[part] = parts[part] * 10 + (c - '0');
    } else if (c == ':' && digits > 0 && part < 2) {
      part++;
      digits = 0;
    } else {
      return false;
    }
  }
  // Two colons must have been seen, and digits is 0 after a trailing colon, so "00:02:" is
  // refused.
  if (part != 2 || digits == 0 || parts[1] >= 60 || parts[2] >= 75) return false;
  // For example, "01:02:03" gives (1 * 60 + 2) * 75 + 3 = 4653.
  int64_t value = (parts[0] * 60 + parts[1]) * 75 + parts[2];
  if (value > CUE_MAX_LBA) return false;
  *sectors = (int32_t)value;
  return true;
}

static bool cue_exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A file that is missing under the sheet's spelling may be there in another letter case (sheets
// written on hosts whose file names ignore case).
static std::string cue_find_other_case(const std::string &path) {
  size_t slash = path.rfind('/');
  // A name without a slash is searched for in the working directory, and one directly under the
  // root in "/".
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR *d = opendir(dir.c_str());
  // The unchanged path is returned on failure too, so the later open names the file as the sheet
  // gave it.
  if (!d) return path;
  std::string found = path;
  while (struct dirent *e = readdir(d)) {
    if (strcasecmp(e->d_name, base.c_str()) == 0) {
      // Only the last component is replaced; the directories must already match in case.
      found = (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

// Sets the file for the TRACK lines that follow. A line without a name or without the closing
// quote changes nothing, and the previous file stays current. The file itself is not touched here.
static bool cue_line_file(CueParse *cue, const char *rest) {
  const char *p = cue_skip_space(rest);
  if (!*p) return true;
  std::string name;
  if (*p == '"') {
    const char *end = strchr(p + 1, '"');
    if (!end) return true;
    name.assign(p + 1, (size_t)(end - p - 1));
    p = end + 1;
  } else {
    name = cue_take_word(&p);
  }
  p = cue_skip_space(p);
  std::string type = cue_take_word(&p);
  // A leading slash or a drive letter as in "C:" makes the name absolute: it is then neither
  // joined to the sheet's directory nor has its backslashes changed.
  bool absolute = name[0] == '/' || (name.size() > 2 && name[1] == ':');
  if (!absolute) {
    for (char &c : name)
      if (c == '\\') c = '/';
  }
  std::string path = name;
  if (!absolute && !cue->directory.empty() && cue->directory != ".")
    path = cue->directory + (cue->directory.back() == '/' ? "" : "/") + name;
  // The .wav ending outranks the stated type, so "a.wav" BINARY is still read as a WAVE file.
  bool wave_name = name.size() > 3 && strcasecmp(name.c_str() + name.size() - 4, ".wav") == 0;
  if (wave_name || strcasecmp(type.c_str(), "WAVE") == 0)
    cue->file_type = CUE_FILE_WAVE;
  else if (type.empty() || strcasecmp(type.c_str(), "BINARY") == 0)
    cue->file_type = CUE_FILE_BINARY;
  else if (strcasecmp(type.c_str(), "MOTOROLA") == 0)
    cue->file_type = CUE_FILE_MOTOROLA;
  else
    return cue_fail("file '%s' has type %s, which is neither raw data nor WAVE", name.c_str(),
                    type.c_str());
  cue->file_path = path;
  // Counted per line, not per name: two FILE lines with the same name start two files as far as
  // cue_layout is concerned.
  cue->file_number++;
  return true;
}

struct CueTrackType {
  const char *text;
  uint8_t control;
  int32_t file_mode, frame_format, sector_size;
};

// cue_line_track searches the TRACK line for these words in their exact case, and the first hit
// wins.
static const CueTrackType CUE_TRACK_TYPES[] = {
    {"AUDIO", 0, CD_FILE_AUDIO, CD_FRAME_AUDIO, 2352},
    {"MODE1/2352", 4, CD_FILE_MODE1_2352, CD_FRAME_MODE1_RAW, 2352},
    {"MODE1/2048", 4, CD_FILE_MODE1_2048, CD_FRAME_MODE1_USER, 2048},
    {"MODE2/2352", 4, CD_FILE_MODE2_2352, CD_FRAME_MODE2_RAW, 2352},
};

// Starts a new track record from the current file. It takes the whole line, as the sscanf pattern
// includes the keyword.
static bool cue_line_track(CueParse *cue, CdDisc *disc, const char *line) {
  int number = 0;
  if (sscanf(line, "TRACK %d", &number) != 1 || number < 1 || number > 99) return true;
  // The first track may have any number, but the rest must follow without gaps, because cue_layout
  // visits every number from first to last.
  if (cue->current_track && number != cue->current_track + 1)
    return cue_fail("track %d follows track %d", number, cue->current_track);
  CdImageTrack &t = disc->tracks[number];
  t.number = number;
  // These defaults remain when no known type is found on the line; the track is then kept but
  // marked unsupported.
  t.sector_size = 2352;
  t.control = 0;
  t.file_mode = CD_FILE_UNSUPPORTED;
  t.frame_format = CD_FRAME_AUDIO;
  for (const CueTrackType &type : CUE_TRACK_TYPES) {
    if (strstr(line, type.text)) {
      t.control = type.control;
      t.file_mode = type.file_mode;
      t.frame_format = type.frame_format;
      t.sector_size = type.sector_size;
      break;
    }
  }
  // Looked up here rather than at the FILE line: at most 99 tracks, however many FILE lines.
  std::string path = cue->file_path;
  // The directory is searched only when the exact spelling is missing, so an exact match wins over
  // one in another case.
  if (!path.empty() && !cue_exists(path)) path = cue_find_other_case(path);
  if (!cdtracks_set_path(&t, path.c_str())) return cue_fail("out of memory");
  t.is_wave = cue->file_type == CUE_FILE_WAVE && t.file_mode == CD_FILE_AUDIO;
  t.swap_audio = cue->file_type == CUE_FILE_MOTOROLA && t.file_mode == CD_FILE_AUDIO;
  t.wave_offset = t.wave_size = 0;
  if (!cue->current_track) disc->first_track = number;
  disc->last_track = number;
  disc->track_count++;
  cue->current_track = number;
  // Fixes the file number for this track, since later FILE lines change the one in cue. Both gaps
  // start at zero.
  cue->extra[number] = {cue->file_number, 0, 0};
  return true;
}

static bool cue_line_index(CueParse *cue, CdDisc *disc, const char *rest) {
  if (!cue->current_track) return true;
  const char *p = cue_skip_space(rest);
  int number = 0, digits = 0;
  while (*p >= '0' && *p <= '9') {
    // Growth stops once the number passes 99, so a long run of digits cannot overflow: "1234567"
    // stops at 123 and the line is then ignored.
    if (number <= 99) number = number * 10 + (*p - '0');
    p++;
    digits++;
  }
  if (!digits || number > 99) return true;
  p = cue_skip_space(p);
  std::string time = cue_take_word(&p);
  if (time.empty()) return true;
  int32_t sectors;
  if (!cue_parse_msf(time, &sectors))
    return cue_fail("track %d: index %d has the time '%s'", cue->current_track, number,
                    time.c_str());
  // Still relative to the file here; cue_layout replaces it with a disc position. A repeated index
  // overwrites the earlier one.
  disc->tracks[cue->current_track].index[number] = sectors;
  return true;
}

// Handles both gap lines. Unlike INDEX, a missing time is an error here, because an empty word
// fails cue_parse_msf.
static bool cue_line_gap(CueParse *cue, const char *rest, bool is_pregap) {
  if (!cue->current_track) return true;
  const char *p = cue_skip_space(rest);
  std::string time = cue_take_word(&p);
  int32_t sectors;
  if (!cue_parse_msf(time, &sectors))
    return cue_fail("track %d: %s of '%s'", cue->current_track, is_pregap ? "PREGAP" : "POSTGAP",
                    time.c_str());
  if (is_pregap)
    cue->extra[cue->current_track].pregap_sectors = sectors;
  else
    cue->extra[cue->current_track].postgap_sectors = sectors;
  return true;
}

// Finds the PCM samples of a WAVE file: 44,100 Hz, two channels, 16 bits, at least one sector.
static bool cue_parse_wave(CdImageTrack *t, int64_t file_size) {
  int fd = disc_file_open(t->path);
  if (fd < 0) return cue_fail("cannot open '%s'", t->path);
  uint8_t head[12];
  bool ok = disc_file_read_at(fd, head, 12, 0) && memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "WAVE", 4) == 0;
  bool have_fmt = false, have_data = false;
  uint16_t format = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  // The chunks begin behind the 12-byte RIFF header.
  int64_t pos = 12;
  for (int chunks = 0; ok && !have_data; chunks++) {
    if (chunks == CUE_MAX_WAVE_CHUNKS) {
      ok = false;
      break;
    }
    uint8_t chunk[8];
    if (pos + 8 > file_size || !disc_file_read_at(fd, chunk, 8, pos)) {
      ok = false;
      break;
    }
    int64_t size = read_le32(chunk + 4);
    int64_t body = pos + 8;
    if (memcmp(chunk, "fmt ", 4) == 0) {
      uint8_t fmt[40] = {};
      // Reads at most 40 bytes of the chunk; the fields used below lie in the first 16, hence the
      // minimum size.
      size_t want = size < 40 ? (size_t)size : 40;
      if (size < 16 || !disc_file_read_at(fd, fmt, want, body)) {
        ok = false;
        break;
      }
      format = (uint16_t)(fmt[0] | fmt[1] << 8);
      channels = (uint16_t)(fmt[2] | fmt[3] << 8);
      rate = read_le32(fmt + 4);
      bits = (uint16_t)(fmt[14] | fmt[15] << 8);
      have_fmt = true;
    } else if (memcmp(chunk, "data", 4) == 0) {
      // Leaving with have_data still false produces the error about the chunk order below.
      if (!have_fmt) break;
      // A size of 0 or one past the file's end (writers that never came back to fill it in)
      // means the samples run to the end of the file.
      if (size == 0 || body + size > file_size) size = file_size - body;
      t->wave_offset = body;
      t->wave_size = size;
      have_data = true;
    }
    // RIFF pads chunks to even sizes: a body of 17 bytes at 20 puts the next chunk at 38.
    pos = body + size + (size & 1);
  }
  close(fd);
  if (!ok || !have_data) return cue_fail("'%s' is not a WAVE file with a fmt chunk before its data", t->path);
  // Format 1 is plain PCM.
  if (format != 1 || channels != 2 || rate != 44100 || bits != 16)
    return cue_fail("'%s' is not 16-bit stereo PCM at 44,100 Hz", t->path);
  if (t->wave_size < 2352) return cue_fail("'%s' holds less than one sector of samples", t->path);
  return true;
}

// Gives the bytes that hold sectors: the whole file for raw data, only the samples for WAVE, so
// index times there count from the first sample.
static bool cue_size_track_file(CdImageTrack *t, int64_t *data_size) {
  int fd = disc_file_open(t->path);
  if (fd < 0) return cue_fail("cannot open track file '%s'", t->path);
  off_t size = lseek(fd, 0, SEEK_END);
  close(fd);
  if (size < 0) return cue_fail("cannot size track file '%s'", t->path);
  if (t->is_wave) {
    if (!cue_parse_wave(t, size)) return false;
    *data_size = t->wave_size;
  } else {
    *data_size = size;
  }
  return true;
}

// Lays the tracks out from LBA 0. The tracks of one file share it: each one's data runs to the
// first index of the next track in the same file (the last one's to the file's end), and only
// the first track of a file takes the file's leading sectors. PREGAP and POSTGAP sectors are in
// no file; they move everything after them.
static bool cue_layout(CueParse *cue, CdDisc *disc) {
  // The first LBA that no earlier track has taken.
  int64_t cursor = 0;
  for (int n = disc->first_track; n <= disc->last_track; n++) {
    CdImageTrack &t = disc->tracks[n];
    const CueTrackExtra &x = cue->extra[n];
    // The test for the first or last track comes first, so neighbours outside the range are not
    // consulted.
    bool first_in_file = n == disc->first_track || cue->extra[n - 1].file_number != x.file_number;
    bool last_in_file = n == disc->last_track || cue->extra[n + 1].file_number != x.file_number;
    if (!t.path || !t.path[0]) return cue_fail("track %d has no FILE", n);
    int32_t i1 = t.index[1] == CD_INDEX_NONE ? 0 : t.index[1];
    int32_t i0 = t.index[0];
    // INDEX 00 counts only when it does not lie after INDEX 01; otherwise the track has no pregap
    // in the file.
    bool has_i0 = i0 != CD_INDEX_NONE && i0 >= 0 && i0 <= i1;
    int32_t first_index = has_i0 ? i0 : i1;
    if (!first_in_file) {
      const CdImageTrack &prev = disc->tracks[n - 1];
      if (first_index < prev.file_index1)
        return cue_fail("track %d begins before track %d in their file", n, n - 1);
    }
    // The first track's PREGAP is the two seconds before LBA 0 that every disc has (the way
    // rippers note them): it moves nothing, as on the disc and in a CHD file made from the sheet.
    int32_t pregap_sectors = n == disc->first_track ? 0 : x.pregap_sectors;
    // Keeps the position in the file, because index[1] is overwritten with the LBA below.
    t.file_index1 = i1;
    t.pregap = has_i0 ? i1 - i0 : 0;
    t.lead_sectors = pregap_sectors + (first_in_file ? first_index : 0);
    // The LBA where sector 0 of the file would fall. If track 1 took file sectors 0 to 999 and
    // track 2 has INDEX 00 at 1000 and INDEX 01 at 1150, this is 1000 - 1000 = 0 and track 2
    // starts at LBA 1150. A PREGAP of 150 would make that 1300.
    int64_t file_zero = cursor + pregap_sectors - (first_in_file ? 0 : first_index);
    int64_t data_size = 0;
    if (!cue_size_track_file(&t, &data_size)) return false;
    int64_t end;
    if (last_in_file) {
      // Integer division drops an incomplete last sector.
      end = data_size / t.sector_size;
    } else {
      const CdImageTrack &next = disc->tracks[n + 1];
      int32_t n1 = next.index[1] == CD_INDEX_NONE ? 0 : next.index[1];
      int32_t n0 = next.index[0];
      end = (n0 != CD_INDEX_NONE && n0 >= 0 && n0 <= n1) ? n0 : n1;
      if (end < i1) return cue_fail("track %d begins before track %d in their file", n + 1, n);
    }
    // An INDEX 01 beyond the end of the file gives an empty track, not a negative length.
    int64_t length = end - i1 > 0 ? end - i1 : 0;
    int64_t start = file_zero + i1;
    // Checked in 64 bits before the values are narrowed below.
    if (start + length + x.postgap_sectors > CUE_MAX_LBA) return cue_fail("the disc is too long");
    t.start = (int32_t)start;
    t.length = (int32_t)length;
    t.postgap = x.postgap_sectors;
    // The stretch before INDEX 01 is carried by pregap from here on.
    t.index[0] = CD_INDEX_NONE;
    t.index[1] = t.start;
    // Moves the later indexes by the same distance as INDEX 01: with i1 at 1150 and start at 1300,
    // a file index of 1300 becomes 1450.
    for (int j = 2; j < 100; j++)
      if (t.index[j] != CD_INDEX_NONE) t.index[j] = (int32_t)(start + (t.index[j] - i1));
    cursor = start + length + x.postgap_sectors;
  }
  disc->total_sectors = (int32_t)cursor;
  return true;
}

// Clears the disc before reading anything, so a failed parse does not bring back its earlier
// contents and may leave some tracks filled in.
bool cue_sheet_parse(CdDisc *disc, const char *sheet_path) {
  cdtracks_clear(disc);
  disc->cached_hunk = -1;
  cue_error[0] = 0;
  if (!sheet_path) return cue_fail("no sheet");
  disc->first_track = 1;
  // 0 is a valid index time, so an absent index needs a value of its own.
  for (CdImageTrack &t : disc->tracks)
    for (int32_t &i : t.index) i = CD_INDEX_NONE;
  std::string text;
  if (!cue_read_file(sheet_path, &text)) return cue_fail("cannot read the sheet '%s'", sheet_path);
  // The parentheses matter: they zero the counters, and with them current_track and file_number,
  // which the handlers test.
  CueParse *cue = new CueParse();
  std::string path = sheet_path;
  size_t sep = path.find_last_of("/\\");
  cue->directory = sep == std::string::npos ? "." : (sep == 0 ? "/" : path.substr(0, sep));
  for (char &c : cue->directory)
    if (c == '\\') c = '/';
  // Skips a UTF-8 byte order mark, which would otherwise hide the keyword on the first line.
  size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  bool ok = true;
  while (ok && pos < text.size()) {
    size_t eol = text.find('\n', pos);
    // The last line may lack its newline.
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    while (!line.empty() && cue_is_space(line.back())) line.pop_back();
    if (line.find('\0') != std::string::npos) line.resize(line.find('\0'));
    const char *p = cue_skip_space(line.c_str());
    const char *rest;
    // Lines with other keywords, such as REM or TITLE, match no branch and are skipped.
    if (cue_keyword(p, "FILE", &rest))
      ok = cue_line_file(cue, rest);
    else if (cue_keyword(p, "TRACK", &rest))
      ok = cue_line_track(cue, disc, p);
    else if (cue_keyword(p, "INDEX", &rest))
      ok = cue_line_index(cue, disc, rest);
    else if (cue_keyword(p, "PREGAP", &rest))
      ok = cue_line_gap(cue, rest, true);
    else if (cue_keyword(p, "POSTGAP", &rest))
      ok = cue_line_gap(cue, rest, false);
  }
  if (ok && !cue->current_track) ok = cue_fail("the sheet has no TRACK lines");
  if (ok) ok = cue_layout(cue, disc);
  delete cue;
  if (!ok) return false;
  cdtracks_build_toc(disc);
  return true;
}
