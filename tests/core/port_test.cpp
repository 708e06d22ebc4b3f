// The controller ports: transfer timing, data and status reads, the interrupt's lifetime, the
// gamepad and mouse words, and the "INPUT" sections.
#include "core/port.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/bios.h"
#include "core/events.h"
#include "core/frame.h"
#include "core/irq.h"
#include "core/state.h"
#include "core/system.h"
#include "cpu/v810.h"
#include "tests/support/machine_fixture.h"

namespace {

constexpr int32_t TRANSFER = 1536;
constexpr uint16_t PORTS_LINE = 0x10;  // source 3 in the asserted register
constexpr int CODE_GAMEPAD = 0, CODE_MOUSE = 1, CODE_NONE = 2;

class PortTest : public ::testing::Test {
 protected:
  uint16_t pad[2] = {0, 0};
  MouseHostInput mouse[2] = {};

  void SetUp() override {
    irq_reset();
    irq_write(0xE40, 0x00);
    events_clear_slots();
    v810_next_event_ts = EVENT_NONE;
    port_init();
  }
  void TearDown() override { port_close(); }

  static uint16_t line() { return irq_read16(0xE00) & PORTS_LINE; }
  static uint32_t base(int port) { return port ? 0x80 : 0x00; }
  // One complete transfer started at ts; returns the word as the two halves read it.
  static uint32_t transfer(int port, int32_t ts) {
    port_write16(base(port), 1, ts);
    port_update(ts + TRANSFER);
    uint32_t high = port_read16(base(port) | 0x02, ts + TRANSFER);
    uint32_t low = port_read16(base(port) | 0x40, ts + TRANSFER);
    return high << 16 | low;
  }
  void attach(int port, int code) {
    void *host = code == CODE_MOUSE ? static_cast<void *>(&mouse[port])
                                    : static_cast<void *>(&pad[port]);
    port_set_device(port, code, host);
  }
};

TEST_F(PortTest, TransferLatchesExactly1536CyclesAfterTheStart) {
  attach(0, CODE_GAMEPAD);
  pad[0] = 0x0123;
  port_set_host_input();
  v810_next_event_ts = 5000;
  port_write16(0x00, 1, 100);
  EXPECT_EQ(events_slot_time[EVENT_PORTS], 100 + TRANSFER);
  EXPECT_EQ(v810_next_event_ts, 100 + TRANSFER);
  EXPECT_EQ(port_read16(0x00, 100), 1);
  EXPECT_EQ(port_update(100 + TRANSFER - 1), 100 + TRANSFER);
  EXPECT_EQ(port_read16(0x00, 100 + TRANSFER - 1), 1);
  EXPECT_EQ(line(), 0);
  EXPECT_EQ(port_update(100 + TRANSFER), EVENT_NONE);
  EXPECT_EQ(line(), PORTS_LINE);
  EXPECT_EQ(irq_requested_level(), 8);
  EXPECT_EQ(port_read16(0x00, 100 + TRANSFER), 8);  // latched, no longer busy
  EXPECT_EQ(port_read16(0x02, 100 + TRANSFER), 0xF000);
  EXPECT_EQ(port_read16(0x40, 100 + TRANSFER), 0x0123);
  EXPECT_EQ(port_read16(0x00, 100 + TRANSFER), 0);
  EXPECT_EQ(line(), 0);
}

TEST_F(PortTest, AReadOrWriteBringsTheTransferUpToDate) {
  attach(0, CODE_GAMEPAD);
  port_write16(0x00, 1, 0);
  // No port_update: the status read at the due time completes the transfer itself.
  EXPECT_EQ(port_read16(0x04, TRANSFER), 8);
  EXPECT_EQ(line(), PORTS_LINE);
  // A write with bit 6 set changes nothing but still runs the ports.
  port_init();
  attach(0, CODE_GAMEPAD);
  port_write16(0x00, 1, 0);
  port_write16(0x40, 0, TRANSFER + 10);
  EXPECT_EQ(line(), PORTS_LINE);
  EXPECT_EQ(port_read16(0x00, TRANSFER + 10), 8);
}

TEST_F(PortTest, StartBitRestartsOnlyAfterTheCompletionClearedIt) {
  attach(0, CODE_GAMEPAD);
  port_write16(0x00, 1, 0);
  port_write16(0x00, 1, 1000);  // still set: no restart
  EXPECT_EQ(port_update(1000), TRANSFER);
  port_update(TRANSFER);
  port_write16(0x00, 1, 2000);  // cleared by the completion: a new transfer
  EXPECT_EQ(port_read16(0x00, 2000), 1);  // busy, and the new start cleared the latch
  EXPECT_EQ(port_update(2000), 2000 + TRANSFER);
  // Clearing bit 0 by hand and setting it again restarts as well.
  port_write16(0x00, 0, 2100);
  port_write16(0x00, 5, 2200);
  EXPECT_EQ(port_update(2200), 2200 + TRANSFER);
  // Writes with address bit 6 set do not start anything.
  port_write16(0xC0, 1, 2300);
  EXPECT_EQ(port_read16(0x80, 2300), 0);
}

TEST_F(PortTest, DataHalvesStatusAndMirrorsOfBothPorts) {
  attach(0, CODE_GAMEPAD);
  attach(1, CODE_MOUSE);
  pad[0] = 0x0ABC;
  mouse[1] = MouseHostInput{5, -3, 2};
  port_set_host_input();
  port_write16(0x00, 1, 0);
  port_write16(0x80, 1, 0);
  port_update(TRANSFER);
  struct Case {
    const char *name;
    uint32_t address;
    uint16_t value;
  };
  // Port 0 holds 0xF0000ABC, port 1 0xD00205FD; both latched (status 8).
  const Case cases[] = {
      {"port 0 high half", 0x02, 0xF000},      {"port 0 high half mirror", 0x3E, 0xF000},
      {"port 0 status", 0x00, 0x0008},         {"port 0 status mirror", 0x3C, 0x0008},
      {"port 0 low half via bit 6", 0x40, 0x0ABC}, {"port 0 high half via 0x42", 0x42, 0xF000},
      {"port 1 high half", 0x82, 0xD002},      {"port 1 high half mirror", 0xBE, 0xD002},
      {"port 1 status", 0x80, 0x0008},         {"port 1 status mirror", 0xB8, 0x0008},
      {"port 1 high half via 0xC2", 0xC2, 0xD002}, {"port 1 low half", 0xC0, 0x05FD},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(port_read16(c.address, TRANSFER), c.value) << c.name;
  }
  // Both low halves were read: nothing latched any more.
  EXPECT_EQ(port_read16(0x00, TRANSFER), 0);
  EXPECT_EQ(port_read16(0x80, TRANSFER), 0);
  EXPECT_EQ(port_read16(0x40, TRANSFER), 0x0ABC);  // the word stays readable
  EXPECT_EQ(port_read8(0x42, TRANSFER), 0x00);
  EXPECT_EQ(port_read8(0x43, TRANSFER), 0xF0);
  EXPECT_EQ(port_read8(0xC0, TRANSFER), 0xFD);
  EXPECT_EQ(port_read8(0xC1, TRANSFER), 0x05);
}

TEST_F(PortTest, InterruptStaysUntilTheLowHalfOfEveryLatchedPortIsRead) {
  attach(0, CODE_GAMEPAD);
  attach(1, CODE_GAMEPAD);
  port_write16(0x00, 1, 0);
  port_write16(0x80, 1, 500);
  EXPECT_EQ(port_update(TRANSFER), 500 + TRANSFER);  // port 1 is still shifting
  EXPECT_EQ(line(), PORTS_LINE);
  port_read16(0x02, TRANSFER);  // high half first: still latched
  EXPECT_EQ(port_read16(0x00, TRANSFER), 8);
  EXPECT_EQ(line(), PORTS_LINE);
  port_read16(0x40, TRANSFER);  // port 0 done, and port 1 is not latched yet
  EXPECT_EQ(line(), 0);
  port_update(500 + TRANSFER);
  EXPECT_EQ(line(), PORTS_LINE);
  port_write16(0x00, 1, 3000);  // port 0 again, overlapping port 1's unread word
  port_update(3000 + TRANSFER);
  port_read16(0xC0, 3000 + TRANSFER);  // port 1's low half: port 0 still latched
  EXPECT_EQ(line(), PORTS_LINE);
  port_read16(0x40, 3000 + TRANSFER);
  EXPECT_EQ(line(), 0);
}

TEST_F(PortTest, NearestOfTwoRunningTransfersIsScheduled) {
  port_write16(0x80, 1, 200);
  EXPECT_EQ(events_slot_time[EVENT_PORTS], 200 + TRANSFER);
  port_write16(0x00, 1, 300);
  EXPECT_EQ(events_slot_time[EVENT_PORTS], 200 + TRANSFER);
  EXPECT_EQ(port_update(200 + TRANSFER), 300 + TRANSFER);
  EXPECT_EQ(port_update(300 + TRANSFER), EVENT_NONE);
}

TEST_F(PortTest, FrameRebaseKeepsARunningTransferRelative) {
  port_write16(0x00, 1, 358000);
  EXPECT_EQ(port_update(358995), 358000 + TRANSFER);
  port_reset_timestamp(0);
  EXPECT_EQ(port_update(100), 358000 + TRANSFER - 358995);
  EXPECT_EQ(port_update(541), EVENT_NONE);
  EXPECT_EQ(port_read16(0x00, 541), 8);
}

TEST_F(PortTest, MouseMovementIsReportedAtMost127PerTransfer) {
  struct Case {
    const char *name;
    MouseHostInput input;
    uint32_t words[3];
  };
  const Case cases[] = {
      {"300 right, 20 down, left button",
       {300, 20, 1},
       {0xD0017F14, 0xD0017F00, 0xD0012E00}},
      {"-300 and -128 with both buttons",
       {-300, -128, 3},
       {0xD0038181, 0xD00381FF, 0xD003D200}},
      {"exactly 127 and -127", {127, -127, 0}, {0xD0007F81, 0xD0000000, 0xD0000000}},
  };
  for (const Case &c : cases) {
    port_init();
    attach(0, CODE_MOUSE);
    mouse[0] = c.input;
    port_set_host_input();
    for (int i = 0; i < 3; i++)
      EXPECT_EQ(transfer(0, i * 2000), c.words[i]) << c.name << " transfer " << i;
  }
}

TEST_F(PortTest, MouseMovementAddsUpOverFramesAndSaturates) {
  attach(0, CODE_MOUSE);
  mouse[0] = MouseHostInput{100, -100, 2};
  port_set_host_input();
  mouse[0] = MouseHostInput{100, -100, 0x102};  // buttons keep their low byte
  port_set_host_input();
  EXPECT_EQ(transfer(0, 0), 0xD0027F81u);
  EXPECT_EQ(transfer(0, 2000), 0xD00249B7u);  // 73 and -73 left over
  // A program that never reads the port: the totals stop at the i32 range.
  mouse[0] = MouseHostInput{INT32_MAX, INT32_MIN, 0};
  for (int frame = 0; frame < 3; frame++) port_set_host_input();
  EXPECT_EQ(transfer(0, 4000), 0xD0007F81u);
}

TEST_F(PortTest, GamepadModeBitsToggleOnRisingEdges) {
  attach(0, CODE_GAMEPAD);
  struct Step {
    uint16_t raw;
    uint32_t word;
  };
  const Step steps[] = {
      {0x0081, 0xF0000081},  // Run and I
      {0x1000, 0xF0001000},  // bit 12 pressed: mode 1 on
      {0x1000, 0xF0001000},  // held: no further toggle
      {0x1001, 0xF0001001},
      {0x0000, 0xF0001000},  // released: mode 1 stays on
      {0x1000, 0xF0000000},  // pressed again: off
      {0x4F00, 0xF0004F00},  // bit 14: mode 2 on, directions pass through
      {0x5000, 0xF0005000},  // bit 12 again: mode 1 on, bit 14 held
      {0x0000, 0xF0005000},
      {0xA000, 0xF000F000},  // bits 13 and 15 pass straight through
  };
  int i = 0;
  for (const Step &s : steps) {
    pad[0] = s.raw;
    port_set_host_input();
    EXPECT_EQ(transfer(0, i * 2000), s.word) << "step " << i;
    i++;
  }
}

TEST_F(PortTest, DeviceCodesAndSlots) {
  struct Case {
    const char *name;
    int code;
    uint32_t word;
  };
  const Case cases[] = {
      {"code 0 is the gamepad", CODE_GAMEPAD, 0xF0000000},
      {"code 1 is the mouse", CODE_MOUSE, 0xD0000000},
      {"code 2 is no device", CODE_NONE, 0},
      {"code -1 is no device", -1, 0},
  };
  for (const Case &c : cases) {
    port_init();
    port_set_device(1, c.code, nullptr);  // no host input: the devices report nothing
    port_set_host_input();
    EXPECT_EQ(transfer(1, 0), c.word) << c.name;
  }
  port_set_device(8, CODE_GAMEPAD, &pad[0]);  // no such slot: ignored
  port_set_device(-1, CODE_GAMEPAD, &pad[0]);
  // Slots 2-7 take devices but are not wired to the I/O block.
  port_set_device(5, CODE_MOUSE, &mouse[0]);
  port_set_host_input();
}

TEST_F(PortTest, NewDeviceStartsZeroFilled) {
  attach(0, CODE_MOUSE);
  mouse[0] = MouseHostInput{500, 0, 1};
  port_set_host_input();
  attach(0, CODE_MOUSE);  // rebuilt: the leftover movement is gone
  EXPECT_EQ(transfer(0, 0), 0xD0000000u);
}

// Section sizes: 36-byte header, then per record 1 + name + 4 + data bytes.
constexpr uint32_t INPUT_SECTION = 36 + (1 + 10 + 4 + 2) + (1 + 12 + 4 + 8) + (1 + 7 + 4 + 2) +
                                   (1 + 7 + 4 + 2) + (1 + 10 + 4 + 8);
constexpr uint32_t GAMEPAD_SECTION =
    36 + (1 + 22 + 4 + 2) + (1 + 30 + 4 + 2) + (1 + 20 + 4 + 1) + (1 + 20 + 4 + 1);
constexpr uint32_t MOUSE_SECTION = 36 + (1 + 14 + 4 + 4) * 2 + (1 + 19 + 4 + 1);

std::string section_name_at(const StateBuffer &stream, uint32_t offset) {
  return std::string(reinterpret_cast<const char *>(stream.data + offset));
}

TEST_F(PortTest, SectionsAreNamedByPortAndDeviceType) {
  attach(0, CODE_MOUSE);
  attach(1, CODE_GAMEPAD);
  StateBuffer stream{};
  ASSERT_TRUE(port_save_load(&stream, 0));
  ASSERT_EQ(stream.len, INPUT_SECTION + MOUSE_SECTION + GAMEPAD_SECTION);
  EXPECT_EQ(section_name_at(stream, 0), "INPUT");
  EXPECT_EQ(section_name_at(stream, INPUT_SECTION), "INPUT0:2");
  EXPECT_EQ(section_name_at(stream, INPUT_SECTION + MOUSE_SECTION), "INPUT1:1");
  state_buffer_free(&stream);

  port_init();  // only null devices: no device sections at all
  ASSERT_TRUE(port_save_load(&stream, 0));
  EXPECT_EQ(stream.len, INPUT_SECTION);
  state_buffer_free(&stream);
}

TEST_F(PortTest, StateRoundTripsPortsAndDevices) {
  attach(0, CODE_MOUSE);
  attach(1, CODE_GAMEPAD);
  mouse[0] = MouseHostInput{200, -5, 1};
  pad[1] = 0x1080;  // mode 1 toggled on
  port_set_host_input();
  EXPECT_EQ(transfer(0, 0), 0xD0017FFBu);
  port_write16(0x80, 1, 2000);  // port 1 mid-transfer when saved
  port_update(2100);
  StateBuffer stream{};
  ASSERT_TRUE(port_save_load(&stream, 0));

  port_init();
  attach(0, CODE_MOUSE);
  attach(1, CODE_GAMEPAD);
  port_reset_timestamp(2100);
  stream.pos = 0;
  ASSERT_TRUE(port_save_load(&stream, 9365));
  EXPECT_EQ(port_read16(0x80, 2100), 1);  // still busy
  EXPECT_EQ(port_update(2100), 2000 + TRANSFER);
  port_update(2000 + TRANSFER);
  EXPECT_EQ(port_read16(0xC0, 2000 + TRANSFER), 0x1080);
  pad[1] = 0x0000;  // released: mode 1 must still be on, from the loaded state
  mouse[0] = MouseHostInput{0, 0, 1};
  port_set_host_input();
  EXPECT_EQ(transfer(1, 5000), 0xF0001000u);
  EXPECT_EQ(transfer(0, 8000), 0xD0014900u);  // the 73 left over in x came with the state
  state_buffer_free(&stream);
}

TEST_F(PortTest, LoadingIntoAnotherKindOfDeviceFails) {
  attach(0, CODE_MOUSE);
  StateBuffer stream{};
  ASSERT_TRUE(port_save_load(&stream, 0));  // holds INPUT0:2
  port_init();
  attach(0, CODE_GAMEPAD);  // looks for INPUT0:1
  stream.pos = 0;
  EXPECT_FALSE(port_save_load(&stream, 9365));
  // The same state loads fine into the device it was saved from.
  port_init();
  attach(0, CODE_MOUSE);
  stream.pos = 0;
  EXPECT_TRUE(port_save_load(&stream, 9365));
  state_buffer_free(&stream);
}

TEST_F(PortTest, HostileLatchDelayDoesNotOverflowTheDueTime) {
  int32_t latch_pending[2] = {INT32_MAX, -5};
  StateVar vars[] = {{latch_pending, 8, STATE_ARRAY32, "LatchPending"}, STATE_END};
  StateBuffer stream{};
  ASSERT_TRUE(state_section_save_load(&stream, 0, vars, "INPUT", false));
  stream.pos = 0;
  ASSERT_TRUE(port_save_load(&stream, 9365));
  port_reset_timestamp(1000);
  EXPECT_EQ(port_update(1000), INT_MAX);
  EXPECT_EQ(port_read16(0x00, 1000), 1);
  EXPECT_EQ(port_read16(0x80, 1000), 0);
  state_buffer_free(&stream);
}

// The whole machine, powered on from a synthetic BIOS, with the devices the loaders attach.
class PortMachineTest : public MachineTest {
 protected:
  using Bytes = std::vector<uint8_t>;

  void SetUp() override {
    MachineTest::SetUp();
    Bytes bios(BIOS_IMAGE_SIZE);
    for (size_t i = 0; i < bios.size(); i++) bios[i] = uint8_t(i * 13 + 5);
    power_on_with(bios);
  }
  static Bytes save() { return save_state(); }
  static bool load(Bytes b) { return load_state(std::move(b)); }
};

TEST_F(PortMachineTest, AStateOfAnotherDeviceFailsToLoadAndChangesNothing) {
  port_set_device(0, CODE_MOUSE, &mouse_host_input[0]);
  mouse_host_input[0] = MouseHostInput{300, -20, 1};
  port_set_host_input();
  const Bytes mouse_state = save();

  port_set_device(0, CODE_GAMEPAD, &pad_host_word[0]);
  pad_host_word[0] = 0x1000;
  port_set_host_input();
  const Bytes before = save();
  EXPECT_FALSE(load(mouse_state));  // looks for INPUT0:1, the file holds INPUT0:2
  EXPECT_TRUE(save() == before) << "the failed load changed the machine";

  port_set_device(0, CODE_MOUSE, &mouse_host_input[0]);
  EXPECT_TRUE(load(mouse_state));
  EXPECT_TRUE(save() == mouse_state);
  mouse_host_input[0] = MouseHostInput{};
}

}  // namespace
