// HuC6273: power-on, power-on reset, soft reset and the "HUC3" state section.
#include "gpu3d/huc6273.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/state.h"
#include "gpu3d/huc6273_internal.h"

Huc6273State huc;

namespace {

// Power-on values of the registers that are not 0.
constexpr uint16_t FIFO_CONTROL_POWER_ON = 0x0205;
constexpr uint16_t INTERRUPT_STATUS_POWER_ON = 0x2820;
constexpr uint16_t INTERRUPT_STATUS_SOFT_RESET = 0x0020;
constexpr uint16_t ERROR_STATUS_IDLE = 0x0011;
constexpr uint16_t TE_ONE = 128;  // 1.0 in the transform engine's matrices
constexpr uint32_t PE_LOCK_FRAMES_MAX = 120;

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
  huc.TEFree = huc.PEFree = huc.SPFree = now;
  std::fill(std::begin(huc.TimedHead), std::end(huc.TimedHead), 0u);
  std::fill(std::begin(huc.TimedCount), std::end(huc.TimedCount), 0u);
  huc.FifoQHead = huc.FifoQCount = 0;
  huc.CommandActive = false;
  huc.PendingStatusBits = 0;
  huc.PendingFIFOCount = 0;
}

void huc6273_identity(int16_t *matrix) {
  for (int i = 0; i < 16; i++) matrix[i] = (i % 5 == 0) ? int16_t(TE_ONE) : 0;
}

// Brings every index, count and queue position of a loaded state into range.
void huc6273_repair_after_load() {
  if (huc.FrontBuffer > 2) huc.FrontBuffer = 0;
  if (huc.DrawBuffer > 2 || huc.DrawBuffer == huc.FrontBuffer)
    huc.DrawBuffer = (huc.FrontBuffer + 1) % 3;
  if (huc.PendingBuffer > 2 || huc.PendingBuffer == huc.FrontBuffer ||
      huc.PendingBuffer == huc.DrawBuffer)
    huc.PendingBuffer = 3 - huc.FrontBuffer - huc.DrawBuffer;
  if (huc.PELockFramesRemaining > PE_LOCK_FRAMES_MAX) huc.PELockFramesRemaining = 0;
  if (!huc.PELockedUntilFrame) huc.PELockFramesRemaining = 0;
  huc.DeferredPEReadReg &= 15;
  if (huc.SwapPending) {
    huc.HeldPEBits &= HUC6273_STATUS_PE_DONE;
  } else {
    huc.SwapPendingVsync = huc.PEStalled = false;
    huc.HeldPEBits = 0;
  }
  for (uint32_t q = 0; q < HUC6273_TIMED_QUEUES; q++) {
    huc.TimedHead[q] &= HUC6273_TIMED_QUEUE_ENTRIES - 1;
    huc.TimedCount[q] = std::min(huc.TimedCount[q], HUC6273_TIMED_QUEUE_ENTRIES);
  }
  huc.FifoQHead &= HUC6273_FIFO_RECORDS - 1;
  huc.FifoQCount = std::min(huc.FifoQCount, HUC6273_FIFO_RECORDS);
  huc.PendingFIFOCount = std::min(huc.PendingFIFOCount, HUC6273_PENDING_FIFO_WORDS);
  huc.CMTBankSelect &= 0x1F;
  huc.CMTStartAddress &= 0xFFFE;
  huc.CMTByteCount &= 0xFFFE;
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

void huc6273_clear_z_buffer() { std::fill(std::begin(huc.ZBuffer), std::end(huc.ZBuffer), HUC6273_Z_CLEAR); }

bool huc6273_init() {
  huc6273_reset();
  return true;
}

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

void huc6273_soft_reset() {
  huc6273_reset_timing();
  huc.InterruptStatus = INTERRUPT_STATUS_SOFT_RESET;
  huc.MiscStatus = 0;
  huc.ErrorStatus = ERROR_STATUS_IDLE;
  huc6273_reset_buffers_and_swap();
  huc.huc6273_sprite_pass_armed = huc.huc6273_sprite_pass_running = false;
}

#define HUC_VAR(field, kind) StateVar{&huc.field, sizeof huc.field, kind, #field}
#define HUC_RAW(field) StateVar{huc.field, sizeof huc.field, STATE_BYTES, "&" #field "[0][0]"}

bool huc6273_save_load(StateBuffer *stream, uint32_t load) {
  const StateVar vars[] = {
      HUC_VAR(FIFOControl, STATE_SCALAR),
      HUC_VAR(CMTBankSelect, STATE_SCALAR),
      HUC_VAR(CMTStartAddress, STATE_SCALAR),
      HUC_VAR(CMTByteCount, STATE_SCALAR),
      HUC_VAR(InterruptMask, STATE_SCALAR),
      HUC_VAR(InterruptStatus, STATE_SCALAR),
      HUC_VAR(ReadBack, STATE_SCALAR),
      HUC_VAR(HorizontalTiming, STATE_SCALAR),
      HUC_VAR(VerticalTiming, STATE_SCALAR),
      HUC_VAR(SCTAddress, STATE_SCALAR),
      HUC_VAR(SpriteControl, STATE_SCALAR),
      HUC_VAR(CDResult, STATE_ARRAY16),
      HUC_VAR(SPWindowX, STATE_ARRAY16),
      HUC_VAR(SPWindowY, STATE_ARRAY16),
      HUC_VAR(MiscStatus, STATE_SCALAR),
      HUC_VAR(ErrorStatus, STATE_SCALAR),
      HUC_VAR(DisplayControl, STATE_SCALAR),
      HUC_VAR(StatusControl, STATE_SCALAR),
      HUC_VAR(RasterHit, STATE_SCALAR),
      HUC_VAR(TECodeControl, STATE_SCALAR),
      HUC_VAR(TEAddressControl, STATE_SCALAR),
      HUC_VAR(PixelEngineTest, STATE_SCALAR),
      HUC_VAR(MemoryTest, STATE_SCALAR),
      HUC_VAR(Results, STATE_ARRAY16),
      HUC_VAR(TE, STATE_ARRAY16),
      HUC_VAR(PE, STATE_ARRAY16),
      HUC_VAR(LUT, STATE_ARRAY16),
      HUC_VAR(MatrixSrc4, STATE_ARRAY16),
      HUC_VAR(MatrixDst4, STATE_ARRAY16),
      HUC_VAR(ObjectMatrixValid, STATE_BOOL_SCALAR),
      HUC_VAR(CommandTextureMem, STATE_ARRAY16),
      HUC_RAW(FrameBuffer),
      HUC_RAW(FrameValid),
      HUC_VAR(ZBuffer, STATE_ARRAY32),
      HUC_RAW(Texture),
      HUC_RAW(TextureValid),
      HUC_RAW(TextureUnpacked),
      HUC_RAW(TextureUnpackedValid),
      HUC_VAR(FrontBuffer, STATE_SCALAR),
      HUC_VAR(DrawBuffer, STATE_SCALAR),
      HUC_VAR(PendingBuffer, STATE_SCALAR),
      HUC_VAR(SwapPending, STATE_BOOL_SCALAR),
      HUC_VAR(SwapPendingVsync, STATE_BOOL_SCALAR),
      HUC_VAR(PEStalled, STATE_BOOL_SCALAR),
      HUC_VAR(HeldPEBits, STATE_SCALAR),
      HUC_VAR(TimeBase, STATE_SCALAR),
      HUC_VAR(TimeNowTS, STATE_SCALAR),
      HUC_VAR(TEFree, STATE_SCALAR),
      HUC_VAR(PEFree, STATE_SCALAR),
      HUC_VAR(SPFree, STATE_SCALAR),
      HUC_VAR(SwapReadyTime, STATE_SCALAR),
      HUC_RAW(TimedQ),
      HUC_VAR(TimedHead, STATE_ARRAY32),
      HUC_VAR(TimedCount, STATE_ARRAY32),
      HUC_VAR(FifoQStart, STATE_ARRAY64),
      HUC_VAR(FifoQEnd, STATE_ARRAY64),
      HUC_VAR(FifoQWords, STATE_ARRAY32),
      HUC_VAR(FifoQHead, STATE_SCALAR),
      HUC_VAR(FifoQCount, STATE_SCALAR),
      HUC_VAR(PELockedUntilFrame, STATE_BOOL_SCALAR),
      HUC_VAR(PELockFramesRemaining, STATE_SCALAR),
      HUC_VAR(DeferredPEReadPending, STATE_BOOL_SCALAR),
      HUC_VAR(DeferredPEReadReg, STATE_SCALAR),
      HUC_VAR(PendingFIFOCount, STATE_SCALAR),
      HUC_VAR(PendingFIFOData, STATE_ARRAY16),
      STATE_END,
  };
  if (!load) {
    // The words past the held count are stored as zeros.
    huc.PendingFIFOCount = std::min(huc.PendingFIFOCount, HUC6273_PENDING_FIFO_WORDS);
    std::fill(huc.PendingFIFOData + huc.PendingFIFOCount,
              huc.PendingFIFOData + HUC6273_PENDING_FIFO_WORDS, uint16_t(0));
    return state_section_save_load(stream, 0, vars, "HUC3", true);
  }
  // The chip starts from its reset state, so a state without the section (or without some of its
  // records) never shows the buffers and textures of whatever ran before.
  huc6273_reset();
  const bool ok = state_section_save_load(stream, load, vars, "HUC3", true);
  huc6273_repair_after_load();
  return ok;
}
