// The sound generator: tone periods and levels, volume and balance, noise, the LFO, DDA, the
// volume sweep's timing, the control-write index rules, reset and save states.
#include "sound/psg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/state.h"
#include "sound/mixer.h"

namespace {

// Register numbers as the chip decodes them.
enum : uint32_t {
  SEL = 0,
  GBAL = 1,
  FLO = 2,
  FHI = 3,
  CTRL = 4,
  BAL = 5,
  WAVE = 6,
  NOISE = 7,
  LFOF = 8,
  LFOC = 9
};

struct Change {
  uint32_t time;
  int32_t left, right;
  bool operator==(const Change &o) const {
    return time == o.time && left == o.left && right == o.right;
  }
};

std::ostream &operator<<(std::ostream &os, const Change &c) {
  return os << "{" << c.time << ", " << c.left << ", " << c.right << "}";
}

// A PSG on a real mixer. With an output scale of 1 (volume 6) every reported change is the exact
// difference of the unscaled levels. An enabled mixer queues the changes for the test to read; a
// disabled one adds them to its sums at once, so the sums are the current total level.
struct Rig {
  SoundMixer mixer;
  Psg *psg;
  explicit Rig(bool queue = true) {
    mixer_init(&mixer, 0);
    if (queue) {
      EXPECT_TRUE(mixer_set_rate(&mixer, 44100, 50));
    }
    psg = psg_create(&mixer, 1);
    psg_set_volume(psg, 6.0);
  }
  ~Rig() {
    psg_free(psg);
    mixer_free(&mixer);
  }
  void w(int32_t ts, uint32_t reg, uint8_t value) { psg_write(psg, ts, reg, value); }
  // Full volume on both sides for the selected channel, global balance at full.
  void loud(int32_t ts, int channel) {
    w(ts, SEL, uint8_t(channel));
    w(ts, GBAL, 0xFF);
    w(ts, BAL, 0xFF);
  }
  void fill(int32_t ts, const uint8_t (&wave)[32]) {
    for (uint8_t v : wave) w(ts, WAVE, v);
  }
  // The queued changes in time order (queue order within a tick), then an emptied queue.
  std::vector<Change> take() {
    std::vector<MixerDelta> d(mixer.deltas, mixer.deltas + mixer.delta_count);
    std::stable_sort(d.begin(), d.end(),
                     [](const MixerDelta &a, const MixerDelta &b) { return a.time < b.time; });
    mixer_end_frame(&mixer, 0);
    std::vector<Change> out;
    for (const MixerDelta &x : d) out.push_back({x.time, x.left, x.right});
    return out;
  }
};

// a(l) = 2^(-l/4) in single precision, a(0) = 1, a(31) = 0: the 1.5 dB attenuation steps.
double attenuation(int level) {
  if (level == 0) return 1.0;
  if (level >= 31) return 0.0;
  return double(float(std::pow(2.0, -level / 4.0)));
}
// The output value of a 5-bit sample at a level: (2s - 31) * a(l) * 128, truncated.
int32_t db(int level, int sample) {
  return int32_t(double(2 * sample - 31) * attenuation(level) * 128.0);
}

const uint8_t SQUARE[32] = {31, 0, 31, 0, 31, 0, 31, 0, 31, 0, 31, 0, 31, 0, 31, 0,
                            31, 0, 31, 0, 31, 0, 31, 0, 31, 0, 31, 0, 31, 0, 31, 0};
const uint8_t RAMP[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                          16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

TEST(Psg, LevelTablesMatchTheAttenuationSteps) {
  // Worked by hand: 31 * 128 = 3,968; each 4 levels halve it; level 1 is 2^-0.25.
  struct Case {
    int level, sample;
    int32_t value;
  };
  const Case cases[] = {{0, 31, 3968}, {0, 0, -3968}, {0, 16, 128},  {0, 15, -128},
                        {4, 31, 1984}, {8, 31, 992},  {12, 0, -496}, {16, 31, 248},
                        {1, 31, 3336}, {2, 31, 2805}, {30, 31, 21},  {31, 31, 0}};
  Rig rig;
  for (const Case &c : cases) {
    EXPECT_EQ(rig.psg->dbtable[c.level][c.sample], c.value)
        << "level " << c.level << " sample " << c.sample;
  }
  EXPECT_EQ(rig.psg->gain_table[0], 0x10000);
  EXPECT_EQ(rig.psg->gain_table[1], 55108);  // 0.8408964 * 65,536 = 55,108.9
  EXPECT_EQ(rig.psg->gain_table[4], 0x8000);
  EXPECT_EQ(rig.psg->gain_table[31], 0);
  for (int l = 0; l < 32; l++)
    for (int s = 0; s < 32; s++) ASSERT_EQ(rig.psg->dbtable[l][s], db(l, s)) << l << "," << s;
}

TEST(Psg, TonePeriodAndAmplitudeFromTheFrequencyRegister) {
  struct Case {
    const char *name;
    uint16_t frequency;
    int32_t period;
  };
  const Case cases[] = {
      {"frequency 0 is the longest period", 0x000, 8192},
      {"0x123", 0x123, 0x246},
      {"0x800", 0x800, 4096},
      {"0xFFF", 0xFFF, 8190},
      {"6: the fastest period still stepped", 0x006, 12},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.loud(0, 2);
    rig.fill(0, SQUARE);  // channel off: successive entries, ending back at entry 0
    rig.w(0, FLO, uint8_t(c.frequency & 0xFF));
    rig.w(0, FHI, uint8_t(c.frequency >> 8));
    rig.w(0, CTRL, 0x9F);  // on from off: moves to entry 1 (a 0) before the first step
    psg_update(rig.psg, 8192 + 6 * c.period);
    std::vector<Change> expected = {
        {1280, 0, -3968},  // the sweep reaches channel 2's right side, then its left
        {1536, -3968, 0},
    };
    // The first step uses up the 8,192 clocks left from the reset, then one per period.
    for (int k = 0; k <= 6; k++) {
      int32_t d = (k % 2 == 0) ? 7936 : -7936;
      expected.push_back({uint32_t(8192 + k * c.period), d, d});
    }
    EXPECT_EQ(rig.take(), expected);
  }
}

TEST(Psg, DefaultOutputScaleTruncatesEachChange) {
  Rig rig;
  psg_set_volume(rig.psg, 1.0);  // the creation scale, 1/6 in single precision
  rig.loud(0, 3);
  rig.fill(0, SQUARE);
  rig.w(0, FLO, 100);
  rig.w(0, CTRL, 0x9F);
  psg_update(rig.psg, 8192 + 200);
  // 0.16666667 * -3,968 = -661.3 and 0.16666667 * 7,936 = 1,322.7, truncated toward zero.
  std::vector<Change> expected = {
      {1792, 0, -661}, {2048, -661, 0}, {8192, 1322, 1322}, {8392, -1322, -1322}};
  EXPECT_EQ(rig.take(), expected);
}

TEST(Psg, LongRunOfStepsReportsEveryChange) {
  // 401 steps in one catch-up, at the creation scale (1/6 in single precision): each change is
  // the scaled difference of the two entries' values, truncated on its own; up one entry of the
  // ramp is 256 (42.67 -> 42), the wrap from 31 to 0 is -7,936 (-1,322.67 -> -1,322).
  Rig rig;
  psg_set_volume(rig.psg, 1.0);
  rig.loud(0, 2);
  rig.fill(0, RAMP);
  rig.w(0, FLO, 100);
  rig.w(0, CTRL, 0x9F);  // entry 1
  psg_update(rig.psg, 8000);
  rig.take();
  psg_update(rig.psg, 8192 + 200 * 400);
  const double scale = double(float(1.0 / 6.0));
  std::vector<Change> expected;
  for (int k = 0; k <= 400; k++) {
    int from = (1 + k) & 31, to = (2 + k) & 31;
    int32_t d = int32_t(scale * double(db(0, to) - db(0, from)));
    expected.push_back({uint32_t(8192 + 200 * k), d, d});
  }
  EXPECT_EQ(expected[0].left, 42);
  EXPECT_EQ(expected[30].left, -1322);  // entry 31 to entry 0
  EXPECT_EQ(rig.take(), expected);
  // The level carried on is the last entry's: the next step (entry 18 to 19) reports 42 again.
  psg_update(rig.psg, 8192 + 200 * 401);
  std::vector<Change> next = {{8192 + 200 * 401, 42, 42}};
  EXPECT_EQ(rig.take(), next);
}

TEST(Psg, FastTonesOutputTheWaveformMean) {
  struct Case {
    const char *name;
    uint8_t frequency, volume, fill;
    int32_t level;
  };
  // (65,536 a(l) truncated) * (sum - 496) >> 13, worked by hand.
  const Case cases[] = {
      {"all 31, full volume, period 10", 5, 31, 31, 3968},
      {"all 20, period 2", 1, 31, 20, 1152},
      {"all 0 at level 1", 3, 30, 0, -3337},  // 55,108 * -496 >> 13 = -3,336.7, floored
      {"all 0 at level 4", 4, 27, 0, -1984},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(false);
    rig.loud(0, 1);
    uint8_t wave[32];
    std::fill(std::begin(wave), std::end(wave), c.fill);
    rig.fill(0, wave);
    rig.w(0, FLO, c.frequency);
    rig.w(0, CTRL, uint8_t(0x80 | c.volume));
    psg_update(rig.psg, 20000);
    EXPECT_EQ(rig.mixer.sum_left, c.level);
    EXPECT_EQ(rig.mixer.sum_right, c.level);
  }
}

TEST(Psg, FastTonesStillMoveThroughTheWaveform) {
  // Period 10: the steps after the first at 8,192 are jumped over arithmetically. By 8,395 there
  // have been 21 (8,192 + 10 j for j = 0..20): from entry 1 to entry 22, shown by DDA-on.
  struct Case {
    int32_t at;
    int entry;
  };
  const Case cases[] = {{8191, 1}, {8192, 2},  {8201, 2},
                        {8202, 3}, {8395, 22}, {8192 + 10 * 40, 10}};  // 41 steps: entry 42 mod 32
  for (const Case &c : cases) {
    SCOPED_TRACE("at " + std::to_string(c.at));
    Rig rig(false);
    rig.loud(0, 2);
    rig.fill(0, RAMP);
    rig.w(0, FLO, 5);
    rig.w(0, CTRL, 0x9F);
    psg_update(rig.psg, 6000);
    EXPECT_EQ(rig.mixer.sum_left, 0);  // the ramp's mean is the midpoint
    rig.w(c.at, CTRL, 0xDF);
    psg_update(rig.psg, c.at + 10);
    EXPECT_EQ(rig.mixer.sum_left, (2 * c.entry - 31) * 128);
  }
}

TEST(Psg, VolumeAndBalanceSteps) {
  struct Case {
    const char *name;
    uint8_t volume, balance, global;
    int left_level, right_level;
  };
  std::vector<Case> cases = {
      {"full", 31, 0xFF, 0xFF, 0, 0},
      {"volume 0 is silent", 0, 0xFF, 0xFF, 31, 31},
      {"right balance 0 mutes the right", 31, 0xF0, 0xFF, 0, 31},
      {"left nibble 8 is 16 levels", 31, 0x8F, 0xFF, 15, 0},
      {"balance 1 and 7", 31, 0x17, 0xFF, 28, 16},
      {"global 9 and 10", 31, 0xFF, 0x9A, 12, 10},
      {"all three add", 20, 0xEE, 0xDD, 17, 17},
      {"the sum stops at 31", 16, 0x88, 0x88, 31, 31},
  };
  // Every balance nibble: 31 minus 0, 3, 5, 7, 9, 11, 13, 15, 16, 19, 21, 23, 25, 27, 29, 31.
  const int nibble_level[16] = {31, 28, 26, 24, 22, 20, 18, 16, 15, 12, 10, 8, 6, 4, 2, 0};
  for (int n = 0; n < 16; n++) {
    cases.push_back({"left nibble", 31, uint8_t(n << 4 | 0xF), 0xFF, nibble_level[n], 0});
    cases.push_back({"global right nibble", 31, 0xFF, uint8_t(0xF0 | n), 0, nibble_level[n]});
  }
  for (int v = 0; v < 32; v++) cases.push_back({"volume", uint8_t(v), 0xFF, 0xFF, 31 - v, 31 - v});

  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " vol " + std::to_string(c.volume) + " bal " +
                 std::to_string(c.balance) + " global " + std::to_string(c.global));
    Rig rig(false);
    rig.w(0, SEL, 3);
    rig.w(0, GBAL, c.global);
    rig.w(0, BAL, c.balance);
    rig.w(0, CTRL, uint8_t(0xC0 | c.volume));  // on, DDA
    rig.w(0, WAVE, 31);
    psg_update(rig.psg, 4200);  // one whole sweep
    EXPECT_EQ(rig.mixer.sum_left, db(c.left_level, 31));
    EXPECT_EQ(rig.mixer.sum_right, db(c.right_level, 31));
  }
}

// The 18-bit shift register as described: feedback from bits 0, 1, 11, 12 and 17 into bit 17.
struct RefLfsr {
  uint32_t r = 1;
  int step() {
    uint32_t fb = ((r >> 0) ^ (r >> 1) ^ (r >> 11) ^ (r >> 12) ^ (r >> 17)) & 1;
    r = (r >> 1) | (fb << 17);
    return r & 1;
  }
};

TEST(Psg, NoiseSequenceAndPeriod) {
  struct Case {
    uint8_t frequency;
    int32_t period;
  };
  const Case cases[] = {{0x1F, 64}, {0x1E, 128}, {0x10, 1920}, {0x00, 3968}};
  for (const Case &c : cases) {
    SCOPED_TRACE("noise frequency " + std::to_string(c.frequency));
    Rig rig;
    rig.loud(0, 4);
    rig.w(0, NOISE, uint8_t(0x80 | c.frequency));
    rig.w(0, CTRL, 0x9F);
    const int32_t settle = 5000, steps = 400;
    const int32_t end = settle + steps * c.period;
    psg_update(rig.psg, settle);
    rig.take();
    psg_update(rig.psg, end);
    // The count from the reset is 1, so steps fall at 1 + k * period; after the sweep each step's
    // bit plays as +3,968 or -3,968 on both sides.
    std::vector<Change> expected;
    RefLfsr ref;
    int level = 0;
    for (int k = 0; 1 + k * c.period <= end; k++) {
      int bit = ref.step();
      int now = bit ? 3968 : -3968;
      uint32_t t = uint32_t(1 + k * c.period);
      if (t > uint32_t(settle) && now != level) expected.push_back({t, now - level, now - level});
      level = now;
    }
    std::vector<Change> got = rig.take();
    ASSERT_GT(expected.size(), 100u);
    EXPECT_EQ(got, expected);
  }
}

TEST(Psg, NoiseRunsWhileTheChannelIsSilent) {
  // Two runs of channel 5: one hears the noise from the start, the other turns it on after
  // 10,000 clocks. Both must be at the same place in the sequence from then on.
  Rig heard, late;
  for (Rig *r : {&heard, &late}) {
    r->loud(0, 5);
    r->w(0, NOISE, 0x9F);
  }
  heard.w(0, CTRL, 0x9F);
  late.w(0, CTRL, 0x1F);  // off
  late.w(10000, CTRL, 0x9F);
  psg_update(heard.psg, 20000);
  psg_update(late.psg, 20000);
  std::vector<Change> a = heard.take(), b = late.take();
  auto after = [](const std::vector<Change> &v) {
    std::vector<Change> out;
    for (const Change &c : v)
      if (c.time > 15000) out.push_back(c);
    return out;
  };
  ASSERT_FALSE(after(a).empty());
  EXPECT_EQ(after(a), after(b));
}

// Channel 0's step times while channel 1 (silent at volume 0) modulates it.
std::vector<uint32_t> carrier_steps(Rig &rig, int32_t until) {
  psg_update(rig.psg, until);
  std::vector<uint32_t> times;
  for (const Change &c : rig.take())
    if (c.time >= 8192) times.push_back(c.time);
  return times;
}

void setup_lfo(Rig &rig, uint8_t lfofreq, uint8_t lfoctrl, const uint8_t (&mod)[32],
               uint8_t mod_freq, uint8_t carrier_freq) {
  rig.w(0, LFOF, lfofreq);
  rig.w(0, LFOC, lfoctrl);
  rig.loud(0, 1);
  rig.fill(0, mod);
  rig.w(0, FLO, mod_freq);
  rig.w(0, CTRL, 0x80);  // on, volume 0: inaudible
  rig.loud(0, 0);
  rig.fill(0, SQUARE);
  rig.w(0, FLO, carrier_freq);
  rig.w(0, CTRL, 0x9F);
}

TEST(Psg, LfoOffsetsTheCarrierByTheModulatorSample) {
  struct Case {
    const char *name;
    uint8_t sample, lfoctrl;
    int32_t period;
  };
  // f = (100 + (sample - 16) * 4^(depth - 1)) & 0xFFF, period 2 f.
  const Case cases[] = {
      {"centre sample: no offset", 16, 1, 200},
      {"depth 1, +4", 20, 1, 208},
      {"depth 2, +4 * 4", 20, 2, 232},
      {"depth 3, +4 * 16", 20, 3, 328},
      {"depth 1, -16", 0, 1, 168},
      {"depth 3, +15 * 16", 31, 3, 680},
      {"depth 3, -16 * 16 wraps within 12 bits", 0, 3, 2 * ((100 - 256) & 0xFFF)},
      {"halted modulator still offsets by its held sample", 24, 0x81, 216},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    uint8_t mod[32];
    std::fill(std::begin(mod), std::end(mod), c.sample);
    setup_lfo(rig, 10, c.lfoctrl, mod, 50, 100);
    std::vector<uint32_t> t = carrier_steps(rig, 8192 + 5 * c.period);
    ASSERT_EQ(t.size(), 6u);
    for (int k = 0; k < 6; k++) EXPECT_EQ(t[k], uint32_t(8192 + k * c.period)) << "step " << k;
  }
}

TEST(Psg, LfoFollowsTheModulatorStepByStep) {
  // Modulator: period 50 * 2 * lfofreq 10 = 1,000; it steps at 8,192 (to entry 2, sample 20),
  // 9,192 (entry 3, sample 12) and 10,192 (back to 16). Each carrier step takes its next period
  // from the modulator's sample at that moment: 208 from 8,192, 192 from 9,232, 200 from 10,192.
  Rig rig;
  uint8_t mod[32];
  std::fill(std::begin(mod), std::end(mod), 16);
  mod[2] = 20;
  mod[3] = 12;
  setup_lfo(rig, 10, 1, mod, 50, 100);
  std::vector<uint32_t> expected = {8192, 8400,  8608,  8816,  9024,  9232,  9424, 9616,
                                    9808, 10000, 10192, 10392, 10592, 10792, 10992};
  EXPECT_EQ(carrier_steps(rig, 11000), expected);
}

TEST(Psg, LfoCarrierStepsNoFasterThanTenClocks) {
  // Carrier frequency 2 (period 4) under a live LFO at the centre sample: it is stepped one by
  // one, but at least 10 clocks apart. From the first step at 8,192 to 8,267 that is 8 steps,
  // entry 1 + 8 = 9; a DDA-on write then shows the entry.
  Rig rig(false);
  uint8_t mod[32];
  std::fill(std::begin(mod), std::end(mod), 16);
  rig.w(0, LFOF, 10);
  rig.w(0, LFOC, 1);
  rig.loud(0, 1);
  rig.fill(0, mod);
  rig.w(0, FLO, 50);
  rig.w(0, CTRL, 0x80);
  rig.loud(0, 0);
  rig.fill(0, RAMP);
  rig.w(0, FLO, 2);
  rig.w(0, CTRL, 0x9F);
  rig.w(8267, CTRL, 0xDF);
  psg_update(rig.psg, 8300);
  EXPECT_EQ(rig.mixer.sum_left, (2 * 9 - 31) * 128);
}

TEST(Psg, LfoFrequencyWaitsForAPeriodRecomputation) {
  // Channel 1 as an audible modulator: period 100 * 2 * lfofreq. A new lfofreq alone changes
  // nothing; the next frequency write recomputes the period, which applies after the step that
  // is already counting.
  Rig rig;
  rig.w(0, LFOF, 2);
  rig.w(0, LFOC, 1);
  rig.loud(0, 1);
  rig.fill(0, SQUARE);
  rig.w(0, FLO, 100);
  rig.w(0, CTRL, 0x9F);
  rig.w(9000, LFOF, 3);
  rig.w(10300, SEL, 1);
  rig.w(10300, FLO, 100);
  psg_update(rig.psg, 12000);
  std::vector<uint32_t> times;
  for (const Change &c : rig.take())
    if (c.time >= 8192) times.push_back(c.time);
  std::vector<uint32_t> expected = {8192, 8592, 8992, 9392, 9792, 10192, 10592, 11192, 11792};
  EXPECT_EQ(times, expected);
}

TEST(Psg, DdaWrites) {
  Rig rig;
  rig.loud(0, 2);
  rig.w(0, CTRL, 0xDF);  // on, DDA
  psg_update(rig.psg, 5000);
  rig.take();
  rig.w(5000, WAVE, 31);
  rig.w(5100, WAVE, 0);
  rig.w(5200, WAVE, 0xF0);  // only the low five bits: 16
  rig.w(5300, CTRL, 0x5F);  // DDA without on: the last sample stays, writes are ignored
  rig.w(5400, WAVE, 31);
  psg_update(rig.psg, 10000);
  // Levels -3,968 (sample 0) -> 3,968 -> -3,968 -> 128, each at its write's time.
  std::vector<Change> expected = {{5000, 7936, 7936}, {5100, -7936, -7936}, {5200, 4096, 4096}};
  EXPECT_EQ(rig.take(), expected);
  rig.w(10000, CTRL, 0xDF);
  rig.w(10100, WAVE, 0);
  psg_update(rig.psg, 10200);
  expected = {{10100, -4096, -4096}};
  EXPECT_EQ(rig.take(), expected);
}

TEST(Psg, VolumeSweepTiming) {
  Rig rig;
  rig.w(0, GBAL, 0xFF);
  for (int c = 0; c < 6; c++) {
    rig.w(0, SEL, uint8_t(c));
    rig.w(0, BAL, 0xFF);
    rig.w(0, CTRL, 0xDF);
    rig.w(0, WAVE, 31);
  }
  psg_update(rig.psg, 5000);
  rig.take();

  // Level 0 -> 2 (global 14): 2,805 - 3,968. The sweep starts at the write and stores channel
  // c's right side 256 (2c + 1) clocks later, its left side 256 (2c + 2) clocks later.
  const int32_t T = 10000;
  rig.w(T, GBAL, 0xEE);
  psg_update(rig.psg, T + 5000);
  std::vector<Change> expected;
  for (int c = 0; c < 6; c++) {
    expected.push_back({uint32_t(T + 256 * (2 * c + 1)), 0, -1163});
    expected.push_back({uint32_t(T + 256 * (2 * c + 2)), -1163, 0});
  }
  EXPECT_EQ(rig.take(), expected);

  // A second write during a sweep: channels not yet swept take it at once, channels already
  // swept wait for the next sweep, which starts right after step 31 at T2 + 4,096.
  const int32_t T2 = 30000;
  rig.w(T2, GBAL, 0xDD);         // level 4: 1,984
  rig.w(T2 + 1000, GBAL, 0xFF);  // level 0 again
  psg_update(rig.psg, T2 + 10000);
  expected.clear();
  for (int c = 0; c < 2; c++) {  // computed before T2 + 1,000: level 4
    expected.push_back({uint32_t(T2 + 256 * (2 * c + 1)), 0, 1984 - 2805});
    expected.push_back({uint32_t(T2 + 256 * (2 * c + 2)), 1984 - 2805, 0});
  }
  for (int c = 2; c < 6; c++) {  // computed after: level 0
    expected.push_back({uint32_t(T2 + 256 * (2 * c + 1)), 0, 3968 - 2805});
    expected.push_back({uint32_t(T2 + 256 * (2 * c + 2)), 3968 - 2805, 0});
  }
  for (int c = 0; c < 2; c++) {  // the second sweep
    expected.push_back({uint32_t(T2 + 4096 + 256 * (2 * c + 1)), 0, 3968 - 1984});
    expected.push_back({uint32_t(T2 + 4096 + 256 * (2 * c + 2)), 3968 - 1984, 0});
  }
  EXPECT_EQ(rig.take(), expected);
}

TEST(Psg, ControlWritesMoveTheWaveformPosition) {
  struct Case {
    const char *name;
    std::vector<uint8_t> controls;
    int sample;  // the entry (= its value) playing afterwards
  };
  const Case cases[] = {
      {"off to on advances by one", {0x9F}, 1},
      {"on, off, on advances twice", {0x9F, 0x1F, 0x9F}, 2},
      {"on to on does not advance", {0x9F, 0x9F}, 1},
      {"off to off does not advance", {0x1F, 0x1F}, 0},
      {"off to on with DDA does not advance", {0xDF}, 0},
      {"leaving DDA while on goes to entry 0", {0x9F, 0xDF, 0x9F}, 0},
      {"leaving DDA from off to on goes to entry 1", {0x9F, 0x5F, 0x9F}, 1},
      {"leaving DDA to off goes to entry 0", {0x9F, 0xDF, 0x1F}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(false);
    rig.loud(0, 2);
    rig.fill(0, RAMP);
    int32_t ts = 0;
    for (uint8_t v : c.controls) rig.w(ts += 100, CTRL, v);
    rig.w(ts += 100, CTRL, 0xDF);  // DDA on: shows the current sample, moves nothing
    psg_update(rig.psg, ts + 4200);
    EXPECT_EQ(rig.mixer.sum_left, (2 * c.sample - 31) * 128);
  }
}

TEST(Psg, WaveformWritesFillWhileOffAndReplaceWhileOn) {
  Rig rig(false);
  rig.loud(0, 2);
  rig.fill(0, RAMP);
  rig.w(0, CTRL, 0x9F);  // entry 1
  psg_update(rig.psg, 4200);
  EXPECT_EQ(rig.mixer.sum_left, (2 * 1 - 31) * 128);
  rig.w(4200, WAVE, 7);  // on: replaces entry 1 and plays it at once
  psg_update(rig.psg, 4300);
  EXPECT_EQ(rig.mixer.sum_left, (2 * 7 - 31) * 128);
  rig.w(4300, CTRL, 0x1F);  // off
  rig.w(4300, WAVE, 9);     // entry 1, then on to entry 2
  rig.w(4300, WAVE, 10);    // entry 2, then entry 3
  rig.w(4300, CTRL, 0x9F);  // on: entry 4
  psg_update(rig.psg, 4400);
  EXPECT_EQ(rig.mixer.sum_left, (2 * 4 - 31) * 128);
  // Entries 1 and 2 hold the new values: leaving DDA while on restarts at entry 0 (value 0), and
  // the next two steps play 9 and 10.
  rig.w(4400, CTRL, 0xDF);
  rig.w(4400, CTRL, 0x9F);  // the step count restarts at a whole period
  psg_update(rig.psg, 4400 + 8191);
  EXPECT_EQ(rig.mixer.sum_left, (2 * 0 - 31) * 128);
  psg_update(rig.psg, 4400 + 8192);
  EXPECT_EQ(rig.mixer.sum_left, (2 * 9 - 31) * 128);
  psg_update(rig.psg, 4400 + 2 * 8192);
  EXPECT_EQ(rig.mixer.sum_left, (2 * 10 - 31) * 128);
}

TEST(Psg, SelectSixAndSevenMuteChannelRegistersOnly) {
  Rig rig(false);
  rig.loud(0, 2);
  rig.w(0, CTRL, 0xDF);
  rig.w(0, WAVE, 31);
  psg_update(rig.psg, 4200);
  EXPECT_EQ(rig.mixer.sum_left, 3968);
  for (uint8_t sel : {6, 7, 0x0E}) {
    rig.w(4200, SEL, sel);  // 0x0E & 7 = 6
    rig.w(4200, WAVE, 0);
    rig.w(4200, CTRL, 0x00);
    rig.w(4200, BAL, 0x00);
    psg_update(rig.psg, 9000);
    EXPECT_EQ(rig.mixer.sum_left, 3968) << "select " << int(sel);
  }
  rig.w(9000, GBAL, 0x0F);  // the global register still works: left muted after the sweep
  psg_update(rig.psg, 14000);
  EXPECT_EQ(rig.mixer.sum_left, 0);
  EXPECT_EQ(rig.mixer.sum_right, 3968);
  // Noise control only reaches channels 4 and 5.
  rig.w(14000, SEL, 2);
  rig.w(14000, NOISE, 0x9F);
  psg_update(rig.psg, 20000);
  EXPECT_EQ(rig.mixer.sum_right, 3968);
}

TEST(Psg, ResetRestartsTheChannelsAtTheResetTime) {
  Rig rig;
  rig.loud(0, 2);
  rig.fill(0, SQUARE);
  rig.w(0, CTRL, 0x9F);
  psg_update(rig.psg, 40000);
  psg_power(rig.psg, 50000);
  rig.take();
  // After the reset, a channel switched on at the reset time steps first 8,192 clocks later.
  rig.loud(50000, 2);
  rig.fill(50000, SQUARE);
  rig.w(50000, CTRL, 0x9F);
  rig.loud(50000, 4);
  rig.w(50000, NOISE, 0x80);  // slowest noise: 3,968 clocks, count 1 after the reset
  rig.w(50000, CTRL, 0x9F);
  psg_update(rig.psg, 62000);
  std::vector<Change> got = rig.take();
  ASSERT_FALSE(got.empty());
  for (const Change &c : got) EXPECT_GE(c.time, 50000u) << c;
  std::vector<uint32_t> times;
  for (const Change &c : got)
    if (c.time > 55000) times.push_back(c.time);
  // Channel 2's first step, and the noise steps 50,001 + k * 3,968 where the bit changes.
  EXPECT_TRUE(std::count(times.begin(), times.end(), 58192u) == 1);
  for (uint32_t t : times) EXPECT_TRUE(t == 58192u || (t - 50001) % 3968 == 0) << t;
}

TEST(Psg, NoMixerMeansNoRunning) {
  Psg *psg = psg_create(nullptr, 1);
  ASSERT_NE(psg, nullptr);
  EXPECT_FALSE(psg->output_enabled);
  psg_write(psg, 0, SEL, 2);
  psg_write(psg, 0, CTRL, 0x9F);
  psg_update(psg, 100000);
  EXPECT_EQ(psg->channels[2].control, 0x9F);  // registers are kept
  EXPECT_EQ(psg->last_ts, 0);
  psg_free(psg);
}

TEST(Psg, EndFrameRebasesEveryTimestamp) {
  Rig rig;
  rig.loud(0, 2);
  rig.fill(0, SQUARE);
  rig.w(0, FLO, 100);
  rig.w(0, CTRL, 0x9F);
  psg_end_frame(rig.psg, 119210);
  rig.take();
  // Steps at 8,192 + 200 k continue in the next frame's time: 119,392 - 119,210 = 182.
  psg_end_frame(rig.psg, 1000);
  std::vector<Change> got = rig.take();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].time, 182u);
  EXPECT_EQ(got[1].time, 382u);
}

// A state made by a PSG whose fields hold what a damaged or hostile file could.
std::vector<uint8_t> hostile_state() {
  Rig rig;
  Psg *p = rig.psg;
  p->select = 0xFE;
  p->vol_update_counter = -5;
  p->vol_update_which = 0x23;
  for (PsgChannel &ch : p->channels) {
    ch.control = 0xDF;
    ch.waveform_index = 200;
    ch.dda = 99;
    ch.vl[0] = 0x20;
    ch.vl[1] = -1;
    ch.counter = -7;
    ch.frequency = 0xF123;
    for (uint8_t &e : ch.waveform) e = 0xE5;
    ch.lfsr = 0;
    ch.noisecount = INT32_MIN;
  }
  p->channels[4].noisectrl = 0x9F;
  p->channels[0].noisectrl = 0x9F;  // channel 0 has no noise generator
  StateBuffer s{};
  EXPECT_TRUE(psg_save_load(p, &s, 0));
  std::vector<uint8_t> bytes(s.data, s.data + s.len);
  state_buffer_free(&s);
  return bytes;
}

TEST(Psg, LoadedOutOfRangeValuesAreBroughtIntoRange) {
  std::vector<uint8_t> bytes = hostile_state();
  Rig rig;
  StateBuffer in{};
  in.data = bytes.data();
  in.len = in.capacity = uint32_t(bytes.size());
  ASSERT_TRUE(psg_save_load(rig.psg, &in, 9365));
  Psg *p = rig.psg;
  EXPECT_EQ(p->select, 6);
  EXPECT_EQ(p->vol_update_which, 3);
  EXPECT_EQ(p->vol_update_counter, 1);  // a step is due: not 0, not negative
  for (int c = 0; c < 6; c++) {
    SCOPED_TRACE("channel " + std::to_string(c));
    const PsgChannel &ch = p->channels[c];
    EXPECT_EQ(ch.waveform_index, 200 & 31);
    EXPECT_EQ(ch.dda, 99 & 31);
    EXPECT_EQ(ch.vl[0], 0);
    EXPECT_EQ(ch.vl[1], 31);
    EXPECT_EQ(ch.counter, 1);
    EXPECT_EQ(ch.frequency, 0x123);
    EXPECT_EQ(ch.waveform[7], 5);
    EXPECT_EQ(ch.wave_sum, 32 * 5);
    EXPECT_EQ(ch.wave_period, 0x246);
    if (c >= 4) {
      EXPECT_EQ(ch.lfsr, 1u);
      EXPECT_EQ(ch.noisecount, 1);
    }
  }
  EXPECT_EQ(p->channels[4].output, psg_output_noise);
  EXPECT_EQ(p->channels[4].noise_period, 64);
  EXPECT_EQ(p->channels[0].output, psg_output_wave);
  // Running the loaded state stays inside every table, and time only goes forward.
  psg_update(p, 119210);
  EXPECT_EQ(p->last_ts, 119210);
  for (const Change &c : rig.take()) ASSERT_LE(c.time, 119210u) << c;
}

TEST(Psg, LoadedSweepCounterIsKeptWithinOneStep) {
  struct Case {
    int32_t counter, which, loaded;
  };
  const Case cases[] = {
      {-1000, 0, 0},     // negative, no sweep: idle
      {-5, 3, 1},        // negative while a step is due: due at once
      {0, 7, 1},         // 0 while a step is due would stall the sweep
      {100000, 4, 255},  // no wait is longer than one step
      {200, 2, 200},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("counter " + std::to_string(c.counter) + " step " + std::to_string(c.which));
    Rig src;
    src.psg->vol_update_counter = c.counter;
    src.psg->vol_update_which = c.which;
    StateBuffer s{};
    ASSERT_TRUE(psg_save_load(src.psg, &s, 0));
    Rig rig;
    s.pos = 0;
    ASSERT_TRUE(psg_save_load(rig.psg, &s, 9365));
    state_buffer_free(&s);
    EXPECT_EQ(rig.psg->vol_update_counter, c.loaded);
    psg_update(rig.psg, 5000);  // finishes, and the sweep runs to its end
    EXPECT_EQ(rig.psg->last_ts, 5000);
    EXPECT_EQ(rig.psg->vol_update_which, 0);
    EXPECT_EQ(rig.psg->vol_update_counter, 0);
  }
}

// Drives one PSG through a busy stretch: tones, noise, the LFO and a sweep cut in the middle.
void busy_setup(Rig &rig) {
  rig.w(0, LFOF, 3);
  rig.w(0, LFOC, 1);
  rig.w(0, GBAL, 0xFE);
  for (int c = 0; c < 6; c++) {
    rig.w(0, SEL, uint8_t(c));
    rig.w(0, BAL, uint8_t(0xFF - c * 0x11));
    rig.fill(0, c & 1 ? RAMP : SQUARE);
    rig.w(0, FLO, uint8_t(40 + c * 23));
    rig.w(0, FHI, uint8_t(c));
    rig.w(0, CTRL, uint8_t(0x90 + c));
  }
  rig.w(0, SEL, 5);
  rig.w(0, NOISE, 0x9A);
  psg_update(rig.psg, 30000);
  rig.w(30000, GBAL, 0xDC);  // a sweep starts
}

TEST(Psg, SaveStateRoundTripContinuesIdentically) {
  // Cut at several points of a sweep: right after an even step (a level latched, not yet
  // stored), in the middle of an odd step's wait, and while no sweep runs.
  for (int32_t cut : {30000 + 1, 30000 + 256 * 3 + 1, 30000 + 100, 40000}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    Rig a(false), b(false);
    busy_setup(a);
    psg_end_frame(a.psg, cut);
    StateBuffer s{};
    ASSERT_TRUE(psg_save_load(a.psg, &s, 0));
    s.pos = 0;
    ASSERT_TRUE(psg_save_load(b.psg, &s, 9365));
    state_buffer_free(&s);
    // The loaded generator reports its whole level at its first run, the original only its
    // changes; from then on both must play the same levels at the same times.
    for (int32_t t = 100; t <= 60000; t += 97) {
      psg_update(a.psg, t);
      psg_update(b.psg, t);
      for (int c = 0; c < 6; c++) {
        const PsgChannel &x = a.psg->channels[c], &y = b.psg->channels[c];
        ASSERT_EQ(x.last_left, y.last_left) << "channel " << c << " at " << t;
        ASSERT_EQ(x.last_right, y.last_right) << "channel " << c << " at " << t;
        ASSERT_EQ(x.waveform_index, y.waveform_index) << "channel " << c << " at " << t;
        ASSERT_EQ(x.counter, y.counter) << "channel " << c << " at " << t;
        ASSERT_EQ(x.lfsr, y.lfsr) << "channel " << c << " at " << t;
      }
    }
  }
}

TEST(Psg, MissingSectionFailsTheLoad) {
  Rig rig;
  StateBuffer s{};
  const StateVar only[] = {{&rig.psg->select, 1, STATE_SCALAR, "select"}, STATE_END};
  ASSERT_TRUE(state_section_save_load(&s, 0, only, "PSG", false));
  s.pos = 0;
  EXPECT_FALSE(psg_save_load(rig.psg, &s, 9365));
  state_buffer_free(&s);
}

}  // namespace
