// HuEXE loader. Placeholder until the loader lands: every image is refused.
#include "core/huexe.h"

bool huexe_load(const uint8_t *, uint32_t, uint32_t *) { return false; }
