// The test assembler: encodings checked against hand-assembled V810 halfwords, labels and placement.
#include "tests/support/v810_asm.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Joins the bytes into little-endian halfwords, low byte first: 0x41, 0x00 becomes 0x0041. The i +
// 1 bound leaves out a last unpaired byte.
std::vector<uint16_t> halfwords(V810Asm &a) {
  std::vector<uint8_t> b = a.bytes();
  std::vector<uint16_t> out;
  for (size_t i = 0; i + 1 < b.size(); i += 2) out.push_back(uint16_t(b[i] | b[i + 1] << 8));
  return out;
}

TEST(V810AsmTest, EncodesEveryFormat) {
  V810Asm a(0x1000);
  a.mov(R1, R2);              // I
  a.mov_imm(-1, R5);          // II
  a.trap(5);
  a.halt();
  a.reti();
  a.nop();                    // III
  a.movhi(0x1234, R0, R1);    // V
  a.ld_w(4, R2, R3);          // VI
  a.st_h(R7, -2, R8);
  a.addf_s(R1, R2);           // VII
  a.ldsr(R4, SR_PSW);
  a.stsr(SR_ECR, R6);
  a.sch1bsd();
  ASSERT_TRUE(a.ok()) << a.error();
  // The opcode sits in the top six bits, then two 5-bit fields. For mov_imm(-1, R5), 0x4000 | 5 <<
  // 5 | 0x1F gives 0x40BF. Formats with a 16-bit immediate or displacement carry it in a second
  // halfword.
  std::vector<uint16_t> expected = {0x0041, 0x40BF, 0x6005, 0x6800, 0x6400, 0x9A00, 0xBC20, 0x1234,
                                    0xCC62, 0x0004, 0xD4E8, 0xFFFE, 0xF841, 0x1000, 0x7085, 0x74C4,
                                    0x7C03};
  EXPECT_EQ(halfwords(a), expected);
}

TEST(V810AsmTest, BranchesAndJumpsResolveLabelsBothWays) {
  V810Asm a(0x2000);
  a.label("top");
  a.nop();                  // 0x2000
  a.bne("top");             // 0x2002: disp -2
  a.br("ahead");            // 0x2004: disp +8
  a.jr("ahead");            // 0x2006: disp +6
  a.half(0);                // 0x200A
  a.label("ahead");         // 0x200C
  a.jal("top");             // 0x200C: disp -0xC
  ASSERT_TRUE(a.link()) << a.error();
  // Displacements count from the branch's own address. The bne at 0x2002 reaches 0x2000 with -2,
  // kept in nine bits as 0x1FE. The jal's -0xC fills 26 bits, ten in the first halfword and
  // sixteen in the second.
  std::vector<uint16_t> expected = {0x9A00, 0x95FE, 0x8A08, 0xA800, 0x0006, 0x0000, 0xAFFF, 0xFFF4};
  EXPECT_EQ(halfwords(a), expected);
  EXPECT_EQ(a.address_of("ahead"), 0x200Cu);
}

TEST(V810AsmTest, LoadAddressAdjustsTheHighHalfForANegativeLowHalf) {
  V810Asm a(0);
  // MOVEA sign-extends its immediate, so a low half of 0x8000 or more subtracts 0x10000 and the
  // high half must be one larger: 0x12350000 - 0x5433 = 0x1234ABCD.
  a.mov32(0x1234ABCD, R1);
  a.la("data", R2);
  a.org(0x00058000);
  a.label("data");
  ASSERT_TRUE(a.link()) << a.error();
  std::vector<uint8_t> b = a.bytes();
  // MOVHI 0x1235, r0, r1; MOVEA 0xABCD, r1, r1; MOVHI 0x0006, r0, r2; MOVEA 0x8000, r2, r2.
  std::vector<uint16_t> expected = {0xBC20, 0x1235, 0xA021, 0xABCD, 0xBC40, 0x0006, 0xA042, 0x8000};
  std::vector<uint16_t> got;
  // Takes only the first 16 bytes, the four two-halfword instructions, since org() moved the
  // position far beyond them.
  for (size_t i = 0; i < 16; i += 2) got.push_back(uint16_t(b[i] | b[i + 1] << 8));
  EXPECT_EQ(got, expected);
}

TEST(V810AsmTest, ErrorsAreReportedNotThrown) {
  struct Case {
    const char *name;
    // Lambdas without captures convert to this plain function pointer. Each one breaks a single
    // rule, such as 16 for a signed 5-bit immediate that ends at 15.
    void (*build)(V810Asm &);
  } cases[] = {
      {"undefined label", [](V810Asm &a) { a.br("nowhere"); }},
      {"branch too far", [](V810Asm &a) { a.br("far"); a.space(400); a.label("far"); }},
      {"imm5 too big", [](V810Asm &a) { a.add_imm(16, R1); }},
      {"disp16 too big", [](V810Asm &a) { a.ld_w(0x8000, R1, R2); }},
      {"duplicate label", [](V810Asm &a) { a.label("x"); a.label("x"); }},
  };
  for (const Case &c : cases) {
    V810Asm a(0);
    c.build(a);
    // Label problems may only show at link time, while range errors can be known earlier. Either
    // way link() must return false and leave a message.
    EXPECT_FALSE(a.link()) << c.name;
    EXPECT_FALSE(a.error().empty()) << c.name;
  }
}

TEST(V810AsmTest, BiosImagePutsTheResetVectorAtOffsetFFFF0) {
  V810Asm a(0xFFF00000);
  a.label("start");
  a.halt();
  a.org(0xFFFFFFF0);
  a.jr("start");
  std::vector<uint8_t> image = a.bios_image(0xFF);
  // The image covers the top 1 MB of the address space, so 0xFFF00000 is offset 0 and 0xFFFFFFF0
  // is offset 0xFFFF0. Bytes that nothing was assembled into take the fill value, as image[2]
  // shows.
  ASSERT_EQ(image.size(), 0x100000u);
  EXPECT_EQ(image[0], 0x00);
  EXPECT_EQ(image[1], 0x68);
  EXPECT_EQ(image[2], 0xFF);
  // JR -0xFFFF0: disp26 0x3F00010.
  EXPECT_EQ(image[0xFFFF0] | image[0xFFFF1] << 8, 0xABF0);
  EXPECT_EQ(image[0xFFFF2] | image[0xFFFF3] << 8, 0x0010);

  // Code at 0x1000 lies outside that 1 MB range, which gives an empty image.
  V810Asm outside(0x1000);
  outside.halt();
  EXPECT_TRUE(outside.bios_image().empty());
}

}  // namespace
