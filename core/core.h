// The machine's face for the tools and the application: the core settings, booting, the frame,
// the state file and closing. Hosts include only this header and core/host.h.
#pragma once

#include <cstdint>

// The first controller port's device at the next boot or load: 0 gamepad, 1 mouse. Every boot
// writes it back as 0 or 1.
extern uint8_t port1_device;

// Once at program start: builds the CD sector tables and sets where the BIOS is looked for, a
// directory searched by the BIOS file names or a 1 MB image itself ("." when empty or absent).
void core_init(const char *bios_location);

// Settings; each keeps its value over power-ons and is read by the next boot.
void core_set_bios_mode(uint32_t mode);         // 0 PC-FX, 1 PC-FXGA, 2 Auto; anything else 0
void core_set_bios_patches(uint32_t patch_bits);  // bit 0 short intro, 1 English menus, 2 auto-launch
// The 3D chip is built at power-on only, so a change takes effect at the next boot.
void core_set_huc6273(bool on);
// CD-ROM speed 1 to 16 (0 becomes 1, above 16 becomes 16); the drive's rate is speed x 153,600
// bytes a second, at once and at every power-on.
void core_set_cdrom_speed(int32_t value);
int32_t core_cdrom_speed();
// Non-zero: seeks and plays report their status after the modelled seek time.
void core_set_seek_delay(uint8_t value);
bool core_seek_delay_enabled();

// Powers the machine on with no media and resets it; false when no suitable BIOS was found.
bool system_boot_bios();
// Emulates one video frame; the picture and sound reach the host through core/host.h.
void system_run_frame();
// The length in CPU cycles of the frame last emulated.
int32_t core_frame_cycles();
// Writes (load false) or reads (load true) a whole save state of the running machine.
bool state_file(const char *path, bool load);
// Takes the machine apart and closes its discs.
void system_close();

// For a host's message after a failed boot: what the file at a BIOS location holds. -1 when it
// cannot be read as a 1 MB image, else 0 an unknown image, 1 or 2 a PC-FX BIOS, 3 a PC-FXGA BIOS.
int core_bios_file_type(const char *path);
