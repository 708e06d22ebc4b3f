// The host's physical CD-ROM drive as a disc backend.
#pragma once

#include <cstdint>

struct CdToc;
struct PhysCdDrive;

bool physcd_is_path(const char *name);
PhysCdDrive *physcd_open(const char *name, CdToc *toc);
void physcd_close(PhysCdDrive *drive);
bool physcd_read_raw_sector(PhysCdDrive *drive, uint8_t *buffer, int32_t lba);
const char *physcd_last_error();
