// The four-slot audio output over a fake sink: slot splitting, the bounded wait, pause and reset.
#include "frontend/audio_ring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Checks the audio ring against an in-memory sink that needs no sound device and no real time. The
// ring calls the fake callbacks, which record everything in one global FakeSink, and the tests set
// its fields to make opening or submitting fail or to let playback advance. Only the fake sleep
// lowers the queue without a reset, so the tests can count exactly how many waits a write costs.
struct FakeSink {
  bool open_fails = false;
  bool submit_fails = false;
  int64_t queued = 0;         // frames the device has not played
  int64_t play_per_sleep = 0;  // frames the device plays while the ring sleeps 1 ms
  std::vector<int32_t> blocks;  // frames of each submitted block
  std::vector<int16_t> samples;
  int sleeps = 0, resets = 0, closes = 0;
};

// The callbacks ignore their context pointer and use this object, so SetUp must replace it before
// each test.
FakeSink fake;

bool fake_open(void *, int32_t rate, int32_t channels, char *error, size_t size) {
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(channels, 2);
  if (fake.open_fails) std::snprintf(error, size, "no device here");
  return !fake.open_fails;
}
bool fake_submit(void *, const int16_t *samples, int32_t frames, char *error, size_t size) {
  if (fake.submit_fails) {
    std::snprintf(error, size, "submit failed");
    return false;
  }
  fake.blocks.push_back(frames);
  // Samples are interleaved stereo, two values per frame: a block of 735 frames appends 1470
  // values.
  fake.samples.insert(fake.samples.end(), samples, samples + frames * 2);
  fake.queued += frames;
  return true;
}
int64_t fake_queued(void *) { return fake.queued; }
void fake_reset(void *) {
  fake.resets++;
  fake.queued = 0;
}
void fake_close(void *) { fake.closes++; }
void fake_sleep(void *, int32_t ms) {
  EXPECT_EQ(ms, 1);
  fake.sleeps++;
  // Clamped at zero, so a device that plays faster than it is fed never reports a negative queue.
  fake.queued = fake.queued > fake.play_per_sleep ? fake.queued - fake.play_per_sleep : 0;
}

const AudioSink FAKE_SINK = {nullptr, fake_open, fake_submit, fake_queued, fake_reset, fake_close, fake_sleep};

class AudioRingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ring keeps its state between tests, so it is closed and unpaused first; replacing the
    // fake afterwards wipes whatever those two calls counted.
    audio_ring_close();
    audio_ring_set_paused(false);
    fake = FakeSink{};
    audio_ring_set_sink(&FAKE_SINK);
    ASSERT_EQ(audio_ring_open(), 0);
  }
  void TearDown() override { audio_ring_close(); }
  std::vector<int16_t> frames(int32_t n) {
    std::vector<int16_t> s(size_t(n) * 2);
    // A rising ramp makes a lost, repeated or swapped sample visible; 3000 frames give 0 to 5999,
    // which fits int16_t.
    for (size_t i = 0; i < s.size(); i++) s[i] = int16_t(i);
    return s;
  }
};

TEST_F(AudioRingTest, ALongFrameFillsTwoSlots) {
  std::vector<int16_t> s = frames(3000);
  audio_ring_write(s.data(), 3000);
  // A slot takes at most 2048 frames, so 3000 splits into 2048 and the remaining 952.
  EXPECT_EQ(fake.blocks, (std::vector<int32_t>{2048, 952}));
  EXPECT_EQ(fake.samples, s);
  EXPECT_EQ(audio_ring_next_slot(), 2);
  EXPECT_EQ(audio_ring_active_backend(), 0);
}

TEST_F(AudioRingTest, AStalledDeviceCostsAtMost101WaitsThenDropsTheRest) {
  std::vector<int16_t> s = frames(735);
  for (int i = 0; i < 4; i++) audio_ring_write(s.data(), 735);
  EXPECT_EQ(fake.sleeps, 0);
  audio_ring_write(s.data(), 735);
  // Nothing plays during a sleep here, so the fifth write finds all four slots busy, gives up
  // after 101 waits and submits nothing.
  EXPECT_EQ(fake.sleeps, 101);
  EXPECT_EQ(fake.blocks.size(), 4u);
  EXPECT_EQ(audio_ring_next_slot(), 0);
}

TEST_F(AudioRingTest, AWriteWaitsUntilTheOldestSlotHasPlayed) {
  std::vector<int16_t> s = frames(735);
  for (int i = 0; i < 4; i++) audio_ring_write(s.data(), 735);
  fake.play_per_sleep = 300;  // the oldest slot is done after three sleeps
  audio_ring_write(s.data(), 735);
  // Four writes queue 2940 frames, and the oldest slot is free once no more than 3 * 735 = 2205
  // remain: the sleeps leave 2640, 2340, then 2040.
  EXPECT_EQ(fake.sleeps, 3);
  EXPECT_EQ(fake.blocks.size(), 5u);
}

TEST_F(AudioRingTest, PausingResetsTheDeviceAndDropsWrites) {
  std::vector<int16_t> s = frames(735);
  audio_ring_write(s.data(), 735);
  audio_ring_set_paused(true);
  EXPECT_EQ(fake.resets, 1);
  EXPECT_EQ(audio_ring_next_slot(), 0);
  audio_ring_write(s.data(), 735);
  EXPECT_EQ(fake.blocks.size(), 1u);
  audio_ring_set_paused(true);
  // Pausing twice resets only once, while resuming resets again.
  EXPECT_EQ(fake.resets, 1);
  audio_ring_set_paused(false);
  EXPECT_EQ(fake.resets, 2);
  EXPECT_EQ(audio_ring_next_slot(), 0);
  EXPECT_EQ(fake.queued, 0);  // silent until the next write
  audio_ring_write(s.data(), 735);
  EXPECT_EQ(fake.blocks.size(), 2u);
}

TEST_F(AudioRingTest, OpenWhilePausedResetsAtOnceAndFailuresKeepTheirText) {
  audio_ring_set_paused(true);
  // Pausing has already reset the open device, so the count is taken here to isolate the reset
  // made by opening.
  int resets = fake.resets;
  ASSERT_EQ(audio_ring_open(), 0);
  EXPECT_GT(fake.resets, resets);
  audio_ring_set_paused(false);
  fake.submit_fails = true;
  std::vector<int16_t> s = frames(3000);
  audio_ring_write(s.data(), 3000);
  EXPECT_STREQ(audio_ring_last_error(), "submit failed");
  audio_ring_close();
  EXPECT_FALSE(audio_ring_is_open());
  EXPECT_EQ(audio_ring_active_backend(), -1);
  fake.open_fails = true;
  EXPECT_NE(audio_ring_open(), 0);
  EXPECT_STREQ(audio_ring_last_error(), "no device here");
  audio_ring_write(s.data(), 3000);  // closed: nothing happens
  // Zero blocks covers both writes: the failed submit recorded none either.
  EXPECT_EQ(fake.blocks.size(), 0u);
}

TEST_F(AudioRingTest, NamesAndTheEmptyError) {
  EXPECT_STREQ(audio_ring_last_error(), "No audio error has been recorded.");
  EXPECT_STREQ(audio_ring_backend_name(0), "WaveOut");
  EXPECT_STREQ(audio_ring_backend_name(3), "Unknown");
  audio_ring_select_backend(7);
  EXPECT_EQ(audio_ring_backend_id(), 0);
}

}  // namespace
