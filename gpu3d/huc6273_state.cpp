// HuC6273: power-on, power-on reset, soft reset and the "HUC3" state section.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/state.h"
#include "gpu3d/huc6273.h"
#include "gpu3d/huc6273_internal.h"

// Holds the one chip state, huc, and brings it to known values at power-on, at a soft reset and
// around a state load. Both resets share two helpers, one for engine times and queues and one for
// picture buffers and swap flags; the full reset also sets registers, matrices and texture memory.
// Loading has a fixed order: full reset, then the records from the stream, then a repair of
// indices and counts, because the timing code uses some of them as array positions without a
// check.
Huc6273State huc;

namespace {

// Power-on values of the registers that are not 0.
constexpr uint16_t FIFO_CONTROL_POWER_ON = 0x0205;
constexpr uint16_t INTERRUPT_STATUS_POWER_ON = 0x2820;
constexpr uint16_t INTERRUPT_STATUS_SOFT_RESET = 0x0020;
constexpr uint16_t ERROR_STATUS_IDLE = 0x0011;
constexpr uint16_t TE_ONE = 128;  // 1.0 in the transform engine's matrices
// The longest lock a loaded state may carry: 120 is kept, while 121 becomes 0 in
// huc6273_repair_after_load.
constexpr uint32_t PE_LOCK_FRAMES_MAX = 120;

// The three indices must stay a permutation of 0, 1 and 2, so that front, draw and pending name
// different buffers. The contents are wiped as well, and neither a waiting swap nor a deferred
// read survives.
void huc6273_reset_buffers_and_swap() {
  huc6273_clear_frame_buffers();
  huc6273_clear_z_buffer();
  huc.FrontBuffer = 0;
  huc.DrawBuffer = 1;
  huc.PendingBuffer = 2;
  huc.SwapPending = huc.SwapPendingVsync = huc.PEStalled = false;
  huc.PELockedUntilFrame = huc.DeferredPEReadPending = false;
  huc.HeldPEBits = 0;
  huc.PELockFramesRemaining = 0;
}

void huc6273_reset_timing() {
  const uint64_t now = huc6273_now();
  huc.SwapReadyTime = 0;
  // An engine counts as busy while the current time is below its free time, so setting all three
  // to now makes them idle at once.
  huc.TEFree = huc.PEFree = huc.SPFree = now;
  std::fill(std::begin(huc.TimedHead), std::end(huc.TimedHead), 0u);
  std::fill(std::begin(huc.TimedCount), std::end(huc.TimedCount), 0u);
  huc.FifoQHead = huc.FifoQCount = 0;
  huc.CommandActive = false;
  huc.PendingStatusBits = 0;
  huc.PendingFIFOCount = 0;
}

void huc6273_identity(int16_t *matrix) {
  // Multiples of 5 are the diagonal of a 4 by 4 matrix: elements 0, 5, 10 and 15 get 128 and the
  // other twelve get 0.
  for (int i = 0; i < 16; i++) matrix[i] = (i % 5 == 0) ? int16_t(TE_ONE) : 0;
}

// Brings every index, count and queue position of a loaded state into range.
void huc6273_repair_after_load() {
  if (huc.FrontBuffer > 2) huc.FrontBuffer = 0;
  // The front buffer wins a conflict, so it has to be repaired first. With front 1, draw 1 and
  // pending 7, draw becomes 2 and pending becomes 3 - 1 - 2 = 0, since three distinct indices sum
  // to 3.
  if (huc.DrawBuffer > 2 || huc.DrawBuffer == huc.FrontBuffer)
    huc.DrawBuffer = (huc.FrontBuffer + 1) % 3;
  if (huc.PendingBuffer > 2 || huc.PendingBuffer == huc.FrontBuffer ||
      huc.PendingBuffer == huc.DrawBuffer)
    huc.PendingBuffer = 3 - huc.FrontBuffer - huc.DrawBuffer;
  // An oversized count falls to 0, not to the limit. A lock with count 0 ends at the next frame
  // start that is not waiting for a swap.
  if (huc.PELockFramesRemaining > PE_LOCK_FRAMES_MAX) huc.PELockFramesRemaining = 0;
  if (!huc.PELockedUntilFrame) huc.PELockFramesRemaining = 0;
  huc.DeferredPEReadReg &= 15;
  // Held completion bits are released by huc6273_perform_swap, which the frame start calls only
  // with SwapPending set. Without a pending swap that release would not come, so the stall and its
  // bits are dropped.
  if (huc.SwapPending) {
    huc.HeldPEBits &= HUC6273_STATUS_PE_DONE;
  } else {
    huc.SwapPendingVsync = huc.PEStalled = false;
    huc.HeldPEBits = 0;
  }
  for (uint32_t q = 0; q < HUC6273_TIMED_QUEUES; q++) {
    // huc6273_pop_due_bits indexes with the head directly, so it has to be in range. The mask
    // ensures this only if the entry count is a power of two; the same goes for the FIFO records
    // below.
    huc.TimedHead[q] &= HUC6273_TIMED_QUEUE_ENTRIES - 1;
    huc.TimedCount[q] = std::min(huc.TimedCount[q], HUC6273_TIMED_QUEUE_ENTRIES);
  }
  huc.FifoQHead &= HUC6273_FIFO_RECORDS - 1;
  huc.FifoQCount = std::min(huc.FifoQCount, HUC6273_FIFO_RECORDS);
  huc.PendingFIFOCount = std::min(huc.PendingFIFOCount, HUC6273_PENDING_FIFO_WORDS);
  huc.CMTBankSelect &= 0x1F;
  huc.CMTStartAddress &= 0xFFFE;
  huc.CMTByteCount &= 0xFFFE;
  // These two are not in the section: a loaded state starts between commands.
  huc.CommandActive = false;
  huc.PendingStatusBits = 0;
  // The replay flags are not in the file; clearing them makes a loaded state run the same way
  // every time.
  huc.huc6273_sprite_pass_armed = huc.huc6273_sprite_pass_running = false;
}

}  // namespace

void huc6273_clear_frame_buffers() {
  std::memset(huc.FrameBuffer, 0, sizeof huc.FrameBuffer);
  std::memset(huc.FrameValid, 0, sizeof huc.FrameValid);
}

void huc6273_clear_z_buffer() {
  std::fill(std::begin(huc.ZBuffer), std::end(huc.ZBuffer), HUC6273_Z_CLEAR);
}

bool huc6273_init() {
  huc6273_reset();
  return true;
}

// The running vertex and pixel counters are not set here; the timing code uses their differences
// across a command or sprite pass, not their absolute values.
void huc6273_reset() {
  huc6273_reset_timing();

  huc.FIFOControl = FIFO_CONTROL_POWER_ON;
  huc.CMTBankSelect = huc.CMTStartAddress = huc.CMTByteCount = 0;
  huc.InterruptMask = 0;
  huc.InterruptStatus = INTERRUPT_STATUS_POWER_ON;
  huc.ReadBack = huc.HorizontalTiming = huc.VerticalTiming = 0;
  huc.SCTAddress = huc.SpriteControl = 0;
  huc.CDResult[0] = huc.CDResult[1] = 0;
  huc.SPWindowX[0] = 0;
  huc.SPWindowX[1] = 0x00FF;
  huc.SPWindowY[0] = 0;
  huc.SPWindowY[1] = 0x00EF;
  huc.MiscStatus = 0;
  huc.ErrorStatus = ERROR_STATUS_IDLE;
  huc.DisplayControl = huc.StatusControl = huc.RasterHit = 0;
  huc.TECodeControl = huc.TEAddressControl = huc.PixelEngineTest = huc.MemoryTest = 0;
  std::memset(huc.Results, 0, sizeof huc.Results);

  std::memset(huc.TE, 0, sizeof huc.TE);
  huc.TE[2] = huc.TE[20] = huc.TE[38] = TE_ONE;   // object matrix diagonal
  huc.TE[75] = huc.TE[77] = huc.TE[81] = TE_ONE;  // viewport x scale, x centre, y centre
  // As an unsigned 16-bit word this is 65408; read as signed it is 65408 - 65536 = -128.
  huc.TE[79] = 0xFF80;                            // viewport y scale, -128
  huc.TE[90] = 0x0FFF;                            // default colour
  std::memset(huc.PE, 0, sizeof huc.PE);
  std::memset(huc.LUT, 0, sizeof huc.LUT);
  huc6273_identity(huc.MatrixSrc4);
  huc6273_identity(huc.MatrixDst4);
  huc.ObjectMatrixValid = false;

  std::memset(huc.CommandTextureMem, 0, sizeof huc.CommandTextureMem);
  std::memset(huc.Texture, 0, sizeof huc.Texture);
  std::memset(huc.TextureValid, 0, sizeof huc.TextureValid);
  std::memset(huc.TextureUnpacked, 0, sizeof huc.TextureUnpacked);
  std::memset(huc.TextureUnpackedValid, 0, sizeof huc.TextureUnpackedValid);
  huc6273_reset_buffers_and_swap();

  huc.huc6273_sprite_pass_armed = huc.huc6273_sprite_pass_running = false;
  huc.huc6273_last_sprite_control = huc.huc6273_last_sct_address = 0;
}

// Keeps the register setup, the matrices, the TE and PE words, the lookup table and the textures.
// Only status, queues, swap state, frame buffers and depth start afresh, so settings such as
// FIFOControl and InterruptMask survive.
void huc6273_soft_reset() {
  huc6273_reset_timing();
  huc.InterruptStatus = INTERRUPT_STATUS_SOFT_RESET;
  huc.MiscStatus = 0;
  huc.ErrorStatus = ERROR_STATUS_IDLE;
  huc6273_reset_buffers_and_swap();
  huc.huc6273_sprite_pass_armed = huc.huc6273_sprite_pass_running = false;
}

bool huc6273_save_load(StateBuffer *stream, uint32_t load) {
  // The same table serves saving and loading. A new index or count listed here also needs a range
  // check in huc6273_repair_after_load.
  const StateVar vars[] = {
      STATE_FIELD(huc, FIFOControl, STATE_SCALAR),
      STATE_FIELD(huc, CMTBankSelect, STATE_SCALAR),
      STATE_FIELD(huc, CMTStartAddress, STATE_SCALAR),
      STATE_FIELD(huc, CMTByteCount, STATE_SCALAR),
      STATE_FIELD(huc, InterruptMask, STATE_SCALAR),
      STATE_FIELD(huc, InterruptStatus, STATE_SCALAR),
      STATE_FIELD(huc, ReadBack, STATE_SCALAR),
      STATE_FIELD(huc, HorizontalTiming, STATE_SCALAR),
      STATE_FIELD(huc, VerticalTiming, STATE_SCALAR),
      STATE_FIELD(huc, SCTAddress, STATE_SCALAR),
      STATE_FIELD(huc, SpriteControl, STATE_SCALAR),
      STATE_FIELD(huc, CDResult, STATE_ARRAY16),
      STATE_FIELD(huc, SPWindowX, STATE_ARRAY16),
      STATE_FIELD(huc, SPWindowY, STATE_ARRAY16),
      STATE_FIELD(huc, MiscStatus, STATE_SCALAR),
      STATE_FIELD(huc, ErrorStatus, STATE_SCALAR),
      STATE_FIELD(huc, DisplayControl, STATE_SCALAR),
      STATE_FIELD(huc, StatusControl, STATE_SCALAR),
      STATE_FIELD(huc, RasterHit, STATE_SCALAR),
      STATE_FIELD(huc, TECodeControl, STATE_SCALAR),
      STATE_FIELD(huc, TEAddressControl, STATE_SCALAR),
      STATE_FIELD(huc, PixelEngineTest, STATE_SCALAR),
      STATE_FIELD(huc, MemoryTest, STATE_SCALAR),
      STATE_FIELD(huc, Results, STATE_ARRAY16),
      STATE_FIELD(huc, TE, STATE_ARRAY16),
      STATE_FIELD(huc, PE, STATE_ARRAY16),
      STATE_FIELD(huc, LUT, STATE_ARRAY16),
      STATE_FIELD(huc, MatrixSrc4, STATE_ARRAY16),
      STATE_FIELD(huc, MatrixDst4, STATE_ARRAY16),
      STATE_FIELD(huc, ObjectMatrixValid, STATE_BOOL_SCALAR),
      STATE_FIELD(huc, CommandTextureMem, STATE_ARRAY16),
      STATE_VAR_NAMED(huc.FrameBuffer, STATE_BYTES, "&FrameBuffer[0][0]"),
      STATE_VAR_NAMED(huc.FrameValid, STATE_BYTES, "&FrameValid[0][0]"),
      STATE_FIELD(huc, ZBuffer, STATE_ARRAY32),
      STATE_VAR_NAMED(huc.Texture, STATE_BYTES, "&Texture[0][0]"),
      STATE_VAR_NAMED(huc.TextureValid, STATE_BYTES, "&TextureValid[0][0]"),
      STATE_VAR_NAMED(huc.TextureUnpacked, STATE_BYTES, "&TextureUnpacked[0][0]"),
      STATE_VAR_NAMED(huc.TextureUnpackedValid, STATE_BYTES, "&TextureUnpackedValid[0][0]"),
      STATE_FIELD(huc, FrontBuffer, STATE_SCALAR),
      STATE_FIELD(huc, DrawBuffer, STATE_SCALAR),
      STATE_FIELD(huc, PendingBuffer, STATE_SCALAR),
      STATE_FIELD(huc, SwapPending, STATE_BOOL_SCALAR),
      STATE_FIELD(huc, SwapPendingVsync, STATE_BOOL_SCALAR),
      STATE_FIELD(huc, PEStalled, STATE_BOOL_SCALAR),
      STATE_FIELD(huc, HeldPEBits, STATE_SCALAR),
      STATE_FIELD(huc, TimeBase, STATE_SCALAR),
      STATE_FIELD(huc, TimeNowTS, STATE_SCALAR),
      STATE_FIELD(huc, TEFree, STATE_SCALAR),
      STATE_FIELD(huc, PEFree, STATE_SCALAR),
      STATE_FIELD(huc, SPFree, STATE_SCALAR),
      STATE_FIELD(huc, SwapReadyTime, STATE_SCALAR),
      STATE_VAR_NAMED(huc.TimedQ, STATE_BYTES, "&TimedQ[0][0]"),
      STATE_FIELD(huc, TimedHead, STATE_ARRAY32),
      STATE_FIELD(huc, TimedCount, STATE_ARRAY32),
      STATE_FIELD(huc, FifoQStart, STATE_ARRAY64),
      STATE_FIELD(huc, FifoQEnd, STATE_ARRAY64),
      STATE_FIELD(huc, FifoQWords, STATE_ARRAY32),
      STATE_FIELD(huc, FifoQHead, STATE_SCALAR),
      STATE_FIELD(huc, FifoQCount, STATE_SCALAR),
      STATE_FIELD(huc, PELockedUntilFrame, STATE_BOOL_SCALAR),
      STATE_FIELD(huc, PELockFramesRemaining, STATE_SCALAR),
      STATE_FIELD(huc, DeferredPEReadPending, STATE_BOOL_SCALAR),
      STATE_FIELD(huc, DeferredPEReadReg, STATE_SCALAR),
      STATE_FIELD(huc, PendingFIFOCount, STATE_SCALAR),
      STATE_FIELD(huc, PendingFIFOData, STATE_ARRAY16),
      STATE_END,
  };
  if (!load) {
    // The words past the held count are stored as zeros.
    huc.PendingFIFOCount = std::min(huc.PendingFIFOCount, HUC6273_PENDING_FIFO_WORDS);
    // The count is clamped before this, since a larger one would put the start of the fill past
    // its end. Saving therefore writes to the live huc as well as reading it.
    std::fill(huc.PendingFIFOData + huc.PendingFIFOCount,
              huc.PendingFIFOData + HUC6273_PENDING_FIFO_WORDS, uint16_t(0));
    return state_section_save_load(stream, 0, vars, "HUC3", true);
  }
  // The chip starts from its reset state, so a state without the section (or without some of its
  // records) never shows the buffers and textures of whatever ran before.
  huc6273_reset();
  // The result is held until after the repair, so that huc has its indices in range even when
  // false is returned.
  const bool ok = state_section_save_load(stream, load, vars, "HUC3", true);
  huc6273_repair_after_load();
  return ok;
}
