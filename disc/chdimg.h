// The CHD reader: a CD image in a CHD file as the track table of a disc.
#pragma once

#include <cstdint>

struct CdDisc;
struct CdImageTrack;

bool chdimg_open(CdDisc *disc, const char *path);
// Why the last chdimg_open failed.
const char *chdimg_last_error();
// Copies the first length bytes of the stored frame that holds the LBA to buffer + offset.
bool chdimg_read_frame(CdDisc *disc, uint8_t *buffer, int32_t lba, const CdImageTrack *track,
                       int32_t offset, int32_t length);
// Closes the CHD handle and frees the hunk buffer.
void chdimg_close(CdDisc *disc);
