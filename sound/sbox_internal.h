// SoundBox state, shared by the SoundBox module and its tests.
#pragma once

#include <cstdint>

#include "sound/mixer.h"

struct Psg;

struct SoundBoxState {
  bool buggy_codec;        // effective faulty-codec flag
  bool click_suppression;  // channel-reset click suppression
  float volume_table[64];  // ADPCM volume register value to linear factor

  // Saved from here on.
  // The SoundBox's own ADPCM control register (offset 0x20), saved as "ADPCMControl"; not
  // KING's register of the same saved name, whose copy is king_adpcm_control below.
  uint16_t sbox_adpcm_control;
  uint8_t ADPCMVolume[2][2];  // [channel][left, right], 6 bits
  uint8_t CDDAVolume[2];      // left, right, 6 bits
  int32_t bigdiv;             // tick countdown: -2 per CPU cycle, +1,365 per tick
  int32_t smalldiv;           // ticks left until the next nibble
  int64_t ResetAntiClick[2];  // per channel, an offset added to the output, 32.32 fixed point
  float VolumeFiltered[2][2];  // [channel][side]: the filtered volume factor used for output
  float vf_xv[2][2][2];        // [channel][side][previous, newest] filter inputs
  float vf_yv[2][2][2];        // [channel][side][previous, newest] filter outputs
  int32_t ADPCMDelta[2];       // change still to be added at each pending tick
  int32_t ADPCMHaveDelta[2];   // ticks at which ADPCMDelta is still to be added
  int32_t ADPCMPredictor[2];   // decoded amplitude, -0x4000..0x3FFF
  int32_t ADPCMStepSizeIndex[2];  // 0..48
  int32_t ADPCMWNibble[2];        // bit position (0, 4, 8, 12) of the next nibble
  uint16_t ADPCMHalfWord[2];      // word last fetched from KING
  bool ADPCMHHW[2];               // a fetched word still has nibbles to decode
  int32_t last_out[2][2];         // [channel][side] last output reported, before halving
  int32_t last_ts;                // CPU time the ADPCM was last run to

  // Not saved: the volume filters that stood still at their last tick (the same input twice and
  // the output settled), cleared by a reset and a load.
  bool volume_at_rest[2][2];
  // Not saved: what each channel's last output was worked out from, cleared with the above.
  bool output_known[2];
  int32_t output_sample[2];
  float output_volume[2][2];
  bool output_enabled;          // a non-zero output rate was set
  uint32_t king_adpcm_control;  // KING's ADPCM control: bits 0-1 enables, bits 2-3 rate
  Psg *psg;                     // owned
  SoundMixer mixer;             // the machine's one mixer, owned
};

extern SoundBoxState sbox_state;

// Where the ADPCM channels take their sample words from; KING's fetch unless a test replaces it.
using SboxAdpcmFetch = uint16_t (*)(int channel);
void sbox_set_adpcm_fetch(SboxAdpcmFetch fetch);  // null restores KING's fetch
