// The emulated SCSI CD-ROM drive: bus phases, command set, read engine and CD-DA playback.
#pragma once

#include <cstdint>

struct StateBuffer;
struct CdDisc;

// Takes the disc (or none) and the tray position; quiet loads a disc without reporting a change.
void scsicd_set_disc(bool tray_open, CdDisc *disc, bool quiet);
bool scsicd_save_load(StateBuffer *stream, uint32_t load);
// CD-DA output volume per side, 0.0 to 0.5, from the SoundBox's CD-DA volume registers.
void scsicd_set_cdda_volume(float left, float right);
