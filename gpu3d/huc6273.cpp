// HuC6273. Placeholder until the 3D chip lands: reads 0, ignores writes.
#include "gpu3d/huc6273.h"

bool huc6273_init() { return true; }
void huc6273_reset() {}
void huc6273_set_timestamp(int32_t) {}
void huc6273_advance_time_base(uint32_t) {}
uint16_t huc6273_read16(uint32_t) { return 0; }
uint8_t huc6273_read8(uint32_t) { return 0; }
void huc6273_write16(uint32_t, uint16_t) {}
void huc6273_start_frame() {}
bool huc6273_save_load(StateBuffer *, uint32_t) { return true; }
void huc6273_mix_front_line(uint32_t *, int32_t, int32_t, const uint8_t *) {}
