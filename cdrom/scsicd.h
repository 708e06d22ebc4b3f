// The emulated SCSI CD-ROM drive: a target on the bus that KING drives, with its command set,
// read engine and CD-DA player.
#pragma once

#include <cstdint>

struct StateBuffer;
struct CdDisc;
struct SoundMixer;

// Bus lines, one bit each in ScsicdBus::Signals. The drive drives I/O, C/D, MSG, REQ and BSY;
// the initiator drives RST, ACK, ATN and SEL.
constexpr uint32_t SCSICD_SIG_IO = 0x001;
constexpr uint32_t SCSICD_SIG_CD = 0x002;
constexpr uint32_t SCSICD_SIG_MSG = 0x004;
constexpr uint32_t SCSICD_SIG_REQ = 0x008;
constexpr uint32_t SCSICD_SIG_BSY = 0x010;
constexpr uint32_t SCSICD_SIG_RST = 0x020;
constexpr uint32_t SCSICD_SIG_ACK = 0x040;
constexpr uint32_t SCSICD_SIG_ATN = 0x080;
constexpr uint32_t SCSICD_SIG_SEL = 0x100;

enum ScsicdPhase : int32_t {
  SCSICD_PHASE_BUS_FREE = 0,
  SCSICD_PHASE_COMMAND = 1,
  SCSICD_PHASE_DATA_IN = 2,
  SCSICD_PHASE_DATA_OUT = 3,
  SCSICD_PHASE_STATUS = 4,
  SCSICD_PHASE_MESSAGE_IN = 5,
  SCSICD_PHASE_MESSAGE_OUT = 6,
};

// Codes of the bus-event callback into the initiator.
constexpr uint32_t SCSICD_IRQ_TRANSFER_DONE = 1;    // STATUS follows the last DATA IN byte
constexpr uint32_t SCSICD_IRQ_SECTOR_READY = 2;     // the read engine put a sector in the FIFO
constexpr uint32_t SCSICD_IRQ_REQ = 3;              // REQ is being raised
constexpr uint32_t SCSICD_IRQ_BUS_FREE = 0x8001;    // the bus became free
constexpr uint32_t SCSICD_IRQ_DATA_IN_EMPTY = 0x8002;  // DATA IN, REQ and ACK low, FIFO empty

constexpr int SCSICD_DRIVE_PCFX = 2;
constexpr uint32_t SCSICD_RATE_PER_SPEED = 153600;  // bytes per second at speed 1

using ScsicdIrqCallback = void (*)(uint32_t code);
// A subchannel byte and its position in the subcode block: -2 and -1 are the two sync
// positions (byte 0), 0 to 95 the P-W bytes.
using ScsicdSubchannelCallback = void (*)(uint8_t byte, int32_t index);

// The lines and data byte the initiator reads directly.
struct ScsicdBus {
  uint8_t DB;
  uint32_t Signals;
  int32_t CurrentPhase;
};
extern ScsicdBus scsicd_bus;

void scsicd_init(int drive_type, int cdda_time_divisor, SoundMixer *mixer, uint32_t transfer_rate,
                 uint32_t system_clock, ScsicdIrqCallback irq_cb,
                 ScsicdSubchannelCallback subchannel_cb);
void scsicd_close();
void scsicd_power(int32_t timestamp);
void scsicd_reset_ts(int32_t timestamp);
// Runs the drive up to the timestamp; returns cycles until its next event.
int32_t scsicd_run(int32_t timestamp);

// The initiator's lines and data byte; the drive reacts at its next run.
void scsicd_set_db(uint8_t value);
void scsicd_set_ack(bool level);
void scsicd_set_sel(bool level);
void scsicd_set_rst(bool level);
void scsicd_set_atn(bool level);

// Takes the disc (or none) and the tray position; quiet loads a disc without reporting a change.
void scsicd_set_disc(bool tray_open, CdDisc *disc, bool quiet);
void scsicd_set_transfer_rate(uint32_t bytes_per_second);
// CD-DA output volume per side, 0.0 to 0.5, from the SoundBox's CD-DA volume registers.
void scsicd_set_cdda_volume(float left, float right);
bool scsicd_save_load(StateBuffer *stream, uint32_t load);
