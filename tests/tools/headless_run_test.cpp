// torvane-headless running a synthetic BIOS: the picture, state and sound files it writes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <string>
#include <vector>

#include "core/core.h"
#include "tests/support/host_fake.h"
#include "tests/support/tool_run.h"
#include "tests/support/v810_asm.h"

namespace {

// A palette entry (Y bits 8-15, U bits 4-7, V bits 0-3) and the pixel the VCE makes of it:
// Y 0x4C, U 0x50, V 0xF0; u = -48, v = 112; R = 76 + lrint(1.402 v) = 76 + 157 = 233,
// G = 76 + lrint(-0.344136 u - 0.714136 v) = 76 - 63 = 13, B = 76 + lrint(1.772 u) = 76 - 85 < 0 -> 0.
constexpr uint16_t TEST_PALETTE_ENTRY = 0x4C5F;
constexpr uint8_t TEST_PIXEL_RGB[3] = {233, 13, 0};

// RAM words the program stores, checked in the state file.
struct RamWord {
  uint32_t address;
  uint32_t value;
};
constexpr RamWord TEST_RAM_WORDS[] = {
    {0x000000, 0x11223344},
    {0x012340, 0xCAFEF00D},
    {0x1FFFFC, 0xA5C3E781},
};
// The state file: 32-byte header, the "MAIN" section's 36-byte header, then the "RAM" record's
// name length (1), name (3) and size (4) before the 2 MB of RAM.
constexpr size_t STATE_RAM_OFFSET = 32 + 36 + 1 + 3 + 4;

// Where the program keeps the last pad word it read from each port.
constexpr uint32_t PAD_WORD_RAM[2] = {0x100, 0x104};

// Palette entry 0 holds the test colour and KING's BG0 is enabled with nothing to draw, so every
// visible pixel shows the backdrop, palette entry 0; then the RAM words are stored, and the CPU
// reads both pads over and over, keeping the low half of each latched word in RAM.
std::vector<uint8_t> palette_bios() {
  V810Asm a(0xFFF00000);
  auto out_h = [&](uint32_t value, int32_t port) {
    a.movea(int32_t(value), R0, R10);
    a.out_h(R10, port, R0);
  };
  out_h(1, 0x300);  // VCE AR: palette address
  out_h(0, 0x304);
  out_h(2, 0x300);  // VCE AR: palette data
  out_h(TEST_PALETTE_ENTRY, 0x304);
  out_h(0, 0x300);  // VCE AR: picture mode
  out_h(1u << 10, 0x304);
  for (const RamWord &w : TEST_RAM_WORDS) {
    a.mov32(w.value, R11);
    a.mov32(w.address, R12);
    a.st_w(R11, 0, R12);
  }
  a.label("poll");
  for (int port = 0; port < 2; port++) {
    int32_t base = port << 7;  // port = I/O address bit 7
    std::string wait = "wait" + std::to_string(port);
    out_h(1, base);          // control bit 0: start a transfer
    a.label(wait);
    a.in_h(base, R0, R13);   // status: bit 3 latched
    a.andi(8, R13, R13);
    a.bz(wait);
    a.in_h(base | 0x40, R0, R13);  // data, low half
    a.st_h(R13, int32_t(PAD_WORD_RAM[port]), R0);
  }
  a.br("poll");
  a.org(0xFFFFFFF0);
  a.jr_abs(0xFFF00000);
  std::vector<uint8_t> image = a.bios_image();
  EXPECT_TRUE(a.ok()) << a.error();
  return image;
}

class HeadlessRun : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    std::vector<uint8_t> image = palette_bios();
    ASSERT_EQ(image.size(), 1048576u);
    write_file(path("test.rom"), image);
  }
  ToolResult run(std::vector<std::string> args) const {
    if (std::find(args.begin(), args.end(), "--bios") == args.end())
      args.insert(args.begin(), {"--bios", path("test.rom")});
    return run_tool("torvane-headless", args);
  }
};

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

bool read_png(const std::string &file, Picture *picture) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  picture->width = image.width;
  picture->height = image.height;
  picture->rgb.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, picture->rgb.data(), 0, nullptr) != 0;
}

TEST_F(HeadlessRun, SummaryLineCountsFramesAndCycles) {
  ToolResult r = run({"--frames", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  long long frames = -1, cycles = -1;
  double seconds = -1, fps = -1, realtime = -1;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "frames=%lld cycles=%lld seconds=%lf fps=%lf realtime=%lf", &frames,
                        &cycles, &seconds, &fps, &realtime),
            5)
      << r.out;
  EXPECT_EQ(frames, 3);
  // A frame is 262 or 263 lines of 1,365 cycles.
  EXPECT_GE(cycles, 3 * 262 * 1365);
  EXPECT_LE(cycles, 3 * 263 * 1365);
  EXPECT_GT(seconds, 0);
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
}

TEST_F(HeadlessRun, LastFrameIsWrittenAtItsDisplayedWidthInThePaletteColour) {
  ToolResult r = run({"--frames", "2", "--frame-out", path("last.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  Picture picture;
  ASSERT_TRUE(read_png(path("last.png"), &picture));
  EXPECT_EQ(picture.width, 256u);  // 5.37 MHz dot clock
  EXPECT_EQ(picture.height, 240u);
  size_t wrong = 0;
  for (size_t i = 0; i + 2 < picture.rgb.size(); i += 3)
    if (std::memcmp(&picture.rgb[i], TEST_PIXEL_RGB, 3) != 0) wrong++;
  EXPECT_EQ(wrong, 0u) << "first pixel " << int(picture.rgb[0]) << "," << int(picture.rgb[1]) << ","
                       << int(picture.rgb[2]);
}

TEST_F(HeadlessRun, FramesDirHoldsEveryKthFrame) {
  ToolResult r = run({"--frames", "5", "--frames-dir", path("frames"), "--every", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const struct {
    const char *name;
    bool present;
  } files[] = {{"frame-000000.png", true}, {"frame-000001.png", false}, {"frame-000002.png", true},
               {"frame-000003.png", false}, {"frame-000004.png", true}, {"frame-000005.png", false}};
  for (const auto &f : files) {
    Picture picture;
    EXPECT_EQ(read_png(path("frames/") + f.name, &picture), f.present) << f.name;
    if (f.present) {
      EXPECT_EQ(picture.height, 240u) << f.name;
    }
  }
}

TEST_F(HeadlessRun, StateFileHoldsTheRamTheProgramWrote) {
  ToolResult r = run({"--frames", "2", "--state-out", path("after.state")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string state = read_file(path("after.state"));
  ASSERT_GT(state.size(), STATE_RAM_OFFSET + 0x200000);
  EXPECT_EQ(state.substr(0, 8), "HLVRSVST");
  EXPECT_EQ(le32(state, 20), state.size()) << "total length";
  EXPECT_EQ(state.substr(32, 5), std::string("MAIN\0", 5));
  EXPECT_EQ(state.substr(STATE_RAM_OFFSET - 8, 4), std::string("\x03RAM", 4));
  EXPECT_EQ(le32(state, STATE_RAM_OFFSET - 4), 0x200000u);
  for (const RamWord &w : TEST_RAM_WORDS)
    EXPECT_EQ(le32(state, STATE_RAM_OFFSET + w.address), w.value) << std::hex << "RAM at 0x" << w.address;
}

// The pad words of the command line reach the gamepads: what the program read last from each port
// is in the state's RAM; a change given for frame F holds from that frame on.
TEST_F(HeadlessRun, PadWordsReachTheGamepadsFromTheirFrameOn) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    uint16_t pad0, pad1;
  };
  const Case cases[] = {
      {"held words", {"--frames", "2", "--pad0", "123", "--pad1", "0x456"}, 0x123, 0x456},
      {"change not reached yet", {"--frames", "3", "--pad0", "123", "--pad0-at", "3:0ab"}, 0x123, 0},
      {"change in the last frame", {"--frames", "4", "--pad0", "123", "--pad0-at", "3:0ab"}, 0x0AB, 0},
      {"later change for the same frame wins",
       {"--frames", "2", "--pad1-at", "1:001", "--pad1-at", "1:FFF", "--pad1-at", "0:800"}, 0, 0xFFF},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--state-out", path("pads.state")});
    ToolResult r = run(args);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    std::string state = read_file(path("pads.state"));
    ASSERT_GT(state.size(), STATE_RAM_OFFSET + 0x200000) << c.name;
    EXPECT_EQ(le16(state, STATE_RAM_OFFSET + PAD_WORD_RAM[0]), c.pad0) << c.name;
    EXPECT_EQ(le16(state, STATE_RAM_OFFSET + PAD_WORD_RAM[1]), c.pad1) << c.name;
  }
}

TEST_F(HeadlessRun, LoadingAStateAndSavingItAfterNoFramesGivesTheSameBytes) {
  ASSERT_EQ(run({"--frames", "3", "--state-out", path("first.state")}).status, 0);
  ToolResult r = run({"--frames", "0", "--state-in", path("first.state"), "--state-out", path("second.state")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string first = read_file(path("first.state")), second = read_file(path("second.state"));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.size(), second.size());
  EXPECT_TRUE(first == second) << "the states differ";
}

// A directory is searched by the BIOS file names of the mode.
TEST_F(HeadlessRun, DirectoryIsSearchedByTheNamesOfTheMode) {
  ASSERT_EQ(std::rename(path("test.rom").c_str(), path("pcfxbios.bin").c_str()), 0);
  ToolResult found = run({"--bios", dir_, "--frames", "1", "--frame-out", path("found.png")});
  EXPECT_EQ(found.status, 0) << found.err;
  Picture picture;
  ASSERT_TRUE(read_png(path("found.png"), &picture));
  EXPECT_EQ(std::memcmp(picture.rgb.data(), TEST_PIXEL_RGB, 3), 0);

  ToolResult missing = run({"--bios", dir_, "--mode", "pcfxga", "--frames", "1"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "torvane-headless: cannot power on: no 1 MB BIOS file for mode pcfxga in " + dir_ + "\n");
}

// An output that cannot be written is found before the run: status 2, the option and the reason,
// and no frame is run.
TEST_F(HeadlessRun, UnwritableOutputsFailBeforeTheRun) {
  std::string nowhere = path("missing-dir/out");
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0644), 0);
  struct Case {
    const char *option;
    std::string value, message;
  };
  const Case cases[] = {
      {"--frame-out", nowhere, "--frame-out: cannot write " + nowhere + ": No such file or directory"},
      {"--state-out", nowhere, "--state-out: cannot write " + nowhere + ": No such file or directory"},
      {"--audio-out", nowhere, "--audio-out: cannot write " + nowhere + ": No such file or directory"},
      {"--srm", nowhere, "--srm: cannot write " + nowhere + ": No such file or directory"},
      {"--state-out", path("pipe"),
       "--state-out: cannot write " + path("pipe") +
           ": not a regular file (only a regular file or a new name is written)"},
      {"--frames-dir", path("pipe"), "--frames-dir: cannot create the directory " + path("pipe")},
  };
  for (const Case &c : cases) {
    ToolResult r = run({"--frames", "1", c.option, c.value});
    EXPECT_EQ(r.status, 2) << c.option;
    EXPECT_EQ(r.err, "torvane-headless: " + c.message + "\n") << c.option;
    EXPECT_TRUE(r.out.empty()) << c.option << ": nothing was run";
  }
  struct stat st;
  ASSERT_EQ(stat(path("pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is still a FIFO";
}

// Outputs replace their files whole: a failed write leaves the old file, and a symbolic link's
// target is replaced while the link stays.
TEST_F(HeadlessRun, OutputsReplaceTheirFilesWhole) {
  write_file(path("old.png"), {1, 2, 3});
  ASSERT_EQ(symlink("old.png", path("link.png").c_str()), 0);
  ToolResult r = run({"--frames", "1", "--frame-out", path("link.png"), "--audio-out", path("a.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("old.png")).substr(1, 3), "PNG");
  struct stat st;
  ASSERT_EQ(lstat(path("link.png").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(path("a.wav")).substr(0, 4), "RIFF");
  // A run that fails leaves the earlier WAV as it was, and no temporary file.
  const std::string before = read_file(path("a.wav"));
  r = run({"--frames", "1", "--audio-out", path("a.wav"), "--state-in", path("missing.state")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(path("a.wav")), before);
  size_t entries = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir_)) entries += e.path().string().find(".wav.") != std::string::npos;
  EXPECT_EQ(entries, 0u);
}

// Long runs with sound that no WAV file could hold are refused before they start, and nothing is
// reserved for them up front.
TEST_F(HeadlessRun, SoundTooLongForAWavIsRefusedAtOnce) {
  ToolResult r = run({"--frames", "10000000", "--audio-out", path("long.wav")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--audio-out: 10000000 frames of sound would not fit a WAV file"), std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(path("long.wav")));
}

// A missing and a damaged state file are told apart.
TEST_F(HeadlessRun, DamagedOrMissingStateInIsARunFailure) {
  std::ofstream(path("damaged.state"), std::ios::binary) << "HLVRSVST";
  ToolResult r = run({"--frames", "1", "--state-in", path("damaged.state")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("torvane-headless: --state-in: " + path("damaged.state") +
                       " is not a state this machine can load"),
            std::string::npos)
      << r.err;
  r = run({"--frames", "1", "--state-in", path("missing.state")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("torvane-headless: --state-in: there is no state file " + path("missing.state") + "\n"),
            std::string::npos)
      << r.err;
}

// Which BIOS was booted is said on stderr: an image that is no known BIOS runs unpatched.
TEST_F(HeadlessRun, TheBootedBiosIsReported) {
  ToolResult r = run({"--frames", "1", "--mode", "auto"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(": not a known BIOS image: run as it is, unpatched; mode auto\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.rfind("torvane-headless: BIOS ", 0), 0u) << r.err;
}

TEST_F(HeadlessRun, WaveFileHeaderAndLengthMatchTheSoundOfTheFrames) {
  ToolResult r = run({"--frames", "4", "--audio-out", path("sound.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string wav = read_file(path("sound.wav"));
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(wav, 4), wav.size() - 8);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(wav, 16), 16u);
  EXPECT_EQ(le16(wav, 20), 1) << "PCM";
  EXPECT_EQ(le16(wav, 22), 2) << "channels";
  EXPECT_EQ(le32(wav, 24), 44100u);
  EXPECT_EQ(le32(wav, 28), 44100u * 4);
  EXPECT_EQ(le16(wav, 32), 4) << "block align";
  EXPECT_EQ(le16(wav, 34), 16) << "bits";
  EXPECT_EQ(wav.substr(36, 4), "data");
  uint32_t data_bytes = le32(wav, 40);
  EXPECT_EQ(data_bytes, wav.size() - 44);
  EXPECT_EQ(data_bytes % 4, 0u);
  // The same machine run here, with the recording host, hands waveout_write the same samples.
  host_fake_reset();
  core_init(path("test.rom").c_str());
  core_set_bios_mode(0);
  port1_device = 0;
  ASSERT_TRUE(system_boot_bios());
  for (int frame = 0; frame < 4; frame++) system_run_frame();
  system_close();
  EXPECT_EQ(int64_t(data_bytes / 4), host_fake.audio_frames);
  ASSERT_EQ(host_fake.audio.size() * 2, data_bytes);
  for (size_t i = 0; i < host_fake.audio.size(); i++)
    ASSERT_EQ(int16_t(le16(wav, 44 + 2 * i)), host_fake.audio[i]) << "sample " << i;
}

}  // namespace
