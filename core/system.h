// The running machine: power-on, reset, close, the whole-machine state and the machine-wide flags.
#pragma once

#include <cstdint>

struct StateBuffer;
struct VdcState;
struct DiscSet;

extern VdcState *system_vdc[2];  // first and second VDC
extern bool huc6273_enabled;      // setting; copied into huc6273_active at power-on
extern bool huc6273_active;

bool system_power_on(DiscSet *discs);
void system_reset();
void system_close();
bool system_save_load(StateBuffer *stream, uint32_t load);
void system_vdc0_irq(int level);
void system_vdc1_irq(int level);
