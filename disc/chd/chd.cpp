// A read-only reader of CHD ("MComprHD") files, versions 3, 4 and 5: header, hunk map,
// metadata list and hunk decompression. Every field of the file is treated as untrusted:
// offsets, lengths and counts are checked against the file size and the hunk size before use.
#include "disc/chd/chd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/byte_order.h"
#include "disc/chd/chd_codec.h"
#include "disc/chd/chd_huffman.h"
#include "disc/disc_file.h"

// Opens a CHD from a path or from memory and serves its hunks and metadata. Both open functions
// fill a zeroed ChdFile and pass it to chd_finish_open, which parses the header first, because the
// map loaders depend on its counts and offsets. Every later access to the file goes through the
// bounds check of chd_read_at. chd_read finds the hunk's map entry, follows references to earlier
// hunks, then copies or decompresses the data and checks its CRC where one is stored. The
// compressed buffer and the codecs belong to the ChdFile, so reads on one file must not overlap.
static constexpr uint32_t V3_HEADER_BYTES = 120;
static constexpr uint32_t V4_HEADER_BYTES = 108;
static constexpr uint32_t V5_HEADER_BYTES = 124;
static constexpr uint32_t V34_MAP_ENTRY_BYTES = 16;
static constexpr uint32_t V5_RAW_MAP_ENTRY_BYTES = 4;
static constexpr uint32_t V5_MAP_ENTRY_BYTES = 12;
static constexpr uint32_t V5_MAP_HEADER_BYTES = 16;
static constexpr uint32_t METADATA_HEADER_BYTES = 16;
static constexpr uint32_t MAX_HUNK_BYTES = 1u << 24;
// Together with the hunk size limit this bounds the work: the largest map, at 16 bytes an entry,
// takes 256 MiB, and hunk count times hunk size stays within 2^48.
static constexpr uint32_t MAX_HUNKS = 1u << 24;
static constexpr uint32_t MAX_METADATA_ENTRIES = 1u << 16;
static constexpr uint32_t V34_FLAG_HAS_PARENT = 1;

// v3/v4 map entry types (low nibble of the flags byte) and the no-CRC flag.
static constexpr uint8_t V34_ENTRY_COMPRESSED = 1;
static constexpr uint8_t V34_ENTRY_UNCOMPRESSED = 2;
static constexpr uint8_t V34_ENTRY_MINI = 3;
static constexpr uint8_t V34_ENTRY_SELF = 4;
static constexpr uint8_t V34_ENTRY_PARENT = 5;
static constexpr uint8_t V34_FLAG_NO_CRC = 0x10;

// v5 hunk types: codecs 0-3 of the header, then the stored kinds; the pseudo-types only occur
// in the compressed map's type stream.
static constexpr uint8_t V5_CODEC_0 = 0;
static constexpr uint8_t V5_CODEC_3 = 3;
static constexpr uint8_t V5_NONE = 4;
static constexpr uint8_t V5_SELF = 5;
static constexpr uint8_t V5_PARENT = 6;
static constexpr uint8_t V5_RLE_SMALL = 7;
static constexpr uint8_t V5_RLE_LARGE = 8;
static constexpr uint8_t V5_SELF_0 = 9;
static constexpr uint8_t V5_SELF_1 = 10;
static constexpr uint8_t V5_PARENT_SELF = 11;
static constexpr uint8_t V5_PARENT_0 = 12;
static constexpr uint8_t V5_PARENT_1 = 13;

static const uint8_t CHD_MAGIC[8] = {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'};

// Owns the descriptor, map, compressed buffer and codecs, all released by chd_close. The memory
// pointer is borrowed: the caller's data must outlive the file.
struct ChdFile {
  int fd;                  // -1 for a file in memory
  const uint8_t *memory;
  uint64_t file_bytes;
  ChdHeader header;
  uint8_t *map;            // v3/v4: 16-byte entries; v5: 4-byte raw or 12-byte decoded entries
  uint32_t map_entry_bytes;
  bool map_compressed;
  uint32_t v34_codec;      // v3/v4: the compression number
  uint8_t *compressed;     // one hunk's stored bytes
  ChdCodecs *codecs;
};

// CRC-16 with polynomial 0x1021 and initial value 0xFFFF, as v5 uses for its map and hunks.
// Eight bytes a step: table k gives the CRC of a byte followed by k zero bytes.
static uint16_t crc16_tables[8][256];
static bool crc16_ready;

static void chd_crc16_init() {
  for (int i = 0; i < 256; i++) {
    // The byte enters at the top of the register and is shifted out in eight steps. For 1 the bit
    // reaches 0x8000 after seven shifts, and the eighth gives 0x1021.
    uint16_t c = (uint16_t)(i << 8);
    for (int k = 0; k < 8; k++) c = (uint16_t)((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
    crc16_tables[0][i] = c;
  }
  for (int t = 1; t < 8; t++)
    for (int i = 0; i < 256; i++) {
      uint16_t c = crc16_tables[t - 1][i];
      // Feeds one more zero byte through the plain table. Entry 1 of table 1 is 0x2100 ^ 0x1231 =
      // 0x3331, made from 0x1021 and entry 0x10 of table 0.
      crc16_tables[t][i] = (uint16_t)((c << 8) ^ crc16_tables[0][c >> 8]);
    }
  crc16_ready = true;
}

static uint16_t chd_crc16(const uint8_t *data, size_t length) {
  if (!crc16_ready) chd_crc16_init();
  uint16_t crc = 0xFFFF;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    const uint8_t *p = data + i;
    // The running CRC is two bytes wide, so it mixes only into the first two data bytes. p[0] has
    // seven bytes after it in this step and so uses table 7, down to p[7] with table 0.
    crc = (uint16_t)(crc16_tables[7][p[0] ^ (crc >> 8)] ^ crc16_tables[6][p[1] ^ (crc & 0xFF)] ^
                     crc16_tables[5][p[2]] ^ crc16_tables[4][p[3]] ^ crc16_tables[3][p[4]] ^
                     crc16_tables[2][p[5]] ^ crc16_tables[1][p[6]] ^ crc16_tables[0][p[7]]);
  }
  // Takes the last bytes, up to seven, one at a time. Empty input skips both loops and gives
  // 0xFFFF.
  for (; i < length; i++) crc = (uint16_t)((crc << 8) ^ crc16_tables[0][(crc >> 8) ^ data[i]]);
  return crc;
}

// Reads exactly length bytes at the offset; anything past the end of the file fails.
static bool chd_read_at(const ChdFile *chd, uint64_t offset, void *dst, uint64_t length) {
  // Subtracting after the offset test avoids the sum offset + length, which could wrap around. In
  // a 100-byte file, offset 90 allows 10 bytes and refuses 11; a zero-length read at offset 100
  // succeeds.
  if (offset > chd->file_bytes || length > chd->file_bytes - offset) return false;
  if (chd->memory) {
    memcpy(dst, chd->memory + offset, (size_t)length);
    return true;
  }
  return disc_file_read_at(chd->fd, dst, length, (int64_t)offset);
}

const char *chd_error_string(ChdError error) {
  switch (error) {
    case CHD_ERROR_NONE: return "no error";
    case CHD_ERROR_INVALID_PARAMETER: return "invalid parameter";
    case CHD_ERROR_FILE_NOT_FOUND: return "file not found or not a regular file";
    case CHD_ERROR_OUT_OF_MEMORY: return "out of memory";
    case CHD_ERROR_INVALID_FILE: return "not a valid CHD file";
    case CHD_ERROR_UNSUPPORTED_VERSION: return "unsupported CHD version";
    case CHD_ERROR_REQUIRES_PARENT: return "CHD file requires a parent";
    case CHD_ERROR_UNSUPPORTED_CODEC: return "unsupported compression codec";
    case CHD_ERROR_INVALID_MAP: return "damaged hunk map";
    case CHD_ERROR_READ_ERROR: return "read error";
    case CHD_ERROR_HUNK_OUT_OF_RANGE: return "hunk out of range";
    case CHD_ERROR_INVALID_DATA: return "damaged hunk";
    case CHD_ERROR_DECOMPRESSION_ERROR: return "decompression error";
    case CHD_ERROR_CRC_MISMATCH: return "hunk CRC mismatch";
    case CHD_ERROR_METADATA_NOT_FOUND: return "metadata not found";
  }
  // Reached by a value outside the cases above, such as a number cast to ChdError.
  return "unknown error";
}

static ChdError chd_parse_header(ChdFile *chd) {
  uint8_t raw[V5_HEADER_BYTES] = {};
  // Length and version lie in the first 16 bytes and must be known before the rest can be read,
  // since the header size depends on the version.
  if (chd->file_bytes < 16 || !chd_read_at(chd, 0, raw, 16)) return CHD_ERROR_INVALID_FILE;
  if (memcmp(raw, CHD_MAGIC, 8) != 0) return CHD_ERROR_INVALID_FILE;
  ChdHeader &h = chd->header;
  h.length = read_be32(raw + 8);
  h.version = read_be32(raw + 12);
  uint32_t expect = h.version == 3 ? V3_HEADER_BYTES : h.version == 4 ? V4_HEADER_BYTES
                    : h.version == 5 ? V5_HEADER_BYTES : 0;
  if (!expect) return CHD_ERROR_UNSUPPORTED_VERSION;
  // The stated length must match the version exactly. The header is then read again in full from
  // offset 0; raw has room for the longest, version 5.
  if (h.length != expect || !chd_read_at(chd, 0, raw, expect)) return CHD_ERROR_INVALID_FILE;
  if (h.version == 5) {
    for (int i = 0; i < 4; i++) h.compression[i] = read_be32(raw + 16 + 4 * i);
    h.logicalbytes = read_be64(raw + 32);
    h.mapoffset = read_be64(raw + 40);
    h.metaoffset = read_be64(raw + 48);
    h.hunkbytes = read_be32(raw + 56);
    h.unitbytes = read_be32(raw + 60);
    bool has_parent = false;
    // A non-zero byte among the last 20 header bytes, 104 to 123, marks a file that depends on a
    // parent.
    for (int i = 0; i < 20; i++) has_parent = has_parent || raw[104 + i];
    if (has_parent) return CHD_ERROR_REQUIRES_PARENT;
    // This test has to precede the hunk count below, which divides by hunkbytes; the unit size is
    // a divisor later, in the map decoder.
    if (!h.hunkbytes || h.hunkbytes > MAX_HUNK_BYTES || !h.unitbytes || h.unitbytes > h.hunkbytes)
      return CHD_ERROR_INVALID_FILE;
    // Rounds up so that a partial last hunk counts: 10000 bytes in hunks of 4096 give 3.
    uint64_t hunks = (h.logicalbytes + h.hunkbytes - 1) / h.hunkbytes;
    if (hunks > MAX_HUNKS) return CHD_ERROR_INVALID_FILE;
    h.totalhunks = (uint32_t)hunks;
    for (uint32_t codec : h.compression)
      if (codec != CHD_CODEC_NONE && !chd_codec_is_known(codec)) return CHD_ERROR_UNSUPPORTED_CODEC;
  } else {
    h.flags = read_be32(raw + 16);
    h.compression[0] = read_be32(raw + 20);
    h.totalhunks = read_be32(raw + 24);
    h.logicalbytes = read_be64(raw + 28);
    h.metaoffset = read_be64(raw + 36);
    // The fields read above sit at the same offsets in versions 3 and 4; the hunk size does not.
    h.hunkbytes = h.version == 3 ? read_be32(raw + 76) : read_be32(raw + 44);
    // No unit size is read for these versions, so a whole hunk serves as the unit.
    h.unitbytes = h.hunkbytes;
    if (h.flags & V34_FLAG_HAS_PARENT) return CHD_ERROR_REQUIRES_PARENT;
    if (!h.hunkbytes || h.hunkbytes > MAX_HUNK_BYTES || h.totalhunks > MAX_HUNKS)
      return CHD_ERROR_INVALID_FILE;
    // Here the count is stored, not computed, so it must cover the logical size: 3 hunks of 4096
    // hold 10000 bytes, 2 do not.
    if ((uint64_t)h.totalhunks * h.hunkbytes < h.logicalbytes) return CHD_ERROR_INVALID_FILE;
    chd->v34_codec = h.compression[0];
    if (chd->v34_codec > CHD_V34_COMPRESSION_ZLIB_PLUS) return CHD_ERROR_UNSUPPORTED_CODEC;
  }
  return CHD_ERROR_NONE;
}

static ChdError chd_load_v34_map(ChdFile *chd) {
  uint64_t bytes = (uint64_t)chd->header.totalhunks * V34_MAP_ENTRY_BYTES;
  chd->map_entry_bytes = V34_MAP_ENTRY_BYTES;
  // malloc(0) may return null, which would look like a lack of memory, so an empty map still asks
  // for one byte.
  chd->map = (uint8_t *)malloc(bytes ? (size_t)bytes : 1);
  if (!chd->map) return CHD_ERROR_OUT_OF_MEMORY;
  // The map of these versions directly follows the header, so the header length is its offset.
  if (!chd_read_at(chd, chd->header.length, chd->map, bytes)) return CHD_ERROR_INVALID_MAP;
  return CHD_ERROR_NONE;
}

// The compressed v5 map: a Huffman-coded stream of hunk types (with run lengths), then per
// hunk its stored length and CRC, or the hunk it repeats; offsets follow from the lengths.
static ChdError chd_decode_v5_map(ChdFile *chd, const uint8_t *head, const uint8_t *bits,
                                  uint32_t bits_bytes) {
  const ChdHeader &h = chd->header;
  // The file position of the first stored hunk; the second pass below advances it by each stored
  // length.
  uint64_t offset = read_be48(head + 4);
  uint16_t map_crc = read_be16(head + 10);
  int length_bits = head[12], self_bits = head[13], parent_bits = head[14];
  // The fields are read as 32-bit values, so wider ones are refused before any read.
  if (length_bits > 32 || self_bits > 32 || parent_bits > 32) return CHD_ERROR_INVALID_MAP;
  ChdBitReader reader;
  chd_bits_init(&reader, bits, bits_bytes);
  ChdHuffman huffman;
  // The Huffman table heads the same bit stream, and the reader is left at the first hunk type.
  if (!chd_huffman_import_rle(&huffman, &reader)) return CHD_ERROR_INVALID_MAP;
  // A run code that comes before any plain type therefore repeats type 0.
  uint8_t last_type = 0;
  uint32_t repeat = 0;
  for (uint32_t hunk = 0; hunk < h.totalhunks; hunk++) {
    uint8_t *entry = chd->map + (size_t)hunk * V5_MAP_ENTRY_BYTES;
    if (repeat > 0) {
      entry[0] = last_type;
      repeat--;
      continue;
    }
    uint32_t type = chd_huffman_decode(&huffman, &reader);
    if (type == V5_RLE_SMALL) {
      entry[0] = last_type;
      // The run code fills the current entry, and repeat counts the entries after it. A decoded 3
      // gives repeat 5, so 6 entries in all share the type.
      repeat = 2 + chd_huffman_decode(&huffman, &reader);
    } else if (type == V5_RLE_LARGE) {
      entry[0] = last_type;
      // The long form adds 16 and takes two values, high part first. Decoded 1 and 5 give 2 + 16 +
      // 16 + 5 = 39 further entries, 40 with this one.
      repeat = 2 + 16 + (chd_huffman_decode(&huffman, &reader) << 4);
      repeat += chd_huffman_decode(&huffman, &reader);
    } else if (type > V5_PARENT_1) {
      return CHD_ERROR_INVALID_MAP;
    } else {
      entry[0] = last_type = (uint8_t)type;
    }
    // Checking at each decoded hunk stops a truncated stream early instead of filling the rest of
    // the map from it.
    if (chd_bits_overflowed(&reader)) return CHD_ERROR_INVALID_MAP;
  }
  uint64_t last_self = 0, last_parent = 0;
  // The lengths, CRCs and references follow all the types in the stream, so this must be a second
  // pass with the same reader.
  for (uint32_t hunk = 0; hunk < h.totalhunks; hunk++) {
    uint8_t *entry = chd->map + (size_t)hunk * V5_MAP_ENTRY_BYTES;
    // Taken before offset moves on, so the entry records its own start. From offset 1000, stored
    // lengths of 300 and 500 give starts 1000 and 1300, and the next stored hunk lies at 1800.
    uint64_t at = offset;
    uint32_t length = 0;
    uint16_t crc = 0;
    switch (entry[0]) {
      case 0: case 1: case 2: case 3:
        length = chd_bits_read(&reader, length_bits);
        offset += length;
        crc = (uint16_t)chd_bits_read(&reader, 16);
        break;
      case V5_NONE:
        // An uncompressed hunk has no length in the stream, since it is always a full hunk.
        length = h.hunkbytes;
        offset += length;
        crc = (uint16_t)chd_bits_read(&reader, 16);
        break;
      case V5_SELF:
        // For a self reference this field holds a hunk number, not a file offset; chd_v5_entry
        // reads it that way.
        at = last_self = chd_bits_read(&reader, self_bits);
        break;
      case V5_PARENT:
        at = last_parent = chd_bits_read(&reader, parent_bits);
        break;
      case V5_SELF_1:
        // Names the hunk after the last one referred to. After a reference to hunk 40, V5_SELF_1
        // gives 41, and a V5_SELF_0 after that gives 41 again. The short forms are rewritten as
        // V5_SELF, so the read functions need not know them.
        last_self++;
        [[fallthrough]];
      case V5_SELF_0:
        entry[0] = V5_SELF;
        at = last_self;
        break;
      case V5_PARENT_SELF:
        entry[0] = V5_PARENT;
        // Parent positions count units, not hunks. With 19584-byte hunks and 2448-byte units, hunk
        // 10 becomes unit 80.
        at = last_parent = (uint64_t)hunk * h.hunkbytes / h.unitbytes;
        break;
      case V5_PARENT_1:
        last_parent += h.hunkbytes / h.unitbytes;
        [[fallthrough]];
      case V5_PARENT_0:
        entry[0] = V5_PARENT;
        at = last_parent;
        break;
      default:
        return CHD_ERROR_INVALID_MAP;
    }
    // These are the limits of the entry's 24-bit length and 48-bit position; a larger value would
    // lose its top bits when written.
    if (length > 0xFFFFFF || at > 0xFFFFFFFFFFFFull) return CHD_ERROR_INVALID_MAP;
    write_be24(entry + 1, length);
    write_be48(entry + 4, at);
    write_be16(entry + 10, crc);
  }
  if (chd_bits_overflowed(&reader)) return CHD_ERROR_INVALID_MAP;
  // The stored CRC covers the decoded 12-byte entries, so their layout, byte order and rewritten
  // types must stay exactly as they are here.
  if (chd_crc16(chd->map, (size_t)h.totalhunks * V5_MAP_ENTRY_BYTES) != map_crc)
    return CHD_ERROR_INVALID_MAP;
  return CHD_ERROR_NONE;
}

static ChdError chd_load_v5_map(ChdFile *chd) {
  const ChdHeader &h = chd->header;
  // A first codec slot of CHD_CODEC_NONE means a plain map of 4-byte entries; chd_read_v5 uses
  // this flag to choose how to read them.
  chd->map_compressed = h.compression[0] != CHD_CODEC_NONE;
  if (!chd->map_compressed) {
    uint64_t bytes = (uint64_t)h.totalhunks * V5_RAW_MAP_ENTRY_BYTES;
    chd->map_entry_bytes = V5_RAW_MAP_ENTRY_BYTES;
    chd->map = (uint8_t *)malloc(bytes ? (size_t)bytes : 1);
    if (!chd->map) return CHD_ERROR_OUT_OF_MEMORY;
    return chd_read_at(chd, h.mapoffset, chd->map, bytes) ? CHD_ERROR_NONE : CHD_ERROR_INVALID_MAP;
  }
  uint8_t head[V5_MAP_HEADER_BYTES];
  if (!chd_read_at(chd, h.mapoffset, head, sizeof head)) return CHD_ERROR_INVALID_MAP;
  uint32_t bits_bytes = read_be32(head);
  // The header read above succeeded, so mapoffset + 16 lies within the file and this subtraction
  // cannot wrap.
  if (bits_bytes > chd->file_bytes - h.mapoffset - V5_MAP_HEADER_BYTES) return CHD_ERROR_INVALID_MAP;
  // Each hunk costs at least a few bits of the stream, runs included: a count far beyond what
  // the stream could describe is a damaged header, not a reason to allocate gigabytes.
  if ((uint64_t)h.totalhunks > ((uint64_t)bits_bytes + 1) * 8 * 137) return CHD_ERROR_INVALID_MAP;
  chd->map_entry_bytes = V5_MAP_ENTRY_BYTES;
  chd->map = (uint8_t *)malloc(h.totalhunks ? (size_t)h.totalhunks * V5_MAP_ENTRY_BYTES : 1);
  uint8_t *bits = (uint8_t *)malloc(bits_bytes ? bits_bytes : 1);
  if (!chd->map || !bits) {
    // Only the local buffer is freed here. The map already hangs on chd and is released when
    // chd_finish_open closes the file.
    free(bits);
    return CHD_ERROR_OUT_OF_MEMORY;
  }
  ChdError err = chd_read_at(chd, h.mapoffset + V5_MAP_HEADER_BYTES, bits, bits_bytes)
                     ? chd_decode_v5_map(chd, head, bits, bits_bytes)
                     : CHD_ERROR_INVALID_MAP;
  free(bits);
  return err;
}

// Takes ownership of chd: on failure it is closed here and must not be touched by the caller,
// whose *out stays null.
static ChdError chd_finish_open(ChdFile *chd, ChdFile **out) {
  ChdError err = chd_parse_header(chd);
  if (err == CHD_ERROR_NONE) err = chd->header.version == 5 ? chd_load_v5_map(chd) : chd_load_v34_map(chd);
  if (err == CHD_ERROR_NONE) {
    // One hunk's size is enough, because the read functions refuse a stored length above
    // hunkbytes.
    chd->compressed = (uint8_t *)malloc(chd->header.hunkbytes);
    // Versions 3 and 4 hold a compression number in the header instead of codec tags, and their
    // compressed hunks are read with zlib alone, so a fixed list of one stands in.
    const uint32_t v34_codecs[1] = {CHD_CODEC_ZLIB};
    bool v5 = chd->header.version == 5;
    chd->codecs = chd_codecs_create(chd->header.hunkbytes, v5 ? chd->header.compression : v34_codecs,
                                    v5 ? 4 : 1);
    if (!chd->compressed || !chd->codecs) err = CHD_ERROR_OUT_OF_MEMORY;
  }
  if (err != CHD_ERROR_NONE) {
    chd_close(chd);
    return err;
  }
  *out = chd;
  return CHD_ERROR_NONE;
}

ChdError chd_open(const char *path, int mode, ChdFile *parent, ChdFile **out) {
  if (!out) return CHD_ERROR_INVALID_PARAMETER;
  *out = nullptr;
  // A parent is refused outright, which matches the refusal of files that need one in
  // chd_parse_header.
  if (!path || mode != CHD_OPEN_READ || parent) return CHD_ERROR_INVALID_PARAMETER;
  int fd = disc_file_open(path);
  if (fd < 0) return CHD_ERROR_FILE_NOT_FOUND;
  const int64_t file_bytes = disc_file_size(fd);
  if (file_bytes < 0) {
    close(fd);
    return CHD_ERROR_FILE_NOT_FOUND;
  }
  ChdFile *chd = (ChdFile *)calloc(1, sizeof(ChdFile));
  if (!chd) {
    close(fd);
    return CHD_ERROR_OUT_OF_MEMORY;
  }
  // From here on the descriptor belongs to chd, and chd_close closes it; the earlier exits had to
  // do so themselves.
  chd->fd = fd;
  chd->file_bytes = (uint64_t)file_bytes;
  return chd_finish_open(chd, out);
}

ChdError chd_open_memory(const uint8_t *data, size_t size, ChdFile **out) {
  if (!out) return CHD_ERROR_INVALID_PARAMETER;
  *out = nullptr;
  if (!data && size) return CHD_ERROR_INVALID_PARAMETER;
  ChdFile *chd = (ChdFile *)calloc(1, sizeof(ChdFile));
  if (!chd) return CHD_ERROR_OUT_OF_MEMORY;
  chd->fd = -1;
  // Empty input may come with a null pointer, but memory must not be null, since chd_read_at tests
  // it to choose the memory path. The size of 0 still keeps any byte from being read.
  chd->memory = data ? data : (const uint8_t *)"";
  chd->file_bytes = size;
  return chd_finish_open(chd, out);
}

// Also called on a file whose opening stopped halfway, where calloc has left the members not yet
// set at null.
void chd_close(ChdFile *chd) {
  if (!chd) return;
  if (chd->fd >= 0 && !chd->memory) close(chd->fd);
  free(chd->map);
  free(chd->compressed);
  chd_codecs_free(chd->codecs);
  free(chd);
}

const ChdHeader *chd_get_header(const ChdFile *chd) { return chd ? &chd->header : nullptr; }

ChdError chd_get_metadata(ChdFile *chd, uint32_t tag, uint32_t index, void *buffer,
                          uint32_t buffer_bytes, uint32_t *result_bytes, uint32_t *result_tag,
                          uint8_t *result_flags) {
  if (!chd) return CHD_ERROR_INVALID_PARAMETER;
  uint64_t offset = chd->header.metaoffset;
  // Entries form a singly linked list; a damaged file may link it into a loop. A file holds at
  // most one entry per 16 bytes, which bounds the walk.
  uint64_t max_steps = chd->file_bytes / METADATA_HEADER_BYTES + 1;
  if (max_steps > MAX_METADATA_ENTRIES) max_steps = MAX_METADATA_ENTRIES;
  for (uint64_t step = 0; offset != 0 && step < max_steps; step++) {
    uint8_t head[METADATA_HEADER_BYTES];
    if (!chd_read_at(chd, offset, head, sizeof head)) return CHD_ERROR_METADATA_NOT_FOUND;
    uint32_t entry_tag = read_be32(head);
    uint32_t length = read_be24(head + 5);
    uint8_t flags = head[4];
    uint64_t next = read_be64(head + 8);
    // The entry header was read in full, so offset + 16 is within the file and the subtraction
    // cannot wrap.
    if (length > chd->file_bytes - offset - METADATA_HEADER_BYTES) return CHD_ERROR_METADATA_NOT_FOUND;
    if (tag == CHD_METADATA_WILDCARD || tag == entry_tag) {
      if (index == 0) {
        // Copies what fits but reports the full length, so a caller can notice a cut: a 300-byte
        // entry and a 256-byte buffer give 256 bytes and a result of 300. With buffer_bytes 0 the
        // buffer may be null, which asks for the length alone.
        uint32_t copy = length < buffer_bytes ? length : buffer_bytes;
        if (copy && (!buffer || !chd_read_at(chd, offset + METADATA_HEADER_BYTES, buffer, copy)))
          return CHD_ERROR_METADATA_NOT_FOUND;
        if (result_bytes) *result_bytes = length;
        if (result_tag) *result_tag = entry_tag;
        if (result_flags) *result_flags = flags;
        return CHD_ERROR_NONE;
      }
      // Only entries with a matching tag count, so index 2 means the third match and not the third
      // entry.
      index--;
    }
    offset = next;
  }
  return CHD_ERROR_METADATA_NOT_FOUND;
}

// The map entry that holds a hunk's data, its self references followed. A hunk may only repeat
// an earlier one, so the chain ends; a reference to itself or a later hunk gives null.
static const uint8_t *chd_v5_entry(const ChdFile *chd, uint32_t hunk) {
  const uint8_t *entry = chd->map + (size_t)hunk * V5_MAP_ENTRY_BYTES;
  while (entry[0] == V5_SELF) {
    uint64_t earlier = read_be48(entry + 4);
    if (earlier >= hunk) return nullptr;
    hunk = (uint32_t)earlier;
    entry = chd->map + (size_t)hunk * V5_MAP_ENTRY_BYTES;
  }
  return entry;
}

// The same for the 16-byte entries of versions 3 and 4, whose self references hold the earlier
// hunk's number where other entries hold a file offset.
static const uint8_t *chd_v34_entry(const ChdFile *chd, uint32_t hunk) {
  const uint8_t *entry = chd->map + (size_t)hunk * V34_MAP_ENTRY_BYTES;
  while ((entry[15] & 0x0F) == V34_ENTRY_SELF) {
    uint64_t earlier = read_be64(entry);
    if (earlier >= hunk) return nullptr;
    hunk = (uint32_t)earlier;
    entry = chd->map + (size_t)hunk * V34_MAP_ENTRY_BYTES;
  }
  return entry;
}

static ChdError chd_read_v5(ChdFile *chd, uint32_t hunk, uint8_t *dst) {
  const uint32_t hunk_bytes = chd->header.hunkbytes;
  if (!chd->map_compressed) {
    uint64_t block = read_be32(chd->map + (size_t)hunk * V5_RAW_MAP_ENTRY_BYTES);
    // Entries of the plain map count in hunks from the start of the file: 5 with 4096-byte hunks
    // is offset 20480. Zero marks a hunk without stored data, which reads as zeros. These entries
    // carry no CRC, so this path returns unchecked.
    if (block == 0) {
      memset(dst, 0, hunk_bytes);
      return CHD_ERROR_NONE;
    }
    return chd_read_at(chd, block * hunk_bytes, dst, hunk_bytes) ? CHD_ERROR_NONE : CHD_ERROR_INVALID_DATA;
  }
  // Length, position and CRC all come from the entry at the end of the chain; a repeated hunk has
  // the same contents, so that CRC holds for it too.
  const uint8_t *entry = chd_v5_entry(chd, hunk);
  if (!entry) return CHD_ERROR_INVALID_DATA;
  uint32_t length = read_be24(entry + 1);
  uint64_t offset = read_be48(entry + 4);
  uint16_t crc = read_be16(entry + 10);
  switch (entry[0]) {
    case V5_NONE:
      if (!chd_read_at(chd, offset, dst, hunk_bytes)) return CHD_ERROR_INVALID_DATA;
      break;
    case V5_PARENT:
      return CHD_ERROR_REQUIRES_PARENT;
    default: {
      if (entry[0] > V5_CODEC_3) return CHD_ERROR_INVALID_DATA;
      uint32_t codec = chd->header.compression[entry[0] - V5_CODEC_0];
      if (codec == CHD_CODEC_NONE) return CHD_ERROR_INVALID_DATA;
      // The length test protects the compressed buffer, which holds hunkbytes and no more,
      // although the map field can state up to 0xFFFFFF.
      if (length > hunk_bytes || !chd_read_at(chd, offset, chd->compressed, length))
        return CHD_ERROR_INVALID_DATA;
      ChdError err = chd_codec_decompress(chd->codecs, codec, chd->compressed, length, dst, hunk_bytes);
      if (err != CHD_ERROR_NONE) return err;
      break;
    }
  }
  // The CRC is taken over the decompressed bytes, so on a mismatch dst has already been
  // overwritten.
  return chd_crc16(dst, hunk_bytes) == crc ? CHD_ERROR_NONE : CHD_ERROR_CRC_MISMATCH;
}

static ChdError chd_read_v34(ChdFile *chd, uint32_t hunk, uint8_t *dst) {
  const uint32_t hunk_bytes = chd->header.hunkbytes;
  const uint8_t *entry = chd_v34_entry(chd, hunk);
  if (!entry) return CHD_ERROR_INVALID_DATA;
  uint64_t offset = read_be64(entry);
  uint32_t crc = read_be32(entry + 8);
  // The 24-bit length is split: the low 16 bits are big-endian at 12 and the high byte is at 14.
  // The bytes 34 56 01 (hex) give 0x013456.
  uint32_t length = read_be16(entry + 12) | (uint32_t)entry[14] << 16;
  uint8_t flags = entry[15];
  switch (flags & 0x0F) {
    case V34_ENTRY_COMPRESSED: {
      if (chd->v34_codec == CHD_V34_COMPRESSION_NONE) return CHD_ERROR_INVALID_DATA;
      if (length > hunk_bytes || !chd_read_at(chd, offset, chd->compressed, length))
        return CHD_ERROR_INVALID_DATA;
      ChdError err = chd_codec_decompress(chd->codecs, CHD_CODEC_ZLIB, chd->compressed, length, dst, hunk_bytes);
      if (err != CHD_ERROR_NONE) return err;
      break;
    }
    case V34_ENTRY_UNCOMPRESSED:
      if (!chd_read_at(chd, offset, dst, hunk_bytes)) return CHD_ERROR_INVALID_DATA;
      break;
    case V34_ENTRY_MINI:
      // A mini hunk has no data in the file: the eight bytes that otherwise hold the offset are
      // the pattern, repeated over the whole hunk.
      for (uint32_t i = 0; i < hunk_bytes; i++) dst[i] = entry[i % 8];
      break;
    case V34_ENTRY_PARENT:
      return CHD_ERROR_REQUIRES_PARENT;
    default:
      return CHD_ERROR_INVALID_DATA;
  }
  if (flags & V34_FLAG_NO_CRC) return CHD_ERROR_NONE;
  // Versions 3 and 4 keep a 32-bit CRC, computed by zlib, in contrast to the 16-bit one of version
  // 5.
  return crc32(0, dst, hunk_bytes) == crc ? CHD_ERROR_NONE : CHD_ERROR_CRC_MISMATCH;
}

// The buffer must have room for header.hunkbytes. After an error its contents are not to be used,
// as the hunk may have been partly written.
ChdError chd_read(ChdFile *chd, uint32_t hunk, void *buffer) {
  if (!chd || !buffer) return CHD_ERROR_INVALID_PARAMETER;
  if (hunk >= chd->header.totalhunks) return CHD_ERROR_HUNK_OUT_OF_RANGE;
  uint8_t *dst = (uint8_t *)buffer;
  return chd->header.version == 5 ? chd_read_v5(chd, hunk, dst) : chd_read_v34(chd, hunk, dst);
}

ChdError chd_get_hunk_stored(ChdFile *chd, uint32_t hunk, uint32_t *codec, uint64_t *offset,
                             uint32_t *bytes) {
  if (!chd || !codec || !offset || !bytes) return CHD_ERROR_INVALID_PARAMETER;
  if (hunk >= chd->header.totalhunks) return CHD_ERROR_HUNK_OUT_OF_RANGE;
  // The outputs start as an uncompressed hunk of full size, and the branches below change codec
  // and length only for a compressed entry. No hunk data is read.
  const uint32_t hunk_bytes = chd->header.hunkbytes;
  *codec = CHD_CODEC_NONE;
  *bytes = hunk_bytes;
  if (chd->header.version != 5) {
    const uint8_t *entry = chd_v34_entry(chd, hunk);
    if (!entry) return CHD_ERROR_INVALID_DATA;
    *offset = read_be64(entry);
    if ((entry[15] & 0x0F) == V34_ENTRY_COMPRESSED) {
      *codec = CHD_CODEC_ZLIB;
      *bytes = read_be16(entry + 12) | (uint32_t)entry[14] << 16;
    }
    return CHD_ERROR_NONE;
  }
  // A zero entry, which chd_read_v5 fills with zeros, is reported as offset 0.
  if (!chd->map_compressed) {
    *offset = (uint64_t)read_be32(chd->map + (size_t)hunk * V5_RAW_MAP_ENTRY_BYTES) * hunk_bytes;
    return CHD_ERROR_NONE;
  }
  const uint8_t *entry = chd_v5_entry(chd, hunk);
  if (!entry) return CHD_ERROR_INVALID_DATA;
  if (entry[0] == V5_PARENT) return CHD_ERROR_REQUIRES_PARENT;
  *offset = read_be48(entry + 4);
  // Types 0 to 3 are themselves the slot numbers in header.compression.
  if (entry[0] <= V5_CODEC_3) {
    *codec = chd->header.compression[entry[0]];
    *bytes = read_be24(entry + 1);
  }
  return CHD_ERROR_NONE;
}
