// CD-ROM drive. Placeholder until the drive lands: it holds no disc and saves nothing.
#include "cdrom/scsicd.h"

void scsicd_set_disc(bool, CdDisc *, bool) {}
bool scsicd_save_load(StateBuffer *, uint32_t) { return true; }
void scsicd_set_cdda_volume(float, float) {}
