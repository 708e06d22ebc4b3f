// The sound mixer: output rate set-up, samples per frame, the DC blocker, rounding and the rails.
#include "sound/mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

namespace {

// 7,159,091 << 32 / 44,100, worked out by hand: about 162.34 input ticks per output frame.
constexpr uint64_t STEP_44K = 697234959503ull;
constexpr uint32_t FRAME_262_TICKS = 262 * 1365 / 3;  // 119,210
constexpr uint32_t FRAME_263_TICKS = 263 * 1365 / 3;  // 119,665
constexpr double R_44K = 0.99715048285388;            // 1 - 40 pi / 44,100

struct Rig {
  SoundMixer mixer;
  std::vector<int16_t> buffer = std::vector<int16_t>(2 * 8192);
  Rig() {
    mixer_init(&mixer, 0);
    EXPECT_TRUE(mixer_set_rate(&mixer, 44100, 50));
  }
  ~Rig() { mixer_free(&mixer); }
  // One frame: render, then the rebase's end-of-frame clear, as the sound chip does it.
  std::vector<int16_t> frame(uint32_t end_time) {
    int32_t n = mixer_render(&mixer, end_time, buffer.data(), 8192);
    mixer_end_frame(&mixer, 0);
    return std::vector<int16_t>(buffer.begin(), buffer.begin() + 2 * n);
  }
};

std::vector<int16_t> lefts(const std::vector<int16_t> &frames) {
  std::vector<int16_t> out;
  for (size_t i = 0; i < frames.size(); i += 2) out.push_back(frames[i]);
  return out;
}

// Output instants lie at k * STEP_44K from the first frame's start, so frame j (from 1) holds
// the instants below j * end << 32 and at or above (j - 1) * end << 32.
int32_t instants_before(uint64_t j, uint32_t end) {
  unsigned __int128 limit = (unsigned __int128)(j * end) << 32;
  return int32_t((limit + STEP_44K - 1) / STEP_44K);
}

TEST(Mixer, SetRateSizesTheBufferAndDerivesStepAndFilter) {
  struct Case {
    const char *name;
    uint32_t rate;
    int32_t buffer_ms;
    int32_t capacity;
    uint64_t step;
    double coeff;
  };
  const Case cases[] = {
      {"44.1 kHz, 50 ms", 44100, 50, 2205 + 4096, STEP_44K, R_44K},
      {"buffer 0 means 250 ms", 44100, 0, 11025 + 4096, STEP_44K, R_44K},
      {"negative buffer means 250 ms", 44100, -7, 11025 + 4096, STEP_44K, R_44K},
      {"1 kHz: coefficient below 0.9 falls back", 1000, 50, 50 + 4096, 30748061714087ull, 0.99715},
      {"2 MHz: coefficient above 0.9999 falls back, buffer capped", 2000000, 250, 0x40000,
       (7159091ull << 32) / 2000000, 0.99715},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SoundMixer m;
    mixer_init(&m, 0);
    ASSERT_TRUE(mixer_set_rate(&m, c.rate, c.buffer_ms));
    EXPECT_TRUE(m.enabled);
    EXPECT_EQ(m.out_capacity, c.capacity);
    EXPECT_EQ(m.step, c.step);
    EXPECT_NEAR(m.hp_coeff, c.coeff, 1e-13);
    mixer_free(&m);
  }
}

TEST(Mixer, InitDefaultsAndNullMixer) {
  SoundMixer m;
  mixer_init(&m, 0);
  EXPECT_EQ(m.clock, 7159091u);
  EXPECT_EQ(m.gain, 16.0);
  EXPECT_FALSE(m.enabled);
  mixer_init(&m, 3579545);
  EXPECT_EQ(m.clock, 3579545u);
  mixer_init(nullptr, 0);
  EXPECT_FALSE(mixer_set_rate(nullptr, 44100, 50));
  EXPECT_EQ(mixer_add_delta(nullptr, 0, 1, 1), 0u);
  int16_t dst[2];
  EXPECT_EQ(mixer_render(nullptr, 100, dst, 1), 0);
}

TEST(Mixer, SamplesPerFrameFor262And263LineFrames) {
  // Hand-worked from the instant spacing: 119,210 ticks hold 734.33 instants, 119,665 hold 737.14.
  struct Case {
    const char *name;
    uint32_t end;
    std::vector<int32_t> first_frames;
  };
  const Case cases[] = {
      {"262 lines", FRAME_262_TICKS, {735, 734, 735, 734, 734, 735, 734, 734, 735, 734, 734}},
      {"263 lines", FRAME_263_TICKS, {738, 737, 737, 737, 737, 737, 737, 738, 737, 737, 737}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    for (size_t j = 1; j <= 600; j++) {
      int32_t n = int32_t(rig.frame(c.end).size() / 2);
      int32_t expected = instants_before(j, c.end) - instants_before(j - 1, c.end);
      ASSERT_EQ(n, expected) << "frame " << j;
      if (j <= c.first_frames.size()) {
        EXPECT_EQ(n, c.first_frames[j - 1]) << "frame " << j;
      }
      EXPECT_LT(rig.mixer.phase, STEP_44K) << "frame " << j;
    }
  }
}

TEST(Mixer, StepResponseThroughTheDcBlocker) {
  Rig rig;
  mixer_add_delta(&rig.mixer, 0, 1000, -1000);
  std::vector<int16_t> f = rig.frame(FRAME_262_TICKS);
  ASSERT_EQ(f.size(), 2u * 735);
  // y0 = 1000, then y(k) = R y(k-1); times 16 and rounded, worked by hand.
  const int16_t first[] = {16000, 15954, 15909, 15864, 15818, 15773};
  for (int k = 0; k < 6; k++) {
    EXPECT_EQ(f[2 * k], first[k]) << "left sample " << k;
    EXPECT_EQ(f[2 * k + 1], -first[k]) << "right sample " << k;
  }
  // The decay continues over the following frames with a time constant of about 350 instants
  // (8 ms), down to silence well within seven frames.
  std::vector<int16_t> all = lefts(f);
  for (int j = 0; j < 6; j++) {
    std::vector<int16_t> more = lefts(rig.frame(FRAME_262_TICKS));
    all.insert(all.end(), more.begin(), more.end());
  }
  double y = 1000.0;
  for (size_t k = 0; k < all.size(); k++) {
    double v = y * 16.0;
    int16_t expected = int16_t(v >= 0 ? int32_t(v + 0.5) : int32_t(v - 0.5));
    ASSERT_EQ(all[k], expected) << "sample " << k;
    y *= 0.9971504828538869;
  }
  EXPECT_EQ(all[350], 5893);  // 16,000 R^350 = 5,893.41
  EXPECT_EQ(all[1000], 922);  // 922.20
  EXPECT_EQ(all[2000], 53);   // 53.15
  EXPECT_EQ(all.back(), 0);
}

TEST(Mixer, ChangeAtTheLastTicksOfAFrameIsCarriedIntoTheNext) {
  // A frame of 1,000 ticks: instants at 0, 162.34 ... 974.03 (seven), the next at 1,136.36,
  // i.e. 136.36 into the next frame.
  Rig rig;
  mixer_add_delta(&rig.mixer, 974, 100, 0);   // at or before instant 6: heard there
  mixer_add_delta(&rig.mixer, 999, 1000, 0);  // after the frame's last instant
  mixer_add_delta(&rig.mixer, 1500, 0, 50);   // beyond the frame's end
  std::vector<int16_t> f1 = rig.frame(1000);
  ASSERT_EQ(f1.size(), 14u);
  for (int k = 0; k < 6; k++) EXPECT_EQ(f1[2 * k], 0) << k;
  EXPECT_EQ(f1[12], 1600);
  EXPECT_EQ(f1[13], 0);
  std::vector<int16_t> f2 = rig.frame(1000);
  ASSERT_EQ(f2.size(), 12u);  // instants at 136.36 ... 948.05
  // Left: x = 1,100 after 100: y = 1000 + R * 100 = 1,099.715; right: the step of 50.
  EXPECT_EQ(f2[0], 17595);
  EXPECT_EQ(f2[1], 800);
}

TEST(Mixer, ChangeInTheMiddleOfAFrameAndChangesQueuedOutOfOrder) {
  Rig rig;
  mixer_add_delta(&rig.mixer, 500, 100, 0);
  mixer_add_delta(&rig.mixer, 163, 200, 0);  // just after instant 1 (162.34)
  mixer_add_delta(&rig.mixer, 162, 0, 7);    // at or before instant 1
  std::vector<int16_t> f = rig.frame(1000);
  ASSERT_EQ(f.size(), 14u);
  EXPECT_EQ(f[0], 0);
  EXPECT_EQ(f[2], 0);
  EXPECT_EQ(f[3], 112);
  EXPECT_EQ(f[4], 3200);  // instant 2 at 324.68
  EXPECT_EQ(f[6], 3191);  // instant 3 at 487.01, still 200: 16 R 200 = 3,190.88
  EXPECT_EQ(f[8], 4782);  // instant 4 at 649.35 hears the 100: 16 (100 + R 199.43) = 4,781.8
}

TEST(Mixer, ClampsAtBothRails) {
  struct Case {
    const char *name;
    int32_t left, right;
    int16_t out_left, out_right;
  };
  const Case cases[] = {
      {"just inside", 2047, -2047, 32752, -32752},
      {"exactly the low rail", 1, -2048, 16, -32768},
      {"just past both rails", 2048, -2049, 32767, -32768},
      {"far past both rails", 1000000, -1000000, 32767, -32768},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    mixer_add_delta(&rig.mixer, 0, c.left, c.right);
    std::vector<int16_t> f = rig.frame(100);
    ASSERT_GE(f.size(), 2u);
    EXPECT_EQ(f[0], c.out_left);
    EXPECT_EQ(f[1], c.out_right);
  }
}

TEST(Mixer, RoundsHalvesAwayFromZero) {
  // With a gain of 0.5 the first sample of a step of d is exactly d / 2.
  struct Case {
    int32_t step;
    int16_t out;
  };
  const Case cases[] = {{1, 1},   {-1, -1}, {3, 2},   {-3, -2},       {5, 3},
                        {-5, -3}, {4, 2},   {-4, -2}, {65533, 32767}, {-65535, -32768}};
  for (const Case &c : cases) {
    SCOPED_TRACE("step " + std::to_string(c.step));
    Rig rig;
    rig.mixer.gain = 0.5;
    mixer_add_delta(&rig.mixer, 0, c.step, -c.step);
    std::vector<int16_t> f = rig.frame(100);
    ASSERT_GE(f.size(), 2u);
    EXPECT_EQ(f[0], c.out);
    EXPECT_EQ(f[1], c.step == -65535 ? 32767 : -c.out);
  }
}

TEST(Mixer, DisabledMixerAppliesChangesAtOnceAndRendersNothing) {
  SoundMixer m;
  mixer_init(&m, 0);
  int16_t dst[64];
  mixer_add_delta(&m, 100, 500, -20);  // not enabled yet: straight into the sums
  EXPECT_EQ(mixer_render(&m, 1000, dst, 32), 0);
  ASSERT_TRUE(mixer_set_rate(&m, 44100, 50));
  ASSERT_EQ(mixer_render(&m, 1000, dst, 32), 7);
  EXPECT_EQ(dst[0], 8000);
  EXPECT_EQ(dst[1], -320);

  // Switching off drops the queued changes.
  mixer_add_delta(&m, 10, 300, 0);
  ASSERT_TRUE(mixer_set_rate(&m, 0, 50));
  EXPECT_FALSE(m.enabled);
  EXPECT_EQ(mixer_render(&m, 1000, dst, 32), 0);
  mixer_add_delta(&m, 10, 40, 0);  // disabled: applied at once
  ASSERT_TRUE(mixer_set_rate(&m, 44100, 50));
  mixer_clear(&m);
  ASSERT_EQ(mixer_render(&m, 1000, dst, 32), 7);
  EXPECT_EQ(dst[0], 0);  // the clear silenced the sums and the filter
  mixer_free(&m);
  EXPECT_EQ(m.out, nullptr);
  EXPECT_EQ(m.deltas, nullptr);
  EXPECT_FALSE(m.enabled);
  mixer_add_delta(&m, 0, 5, 5);  // freed: still harmless
  EXPECT_EQ(mixer_render(&m, 1000, dst, 32), 0);
}

TEST(Mixer, ZeroChangeIsIgnoredAndTakesNoSequenceNumber) {
  Rig rig;
  EXPECT_EQ(mixer_add_delta(&rig.mixer, 5, 0, 0), 0u);
  EXPECT_EQ(rig.mixer.delta_count, 0);
  EXPECT_EQ(mixer_add_delta(&rig.mixer, 5, 1, 0), 0u);
  EXPECT_EQ(mixer_add_delta(&rig.mixer, 5, 0, 1), 1u);
  EXPECT_EQ(rig.mixer.next_seq, 2u);
}

TEST(Mixer, CompareOrdersByTimeThenInsertion) {
  struct Case {
    const char *name;
    MixerDelta a, b;
    int expected;
  };
  const Case cases[] = {
      {"earlier time first", {5, 9, 0, 0}, {6, 1, 0, 0}, -1},
      {"later time last", {6, 1, 0, 0}, {5, 9, 0, 0}, 1},
      {"same time: queue order", {5, 1, 0, 0}, {5, 2, 0, 0}, -1},
      {"same time, later queued", {5, 3, 0, 0}, {5, 2, 0, 0}, 1},
      {"equal", {5, 3, 7, 7}, {5, 3, 1, 1}, 0},
      {"times compare unsigned", {0x80000000u, 0, 0, 0}, {1, 0, 0, 0}, 1},
      {"sequence numbers compare unsigned", {1, 0x80000000u, 0, 0}, {1, 1, 0, 0}, 1},
  };
  for (const Case &c : cases) EXPECT_EQ(mixer_compare(&c.a, &c.b), c.expected) << c.name;
}

TEST(Mixer, EmptyFrameKeepsTheCarriedFraction) {
  Rig rig;
  rig.frame(1000);
  uint64_t carried = rig.mixer.phase;
  EXPECT_EQ(carried, 7 * STEP_44K - (1000ull << 32));
  EXPECT_TRUE(rig.frame(0).empty());
  EXPECT_EQ(rig.mixer.phase, carried);
  // A start time given at the frame end replaces the carried fraction.
  mixer_end_frame(&rig.mixer, 3);
  EXPECT_EQ(rig.mixer.phase, 3ull << 32);
}

TEST(Mixer, FullOutputBufferSkipsInstantsButKeepsTime) {
  // One second in one render: 44,100 instants, the buffer holds 6,301.
  Rig rig;
  std::vector<int16_t> big(2 * 50000);
  mixer_add_delta(&rig.mixer, 0, 10, 10);
  EXPECT_EQ(mixer_render(&rig.mixer, 7159091, big.data(), 50000), 6301);
  mixer_end_frame(&rig.mixer, 0);
  EXPECT_LT(rig.mixer.phase, STEP_44K);
  // The next frame continues on the same grid of instants.
  int32_t n = int32_t(rig.frame(FRAME_262_TICKS).size() / 2);
  uint64_t next = (7159091ull << 32) + STEP_44K - 1;
  int32_t first_after = int32_t(next / STEP_44K);  // instants in the first second
  unsigned __int128 limit = (unsigned __int128)(7159091ull + FRAME_262_TICKS) << 32;
  int32_t through = int32_t((limit + STEP_44K - 1) / STEP_44K);
  EXPECT_EQ(n, through - first_after);
  // A short destination takes only what it can hold.
  int16_t small[2 * 5];
  EXPECT_EQ(mixer_render(&rig.mixer, FRAME_262_TICKS, small, 5), 5);
}

TEST(Mixer, NullDestinationKeepsTheQueueUntilTheFrameEnd) {
  Rig rig;
  mixer_add_delta(&rig.mixer, 10, 100, 100);
  EXPECT_EQ(mixer_render(&rig.mixer, 1000, nullptr, 100), 0);
  EXPECT_EQ(rig.mixer.delta_count, 1);
  int16_t dst[2];
  EXPECT_EQ(mixer_render(&rig.mixer, 1000, dst, 0), 0);
  EXPECT_EQ(rig.mixer.delta_count, 1);
  mixer_end_frame(&rig.mixer, 0);
  EXPECT_EQ(rig.mixer.delta_count, 0);
  EXPECT_EQ(rig.mixer.next_seq, 0u);
}

TEST(Mixer, QueueGrowsPastItsFirstAllocation) {
  Rig rig;
  for (uint32_t i = 0; i < 10000; i++) mixer_add_delta(&rig.mixer, 110000 - i * 10, 1, 0);
  EXPECT_EQ(rig.mixer.delta_count, 10000);
  EXPECT_EQ(rig.mixer.delta_capacity, 16384);
  EXPECT_EQ(rig.mixer.alloc_failures, 0u);
  std::vector<int16_t> f = rig.frame(FRAME_262_TICKS);
  ASSERT_EQ(f.size(), 2u * 735);
  // The changes fall at 10,010 .. 110,000 in steps of 10: none by instant 61 (9,902.6 ticks),
  // six by instant 62 (10,064.9).
  EXPECT_EQ(f[2 * 61], 0);
  EXPECT_EQ(f[2 * 62], 96);
}

TEST(Mixer, RunningSumsDoNotWrapAfterLongDrift) {
  // Sources round each change separately, so a held tone lets the sums drift without bound. Put
  // the sums just inside 32 bits, let the filter settle, then drift across the 32-bit limits in
  // small steps: the output must stay small, not jump to a rail.
  SoundMixer m;
  mixer_init(&m, 0);
  mixer_add_delta(&m, 0, 2147483600, -2147483600);  // disabled: straight into the sums
  ASSERT_TRUE(mixer_set_rate(&m, 44100, 50));
  std::vector<int16_t> dst(2 * 8192);
  for (int j = 0; j < 20; j++) {
    mixer_render(&m, FRAME_262_TICKS, dst.data(), 8192);
    mixer_end_frame(&m, 0);
  }
  for (int j = 0; j < 3; j++) {
    for (uint32_t t = 0; t < FRAME_262_TICKS; t += 1000) mixer_add_delta(&m, t, 1, -1);
    int32_t n = mixer_render(&m, FRAME_262_TICKS, dst.data(), 8192);
    mixer_end_frame(&m, 0);
    for (int32_t k = 0; k < n; k++) {
      ASSERT_LT(std::abs(dst[2 * k]), 2000) << "frame " << j << " left " << k;
      ASSERT_LT(std::abs(dst[2 * k + 1]), 2000) << "frame " << j << " right " << k;
    }
  }
  EXPECT_GT(m.sum_left, int64_t(INT32_MAX));
  EXPECT_LT(m.sum_right, int64_t(INT32_MIN));
  mixer_free(&m);
}

// The frame render exactly as described: sort the changes by time and queue order, walk them,
// produce each instant before a change's time (or the frame's end) from the sums so far, then
// apply the change. Used to check the mixer on frames too busy to work out by hand.
struct ReferenceMixer {
  uint64_t step = STEP_44K;
  double coeff = 1.0 - 125.66370614359172 / 44100.0;
  uint64_t phase = 0;
  int64_t sum[2] = {0, 0};
  double x[2] = {0, 0}, y[2] = {0, 0};
  std::vector<int16_t> render(std::vector<MixerDelta> q, uint32_t end, size_t capacity) {
    std::sort(q.begin(), q.end(), [](const MixerDelta &a, const MixerDelta &b) {
      return a.time != b.time ? a.time < b.time : a.seq < b.seq;
    });
    std::vector<int16_t> out;
    auto run_to = [&](uint32_t limit) {
      while (phase < (uint64_t(limit) << 32)) {
        phase += step;
        if (out.size() / 2 >= capacity) continue;
        for (int s = 0; s < 2; s++) {
          double xs = double(sum[s]);
          double ys = xs - x[s] + coeff * y[s];
          x[s] = xs;
          y[s] = ys;
          double v = ys * 16.0;
          out.push_back(v < -32768  ? -32768
                        : v > 32767 ? 32767
                                    : int16_t(v >= 0 ? int32_t(v + 0.5) : int32_t(v - 0.5)));
        }
      }
    };
    for (const MixerDelta &d : q) {
      run_to(std::min(d.time, end));
      sum[0] += d.left;
      sum[1] += d.right;
    }
    run_to(end);
    phase -= uint64_t(end) << 32;
    return out;
  }
};

TEST(Mixer, BusyFramesMatchTheDescribedSortAndWalk) {
  // Changes in long ascending runs, as the sources make them, with ties, changes before the
  // carried phase, changes beyond the frame's end, and a frame too long for the buffer; at the
  // usual rate, a low one and one above the input clock (several instants per tick).
  struct Case {
    uint32_t rate;
    uint32_t capacity;  // rate * 50 ms + 4,096
  };
  const Case cases[] = {{44100, 6301}, {8000, 4496}, {9000000, 0x40000}};
  for (const Case &c : cases) {
    SCOPED_TRACE("rate " + std::to_string(c.rate));
    SoundMixer m;
    mixer_init(&m, 0);
    ASSERT_TRUE(mixer_set_rate(&m, c.rate, 50));
    ReferenceMixer ref;
    ref.step = (7159091ull << 32) / c.rate;
    ref.coeff = 1.0 - 125.66370614359172 / c.rate;
    if (ref.coeff < 0.9 || ref.coeff > 0.9999) ref.coeff = 0.99715;
    uint32_t seed = 12345;
    auto next = [&seed]() {
      seed = seed * 1103515245u + 12345u;
      return seed >> 8;
    };
    const uint32_t ends[] = {
        FRAME_262_TICKS, FRAME_263_TICKS, 1000, 0, 7, FRAME_263_TICKS, 1200000, 163,
        FRAME_262_TICKS};
    std::vector<int16_t> big(2 * 0x40000);
    for (uint32_t frame = 0; frame < std::size(ends); frame++) {
      uint32_t end = ends[frame];
      std::vector<MixerDelta> queued;
      for (int run = 0; run < 12; run++) {
        uint32_t t = next() % (end + 400);
        int n = int(next() % 300);
        for (int i = 0; i < n; i++) {
          int32_t l = int32_t(next() % 4001) - 2000, r = int32_t(next() % 4001) - 2000;
          if (next() % 7 == 0) l = 0;
          if (l == 0 && r == 0) continue;
          uint32_t seq = mixer_add_delta(&m, t, l, r);
          queued.push_back({t, seq, l, r});
          t += next() % 97;  // including repeats of the same tick
        }
      }
      std::vector<int16_t> expected = ref.render(queued, end, c.capacity);
      int32_t n = mixer_render(&m, end, big.data(), 0x40000);
      mixer_end_frame(&m, 0);
      std::vector<int16_t> got(big.begin(), big.begin() + 2 * n);
      ASSERT_EQ(got, expected) << "frame " << frame << " end " << end;
      ASSERT_EQ(m.phase, ref.phase) << "frame " << frame;
      ASSERT_EQ(m.sum_left, ref.sum[0]) << "frame " << frame;
    }
    mixer_free(&m);
  }
}

}  // namespace
