// The drive's time-driven side: the PC-FX seek-time model and its thresholds, read timing with
// and without it, the FIFO retry, delayed status of seeks and plays, and CD-DA reaching the
// mixer at its level and rate with the subchannel bytes beside it.
#include <gtest/gtest.h>

#include <cmath>

#include "cdrom/scsicd.h"
#include "cdrom/scsicd_internal.h"
#include "core/core.h"
#include "sound/mixer.h"
#include "tests/support/scsi_initiator.h"

namespace {

constexpr int64_t CLOCK = 21477273;
constexpr uint32_t SPEED2 = 2 * SCSICD_RATE_PER_SPEED;  // the PC-FX seek model applies
constexpr uint32_t SPEED4 = 4 * SCSICD_RATE_PER_SPEED;

size_t count_code(const DriveInitiator &d, uint32_t code) {
  size_t n = 0;
  for (uint32_t c : d.irq_codes) n += c == code;
  return n;
}

// Rounds d / 16 to the nearest whole number with halves away from zero: 8 gives 1, -8 gives -16 /
// 16 = -1, and 7 and -7 give 0. The negative side divides because a right shift would round down
// and turn -7 into -1.
int32_t mixer_step(int32_t d) { return d >= 0 ? (d + 8) >> 4 : (d - 8) / 16; }

TEST(SeekModel, MillisecondsByDistanceAndZone) {
  ScsiTestDisc disc(16, 8);
  DriveInitiator drive;
  drive.attach(disc.disc, nullptr, SPEED2);
  // Rows up to 644 turns use this first term; the longer ones drop the factor to 0.5 and spell it
  // out. In zone 0 ten sectors make a turn, and past 160 turns the extra counts from turn 161:
  // 1690 sectors give 169 - 161 = 8, so 0.6 * (100.1025 + 366.66666 + 1.666) = 281.06 ms.
  const double base = 0.75 * 133.47;
  // Several rows straddle a threshold, such as 800 and 801 sectors, and 10 to 7 shows that
  // direction does not matter within a zone. Across zones the turns of each part add up, and the
  // first term follows the target: 160.17 into zone 2, 133.47 back into zone 0.
  struct Case {
    const char *name;
    int32_t from, to;
    double ms;
  } cases[] = {
      {"2 sectors", 0, 2, 0.6 * (base + 100)},
      {"3 sectors", 10, 7, 0.6 * (base + 100)},
      {"5 sectors", 0, 5, 0.6 * (base + 150)},
      {"80 turns", 0, 800, 0.6 * (base + 283.33334)},
      {"80.1 turns: fractions of a turn count", 0, 801, 0.6 * (base + 366.66666)},
      {"100 turns", 0, 1000, 0.6 * (base + 366.66666)},
      {"160 turns", 0, 1600, 0.6 * (base + 366.66666)},
      {"169 turns", 0, 1690, 0.6 * (base + 366.66666 + 16.66 * 8 / 80)},
      {"644 turns", 0, 6440, 0.6 * (base + 366.66666 + 16.66 * 483 / 80)},
      {"700 turns", 0, 7000, 0.6 * (0.5 * 133.47 + 600 + 56 * 16.66 / 195)},
      {"zone 0 to zone 2 crosses zone 1", 0, 30245,
       0.6 * (0.5 * 160.17 + 600 + (1257.2 + 1606.48 - 644) * 16.66 / 195)},
      {"zone 2 back to zone 0", 30245, 0,
       0.6 * (0.5 * 133.47 + 600 + (1257.2 + 1606.48 - 644) * 16.66 / 195)},
      {"negative LBAs are zone 0", -100, -98, 0.6 * (base + 100)},
  };
  for (const Case &c : cases)
    EXPECT_NEAR(scsicd_seek_time_ms(c.from, c.to), c.ms, 0.001) << c.name;
  // Zero and negative times give no wait, and a time too long for int32_t is held at the maximum:
  // 1e9 ms would be about 2.1e13 cycles.
  EXPECT_EQ(scsicd_ms_to_cycles(0), 0);
  EXPECT_EQ(scsicd_ms_to_cycles(-5), 0);
  EXPECT_EQ(scsicd_ms_to_cycles(1e9), INT32_MAX);
  EXPECT_EQ(scsicd_ms_to_cycles(1000), CLOCK);
}

class DriveTimingTest : public ::testing::Test {
 protected:
  // The seek delay is a global setting, so a test that turns it off would otherwise change the
  // timing of those after it.
  void TearDown() override { core_set_seek_delay(1); }
  // Sends a command's CDB; returns the time it was dispatched.
  int64_t send(const ScsiBytes &cdb) {
    EXPECT_TRUE(drive.select());
    EXPECT_TRUE(drive.send_cdb(cdb));
    return drive.now;
  }
  // The event happens after `delay` cycles and not before (to the harness's 100-cycle window).
  void expect_after(uint32_t code, int64_t from, int64_t delay, const char *what) {
    const size_t before = count_code(drive, code);
    // run takes a duration, so drive.now is taken off the absolute target. The first run stops 50
    // cycles short and the second ends 50 past it; asking for exactly one more code also catches
    // an event that fires twice.
    drive.run(from + delay - 50 - drive.now);
    EXPECT_EQ(count_code(drive, code), before) << what << ": too early";
    drive.run(100);
    EXPECT_EQ(count_code(drive, code), before + 1) << what << ": not yet";
  }
  ScsiTestDisc disc{120, 60};
  DriveInitiator drive;
};

TEST_F(DriveTimingTest, ReadTimingWithoutTheSeekModel) {
  drive.attach(disc.disc, nullptr, SPEED4);
  // The wait for the first sector is rounded to the nearest cycle, while the later periods are
  // truncated.
  const int64_t first = (CLOCK * 2048 + SPEED4 / 2) / SPEED4;
  const int64_t period = CLOCK * 2048 / SPEED4;
  const int64_t t0 = send({0x28, 0, 0, 0, 0, 50, 0, 0, 2, 0});
  expect_after(SCSICD_IRQ_SECTOR_READY, t0, first, "first sector");
  expect_after(SCSICD_IRQ_SECTOR_READY, t0, first + period, "second sector");
}

TEST_F(DriveTimingTest, ReadTimingWithTheSeekModelWhateverTheSeekDelaySetting) {
  // Reads wait for the modelled seek with the setting on and off, unlike the seek status tested
  // further down. Both passes expect a seek from LBA 0, so attach has to bring the head back
  // there.
  for (uint8_t delay : {1, 0}) {
    core_set_seek_delay(delay);
    drive.attach(disc.disc, nullptr, SPEED2);
    const int64_t seek = scsicd_ms_to_cycles(scsicd_seek_time_ms(0, 100));
    const int64_t t0 = send({0x28, 0, 0, 0, 0, 100, 0, 0, 2, 0});
    // 143182 and 143181 are CLOCK / 150 = 143181.8 rounded and truncated, and the seek is added
    // once, before the first sector.
    expect_after(SCSICD_IRQ_SECTOR_READY, t0, 143182 + seek, "first sector after the seek");
    expect_after(SCSICD_IRQ_SECTOR_READY, t0, 143182 + seek + 143181, "one period later");
    ScsiResult r;
    ASSERT_EQ(drive.take_data_in().size(), 4096u);
    drive.take_status(&r);
    EXPECT_EQ(r.status, 0);
    // The head is now at LBA 101: the next read of 102 seeks one sector.
    const int64_t t1 = send({0x28, 0, 0, 0, 0, 102, 0, 0, 1, 0});
    const int64_t short_seek = scsicd_ms_to_cycles(scsicd_seek_time_ms(101, 102));
    expect_after(SCSICD_IRQ_SECTOR_READY, t1, 143182 + short_seek, "from the head position");
  }
}

TEST_F(DriveTimingTest, AFullFifoMakesTheSectorWaitOnePeriodPerTry) {
  drive.attach(disc.disc, nullptr, SPEED4);
  const int64_t first = (CLOCK * 2048 + SPEED4 / 2) / SPEED4;
  const int64_t period = CLOCK * 2048 / SPEED4;
  const int64_t t0 = send({0x28, 0, 0, 0, 0, 50, 0, 0, 1, 0});
  // 63,185 + 2,352 = 65,537, one more than 64 KiB, so the filler leaves the FIFO a single byte
  // short of room for a raw sector.
  ScsiBytes filler(63185, 0);
  scsicd_fifo_push(filler.data(), uint32_t(filler.size()));
  // The tries at first, first + period and first + 2 * period find no room. This run stops 50
  // cycles before the fourth, so clearing the FIFO now lets that one succeed.
  drive.run(t0 + first + 3 * period - 50 - drive.now);
  EXPECT_EQ(count_code(drive, SCSICD_IRQ_SECTOR_READY), 0u) << "no room for 2,352 bytes";
  scsicd_fifo_clear();
  drive.run(100);
  EXPECT_EQ(count_code(drive, SCSICD_IRQ_SECTOR_READY), 1u) << "the fourth try has room";
}

TEST_F(DriveTimingTest, SeekStatusWaitsForTheSeekWhenTheDelayIsOn) {
  drive.attach(disc.disc, nullptr, SPEED2);
  const int64_t seek = scsicd_ms_to_cycles(scsicd_seek_time_ms(0, 110));
  const int64_t t0 = send({0x2B, 0, 0, 0, 0, 110, 0, 0, 0, 0});
  drive.run(t0 + seek - 50 - drive.now);
  EXPECT_NE(drive.phase(), SCSICD_PHASE_STATUS);
  drive.run(100);
  EXPECT_EQ(drive.phase(), SCSICD_PHASE_STATUS);
  ScsiResult r;
  drive.take_status(&r);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(scsicd.pcfx_head_pos, 110u);

  core_set_seek_delay(0);
  send({0x2B, 0, 0, 0, 0, 5, 0, 0, 0, 0});
  drive.run(10);
  EXPECT_EQ(drive.phase(), SCSICD_PHASE_STATUS) << "no delay with the setting off";
  drive.take_status(&r);
  EXPECT_EQ(scsicd.pcfx_head_pos, 5u);
}

TEST_F(DriveTimingTest, DelayedStatusGoesAtTheNextRunOnceTheSettingIsOff) {
  drive.attach(disc.disc, nullptr, SPEED2);
  send({0x2B, 0, 0, 0, 0, 110, 0, 0, 0, 0});
  // 1,000 cycles are about 0.05 ms, far less than the seek, so the status is still pending when
  // the setting changes.
  drive.run(1000);
  ASSERT_NE(drive.phase(), SCSICD_PHASE_STATUS);
  core_set_seek_delay(0);
  drive.run(10);
  EXPECT_EQ(drive.phase(), SCSICD_PHASE_STATUS);
}

TEST_F(DriveTimingTest, PlayStatusAfterTheSeekThenAudioAfterAnother120Ms) {
  drive.attach(disc.disc, nullptr, SPEED2);
  ASSERT_EQ(disc.audio_start, 120);
  const int64_t seek = scsicd_ms_to_cycles(scsicd_seek_time_ms(0, 130));
  const int64_t t0 = send({0x45, 0, 0, 0, 0, 130, 0, 0, 10, 0});
  drive.run(t0 + seek - 50 - drive.now);
  EXPECT_NE(drive.phase(), SCSICD_PHASE_STATUS);
  drive.run(100);
  ASSERT_EQ(drive.phase(), SCSICD_PHASE_STATUS) << "GOOD after the seek time";
  const int64_t status_time = drive.now;
  ScsiResult r;
  drive.take_status(&r);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(drive.subchannel.empty());
  // 120 ms are 0.12 * CLOCK = 2577273 cycles, rounded. status_time may lie up to 100 cycles after
  // the status itself, because the run that found it was that long; the 600-cycle margins absorb
  // this.
  drive.run(status_time + 2577273 - 600 - drive.now);
  EXPECT_TRUE(drive.subchannel.empty()) << "CD-DA waits 120 ms after the status";
  drive.run(1200);
  EXPECT_FALSE(drive.subchannel.empty());
}

class CddaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mixer_init(&mixer, MIXER_DEFAULT_CLOCK_HZ);
    ASSERT_TRUE(mixer_set_rate(&mixer, 44100, 50));
    drive.attach(disc.disc, &mixer, SPEED4);
  }
  // The drive was given the mixer's address, so it has to let go before the mixer is freed.
  void TearDown() override {
    drive.detach();
    mixer_free(&mixer);
  }
  ScsiTestDisc disc{16, 16};
  SoundMixer mixer{};
  DriveInitiator drive;
};

TEST_F(CddaTest, SamplesReachTheMixerAtTheirLevelAndRate) {
  // As fractions of 65536, 0.25 is 0x4000 and 0.5 is 0x8000, the factors used below: a sample of
  // 1000 becomes 250 on the left and 500 on the right. Unequal volumes also expose swapped
  // channels.
  scsicd_set_cdda_volume(0.25f, 0.5f);
  const int64_t start = drive.now;
  ASSERT_EQ(drive.command({0x45, 0, 0, 0, 0, 16, 0, 0, 4, 0}).status, 0);
  drive.run(CLOCK / 20);  // 50 ms
  ASSERT_GT(mixer.delta_count, 100);
  // Every change is the rounded sixteenth of the difference to the previous output, sample
  // after sample of the disc, scaled by the volume.
  int32_t last[2] = {0, 0};
  int32_t k = 0;
  // i and k advance together, so each disc sample must have its own delta. A sector holds 588
  // samples, so k = 600 is sample 12 of LBA 17.
  for (int32_t i = 0; i < mixer.delta_count && k < 4 * 588; i++, k++) {
    const int32_t lba = 16 + k / 588, pos = k % 588;
    const int32_t left = (disc.audio_sample(lba, pos, 0) * 0x4000) >> 16;
    const int32_t right = (disc.audio_sample(lba, pos, 1) * 0x8000) >> 16;
    ASSERT_EQ(mixer.deltas[i].left, mixer_step(left - last[0])) << "sample " << k;
    ASSERT_EQ(mixer.deltas[i].right, mixer_step(right - last[1])) << "sample " << k;
    last[0] = left;
    last[1] = right;
  }
  const int32_t n = mixer.delta_count;
  const double expected = 44100.0 * double(drive.now - start) / CLOCK;
  EXPECT_NEAR(n, expected, 3) << "44,100 samples a second";
  // n deltas have n - 1 gaps between them. Mixer times run at a third of the drive's clock, hence
  // start / 3 below.
  const double ticks = double(mixer.deltas[n - 1].time) - mixer.deltas[0].time;
  EXPECT_NEAR(ticks / (n - 1), double(MIXER_DEFAULT_CLOCK_HZ) / 44100, 0.5);
  EXPECT_NEAR(double(mixer.deltas[0].time), double(start) / 3, 400) << "playing starts with the command";
}

TEST_F(CddaTest, TheRatePageMakesThePlayerFaster) {
  // Four header bytes, then page 0x2B with one data byte asking for 10 percent more: 44100 * 1.1 =
  // 48510. In 100 ms that is 4,851 samples, and the 16 sectors played hold 9,408, so the range
  // does not run out.
  ScsiBytes rate = {0, 0, 0, 0, 0x2B, 1, 10};
  ASSERT_EQ(drive.command({0x15, 0x10, 0, 0, uint8_t(rate.size()), 0}, rate).status, 0);
  ASSERT_EQ(drive.command({0x45, 0, 0, 0, 0, 16, 0, 0, 16, 0}).status, 0);
  mixer.delta_count = 0;
  drive.run(CLOCK / 10);
  EXPECT_NEAR(mixer.delta_count, 4851, 2) << "48,510 samples a second";
}

TEST_F(CddaTest, EachSectorFeedsNinetyEightSubchannelBytesToKing) {
  ASSERT_EQ(drive.command({0x45, 0, 0, 0, 0, 16, 0, 0, 2, 0}).status, 0);
  drive.run(CLOCK / 10);
  EXPECT_EQ(scsicd.cdda.CDDAStatus, CDDA_STOPPED) << "two sectors, then the range ends";
  ASSERT_EQ(drive.subchannel.size(), 2u * 98);
  EXPECT_EQ(drive.subchannel[0], (std::pair<uint8_t, int32_t>{0, -2}));
  EXPECT_EQ(drive.subchannel[1], (std::pair<uint8_t, int32_t>{0, -1}));
  for (int i = 0; i < 96; i++) EXPECT_EQ(drive.subchannel[2 + i].second, i);
  // The stop brings the output back to zero.
  const MixerDelta &tail = mixer.deltas[mixer.delta_count - 1];
  // Sample 587 of LBA 17 is the last one played, so the closing delta is the step from its level
  // to 0. It is compared unscaled, which relies on full volume after attach.
  const int32_t left = disc.audio_sample(17, 587, 0), right = disc.audio_sample(17, 587, 1);
  EXPECT_EQ(tail.left, mixer_step(-left));
  EXPECT_EQ(tail.right, mixer_step(-right));
  ScsiResult q = drive.command({0x42, 0, 0x40, 1, 0, 0, 0, 0, 16, 0});
  EXPECT_EQ(q.data[7 + 4], 17) << "Read Subchannel reports the last sector played";
}

TEST_F(CddaTest, APlayOverADataTrackIsSilentButFeedsTheSubchannel) {
  // The times are minutes, seconds and frames: 2 * 75 + 2 - 150 = LBA 2. The end, LBA 4, is not
  // played, so two sectors feed the subchannel.
  ASSERT_EQ(drive.command({0x47, 0, 0, 0, 2, 2, 0, 2, 4, 0}).status, 0);  // LBA 2-4, data
  mixer.delta_count = 0;
  drive.run(CLOCK / 10);
  EXPECT_EQ(mixer.delta_count, 0);
  EXPECT_EQ(drive.subchannel.size(), 2u * 98);
}

TEST_F(CddaTest, RepeatModeLoopsOverItsRange) {
  ASSERT_EQ(drive.command({0x45, 0, 0, 0, 0, 20, 0, 0, 2, 0}).status, 0);
  ASSERT_EQ(drive.command({0xD9, 4, 0, 0, 0, 22, 0, 0, 0, 0}).status, 0);
  // Ten sector times pass over a range of two sectors, so the drive has to wrap several times.
  // read_sec may stand at the end, 22, before it goes back.
  for (int i = 0; i < 10; i++) {
    drive.run(CLOCK / 75);
    ASSERT_EQ(scsicd.cdda.CDDAStatus, CDDA_PLAYING);
    ASSERT_GE(scsicd.read_sec, 20u);
    ASSERT_LE(scsicd.read_sec, 22u);
  }
}

TEST_F(CddaTest, ScanStepsTwentyFourSectorsToItsEnd) {
  ScsiTestDisc long_audio(4, 200);
  drive.attach(long_audio.disc, &mixer, SPEED4);
  ASSERT_EQ(drive.command({0x45, 0, 0, 0, 0, 4, 0, 0, 150, 0}).status, 0);
  // Steps of 24 from around LBA 4 need about four sectors to reach 100, so the runs below leave
  // time for the stop.
  ASSERT_EQ(drive.command({0xD2, 0x02, 0, 0, 0, 100, 0, 0, 0, 0x00}).status, 0);
  drive.run(CLOCK / 75);
  const uint32_t before = scsicd.read_sec;
  drive.run(CLOCK / 75);
  EXPECT_EQ(scsicd.read_sec, before + 24) << "each sector played moves 24 on";
  drive.run(5 * CLOCK / 75);
  EXPECT_EQ(scsicd.cdda.CDDAStatus, CDDA_STOPPED) << "the scan reaches its end and stops";
}

TEST_F(CddaTest, PauseHoldsAndTrayOpenStops) {
  ASSERT_EQ(drive.command({0x45, 0, 0, 0, 0, 16, 0, 0, 10, 0}).status, 0);
  drive.run(CLOCK / 100);
  ASSERT_EQ(drive.command({0xDA, 0, 0, 0, 0, 0, 0, 0, 0, 0}).status, 0);
  // Both values are read once the pause command is complete, since playing goes on until the drive
  // has handled it.
  const int32_t count = mixer.delta_count;
  const uint32_t sec = scsicd.read_sec;
  drive.run(CLOCK / 20);
  EXPECT_EQ(mixer.delta_count, count) << "paused: nothing new, the level stays";
  EXPECT_EQ(scsicd.read_sec, sec);
  ASSERT_EQ(drive.command({0x4B, 0, 0, 0, 0, 0, 0, 0, 1, 0}).status, 0);
  drive.run(CLOCK / 100);
  EXPECT_GT(mixer.delta_count, count);
  scsicd_set_disc(true, nullptr, false);
  drive.run(CLOCK / 20);
  EXPECT_EQ(scsicd.cdda.CDDAStatus, CDDA_STOPPED);
}

}  // namespace
