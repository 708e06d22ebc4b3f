// The bit reader and the canonical Huffman decoder that CHD v5 uses for its compressed map.
#include "disc/chd/chd_huffman.h"

#include <cstring>

void chd_bits_init(ChdBitReader *reader, const uint8_t *data, size_t length) {
  reader->data = data;
  reader->length = length;
  reader->offset = 0;
  reader->buffer = 0;
  reader->bits = 0;
}

uint32_t chd_bits_peek(ChdBitReader *reader, int count) {
  if (count <= 0) return 0;
  while (reader->bits <= 56) {
    uint64_t byte = reader->offset < reader->length ? reader->data[reader->offset] : 0;
    reader->buffer |= byte << (56 - reader->bits);
    reader->offset++;
    reader->bits += 8;
  }
  return (uint32_t)(reader->buffer >> (64 - count));
}

void chd_bits_remove(ChdBitReader *reader, int count) {
  reader->buffer <<= count;
  reader->bits -= count;
}

uint32_t chd_bits_read(ChdBitReader *reader, int count) {
  uint32_t v = chd_bits_peek(reader, count);
  chd_bits_remove(reader, count);
  return v;
}

bool chd_bits_overflowed(const ChdBitReader *reader) {
  return reader->offset - (size_t)(reader->bits / 8) > reader->length;
}

bool chd_huffman_import_rle(ChdHuffman *huffman, ChdBitReader *reader) {
  // Four bits per length for codes of up to 8 bits; a length of 1 is an escape: 1 again means
  // a real 1, anything else is a length repeated (next field + 3) times.
  const int field_bits = 4;
  int code = 0;
  while (code < CHD_HUFFMAN_CODES) {
    uint32_t length = chd_bits_read(reader, field_bits);
    if (length != 1) {
      huffman->code_bits[code++] = (uint8_t)length;
      continue;
    }
    length = chd_bits_read(reader, field_bits);
    if (length == 1) {
      huffman->code_bits[code++] = 1;
      continue;
    }
    uint32_t repeat = chd_bits_read(reader, field_bits) + 3;
    if (code + repeat > CHD_HUFFMAN_CODES) return false;
    while (repeat--) huffman->code_bits[code++] = (uint8_t)length;
  }
  if (chd_bits_overflowed(reader)) return false;

  // Canonical codes: the longest codes take the lowest numbers.
  uint32_t histogram[33] = {};
  for (int c = 0; c < CHD_HUFFMAN_CODES; c++) {
    if (huffman->code_bits[c] > CHD_HUFFMAN_MAX_BITS) return false;
    histogram[huffman->code_bits[c]]++;
  }
  uint32_t start = 0;
  for (int length = 32; length > 0; length--) {
    uint32_t next = (start + histogram[length]) >> 1;
    if (length != 1 && next * 2 != start + histogram[length]) return false;
    histogram[length] = start;
    start = next;
  }
  memset(huffman->lookup, 0, sizeof huffman->lookup);
  for (int c = 0; c < CHD_HUFFMAN_CODES; c++) {
    int length = huffman->code_bits[c];
    if (!length) continue;
    uint32_t bits = histogram[length]++;
    int shift = CHD_HUFFMAN_MAX_BITS - length;
    uint32_t first = bits << shift, end = (bits + 1) << shift;
    if (end > (1u << CHD_HUFFMAN_MAX_BITS)) return false;  // more codes than the length allows
    for (uint32_t i = first; i < end; i++) huffman->lookup[i] = (uint16_t)(c << 5 | length);
  }
  return true;
}

uint32_t chd_huffman_decode(const ChdHuffman *huffman, ChdBitReader *reader) {
  uint16_t entry = huffman->lookup[chd_bits_peek(reader, CHD_HUFFMAN_MAX_BITS)];
  chd_bits_remove(reader, entry & 0x1F);
  return entry >> 5;
}
