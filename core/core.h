// The core interface the application drives. Placeholder until the core interface lands: only the
// CD-ROM drive's two settings, which KING and the drive read.
#pragma once

#include <cstdint>

// Speed 1 to 16 (0 becomes 1, above 16 becomes 16); the drive's rate is speed x 153,600 bytes/s.
void core_set_cdrom_speed(int32_t value);
int32_t core_cdrom_speed();
// Non-zero: seeks and plays report their status after the modelled seek time.
void core_set_seek_delay(uint8_t value);
bool core_seek_delay_enabled();
