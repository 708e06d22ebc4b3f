// The emulated SCSI CD-ROM drive: bus phases, command set, read engine and CD-DA playback.
#pragma once

#include <cstdint>

struct StateBuffer;
struct CdDisc;

// Takes the disc (or none) and the tray position; quiet loads a disc without reporting a change.
void scsicd_set_disc(bool tray_open, CdDisc *disc, bool quiet);
bool scsicd_save_load(StateBuffer *stream, uint32_t load);
