// V810 routines that drive the CD-ROM bus through KING's registers from an assembled program,
// for whole-machine tests and benchmark workloads. They need only the assembler.
#pragma once

#include <cstdint>
#include <initializer_list>

class V810Asm;

// Each routine is a subroutine (JAL, returns through LP); registers r10-r19 are scratch.
//   scsi_select:            SEL until the drive takes the bus
//   scsi_send:   r6 = CDB address, r7 = length
//   scsi_pio_in: r6 = destination address, r7 = byte count (programmed reads)
//   scsi_dma_in: r6 = KRAM word address, r7 = byte count; waits for the DMA interrupt bit
//   scsi_status: r10 = status byte (the message is taken and the bus goes free)
void scsi_emit_routines(V810Asm &a);
// Selects the drive and sends the CDB assembled at the label (of `length` bytes).
void scsi_emit_command(V810Asm &a, const char *cdb_label, int32_t length);
// A CDB's bytes at a label.
void scsi_emit_cdb(V810Asm &a, const char *label, std::initializer_list<int> bytes);
