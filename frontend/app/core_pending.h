// The calls of the machine's face that the application needs and the core does not offer yet.
#pragma once

#include <cstdint>

bool system_load_media(const char *path);
void system_soft_reset();
void core_set_adpcm_mode(uint32_t mode, uint8_t click_suppression);
void core_set_cdrom_speed(int32_t speed);
void core_set_seek_delay(uint8_t on);
int core_backup_ram_file(const char *path, int load);
bool disclist_swap(const char *path);
