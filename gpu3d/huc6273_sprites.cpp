// HuC6273: sprite engine. Placeholder until the sprite engine lands: draws nothing.
#include "gpu3d/huc6273_internal.h"

void huc6273_run_sprites(uint16_t, uint16_t) {}
