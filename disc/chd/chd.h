// A read-only reader of CHD ("MComprHD") files, versions 3, 4 and 5: header, hunk map,
// metadata list and hunk decompression. Every field of the file is treated as untrusted.
#pragma once

#include <cstddef>
#include <cstdint>

struct ChdFile;

enum ChdError : int {
  CHD_ERROR_NONE = 0,
  CHD_ERROR_INVALID_PARAMETER,
  CHD_ERROR_FILE_NOT_FOUND,
  CHD_ERROR_OUT_OF_MEMORY,
  CHD_ERROR_INVALID_FILE,      // not a CHD file, or a header that cannot be right
  CHD_ERROR_UNSUPPORTED_VERSION,
  CHD_ERROR_REQUIRES_PARENT,   // a delta file; parents are not supported
  CHD_ERROR_UNSUPPORTED_CODEC,
  CHD_ERROR_INVALID_MAP,
  CHD_ERROR_READ_ERROR,
  CHD_ERROR_HUNK_OUT_OF_RANGE,
  CHD_ERROR_INVALID_DATA,      // a hunk whose map entry points outside the file or is malformed
  CHD_ERROR_DECOMPRESSION_ERROR,
  CHD_ERROR_CRC_MISMATCH,
  CHD_ERROR_METADATA_NOT_FOUND,
};

constexpr int CHD_OPEN_READ = 1;

constexpr uint32_t chd_make_tag(char a, char b, char c, char d) {
  return (uint32_t)(uint8_t)a << 24 | (uint32_t)(uint8_t)b << 16 | (uint32_t)(uint8_t)c << 8 |
         (uint32_t)(uint8_t)d;
}

constexpr uint32_t CHD_METADATA_WILDCARD = 0;
constexpr uint32_t CDROM_TRACK_METADATA_TAG = chd_make_tag('C', 'H', 'T', 'R');
constexpr uint32_t CDROM_TRACK_METADATA2_TAG = chd_make_tag('C', 'H', 'T', '2');

// v3/v4 compression numbers and v5 codec tags.
constexpr uint32_t CHD_V34_COMPRESSION_NONE = 0;
constexpr uint32_t CHD_V34_COMPRESSION_ZLIB = 1;
constexpr uint32_t CHD_V34_COMPRESSION_ZLIB_PLUS = 2;
constexpr uint32_t CHD_CODEC_NONE = 0;
constexpr uint32_t CHD_CODEC_ZLIB = chd_make_tag('z', 'l', 'i', 'b');
constexpr uint32_t CHD_CODEC_LZMA = chd_make_tag('l', 'z', 'm', 'a');
constexpr uint32_t CHD_CODEC_CD_ZLIB = chd_make_tag('c', 'd', 'z', 'l');
constexpr uint32_t CHD_CODEC_CD_LZMA = chd_make_tag('c', 'd', 'l', 'z');
constexpr uint32_t CHD_CODEC_CD_FLAC = chd_make_tag('c', 'd', 'f', 'l');

struct ChdHeader {
  uint32_t length;         // header bytes
  uint32_t version;        // 3, 4 or 5
  uint32_t flags;          // v3/v4: bit 0 has a parent
  uint32_t compression[4]; // v3/v4: [0] the compression number; v5: codec tags
  uint32_t hunkbytes;
  uint32_t totalhunks;
  uint32_t unitbytes;
  uint64_t logicalbytes;
  uint64_t metaoffset;
  uint64_t mapoffset;      // v5 only
};

ChdError chd_open(const char *path, int mode, ChdFile *parent, ChdFile **chd);
// The same on a file image in memory, which must outlive the handle (tests and fuzzing).
ChdError chd_open_memory(const uint8_t *data, size_t size, ChdFile **chd);
void chd_close(ChdFile *chd);
const ChdHeader *chd_get_header(const ChdFile *chd);
// Copies at most buffer_bytes of entry `index` among those with the tag (0: any tag).
ChdError chd_get_metadata(ChdFile *chd, uint32_t tag, uint32_t index, void *buffer,
                          uint32_t buffer_bytes, uint32_t *result_bytes, uint32_t *result_tag,
                          uint8_t *result_flags);
// Decompresses one hunk (hunkbytes bytes) into the buffer and checks its CRC.
ChdError chd_read(ChdFile *chd, uint32_t hunk, void *buffer);
// Where and how a hunk is stored: the codec tag (0 for stored bytes), its place and size in the
// file. Hunks that repeat another hunk report that hunk. For inspection tools and tests.
ChdError chd_get_hunk_stored(ChdFile *chd, uint32_t hunk, uint32_t *codec, uint64_t *offset,
                             uint32_t *bytes);
const char *chd_error_string(ChdError error);
