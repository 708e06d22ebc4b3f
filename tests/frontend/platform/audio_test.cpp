// The SDL2 audio sink under the four-slot ring, through SDL's disk driver: a known tone comes out
// sample for sample.
#include "frontend/platform/platform_audio.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frontend/audio_ring.h"
#include "frontend/platform/platform_clock.h"

namespace {

class AudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = "/tmp/torvane-audio-" + std::to_string(getpid()) + ".raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path_.c_str(), 1);
    audio_ring_set_sink(platform_audio_sink());
  }
  void TearDown() override {
    audio_ring_close();
    std::remove(path_.c_str());
  }
  // Waits (at most two seconds) until the sink has played everything queued.
  static void drain() {
    const AudioSink *sink = platform_audio_sink();
    int64_t end = platform_clock_ticks() + 2 * PLATFORM_CLOCK_TICKS_PER_SECOND;
    while (sink->queued_frames(sink->context) > 0 && platform_clock_ticks() < end) platform_sleep_ms(5);
    platform_sleep_ms(100);  // the device's own buffer
  }
  std::vector<int16_t> written() const {
    std::ifstream f(path_, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); i++)
      samples[i] = int16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
    return samples;
  }
  std::string path_;
};

TEST_F(AudioTest, AKnownToneReachesTheDeviceSampleForSample) {
  ASSERT_EQ(audio_ring_open(), 0) << audio_ring_last_error();
  // 1 kHz on the left, 2 kHz inverted on the right, in frames of 735 as a running game writes;
  // four of them fill the four slots, so all is queued at once and the device never runs dry
  // in the middle however busy the machine is.
  std::vector<int16_t> tone;
  for (int n = 0; n < 735 * 4; n++) {
    tone.push_back(int16_t(std::lround(12000 * std::sin(2 * M_PI * 1000 * n / 44100.0))));
    tone.push_back(int16_t(std::lround(-8000 * std::sin(2 * M_PI * 2000 * n / 44100.0))));
  }
  for (int frame = 0; frame < 4; frame++) audio_ring_write(&tone[size_t(frame) * 735 * 2], 735);
  drain();
  audio_ring_close();
  std::vector<int16_t> out = written();
  // The device may start with silence; then the whole tone follows unchanged.
  size_t start = 0;
  while (start < out.size() && out[start] == 0 && out[start + 1] == 0) start += 2;
  ASSERT_GE(out.size(), start + tone.size()) << "only " << out.size() << " samples written";
  // The tone's first frame is (0, 0): step back over it.
  if (start >= 2) start -= 2;
  std::vector<int16_t> played(out.begin() + std::ptrdiff_t(start), out.begin() + std::ptrdiff_t(start + tone.size()));
  EXPECT_EQ(played, tone);
}

TEST_F(AudioTest, PausingDropsWhatIsQueuedAndWritesNothing) {
  ASSERT_EQ(audio_ring_open(), 0) << audio_ring_last_error();
  const AudioSink *sink = platform_audio_sink();
  std::vector<int16_t> loud(2048 * 2, 20000);
  for (int i = 0; i < 3; i++) audio_ring_write(loud.data(), 2048);
  audio_ring_set_paused(true);
  EXPECT_EQ(sink->queued_frames(sink->context), 0);
  audio_ring_write(loud.data(), 2048);
  EXPECT_EQ(sink->queued_frames(sink->context), 0);
  audio_ring_set_paused(false);
  audio_ring_write(loud.data(), 100);
  EXPECT_GT(sink->queued_frames(sink->context), 0);
}

}  // namespace
