// The running machine: power-on, reset, close, the whole-machine state and the machine-wide flags.
#include "core/system.h"

#include <cstring>

#include "cdrom/scsicd.h"
#include "core/bios.h"
#include "core/bus.h"
#include "core/core.h"
#include "core/discset.h"
#include "core/events.h"
#include "core/irq.h"
#include "core/memfile.h"
#include "core/pio.h"
#include "core/port.h"
#include "core/state.h"
#include "core/timer.h"
#include "cpu/v810.h"
#include "disc/cdif.h"
#include "gpu3d/huc6273.h"
#include "sound/sbox.h"
#include "video/king.h"
#include "video/rainbow.h"
#include "video/vdc.h"

constexpr uint32_t RAM_ADDRESS = 0x00000000;
constexpr uint32_t BIOS_ADDRESS = 0xFFF00000;
constexpr int32_t VDC_VRAM_WORDS = 65536;

VdcState *system_vdc[2];
bool huc6273_enabled = true;
bool huc6273_active = false;

uint32_t bios_mode = 0;
uint32_t game_flags = 0;
bool huexe_boot = false;
std::string huexe_dir;
std::string system_bios_dir;

DiscSet *running_disc_set = nullptr;
bool CD_TrayOpen = false;
int32_t CD_SelectedDisc = -1;

// Host-only: which parts of the machine exist, so that a power-on that fails half-way and a
// close both take apart exactly what was built.
static struct {
  bool cpu_memory;
  bool sbox;
  bool rainbow;
  bool ports;
  bool king;
} built;

// The console's own header of a formatted backup memory; the internal memory is "PCFXSram", a
// memory card "PCFXCard".
static const uint8_t BACKUP_HEADER_COMMON[32] = {
    0x24, 0x8A, 0xDF, 'P',  'C',  'F',  'X',  0,    0,    0,    0,    0x80, 0x00, 0x01, 0x01, 0x00,
    0x01, 0x40, 0x00, 0x00, 0x01, 0xF9, 0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
static const uint8_t BACKUP_FAT_START[3] = {0xF9, 0xFF, 0xFF};  // at offset 128

static void format_backup_memory(uint8_t *memory, const char *kind) {
  std::memset(memory, 0, BUS_BACKUP_SIZE);
  std::memcpy(memory, BACKUP_HEADER_COMMON, sizeof BACKUP_HEADER_COMMON);
  std::memcpy(memory + 7, kind, 4);
  std::memcpy(memory + 128, BACKUP_FAT_START, sizeof BACKUP_FAT_START);
}

// Takes the machine apart in the order the close path gives: VDCs, ports, the 3D chip's flag, the
// drive's disc, the running disc set (only when closing), RAINBOW, KING, SoundBox, CPU memory.
static void system_free_devices(bool close_discs) {
  for (VdcState *&vdc : system_vdc) {
    if (vdc) vdc_free(vdc);
    vdc = nullptr;
  }
  if (built.ports) port_close();
  huc6273_active = false;
  if (built.king) scsicd_set_disc(true, nullptr, true);
  if (close_discs) {
    if (running_disc_set) {
      for (uint32_t i = 0; i < running_disc_set->count && i < DISCSET_MAX_DISCS; i++) {
        cdif_close(running_disc_set->discs[i]);
        running_disc_set->discs[i] = nullptr;
      }
      running_disc_set->count = 0;
    }
    running_disc_set = nullptr;
    CD_TrayOpen = false;
    CD_SelectedDisc = -1;
  }
  if (built.rainbow) rainbow_close();
  if (built.king) king_close();
  if (built.sbox) sbox_close();
  if (built.cpu_memory) v810_kill();
  bus_state.ram = nullptr;
  bus_state.bios = nullptr;
  built = {};
}

// Takes apart a power-on that failed; the caller keeps the disc set it handed in.
static bool system_power_on_failed() {
  system_free_devices(false);
  return false;
}

void system_install_events() {
  events_update_fn[EVENT_PORTS] = port_update;
  events_update_fn[EVENT_TIMER] = timer_update;
  events_update_fn[EVENT_KING] = king_scheduled_update;
  events_update_fn[EVENT_SBOX] = sbox_update;
}

bool system_power_on(DiscSet *discs) {
  // A machine still standing is taken apart first, so nothing it holds is lost.
  system_free_devices(false);
  bios_clear_record();
  MemFile *image = bios_choose(system_bios_dir.c_str(), bios_mode,
                               huexe_boot || (game_flags & 2) != 0);
  if (!image) return false;

  huc6273_active = huc6273_enabled;
  built.cpu_memory = true;
  if (!v810_init()) {
    memfile_free(image);
    return system_power_on_failed();
  }
  v810_set_trap_hook(pio_trap_hook);
  pio_reset();

  const uint32_t ram_address = RAM_ADDRESS, bios_address = BIOS_ADDRESS;
  bus_state.ram = v810_map_memory(&ram_address, BUS_RAM_SIZE, 1);
  bus_state.bios = bus_state.ram ? v810_map_memory(&bios_address, BUS_BIOS_SIZE, 1) : nullptr;
  if (!bus_state.ram || !bus_state.bios) {
    memfile_free(image);
    return system_power_on_failed();
  }
  std::memcpy(bus_state.bios, image->data, BUS_BIOS_SIZE);
  bios_apply_patches();
  memfile_free(image);

  for (int i = 0; i < 2; i++) {
    system_vdc[i] = vdc_create(false, VDC_VRAM_WORDS);
    if (!system_vdc[i]) return system_power_on_failed();
  }
  vdc_set_irq_hook(system_vdc[0], system_vdc0_irq);
  vdc_set_irq_hook(system_vdc[1], system_vdc1_irq);

  built.sbox = true;
  if (!sbox_init()) return system_power_on_failed();
  built.rainbow = true;
  if (!rainbow_init(false)) return system_power_on_failed();
  built.ports = true;
  port_init();
  timer_init();
  if (huc6273_active && !huc6273_init()) return system_power_on_failed();
  built.king = true;
  if (!king_init(system_vdc, huc6273_active ? huc6273_mix_front_line : nullptr))
    return system_power_on_failed();

  CD_TrayOpen = false;
  CD_SelectedDisc = discs && discs->count > 0 ? 0 : -1;
  scsicd_set_disc(true, nullptr, true);
  scsicd_set_disc(false, CD_SelectedDisc == 0 ? discs->discs[0] : nullptr, true);

  format_backup_memory(bus_state.BackupRAM, "Sram");
  format_backup_memory(bus_state.ExBackupRAM, "Card");
  // The bit-command registers come up clear; unlike the rest of the bus they survive a reset.
  std::memset(bus_state.BitCommandRegisters, 0, sizeof bus_state.BitCommandRegisters);
  bus_install();
  system_install_events();
  return true;
}

void system_reset() {
  if (!bus_state.ram) return;  // no machine
  const int32_t ts = v810_timestamp;
  events_sync_all(ts);
  for (int slot = 0; slot < EVENT_SLOT_COUNT; slot++) events_slot_time[slot] = EVENT_NONE;

  bus_reset();
  vdc_power(system_vdc[0]);
  vdc_power(system_vdc[1]);
  king_reset(ts);
  sbox_reset(ts);
  rainbow_reset();
  if (huc6273_active) huc6273_reset();
  irq_reset();
  timer_reset();
  v810_reset();

  events_sync_all(ts);
}

void system_close() {
  system_free_devices(true);
  pio_reset();
}

bool system_save_load(StateBuffer *stream, uint32_t load) {
  // Without a machine there is nothing to save and nothing to load into.
  if (!bus_state.ram || !system_vdc[0] || !system_vdc[1]) return false;
  const int32_t ts = v810_timestamp;
  StateVar main_vars[] = {
      STATE_BLOCK(bus_state.ram, BUS_RAM_SIZE, STATE_BYTES, "RAM"),
      STATE_FIELD(bus_state, Last_VDC_AR, STATE_ARRAY16),
      STATE_FIELD(bus_state, BackupControl, STATE_SCALAR),
      STATE_FIELD(bus_state, ExBusReset, STATE_SCALAR),
      STATE_FIELD(bus_state, BackupRAM, STATE_BYTES),
      STATE_FIELD(bus_state, ExBackupRAM, STATE_BYTES),
      STATE_VAR(CD_TrayOpen, STATE_BOOL_SCALAR),
      STATE_VAR(CD_SelectedDisc, STATE_SCALAR),
      STATE_END};

  bool ok = state_section_save_load(stream, load, main_vars, "MAIN", false);
  ok = vdc_save_load(system_vdc[0], stream, load, "VDC0") && ok;
  ok = vdc_save_load(system_vdc[1], stream, load, "VDC1") && ok;
  ok = port_save_load(stream, load) && ok;
  ok = irq_save_load(stream, load) && ok;
  ok = king_save_load(stream, load) && ok;
  ok = v810_save_load(stream, load) && ok;
  ok = timer_save_load(stream, load) && ok;
  ok = sbox_save_load(stream, load) && ok;
  ok = scsicd_save_load(stream, load) && ok;
  ok = rainbow_save_load(stream, load) && ok;
  if (huc6273_active) ok = huc6273_save_load(stream, load) && ok;

  if (load) {
    events_sync_all(ts);
    if (running_disc_set) {
      const int32_t count = static_cast<int32_t>(
          running_disc_set->count < DISCSET_MAX_DISCS ? running_disc_set->count : DISCSET_MAX_DISCS);
      if (CD_SelectedDisc >= count) CD_SelectedDisc = count - 1;
      CdDisc *disc = CD_SelectedDisc < 0 || CD_TrayOpen
                         ? nullptr
                         : running_disc_set->discs[CD_SelectedDisc];
      scsicd_set_disc(CD_TrayOpen, disc, true);
    }
  }
  return ok;
}

void system_vdc0_irq(int level) { irq_assert(IRQ_VDC0, level); }
void system_vdc1_irq(int level) { irq_assert(IRQ_VDC1, level); }
