// The run loop's fast paths against its plain path: random programs run on the machine's bus once
// with the memory windows and the loop copies that know the cache state, and once through the plain
// loop with every access a handler call. Registers, memory, cycles, events and every handler call
// outside the windows' ranges must come out the same.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/bus.h"
#include "cpu/v810.h"
#include "tests/support/v810_asm.h"

namespace {

// Programs start up to 512 bytes before a 1 KB boundary, so that they run across the point where the
// instruction cache's slots wrap around.
constexpr uint32_t RAM_CODE = 0x00004000;
constexpr uint32_t ROM_CODE = 0xFFF10000;
constexpr uint32_t CODE_LEAD = 512;
constexpr uint32_t ROM_DATA = 0xFFF80000;
constexpr uint32_t BSTR_SOURCE = 0x00030000, BSTR_DEST = 0x00031000;
constexpr uint32_t CACHE_IMAGE = 0x00040000;
constexpr int32_t RUN_CYCLES = 150000;
constexpr int PROGRAM_INSTRUCTIONS = 160;

std::vector<uint8_t> ram(BUS_RAM_SIZE + 1024), bios(BUS_BIOS_SIZE + 1024);

// One handler call, as the loop made it.
struct Call {
  char kind;  // 'r' 'w' memory read and write, 'i' 'o' I/O in and out
  uint8_t bytes;
  uint32_t address, value;
  int32_t ts;
  bool operator==(const Call &) const = default;
};

std::vector<Call> calls;

template <uint8_t BYTES, uint32_t (*READ)(int32_t &, uint32_t)>
uint32_t logged_read(int32_t &ts, uint32_t a) {
  int32_t at = ts;
  uint32_t v = READ(ts, a);
  calls.push_back({'r', BYTES, a, v, at});
  return v;
}
template <uint8_t BYTES, void (*WRITE)(int32_t &, uint32_t, uint32_t)>
void logged_write(int32_t &ts, uint32_t a, uint32_t v) {
  calls.push_back({'w', BYTES, a, v, ts});
  WRITE(ts, a, v);
}
template <uint8_t BYTES, uint32_t (*READ)(int32_t &, uint32_t)>
uint32_t logged_in(int32_t &ts, uint32_t a) {
  int32_t at = ts;
  uint32_t v = READ(ts, a);
  calls.push_back({'i', BYTES, a, v, at});
  return v;
}
template <uint8_t BYTES, void (*WRITE)(int32_t &, uint32_t, uint32_t)>
void logged_out(int32_t &ts, uint32_t a, uint32_t v) {
  calls.push_back({'o', BYTES, a, v, ts});
  WRITE(ts, a, v);
}

// The calls the windows may take over: memory accesses to RAM and reads of the ROM at the top.
bool window_range(const Call &c) {
  if (c.kind == 'r') return c.address < BUS_RAM_SIZE || c.address >= 0xFFF00000u;
  if (c.kind == 'w') return c.address < BUS_RAM_SIZE;
  return false;
}

std::vector<Call> outside_windows(const std::vector<Call> &all) {
  std::vector<Call> out;
  for (const Call &c : all)
    if (!window_range(c)) out.push_back(c);
  return out;
}

// Events at random times; at each, the interrupt level may change, now and then CHCW's enable bit
// flips from outside (as a state load would), so the loop must notice, and now and then the run
// ends there and a new one starts.
struct EventScript {
  std::mt19937 rng;
  std::vector<int32_t> times;
  bool finished;
};
EventScript script;

int32_t event(int32_t ts) {
  script.times.push_back(ts);
  if (ts >= RUN_CYCLES) {
    script.finished = true;
    v810_exit();
    return INT_MAX;
  }
  uint32_t r = script.rng();
  if (r % 4 == 0) v810_set_int(int32_t(script.rng() % 16));
  else if (r % 4 == 1) v810_set_int(-1);
  if (r % 23 == 0) v810_set_sr(24, v810_get_sr(24) ^ 2);
  if (r % 11 == 0) v810_exit();
  return ts + 1 + int32_t(script.rng() % 400);
}

// Program registers: r1-r15 take the random work (and now and then r0, whose results are thrown away
// while it still reads 0); r16-r22 point at the regions below and are never written; r23 carries
// CHCW values, r24 counts interrupts, r25 belongs to the exception handlers, r26-r30 are the
// bit-string operands.
const uint32_t BASES[] = {0x000107C0, 0x00020800, 0x00400000, 0xF8000000, ROM_DATA, 0xF0080000, 0xE0000000};

struct Generator {
  std::mt19937 rng;
  uint32_t below(uint32_t n) { return rng() % n; }
  int alu() { return below(8) == 0 ? 0 : 1 + int(below(15)); }
  int src() { return int(below(16)); }
  int base() { return 16 + int(below(7)); }
  int32_t disp(uint32_t align) { return (int32_t(below(256)) - 128) & ~int32_t(align - 1); }

  void one(V810Asm &a, int i) {
    std::string next = "L" + std::to_string(i + 1 + int(below(8)));
    switch (below(34)) {
      case 0: a.mov(src(), alu()); break;
      case 1: a.add(src(), alu()); break;
      case 2: a.sub(src(), alu()); break;
      case 3: a.cmp(src(), alu()); break;
      case 4: a.shl(src(), alu()); break;
      case 5: a.shr(src(), alu()); break;
      case 6: a.sar(src(), alu()); break;
      case 7: below(2) ? a.or_(src(), alu()) : a.xor_(src(), alu()); break;
      case 8: below(2) ? a.and_(src(), alu()) : a.not_(src(), alu()); break;
      case 9: below(2) ? a.mul(src(), alu()) : a.mulu(src(), alu()); break;
      case 10: below(2) ? a.div(src(), alu()) : a.divu(src(), alu()); break;
      case 11: a.mov_imm(int32_t(below(32)) - 16, alu()); break;
      case 12: a.add_imm(int32_t(below(32)) - 16, alu()); break;
      case 13: a.cmp_imm(int32_t(below(32)) - 16, alu()); break;
      case 14: a.shl_imm(below(32), alu()); break;
      case 15: below(2) ? a.shr_imm(below(32), alu()) : a.sar_imm(below(32), alu()); break;
      case 16: a.setf(int(below(16)), alu()); break;
      case 17: a.movea(int32_t(below(65536)) - 32768, src(), alu()); break;
      case 18: a.addi(int32_t(below(65536)) - 32768, src(), alu()); break;
      case 19: below(2) ? a.ori(below(65536), src(), alu()) : a.andi(below(65536), src(), alu()); break;
      case 20: below(2) ? a.xori(below(65536), src(), alu()) : a.movhi(below(65536), src(), alu()); break;
      case 21:
      case 22:
        switch (below(3)) {
          case 0: a.ld_b(disp(1), base(), alu()); break;
          case 1: a.ld_h(disp(2), base(), alu()); break;
          default: a.ld_w(disp(4), base(), alu()); break;
        }
        break;
      case 23:
      case 24:
        switch (below(3)) {
          case 0: a.st_b(src(), disp(1), base()); break;
          case 1: a.st_h(src(), disp(2), base()); break;
          default: a.st_w(src(), disp(4), base()); break;
        }
        break;
      case 25: a.caxi(disp(4), R16, alu()); break;
      case 26:
      case 27: a.bcond(int(below(16)), next); break;
      case 28: below(4) ? a.stsr(int(below(8)), alu()) : a.jal(next); break;
      case 29: bit_string(a); break;
      case 30: floating_point(a); break;
      case 31: cache_control(a); break;
      case 32:
        if (below(2)) a.in_h(below(2) ? 0x700 : 0xC80, R0, alu());
        else a.out_h(src(), 0xC80, R0);
        break;
      default:
        if (below(6) == 0) a.halt();
        else if (below(3) == 0) a.trap(below(32));
        else a.nop();
        break;
    }
  }

  void bit_string(V810Asm &a) {
    a.mov32(BSTR_SOURCE + below(256), R30);
    a.mov32(BSTR_DEST + below(256), R29);
    a.movea(int32_t(below(160)), R0, R28);
    a.movea(int32_t(below(32)), R0, R27);
    a.movea(int32_t(below(32)), R0, R26);
    const uint32_t subops[] = {0, 1, 2, 3, 8, 9, 10, 11, 12, 13, 14, 15};
    a.bstr(subops[below(12)]);
  }

  void floating_point(V810Asm &a) {
    switch (below(8)) {
      case 0: a.cvt_ws(src(), alu()); break;
      case 1: a.cvt_sw(src(), alu()); break;
      case 2: a.addf_s(src(), alu()); break;
      case 3: a.subf_s(src(), alu()); break;
      case 4: a.mulf_s(src(), alu()); break;
      case 5: a.divf_s(src(), alu()); break;
      case 6: a.cmpf_s(src(), alu()); break;
      default: a.trnc_sw(src(), alu()); break;
    }
  }

  // Cache on, off, a clear of some lines, a dump or a restore, each with the enable bit at random.
  void cache_control(V810Asm &a) {
    uint32_t enable = below(3) ? 2 : 0;
    uint32_t value;
    switch (below(5)) {
      case 0: value = 1 | below(128) << 20 | below(24) << 8 | enable; break;
      case 1: value = CACHE_IMAGE | 0x10 | enable; break;
      case 2: value = CACHE_IMAGE | 0x20 | enable; break;
      default: value = enable; break;
    }
    a.mov32(value, R23);
    a.ldsr(R23, SR_CHCW);
  }
};

// Exception handlers return past the faulting instruction: 2 bytes, or 4 for a floating-point one.
void exception_return(V810Asm &a, uint32_t vector, int32_t skip) {
  a.org(vector);
  if (skip) {
    a.stsr(SR_EIPC, R25);
    a.add_imm(skip, R25);
    a.ldsr(R25, SR_EIPC);
  }
  a.reti();
}

struct Outcome {
  uint32_t p_reg[32], s_reg[32], pc, dram_page;
  uint8_t halted;
  int32_t end;
  std::vector<uint8_t> ram;
  std::vector<int32_t> events;
  std::vector<Call> calls;
};

Outcome run_once(uint32_t seed, bool fast) {
  std::mt19937 setup(seed);
  bool in_rom = setup() % 3 == 0;
  uint32_t code = (in_rom ? ROM_CODE : RAM_CODE) - 2 * (setup() % (CODE_LEAD / 2));

  V810Asm a(code);
  Generator g{std::mt19937(seed * 7919u + 1)};
  for (int i = 0; i < PROGRAM_INSTRUCTIONS; i++) {
    a.label("L" + std::to_string(i));
    g.one(a, i);
  }
  for (int i = PROGRAM_INSTRUCTIONS; i <= PROGRAM_INSTRUCTIONS + 8; i++) a.label("L" + std::to_string(i));
  a.jr("L0");
  for (uint32_t level = 0; level < 16; level++) {
    a.org(0xFFFFFE00 + 16 * level);
    a.add_imm(1, R24);
    a.reti();
  }
  exception_return(a, 0xFFFFFF60, 4);
  exception_return(a, 0xFFFFFF80, 2);
  exception_return(a, 0xFFFFFF90, 2);
  exception_return(a, 0xFFFFFFA0, 0);
  exception_return(a, 0xFFFFFFB0, 0);
  exception_return(a, 0xFFFFFFD0, 0);

  bus_state.ram = ram.data();
  bus_state.bios = bios.data();
  bus_reset();
  std::memset(bus_state.BitCommandRegisters, 0, sizeof bus_state.BitCommandRegisters);
  std::memset(bus_state.BackupRAM, 0, sizeof bus_state.BackupRAM);
  std::memset(bus_state.ExBackupRAM, 0, sizeof bus_state.ExBackupRAM);
  std::mt19937 fill(seed);
  for (uint8_t &b : ram) b = uint8_t(fill());
  for (uint8_t &b : bios) b = uint8_t(fill());
  EXPECT_TRUE(a.link()) << a.error();
  for (const V810Asm::Chunk &c : a.chunks()) {
    uint8_t *to = c.base >= 0xFFF00000u ? &bios[c.base - 0xFFF00000u] : &ram[c.base];
    std::memcpy(to, c.data.data(), c.data.size());
  }

  v810_init();
  bus_install();
  v810_set_mem_read_handlers(logged_read<1, bus_read8>, logged_read<2, bus_read16>, logged_read<4, bus_read32>);
  v810_set_mem_write_handlers(logged_write<1, bus_write8>, logged_write<2, bus_write16>,
                              logged_write<4, bus_write32>);
  v810_set_io_read_handlers(logged_in<1, io_read8>, logged_in<2, io_read16>, nullptr);
  v810_set_io_write_handlers(logged_out<1, io_write8>, logged_out<2, io_write16>, nullptr);
  if (fast) bus_install_windows();
  if (setup() % 4 == 0) {  // RAM on a 16-bit bus: 32-bit accesses become two
    v810_set_read_bus32(0, false);
    v810_set_write_bus32(0, false);
  }
  v810_set_plain_loop(!fast);
  v810_reset();
  for (uint32_t r = 1; r < 16; r++) v810_set_pr(r, setup());
  for (uint32_t i = 0; i < 7; i++) v810_set_pr(16 + i, BASES[i]);
  v810_set_sr(5, 0);  // PSW: interrupts and exceptions taken normally
  v810_set_sr(24, setup() % 2 ? 2 : 0);
  v810_set_pc(code);
  calls.clear();
  script = EventScript{std::mt19937(seed ^ 0x5EED), {}, false};
  v810_timestamp = 0;
  v810_next_event_ts = 0;

  Outcome o;
  o.end = 0;
  while (!script.finished) o.end = v810_run(event);
  for (uint32_t r = 0; r < 32; r++) o.p_reg[r] = v810_get_pr(r);
  for (uint32_t r = 0; r < 32; r++) o.s_reg[r] = v810_get_sr(r);
  o.pc = v810_get_pc();
  o.halted = v810_get_halted();
  o.dram_page = bus_state.dram_page;
  o.ram.assign(ram.begin(), ram.begin() + BUS_RAM_SIZE);
  o.events = script.times;
  o.calls = calls;

  v810_set_plain_loop(false);
  bus_state.ram = nullptr;
  bus_state.bios = nullptr;
  v810_init();
  return o;
}

TEST(V810Differential, FastPathsMatchThePlainLoopOnRandomPrograms) {
  size_t fast_calls = 0, plain_calls = 0;
  for (uint32_t seed = 1; seed <= 40; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Outcome fast = run_once(seed, true);
    Outcome plain = run_once(seed, false);
    fast_calls += fast.calls.size();
    plain_calls += plain.calls.size();
    ASSERT_EQ(fast.end, plain.end);
    for (uint32_t r = 0; r < 32; r++) ASSERT_EQ(fast.p_reg[r], plain.p_reg[r]) << "r" << r;
    for (uint32_t r = 0; r < 32; r++) ASSERT_EQ(fast.s_reg[r], plain.s_reg[r]) << "system register " << r;
    ASSERT_EQ(fast.pc, plain.pc);
    ASSERT_EQ(fast.halted, plain.halted);
    ASSERT_EQ(fast.dram_page, plain.dram_page);
    ASSERT_EQ(fast.events, plain.events);
    ASSERT_TRUE(fast.ram == plain.ram) << "RAM differs";
    std::vector<Call> want = outside_windows(plain.calls), got = outside_windows(fast.calls);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++)
      ASSERT_EQ(got[i], want[i]) << "call " << i << ": " << got[i].kind << int(got[i].bytes) << " @" << std::hex
                                 << got[i].address << " t" << std::dec << got[i].ts << ", wanted "
                                 << want[i].kind << int(want[i].bytes) << " @" << std::hex << want[i].address
                                 << " t" << std::dec << want[i].ts;
  }
  // The windows took over most of the traffic.
  EXPECT_LT(fast_calls, plain_calls * 9 / 10);
}

}  // namespace
