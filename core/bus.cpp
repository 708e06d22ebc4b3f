// System bus: decodes the console's address map, routes each access and charges its wait cycles.
#include "core/bus.h"

#include <cstring>

#include "core/irq.h"
#include "core/port.h"
#include "core/system.h"
#include "core/timer.h"
#include "cpu/v810.h"
#include "gpu3d/huc6273.h"
#include "sound/sbox.h"
#include "video/king.h"
#include "video/rainbow.h"
#include "video/vce.h"
#include "video/vdc.h"

// Serves the CPU's memory and I/O accesses. bus_install registers the handlers with the V810. The
// memory handlers classify an address with bus_decode, and those in the I/O range go on to the io_
// functions with the base stripped, where a table picks the device. The time ts is passed by
// reference, and a wait added before a device call is already part of the time that device sees.
// bus_state holds the memories, the small latches and the open DRAM page, which the CPU's direct
// RAM window uses as well.
BusState bus_state;

namespace {

constexpr uint32_t ALL_ONES = 0xFFFFFFFFu;
constexpr uint32_t DRAM_END = 0x01000000;  // accesses below pay the DRAM page penalty
// Pages are 2 KB: 0x12345 belongs to page 0x12000.
constexpr uint32_t DRAM_PAGE_MASK = ~0x7FFu;
constexpr int32_t DRAM_PAGE_MISS_CYCLES = 3;
constexpr int32_t BIT_COMMAND_CYCLES = 2;
constexpr int32_t BIOS_READ_CYCLES = 2;
constexpr int32_t PORT_WINDOW_READ_CYCLES = 4;
constexpr int32_t PORT_WINDOW_WRITE_CYCLES = 2;
constexpr int32_t IO_READ_CYCLES = 4;
constexpr int32_t IO_WRITE_CYCLES = 2;

constexpr uint32_t KING_PORT = 0x604;   // KING's register data port
constexpr uint32_t VCE_PORT = 4;        // VCE data port
constexpr uint32_t VDC_DATA_PORT = 1;

enum class Region {
  Ram,
  Unmapped16M,   // 0x00200000-0x00FFFFFF: all ones, DRAM timing
  BitCommand,
  Bios,
  ReadWindow,    // 0xA0000000-0xAFFFFFFF
  WriteWindow,   // 0xB0000000-0xBFFFFFFF
  Backup,
  ExBackup,
  Io,
  OpenBus,
};

// The order of the first two tests matters: Unmapped16M is whatever lies below 16 MB once RAM has
// been taken out. BitCommand stops at 0xFFEFFFFF, so the last megabyte decodes as Bios, like the
// mirror at 0xF0000000. Gaps such as 0x90000000 or 0x80800000 fall through to OpenBus.
Region bus_decode(uint32_t a) {
  if (a < BUS_RAM_SIZE) return Region::Ram;
  if (a < DRAM_END) return Region::Unmapped16M;
  if (a >= 0xF8000000u && a <= 0xFFEFFFFFu) return Region::BitCommand;
  if ((a >= 0xF0000000u && a <= 0xF7FFFFFFu) || a >= 0xFFF00000u) return Region::Bios;
  if (a >= 0xA0000000u && a <= 0xAFFFFFFFu) return Region::ReadWindow;
  if (a >= 0xB0000000u && a <= 0xBFFFFFFFu) return Region::WriteWindow;
  if (a >= 0xE0000000u && a <= 0xE7FFFFFFu) return Region::Backup;
  if (a >= 0xE8000000u && a <= 0xE9FFFFFFu) return Region::ExBackup;
  if (a >= 0x80000000u && a <= 0x807FFFFFu) return Region::Io;
  return Region::OpenBus;
}

// One page is remembered for the whole area below 16 MB, and the penalty is paid when an access
// leaves it. With page 0 open, reads at 0x1000, 0x17FC and 0x1800 cost 3, 0 and 3 cycles.
inline void bus_dram_page(int32_t &ts, uint32_t a) {
  uint32_t page = a & DRAM_PAGE_MASK;
  if (page != bus_state.dram_page) {
    ts += DRAM_PAGE_MISS_CYCLES;
    bus_state.dram_page = page;
  }
}

// Halfword and word accesses to RAM and ROM are aligned as the V810's bus aligns them, so
// an odd address at the end of a block never reaches past it.
inline uint32_t bus_ram_read16(uint32_t a) {
  // The mask clears bit 0 and the bits above RAM in one step, which works because the RAM size is
  // a power of two: 0x1FFFFF becomes 0x1FFFFE.
  a &= BUS_RAM_SIZE - 2;
  return bus_state.ram[a] | bus_state.ram[a + 1] << 8;
}

inline uint32_t bus_ram_read32(uint32_t a) {
  a &= BUS_RAM_SIZE - 4;
  uint32_t v;
  // The copy takes the host's byte order, which agrees with the low-byte-first halfword reads on a
  // little-endian host.
  std::memcpy(&v, bus_state.ram + a, 4);
  return v;
}

// One backup byte spans two addresses: 0xE0000000 and 0xE0000001 both give index 0, 0xE0000002
// gives 1. Higher addresses wrap around the memory. The index hides bit 0, so a caller that treats
// odd addresses differently must test the address itself.
inline uint32_t bus_backup_index(uint32_t a) { return (a >> 1) & (BUS_BACKUP_SIZE - 1); }

// A byte stored into register 6 acts as a command on register 4 by its low nibble.
void bus_bit_command_store(uint32_t index, uint8_t value) {
  uint8_t *r = bus_state.BitCommandRegisters;
  // The byte is kept in its own register even when it is also a command, so register 6 reads back
  // the last command written.
  r[index] = value;
  if (index != 6) return;
  // The two bits use opposite codes: for bit 3 the even code 8 sets and 9 clears, while for bit 2
  // the even code 10 clears and 11 sets. Other low nibbles leave register 4 alone.
  switch (value & 0xF) {
    case 8: r[4] |= 0x08; break;
    case 9: r[4] &= ~0x08; break;
    case 10: r[4] &= ~0x04; break;
    case 11: r[4] |= 0x04; break;
    default: break;
  }
}

// The VDCs run inside KING's catch-up: a port access first brings them up to its time.
uint16_t bus_vdc_read(int32_t ts, VdcState *vdc, uint32_t port) {
  king_sync_vdc_access(ts);
  const uint16_t value = vdc_read16(vdc, port, false);
  king_vdc_access_done(ts);
  return value;
}

void bus_vdc_write(int32_t ts, VdcState *vdc, uint32_t port, uint16_t value) {
  if ((port & 1) == 0) {  // the register select acts on nothing that runs in time
    vdc_write16(vdc, port, value);
    return;
  }
  king_sync_vdc_access(ts);
  vdc_write16(vdc, port, value);
  king_vdc_access_done(ts);
}

// Address bits 26 and 27 pick the device and the rest are ignored: 0xA0000000 is the VCE,
// 0xA4000000 VDC 0, 0xA8000000 VDC 1 and 0xAC000000 KING. Any address inside such a 64 MB block
// reaches the same data port.
uint32_t bus_read_window16(int32_t &ts, uint32_t a) {
  ts += PORT_WINDOW_READ_CYCLES;
  switch ((a >> 26) & 3) {
    case 0: return vce_read(VCE_PORT);
    case 1: return bus_vdc_read(ts, system_vdc[0], VDC_DATA_PORT);
    case 2: return bus_vdc_read(ts, system_vdc[1], VDC_DATA_PORT);
    default: return king_read16(ts, KING_PORT);
  }
}

// The device choice matches the read window's, starting from 0xB0000000.
void bus_write_window16(int32_t &ts, uint32_t a, uint32_t v) {
  ts += PORT_WINDOW_WRITE_CYCLES;
  switch ((a >> 26) & 3) {
    case 0: vce_write(VCE_PORT, uint16_t(v)); break;
    case 1: bus_vdc_write(ts, system_vdc[0], VDC_DATA_PORT, uint16_t(v)); break;
    case 2: bus_vdc_write(ts, system_vdc[1], VDC_DATA_PORT, uint16_t(v)); break;
    default:
      king_write16(ts, KING_PORT, v & 0xFFFF);
      // The wait is asked for after the write and added last, so KING handles the write at the
      // time before this wait.
      ts += int32_t(king_write_wait_cycles(KING_PORT));
      break;
  }
}

// Bits 6 and 7 select the value: 0xC00 and 0xC40 give the last address written to VDC 0 and VDC 1
// through the I/O map, 0xC80 the backup control, and 0xCC0 reads 0.
uint16_t io_side_register(uint32_t a) {
  switch (a & 0xC0) {
    case 0x00: return bus_state.Last_VDC_AR[0];
    case 0x40: return bus_state.Last_VDC_AR[1];
    case 0x80: return bus_state.BackupControl;
    default: return 0;
  }
}

// The I/O map (addresses after the 0x80000000 base): each region with the wait cycles the bus
// adds to an access before its handler runs. Regions that time themselves, or answer at once,
// add none; KING adds its own waits after the access.
enum class IoRegion {
  Ports,          // 0x000-0x0FF
  SoundBox,       // 0x100-0x1FF, write-only
  Rainbow,        // 0x200-0x2FF, write-only
  Vce,            // 0x300-0x3FF
  Vdc,            // 0x400-0x5FF, VDC 0 then VDC 1
  King,           // 0x600-0x6FF
  ExBus,          // 0x700-0x7FF, the external bus reset
  SideRegisters,  // 0xC00-0xCFF, last VDC address registers and the backup control
  Irq,            // 0xE00-0xEFF
  Timer,          // 0xF00-0xFFF
  Huc6273,        // 0x500000-0x53FFFF (bits 18-30 decoded) while the 3D chip is active
  Unmapped,
};

// Both bounds are inclusive.
struct IoRegionEntry {
  uint32_t first, last;
  IoRegion region;
  int32_t read_cycles, write_cycles;
};

// The position of the last two entries is part of the lookup: io_decode finds the 3D chip at
// IO_UNMAPPED_INDEX - 1 and the fallback at the end. New low regions go before them and must cover
// whole 256-byte pages, since the page index tests only the start of a page.
constexpr IoRegionEntry IO_REGIONS[] = {
    {0x000, 0x0FF, IoRegion::Ports, 0, 0},
    {0x100, 0x1FF, IoRegion::SoundBox, IO_READ_CYCLES, IO_WRITE_CYCLES},
    {0x200, 0x2FF, IoRegion::Rainbow, IO_READ_CYCLES, IO_WRITE_CYCLES},
    {0x300, 0x3FF, IoRegion::Vce, IO_READ_CYCLES, IO_WRITE_CYCLES},
    {0x400, 0x5FF, IoRegion::Vdc, IO_READ_CYCLES, IO_WRITE_CYCLES},
    {0x600, 0x6FF, IoRegion::King, IO_READ_CYCLES, IO_WRITE_CYCLES},
    {0x700, 0x7FF, IoRegion::ExBus, 0, 0},
    {0xC00, 0xCFF, IoRegion::SideRegisters, 0, 0},
    {0xE00, 0xEFF, IoRegion::Irq, 0, 0},
    {0xF00, 0xFFF, IoRegion::Timer, 0, 0},
    {0x500000, 0x53FFFF, IoRegion::Huc6273, 0, 0},
    {0, 0x7FFFFF, IoRegion::Unmapped, 0, 0},
};
constexpr int IO_REGION_COUNT = sizeof IO_REGIONS / sizeof IO_REGIONS[0];
constexpr int IO_UNMAPPED_INDEX = IO_REGION_COUNT - 1;
constexpr uint32_t IO_PAGE_SHIFT = 8;                // the low regions are whole 256-byte pages
constexpr uint32_t IO_LOW_END = 0x1000;
constexpr int IO_LOW_PAGES = IO_LOW_END >> IO_PAGE_SHIFT;
// 0x53FFFC masks to 0x500000 and matches the 3D chip, while 0x540000 stays as it is and does not.
// Bit 31 is ignored.
constexpr uint32_t HUC6273_IO_DECODE_MASK = 0x7FFC0000u;

// Which entry of IO_REGIONS each 256-byte page below 0x1000 belongs to, built from the table.
constexpr auto IO_LOW_PAGE_REGION = [] {
  // The array sits in a struct because a function cannot return a bare array.
  struct { uint8_t index[IO_LOW_PAGES]; } pages{};
  for (int page = 0; page < IO_LOW_PAGES; page++) {
    pages.index[page] = uint8_t(IO_UNMAPPED_INDEX);
    const uint32_t a = uint32_t(page) << IO_PAGE_SHIFT;
    // The search leaves out the Unmapped entry, whose range would match any page. Page 7 (0x700)
    // finds entry 6, ExBus; page 8 (0x800) matches nothing and keeps index 11.
    for (int i = 0; i < IO_UNMAPPED_INDEX; i++)
      if (a >= IO_REGIONS[i].first && a <= IO_REGIONS[i].last) {
        pages.index[page] = uint8_t(i);
        break;
      }
  }
  return pages;
}();

inline const IoRegionEntry &io_decode(uint32_t a) {
  if (a < IO_LOW_END) return IO_REGIONS[IO_LOW_PAGE_REGION.index[a >> IO_PAGE_SHIFT]];
  // The 3D chip decodes address bits 18-30 only.
  const IoRegionEntry &huc6273 = IO_REGIONS[IO_UNMAPPED_INDEX - 1];
  // The active flag is tested on each access, so the same address changes between the 3D chip and
  // Unmapped as the chip is switched.
  if ((a & HUC6273_IO_DECODE_MASK) == huc6273.first && huc6273_active) return huc6273;
  return IO_REGIONS[IO_UNMAPPED_INDEX];
}

// Bit 8 selects the chip and bit 2 the port: 0x400 is VDC 0's register select, 0x504 VDC 1's data
// port.
inline VdcState *io_vdc(uint32_t a) { return system_vdc[(a >> 8) & 1]; }
inline uint32_t io_vdc_port(uint32_t a) { return (a >> 2) & 1; }

}  // namespace

void bus_install() {
  // Every top address byte starts as not 32 bits wide, and the exceptions are then marked, so this
  // loop has to come first.
  for (int top = 0; top < 256; top++) {
    v810_set_read_bus32(uint8_t(top), false);
    v810_set_write_bus32(uint8_t(top), false);
  }
  v810_set_read_bus32(0x00, true);
  v810_set_write_bus32(0x00, true);
  // The port windows are marked 32 bits wide only in the direction they do not serve. bus_write32
  // then drops a word written to the read window, and bus_read32 answers 0 for a word read from
  // the write window, each as one access.
  for (int top = 0xA0; top <= 0xAF; top++) v810_set_write_bus32(uint8_t(top), true);
  for (int top = 0xB0; top <= 0xBF; top++) v810_set_read_bus32(uint8_t(top), true);

  v810_set_mem_read_handlers(bus_read8, bus_read16, bus_read32);
  v810_set_mem_write_handlers(bus_write8, bus_write16, bus_write32);
  // These are the same functions the memory handlers call for 0x80000000-0x807FFFFF, so a change
  // to them affects both ways in.
  v810_set_io_read_handlers(io_read8, io_read16, nullptr);
  v810_set_io_write_handlers(io_write8, io_write16, nullptr);
  bus_install_windows();
}

// RAM and the ROM at the top of the map, for the CPU to reach without a handler call; the ROM's
// mirror at 0xF0000000 stays with the handlers.
void bus_install_windows() {
  // Passing the address of dram_page, with the mask and penalty bus_dram_page uses, lets direct
  // and handler accesses share one open page. Separate copies would charge misses differently
  // depending on the path.
  v810_set_ram_window(bus_state.ram, BUS_RAM_SIZE, &bus_state.dram_page, DRAM_PAGE_MASK, DRAM_PAGE_MISS_CYCLES);
  v810_set_rom_window(bus_state.bios, 0xFFF00000u, BUS_BIOS_SIZE, BIOS_READ_CYCLES);
}

void bus_reset() {
  // RAM may not be allocated yet. Both backup memories and the bit command registers are not
  // touched here, so they keep their contents over a reset.
  if (bus_state.ram) std::memset(bus_state.ram, 0, BUS_RAM_SIZE);
  bus_state.BackupControl = 0;
  bus_state.ExBusReset = 0;
  bus_state.Last_VDC_AR[0] = bus_state.Last_VDC_AR[1] = 0;
  // Page 0 counts as open after a reset, so a first access below 0x800 pays no penalty.
  bus_state.dram_page = 0;
}

uint32_t bus_read8(int32_t &ts, uint32_t a) {
  switch (bus_decode(a)) {
    // No mask is needed for a byte, because bus_decode has already shown that the address lies
    // inside RAM.
    case Region::Ram: bus_dram_page(ts, a); return bus_state.ram[a];
    case Region::Unmapped16M: bus_dram_page(ts, a); return ALL_ONES;
    case Region::BitCommand: ts += BIT_COMMAND_CYCLES; return bus_state.BitCommandRegisters[a & 7];
    // The mask makes both ROM ranges show the same image: 0xF0000000 and 0xFFF00000 both read byte
    // 0.
    case Region::Bios: ts += BIOS_READ_CYCLES; return bus_state.bios[a & (BUS_BIOS_SIZE - 1)];
    case Region::ReadWindow:
    case Region::WriteWindow: return ALL_ONES;  // the port windows answer 16-bit accesses only
    case Region::Backup:
      if (a & 1) return ALL_ONES;
      return bus_state.BackupRAM[bus_backup_index(a)];
    case Region::ExBackup: return bus_state.ExBackupRAM[bus_backup_index(a)];
    case Region::Io: return io_read8(ts, a & 0x7FFFFF);
    case Region::OpenBus: break;
  }
  return ALL_ONES;
}

uint32_t bus_read16(int32_t &ts, uint32_t a) {
  switch (bus_decode(a)) {
    case Region::Ram: bus_dram_page(ts, a); return bus_ram_read16(a);
    case Region::Unmapped16M: bus_dram_page(ts, a); return ALL_ONES;
    case Region::BitCommand: {
      ts += BIT_COMMAND_CYCLES;
      const uint8_t *r = bus_state.BitCommandRegisters;
      // The register number wraps within the eight: a halfword read at offset 7 takes register 7
      // as its low byte and register 0 as its high byte.
      return r[a & 7] | r[(a + 1) & 7] << 8;
    }
    case Region::Bios: {
      ts += BIOS_READ_CYCLES;
      uint32_t o = a & (BUS_BIOS_SIZE - 2);
      return bus_state.bios[o] | bus_state.bios[o + 1] << 8;
    }
    case Region::ReadWindow: return bus_read_window16(ts, a);
    case Region::WriteWindow: return 0;
    // A halfword read yields one backup byte with zeros above it, and an odd address is not turned
    // into all ones as it is in bus_read8.
    case Region::Backup: return bus_state.BackupRAM[bus_backup_index(a)];
    case Region::ExBackup: return bus_state.ExBackupRAM[bus_backup_index(a)];
    case Region::Io: return io_read16(ts, a & 0x7FFFFF);
    case Region::OpenBus: break;
  }
  return ALL_ONES;
}

// Only the ranges the bus-width tables mark arrive here as one access; anything else is
// served as the CPU would split it, low half first.
uint32_t bus_read32(int32_t &ts, uint32_t a) {
  switch (bus_decode(a)) {
    case Region::Ram: bus_dram_page(ts, a); return bus_ram_read32(a);
    case Region::Unmapped16M: bus_dram_page(ts, a); return ALL_ONES;
    case Region::WriteWindow: return 0;
    default: {
      // The mask is needed because bus_read16 can return 32 one bits, which would otherwise spill
      // into the upper half. Each half also charges its own wait, so a BIOS word read through here
      // costs 4 cycles.
      uint32_t low = bus_read16(ts, a) & 0xFFFF;
      uint32_t high = bus_read16(ts, a | 2) & 0xFFFF;
      return low | high << 16;
    }
  }
}

void bus_write8(int32_t &ts, uint32_t a, uint32_t v) {
  switch (bus_decode(a)) {
    case Region::Ram: bus_dram_page(ts, a); bus_state.ram[a] = uint8_t(v); return;
    case Region::Unmapped16M: bus_dram_page(ts, a); return;
    case Region::BitCommand:
      ts += BIT_COMMAND_CYCLES;
      bus_bit_command_store(a & 7, uint8_t(v));
      return;
    case Region::Backup:
      // Writes need bit 0 of BackupControl, and the extended memory below needs bit 1. Reads do
      // not check either bit.
      if (!(a & 1) && (bus_state.BackupControl & 1))
        bus_state.BackupRAM[bus_backup_index(a)] = uint8_t(v);
      return;
    case Region::ExBackup:
      if (bus_state.BackupControl & 2) bus_state.ExBackupRAM[bus_backup_index(a)] = uint8_t(v);
      return;
    case Region::Io: io_write8(ts, a & 0x7FFFFF, v & 0xFF); return;
    default: return;  // ROM, the port windows at 8 bits, open bus
  }
}

void bus_write16(int32_t &ts, uint32_t a, uint32_t v) {
  switch (bus_decode(a)) {
    case Region::Ram: {
      bus_dram_page(ts, a);
      uint32_t o = a & (BUS_RAM_SIZE - 2);
      bus_state.ram[o] = uint8_t(v);
      bus_state.ram[o + 1] = uint8_t(v >> 8);
      return;
    }
    case Region::Unmapped16M: bus_dram_page(ts, a); return;
    case Region::BitCommand:
      ts += BIT_COMMAND_CYCLES;
      // The low byte goes to the addressed register and the high byte to the next. Either store
      // can be the one that hits register 6 and runs a command.
      bus_bit_command_store(a & 7, uint8_t(v));
      bus_bit_command_store((a + 1) & 7, uint8_t(v >> 8));
      return;
    case Region::WriteWindow: bus_write_window16(ts, a, v); return;
    case Region::Backup:
      // Only the low byte is stored, since the memory holds one byte per halfword; the high byte
      // is dropped.
      if (bus_state.BackupControl & 1) bus_state.BackupRAM[bus_backup_index(a)] = uint8_t(v);
      return;
    case Region::ExBackup:
      if (bus_state.BackupControl & 2) bus_state.ExBackupRAM[bus_backup_index(a)] = uint8_t(v);
      return;
    case Region::Io: io_write16(ts, a & 0x7FFFFF, v & 0xFFFF); return;
    default: return;  // ROM, the read-port windows, open bus
  }
}

void bus_write32(int32_t &ts, uint32_t a, uint32_t v) {
  switch (bus_decode(a)) {
    case Region::Ram: {
      bus_dram_page(ts, a);
      uint32_t o = a & (BUS_RAM_SIZE - 4);
      std::memcpy(bus_state.ram + o, &v, 4);
      return;
    }
    case Region::Unmapped16M: bus_dram_page(ts, a); return;
    case Region::ReadWindow: return;  // dropped
    default:
      // The low half must go first. Writing 0x0009000C at bit command offset 4 stores 0x0C in
      // register 4, then command 9 in register 6 clears bit 3 and leaves 0x04. In the write window
      // both halves reach the same port, as two writes in this order.
      bus_write16(ts, a, v & 0xFFFF);
      bus_write16(ts, a | 2, v >> 16);
      return;
  }
}

uint32_t io_read16(int32_t &ts, uint32_t a) {
  const IoRegionEntry &r = io_decode(a);
  // The region's wait is added before the switch, so handlers that take ts work at the time the
  // access completes its bus cycles.
  ts += r.read_cycles;
  switch (r.region) {
    case IoRegion::Ports: return port_read16(a, ts);
    case IoRegion::SoundBox:
    case IoRegion::Rainbow: return 0;  // write-only
    case IoRegion::Vce: return vce_read(a);
    case IoRegion::Vdc: return bus_vdc_read(ts, io_vdc(a), io_vdc_port(a));
    case IoRegion::King: {
      uint32_t v = king_read16(ts, a) & 0xFFFF;
      // KING's own wait is fetched after the read and so delays what follows, not this access.
      ts += int32_t(king_read_wait_cycles());
      return v;
    }
    case IoRegion::ExBus: return bus_state.ExBusReset;
    case IoRegion::SideRegisters: return io_side_register(a);
    case IoRegion::Irq: return irq_read16(a);
    case IoRegion::Timer: return timer_read16(a, ts);
    case IoRegion::Huc6273:
      // The chip's access functions take no time argument, so its clock has to be set first.
      huc6273_set_timestamp(ts);
      return huc6273_read16(a);
    case IoRegion::Unmapped: break;
  }
  return 0;
}

uint32_t io_read8(int32_t &ts, uint32_t a) {
  const IoRegionEntry &r = io_decode(a);
  ts += r.read_cycles;
  switch (r.region) {
    case IoRegion::Ports: return port_read8(a, ts);
    case IoRegion::SoundBox:
    case IoRegion::Rainbow: return 0;
    case IoRegion::Vce: return vce_read(a);
    case IoRegion::Vdc: return bus_vdc_read(ts, io_vdc(a), io_vdc_port(a));
    case IoRegion::King: {
      uint32_t v = king_read8(ts, a);
      ts += int32_t(king_read_wait_cycles());
      return v;
    }
    // The reset latch sits in the low byte, so the odd address reads 0.
    case IoRegion::ExBus: return (a & 1) ? 0 : bus_state.ExBusReset;
    case IoRegion::SideRegisters: return io_side_register(a) & 0xFF;
    case IoRegion::Irq: return irq_read8(a);
    case IoRegion::Timer: return timer_read8(a, ts);
    case IoRegion::Huc6273:
      huc6273_set_timestamp(ts);
      return huc6273_read8(a);
    case IoRegion::Unmapped: break;
  }
  return 0;
}

void io_write16(int32_t &ts, uint32_t a, uint32_t v) {
  v &= 0xFFFF;
  const IoRegionEntry &r = io_decode(a);
  ts += r.write_cycles;
  switch (r.region) {
    case IoRegion::Ports: port_write16(a, uint16_t(v), ts); return;
    case IoRegion::SoundBox: sbox_write(a, v, ts); return;
    case IoRegion::Rainbow: rainbow_write16(a, uint16_t(v)); return;
    case IoRegion::Vce: vce_write(a, uint16_t(v)); return;
    case IoRegion::Vdc:
      bus_vdc_write(ts, io_vdc(a), io_vdc_port(a), uint16_t(v));
      // Bit 2 clear means the register select port. The value is latched for reading back through
      // io_side_register, while data port writes leave it alone.
      if (!(a & 4)) bus_state.Last_VDC_AR[(a >> 8) & 1] = uint16_t(v);
      return;
    case IoRegion::King:
      king_write16(ts, a, v);
      ts += int32_t(king_write_wait_cycles(a));
      return;
    case IoRegion::ExBus: bus_state.ExBusReset = v & 1; return;
    case IoRegion::SideRegisters:
      // Two bits are kept, the write enables of the backup and the extended backup memory.
      if ((a & 0xC0) == 0x80) bus_state.BackupControl = v & 3;
      return;
    case IoRegion::Irq: irq_write(a, uint16_t(v)); return;
    case IoRegion::Timer: timer_write(a, uint16_t(v), ts); return;
    case IoRegion::Huc6273:
      huc6273_set_timestamp(ts);
      huc6273_write16(a, uint16_t(v));
      return;
    case IoRegion::Unmapped: return;
  }
}

void io_write8(int32_t &ts, uint32_t a, uint32_t v) {
  v &= 0xFF;
  const IoRegionEntry &r = io_decode(a);
  ts += r.write_cycles;
  switch (r.region) {
    case IoRegion::Ports: port_write8(a, uint8_t(v), ts); return;
    case IoRegion::SoundBox: sbox_write(a, v, ts); return;
    case IoRegion::Rainbow: rainbow_write8(a, uint8_t(v)); return;
    case IoRegion::Vce: vce_write(a, uint16_t(v)); return;
    case IoRegion::Vdc:
      // The byte is widened with a zero high byte: 0x12 written at 0x404 reaches the data port as
      // 0x0012.
      bus_vdc_write(ts, io_vdc(a), io_vdc_port(a), uint16_t(v));
      if (!(a & 4)) bus_state.Last_VDC_AR[(a >> 8) & 1] = uint16_t(v);
      return;
    case IoRegion::King: king_write8(ts, a, v); return;
    case IoRegion::ExBus:
      if (!(a & 1)) bus_state.ExBusReset = v & 1;
      return;
    case IoRegion::SideRegisters:
      // Including bit 0 in the mask limits byte writes to even addresses, so a write at 0xC81
      // changes nothing.
      if ((a & 0xC1) == 0x80) bus_state.BackupControl = v & 3;
      return;
    case IoRegion::Irq: irq_write(a, uint16_t(v)); return;
    case IoRegion::Timer: return;  // the timer answers 16-bit writes only
    case IoRegion::Huc6273:
      huc6273_set_timestamp(ts);
      huc6273_write16(a, uint16_t(v));
      return;
    case IoRegion::Unmapped: return;
  }
}
