// The CHD reader: a CD image in a CHD file as the track table of a disc.
#include "disc/chdimg.h"

#include "disc/cdif.h"

bool chdimg_open(CdDisc *disc, const char *path) {
  (void)disc;
  (void)path;
  return false;
}

bool chdimg_read_frame(CdDisc *disc, uint8_t *buffer, int32_t lba, const CdImageTrack *track,
                       int32_t offset, int32_t length) {
  (void)disc;
  (void)buffer;
  (void)lba;
  (void)track;
  (void)offset;
  (void)length;
  return false;
}

void chdimg_close(CdDisc *disc) { (void)disc; }
