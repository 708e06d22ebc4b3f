// KING's SCSI bus glue: registers 0x00-0x0B drive the CD-ROM drive's bus lines, read its data and
// signal lines, catch its subchannel bytes and move sector data into KRAM by programmed reads or
// by DMA; KING's two modelled errata of the bus live here too.
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "cdrom/scsicd.h"
#include "core/core.h"
#include "core/irq.h"
#include "core/timer.h"
#include "sound/sbox.h"
#include "video/king.h"
#include "video/king_internal.h"

namespace {

// Registers by AR.
constexpr uint8_t SCSI_DATA = 0x00;
constexpr uint8_t SCSI_BUS_CONTROL = 0x01;
constexpr uint8_t SCSI_MODE = 0x02;
constexpr uint8_t SCSI_PHASE = 0x03;
constexpr uint8_t SCSI_BUS_STATUS = 0x04;
constexpr uint8_t SCSI_TRANSFER_STATUS = 0x05;
constexpr uint8_t SCSI_DATA_CACHE = 0x06;
constexpr uint8_t SCSI_RECEIVE_START = 0x07;
constexpr uint8_t SCSI_SUBCHANNEL = 0x08;
constexpr uint8_t SCSI_DMA_ADDRESS = 0x09;
constexpr uint8_t SCSI_DMA_SIZE = 0x0A;
constexpr uint8_t SCSI_DMA_STATUS = 0x0B;

// Port01, the bus lines KING drives.
constexpr uint8_t BUS_ATN = 0x02;
constexpr uint8_t BUS_SEL = 0x04;
constexpr uint8_t BUS_ACK = 0x10;
constexpr uint8_t BUS_RST = 0x80;
// Port01 keeps bits 0-2, 4 and 7 of a write, so bits 3, 5 and 6 read back as zero.
constexpr uint8_t BUS_CONTROL_WRITE_BITS = 0x97;

constexpr uint8_t MODE_DMA_AND_PHASE_IRQ = 0x02;  // Port02 bit 1
constexpr uint16_t DMA_ENABLED = 0x01;            // DMAStatus bit 0
constexpr uint32_t DMA_ADDRESS_MASK = 0x3FFFF;
// Bit 0 is dropped because the byte count falls by two per word and the transfer ends on exactly
// zero, which an odd count would step over.
constexpr uint32_t DMA_SIZE_MASK = 0x3FFFE;

// One tick makes at most one handshake step, raising ACK or dropping it, so a byte takes at least
// two ticks (20 cycles) and a KRAM word four.
constexpr int32_t DMA_TICK_CYCLES = 10;
constexpr uint32_t CPU_CLOCK_HZ = 21477273;
constexpr int CDDA_TIME_DIVISOR = 3;  // the mixer's clock is a third of the CPU's

// Compared directly with Port03 & 7, so these three signals have to occupy bits 0-2. IO alone
// means DATA IN.
constexpr uint32_t PHASE_LINES = SCSICD_SIG_IO | SCSICD_SIG_CD | SCSICD_SIG_MSG;

// Decided once per process from the environment: -1 not yet, 0 off, 1 on.
int pio_erratum_enabled = -1;
int dma_erratum_enabled = -1;

// While KING holds RST, writes to registers 0x00, 0x02, 0x03, 0x05 and 0x07 are dropped; bus
// control still gets through, since it is what releases the line.
inline bool in_rst() { return (king->Port01 & BUS_RST) != 0; }
inline bool bus_in_data_in() { return (scsicd_bus.Signals & PHASE_LINES) == SCSICD_SIG_IO; }

// Replaces one 16-bit half and keeps the other: 0x00012345 with upper and value 2 gives
// 0x00022345. The callers mask the result to the register's width.
inline uint32_t set_half(uint32_t reg, bool upper, uint16_t value) {
  return upper ? (reg & 0xFFFFu) | uint32_t(value) << 16 : (reg & 0xFFFF0000u) | value;
}

uint32_t bus_lines() {
  const uint32_t s = scsicd_bus.Signals;
  return ((s & SCSICD_SIG_SEL) ? 0x02 : 0) | ((s & SCSICD_SIG_IO) ? 0x04 : 0) |
         ((s & SCSICD_SIG_CD) ? 0x08 : 0) | ((s & SCSICD_SIG_MSG) ? 0x10 : 0) |
         ((s & SCSICD_SIG_REQ) ? 0x20 : 0) | ((s & SCSICD_SIG_BSY) ? 0x40 : 0) |
         ((s & SCSICD_SIG_RST) ? 0x80 : 0);
}

// scsicd_ne is the number of cycles until the drive next needs to run, so it is refreshed whenever
// a tick changes the bus lines and the drive has to answer.
void run_drive(int32_t timestamp) { king->scsicd_ne = scsicd_run(timestamp); }

// The phase interrupt: REQ in a phase other than the one KING expects.
void king_cd_irq_callback(uint32_t code) {
  if (!king || code != SCSICD_IRQ_REQ || !(king->Port02 & MODE_DMA_AND_PHASE_IRQ)) return;
  if ((scsicd_bus.Signals & PHASE_LINES) != (king->Port03 & 7u)) {
    // The flag is set along with the line, so a later king_irq_update for another source keeps the
    // interrupt up until this one is acknowledged.
    king->CDInterrupt = true;
    irq_assert(IRQ_KING, 1);
  }
}

void king_subchannel_callback(uint8_t byte, int32_t index) {
  if (!king || !(king->SubChannelControl & 1)) return;
  // Bit 7 marks index -1 alone: index -2 stores 0x00, -1 stores 0x80 and the others the byte's low
  // seven bits. There is one buffer, so a new byte replaces an unread one.
  king->SubChannelBuf = index == -2 ? 0x00 : index == -1 ? 0x80 : uint8_t(byte & 0x7F);
  if (king->SubChannelControl & 2) {
    king->SubChannelInterrupt = true;
    irq_assert(IRQ_KING, 1);
  }
}

// The delayed end of the DMA erratum, or the end itself: the interrupt and DMA off.
void dma_retire() {
  king->DMARetirePending = false;
  king->DMATransferSize = 0;
  king->DMAInterrupt = true;
  king_irq_update();
  king->DMAStatus &= uint16_t(~DMA_ENABLED);
}

void dma_transfer_end() {
  if (dma_erratum_enabled < 0) {
    const char *value = std::getenv("PCFX_KING_DMA_ERRATUM");
    dma_erratum_enabled = value && value[0] == '1';
  }
  // The last word leaves the flip-flop set, so toggling clears it, and the size reads 2 as if a
  // word were still due. The next REQ in DATA IN then makes dma_tick call dma_retire instead of
  // taking a byte; that byte stays unacknowledged. A receive started with size zero ends at once
  // when its count runs out.
  if (dma_erratum_enabled && king->dma_size_at_start) {
    king->DMATransferFlipFlop = !king->DMATransferFlipFlop;
    king->DMARetirePending = true;
    king->DMATransferSize = 2;
    return;
  }
  king->DMAInterrupt = true;
  king_irq_update();
  king->DMAStatus &= uint16_t(~DMA_ENABLED);
}

// Stops a transfer. A DMA end the erratum still holds back is dropped with it: with the tick
// stopped nothing would retire it, and every KING read would stay slow.
void transfer_stop() {
  king->CDInterrupt = false;
  king_irq_update();
  scsicd_set_ack(false);
  king->DRQ = false;
  king->dma_receive_active = false;
  king->dma_send_active = false;
  // INT_MAX parks the tick: king_next_event_distance treats counters above 0x4FFFFFFE as idle. The
  // value still counts down in king_scsi_run, and king_reset_timestamp restores it while bit 30 is
  // set.
  king->dma_cycle_counter = INT_MAX;
  if (king->DMARetirePending) {
    king->DMARetirePending = false;
    king->DMATransferSize = 0;
  }
}

void bus_reset() {
  king->Port00 = 0;
  scsicd_set_db(0);
  // This test has to come before Port02 is cleared below, or a running transfer would keep its
  // tick and its ACK.
  if (king->Port02 & MODE_DMA_AND_PHASE_IRQ) transfer_stop();
  king->Port02 = king->Port03 = 0;
  king->data_cache = 0;
  king->PIOReadSeen = false;
  king->PIOBusWedged = false;
}

void receive_byte_by_dma(int32_t t) {
  // DRQ set means data_cache holds a byte the CPU has not taken yet; taking another now would
  // overwrite it.
  if (king->DRQ) return;
  const uint8_t db = scsicd_bus.DB;
  king->data_cache = db;
  if (!king->DMATransferFlipFlop) {
    king->DMALatch = db;
    king->DMATransferFlipFlop = true;
  } else {
    const uint32_t addr = king->DMATransferAddr;
    // The first byte of a pair is the low one: 0x34 then 0x12 stores 0x1234.
    king->scsi_page[addr & KRAM_WORD_MASK] = uint16_t(db << 8 | king->DMALatch);
    // The subtraction wraps in 18 bits, so a size of 0 becomes 0x3FFFE and the transfer runs for
    // 131,072 words.
    king->DMATransferSize = (king->DMATransferSize - 2) & DMA_ADDRESS_MASK;
    // The address wraps inside its 128K-word half: 0x1FFFF goes to 0x00000 and 0x3FFFF to 0x20000.
    king->DMATransferAddr = ((addr + 1) & KRAM_HALF_MASK) | (addr & KRAM_HALF_BIT);
    if (king->DMATransferSize)
      king->DMATransferFlipFlop = false;
    else
      dma_transfer_end();
  }
  scsicd_set_ack(true);
  run_drive(t);
}

void dma_tick(int32_t t) {
  const bool req = (scsicd_bus.Signals & SCSICD_SIG_REQ) != 0;
  const bool ack = (scsicd_bus.Signals & SCSICD_SIG_ACK) != 0;
  if (king->dma_receive_active) {
    if (!bus_in_data_in()) {
      // The erratum waits for the drive's next byte; once the drive has left DATA IN there is
      // none, so the held-back end is given now instead of never.
      if (king->DMARetirePending) dma_retire();
      return;
    }
    if (req && !ack) {
      if (!(king->DMAStatus & DMA_ENABLED)) {
        // ACK is not raised here. It waits for the CPU to read the upper half of register 0x05,
        // which also clears DRQ, so the drive holds the byte until then.
        if (!king->DRQ) {  // programmed reads: the CPU takes the byte from register 0x05
          king->DRQ = true;
          king->data_cache = scsicd_bus.DB;
        }
      } else if (!king->DMARetirePending) {
        receive_byte_by_dma(t);
      } else {
        dma_retire();
      }
    } else if (ack && !req) {
      scsicd_set_ack(false);
      run_drive(t);
    }
  } else if (king->dma_send_active) {
    if (scsicd_bus.Signals & SCSICD_SIG_IO) return;
    // A clear DRQ means the CPU has supplied a byte; setting it again after the send asks for the
    // next one.
    if (req && !ack && !king->DRQ) {
      scsicd_set_db(king->data_cache);
      scsicd_set_ack(true);
      run_drive(t);
      king->DRQ = true;
    } else if (ack && !req) {
      scsicd_set_ack(false);
      run_drive(t);
    }
  }
}

uint32_t read_transfer_status(bool upper) {
  if (in_rst()) return 0;
  if (upper) {
    const uint32_t value = king->data_cache;
    if (king->dma_receive_active) {
      king->DRQ = false;
      scsicd_set_ack(true);
      // No timestamp is at hand here, so the drive is made due in one cycle and king_scsi_run lets
      // it see the new ACK.
      king->scsicd_ne = 1;
    }
    return value;
  }
  const uint32_t s = scsicd_bus.Signals;
  uint32_t value = ((s & SCSICD_SIG_ACK) ? 0x01 : 0) | ((s & SCSICD_SIG_ATN) ? 0x02 : 0);
  if ((s & PHASE_LINES) == (king->Port03 & 7u)) value |= 0x08;
  if (king->CDInterrupt && !king->DMAInterrupt) value |= 0x10;
  if ((king->dma_receive_active || king->dma_send_active) && king->DRQ) value |= 0x40;
  return value;
}

void write_bus_control(uint16_t value) {
  if (!(value & BUS_RST)) {
    king->Port01 = uint8_t(value & BUS_CONTROL_WRITE_BITS);
    scsicd_set_atn(value & BUS_ATN);
    scsicd_set_sel(value & BUS_SEL);
    scsicd_set_ack(value & BUS_ACK);
  } else {
    // Only the first write that raises RST clears the state. in_rst reads the old Port01, so the
    // test must precede the assignment.
    if (!in_rst()) bus_reset();
    king->Port01 = BUS_RST;
  }
  scsicd_set_rst(value & BUS_RST);
  king->scsicd_ne = 1;
}

}  // namespace

// ---- Lifecycle ----

bool king_scsi_init() {
  int32_t speed = core_cdrom_speed();
  if (speed < 1) speed = 1;
  scsicd_init(SCSICD_DRIVE_PCFX, CDDA_TIME_DIVISOR, sbox_get_mixer(),
              uint32_t(speed) * SCSICD_RATE_PER_SPEED, CPU_CLOCK_HZ, king_cd_irq_callback,
              king_subchannel_callback);
  return true;
}

void king_scsi_close() { scsicd_close(); }
void king_scsi_power(int32_t timestamp) { scsicd_power(timestamp); }

// ---- Registers ----

uint32_t king_scsi_read(uint8_t reg, bool upper) {
  switch (reg) {
    case SCSI_DATA:
      // Arms the PIO erratum: king_pio_erratum_hit answers false until a data read outside a
      // receive has been seen in DATA IN.
      if (!king->dma_receive_active && bus_in_data_in()) king->PIOReadSeen = true;
      return scsicd_bus.DB;
    case SCSI_BUS_CONTROL: return upper ? 0 : king->Port01;
    case SCSI_MODE: return upper ? 0 : king->Port02;
    case SCSI_PHASE: return upper ? 0 : king->Port03;
    case SCSI_BUS_STATUS: return upper ? 0 : bus_lines();
    case SCSI_TRANSFER_STATUS: return read_transfer_status(upper);
    case SCSI_DATA_CACHE: return king->data_cache;
    case SCSI_RECEIVE_START:  // reading acknowledges the phase interrupt
      king->CDInterrupt = false;
      king_irq_update();
      return 0xFF;
    case SCSI_SUBCHANNEL: {
      if (upper) return 0;
      const uint32_t value = king->SubChannelBuf;
      king->SubChannelBuf = 0;
      return value;
    }
    case SCSI_DMA_ADDRESS: return upper ? king->DMATransferAddr >> 16 : king->DMATransferAddr & 0xFFFF;
    case SCSI_DMA_SIZE: return upper ? king->DMATransferSize >> 16 : king->DMATransferSize & 0xFFFF;
    case SCSI_DMA_STATUS: {
      if (upper) return 0;
      const uint32_t value = king->DMAInterrupt;
      king->DMAInterrupt = false;
      king_irq_update();
      return value;
    }
    default: return 0;
  }
}

void king_scsi_write(uint8_t reg, bool upper, uint16_t value) {
  switch (reg) {
    case SCSI_DATA:
      if (in_rst() || upper) return;
      king->Port00 = uint8_t(value);
      scsicd_set_db(uint8_t(value));
      king->scsicd_ne = 1;
      return;
    case SCSI_BUS_CONTROL:
      if (!upper) write_bus_control(value);
      return;
    case SCSI_MODE:
      if (in_rst() || upper) return;
      // Only the change of the bit from 1 to 0 stops a transfer; setting it starts nothing by
      // itself.
      if (!(value & MODE_DMA_AND_PHASE_IRQ) && (king->Port02 & MODE_DMA_AND_PHASE_IRQ)) {
        transfer_stop();
        king->scsicd_ne = 1;
      }
      king->Port02 = uint8_t(value);
      return;
    case SCSI_PHASE:
      if (in_rst() || upper) return;
      king->Port03 = value & 7;
      king->scsicd_ne = 1;
      return;
    case SCSI_TRANSFER_STATUS:
      if (in_rst()) return;
      if (!upper) {  // send start
        king->dma_send_active = true;
        king->DRQ = true;
        king->dma_receive_active = false;
        king->dma_cycle_counter = DMA_TICK_CYCLES;
      } else if (king->dma_send_active && king->DRQ) {
        // Accepted only while DRQ asks for a byte, so a byte not yet sent is not overwritten.
        king->DRQ = false;
        king->data_cache = uint8_t(value);
      }
      return;
    case SCSI_RECEIVE_START:
      if (in_rst() || !(king->Port02 & MODE_DMA_AND_PHASE_IRQ)) return;
      king->dma_receive_active = true;
      king->dma_send_active = false;
      king->dma_size_at_start = king->DMATransferSize != 0;
      king->dma_cycle_counter = DMA_TICK_CYCLES;
      return;
    case SCSI_SUBCHANNEL:
      if (upper) return;
      king->SubChannelInterrupt = false;
      king->SubChannelControl = value & 3;
      king_irq_update();
      return;
    case SCSI_DMA_ADDRESS:
      king->DMATransferAddr = set_half(king->DMATransferAddr, upper, value) & DMA_ADDRESS_MASK;
      return;
    case SCSI_DMA_SIZE:
      king->DMATransferSize = set_half(king->DMATransferSize, upper, value) & DMA_SIZE_MASK;
      // The next byte must count as the low half of a word, even if the previous transfer stopped
      // between two bytes.
      king->DMATransferFlipFlop = false;
      king->DMARetirePending = false;
      return;
    case SCSI_DMA_STATUS:
      if (!upper) king->DMAStatus = value & 3;
      king->DMAInterrupt = false;
      king_irq_update();
      king->DMATransferFlipFlop = false;
      return;
    default: return;
  }
}

uint32_t king_scsi_bus_status() { return bus_lines(); }

// ---- The DMA tick and the drive's time ----

void king_scsi_run(int32_t start, int32_t elapsed) {
  // Strictly less, so both counters stay at 1 or more; an event due exactly at the end takes the
  // loop.
  if (elapsed < king->dma_cycle_counter && elapsed < king->scsicd_ne) {  // nothing due: the common case
    king->scsicd_ne -= elapsed;
    king->dma_cycle_counter -= elapsed;
    return;
  }
  int32_t t = start;
  while (elapsed > 0) {
    int32_t step = king->dma_cycle_counter;
    if (elapsed < step) step = elapsed;
    if (king->scsicd_ne < step) step = king->scsicd_ne;
    // A counter may already be at zero or below; a step of at least one cycle keeps the loop
    // moving.
    if (step < 1) step = 1;
    king->scsicd_ne -= step;
    t += step;
    elapsed -= step;
    // The drive runs before a tick due at the same moment, so the tick sees its new lines. With 25
    // cycles elapsed, the tick due in 10 and the drive idle, the steps are 10, 10 and 5, leaving
    // the tick counter at 5.
    if (king->scsicd_ne < 1) run_drive(t);
    king->dma_cycle_counter -= step;
    if (king->dma_cycle_counter >= 1) continue;
    king->dma_cycle_counter += DMA_TICK_CYCLES;
    dma_tick(t);
  }
}

// Leaves scsicd_ne alone, unlike run_drive; king_event stores the result itself.
int32_t king_scsi_run_drive(int32_t timestamp) { return scsicd_run(timestamp); }
void king_scsi_reset_ts(int32_t timestamp) { scsicd_reset_ts(timestamp); }

// ---- The errata, for the drive ----

bool king_pio_erratum_hit() {
  if (!king) return false;
  if (pio_erratum_enabled < 0) {
    const char *value = std::getenv("PCFX_KING_PIO_ERRATUM");
    // On unless the variable starts with 0, whereas the DMA erratum is off unless its variable
    // starts with 1.
    pio_erratum_enabled = !(value && value[0] == '0');
    std::fprintf(stderr,
                 "[KING] PIO-read erratum %s (velmoor-pcfx boot-hang model; "
                 "PCFX_KING_PIO_ERRATUM=0 to disable)\n",
                 pio_erratum_enabled ? "ENABLED" : "disabled");
  }
  if (!pio_erratum_enabled || !king->PIOReadSeen) return false;
  uint16_t control = 0, period = 0;
  timer_get_registers(&control, &period);
  // Both low control bits must be set and the period must be 1 to 5,733: 5,733 * 15 is 85,995,
  // while 5,734 * 15 is 86,010.
  return (control & 3) == 3 && period != 0 && uint32_t(period) * 15 < 86000;
}

void king_set_pio_bus_wedged() {
  // The mark stays set until bus_reset clears it, when RST is raised.
  if (king) king->PIOBusWedged = true;
}

bool king_pio_bus_wedged() { return king && king->PIOBusWedged; }

void king_clear_pio_read_seen() {
  if (king) king->PIOReadSeen = false;
}
