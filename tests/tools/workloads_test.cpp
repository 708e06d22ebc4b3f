// The benchmark workloads: the generator's images, and what each program is seen doing in a state saved after a run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace {

class Workloads : public ToolTest {
 protected:
  // Runs a program of the build's bin directory; returns its exit status (-1 when it did not exit).
  int run(const char *program, const std::vector<std::string> &args, std::string *err = nullptr) const {
    ToolResult r = run_tool(program, args);
    if (err) *err = r.err;
    return r.status;
  }

  // Writes the named workload, runs it for the given frames and returns the saved state.
  std::string run_workload(const char *name, int frames) const {
    std::string err;
    EXPECT_EQ(run("torvane-workloads", {dir_, name}, &err), 0) << err;
    std::string state = path(std::string(name) + ".state");
    EXPECT_EQ(run("torvane-headless", {"--bios", path(std::string(name) + ".bin"), "--frames",
                                       std::to_string(frames), "--state-out", state},
                  &err),
              0)
        << name << ": " << err;
    return read_file(state);
  }
};

TEST_F(Workloads, GeneratorWritesEveryImageAtOneMegabyte) {
  std::string err;
  ASSERT_EQ(run("torvane-workloads", {dir_}, &err), 0) << err;
  for (const char *name : {"cpu-loop", "cpu-loop-nocache", "king-bg", "idle", "sound", "vdc", "gpu3d",
                           "demo", "rainbow-movie"})
    EXPECT_EQ(read_file(path(std::string(name) + ".bin")).size(), 1048576u) << name;
  EXPECT_EQ(run("torvane-workloads", {dir_, "cd-stream"}, &err), 1);
  EXPECT_EQ(err, "torvane-workloads: unknown workload \"cd-stream\"\n");
}

// The state a CPU loop leaves: PC in RAM, the cache as the program set it, the table rewritten.
void expect_cpu_loop_state(const std::string &state, bool cache_on) {
  std::string pc = state_record(state, "V810", "PC");
  std::string s_reg = state_record(state, "V810", "S_REG");
  std::string halted = state_record(state, "V810", "Halted");
  std::string ram = state_record(state, "MAIN", "RAM");
  ASSERT_EQ(pc.size(), 4u);
  ASSERT_EQ(s_reg.size(), 32u * 4);
  ASSERT_EQ(ram.size(), 0x200000u);
  EXPECT_LT(le32(pc, 0), 0x00200000u) << "PC in RAM";
  EXPECT_EQ(le32(s_reg, 24 * 4) & 2, cache_on ? 2u : 0u) << "CHCW instruction cache enable";
  EXPECT_EQ(halted, std::string(1, '\0'));
  size_t changed = 0;
  for (size_t i = 0x10000; i < 0x10400; i += 4) changed += le32(ram, i) != 0;
  EXPECT_GT(changed, 200u) << "table words written";
}

// The CPU loop runs from RAM with the instruction cache on (off in its variant) and keeps rewriting its table.
TEST_F(Workloads, CpuLoopRunsFromRamWithTheCacheOnOrOff) {
  for (bool cache_on : {true, false}) {
    SCOPED_TRACE(cache_on ? "cpu-loop" : "cpu-loop-nocache");
    expect_cpu_loop_state(run_workload(cache_on ? "cpu-loop" : "cpu-loop-nocache", 2), cache_on);
  }
}

// The idle program sleeps in HALT and wakes once a frame for the timer interrupt.
TEST_F(Workloads, IdleHaltsAndTakesTheFrameTimerInterrupt) {
  std::string state = run_workload("idle", 4);
  std::string halted = state_record(state, "V810", "Halted");
  std::string p_reg = state_record(state, "V810", "P_REG");
  ASSERT_EQ(p_reg.size(), 32u * 4);
  EXPECT_EQ(halted, std::string(1, '\1'));
  uint32_t interrupts = le32(p_reg, 20 * 4);
  EXPECT_GE(interrupts, 3u);
  EXPECT_LE(interrupts, 4u);
}

// The KING program leaves its palette, pictures and micro-program in place and scrolls all four
// backgrounds every frame.
TEST_F(Workloads, KingBackgroundIsProgrammedAndScrolls) {
  std::string state = run_workload("king-bg", 6);
  std::string palette = state_record(state, "VCE", "palette_table");
  std::string kram = state_record(state, "KING", "KRAM0");
  std::string mprog = state_record(state, "KING", "MPROGData");
  std::string scroll = state_record(state, "KING", "BGXScroll");
  ASSERT_EQ(palette.size(), 512u * 2);
  ASSERT_EQ(kram.size(), 524288u);
  ASSERT_EQ(mprog.size(), 16u * 2);
  ASSERT_GE(scroll.size(), 2u);
  EXPECT_EQ(uint8_t(palette[0x10 * 2]) | uint8_t(palette[0x10 * 2 + 1]) << 8, 0x1010) << "palette entry 0x10";
  // Bitmap word i is (i << 3) ^ i.
  EXPECT_EQ(uint8_t(kram[2 * 5]) | uint8_t(kram[2 * 5 + 1]) << 8, (5 << 3) ^ 5);
  EXPECT_EQ(uint8_t(kram[2 * 32767]) | uint8_t(kram[2 * 32767 + 1]) << 8, ((32767 << 3) ^ 32767) & 0xFFFF);
  // The BAT in KRAM's second half: the picture's first 1,024 words.
  EXPECT_EQ(uint8_t(kram[2 * (0x20000 + 5)]) | uint8_t(kram[2 * (0x20000 + 5) + 1]) << 8, (5 << 3) ^ 5);
  EXPECT_EQ(uint8_t(kram[2 * (0x20000 + 1024)]), 0xFF) << "after the BAT";
  EXPECT_EQ(uint8_t(mprog[2 * 3]), 0xC0) << "fourth slot: BG3's bitmap CG word 0";
  EXPECT_EQ(uint8_t(mprog[2 * 8]), 0x50) << "ninth slot: BG1's BAT";
  EXPECT_EQ(uint8_t(mprog[2 * 7 + 1]), 1) << "eighth slot: no-operation";
  ASSERT_EQ(scroll.size(), 8u);
  EXPECT_GE(uint8_t(scroll[0]), 2) << "scrolled by the frame interrupts";
  EXPECT_EQ(uint8_t(scroll[6]), 4 * uint8_t(scroll[0])) << "BG3 moves four times as fast";
}

// The movie program sets up a 15-block transfer and moves to the next picture every frame.
TEST_F(Workloads, RainbowMovieTransfersAPictureEveryFrame) {
  std::string state = run_workload("rainbow-movie", 24);
  std::string p_reg = state_record(state, "V810", "P_REG");
  std::string blocks = state_record(state, "KING", "RAINBOWTransferBlockCount");
  std::string control = state_record(state, "RBOW", "Control");
  ASSERT_EQ(p_reg.size(), 32u * 4);
  ASSERT_EQ(blocks.size(), 2u);
  ASSERT_EQ(control.size(), 2u);
  EXPECT_EQ(uint8_t(blocks[0]), 15);
  EXPECT_EQ(uint8_t(control[0]) & 1, 1) << "decoding on";
  EXPECT_GE(le32(p_reg, 20 * 4), 3u) << "pictures moved on";
}

// The sound program keeps all six tones on and both ADPCM channels looping through KRAM, and its
// frames carry sound.
TEST_F(Workloads, SoundPlaysEveryChannel) {
  std::string err;
  ASSERT_EQ(run("torvane-workloads", {dir_, "sound"}, &err), 0) << err;
  const std::string state = path("sound.state"), wav = path("sound.wav");
  ASSERT_EQ(run("torvane-headless", {"--bios", path("sound.bin"), "--frames", "8", "--state-out",
                                     state, "--audio-out", wav},
                &err),
            0)
      << err;
  const std::string s = read_file(state);
  const std::string sbox_control = state_record(s, "KING", "ADPCMControl");
  ASSERT_EQ(sbox_control.size(), 2u);
  EXPECT_EQ(uint8_t(sbox_control[0]) & 3, 3) << "both ADPCM channels still on in KING";
  const std::string predictor = state_record(s, "SBOX", "ADPCMPredictor");
  ASSERT_EQ(predictor.size(), 8u);
  EXPECT_NE(le32(predictor, 0), 0u);
  EXPECT_NE(le32(predictor, 4), 0u);
  for (int ch = 0; ch < 6; ch++) {
    const std::string control = state_record(s, ("SCH" + std::to_string(ch)).c_str(), "control");
    ASSERT_EQ(control.size(), 1u) << ch;
    EXPECT_EQ(uint8_t(control[0]), 0x9C) << "channel " << ch;
  }
  const std::string audio = read_file(wav);
  ASSERT_GT(audio.size(), 44u + 8 * 734 * 4);
  size_t loud = 0;
  for (size_t i = 44; i + 1 < audio.size(); i += 2)
    loud += std::abs(int16_t(uint8_t(audio[i]) | uint8_t(audio[i + 1]) << 8)) > 100;
  EXPECT_GT(loud, audio.size() / 8) << "most samples are well away from silence";
}

// The VDC program leaves both VDCs showing background and sprites, scrolled and moved every frame.
TEST_F(Workloads, VdcShowsBothVdcsScrollingWithMovingSprites) {
  const std::string state = run_workload("vdc", 6);
  for (const char *section : {"VDC0", "VDC1"}) {
    const std::string cr = state_record(state, section, "CR");
    const std::string bxr = state_record(state, section, "BXR");
    const std::string sat = state_record(state, section, "SAT");
    ASSERT_EQ(cr.size(), 2u) << section;
    ASSERT_EQ(bxr.size(), 2u) << section;
    ASSERT_EQ(sat.size(), 512u) << section;
    EXPECT_EQ(uint8_t(cr[0]), 0xC0) << section << ": background and sprites on";
    EXPECT_NE(uint8_t(bxr[0]) | uint8_t(bxr[1]) << 8, 0) << section << ": scrolled";
    size_t placed = 0;
    for (int i = 0; i < 64; i++) placed += (uint8_t(sat[8 * i]) | uint8_t(sat[8 * i + 1]) << 8) >= 64;
    EXPECT_EQ(placed, 64u) << section << ": the sprite table was copied from VRAM";
  }
}

// Every program starts as a real BIOS does, with both VDCs given their display geometry.
TEST_F(Workloads, EveryProgramGivesBothVdcsABiosGeometry) {
  struct Register {
    const char *name;
    uint16_t value;
  } registers[] = {{"HSR", 0x0202}, {"HDR", 0x031F}, {"VSR", 0x1102}, {"VDR", 239}, {"VCR", 4}};
  for (const char *name : {"cpu-loop", "cpu-loop-nocache", "king-bg", "idle", "rainbow-movie", "sound",
                           "vdc", "gpu3d", "demo"}) {
    const std::string state = run_workload(name, 1);
    for (const char *section : {"VDC0", "VDC1"})
      for (const Register &r : registers) {
        const std::string bytes = state_record(state, section, r.name);
        ASSERT_EQ(bytes.size(), 2u) << name << " " << section << " " << r.name;
        EXPECT_EQ(uint16_t(uint8_t(bytes[0]) | uint8_t(bytes[1]) << 8), r.value)
            << name << " " << section << " " << r.name;
      }
  }
}

// The 3D program draws its triangles into the chip's buffers and has them swapped in: the shown
// buffer holds drawn pixels, and the transform engine has been kept busy.
TEST_F(Workloads, Gpu3dDrawsAndSwapsEveryFrame) {
  const std::string state = run_workload("gpu3d", 4);
  const std::string front = state_record(state, "HUC3", "FrontBuffer");
  const std::string valid = state_record(state, "HUC3", "&FrameValid[0][0]");
  const std::string te_free = state_record(state, "HUC3", "TEFree");
  ASSERT_EQ(front.size(), 4u);
  ASSERT_EQ(valid.size(), 3u * 256 * 240);
  ASSERT_EQ(te_free.size(), 8u);
  const uint32_t shown = le32(front, 0);
  ASSERT_LT(shown, 3u);
  size_t drawn = 0;
  for (size_t i = 0; i < 256 * 240; i++) drawn += valid[shown * 256 * 240 + i] == 2;
  EXPECT_GT(drawn, 256u * 200) << "the triangle grid covers most of the shown buffer";
  EXPECT_GT(le32(te_free, 0), 0u);
}

}  // namespace

// The CD-ROM program reads track 1 into KRAM 16 sectors a command and plays track 2 in between.
TEST_F(Workloads, CdromReadsSectorsByDmaAndPlaysCdda) {
  std::string err;
  ASSERT_EQ(run("torvane-workloads", {dir_, "cdrom"}, &err), 0) << err;
  const std::string state = path("cdrom.state"), wav = path("cdrom.wav");
  ASSERT_EQ(run("torvane-headless", {"--bios", path("cdrom.bin"), "--media", path("cdrom.cue"),
                                     "--frames", "150", "--state-out", state, "--audio-out", wav},
                &err),
            0)
      << err;
  const std::string kram = state_record(read_file(state), "KING", "KRAM0");
  ASSERT_EQ(kram.size(), 524288u);
  // User byte i of sector L is 3L + 16 + i: the read's sectors follow each other in KRAM.
  const uint16_t first = le16(kram, 0);
  ASSERT_NE(first, 0xFFFF) << "a read has landed";
  EXPECT_EQ(first >> 8, ((first & 0xFF) + 1) & 0xFF);
  EXPECT_EQ(le16(kram, 2 * 1024) & 0xFF, ((first & 0xFF) + 3) & 0xFF) << "the next sector";
  const std::string sound = read_file(wav);
  ASSERT_GT(sound.size(), 44u);
  size_t loud = 0;
  for (size_t i = 44; i + 1 < sound.size(); i += 2) loud += int16_t(le16(sound, i)) > 1000;
  EXPECT_GT(loud, 1000u) << "CD-DA is heard";
}
