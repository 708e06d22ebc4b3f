// Initiators for tests of the CD-ROM path (see the header).
#include "tests/support/scsi_initiator.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "cdrom/scsicd.h"
#include "disc/cdif.h"
#include "disc/sector.h"
#include "video/king.h"

// ---- The disc ----

namespace {

// Builds a small disc whose every data byte and audio sample follows from a formula, then issues
// SCSI commands to the drive in two ways: straight on its bus signals, or through KING's
// registers. Both initiators go through selection, command bytes, an optional data phase, status
// and message, and both let emulated time pass while they wait for the drive. A failed step ends
// up as text in the result's error field. Direct access needs attach before any command and detach
// afterwards, because the drive's state and callbacks are global.
uint8_t user_byte(int32_t lba, int32_t i) { return uint8_t(lba * 7 + i * 13 + (i >> 8) + 1); }

// A CD has 75 sectors a second and 4500 a minute, so sector 4575 is "01:01:00".
std::string msf(int32_t lba) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", lba / 4500, (lba / 75) % 60, lba % 75);
  return text;
}

}  // namespace

ScsiTestDisc::ScsiTestDisc(int32_t data, int32_t audio, int32_t trailing)
    : data_sectors(data), audio_sectors(audio), trailing_sectors(trailing) {
  // The tracks lie back to back from sector 0: data, audio, then optional trailing data. Each
  // start is also the end of the track before it, and leadout is the total sector count.
  audio_start = data_sectors;
  trailing_start = audio_start + audio_sectors;
  leadout = trailing_start + trailing_sectors;
  char pattern[] = "/tmp/torvane-scsi-XXXXXX";
  const char *made = mkdtemp(pattern);
  dir = made ? made : "/tmp";
  const std::string bin = dir + "/disc.bin";
  FILE *f = std::fopen(bin.c_str(), "wb");
  uint8_t raw[CD_SECTOR_BYTES];
  for (int32_t lba = 0; lba < leadout && f; lba++) {
    const bool is_audio = lba >= audio_start && lba < trailing_start;
    if (is_audio) {
      // 588 stereo pairs of 16-bit samples take 4 bytes each, which fills the 2352 bytes of a raw
      // sector. The low byte goes first.
      for (int32_t pos = 0; pos < 588; pos++) {
        for (int ch = 0; ch < 2; ch++) {
          const uint16_t s = uint16_t(audio_sample(lba, pos, ch));
          raw[pos * 4 + ch * 2] = uint8_t(s);
          raw[pos * 4 + ch * 2 + 1] = uint8_t(s >> 8);
        }
      }
    } else {
      for (int32_t i = 0; i < CD_USER_BYTES; i++) raw[16 + i] = user_byte(lba, i);
      // User data sits after the 12 sync and 4 header bytes and goes in before this call, since
      // mode 1 check bytes depend on it. CD addresses count the two seconds before sector 0, hence
      // 150: sector 0 is 00:02:00.
      sector_build_mode1(lba + 150, raw);
    }
    std::fwrite(raw, 1, sizeof raw, f);
  }
  if (f) std::fclose(f);
  std::string cue = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
  cue += "  TRACK 02 AUDIO\n    INDEX 01 " + msf(audio_start) + "\n";
  if (trailing_sectors)
    cue += "  TRACK 03 MODE1/2352\n    INDEX 01 " + msf(trailing_start) + "\n";
  cue_path = dir + "/disc.cue";
  f = std::fopen(cue_path.c_str(), "w");
  if (f) {
    std::fputs(cue.c_str(), f);
    std::fclose(f);
  }
  disc = cdif_open(cue_path.c_str());
}

ScsiTestDisc::~ScsiTestDisc() {
  cdif_close(disc);
  std::error_code ignored;
  // If no scratch directory could be made, dir is "/tmp" itself. That is four characters long, so
  // the length test keeps the shared directory from being deleted.
  if (dir.size() > 5) std::filesystem::remove_all(dir, ignored);
}

// Recomputes the expected bytes from the formula and never reads the disc, so a test can compare
// it with what the drive delivered.
ScsiBytes ScsiTestDisc::user_data(int32_t lba, int32_t count) const {
  ScsiBytes out;
  for (int32_t s = 0; s < count; s++)
    for (int32_t i = 0; i < CD_USER_BYTES; i++) out.push_back(user_byte(lba + s, i));
  return out;
}

int16_t ScsiTestDisc::audio_sample(int32_t lba, int32_t pos, int channel) const {
  // n runs on across sector borders, so a lost or repeated sector shows as a jump. The left
  // channel starts at -12000 and climbs by 53, the right starts at 0 and falls by 37, which makes
  // swapped channels visible.
  const int32_t n = (lba - audio_start) * 588 + pos;
  return int16_t(channel ? -(n * 37 % 20000) : (n * 53 % 24000) - 12000);
}

// ---- The drive alone ----

namespace {

// The drive's callbacks are plain functions without an object argument, so they find the initiator
// through this pointer. Only the one attached last receives interrupts and subchannel bytes.
DriveInitiator *current_drive = nullptr;

void drive_irq(uint32_t code) {
  if (!current_drive) return;
  current_drive->irq_codes.push_back(code);
  // step advances now before it runs the drive, so an interrupt raised during a step is stamped
  // with the end of that step.
  current_drive->irq_times.push_back(current_drive->now);
}

void drive_subchannel(uint8_t byte, int32_t index) {
  if (current_drive) current_drive->subchannel.push_back({byte, index});
}

constexpr int32_t HANDSHAKE_CYCLES = 10;

}  // namespace

void DriveInitiator::attach(CdDisc *disc, SoundMixer *mixer, uint32_t rate) {
  current_drive = this;
  scsicd_init(SCSICD_DRIVE_PCFX, 3, mixer, rate, 21477273, drive_irq, drive_subchannel);
  ts_ = 0;
  now = 0;
  scsicd_power(0);
  scsicd_set_disc(true, nullptr, true);
  scsicd_set_disc(false, disc, true);
  // Cleared last, so that events from power-on and from the disc change don't appear in a test's
  // records.
  irq_codes.clear();
  irq_times.clear();
  subchannel.clear();
  attached_ = true;
}

void DriveInitiator::detach() {
  if (!attached_) return;
  scsicd_set_disc(true, nullptr, true);
  scsicd_close();
  // A second initiator may have attached since; its callbacks must stay connected.
  if (current_drive == this) current_drive = nullptr;
  attached_ = false;
}

void DriveInitiator::step(int32_t cycles) {
  // The drive's timestamp restarts at zero before it grows too large, and the drive is told so.
  // now is left alone, so recorded times keep rising across the restart.
  if (ts_ > (1 << 30)) {
    ts_ = 0;
    scsicd_reset_ts(0);
  }
  ts_ += cycles;
  now += cycles;
  scsicd_run(ts_);
}

// Long spans are cut into steps of at most 2000 cycles, which bounds the error of recorded
// interrupt times: 4500 becomes 2000, 2000 and 500.
void DriveInitiator::run(int64_t cycles) {
  while (cycles > 0) {
    const int32_t s = cycles < 2000 ? int32_t(cycles) : 2000;
    step(s);
    cycles -= s;
  }
}

// Tests the condition before the first step, so one that already holds costs no time, and once
// more after the last. Steps double from 10 up to 2560: quick answers are caught closely and long
// seeks need few polls. max_cycles is an approximate budget.
bool DriveInitiator::run_until(const std::function<bool()> &cond, int64_t max_cycles) {
  int32_t s = HANDSHAKE_CYCLES;
  for (int64_t spent = 0; spent <= max_cycles; spent += s) {
    if (cond()) return true;
    step(s);
    if (s < 2000) s *= 2;
  }
  return cond();
}

bool DriveInitiator::line(uint32_t sig) const { return (scsicd_bus.Signals & sig) != 0; }
int32_t DriveInitiator::phase() const { return scsicd_bus.CurrentPhase; }

bool DriveInitiator::select() {
  scsicd_set_sel(true);
  const bool ok = run_until(
      [&] { return phase() == SCSICD_PHASE_COMMAND && line(SCSICD_SIG_REQ); }, 100000);
  // SEL is released even after a timeout, so a failed selection doesn't leave the line asserted.
  scsicd_set_sel(false);
  return ok;
}

bool DriveInitiator::send_cdb(const ScsiBytes &cdb) {
  for (uint8_t byte : cdb) {
    if (!run_until([&] { return line(SCSICD_SIG_REQ); }, 100000)) return false;
    // A drive that has left the COMMAND phase wants no more command bytes; sending on would put
    // them into another phase.
    if (phase() != SCSICD_PHASE_COMMAND) return false;
    scsicd_set_db(byte);
    scsicd_set_ack(true);
    step(HANDSHAKE_CYCLES);
    scsicd_set_ack(false);
    step(HANDSHAKE_CYCLES);
  }
  return true;
}

ScsiBytes DriveInitiator::take_data_in(size_t max_bytes, int64_t max_cycles) {
  ScsiBytes out;
  while (out.size() < max_bytes) {
    // Waiting for a phase change as well as for REQ lets the end of the data stop the loop at
    // once, without using up the time budget. A timeout also returns the bytes received so far, so
    // callers must check the length.
    if (!run_until(
            [&] { return line(SCSICD_SIG_REQ) || phase() != SCSICD_PHASE_DATA_IN; }, max_cycles))
      break;
    if (phase() != SCSICD_PHASE_DATA_IN) break;
    // The byte has to be taken before ACK, because after it the drive may put the next one on the
    // bus.
    out.push_back(scsicd_bus.DB);
    scsicd_set_ack(true);
    step(HANDSHAKE_CYCLES);
    scsicd_set_ack(false);
    step(HANDSHAKE_CYCLES);
  }
  return out;
}

bool DriveInitiator::give_data_out(const ScsiBytes &bytes) {
  for (uint8_t byte : bytes) {
    if (!run_until([&] { return line(SCSICD_SIG_REQ); }, 100000)) return false;
    if (phase() != SCSICD_PHASE_DATA_OUT) return false;
    scsicd_set_db(byte);
    scsicd_set_ack(true);
    step(HANDSHAKE_CYCLES);
    scsicd_set_ack(false);
    step(HANDSHAKE_CYCLES);
  }
  return true;
}

bool DriveInitiator::take_status(ScsiResult *result, int64_t max_cycles) {
  if (!run_until([&] { return phase() == SCSICD_PHASE_STATUS && line(SCSICD_SIG_REQ); },
                 max_cycles)) {
    result->error = "no STATUS phase";
    return false;
  }
  result->status = scsicd_bus.DB;
  scsicd_set_ack(true);
  step(HANDSHAKE_CYCLES);
  scsicd_set_ack(false);
  step(HANDSHAKE_CYCLES);
  if (!run_until([&] { return phase() == SCSICD_PHASE_MESSAGE_IN && line(SCSICD_SIG_REQ); },
                 100000)) {
    result->error = "no MESSAGE IN phase";
    return false;
  }
  result->message = scsicd_bus.DB;
  scsicd_set_ack(true);
  step(HANDSHAKE_CYCLES);
  scsicd_set_ack(false);
  step(HANDSHAKE_CYCLES);
  // There is no waiting here: the bus must already be free once the message handshake's two short
  // steps are over.
  if (phase() != SCSICD_PHASE_BUS_FREE) {
    result->error = "the bus did not go free";
    return false;
  }
  return true;
}

ScsiResult DriveInitiator::command(const ScsiBytes &cdb, const ScsiBytes &data_out,
                                   int64_t max_cycles) {
  ScsiResult r;
  if (!select()) {
    r.error = "selection failed";
    return r;
  }
  if (!send_cdb(cdb)) {
    r.error = "the drive did not take the CDB";
    return r;
  }
  // The drive chooses the order of phases and the loop follows it. Data from several DATA IN
  // rounds is joined, STATUS ends the command, and a bus that goes free early lands in the default
  // case as an error.
  for (;;) {
    if (!run_until([&] { return line(SCSICD_SIG_REQ) || phase() == SCSICD_PHASE_BUS_FREE; },
                   max_cycles)) {
      r.error = "no REQ after the command";
      return r;
    }
    switch (phase()) {
      case SCSICD_PHASE_DATA_OUT:
        if (!give_data_out(data_out)) {
          r.error = "DATA OUT failed";
          return r;
        }
        break;
      case SCSICD_PHASE_DATA_IN: {
        ScsiBytes part = take_data_in(SIZE_MAX, max_cycles);
        r.data.insert(r.data.end(), part.begin(), part.end());
        break;
      }
      case SCSICD_PHASE_STATUS: take_status(&r, max_cycles); return r;
      default: r.error = "unexpected phase " + std::to_string(phase()); return r;
    }
  }
}

// Sends REQUEST SENSE for 18 bytes and picks the sense key, the additional code and its qualifier.
// Three times -1 means the command itself failed, which can't be confused with a genuine "no
// sense" of zeros.
std::vector<int> DriveInitiator::sense() {
  ScsiResult r = command({0x03, 0, 0, 0, 18, 0});
  if (r.status != 0 || r.data.size() != 18) return {-1, -1, -1};
  return {r.data[2], r.data[12], r.data[13]};
}

// ---- Through KING's registers ----

namespace {

constexpr uint32_t KING_ADDRESS = 0x600, KING_DATA = 0x604, KING_UPPER = 0x002;
constexpr uint16_t BUS_SEL = 0x02, BUS_IO = 0x04, BUS_CD = 0x08, BUS_MSG = 0x10, BUS_REQ = 0x20,
                   BUS_BSY = 0x40;
// These three lines together name the bus phase: CD alone is COMMAND, IO alone DATA IN, IO with CD
// STATUS, and all three MESSAGE IN.
constexpr uint16_t PHASE_MASK = BUS_IO | BUS_CD | BUS_MSG;
constexpr uint16_t CONTROL_SEL = 0x04, CONTROL_ACK = 0x10;
constexpr uint16_t STATUS_DMA_IRQ = 1 << 13;
constexpr int32_t ACCESS_CYCLES = 4;

}  // namespace

// Each access selects the register first and then uses the data port, where upper picks the high
// halfword at 0x606. The added cycles make every access take emulated time.
void KingInitiator::write(uint8_t reg, uint16_t value, bool upper) {
  king_write16(ts, KING_ADDRESS, reg);
  king_write16(ts, KING_DATA | (upper ? KING_UPPER : 0), value);
  wait(ACCESS_CYCLES);
}

uint16_t KingInitiator::read(uint8_t reg, bool upper) {
  king_write16(ts, KING_ADDRESS, reg);
  const uint16_t v = uint16_t(king_read16(ts, KING_DATA | (upper ? KING_UPPER : 0)));
  wait(ACCESS_CYCLES);
  return v;
}

uint16_t KingInitiator::status() {
  const uint16_t v = uint16_t(king_read16(ts, KING_ADDRESS));
  wait(ACCESS_CYCLES);
  return v;
}

// The frame function ends each frame by running KING's event and the drive; a drive that has
// nothing timed to do waits for that (or for a register write) to take its next step.
void KingInitiator::wait(int32_t cycles) {
  const int32_t end = ts + cycles;
  // Each frame end that is passed gets its own event at its own time, so a long wait doesn't merge
  // several frames into one.
  while (next_frame_end <= end) {
    king_event(next_frame_end);
    next_frame_end += FRAME_CYCLES;
  }
  ts = end;
}

// Works like DriveInitiator::run_until, but a condition that reads registers also moves time on,
// and those cycles are not counted as spent.
bool KingInitiator::wait_until(const std::function<bool()> &cond, int64_t max_cycles) {
  int32_t s = 10;
  for (int64_t spent = 0; spent <= max_cycles; spent += s) {
    if (cond()) return true;
    wait(s);
    if (s < 2000) s *= 2;
  }
  return cond();
}

bool KingInitiator::select() {
  write(0x01, CONTROL_SEL);
  const bool ok = wait_until(
      [&] {
        const uint16_t b = bus();
        return (b & BUS_BSY) && (b & BUS_REQ) && (b & PHASE_MASK) == BUS_CD;
      },
      100000);
  write(0x01, 0);
  return ok;
}

bool KingInitiator::send_cdb(const ScsiBytes &cdb) {
  for (uint8_t byte : cdb) {
    if (!wait_until([&] { return (bus() & BUS_REQ) != 0; }, 100000)) return false;
    if ((bus() & PHASE_MASK) != BUS_CD) return false;
    write(0x00, byte);
    write(0x01, CONTROL_ACK);
    // ACK may drop only after the drive has answered it by dropping REQ. Otherwise the next pass
    // could take the old REQ for a request for another byte.
    if (!wait_until([&] { return !(bus() & BUS_REQ); }, 100000)) return false;
    write(0x01, 0);
  }
  return true;
}

ScsiBytes KingInitiator::read_pio(size_t max_bytes, int64_t max_cycles) {
  ScsiBytes out;
  while (out.size() < max_bytes) {
    if (!wait_until(
            [&] {
              const uint16_t b = bus();
              return (b & BUS_REQ) || (b & PHASE_MASK) != BUS_IO;
            },
            max_cycles))
      break;
    if ((bus() & PHASE_MASK) != BUS_IO) break;
    out.push_back(uint8_t(read(0x00)));
    write(0x01, CONTROL_ACK);
    if (!wait_until([&] { return !(bus() & BUS_REQ); }, 100000)) break;
    write(0x01, 0);
  }
  return out;
}

ScsiBytes KingInitiator::read_receive_pio(size_t count, int64_t max_cycles) {
  ScsiBytes out;
  write(0x03, 1);  // expect DATA IN
  write(0x02, 2);
  write(0x0B, 0);  // DMA off: bytes through DRQ
  write(0x07, 0);
  while (out.size() < count) {
    // Each byte is announced by bit 0x40 of register 5 and fetched from that register's upper
    // half. Unlike read_pio, this loop writes no ACK itself.
    if (!wait_until([&] { return (read(0x05) & 0x40) != 0; }, max_cycles)) break;
    out.push_back(uint8_t(read(0x05, true)));
  }
  write(0x02, 0);
  return out;
}

bool KingInitiator::read_dma(uint32_t kram_word, uint32_t size, int64_t max_cycles) {
  write(0x03, 1);
  write(0x02, 2);
  // Address and size are 32-bit values split over two halfwords: 0x12345 is written as 0x2345 and
  // then 0x0001.
  write(0x09, uint16_t(kram_word));
  write(0x09, uint16_t(kram_word >> 16), true);
  write(0x0A, uint16_t(size));
  write(0x0A, uint16_t(size >> 16), true);
  write(0x0B, 3);  // DMA on, interrupt at the end
  // Written last, when mode, address, size and DMA control are all in place.
  write(0x07, 0);
  const bool done = wait_until([&] { return (status() & STATUS_DMA_IRQ) != 0; }, max_cycles);
  write(0x02, 0);
  // The value is dropped; the register is read only for the effect of reading it, after the
  // interrupt has been seen.
  read(0x0B);
  return done;
}

bool KingInitiator::take_status(ScsiResult *result, int64_t max_cycles) {
  auto wait_phase = [&](uint16_t pattern, int64_t budget) {
    return wait_until(
        [&] {
          const uint16_t b = bus();
          return (b & BUS_REQ) && (b & PHASE_MASK) == pattern;
        },
        budget);
  };
  if (!wait_phase(BUS_IO | BUS_CD, max_cycles)) {
    result->error = "no STATUS phase";
    return false;
  }
  result->status = read(0x00);
  write(0x01, CONTROL_ACK);
  // The result is not checked here: if REQ never falls, the wait for the next phase or for the
  // free bus reports the failure.
  wait_until([&] { return !(bus() & BUS_REQ); }, 100000);
  write(0x01, 0);
  if (!wait_phase(BUS_IO | BUS_CD | BUS_MSG, 100000)) {
    result->error = "no MESSAGE IN phase";
    return false;
  }
  result->message = read(0x00);
  write(0x01, CONTROL_ACK);
  wait_until([&] { return !(bus() & BUS_REQ); }, 100000);
  write(0x01, 0);
  if (!wait_until([&] { return !(bus() & BUS_BSY); }, 100000)) {
    result->error = "the bus did not go free";
    return false;
  }
  return true;
}

ScsiResult KingInitiator::command(const ScsiBytes &cdb, uint32_t dma_bytes, uint32_t kram_word,
                                  int64_t max_cycles) {
  ScsiResult r;
  if (!select()) {
    r.error = "selection failed";
    return r;
  }
  if (!send_cdb(cdb)) {
    r.error = "the drive did not take the CDB";
    return r;
  }
  // A bus that went free also ends the wait. take_status then finds no STATUS phase and records
  // that as the error.
  if (!wait_until(
          [&] {
            const uint16_t b = bus();
            return (b & BUS_REQ) || !(b & BUS_BSY);
          },
          max_cycles)) {
    r.error = "no REQ after the command";
    return r;
  }
  if ((bus() & PHASE_MASK) == BUS_IO) {
    // With a DMA size the bytes go to KRAM at kram_word and r.data stays empty; a size of 0
    // collects them in r.data by programmed reads.
    if (dma_bytes) {
      if (!read_dma(kram_word, dma_bytes, max_cycles)) r.error = "no DMA interrupt";
    } else {
      r.data = read_pio(SIZE_MAX, max_cycles);
    }
  }
  // Status is fetched even after a failed DMA, to let the drive finish the command. An error found
  // here replaces the DMA one.
  take_status(&r, max_cycles);
  return r;
}
