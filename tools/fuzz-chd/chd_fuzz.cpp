// libFuzzer target: opens the input as a CHD file image and reads every hunk and the first
// metadata entries. Built by scripts/fuzz-chd.sh with clang's -fsanitize=fuzzer.
#include <cstdint>
#include <cstdlib>

#include "disc/chd/chd.h"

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
  return 0;
}
