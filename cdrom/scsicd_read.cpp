// CD-ROM drive, time-driven side: the read engine, the CD-DA player, the output routing of the
// mode pages and the PC-FX seek-time model.
#include <climits>
#include <cmath>
#include <cstring>

#include "cdrom/scsicd_internal.h"
#include "disc/sector.h"
#include "sound/mixer.h"
#include "video/king.h"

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

constexpr uint32_t PCFX_RATE_BYTES_PER_SECOND = 307200;  // speed 2
constexpr int32_t SCAN_STEP_SECTORS = 24;
constexpr uint32_t AUDIO_DELAY_MS = 120;

// Read errors (key, ASC, ASCQ).
constexpr uint8_t SENSE_NOT_READY = 2, ASC_TRAY_OPEN = 0x0D, ASC_NO_DISC = 0x0B;
constexpr uint8_t SENSE_ILLEGAL_REQUEST = 5, ASC_ADDRESS_OUT_OF_RANGE = 0x25;
constexpr uint8_t SENSE_MEDIUM_ERROR = 3, ASC_UNRECOVERED_READ = 0x11, ASCQ_NOT_DATA = 0x05;

// The PC-FX drive's disc zones: sectors per turn, first and last LBA, rotation time in ms.
struct SeekZone {
  int32_t sectors_per_turn;
  int32_t first_lba;
  int32_t last_lba;
  float rotation_ms;
};
constexpr SeekZone SEEK_ZONES[14] = {
    {10, 0, 12572, 133.47f},          {11, 12573, 30244, 146.82f},
    {12, 30245, 49523, 160.17f},      {13, 49524, 70408, 173.51f},
    {14, 70409, 92900, 186.86f},      {15, 92901, 116998, 200.21f},
    {16, 116999, 142703, 213.56f},    {17, 142704, 170014, 226.90f},
    {18, 170015, 198932, 240.25f},    {19, 198933, 229456, 253.60f},
    {20, 229457, 261587, 266.95f},    {21, 261588, 295324, 280.29f},
    {22, 295325, 330668, 293.64f},    {23, 330669, 333012, 306.99f},
};
constexpr float ZONE_CROSSING_TURNS = 1606.48f;

uint8_t raw_sector[CD_RAW_BYTES];  // the sector being read or played

inline int32_t leadout_lba() { return scsicd.toc.tracks[CD_LEADOUT_ENTRY].lba; }

int zone_of(int32_t lba) {
  if (lba < SEEK_ZONES[1].first_lba) return 0;
  for (int z = 1; z < 13; z++)
    if (lba <= SEEK_ZONES[z].last_lba) return z;
  return 13;
}

// Ends the read with CHECK CONDITION.
void read_error(uint8_t key, uint8_t asc, uint8_t ascq, bool empty_fifo) {
  if (empty_fifo) scsicd_fifo_clear();
  scsicd.SectorCount = 0;
  scsicd.data_transfer_done = false;
  scsicd_command_error(key, asc, ascq);
}

// Delivers the sector at SectorAddr into the FIFO; false when the read has ended.
bool read_one_sector() {
  if (SCSICD_FIFO_BYTES - scsicd.din.in_count < CD_SECTOR_BYTES) {
    scsicd.CDReadTimer += scsicd_sector_period_cycles();  // no room: the sector is retried
    return true;
  }
  if (scsicd_bus.CurrentPhase == SCSICD_PHASE_DATA_IN && king_pio_erratum_hit()) {
    king_set_pio_bus_wedged();
    scsicd_drop_to_bus_free();
    return false;
  }
  if (scsicd.TrayOpen) {
    read_error(SENSE_NOT_READY, ASC_TRAY_OPEN, 0, true);
    return false;
  }
  if (!scsicd.disc) {
    read_error(SENSE_NOT_READY, ASC_NO_DISC, 0, false);
    return false;
  }
  if (int64_t(scsicd.SectorAddr) >= leadout_lba()) {
    read_error(SENSE_ILLEGAL_REQUEST, ASC_ADDRESS_OUT_OF_RANGE, 0, false);
    return false;
  }
  if (!cdif_read_raw(scsicd.disc, raw_sector, int32_t(scsicd.SectorAddr))) {
    read_error(SENSE_ILLEGAL_REQUEST, 0, 0, false);
    return false;
  }
  if (!cdif_sector_is_data(scsicd.disc, raw_sector)) {
    read_error(SENSE_MEDIUM_ERROR, ASC_UNRECOVERED_READ, ASCQ_NOT_DATA, true);
    return false;
  }
  std::memcpy(scsicd.SubPWBuf, raw_sector + CD_SECTOR_BYTES, CD_SUBCHANNEL_BYTES);
  scsicd_fifo_push(raw_sector + (raw_sector[15] == 2 ? 24 : 16), CD_USER_BYTES);
  scsicd_decode_subq();
  scsicd_irq(SCSICD_IRQ_SECTOR_READY);
  if (scsicd_pcfx_model_applies()) scsicd.pcfx_head_pos = scsicd.SectorAddr;
  scsicd.SectorAddr++;
  scsicd.SectorCount--;
  if (scsicd_bus.CurrentPhase != SCSICD_PHASE_DATA_IN) {
    scsicd_bus.CurrentPhase = SCSICD_PHASE_DATA_IN;
    scsicd_enter_data_in_lines();
  }
  if (scsicd.SectorCount == 0) {
    scsicd.data_transfer_done = true;
    return false;
  }
  scsicd.data_transfer_done = false;
  scsicd.CDReadTimer += scsicd_sector_period_cycles();
  return true;
}

int16_t clamp16(int64_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// A level change goes to the mixer in sixteenths, rounded half away from zero.
int32_t mixer_step(int32_t d) { return d >= 0 ? (d + 8) >> 4 : (d - 8) / 16; }

uint32_t mixer_time(int64_t cycles) {
  if (cycles < 0) cycles = 0;  // a sample due just before the frame start is heard at its start
  return uint32_t(uint64_t(cycles) / uint32_t(scsicd.cdda_time_divisor));
}

void cdda_stop_tail(int32_t timestamp) {
  if ((scsicd.cdda_last_out[0] || scsicd.cdda_last_out[1]) && scsicd.mixer) {
    mixer_add_delta(scsicd.mixer, mixer_time(timestamp), mixer_step(-scsicd.cdda_last_out[0]),
                    mixer_step(-scsicd.cdda_last_out[1]));
  }
  scsicd.cdda_last_out[0] = scsicd.cdda_last_out[1] = 0;
}

// Fetches the next sector into the sample buffer; false when playback stops.
bool cdda_fetch_sector() {
  ScsicdCdda &cd = scsicd.cdda;
  const bool repeat = cd.PlayMode == CDDA_MODE_REPEAT;
  if (scsicd.read_sec >= scsicd.read_sec_end) {
    if (!repeat) return false;
    scsicd.read_sec = scsicd.read_sec_start;
  } else if (cd.CDDAStatus == CDDA_SCANNING && scsicd.read_sec == cd.scan_sec_end) {
    if (!repeat) return false;
    scsicd.read_sec = scsicd.read_sec_start;
  }
  if (!scsicd.disc || scsicd.TrayOpen || int64_t(scsicd.read_sec) >= leadout_lba()) return false;
  cd.CDDAReadPos = 0;
  cdif_read_raw(scsicd.disc, raw_sector, int32_t(scsicd.read_sec));
  if (scsicd_pcfx_model_applies()) scsicd.pcfx_head_pos = scsicd.read_sec;
  for (uint32_t i = 0; i < SCSICD_CDDA_SAMPLES * 2; i++)
    cd.CDDASectorBuffer[i] = int16_t(raw_sector[2 * i] | raw_sector[2 * i + 1] << 8);
  std::memcpy(scsicd.SubPWBuf, raw_sector + CD_SECTOR_BYTES, CD_SUBCHANNEL_BYTES);
  scsicd_decode_subq();
  const int64_t sec = scsicd.read_sec;
  if (cd.CDDAStatus == CDDA_SCANNING) {
    const int64_t end = cd.scan_sec_end;
    if (cd.ScanMode & 1)
      scsicd.read_sec = uint32_t(sec - SCAN_STEP_SECTORS > end ? sec - SCAN_STEP_SECTORS : end);
    else
      scsicd.read_sec = uint32_t(sec + SCAN_STEP_SECTORS < end ? sec + SCAN_STEP_SECTORS : end);
  } else {
    scsicd.read_sec++;
  }
  return true;
}

}  // namespace

// ---- Read engine ----

// Sectors fall due one sector period apart. A run that spans several periods delivers every
// sector that has fallen due, so the drive never waits for a run its next-event time does not
// ask for.
void scsicd_run_read(int32_t elapsed) {
  if (scsicd.SectorCount == 0) return;
  if (scsicd.CDReadTimer > 0) {
    scsicd.CDReadTimer -= elapsed;
    if (scsicd.CDReadTimer > 0) return;
  }
  while (scsicd.SectorCount && scsicd.CDReadTimer <= 0 && read_one_sector()) {
  }
}

int32_t scsicd_first_sector_cycles() {
  const uint64_t rate = scsicd.transfer_rate ? scsicd.transfer_rate : 1;
  return int32_t((uint64_t(scsicd.system_clock) * CD_USER_BYTES + rate / 2) / rate);
}

int32_t scsicd_sector_period_cycles() {
  const uint64_t rate = scsicd.transfer_rate ? scsicd.transfer_rate : 1;
  const uint64_t period = uint64_t(scsicd.system_clock) * CD_USER_BYTES / rate;
  return int32_t(period > 0x3FFFFFFF ? 0x3FFFFFFF : period < 1 ? 1 : period);
}

void scsicd_decode_subq() {
  uint8_t q[12];
  subq_deinterleave(scsicd.SubPWBuf, q);
  if (!subq_crc_ok(q)) return;
  std::memcpy(scsicd.SubQBufLast, q, sizeof q);
  const uint8_t adr = q[0] & 0x0F;
  if (adr <= 3) std::memcpy(scsicd.SubQBufs[adr], q, sizeof q);
}

// ---- CD-DA player ----

void scsicd_run_cdda(int32_t timestamp, int32_t elapsed) {
  ScsicdCdda &cd = scsicd.cdda;
  if (scsicd.PCFXSeekTimer > 0) return;
  if (scsicd.PCFXAudioDelay > 0) {
    scsicd.PCFXAudioDelay -= elapsed;
    if (scsicd.PCFXAudioDelay < 0) scsicd.PCFXAudioDelay = 0;
    if (scsicd.PCFXAudioDelay > 0) return;
  }
  if (cd.CDDAStatus != CDDA_PLAYING && cd.CDDAStatus != CDDA_SCANNING) return;
  // 64 bits: a run long after the last one would overflow the 16.16 counter.
  int64_t div = int64_t(cd.CDDADiv) - (int64_t(elapsed) << 16);
  if (div > 0) {
    cd.CDDADiv = int32_t(div);
    return;
  }
  if (cd.CDDAReadPos > SCSICD_CDDA_SAMPLES) cd.CDDAReadPos = SCSICD_CDDA_SAMPLES;
  while (div <= 0) {
    div += scsicd.cdda_sample_period;
    if (cd.CDDAReadPos == SCSICD_CDDA_SAMPLES && !cdda_fetch_sector()) {
      cd.CDDAStatus = CDDA_STOPPED;
      break;
    }
    const uint32_t pos = cd.CDDAReadPos;
    int16_t out[2] = {0, 0};
    if (!(scsicd.SubQBufLast[0] & 0x40) && cd.PlayMode != CDDA_MODE_SILENT) {
      for (int side = 0; side < 2; side++) {
        const int64_t sample = cd.CDDASectorBuffer[2 * pos + scsicd.cdda_out_source[side]];
        out[side] = clamp16((sample * scsicd.cdda_out_volume[side]) >> 16);
      }
    }
    if (pos % 6 == 0 && scsicd.subchannel_cb) {
      const int32_t n = int32_t(pos / 6) - 2;
      scsicd.subchannel_cb(n < 0 ? 0 : scsicd.SubPWBuf[n], n);
    }
    if (scsicd.mixer) {
      const int32_t left = mixer_step(out[0] - scsicd.cdda_last_out[0]);
      const int32_t right = mixer_step(out[1] - scsicd.cdda_last_out[1]);
      mixer_add_delta(scsicd.mixer, mixer_time(int64_t(timestamp) + (div >> 16)), left, right);
    }
    scsicd.cdda_last_out[0] = out[0];
    scsicd.cdda_last_out[1] = out[1];
    cd.CDDAReadPos = pos + 1;
  }
  if (cd.CDDAStatus == CDDA_STOPPED) {
    cdda_stop_tail(timestamp);
    div = 0;
  }
  cd.CDDADiv = int32_t(div > INT32_MAX ? INT32_MAX : div);
}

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

// ---- PC-FX seek model ----

bool scsicd_pcfx_model_applies() {
  return scsicd.drive_type == SCSICD_DRIVE_PCFX &&
         scsicd.transfer_rate == PCFX_RATE_BYTES_PER_SECOND && scsicd.disc &&
         !cdif_is_physical(scsicd.disc);
}

// Turns are counted with floating division (a part of a turn counts), so the thresholds fall
// exactly at 80, 160 and 644 turns: in zone 0, 800 sectors are 80 turns, 801 are 80.1.
double scsicd_seek_time_ms(int32_t head_lba, int32_t target_lba) {
  using ld = long double;
  const int t = zone_of(head_lba), v = zone_of(target_lba);
  const ld u = SEEK_ZONES[v].rotation_ms;
  const int64_t distance = int64_t(target_lba) - head_lba;
  const int64_t c = distance < 0 ? -distance : distance;
  const SeekZone &zt = SEEK_ZONES[t], &zv = SEEK_ZONES[v];
  ld d;
  if (t == v) {
    d = ld(c) / zt.sectors_per_turn;
  } else if (v > t) {
    d = ld(int64_t(zt.last_lba) - head_lba) / zt.sectors_per_turn +
        ld(int64_t(target_lba) - zv.first_lba) / zv.sectors_per_turn +
        ld(v - t - 1) * ZONE_CROSSING_TURNS;
  } else {
    d = ld(int64_t(head_lba) - zt.first_lba) / zt.sectors_per_turn +
        ld(int64_t(zv.last_lba) - target_lba) / zv.sectors_per_turn +
        ld(t - v - 1) * ZONE_CROSSING_TURNS;
  }
  const ld turns = d < 0 ? -d : d;
  ld ms;
  if (c <= 3)
    ms = ld(0.75f) * u + ld(100.0f);
  else if (c <= 6)
    ms = ld(0.75f) * u + ld(150.0f);
  else if (turns <= ld(80.0f))
    ms = ld(0.75f) * u + ld(283.33334f);
  else if (turns <= ld(160.0f))
    ms = ld(0.75f) * u + ld(366.66666f);
  else if (turns <= ld(644.0f))
    ms = ld(0.75f) * u + ld(366.66666f) + ld(16.66f) * (turns - ld(161.0f)) / ld(80.0f);
  else
    ms = ld(0.5f) * u + ld(600.0f) + (turns - ld(644.0f)) * ld(16.66f) / ld(195.0f);
  return double(ms * ld(0.6f));
}

int32_t scsicd_ms_to_cycles(double ms) {
  if (!(ms > 0)) return 0;
  const long double c = (long double)ms * scsicd.system_clock / 1000;
  if (c >= 2147483647.0L) return INT_MAX;
  return int32_t(c + 0.5L);
}

void scsicd_audio_start_delay(int32_t target_lba) {
  const bool model = scsicd_pcfx_model_applies();
  if (model && scsicd_seek_delay_enabled()) {
    const double t = scsicd_seek_time_ms(int32_t(scsicd.pcfx_head_pos), target_lba);
    const long double delay = (long double)scsicd.system_clock * AUDIO_DELAY_MS / 1000 + 0.5L;
    scsicd.PCFXAudioDelay = delay >= 2147483647.0L ? INT_MAX : int32_t(delay);
    const int32_t seek = scsicd_ms_to_cycles(t);
    if (seek > 0) {
      scsicd.PCFXSeekTarget = target_lba;
      scsicd.PCFXDelayedStatus = SCSICD_STATUS_GOOD;
      scsicd.PCFXDelayedMessage = 0;
      scsicd.PCFXSeekTimer = seek;
      scsicd.PCFXHasDelayedStatus = true;
      scsicd.PCFXHasPendingHeadPos = true;
      return;
    }
    scsicd.pcfx_head_pos = uint32_t(target_lba);
    scsicd_send_status(SCSICD_STATUS_GOOD, 0);
    return;
  }
  if (model) scsicd.pcfx_head_pos = uint32_t(target_lba);
  scsicd.PCFXSeekTimer = scsicd.PCFXAudioDelay = 0;
  scsicd.PCFXHasDelayedStatus = scsicd.PCFXHasPendingHeadPos = false;
  scsicd_send_status(SCSICD_STATUS_GOOD, 0);
}
