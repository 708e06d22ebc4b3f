// System bus: the console's memory map and I/O map, with the wait cycles of every access.
#pragma once

#include <cstdint>

constexpr uint32_t BUS_RAM_SIZE = 0x200000;
constexpr uint32_t BUS_BIOS_SIZE = 0x100000;
constexpr uint32_t BUS_BACKUP_SIZE = 0x8000;

struct BusState {
  uint8_t *ram;   // 2 MB at guest 0, a block the CPU handed out
  uint8_t *bios;  // 1 MB at 0xFFF00000, a block the CPU handed out
  uint8_t BackupRAM[BUS_BACKUP_SIZE];
  uint8_t ExBackupRAM[BUS_BACKUP_SIZE];
  uint16_t BackupControl;  // bit 0 enables BackupRAM writes, bit 1 ExBackupRAM writes
  uint8_t ExBusReset;
  uint16_t Last_VDC_AR[2];
  uint8_t BitCommandRegisters[8];  // kept over reset, never saved
  uint32_t dram_page;              // 2 KB page of the last DRAM access; not saved
};
extern BusState bus_state;

// Sets the bus-width tables and installs the handlers in the CPU.
void bus_install();
// Registers RAM and ROM as the CPU's memory windows (bus_install does; again after other handlers).
void bus_install_windows();
// Reset: RAM, BackupControl, ExBusReset, Last_VDC_AR and the DRAM page register.
void bus_reset();

uint32_t bus_read8(int32_t &timestamp, uint32_t address);
uint32_t bus_read16(int32_t &timestamp, uint32_t address);
uint32_t bus_read32(int32_t &timestamp, uint32_t address);
void bus_write8(int32_t &timestamp, uint32_t address, uint32_t value);
void bus_write16(int32_t &timestamp, uint32_t address, uint32_t value);
void bus_write32(int32_t &timestamp, uint32_t address, uint32_t value);

uint32_t io_read8(int32_t &timestamp, uint32_t address);
uint32_t io_read16(int32_t &timestamp, uint32_t address);
void io_write8(int32_t &timestamp, uint32_t address, uint32_t value);
void io_write16(int32_t &timestamp, uint32_t address, uint32_t value);
