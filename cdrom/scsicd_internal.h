// The CD-ROM drive's state and the operations its bus side, command set and read engine share.
#pragma once

#include <cstdint>

#include "cdrom/scsicd.h"
#include "disc/cdif.h"

constexpr uint32_t SCSICD_FIFO_BYTES = 65536;  // a power of two: positions wrap by masking
constexpr uint32_t SCSICD_FIFO_MASK = SCSICD_FIFO_BYTES - 1;
constexpr uint32_t SCSICD_DATA_OUT_BYTES = 8192;
constexpr uint32_t SCSICD_CDDA_SAMPLES = 588;  // stereo samples per sector
constexpr int SCSICD_MODE_PAGE_COUNT = 5;
constexpr int SCSICD_MODE_PAGE_MAX_PARAMS = 64;

constexpr uint8_t SCSICD_STATUS_GOOD = 0;
constexpr uint8_t SCSICD_STATUS_CHECK_CONDITION = 2;

// cdda.CDDAStatus
constexpr uint8_t CDDA_STOPPED = 0;
constexpr uint8_t CDDA_PLAYING = 1;
constexpr uint8_t CDDA_SCANNING = 2;
constexpr uint8_t CDDA_PAUSED = 0xFF;

// cdda.PlayMode: what happens at the end of the range (0 also mutes the output).
constexpr uint8_t CDDA_MODE_SILENT = 0;
constexpr uint8_t CDDA_MODE_STOP = 1;
constexpr uint8_t CDDA_MODE_REPEAT = 3;

struct ScsicdFifo {
  uint8_t data[SCSICD_FIFO_BYTES];
  uint32_t read_pos, write_pos, in_count;
};

struct ScsicdCdda {
  uint8_t PlayMode;
  int16_t CDDASectorBuffer[SCSICD_CDDA_SAMPLES * 2];  // left, right interleaved
  uint32_t CDDAReadPos;  // stereo sample 0-588; 588: the next sector is due
  uint8_t CDDAStatus;
  int32_t CDDADiv;  // 16.16 cycles until the next sample
  uint8_t ScanMode;  // bit 0: backwards
  uint32_t scan_sec_end;
};

struct ScsicdModePage {
  uint8_t code;
  uint8_t param_count;
  struct {
    uint8_t default_value;
    uint8_t changeable;  // as Mode Sense reports it
    uint8_t write_mask;  // as Mode Select applies it
  } param[SCSICD_MODE_PAGE_MAX_PARAMS];
  uint8_t current[SCSICD_MODE_PAGE_MAX_PARAMS];
};

struct ScsicdState {
  // Saved in "CDRM" (the bus lines live in scsicd_bus).
  bool last_RST;
  uint8_t message_pending;
  bool status_sent, message_sent;
  uint8_t key_pending, asc_pending, ascq_pending, fru_pending;
  uint8_t command_buffer[256];
  uint8_t command_buffer_pos;
  uint8_t command_size_left;
  ScsicdFifo din;
  bool data_transfer_done;
  uint8_t data_out[SCSICD_DATA_OUT_BYTES];
  uint32_t data_out_pos, data_out_size;
  bool TrayOpen, DiscChanged;
  ScsicdCdda cdda;
  uint32_t read_sec_start, read_sec, read_sec_end;  // CD-DA range, end exclusive
  int32_t CDReadTimer;
  uint32_t pcfx_head_pos;
  int32_t PCFXSeekTimer, PCFXAudioDelay, PCFXSeekTarget;
  uint8_t PCFXDelayedStatus, PCFXDelayedMessage;
  bool PCFXHasDelayedStatus, PCFXHasPendingHeadPos;
  uint32_t SectorAddr, SectorCount;
  uint8_t SubQBufs[4][12];
  uint8_t SubQBufLast[12];
  uint8_t SubPWBuf[96];
  int64_t monotonic_timestamp;
  int64_t pce_lastsapsp_timestamp;

  // Not saved: configuration, the disc, time and the output routing.
  int32_t lastts;
  CdDisc *disc;  // not owned
  CdToc toc;
  int drive_type;
  int cdda_time_divisor;
  SoundMixer *mixer;
  uint32_t transfer_rate;
  uint32_t system_clock;
  ScsicdIrqCallback irq_cb;
  ScsicdSubchannelCallback subchannel_cb;
  uint32_t cdda_sample_period;  // 16.16 cycles per stereo sample
  int32_t cdda_volume[2];       // 16.16, from the sound chip
  uint8_t cdda_out_source[2];   // disc channel feeding each output
  int32_t cdda_out_volume[2];   // 0 while routing mutes the output
  int16_t cdda_last_out[2];
  ScsicdModePage mode_pages[SCSICD_MODE_PAGE_COUNT];
};
extern ScsicdState scsicd;

// ---- Bus side (scsicd.cpp) ----
void scsicd_irq(uint32_t code);
void scsicd_fifo_clear();
void scsicd_fifo_push(const uint8_t *bytes, uint32_t count);
void scsicd_send_status(uint8_t status, uint8_t message);
void scsicd_command_error(uint8_t key, uint8_t asc, uint8_t ascq);
void scsicd_begin_data_in();
void scsicd_begin_data_out(uint32_t length);
void scsicd_enter_data_in_lines();
// Bus free without status: the command and its transfer are dropped.
void scsicd_drop_to_bus_free();
// The four variables of a delayed status are cleared.
void scsicd_clear_delayed_status();
bool scsicd_seek_delay_enabled();

// ---- Command set (scsicd_commands.cpp) ----
struct ScsicdCommand {
  uint8_t opcode;
  uint8_t flags;
  void (*handler)(const uint8_t *cdb);
  const char *name;
};
constexpr uint8_t SCSICD_NEEDS_MEDIUM = 0x01;
const ScsicdCommand *scsicd_find_command(uint8_t opcode);
void scsicd_mode_pages_reset();
ScsicdModePage *scsicd_find_mode_page(uint8_t code);

// ---- Read engine, CD-DA player and seek model (scsicd_read.cpp) ----
void scsicd_run_read(int32_t elapsed);
void scsicd_run_cdda(int32_t timestamp, int32_t elapsed);
void scsicd_decode_subq();
void scsicd_apply_mode_page(uint8_t code);
void scsicd_apply_output_routing();
void scsicd_cdda_reset();
bool scsicd_pcfx_model_applies();
void scsicd_audio_start_delay(int32_t target_lba);
double scsicd_seek_time_ms(int32_t head_lba, int32_t target_lba);
// Milliseconds to cycles at the drive's clock: INT_MAX when too large, 0 when t <= 0.
int32_t scsicd_ms_to_cycles(double ms);
// Cycles from a read command to its first sector, and between sectors.
int32_t scsicd_first_sector_cycles();
int32_t scsicd_sector_period_cycles();
