// RAINBOW internals shared by its register and stream side, its YUV block decoder and its error
// concealment.
#pragma once

#include <cstdint>

constexpr int RAINBOW_BLOCK_LINES = 16;
constexpr int RAINBOW_LINE_PIXELS = 256;
constexpr int RAINBOW_BLOCK_PIXELS = RAINBOW_BLOCK_LINES * RAINBOW_LINE_PIXELS;  // 4,096
constexpr uint32_t RAINBOW_BUFFER_BYTES = 32768;
constexpr uint32_t RAINBOW_PALETTE_BLOCK_BYTES = 8192;  // what a palette block may write
constexpr uint32_t RAINBOW_YUV_BLOCK_BYTES = RAINBOW_BLOCK_PIXELS * 4;
constexpr int RAINBOW_MACROBLOCKS = 16;
constexpr int RAINBOW_HISTORY_SLOTS = 15;

// DecodeFormat values.
constexpr int32_t RAINBOW_FORMAT_NONE = -1;
constexpr int32_t RAINBOW_FORMAT_PALETTE = 0;
constexpr int32_t RAINBOW_FORMAT_YUV = 1;

struct RainbowState {
  // Registers and buffers, saved in "RBOW".
  uint16_t HScroll;  // 9 bits
  uint16_t Control;  // bit 0 decoding enabled, bit 1 horizontal wrap
  uint16_t NullRunY, NullRunU, NullRunV;
  uint16_t HSync;    // stored only
  int32_t DecodeFormat[2];
  uint32_t DecodeBufferWhichRead;  // 0 or 1: the buffer the raster output reads
  uint32_t RasterReadPos;          // 0-15
  uint8_t *DecodeBuffer[2];        // RAINBOW_BUFFER_BYTES each, allocated at power-on

  // Not saved.
  uint32_t null_run_color;  // derived from the three NullRun registers
  bool scan_failed;         // the rest of the transfer yields blank blocks
  int32_t block_index;      // block of the transfer, modulo 15
  bool chroma_interpolation;
  bool disabled_reported;   // the "decode when disabled" line was printed for this transfer

  // YUV decoding: quantisation tables in natural order and the bit reader.
  uint32_t quant_luma_base[64], quant_chroma_base[64];
  uint32_t quant_luma[64], quant_chroma[64];
  uint32_t bit_buffer, bit_count;
  uint32_t zero_bits;  // zero bits appended after the segment's end, in all
  int32_t segment_left;
  int32_t decode_errors;

  // The picture history: one clean YUV block per block position.
  uint8_t *history;  // RAINBOW_HISTORY_SLOTS x RAINBOW_YUV_BLOCK_BYTES, allocated at power-on
  bool history_valid[RAINBOW_HISTORY_SLOTS];
};
extern RainbowState rainbow;

inline uint32_t *rainbow_yuv_block(uint32_t buffer) {
  return reinterpret_cast<uint32_t *>(rainbow.DecodeBuffer[buffer & 1]);
}

// The YUV block decoder (segment kinds 0xF8 and 0xFF) into buffer w; payload_bytes of the
// segment follow in the stream. Builds its Huffman tables once (power-on).
void rainbow_yuv_build_tables();
void rainbow_yuv_clear_tables();
void rainbow_decode_yuv_block(uint32_t w, bool with_tables, int32_t payload_bytes, bool skip);
// The fixed-point inverse DCT, in place on 64 coefficients in natural order (four times the
// transform's samples).
void rainbow_idct8x8(int32_t *coefficients);
// The same on the decoder's 16-bit coefficients, with the samples clamped to 16 bits (samples may
// be coefficients).
void rainbow_idct8x8_samples(const int16_t *coefficients, int16_t *samples);
// Fills macroblock m (16 x 16 pixels) of a YUV block with one value.
void rainbow_fill_macroblock(uint32_t *block, int m, uint32_t value);

// Error concealment of a freshly decoded YUV block in buffer w, at history slot block_index.
void rainbow_conceal_block(uint32_t w);
void rainbow_history_clear();
// Each macroblock's mean jump between horizontal neighbours: of Y per pixel pair into act_y, of
// U and V together into act_uv (16 values each).
void rainbow_activity(const uint32_t *block, uint32_t *act_y, uint32_t *act_uv);
