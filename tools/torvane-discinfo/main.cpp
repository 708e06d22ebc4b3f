// torvane-discinfo: opens a disc image through the emulator's own disc layer and shows what the
// emulated drive will see: the table of contents, the track layout, and for a range of LBAs the
// decoded Q subchannel frame with a hex dump or a raw dump of each 2448-byte read.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "disc/cdif.h"
#include "disc/cue.h"
#include "disc/physcd.h"
#include "disc/sector.h"

static void usage() {
  fprintf(stderr,
          "usage: torvane-discinfo IMAGE [--lba FIRST[:LAST]] [--hex | --raw OUTFILE] [--sector-only]\n"
          "  IMAGE       .cue, .toc, .chd, .bin or .iso file\n"
          "  --lba       show the Q frame of each sector from FIRST to LAST (default: FIRST only)\n"
          "  --hex       also print a hex dump of the sector and its subchannel\n"
          "  --raw FILE  write each 2448-byte read (sector + interleaved P-W) to FILE ('-' for stdout)\n"
          "  --sector-only  with --raw, write only the 2352 sector bytes\n");
}

static void msf_text(int32_t lba, char *out, size_t n) {
  int32_t aba = lba + 150;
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
  for (int t = toc.first_track; t >= 1 && t <= toc.last_track && t <= 99; t++) {
    const CdImageTrack &r = disc->tracks[t];
    char msf[16];
    msf_text(toc.tracks[t].lba, msf, sizeof msf);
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
  subq_deinterleave(raw + CD_SECTOR_BYTES, q);
  bool p = true;
  for (int i = 0; i < CD_SUBCHANNEL_BYTES; i++) p = p && (raw[CD_SECTOR_BYTES + i] & 0x80);
  printf("LBA %7d%s: Q ctl %X adr %X track %02X index %02X rel %02X:%02X:%02X abs %02X:%02X:%02X "
         "crc %s, P %d, mode byte %d\n",
         lba, ok ? "" : " (read failed)", q[0] >> 4, q[0] & 15, q[1], q[2], q[3], q[4], q[5], q[7],
         q[8], q[9], subq_crc_ok(q) ? "ok" : "BAD", p ? 1 : 0, raw[15]);
}

static void hex_dump(const uint8_t *raw) {
  for (int i = 0; i < CD_RAW_BYTES; i += 16) {
    printf("  %04X%s ", i, i >= CD_SECTOR_BYTES ? "s" : " ");
    for (int k = 0; k < 16; k++) printf(" %02X", raw[i + k]);
    printf("  ");
    for (int k = 0; k < 16; k++) putchar(raw[i + k] >= 32 && raw[i + k] < 127 ? raw[i + k] : '.');
    putchar('\n');
  }
}

int main(int argc, char **argv) {
  const char *image = nullptr, *raw_out = nullptr;
  bool hex = false, sector_only = false, have_range = false;
  long first = 0, last = 0;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--hex")) {
      hex = true;
    } else if (!strcmp(argv[i], "--sector-only")) {
      sector_only = true;
    } else if (!strcmp(argv[i], "--raw") && i + 1 < argc) {
      raw_out = argv[++i];
    } else if (!strcmp(argv[i], "--lba") && i + 1 < argc) {
      char *end;
      first = strtol(argv[++i], &end, 10);
      last = first;
      if (*end == ':') last = strtol(end + 1, &end, 10);
      if (*end || last < first) {
        usage();
        return 2;
      }
      have_range = true;
    } else if (argv[i][0] == '-' && argv[i][1] == '-') {
      usage();
      return 2;
    } else if (!image) {
      image = argv[i];
    } else {
      usage();
      return 2;
    }
  }
  if (!image) {
    usage();
    return 2;
  }
  sector_init();
  CdDisc *disc = cdif_open(image);
  if (!disc) {
    const char *why = cue_last_error();
    if (cdif_is_physical_path(image)) why = physcd_last_error();
    fprintf(stderr, "torvane-discinfo: cannot open '%s'%s%s\n", image, why[0] ? ": " : "", why);
    return 1;
  }
  FILE *raw_file = nullptr;
  if (raw_out) {
    raw_file = strcmp(raw_out, "-") ? fopen(raw_out, "wb") : stdout;
    if (!raw_file) {
      fprintf(stderr, "torvane-discinfo: cannot write '%s'\n", raw_out);
      cdif_close(disc);
      return 1;
    }
  }
  bool quiet = raw_file == stdout;
  if (!quiet) print_toc(disc);
  int status = 0;
  if (have_range) {
    uint8_t raw[CD_RAW_BYTES];
    for (long lba = first; lba <= last; lba++) {
      bool ok = cdif_read_raw(disc, raw, (int32_t)lba);
      if (!ok) status = 1;
      if (!quiet) print_q((int32_t)lba, raw, ok);
      if (hex && !quiet) hex_dump(raw);
      if (raw_file) fwrite(raw, 1, sector_only ? CD_SECTOR_BYTES : CD_RAW_BYTES, raw_file);
    }
  }
  if (raw_file && raw_file != stdout) fclose(raw_file);
  cdif_close(disc);
  return status;
}
