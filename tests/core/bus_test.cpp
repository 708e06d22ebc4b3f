// The system bus: values and wait cycles of every region of the memory and I/O maps.
#include "core/bus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/system.h"
#include "cpu/v810.h"

namespace {

// The fixture owns the RAM and BIOS memory in its two vectors, while bus_state gets only bare
// pointers to them. Tests call the bus functions directly with a local cycle counter ts and check
// both the value and how far ts has moved. The expected values in the tests are worked out from
// the byte patterns that SetUp writes, so a change to a pattern means changing them as well.
class BusTest : public ::testing::Test {
 protected:
  std::vector<uint8_t> ram = std::vector<uint8_t>(BUS_RAM_SIZE);
  std::vector<uint8_t> bios = std::vector<uint8_t>(BUS_BIOS_SIZE);

  void SetUp() override {
    // The memset also wipes the two pointers, so they have to be set after it. It leaves dram_page
    // at 0, which makes RAM page 0 the open page at the start of a test.
    std::memset(&bus_state, 0, sizeof bus_state);
    bus_state.ram = ram.data();
    bus_state.bios = bios.data();
    // The low byte of i * 7 repeats every 256 bytes, so the page number i >> 11 is added to tell
    // neighbouring 2 KB pages apart. Address 0x1001 lies in page 2 and holds the low byte of
    // 0x7007 + 2, which is 0x09.
    for (uint32_t i = 0; i < BUS_RAM_SIZE; i++) ram[i] = uint8_t(i * 7 + (i >> 11));
    // This pattern depends on the low address byte alone: offset 0xFFFF0 holds 0xF0 ^ 0x5A = 0xAA.
    for (uint32_t i = 0; i < BUS_BIOS_SIZE; i++) bios[i] = uint8_t(i ^ 0x5A);
    for (uint32_t i = 0; i < BUS_BACKUP_SIZE; i++) {
      // Bit 7 is set in the internal memory and clear in the external one, so a value shows which
      // memory answered: index 2 gives 0x82 or 0x02.
      bus_state.BackupRAM[i] = uint8_t(0x80 | (i & 0x7F));
      bus_state.ExBackupRAM[i] = uint8_t(i & 0x7F);
    }
    // This flag lies outside bus_state, so the memset does not reach it. IoWaitCycles counts on it
    // being false for its row at 0x500000.
    huc6273_active = false;
  }
  void TearDown() override {
    // The vectors are freed with the fixture object, after TearDown, so the global pointers are
    // dropped while the memory still exists.
    bus_state.ram = nullptr;
    bus_state.bios = nullptr;
  }
};

// The enumerators also index the mask table in the read test, so their order has to match it.
enum Width { W8, W16, W32 };

// ts is passed on by reference, so the wait cycles of the chosen read reach the caller.
uint32_t bus_read(Width w, int32_t &ts, uint32_t a) {
  switch (w) {
    case W8: return bus_read8(ts, a);
    case W16: return bus_read16(ts, a);
    default: return bus_read32(ts, a);
  }
}

struct ReadCase {
  const char *name;
  Width width;
  uint32_t address;
  uint32_t expected;  // masked to the width
  int32_t cycles;
};

// Odd addresses are rounded down inside their region. The halfword at 0x1FFFFF comes from 0x1FFFFE
// and 0x1FFFFF, in page 0x3FF, whose bytes are 0xF1 and 0xF8, giving 0xF8F1. Backup memory has one
// byte for every two addresses: 0xE0000004 is byte 2, or 0x82, and a 32-bit read at 0xE0000008
// joins bytes 4 and 5 into 0x00850084.
TEST_F(BusTest, ReadsReturnTheRegionsValueAndWait) {
  // bus_state.dram_page starts at 0, so RAM page 0 costs nothing; others cost 3.
  const ReadCase cases[] = {
      {"ram byte, same page", W8, 0x00000005, uint8_t(5 * 7), 0},
      {"ram halfword, other page", W16, 0x00001000, uint16_t(uint8_t(0x1000 * 7 + 2) |
                                                             uint8_t(0x1001 * 7 + 2) << 8), 3},
      {"ram odd halfword at the end of RAM stays inside", W16, 0x001FFFFF,
       uint16_t(uint8_t(0x1FFFFE * 7 + 0x3FF) | uint8_t(0x1FFFFF * 7 + 0x3FF) << 8), 3},
      {"ram word", W32, 0x00000010,
       uint32_t(uint8_t(0x70) | uint8_t(0x77) << 8 | uint8_t(0x7E) << 16 | uint8_t(0x85) << 24), 0},
      {"above RAM below 16 MB: all ones, DRAM timing", W16, 0x00300000, 0xFFFF, 3},
      {"above RAM 32-bit", W32, 0x00FFFFFC, 0xFFFFFFFF, 3},
      {"bios at 0xFFF00000", W8, 0xFFF00003, 0x03 ^ 0x5A, 2},
      {"bios halfword at the reset vector", W16, 0xFFFFFFF0,
       uint16_t(((0xFFFF0 & 0xFF) ^ 0x5A) | ((0xFFFF1 & 0xFF) ^ 0x5A) << 8), 2},
      {"bios odd halfword at the end stays inside", W16, 0xFFFFFFFF,
       uint16_t((0xFE ^ 0x5A) | (0xFF ^ 0x5A) << 8), 2},
      {"bios mirror at 0xF0000000", W8, 0xF0000010, 0x10 ^ 0x5A, 2},
      {"bios mirror at 0xF7FFFFFF", W8, 0xF7FFFFFF, 0xFF ^ 0x5A, 2},
      {"bios 32-bit splits into two reads", W32, 0xFFF00000,
       uint32_t((0 ^ 0x5A) | (1 ^ 0x5A) << 8 | (2 ^ 0x5A) << 16 | (3 ^ 0x5A) << 24), 4},
      {"8-bit read of a read-port window", W8, 0xA0000000, 0xFF, 0},
      {"8-bit read of a write-port window", W8, 0xB4000000, 0xFF, 0},
      {"VCE read window", W16, 0xA0000000, 0, 4},
      {"first VDC read window 32-bit reads twice", W32, 0xA4000000, 0, 8},
      {"write-port window reads 0 with no wait", W16, 0xB8000000, 0, 0},
      {"write-port window 32-bit reads 0", W32, 0xBC000000, 0, 0},
      {"backup 8-bit even", W8, 0xE0000004, 0x82, 0},
      {"backup 8-bit odd is all ones", W8, 0xE0000005, 0xFF, 0},
      {"backup 16-bit odd reads the byte", W16, 0xE0000005, 0x82, 0},
      {"backup 32-bit: byte(a) | byte(a|2) << 16", W32, 0xE0000008, 0x85 << 16 | 0x84, 0},
      {"external backup 8-bit odd", W8, 0xE8000007, 0x03, 0},
      {"external backup mirror", W16, 0xE9FFFFFE, 0x7F, 0},
      {"open bus", W16, 0x40000000, 0xFFFF, 0},
      {"open bus between backup and I/O", W8, 0xEA000000, 0xFF, 0},
      {"I/O through memory: open I/O", W16, 0x80000800, 0, 0},
      {"I/O through memory: SoundBox reads 0", W16, 0x80000100, 0, 4},
  };
  // Indexed by Width, so that only the bits belonging to the access are compared.
  const uint32_t mask[] = {0xFF, 0xFFFF, 0xFFFFFFFF};
  for (const ReadCase &c : cases) {
    // A read can change the open page, so it is set back for each row. Otherwise the cost of a row
    // would depend on the row before it.
    bus_state.dram_page = 0;
    // Starting away from zero shows that the bus adds to the counter and does not overwrite it.
    int32_t ts = 100;
    uint32_t v = bus_read(c.width, ts, c.address) & mask[c.width];
    EXPECT_EQ(v, c.expected) << c.name;
    EXPECT_EQ(ts - 100, c.cycles) << c.name;
  }
}

// One counter runs through the whole sequence, so each expectation is a running total. The open
// page starts as one other than page 0, which makes the first read pay 3 cycles.
TEST_F(BusTest, DramPagePenaltyOncePerPageChange) {
  int32_t ts = 0;
  bus_state.dram_page = 0x800;
  bus_read16(ts, 0x00000000);
  EXPECT_EQ(ts, 3);
  bus_read16(ts, 0x000007FE);
  EXPECT_EQ(ts, 3) << "same 2 KB page";
  bus_read32(ts, 0x00300000);
  EXPECT_EQ(ts, 6) << "above RAM takes the page too";
  // Reads and writes share the open page: the read at 0x00300000 has already opened it, so this
  // write is free.
  bus_write8(ts, 0x00300001, 0);
  EXPECT_EQ(ts, 6);
  bus_write32(ts, 0x00000800, 0x12345678);
  EXPECT_EQ(ts, 9) << "a 32-bit RAM access pays at most once";
  // Words are stored little-endian, with the low byte 0x78 at the lowest address.
  EXPECT_EQ(ram[0x800], 0x78);
  EXPECT_EQ(ram[0x803], 0x12);
  bus_read8(ts, 0x01000000);
  EXPECT_EQ(ts, 9) << "16 MB and up is not DRAM";
}

// Misaligned RAM writes are rounded down to the access size, and BIOS writes leave the image alone
// at its main address as well as in the mirror.
TEST_F(BusTest, RamAndRomWrites) {
  int32_t ts = 0;
  bus_write16(ts, 0x001FFFFF, 0xBEEF);  // odd address at the very end of RAM
  EXPECT_EQ(ram[0x1FFFFE], 0xEF);
  EXPECT_EQ(ram[0x1FFFFF], 0xBE);
  // A word write clears the two low address bits, so this one goes to 0x1FFFFC and covers the
  // halfword stored just before.
  bus_write32(ts, 0x001FFFFE, 0xCAFEF00D);
  EXPECT_EQ(ram[0x1FFFFC], 0x0D);
  EXPECT_EQ(ram[0x1FFFFF], 0xCA);
  // The value is wider than a byte, and only its low eight bits are stored.
  bus_write8(ts, 0x00000001, 0x1AB);
  EXPECT_EQ(ram[1], 0xAB);

  // The whole image is copied, so a write that landed at the wrong offset would show up too.
  std::vector<uint8_t> before = bios;
  ts = 0;
  bus_write16(ts, 0xFFF00000, 0x1234);
  bus_write8(ts, 0xF0000001, 0x12);
  bus_write32(ts, 0xFFFFFFFC, 0x12345678);
  EXPECT_EQ(bios, before);
  EXPECT_EQ(ts, 0) << "ROM writes cost nothing";
}

// Bit 0 of the control value opens the internal memory to writes and bit 1 the external one. A
// blocked write leaves the pattern byte in place and costs no cycles either.
TEST_F(BusTest, BackupMemoryWritesFollowBackupControl) {
  struct Case {
    const char *name;
    uint16_t control;
    bool internal_lands, external_lands;
  } cases[] = {
      {"control 0", 0, false, false},
      {"control 1", 1, true, false},
      {"control 2", 2, false, true},
      {"control 3", 3, true, true},
  };
  for (const Case &c : cases) {
    // Refilling the memories keeps the rows apart: the 0x11 that control 1 lets through would
    // otherwise still be there when control 2 expects 0x80. The control value has to be set
    // afterwards, because SetUp clears bus_state.
    SetUp();
    bus_state.BackupControl = c.control;
    int32_t ts = 0;
    bus_write16(ts, 0xE0000000, 0x1111);
    bus_write8(ts, 0xE8000000, 0x22);
    EXPECT_EQ(bus_state.BackupRAM[0], c.internal_lands ? 0x11 : 0x80) << c.name;
    EXPECT_EQ(bus_state.ExBackupRAM[0], c.external_lands ? 0x22 : 0x00) << c.name;
    EXPECT_EQ(ts, 0) << c.name;
  }
  SetUp();
  bus_state.BackupControl = 3;
  int32_t ts = 0;
  bus_write8(ts, 0xE0000003, 0x33);  // odd internal byte write: ignored
  EXPECT_EQ(bus_state.BackupRAM[1], 0x81);
  bus_write8(ts, 0xE8000003, 0x44);  // odd external byte write lands
  EXPECT_EQ(bus_state.ExBackupRAM[1], 0x44);
  bus_write16(ts, 0xE0000003, 0x5566);  // 16-bit at an odd address: the low byte
  EXPECT_EQ(bus_state.BackupRAM[1], 0x66);
  // Each halfword stores only its low byte, so 0xCCDD leaves 0xDD in byte 8 and 0xAABB leaves 0xBB
  // in byte 9.
  bus_write32(ts, 0xE0000010, 0xAABBCCDD);  // two halfwords: bytes 8 and 9
  EXPECT_EQ(bus_state.BackupRAM[8], 0xDD);
  EXPECT_EQ(bus_state.BackupRAM[9], 0xBB);
}

// A write to register 6 is stored and also acts as a command on register 4. With bit 3 of the
// value set, 8 sets bit 3, 9 clears it, 10 clears bit 2 and 11 sets it. The upper four bits of the
// value play no part, so 0xF8 works like 0x08, and 0x07 changes nothing.
TEST_F(BusTest, BitCommandRegisters) {
  int32_t ts = 0;
  bus_write8(ts, 0xF8000006, 0x0B);
  EXPECT_EQ(ts, 2);
  EXPECT_EQ(bus_state.BitCommandRegisters[6], 0x0B);
  EXPECT_EQ(bus_state.BitCommandRegisters[4], 0x04) << "command 11 sets bit 2";

  bus_state.BitCommandRegisters[4] = 0x0C;
  // The low byte 0x00 goes to register 5 and the high byte 0x09 to register 6, where it still runs
  // as a command: 0x0C becomes 0x04.
  bus_write16(ts, 0xF8000005, 0x0900);
  EXPECT_EQ(ts, 4);
  EXPECT_EQ(bus_state.BitCommandRegisters[5], 0x00);
  EXPECT_EQ(bus_state.BitCommandRegisters[6], 0x09);
  EXPECT_EQ(bus_state.BitCommandRegisters[4], 0x04) << "command 9 clears bit 3";

  struct Command {
    uint8_t value, reg4_before, reg4_after;
  } commands[] = {{0x08, 0x00, 0x08}, {0x09, 0xFF, 0xF7}, {0x0A, 0xFF, 0xFB},
                  {0x0B, 0x00, 0x04}, {0x07, 0x5A, 0x5A}, {0xF8, 0x00, 0x08}};
  for (const Command &c : commands) {
    bus_state.BitCommandRegisters[4] = c.reg4_before;
    bus_write8(ts, 0xFFE00006, c.value);  // any mirror of the 8 registers
    EXPECT_EQ(bus_state.BitCommandRegisters[4], c.reg4_after) << int(c.value);
  }

  // Copying straight into the array runs no command. Each register then holds 0x10 plus its own
  // number, so a read shows which one it came from.
  std::memcpy(bus_state.BitCommandRegisters, "\x10\x11\x12\x13\x14\x15\x16\x17", 8);
  ts = 0;
  EXPECT_EQ(bus_read8(ts, 0xF8000003), 0x13u);
  EXPECT_EQ(bus_read16(ts, 0xF8000007), 0x1017u) << "wraps to register 0";
  EXPECT_EQ(ts, 4);
  bus_write16(ts, 0xF8000007, 0xAABB);
  EXPECT_EQ(bus_state.BitCommandRegisters[7], 0xBB);
  EXPECT_EQ(bus_state.BitCommandRegisters[0], 0xAA);
}

// The same ts is used to the end, where it must be 8. The four writes at 0x400, 0x500, 0x404 and
// 0x401 account for all of it, at 2 cycles each.
TEST_F(BusTest, IoSideRegisters) {
  int32_t ts = 0;
  // Only bit 0 is kept, so 0xFFFF reads back as 1 and the later 0xFE clears the register.
  io_write16(ts, 0x700, 0xFFFF);
  EXPECT_EQ(bus_state.ExBusReset, 1);
  EXPECT_EQ(io_read16(ts, 0x7FE), 1u);
  EXPECT_EQ(io_read8(ts, 0x700), 1u);
  EXPECT_EQ(io_read8(ts, 0x701), 0u);
  io_write8(ts, 0x701, 0);  // odd byte writes are ignored
  EXPECT_EQ(bus_state.ExBusReset, 1);
  io_write8(ts, 0x702, 0xFE);
  EXPECT_EQ(bus_state.ExBusReset, 0);

  io_write16(ts, 0xC80, 0xFFFF);
  EXPECT_EQ(bus_state.BackupControl, 3);
  io_write16(ts, 0xC00, 0);  // not the BackupControl slot
  EXPECT_EQ(bus_state.BackupControl, 3);
  io_write8(ts, 0xC81, 0);  // odd byte: address & 0xC1 != 0x80
  EXPECT_EQ(bus_state.BackupControl, 3);
  // 0xCBE & 0xC1 is 0x80, so this address still selects BackupControl, although it is not 0xC80
  // itself.
  io_write8(ts, 0xCBE, 0x02);
  EXPECT_EQ(bus_state.BackupControl, 2);

  // VDC address-register writes are remembered per chip (bit 8) when address bit 2 is clear.
  io_write16(ts, 0x400, 0x0012);
  io_write16(ts, 0x500, 0x0013);
  io_write16(ts, 0x404, 0x0099);  // data register: not remembered
  // A byte write at an odd address is remembered too and replaces the 0x12 written at 0x400.
  io_write8(ts, 0x401, 0x07);
  EXPECT_EQ(bus_state.Last_VDC_AR[0], 0x07);
  EXPECT_EQ(bus_state.Last_VDC_AR[1], 0x13);
  EXPECT_EQ(io_read16(ts, 0xC00), 0x07u);
  EXPECT_EQ(io_read16(ts, 0xC40), 0x13u);
  EXPECT_EQ(io_read16(ts, 0xC80), 2u);
  EXPECT_EQ(io_read16(ts, 0xCC0), 0u);
  bus_state.Last_VDC_AR[1] = 0x1234;
  EXPECT_EQ(io_read8(ts, 0xC41), 0x34u) << "low byte at odd addresses too";
  EXPECT_EQ(ts, 4 * 2) << "side registers wait nothing; the two VDC writes +2 each";
}

// Each access starts from ts = 0, so a row gives the cost of one access: 4 cycles for a read and 2
// for a write at the chip addresses, and nothing elsewhere.
TEST_F(BusTest, IoWaitCycles) {
  struct Case {
    const char *name;
    uint32_t address;
    int32_t read16, read8, write16, write8;
  } cases[] = {
      {"SoundBox", 0x100, 4, 4, 2, 2},
      {"RAINBOW", 0x200, 4, 4, 2, 2},
      {"VCE", 0x300, 4, 4, 2, 2},
      {"VDC", 0x400, 4, 4, 2, 2},
      {"unmapped 0x800", 0x800, 0, 0, 0, 0},
      {"unmapped 0xD00", 0xD00, 0, 0, 0, 0},
      {"ExBusReset", 0x700, 0, 0, 0, 0},
      {"HuC6273 window while inactive", 0x500000, 0, 0, 0, 0},
      {"high I/O", 0x7FFFFC, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    int32_t ts = 0;
    io_read16(ts, c.address);
    EXPECT_EQ(ts, c.read16) << c.name;
    ts = 0;
    io_read8(ts, c.address);
    EXPECT_EQ(ts, c.read8) << c.name;
    ts = 0;
    io_write16(ts, c.address, 0);
    EXPECT_EQ(ts, c.write16) << c.name;
    ts = 0;
    io_write8(ts, c.address, 0);
    EXPECT_EQ(ts, c.write8) << c.name;
  }
  int32_t ts = 0;
  EXPECT_EQ(io_read16(ts, 0x500000), 0u);
  EXPECT_EQ(io_read16(ts, 0x100), 0u);
  EXPECT_EQ(io_read8(ts, 0x2FF), 0u);
}

TEST_F(BusTest, MemoryWindowWriteWaits) {
  struct Case {
    const char *name;
    uint32_t address;
    int32_t cycles16;
  } cases[] = {
      {"VCE write window", 0xB0000000, 2},
      {"first VDC write window", 0xB4000000, 2},
      {"second VDC write window", 0xBBFFFFFE, 2},
      {"read window ignores writes", 0xA4000000, 0},
  };
  for (const Case &c : cases) {
    int32_t ts = 0;
    bus_write16(ts, c.address, 0x1234);
    EXPECT_EQ(ts, c.cycles16) << c.name;
    ts = 0;
    bus_write8(ts, c.address, 0x12);
    EXPECT_EQ(ts, 0) << c.name << ": 8-bit writes are ignored";
  }
  int32_t ts = 0;
  bus_write32(ts, 0xA4000000, 0x12345678);
  EXPECT_EQ(ts, 0) << "32-bit writes to the read windows are dropped";
}

// SetUp leaves these fields at zero, so each one is first given another value to make its clearing
// visible. The backup memories are checked against the pattern from SetUp.
TEST_F(BusTest, ResetClearsRamAndControlsButKeepsBackupAndBitCommands) {
  bus_state.BackupControl = 3;
  bus_state.ExBusReset = 1;
  bus_state.Last_VDC_AR[0] = 5;
  bus_state.Last_VDC_AR[1] = 6;
  bus_state.dram_page = 0x1000;
  bus_state.BitCommandRegisters[2] = 0x42;
  bus_reset();
  // Before the reset, address 0x1234 held 0x6E and the last RAM byte held 0xF8.
  for (uint32_t a : {0u, 0x1234u, BUS_RAM_SIZE - 1}) EXPECT_EQ(ram[a], 0) << a;
  EXPECT_EQ(bus_state.BackupControl, 0);
  EXPECT_EQ(bus_state.ExBusReset, 0);
  EXPECT_EQ(bus_state.Last_VDC_AR[0], 0);
  EXPECT_EQ(bus_state.Last_VDC_AR[1], 0);
  EXPECT_EQ(bus_state.dram_page, 0u);
  EXPECT_EQ(bus_state.BitCommandRegisters[2], 0x42);
  EXPECT_EQ(bus_state.BackupRAM[0], 0x80);
  EXPECT_EQ(bus_state.ExBackupRAM[5], 0x05);
}

// The tables are indexed by the top address byte, and the flagged ranges cross over: reads are
// flagged on the write windows 0xB0 to 0xBF, and writes on the read windows 0xA0 to 0xAF. This
// fits the access tests, where a 32-bit read at 0xA4000000 costs two reads, while one at
// 0xBC000000 simply gives 0.
TEST_F(BusTest, InstallSetsTheBusWidthTables) {
  for (int top = 0; top < 256; top++) {  // stale flags must not survive the install
    v810_set_read_bus32(uint8_t(top), true);
    v810_set_write_bus32(uint8_t(top), true);
  }
  bus_install();
  for (int top = 0; top < 256; top++) {
    bool read_one = top == 0x00 || (top >= 0xB0 && top <= 0xBF);
    bool write_one = top == 0x00 || (top >= 0xA0 && top <= 0xAF);
    EXPECT_EQ(v810_get_read_bus32(uint8_t(top)), read_one) << std::hex << top;
    EXPECT_EQ(v810_get_write_bus32(uint8_t(top)), write_one) << std::hex << top;
  }
}

}  // namespace
