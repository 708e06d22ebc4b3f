// Host file calls of HuEXE programs: a program assembled by the test writes, reads back and seeks
// a file in its own directory through the patched library routines; the handle limit, the error
// codes, names that try to leave the directory, and a disc program's TRAP taking the exception.
#include "core/pio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/core.h"
#include "core/huexe.h"
#include "core/system.h"
#include "cpu/v810.h"
#include "tests/support/huexe_image.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/v810_asm.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t PROGRAM = 0x8000;
constexpr uint32_t BUFFER = 0x10000;
constexpr uint32_t TEXT = 0x20000;  // where the direct-call tests put their names

Bytes halt_bios() {
  Bytes bios(BUS_BIOS_SIZE);
  for (size_t i = 0; i < bios.size(); i += 2) {
    bios[i] = 0x00;  // HALT
    bios[i + 1] = 0x68;
  }
  return bios;
}

std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class PioTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    power_on_with(halt_bios());
    program_dir = dir + "/prog";
    fs::create_directories(program_dir + "/sub");
    huexe_dir = program_dir;
  }
  void TearDown() override {
    huexe_dir.clear();
    MachineTest::TearDown();
  }

  void put_text(uint32_t address, const std::string &text) {
    std::memcpy(bus_state.ram + address, text.c_str(), text.size() + 1);
  }
  // One host call with its arguments; the result in r10.
  int32_t call(uint32_t vector, uint32_t r6, uint32_t r7 = 0, uint32_t r8 = 0) {
    v810_set_pr(6, r6);
    v810_set_pr(7, r7);
    v810_set_pr(8, r8);
    v810_set_pr(31, 0x9001);
    EXPECT_TRUE(pio_trap_hook(vector));
    EXPECT_EQ(v810_get_pc(), 0x9000u) << "returns to r31 & ~1";
    return int32_t(v810_get_pr(10));
  }
  int32_t open(const std::string &name, const std::string &mode) {
    put_text(TEXT, name);
    put_text(TEXT + 0x1000, mode);
    return call(21, TEXT, TEXT + 0x1000);
  }
  int32_t last_error() { return call(26, 0); }

  std::string program_dir;
};

// The program: open "out.bin" for writing, write 6 bytes, close; open it with an empty mode, read
// 4 bytes, seek to 2 from the start, read 1 byte, close; keep every result in r20-r26.
Bytes host_call_program() {
  V810Asm a(PROGRAM);
  a.label("main");
  a.mov32(0x00200000 - 0x100, SP);
  a.la("name", R6);
  a.la("mode_w", R7);
  a.jal("pio_fopen");
  a.mov(R10, R20);
  a.mov(R20, R6);
  a.movea(6, R0, R7);
  a.la("data", R8);
  a.jal("pio_fwrite");
  a.mov(R10, R21);
  a.mov(R20, R6);
  a.jal("pio_fclose");
  a.la("name", R6);
  a.la("mode_empty", R7);
  a.jal("pio_fopen");
  a.mov(R10, R22);
  a.mov(R22, R6);
  a.movea(4, R0, R7);
  a.mov32(BUFFER, R8);
  a.jal("pio_fread");
  a.mov(R10, R23);
  a.mov(R22, R6);
  a.movea(2, R0, R7);
  a.mov_imm(0, R8);
  a.jal("pio_fseek");
  a.mov(R10, R24);
  a.mov(R22, R6);
  a.movea(1, R0, R7);
  a.mov32(BUFFER + 0x10, R8);
  a.jal("pio_fread");
  a.mov(R10, R25);
  a.mov(R22, R6);
  a.jal("pio_fclose");
  a.jal("pio_geterror");
  a.mov(R10, R26);
  a.label("idle");
  a.halt();
  a.br("idle");
  // The library routines as the program was linked with them; the loader overwrites each.
  for (const char *routine : {"pio_fopen", "pio_fwrite", "pio_fread", "pio_fseek", "pio_fclose",
                              "pio_geterror"}) {
    a.align(4);
    a.label(routine);
    a.halt();
    a.halt();
  }
  a.label("name");
  for (char c : std::string("out.bin")) a.byte(uint8_t(c));
  a.byte(0);
  a.label("mode_w");
  for (char c : std::string("wb")) a.byte(uint8_t(c));
  a.byte(0);
  a.label("mode_empty");
  a.byte(0);
  a.label("data");
  for (uint8_t b : {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA}) a.byte(b);
  a.align(4);
  EXPECT_TRUE(a.ok()) << a.error();

  HuexeImageBuilder b;
  b.sections.push_back({a.bytes(), PROGRAM, 0});
  for (const char *name : {"main", "pio_fopen", "pio_fwrite", "pio_fread", "pio_fseek",
                           "pio_fclose", "pio_geterror"})
    b.symbols.push_back({name, a.address_of(name)});
  return b.build();
}

TEST_F(PioTest, ProgramWritesReadsAndSeeksAFileInItsDirectory) {
  const Bytes image = host_call_program();
  uint32_t entry = 0;
  ASSERT_TRUE(huexe_load(image.data(), uint32_t(image.size()), &entry));
  EXPECT_EQ(entry, PROGRAM);
  v810_set_pc(entry & ~1u);
  v810_set_pr(3, 0xE00);
  system_run_frame();
  system_run_frame();
  EXPECT_EQ(read_file(program_dir + "/out.bin"), std::string("\x10\x32\x54\x76\x98\xBA", 6));
  EXPECT_EQ(v810_get_pr(20), 1u) << "first handle";
  EXPECT_EQ(v810_get_pr(21), 6u) << "bytes written";
  EXPECT_EQ(v810_get_pr(22), 1u) << "the closed slot is taken again";
  EXPECT_EQ(v810_get_pr(23), 4u) << "bytes read";
  EXPECT_EQ(v810_get_pr(24), 2u) << "position after the seek";
  EXPECT_EQ(v810_get_pr(25), 1u);
  EXPECT_EQ(v810_get_pr(26), 0u) << "no error";
  EXPECT_EQ(Bytes(bus_state.ram + BUFFER, bus_state.ram + BUFFER + 4),
            (Bytes{0x10, 0x32, 0x54, 0x76}));
  EXPECT_EQ(bus_state.ram[BUFFER + 0x10], 0x54);
}

TEST_F(PioTest, HandleLimitAndErrorCodes) {
  std::ofstream(program_dir + "/data.bin") << "abc";
  for (int i = 1; i <= 31; i++) ASSERT_EQ(open("data.bin", ""), i) << "open " << i;
  EXPECT_EQ(open("data.bin", ""), -1) << "the 32nd open";
  EXPECT_EQ(last_error(), -24);
  EXPECT_EQ(call(22, 5), 0);
  EXPECT_EQ(open("data.bin", "r"), 5) << "the lowest free slot";
  EXPECT_EQ(call(22, 40), 0) << "closing a bad handle still answers 0";

  struct Case {
    const char *name;
    uint32_t vector, r6, r7, r8;
    int32_t result, error;
  };
  const std::vector<Case> cases = {
      {"read from an empty handle", 19, 0, 4, BUFFER, -1, -9},
      {"read from handle 32", 19, 32, 4, BUFFER, -1, -9},
      {"read past the end of RAM", 19, 1, 0x11, 0x1FFFF0, -1, -14},
      {"bad handle and bad address", 18, 0, 4, 0x200000, -1, -14},
      {"seek a bad handle", 20, 0, 0, 0, -1, -9},
      {"open an empty name", 21, TEXT + 0x3000, 0, 0, -1, -2},
      {"send check", 16, 0, 0, 0, 1, 0},
      {"receive check", 17, 0, 0, 0, 0, 0},
      {"get char", 25, 0, 0, 0, -1, 0},
      {"put string", 24, 0, 0, 0, 0, 0},
      {"library entry", 27, 0, 0, 0, 0, 0},
  };
  bus_state.ram[TEXT + 0x3000] = 0;
  for (const Case &c : cases) {
    call(22, 31);  // a known error state first: 0 after a fresh power-on is not reachable here
    EXPECT_EQ(call(c.vector, c.r6, c.r7, c.r8), c.result) << c.name;
    if (c.error) {
      EXPECT_EQ(last_error(), c.error) << c.name;
    }
  }
  // A read of 0 bytes returns -1 and leaves the error as it was.
  call(19, 40, 4, BUFFER);
  ASSERT_EQ(last_error(), -9);
  EXPECT_EQ(call(19, 1, 0, BUFFER), -1);
  EXPECT_EQ(last_error(), -9);
  // Reading at the end of the file gives 0; seeking from the end gives the size.
  EXPECT_EQ(call(20, 1, 0, 2), 3);
  EXPECT_EQ(call(19, 1, 4, BUFFER), 0);
}

TEST_F(PioTest, NamesThatLeaveTheDirectoryAreRefused) {
  const std::vector<std::string> names = {
      "..",        "../escape",    "sub/../../escape", "sub/..",   "..\\escape",
      "sub\\..\\..\\escape", "sub/..\\..", "/tmp/escape",  "\\escape", "C:escape",
      "c:/escape", std::string(1024, 'a'),
  };
  for (const std::string &name : names) {
    EXPECT_EQ(open(name, "w"), -1) << name;
    EXPECT_EQ(last_error(), -2) << name;
  }
  EXPECT_FALSE(fs::exists(dir + "/escape"));
  EXPECT_FALSE(fs::exists("/tmp/escape"));
  EXPECT_FALSE(fs::exists(program_dir + "/escape"));
  // Relative names inside the directory, dots that are not "..", and the longest name work.
  EXPECT_GT(open("sub/inner.bin", "w"), 0);
  EXPECT_TRUE(fs::exists(program_dir + "/sub/inner.bin"));
  EXPECT_GT(open("..name", "w"), 0);
  EXPECT_GT(open("sub/./x..", "w"), 0);
  EXPECT_GT(open(std::string(200, 'b'), "w"), 0);
  // A path too long for the host's buffer is refused, not cut.
  huexe_dir = program_dir + "/" + std::string(1100, 'd');
  EXPECT_EQ(open(std::string(1000, 'e'), "w"), -1);
  EXPECT_EQ(last_error(), -2);
}

TEST_F(PioTest, OnlyPlainModesAndRegularFilesOpen) {
  std::ofstream(program_dir + "/data.bin") << "abc";
  for (const char *mode : {"r", "rb", "r+", "rb+", "r+b", "w", "wb", "a", "ab+", "a+"})
    EXPECT_GT(open(mode[0] == 'r' ? "data.bin" : "new.bin", mode), 0) << mode;
  for (const char *mode : {"x", "rw", "rbb", "r++", "wx", "rb+e", "ccs=UTF-8", "re"}) {
    EXPECT_EQ(open("data.bin", mode), -1) << mode;
    EXPECT_EQ(last_error(), -2) << mode;
  }
  EXPECT_EQ(open("sub", "r"), -1) << "a directory";
  EXPECT_EQ(open("missing.bin", "r"), -1);
  EXPECT_EQ(last_error(), -2);
}

TEST_F(PioTest, FilesCloseAtPowerOnAndClose) {
  std::ofstream(program_dir + "/data.bin") << "abc";
  EXPECT_EQ(open("data.bin", ""), 1);
  pio_reset();
  EXPECT_EQ(open("data.bin", ""), 1) << "slot 1 free again";
  EXPECT_EQ(last_error(), 0);
}

TEST_F(PioTest, DiscProgramsTrapIntoTheException) {
  huexe_dir.clear();
  const std::string name = "torvane-pio-disc-program-must-not-create-this";
  put_text(TEXT, name);
  put_text(TEXT + 0x100, "w");
  V810Asm a(PROGRAM);
  a.ldsr(R0, SR_PSW);  // out of the reset's NP state, as a booted program is
  a.mov32(TEXT, R6);
  a.mov32(TEXT + 0x100, R7);
  a.trap(21);
  a.label("idle");
  a.halt();
  a.br("idle");
  a.place(bus_state.ram, 0, BUS_RAM_SIZE);
  v810_set_pc(PROGRAM);
  system_run_frame();
  EXPECT_EQ(v810_get_sr(4) & 0xFFFF, 0xFFB5u) << "trap exception code for vector 21";
  EXPECT_GE(v810_get_pc(), 0xFFFFFFB0u) << "at the trap handler";
  EXPECT_FALSE(fs::exists("/" + name));
  EXPECT_FALSE(fs::exists(name));
  EXPECT_FALSE(pio_trap_hook(21));
}

}  // namespace
