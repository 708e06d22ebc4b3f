// The event scheduler: due devices only, in the fixed order, and the CPU's next-event time.
#include "core/events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/v810.h"

namespace {

// The log of fake updates, in call order. SetUp clears it, but not `next_due`, whose values last
// from one test to the next: a test must set the entry of each slot it makes due.
std::vector<std::string> order;
int32_t next_due[EVENT_SLOT_COUNT];

// An update function receives only a time, so the slot is a template argument and each device gets
// its own function.
template <int Slot>
int32_t fake_update(int32_t ts) {
  // Indexed by slot number, so the names must stay in the order of the EVENT_ constants, which is
  // not the order the devices run in.
  static const char *names[] = {"ports", "timer", "king", "sbox"};
  order.push_back(std::string(names[Slot]) + "@" + std::to_string(ts));
  return next_due[Slot];
}

class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    order.clear();
    events_update_fn[EVENT_PORTS] = fake_update<EVENT_PORTS>;
    events_update_fn[EVENT_TIMER] = fake_update<EVENT_TIMER>;
    events_update_fn[EVENT_KING] = fake_update<EVENT_KING>;
    events_update_fn[EVENT_SBOX] = fake_update<EVENT_SBOX>;
    events_clear_slots();
    v810_next_event_ts = EVENT_NONE;
    v810_timestamp = 0;
  }
  void TearDown() override {
    // Later tests in the same program must not call the fakes, so each slot is left with an update
    // that is never due.
    for (EventUpdateFn &update : events_update_fn) update = [](int32_t) { return EVENT_NONE; };
  }
};

TEST_F(EventsTest, NothingDueCallsNoUpdateAndReturnsTheMinimum) {
  events_slot_time[EVENT_PORTS] = 500;
  events_slot_time[EVENT_TIMER] = 300;
  events_slot_time[EVENT_KING] = 900;
  events_slot_time[EVENT_SBOX] = 400;
  // 299 is one cycle before the earliest slot.
  EXPECT_EQ(system_event_handler(299), 300);
  EXPECT_TRUE(order.empty());
}

TEST_F(EventsTest, DueDevicesRunInKingPortsTimerSboxOrder) {
  // With all four due at the same time, only the fixed order decides who runs first. A slot is due
  // when its time equals the current one.
  for (int i = 0; i < EVENT_SLOT_COUNT; i++) events_slot_time[i] = 100;
  next_due[EVENT_PORTS] = 700;
  next_due[EVENT_TIMER] = 650;
  next_due[EVENT_KING] = 800;
  next_due[EVENT_SBOX] = 900;
  EXPECT_EQ(system_event_handler(100), 650);
  EXPECT_EQ(order, (std::vector<std::string>{"king@100", "ports@100", "timer@100", "sbox@100"}));
  EXPECT_EQ(events_slot_time[EVENT_KING], 800);
}

TEST_F(EventsTest, OnlyTheDueSlotRunsAndOthersKeepTheirTimes) {
  events_slot_time[EVENT_PORTS] = 50;
  events_slot_time[EVENT_TIMER] = 1000;
  events_slot_time[EVENT_KING] = 2000;
  events_slot_time[EVENT_SBOX] = -5;  // signed: a time in the past is due
  next_due[EVENT_PORTS] = EVENT_NONE;
  next_due[EVENT_SBOX] = 3000;
  // Ports (50) and sbox (-5) are due at 60. Their new times are EVENT_NONE and 3000, so the
  // timer's untouched 1000 is the minimum.
  EXPECT_EQ(system_event_handler(60), 1000);
  EXPECT_EQ(order, (std::vector<std::string>{"ports@60", "sbox@60"}));
  EXPECT_EQ(events_slot_time[EVENT_TIMER], 1000);
  EXPECT_EQ(events_slot_time[EVENT_PORTS], EVENT_NONE);
}

TEST_F(EventsTest, SetNextStoresAndLowersWithSignedCompares) {
  v810_next_event_ts = 1000;
  EXPECT_EQ(events_set_next(EVENT_TIMER, 2000), 2000);
  EXPECT_EQ(events_slot_time[EVENT_TIMER], 2000);
  EXPECT_EQ(v810_next_event_ts, 1000);
  // Compared as unsigned, -20 would be a huge number and would not lower 1000.
  events_set_next(EVENT_KING, -20);
  EXPECT_EQ(events_slot_time[EVENT_KING], -20);
  EXPECT_EQ(v810_next_event_ts, -20);
  // An unknown slot stores nothing but still lowers the next-event time.
  events_set_next(7, -30);
  EXPECT_EQ(v810_next_event_ts, -30);
  for (int i = 0; i < EVENT_SLOT_COUNT; i++) EXPECT_NE(events_slot_time[i], -30);
}

TEST_F(EventsTest, SyncAllRunsEveryDeviceAndSetsTheMinimum) {
  next_due[EVENT_PORTS] = 40;
  next_due[EVENT_TIMER] = 30;
  next_due[EVENT_KING] = 20;
  next_due[EVENT_SBOX] = 10;
  // 5 is below all four returned times, so taking a minimum with the old value would leave 5
  // instead of 10.
  v810_next_event_ts = 5;
  events_sync_all(7);
  EXPECT_EQ(order, (std::vector<std::string>{"king@7", "ports@7", "timer@7", "sbox@7"}));
  EXPECT_EQ(v810_next_event_ts, 10);  // set, not only lowered
}

}  // namespace
