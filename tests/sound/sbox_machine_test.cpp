// The SoundBox in the running machine: a BIOS that starts a sound-generator tone through the I/O
// window gives every frame its 44,100 Hz samples, at the tone's frequency, on both sides.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/core.h"
#include "cdrom/scsicd_internal.h"
#include "core/frame.h"
#include "sound/sbox.h"
#include "sound/sbox_internal.h"
#include "tests/support/host_fake.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/v810_asm.h"

namespace {

constexpr double CPU_HZ = 21477273.0;
constexpr double PSG_HZ = CPU_HZ / 3;
constexpr uint32_t SBOX_IO = 0x100;

// Writes a byte to SoundBox register reg (the register number times two in the window).
void sbox_out(V810Asm &a, uint32_t reg, uint32_t value) {
  a.movea(int32_t(value), R0, R10);
  a.out_h(R10, int32_t(SBOX_IO + reg * 2), R0);
}

// Channel 0 at full volume on both sides playing a square wave (16 high, 16 low samples) with
// the 12-bit frequency value f, then HALT for ever.
std::vector<uint8_t> tone_bios(uint32_t f) {
  V810Asm a(0xFFF00000);
  sbox_out(a, 0, 0);     // select channel 0
  sbox_out(a, 1, 0xFF);  // global balance
  sbox_out(a, 4, 0x00);  // off, so the waveform index advances with each write
  for (int i = 0; i < 32; i++) sbox_out(a, 6, i < 16 ? 31 : 0);
  sbox_out(a, 2, f & 0xFF);
  sbox_out(a, 3, f >> 8);
  sbox_out(a, 5, 0xFF);  // channel balance
  sbox_out(a, 4, 0x9F);  // on, volume 31
  a.label("idle");
  a.halt();
  a.br("idle");
  a.org(0xFFFFFFF0);
  a.jr_abs(0xFFF00000);
  return a.bios_image();
}

class SboxMachineTest : public MachineTest {};

TEST_F(SboxMachineTest, ToneReachesEveryFramesSamples) {
  const uint32_t f = 0x100;
  power_on_with(tone_bios(f));
  ASSERT_TRUE(sbox_set_output_rate(44100));
  host_fake_reset();
  const int frames = 40;
  int64_t cycles = 0;
  std::vector<int64_t> per_frame;
  for (int i = 0; i < frames; i++) {
    const int64_t before = host_fake.audio_frames;
    system_run_frame();
    cycles += frame_last_cycles;
    per_frame.push_back(host_fake.audio_frames - before);
  }
  // Each frame renders the output instants that fall inside it: 44,100 per emulated second.
  const double expected_total = double(cycles) / CPU_HZ * 44100.0;
  EXPECT_NEAR(double(host_fake.audio_frames), expected_total, 1.5);
  for (int i = 1; i < frames; i++) {
    EXPECT_GE(per_frame[i], 734) << "frame " << i;
    EXPECT_LE(per_frame[i], 738) << "frame " << i;
  }

  // The square wave steps every 2 f PSG clocks over 32 samples.
  const double tone_hz = PSG_HZ / (32.0 * 2.0 * f);
  const std::vector<int16_t> &s = host_fake.audio;
  ASSERT_EQ(s.size(), size_t(host_fake.audio_frames) * 2);
  const size_t skip = 44100 / 10;  // past the start and the DC blocker's settling
  int crossings = 0;
  int16_t peak = 0;
  for (size_t i = skip + 1; 2 * i + 1 < s.size(); i++) {
    if ((s[2 * i] >= 0) != (s[2 * (i - 1)] >= 0)) crossings++;
    ASSERT_LE(std::abs(s[2 * i] - s[2 * i + 1]), 1) << "both sides alike at frame " << i;
    peak = std::max<int16_t>(peak, int16_t(std::abs(s[2 * i])));
  }
  const double seconds = double(s.size() / 2 - skip - 1) / 44100.0;
  EXPECT_NEAR(crossings / (2.0 * seconds), tone_hz, 3.0);
  EXPECT_GT(peak, 1000) << "an audible level";
}

TEST_F(SboxMachineTest, SilentMachineGivesSilentFrames) {
  V810Asm a(0xFFF00000);
  a.label("idle");
  a.halt();
  a.br("idle");
  a.org(0xFFFFFFF0);
  a.jr_abs(0xFFF00000);
  power_on_with(a.bios_image());
  ASSERT_TRUE(sbox_set_output_rate(44100));
  host_fake_reset();
  for (int i = 0; i < 5; i++) system_run_frame();
  ASSERT_GT(host_fake.audio_frames, 3000);
  for (int16_t v : host_fake.audio) ASSERT_EQ(v, 0);
}

// The CD-DA volume registers reach the drive as a factor from 0 to 0.5 per side: 63 gives half
// scale, 0 silence, and a reset sends 0 to both sides.
TEST_F(SboxMachineTest, CddaVolumeRegistersReachTheDrive) {
  V810Asm a(0xFFF00000);
  sbox_out(a, 0x15, 63);  // offset 0x2A: CD-DA left
  sbox_out(a, 0x16, 21);  // offset 0x2C: CD-DA right
  a.label("idle");
  a.halt();
  a.br("idle");
  a.org(0xFFFFFFF0);
  a.jr_abs(0xFFF00000);
  power_on_with(a.bios_image());
  EXPECT_EQ(scsicd.cdda_volume[0], 0) << "reset sends 0";
  system_run_frame();
  EXPECT_EQ(scsicd.cdda_volume[0], 0x8000) << "63 x 0.5 / 63 = 0.5";
  EXPECT_EQ(scsicd.cdda_volume[1], int32_t(float(21 * 0.5 / 63) * 65536.0f));
}

}  // namespace
