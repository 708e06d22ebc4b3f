// KING internals shared by its register file, line timing, background driver and SCSI glue.
#pragma once

#include <cstdint>

#include "video/king.h"

struct VdcState;
struct FrameTarget;

constexpr uint32_t KRAM_PAGE_WORDS = 262144;
constexpr uint32_t KRAM_WORD_MASK = 0x3FFFF;  // 18-bit word address within a page
constexpr uint32_t KRAM_HALF_MASK = 0x1FFFF;  // addresses wrap inside a 128K-word half
constexpr uint32_t KRAM_HALF_BIT = 0x20000;

struct KingState {
  // In the order of the "KING" section.
  uint8_t AR;
  uint16_t KRAM[2][KRAM_PAGE_WORDS];
  uint32_t KRAMWA;  // bit 31 page, bits 0-17 word address, bits 18-27 signed increment
  uint32_t KRAMRA;
  uint8_t KRAM_Mode;
  uint32_t PageSetting;  // page of: bit 0 SCSI DMA, bit 4 backgrounds, bit 8 ADPCM, bit 12 RAINBOW
  uint16_t bgmode;
  uint16_t priority;
  uint16_t BGScrollMode;
  uint16_t BGSize[4];
  uint8_t BGBATAddr[4];
  uint8_t BGCGAddr[4];
  bool BG0FetchRehomed;
  uint8_t BG0SubBATAddr;
  uint8_t BG0SubCGAddr;
  uint16_t BGXScroll[4];
  uint16_t BGYScroll[4];
  int16_t BGAffinA, BGAffinB, BGAffinC, BGAffinD, BGAffinCenterX, BGAffinCenterY;
  uint16_t ADPCMControl;
  uint16_t ADPCMBufferMode[2];
  uint16_t ADPCMSAL[2];
  uint32_t ADPCMEndAddress[2];
  uint32_t ADPCMPlayAddress[2];
  uint16_t ADPCMIntermediateAddress[2];
  uint16_t ADPCMStatus[2];
  bool ADPCMIRQPending;
  uint16_t RAINBOWTransferControl;
  uint32_t RAINBOWKRAMA;
  uint16_t RAINBOWTransferStartPosition;
  uint16_t RAINBOWTransferBlockCount;
  bool RAINBOWStartPending;
  uint32_t RAINBOWBusyCount;
  uint32_t RAINBOWBlockCount;
  uint16_t RasterIRQLine;
  bool RasterIRQPending;
  uint32_t RAINBOWKRAMReadPos;
  bool DMATransferFlipFlop;
  uint32_t DMATransferAddr;
  uint32_t DMATransferSize;
  uint16_t DMAStatus;
  bool DMAInterrupt;
  uint8_t DMALatch;
  bool DMARetirePending;
  bool PIOReadSeen;
  bool PIOBusWedged;
  uint16_t MPROGControl;
  uint16_t MPROGAddress;
  uint16_t MPROGData[16];
  uint8_t Port00, Port01, Port02, Port03;
  bool CDInterrupt;
  uint8_t data_cache;
  bool DRQ;
  bool dma_receive_active, dma_send_active;
  int32_t dma_cycle_counter;
  uint8_t SubChannelBuf;
  bool SubChannelInterrupt;
  uint8_t SubChannelControl;
  int32_t scsicd_ne;

  // Not saved.
  int32_t lastts;           // CPU time KING has run up to
  uint16_t *rainbow_page;   // KRAM page of PageSetting bit 12
  uint16_t *scsi_page;      // KRAM page of PageSetting bit 0
  bool dma_size_at_start;
};
extern KingState *king;  // null before king_init and after king_close

// Page of a KRAM user (PageSetting bit) as a word array.
inline uint16_t *king_page(uint32_t page_bit) {
  return king->KRAM[(king->PageSetting & page_bit) ? 1 : 0];
}
constexpr uint32_t PAGE_SCSI = 0x0001;
constexpr uint32_t PAGE_BG = 0x0010;
constexpr uint32_t PAGE_ADPCM = 0x0100;
constexpr uint32_t PAGE_RAINBOW = 0x1000;

// IRQ_KING follows the OR of KING's pending flags.
void king_irq_update();

// Cycles from now to KING's next event (line phase, VDC events, drive, DMA tick).
int32_t king_next_event_distance();
// The VDC pair (bound at power-on) and the frame record (a static default between frames).
VdcState *const *king_vdc_pair();
FrameTarget *king_frame_target();
// The 3D chip's line overlay bound at power-on; null while the chip is not active.
extern KingOverlayLineFn king_overlay_line;
// Binds the VDC pair, the line overlay and the default frame record (power-on).
void king_timing_init(VdcState *const *vdc_pair, KingOverlayLineFn overlay_line);
// Line timing state of a reset: line 0 about to end, so the first update starts line 1.
void king_timing_reset();

// The calls the line timing makes into its neighbours. They hold the real chips; a test puts
// its own in to watch the order and timing of the calls.
struct KingCallOuts {
  int32_t (*vdc_run)(VdcState *vdc, int32_t clocks, uint16_t *out, bool skip);
  void (*vdc_hsync)(VdcState *vdc, bool level);
  void (*vdc_vsync)(VdcState *vdc, bool level);
  void (*huc6273_set_timestamp)(int32_t timestamp);
  void (*huc6273_start_frame)();
  void (*cpu_exit)();
};
extern KingCallOuts king_call_outs;
void king_use_real_call_outs();

// Background line driver: prepares KING's background line and the RAINBOW line at line start.
void king_draw_line();
// The chroma key on a YUV RAINBOW line at the 5.37 MHz dot clock (live key registers).
void king_chroma_key_rainbow_line();
// One line of background n into KING's line: the fast path (only for register sets it
// qualifies) and the general path (any register set).
bool king_bg_fast_qualifies(int n);
void king_draw_bg_fast(int n);
void king_draw_bg(int n);
// Whether the palette modes' 8-pixel groups and the affine bitmap lines use SSE2 where the host has
// it (on by default); off draws with the scalar loops alone, which give the same lines (the
// differential tests compare them).
void king_use_vector_groups(bool on);

// SCSI bus glue and DMA (registers 0x00-0x0B) and KING's side of the CD-ROM drive.
bool king_scsi_init();
void king_scsi_close();
void king_scsi_power(int32_t timestamp);
uint32_t king_scsi_read(uint8_t reg, bool upper);
void king_scsi_write(uint8_t reg, bool upper, uint16_t value);
// The bus lines for the upper half of the status register (SEL bit 1 ... RST bit 7).
uint32_t king_scsi_bus_status();
// Runs the DMA tick and the drive over elapsed cycles from start.
void king_scsi_run(int32_t start, int32_t elapsed);
// Runs the drive to the timestamp; returns cycles to its next event.
int32_t king_scsi_run_drive(int32_t timestamp);
void king_scsi_reset_ts(int32_t timestamp);
