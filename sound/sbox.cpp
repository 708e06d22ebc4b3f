// SoundBox: the sound chip's register window, its two ADPCM channels fed from KRAM by KING, the
// ADPCM and CD-DA volumes, and the frame flush of the sound generator through the mixer.
#include "sound/sbox.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "cdrom/scsicd.h"
#include "core/state.h"
#include "sound/mixer.h"
#include "sound/psg.h"
#include "sound/sbox_internal.h"
#include "video/king.h"

// Floating point here is pinned like the mixer's: the volume filter and the output products are
// computed in IEEE double precision, one rounding per operation and no fused multiply-add; the
// filter's inputs, outputs and the volume table are single-precision values, rounded once when
// stored. Products with a sample truncate toward zero. GCC in ISO mode does not fuse operations;
// clang is told not to.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

// Register offsets within the 0x40-byte window (address bits 0-5).
constexpr uint32_t SBOX_PSG_LAST = 0x1F;
constexpr uint32_t SBOX_ADPCM_CONTROL = 0x20;
constexpr uint32_t SBOX_ADPCM_VOLUME_FIRST = 0x22;  // 0x22, 0x24, 0x26, 0x28
constexpr uint32_t SBOX_ADPCM_VOLUME_LAST = 0x28;
constexpr uint32_t SBOX_CDDA_VOLUME_LEFT = 0x2A;
constexpr uint32_t SBOX_CDDA_VOLUME_RIGHT = 0x2C;
constexpr uint32_t SBOX_WINDOW_MASK = 0x3F;
constexpr uint8_t SBOX_VOLUME_MASK = 0x3F;

constexpr uint32_t SBOX_SOUND_CLOCK_HZ = 7159091;  // CPU clock / 3: the PSG's and the mixer's time
constexpr uint32_t SBOX_DEFAULT_RATE_HZ = 44100;
constexpr int32_t SBOX_MIXER_BUFFER_MS = 50;
constexpr double SBOX_PSG_VOLUME = 0.681;

// The tick comes every 682.5 CPU cycles: bigdiv loses 2 per cycle and gains 1,365 per tick.
constexpr int32_t BIGDIV_PER_CYCLE = 2;
constexpr int32_t BIGDIV_PER_TICK = 1365;

// The SoundBox's ADPCM control bits: per channel c, ramp 4 << c and reset 0x10 << c.
constexpr uint16_t ADPCM_RAMP_BIT = 0x04;
constexpr uint16_t ADPCM_RESET_BIT = 0x10;

constexpr int32_t PREDICTOR_MIN = -0x4000;
constexpr int32_t PREDICTOR_MAX = 0x3FFF;
constexpr int64_t ANTICLICK_MIN = int64_t(PREDICTOR_MIN) * (int64_t(1) << 32);
constexpr int64_t ANTICLICK_MAX = int64_t(PREDICTOR_MAX) * (int64_t(1) << 32);
constexpr int32_t STEP_INDEX_MAX = 48;
constexpr int32_t MAX_PENDING_DELTAS = 8;  // 1 << r for the slowest rate

// The OKI/Dialogic ADPCM step sizes and index adjustments.
static constexpr int32_t STEP_SIZES[STEP_INDEX_MAX + 1] = {
    16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,  45,   50,   55,   60,   66,   73,
    80,  88,  97,  107, 118, 130, 143, 157, 173, 190, 209, 230,  253,  279,  307,  337,  371,
    408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};
static constexpr int32_t INDEX_ADJUST[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
// The faulty codec reads the last step as 1,522.
constexpr int32_t BUGGY_LAST_STEP = 1522;

// First-order low pass on the volume factors: unit gain at DC, its corner at 5 Hz of the tick rate.
constexpr double VOLUME_FILTER_GAIN = 2004.348738;
constexpr double VOLUME_FILTER_POLE = 0.9990021696;

SoundBoxState sbox_state;
static SoundBoxState &sb = sbox_state;
static SboxAdpcmFetch sbox_fetch = king_adpcm_fetch;

void sbox_set_adpcm_fetch(SboxAdpcmFetch fetch) { sbox_fetch = fetch ? fetch : king_adpcm_fetch; }

static void sbox_clear_saved_fields() {
  std::memset(&sb.sbox_adpcm_control, 0,
              reinterpret_cast<char *>(&sb.last_ts) + sizeof sb.last_ts -
                  reinterpret_cast<char *>(&sb.sbox_adpcm_control));
}

static void sbox_forget_rest() {
  std::memset(sb.volume_at_rest, 0, sizeof sb.volume_at_rest);
  std::memset(sb.output_known, 0, sizeof sb.output_known);
}

static void sbox_build_volume_table() {
  for (int n = 0; n < 64; n++) {
    if (n == 63)
      sb.volume_table[n] = 0.125f;
    else if (n >= 28)
      sb.volume_table[n] = float(std::pow(2.0, -(63 - n) / 4.0) * 0.125);
    else
      sb.volume_table[n] = 0.0f;
  }
}

static void sbox_send_cdda_volume() {
  scsicd_set_cdda_volume(float(sb.CDDAVolume[0] * 0.5 / 63), float(sb.CDDAVolume[1] * 0.5 / 63));
}

// ---- Lifecycle ----

bool sbox_init() {
  sb.output_enabled = false;
  mixer_init(&sb.mixer, SBOX_SOUND_CLOCK_HZ);
  sb.psg = psg_create(&sb.mixer, 1);
  if (!sb.psg) {
    mixer_free(&sb.mixer);
    return false;
  }
  sbox_clear_saved_fields();
  sbox_forget_rest();
  sbox_build_volume_table();
  return true;
}

void sbox_close() {
  psg_free(sb.psg);
  sb.psg = nullptr;
  mixer_free(&sb.mixer);
}

void sbox_reset(int32_t timestamp) {
  sbox_update(timestamp);
  if (sb.psg) psg_power(sb.psg, timestamp / 3);
  mixer_clear(&sb.mixer);
  std::memset(sb.vf_xv, 0, sizeof sb.vf_xv);
  std::memset(sb.vf_yv, 0, sizeof sb.vf_yv);
  std::memset(sb.VolumeFiltered, 0, sizeof sb.VolumeFiltered);
  sbox_forget_rest();
  sb.sbox_adpcm_control = 0;
  std::memset(sb.ADPCMVolume, 0, sizeof sb.ADPCMVolume);
  std::memset(sb.CDDAVolume, 0, sizeof sb.CDDAVolume);
  std::memset(sb.ADPCMPredictor, 0, sizeof sb.ADPCMPredictor);
  std::memset(sb.ADPCMStepSizeIndex, 0, sizeof sb.ADPCMStepSizeIndex);
  std::memset(sb.ADPCMWNibble, 0, sizeof sb.ADPCMWNibble);
  std::memset(sb.ADPCMHalfWord, 0, sizeof sb.ADPCMHalfWord);
  std::memset(sb.ADPCMHHW, 0, sizeof sb.ADPCMHHW);
  std::memset(sb.last_out, 0, sizeof sb.last_out);
  scsicd_set_cdda_volume(0.0f, 0.0f);
  sb.bigdiv = 2;
  sb.smalldiv = 0;
  sb.last_ts = 0;
}

bool sbox_set_output_rate(uint32_t rate) {
  sb.output_enabled = rate != 0;
  const bool ok =
      mixer_set_rate(&sb.mixer, rate ? rate : SBOX_DEFAULT_RATE_HZ, SBOX_MIXER_BUFFER_MS);
  if (ok && sb.psg) psg_set_volume(sb.psg, SBOX_PSG_VOLUME);
  return ok;
}

SoundMixer *sbox_get_mixer() { return &sb.mixer; }

void sbox_set_adpcm_options(bool buggy, bool suppress) {
  sb.buggy_codec = buggy;
  sb.click_suppression = suppress;
}

bool sbox_get_buggy_codec() { return sb.buggy_codec; }
bool sbox_get_click_suppression() { return sb.click_suppression; }

void sbox_set_king_adpcm(uint16_t value) { sb.king_adpcm_control = value; }

// ---- State ----

static int32_t clamp32(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

static int64_t clamp_anticlick(int64_t v) {
  return v < ANTICLICK_MIN ? ANTICLICK_MIN : v > ANTICLICK_MAX ? ANTICLICK_MAX : v;
}

static float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

// A state file is outside input: everything that indexes a table, bounds a loop or is summed
// into the output is brought back into the range the chip can produce.
static void sbox_post_load() {
  for (int c = 0; c < 2; c++) {
    sb.ADPCMPredictor[c] = clamp32(sb.ADPCMPredictor[c], PREDICTOR_MIN, PREDICTOR_MAX);
    sb.ResetAntiClick[c] = sb.click_suppression ? clamp_anticlick(sb.ResetAntiClick[c]) : 0;
    sb.ADPCMStepSizeIndex[c] = clamp32(sb.ADPCMStepSizeIndex[c], 0, STEP_INDEX_MAX);
    sb.ADPCMWNibble[c] &= 12;
    sb.ADPCMHaveDelta[c] = clamp32(sb.ADPCMHaveDelta[c], 0, MAX_PENDING_DELTAS);
    for (int side = 0; side < 2; side++) {
      sb.ADPCMVolume[c][side] &= SBOX_VOLUME_MASK;
      sb.VolumeFiltered[c][side] = finite_or_zero(sb.VolumeFiltered[c][side]);
      for (int k = 0; k < 2; k++) {
        sb.vf_xv[c][side][k] = finite_or_zero(sb.vf_xv[c][side][k]);
        sb.vf_yv[c][side][k] = finite_or_zero(sb.vf_yv[c][side][k]);
      }
    }
  }
  sbox_forget_rest();
  sb.bigdiv = clamp32(sb.bigdiv, 1, BIGDIV_PER_TICK);
  sb.smalldiv = clamp32(sb.smalldiv, 0, MAX_PENDING_DELTAS);  // 0 is what reset leaves
  for (uint8_t &v : sb.CDDAVolume) v &= SBOX_VOLUME_MASK;
  sbox_send_cdda_volume();
}

bool sbox_save_load(StateBuffer *stream, uint32_t load) {
  bool ok = sb.psg && psg_save_load(sb.psg, stream, load);
  const StateVar vars[] = {
      STATE_VAR_NAMED(sb.sbox_adpcm_control, STATE_SCALAR, "ADPCMControl"),
      STATE_FIELD(sb, ADPCMVolume, STATE_BYTES),
      STATE_FIELD(sb, CDDAVolume, STATE_BYTES),
      STATE_FIELD(sb, bigdiv, STATE_SCALAR),
      STATE_FIELD(sb, smalldiv, STATE_SCALAR),
      STATE_FIELD(sb, ResetAntiClick, STATE_ARRAY64),
      STATE_FIELD(sb, VolumeFiltered, STATE_ARRAY32),
      STATE_FIELD(sb, vf_xv, STATE_ARRAY32),
      STATE_FIELD(sb, vf_yv, STATE_ARRAY32),
      STATE_FIELD(sb, ADPCMDelta, STATE_ARRAY32),
      STATE_FIELD(sb, ADPCMHaveDelta, STATE_ARRAY32),
      STATE_FIELD(sb, ADPCMPredictor, STATE_ARRAY32),
      STATE_FIELD(sb, ADPCMStepSizeIndex, STATE_ARRAY32),
      STATE_FIELD(sb, ADPCMWNibble, STATE_ARRAY32),
      STATE_FIELD(sb, ADPCMHalfWord, STATE_ARRAY16),
      STATE_FIELD(sb, ADPCMHHW, STATE_BOOL),
      STATE_END,
  };
  ok = state_section_save_load(stream, load, vars, "SBOX", false) && ok;
  if (load) sbox_post_load();
  return ok;
}

// ---- Registers ----

static void sbox_write_adpcm_control(uint16_t value, int32_t timestamp) {
  sbox_update(timestamp);
  for (int c = 0; c < 2; c++) {
    const uint16_t reset = uint16_t(ADPCM_RESET_BIT << c);
    if ((sb.sbox_adpcm_control & reset) || !(value & reset)) continue;
    // The reset's rising edge drops the predictor to 0; with suppression the step is carried by
    // an offset that decays over the following ticks instead of reaching the output at once.
    if (sb.click_suppression)
      sb.ResetAntiClick[c] = clamp_anticlick(sb.ResetAntiClick[c] +
                                             int64_t(sb.ADPCMPredictor[c]) * (int64_t(1) << 32));
    sb.ADPCMPredictor[c] = 0;
    sb.ADPCMStepSizeIndex[c] = 0;
  }
  sb.sbox_adpcm_control = value;
}

void sbox_write(uint32_t address, uint32_t value, int32_t timestamp) {
  const uint32_t reg = address & SBOX_WINDOW_MASK;
  if (reg <= SBOX_PSG_LAST) {
    if (sb.psg) psg_write(sb.psg, timestamp / 3, reg >> 1, uint8_t(value));
    return;
  }
  switch (reg) {
    case SBOX_ADPCM_CONTROL:  // ADPCM control
      sbox_write_adpcm_control(uint16_t(value), timestamp);
      break;
    case 0x22: case 0x24: case 0x26: case 0x28: {  // ADPCMVolume
      const uint32_t i = (reg - SBOX_ADPCM_VOLUME_FIRST) >> 1;
      static_assert(SBOX_ADPCM_VOLUME_LAST - SBOX_ADPCM_VOLUME_FIRST == 6);
      sbox_update(timestamp);
      sb.ADPCMVolume[i >> 1][i & 1] = uint8_t(value) & SBOX_VOLUME_MASK;
      break;
    }
    case SBOX_CDDA_VOLUME_LEFT:  // CDDAVolume left
    case SBOX_CDDA_VOLUME_RIGHT:  // CDDAVolume right
      sb.CDDAVolume[reg == SBOX_CDDA_VOLUME_RIGHT] = uint8_t(value) & SBOX_VOLUME_MASK;
      sbox_send_cdda_volume();
      break;
    default:  // odd offsets and 0x2E-0x3F hold nothing
      break;
  }
}

// ---- ADPCM ----

// Decodes one nibble of channel c. A channel KING has disabled still finishes the word it holds.
static void sbox_decode_nibble(int c, uint32_t rate_shift) {
  if (!sb.ADPCMHHW[c] && !(sb.king_adpcm_control & (1u << c))) return;
  if (sb.ADPCMWNibble[c] == 0) {
    sb.ADPCMHalfWord[c] = sbox_fetch(c);
    sb.ADPCMHHW[c] = true;
  }
  const bool ramp = sb.sbox_adpcm_control & (ADPCM_RAMP_BIT << c);
  if (sb.sbox_adpcm_control & (ADPCM_RESET_BIT << c)) {
    sb.ADPCMDelta[c] = 0;
  } else {
    const uint32_t n = (sb.ADPCMHalfWord[c] >> sb.ADPCMWNibble[c]) & 0xF;
    const int32_t step = STEP_SIZES[sb.ADPCMStepSizeIndex[c]];
    const int32_t magnitude = int32_t(n & 7) + 1;
    int32_t delta = sb.buggy_codec
                        ? 2 * magnitude * (step == STEP_SIZES[STEP_INDEX_MAX] ? BUGGY_LAST_STEP : step)
                        : step * magnitude;
    if (ramp) delta >>= rate_shift;
    if (n & 8) delta = -delta;
    sb.ADPCMDelta[c] = delta;
    sb.ADPCMStepSizeIndex[c] =
        clamp32(sb.ADPCMStepSizeIndex[c] + INDEX_ADJUST[n & 7], 0, STEP_INDEX_MAX);
  }
  sb.ADPCMHaveDelta[c] = ramp ? 1 << rate_shift : 1;
  const int32_t used = sb.ADPCMWNibble[c];
  sb.ADPCMWNibble[c] = (used + 4) & 0xF;
  if (used == 12) sb.ADPCMHHW[c] = false;
}

static bool same_float(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// Reports channel c's output change at the current tick, timestamp - ((-bigdiv) >> 1) CPU cycles.
// The same sample at the same volumes as last time gives no change.
static void sbox_report_output(int c, int32_t timestamp) {
  const int32_t a = int32_t(sb.ResetAntiClick[c] >> 32);
  const int32_t p = sb.ADPCMPredictor[c];
  const int32_t sample = sb.buggy_codec ? (p >> 1) + (a >> 1) : p + a;
  if (sb.output_known[c] && sample == sb.output_sample[c] &&
      same_float(sb.VolumeFiltered[c][0], sb.output_volume[c][0]) &&
      same_float(sb.VolumeFiltered[c][1], sb.output_volume[c][1]))
    return;
  sb.output_known[c] = true;
  sb.output_sample[c] = sample;
  sb.output_volume[c][0] = sb.VolumeFiltered[c][0];
  sb.output_volume[c][1] = sb.VolumeFiltered[c][1];
  const int32_t left = int32_t(double(sample) * double(sb.VolumeFiltered[c][0]));
  const int32_t right = int32_t(double(sample) * double(sb.VolumeFiltered[c][1]));
  int32_t tick_ts = timestamp - ((-sb.bigdiv) >> 1);
  if (tick_ts < 0) tick_ts = 0;
  mixer_add_delta(&sb.mixer, uint32_t(tick_ts / 3), (left - sb.last_out[c][0]) / 2,
                  (right - sb.last_out[c][1]) / 2);
  sb.last_out[c][0] = left;
  sb.last_out[c][1] = right;
}

// A filter at rest given the input it holds computes exactly what it holds: it is left as it is.
static void sbox_filter_volumes() {
  for (int c = 0; c < 2; c++) {
    for (int side = 0; side < 2; side++) {
      float *xv = sb.vf_xv[c][side];
      float *yv = sb.vf_yv[c][side];
      const float input =
          float(double(sb.volume_table[sb.ADPCMVolume[c][side] & SBOX_VOLUME_MASK]) / VOLUME_FILTER_GAIN);
      if (sb.volume_at_rest[c][side] && same_float(input, xv[1])) continue;
      xv[0] = xv[1];
      xv[1] = input;
      yv[0] = yv[1];
      yv[1] = float((double(xv[0]) + double(xv[1])) + VOLUME_FILTER_POLE * double(yv[0]));
      sb.VolumeFiltered[c][side] = yv[1];
      sb.volume_at_rest[c][side] = same_float(xv[0], xv[1]) && same_float(yv[0], yv[1]);
    }
  }
}

static void sbox_tick(int32_t timestamp) {
  const uint32_t rate_shift = (sb.king_adpcm_control >> 2) & 3;
  sb.smalldiv -= 1;
  while (sb.smalldiv <= 0) {
    sb.smalldiv += 1 << rate_shift;
    sbox_decode_nibble(0, rate_shift);
    sbox_decode_nibble(1, rate_shift);
  }
  for (int c = 0; c < 2; c++) {
    if (sb.ADPCMHaveDelta[c]) {
      sb.ADPCMHaveDelta[c]--;
      sb.ADPCMPredictor[c] =
          clamp32(sb.ADPCMPredictor[c] + sb.ADPCMDelta[c], PREDICTOR_MIN, PREDICTOR_MAX);
    }
    if (sb.output_enabled) sbox_report_output(c, timestamp);
  }
  for (int64_t &offset : sb.ResetAntiClick) offset -= offset >> 8;
  sbox_filter_volumes();
  sb.bigdiv += BIGDIV_PER_TICK;
}

int32_t sbox_update(int32_t timestamp) {
  sb.bigdiv -= BIGDIV_PER_CYCLE * (timestamp - sb.last_ts);
  sb.last_ts = timestamp;
  while (sb.bigdiv <= 0) sbox_tick(timestamp);
  return timestamp + ((sb.bigdiv + 1) >> 1);
}

// ---- Frame end ----

int32_t sbox_flush(int32_t timestamp, int16_t *dst, int32_t max_frames) {
  if (sb.psg) psg_end_frame(sb.psg, timestamp / 3);
  if (!sb.output_enabled) return 0;
  return mixer_render(&sb.mixer, uint32_t(timestamp / 3), dst, max_frames);
}

void sbox_reset_timestamp(int32_t timestamp) {
  if (sb.psg) psg_reset_timestamps(sb.psg, timestamp / 3);
  mixer_end_frame(&sb.mixer, uint32_t(timestamp / 3));
  sb.last_ts = 0;
}
