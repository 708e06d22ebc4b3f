// PIO host file calls: the TRAP-vector file interface that HuEXE programs use.
#pragma once

#include <cstdint>

// Handles TRAP vectors 16 to 27 and returns true while the running program was loaded as a HuEXE
// (huexe_dir is set); false for every other vector and for any other program, whose TRAP then
// takes the CPU's trap exception.
bool pio_trap_hook(uint32_t vector);
// Performs one host call: arguments in r6, r7, r8, the result in r10, then returns to r31.
void pio_host_call(uint32_t vector);
// Closes every open host file and clears the last error code (power-on and close).
void pio_reset();
