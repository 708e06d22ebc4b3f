// SoundBox: the sound chip's registers, its two ADPCM channels, and the mixer that renders each frame.
#pragma once

#include <cstdint>

struct StateBuffer;
struct SoundMixer;

bool sbox_init();
void sbox_close();
void sbox_reset(int32_t timestamp);
bool sbox_set_output_rate(uint32_t rate);
int32_t sbox_update(int32_t timestamp);
void sbox_write(uint32_t address, uint32_t value, int32_t timestamp);
int32_t sbox_flush(int32_t timestamp, int16_t *dst, int32_t max_frames);
void sbox_reset_timestamp(int32_t timestamp);
bool sbox_save_load(StateBuffer *stream, uint32_t load);
// The machine's one sound mixer, which KING hands to the CD drive for CD-DA.
SoundMixer *sbox_get_mixer();
// The effective faulty-codec flag and the channel-reset click suppression, as the core decides them.
void sbox_set_adpcm_options(bool buggy, bool suppress);
bool sbox_get_buggy_codec();
bool sbox_get_click_suppression();
// KING's ADPCM control word (channel enables in bits 0-1); KING gives it at every change.
void sbox_set_king_adpcm(uint16_t value);
