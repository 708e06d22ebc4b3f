// The bit reader and the canonical Huffman decoder that CHD v5 uses for its compressed map.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads bits most significant first; past the end it yields zero bits and notes the overrun.
struct ChdBitReader {
  const uint8_t *data;
  size_t length;
  size_t offset;     // next byte to load
  uint64_t buffer;   // loaded bits, left-aligned
  int bits;          // how many bits the buffer holds
};

void chd_bits_init(ChdBitReader *reader, const uint8_t *data, size_t length);
uint32_t chd_bits_peek(ChdBitReader *reader, int count);  // count 0-32
void chd_bits_remove(ChdBitReader *reader, int count);
uint32_t chd_bits_read(ChdBitReader *reader, int count);
bool chd_bits_overflowed(const ChdBitReader *reader);

// Up to 16 codes of at most 8 bits: the map's hunk types.
constexpr int CHD_HUFFMAN_CODES = 16;
constexpr int CHD_HUFFMAN_MAX_BITS = 8;

struct ChdHuffman {
  uint8_t code_bits[CHD_HUFFMAN_CODES];
  uint16_t lookup[1 << CHD_HUFFMAN_MAX_BITS];  // code << 5 | length
};

// Reads the run-length coded code lengths and builds the lookup table; false for a table that
// is not a valid canonical code.
bool chd_huffman_import_rle(ChdHuffman *huffman, ChdBitReader *reader);
uint32_t chd_huffman_decode(const ChdHuffman *huffman, ChdBitReader *reader);
