// Initiators for tests of the CD-ROM path: one that drives the drive's bus functions directly,
// one that drives the bus through KING's registers from the host, V810 routines that do the same
// from an assembled program, and a small cue/bin disc made on the spot.
//
//   ScsiTestDisc disc;                 // track 1 data (LBA 0-...), track 2 audio
//   DriveInitiator drive;              // the drive alone
//   drive.attach(disc.disc);
//   ScsiResult r = drive.command({0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0});  // READ(10) LBA 16
//   EXPECT_EQ(r.status, 0);  EXPECT_EQ(r.data, disc.user_data(16, 1));
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/scsi_routines.h"

struct CdDisc;
struct SoundMixer;

using ScsiBytes = std::vector<uint8_t>;

// A cue sheet with one binary file: track 1 MODE1/2352 data, then track 2 AUDIO (optionally a
// third, data again). Sector contents follow fixed patterns that user_data and audio_sample give.
struct ScsiTestDisc {
  explicit ScsiTestDisc(int32_t data_sectors = 64, int32_t audio_sectors = 32,
                        int32_t trailing_data_sectors = 0);
  ~ScsiTestDisc();
  ScsiTestDisc(const ScsiTestDisc &) = delete;
  ScsiTestDisc &operator=(const ScsiTestDisc &) = delete;

  // The 2048 user bytes of each of count data sectors from lba on.
  ScsiBytes user_data(int32_t lba, int32_t count) const;
  // The 16-bit sample of an audio sector (channel 0 left, 1 right) at stereo position pos.
  int16_t audio_sample(int32_t lba, int32_t pos, int channel) const;

  int32_t data_sectors, audio_sectors, trailing_sectors;
  int32_t audio_start;     // LBA of track 2
  int32_t trailing_start;  // LBA of track 3 (when there is one)
  int32_t leadout;
  std::string dir, cue_path;
  CdDisc *disc = nullptr;
};

struct ScsiResult {
  int status = -1;  // the status byte, -1 when the bus phases went wrong or time ran out
  int message = -1;
  ScsiBytes data;   // DATA IN bytes
  std::string error;
};

// The drive on its own: lines are set with the drive's bus functions and the drive is run at a
// clock the harness keeps. Bus-event and subchannel callbacks are recorded.
class DriveInitiator {
 public:
  // Initialises and powers the drive (PC-FX type, given rate), inserts the disc (or none).
  void attach(CdDisc *disc, SoundMixer *mixer = nullptr, uint32_t rate = 307200);
  void detach();
  ~DriveInitiator() { detach(); }

  // Runs the drive for the given cycles, in steps no longer than its next event.
  void run(int64_t cycles);
  // Runs until cond holds or the budget is spent; true when cond held.
  bool run_until(const std::function<bool()> &cond, int64_t max_cycles);

  bool select();
  bool send_cdb(const ScsiBytes &cdb);
  // Takes DATA IN bytes until the drive leaves DATA IN (or max bytes).
  ScsiBytes take_data_in(size_t max_bytes = SIZE_MAX, int64_t max_cycles = 400000000);
  // Sends DATA OUT bytes.
  bool give_data_out(const ScsiBytes &bytes);
  // Takes the status and the message byte; the bus goes free.
  bool take_status(ScsiResult *result, int64_t max_cycles = 400000000);
  // A whole command: selection, CDB, optional DATA OUT, DATA IN, status and message.
  ScsiResult command(const ScsiBytes &cdb, const ScsiBytes &data_out = {},
                     int64_t max_cycles = 400000000);
  // REQUEST SENSE; the key, ASC and ASCQ of its answer (or {-1,-1,-1}).
  std::vector<int> sense();

  bool line(uint32_t sig) const;
  int32_t phase() const;

  int64_t now = 0;  // cycles since attach
  std::vector<uint32_t> irq_codes;
  std::vector<int64_t> irq_times;  // `now` at each code
  std::vector<std::pair<uint8_t, int32_t>> subchannel;

 private:
  void step(int32_t cycles);
  int32_t ts_ = 0;
  bool attached_ = false;
};

// The same, through KING's registers from the host: needs king_init (and king_reset) done.
// Time is the harness's own clock; every access goes to KING at it.
class KingInitiator {
 public:
  explicit KingInitiator(int32_t start_ts = 0) : ts(start_ts), next_frame_end(start_ts + FRAME_CYCLES) {}
  static constexpr int32_t FRAME_CYCLES = 358995;

  void write(uint8_t reg, uint16_t value, bool upper = false);
  uint16_t read(uint8_t reg, bool upper = false);
  uint16_t status();  // KING's status register, lower half
  // Lets time pass (KING catches up at the next access, which this makes).
  void wait(int32_t cycles);
  bool wait_until(const std::function<bool()> &cond, int64_t max_cycles);

  uint16_t bus() { return read(0x04); }  // SEL 0x02, I/O 0x04, C/D 0x08, MSG 0x10, REQ 0x20, BSY 0x40
  bool select();
  bool send_cdb(const ScsiBytes &cdb);
  // Bytes by programmed reads (register 0x00 and the ACK line of register 0x01).
  ScsiBytes read_pio(size_t max_bytes = SIZE_MAX, int64_t max_cycles = 400000000);
  // Bytes through KING's receive path with DMA off (DRQ in register 0x05, data in its upper half).
  ScsiBytes read_receive_pio(size_t count, int64_t max_cycles = 400000000);
  // A DMA receive of size bytes to word address kram_word of the SCSI page; true when the DMA
  // interrupt came. The transfer is stopped afterwards.
  bool read_dma(uint32_t kram_word, uint32_t size, int64_t max_cycles = 400000000);
  bool take_status(ScsiResult *result, int64_t max_cycles = 400000000);
  // A command with DATA IN by programmed reads (dma_bytes 0) or by DMA into KRAM at kram_word.
  ScsiResult command(const ScsiBytes &cdb, uint32_t dma_bytes = 0, uint32_t kram_word = 0,
                     int64_t max_cycles = 400000000);

  int32_t ts;
  int32_t next_frame_end;  // where the harness runs KING's end-of-frame event
};
