// The machine's face for the tools and the application: the core settings, booting and loading
// media, soft reset, the frame, disc changes, the backup-memory file, the state file and closing.
// Hosts include only this header and core/host.h.
#pragma once

#include <cstdint>

// The first controller port's device at the next boot or load: 0 gamepad, 1 mouse. Every boot
// writes it back as 0 or 1.
extern uint8_t port1_device;

// Once at program start: builds the CD sector tables and sets where the BIOS is looked for, a
// directory searched by the BIOS file names or a 1 MB image itself ("." when empty or absent).
void core_init(const char *bios_location);

// Settings; each keeps its value over power-ons.
void core_set_bios_mode(uint32_t mode);           // 0 PC-FX, 1 PC-FXGA, 2 Auto; anything else 0
void core_set_bios_patches(uint32_t patch_bits);  // bit 0 short intro, 1 English menus, 2 auto-launch
// mode 0 Auto (the game table decides), 1 Off, 2 On; anything else 0. Reaches the SoundBox at once.
void core_set_adpcm_mode(uint32_t mode, uint8_t click_suppression);
// CD-ROM speed, held to 1..16; the drive's rate is speed x 153,600 bytes a second, at once and at
// every power-on.
void core_set_cdrom_speed(int32_t speed);
// Non-zero: seeks and plays report their status after the modelled seek time.
void core_set_seek_delay(uint8_t on);
// The 3D chip is built at power-on only, so a change takes effect at the next boot or load.
void core_set_huc6273(bool on);
int32_t core_cdrom_speed();
bool core_seek_delay_enabled();
// Whether the running machine has the 3D chip (the setting as it was at power-on).
bool core_huc6273_active();

// Powers the machine on with no media and resets it; false when no suitable BIOS was found.
bool system_boot_bios();
// Loads a disc image, an M3U list, a HuEXE program or the physical drive (by name and prefix), or
// boots the BIOS alone for an empty or absent path, and powers the machine on.
bool system_load_media(const char *path);
// Whether a media name names the physical drive ("cdrom:", "physcd:", "physical-cd:"); the disc
// layer's own test, on the machine's face so that hosts need no disc header.
bool cdif_is_physical_path(const char *name);
// The disc branch of system_load_media: the disc set, the game table, power-on.
bool system_load_disc(const char *path);
// Reloads the BIOS file from disc (kept as it was when it cannot be read) and resets.
void system_soft_reset();

// Emulates one video frame; the picture and sound reach the host through core/host.h.
void system_run_frame();
// The length in CPU cycles of the frame last emulated.
int32_t core_frame_cycles();

// Replaces the running disc set with the discs of another path (a disc change); true when a disc
// went in.
bool disclist_swap(const char *path);
// Puts disc `index` (0 the first) of the running set into the drive (a disc change).
bool disclist_select(uint32_t index);
// The number of discs in the running set; 0 without one.
uint32_t core_disc_count();

// The backup-memory file: the 32 KB internal memory followed by the 32 KB external one, no header.
// load: a file of any size fills the memories from its start (missing bytes keep their values);
// else the 65,536 bytes replace the file through a temporary file beside it. False when the file
// cannot be opened, read or written.
bool core_backup_ram_file(const char *path, bool load);

// Writes (load false) or reads (load true) a whole save state of the running machine.
bool state_file(const char *path, bool load);
// Takes the machine apart and closes its discs.
void system_close();

// For a host's message after a failed boot: what the file at a BIOS location holds. -1 when it
// cannot be read as a 1 MB image, else 0 an unknown image, 1 or 2 a PC-FX BIOS, 3 a PC-FXGA BIOS.
int core_bios_file_type(const char *path);

// The BIOS the running machine booted: where it was read from and what it was identified as
// (the same codes as core_bios_file_type; -1 with no machine).
const char *core_booted_bios_path();
int core_booted_bios_type();
// A line's worth of text for an identification code.
const char *core_bios_type_text(int type);
