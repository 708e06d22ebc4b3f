// SoundBox. Placeholder until the sound chip lands: silent and never due.
#include "sound/sbox.h"

#include "core/events.h"

bool sbox_init() { return true; }
void sbox_close() {}
void sbox_reset(int32_t) {}
bool sbox_set_output_rate(uint32_t) { return true; }
int32_t sbox_update(int32_t) { return EVENT_NONE; }
void sbox_write(uint32_t, uint32_t, int32_t) {}
int32_t sbox_flush(int32_t, int16_t *, int32_t) { return 0; }
void sbox_reset_timestamp(int32_t) {}
bool sbox_save_load(StateBuffer *, uint32_t) { return true; }
void sbox_set_king_adpcm(uint16_t) {}
// Placeholder: no mixer until the sound chip lands, so CD-DA reaches no output.
SoundMixer *sbox_get_mixer() { return nullptr; }
