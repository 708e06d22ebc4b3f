// Placeholder (weak, replaced by the core's own definitions as they land) for the media loader, soft reset, three settings, backup-memory file and disc swap.
#include "frontend/app/core_pending.h"

#include "core/core.h"

__attribute__((weak)) bool system_load_media(const char *path) {
  return (!path || !*path) && system_boot_bios();
}
__attribute__((weak)) void system_soft_reset() {}
__attribute__((weak)) void core_set_adpcm_mode(uint32_t, uint8_t) {}
__attribute__((weak)) void core_set_cdrom_speed(int32_t) {}
__attribute__((weak)) void core_set_seek_delay(uint8_t) {}
__attribute__((weak)) int core_backup_ram_file(const char *, int) { return 0; }
__attribute__((weak)) bool disclist_swap(const char *) { return false; }
