// torvane-discinfo: opens a disc image through the emulator's own disc layer and shows what the
// emulated drive will see: the table of contents, the track layout, and for a range of LBAs the
// decoded Q subchannel frame with a hex dump or a raw dump of each 2448-byte read.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "disc/cd_tracks.h"
#include "disc/cdif.h"
#include "disc/sector.h"

// Opens one image or drive, prints its track table and, when a range is given, reads the sectors
// one by one for the Q line, the hex dump and the raw file. The arguments are fully checked before
// the disc is opened, and the disc is opened before the raw file. When the raw bytes go to
// standard output the printed text is dropped, since both would mix in one stream. A sector that
// cannot be read makes the exit status 1 but does not end the range.
static const char USAGE[] =
    "usage: torvane-discinfo IMAGE [--lba FIRST[:LAST]] [--hex | --raw OUTFILE] [--sector-only]\n"
    "  IMAGE          a .cue or .toc sheet, a .chd file, a single-track .bin or .iso image, or a\n"
    "                 physical drive: cdrom: (the first drive), cdrom:N (/dev/srN), cdrom:/dev/srN\n"
    "  --lba          show the Q frame of each sector from FIRST to LAST (default: FIRST only);\n"
    "                 LBAs run from -150 (the first pregap sector) to 449849\n"
    "  --hex          also print a hex dump of the sector and its subchannel\n"
    "  --raw FILE     write each 2448-byte read (sector + interleaved P-W) to FILE ('-' for stdout)\n"
    "  --sector-only  with --raw, write only the 2352 sector bytes\n"
    "  -h, --help     show this text\n"
    "The track table's columns: ctl is the track's control nibble (4 = data, 0 = audio, 1 = audio\n"
    "with pre-emphasis, 2 = copy permitted); start and length in sectors; pregap the gap sectors the\n"
    "track's file holds before its index 1; lead the gap sectors no file holds (synthesised before\n"
    "the track); postgap the sectors no file holds after it.\n"
    "Exit status: 0 success, 1 the image cannot be opened or a sector cannot be read, 2 usage.\n";

static void usage(FILE *to) { fputs(USAGE, to); }

// Returns the usage status 2, so main can report and leave in one statement.
static int usage_error(const char *what) {
  fprintf(stderr, "torvane-discinfo: %s (try --help)\n", what);
  return 2;
}

// An LBA the disc layer reads: -150 to the last LBA of a 99-minute disc.
static bool parse_lba(const char *text, char **end, long long *out) {
  // strtoll sets errno on overflow but does not clear it, so an old ERANGE would refuse a good
  // number.
  errno = 0;
  long long v = strtoll(text, end, 10);
  // Text after the number is not an error here: *end points at it, and the caller decides whether
  // a colon may follow.
  if (*end == text || errno == ERANGE || v < CD_FIRST_LBA || v > CD_LAST_LBA) return false;
  *out = v;
  return true;
}

static void msf_text(int32_t lba, char *out, size_t n) {
  // Absolute time starts 150 sectors, or 2 seconds, before LBA 0. At 75 sectors a second and 4,500
  // a minute, LBA 0 gives 00:02:00 and LBA 4350 gives 01:00:00.
  int32_t aba = lba + 150;
  // A position before the first pregap sector has no time, so a dash is shown.
  if (aba < 0) {
    snprintf(out, n, "-");
    return;
  }
  snprintf(out, n, "%02d:%02d:%02d", aba / 4500, aba / 75 % 60, aba % 75);
}

static void print_toc(const CdDisc *disc) {
  CdToc toc;
  cdif_get_toc(disc, &toc);
  printf("disc: %s, tracks %d-%d, disc type 0x%02X, lead-out at LBA %d\n",
         disc->is_chd ? "CHD" : disc->is_physical ? "physical drive" : "image", toc.first_track,
         toc.last_track, toc.disc_type, toc.tracks[100].lba);
  printf("track  type   ctl  start    (msf)     length  pregap  lead  postgap  file\n");
  // The track numbers come from the disc's table of contents, so they are held to 1-99 before they
  // index the arrays. Entry 100 is the lead-out.
  for (int t = toc.first_track; t >= 1 && t <= toc.last_track && t <= 99; t++) {
    const CdImageTrack &r = disc->tracks[t];
    char msf[16];
    msf_text(toc.tracks[t].lba, msf, sizeof msf);
    // Bit 2 of the control nibble marks data. The type comes from the image's track layout, while
    // the ctl column shows the table of contents.
    const char *type = r.control & 4 ? "data " : "audio";
    printf("%5d  %s  %3d  %7d  %s  %7d  %6d  %4d  %7d  %s%s\n", t, type, toc.tracks[t].control,
           toc.tracks[t].lba, msf, r.length, r.pregap, r.lead_sectors, r.postgap,
           r.path ? r.path : "", r.is_wave ? " (WAVE)" : "");
  }
  char msf[16];
  msf_text(toc.tracks[100].lba, msf, sizeof msf);
  printf("lead-out    ctl  %3d  %7d  %s\n", toc.tracks[100].control, toc.tracks[100].lba, msf);
}

static void print_q(int32_t lba, const uint8_t *raw, bool ok) {
  uint8_t q[12];
  // The subchannel bytes follow the 2,352 sector bytes, and the 12 Q bytes are gathered from them.
  subq_deinterleave(raw + CD_SECTOR_BYTES, q);
  bool p = true;
  // P is bit 7 of each subchannel byte; it is shown as 1 only when the bit is set in the whole
  // sector, so one clear bit gives 0.
  for (int i = 0; i < CD_SUBCHANNEL_BYTES; i++) p = p && (raw[CD_SECTOR_BYTES + i] & 0x80);
  // Track, index and times are binary-coded decimal, so hexadecimal output shows their decimal
  // digits. q[6], the zero byte between the two times, is left out. raw[15] is the mode byte of a
  // data sector, after 12 sync and 3 address bytes; in an audio sector it is just sample data.
  printf("LBA %7d%s: Q ctl %X adr %X track %02X index %02X rel %02X:%02X:%02X abs %02X:%02X:%02X "
         "crc %s, P %d, mode byte %d\n",
         lba, ok ? "" : " (read failed)", q[0] >> 4, q[0] & 15, q[1], q[2], q[3], q[4], q[5], q[7],
         q[8], q[9], subq_crc_ok(q) ? "ok" : "BAD", p ? 1 : 0, raw[15]);
}

static void hex_dump(const uint8_t *raw) {
  // 2,448 bytes make exactly 153 rows of 16, so the inner loops stay inside the buffer. The
  // subchannel starts on a row of its own, at offset 0930, and its rows carry an s.
  for (int i = 0; i < CD_RAW_BYTES; i += 16) {
    printf("  %04X%s ", i, i >= CD_SECTOR_BYTES ? "s" : " ");
    for (int k = 0; k < 16; k++) printf(" %02X", raw[i + k]);
    printf("  ");
    // Bytes outside printable ASCII become dots, so they cannot disturb the terminal.
    for (int k = 0; k < 16; k++) putchar(raw[i + k] >= 32 && raw[i + k] < 127 ? raw[i + k] : '.');
    putchar('\n');
  }
}

int main(int argc, char **argv) {
  const char *image = nullptr, *raw_out = nullptr;
  bool hex = false, sector_only = false, have_range = false;
  long long first = 0, last = 0;
  if (argc < 2) {
    usage(stderr);
    return 2;
  }
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    if (!strcmp(arg, "-h") || !strcmp(arg, "--help")) {
      usage(stdout);
      return 0;
    } else if (!strcmp(arg, "--hex")) {
      hex = true;
    } else if (!strcmp(arg, "--sector-only")) {
      sector_only = true;
    } else if (!strcmp(arg, "--raw")) {
      if (i + 1 >= argc) return usage_error("--raw needs a file name");
      raw_out = argv[++i];
    } else if (!strcmp(arg, "--lba")) {
      if (i + 1 >= argc) return usage_error("--lba needs FIRST or FIRST:LAST");
      const char *value = argv[++i];
      char *end = nullptr;
      std::string bad = std::string("--lba '") + value + "': LBAs run from -150 to 449849";
      if (!parse_lba(value, &end, &first)) return usage_error(bad.c_str());
      // A single number is a range of one sector unless a colon brings a second.
      last = first;
      // For "100:200" the first parse stops at the colon and the second starts after it. The next
      // test then refuses leftovers, as in "100x" or "100:200x".
      if (*end == ':' && !parse_lba(end + 1, &end, &last)) return usage_error(bad.c_str());
      if (*end) return usage_error(bad.c_str());
      if (last < first) return usage_error((std::string("--lba '") + value + "': LAST is before FIRST").c_str());
      have_range = true;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      // A lone "-" does not come here; it is taken as an image name.
      return usage_error((std::string("unknown option '") + arg + "'").c_str());
    } else if (!image) {
      image = arg;
    } else {
      return usage_error((std::string("more than one image: '") + arg + "'").c_str());
    }
  }
  if (!image) return usage_error("no image given");
  sector_init();
  CdDisc *disc = cdif_open(image);
  if (!disc) {
    // The reason may be an empty string, which is replaced by a fixed text.
    const char *why = cdif_last_error();
    fprintf(stderr, "torvane-discinfo: cannot open '%s': %s\n", image, why[0] ? why : "unknown reason");
    return 1;
  }
  FILE *raw_file = nullptr;
  if (raw_out) {
    // Opening with "wb" empties an existing file, so it waits until the disc has opened: a
    // mistyped image leaves an old dump alone.
    raw_file = strcmp(raw_out, "-") ? fopen(raw_out, "wb") : stdout;
    if (!raw_file) {
      fprintf(stderr, "torvane-discinfo: cannot write '%s'\n", raw_out);
      cdif_close(disc);
      return 1;
    }
  }
  // Also turns off the hex dump, so --raw - gives nothing but sector bytes on standard output.
  bool quiet = raw_file == stdout;
  if (!quiet) print_toc(disc);
  int status = 0;
  if (have_range) {
    uint8_t raw[CD_RAW_BYTES];
    for (long long lba = first; lba <= last; lba++) {
      bool ok = cdif_read_raw(disc, raw, (int32_t)lba);
      if (!ok) status = 1;
      if (!quiet) print_q((int32_t)lba, raw, ok);
      if (hex && !quiet) hex_dump(raw);
      // --sector-only leaves out the 96 subchannel bytes, which come last, so a shorter count is
      // enough.
      if (raw_file) fwrite(raw, 1, sector_only ? CD_SECTOR_BYTES : CD_RAW_BYTES, raw_file);
    }
  }
  // Standard output was not opened here, so it is left for the exit to flush.
  if (raw_file && raw_file != stdout) fclose(raw_file);
  cdif_close(disc);
  return status;
}
