// libFuzzer target: opens the input as a CHD file image, reads every hunk and the first
// metadata entries, then opens it as a disc and reads its sectors through the disc layer.
// Built by scripts/fuzz-chd.sh with clang's -fsanitize=fuzzer.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "disc/cdif.h"
#include "disc/chd/chd.h"
#include "disc/sector.h"

static void fuzz_disc_layer(const uint8_t *data, size_t size) {
  static char path[64];
  if (!path[0]) snprintf(path, sizeof path, "/dev/shm/torvane-fuzz-%d.chd", (int)getpid());
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  bool written = write(fd, data, size) == (ssize_t)size;
  close(fd);
  if (!written) return;
  CdDisc *disc = cdif_open(path);
  if (disc) {
    uint8_t raw[CD_RAW_BYTES];
    int32_t end = disc->total_sectors < 2000 ? disc->total_sectors + 2 : 2000;
    for (int32_t lba = -2; lba < end; lba++) cdif_read_raw(disc, raw, lba);
    cdif_close(disc);
  }
  unlink(path);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ChdFile *chd = nullptr;
  if (chd_open_memory(data, size, &chd) != CHD_ERROR_NONE) return 0;
  const ChdHeader *header = chd_get_header(chd);
  uint8_t *hunk = (uint8_t *)malloc(header->hunkbytes);
  if (hunk) {
    for (uint32_t n = 0; n < header->totalhunks && n < 4096; n++) chd_read(chd, n, hunk);
    free(hunk);
  }
  char text[512];
  for (uint32_t i = 0; i < 8; i++) {
    uint32_t bytes = 0, tag = 0;
    uint8_t flags = 0;
    if (chd_get_metadata(chd, CHD_METADATA_WILDCARD, i, text, sizeof text, &bytes, &tag, &flags) != CHD_ERROR_NONE)
      break;
  }
  chd_close(chd);
  fuzz_disc_layer(data, size);
  return 0;
}
