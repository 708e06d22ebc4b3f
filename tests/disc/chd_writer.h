// A small writer of CHD files for the tests: version 5 with an uncompressed map, and versions 3
// and 4 with their 16-byte map entries (deflated, stored, "mini" and self-referencing hunks).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace chd_writer {

using Bytes = std::vector<uint8_t>;

// One entry to be written. The data is stored as given, and its size must fit in 24 bits because
// the flags share its 32-bit word.
struct Metadata {
  uint32_t tag;
  Bytes data;
};

// Packs four characters with the first in the top byte, so "CHT2" gives 0x43485432. The casts to
// uint8_t stop a character above 7F from being sign-extended over the others. The string needs at
// least four characters.
inline uint32_t tag(const char *t) {
  return (uint32_t)(uint8_t)t[0] << 24 | (uint32_t)(uint8_t)t[1] << 16 | (uint32_t)(uint8_t)t[2] << 8 |
         (uint8_t)t[3];
}

// The ending zero is part of the data and of its length: "first" is stored as 6 bytes.
inline Metadata text_metadata(const char *t, const std::string &text) {
  Bytes d(text.begin(), text.end());
  d.push_back(0);
  return {tag(t), d};
}

// Overwrites bytes in big-endian order, so 124 in 4 bytes becomes 00 00 00 7C. It never grows the
// vector; the room must be there already.
inline void put(Bytes *b, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) (*b)[at + i] = (uint8_t)(v >> (8 * (bytes - 1 - i)));
}

// Writes the entries as a linked list at the end of the file and points the header field to the
// first. With no entries the field stays 0, which means no metadata.
inline void append_metadata(Bytes *file, size_t metaoffset_field, const std::vector<Metadata> &meta) {
  if (meta.empty()) return;
  put(file, metaoffset_field, file->size(), 8);
  for (size_t i = 0; i < meta.size(); i++) {
    size_t at = file->size();
    file->resize(at + 16);
    put(file, at, meta[i].tag, 4);
    put(file, at + 4, 0x01000000u | (uint32_t)meta[i].data.size(), 4);
    file->insert(file->end(), meta[i].data.begin(), meta[i].data.end());
    // The link is filled in after the data, when the next entry's position is known. The last
    // entry gets 0 to end the list.
    put(file, at + 8, i + 1 < meta.size() ? file->size() : 0, 8);
  }
}

// Version 5, no compression: the map holds each hunk's offset in hunk units.
inline Bytes v5_uncompressed(const std::vector<Bytes> &hunks, uint32_t hunk_bytes, uint32_t unit_bytes,
                             const std::vector<Metadata> &meta) {
  // Fields not set below stay zero, which means no codecs and no parent.
  Bytes f(124, 0);
  memcpy(f.data(), "MComprHD", 8);
  put(&f, 8, 124, 4);
  put(&f, 12, 5, 4);
  put(&f, 32, (uint64_t)hunks.size() * hunk_bytes, 8);
  put(&f, 40, 124, 8);
  put(&f, 56, hunk_bytes, 4);
  put(&f, 60, unit_bytes, 4);
  f.resize(124 + 4 * hunks.size());
  append_metadata(&f, 48, meta);
  // Hunks must start at a multiple of their size, since the map counts in hunks. Two 2448-byte
  // hunks without metadata end the map at 132, which is padded to 2448, so the first hunk gets
  // number 1.
  f.resize((f.size() + hunk_bytes - 1) / hunk_bytes * hunk_bytes);
  for (size_t h = 0; h < hunks.size(); h++) {
    put(&f, 124 + 4 * h, f.size() / hunk_bytes, 4);
    Bytes hunk = hunks[h];
    hunk.resize(hunk_bytes);
    f.insert(f.end(), hunk.begin(), hunk.end());
  }
  return f;
}

// The values go unchanged into the type byte of the map entry, so they are fixed by the format.
enum V34Kind { V34_DEFLATE = 1, V34_STORED = 2, V34_MINI = 3, V34_SELF = 4 };

inline Bytes raw_deflate(const Bytes &in) {
  z_stream z = {};
  // The negative window size asks for a bare deflate stream, without zlib header or checksum. The
  // output buffer is sized by deflateBound, so a single call with Z_FINISH is enough.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, in.size()) + 16);
  z.next_in = const_cast<uint8_t *>(in.data());
  z.avail_in = (uInt)in.size();
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Versions 3 and 4. kinds[h] says how hunk h is stored; a SELF hunk repeats self_of[h].
inline Bytes v34(int version, const std::vector<Bytes> &hunks, const std::vector<V34Kind> &kinds,
                 const std::vector<uint32_t> &self_of, uint32_t hunk_bytes, const std::vector<Metadata> &meta,
                 uint32_t compression = 1) {
  uint32_t header = version == 3 ? 120 : 108;
  Bytes f(header, 0);
  memcpy(f.data(), "MComprHD", 8);
  put(&f, 8, header, 4);
  put(&f, 12, (uint64_t)version, 4);
  put(&f, 20, compression, 4);
  put(&f, 24, hunks.size(), 4);
  put(&f, 28, (uint64_t)hunks.size() * hunk_bytes, 8);
  put(&f, version == 3 ? 76 : 44, hunk_bytes, 4);
  f.resize(header + 16 * hunks.size());
  append_metadata(&f, 36, meta);
  for (size_t h = 0; h < hunks.size(); h++) {
    Bytes hunk = hunks[h];
    hunk.resize(hunk_bytes);
    size_t e = header + 16 * h;
    // The CRC covers the padded, uncompressed hunk, however it is stored.
    uint32_t crc = (uint32_t)crc32(0, hunk.data(), hunk_bytes);
    uint64_t offset = f.size();
    uint32_t length = hunk_bytes;
    switch (kinds[h]) {
      case V34_DEFLATE: {
        Bytes z = raw_deflate(hunk);
        length = (uint32_t)z.size();
        f.insert(f.end(), z.begin(), z.end());
        break;
      }
      case V34_STORED:
        f.insert(f.end(), hunk.begin(), hunk.end());
        break;
      case V34_MINI:
        offset = 0;
        // Packs the first 8 bytes into the offset field, first byte on top; the reader repeats
        // them to fill the hunk.
        for (int i = 0; i < 8; i++) offset = offset << 8 | hunk[i];
        length = 0;
        break;
      case V34_SELF:
        offset = self_of[h];
        length = 0;
        break;
    }
    put(&f, e, offset, 8);
    put(&f, e + 8, crc, 4);
    // The length has 24 bits, split over two fields: 9792 is 0x2640 in the low one and 0 in the
    // high one.
    put(&f, e + 12, length & 0xFFFF, 2);
    f[e + 14] = (uint8_t)(length >> 16);
    f[e + 15] = (uint8_t)kinds[h];
  }
  return f;
}

}  // namespace chd_writer
