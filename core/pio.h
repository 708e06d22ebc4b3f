// PIO host file calls: the TRAP-vector file interface that HuEXE programs use.
#pragma once

#include <cstdint>

// Handles TRAP vectors 16 to 27 and returns true; false for every other vector.
bool pio_trap_hook(uint32_t vector);
// Closes every open host file and clears the last error code (power-on).
void pio_reset();
