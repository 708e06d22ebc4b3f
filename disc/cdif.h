// The disc object: an opened CD (sheet with track files, CHD file, single-track image or
// physical drive), its table of contents and raw 2448-byte sector reads for any LBA.
#pragma once

#include <cstdint>

#include "disc/cd_tracks.h"

bool cdif_is_physical_path(const char *name);
CdDisc *cdif_open(const char *name);
// Why the last cdif_open failed: a missing or unreadable file, a directory, an empty or too small
// image, an unsupported name, or the sheet's, the CHD's or the drive's own reason.
const char *cdif_last_error();
void cdif_close(CdDisc *disc);
CdToc *cdif_get_toc(const CdDisc *disc, CdToc *destination);
bool cdif_is_physical(const CdDisc *disc);
bool cdif_read_raw(CdDisc *disc, uint8_t *buffer, int32_t lba);
bool cdif_sector_is_data(const CdDisc *disc, const uint8_t *raw_sector);
void cdif_hint_read(CdDisc *disc, int32_t lba);
