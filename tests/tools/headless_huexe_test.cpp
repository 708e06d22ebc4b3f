// torvane-headless with a HuEXE program as --media: the program is loaded into RAM, started at its
// entry, and its host file calls write a file in the program's own directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/huexe_image.h"
#include "tests/support/tool_run.h"
#include "tests/support/v810_asm.h"

namespace {

constexpr uint32_t PROGRAM = 0x8000;

std::vector<uint8_t> idle_bios() {
  V810Asm a(0xFFF00000);
  a.label("idle");
  a.halt();
  a.br("idle");
  a.org(0xFFFFFFF0);
  a.jr_abs(0xFFF00000);
  return a.bios_image();
}

// Stores a marker at 0x100, opens "note.txt" for writing, writes "hi!", closes it and halts.
std::vector<uint8_t> note_program() {
  V810Asm a(PROGRAM);
  a.label("main");
  a.mov32(0x600DF00D, R1);
  a.st_w(R1, 0x100, R0);
  a.la("name", R6);
  a.la("mode", R7);
  a.jal("pio_fopen");
  a.mov(R10, R20);
  a.mov(R20, R6);
  a.movea(3, R0, R7);
  a.la("text", R8);
  a.jal("pio_fwrite");
  a.mov(R20, R6);
  a.jal("pio_fclose");
  a.label("idle");
  a.halt();
  a.br("idle");
  for (const char *routine : {"pio_fopen", "pio_fwrite", "pio_fclose"}) {
    a.align(4);
    a.label(routine);
    a.halt();
    a.halt();
  }
  a.label("name");
  for (char c : std::string("note.txt")) a.byte(uint8_t(c));
  a.byte(0);
  a.label("mode");
  a.byte('w');
  a.byte(0);
  a.label("text");
  for (char c : std::string("hi!")) a.byte(uint8_t(c));
  a.align(4);
  EXPECT_TRUE(a.ok()) << a.error();
  HuexeImageBuilder b;
  b.sections.push_back({a.bytes(), PROGRAM, 0});
  for (const char *name : {"main", "pio_fopen", "pio_fwrite", "pio_fclose"})
    b.symbols.push_back({name, a.address_of(name)});
  return b.build();
}

class HeadlessHuexe : public ToolTest {};

TEST_F(HeadlessHuexe, AProgramRunsAndWritesIntoItsDirectory) {
  write_file(path("pcfx.rom"), idle_bios());
  std::filesystem::create_directories(path("prog"));
  write_file(path("prog/note.ex"), note_program());
  ToolResult r = run_tool("torvane-headless", {"--bios", dir_, "--media", path("prog/note.ex"),
                                               "--frames", "3", "--state-out", path("s.state")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string ram = state_record(read_file(path("s.state")), "MAIN", "RAM");
  ASSERT_EQ(ram.size(), 0x200000u);
  EXPECT_EQ(le32(ram, 0x100), 0x600DF00Du) << "the program ran";
  EXPECT_EQ(read_file(path("prog/note.txt")), "hi!");
  EXPECT_FALSE(std::filesystem::exists(path("note.txt"))) << "only inside the program's directory";
}

}  // namespace
