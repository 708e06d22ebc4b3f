// Sound generator: six 32-step wavetable channels with DDA, noise on channels 4 and 5 and the LFO,
// run at the PSG clock (CPU / 3) and reporting every change of output level to the mixer.
#include "sound/psg.h"

#include <cmath>
#include <new>

#include "core/state.h"
#include "sound/mixer.h"

// Every product and sum is rounded on its own (see sound/mixer.h). GCC in ISO mode does not fuse
// them; clang is told not to.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

enum PsgRegister : uint32_t {
  PSG_REG_SELECT = 0,
  PSG_REG_GLOBAL_BALANCE = 1,
  PSG_REG_FREQ_LOW = 2,
  PSG_REG_FREQ_HIGH = 3,
  PSG_REG_CONTROL = 4,
  PSG_REG_BALANCE = 5,
  PSG_REG_WAVE = 6,
  PSG_REG_NOISE = 7,
  PSG_REG_LFO_FREQ = 8,
  PSG_REG_LFO_CTRL = 9,
};

constexpr uint8_t PSG_SELECT_MASK = 0b111;
constexpr uint8_t PSG_CONTROL_ON = 0b1000'0000;
constexpr uint8_t PSG_CONTROL_DDA = 0b0100'0000;
constexpr uint8_t PSG_CONTROL_VOLUME = 0b0001'1111;
constexpr uint8_t PSG_NOISE_ON = 0b1000'0000;
constexpr uint8_t PSG_NOISE_FREQ = 0b0001'1111;
constexpr uint8_t PSG_LFO_HALT = 0b1000'0000;
constexpr uint8_t PSG_LFO_DEPTH = 0b0000'0011;
constexpr uint8_t PSG_SAMPLE_MASK = 0x1F;
constexpr uint16_t PSG_FREQUENCY_MASK = 0xFFF;
constexpr uint32_t PSG_LFSR_MASK = 0x3FFFF;
constexpr int32_t PSG_SILENT_LEVEL = 31;

constexpr int32_t PSG_LONGEST_PERIOD_CLOCKS = 8192;  // frequency 0
// Steps this short are not walked one by one: the channel outputs its waveform's mean.
constexpr int32_t PSG_FAST_PERIOD_CLOCKS = 10;
constexpr int32_t PSG_NOISE_FASTEST_CLOCKS = 64;
constexpr int32_t PSG_NOISE_RESET_PERIOD_CLOCKS = 3968;
constexpr int32_t PSG_SWEEP_EVEN_CLOCKS = 255;
constexpr int32_t PSG_SWEEP_ODD_CLOCKS = 1;
constexpr int32_t PSG_SWEEP_STEPS = 32;
constexpr int32_t PSG_WAVE_MIDPOINT_SUM = 496;  // 32 entries of 15.5

// Attenuation in 1.5 dB levels of each balance nibble.
static const uint8_t psg_balance_attenuation[16] = {0,  3,  5,  7,  9,  11, 13, 15,
                                                    16, 19, 21, 23, 25, 27, 29, 31};

static void psg_run_channel(Psg *psg, int c, int32_t t, bool lfo_live);

static void psg_build_tables(Psg *psg) {
  for (int level = 0; level < 32; level++) {
    float factor = 1.0f;
    if (level == PSG_SILENT_LEVEL)
      factor = 0.0f;
    else if (level > 0)
      factor = float(std::pow(2.0, -level / 4.0));
    psg->gain_table[level] = int32_t(double(factor) * 65536.0);
    for (int s = 0; s < 32; s++)
      psg->dbtable[level][s] = int32_t(double(2 * s - 31) * double(factor) * 128.0);
  }
}

Psg *psg_create(SoundMixer *mixer, int32_t revision) {
  Psg *psg = new (std::nothrow) Psg{};
  if (!psg) return nullptr;
  psg->revision = revision;
  psg->mixer = mixer;
  psg->output_enabled = mixer != nullptr;
  psg->scale = float(1.0 / 6.0);
  psg_build_tables(psg);
  psg_power(psg, 0);
  return psg;
}

void psg_free(Psg *psg) { delete psg; }

void psg_set_volume(Psg *psg, double volume) {
  if (psg) psg->scale = float(volume / 6.0);
}

void psg_power(Psg *psg, int32_t ts) {
  if (!psg) return;
  if (psg->last_ts != ts) psg_update(psg, ts);
  psg->select = 0;
  psg->globalbalance = 0;
  psg->lfofreq = 0;
  psg->lfoctrl = 0;
  psg->vol_update_counter = 0;
  psg->vol_update_which = 0;
  psg->vol_latch = 0;
  psg->vol_pending = false;
  for (int c = 0; c < PSG_CHANNELS; c++) {
    PsgChannel *ch = &psg->channels[c];
    *ch = PsgChannel{};
    ch->vl[0] = ch->vl[1] = PSG_SILENT_LEVEL;
    ch->wave_period = PSG_LONGEST_PERIOD_CLOCKS;
    ch->counter = PSG_LONGEST_PERIOD_CLOCKS;
    ch->output = psg_output_off;
    // The channels restart at the reset time, so none of them counts the time before it.
    ch->last_ts = ts;
    if (c >= 4) {
      ch->noise_period = PSG_NOISE_RESET_PERIOD_CLOCKS;
      ch->noisecount = 1;
      ch->lfsr = 1;
    }
  }
  psg->last_ts = ts;
}

static int32_t psg_period_of(uint32_t frequency) {
  frequency &= PSG_FREQUENCY_MASK;
  return frequency ? int32_t(frequency) * 2 : PSG_LONGEST_PERIOD_CLOCKS;
}

// Channel 0 under the LFO takes its frequency offset from channel 1's current sample; channel 1
// as the modulator runs lfofreq (256 for 0) times slower.
static void psg_recalc_wave_period(Psg *psg, int c) {
  PsgChannel *ch = &psg->channels[c];
  int depth = psg->lfoctrl & PSG_LFO_DEPTH;
  if (c == 0 && depth) {
    int32_t offset = (int32_t(psg->channels[1].dda) - 16) * (1 << (2 * (depth - 1)));
    ch->wave_period = psg_period_of(uint32_t(int32_t(ch->frequency) + offset));
    return;
  }
  ch->wave_period = psg_period_of(ch->frequency);
  if (c == 1 && depth) ch->wave_period *= psg->lfofreq ? psg->lfofreq : 256;
}

static void psg_recalc_noise_period(PsgChannel *ch) {
  int32_t n = ~ch->noisectrl & PSG_NOISE_FREQ;
  ch->noise_period = n ? n << 7 : PSG_NOISE_FASTEST_CLOCKS;
}

void psg_select_output(Psg *psg, int channel) {
  PsgChannel *ch = &psg->channels[channel];
  if (ch->control < PSG_CONTROL_DDA)
    ch->output = psg_output_off;
  else if ((ch->control & PSG_CONTROL_ON) && (ch->noisectrl & PSG_NOISE_ON))
    ch->output = psg_output_noise;
  else if ((ch->control & (PSG_CONTROL_ON | PSG_CONTROL_DDA)) != PSG_CONTROL_ON ||
           ch->wave_period > PSG_FAST_PERIOD_CLOCKS ||
           (channel == 1 && (psg->lfoctrl & PSG_LFO_HALT)))
    ch->output = psg_output_wave;
  else
    ch->output = psg_output_accum;
}

static void psg_report(Psg *psg, int32_t time, PsgChannel *ch, int32_t left, int32_t right) {
  double scale = psg->scale;
  int32_t dl = int32_t(scale * double(left - ch->last_left));
  int32_t dr = int32_t(scale * double(right - ch->last_right));
  mixer_add_delta(psg->mixer, uint32_t(time), dl, dr);
  ch->last_left = left;
  ch->last_right = right;
}

void psg_output_off(Psg *psg, int32_t time, PsgChannel *ch) { psg_report(psg, time, ch, 0, 0); }

void psg_output_wave(Psg *psg, int32_t time, PsgChannel *ch) {
  psg_report(psg, time, ch, psg->dbtable[ch->vl[0]][ch->dda], psg->dbtable[ch->vl[1]][ch->dda]);
}

void psg_output_noise(Psg *psg, int32_t time, PsgChannel *ch) {
  int s = (ch->lfsr & 1) ? 31 : 0;
  psg_report(psg, time, ch, psg->dbtable[ch->vl[0]][s], psg->dbtable[ch->vl[1]][s]);
}

void psg_output_accum(Psg *psg, int32_t time, PsgChannel *ch) {
  int32_t offset = ch->wave_sum - PSG_WAVE_MIDPOINT_SUM;
  psg_report(psg, time, ch, (psg->gain_table[ch->vl[0]] * offset) >> 13,
             (psg->gain_table[ch->vl[1]] * offset) >> 13);
}

// One side's attenuation level from the channel volume, its balance nibble and the global one.
static int32_t psg_level(const Psg *psg, const PsgChannel *ch, int side) {
  int shift = side == 0 ? 4 : 0;
  int32_t level = (31 - (ch->control & PSG_CONTROL_VOLUME)) +
                  (31 - psg_balance_attenuation[(ch->balance >> shift) & 0xF]) +
                  (31 - psg_balance_attenuation[(psg->globalbalance >> shift) & 0xF]);
  return level < PSG_SILENT_LEVEL ? level : PSG_SILENT_LEVEL;
}

static void psg_after_load(Psg *psg) {
  psg->select &= PSG_SELECT_MASK;
  psg->vol_update_which &= PSG_SWEEP_STEPS - 1;
  // The sweep counter counts time forward: never negative, never longer than one step, and not
  // 0 while a step is due (which would stall the sweep).
  if (psg->vol_update_counter < 0) psg->vol_update_counter = 0;
  if (psg->vol_update_counter > PSG_SWEEP_EVEN_CLOCKS)
    psg->vol_update_counter = PSG_SWEEP_EVEN_CLOCKS;
  if (psg->vol_update_which != 0 && psg->vol_update_counter == 0) psg->vol_update_counter = 1;
  // The level latched by a sweep's even step is not in the state; between that step and the
  // odd one that stores it, take it again from the registers.
  if (psg->vol_update_which & 1) {
    int c = psg->vol_update_which >> 2;
    int side = (psg->vol_update_which & 2) ? 0 : 1;
    if (c < PSG_CHANNELS) psg->vol_latch = psg_level(psg, &psg->channels[c], side);
  }

  for (int c = 0; c < PSG_CHANNELS; c++) {
    PsgChannel *ch = &psg->channels[c];
    ch->frequency &= PSG_FREQUENCY_MASK;
    ch->wave_sum = 0;
    for (uint8_t &entry : ch->waveform) {
      entry &= PSG_SAMPLE_MASK;
      ch->wave_sum += entry;
    }
    ch->waveform_index &= 31;
    ch->dda &= PSG_SAMPLE_MASK;
    ch->vl[0] &= 0x1F;
    ch->vl[1] &= 0x1F;
    if (ch->counter < 1) ch->counter = 1;
    if (c >= 4) {
      ch->lfsr &= PSG_LFSR_MASK;
      if (ch->lfsr == 0) ch->lfsr = 1;
      if (ch->noisecount < 1) ch->noisecount = 1;
    } else {
      ch->noisectrl = 0;  // only channels 4 and 5 have a noise generator
    }
  }
  for (int c = 0; c < PSG_CHANNELS; c++) {
    psg_recalc_wave_period(psg, c);
    psg_recalc_noise_period(&psg->channels[c]);
    psg_select_output(psg, c);
  }
}

bool psg_save_load(Psg *psg, StateBuffer *state, uint32_t load) {
  if (!psg) return false;
  bool ok = true;
  for (int c = 0; c < PSG_CHANNELS; c++) {
    PsgChannel *ch = &psg->channels[c];
    const StateVar vars[] = {
        STATE_FIELD(*ch, counter, STATE_SCALAR),
        STATE_FIELD(*ch, frequency, STATE_SCALAR),
        STATE_FIELD(*ch, control, STATE_SCALAR),
        STATE_FIELD(*ch, balance, STATE_SCALAR),
        STATE_FIELD(*ch, waveform, STATE_BYTES),
        STATE_FIELD(*ch, waveform_index, STATE_SCALAR),
        STATE_FIELD(*ch, dda, STATE_SCALAR),
        STATE_FIELD(*ch, noisectrl, STATE_SCALAR),
        STATE_FIELD(*ch, noisecount, STATE_SCALAR),
        STATE_FIELD(*ch, lfsr, STATE_SCALAR),
        STATE_FIELD(*ch, vl, STATE_ARRAY32),
        STATE_END,
    };
    char name[] = "SCH0";
    name[3] = char('0' + c);
    ok = state_section_save_load(state, load, vars, name, false) && ok;
  }
  const StateVar vars[] = {
      STATE_FIELD(*psg, select, STATE_SCALAR),
      STATE_FIELD(*psg, globalbalance, STATE_SCALAR),
      STATE_FIELD(*psg, lfofreq, STATE_SCALAR),
      STATE_FIELD(*psg, lfoctrl, STATE_SCALAR),
      STATE_FIELD(*psg, vol_update_counter, STATE_SCALAR),
      STATE_FIELD(*psg, vol_update_which, STATE_SCALAR),
      STATE_FIELD(*psg, vol_pending, STATE_BOOL_SCALAR),
      STATE_END,
  };
  ok = state_section_save_load(state, load, vars, "PSG", false) && ok;
  if (load) psg_after_load(psg);
  return ok;
}

static void psg_write_control(Psg *psg, int c, uint8_t value) {
  PsgChannel *ch = &psg->channels[c];
  uint8_t old = ch->control;
  if ((old & PSG_CONTROL_DDA) && !(value & PSG_CONTROL_DDA)) {
    ch->waveform_index = 0;
    ch->dda = ch->waveform[0];
    ch->counter = ch->wave_period;
    if (!(old & PSG_CONTROL_ON) && (value & PSG_CONTROL_ON)) {
      ch->waveform_index = 1;
      ch->dda = ch->waveform[1];
    }
  }
  // Switching on from off moves to the next entry before the first step.
  if (!(old & (PSG_CONTROL_DDA | PSG_CONTROL_ON)) &&
      (value & (PSG_CONTROL_DDA | PSG_CONTROL_ON)) == PSG_CONTROL_ON) {
    ch->waveform_index = (ch->waveform_index + 1) & 31;
    ch->dda = ch->waveform[ch->waveform_index];
  }
  ch->control = value;
  psg_recalc_wave_period(psg, c);
  psg_select_output(psg, c);
  psg->vol_pending = true;
}

static void psg_write_wave(PsgChannel *ch, uint8_t value) {
  uint8_t v = value & PSG_SAMPLE_MASK;
  if (ch->control & PSG_CONTROL_DDA) {
    if (ch->control & PSG_CONTROL_ON) ch->dda = v;
    return;
  }
  ch->wave_sum += v - ch->waveform[ch->waveform_index];
  ch->waveform[ch->waveform_index] = v;
  if (ch->control & PSG_CONTROL_ON)
    ch->dda = v;
  else
    ch->waveform_index = (ch->waveform_index + 1) & 31;
}

static void psg_write_lfo_control(Psg *psg, uint8_t value) {
  PsgChannel *modulator = &psg->channels[1];
  if (value & PSG_LFO_HALT) {
    modulator->waveform_index = 0;
    modulator->dda = modulator->waveform[0];
    modulator->counter = modulator->wave_period;
  }
  psg->lfoctrl = value;
  psg_recalc_wave_period(psg, 0);
  psg_select_output(psg, 0);
  psg_recalc_wave_period(psg, 1);
  psg_select_output(psg, 1);
}

void psg_write(Psg *psg, int32_t ts, uint32_t reg, uint8_t value) {
  if (!psg) return;
  reg &= 0xF;
  if (reg == PSG_REG_SELECT) {
    psg->select = value & PSG_SELECT_MASK;
    return;
  }
  psg_update(psg, ts);

  int c = psg->select;
  if (reg >= PSG_REG_FREQ_LOW && reg <= PSG_REG_NOISE) {
    if (c >= PSG_CHANNELS) return;              // selects 6 and 7 address no channel
    if (reg == PSG_REG_NOISE && c < 4) return;  // only channels 4 and 5 have noise
  }
  PsgChannel *ch = &psg->channels[c < PSG_CHANNELS ? c : 0];
  switch (reg) {
    case PSG_REG_GLOBAL_BALANCE:
      psg->globalbalance = value;
      psg->vol_pending = true;
      break;
    case PSG_REG_FREQ_LOW:
      ch->frequency = uint16_t((ch->frequency & 0xF00) | value);
      psg_recalc_wave_period(psg, c);
      psg_select_output(psg, c);
      break;
    case PSG_REG_FREQ_HIGH:
      ch->frequency = uint16_t((ch->frequency & 0x0FF) | ((value & 0x0F) << 8));
      psg_recalc_wave_period(psg, c);
      psg_select_output(psg, c);
      break;
    case PSG_REG_CONTROL:
      psg_write_control(psg, c, value);
      break;
    case PSG_REG_BALANCE:
      ch->balance = value;
      psg->vol_pending = true;
      break;
    case PSG_REG_WAVE:
      psg_write_wave(ch, value);
      break;
    case PSG_REG_NOISE:
      ch->noisectrl = value;
      psg_recalc_noise_period(ch);
      psg_select_output(psg, c);
      break;
    case PSG_REG_LFO_FREQ:
      psg->lfofreq = value;  // takes effect at the next period recomputation
      break;
    case PSG_REG_LFO_CTRL:
      psg_write_lfo_control(psg, value);
      break;
    default:  // registers 10-15: nothing beyond the catch-up
      break;
  }
}

// The chip walks the twelve channel sides, right then left, one every 256 clocks: an even step
// computes a side's level, the odd step 255 clocks later stores it.
static void psg_sweep_step(Psg *psg) {
  int32_t k = psg->vol_update_which;
  int c = k >> 2;
  int side = (k & 2) ? 0 : 1;
  if ((k & 1) == 0) {
    if (c < PSG_CHANNELS) psg->vol_latch = psg_level(psg, &psg->channels[c], side);
    psg->vol_update_which = k + 1;
    psg->vol_update_counter = PSG_SWEEP_EVEN_CLOCKS;
    return;
  }
  if (c < PSG_CHANNELS) psg->channels[c].vl[side] = psg->vol_latch;
  psg->vol_update_which = (k + 1) & (PSG_SWEEP_STEPS - 1);
  psg->vol_update_counter = PSG_SWEEP_ODD_CLOCKS;
  if (k == PSG_SWEEP_STEPS - 1) {
    if (psg->vol_pending)
      psg->vol_pending = false;  // a change came during the sweep: sweep again
    else
      psg->vol_update_counter = 0;
  }
}

static void psg_step_lfsr(PsgChannel *ch) {
  uint32_t r = ch->lfsr;
  uint32_t feedback = (r ^ (r >> 1) ^ (r >> 11) ^ (r >> 12) ^ (r >> 17)) & 1;
  ch->lfsr = (r >> 1) | (feedback << 17);
}

// The noise counts on whether or not the channel is heard.
static void psg_run_noise(Psg *psg, PsgChannel *ch, int32_t t, int32_t run) {
  ch->noisecount -= run;
  if (ch->noisecount > 0) return;
  int32_t steps = -ch->noisecount / ch->noise_period + 1;
  if (ch->output != psg_output_noise) {
    for (int32_t i = 0; i < steps; i++) psg_step_lfsr(ch);
    ch->noisecount = int32_t(ch->noisecount + int64_t(steps) * ch->noise_period);
    return;
  }
  // Heard: each step plays full scale or silence at the channel's levels. As with tones, the
  // steps' changes go into the mixer's queue in one piece when it has room.
  const int32_t high[2] = {psg->dbtable[ch->vl[0]][31], psg->dbtable[ch->vl[1]][31]};
  const int32_t low[2] = {psg->dbtable[ch->vl[0]][0], psg->dbtable[ch->vl[1]][0]};
  const double scale = psg->scale;
  MixerDelta *room = mixer_reserve(psg->mixer, steps);
  if (!room) {
    while (ch->noisecount <= 0) {
      psg_step_lfsr(ch);
      psg_output_noise(psg, t + ch->noisecount, ch);
      ch->noisecount += ch->noise_period;
    }
    return;
  }
  const uint32_t seq = psg->mixer->next_seq;
  int32_t used = 0;
  int32_t count = ch->noisecount;
  int32_t last_left = ch->last_left, last_right = ch->last_right;
  for (int32_t i = 0; i < steps; i++) {
    psg_step_lfsr(ch);
    bool bit = ch->lfsr & 1;
    int32_t left = bit ? high[0] : low[0], right = bit ? high[1] : low[1];
    int32_t dl = int32_t(scale * double(left - last_left));
    int32_t dr = int32_t(scale * double(right - last_right));
    room[used] = MixerDelta{uint32_t(t + count), seq + uint32_t(used), dl, dr};
    used += (dl | dr) != 0;
    last_left = left;
    last_right = right;
    count += ch->noise_period;
  }
  mixer_commit(psg->mixer, used);
  ch->noisecount = count;
  ch->last_left = last_left;
  ch->last_right = last_right;
}

// The steps of a tone played by psg_output_wave, the common case, with the routine's work done in
// line: each step plays the next entry at the channel's levels and reports the change. The steps
// due are counted first, so their changes go into the mixer's queue in one piece.
static void psg_step_wave(Psg *psg, PsgChannel *ch, int32_t t) {
  const int32_t *row_left = psg->dbtable[ch->vl[0]];
  const int32_t *row_right = psg->dbtable[ch->vl[1]];
  const double scale = psg->scale;
  SoundMixer *mixer = psg->mixer;
  const int32_t period = ch->wave_period;
  int32_t counter = ch->counter;
  uint32_t index = ch->waveform_index;
  int32_t last_left = ch->last_left, last_right = ch->last_right;
  const int32_t steps = -counter / period + 1;
  MixerDelta *room = mixer_reserve(mixer, steps);
  if (room) {
    const uint32_t seq = mixer->next_seq;
    int32_t used = 0;
    int32_t i = 0;
    // After the first step each step's change depends only on the entry it moves to, so a long
    // run takes the 32 changes from a table made once.
    int32_t direct = steps > 2 * 32 ? 1 : steps;
    for (; i < direct; i++) {
      index = (index + 1) & 31;
      uint8_t sample = ch->waveform[index];
      int32_t left = row_left[sample], right = row_right[sample];
      int32_t dl = int32_t(scale * double(left - last_left));
      int32_t dr = int32_t(scale * double(right - last_right));
      room[used] = MixerDelta{uint32_t(t + counter), seq + uint32_t(used), dl, dr};
      used += (dl | dr) != 0;
      last_left = left;
      last_right = right;
      counter += period;
    }
    if (i < steps) {
      int32_t change[32][2];
      for (uint32_t e = 0; e < 32; e++) {
        uint8_t from = ch->waveform[(e - 1) & 31], to = ch->waveform[e];
        change[e][0] = int32_t(scale * double(row_left[to] - row_left[from]));
        change[e][1] = int32_t(scale * double(row_right[to] - row_right[from]));
      }
      for (; i < steps; i++) {
        index = (index + 1) & 31;
        int32_t dl = change[index][0], dr = change[index][1];
        room[used] = MixerDelta{uint32_t(t + counter), seq + uint32_t(used), dl, dr};
        used += (dl | dr) != 0;
        counter += period;
      }
      uint8_t sample = ch->waveform[index];
      last_left = row_left[sample];
      last_right = row_right[sample];
    }
    mixer_commit(mixer, used);
  } else {
    for (int32_t i = 0; i < steps; i++) {
      index = (index + 1) & 31;
      uint8_t sample = ch->waveform[index];
      int32_t left = row_left[sample], right = row_right[sample];
      mixer_add_delta(mixer, uint32_t(t + counter), int32_t(scale * double(left - last_left)),
                      int32_t(scale * double(right - last_right)));
      last_left = left;
      last_right = right;
      counter += period;
    }
  }
  ch->counter = counter;
  ch->waveform_index = uint8_t(index);
  ch->dda = ch->waveform[index];
  ch->last_left = last_left;
  ch->last_right = last_right;
}

static void psg_run_waveform(Psg *psg, int c, int32_t t, int32_t run, bool lfo_live) {
  PsgChannel *ch = &psg->channels[c];
  if (!(ch->control & PSG_CONTROL_ON) || (ch->control & PSG_CONTROL_DDA) ||
      (c == 1 && (psg->lfoctrl & PSG_LFO_HALT)))
    return;
  ch->counter -= run;
  if (!lfo_live) {
    if (ch->counter > 0) return;
    if (ch->wave_period <= PSG_FAST_PERIOD_CLOCKS) {
      int32_t steps = -ch->counter / ch->wave_period + 1;
      ch->waveform_index = uint8_t((ch->waveform_index + steps) & 31);
      ch->counter = int32_t(ch->counter + int64_t(steps) * ch->wave_period);
      ch->dda = ch->waveform[ch->waveform_index];
      return;
    }
  }
  if (!lfo_live && ch->output == psg_output_wave) {
    psg_step_wave(psg, ch, t);
    return;
  }
  while (ch->counter <= 0) {
    ch->waveform_index = (ch->waveform_index + 1) & 31;
    ch->dda = ch->waveform[ch->waveform_index];
    int32_t step_time = t + ch->counter;
    ch->output(psg, step_time, ch);
    if (lfo_live) {
      // The modulator is brought to this step so the next period uses its sample now.
      psg_run_channel(psg, 1, step_time, false);
      psg_recalc_wave_period(psg, 0);
      psg_select_output(psg, 0);
      ch->counter +=
          ch->wave_period > PSG_FAST_PERIOD_CLOCKS ? ch->wave_period : PSG_FAST_PERIOD_CLOCKS;
    } else {
      ch->counter += ch->wave_period;
    }
  }
}

static void psg_run_channel(Psg *psg, int c, int32_t t, bool lfo_live) {
  PsgChannel *ch = &psg->channels[c];
  int32_t old = ch->last_ts;
  if (t <= old) return;
  ch->last_ts = t;
  // Report what changed since the last run (level, balance, waveform sum) from that moment.
  ch->output(psg, old, ch);
  int32_t run = t - old;
  if (c >= 4) psg_run_noise(psg, ch, t, run);
  psg_run_waveform(psg, c, t, run, lfo_live);
}

void psg_update(Psg *psg, int32_t ts) {
  if (!psg || !psg->output_enabled) return;
  if (psg->vol_pending && psg->vol_update_counter == 0 && psg->vol_update_which == 0) {
    psg->vol_update_counter = 1;
    psg->vol_pending = false;
  }
  bool has_depth = (psg->lfoctrl & PSG_LFO_DEPTH) != 0;
  bool lfo_live =
      has_depth && (psg->channels[1].control & PSG_CONTROL_ON) && !(psg->lfoctrl & PSG_LFO_HALT);
  if (has_depth && !lfo_live) {
    // A frozen modulator still sets channel 0's frequency through its held sample.
    psg_recalc_wave_period(psg, 0);
    psg_select_output(psg, 0);
  }

  int64_t elapsed = int64_t(ts) - psg->last_ts;
  while (elapsed > 0) {
    bool sweeping = psg->vol_update_counter != 0 || psg->vol_update_which != 0;
    int32_t slice = int32_t(elapsed);
    if (sweeping && slice > psg->vol_update_counter) slice = psg->vol_update_counter;
    int32_t until = psg->last_ts + slice;
    for (int c = 0; c < PSG_CHANNELS; c++) psg_run_channel(psg, c, until, c == 0 && lfo_live);
    if (sweeping) {
      psg->vol_update_counter -= slice;
      if (psg->vol_update_counter == 0) psg_sweep_step(psg);
    }
    psg->last_ts = until;
    elapsed -= slice;
  }
}

void psg_end_frame(Psg *psg, int32_t ts) {
  if (!psg) return;
  psg_update(psg, ts);
  psg_reset_timestamps(psg, 0);
}

void psg_reset_timestamps(Psg *psg, int32_t ts) {
  if (!psg) return;
  psg->last_ts = ts;
  for (PsgChannel &ch : psg->channels) ch.last_ts = ts;
}
