// The core interface: the settings a host pushes, booting and loading media, soft reset, the
// backup-memory file and the set-up every boot ends with.
#include "core/core.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cdrom/scsicd.h"
#include "core/bios.h"
#include "core/bus.h"
#include "core/discset.h"
#include "core/events.h"
#include "core/frame.h"
#include "core/gametable.h"
#include "core/huexe.h"
#include "core/md5.h"
#include "core/memfile.h"
#include "core/port.h"
#include "core/system.h"
#include "cpu/v810.h"
#include "disc/cdif.h"
#include "disc/disc_file.h"
#include "disc/sector.h"
#include "sound/sbox.h"
#include "video/vce.h"

namespace {

constexpr uint32_t SOUND_OUTPUT_RATE_HZ = 44100;
constexpr uint32_t BIOS_PATCH_MASK =
    BIOS_PATCH_SHORT_INTRO | BIOS_PATCH_ENGLISH_MENUS | BIOS_PATCH_AUTO_LAUNCH_CD;
constexpr int PORT_CODE_GAMEPAD = 0;
constexpr int PORT_CODE_MOUSE = 1;

enum AdpcmBuggyMode : uint32_t { ADPCM_AUTO = 0, ADPCM_OFF = 1, ADPCM_ON = 2 };
constexpr int32_t CDROM_SPEED_MIN = 1;
constexpr int32_t CDROM_SPEED_MAX = 16;
constexpr int32_t CDROM_SPEED_DEFAULT = 2;

// The HuEXE start on a PC-FXGA BIOS waits this many frames for the BIOS to come up.
constexpr int32_t HUEXE_PCFXGA_DELAY_FRAMES = 120;
constexpr uint32_t HUEXE_STACK_POINTER = 0xE00;  // r3 at a HuEXE start
constexpr const char *MIRACULUM_TITLE = "Miraculum: The Last Revelation";

constexpr uint32_t BACKUP_FILE_BYTES = 2 * BUS_BACKUP_SIZE;

// Settings; they keep their values over power-ons.
uint32_t adpcm_buggy_mode = ADPCM_AUTO;
bool adpcm_click_suppression = true;
int32_t cdrom_speed = CDROM_SPEED_DEFAULT;
bool cdrom_seek_delay = true;

// Set when the game table names the one title that needs the faulty ADPCM codec in Auto mode.
bool game_adpcm_auto = false;

// The disc set of the running machine; running_disc_set points here while a disc set runs.
DiscSet core_disc_set;

bool adpcm_effective_buggy() {
  if (adpcm_buggy_mode == ADPCM_ON) return true;
  if (adpcm_buggy_mode == ADPCM_OFF) return false;
  return game_adpcm_auto;
}

void core_push_adpcm_options() {
  sbox_set_adpcm_options(adpcm_effective_buggy(), adpcm_click_suppression);
}

// Port 0 takes the mouse when port1_device says so, port 1 always the pad; the host input of both
// starts cleared.
void core_set_up_ports() {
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

// What every successful boot and load ends with. The SoundBox is given the ADPCM options again,
// since a power-on builds it anew.
void core_finish_boot() {
  core_set_up_ports();
  vce_build_color_tables();
  sbox_set_output_rate(SOUND_OUTPUT_RATE_HZ);
  core_push_adpcm_options();
}

// Takes the previous machine apart and closes the discs of the set that ran last, so that the
// drive never holds a closed disc; a boot or load starts from no machine and no set at all.
void core_drop_disc_set() {
  system_close();
  disclist_close(&core_disc_set);
  running_disc_set = nullptr;
  CD_TrayOpen = false;
  CD_SelectedDisc = -1;
}

bool name_ends_with(const char *name, size_t length, const char *ending) {
  size_t n = std::strlen(ending);
  return length >= n && strcasecmp(name + length - n, ending) == 0;
}

// The directory of a HuEXE file, which its host file calls are resolved against: up to the last
// '/' or '\\', "." without one, the separator alone when it is the first character.
std::string huexe_directory_of(const char *path) {
  const std::string p = path;
  size_t sep = p.find_last_of("/\\");
  if (sep == std::string::npos) return ".";
  if (sep == 0) return p.substr(0, 1);
  return p.substr(0, sep);
}

bool core_load_huexe(const char *path) {
  huexe_dir = huexe_directory_of(path);
  game_flags = GAME_FLAG_PREFER_PCFXGA;
  game_adpcm_auto = false;
  core_drop_disc_set();
  system_cancel_pending_huexe();
  huexe_boot = true;
  const bool powered = system_power_on(nullptr);
  huexe_boot = false;
  if (!powered) return false;
  MemFile *file = memfile_load(path);
  if (!file) return false;
  system_reset();
  const uint32_t size = file->size > UINT32_MAX ? UINT32_MAX : uint32_t(file->size);
  uint32_t entry = 0;
  bool ok = huexe_load(file->data, size, &entry);
  if (ok && bios_type == BIOS_PCFXGA) {
    // The PC-FXGA BIOS must come up first; the program is loaded again and started later.
    std::memset(bus_state.ram, 0, BUS_RAM_SIZE);
    uint8_t *copy = static_cast<uint8_t *>(std::malloc(size ? size : 1));
    ok = copy != nullptr;
    if (ok) {
      std::memcpy(copy, file->data, size);
      pending_huexe.image = copy;
      pending_huexe.size = size;
      pending_huexe.entry = entry;
      pending_huexe.countdown = HUEXE_PCFXGA_DELAY_FRAMES;
      pending_huexe.pending = true;
    }
  } else if (ok) {
    v810_set_pc(entry & ~1u);
    v810_set_pr(3, HUEXE_STACK_POINTER);
  }
  memfile_free(file);
  if (!ok) return false;
  events_sync_all(v810_timestamp);
  return true;
}

}  // namespace

uint8_t port1_device = 0;

void core_init(const char *bios_location) {
  sector_init();
  system_bios_dir = bios_location && *bios_location ? bios_location : ".";
}

void core_set_bios_mode(uint32_t mode) {
  bios_mode = mode == BIOS_MODE_PCFXGA || mode == BIOS_MODE_AUTO ? mode : BIOS_MODE_PCFX;
}

void core_set_bios_patches(uint32_t patch_bits) { bios_patch_bits = patch_bits & BIOS_PATCH_MASK; }

void core_set_adpcm_mode(uint32_t mode, uint8_t click_suppression) {
  adpcm_buggy_mode = mode <= ADPCM_ON ? mode : ADPCM_AUTO;
  adpcm_click_suppression = click_suppression != 0;
  core_push_adpcm_options();
}

void core_set_cdrom_speed(int32_t speed) {
  cdrom_speed = speed < CDROM_SPEED_MIN   ? CDROM_SPEED_MIN
                : speed > CDROM_SPEED_MAX ? CDROM_SPEED_MAX
                                          : speed;
  scsicd_set_transfer_rate(uint32_t(cdrom_speed) * SCSICD_RATE_PER_SPEED);
}

void core_set_seek_delay(uint8_t on) { cdrom_seek_delay = on != 0; }

void core_set_huc6273(bool on) { huc6273_enabled = on; }

int32_t core_cdrom_speed() { return cdrom_speed; }
bool core_seek_delay_enabled() { return cdrom_seek_delay; }
bool core_huc6273_active() { return huc6273_active; }

bool system_boot_bios() {
  game_flags = bios_mode == BIOS_MODE_PCFXGA ? GAME_FLAG_PREFER_PCFXGA : 0;
  game_adpcm_auto = false;
  huexe_dir.clear();
  core_drop_disc_set();
  system_cancel_pending_huexe();
  huexe_boot = false;
  huexe_dir.clear();
  if (!system_power_on(nullptr)) return false;
  system_reset();
  core_finish_boot();
  return true;
}

bool system_load_disc(const char *path) {
  huexe_dir.clear();
  system_cancel_pending_huexe();
  core_drop_disc_set();
  game_flags = 0;
  game_adpcm_auto = false;
  if (!disclist_open(path, &core_disc_set)) {
    core_drop_disc_set();
    return false;
  }
  core_push_adpcm_options();
  running_disc_set = &core_disc_set;
  if (const GameTableEntry *game = gametable_match(&core_disc_set)) {
    game_flags = game->flags;
    game_adpcm_auto = std::strcmp(game->title, MIRACULUM_TITLE) == 0;
    core_push_adpcm_options();
  }
  if (!system_power_on(&core_disc_set)) {
    core_drop_disc_set();
    return false;
  }
  system_reset();
  return true;
}

bool system_load_media(const char *path) {
  if (!path || !*path) return system_boot_bios();
  const size_t length = std::strlen(path);
  bool ok;
  if (cdif_is_physical_path(path)) {
    ok = system_load_disc(path);
  } else if (length <= 4) {
    if (length != 4 || !name_ends_with(path, length, ".ex")) return false;
    ok = core_load_huexe(path);
  } else {
    static const char *const DISC_ENDINGS[] = {".cue", ".ccd", ".chd", ".toc",
                                               ".m3u", ".bin", ".iso", ".img"};
    bool is_disc = false;
    for (const char *ending : DISC_ENDINGS) is_disc = is_disc || name_ends_with(path, length, ending);
    if (is_disc)
      ok = system_load_disc(path);
    else if (name_ends_with(path, length, ".ex") || name_ends_with(path, length, ".exe"))
      ok = core_load_huexe(path);
    else
      return false;
  }
  if (!ok) return false;
  core_finish_boot();
  return true;
}

void system_soft_reset() {
  if (bus_state.bios && !bios_last_path.empty()) {
    MemFile *file = memfile_load(bios_last_path.c_str(), BIOS_IMAGE_SIZE);
    if (file && file->size == BIOS_IMAGE_SIZE) {
      char hex[33];
      bios_type = bios_identify(file->data, hex);
      std::memcpy(bios_last_md5, hex, sizeof hex);
      std::memcpy(bus_state.bios, file->data, BUS_BIOS_SIZE);
      bios_apply_patches();
    }
    memfile_free(file);
  }
  system_reset();
}

uint32_t core_disc_count() { return running_disc_set ? running_disc_set->count : 0; }

bool core_backup_ram_file(const char *path, bool load) {
  if (!path || !*path) return false;
  if (!load) {
    uint8_t bytes[BACKUP_FILE_BYTES];
    std::memcpy(bytes, bus_state.BackupRAM, BUS_BACKUP_SIZE);
    std::memcpy(bytes + BUS_BACKUP_SIZE, bus_state.ExBackupRAM, BUS_BACKUP_SIZE);
    return memfile_write_atomic(path, bytes, sizeof bytes);
  }
  int fd = disc_file_open(path);
  if (fd < 0) return false;
  const int64_t size = disc_file_size(fd);
  uint8_t bytes[BACKUP_FILE_BYTES];
  const uint64_t wanted = size < 0 ? 0 : size < int64_t(BACKUP_FILE_BYTES) ? uint64_t(size)
                                                                           : BACKUP_FILE_BYTES;
  const bool ok = size >= 0 && disc_file_read_at(fd, bytes, wanted, 0);
  close(fd);
  if (!ok) return false;
  const uint64_t internal = wanted < BUS_BACKUP_SIZE ? wanted : BUS_BACKUP_SIZE;
  std::memcpy(bus_state.BackupRAM, bytes, internal);
  if (wanted > BUS_BACKUP_SIZE)
    std::memcpy(bus_state.ExBackupRAM, bytes + BUS_BACKUP_SIZE, wanted - BUS_BACKUP_SIZE);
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

const char *core_booted_bios_path() { return bus_state.bios ? bios_last_path.c_str() : ""; }

int core_booted_bios_type() { return bus_state.bios ? int(bios_type) : -1; }

const char *core_bios_type_text(int type) {
  switch (type) {
    case BIOS_PCFX_1: return "recognised as the first known PC-FX BIOS (MD5 08e36edbea28a017f79f8d4f7ff9b6d7)";
    case BIOS_PCFX_2: return "recognised as the second known PC-FX BIOS (MD5 e2fb7c7220e3a7838c2dd7e401a7f3d8)";
    case BIOS_PCFXGA: return "recognised as the PC-FXGA BIOS (MD5 5885bc9a64bf80d4530b9b9b978ff587)";
    case BIOS_UNKNOWN: return "not a known BIOS image: run as it is, unpatched";
    default: return "not a readable 1 MB BIOS image";
  }
}
