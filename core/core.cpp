// The core interface. Placeholder until the core interface lands: the CD-ROM drive's settings.
#include "core/core.h"

#include "cdrom/scsicd.h"

namespace {
int32_t cdrom_speed = 2;
bool cdrom_seek_delay = true;
}  // namespace

void core_set_cdrom_speed(int32_t value) {
  if (value == 0) value = 1;
  if (value > 16) value = 16;
  cdrom_speed = value;
  scsicd_set_transfer_rate(uint32_t(cdrom_speed) * SCSICD_RATE_PER_SPEED);
}

int32_t core_cdrom_speed() { return cdrom_speed; }
void core_set_seek_delay(uint8_t value) { cdrom_seek_delay = value != 0; }
bool core_seek_delay_enabled() { return cdrom_seek_delay; }
