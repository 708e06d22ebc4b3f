// KING's SCSI bus glue and DMA. Placeholder until the SCSI glue and DMA land: registers 0x00-0x0B
// store and read back their values, no drive is attached and the DMA never ticks.
#include "video/king_internal.h"

namespace {
constexpr int32_t NO_DRIVE_EVENT_CYCLES = 0x4FFFFFFF;
}

bool king_scsi_init() { return true; }
void king_scsi_close() {}
void king_scsi_power(int32_t) {}

uint32_t king_scsi_read(uint8_t reg, bool upper) {
  switch (reg) {
    case 0x00: return king->Port00;
    case 0x01: return upper ? 0 : king->Port01;
    case 0x02: return upper ? 0 : king->Port02;
    case 0x03: return upper ? 0 : king->Port03;
    case 0x09: return upper ? king->DMATransferAddr >> 16 : king->DMATransferAddr & 0xFFFF;
    case 0x0A: return upper ? king->DMATransferSize >> 16 : king->DMATransferSize & 0xFFFF;
    case 0x0B: return upper ? 0 : king->DMAStatus;
    default: return 0;
  }
}

static uint32_t set_half(uint32_t reg, bool upper, uint16_t value) {
  return upper ? (reg & 0xFFFFu) | uint32_t(value) << 16 : (reg & 0xFFFF0000u) | value;
}

void king_scsi_write(uint8_t reg, bool upper, uint16_t value) {
  switch (reg) {
    case 0x00: if (!upper) king->Port00 = uint8_t(value); break;
    case 0x01: if (!upper) king->Port01 = uint8_t(value & 0x97); break;
    case 0x02: if (!upper) king->Port02 = uint8_t(value); break;
    case 0x03: if (!upper) king->Port03 = uint8_t(value & 7); break;
    case 0x09: king->DMATransferAddr = set_half(king->DMATransferAddr, upper, value) & 0x3FFFF; break;
    case 0x0A: king->DMATransferSize = set_half(king->DMATransferSize, upper, value) & 0x3FFFE; break;
    case 0x0B: if (!upper) king->DMAStatus = value & 3; break;
    default: break;
  }
}

uint32_t king_scsi_bus_status() { return 0; }

void king_scsi_run(int32_t start, int32_t elapsed) {
  king->scsicd_ne -= elapsed;
  if (king->scsicd_ne < 1) king->scsicd_ne = king_scsi_run_drive(start + elapsed);
}

int32_t king_scsi_run_drive(int32_t) { return NO_DRIVE_EVENT_CYCLES; }
void king_scsi_reset_ts(int32_t) {}
