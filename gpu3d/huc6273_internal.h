// HuC6273: the chip's whole state and the routines its own files share (not for other modules).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__SSE__)
#include <xmmintrin.h>
#endif

constexpr uint32_t HUC6273_FIFO_WORDS = 32;           // the FIFO's free space as the CPU sees it
constexpr uint32_t HUC6273_PENDING_FIFO_WORDS = 512;  // the packet assembly buffer
constexpr uint32_t HUC6273_TIMED_QUEUES = 6;
constexpr uint32_t HUC6273_TIMED_QUEUE_ENTRIES = 1024;
constexpr uint32_t HUC6273_FIFO_RECORDS = 64;
constexpr uint32_t HUC6273_BANKS = 32;
constexpr uint32_t HUC6273_BANK_WORDS = 65536;
constexpr int32_t HUC6273_WIDTH = 256;
constexpr int32_t HUC6273_HEIGHT = 240;
constexpr uint32_t HUC6273_PIXELS = HUC6273_WIDTH * HUC6273_HEIGHT;
constexpr int32_t HUC6273_Z_CLEAR = int32_t(0x80000001u);  // the most distant depth
constexpr uint16_t HUC6273_FILLER_WORD = 0xBEEF;

// FrameValid values.
constexpr uint8_t HUC6273_PIXEL_EMPTY = 0;
constexpr uint8_t HUC6273_PIXEL_BACKGROUND = 1;
constexpr uint8_t HUC6273_PIXEL_DRAWN = 2;

// InterruptStatus bits.
constexpr uint16_t HUC6273_STATUS_FIFO_OVERFLOW = 0x0004;
constexpr uint16_t HUC6273_STATUS_FIFO_THRESHOLD = 0x0008;
constexpr uint16_t HUC6273_STATUS_INVALID_OPCODE = 0x0010;
constexpr uint16_t HUC6273_STATUS_TE_DONE = 0x0020;
constexpr uint16_t HUC6273_STATUS_PE_DONE = 0x0040;
constexpr uint16_t HUC6273_STATUS_LIST_DONE = 0x0080;
constexpr uint16_t HUC6273_STATUS_SPRITES_DONE = 0x0100;
constexpr uint16_t HUC6273_STATUS_MATRIX_DONE = 0x0200;
constexpr uint16_t HUC6273_STATUS_READ_BACK = 0x0400;
constexpr uint16_t HUC6273_STATUS_FRAME_START = 0x2802;
constexpr uint16_t HUC6273_STATUS_TIMED_BITS = 0x07E0;  // the six bits with a timed queue

// The status bit each timed queue carries, in queueing order.
constexpr uint16_t HUC6273_TIMED_QUEUE_BITS[HUC6273_TIMED_QUEUES] = {0x0020, 0x0040, 0x0200,
                                                                     0x0400, 0x0100, 0x0080};

struct Huc6273State {
  // Registers.
  uint16_t FIFOControl;
  uint16_t CMTBankSelect;
  uint16_t CMTStartAddress;
  uint16_t CMTByteCount;
  uint16_t InterruptMask;
  uint16_t InterruptStatus;
  uint16_t ReadBack;
  uint16_t HorizontalTiming;
  uint16_t VerticalTiming;
  uint16_t SCTAddress;
  uint16_t SpriteControl;
  uint16_t CDResult[2];
  uint16_t SPWindowX[2];
  uint16_t SPWindowY[2];
  uint16_t MiscStatus;
  uint16_t ErrorStatus;
  uint16_t DisplayControl;
  uint16_t StatusControl;
  uint16_t RasterHit;
  uint16_t TECodeControl;
  uint16_t TEAddressControl;
  uint16_t PixelEngineTest;
  uint16_t MemoryTest;
  uint16_t Results[16];

  // Register files and small memories.
  uint16_t TE[256];
  uint16_t PE[16];
  uint16_t LUT[256];
  int16_t MatrixSrc4[16];
  int16_t MatrixDst4[16];
  bool ObjectMatrixValid;

  // Large memories.
  uint16_t CommandTextureMem[HUC6273_BANK_WORDS];
  uint32_t FrameBuffer[3][HUC6273_PIXELS];
  uint8_t FrameValid[3][HUC6273_PIXELS];
  int32_t ZBuffer[HUC6273_PIXELS];
  uint16_t Texture[HUC6273_BANKS][HUC6273_BANK_WORDS];
  uint8_t TextureValid[HUC6273_BANKS][HUC6273_BANK_WORDS];
  uint16_t TextureUnpacked[HUC6273_BANKS][HUC6273_BANK_WORDS];
  uint8_t TextureUnpackedValid[HUC6273_BANKS][HUC6273_BANK_WORDS];
  uint32_t FrontBuffer;
  uint32_t DrawBuffer;
  uint32_t PendingBuffer;

  // Swap, lock and timing.
  bool SwapPending;
  bool SwapPendingVsync;
  bool PEStalled;
  uint16_t HeldPEBits;
  uint64_t TimeBase;
  uint32_t TimeNowTS;
  uint64_t TEFree;
  uint64_t PEFree;
  uint64_t SPFree;
  uint64_t SwapReadyTime;
  uint64_t TimedQ[HUC6273_TIMED_QUEUES][HUC6273_TIMED_QUEUE_ENTRIES];
  uint32_t TimedHead[HUC6273_TIMED_QUEUES];
  uint32_t TimedCount[HUC6273_TIMED_QUEUES];
  uint64_t FifoQStart[HUC6273_FIFO_RECORDS];
  uint64_t FifoQEnd[HUC6273_FIFO_RECORDS];
  uint32_t FifoQWords[HUC6273_FIFO_RECORDS];
  uint32_t FifoQHead;
  uint32_t FifoQCount;
  bool PELockedUntilFrame;
  uint32_t PELockFramesRemaining;
  bool DeferredPEReadPending;
  uint8_t DeferredPEReadReg;

  // Command intake.
  uint32_t PendingFIFOCount;
  uint16_t PendingFIFOData[HUC6273_PENDING_FIFO_WORDS];

  // Not saved: execution bookkeeping and the sprite replay.
  bool CommandActive;
  uint16_t PendingStatusBits;
  uint64_t VertexCount;
  uint64_t SlowPixelCount;
  uint64_t FastPixelCount;
  bool huc6273_sprite_pass_armed;
  bool huc6273_sprite_pass_running;
  uint16_t huc6273_last_sprite_control;
  uint16_t huc6273_last_sct_address;
};

extern Huc6273State huc;

// lrintf for a value already known to lie in the 32-bit range: to nearest, ties to even. On x86
// the SSE conversion does this in the default rounding mode without a library call.
inline int32_t huc6273_lrintf(float x) {
#if defined(__SSE__)
  return _mm_cvtss_si32(_mm_set_ss(x));
#else
  return int32_t(lrintf(x));
#endif
}

// lrintf of x held to lo … hi first, so that no value (NaN included, which gives lo) is out of
// range.
inline int32_t huc6273_round_clamped(float x, int32_t lo, int32_t hi) {
  if (!(x >= float(lo))) return lo;
  if (!(x < float(hi))) return hi;  // float(hi) may lie above hi
  return huc6273_lrintf(x);
}

// floorf of x as an integer; values beyond the 32-bit range are held to it, NaN counts as 0.
inline int32_t huc6273_floor_to_int(float x) {
  if (x != x) return 0;
  if (x < -2147483648.0f) return INT32_MIN;
  if (x >= 2147483648.0f) return INT32_MAX;
  const int32_t i = int32_t(x);  // toward zero
  return float(i) > x ? i - 1 : i;
}

// A drawing rectangle on the 256 x 240 screen from four 9-bit register edges: each pair is used
// only when it is in order, and is held to the screen; otherwise that axis spans the screen.
struct Huc6273Rect {
  int32_t left, right, top, bottom;
};
inline Huc6273Rect huc6273_screen_rect(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom) {
  Huc6273Rect r{0, 255, 0, 239};
  left &= 0x1FF, right &= 0x1FF, top &= 0x1FF, bottom &= 0x1FF;
  if (left < right) {
    r.left = int32_t(left < 255 ? left : 255);
    r.right = int32_t(right < 255 ? right : 255);
  }
  if (top < bottom) {
    r.top = int32_t(top < 239 ? top : 239);
    r.bottom = int32_t(bottom < 239 ? bottom : 239);
  }
  return r;
}

inline uint64_t huc6273_now() { return huc.TimeBase + huc.TimeNowTS; }
inline uint32_t *huc6273_draw_pixels() { return huc.FrameBuffer[huc.DrawBuffer]; }
inline uint8_t *huc6273_draw_valid() { return huc.FrameValid[huc.DrawBuffer]; }

// State (huc6273_state.cpp).
void huc6273_soft_reset();
void huc6273_clear_frame_buffers();
void huc6273_clear_z_buffer();

// Intake (huc6273_intake.cpp).
void huc6273_fifo_push(uint16_t value);
void huc6273_run_command_list();

// Timing model and status (huc6273_timing.cpp).
void huc6273_queue_status_bits(uint16_t bits, uint64_t due, uint64_t now);
void huc6273_pop_due_bits(uint64_t now);
uint32_t huc6273_fifo_free_words(uint64_t now);
// The counters sampled when the packet began, for the engine-time charges.
struct Huc6273PacketStart {
  uint64_t now;
  uint64_t vertices;
  uint64_t slow_pixels;
  uint64_t fast_pixels;
};
void huc6273_finish_command(uint32_t opcode, uint32_t sub, uint32_t length, uint16_t first_operand,
                            const Huc6273PacketStart &start);
void huc6273_fifo_sync();
void huc6273_list_done();
void huc6273_start_sprite_pass(uint16_t value);
uint16_t huc6273_read_interrupt_status();
uint16_t huc6273_read_misc_status();

// Decoder (huc6273_decoder.cpp).
void huc6273_execute_command(const uint16_t *words, uint32_t count);

// Sprite engine (huc6273_sprites.cpp).
void huc6273_run_sprites(uint16_t sct_address, uint16_t sprite_control);

// Diagnostic log (huc6273_log.cpp). The log is read from the environment on first use.
bool huc6273_log_enabled();
void huc6273_log_printf(FILE *stream, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
FILE *huc6273_log_stream();
void huc6273_log_frame();
void huc6273_log_packet(const uint16_t *words, uint32_t count);
int32_t huc6273_log_parse_bound(const char *text, int32_t fallback);
