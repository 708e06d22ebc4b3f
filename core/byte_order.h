// Reading and writing little- and big-endian integers in byte buffers, whatever the host's order.
#pragma once

#include <cstdint>

// Values are assembled and split a byte at a time with shifts, so a pointer needs no alignment.
// Lengths aren't checked: the caller must provide as many bytes as the name's bit width covers.
inline uint16_t read_le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t read_le32(const uint8_t *p) {
  // Each byte is widened before its shift; as a promoted int, 0x80 << 24 would not fit.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t read_be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t read_be24(const uint8_t *p) {
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}
inline uint32_t read_be32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
// Bytes 0-1 become bits 47-32, bytes 2-5 the low 32.
inline uint64_t read_be48(const uint8_t *p) { return uint64_t(read_be16(p)) << 32 | read_be32(p + 2); }
inline uint64_t read_be64(const uint8_t *p) { return uint64_t(read_be32(p)) << 32 | read_be32(p + 4); }

inline void write_le16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void write_le32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
inline void write_be16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void write_be24(uint8_t *p, uint32_t v) {
  // Bits 31-24 of v are dropped: 0x12345678 is stored as 34 56 78.
  p[0] = uint8_t(v >> 16);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v);
}
inline void write_be48(uint8_t *p, uint64_t v) {
  // The shift runs 40, 32, ... 0, so bits 63-48 are dropped.
  for (int i = 0; i < 6; i++) p[i] = uint8_t(v >> (40 - 8 * i));
}
