// CD-ROM drive, bus side: the lines and data byte, the bus phases and their REQ/ACK handshakes,
// command intake and dispatch, sense data and CHECK CONDITION, the Mode Select parameter list,
// reset, the tray and disc change, the drive's time keeping and its "CDRM" section.
#include "cdrom/scsicd.h"

#include <climits>
#include <cstring>

#include "cdrom/scsicd_internal.h"
#include "core/core.h"
#include "core/state.h"
#include "video/king.h"

// Emulates the target side of a SCSI bus for a CD drive. The initiator changes lines and the data
// byte through the setters, which only store them; scsicd_run then advances the timers, the read
// engine and CD audio, and takes one step of the bus phase. A command's bytes are gathered in
// COMMAND, passed by dispatch to a handler, and answered through STATUS and MESSAGE IN, with a
// data phase between where one is needed. scsicd_bus holds the lines and phase, scsicd the rest of
// the drive's state. scsicd_init clears everything, so it comes before scsicd_power and any run.
ScsicdBus scsicd_bus;
ScsicdState scsicd;

namespace {

constexpr uint8_t OPCODE_MODE_SELECT_6 = 0x15;

// Sense triples of the dispatcher (key, ASC, ASCQ).
constexpr uint8_t SENSE_NOT_READY = 2, ASC_TRAY_OPEN = 0x0D, ASC_NO_DISC = 0x0B;
constexpr uint8_t SENSE_UNIT_ATTENTION = 6, ASC_DISC_CHANGED = 0x28;
constexpr uint8_t SENSE_ILLEGAL_REQUEST = 5, ASC_ILLEGAL_OPCODE = 0x20;
constexpr uint8_t ASC_INVALID_PARAMETER_LIST = 0x22;

constexpr uint32_t PHASE_LINES = SCSICD_SIG_IO | SCSICD_SIG_CD | SCSICD_SIG_MSG;
constexpr int32_t NO_EVENT_CYCLES = 0x7FFFFFFF;

// The command descriptor block's length follows from the opcode's group.
uint32_t cdb_length(uint8_t opcode) {
  // The high nibble decides: 0x15 takes 6 bytes, 0x28 takes 10 and 0xA8 takes 12.
  switch (opcode >> 4) {
    case 0x0:
    case 0x1: return 6;
    case 0xA:
    case 0xB: return 12;
    default: return 10;
  }
}

inline bool line(uint32_t sig) { return (scsicd_bus.Signals & sig) != 0; }
inline void set_line(uint32_t sig, bool level) {
  if (level)
    scsicd_bus.Signals |= sig;
  else
    scsicd_bus.Signals &= ~sig;
}

// Sets I/O, C/D and MSG to the phase's pattern and BSY high.
void set_phase_lines(uint32_t pattern) {
  // REQ and the initiator's own lines (ACK, SEL, ATN, RST) keep their levels.
  scsicd_bus.Signals = (scsicd_bus.Signals & ~PHASE_LINES) | pattern | SCSICD_SIG_BSY;
}

// REQ is raised after the initiator has been told, so it sees the new phase lines first.
void raise_req() {
  // Reported only when REQ is about to rise, so a REQ that is already high is not announced twice.
  if (!line(SCSICD_SIG_REQ)) scsicd_irq(SCSICD_IRQ_REQ);
  set_line(SCSICD_SIG_REQ, true);
}

void enter_phase(int32_t phase, uint32_t pattern) {
  set_phase_lines(pattern);
  // CurrentPhase changes after the callback, which therefore sees the new lines together with the
  // old phase number.
  if (!line(SCSICD_SIG_REQ)) scsicd_irq(SCSICD_IRQ_REQ);
  scsicd_bus.CurrentPhase = phase;
  set_line(SCSICD_SIG_REQ, true);
}

void bus_free() {
  // Clears only the lines the drive sets; SEL, ACK, ATN and RST stay as the initiator left them.
  scsicd_bus.Signals &= ~(PHASE_LINES | SCSICD_SIG_REQ | SCSICD_SIG_BSY);
  scsicd_irq(SCSICD_IRQ_BUS_FREE);
  scsicd_bus.CurrentPhase = SCSICD_PHASE_BUS_FREE;
}

// STATUS with the given byte; the FIFO positions restart when nothing is left in it.
void enter_status(uint8_t status, uint8_t message) {
  // This status replaces any that waits for a seek; with the flag left set, scsicd_run would send
  // a second one.
  scsicd.PCFXHasDelayedStatus = false;
  if (scsicd.din.in_count == 0) scsicd.din.read_pos = scsicd.din.write_pos = 0;
  scsicd.message_pending = message;
  scsicd.status_sent = scsicd.message_sent = false;
  // The byte is in place before enter_phase calls back, so the initiator can read it at once.
  scsicd_bus.DB = status;
  enter_phase(SCSICD_PHASE_STATUS, SCSICD_SIG_IO | SCSICD_SIG_CD);
}

// Shared by power-on and the RST line. The disc, the tray, DiscChanged and the pending sense bytes
// are not touched here.
void drive_reset() {
  scsicd_mode_pages_reset();
  // Restoring the default bytes is not enough: each page is applied so that its settings take
  // effect.
  for (const ScsicdModePage &page : scsicd.mode_pages) scsicd_apply_mode_page(page.code);
  scsicd_fifo_clear();
  scsicd.CDReadTimer = 0;
  scsicd.PCFXSeekTimer = scsicd.PCFXAudioDelay = scsicd.PCFXSeekTarget = 0;
  scsicd.PCFXDelayedStatus = scsicd.PCFXDelayedMessage = 0;
  scsicd.PCFXHasDelayedStatus = scsicd.PCFXHasPendingHeadPos = false;
  scsicd.pcfx_head_pos = 0;
  scsicd.SectorCount = scsicd.SectorAddr = 0;
  scsicd.read_sec = scsicd.read_sec_start = 0;
  scsicd.read_sec_end = 0xFFFFFFFF;
  scsicd.pce_lastsapsp_timestamp = scsicd.monotonic_timestamp;
  scsicd_cdda_reset();
  std::memset(scsicd.data_out, 0, sizeof scsicd.data_out);
  scsicd.data_out_pos = scsicd.data_out_size = 0;
  scsicd_apply_output_routing();
  // Comes last, so that the callback it makes finds the drive already reset.
  bus_free();
}

// An initiator's message during a command aborts it; the message itself is not looked at.
void abort_command() {
  scsicd.SectorCount = 0;
  scsicd.CDReadTimer = 0;
  scsicd_fifo_clear();
  scsicd.PCFXSeekTimer = scsicd.PCFXAudioDelay = 0;
  scsicd.data_out_size = scsicd.data_out_pos = 0;
  scsicd.PCFXHasDelayedStatus = scsicd.PCFXHasPendingHeadPos = false;
  // An abort stops audio as well, which scsicd_drop_to_bus_free does not do.
  scsicd.cdda.CDDAStatus = CDDA_STOPPED;
  bus_free();
}

// Walks a parameter list made of a 4-byte header, block descriptors and then pages of code, length
// and parameters. With no descriptors and one page of 2 parameters the list is 8 bytes: offset
// goes from 4 to 8, equals n and ends the loop. A malformed page returns false at once, but pages
// before it stay changed and applied.
bool parse_mode_select() {
  const uint32_t n = scsicd.data_out_size;
  const uint8_t *list = scsicd.data_out;
  if (n <= 3) return false;
  // Descriptors are 8 bytes each and are skipped unread.
  const uint32_t block_descriptor_length = list[3];
  if (block_descriptor_length % 8) return false;
  uint32_t offset = 4 + block_descriptor_length;
  // A list that ends right here is valid and changes no page.
  if (offset > n) return false;
  while (offset < n) {
    const uint8_t code = list[offset];
    if (code == 0) {
      // Page 0 takes a fixed 6 bytes, and none of them is stored.
      if (offset + 6 > n) return false;
      scsicd_apply_mode_page(0);
      offset += 6;
      continue;
    }
    // Makes sure the length byte exists before it is compared below.
    if (offset + 1 >= n) return false;
    ScsicdModePage *page = scsicd_find_mode_page(code);
    // The length must match the page exactly; a shorter or longer page is refused.
    if (!page || list[offset + 1] != page->param_count) return false;
    if (offset + 2 + page->param_count > n) return false;
    for (uint32_t i = 0; i < page->param_count; i++) {
      const uint8_t mask = page->param[i].write_mask;
      // Bits outside the mask keep their value without an error: current 0x5A, mask 0x0F and new
      // byte 0xC3 give 0x53.
      page->current[i] = uint8_t((page->current[i] & ~mask) | (list[offset + 2 + i] & mask));
    }
    scsicd_apply_mode_page(code);
    offset += 2 + page->param_count;
  }
  return true;
}

void end_data_out() {
  scsicd.data_out_pos = 0;
  // Data sent for any other command is accepted with GOOD and not looked at.
  if (scsicd.command_buffer[0] != OPCODE_MODE_SELECT_6) {
    scsicd_send_status(SCSICD_STATUS_GOOD, 0);
    return;
  }
  if (parse_mode_select()) {
    scsicd_send_status(SCSICD_STATUS_GOOD, 0);
  } else {
    scsicd_clear_delayed_status();
    scsicd_command_error(SENSE_ILLEGAL_REQUEST, ASC_INVALID_PARAMETER_LIST, 0);
  }
}

// Runs a complete CDB. The opcode is checked before the medium, so an unknown command gets ILLEGAL
// REQUEST even with no disc. Each way out sets command_buffer_pos to 0, so the next command's
// bytes start at the front of the buffer.
void dispatch() {
  const ScsicdCommand *command = scsicd_find_command(scsicd.command_buffer[0]);
  if (!command) {
    scsicd_clear_delayed_status();
    scsicd_command_error(SENSE_ILLEGAL_REQUEST, ASC_ILLEGAL_OPCODE, 0);
    scsicd.command_buffer_pos = 0;
    return;
  }
  if (king_pio_bus_wedged()) {
    // Here the command ends without status or sense data; the bus simply goes free.
    scsicd_drop_to_bus_free();
    scsicd.command_buffer_pos = 0;
    return;
  }
  if (command->flags & SCSICD_NEEDS_MEDIUM) {
    uint8_t key = 0, asc = 0;
    if (scsicd.TrayOpen) {
      key = SENSE_NOT_READY, asc = ASC_TRAY_OPEN;
    } else if (!scsicd.disc) {
      key = SENSE_NOT_READY, asc = ASC_NO_DISC;
    } else if (scsicd.DiscChanged) {
      key = SENSE_UNIT_ATTENTION, asc = ASC_DISC_CHANGED;
      // A disc change is reported once: the command that meets it fails, and the next one goes
      // through. It is tested last, so an open tray leaves the flag set for later.
      scsicd.DiscChanged = false;
    }
    if (key) {
      scsicd_clear_delayed_status();
      scsicd_command_error(key, asc, 0);
      scsicd.command_buffer_pos = 0;
      return;
    }
  }
  command->handler(scsicd.command_buffer);
  scsicd.command_buffer_pos = 0;
}

// Ends a data-in transfer with GOOD status. Unlike enter_status, it signals REQ while CurrentPhase
// is still DATA IN and sends the transfer-done interrupt once the phase is STATUS.
void finish_data_in() {
  scsicd.PCFXHasDelayedStatus = false;
  scsicd.din.read_pos = scsicd.din.write_pos = 0;
  scsicd.message_pending = 0;
  scsicd.status_sent = scsicd.message_sent = false;
  scsicd_bus.DB = SCSICD_STATUS_GOOD;
  set_phase_lines(SCSICD_SIG_IO | SCSICD_SIG_CD);
  raise_req();
  scsicd.data_transfer_done = false;
  scsicd_bus.CurrentPhase = SCSICD_PHASE_STATUS;
  scsicd_irq(SCSICD_IRQ_TRANSFER_DONE);
}

// One step of the handshake in the current phase, from the REQ and ACK levels.
void run_phase() {
  // Both levels are sampled once, so a call does one half of a handshake: both high means the byte
  // was acknowledged, both low that the exchange is over. Any other pair waits for the initiator.
  const bool req = line(SCSICD_SIG_REQ), ack = line(SCSICD_SIG_ACK);
  const bool both_high = req && ack, both_low = !req && !ack;
  switch (scsicd_bus.CurrentPhase) {
    case SCSICD_PHASE_COMMAND:
      if (both_high) {
        set_line(SCSICD_SIG_REQ, false);
        scsicd.command_buffer[scsicd.command_buffer_pos++] = scsicd_bus.DB;
      } else if (both_low && scsicd.command_buffer_pos) {
        // The first byte sets the length, so a CDB starting with 0x28 is dispatched after its
        // tenth byte; until then another REQ asks for more.
        if (scsicd.command_buffer_pos == cdb_length(scsicd.command_buffer[0]))
          dispatch();
        else
          raise_req();
      }
      break;
    case SCSICD_PHASE_DATA_IN:
      if (both_high) {
        set_line(SCSICD_SIG_REQ, false);
      } else if (both_low) {
        if (scsicd.din.in_count) {
          // The next byte is loaded only with both lines low, so DB stays steady while the
          // initiator takes the current one.
          scsicd_bus.DB = scsicd.din.data[scsicd.din.read_pos];
          scsicd.din.read_pos = (scsicd.din.read_pos + 1) & SCSICD_FIFO_MASK;
          scsicd.din.in_count--;
          raise_req();
        } else {
          // An empty FIFO does not end the phase by itself. data_transfer_done tells whether more
          // is to come: while it is false the drive stays in DATA IN, and this interrupt repeats
          // on each such step.
          scsicd_irq(SCSICD_IRQ_DATA_IN_EMPTY);
          if (scsicd.data_transfer_done) finish_data_in();
        }
      }
      break;
    case SCSICD_PHASE_DATA_OUT:
      if (both_high) {
        set_line(SCSICD_SIG_REQ, false);
        // Keeps the store inside data_out; the position counts on regardless.
        if (scsicd.data_out_pos < SCSICD_DATA_OUT_BYTES)
          scsicd.data_out[scsicd.data_out_pos] = scsicd_bus.DB;
        scsicd.data_out_pos++;
      } else if (both_low && scsicd.data_out_pos) {
        if (scsicd.data_out_pos < scsicd.data_out_size)
          raise_req();
        else if (scsicd.data_out_pos == scsicd.data_out_size)
          end_data_out();
      }
      break;
    case SCSICD_PHASE_STATUS:
      if (both_high) {
        set_line(SCSICD_SIG_REQ, false);
        // Records that the status byte was taken; without this flag, low lines alone do not move
        // on to the message.
        scsicd.status_sent = true;
      } else if (both_low && scsicd.status_sent) {
        scsicd.status_sent = false;
        // MESSAGE IN is the phase with all three phase lines high, so nothing has to be cleared
        // first.
        scsicd_bus.Signals |= PHASE_LINES | SCSICD_SIG_BSY;
        scsicd_bus.DB = scsicd.message_pending;
        scsicd_irq(SCSICD_IRQ_REQ);
        set_line(SCSICD_SIG_REQ, true);
        scsicd_bus.CurrentPhase = SCSICD_PHASE_MESSAGE_IN;
      }
      break;
    case SCSICD_PHASE_MESSAGE_IN:
      if (both_high) {
        set_line(SCSICD_SIG_REQ, false);
        scsicd.message_sent = true;
      } else if (both_low && scsicd.message_sent) {
        scsicd.message_sent = false;
        bus_free();
      }
      break;
    case SCSICD_PHASE_MESSAGE_OUT:
      if (both_high) abort_command();
      break;
    default: break;
  }
}

void send_delayed_status() {
  scsicd.PCFXHasDelayedStatus = false;
  if (scsicd.din.in_count == 0) scsicd.din.read_pos = scsicd.din.write_pos = 0;
  scsicd.message_pending = scsicd.PCFXDelayedMessage;
  scsicd.status_sent = scsicd.message_sent = false;
  // The stored value is a code, not the bus byte: 0 stays GOOD and 1 becomes 0x02, CHECK CONDITION
  // in SCSI.
  scsicd_bus.DB = uint8_t(scsicd.PCFXDelayedStatus * 2);
  enter_phase(SCSICD_PHASE_STATUS, SCSICD_SIG_IO | SCSICD_SIG_CD);
}

// Returns the cycles until the nearest running timer ends, or NO_EVENT_CYCLES when nothing runs. A
// timer at 0 or below counts as stopped.
int32_t next_event_cycles() {
  int64_t t = scsicd.CDReadTimer > 0 ? scsicd.CDReadTimer : NO_EVENT_CYCLES;
  if (scsicd.PCFXSeekTimer > 0 && scsicd.PCFXSeekTimer < t) t = scsicd.PCFXSeekTimer;
  if (scsicd.PCFXAudioDelay > 0 && scsicd.PCFXAudioDelay < t) t = scsicd.PCFXAudioDelay;
  if (scsicd.cdda.CDDAStatus == CDDA_PLAYING || scsicd.cdda.CDDAStatus == CDDA_SCANNING) {
    // The sum has 20 fraction bits and is rounded up, so the event is not set too early: 2.5
    // cycles (0x280000) gives 3.
    const int64_t d =
        (int64_t(scsicd.cdda_sample_period) + scsicd.cdda.CDDADiv + 0xFFFFF) >> 20;
    if (d > 0 && d < t) t = d;
  }
  return int32_t(t);
}

}  // namespace

// ---- Operations for the command set and the read engine ----

void scsicd_irq(uint32_t code) {
  // The callback is null once scsicd_close has run.
  if (scsicd.irq_cb) scsicd.irq_cb(code);
}

void scsicd_fifo_clear() { scsicd.din.read_pos = scsicd.din.write_pos = scsicd.din.in_count = 0; }

void scsicd_fifo_push(const uint8_t *bytes, uint32_t count) {
  ScsicdFifo &f = scsicd.din;
  // Bytes that do not fit are dropped without a report: with 3 places free and 10 bytes given, the
  // first 3 are kept.
  for (uint32_t i = 0; i < count && f.in_count < SCSICD_FIFO_BYTES; i++) {
    f.data[f.write_pos] = bytes[i];
    f.write_pos = (f.write_pos + 1) & SCSICD_FIFO_MASK;
    f.in_count++;
  }
}

void scsicd_send_status(uint8_t status, uint8_t message) { enter_status(status, message); }

// Stores the sense data, then ends the command with CHECK CONDITION. A seek under way is cancelled
// first, so it can neither move the head later nor delay anything.
void scsicd_command_error(uint8_t key, uint8_t asc, uint8_t ascq) {
  scsicd.PCFXSeekTimer = scsicd.PCFXAudioDelay = 0;
  scsicd.PCFXHasPendingHeadPos = false;
  scsicd.key_pending = key;
  scsicd.asc_pending = asc;
  scsicd.ascq_pending = ascq;
  scsicd.fru_pending = 0;
  enter_status(SCSICD_STATUS_CHECK_CONDITION, 0);
}

void scsicd_enter_data_in_lines() {
  set_phase_lines(SCSICD_SIG_IO);
  // With REQ low, the next step of run_phase with ACK low loads the first byte.
  set_line(SCSICD_SIG_REQ, false);
}

// For replies whose data is complete. As data_transfer_done is set from the start, the phase goes
// to STATUS when the FIFO runs empty, so the bytes have to be pushed before the next scsicd_run.
void scsicd_begin_data_in() {
  scsicd.data_transfer_done = true;
  scsicd_bus.CurrentPhase = SCSICD_PHASE_DATA_IN;
  scsicd_enter_data_in_lines();
}

void scsicd_begin_data_out(uint32_t length) {
  scsicd.data_out_pos = 0;
  // A longer request is cut to the buffer size, and the phase then ends after that many bytes.
  scsicd.data_out_size = length < SCSICD_DATA_OUT_BYTES ? length : SCSICD_DATA_OUT_BYTES;
  enter_phase(SCSICD_PHASE_DATA_OUT, 0);
}

// Gives up the current command without status or message. Playing audio is left alone, and
// data_transfer_done is cleared so that it cannot end a later transfer early.
void scsicd_drop_to_bus_free() {
  scsicd_bus.Signals &= ~(PHASE_LINES | SCSICD_SIG_REQ | SCSICD_SIG_BSY);
  scsicd_fifo_clear();
  scsicd.SectorCount = 0;
  scsicd.data_transfer_done = false;
  scsicd.data_out_size = scsicd.data_out_pos = 0;
  scsicd.CDReadTimer = 0;
  scsicd.PCFXSeekTimer = scsicd.PCFXAudioDelay = 0;
  scsicd.PCFXHasDelayedStatus = scsicd.PCFXHasPendingHeadPos = false;
  scsicd_irq(SCSICD_IRQ_BUS_FREE);
  scsicd_bus.CurrentPhase = SCSICD_PHASE_BUS_FREE;
}

void scsicd_clear_delayed_status() {
  scsicd.PCFXHasDelayedStatus = false;
  scsicd.PCFXSeekTimer = scsicd.PCFXAudioDelay = 0;
  scsicd.PCFXHasPendingHeadPos = false;
}

bool scsicd_seek_delay_enabled() { return core_seek_delay_enabled(); }

// ---- Lifecycle ----

void scsicd_init(int drive_type, int cdda_time_divisor, SoundMixer *mixer, uint32_t transfer_rate,
                 uint32_t system_clock, ScsicdIrqCallback irq_cb,
                 ScsicdSubchannelCallback subchannel_cb) {
  // Zeroes the whole state, so the settings have to be stored after it.
  std::memset(static_cast<void *>(&scsicd), 0, sizeof scsicd);
  scsicd_bus = ScsicdBus{};
  // The drive starts with its tray open, so the first scsicd_set_disc call with a closed tray
  // takes the path that reads the table of contents.
  scsicd.TrayOpen = true;
  scsicd.disc = nullptr;
  scsicd.drive_type = drive_type;
  // A divisor of 0 or less is replaced by 1.
  scsicd.cdda_time_divisor = cdda_time_divisor > 0 ? cdda_time_divisor : 1;
  scsicd.mixer = mixer;
  scsicd.transfer_rate = transfer_rate;
  scsicd.system_clock = system_clock;
  scsicd.irq_cb = irq_cb;
  scsicd.subchannel_cb = subchannel_cb;
  scsicd.cdda_volume[0] = scsicd.cdda_volume[1] = 0x10000;
  scsicd_mode_pages_reset();
  scsicd_apply_output_routing();
}

// The FIFO is part of the drive's module state, so there is nothing to free; the callbacks go
// so that nothing calls into a closed initiator.
void scsicd_close() {
  scsicd.irq_cb = nullptr;
  scsicd.subchannel_cb = nullptr;
  scsicd.mixer = nullptr;
  scsicd.disc = nullptr;
}

void scsicd_power(int32_t timestamp) {
  scsicd.last_RST = false;
  scsicd.message_pending = 0;
  scsicd.status_sent = scsicd.message_sent = false;
  scsicd.key_pending = scsicd.asc_pending = scsicd.ascq_pending = scsicd.fru_pending = 0;
  std::memset(scsicd.command_buffer, 0, sizeof scsicd.command_buffer);
  scsicd.command_buffer_pos = 0;
  scsicd.command_size_left = 0;
  scsicd.data_transfer_done = false;
  std::memset(scsicd.data_out, 0, sizeof scsicd.data_out);
  scsicd.data_out_pos = scsicd.data_out_size = 0;
  scsicd.DiscChanged = false;
  std::memset(scsicd.SubQBufs, 0, sizeof scsicd.SubQBufs);
  std::memset(scsicd.SubQBufLast, 0, sizeof scsicd.SubQBufLast);
  std::memset(scsicd.SubPWBuf, 0, sizeof scsicd.SubPWBuf);
  // Set before drive_reset, which copies this time into pce_lastsapsp_timestamp.
  scsicd.monotonic_timestamp = timestamp;
  scsicd.lastts = timestamp;
  scsicd_bus.DB = 0;
  scsicd_bus.Signals = 0;
  if (scsicd.disc && !scsicd.TrayOpen) cdif_get_toc(scsicd.disc, &scsicd.toc);
  scsicd_bus.CurrentPhase = SCSICD_PHASE_BUS_FREE;
  drive_reset();
}

// Rebases the caller's clock without counting any time; monotonic_timestamp is unaffected and
// keeps growing across the change.
void scsicd_reset_ts(int32_t timestamp) { scsicd.lastts = timestamp; }

void scsicd_set_db(uint8_t value) { scsicd_bus.DB = value; }
void scsicd_set_ack(bool level) { set_line(SCSICD_SIG_ACK, level); }
void scsicd_set_sel(bool level) { set_line(SCSICD_SIG_SEL, level); }
void scsicd_set_rst(bool level) { set_line(SCSICD_SIG_RST, level); }
void scsicd_set_atn(bool level) { set_line(SCSICD_SIG_ATN, level); }

void scsicd_set_disc(bool tray_open, CdDisc *disc, bool quiet) {
  // A seek or status still waiting belongs to the old disc and is dropped.
  scsicd.PCFXSeekTimer = scsicd.PCFXAudioDelay = 0;
  scsicd.PCFXHasDelayedStatus = scsicd.PCFXHasPendingHeadPos = false;
  scsicd.pcfx_head_pos = 0;
  scsicd.disc = disc;
  // The table of contents is read when the tray goes from open to closed, so a disc swap has to
  // pass through an open tray.
  if (scsicd.TrayOpen && !tray_open) {
    scsicd.TrayOpen = false;
    if (disc) {
      cdif_get_toc(disc, &scsicd.toc);
      // A quiet insertion leaves DiscChanged alone, so it causes no UNIT ATTENTION on the next
      // command that needs the medium.
      if (!quiet) {
        std::memset(scsicd.SubQBufs, 0, sizeof scsicd.SubQBufs);
        std::memset(scsicd.SubQBufLast, 0, sizeof scsicd.SubQBufLast);
        scsicd.DiscChanged = true;
      }
    }
  } else if (!scsicd.TrayOpen && tray_open) {
    scsicd.TrayOpen = true;
  }
}

void scsicd_set_transfer_rate(uint32_t bytes_per_second) { scsicd.transfer_rate = bytes_per_second; }

// ---- Time keeping ----

int32_t scsicd_run(int32_t timestamp) {
  // Time never runs backwards for the drive: an earlier timestamp counts as no time.
  int32_t elapsed = timestamp - scsicd.lastts;
  // lastts keeps its later value here, so no span is counted twice: after 1000, calls at 900 and
  // 1100 give 0 and then 100 cycles.
  if (elapsed < 0)
    elapsed = 0;
  else
    scsicd.lastts = timestamp;
  scsicd.monotonic_timestamp += elapsed;

  bool seeking = false;
  if (scsicd_seek_delay_enabled()) {
    if (scsicd.PCFXSeekTimer > 0) {
      scsicd.PCFXSeekTimer -= elapsed;
      if (scsicd.PCFXSeekTimer < 0) scsicd.PCFXSeekTimer = 0;
    }
    seeking = scsicd.PCFXSeekTimer > 0;
  } else {
    // With seek delays off, a seek in progress ends now, and its status goes out in this same
    // call.
    scsicd.PCFXSeekTimer = scsicd.PCFXAudioDelay = 0;
  }
  if (!seeking) {
    // The head arrives before the delayed status is sent, so an initiator that sees the status
    // finds the position up to date.
    if (scsicd.PCFXHasPendingHeadPos) {
      scsicd.pcfx_head_pos = uint32_t(scsicd.PCFXSeekTarget);
      scsicd.PCFXHasPendingHeadPos = false;
    }
    if (scsicd.PCFXHasDelayedStatus) send_delayed_status();
  }

  // Reading and audio run before the handshake, so bytes pushed here can be taken by the phase
  // step below.
  scsicd_run_read(elapsed);
  scsicd_run_cdda(timestamp, elapsed);

  const bool rst = line(SCSICD_SIG_RST);
  // Only the rising edge resets; holding RST high does not reset the drive again. The call returns
  // without a phase step.
  if (rst && !scsicd.last_RST) {
    scsicd.last_RST = true;
    drive_reset();
    return next_event_cycles();
  }
  scsicd.last_RST = rst;

  if (scsicd_bus.CurrentPhase == SCSICD_PHASE_BUS_FREE) {
    // A selection starts a new CDB: bytes of one cut short by a reset or an abort are dropped.
    if (line(SCSICD_SIG_SEL)) {
      scsicd.command_buffer_pos = 0;
      enter_phase(SCSICD_PHASE_COMMAND, SCSICD_SIG_CD);
    }
  } else if (line(SCSICD_SIG_ATN) && !line(SCSICD_SIG_REQ) && !line(SCSICD_SIG_ACK)) {
    // ATN is taken up only between handshakes, with REQ and ACK low, so a byte in transfer is
    // finished first. The REQ raised here then leads to abort_command when ACK comes.
    enter_phase(SCSICD_PHASE_MESSAGE_OUT, SCSICD_SIG_CD | SCSICD_SIG_MSG);
  } else {
    run_phase();
  }
  return next_event_cycles();
}

// ---- The "CDRM" section ----

#define CD_VAR(field, kind) STATE_FIELD(scsicd, field, kind)
// The "cdda." prefix keeps these names apart from the drive's own fields in the section.
#define CDDA_VAR(field, kind) STATE_VAR_NAMED(scsicd.cdda.field, kind, "cdda." #field)

bool scsicd_save_load(StateBuffer *stream, uint32_t load) {
  const StateVar vars[] = {
      STATE_FIELD(scsicd_bus, DB, STATE_SCALAR),
      STATE_FIELD(scsicd_bus, Signals, STATE_SCALAR),
      STATE_FIELD(scsicd_bus, CurrentPhase, STATE_SCALAR),
      CD_VAR(last_RST, STATE_BOOL_SCALAR),
      CD_VAR(message_pending, STATE_SCALAR),
      CD_VAR(status_sent, STATE_BOOL_SCALAR),
      CD_VAR(message_sent, STATE_BOOL_SCALAR),
      CD_VAR(key_pending, STATE_SCALAR),
      CD_VAR(asc_pending, STATE_SCALAR),
      CD_VAR(ascq_pending, STATE_SCALAR),
      CD_VAR(fru_pending, STATE_SCALAR),
      CD_VAR(command_buffer, STATE_BYTES),
      CD_VAR(command_buffer_pos, STATE_SCALAR),
      CD_VAR(command_size_left, STATE_SCALAR),
      STATE_VAR_NAMED(scsicd.din.data, STATE_BYTES, "din_fifo"),
      STATE_VAR_NAMED(scsicd.din.read_pos, STATE_SCALAR, "din_read_pos"),
      STATE_VAR_NAMED(scsicd.din.in_count, STATE_SCALAR, "din_in_count"),
      CD_VAR(data_transfer_done, STATE_BOOL_SCALAR),
      CD_VAR(data_out, STATE_BYTES),
      CD_VAR(data_out_pos, STATE_SCALAR),
      CD_VAR(data_out_size, STATE_SCALAR),
      CD_VAR(TrayOpen, STATE_BOOL_SCALAR),
      CD_VAR(DiscChanged, STATE_BOOL_SCALAR),
      CDDA_VAR(PlayMode, STATE_SCALAR),
      CDDA_VAR(CDDASectorBuffer, STATE_ARRAY16),
      CDDA_VAR(CDDAReadPos, STATE_SCALAR),
      CDDA_VAR(CDDAStatus, STATE_SCALAR),
      CDDA_VAR(CDDADiv, STATE_SCALAR),
      CD_VAR(read_sec_start, STATE_SCALAR),
      CD_VAR(read_sec, STATE_SCALAR),
      CD_VAR(read_sec_end, STATE_SCALAR),
      CD_VAR(CDReadTimer, STATE_SCALAR),
      CD_VAR(pcfx_head_pos, STATE_SCALAR),
      CD_VAR(PCFXSeekTimer, STATE_SCALAR),
      CD_VAR(PCFXAudioDelay, STATE_SCALAR),
      CD_VAR(PCFXSeekTarget, STATE_SCALAR),
      CD_VAR(PCFXDelayedStatus, STATE_SCALAR),
      CD_VAR(PCFXDelayedMessage, STATE_SCALAR),
      CD_VAR(PCFXHasDelayedStatus, STATE_BOOL_SCALAR),
      CD_VAR(PCFXHasPendingHeadPos, STATE_BOOL_SCALAR),
      CD_VAR(SectorAddr, STATE_SCALAR),
      CD_VAR(SectorCount, STATE_SCALAR),
      CDDA_VAR(ScanMode, STATE_SCALAR),
      CDDA_VAR(scan_sec_end, STATE_SCALAR),
      CD_VAR(SubQBufs, STATE_BYTES),
      CD_VAR(SubQBufLast, STATE_BYTES),
      CD_VAR(SubPWBuf, STATE_BYTES),
      CD_VAR(monotonic_timestamp, STATE_SCALAR),
      CD_VAR(pce_lastsapsp_timestamp, STATE_SCALAR),
      STATE_END,
  };
  const bool ok = state_section_save_load(stream, load, vars, "CDRM", false);
  // Saving ends here. After a load the range checks below run whatever ok says.
  if (!load) return ok;

  // A state file is outside input: every index and count the drive uses is brought into range.
  if (scsicd_bus.CurrentPhase < SCSICD_PHASE_BUS_FREE ||
      scsicd_bus.CurrentPhase > SCSICD_PHASE_MESSAGE_OUT)
    scsicd_bus.CurrentPhase = SCSICD_PHASE_BUS_FREE;
  // run_phase tests the position for equality with the length, so a larger one would never reach
  // dispatch.
  if (scsicd.command_buffer_pos > cdb_length(scsicd.command_buffer[0]))
    scsicd.command_buffer_pos = 0;
  if (scsicd.data_out_size > SCSICD_DATA_OUT_BYTES) scsicd.data_out_size = SCSICD_DATA_OUT_BYTES;
  // Has to follow the limit on data_out_size, since it uses the corrected size.
  if (scsicd.data_out_pos > scsicd.data_out_size) scsicd.data_out_pos = scsicd.data_out_size;
  scsicd.din.in_count &= SCSICD_FIFO_MASK;
  scsicd.din.read_pos &= SCSICD_FIFO_MASK;
  // The write position is not in the section; it follows from the other two: read_pos 5 and
  // in_count 3 give 8.
  scsicd.din.write_pos = (scsicd.din.read_pos + scsicd.din.in_count) & SCSICD_FIFO_MASK;
  if (scsicd.cdda.CDDAReadPos > SCSICD_CDDA_SAMPLES) scsicd.cdda.CDDAReadPos = SCSICD_CDDA_SAMPLES;
  if (scsicd.cdda.CDDADiv > int32_t(scsicd.cdda_sample_period))
    scsicd.cdda.CDDADiv = int32_t(scsicd.cdda_sample_period);
  return ok;
}

#undef CD_VAR
#undef CDDA_VAR
