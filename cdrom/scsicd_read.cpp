// CD-ROM drive, time-driven side: the read engine, the CD-DA player, the output routing of the
// mode pages and the PC-FX seek-time model.
#include <climits>

#include "cdrom/scsicd_internal.h"

namespace {

constexpr uint32_t CDDA_RATE_HZ = 44100;
constexpr uint8_t PAGE_AUDIO_CONTROL = 0x0E;
constexpr uint8_t PAGE_CDDA_RATE = 0x2B;
constexpr int AUDIO_CONTROL_LEFT_ROUTING = 6;
constexpr int AUDIO_CONTROL_RIGHT_ROUTING = 8;
// The slowest CD-DA rate the player keeps: 16,384 cycles a sample (about 1,311 Hz), so that the
// 16.16 sample period and the sample counter stay positive 32-bit values. Rate adjustments of
// -100 % and below would otherwise give a rate of zero or less.
constexpr uint32_t CDDA_MAX_SAMPLE_PERIOD = 0x3FFFFFFF;

}  // namespace

void scsicd_run_read(int32_t) {}
void scsicd_run_cdda(int32_t, int32_t) {}

void scsicd_cdda_reset() {
  scsicd.cdda_sample_period = uint32_t((uint64_t(scsicd.system_clock) << 16) / CDDA_RATE_HZ);
  scsicd.cdda.PlayMode = 0;
  scsicd.cdda.CDDADiv = 0;
  scsicd.cdda.CDDAReadPos = 0;
  scsicd.cdda.CDDAStatus = CDDA_STOPPED;
  scsicd.cdda.ScanMode = 0;
  scsicd.cdda.scan_sec_end = 0;
  scsicd.cdda_last_out[0] = scsicd.cdda_last_out[1] = 0;
}

// Each output takes the disc's left channel (bit 0), else its right channel (bit 1), else is muted.
void scsicd_apply_output_routing() {
  const ScsicdModePage *page = scsicd_find_mode_page(PAGE_AUDIO_CONTROL);
  const uint8_t routing[2] = {page ? page->current[AUDIO_CONTROL_LEFT_ROUTING] : uint8_t(1),
                              page ? page->current[AUDIO_CONTROL_RIGHT_ROUTING] : uint8_t(2)};
  for (int out = 0; out < 2; out++) {
    if (routing[out] & 1) {
      scsicd.cdda_out_source[out] = 0;
      scsicd.cdda_out_volume[out] = scsicd.cdda_volume[out];
    } else if (routing[out] & 2) {
      scsicd.cdda_out_source[out] = 1;
      scsicd.cdda_out_volume[out] = scsicd.cdda_volume[out];
    } else {
      scsicd.cdda_out_source[out] = 0;
      scsicd.cdda_out_volume[out] = 0;
    }
  }
}

void scsicd_apply_mode_page(uint8_t code) {
  if (code == PAGE_AUDIO_CONTROL) {
    scsicd_apply_output_routing();
  } else if (code == PAGE_CDDA_RATE) {
    const ScsicdModePage *page = scsicd_find_mode_page(PAGE_CDDA_RATE);
    const int32_t percent = int8_t(page->current[0]);
    const int64_t rate = int64_t(CDDA_RATE_HZ) + percent * int64_t(CDDA_RATE_HZ) / 100;
    uint64_t period = CDDA_MAX_SAMPLE_PERIOD;
    if (rate > 0) period = (uint64_t(scsicd.system_clock) << 16) / uint64_t(rate);
    if (period > CDDA_MAX_SAMPLE_PERIOD) period = CDDA_MAX_SAMPLE_PERIOD;
    if (period < 1) period = 1;
    scsicd.cdda_sample_period = uint32_t(period);
  }
}

void scsicd_set_cdda_volume(float left, float right) {
  const float volume[2] = {left, right};
  for (int out = 0; out < 2; out++) {
    // Values below -1 are held there and a value that is not a number counts as 0, so the
    // conversion stays inside the integer range.
    float f = volume[out];
    if (!(f >= -1.0f)) f = f < -1.0f ? -1.0f : 0.0f;
    int32_t v = f < 1.0f ? int32_t(f * 65536.0f) : 0x10000;
    if (v > 0x10000) v = 0x10000;
    scsicd.cdda_volume[out] = v;
  }
  scsicd_apply_output_routing();
}
