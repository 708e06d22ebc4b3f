// libFuzzer target for the cue sheet and WAVE reader: the input is a sheet, optionally followed by
// the contents of its two track files ("a.bin" and "b.wav"), each part after a line "===". The
// sheet is opened through the disc layer, its table of contents read and a few sectors of every
// track read, with no read outside the files and no hang.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "disc/cdif.h"
#include "disc/sector.h"

static std::string fuzz_dir;

static void write_part(const std::string &name, const uint8_t *data, size_t size) {
  FILE *f = std::fopen((fuzz_dir + "/" + name).c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

static void remove_parts() {
  for (const char *name : {"f.cue", "a.bin", "b.wav"}) unlink((fuzz_dir + "/" + name).c_str());
  rmdir(fuzz_dir.c_str());
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // In memory where the host has it: three small files are rewritten for every input.
  struct stat st;
  const bool shm = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0;
  char pattern[64];
  std::snprintf(pattern, sizeof pattern, "%s/torvane-fuzz-cue-XXXXXX", shm ? "/dev/shm" : "/tmp");
  if (!mkdtemp(pattern)) std::abort();
  fuzz_dir = pattern;
  std::atexit(remove_parts);
  sector_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const char SEPARATOR[] = "\n===\n";
  const uint8_t *parts[3] = {data, nullptr, nullptr};
  size_t lengths[3] = {size, 0, 0};
  for (int p = 1; p < 3; p++) {
    const uint8_t *start = parts[p - 1];
    const uint8_t *end = start + lengths[p - 1];
    const uint8_t *cut = static_cast<const uint8_t *>(
        memmem(start, size_t(end - start), SEPARATOR, sizeof SEPARATOR - 1));
    if (!cut) break;
    lengths[p - 1] = size_t(cut - start);
    parts[p] = cut + sizeof SEPARATOR - 1;
    lengths[p] = size_t(end - parts[p]);
  }
  write_part("f.cue", parts[0], lengths[0]);
  write_part("a.bin", parts[1] ? parts[1] : data, parts[1] ? lengths[1] : 0);
  write_part("b.wav", parts[2] ? parts[2] : data, parts[2] ? lengths[2] : 0);
  CdDisc *disc = cdif_open((fuzz_dir + "/f.cue").c_str());
  if (!disc) return 0;
  CdToc toc;
  cdif_get_toc(disc, &toc);
  uint8_t raw[CD_RAW_BYTES];
  const int32_t probes[] = {-150, -1, 0, 1, 149, 150, toc.tracks[100].lba - 1, toc.tracks[100].lba, 449849};
  for (int32_t lba : probes) cdif_read_raw(disc, raw, lba);
  for (int t = 1; t <= 99; t++) {
    if (!toc.tracks[t].valid) continue;
    cdif_read_raw(disc, raw, toc.tracks[t].lba - 1);
    cdif_read_raw(disc, raw, toc.tracks[t].lba);
    cdif_read_raw(disc, raw, toc.tracks[t].lba + 1);
  }
  cdif_close(disc);
  return 0;
}
