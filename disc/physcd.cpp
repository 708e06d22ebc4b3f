// The host's physical CD-ROM drive as a disc backend. No pass-through backend exists on this
// host yet: the names are recognised and every open fails with a reason.
#include "disc/physcd.h"

#include <cstdio>
#include <strings.h>

static char physcd_error[512];

bool physcd_is_path(const char *name) {
  if (!name) return false;
  return strncasecmp(name, "cdrom:", 6) == 0 || strncasecmp(name, "physical-cd:", 12) == 0 ||
         strncasecmp(name, "physcd:", 7) == 0;
}

PhysCdDrive *physcd_open(const char *name, CdToc *toc) {
  (void)toc;
  snprintf(physcd_error, sizeof physcd_error,
           "physical CD drives are not supported on this host ('%s')", name ? name : "");
  return nullptr;
}

void physcd_close(PhysCdDrive *drive) { (void)drive; }

bool physcd_read_raw_sector(PhysCdDrive *drive, uint8_t *buffer, int32_t lba) {
  (void)drive;
  (void)buffer;
  (void)lba;
  snprintf(physcd_error, sizeof physcd_error, "physical CD drives are not supported on this host");
  return false;
}

const char *physcd_last_error() {
  return physcd_error[0] ? physcd_error : "physical CD backend error";
}
