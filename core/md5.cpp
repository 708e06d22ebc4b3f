// MD5 message digest (RFC 1321), used to identify BIOS images and games.
#include "core/md5.h"
#include "core/byte_order.h"

#include <cstring>

// Turns a byte stream of any length into a 16-byte digest, all progress living in the caller's
// context. A message needs md5_init first, then updates in message order, then md5_finish. The
// updates gather input into 64-byte blocks, and md5_transform folds each full block into the four
// state words. md5_finish sends its padding through the same update path and then zeroes the
// context, so another message needs md5_init again.
static uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Per-step additive constants, floor(abs(sin(i + 1)) * 2^32), and shift amounts.
static const uint32_t MD5_T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// One row per round, one column per step modulo 4: step 17 is round 1, column 1, a shift of 9.
static const int MD5_S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

static void md5_transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; i++) x[i] = read_le32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; i++) {
    int round = i / 16;
    uint32_t f;
    int k;
    // Each round reads all 16 words once in its own order; round 1 starts with words 1, 6, 11.
    switch (round) {
      case 0: f = (b & c) | (~b & d); k = i; break;
      case 1: f = (b & d) | (c & ~d); k = (5 * i + 1) & 15; break;
      case 2: f = b ^ c ^ d; k = (3 * i + 5) & 15; break;
      default: f = c ^ (b | ~d); k = (7 * i) & 15; break;
    }
    uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + x[k] + MD5_T[i], MD5_S[round][i & 3]);
    a = t;
  }
  // Adding to the old state, not replacing it, chains this block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void md5_init(Md5Context *ctx) {
  ctx->count[0] = ctx->count[1] = 0;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  std::memset(ctx->buffer, 0, sizeof ctx->buffer);
}

// With 10 bytes buffered and 150 arriving, 54 complete the buffer, 64 are hashed straight from the
// input and the last 32 are buffered.
void md5_update(Md5Context *ctx, const void *data, size_t length) {
  const uint8_t *input = static_cast<const uint8_t *>(data);
  size_t index = (ctx->count[0] >> 3) & 63;
  // The two count words are joined so that a carry out of the low one reaches the high one.
  uint64_t bits = (static_cast<uint64_t>(ctx->count[1]) << 32 | ctx->count[0]) +
                  (static_cast<uint64_t>(length) << 3);
  ctx->count[0] = static_cast<uint32_t>(bits);
  ctx->count[1] = static_cast<uint32_t>(bits >> 32);
  size_t part = 64 - index;
  size_t i = 0;
  if (length >= part) {
    std::memcpy(ctx->buffer + index, input, part);
    md5_transform(ctx->state, ctx->buffer);
    for (i = part; i + 63 < length; i += 64) md5_transform(ctx->state, input + i);
    index = 0;
  }
  if (length > i) std::memcpy(ctx->buffer + index, input + i, length - i);
}

void md5_update_nonempty(Md5Context *ctx, const void *data, size_t length) {
  if (length) md5_update(ctx, data, length);
}

void md5_update_u32(Md5Context *ctx, uint32_t value) {
  uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                      static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  md5_update(ctx, bytes, 4);
}

void md5_finish(Md5Context *ctx, uint8_t digest[16]) {
  uint8_t length_bytes[8];
  // The length is saved before padding, because the updates below advance the count.
  for (int i = 0; i < 4; i++) {
    length_bytes[i] = static_cast<uint8_t>(ctx->count[0] >> (8 * i));
    length_bytes[4 + i] = static_cast<uint8_t>(ctx->count[1] >> (8 * i));
  }
  static const uint8_t padding[64] = {0x80};
  size_t index = (ctx->count[0] >> 3) & 63;
  // Pads by 1 to 64 bytes so that 8 remain in the block for the length: index 55 gives 1, index 56
  // gives 64.
  size_t pad = index < 56 ? 56 - index : 120 - index;
  md5_update(ctx, padding, pad);
  md5_update(ctx, length_bytes, 8);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) digest[4 * i + j] = static_cast<uint8_t>(ctx->state[i] >> (8 * j));
  std::memset(ctx, 0, sizeof *ctx);
}

void md5_to_hex(const uint8_t digest[16], char hex[33]) {
  static const char DIGITS[] = "0123456789abcdef";
  for (int i = 0; i < 16; i++) {
    hex[2 * i] = DIGITS[digest[i] >> 4];
    hex[2 * i + 1] = DIGITS[digest[i] & 15];
  }
  hex[32] = 0;
}
