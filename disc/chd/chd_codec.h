// The hunk decompressors of CHD files: deflate, LZMA, and the three CD codecs (deflate, LZMA or
// FLAC for the sector bytes, deflate for the subcode, with an ECC bitmap for sync and parity).
#pragma once

#include <cstdint>

#include "disc/chd/chd.h"

struct ChdCodecs;

// Sets up the decoders of the codecs given and the scratch space for hunks of hunk_bytes;
// null when out of memory.
ChdCodecs *chd_codecs_create(uint32_t hunk_bytes, const uint32_t *codecs, int codec_count);
void chd_codecs_free(ChdCodecs *codecs);
bool chd_codec_is_known(uint32_t codec);
// Decompresses src into exactly dst_bytes (the hunk size).
ChdError chd_codec_decompress(ChdCodecs *codecs, uint32_t codec, const uint8_t *src,
                              uint32_t src_bytes, uint8_t *dst, uint32_t dst_bytes);
