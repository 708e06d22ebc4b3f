// MD5 message digest (RFC 1321), used to identify BIOS images and games.
#pragma once

#include <cstddef>
#include <cstdint>

struct Md5Context {
  uint32_t count[2];  // message length in bits, low word first
  uint32_t state[4];
  uint8_t buffer[64];
};

void md5_init(Md5Context *ctx);
void md5_update(Md5Context *ctx, const void *data, size_t length);
void md5_update_nonempty(Md5Context *ctx, const void *data, size_t length);
void md5_update_u32(Md5Context *ctx, uint32_t value);  // least significant byte first
void md5_finish(Md5Context *ctx, uint8_t digest[16]);

// Formats a digest as 32 lower-case hex digits and a terminating zero.
void md5_to_hex(const uint8_t digest[16], char hex[33]);
