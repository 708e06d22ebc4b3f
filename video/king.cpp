// KING: the register file behind the address register and data port, KRAM with its two ports,
// the micro-program registers, the ADPCM and RAINBOW fetches, KING's interrupt line and its state.
#include "video/king.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/events.h"
#include "core/irq.h"
#include "core/state.h"
#include "sound/sbox.h"
#include "video/king_internal.h"
#include "video/vce.h"
#include "video/vce_internal.h"

// All functions here work on one heap-allocated KingState, created by king_init, wiped by
// king_reset and freed by king_close; most entry points return at once while it is null. A CPU
// access first brings KING's time up to the timestamp, then goes through the register that AR
// selects, and last reschedules EVENT_KING, because the access may have moved the next event.
// Interrupt sources are separate flags in the state, and king_irq_update folds them into one line
// level, so code that clears a flag must call it afterwards. Sound and RAINBOW data leave through
// the fetch functions, which step their own KRAM positions apart from the CPU's two ports.
KingState *king = nullptr;

namespace {

// Data-port registers by AR.
constexpr uint8_t KING_SCSI_LAST = 0x0B;  // 0x00-0x0B: SCSI bus, data and DMA
constexpr uint8_t KING_KRAMRA = 0x0C;
constexpr uint8_t KING_KRAMWA = 0x0D;
constexpr uint8_t KING_KRAM_DATA = 0x0E;
constexpr uint8_t KING_PAGE_SETTING = 0x0F;
constexpr uint8_t KING_BGMODE = 0x10;
constexpr uint8_t KING_PRIORITY = 0x12;
constexpr uint8_t KING_MPROG_ADDRESS = 0x13;
constexpr uint8_t KING_MPROG_DATA = 0x14;
constexpr uint8_t KING_MPROG_CONTROL = 0x15;
constexpr uint8_t KING_BG_SCROLL_MODE = 0x16;
constexpr uint8_t KING_BG0_BAT = 0x20;
constexpr uint8_t KING_BG0_CG = 0x21;
constexpr uint8_t KING_BG0_SUB_BAT = 0x22;
constexpr uint8_t KING_BG0_SUB_CG = 0x23;
constexpr uint8_t KING_BG1_BAT = 0x24;
constexpr uint8_t KING_BG1_CG = 0x25;
constexpr uint8_t KING_BG2_BAT = 0x28;
constexpr uint8_t KING_BG2_CG = 0x29;
constexpr uint8_t KING_BG3_BAT = 0x2A;
constexpr uint8_t KING_BG3_CG = 0x2B;
constexpr uint8_t KING_BG0_SIZE = 0x2C;  // 0x2D-0x2F: BG1-BG3
constexpr uint8_t KING_BG0_XSCROLL = 0x30;
constexpr uint8_t KING_BG0_YSCROLL = 0x31;
constexpr uint8_t KING_BG3_YSCROLL = 0x37;  // 0x32-0x37: X then Y of BG1, BG2, BG3
constexpr uint8_t KING_AFFIN_A = 0x38;      // 0x38-0x3D: A, B, C, D, centre X, centre Y
constexpr uint8_t KING_AFFIN_CENTER_Y = 0x3D;
constexpr uint8_t KING_RAINBOW_CONTROL = 0x40;
constexpr uint8_t KING_RAINBOW_KRAMA = 0x41;
constexpr uint8_t KING_RAINBOW_START = 0x42;
constexpr uint8_t KING_RAINBOW_BLOCKS = 0x43;
constexpr uint8_t KING_RASTER_IRQ_LINE = 0x44;
constexpr uint8_t KING_ADPCM_CONTROL = 0x50;
constexpr uint8_t KING_ADPCM_BUFFER_MODE0 = 0x51;
constexpr uint8_t KING_ADPCM_BUFFER_MODE1 = 0x52;
constexpr uint8_t KING_ADPCM_STATUS = 0x53;
constexpr uint8_t KING_ADPCM_SAL0 = 0x58;
constexpr uint8_t KING_ADPCM_END0 = 0x59;
constexpr uint8_t KING_ADPCM_INTERMEDIATE0 = 0x5A;
constexpr uint8_t KING_ADPCM_SAL1 = 0x5C;
constexpr uint8_t KING_ADPCM_END1 = 0x5D;
constexpr uint8_t KING_ADPCM_INTERMEDIATE1 = 0x5E;
constexpr uint8_t KING_KRAM_MODE = 0x61;

// Together the two bits give four halfwords: 0 is status or AR, 2 the upper status, 4 the data
// port's lower half and 6 its upper half.
constexpr uint32_t ADDRESS_DATA_PORT = 0x004;  // address bit 2: data port, else status/address
constexpr uint32_t ADDRESS_UPPER = 0x002;      // address bit 1: upper halfword
constexpr uint8_t AR_MASK = 0x7F;

// These flags share the lower status halfword with AR, which fills bits 0-6.
constexpr uint16_t STATUS_ADPCM_IRQ = 1 << 10;
constexpr uint16_t STATUS_RASTER_IRQ = 1 << 11;
constexpr uint16_t STATUS_SUBCHANNEL_IRQ = 1 << 12;
constexpr uint16_t STATUS_DMA_IRQ = 1 << 13;
constexpr uint16_t STATUS_CD_IRQ = 1 << 14;

// Set in a micro-program slot, this bit takes the slot out of the wait count.
constexpr uint16_t MPROG_NOP = 0x100;
constexpr uint16_t MPROG_RUNNING = 0x1;

// KRAM data-write waits in 1/256 cycle, by the micro-program slots in use: a running
// micro-program takes KRAM cycles from the CPU's write port, more when it fetches deep modes.
constexpr uint32_t KRAM_WAIT_BASE = 816;
// Added to the base and indexed by the slots in use; eight or more slots share the last entry.
// Entry 0 is not reached, since a deep mode is found only through a slot that has already been
// counted.
constexpr uint32_t KRAM_WAIT_DEEP_BG[9] = {0, 67, 133, 379, 625, 634, 644, 653, 662};
constexpr uint32_t KRAM_WAIT_FEW_SLOTS[3] = {0, 140, 624};
constexpr uint32_t KRAM_WAIT_ALL_SLOTS = 7196;

// Holds the 1/256 cycles left over from the last wait, so that fractional costs add up over many
// writes instead of being rounded away.
uint32_t kram_wait_fraction = 0;  // never reset, never saved

}  // namespace

// ---- Lifecycle ----

bool king_init(VdcState *const *vdc_pair, KingOverlayLineFn overlay_line) {
  vce_clear();
  if (king) king_close();
  king = static_cast<KingState *>(std::calloc(1, sizeof(KingState)));
  if (!king) return false;
  king->lastts = 0;
  // The page views are pointers into KRAM and must not stay null, because king_rainbow_fetch reads
  // through its view without a check.
  king->rainbow_page = king->KRAM[0];
  king->scsi_page = king->KRAM[0];
  vce_build_color_tables();
  vce_mix_init();
  king_use_real_call_outs();
  king_timing_init(vdc_pair, overlay_line);
  king_timing_reset();
  return king_scsi_init();
}

// Both views are cached results of king_page and go stale when PageSetting changes. Reset, state
// load and the page-setting write therefore each call this.
static void king_update_page_views() {
  king->rainbow_page = king_page(PAGE_RAINBOW);
  king->scsi_page = king_page(PAGE_SCSI);
}

void king_reset(int32_t timestamp) {
  if (!king) return;
  // Time up to the reset is run with the old registers, before they are wiped.
  king_update(timestamp);
  vce_clear();
  // lastts has to survive the memset: the emulated clock does not restart with KING, and a zero
  // here would make the time already handled look as if it were still to come.
  const int32_t lastts = king->lastts;
  std::memset(static_cast<void *>(king), 0, sizeof(KingState));
  king->lastts = lastts;
  // The memset also nulled the page views, so they are rebuilt before anything can fetch through
  // them.
  king_update_page_views();
  king->BG0FetchRehomed = true;
  vce_clear_line_buffers();
  king_timing_reset();
  // Parks the DMA tick: a countdown from INT_MAX keeps it far away until a transfer sets a real
  // count.
  king->dma_cycle_counter = INT_MAX;
  king->scsicd_ne = 1;
  king_irq_update();
  vce_rebuild_palette_cache();
  vce_latch_line();
  // The sound chip is told separately that both channels are off, since clearing ADPCMControl in
  // the state does not notify it.
  sbox_set_king_adpcm(0);
  king_scsi_power(timestamp);
  // KRAM powers up as all ones, so this fill has to come after the memset that zeroed the whole
  // state.
  std::memset(king->KRAM, 0xFF, sizeof king->KRAM);
}

// Can be called without a state or twice in a row, because the pointer is nulled after the free.
// The SCSI side is closed first, while the state still exists.
void king_close() {
  vce_clear();
  if (!king) return;
  king_scsi_close();
  std::free(king);
  king = nullptr;
}

// ---- Interrupt line ----

void king_irq_update() {
  const bool level = king->ADPCMIRQPending || king->CDInterrupt || king->SubChannelInterrupt ||
                     king->RasterIRQPending || (king->DMAInterrupt && (king->DMAStatus & 2));
  irq_assert(IRQ_KING, level ? 1 : 0);
}

// ---- The "KING" section ----

static bool king_section(StateBuffer *stream, uint32_t load) {
  // One table serves both saving and loading. The page views are left out because pointers mean
  // nothing in another run; king_post_load derives them again from PageSetting. A new register
  // that affects behaviour needs an entry here, or a load will leave its old value in place.
  const StateVar vars[] = {
      STATE_FIELD(*king, AR, STATE_SCALAR),
      STATE_VAR_NAMED(king->KRAM[0], STATE_ARRAY16, "KRAM0"),
      STATE_VAR_NAMED(king->KRAM[1], STATE_ARRAY16, "KRAM1"),
      STATE_FIELD(*king, KRAMWA, STATE_SCALAR),
      STATE_FIELD(*king, KRAMRA, STATE_SCALAR),
      STATE_FIELD(*king, KRAM_Mode, STATE_SCALAR),
      STATE_FIELD(*king, PageSetting, STATE_SCALAR),
      STATE_FIELD(*king, bgmode, STATE_SCALAR),
      STATE_FIELD(*king, priority, STATE_SCALAR),
      STATE_FIELD(*king, BGScrollMode, STATE_SCALAR),
      STATE_FIELD(*king, BGSize, STATE_ARRAY16),
      STATE_FIELD(*king, BGBATAddr, STATE_BYTES),
      STATE_FIELD(*king, BGCGAddr, STATE_BYTES),
      STATE_FIELD(*king, BG0FetchRehomed, STATE_BOOL_SCALAR),
      STATE_FIELD(*king, BG0SubBATAddr, STATE_SCALAR),
      STATE_FIELD(*king, BG0SubCGAddr, STATE_SCALAR),
      STATE_FIELD(*king, BGXScroll, STATE_ARRAY16),
      STATE_FIELD(*king, BGYScroll, STATE_ARRAY16),
      STATE_FIELD(*king, BGAffinA, STATE_SCALAR),
      STATE_FIELD(*king, BGAffinB, STATE_SCALAR),
      STATE_FIELD(*king, BGAffinC, STATE_SCALAR),
      STATE_FIELD(*king, BGAffinD, STATE_SCALAR),
      STATE_FIELD(*king, BGAffinCenterX, STATE_SCALAR),
      STATE_FIELD(*king, BGAffinCenterY, STATE_SCALAR),
      STATE_FIELD(*king, ADPCMControl, STATE_SCALAR),
      STATE_FIELD(*king, ADPCMBufferMode, STATE_ARRAY16),
      STATE_FIELD(*king, ADPCMSAL, STATE_ARRAY16),
      STATE_FIELD(*king, ADPCMEndAddress, STATE_ARRAY32),
      STATE_FIELD(*king, ADPCMPlayAddress, STATE_ARRAY32),
      STATE_FIELD(*king, ADPCMIntermediateAddress, STATE_ARRAY16),
      STATE_FIELD(*king, ADPCMStatus, STATE_ARRAY16),
      STATE_FIELD(*king, ADPCMIRQPending, STATE_BOOL_SCALAR),
      STATE_FIELD(*king, RAINBOWTransferControl, STATE_SCALAR),
      STATE_FIELD(*king, RAINBOWKRAMA, STATE_SCALAR),
      STATE_FIELD(*king, RAINBOWTransferStartPosition, STATE_SCALAR),
      STATE_FIELD(*king, RAINBOWTransferBlockCount, STATE_SCALAR),
      STATE_FIELD(*king, RAINBOWStartPending, STATE_BOOL_SCALAR),
      STATE_FIELD(*king, RAINBOWBusyCount, STATE_SCALAR),
      STATE_FIELD(*king, RAINBOWBlockCount, STATE_SCALAR),
      STATE_FIELD(*king, RasterIRQLine, STATE_SCALAR),
      STATE_FIELD(*king, RasterIRQPending, STATE_BOOL_SCALAR),
      STATE_FIELD(*king, RAINBOWKRAMReadPos, STATE_SCALAR),
      STATE_FIELD(*king, DMATransferFlipFlop, STATE_BOOL_SCALAR),
      STATE_FIELD(*king, DMATransferAddr, STATE_SCALAR),
      STATE_FIELD(*king, DMATransferSize, STATE_SCALAR),
      STATE_FIELD(*king, DMAStatus, STATE_SCALAR),
      STATE_FIELD(*king, DMAInterrupt, STATE_BOOL_SCALAR),
      STATE_FIELD(*king, DMALatch, STATE_SCALAR),
      STATE_FIELD(*king, DMARetirePending, STATE_BOOL_SCALAR),
      STATE_FIELD(*king, PIOReadSeen, STATE_BOOL_SCALAR),
      STATE_FIELD(*king, PIOBusWedged, STATE_BOOL_SCALAR),
      STATE_FIELD(*king, MPROGControl, STATE_SCALAR),
      STATE_FIELD(*king, MPROGAddress, STATE_SCALAR),
      STATE_FIELD(*king, MPROGData, STATE_ARRAY16),
      STATE_FIELD(*king, Port00, STATE_SCALAR),
      STATE_FIELD(*king, Port01, STATE_SCALAR),
      STATE_FIELD(*king, Port02, STATE_SCALAR),
      STATE_FIELD(*king, Port03, STATE_SCALAR),
      STATE_FIELD(*king, CDInterrupt, STATE_BOOL_SCALAR),
      STATE_FIELD(*king, data_cache, STATE_SCALAR),
      STATE_FIELD(*king, DRQ, STATE_BOOL_SCALAR),
      STATE_FIELD(*king, dma_receive_active, STATE_BOOL_SCALAR),
      STATE_FIELD(*king, dma_send_active, STATE_BOOL_SCALAR),
      STATE_FIELD(*king, dma_cycle_counter, STATE_SCALAR),
      STATE_FIELD(*king, SubChannelBuf, STATE_SCALAR),
      STATE_FIELD(*king, SubChannelInterrupt, STATE_BOOL_SCALAR),
      STATE_FIELD(*king, SubChannelControl, STATE_SCALAR),
      STATE_FIELD(*king, scsicd_ne, STATE_SCALAR),
      STATE_END,
  };
  return state_section_save_load(stream, load, vars, "KING", false);
}

// A state file is outside input: the indices KING uses without masking at the point of use are
// brought back into range, and counts that must move forward are made to.
static void king_post_load() {
  king->AR &= AR_MASK;
  king->MPROGAddress &= 0xF;
  if (king->scsicd_ne < 1) king->scsicd_ne = 1;
  // The DMA tick counts this down to its next tick; below 1 it would never get there.
  if (king->dma_cycle_counter < 1) king->dma_cycle_counter = 1;
  // Page views, interrupt line and the sound chip's channel enables are derived from loaded
  // fields, so each is refreshed once the fields are in place.
  king_update_page_views();
  king_irq_update();
  sbox_set_king_adpcm(king->ADPCMControl);
}

bool king_save_load(StateBuffer *stream, uint32_t load) {
  if (!king) return false;
  bool ok = king_section(stream, load);
  // The VCE call stands on the left of && so that it runs even when the KING section failed;
  // otherwise its section would be skipped.
  ok = vce_save_load(stream, load) && ok;
  // Runs on a failed load too, since some fields may already have been overwritten and still need
  // to be in range.
  if (load) king_post_load();
  return ok;
}

// ---- KRAM ----

static inline uint16_t &king_kram_word(uint32_t port) {
  // Bit 31 of a port address picks one of the two KRAM arrays and the low bits pick the word. It
  // returns a reference, so the same helper serves reads and writes.
  return king->KRAM[port >> 31][port & KRAM_WORD_MASK];
}

// The signed 10-bit increment in bits 18-27 moves bits 0-16; bits 17-31 never change, so the
// address wraps inside its 128K-word half.
static inline uint32_t king_kram_advance(uint32_t port) {
  // With 0x0007FFFF the increment is 1 and the low 17 bits wrap to zero, giving 0x00060000. An
  // increment of 0x3FF is sign-extended to -1, so 0x0FFC0000 becomes 0x0FFDFFFF.
  uint32_t increment = (port >> 18) & 0x3FF;
  if (increment & 0x200) increment |= ~0x3FFu;
  return (port & ~0x1FFFFu) | ((port + increment) & 0x1FFFFu);
}

// Replaces one halfword of a 32-bit register and keeps the other: an upper write of 0xABCD to
// 0x12345678 gives 0xABCD5678.
static inline uint32_t set_half(uint32_t reg, bool upper, uint32_t value) {
  value &= 0xFFFF;
  return upper ? (reg & 0x0000FFFFu) | value << 16 : (reg & 0xFFFF0000u) | value;
}

// Returns the whole cycles a write to this address has to wait, which is zero unless it hits the
// KRAM data register while the micro-program runs. A call that charges a wait also moves the
// fraction carry, so call it once per write.
uint32_t king_write_wait_cycles(uint32_t address) {
  if (!king || !(address & ADDRESS_DATA_PORT) || king->AR != KING_KRAM_DATA ||
      !(king->MPROGControl & MPROG_RUNNING))
    return 0;
  uint32_t slots = 0;
  bool deep_bg = false;
  for (uint16_t slot : king->MPROGData) {
    if (slot & MPROG_NOP) continue;
    slots++;
    const uint32_t bg = (slot >> 6) & 3;
    // bgmode holds four bits per background, of which the low three are the mode. With bgmode
    // 0x0030, a slot whose bits 6-7 are 1 selects BG1 in mode 3 and counts as deep.
    if (((king->bgmode >> (4 * bg)) & 7) > 2) deep_bg = true;
  }
  uint32_t wait;
  // One deep slot is enough to choose the deep table for the whole program, whatever the other
  // slots fetch.
  if (deep_bg)
    wait = KRAM_WAIT_BASE + KRAM_WAIT_DEEP_BG[slots < 8 ? slots : 8];
  else if (slots < 3)
    wait = KRAM_WAIT_BASE + KRAM_WAIT_FEW_SLOTS[slots];
  else if (slots == 16)
    wait = KRAM_WAIT_ALL_SLOTS;
  else
    wait = 411 * slots + 618;
  // Four shallow slots cost 411 * 4 + 618 = 2262. From a zero carry that is 8 cycles with 214 left
  // over; the next such write totals 2476 and waits 9 cycles, leaving 172.
  const uint32_t total = wait + kram_wait_fraction;
  kram_wait_fraction = total & 0xFF;
  return total >> 8;
}

// A read is charged 65536 cycles for as long as DMARetirePending is set, and nothing otherwise.
uint32_t king_read_wait_cycles() { return king && king->DMARetirePending ? 1u << 16 : 0; }

// ---- Fetches for the sound chip and the RAINBOW decoder ----

uint16_t king_adpcm_fetch(int channel) {
  if (!king) return 0;
  const int c = channel & 1;
  uint32_t a = king->ADPCMPlayAddress[c];
  const uint16_t sample = king_page(PAGE_ADPCM)[a & KRAM_WORD_MASK];
  // Only the offset inside the half is incremented and the half bit is carried over, so playback
  // wraps within its half of the page.
  a = ((a + 1) & KRAM_HALF_MASK) | (a & KRAM_HALF_BIT);
  king->ADPCMPlayAddress[c] = a;
  const uint32_t end = king->ADPCMEndAddress[c];
  // The end address is inclusive. With an end of 0x12FF, the word at 0x12FF is fetched first, and
  // the address then stands at 0x1300, which matches. The end goes through the same wrap as the
  // play address, so an end on the last word of a half still matches.
  if (a == (((end + 1) & KRAM_HALF_MASK) | (end & KRAM_HALF_BIT))) {
    // Bit 0 of the buffer mode loops the channel back to its start address; without it the
    // channel's enable bit is cleared and the sound chip is told to stop.
    if (king->ADPCMBufferMode[c] & 1) {
      king->ADPCMPlayAddress[c] = uint32_t(king->ADPCMSAL[c]) << 8;
    } else {
      king->ADPCMControl &= uint16_t(~(1u << c));
      sbox_set_king_adpcm(king->ADPCMControl);
    }
    // The status bit is recorded whether or not the interrupt is enabled, so software can poll for
    // it. Buffer mode bit 1 enables the end interrupt and bit 2 the intermediate one.
    king->ADPCMStatus[c] |= 1;
    if (king->ADPCMBufferMode[c] & 2) {
      king->ADPCMIRQPending = true;
      // One pending source is enough to hold the line high, so it is raised directly without
      // recomputing the others.
      irq_assert(IRQ_KING, 1);
    }
  } else if (a == uint32_t(king->ADPCMIntermediateAddress[c]) * 64) {
    king->ADPCMStatus[c] |= 2;
    if (king->ADPCMBufferMode[c] & 4) {
      king->ADPCMIRQPending = true;
      irq_assert(IRQ_KING, 1);
    }
  }
  return sample;
}

// The read position counts bytes, low byte of each word first. Bit 18 is the half and stays fixed
// while the lower 18 bits wrap: 0x3FFFF reads the high byte of word 0x1FFFF and goes on at 0, and
// 0x7FFFF goes on at 0x40000.
uint8_t king_rainbow_fetch() {
  if (!king) return 0;
  const uint32_t p = king->RAINBOWKRAMReadPos;
  const uint16_t word = king->rainbow_page[(p & 0x7FFFE) >> 1];
  king->RAINBOWKRAMReadPos = (p & 0x40000) | ((p + 1) & 0x3FFFF);
  return uint8_t((p & 1) ? word >> 8 : word);
}

// ---- Register reads ----

static uint32_t king_read_status(bool upper) {
  // The upper half returns before the acknowledgement below, so reading it leaves the pending
  // interrupts alone.
  if (upper) return king_scsi_bus_status() | uint32_t(king->SubChannelBuf) << 8;
  uint32_t value = king->AR | (king->ADPCMIRQPending ? STATUS_ADPCM_IRQ : 0) |
                   (king->RasterIRQPending ? STATUS_RASTER_IRQ : 0) |
                   (king->SubChannelInterrupt ? STATUS_SUBCHANNEL_IRQ : 0) |
                   (king->CDInterrupt ? STATUS_CD_IRQ : 0);
  // An active DMA interrupt hides the CD bit, though CDInterrupt itself stays set and shows again
  // once the DMA one is gone.
  if (king->DMAInterrupt && (king->DMAStatus & 2)) value = (value | STATUS_DMA_IRQ) & ~STATUS_CD_IRQ;
  // Reading the lower half acknowledges the subchannel and raster interrupts, after their bits
  // were collected. The ADPCM interrupt stays pending until its own status register is read.
  king->SubChannelInterrupt = false;
  king->RasterIRQPending = false;
  king_irq_update();
  return value;
}

// Channel 0 goes to bits 0-1 and channel 1 to bits 2-3: an end on channel 0 and an intermediate
// hit on channel 1 read as 1 + 8 = 9. The read clears both channels, so a caller gets each event
// once.
static uint32_t king_read_adpcm_status() {
  const uint32_t value = (king->ADPCMStatus[0] & 3) | (king->ADPCMStatus[1] & 3) << 2;
  king->ADPCMStatus[0] = king->ADPCMStatus[1] = 0;
  king->ADPCMIRQPending = false;
  king_irq_update();
  return value;
}

static uint32_t king_read_data(bool upper) {
  const uint8_t ar = king->AR;
  if (ar <= KING_SCSI_LAST) return king_scsi_read(ar, upper);
  switch (ar) {
    case KING_KRAMRA: return upper ? king->KRAMRA >> 16 : king->KRAMRA;
    case KING_KRAMWA: return upper ? king->KRAMWA >> 16 : king->KRAMWA;
    // Either half of the port returns a whole word and steps KRAMRA, so reading the lower and then
    // the upper half yields two successive words.
    case KING_KRAM_DATA: {  // KRAM through the read port
      const uint16_t value = king_kram_word(king->KRAMRA);
      king->KRAMRA = king_kram_advance(king->KRAMRA);
      return value;
    }
    case KING_PAGE_SETTING: return king->PageSetting & 0xFFFF;
    case KING_BGMODE: return upper ? 0 : king->bgmode;
    case KING_MPROG_CONTROL: return king->MPROGControl;
    case KING_ADPCM_STATUS: return king_read_adpcm_status();
    default: return 0;
  }
}

uint32_t king_read16(int32_t timestamp, uint32_t address) {
  if (!king) return 0;
  // No register read shows the VDCs or where the line phase stands inside a phase, so the
  // VDCs may stay behind as on a scheduled update.
  king_scheduled_update(timestamp);
  const bool upper = (address & ADDRESS_UPPER) != 0;
  const uint32_t value = (address & ADDRESS_DATA_PORT) ? king_read_data(upper) : king_read_status(upper);
  // The read may have acknowledged an interrupt or moved the SCSI side on, so the distance to the
  // next event is taken afresh.
  events_set_next(EVENT_KING, timestamp + king_next_event_distance());
  return value;
}

uint32_t king_read8(int32_t timestamp, uint32_t address) {
  // The mask matters because king_read16 can return more than 16 bits, as for the lower half of
  // KRAMRA. A byte read has the side effects of a full halfword read, so one byte from the KRAM
  // port advances the address by a full step.
  const uint32_t value = king_read16(timestamp, address & ~1u) & 0xFFFF;
  return (address & 1) ? value >> 8 : value;
}

// ---- Register writes ----

static void king_write_bgmode(uint16_t value) {
  const uint16_t old = king->bgmode;
  king->bgmode = value;
  // Cleared when BG0's four bits change while its mode is nonzero both before and after: 1 to 2
  // clears it, 0 to 2 does not. A later write to BG0's CG address sets it again.
  if (((value ^ old) & 0xF) && (old & 7) && (value & 7)) king->BG0FetchRehomed = false;
}

static void king_write_adpcm_control(uint16_t value) {
  for (int c = 0; c < 2; c++) {
    const uint16_t bit = uint16_t(1u << c);
    // The play address is loaded only when the enable bit goes from 0 to 1, so rewriting the
    // register does not restart a playing channel. Writing 3 over 1 starts channel 1 and lets
    // channel 0 run on.
    if ((value & bit) && !(king->ADPCMControl & bit))
      king->ADPCMPlayAddress[c] = uint32_t(king->ADPCMSAL[c]) << 8;
  }
  king->ADPCMControl = value;
  king_irq_update();
  sbox_set_king_adpcm(value);
}

// A write to either half acknowledges the raster interrupt, but only the lower half changes the
// control bits. Clearing bit 0 also drops the blocks still counted in RAINBOWBlockCount.
static void king_write_rainbow_control(bool upper, uint16_t value) {
  if (!upper) {
    king->RAINBOWTransferControl = value & 3;
    if (!(value & 1)) king->RAINBOWBlockCount = 0;
  }
  king->RasterIRQPending = false;
  king_irq_update();
}

// "Low only" registers ignore an upper-half write; "keeps" registers store their own value again
// on an upper-half write, so only the side effects of the write happen.
static void king_write_data(bool upper, uint16_t value) {
  KingState &k = *king;
  const uint8_t ar = k.AR;
  if (ar <= KING_SCSI_LAST) {
    king_scsi_write(ar, upper, value);
    return;
  }
  switch (ar) {
    case KING_KRAMRA: k.KRAMRA = set_half(k.KRAMRA, upper, value); return;
    case KING_KRAMWA: k.KRAMWA = set_half(k.KRAMWA, upper, value); return;
    case KING_KRAM_DATA:  // KRAM through the write port
      // Either half stores a full word at the current address and then steps it, so a pair of
      // halfword writes fills two successive words.
      king_kram_word(k.KRAMWA) = value;
      k.KRAMWA = king_kram_advance(k.KRAMWA);
      return;
    case KING_PAGE_SETTING:
      k.PageSetting = set_half(k.PageSetting, upper, value);
      // Without this, the RAINBOW and SCSI sides would go on using the page chosen before.
      king_update_page_views();
      return;
    case KING_ADPCM_STATUS: return;
    case KING_RAINBOW_CONTROL: king_write_rainbow_control(upper, value); return;
    case KING_RAINBOW_KRAMA:
      // The mask applies to the combined value, so only bits 0-1 of an upper write survive, as
      // address bits 16-17.
      k.RAINBOWKRAMA = set_half(k.RAINBOWKRAMA, upper, value) & 0x3FFFF;
      return;
    case KING_ADPCM_END0:
    case KING_ADPCM_END1: {
      uint32_t &end = k.ADPCMEndAddress[ar == KING_ADPCM_END1];
      end = set_half(end, upper, value) & 0x3FFFF;
      return;
    }
    default: break;
  }

  if (upper) {
    switch (ar) {  // low-only registers
      case KING_BGMODE:
      case KING_PRIORITY:
      case KING_MPROG_ADDRESS:
      case KING_MPROG_DATA:
      case KING_RAINBOW_START:
      case KING_RASTER_IRQ_LINE:
      case KING_ADPCM_CONTROL: return;
      default: break;
    }
  }

  switch (ar) {
    case KING_BGMODE: king_write_bgmode(value); break;
    case KING_PRIORITY: k.priority = value; break;
    case KING_MPROG_ADDRESS: k.MPROGAddress = value & 0xF; break;
    case KING_MPROG_DATA:
      // The index steps after each write and wraps from 15 to 0, so sixteen writes from address 0
      // load the whole program.
      k.MPROGData[k.MPROGAddress & 0xF] = value;
      k.MPROGAddress = (k.MPROGAddress + 1) & 0xF;
      break;
    case KING_MPROG_CONTROL:
      if (!upper) k.MPROGControl = value & MPROG_RUNNING;
      break;
    case KING_BG_SCROLL_MODE:
      if (!upper) k.BGScrollMode = value & 0xF;
      break;
    case KING_BG0_BAT:
    case KING_BG1_BAT:
    case KING_BG2_BAT:
    case KING_BG3_BAT: {
      const int bg = ar == KING_BG0_BAT ? 0 : ar == KING_BG1_BAT ? 1 : ar == KING_BG2_BAT ? 2 : 3;
      if (!upper) k.BGBATAddr[bg] = uint8_t(value);
      break;
    }
    case KING_BG0_CG:
    case KING_BG1_CG:
    case KING_BG2_CG:
    case KING_BG3_CG: {
      const int bg = ar == KING_BG0_CG ? 0 : ar == KING_BG1_CG ? 1 : ar == KING_BG2_CG ? 2 : 3;
      if (!upper) k.BGCGAddr[bg] = uint8_t(value);
      // Stands outside the upper test on purpose of the rule above: an upper-half write keeps the
      // address but still sets the flag.
      if (bg == 0) k.BG0FetchRehomed = true;
      break;
    }
    case KING_BG0_SUB_BAT:
      if (!upper) k.BG0SubBATAddr = uint8_t(value);
      break;
    case KING_BG0_SUB_CG:
      if (!upper) k.BG0SubCGAddr = uint8_t(value);
      break;
    case KING_BG0_SIZE:
      // BG0 keeps all 16 bits of its size, while the other backgrounds keep only the low 8.
      if (!upper) k.BGSize[0] = value;
      break;
    case KING_BG0_SIZE + 1:
    case KING_BG0_SIZE + 2:
    case KING_BG0_SIZE + 3:
      if (!upper) k.BGSize[ar - KING_BG0_SIZE] = value & 0xFF;
      break;
    case KING_BG0_XSCROLL:
      // BG0 scrolls over 11 bits; the other backgrounds, handled in the default case, have 10.
      if (!upper) k.BGXScroll[0] = value & 0x7FF;
      break;
    case KING_BG0_YSCROLL:
      if (!upper) k.BGYScroll[0] = value & 0x7FF;
      break;
    case KING_RAINBOW_START: k.RAINBOWTransferStartPosition = value & 0x1FF; break;
    case KING_RAINBOW_BLOCKS:
      if (!upper) k.RAINBOWTransferBlockCount = value & 0x1F;
      break;
    case KING_RASTER_IRQ_LINE: k.RasterIRQLine = value & 0x1FF; break;
    case KING_ADPCM_CONTROL: king_write_adpcm_control(value); break;
    case KING_ADPCM_BUFFER_MODE0:
    case KING_ADPCM_BUFFER_MODE1:
      if (!upper) k.ADPCMBufferMode[ar - KING_ADPCM_BUFFER_MODE0] = value;
      king_irq_update();
      break;
    case KING_ADPCM_SAL0:
    case KING_ADPCM_SAL1:
      // The start address counts in units of 256 words, so 0x12 starts at word 0x1200. A new value
      // is picked up when the channel is next enabled or loops.
      if (!upper) k.ADPCMSAL[ar == KING_ADPCM_SAL1] = value & 0x3FF;
      break;
    case KING_ADPCM_INTERMEDIATE0:
    case KING_ADPCM_INTERMEDIATE1:
      if (!upper) k.ADPCMIntermediateAddress[ar == KING_ADPCM_INTERMEDIATE1] = value & 0xFFF;
      break;
    case KING_KRAM_MODE:
      if (k.KRAM_Mode != value) k.KRAM_Mode = value & 1;
      break;
    default:
      if (ar > KING_BG0_YSCROLL && ar <= KING_BG3_YSCROLL) {
        // Registers come in X, Y pairs from 0x30: 0x35 gives 5 >> 1 = 2 and is odd, so it is BG2's
        // Y scroll.
        const int bg = (ar - KING_BG0_XSCROLL) >> 1;
        uint16_t &scroll = (ar & 1) ? k.BGYScroll[bg] : k.BGXScroll[bg];
        if (!upper) scroll = value & 0x3FF;
      } else if (ar >= KING_AFFIN_A && ar <= KING_AFFIN_CENTER_Y && !upper) {
        // The order has to match registers 0x38-0x3D, because the offset from the first one is the
        // index. Values are stored as signed, so 0xFFFF becomes -1.
        int16_t *affine[6] = {&k.BGAffinA, &k.BGAffinB, &k.BGAffinC,
                              &k.BGAffinD, &k.BGAffinCenterX, &k.BGAffinCenterY};
        *affine[ar - KING_AFFIN_A] = int16_t(value);
      }
      break;
  }
}

void king_write16(int32_t timestamp, uint32_t address, uint32_t value) {
  if (!king) return;
  const bool upper = (address & ADDRESS_UPPER) != 0;
  if (!(address & ADDRESS_DATA_PORT)) {
    // Selecting a register has no timed effect, so it needs neither an update nor a new event.
    // Upper-half writes leave AR as it is.
    if (!upper) king->AR = value & AR_MASK;
    return;
  }
  // The elapsed time has to run with the old register values before the new one is stored. Unlike
  // a read, a write takes the full update.
  king_update(timestamp);
  king_write_data(upper, uint16_t(value));
  events_set_next(EVENT_KING, timestamp + king_next_event_distance());
}

void king_write8(int32_t timestamp, uint32_t address, uint32_t value) {
  // The byte is moved into its half of the halfword and the other byte goes out as zero: 0x12
  // written at address 5 becomes a write of 0x1200 at address 4. The address mask drops bit 0 and
  // keeps the port and half bits.
  king_write16(timestamp, address & 0x706, (value & 0xFF) << (8 * (address & 1)));
}
