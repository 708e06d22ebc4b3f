// The core interface: the settings a host pushes, the BIOS boot and the set-up every boot ends with.
#include "core/core.h"

#include "cdrom/scsicd.h"
#include "core/bios.h"
#include "core/frame.h"
#include "core/memfile.h"
#include "core/port.h"
#include "core/system.h"
#include "disc/sector.h"
#include "sound/sbox.h"
#include "video/vce.h"

constexpr uint32_t SOUND_OUTPUT_RATE_HZ = 44100;
constexpr uint32_t GAME_FLAG_PREFER_PCFXGA = 2;
constexpr uint32_t BIOS_PATCH_MASK = BIOS_PATCH_SHORT_INTRO | BIOS_PATCH_ENGLISH_MENUS |
                                     BIOS_PATCH_AUTO_LAUNCH_CD;
constexpr int PORT_CODE_GAMEPAD = 0;
constexpr int PORT_CODE_MOUSE = 1;

uint8_t port1_device = 0;

void core_init(const char *bios_location) {
  sector_init();
  system_bios_dir = bios_location && *bios_location ? bios_location : ".";
}

void core_set_bios_mode(uint32_t mode) {
  bios_mode = mode == BIOS_MODE_PCFXGA || mode == BIOS_MODE_AUTO ? mode : BIOS_MODE_PCFX;
}

void core_set_bios_patches(uint32_t patch_bits) { bios_patch_bits = patch_bits & BIOS_PATCH_MASK; }

void core_set_huc6273(bool on) { huc6273_enabled = on; }

static int32_t cdrom_speed = 2;
static bool cdrom_seek_delay = true;

void core_set_cdrom_speed(int32_t value) {
  if (value == 0) value = 1;
  if (value > 16) value = 16;
  cdrom_speed = value;
  scsicd_set_transfer_rate(uint32_t(cdrom_speed < 1 ? 1 : cdrom_speed) * SCSICD_RATE_PER_SPEED);
}

int32_t core_cdrom_speed() { return cdrom_speed; }
void core_set_seek_delay(uint8_t value) { cdrom_seek_delay = value != 0; }
bool core_seek_delay_enabled() { return cdrom_seek_delay; }

// Port 0 takes the mouse when port1_device says so, port 1 always the pad; the host input of both
// starts cleared.
static void core_set_up_ports() {
  port_host_choice[0] = port1_device == 1 ? 1 : 0;
  port_host_choice[1] = 0;
  port1_device = port_host_choice[0];
  for (int port = 0; port < 2; port++) {
    pad_host_word[port] = 0;
    mouse_host_input[port] = MouseHostInput{};
    if (port_host_choice[port])
      port_set_device(port, PORT_CODE_MOUSE, &mouse_host_input[port]);
    else
      port_set_device(port, PORT_CODE_GAMEPAD, &pad_host_word[port]);
  }
}

// What every successful boot and load ends with.
static void core_finish_boot() {
  core_set_up_ports();
  vce_build_color_tables();
  sbox_set_output_rate(SOUND_OUTPUT_RATE_HZ);
}

bool system_boot_bios() {
  game_flags = bios_mode == BIOS_MODE_PCFXGA ? GAME_FLAG_PREFER_PCFXGA : 0;
  running_disc_set = nullptr;
  CD_TrayOpen = false;
  CD_SelectedDisc = -1;
  system_cancel_pending_huexe();
  huexe_boot = false;
  huexe_dir.clear();
  if (!system_power_on(nullptr)) return false;
  system_reset();
  core_finish_boot();
  return true;
}

int32_t core_frame_cycles() { return frame_last_cycles; }

int core_bios_file_type(const char *path) {
  BiosType type = BIOS_UNKNOWN;
  MemFile *file = bios_load_path(path, &type);
  const bool readable = file != nullptr;
  memfile_free(file);
  bios_clear_record();
  return readable ? int(type) : -1;
}
