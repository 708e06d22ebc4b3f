// The running machine. Placeholder until power-on, reset and close land: only the machine-wide flags.
#include "core/system.h"

VdcState *system_vdc[2];
bool huc6273_enabled = true;
bool huc6273_active = false;

bool system_power_on(DiscSet *) { return false; }
void system_reset() {}
void system_close() {}
bool system_save_load(StateBuffer *, uint32_t) { return false; }
void system_vdc0_irq(int) {}
void system_vdc1_irq(int) {}
