// Disc sets: the up to 16 opened discs of one image or M3U list that the drive takes its disc from.
#pragma once

#include <cstdint>

struct CdDisc;

constexpr uint32_t DISCSET_MAX_DISCS = 16;

struct DiscSet {
  CdDisc *discs[DISCSET_MAX_DISCS];
  uint32_t count;
};
