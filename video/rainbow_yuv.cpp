// RAINBOW YUV blocks: quantisation tables and scale codes, the segment's bit reader, the four
// Huffman codes as lookup tables, DC and AC coefficient decoding, macroblock skipping, the
// fixed-point inverse DCT and the storing of 16 macroblocks of 4:2:0 YUV into a block buffer.
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "video/king.h"
#include "video/rainbow.h"
#include "video/rainbow_internal.h"

namespace {

// A lookup entry: the symbol and the code's length in bits.
struct Code {
  uint8_t symbol;  // DC: the size or a special symbol; AC: R << 4 | S
  uint8_t bits;
};

constexpr int LUMA_DC_BITS = 9, CHROMA_DC_BITS = 8, AC_BITS = 12;
constexpr uint8_t LUMA_DC_SKIP = 15;
constexpr uint8_t LUMA_DC_SCALE_FIRST = 16;
constexpr uint8_t AC_END_OF_BLOCK = 0x00;  // 0/0
constexpr uint8_t AC_SIXTEEN_ZEROS = 0x10;  // 1/0

Code luma_dc_table[1 << LUMA_DC_BITS];
Code chroma_dc_table[1 << CHROMA_DC_BITS];
Code luma_ac_table[1 << AC_BITS];
Code chroma_ac_table[1 << AC_BITS];
bool tables_built = false;

// Code strings, first bit first.
struct CodeText {
  const char *bits;
  uint8_t symbol;
};

constexpr CodeText LUMA_DC_CODES[] = {
    {"000", 0}, {"001", 2}, {"010", 3}, {"011", 4}, {"100", 5}, {"101", 6}, {"110", 7},
    {"1110", 1}, {"111100", 8}, {"1111010", 9}, {"1111011", LUMA_DC_SKIP},
};
constexpr CodeText CHROMA_DC_CODES[] = {
    {"00", 0}, {"01", 1}, {"10", 2}, {"110", 3}, {"1110", 4}, {"11110", 5},
    {"111110", 6}, {"1111110", 7}, {"11111110", 8}, {"11111111", 9},
};
constexpr CodeText LUMA_AC_SHORT[18] = {
    {"00", 0x01}, {"01", 0x02}, {"100", 0x03}, {"1010", 0x04}, {"1011", 0x11}, {"11000", 0x05},
    {"11001", 0x12}, {"11010", 0x21}, {"110110", 0x06}, {"110111", 0x31}, {"111000", 0x41},
    {"111001", 0x51}, {"1110100", 0x13}, {"1110101", 0x22}, {"1110110", 0x61},
    {"111011100", 0x07}, {"111011101", 0x71}, {"11111", AC_END_OF_BLOCK},
};
constexpr CodeText CHROMA_AC_SHORT[18] = {
    {"00", 0x01}, {"01", 0x02}, {"100", 0x11}, {"1010", 0x03}, {"1011", 0x21}, {"11000", 0x04},
    {"11001", 0x12}, {"11010", 0x31}, {"11011", 0x41}, {"111000", 0x51}, {"1110010", 0x05},
    {"1110011", 0x13}, {"1110100", 0x22}, {"1110101", 0x61}, {"1110110", 0x71},
    {"111011100", 0x32}, {"111011101", 0x81}, {"11111", AC_END_OF_BLOCK},
};
constexpr uint32_t AC_LONG_11_FIRST = 0b11101111000;   // + R: R/9
constexpr uint32_t AC_LONG_12_FIRST = 0b111100010000;  // + j: the j-th remaining R/S, then 1/0

// Standard zig-zag scan: position k to natural index 8 * row + column.
constexpr uint8_t ZIGZAG[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

}  // namespace

// ---- Tables ----

// Every table index whose leading bits are the code maps to it.
static void rainbow_add_code(Code *table, int table_bits, uint32_t code, int length, uint8_t symbol) {
  const uint32_t first = code << (table_bits - length), count = 1u << (table_bits - length);
  for (uint32_t i = 0; i < count; i++) table[first + i] = Code{symbol, uint8_t(length)};
}

static void rainbow_add_text(Code *table, int table_bits, const CodeText &c) {
  uint32_t code = 0;
  int length = 0;
  for (const char *p = c.bits; *p; p++, length++) code = code << 1 | uint32_t(*p == '1');
  rainbow_add_code(table, table_bits, code, length, c.symbol);
}

static void rainbow_build_ac(Code *table, const CodeText (&short_codes)[18]) {
  for (const CodeText &c : short_codes) rainbow_add_text(table, AC_BITS, c);
  for (uint32_t r = 0; r < 16; r++) rainbow_add_code(table, AC_BITS, AC_LONG_11_FIRST + r, 11, uint8_t(r << 4 | 9));
  uint32_t j = 0;
  for (uint32_t symbol = 0; symbol < 256; symbol++) {
    const uint32_t s = symbol & 0xF;
    if (s < 1 || s > 8) continue;
    bool is_short = false;
    for (const CodeText &c : short_codes) is_short = is_short || c.symbol == symbol;
    if (is_short) continue;
    rainbow_add_code(table, AC_BITS, AC_LONG_12_FIRST + j++, 12, uint8_t(symbol));
  }
  rainbow_add_code(table, AC_BITS, AC_LONG_12_FIRST + j, 12, AC_SIXTEEN_ZEROS);
}

void rainbow_yuv_build_tables() {
  if (tables_built) return;
  for (const CodeText &c : LUMA_DC_CODES) rainbow_add_text(luma_dc_table, LUMA_DC_BITS, c);
  for (uint32_t n = 0; n < 16; n++) rainbow_add_code(luma_dc_table, LUMA_DC_BITS, 0b11111u << 4 | n, 9, uint8_t(LUMA_DC_SCALE_FIRST + n));
  for (const CodeText &c : CHROMA_DC_CODES) rainbow_add_text(chroma_dc_table, CHROMA_DC_BITS, c);
  rainbow_build_ac(luma_ac_table, LUMA_AC_SHORT);
  rainbow_build_ac(chroma_ac_table, CHROMA_AC_SHORT);
  tables_built = true;
}

void rainbow_yuv_clear_tables() {
  std::memset(rainbow.quant_luma_base, 0, sizeof rainbow.quant_luma_base);
  std::memset(rainbow.quant_chroma_base, 0, sizeof rainbow.quant_chroma_base);
  std::memset(rainbow.quant_luma, 0, sizeof rainbow.quant_luma);
  std::memset(rainbow.quant_chroma, 0, sizeof rainbow.quant_chroma);
}

// ---- Bit reader ----

// Whole bytes until n bits are there: segment bytes (a 0xFF drops the byte after it, unless it is
// the segment's last), then zeros, each counted as a decode error when count_errors is set. The
// zeros come after every segment bit, so the segment bits still unread are the buffered bits
// beyond the zero bits appended (rainbow_valid_bits).
static inline void rainbow_need_bits(uint32_t n, bool count_errors = true) {
  RainbowState &r = rainbow;
  while (r.bit_count < n) {
    r.bit_buffer <<= 8;
    if (r.segment_left > 0) {
      const uint8_t b = king_rainbow_fetch();
      r.segment_left -= 1;
      if (b == 0xFF && r.segment_left > 0) {
        king_rainbow_fetch();
        r.segment_left -= 1;
      }
      r.bit_buffer |= b;
    } else {
      r.zero_bits += 8;
      if (count_errors && r.decode_errors < INT32_MAX) r.decode_errors += 1;
    }
    r.bit_count += 8;
  }
}

static inline uint32_t rainbow_peek_bits(uint32_t n) {
  rainbow_need_bits(n);
  return (rainbow.bit_buffer >> (rainbow.bit_count - n)) & ((1u << n) - 1);
}

static inline void rainbow_skip_bits(uint32_t k) { rainbow.bit_count -= k; }

static inline uint32_t rainbow_valid_bits() {
  return rainbow.bit_count > rainbow.zero_bits ? rainbow.bit_count - rainbow.zero_bits : 0;
}

static inline uint32_t rainbow_read_bits(uint32_t k) {
  if (k == 0) return 0;
  const uint32_t v = rainbow_peek_bits(k);
  rainbow_skip_bits(k);
  return v;
}

// A value of size s: s bits, the lower half of the range standing for negative values.
static inline int32_t rainbow_read_value(uint32_t s) {
  if (s == 0) return 0;
  const int32_t v = int32_t(rainbow_read_bits(s));
  return v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
}

static inline Code rainbow_lookup(const Code *table, uint32_t bits) {
  const Code c = table[rainbow_peek_bits(bits)];
  rainbow_skip_bits(c.bits);
  return c;
}

// ---- Symbols ----

static inline uint32_t rainbow_clamp_quant(uint32_t q) { return q == 0 ? 1 : q > 254 ? 254 : q; }

// A scale code rescales both tables from the stream's base tables, for this block and the next.
static void rainbow_apply_scale(uint32_t s) {
  RainbowState &r = rainbow;
  for (int i = 0; i < 64; i++) {
    r.quant_luma[i] = rainbow_clamp_quant((r.quant_luma_base[i] * s) >> 2);
    r.quant_chroma[i] = rainbow_clamp_quant((r.quant_chroma_base[i] * s) >> 2);
  }
  r.quant_chroma[0] = rainbow_clamp_quant(r.quant_chroma_base[0] >> 2);
}

// The luminance DC difference, with the run of macroblocks a skip symbol asks for (else 0).
static int32_t rainbow_decode_luma_dc(int32_t *skip_run) {
  *skip_run = 0;
  for (;;) {
    const Code c = rainbow_lookup(luma_dc_table, LUMA_DC_BITS);
    if (c.symbol >= LUMA_DC_SCALE_FIRST) {
      rainbow_apply_scale(c.symbol - LUMA_DC_SCALE_FIRST);
      continue;
    }
    if (c.symbol == LUMA_DC_SKIP) {
      const Code run = rainbow_lookup(luma_ac_table, AC_BITS);
      rainbow_read_bits(run.symbol & 0xF);
      *skip_run = (run.symbol >> 4) + 1;
      return 0;
    }
    return rainbow_read_value(c.symbol);
  }
}

static int32_t rainbow_decode_chroma_dc() {
  return rainbow_read_value(rainbow_lookup(chroma_dc_table, CHROMA_DC_BITS).symbol);
}

// Products are taken in 16 bits, as the hardware's multiplier gives them, and sign-extended.
static inline int32_t rainbow_dequantise(int32_t v, uint32_t q) { return int16_t(uint16_t(uint32_t(v) * q)); }

// One 8x8 block's coefficients in natural order. A run past coefficient 63 clears the rest of the
// block and ends it; its value bits are still read so that the stream stays in step.
static void rainbow_decode_coefficients(int16_t *block, int32_t dc, const uint32_t *q, const Code *ac) {
  std::memset(block, 0, 64 * sizeof(int16_t));
  block[0] = int16_t(rainbow_dequantise(dc, q[0]));
  uint32_t k = 1;
  while (k <= 63) {
    const Code c = rainbow_lookup(ac, AC_BITS);
    if (c.symbol == AC_END_OF_BLOCK) return;
    if (c.symbol == AC_SIXTEEN_ZEROS) {
      k += 16;
      continue;
    }
    const uint32_t run = c.symbol >> 4, size = c.symbol & 0xF;
    k += run;
    const int32_t v = rainbow_read_value(size);
    if (k > 63) return;
    block[ZIGZAG[k]] = int16_t(rainbow_dequantise(v, q[ZIGZAG[k]]));
    k += 1;
  }
}

// ---- Macroblocks ----

static inline uint32_t clamp_byte(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : uint32_t(v); }

void rainbow_fill_macroblock(uint32_t *block, int m, uint32_t value) {
  for (int r = 0; r < RAINBOW_BLOCK_LINES; r++)
    for (int k = 0; k < 16; k++) block[r * RAINBOW_LINE_PIXELS + 16 * m + k] = value;
}

// The four luminance blocks are top-left, bottom-left, top-right, bottom-right; each chroma sample
// covers two by two pixels.
static void rainbow_store_macroblock_plain(uint32_t *block, int m, const int16_t (*b)[64]) {
  static constexpr int LUMA_OF_QUARTER[2][2] = {{0, 2}, {1, 3}};  // [row >= 8][column >= 8]
  for (int r = 0; r < 16; r++) {
    uint32_t *line = block + r * RAINBOW_LINE_PIXELS + 16 * m;
    for (int k = 0; k < 16; k++) {
      const int16_t *luma = b[LUMA_OF_QUARTER[r >> 3][k >> 3]];
      line[k] = clamp_byte(luma[8 * (r & 7) + (k & 7)] + 128) << 16;
    }
  }
  for (int i = 0; i < 8; i++) {
    for (int j = 0; j < 8; j++) {
      const uint32_t uv = clamp_byte(b[4][8 * i + j] + 128) << 8 | clamp_byte(b[5][8 * i + j] + 128);
      uint32_t *p = block + 2 * i * RAINBOW_LINE_PIXELS + 16 * m + 2 * j;
      p[0] |= uv;
      p[1] |= uv;
      p[RAINBOW_LINE_PIXELS] |= uv;
      p[RAINBOW_LINE_PIXELS + 1] |= uv;
    }
  }
}

#if defined(__SSE2__)
// The same, a chroma row and its two pixel lines at a time: samples + 128 clamped to bytes by a
// saturating add and packuswb, then interleaved into V, U, Y, 0 byte order.
static void rainbow_store_macroblock_vector(uint32_t *block, int m, const int16_t (*b)[64]) {
  const __m128i bias = _mm_set1_epi16(128), zero = _mm_setzero_si128();
  auto bytes = [&](const int16_t *left, const int16_t *right) {
    return _mm_packus_epi16(_mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(left)), bias),
                            _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(right)), bias));
  };
  for (int i = 0; i < 8; i++) {
    const __m128i uv = bytes(b[4] + 8 * i, b[5] + 8 * i);              // U 0-7, V 0-7
    const __m128i vu = _mm_unpacklo_epi8(_mm_srli_si128(uv, 8), uv);   // V | U << 8 per sample
    const __m128i vu_left = _mm_unpacklo_epi16(vu, vu), vu_right = _mm_unpackhi_epi16(vu, vu);
    for (int r = 2 * i; r <= 2 * i + 1; r++) {
      const int quarter = r < 8 ? 0 : 1, row = 8 * (r & 7);
      const __m128i y = bytes(b[quarter] + row, b[quarter + 2] + row);
      const __m128i y_left = _mm_unpacklo_epi8(y, zero), y_right = _mm_unpackhi_epi8(y, zero);
      __m128i *line = reinterpret_cast<__m128i *>(block + r * RAINBOW_LINE_PIXELS + 16 * m);
      _mm_storeu_si128(line + 0, _mm_unpacklo_epi16(vu_left, y_left));
      _mm_storeu_si128(line + 1, _mm_unpackhi_epi16(vu_left, y_left));
      _mm_storeu_si128(line + 2, _mm_unpacklo_epi16(vu_right, y_right));
      _mm_storeu_si128(line + 3, _mm_unpackhi_epi16(vu_right, y_right));
    }
  }
}
#endif

static void rainbow_store_macroblock(uint32_t *block, int m, const int16_t (*b)[64]) {
#if defined(__SSE2__)
  if (rainbow_vector_paths()) {
    rainbow_store_macroblock_vector(block, m, b);
    return;
  }
#endif
  rainbow_store_macroblock_plain(block, m, b);
}

void rainbow_decode_yuv_block(uint32_t w, bool with_tables, int32_t payload_bytes, bool skip) {
  RainbowState &r = rainbow;
  r.DecodeFormat[w] = RAINBOW_FORMAT_YUV;
  if (with_tables) {
    for (int i = 0; i < 64; i++) r.quant_luma_base[i] = r.quant_luma[i] = king_rainbow_fetch();
    for (int i = 0; i < 64; i++) r.quant_chroma_base[i] = r.quant_chroma[i] = king_rainbow_fetch();
    payload_bytes -= 128;
  }
  r.segment_left = payload_bytes;
  r.bit_buffer = r.bit_count = r.zero_bits = 0;
  r.decode_errors = 0;

  uint32_t *block = rainbow_yuv_block(w);
  alignas(16) int16_t coefficients[6][64];
  int32_t predict_y = 0, predict_u = 0, predict_v = 0;
  for (int m = 0; m < RAINBOW_MACROBLOCKS;) {
    int32_t run;
    const int32_t difference = rainbow_decode_luma_dc(&run);
    if (run > 0) {
      for (int s = m; s < m + run && s < RAINBOW_MACROBLOCKS; s++) rainbow_fill_macroblock(block, s, r.null_run_color);
      predict_y = predict_u = predict_v = 0;
      m += run;
      continue;
    }
    predict_y += difference;
    rainbow_decode_coefficients(coefficients[0], predict_y, r.quant_luma, luma_ac_table);
    for (int b = 1; b < 4; b++) {
      int32_t ignored;
      predict_y += rainbow_decode_luma_dc(&ignored);
      rainbow_decode_coefficients(coefficients[b], predict_y, r.quant_luma, luma_ac_table);
    }
    predict_u += rainbow_decode_chroma_dc();
    rainbow_decode_coefficients(coefficients[4], predict_u, r.quant_chroma, chroma_ac_table);
    predict_v += rainbow_decode_chroma_dc();
    rainbow_decode_coefficients(coefficients[5], predict_v, r.quant_chroma, chroma_ac_table);
    if (!skip) {
      for (int16_t *c : coefficients) rainbow_idct8x8_samples(c, c);
      rainbow_store_macroblock(block, m, coefficients);
    }
    m += 1;
  }
  // Scale codes after the last macroblock apply to the next block.
  for (;;) {
    rainbow_need_bits(LUMA_DC_BITS, false);
    if (rainbow_valid_bits() <= 8) break;
    const Code c = luma_dc_table[(r.bit_buffer >> (r.bit_count - LUMA_DC_BITS)) & 0x1FF];
    if (c.symbol < LUMA_DC_SCALE_FIRST) break;
    rainbow_skip_bits(c.bits);
    rainbow_apply_scale(c.symbol - LUMA_DC_SCALE_FIRST);
  }
}
