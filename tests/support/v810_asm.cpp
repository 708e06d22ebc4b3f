// A small V810 assembler for tests: encodes the instruction formats and resolves labels.
#include "tests/support/v810_asm.h"

#include <algorithm>

namespace {
// Emitting methods append little-endian halfwords to the current segment, a run of bytes with a
// base address that org() chooses. A reference to a label is emitted with a zero field and noted
// as a fixup, so labels may be defined after their use. link() fills those fields in, and bytes(),
// chunks(), place() and bios_image() run it before handing out code. A bad operand does not stop
// assembly: fail() keeps the first message, and the instruction is still emitted at its normal
// size.
constexpr uint32_t BIOS_BASE = 0xFFF00000;
constexpr uint32_t BIOS_SIZE = 0x100000;
}  // namespace

// One segment exists from the start, even if empty, which lets origin() read segments_[0] without
// a check.
V810Asm::V810Asm(uint32_t origin) { segments_.push_back(Segment{origin, {}}); }

void V810Asm::org(uint32_t address) {
  for (size_t i = 0; i < segments_.size(); i++) {
    // An address right at the end of a segment continues it: with 0x10 bytes at 0x8000,
    // org(0x8010) appends there. org(0x8004) opens a second, overlapping segment, whose bytes win
    // in bytes() and place() because segments are copied in order of creation.
    if (segments_[i].base + segments_[i].data.size() == address) {
      current_ = i;
      return;
    }
  }
  segments_.push_back(Segment{address, {}});
  current_ = segments_.size() - 1;
}

uint32_t V810Asm::here() const {
  const Segment &s = segments_[current_];
  return s.base + uint32_t(s.data.size());
}

void V810Asm::label(const std::string &name) {
  if (labels_.count(name)) {
    // The first definition stands; moving the label would redirect references meant for the
    // earlier one.
    fail("duplicate label " + name);
    return;
  }
  labels_[name] = here();
}

void V810Asm::byte(uint8_t value) { segments_[current_].data.push_back(value); }

void V810Asm::half(uint16_t value) { emit16(value); }

void V810Asm::word(uint32_t value) {
  emit16(uint16_t(value));
  emit16(uint16_t(value >> 16));
}

void V810Asm::align(uint32_t bytes, uint8_t fill) {
  // Zero would be a division by zero in the loop's remainder.
  if (bytes == 0) return;
  while (here() % bytes) byte(fill);
}

void V810Asm::space(uint32_t bytes, uint8_t fill) {
  for (uint32_t i = 0; i < bytes; i++) byte(fill);
}

void V810Asm::fail(const std::string &message) {
  // Later errors are often consequences of the first, so only that one is kept.
  if (error_.empty()) error_ = message;
}

int V810Asm::reg_checked(int r) {
  if (r < 0 || r > 31) {
    fail("register out of range: " + std::to_string(r));
    return 0;
  }
  return r;
}

void V810Asm::emit16(uint16_t v) {
  auto &d = segments_[current_].data;
  d.push_back(uint8_t(v));
  d.push_back(uint8_t(v >> 8));
}

void V810Asm::fmt1(uint32_t op, int reg1, int reg2) {
  // Opcode in bits 15-10, reg2 in 9-5, reg1 in 4-0: cmp(13, 12) gives 0x0D8D.
  emit16(uint16_t(op << 10 | uint32_t(reg_checked(reg2)) << 5 | uint32_t(reg_checked(reg1))));
}

void V810Asm::fmt2(uint32_t op, uint32_t imm5, int reg2) {
  emit16(uint16_t(op << 10 | uint32_t(reg_checked(reg2)) << 5 | (imm5 & 31)));
}

void V810Asm::imm5_signed(uint32_t op, int32_t imm, int reg2) {
  if (imm < -16 || imm > 15) fail("5-bit immediate out of range: " + std::to_string(imm));
  // Negative values are kept as five-bit two's complement: add_imm(-1, 7) has 31 in the low field
  // and encodes as 0x44FF.
  fmt2(op, uint32_t(imm) & 31, reg2);
}

void V810Asm::fmt5(uint32_t op, int reg1, int reg2, uint32_t imm16) {
  fmt1(op, reg1, reg2);
  emit16(uint16_t(imm16));
}

uint32_t V810Asm::imm16_checked(int32_t v, bool allow_signed, bool allow_unsigned) {
  // MOVEA and ADDI accept both ranges, so -1 and 0xFFFF give the same bits, which the CPU
  // sign-extends. Logical immediates are zero-extended and must be unsigned; load and store
  // displacements must be signed.
  bool fits = (allow_signed && v >= -32768 && v <= 32767) || (allow_unsigned && v >= 0 && v <= 65535);
  if (!fits) fail("16-bit immediate out of range: " + std::to_string(v));
  return uint32_t(v) & 0xFFFF;
}

// In the two-register forms reg2 is the destination and also the left operand: sub leaves reg2 -
// reg1 in reg2, and cmp only sets the flags from that difference.
void V810Asm::mov(int reg1, int reg2) { fmt1(0x00, reg1, reg2); }
void V810Asm::add(int reg1, int reg2) { fmt1(0x01, reg1, reg2); }
void V810Asm::sub(int reg1, int reg2) { fmt1(0x02, reg1, reg2); }
void V810Asm::cmp(int reg1, int reg2) { fmt1(0x03, reg1, reg2); }
void V810Asm::shl(int reg1, int reg2) { fmt1(0x04, reg1, reg2); }
void V810Asm::shr(int reg1, int reg2) { fmt1(0x05, reg1, reg2); }
void V810Asm::jmp(int reg1) { fmt1(0x06, reg1, 0); }
void V810Asm::sar(int reg1, int reg2) { fmt1(0x07, reg1, reg2); }
void V810Asm::mul(int reg1, int reg2) { fmt1(0x08, reg1, reg2); }
void V810Asm::div(int reg1, int reg2) { fmt1(0x09, reg1, reg2); }
void V810Asm::mulu(int reg1, int reg2) { fmt1(0x0A, reg1, reg2); }
void V810Asm::divu(int reg1, int reg2) { fmt1(0x0B, reg1, reg2); }
void V810Asm::or_(int reg1, int reg2) { fmt1(0x0C, reg1, reg2); }
void V810Asm::and_(int reg1, int reg2) { fmt1(0x0D, reg1, reg2); }
void V810Asm::xor_(int reg1, int reg2) { fmt1(0x0E, reg1, reg2); }
void V810Asm::not_(int reg1, int reg2) { fmt1(0x0F, reg1, reg2); }

void V810Asm::mov_imm(int32_t imm5, int reg2) { imm5_signed(0x10, imm5, reg2); }
void V810Asm::add_imm(int32_t imm5, int reg2) { imm5_signed(0x11, imm5, reg2); }
void V810Asm::setf(int cond, int reg2) {
  if (cond < 0 || cond > 31) fail("SETF condition out of range");
  fmt2(0x12, uint32_t(cond), reg2);
}
void V810Asm::cmp_imm(int32_t imm5, int reg2) { imm5_signed(0x13, imm5, reg2); }
void V810Asm::shl_imm(uint32_t imm5, int reg2) {
  // Shift counts run from 0 to 31, so they bypass imm5_signed, which would refuse 16 and up.
  if (imm5 > 31) fail("shift count out of range");
  fmt2(0x14, imm5, reg2);
}
void V810Asm::shr_imm(uint32_t imm5, int reg2) {
  if (imm5 > 31) fail("shift count out of range");
  fmt2(0x15, imm5, reg2);
}
void V810Asm::sar_imm(uint32_t imm5, int reg2) {
  if (imm5 > 31) fail("shift count out of range");
  fmt2(0x17, imm5, reg2);
}
void V810Asm::trap(uint32_t vector) {
  if (vector > 31) fail("trap vector out of range");
  fmt2(0x18, vector, 0);
}
void V810Asm::reti() { fmt2(0x19, 0, 0); }
void V810Asm::halt() { fmt2(0x1A, 0, 0); }
void V810Asm::ldsr(int reg2, int regid) {
  if (regid < 0 || regid > 31) fail("system register out of range");
  fmt2(0x1C, uint32_t(regid), reg2);
}
void V810Asm::stsr(int regid, int reg2) {
  if (regid < 0 || regid > 31) fail("system register out of range");
  fmt2(0x1D, uint32_t(regid), reg2);
}
void V810Asm::bstr(uint32_t subop) {
  if (subop > 31) fail("bit-string sub-opcode out of range");
  fmt2(0x1F, subop, 0);
}

void V810Asm::bcond_disp(int cond, int32_t disp) {
  if (cond < 0 || cond > 15) fail("branch condition out of range");
  if (disp < -256 || disp > 254 || (disp & 1)) fail("branch displacement out of range");
  // The displacement is even, so its bit 0 stays clear: condition 2 with displacement -4 gives
  // 0x85FC.
  emit16(uint16_t(0x8000 | (uint32_t(cond) & 15) << 9 | (uint32_t(disp) & 0x1FE)));
}

void V810Asm::bcond(int cond, const std::string &target) {
  // The fixup is recorded before the halfword is emitted, because both its offset and the
  // displacement's origin are the branch's own position.
  fixups_.push_back(Fixup{FixKind::BRANCH9, current_, segments_[current_].data.size(), here(), target});
  bcond_disp(cond, 0);
}

void V810Asm::nop() { bcond_disp(COND_F, 0); }

void V810Asm::fmt4(uint32_t op, int32_t disp) {
  if (disp < -(1 << 25) || disp >= (1 << 25) || (disp & 1)) fail("jump displacement out of range");
  uint32_t d = uint32_t(disp) & 0x3FFFFFF;
  // The upper ten displacement bits share the first halfword with the opcode and the low sixteen
  // follow: JR by 0x12344 is 0xA801, 0x2344.
  emit16(uint16_t(op << 10 | d >> 16));
  emit16(uint16_t(d));
}

void V810Asm::fmt4_label(uint32_t op, const std::string &target) {
  fixups_.push_back(Fixup{FixKind::JUMP26, current_, segments_[current_].data.size(), here(), target});
  fmt4(op, 0);
}

void V810Asm::jr(const std::string &target) { fmt4_label(0x2A, target); }
void V810Asm::jal(const std::string &target) { fmt4_label(0x2B, target); }
// The target is known now, so no fixup is needed. The unsigned subtraction wraps, and the cast
// turns a target behind this instruction into a negative displacement.
void V810Asm::jr_abs(uint32_t target) { fmt4(0x2A, int32_t(target - here())); }
void V810Asm::jal_abs(uint32_t target) { fmt4(0x2B, int32_t(target - here())); }

void V810Asm::movea(int32_t imm16, int reg1, int reg2) {
  fmt5(0x28, reg1, reg2, imm16_checked(imm16, true, true));
}
void V810Asm::addi(int32_t imm16, int reg1, int reg2) {
  fmt5(0x29, reg1, reg2, imm16_checked(imm16, true, true));
}
void V810Asm::ori(uint32_t imm16, int reg1, int reg2) {
  fmt5(0x2C, reg1, reg2, imm16_checked(int32_t(imm16), false, true));
}
void V810Asm::andi(uint32_t imm16, int reg1, int reg2) {
  fmt5(0x2D, reg1, reg2, imm16_checked(int32_t(imm16), false, true));
}
void V810Asm::xori(uint32_t imm16, int reg1, int reg2) {
  fmt5(0x2E, reg1, reg2, imm16_checked(int32_t(imm16), false, true));
}
void V810Asm::movhi(uint32_t imm16, int reg1, int reg2) {
  fmt5(0x2F, reg1, reg2, imm16_checked(int32_t(imm16), false, true));
}

void V810Asm::ld_b(int32_t d, int reg1, int reg2) { fmt5(0x30, reg1, reg2, imm16_checked(d, true, false)); }
void V810Asm::ld_h(int32_t d, int reg1, int reg2) { fmt5(0x31, reg1, reg2, imm16_checked(d, true, false)); }
void V810Asm::ld_w(int32_t d, int reg1, int reg2) { fmt5(0x33, reg1, reg2, imm16_checked(d, true, false)); }
// Stores and outputs take the source register first, but it goes into the same reg2 field that
// holds a load's destination.
void V810Asm::st_b(int reg2, int32_t d, int reg1) { fmt5(0x34, reg1, reg2, imm16_checked(d, true, false)); }
void V810Asm::st_h(int reg2, int32_t d, int reg1) { fmt5(0x35, reg1, reg2, imm16_checked(d, true, false)); }
void V810Asm::st_w(int reg2, int32_t d, int reg1) { fmt5(0x37, reg1, reg2, imm16_checked(d, true, false)); }
void V810Asm::in_b(int32_t d, int reg1, int reg2) { fmt5(0x38, reg1, reg2, imm16_checked(d, true, false)); }
void V810Asm::in_h(int32_t d, int reg1, int reg2) { fmt5(0x39, reg1, reg2, imm16_checked(d, true, false)); }
void V810Asm::caxi(int32_t d, int reg1, int reg2) { fmt5(0x3A, reg1, reg2, imm16_checked(d, true, false)); }
void V810Asm::in_w(int32_t d, int reg1, int reg2) { fmt5(0x3B, reg1, reg2, imm16_checked(d, true, false)); }
void V810Asm::out_b(int reg2, int32_t d, int reg1) { fmt5(0x3C, reg1, reg2, imm16_checked(d, true, false)); }
void V810Asm::out_h(int reg2, int32_t d, int reg1) { fmt5(0x3D, reg1, reg2, imm16_checked(d, true, false)); }
void V810Asm::out_w(int reg2, int32_t d, int reg1) { fmt5(0x3F, reg1, reg2, imm16_checked(d, true, false)); }

void V810Asm::fpp(uint32_t subop, int reg1, int reg2) {
  if (subop > 63) fail("floating-point sub-opcode out of range");
  fmt1(0x3E, reg1, reg2);
  // The sub-opcode fills the top six bits of the second halfword, so 4 becomes 0x1000.
  emit16(uint16_t((subop & 63) << 10));
}

void V810Asm::mov32(uint32_t value, int reg2) {
  uint32_t lo = value & 0xFFFF;
  // MOVEA sign-extends its immediate, so the upper half is raised by one when bit 15 of the lower
  // half is set. For 0x00018000, MOVHI loads 0x00020000 and MOVEA adds 0xFFFF8000, giving
  // 0x00018000. The mask lets an upper half of 0xFFFF wrap to 0.
  uint32_t hi = ((value >> 16) + (lo >> 15)) & 0xFFFF;
  movhi(hi, R0, reg2);
  movea(int32_t(lo), reg2, reg2);
}

void V810Asm::la(const std::string &name, int reg2) {
  // Always two instructions, eight bytes, even for a small address, so later labels do not depend
  // on where this one ends up. Each half has a fixup of its own.
  fixups_.push_back(Fixup{FixKind::HI16, current_, segments_[current_].data.size(), here(), name});
  movhi(0, R0, reg2);
  fixups_.push_back(Fixup{FixKind::LO16, current_, segments_[current_].data.size(), here(), name});
  movea(0, reg2, reg2);
}

uint16_t V810Asm::read16(size_t segment, size_t offset) const {
  const auto &d = segments_[segment].data;
  return uint16_t(d[offset] | d[offset + 1] << 8);
}

void V810Asm::patch16(size_t segment, size_t offset, uint16_t v) {
  auto &d = segments_[segment].data;
  d[offset] = uint8_t(v);
  d[offset + 1] = uint8_t(v >> 8);
}

// May run repeatedly, also after more code has been added: each patch replaces the whole field
// instead of adding to it. A reference that fails is skipped and the rest are still patched.
bool V810Asm::link() {
  for (const Fixup &f : fixups_) {
    auto it = labels_.find(f.target);
    if (it == labels_.end()) {
      fail("undefined label " + f.target);
      continue;
    }
    uint32_t target = it->second;
    // Subtracting in 32 bits and then reading the result as signed gives the short way round, even
    // across the top of the address space.
    int64_t disp = int64_t(int32_t(target - f.insn_addr));
    switch (f.kind) {
      case FixKind::BRANCH9:
        if (disp < -256 || disp > 254 || (disp & 1)) {
          fail("branch to " + f.target + " out of range");
          break;
        }
        // 0xFE00 keeps the opcode and condition bits and clears only the displacement.
        patch16(f.segment, f.offset,
                uint16_t((read16(f.segment, f.offset) & 0xFE00) | (uint32_t(disp) & 0x1FE)));
        break;
      case FixKind::JUMP26: {
        if (disp < -(1 << 25) || disp >= (1 << 25) || (disp & 1)) {
          fail("jump to " + f.target + " out of range");
          break;
        }
        uint32_t d = uint32_t(disp) & 0x3FFFFFF;
        patch16(f.segment, f.offset, uint16_t((read16(f.segment, f.offset) & 0xFC00) | d >> 16));
        patch16(f.segment, f.offset + 2, uint16_t(d));
        break;
      }
      case FixKind::HI16: {
        uint32_t lo = target & 0xFFFF;
        // The immediate is the instruction's second halfword, hence offset + 2. The carry from bit
        // 15 matches the one in mov32 and pairs with the LO16 patch.
        patch16(f.segment, f.offset + 2, uint16_t((target >> 16) + (lo >> 15)));
        break;
      }
      case FixKind::LO16:
        patch16(f.segment, f.offset + 2, uint16_t(target));
        break;
    }
  }
  return ok();
}

uint32_t V810Asm::address_of(const std::string &name) const {
  auto it = labels_.find(name);
  // An unknown name also gives 0 and records no error, so 0 does not prove that a label exists.
  if (it == labels_.end()) return 0;
  return it->second;
}

uint32_t V810Asm::origin() const {
  // The first segment's base counts even while that segment is empty, so there is an answer before
  // anything is emitted; the others count once they hold bytes.
  uint32_t lowest = segments_[0].base;
  for (const Segment &s : segments_)
    if (!s.data.empty() && s.base < lowest) lowest = s.base;
  return lowest;
}

std::vector<uint8_t> V810Asm::bytes() {
  // The result of linking is not looked at here, so the image comes back even with unresolved
  // references; the caller has to check for an error.
  link();
  uint32_t lo = origin();
  // 64 bits wide, because a segment that reaches the top of the address space ends at 0x100000000.
  uint64_t hi = lo;
  for (const Segment &s : segments_)
    if (!s.data.empty()) hi = std::max<uint64_t>(hi, uint64_t(s.base) + s.data.size());
  // The image covers every gap between segments with zeros, so distant segments would need a huge
  // buffer. The limit is 16 MiB; chunks() has none.
  if (hi - lo > 0x1000000) {
    fail("segments too far apart for one byte image");
    return {};
  }
  std::vector<uint8_t> out(size_t(hi - lo), 0);
  for (const Segment &s : segments_)
    std::copy(s.data.begin(), s.data.end(), out.begin() + (s.base - lo));
  return out;
}

std::vector<V810Asm::Chunk> V810Asm::chunks() {
  link();
  std::vector<Chunk> out;
  for (const Segment &s : segments_)
    if (!s.data.empty()) out.push_back(Chunk{s.base, s.data});
  return out;
}

bool V810Asm::place(uint8_t *mem, uint32_t base, uint32_t size) {
  if (!link()) return false;
  for (const Segment &s : segments_) {
    if (s.data.empty()) continue;
    uint64_t start = uint64_t(s.base) - base;
    // The base comparison is needed as well, since start wraps to a huge value for a segment below
    // the block.
    if (s.base < base || start + s.data.size() > size) {
      fail("segment outside the memory block");
      return false;
    }
  }
  // Copying begins only after every segment has passed the check, so a failure leaves mem
  // untouched. Bytes between segments keep their contents, which is how the fill in bios_image
  // survives.
  for (const Segment &s : segments_) std::copy(s.data.begin(), s.data.end(), mem + (s.base - base));
  return true;
}

std::vector<uint8_t> V810Asm::bios_image(uint8_t fill) {
  std::vector<uint8_t> image(BIOS_SIZE, fill);
  // The image ends at the top of the address space, so code placed at 0xFFFFFFF0 lands at offset
  // 0xFFFF0. Any assembly error or a segment outside this range gives an empty vector.
  if (!place(image.data(), BIOS_BASE, BIOS_SIZE)) return {};
  return image;
}
