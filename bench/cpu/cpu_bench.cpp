// V810 interpreter throughput: a mixed integer loop through a zero-wait bus and through the machine's
// own bus, with the instruction cache off and on, and a 64 KB bit-string copy (MOVBSU).
#include <benchmark/benchmark.h>

#include <climits>
#include <cstring>
#include <vector>

#include "core/bus.h"
#include "cpu/v810.h"
#include "tests/support/v810_asm.h"

namespace {

// Measures how fast the V810 interpreter runs guest code, using an assembled loop and one long
// bit-string copy. Each benchmark installs a bus, writes machine code into ram at CODE, resets the
// CPU and calls v810_run until slice_end stops it. Work done is read back from guest registers: r4
// counts passes of the loop, and r29 shows how far the copy got. The ram vector and the v810_
// globals are shared by the benchmarks, so each one sets up its bus, code and registers afresh.
constexpr uint32_t RAM_SIZE = 0x200000;
constexpr uint32_t CODE = 0x1000;
constexpr uint32_t DATA = 0x8000;
constexpr int32_t SLICE_CYCLES = 1000000;  // cycles per v810_run call
constexpr int LOOP_INSTRUCTIONS = 12;      // instructions per pass of the mixed loop

std::vector<uint8_t> ram(RAM_SIZE + 1024);

// RAM_SIZE is a power of two, so the mask wraps any address into ram: 0x200010 reads offset 0x10.
// These handlers leave the int32_t argument untouched and so add no wait cycles.
uint32_t zr8(int32_t &, uint32_t a) { return ram[a & (RAM_SIZE - 1)]; }
uint32_t zr16(int32_t &, uint32_t a) {
  uint16_t v;
  // The mask also clears bit 0, so an access at 0x1003 uses the halfword at 0x1002.
  std::memcpy(&v, &ram[a & (RAM_SIZE - 2)], 2);
  return v;
}
uint32_t zr32(int32_t &, uint32_t a) {
  uint32_t v;
  std::memcpy(&v, &ram[a & (RAM_SIZE - 4)], 4);
  return v;
}
void zw8(int32_t &, uint32_t a, uint32_t v) { ram[a & (RAM_SIZE - 1)] = uint8_t(v); }
void zw16(int32_t &, uint32_t a, uint32_t v) {
  uint16_t h = uint16_t(v);
  std::memcpy(&ram[a & (RAM_SIZE - 2)], &h, 2);
}
void zw32(int32_t &, uint32_t a, uint32_t v) { std::memcpy(&ram[a & (RAM_SIZE - 4)], &v, 4); }
uint32_t zin(int32_t &, uint32_t) { return 0; }
void zout(int32_t &, uint32_t, uint32_t) {}

// Called by v810_run when the time in v810_next_event_ts is reached; v810_exit makes the run
// return.
int32_t slice_end(int32_t) {
  v810_exit();
  return INT_MAX;
}

// The mixed loop: loads, stores, ALU work, a compare and two branches per pass; r4 counts passes.
void assemble_mixed_loop(bool cache_on) {
  V810Asm a(CODE);
  if (cache_on) {
    a.mov32(2, R1);
    a.ldsr(R1, SR_CHCW);
  }
  a.mov32(DATA, R10);
  a.mov_imm(0, R4);
  a.label("loop");
  a.ld_w(0, R10, R2);       // 1
  a.add(R2, R3);            // 2
  a.shl_imm(1, R3);         // 3
  a.xor_(R4, R3);           // 4
  a.st_w(R3, 4, R10);       // 5
  a.add_imm(1, R4);         // 6
  // r5 is the low byte of the pass count, so the branch falls through to the extra load only when
  // r4 is a multiple of 256. LOOP_INSTRUCTIONS leaves that load out, an error of one instruction
  // in 3072.
  a.andi(0xFF, R4, R5);     // 7
  a.cmp_imm(0, R5);         // 8
  a.bne("skip");            // 9
  a.ld_b(8, R10, R6);       //    (taken once in 256 passes)
  a.label("skip");
  a.movea(1, R6, R6);       // 10
  a.or_(R6, R7);            // 11
  a.br("loop");             // 12
  std::vector<uint8_t> code = a.bytes();
  std::memcpy(&ram[CODE], code.data(), code.size());
}

void reset_cpu_at_code() {
  v810_reset();
  // The start address is set after the reset, which would otherwise replace it.
  v810_set_pc(CODE);
  v810_timestamp = 0;
  v810_next_event_ts = SLICE_CYCLES;
}

void install_zero_wait_bus() {
  v810_init();
  v810_set_mem_read_handlers(zr8, zr16, zr32);
  v810_set_mem_write_handlers(zw8, zw16, zw32);
  v810_set_io_read_handlers(zin, zin, nullptr);
  v810_set_io_write_handlers(zout, zout, nullptr);
  for (int top = 0; top < 256; top++) {
    v810_set_read_bus32(uint8_t(top), true);
    v810_set_write_bus32(uint8_t(top), true);
  }
  // The same memory as a window, without waits or a page rule, as a machine's bus would register it.
  v810_set_ram_window(ram.data(), RAM_SIZE, nullptr, 0, 0);
}

std::vector<uint8_t> bios(BUS_BIOS_SIZE + 1024);

void install_machine_bus() {
  v810_init();
  bus_state.ram = ram.data();
  bus_state.bios = bios.data();
  bus_install();
  bus_reset();
}

void run_mixed_loop(benchmark::State &state, bool machine_bus, bool cache_on) {
  if (machine_bus)
    install_machine_bus();
  else
    install_zero_wait_bus();
  assemble_mixed_loop(cache_on);
  reset_cpu_at_code();
  int64_t instructions = 0, cycles = 0;
  for (auto _ : state) {
    // r4 is not cleared between slices, as the guest loop carries on where it stopped; the
    // difference gives the passes of this slice.
    uint32_t passes_before = v810_get_pr(4);
    // Starting each slice at zero lets the end time serve as the slice's cycle count.
    v810_timestamp = 0;
    v810_next_event_ts = SLICE_CYCLES;
    int32_t end = v810_run(slice_end);
    instructions += int64_t(v810_get_pr(4) - passes_before) * LOOP_INSTRUCTIONS;
    cycles += end;
  }
  state.counters["guest_instr_per_s"] = benchmark::Counter(double(instructions), benchmark::Counter::kIsRate);
  state.counters["guest_cycles_per_s"] = benchmark::Counter(double(cycles), benchmark::Counter::kIsRate);
  state.SetItemsProcessed(instructions);
}

void BM_MixedLoopZeroWait(benchmark::State &state) { run_mixed_loop(state, false, false); }
void BM_MixedLoopZeroWaitCacheOn(benchmark::State &state) { run_mixed_loop(state, false, true); }
void BM_MixedLoopMachineBus(benchmark::State &state) { run_mixed_loop(state, true, false); }
void BM_MixedLoopMachineBusCacheOn(benchmark::State &state) { run_mixed_loop(state, true, true); }

// MOVBSU of 64 KB from SRC to DST through the zero-wait bus, then HALT.
void BM_BitStringCopy64K(benchmark::State &state) {
  constexpr uint32_t SRC = 0x40000, DST = 0x80000, BYTES = 0x10000;
  install_zero_wait_bus();
  V810Asm a(CODE);
  a.movbsu();
  a.halt();
  std::vector<uint8_t> code = a.bytes();
  std::memcpy(&ram[CODE], code.data(), code.size());
  for (uint32_t i = 0; i < BYTES; i++) ram[SRC + i] = uint8_t(i * 7);
  int64_t cycles = 0;
  for (auto _ : state) {
    v810_reset();
    v810_set_pc(CODE);
    // A destination offset of 3 bits against a source offset of 0 means that the copied words have
    // to be shifted.
    v810_set_pr(26, 3);
    v810_set_pr(27, 0);
    v810_set_pr(28, BYTES * 8);
    v810_set_pr(29, DST);
    v810_set_pr(30, SRC);
    v810_timestamp = 0;
    v810_next_event_ts = INT_MAX;
    v810_run(slice_end);
    // Cycles are worked out from the distance r29 moved, at 6 a word: 0x10000 / 4 * 6 = 98,304 for
    // a full copy.
    cycles += int64_t(v810_get_pr(29) - DST) / 4 * 6;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * BYTES);
  state.counters["guest_cycles_per_s"] = benchmark::Counter(double(cycles), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_MixedLoopZeroWait);
BENCHMARK(BM_MixedLoopZeroWaitCacheOn);
BENCHMARK(BM_MixedLoopMachineBus);
BENCHMARK(BM_MixedLoopMachineBusCacheOn);
BENCHMARK(BM_BitStringCopy64K);

}  // namespace

BENCHMARK_MAIN();
