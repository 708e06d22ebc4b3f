// Sound generator (HuC6280-style PSG): six wavetable channels, DDA, noise on channels 4 and 5 and
// the LFO, reporting each change of a channel's output level to the sound mixer.
#pragma once

#include <cstdint>

struct SoundMixer;
struct StateBuffer;
struct Psg;
struct PsgChannel;

constexpr int PSG_CHANNELS = 6;

// How a channel's current output level is computed; (psg, PSG time, channel).
using PsgOutputFn = void (*)(Psg *psg, int32_t time, PsgChannel *ch);

struct PsgChannel {
  int32_t counter;      // PSG clocks until the next waveform step
  uint16_t frequency;   // 12 bits
  int32_t wave_period;  // PSG clocks per waveform step
  uint8_t control;      // bit 7 on, bit 6 DDA, bits 0-4 volume
  uint8_t balance;      // high nibble left, low nibble right
  uint8_t waveform[32];
  uint8_t waveform_index;
  uint8_t dda;        // the 5-bit sample being output
  uint8_t noisectrl;  // channels 4 and 5: bit 7 noise on, bits 0-4 frequency
  int32_t noise_period;
  int32_t noisecount;
  uint32_t lfsr;  // 18 bits
  int32_t vl[2];  // left and right attenuation levels, 0 loudest .. 31 silent
  int32_t wave_sum;
  int32_t last_left, last_right;  // levels last reported, before scaling
  int32_t last_ts;
  PsgOutputFn output;  // rebuilt after a load
};

struct Psg {
  uint8_t select;
  uint8_t globalbalance;
  uint8_t lfofreq;
  uint8_t lfoctrl;  // bits 0-1 depth, bit 7 halt
  int32_t vol_update_counter;
  int32_t vol_update_which;
  int32_t vol_latch;
  bool vol_pending;
  PsgChannel channels[PSG_CHANNELS];
  int32_t last_ts;
  int32_t revision;
  bool output_enabled;
  SoundMixer *mixer;
  float scale;
  int32_t gain_table[32];
  int32_t dbtable[32][32];
};

Psg *psg_create(SoundMixer *mixer, int32_t revision);
void psg_free(Psg *psg);
void psg_set_volume(Psg *psg, double volume);
void psg_write(Psg *psg, int32_t ts, uint32_t reg, uint8_t value);
void psg_update(Psg *psg, int32_t ts);
void psg_end_frame(Psg *psg, int32_t ts);
void psg_reset_timestamps(Psg *psg, int32_t ts);
void psg_power(Psg *psg, int32_t ts);
bool psg_save_load(Psg *psg, StateBuffer *state, uint32_t load);

void psg_output_off(Psg *psg, int32_t time, PsgChannel *ch);
void psg_output_noise(Psg *psg, int32_t time, PsgChannel *ch);
void psg_output_wave(Psg *psg, int32_t time, PsgChannel *ch);
void psg_output_accum(Psg *psg, int32_t time, PsgChannel *ch);
void psg_select_output(Psg *psg, int channel);
