// The track-table helpers the image readers share: track paths, clearing and the image TOC.
#include "disc/cd_tracks.h"

#include <cstdlib>
#include <cstring>

// Keeps the track table consistent: each path is a heap copy owned by its track, and the TOC is
// derived from the track records, which must therefore be filled before it is built.
bool cdtracks_set_path(CdImageTrack *track, const char *path) {
  free(track->path);
  track->path = strdup(path ? path : "");
  return track->path != nullptr;
}

void cdtracks_clear(CdDisc *disc) {
  // The paths go first, because the memset wipes the pointers to them.
  for (CdImageTrack &t : disc->tracks) free(t.path);
  memset(disc, 0, sizeof *disc);
}

void cdtracks_build_toc(CdDisc *disc) {
  CdToc &toc = disc->toc;
  memset(&toc, 0, sizeof toc);
  toc.first_track = (uint8_t)disc->first_track;
  toc.last_track = (uint8_t)disc->last_track;
  // A first_track of 0 ends the loop at once, leaving only the lead-out entry.
  for (int t = disc->first_track; t >= 1 && t <= disc->last_track && t <= 99; t++)
    toc.tracks[t] = {1, disc->tracks[t].control, disc->tracks[t].start, 1};
  uint8_t leadout_control = disc->last_track >= 1 && disc->last_track <= 99
                                ? disc->tracks[disc->last_track].control
                                : 0;
  toc.tracks[CD_LEADOUT_ENTRY] = {1, leadout_control, disc->total_sectors, 1};
}
