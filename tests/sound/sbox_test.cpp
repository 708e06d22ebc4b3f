// The SoundBox: ADPCM decoding through a fake KRAM fetch in both codec modes, ramp and reset,
// click suppression, the volume filter, the register window, output rate 0 and hostile states.
#include "sound/sbox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/state.h"
#include "sound/sbox_internal.h"

namespace {

// Words the fake fetch hands out per channel, and how many it was asked for.
std::vector<uint16_t> fetch_words[2];
size_t fetch_count[2];

uint16_t fake_fetch(int channel) {
  const int c = channel & 1;
  const size_t i = fetch_count[c]++;
  return i < fetch_words[c].size() ? fetch_words[c][i] : 0;
}

// Packs nibbles low nibble first, four to a word.
std::vector<uint16_t> pack(const std::vector<int> &nibbles) {
  std::vector<uint16_t> words((nibbles.size() + 3) / 4, 0);
  for (size_t i = 0; i < nibbles.size(); i++)
    words[i / 4] |= uint16_t((nibbles[i] & 0xF) << (4 * (i % 4)));
  return words;
}

// The decoder written out again from the chip's description: step x (magnitude + 1), no division,
// the predictor held to 15 bits signed.
struct ReferenceChannel {
  int32_t predictor = 0, index = 0;
  void decode(int nibble, bool buggy) {
    static const int32_t steps[49] = {16,  17,  19,  21,  23,  25,  28,  31,  34,  37,
                                      41,  45,  50,  55,  60,  66,  73,  80,  88,  97,
                                      107, 118, 130, 143, 157, 173, 190, 209, 230, 253,
                                      279, 307, 337, 371, 408, 449, 494, 544, 598, 658,
                                      724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};
    static const int32_t adjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
    int32_t step = steps[index];
    if (buggy && index == 48) step = 1522;
    int32_t change = step * ((nibble & 7) + 1) * (buggy ? 2 : 1);
    if (nibble & 8) change = -change;
    predictor = std::min(16383, std::max(-16384, predictor + change));
    index = std::min(48, std::max(0, index + adjust[nibble & 7]));
  }
};

// Saves the SoundBox's sections and loads them back, as a state file would.
void save_and_load() {
  StateBuffer out{};
  ASSERT_TRUE(sbox_save_load(&out, 0));
  StateBuffer in{};
  in.data = out.data;
  in.len = out.pos;
  EXPECT_TRUE(sbox_save_load(&in, 1));
  state_buffer_free(&out);
}

class SboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int c = 0; c < 2; c++) {
      fetch_words[c].clear();
      fetch_count[c] = 0;
    }
    ASSERT_TRUE(sbox_init());
    sbox_set_adpcm_fetch(fake_fetch);
    sbox_set_adpcm_options(false, false);
    sbox_set_king_adpcm(0);
    sbox_reset(0);
    // The first tick after reset finds smalldiv at 0; run it with both channels off, so every
    // later tick at rate 0 decodes exactly one nibble.
    next_tick = sbox_update(0);
    tick();
  }
  void TearDown() override {
    sbox_set_adpcm_fetch(nullptr);
    sbox_set_king_adpcm(0);
    sbox_close();
  }
  // Runs exactly one ADPCM tick.
  void tick() { next_tick = sbox_update(next_tick); }
  void ticks(int n) {
    for (int i = 0; i < n; i++) tick();
  }
  int32_t next_tick = 0;
};

TEST_F(SboxTest, TicksComeEvery682AndAHalfCycles) {
  // From reset, bigdiv 2: the first tick at cycle 1, then alternately 683 and 682 cycles apart.
  EXPECT_EQ(next_tick, 684);
  std::vector<int32_t> times;
  for (int i = 0; i < 5; i++) {
    tick();
    times.push_back(next_tick);
  }
  EXPECT_EQ(times, (std::vector<int32_t>{1366, 2049, 2731, 3414, 4096}));
}

TEST_F(SboxTest, PredictorFollowsTheStepTableInBothCodecModes) {
  struct Case {
    const char *name;
    std::vector<int> nibbles;
    bool buggy;
  };
  const std::vector<Case> cases = {
      {"rising to saturation", {7, 7, 7, 7, 7, 7, 7, 7}, false},
      {"small steps with index floor", {3, 0, 1, 2, 0xB, 0x8, 0x9, 0x3}, false},
      {"mixed signs", {4, 0xC, 5, 0xD, 6, 0xE, 7, 0xF, 2, 0xA, 1, 0x9}, false},
      {"falling to saturation", {0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF}, false},
      {"faulty codec at the last step", {7, 7, 7, 7, 7, 7, 0xF, 0xF, 7, 3}, true},
      {"faulty codec small steps", {1, 2, 3, 0xA, 4, 0xC}, true},
  };
  for (const Case &c : cases) {
    TearDown();
    SetUp();
    sbox_set_adpcm_options(c.buggy, false);
    fetch_words[0] = pack(c.nibbles);
    sbox_set_king_adpcm(0x1);  // channel 0 on, a nibble every tick
    ReferenceChannel ref;
    for (size_t i = 0; i < c.nibbles.size(); i++) {
      tick();
      ref.decode(c.nibbles[i], c.buggy);
      ASSERT_EQ(sbox_state.ADPCMPredictor[0], ref.predictor) << c.name << ", nibble " << i;
      ASSERT_EQ(sbox_state.ADPCMStepSizeIndex[0], ref.index) << c.name << ", nibble " << i;
    }
    EXPECT_EQ(fetch_count[0], (c.nibbles.size() + 3) / 4) << c.name;
    EXPECT_EQ(fetch_count[1], 0u) << c.name << ": channel 1 is off";
  }
}

TEST_F(SboxTest, WorkedValues) {
  // 7 at index 0: 16 x 8 = 128, index 8 (34); 7 again: 34 x 8 = 272; 3 at index 16: 73 x 4.
  fetch_words[0] = pack({7, 7, 3});
  sbox_set_king_adpcm(0x1);
  tick();
  EXPECT_EQ(sbox_state.ADPCMPredictor[0], 128);
  tick();
  EXPECT_EQ(sbox_state.ADPCMPredictor[0], 400);
  tick();
  EXPECT_EQ(sbox_state.ADPCMPredictor[0], 400 + 292);
  EXPECT_EQ(sbox_state.ADPCMStepSizeIndex[0], 15);
}

TEST_F(SboxTest, FaultyCodecAtTheLastStepChangesBy24352) {
  sbox_set_adpcm_options(true, false);
  // Six 7s bring the index to 48 and the predictor to its ceiling; 0xF then falls by
  // 2 x 8 x 1,522 = 24,352 (not 2 x 8 x 1,552).
  fetch_words[0] = pack({7, 7, 7, 7, 7, 7, 0xF, 0});
  sbox_set_king_adpcm(0x1);
  ticks(6);
  ASSERT_EQ(sbox_state.ADPCMStepSizeIndex[0], 48);
  ASSERT_EQ(sbox_state.ADPCMPredictor[0], 16383);
  tick();
  EXPECT_EQ(sbox_state.ADPCMPredictor[0], 16383 - 24352);
}

TEST_F(SboxTest, NibbleRateFollowsKingsRateBits) {
  for (uint32_t r = 0; r < 4; r++) {
    TearDown();
    SetUp();
    fetch_words[0] = pack(std::vector<int>(16, 1));
    sbox_set_king_adpcm(uint16_t(0x1 | (r << 2)));
    ticks(32);
    // The first tick decodes, then one tick in 1 << r.
    const size_t nibbles = 32u >> r;
    EXPECT_EQ(fetch_count[0], (nibbles + 3) / 4) << "rate " << r;
  }
}

TEST_F(SboxTest, RampSpreadsAChangeOverTheTicksOfOneNibble) {
  // Rate 2: a nibble every four ticks; 7 at index 0 changes by (16 x 8) >> 2 = 32 at each of them,
  // then 0 at index 8 by (34 x 1) >> 2 = 8.
  fetch_words[0] = pack({7, 0, 0, 0});
  sbox_set_king_adpcm(0x1 | (2 << 2));
  sbox_write(0x120, 0x04, next_tick - 1);  // ramp for channel 0
  std::vector<int32_t> seen;
  for (int i = 0; i < 5; i++) {
    tick();
    seen.push_back(sbox_state.ADPCMPredictor[0]);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{32, 64, 96, 128, 136}));
}

TEST_F(SboxTest, HeldResetConsumesWordsWithNoChange) {
  fetch_words[0] = pack({7, 7, 7, 7, 7, 7, 7, 7});
  sbox_set_king_adpcm(0x1);
  sbox_write(0x120, 0x10, next_tick - 1);
  ticks(8);
  EXPECT_EQ(fetch_count[0], 2u) << "words are still fetched";
  EXPECT_EQ(sbox_state.ADPCMPredictor[0], 0);
  EXPECT_EQ(sbox_state.ADPCMStepSizeIndex[0], 0);
}

TEST_F(SboxTest, ChannelDisabledMidWordFinishesTheWord) {
  fetch_words[0] = pack({1, 1, 1, 1, 1, 1, 1, 1});
  sbox_set_king_adpcm(0x1);
  ticks(2);
  sbox_set_king_adpcm(0x0);
  ticks(6);
  EXPECT_EQ(fetch_count[0], 1u);
  EXPECT_EQ(sbox_state.ADPCMWNibble[0], 0);
  EXPECT_FALSE(sbox_state.ADPCMHHW[0]);
  ReferenceChannel ref;
  for (int i = 0; i < 4; i++) ref.decode(1, false);
  EXPECT_EQ(sbox_state.ADPCMPredictor[0], ref.predictor) << "four nibbles, then nothing";
}

TEST_F(SboxTest, ResetEdgeWithClickSuppressionDecaysTheOffset) {
  for (bool suppress : {false, true}) {
    TearDown();
    SetUp();
    sbox_set_adpcm_options(false, suppress);
    fetch_words[0] = pack({7, 7, 7, 7});
    sbox_set_king_adpcm(0x1);
    ticks(4);
    const int32_t p = sbox_state.ADPCMPredictor[0];
    ASSERT_GT(p, 0);
    sbox_write(0x120, 0x10, next_tick - 1);
    EXPECT_EQ(sbox_state.ADPCMPredictor[0], 0);
    EXPECT_EQ(sbox_state.ADPCMStepSizeIndex[0], 0);
    int64_t expected = suppress ? int64_t(p) << 32 : 0;
    EXPECT_EQ(sbox_state.ResetAntiClick[0], expected) << "suppress " << suppress;
    for (int i = 0; i < 300; i++) {
      tick();
      expected -= expected >> 8;
      ASSERT_EQ(sbox_state.ResetAntiClick[0], expected) << "tick " << i;
    }
    if (suppress) {
      EXPECT_LT(sbox_state.ResetAntiClick[0] >> 32, p / 2);
    }
    // A second write with the bit still set is no new edge.
    sbox_write(0x120, 0x10, next_tick - 1);
    EXPECT_EQ(sbox_state.ResetAntiClick[0], expected);
  }
}

TEST_F(SboxTest, ResetEdgeClampsTheOffset) {
  sbox_set_adpcm_options(false, true);
  sbox_state.ResetAntiClick[0] = int64_t(0x3000) << 32;
  sbox_state.ADPCMPredictor[0] = 0x3000;
  sbox_write(0x120, 0x10, next_tick - 1);
  EXPECT_EQ(sbox_state.ResetAntiClick[0], int64_t(0x3FFF) << 32);
  sbox_write(0x120, 0x00, next_tick - 1);
  sbox_state.ResetAntiClick[0] = -(int64_t(0x3000) << 32);
  sbox_state.ADPCMPredictor[0] = -0x3000;
  sbox_write(0x120, 0x10, next_tick - 1);
  EXPECT_EQ(sbox_state.ResetAntiClick[0], -(int64_t(0x4000) << 32));
}

TEST_F(SboxTest, VolumeTableAndFilterSteadyState) {
  EXPECT_EQ(sbox_state.volume_table[63], 0.125f);
  EXPECT_EQ(sbox_state.volume_table[59], 0.0625f);
  EXPECT_EQ(sbox_state.volume_table[27], 0.0f);
  EXPECT_FLOAT_EQ(sbox_state.volume_table[28], float(std::pow(2.0, -35 / 4.0) * 0.125));
  sbox_write(0x122, 63, 0);  // channel 0 left
  sbox_write(0x128, 59, 0);  // channel 1 right
  tick();
  EXPECT_EQ(sbox_state.VolumeFiltered[0][0], float(0.125 / 2004.348738));
  ticks(20000);
  // Unit gain at DC: the filtered factor settles at the table's value.
  EXPECT_NEAR(sbox_state.VolumeFiltered[0][0], 0.125, 0.0005);
  EXPECT_NEAR(sbox_state.VolumeFiltered[1][1], 0.0625, 0.0005);
  EXPECT_EQ(sbox_state.VolumeFiltered[0][1], 0.0f);
}

TEST_F(SboxTest, RegisterWindowRepeatsEvery0x40Bytes) {
  sbox_write(0x162, 0x7F, 0);  // 0x22 in the second repeat: masked to 6 bits
  EXPECT_EQ(sbox_state.ADPCMVolume[0][0], 0x3F);
  sbox_write(0x1E6, 0x15, 0);  // 0x26 in the last repeat: channel 1 left
  EXPECT_EQ(sbox_state.ADPCMVolume[1][0], 0x15);
  sbox_write(0x1AC, 0x22, 0);  // 0x2C: CD-DA right
  EXPECT_EQ(sbox_state.CDDAVolume[1], 0x22);
  sbox_write(0x123, 0x3F, 0);  // odd offsets hold nothing
  sbox_write(0x12E, 0x3F, 0);
  EXPECT_EQ(sbox_state.ADPCMVolume[0][1], 0);
  EXPECT_EQ(sbox_state.CDDAVolume[0], 0);
  sbox_write(0x160, 0x0C, 0);  // 0x20 repeated: ADPCMControl
  EXPECT_EQ(sbox_state.sbox_adpcm_control, 0x0C);
}

TEST_F(SboxTest, OutputRateZeroRendersNothingButTheAdpcmRuns) {
  ASSERT_TRUE(sbox_set_output_rate(0));
  fetch_words[0] = pack({7, 7, 7, 7});
  sbox_set_king_adpcm(0x1);
  ticks(4);
  EXPECT_GT(sbox_state.ADPCMPredictor[0], 0);
  int16_t buf[4096];
  EXPECT_EQ(sbox_flush(358995, buf, 2048), 0);
  sbox_reset_timestamp(0);
  ASSERT_TRUE(sbox_set_output_rate(44100));
  sbox_update(358995);
  EXPECT_GT(sbox_flush(358995, buf, 2048), 700);
}

TEST_F(SboxTest, AdpcmReachesTheOutputAtItsVolume) {
  ASSERT_TRUE(sbox_set_output_rate(44100));
  sbox_write(0x122, 63, 0);
  sbox_write(0x124, 63, 0);
  ticks(20000);  // let the volume filter settle
  const int32_t frame_end = next_tick + 100;
  sbox_update(frame_end);
  int16_t buf[2 * 8192];
  sbox_flush(frame_end, buf, 8192);
  sbox_reset_timestamp(0);
  next_tick = sbox_update(0);
  // A step of 8 x 16 = 128 at the settled factor, truncated.
  fetch_words[0] = pack({7, 0, 0, 0});
  sbox_set_king_adpcm(0x1);
  tick();
  const int32_t left = sbox_state.last_out[0][0];
  EXPECT_EQ(left, int32_t(128.0 * double(sbox_state.VolumeFiltered[0][0])));
  EXPECT_EQ(sbox_state.last_out[0][1], left);
}

TEST_F(SboxTest, HostileStateIsBroughtIntoRange) {
  sbox_set_adpcm_options(false, true);
  SoundBoxState &s = sbox_state;
  s.bigdiv = 0;
  s.smalldiv = 20;
  s.ADPCMPredictor[0] = 100000;
  s.ADPCMPredictor[1] = -100000;
  s.ADPCMStepSizeIndex[0] = 1000;
  s.ADPCMStepSizeIndex[1] = -5;
  s.ADPCMWNibble[0] = 7;
  s.ADPCMWNibble[1] = -1;
  s.ADPCMHaveDelta[0] = 100;
  s.ADPCMHaveDelta[1] = -3;
  s.ADPCMVolume[0][0] = 0xFF;
  s.CDDAVolume[1] = 0xC1;
  s.ResetAntiClick[0] = std::numeric_limits<int64_t>::max();
  s.ResetAntiClick[1] = std::numeric_limits<int64_t>::min();
  s.VolumeFiltered[0][1] = std::numeric_limits<float>::quiet_NaN();
  s.vf_xv[1][0][1] = std::numeric_limits<float>::infinity();
  s.vf_yv[0][0][0] = -std::numeric_limits<float>::infinity();
  save_and_load();
  EXPECT_EQ(s.bigdiv, 1);
  EXPECT_EQ(s.smalldiv, 8);
  EXPECT_EQ(s.ADPCMPredictor[0], 16383);
  EXPECT_EQ(s.ADPCMPredictor[1], -16384);
  EXPECT_EQ(s.ADPCMStepSizeIndex[0], 48);
  EXPECT_EQ(s.ADPCMStepSizeIndex[1], 0);
  EXPECT_EQ(s.ADPCMWNibble[0], 4);
  EXPECT_EQ(s.ADPCMWNibble[1], 12);
  EXPECT_EQ(s.ADPCMHaveDelta[0], 8);
  EXPECT_EQ(s.ADPCMHaveDelta[1], 0);
  EXPECT_EQ(s.ADPCMVolume[0][0], 0x3F);
  EXPECT_EQ(s.CDDAVolume[1], 0x01);
  EXPECT_EQ(s.ResetAntiClick[0], int64_t(0x3FFF) << 32);
  EXPECT_EQ(s.ResetAntiClick[1], -(int64_t(0x4000) << 32));
  EXPECT_EQ(s.VolumeFiltered[0][1], 0.0f);
  EXPECT_EQ(s.vf_xv[1][0][1], 0.0f);
  EXPECT_EQ(s.vf_yv[0][0][0], 0.0f);
  // Without suppression a loaded offset is dropped.
  sbox_set_adpcm_options(false, false);
  s.ResetAntiClick[0] = int64_t(5) << 32;
  save_and_load();
  EXPECT_EQ(s.ResetAntiClick[0], 0);
  // The chip keeps running on the repaired state.
  ticks(100);
}

}  // namespace
