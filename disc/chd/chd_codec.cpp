// The hunk decompressors of CHD files: deflate, LZMA, and the three CD codecs (deflate, LZMA or
// FLAC for the sector bytes, deflate for the subcode, with an ECC bitmap for sync and parity).
#include "disc/chd/chd_codec.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "disc/sector.h"

// Turns one compressed hunk into its plain bytes. chd_codecs_create builds a ChdCodecs holding the
// decoder states and a scratch buffer, chd_codec_decompress picks the path by codec tag, and
// chd_codecs_free releases it all. Plain codecs write straight to the destination; CD codecs
// unpack sector bytes and subcode into the scratch first, then interleave them frame by frame.
// Each call resets and reuses the same decoder states, so one ChdCodecs serves one decompression
// at a time.
static constexpr uint32_t CD_FRAME_BYTES = 2448;
static constexpr uint32_t CD_SECTOR_DATA_BYTES = 2352;
static constexpr uint32_t CD_SUBCODE_BYTES = 96;
static constexpr uint32_t FLAC_HEADER_BYTES = 42;

// The FLAC stream of a "cdfl" hunk carries no stream header: the decoder is given one that
// says 44,100 Hz, two channels, 16 bits, with the codec's block size.
struct ChdFlacSource {
  uint8_t header[FLAC_HEADER_BYTES];
  // Borrowed from the caller of chd_flac, which sets it anew for each hunk; it is read only while
  // that call runs.
  const uint8_t *data;
  uint32_t data_bytes;
  uint64_t position;  // in header + data
  uint8_t *out;       // big-endian 16-bit samples, channels interleaved
  uint32_t out_samples;  // per channel, capacity
  uint32_t done_samples;
  // Set by the write and error callbacks, which cannot return a result to chd_flac; its loop
  // checks the flag after each step and gives up.
  bool bad_frame;
};

// The FLAC decoder keeps the address of flac_source from its setup on, so this struct must stay
// where it was allocated.
struct ChdCodecs {
  uint32_t hunk_bytes;
  z_stream zlib;
  // The ready flags tell chd_codecs_free which library states were set up, so that a half-built
  // object can be released too.
  bool zlib_ready;
  lzma_stream lzma;
  bool lzma_ready;
  uint32_t lzma_dict_bytes;
  FLAC__StreamDecoder *flac;
  ChdFlacSource flac_source;
  uint8_t *cd_scratch;  // frames x (2352 + 96)
};

static bool chd_lzma_prepare(ChdCodecs *c, uint32_t block_bytes);
static bool chd_flac_prepare(ChdCodecs *c);

ChdCodecs *chd_codecs_create(uint32_t hunk_bytes, const uint32_t *codecs, int codec_count) {
  ChdCodecs *c = (ChdCodecs *)calloc(1, sizeof(ChdCodecs));
  if (!c) return nullptr;
  c->hunk_bytes = hunk_bytes;
  c->lzma = LZMA_STREAM_INIT;
  // Negative window bits select raw deflate, with no zlib header or checksum around the data. The
  // zeroed allocator fields from calloc make zlib use its default allocator.
  if (inflateInit2(&c->zlib, -MAX_WBITS) != Z_OK) {
    free(c);
    return nullptr;
  }
  c->zlib_ready = true;
  // Rounds down: a hunk of 19,584 bytes has 8 frames, and one shorter than 2,448 bytes has none.
  // In the latter case no scratch is made, and chd_cd_decompress then refuses the hunk.
  uint32_t frames = hunk_bytes / CD_FRAME_BYTES;
  bool ok = true;
  // Everything the hunks will need is set up here, so that reads allocate nothing.
  for (int i = 0; i < codec_count && ok; i++) {
    switch (codecs[i]) {
      case CHD_CODEC_LZMA:
        ok = chd_lzma_prepare(c, hunk_bytes);
        break;
      case CHD_CODEC_CD_LZMA:
        // Sized for the sector bytes alone, since the subcode is deflated. chd_cd_decompress
        // passes the same size to chd_lzma, so both arrive at the same dictionary.
        if (frames) ok = chd_lzma_prepare(c, frames * CD_SECTOR_DATA_BYTES);
        break;
      case CHD_CODEC_CD_FLAC:
        ok = chd_flac_prepare(c);
        break;
      default:
        break;
    }
    // The CD codecs share one scratch buffer, so it is allocated at the first of them and skipped
    // for the rest.
    if (ok && frames && (codecs[i] == CHD_CODEC_CD_ZLIB || codecs[i] == CHD_CODEC_CD_LZMA ||
                         codecs[i] == CHD_CODEC_CD_FLAC) && !c->cd_scratch) {
      c->cd_scratch = (uint8_t *)malloc((size_t)frames * CD_FRAME_BYTES);
      ok = c->cd_scratch != nullptr;
    }
  }
  if (!ok) {
    chd_codecs_free(c);
    return nullptr;
  }
  return c;
}

void chd_codecs_free(ChdCodecs *c) {
  if (!c) return;
  if (c->zlib_ready) inflateEnd(&c->zlib);
  if (c->lzma_ready) lzma_end(&c->lzma);
  if (c->flac) {
    FLAC__stream_decoder_finish(c->flac);
    FLAC__stream_decoder_delete(c->flac);
  }
  free(c->cd_scratch);
  free(c);
}

bool chd_codec_is_known(uint32_t codec) {
  return codec == CHD_CODEC_ZLIB || codec == CHD_CODEC_LZMA || codec == CHD_CODEC_CD_ZLIB ||
         codec == CHD_CODEC_CD_LZMA || codec == CHD_CODEC_CD_FLAC;
}

// Succeeds only if exactly dst_bytes come out. The CD paths also use it for the subcode.
static bool chd_inflate(ChdCodecs *c, const uint8_t *src, uint32_t src_bytes, uint8_t *dst,
                        uint32_t dst_bytes) {
  if (inflateReset(&c->zlib) != Z_OK) return false;
  c->zlib.next_in = const_cast<uint8_t *>(src);
  c->zlib.avail_in = src_bytes;
  c->zlib.next_out = dst;
  c->zlib.avail_out = dst_bytes;
  int ret = inflate(&c->zlib, Z_FINISH);
  // Z_OK and Z_BUF_ERROR mean the end of the stream was not reached, which is accepted if the
  // output is full; the total below decides.
  if (ret != Z_STREAM_END && ret != Z_OK && ret != Z_BUF_ERROR) return false;
  return c->zlib.total_out == dst_bytes;
}

// The dictionary size the LZMA encoder settles on for a block of this size (level 9, reduced
// to the smallest 2^n or 3 x 2^n that holds the block); a larger one decodes the same.
static uint32_t chd_lzma_dict_bytes(uint32_t block_bytes) {
  // For 18,816 bytes (8 sectors) the steps run 4,096, 6,144, 8,192, 12,288, 16,384 and stop at
  // 24,576, which is 3 << 13.
  for (int i = 11; i <= 30; i++) {
    if (block_bytes <= (2u << i)) return 2u << i;
    if (block_bytes <= (3u << i)) return 3u << i;
  }
  return 1u << 26;
}

// Runs before every block as well as at setup, because each block is a stream of its own and the
// decoder must start from a fresh state.
static bool chd_lzma_init(ChdCodecs *c, uint32_t block_bytes) {
  uint32_t dict = chd_lzma_dict_bytes(block_bytes);
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 9)) return false;
  options.dict_size = dict < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : dict;
  // A raw LZMA stream has no header to carry these parameters, so they must match those used for
  // compression or the output is garbage.
  options.lc = 3;
  options.lp = 0;
  options.pb = 2;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  // On a stream already set up for the same dictionary, liblzma reuses its memory.
  if (lzma_raw_decoder(&c->lzma, filters) != LZMA_OK) return false;
  c->lzma_ready = true;
  c->lzma_dict_bytes = dict;
  return true;
}

static bool chd_lzma_prepare(ChdCodecs *c, uint32_t block_bytes) { return chd_lzma_init(c, block_bytes); }

static bool chd_lzma(ChdCodecs *c, const uint8_t *src, uint32_t src_bytes, uint8_t *dst,
                     uint32_t dst_bytes) {
  if (!chd_lzma_init(c, dst_bytes)) return false;
  c->lzma.next_in = src;
  c->lzma.avail_in = src_bytes;
  c->lzma.next_out = dst;
  c->lzma.avail_out = dst_bytes;
  // The stream has no end marker: it is complete when the block is full.
  for (int pass = 0; pass < 2 && c->lzma.avail_out; pass++) {
    lzma_ret ret = lzma_code(&c->lzma, pass ? LZMA_FINISH : LZMA_RUN);
    if (ret != LZMA_OK && ret != LZMA_STREAM_END) return false;
  }
  return c->lzma.avail_out == 0;
}

// Presents the made-up header and the hunk's data as one continuous stream. A single request may
// span both: the header goes out byte by byte, the data in one copy.
static FLAC__StreamDecoderReadStatus chd_flac_read(const FLAC__StreamDecoder *, FLAC__byte buffer[],
                                                   size_t *bytes, void *user) {
  ChdFlacSource *s = (ChdFlacSource *)user;
  uint64_t total = FLAC_HEADER_BYTES + (uint64_t)s->data_bytes;
  size_t want = *bytes, done = 0;
  while (done < want && s->position < total) {
    if (s->position < FLAC_HEADER_BYTES) {
      buffer[done++] = s->header[s->position++];
    } else {
      uint64_t at = s->position - FLAC_HEADER_BYTES;
      size_t n = (size_t)(total - s->position);
      if (n > want - done) n = want - done;
      memcpy(buffer + done, s->data + at, n);
      done += n;
      s->position += n;
    }
  }
  *bytes = done;
  return done ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

// libFLAC needs this to work out the decode position: it takes the offset read so far and
// subtracts the bytes it still holds unused.
static FLAC__StreamDecoderTellStatus chd_flac_tell(const FLAC__StreamDecoder *, FLAC__uint64 *offset,
                                                   void *user) {
  *offset = ((ChdFlacSource *)user)->position;
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

static FLAC__StreamDecoderWriteStatus chd_flac_write(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                                     const FLAC__int32 *const buffer[], void *user) {
  ChdFlacSource *s = (ChdFlacSource *)user;
  uint32_t n = frame->header.blocksize;
  // done_samples never exceeds out_samples, so the subtraction cannot wrap. A frame that does not
  // fit is refused whole, before anything is written.
  if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 ||
      n > s->out_samples - s->done_samples) {
    s->bad_frame = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  // Four bytes per stereo sample: after 2,352 samples the next frame starts at byte 9,408.
  uint8_t *out = s->out + (size_t)s->done_samples * 4;
  for (uint32_t i = 0; i < n; i++) {
    int32_t l = buffer[0][i], r = buffer[1][i];
    // High byte first, whatever the host's byte order: a sample of 0x1234 is stored as 12 34.
    out[0] = (uint8_t)(l >> 8);
    out[1] = (uint8_t)l;
    out[2] = (uint8_t)(r >> 8);
    out[3] = (uint8_t)r;
    out += 4;
  }
  s->done_samples += n;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

static void chd_flac_metadata(const FLAC__StreamDecoder *, const FLAC__StreamMetadata *, void *) {}

// libFLAC may carry on after reporting lost sync or a bad checksum, so the flag is what makes the
// hunk fail.
static void chd_flac_error(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *user) {
  ((ChdFlacSource *)user)->bad_frame = true;
}

// Halves the sample count until it is at most 2,352. Eight sectors are 18,816 bytes or 4,704
// samples, which gives 2,352.
static uint32_t chd_cd_flac_block_size(uint32_t bytes) {
  uint32_t block = bytes / 4;
  while (block > CD_SECTOR_DATA_BYTES) block /= 2;
  return block;
}

// Decodes the FLAC part of a "cdfl" hunk into dst (samples x 4 bytes) and returns how many
// bytes of src it took, or -1.
static bool chd_flac_prepare(ChdCodecs *c) {
  // Setup happens once; later hunks reuse the decoder through the reset in chd_flac.
  if (c->flac) return true;
  c->flac = FLAC__stream_decoder_new();
  if (!c->flac) return false;
  c->flac_source.data = nullptr;
  c->flac_source.data_bytes = 0;
  // Placed at the end of an empty stream, so a read before chd_flac fills in the source would
  // yield nothing.
  c->flac_source.position = FLAC_HEADER_BYTES;
  return FLAC__stream_decoder_init_stream(c->flac, chd_flac_read, nullptr, chd_flac_tell, nullptr, nullptr,
                                          chd_flac_write, chd_flac_metadata, chd_flac_error,
                                          &c->flac_source) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
}

static int64_t chd_flac(ChdCodecs *c, const uint8_t *src, uint32_t src_bytes, uint8_t *dst,
                        uint32_t samples) {
  if (!c->flac) return -1;
  ChdFlacSource *s = &c->flac_source;
  uint32_t block = chd_cd_flac_block_size(samples * 4);
  static const uint8_t TEMPLATE[FLAC_HEADER_BYTES] = {
      'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0x0A, 0xC4, 0x42, 0xF0, 0, 0, 0, 0};
  memcpy(s->header, TEMPLATE, sizeof TEMPLATE);
  // Minimum and maximum block size, both big-endian and equal: 2,352 is stored as 09 30 twice.
  s->header[8] = s->header[10] = (uint8_t)(block >> 8);
  s->header[9] = s->header[11] = (uint8_t)block;
  s->data = src;
  s->data_bytes = src_bytes;
  s->position = 0;
  s->out = dst;
  s->out_samples = samples;
  s->done_samples = 0;
  s->bad_frame = false;
  // Back to the start of a stream; the decoder keeps its buffers.
  if (!FLAC__stream_decoder_reset(c->flac)) return -1;
  // Every frame takes at least a few bytes, so this many steps cover any good stream.
  uint64_t steps_left = (uint64_t)src_bytes + 16;
  bool ok = true;
  while (s->done_samples < samples && ok) {
    // One step handles a metadata block or a frame, so the first steps may yield no samples.
    if (!steps_left-- || !FLAC__stream_decoder_process_single(c->flac) || s->bad_frame) ok = false;
    FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(c->flac);
    // At the end of the stream further steps would succeed without producing anything, so a short
    // stream has to be failed here.
    if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED)
      ok = ok && s->done_samples == samples;
  }
  // The decoder reads ahead of the frames it decodes, so flac_source.position may already lie
  // inside the subcode. The decode position marks the true end of the last frame, counted with the
  // 42 header bytes.
  FLAC__uint64 position = 0;
  if (ok && !FLAC__stream_decoder_get_decode_position(c->flac, &position)) ok = false;
  if (!ok || position < FLAC_HEADER_BYTES || position - FLAC_HEADER_BYTES > src_bytes) return -1;
  return (int64_t)(position - FLAC_HEADER_BYTES);
}

// The sector bytes and the subcode of each frame were compressed apart; frames whose sync and
// P/Q parity were dropped (their bit set in the ECC bitmap) get them rebuilt.
static ChdError chd_cd_decompress(ChdCodecs *c, uint32_t codec, const uint8_t *src, uint32_t src_bytes,
                                  uint8_t *dst, uint32_t dst_bytes) {
  uint32_t frames = dst_bytes / CD_FRAME_BYTES;
  // The scratch was sized in chd_codecs_create, so dst_bytes must not exceed the hunk size given
  // there.
  if (!frames || dst_bytes % CD_FRAME_BYTES || !c->cd_scratch) return CHD_ERROR_DECOMPRESSION_ERROR;
  uint8_t *sectors = c->cd_scratch;
  uint8_t *subcode = sectors + (size_t)frames * CD_SECTOR_DATA_BYTES;
  const uint32_t sector_bytes = frames * CD_SECTOR_DATA_BYTES, subcode_bytes = frames * CD_SUBCODE_BYTES;
  // This layout has neither bitmap nor length field: the deflated subcode starts right where the
  // FLAC frames end, which chd_flac reports.
  if (codec == CHD_CODEC_CD_FLAC) {
    int64_t used = chd_flac(c, src, src_bytes, sectors, sector_bytes / 4);
    if (used < 0) return CHD_ERROR_DECOMPRESSION_ERROR;
    if (!chd_inflate(c, src + used, src_bytes - (uint32_t)used, subcode, subcode_bytes))
      return CHD_ERROR_DECOMPRESSION_ERROR;
    for (uint32_t f = 0; f < frames; f++) {
      memcpy(dst + (size_t)f * CD_FRAME_BYTES, sectors + (size_t)f * CD_SECTOR_DATA_BYTES, CD_SECTOR_DATA_BYTES);
      memcpy(dst + (size_t)f * CD_FRAME_BYTES + CD_SECTOR_DATA_BYTES, subcode + (size_t)f * CD_SUBCODE_BYTES,
             CD_SUBCODE_BYTES);
    }
    return CHD_ERROR_NONE;
  }
  // The other two start with one bit per frame, rounded up to bytes, then the big-endian size of
  // the sector part. Its width depends on the hunk size: 8 frames (19,584 bytes) give 1 + 2 header
  // bytes, 27 frames (66,096 bytes) give 4 + 3.
  uint32_t ecc_bytes = (frames + 7) / 8;
  uint32_t length_bytes = dst_bytes < 65536 ? 2 : 3;
  uint32_t header_bytes = ecc_bytes + length_bytes;
  if (src_bytes < header_bytes) return CHD_ERROR_DECOMPRESSION_ERROR;
  uint32_t base_bytes = (uint32_t)src[ecc_bytes] << 8 | src[ecc_bytes + 1];
  if (length_bytes == 3) base_bytes = base_bytes << 8 | src[ecc_bytes + 2];
  // Compared by subtraction, which cannot wrap after the check above; it also keeps the subcode's
  // size below from going negative.
  if (base_bytes > src_bytes - header_bytes) return CHD_ERROR_DECOMPRESSION_ERROR;
  const uint8_t *base = src + header_bytes;
  bool ok = codec == CHD_CODEC_CD_LZMA ? chd_lzma(c, base, base_bytes, sectors, sector_bytes)
                                       : chd_inflate(c, base, base_bytes, sectors, sector_bytes);
  if (!ok) return CHD_ERROR_DECOMPRESSION_ERROR;
  if (!chd_inflate(c, base + base_bytes, src_bytes - header_bytes - base_bytes, subcode, subcode_bytes))
    return CHD_ERROR_DECOMPRESSION_ERROR;
  for (uint32_t f = 0; f < frames; f++) {
    uint8_t *frame = dst + (size_t)f * CD_FRAME_BYTES;
    memcpy(frame, sectors + (size_t)f * CD_SECTOR_DATA_BYTES, CD_SECTOR_DATA_BYTES);
    memcpy(frame + CD_SECTOR_DATA_BYTES, subcode + (size_t)f * CD_SUBCODE_BYTES, CD_SUBCODE_BYTES);
    // Lowest bit first: frame 10 is bit 2 of byte 1. The rebuild works on the copy in dst, so it
    // must follow the memcpy of the sector.
    if (src[f / 8] & (1 << (f % 8))) {
      sector_write_sync(frame);
      sector_rebuild_ecc(frame);
    }
  }
  return CHD_ERROR_NONE;
}

// Stored hunks have no decoder here: CHD_CODEC_NONE ends in the default case, so the caller has to
// copy those itself. On failure dst may be partly written.
ChdError chd_codec_decompress(ChdCodecs *c, uint32_t codec, const uint8_t *src, uint32_t src_bytes,
                              uint8_t *dst, uint32_t dst_bytes) {
  switch (codec) {
    case CHD_CODEC_ZLIB:
      return chd_inflate(c, src, src_bytes, dst, dst_bytes) ? CHD_ERROR_NONE : CHD_ERROR_DECOMPRESSION_ERROR;
    case CHD_CODEC_LZMA:
      return chd_lzma(c, src, src_bytes, dst, dst_bytes) ? CHD_ERROR_NONE : CHD_ERROR_DECOMPRESSION_ERROR;
    case CHD_CODEC_CD_ZLIB:
    case CHD_CODEC_CD_LZMA:
    case CHD_CODEC_CD_FLAC:
      return chd_cd_decompress(c, codec, src, src_bytes, dst, dst_bytes);
    default:
      return CHD_ERROR_UNSUPPORTED_CODEC;
  }
}
