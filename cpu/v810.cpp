// NEC V810 CPU: state record, set-up, bus handlers, register accessors, exceptions and the "V810" state.
#include "cpu/v810.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/state.h"
#include "cpu/v810_internal.h"

// Holds the one CPU state record and the code around the run loop that sets it up or changes it.
// Bus handlers have to go in before the memory windows, because installing memory handlers empties
// the windows. The interrupt level and PSW meet in v810_check_pending, which leaves its verdict in
// v810_interrupt_pending; v810_interrupt_entry then performs the entry. Methods that read, save or
// replace PSW after start-up settle it first, so that a pending update is neither lost nor applied
// late.
int32_t v810_timestamp = 0;
int32_t v810_next_event_ts = INT_MAX;

V810State v810_state;

namespace {

V810State &S = v810_state;

// Memory that v810_map_memory handed out; freed by v810_kill.
constexpr int MAX_BLOCKS = 8;
uint8_t *blocks[MAX_BLOCKS];
int block_count = 0;

// The halfword that fills the guard area after every block: opcode 0x36, a reserved one.
constexpr uint16_t GUARD_HALFWORD = 0xD800;
constexpr uint32_t GUARD_BYTES = 1024;

}  // namespace

// Leaves the program and system registers and the interrupt level alone, so v810_reset has to
// follow. All bus handlers become null and must be installed before anything accesses the bus.
bool v810_init() {
  S.bus = V810BusHandlers{};
  S.window = V810MemoryWindows{};
  S.plain_loop = false;
  std::memset(S.v810_read_bus32, 0, sizeof S.v810_read_bus32);
  std::memset(S.v810_write_bus32, 0, sizeof S.v810_write_bus32);
  S.PC = 0;
  S.running = false;
  S.Halted = 0;
  S.v810_interrupt_pending = 0;
  S.in_bstr = false;
  S.in_bstr_to = 0;
  S.psw_pending = false;
  v810_timestamp = 0;
  v810_next_event_ts = INT_MAX;
  v810_cache_set_guards();
  return true;
}

// Handlers, windows and bus widths survive a reset. PSW starts with NP set, so v810_check_pending
// refuses every interrupt until the program clears it, and an exception before then halts the CPU.
void v810_reset() {
  std::memset(S.P_REG, 0, sizeof S.P_REG);
  std::memset(S.S_REG, 0, sizeof S.S_REG);
  S.S_REG[ECR] = 0xFFF0;
  S.S_REG[PSW] = PSW_NP;
  S.psw_pending = false;
  S.S_REG[PIR] = 0x8100;
  S.S_REG[TKCR] = 0xE0;
  S.PC = 0xFFFFFFF0;
  v810_cache_zero();
  S.Halted = 0;
  // -1 means that no interrupt is requested; 0 is a real level.
  S.ilevel = -1;
  S.lastop = 0;
  S.in_bstr = false;
  S.have_src_cache = false;
  S.have_dst_cache = false;
  S.v810_interrupt_pending = 0;
}

// Returns null when all eight slots are used or malloc fails. The block stays owned by this
// module, and its first size bytes are uninitialised. The address list and count play no part.
uint8_t *v810_map_memory(const uint32_t *, uint32_t size, uint32_t) {
  if (block_count == MAX_BLOCKS) return nullptr;
  auto *block = static_cast<uint8_t *>(std::malloc(size_t(size) + GUARD_BYTES));
  if (!block) return nullptr;
  for (uint32_t i = 0; i < GUARD_BYTES; i += 2) {
    block[size_t(size) + i] = uint8_t(GUARD_HALFWORD);
    block[size_t(size) + i + 1] = uint8_t(GUARD_HALFWORD >> 8);
  }
  blocks[block_count++] = block;
  return block;
}

void v810_kill() {
  for (int i = 0; i < block_count; i++) {
    std::free(blocks[i]);
    blocks[i] = nullptr;
  }
  block_count = 0;
  // The windows may point into the blocks just freed.
  S.window = V810MemoryWindows{};
}

namespace {
// The RAM window lies below 16 MB, so the first entries of the bus-width tables cover all of it.
void window_bus_widths() {
  V810MemoryWindows &w = S.window;
  // A size of 0 admits no address, so RAM on a 16-bit bus never qualifies for a single word
  // access.
  w.ram_size_read32 = S.v810_read_bus32[0] ? w.ram_size : 0;
  w.ram_size_write32 = S.v810_write_bus32[0] ? w.ram_size : 0;
}
}  // namespace

// The window sizes are derived again here and in v810_set_ram_window, so widths and window may be
// set in either order.
void v810_set_read_bus32(uint8_t top_byte, bool one_access) {
  S.v810_read_bus32[top_byte] = one_access;
  window_bus_widths();
}
void v810_set_write_bus32(uint8_t top_byte, bool one_access) {
  S.v810_write_bus32[top_byte] = one_access;
  window_bus_widths();
}
bool v810_get_read_bus32(uint8_t top_byte) { return S.v810_read_bus32[top_byte]; }
bool v810_get_write_bus32(uint8_t top_byte) { return S.v810_write_bus32[top_byte]; }

// The windows bypass these handlers, so one left over from an earlier bus would keep serving its
// memory.
void v810_set_mem_read_handlers(BusReadHandler read8, BusReadHandler read16, BusReadHandler read32) {
  S.window = V810MemoryWindows{};
  S.bus.mem_read8 = read8;
  S.bus.mem_read16 = read16;
  S.bus.mem_read32 = read32;
}

void v810_set_mem_write_handlers(BusWriteHandler write8, BusWriteHandler write16,
                                 BusWriteHandler write32) {
  S.window = V810MemoryWindows{};
  S.bus.mem_write8 = write8;
  S.bus.mem_write16 = write16;
  S.bus.mem_write32 = write32;
}

void v810_set_io_read_handlers(BusReadHandler in8, BusReadHandler in16, BusReadHandler in32) {
  S.bus.io_in8 = in8;
  S.bus.io_in16 = in16;
  S.bus.io_in32 = in32;
}

void v810_set_io_write_handlers(BusWriteHandler out8, BusWriteHandler out16,
                                BusWriteHandler out32) {
  S.bus.io_out8 = out8;
  S.bus.io_out16 = out16;
  S.bus.io_out32 = out32;
}

void v810_set_trap_hook(V810TrapHook hook) { S.trap_hook = hook; }

// An unusable block leaves the window empty instead of failing. The size test clears the lowest
// set bit: 0x200000 & 0x1FFFFF is 0 and passes, 0x180000 & 0x17FFFF is 0x100000 and does not. The
// page register is kept by pointer and must outlive the window.
void v810_set_ram_window(uint8_t *ram, uint32_t size, uint32_t *dram_page, uint32_t page_mask,
                         int32_t page_miss_cycles) {
  V810MemoryWindows &w = S.window;
  // At most 16 MB, so that every RAM address has the same top byte for the bus-width tables.
  bool usable = ram && size && !(size & (size - 1)) && size <= (1u << 24);
  w.ram = usable ? ram : nullptr;
  w.ram_size = usable ? size : 0;
  // Without a page register the rule runs on one of its own that never sees a page change.
  static uint32_t no_page_register;
  // With a mask of 0 every page number is 0 and equals this value, so no miss is charged.
  no_page_register = 0;
  w.dram_page = dram_page ? dram_page : &no_page_register;
  w.dram_page_mask = dram_page ? page_mask : 0;
  w.dram_page_miss_cycles = page_miss_cycles;
  window_bus_widths();
}

void v810_set_rom_window(uint8_t *rom, uint32_t start, uint32_t size, int32_t read_cycles) {
  V810MemoryWindows &w = S.window;
  // The sum is taken in 64 bits so that a ROM may end exactly at the top of the address space:
  // 0xFFF00000 + 0x100000 would wrap to 0 in 32 bits.
  bool usable = rom && size && !(size & (size - 1)) && uint64_t(start) + size <= 0x100000000ull;
  w.rom = usable ? rom : nullptr;
  w.rom_start = usable ? start : 0;
  w.rom_size = usable ? size : 0;
  w.rom_read_cycles = read_cycles;
}

void v810_set_plain_loop(bool plain) { S.plain_loop = plain; }

void v810_check_pending() {
  uint32_t psw = S.S_REG[PSW];
  bool accept = S.ilevel >= 0 && S.Halted != 2 && !(psw & (PSW_ID | PSW_EP | PSW_NP)) &&
                uint32_t(S.ilevel) >= ((psw & PSW_I_MASK) >> PSW_I_SHIFT);
  S.v810_interrupt_pending = accept ? 0xFF : 0;
}

void v810_set_int(int32_t level) {
  S.ilevel = level;
  v810_check_pending();
}

void v810_set_pc(uint32_t pc) { S.PC = pc; }

uint32_t v810_get_pr(uint32_t n) { return n == 0 || n > 31 ? 0 : S.P_REG[n]; }

// Writes to r0 are dropped, since it must always read as zero.
void v810_set_pr(uint32_t n, uint32_t value) {
  if (n != 0 && n < 32) S.P_REG[n] = value;
}

uint32_t v810_get_pc() { return S.PC; }
uint32_t v810_get_sr(uint32_t n) {
  v810_settle_psw();
  return n < 32 ? S.S_REG[n] : 0;
}
// Settling first makes a pending PSW update land before the new value, not on top of it.
void v810_set_sr(uint32_t n, uint32_t value) {
  v810_settle_psw();
  if (n < 32) S.S_REG[n] = value;
  if (n == PSW) v810_check_pending();
}
uint8_t v810_get_halted() { return S.Halted; }
bool v810_interrupt_is_pending() { return S.v810_interrupt_pending != 0; }
bool v810_bstr_is_suspended() { return S.in_bstr; }

void v810_exit() { S.running = false; }

// S.PC is saved as it stands, so the caller sets it to the wanted return address first. A first
// exception uses EIPC/EIPSW and ECR's low half, one inside it FEPC/FEPSW and the high half, and a
// third stops the CPU without saving anything. With ECR 0xFFF0, code 0xFFC0 gives 0x0000FFC0 in
// the first case and 0xFFC0FFF0 in the second.
void v810_exception(uint32_t handler, uint16_t code) {
  v810_settle_psw();
  // The buffered words belong to the interrupted bit-string instruction; when restarted it reads
  // them again from the addresses in its registers.
  S.in_bstr = false;
  S.have_src_cache = false;
  S.have_dst_cache = false;
  uint32_t psw = S.S_REG[PSW];
  if (psw & PSW_NP) {
    S.Halted = 2;
  } else if (psw & PSW_EP) {
    S.S_REG[FEPC] = S.PC;
    S.S_REG[FEPSW] = psw;
    S.S_REG[ECR] = (S.S_REG[ECR] & 0xFFFF) | uint32_t(code) << 16;
    S.S_REG[PSW] = (psw & ~PSW_AE) | PSW_NP | PSW_ID;
    S.PC = DUPLEXED_EXCEPTION_PC;
  } else {
    S.S_REG[EIPC] = S.PC;
    S.S_REG[EIPSW] = psw;
    S.S_REG[ECR] = (S.S_REG[ECR] & 0xFFFF0000) | code;
    S.S_REG[PSW] = (psw & ~PSW_AE) | PSW_EP | PSW_ID;
    S.PC = handler;
  }
  // No retest is needed: each branch leaves ID or NP set, and either blocks interrupts.
  S.v810_interrupt_pending = 0;
}

// Level 9 gives ECR 0xFE90, PC 0xFFFFFE90 and a mask of 10, so the same level cannot interrupt its
// own handler even after that clears EP and ID. Level 15 keeps mask 15, the field's maximum. The
// old PSW must be saved before the mask is raised.
void v810_interrupt_entry() {
  v810_settle_psw();
  uint32_t level = uint32_t(S.ilevel) & 15;
  S.Halted = 0;
  S.in_bstr = false;
  S.have_src_cache = false;
  S.have_dst_cache = false;
  S.S_REG[EIPC] = S.PC;
  S.S_REG[EIPSW] = S.S_REG[PSW];
  S.S_REG[ECR] = 0xFE00 | level << 4;
  S.PC = 0xFFFFFE00 | level << 4;
  uint32_t mask_level = level + 1 > 15 ? 15 : level + 1;
  S.S_REG[PSW] = (S.S_REG[PSW] & ~(PSW_I_MASK | PSW_AE)) | mask_level << PSW_I_SHIFT | PSW_EP | PSW_ID;
  S.v810_interrupt_pending = 0;
}

bool v810_save_load(StateBuffer *stream, uint32_t load) {
  v810_settle_psw();
  uint32_t pc_copy = S.PC;
  // Saved as a distance because the timestamp at load time may differ: 1,500 at time 1,000 is
  // stored as 500 and becomes 700 when loaded at time 200.
  int32_t next_event_ts_delta = int32_t(int64_t(v810_next_event_ts) - v810_timestamp);
  StateVar vars[] = {
      STATE_FIELD(S, P_REG, STATE_ARRAY32),
      STATE_FIELD(S, S_REG, STATE_ARRAY32),
      STATE_VAR_NAMED(pc_copy, STATE_SCALAR, "PC"),
      STATE_FIELD(S, Halted, STATE_SCALAR),
      STATE_FIELD(S, lastop, STATE_SCALAR),
      STATE_FIELD(S, ilevel, STATE_SCALAR),
      STATE_VAR(next_event_ts_delta, STATE_SCALAR),
      STATE_FIELD(S, src_cache, STATE_SCALAR),
      STATE_FIELD(S, dst_cache, STATE_SCALAR),
      STATE_FIELD(S, have_src_cache, STATE_BOOL_SCALAR),
      STATE_FIELD(S, have_dst_cache, STATE_BOOL_SCALAR),
      STATE_FIELD(S, in_bstr, STATE_BOOL_SCALAR),
      STATE_FIELD(S, in_bstr_to, STATE_SCALAR),
      STATE_END,
  };
  bool ok = state_section_save_load(stream, load, vars, "V810", false);
  // Runs even if reading the section failed, so the state is brought into range either way.
  if (load) {
    S.v810_interrupt_pending = 0;
    int64_t next = int64_t(v810_timestamp) + next_event_ts_delta;
    // An event already overdue becomes due at once.
    if (next < v810_timestamp) next = v810_timestamp;
    if (next > INT_MAX) next = INT_MAX;
    v810_next_event_ts = int32_t(next);
    // A state file is outside input: keep the values the interpreter indexes or compares in range.
    if (S.ilevel < -1) S.ilevel = -1;
    if (S.ilevel > 15) S.ilevel = 15;
    if (S.Halted > 2) S.Halted = 2;
    S.S_REG[CHCW] &= CHCW_ICE;
    // The cache is not saved, so what it holds belongs to the program that ran before the load.
    v810_cache_invalidate_all();
    // Must follow the clamps, since it compares the level and the halt state.
    v810_check_pending();
    S.PC = pc_copy;
  }
  return ok;
}
