// A small V810 assembler for tests: one method per instruction, labels, and placement into guest memory.
//
// Operand order follows NEC's mnemonics: the source (reg1 or an immediate) comes first and the
// destination reg2 last, memory operands are written as disp16 then the base register.
//
//   V810Asm a(0xFFF00000);
//   a.mov32(0x12345678, R1);         // MOVHI + MOVEA, always 8 bytes
//   a.label("loop");
//   a.add_imm(-1, R1);               // ADD -1, r1
//   a.st_w(R1, 0x100, R0);           // ST.W r1, 0x100[r0]
//   a.bne("loop");
//   a.halt();
//   a.org(0xFFFFFFF0);               // reset vector
//   a.jr_abs(0xFFF00000);
//   std::vector<uint8_t> bios = a.bios_image();   // 1 MB image for 0xFFF00000, empty on error
//
// Labels may be used before they are defined. Errors (an undefined or duplicate label, a branch out
// of range, an immediate that does not fit) are recorded, not thrown: check ok() / error().
// Halfwords are stored little-endian; a 32-bit instruction stores its first halfword first.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Program registers; SP and LP are the usual stack and link registers.
enum V810Reg : uint8_t {
  R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12, R13, R14, R15,
  R16, R17, R18, R19, R20, R21, R22, R23, R24, R25, R26, R27, R28, R29, R30, R31,
  SP = 3, LP = 31
};

// System register numbers for LDSR and STSR.
enum V810SysReg : uint8_t {
  SR_EIPC = 0, SR_EIPSW = 1, SR_FEPC = 2, SR_FEPSW = 3, SR_ECR = 4, SR_PSW = 5,
  SR_PIR = 6, SR_TKCR = 7, SR_CHCW = 24, SR_ADTRE = 25
};

// Condition codes of Bcond and SETF.
enum V810Cond : uint8_t {
  COND_V = 0, COND_C = 1, COND_L = 1, COND_Z = 2, COND_E = 2, COND_NH = 3, COND_N = 4,
  COND_T = 5, COND_LT = 6, COND_LE = 7, COND_NV = 8, COND_NC = 9, COND_NL = 9,
  COND_NZ = 10, COND_NE = 10, COND_H = 11, COND_P = 12, COND_F = 13, COND_GE = 14,
  COND_GT = 15
};

class V810Asm {
 public:
  explicit V810Asm(uint32_t origin = 0);

  // Placement and data.
  void org(uint32_t address);  // continue assembling at address (starts a new segment)
  uint32_t here() const;       // address of the next byte
  void label(const std::string &name);
  void byte(uint8_t value);
  void half(uint16_t value);
  void word(uint32_t value);
  void align(uint32_t bytes, uint8_t fill = 0);
  void space(uint32_t bytes, uint8_t fill = 0);

  // Format I: reg1, reg2 (r2 = r2 op r1).
  void mov(int reg1, int reg2);
  void add(int reg1, int reg2);
  void sub(int reg1, int reg2);
  void cmp(int reg1, int reg2);
  void shl(int reg1, int reg2);
  void shr(int reg1, int reg2);
  void jmp(int reg1);  // JMP [reg1]
  void sar(int reg1, int reg2);
  void mul(int reg1, int reg2);
  void div(int reg1, int reg2);
  void mulu(int reg1, int reg2);
  void divu(int reg1, int reg2);
  void or_(int reg1, int reg2);
  void and_(int reg1, int reg2);
  void xor_(int reg1, int reg2);
  void not_(int reg1, int reg2);

  // Format II: imm5, reg2. mov/add/cmp take -16..15, the shifts 0..31.
  void mov_imm(int32_t imm5, int reg2);
  void add_imm(int32_t imm5, int reg2);
  void setf(int cond, int reg2);  // cond 0-15 (imm5 bit 4 is ignored by the CPU)
  void cmp_imm(int32_t imm5, int reg2);
  void shl_imm(uint32_t imm5, int reg2);
  void shr_imm(uint32_t imm5, int reg2);
  void sar_imm(uint32_t imm5, int reg2);
  void trap(uint32_t vector);  // 0-31
  void reti();
  void halt();
  void ldsr(int reg2, int regid);  // system register regid = reg2
  void stsr(int regid, int reg2);  // reg2 = system register regid

  // Bit strings (opcode 0x1F, sub-opcode in imm5).
  void bstr(uint32_t subop);
  void sch0bsu() { bstr(0); }
  void sch0bsd() { bstr(1); }
  void sch1bsu() { bstr(2); }
  void sch1bsd() { bstr(3); }
  void orbsu() { bstr(8); }
  void andbsu() { bstr(9); }
  void xorbsu() { bstr(10); }
  void movbsu() { bstr(11); }
  void ornbsu() { bstr(12); }
  void andnbsu() { bstr(13); }
  void xornbsu() { bstr(14); }
  void notbsu() { bstr(15); }

  // Format III: conditional branches to a label, or with a raw displacement (-256..254, even).
  void bcond(int cond, const std::string &target);
  void bcond_disp(int cond, int32_t disp);
  void bv(const std::string &t) { bcond(COND_V, t); }
  void bc(const std::string &t) { bcond(COND_C, t); }
  void bl(const std::string &t) { bcond(COND_L, t); }
  void bz(const std::string &t) { bcond(COND_Z, t); }
  void be(const std::string &t) { bcond(COND_E, t); }
  void bnh(const std::string &t) { bcond(COND_NH, t); }
  void bn(const std::string &t) { bcond(COND_N, t); }
  void br(const std::string &t) { bcond(COND_T, t); }
  void blt(const std::string &t) { bcond(COND_LT, t); }
  void ble(const std::string &t) { bcond(COND_LE, t); }
  void bnv(const std::string &t) { bcond(COND_NV, t); }
  void bnc(const std::string &t) { bcond(COND_NC, t); }
  void bnl(const std::string &t) { bcond(COND_NL, t); }
  void bnz(const std::string &t) { bcond(COND_NZ, t); }
  void bne(const std::string &t) { bcond(COND_NE, t); }
  void bh(const std::string &t) { bcond(COND_H, t); }
  void bp(const std::string &t) { bcond(COND_P, t); }
  void bge(const std::string &t) { bcond(COND_GE, t); }
  void bgt(const std::string &t) { bcond(COND_GT, t); }
  void nop();  // the never-taken branch (condition 13)

  // Format IV: JR and JAL to a label or to an absolute address (±32 MB of the instruction).
  void jr(const std::string &target);
  void jal(const std::string &target);
  void jr_abs(uint32_t target);
  void jal_abs(uint32_t target);

  // Format V: imm16, reg1, reg2.
  void movea(int32_t imm16, int reg1, int reg2);  // imm16 -32768..65535 (bits kept)
  void addi(int32_t imm16, int reg1, int reg2);
  void ori(uint32_t imm16, int reg1, int reg2);
  void andi(uint32_t imm16, int reg1, int reg2);
  void xori(uint32_t imm16, int reg1, int reg2);
  void movhi(uint32_t imm16, int reg1, int reg2);

  // Format VI: loads and inputs disp16[reg1], reg2; stores and outputs reg2, disp16[reg1].
  void ld_b(int32_t disp16, int reg1, int reg2);
  void ld_h(int32_t disp16, int reg1, int reg2);
  void ld_w(int32_t disp16, int reg1, int reg2);
  void st_b(int reg2, int32_t disp16, int reg1);
  void st_h(int reg2, int32_t disp16, int reg1);
  void st_w(int reg2, int32_t disp16, int reg1);
  void in_b(int32_t disp16, int reg1, int reg2);
  void in_h(int32_t disp16, int reg1, int reg2);
  void in_w(int32_t disp16, int reg1, int reg2);
  void caxi(int32_t disp16, int reg1, int reg2);
  void out_b(int reg2, int32_t disp16, int reg1);
  void out_h(int reg2, int32_t disp16, int reg1);
  void out_w(int reg2, int32_t disp16, int reg1);

  // Format VII: floating point, reg1, reg2 (r2 = r2 op r1).
  void fpp(uint32_t subop, int reg1, int reg2);
  void cmpf_s(int reg1, int reg2) { fpp(0x00, reg1, reg2); }
  void cvt_ws(int reg1, int reg2) { fpp(0x02, reg1, reg2); }
  void cvt_sw(int reg1, int reg2) { fpp(0x03, reg1, reg2); }
  void addf_s(int reg1, int reg2) { fpp(0x04, reg1, reg2); }
  void subf_s(int reg1, int reg2) { fpp(0x05, reg1, reg2); }
  void mulf_s(int reg1, int reg2) { fpp(0x06, reg1, reg2); }
  void divf_s(int reg1, int reg2) { fpp(0x07, reg1, reg2); }
  void trnc_sw(int reg1, int reg2) { fpp(0x0B, reg1, reg2); }

  // Pseudo-instructions, always MOVHI + MOVEA (8 bytes, 2 cycles) so timings stay predictable.
  void mov32(uint32_t value, int reg2);
  void la(const std::string &label, int reg2);  // reg2 = address of label

  // Results. Linking resolves label references; it is done by every output call.
  bool link();
  bool ok() const { return error_.empty(); }
  const std::string &error() const { return error_; }
  uint32_t address_of(const std::string &name) const;  // 0 and an error when undefined
  uint32_t origin() const;
  // Every byte from the lowest to the highest assembled address, gaps filled with 0 (empty and an
  // error when that spans more than 16 MB).
  std::vector<uint8_t> bytes();
  // The assembled segments, each a base address and its bytes (linked first).
  struct Chunk {
    uint32_t base;
    std::vector<uint8_t> data;
  };
  std::vector<Chunk> chunks();
  // Copies every segment into mem, which holds guest addresses base..base+size-1.
  bool place(uint8_t *mem, uint32_t base, uint32_t size);
  // A 1 MB BIOS image for 0xFFF00000-0xFFFFFFFF (reset vector 0xFFFFFFF0 at offset 0xFFFF0),
  // filled with fill where nothing was assembled; empty when an error occurred or code lies outside.
  std::vector<uint8_t> bios_image(uint8_t fill = 0);

 private:
  struct Segment {
    uint32_t base;
    std::vector<uint8_t> data;
  };
  enum class FixKind { BRANCH9, JUMP26, HI16, LO16 };
  struct Fixup {
    FixKind kind;
    size_t segment;
    size_t offset;        // of the first halfword within the segment
    uint32_t insn_addr;   // address of the instruction
    std::string target;
  };

  void emit16(uint16_t v);
  void fmt1(uint32_t op, int reg1, int reg2);
  void fmt2(uint32_t op, uint32_t imm5, int reg2);
  void fmt5(uint32_t op, int reg1, int reg2, uint32_t imm16);
  void fmt4(uint32_t op, int32_t disp);
  void fmt4_label(uint32_t op, const std::string &target);
  void imm5_signed(uint32_t op, int32_t imm, int reg2);
  uint32_t imm16_checked(int32_t v, bool allow_signed, bool allow_unsigned);
  int reg_checked(int r);
  void fail(const std::string &message);
  void patch16(size_t segment, size_t offset, uint16_t v);
  uint16_t read16(size_t segment, size_t offset) const;

  std::vector<Segment> segments_;
  size_t current_ = 0;
  std::map<std::string, uint32_t> labels_;
  std::vector<Fixup> fixups_;
  std::string error_;
};
