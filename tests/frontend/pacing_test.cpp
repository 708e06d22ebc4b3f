// Frame pacing deadlines and the LaunchBox hold on an injected clock.
#include "frontend/pacing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Runs the pacing code on a fake clock, so that waits of milliseconds or seconds are checked
// exactly and at once. CLOCK passes fake_now and fake_sleep to pacing_wait_frame, and both work on
// the shared fake object, which the fixture resets before each test. The LaunchBox hold takes its
// time as an argument and needs no clock.
constexpr int64_t FREQUENCY = 10000000;  // 10 MHz: a period of 166,833 ticks

struct FakeClock {
  int64_t now = 0;
  int64_t step_per_read = 0;  // the clock advances this much each time it is read
  std::vector<int64_t> sleeps;
  int reads = 0;
};

FakeClock fake;

int64_t fake_now(void *) {
  fake.reads++;
  int64_t t = fake.now;
  // The time moves on after it is taken, so a loop that polls the clock reaches its deadline even
  // though no real time passes.
  fake.now += fake.step_per_read;
  return t;
}
void fake_sleep(void *, int64_t ms) {
  fake.sleeps.push_back(ms);
  // Sleeping moves the clock by exactly the time asked: 14 ms is 140,000 ticks.
  fake.now += ms * FREQUENCY / 1000;
}

const PacingClock CLOCK = {nullptr, fake_now, fake_sleep, FREQUENCY};

class PacingTest : public ::testing::Test {
 protected:
  void SetUp() override { fake = FakeClock{}; }
};

TEST_F(PacingTest, PeriodAt10MHz) { EXPECT_EQ(pacing_period(FREQUENCY), 166833); }

TEST_F(PacingTest, TheFirstFrameStartsAtOnceAndTheNextWaitsItsPeriod) {
  // Deadline 0 means no frame has been timed yet, so the first wait returns at once and counts
  // from the current time.
  Pacing pacing{0};
  fake.now = 5000000;
  pacing_wait_frame(pacing, CLOCK);
  EXPECT_TRUE(fake.sleeps.empty());
  EXPECT_EQ(pacing.deadline, 5000000 + 166833);
  fake.now = 5000000 + 10000;  // 1 ms into a 16.7 ms frame
  fake.step_per_read = 1000;
  pacing_wait_frame(pacing, CLOCK);
  // 15.6 ms remain: sleep 14 ms, then spin to the deadline.
  ASSERT_EQ(fake.sleeps.size(), 1u);
  EXPECT_EQ(fake.sleeps[0], 14);
  EXPECT_GE(fake.now, 5000000 + 166833);
  EXPECT_EQ(pacing.deadline, 5000000 + 2 * 166833);
}

TEST_F(PacingTest, ShortWaitsOnlySpin) {
  Pacing pacing{1000000};
  fake.now = 1000000 - 15000;  // 1.5 ms early
  fake.step_per_read = 100;
  pacing_wait_frame(pacing, CLOCK);
  EXPECT_TRUE(fake.sleeps.empty());
  EXPECT_GE(fake.now, 1000000);
}

TEST_F(PacingTest, AFrameFourPeriodsLateRestartsTheDeadline) {
  const int64_t period = 166833;
  Pacing late{1000000};
  fake.now = 1000000 + period + 4 * period;  // exactly four periods beyond: still catches up
  pacing_wait_frame(late, CLOCK);
  // The deadline advances by one period only, so the late frames that follow run without waiting
  // until the lag is made up.
  EXPECT_EQ(late.deadline, 1000000 + period);
  Pacing later{1000000};
  fake.now = 1000000 + period + 4 * period + 1;
  pacing_wait_frame(later, CLOCK);
  // One tick more gives up the backlog and restarts from the current time. The clock does not
  // advance on reads here, so fake.now is still the time that was read.
  EXPECT_EQ(later.deadline, fake.now);
  pacing_reset(later);
  EXPECT_EQ(later.deadline, 0);
}

TEST_F(PacingTest, LaunchboxHoldQuitsAfterThreeSecondsAndRestartsOnRelease) {
  LaunchboxHold hold{};
  bool quit = false;
  EXPECT_TRUE(launchbox_hold_update(hold, true, 100, FREQUENCY, quit));
  EXPECT_TRUE(launchbox_hold_update(hold, true, 100 + 29 * FREQUENCY / 10, FREQUENCY, quit));
  EXPECT_FALSE(quit);
  EXPECT_FALSE(launchbox_hold_update(hold, false, 100 + 29 * FREQUENCY / 10, FREQUENCY, quit));
  int64_t again = 100 + 3 * FREQUENCY;
  EXPECT_TRUE(launchbox_hold_update(hold, true, again, FREQUENCY, quit));
  // Releasing threw away the first 2.9 seconds, so the count starts at again. One tick short of
  // three seconds must not quit yet; the exact tick does.
  EXPECT_TRUE(launchbox_hold_update(hold, true, again + 3 * FREQUENCY - 1, FREQUENCY, quit));
  EXPECT_FALSE(quit);
  EXPECT_TRUE(launchbox_hold_update(hold, true, again + 3 * FREQUENCY, FREQUENCY, quit));
  EXPECT_TRUE(quit);
}

}  // namespace
