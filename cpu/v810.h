// NEC V810 CPU: the interpreter's public face (state set-up, bus handlers, run loop).
#pragma once

#include <cstdint>

struct StateBuffer;

// Memory and I/O handlers take the run loop's time counter by reference and add their waits.
using BusReadHandler = uint32_t (*)(int32_t &timestamp, uint32_t address);
using BusWriteHandler = void (*)(int32_t &timestamp, uint32_t address, uint32_t value);
// Brings the machine up to the given time and returns the time of the next event.
using V810EventHandler = int32_t (*)(int32_t timestamp);
// Returns true when it has handled TRAP vector (0-31).
using V810TrapHook = bool (*)(uint32_t vector);

struct V810BusHandlers {
  BusReadHandler mem_read8, mem_read16, mem_read32;
  BusWriteHandler mem_write8, mem_write16, mem_write32;
  BusReadHandler io_in8, io_in16, io_in32;     // io_in32 may be null
  BusWriteHandler io_out8, io_out16, io_out32;  // io_out32 may be null
};

extern int32_t v810_timestamp;      // CPU cycles within the frame
extern int32_t v810_next_event_ts;  // when the CPU next calls the event handler

bool v810_init();
void v810_reset();
uint8_t *v810_map_memory(const uint32_t *addresses, uint32_t size, uint32_t count);
void v810_kill();

void v810_set_read_bus32(uint8_t top_byte, bool one_access);
void v810_set_write_bus32(uint8_t top_byte, bool one_access);
void v810_set_mem_read_handlers(BusReadHandler read8, BusReadHandler read16, BusReadHandler read32);
void v810_set_mem_write_handlers(BusWriteHandler write8, BusWriteHandler write16,
                                 BusWriteHandler write32);
void v810_set_io_read_handlers(BusReadHandler in8, BusReadHandler in16, BusReadHandler in32);
void v810_set_io_write_handlers(BusWriteHandler out8, BusWriteHandler out16,
                                BusWriteHandler out32);
void v810_set_trap_hook(V810TrapHook hook);

// Memory windows: the run loop reads and writes RAM at guest 0 (size bytes, a power of two) and reads
// ROM at start straight from host memory, with the costs the bus's handlers would charge: for RAM the
// page rule on the bus's page register (the page is address & page_mask; a change costs
// page_miss_cycles; a null register means no rule), for ROM read_cycles per access. Installing memory
// handlers empties both windows, so the bus registers them after its handlers.
void v810_set_ram_window(uint8_t *ram, uint32_t size, uint32_t *dram_page, uint32_t page_mask,
                         int32_t page_miss_cycles);
void v810_set_rom_window(uint8_t *rom, uint32_t start, uint32_t size, int32_t read_cycles);
// With plain set, every instruction runs through the general loop and every access through the
// handlers, for tests that compare the two.
void v810_set_plain_loop(bool plain);

void v810_set_int(int32_t level);
void v810_set_pc(uint32_t pc);
uint32_t v810_get_pr(uint32_t n);
void v810_set_pr(uint32_t n, uint32_t value);

bool v810_save_load(StateBuffer *stream, uint32_t load);

int32_t v810_run(V810EventHandler event_handler);
void v810_exit();
void v810_exception(uint32_t handler, uint16_t code);

// Inspection and set-up between instructions, for tests and debugging.
uint32_t v810_get_pc();
uint32_t v810_get_sr(uint32_t n);
// Writes system register n as stored, without LDSR's masks or commands; PSW re-runs the interrupt test.
void v810_set_sr(uint32_t n, uint32_t value);
uint8_t v810_get_halted();
bool v810_interrupt_is_pending();
bool v810_bstr_is_suspended();
bool v810_get_read_bus32(uint8_t top_byte);
bool v810_get_write_bus32(uint8_t top_byte);
