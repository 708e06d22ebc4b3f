// The frame loop: host callbacks in order, the mouse scaling, the deferred HuEXE start and the rebase.
#include "core/core.h"
#include "core/frame.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/events.h"
#include "cpu/v810.h"
#include "tests/support/host_fake.h"
#include "tests/support/machine_fixture.h"

namespace {

constexpr int32_t MAX_FRAME_CYCLES = 263 * 1365;

// A machine whose BIOS is nothing but HALT: the CPU idles from event to event.
class FrameTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // Every halfword is HALT, stored low byte first, so the CPU halts wherever in the BIOS it
    // starts or resumes.
    std::vector<uint8_t> bios(BUS_BIOS_SIZE);
    for (size_t i = 0; i < bios.size(); i += 2) {
      bios[i] = 0x00;  // HALT
      bios[i + 1] = 0x68;
    }
    power_on_with(bios);
    // Both ports start as pads. A test that wants a mouse sets its port to 1 afterwards.
    port_host_choice[0] = port_host_choice[1] = 0;
  }
  void TearDown() override {
    // A start that is still counting down when a test ends must not reach the next test's machine.
    system_cancel_pending_huexe();
    MachineTest::TearDown();
  }

  static std::vector<std::string> call_names() {
    std::vector<std::string> names;
    // Drops the arguments after the first space. A call logged without arguments is kept whole,
    // since find then gives npos and substr takes the full string.
    for (const std::string &c : host_fake.calls) names.push_back(c.substr(0, c.find(' ')));
    return names;
  }
};

TEST_F(FrameTest, PadPortsCallbackOrder) {
  host_fake.pad[0] = 0x0123;
  host_fake.pad[1] = 0x8001;
  // Stale movement and a button on a pad port, so the zeros checked below prove that the frame
  // clears the record.
  mouse_host_input[0] = {5, 5, 1};
  system_run_frame();
  EXPECT_EQ(call_names(), (std::vector<std::string>{"frame_begin", "poll", "read_pad", "read_pad",
                                                    "source_width", "present", "waveout"}));
  EXPECT_EQ(host_fake.calls[0], "frame_begin 1") << "the 3D chip is enabled by default";
  EXPECT_EQ(host_fake.calls[2], "read_pad 0");
  EXPECT_EQ(host_fake.calls[3], "read_pad 1");
  EXPECT_EQ(host_fake.calls[4], "source_width 256") << "KING's display width at 5.37 MHz";
  EXPECT_EQ(pad_host_word[0], 0x0123);
  EXPECT_EQ(pad_host_word[1], 0x8001);
  EXPECT_EQ(mouse_host_input[0].dx, 0) << "a pad port's mouse record is all zero";
  EXPECT_EQ(mouse_host_input[0].dy, 0);
  EXPECT_EQ(mouse_host_input[0].buttons, 0);
  EXPECT_EQ(host_fake.calls.back(), "waveout " + std::to_string(host_fake.audio_frames));
}

TEST_F(FrameTest, MousePortCallbackOrderAndButtons) {
  port_host_choice[0] = 1;
  // A stale value again: the pad word of a mouse port has to be overwritten, not just left unread.
  pad_host_word[0] = 0xFFFF;
  host_fake.mouse_dx = 2;
  host_fake.mouse_dy = -2;
  host_fake.mouse_buttons = 3;
  system_run_frame();
  EXPECT_EQ(call_names(),
            (std::vector<std::string>{"frame_begin", "poll", "mouse_dx", "mouse_dy",
                                      "mouse_buttons", "read_pad", "source_width", "present",
                                      "waveout"}));
  // Port 0 is a mouse here, so the only pad read is for port 1.
  EXPECT_EQ(host_fake.calls[5], "read_pad 1");
  EXPECT_EQ(pad_host_word[0], 0) << "a mouse port's pad word is 0";
  // 2 x 1.25 = 2.5 gives 3, and -2 gives -3.
  EXPECT_EQ(mouse_host_input[0].dx, 3);
  EXPECT_EQ(mouse_host_input[0].dy, -3);
  EXPECT_EQ(mouse_host_input[0].buttons, 3);
}

TEST_F(FrameTest, MouseMovementScaledByOneAndAQuarterHalvesAwayFromZero) {
  // The rows 2, 6 and 10 land on halves: 2.5, 7.5 and 12.5 become 3, 8 and 13. Rounding to even
  // would give 2 and 12, and adding a half and flooring would turn -2.5 into -2.
  struct Case {
    int32_t pixels, units;
  } cases[] = {{0, 0}, {1, 1}, {2, 3}, {-2, -3}, {3, 4}, {-1, -1},
               {5, 6}, {6, 8}, {-6, -8}, {10, 13}, {-10, -13}, {1000, 1250}};
  port_host_choice[1] = 1;
  for (const Case &c : cases) {
    host_fake_reset();
    host_fake.mouse_dx = c.pixels;
    // The vertical axis takes the opposite sign, so each row tests both directions in one frame.
    host_fake.mouse_dy = -c.pixels;
    system_run_frame();
    EXPECT_EQ(mouse_host_input[1].dx, c.units) << c.pixels;
    EXPECT_EQ(mouse_host_input[1].dy, -c.units) << -c.pixels;
  }
}

TEST_F(FrameTest, EveryTimestampIsRebasedToTheFrameStart) {
  system_run_frame();
  EXPECT_EQ(v810_timestamp, 0);
  // A device that is never due held EVENT_NONE and now holds EVENT_NONE - frame length.
  int64_t frame_cycles = int64_t(EVENT_NONE) - events_slot_time[EVENT_TIMER];
  // The frame may fall short of the 358,995-cycle maximum, but by less than 2 x 1365 = 2,730
  // cycles.
  EXPECT_GT(frame_cycles, MAX_FRAME_CYCLES - 2 * 1365);
  EXPECT_LE(frame_cycles, MAX_FRAME_CYCLES);
  EXPECT_EQ(frame_last_cycles, frame_cycles);
  int32_t min_slot = INT_MAX;
  for (int32_t t : events_slot_time) min_slot = t < min_slot ? t : min_slot;
  // The next event may come before the earliest slot but not after it, or that device would be
  // served late.
  EXPECT_LE(v810_next_event_ts, min_slot);
  EXPECT_GT(v810_next_event_ts, 0) << "the next event lies in the new frame";
  for (int i = 0; i < 3; i++) system_run_frame();
  EXPECT_EQ(v810_timestamp, 0);
  EXPECT_EQ(host_fake.frames_presented, 4);
}

TEST_F(FrameTest, PendingHuexeStartCountsDownThenClearsEvenWhenTheLoadFails) {
  pending_huexe.pending = true;
  // A count of 2 gives two frames that only count, 2 to 1 and 1 to 0. The third frame finds 0 and
  // tries the load.
  pending_huexe.countdown = 2;
  pending_huexe.entry = 0x8000;
  pending_huexe.size = 16;
  // The pending start takes over this buffer, and the test does not free it. The entry and size
  // above are non-zero so that their clearing shows.
  pending_huexe.image = static_cast<uint8_t *>(std::calloc(16, 1));  // not a HuEXE image
  system_run_frame();
  EXPECT_TRUE(pending_huexe.pending);
  EXPECT_EQ(pending_huexe.countdown, 1);
  system_run_frame();
  EXPECT_TRUE(pending_huexe.pending);
  EXPECT_EQ(pending_huexe.countdown, 0);
  system_run_frame();  // the load is made here, fails, and the pending start is gone
  EXPECT_FALSE(pending_huexe.pending);
  EXPECT_EQ(pending_huexe.image, nullptr);
  EXPECT_EQ(pending_huexe.size, 0u);
  EXPECT_EQ(pending_huexe.entry, 0u);
  EXPECT_EQ(host_fake.frames_presented, 3) << "the BIOS keeps running";
}

}  // namespace
