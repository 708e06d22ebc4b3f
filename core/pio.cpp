// PIO host file calls. Placeholder until the HuEXE host calls land: no vector is handled.
#include "core/pio.h"

bool pio_trap_hook(uint32_t) { return false; }
void pio_reset() {}
