// The running machine: power-on, reset, close, the whole-machine state and the machine-wide flags.
#pragma once

#include <cstdint>
#include <string>

struct StateBuffer;
struct VdcState;
struct DiscSet;

extern VdcState *system_vdc[2];  // first and second VDC
extern bool huc6273_enabled;      // setting; copied into huc6273_active at power-on
extern bool huc6273_active;

// Inputs of the BIOS choice at power-on.
extern uint32_t bios_mode;     // BiosMode: 0 PC-FX, 1 PC-FXGA, 2 Auto
extern uint32_t game_flags;    // bit 1: prefer the PC-FXGA BIOS in Auto mode
extern bool huexe_boot;        // set only while power-on runs for a HuEXE load
// The directory of the loaded HuEXE file; empty for every other load. Its host file calls are
// served only while it is set, and only inside it.
extern std::string huexe_dir;
extern std::string system_bios_dir;  // where the BIOS is looked for; "." when empty

// The disc set whose discs the drive takes, and which of them is in it.
extern DiscSet *running_disc_set;
extern bool CD_TrayOpen;
extern int32_t CD_SelectedDisc;  // index in the running set, -1 none

bool system_power_on(DiscSet *discs);
// Puts the machine's devices into the event slots (done by every power-on).
void system_install_events();
void system_reset();
bool system_save_load(StateBuffer *stream, uint32_t load);
void system_vdc0_irq(int level);
void system_vdc1_irq(int level);
