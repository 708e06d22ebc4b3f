// Disc sets: the up to 16 opened discs of one image or M3U list that the drive takes its disc from,
// the M3U reader, and the disc change of a running set.
#pragma once

#include <cstdint>
#include <string>

struct CdDisc;

constexpr uint32_t DISCSET_MAX_DISCS = 16;
constexpr uint32_t DISCLIST_MAX_PATH_CHARS = 2047;  // a list line and a joined path
constexpr uint32_t DISCLIST_MAX_DEPTH = 100;        // nested lists

struct DiscSet {
  CdDisc *discs[DISCSET_MAX_DISCS];
  uint32_t count;
};

// The image paths an M3U list names, in order, at most DISCSET_MAX_DISCS.
struct PlaylistPaths {
  std::string paths[DISCSET_MAX_DISCS];
  uint32_t count;
};

// Fills the set from one disc image, or from the images an M3U list names (a name ending in
// ".m3u"). A disc that does not open fails the whole set, and the set is left empty.
bool disclist_open(const char *path, DiscSet *set);
// Reads an M3U file (and the lists it names, one level deeper each) into the list. Fails for a
// missing file, a line or joined path longer than DISCLIST_MAX_PATH_CHARS, a list that names a
// list already being read, and at DISCLIST_MAX_DEPTH.
bool disclist_parse_m3u(PlaylistPaths *list, const char *path, uint32_t depth);
// Closes every disc of the set and leaves it empty.
void disclist_close(DiscSet *set);
// disclist_swap and disclist_select are part of the machine's face, core/core.h. Both fail,
// changing nothing, without a running set; the swap also when the new path does not open, the
// selection for an index outside the set.
