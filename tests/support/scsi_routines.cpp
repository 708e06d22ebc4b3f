// V810 routines that drive the CD-ROM bus through KING's registers (see scsi_routines.h).
#include "tests/support/scsi_routines.h"

#include <string>

#include "tests/support/v810_asm.h"

namespace {

// Emits subroutines that poll the bus lines and answer each REQ with ACK by hand, or leave the
// transfer to DMA. Register access has two steps: select_reg writes a register number to the
// address port, then the data port reaches that register. A command runs scsi_select, scsi_send, a
// data routine if data is due, then scsi_status. The helpers overwrite r10 to r13, so values that
// must last sit in r6, r7 and r14 to r16.
constexpr uint16_t BUS_IO = 0x04, BUS_CD = 0x08, BUS_MSG = 0x10, BUS_REQ = 0x20, BUS_BSY = 0x40;
constexpr uint16_t PHASE_MASK = BUS_IO | BUS_CD | BUS_MSG;
constexpr uint16_t CONTROL_SEL = 0x04, CONTROL_ACK = 0x10;
constexpr uint16_t STATUS_DMA_IRQ = 1 << 13;
constexpr int32_t IO_KING_ADDRESS = 0x600, IO_KING_DATA = 0x604, IO_KING_DATA_UPPER = 0x606;

void select_reg(V810Asm &a, int reg) {
  a.mov_imm(reg, R10);
  a.out_h(R10, IO_KING_ADDRESS, R0);
}

// Loops at a fresh label until (bus lines & mask) == value.
void wait_bus(V810Asm &a, const std::string &label, uint16_t mask, uint16_t value) {
  a.label(label);
  select_reg(a, 0x04);
  a.in_h(IO_KING_DATA, R0, R12);
  a.andi(mask, R12, R12);
  a.movea(value, R0, R13);
  a.cmp(R13, R12);
  a.bne(label);
}

void set_control(V810Asm &a, uint16_t value) {
  select_reg(a, 0x01);
  a.movea(value, R0, R11);
  a.out_h(R11, IO_KING_DATA, R0);
}

}  // namespace

void scsi_emit_routines(V810Asm &a) {
  a.label("scsi_select");
  set_control(a, CONTROL_SEL);
  // The full mask also requires I/O and MSG to be low: the lines must read 0x68 under mask 0x7C,
  // the command phase asking for its first byte.
  wait_bus(a, "scsi_select_wait", BUS_BSY | BUS_REQ | PHASE_MASK, BUS_BSY | BUS_REQ | BUS_CD);
  set_control(a, 0);
  a.jmp(LP);

  a.label("scsi_send");
  a.label("scsi_send_loop");
  wait_bus(a, "scsi_send_req", BUS_REQ, BUS_REQ);
  a.ld_b(0, R6, R14);
  select_reg(a, 0x00);
  a.out_h(R14, IO_KING_DATA, R0);
  set_control(a, CONTROL_ACK);
  // ACK is held until REQ drops. Releasing it earlier could let the next pass take the same REQ
  // for a new one.
  wait_bus(a, "scsi_send_unreq", BUS_REQ, 0);
  set_control(a, 0);
  a.add_imm(1, R6);
  // The count is tested after the byte has gone out, so r7 must be at least 1 on entry.
  a.add_imm(-1, R7);
  a.bnz("scsi_send_loop");
  a.jmp(LP);

  a.label("scsi_pio_in");
  a.label("scsi_pio_loop");
  wait_bus(a, "scsi_pio_req", BUS_REQ, BUS_REQ);
  select_reg(a, 0x00);
  a.in_h(IO_KING_DATA, R0, R14);
  a.st_b(R14, 0, R6);
  set_control(a, CONTROL_ACK);
  wait_bus(a, "scsi_pio_unreq", BUS_REQ, 0);
  set_control(a, 0);
  a.add_imm(1, R6);
  a.add_imm(-1, R7);
  a.bnz("scsi_pio_loop");
  a.jmp(LP);

  a.label("scsi_dma_in");
  select_reg(a, 0x03);
  a.mov_imm(1, R11);
  a.out_h(R11, IO_KING_DATA, R0);
  select_reg(a, 0x02);
  a.mov_imm(2, R11);
  a.out_h(R11, IO_KING_DATA, R0);
  select_reg(a, 0x09);
  // Address and count are wider than the 16-bit port, so each goes in two halves: 0x12345 is
  // written as 0x2345, then 0x0001 to the upper port.
  a.out_h(R6, IO_KING_DATA, R0);
  a.mov(R6, R11);
  a.shr_imm(16, R11);
  a.out_h(R11, IO_KING_DATA_UPPER, R0);
  select_reg(a, 0x0A);
  a.out_h(R7, IO_KING_DATA, R0);
  a.mov(R7, R11);
  a.shr_imm(16, R11);
  a.out_h(R11, IO_KING_DATA_UPPER, R0);
  select_reg(a, 0x0B);
  a.mov_imm(3, R11);
  a.out_h(R11, IO_KING_DATA, R0);
  select_reg(a, 0x07);
  a.out_h(R0, IO_KING_DATA, R0);
  a.label("scsi_dma_wait");
  a.in_h(IO_KING_ADDRESS, R0, R12);
  a.movea(STATUS_DMA_IRQ, R0, R13);
  a.and_(R13, R12);
  a.bz("scsi_dma_wait");
  select_reg(a, 0x02);
  a.out_h(R0, IO_KING_DATA, R0);
  select_reg(a, 0x0B);
  a.in_h(IO_KING_DATA, R0, R12);
  a.jmp(LP);

  a.label("scsi_status");
  wait_bus(a, "scsi_status_req", BUS_REQ | PHASE_MASK, BUS_REQ | BUS_IO | BUS_CD);
  select_reg(a, 0x00);
  a.in_h(IO_KING_DATA, R0, R15);
  set_control(a, CONTROL_ACK);
  wait_bus(a, "scsi_status_unreq", BUS_REQ, 0);
  set_control(a, 0);
  wait_bus(a, "scsi_message_req", BUS_REQ | PHASE_MASK, BUS_REQ | BUS_IO | BUS_CD | BUS_MSG);
  select_reg(a, 0x00);
  a.in_h(IO_KING_DATA, R0, R16);
  set_control(a, CONTROL_ACK);
  wait_bus(a, "scsi_message_unreq", BUS_REQ, 0);
  set_control(a, 0);
  // The status waits in r15 because select_reg overwrites r10 during the message handshake.
  a.andi(0xFF, R15, R10);
  a.jmp(LP);
}

void scsi_emit_command(V810Asm &a, const char *cdb_label, int32_t length) {
  // JAL overwrites LP, so a caller that is itself a subroutine must save it first.
  a.jal("scsi_select");
  a.la(cdb_label, R6);
  a.movea(length, R0, R7);
  a.jal("scsi_send");
}

void scsi_emit_cdb(V810Asm &a, const char *label, std::initializer_list<int> bytes) {
  a.label(label);
  for (int b : bytes) a.byte(uint8_t(b));
}
