// Sound generator and mixer: ten emulated seconds of all six channels rendered frame by frame
// into 44.1 kHz samples, the way the sound chip drives them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sound/mixer.h"
#include "sound/psg.h"

namespace {

constexpr int32_t FRAME_TICKS = 263 * 1365 / 3;  // one 263-line frame at CPU / 3
constexpr int32_t EMULATED_SECONDS = 10;
constexpr int32_t FRAMES = (EMULATED_SECONDS * 7159091 + FRAME_TICKS - 1) / FRAME_TICKS;
constexpr int32_t OUT_FRAMES = 32768;

struct Setting {
  uint16_t frequency[6];
  uint8_t noise[6];  // noise control of channels 4 and 5
};

// Every step changes the level, so every step reaches the mixer.
const uint8_t WAVE[32] = {31, 0,  28, 3,  25, 6,  22, 9,  19, 12, 16, 15, 13, 18, 10, 21,
                          7,  24, 4,  27, 1,  30, 2,  29, 5,  26, 8,  23, 11, 20, 14, 17};

void write(Psg *psg, int32_t ts, uint32_t reg, uint8_t value) { psg_write(psg, ts, reg, value); }

void set_up(Psg *psg, const Setting &s) {
  write(psg, 0, 1, 0xFF);
  for (int c = 0; c < 6; c++) {
    write(psg, 0, 0, uint8_t(c));
    write(psg, 0, 5, uint8_t(0xFF - 0x11 * c));
    for (uint8_t v : WAVE) write(psg, 0, 6, v);
    write(psg, 0, 2, uint8_t(s.frequency[c] & 0xFF));
    write(psg, 0, 3, uint8_t(s.frequency[c] >> 8));
    write(psg, 0, 7, s.noise[c]);
    write(psg, 0, 4, 0x9F);
  }
}

void run(benchmark::State &state, const Setting &s) {
  SoundMixer mixer;
  mixer_init(&mixer, 0);
  mixer_set_rate(&mixer, 44100, 50);
  Psg *psg = psg_create(&mixer, 1);
  psg_set_volume(psg, 0.681);
  set_up(psg, s);
  std::vector<int16_t> out(2 * OUT_FRAMES);
  int64_t samples = 0;
  for (auto _ : state) {
    for (int32_t f = 0; f < FRAMES; f++) {
      // A music driver's frame: every channel's frequency nudged at four points of the frame.
      for (int32_t q = 1; q <= 4; q++) {
        int32_t ts = q * FRAME_TICKS / 5;
        for (int c = 0; c < 6; c++) {
          write(psg, ts, 0, uint8_t(c));
          write(psg, ts, 2, uint8_t((s.frequency[c] + ((f + q) & 1)) & 0xFF));
        }
      }
      psg_end_frame(psg, FRAME_TICKS);
      samples += mixer_render(&mixer, FRAME_TICKS, out.data(), OUT_FRAMES);
      psg_reset_timestamps(psg, 0);
      mixer_end_frame(&mixer, 0);
    }
    benchmark::DoNotOptimize(out.data());
  }
  // Wall time per emulated second; 10 ms is 1 % of real time.
  state.counters["time_per_emulated_s"] =
      benchmark::Counter(double(state.iterations()) * EMULATED_SECONDS,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["samples_per_emulated_s"] =
      benchmark::Counter(double(samples) / double(state.iterations()) / EMULATED_SECONDS);
  psg_free(psg);
  mixer_free(&mixer);
}

// Six tones around 3.3 kHz (periods of 64 to 74 clocks): some 620,000 steps a second, each one
// a change for the mixer.
void BM_SixHighTones(benchmark::State &state) {
  run(state, {{0x20, 0x21, 0x22, 0x23, 0x24, 0x25}, {0, 0, 0, 0, 0, 0}});
}
// Four tones too fast to step (their waveform mean) and the fastest noise on channels 4 and 5.
void BM_FastTonesAndNoise(benchmark::State &state) {
  run(state, {{0x001, 0x002, 0x003, 0x004, 0x100, 0x180}, {0, 0, 0, 0, 0x9F, 0x9F}});
}
// The worst case: six tones at periods of 12 to 16 clocks, the fastest still stepped one by one
// (about 3 million steps a second).
void BM_SixFastestSteppedTones(benchmark::State &state) {
  run(state, {{0x006, 0x006, 0x007, 0x007, 0x008, 0x008}, {0, 0, 0, 0, 0, 0}});
}

// The machine is shared: the least disturbed of several runs is the figure to read.
double fastest(const std::vector<double> &v) {
  double m = v.empty() ? 0.0 : v[0];
  for (double x : v) m = x < m ? x : m;
  return m;
}

}  // namespace

BENCHMARK(BM_SixHighTones)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ComputeStatistics("min", fastest);
BENCHMARK(BM_FastTonesAndNoise)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ComputeStatistics("min", fastest);
BENCHMARK(BM_SixFastestSteppedTones)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ComputeStatistics("min", fastest);
BENCHMARK_MAIN();
