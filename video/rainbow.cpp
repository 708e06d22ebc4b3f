// RAINBOW: the picture decompressor's registers, its two block buffers, the search for the next
// segment of the KRAM stream, the run-length palette blocks, the raster output and the "RBOW" state.
#include "video/rainbow.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/state.h"
#include "video/king.h"
#include "video/rainbow_internal.h"

RainbowState rainbow;

static bool vector_paths = true;  // see rainbow_use_vector_paths
static bool avx2_allowed = true;

void rainbow_use_vector_paths(bool on) { vector_paths = on; }
bool rainbow_vector_paths() { return vector_paths; }
void rainbow_use_avx2(bool on) { avx2_allowed = on; }

bool rainbow_avx2_available() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return has;
#else
  return false;
#endif
}

bool rainbow_avx2_paths() { return vector_paths && avx2_allowed && rainbow_avx2_available(); }

namespace {

// Registers by address & 0x1C.
constexpr uint32_t RAINBOW_REGISTER_MASK = 0x1C;
constexpr uint32_t RAINBOW_HSCROLL = 0x00;
constexpr uint32_t RAINBOW_CONTROL = 0x04;
constexpr uint32_t RAINBOW_NULL_RUN_Y = 0x08;
constexpr uint32_t RAINBOW_NULL_RUN_U = 0x0C;
constexpr uint32_t RAINBOW_NULL_RUN_V = 0x10;
constexpr uint32_t RAINBOW_HSYNC = 0x14;
constexpr uint32_t ADDRESS_UPPER = 0x2;
constexpr uint16_t HSCROLL_MASK = 0x1FF;

constexpr uint16_t CONTROL_DECODE = 0x1;
constexpr uint16_t CONTROL_WRAP = 0x2;

constexpr int32_t SEARCH_BUDGET = 512;
constexpr uint8_t SEGMENT_MARK = 0xFF;
constexpr uint8_t SEGMENT_PALETTE_FIRST = 0xF0, SEGMENT_PALETTE_LAST = 0xF3;
constexpr uint8_t SEGMENT_YUV = 0xF8;
constexpr uint8_t SEGMENT_YUV_WITH_TABLES = 0xFF;

}  // namespace

// ---- Lifecycle ----

static void rainbow_free_buffers() {
  for (uint8_t *&buffer : rainbow.DecodeBuffer) {
    std::free(buffer);
    buffer = nullptr;
  }
  std::free(rainbow.history);
  rainbow.history = nullptr;
}

bool rainbow_init(bool chroma_interpolation) {
  rainbow_free_buffers();
  rainbow = RainbowState{};
  for (uint8_t *&buffer : rainbow.DecodeBuffer) buffer = static_cast<uint8_t *>(std::calloc(1, RAINBOW_BUFFER_BYTES));
  rainbow.history = static_cast<uint8_t *>(std::calloc(RAINBOW_HISTORY_SLOTS, RAINBOW_YUV_BLOCK_BYTES));
  if (!rainbow.DecodeBuffer[0] || !rainbow.DecodeBuffer[1] || !rainbow.history) {
    rainbow_free_buffers();
    return false;
  }
  rainbow.chroma_interpolation = chroma_interpolation;
  rainbow.DecodeFormat[0] = rainbow.DecodeFormat[1] = RAINBOW_FORMAT_NONE;
  rainbow.null_run_color = 0x808080;
  rainbow_yuv_build_tables();
  rainbow_history_clear();
  return true;
}

void rainbow_reset() {
  rainbow.Control = rainbow.NullRunY = rainbow.NullRunU = rainbow.NullRunV = rainbow.HScroll = 0;
  rainbow.null_run_color = 0x808080;
  rainbow_yuv_clear_tables();
  rainbow.RasterReadPos = 0;
  rainbow.DecodeBufferWhichRead = 0;
  rainbow.DecodeFormat[0] = rainbow.DecodeFormat[1] = RAINBOW_FORMAT_NONE;
  rainbow.block_index = 0;
  rainbow_history_clear();
}

void rainbow_close() { rainbow_free_buffers(); }

// ---- The "RBOW" section ----

static void rainbow_update_null_run_color() {
  rainbow.null_run_color = ((rainbow.NullRunY - 0x80u) & 0xFF) << 16 | ((rainbow.NullRunU - 0x80u) & 0xFF) << 8 |
                           ((rainbow.NullRunV - 0x80u) & 0xFF);
}

bool rainbow_save_load(StateBuffer *stream, uint32_t load) {
  if (!rainbow.DecodeBuffer[0] || !rainbow.DecodeBuffer[1]) return false;
  RainbowState &r = rainbow;
  const StateVar vars[] = {
      STATE_FIELD(r, HScroll, STATE_SCALAR),
      STATE_FIELD(r, Control, STATE_SCALAR),
      STATE_FIELD(r, RasterReadPos, STATE_SCALAR),
      STATE_FIELD(r, DecodeBufferWhichRead, STATE_SCALAR),
      STATE_FIELD(r, NullRunY, STATE_SCALAR),
      STATE_FIELD(r, NullRunU, STATE_SCALAR),
      STATE_FIELD(r, NullRunV, STATE_SCALAR),
      STATE_FIELD(r, HSync, STATE_SCALAR),
      STATE_FIELD(r, DecodeFormat, STATE_ARRAY32),
      STATE_BLOCK(r.DecodeBuffer[0], RAINBOW_BUFFER_BYTES, STATE_BYTES, "DecodeBuffer[0]"),
      STATE_BLOCK(r.DecodeBuffer[1], RAINBOW_BUFFER_BYTES, STATE_BYTES, "DecodeBuffer[1]"),
      STATE_END,
  };
  const bool ok = state_section_save_load(stream, load, vars, "RBOW", false);
  if (load) {
    // A state file is outside input: indices back into range, unknown buffer kinds emptied.
    r.RasterReadPos &= 15;
    r.DecodeBufferWhichRead &= 1;
    r.HScroll &= HSCROLL_MASK;
    for (int32_t &format : r.DecodeFormat)
      if (format < RAINBOW_FORMAT_NONE || format > RAINBOW_FORMAT_YUV) format = RAINBOW_FORMAT_NONE;
    rainbow_update_null_run_color();
  }
  return ok;
}

// ---- Registers ----

static uint16_t *rainbow_register(uint32_t address) {
  switch (address & RAINBOW_REGISTER_MASK) {
    case RAINBOW_CONTROL: return &rainbow.Control;
    case RAINBOW_NULL_RUN_Y: return &rainbow.NullRunY;
    case RAINBOW_NULL_RUN_U: return &rainbow.NullRunU;
    case RAINBOW_NULL_RUN_V: return &rainbow.NullRunV;
    case RAINBOW_HSYNC: return &rainbow.HSync;
    default: return nullptr;  // HScroll has its own byte lanes; 0x18 and 0x1C are not registers
  }
}

// HScroll takes one byte, into its low byte when address bit 1 is clear and its high byte when set.
static void rainbow_write_hscroll(uint32_t address, uint8_t byte) {
  const uint16_t h = rainbow.HScroll;
  rainbow.HScroll = ((address & ADDRESS_UPPER) ? uint16_t((h & 0x00FF) | byte << 8) : uint16_t((h & 0xFF00) | byte)) &
                    HSCROLL_MASK;
}

void rainbow_write16(uint32_t address, uint16_t value) {
  if ((address & RAINBOW_REGISTER_MASK) == RAINBOW_HSCROLL) {
    rainbow_write_hscroll(address, uint8_t(value));
    return;
  }
  uint16_t *reg = rainbow_register(address);
  if (!reg || (address & ADDRESS_UPPER)) return;
  *reg = value;
  rainbow_update_null_run_color();
}

void rainbow_write8(uint32_t address, uint8_t value) {
  if ((address & RAINBOW_REGISTER_MASK) == RAINBOW_HSCROLL) {
    rainbow_write_hscroll(address, value);
    return;
  }
  uint16_t *reg = rainbow_register(address);
  if (!reg || (address & 3) > 1) return;
  *reg = (address & 1) ? uint16_t((*reg & 0x00FF) | value << 8) : uint16_t((*reg & 0xFF00) | value);
  rainbow_update_null_run_color();
}

// ---- The block stream ----

static inline uint8_t rainbow_byte() { return king_rainbow_fetch(); }

static int32_t rainbow_read_length() {
  const uint32_t high = rainbow_byte();
  return int16_t(uint16_t(high << 8 | rainbow_byte()));
}

// Looks for the next segment within the search budget; a type byte other than the palette and
// YUV kinds costs budget, a 0xFF segment of length 2 or less skips 256 bytes.
static bool rainbow_find_segment(int32_t budget, uint8_t *kind, int32_t *length) {
  int32_t b = budget;
  uint8_t m;
  int32_t l;
  for (;;) {
    uint8_t byte = rainbow_byte();
    while (byte != SEGMENT_MARK && b != 0) {
      b -= 1;
      byte = rainbow_byte();
    }
    m = rainbow_byte();
    bool had_budget;
    if ((m >= SEGMENT_PALETTE_FIRST && m <= SEGMENT_PALETTE_LAST) || m == SEGMENT_YUV) {
      l = rainbow_read_length();
      had_budget = b > 1;
      b -= 1;
    } else if (m != SEGMENT_YUV_WITH_TABLES && b > 1) {
      b -= 1;
      continue;
    } else {
      l = rainbow_read_length();
      if (m == SEGMENT_YUV_WITH_TABLES && l <= 2) {
        for (int i = 0; i < 256; i++) rainbow_byte();
        b -= 129;
        if (b > 0) continue;
        break;
      }
      had_budget = b > 1;
      b -= 1;
    }
    if (l <= 2 && had_budget) continue;
    break;
  }
  if (b <= 0) return false;
  *kind = m;
  *length = l;
  return true;
}

// Run-length colour indices: each byte holds a colour in its upper 8 - r bits and a run in its
// lower r bits; a zero run takes the next byte + 1, and a 0xFF byte drops the byte after it.
static void rainbow_decode_palette_block(uint32_t w, uint32_t k, int32_t payload_bytes) {
  rainbow.DecodeFormat[w] = RAINBOW_FORMAT_PALETTE;
  uint8_t *out = rainbow.DecodeBuffer[w];
  const uint32_t r = 4 - k, mask = (1u << r) - 1;
  int32_t n = payload_bytes;
  uint32_t p = 0;
  while (n > 0) {
    const uint8_t b = rainbow_byte();
    uint32_t colour, run;
    if (b == 0xFF) {
      rainbow_byte();
      n -= 2;
      colour = 0xFFu >> r;
      run = mask;
    } else {
      colour = b >> r;
      run = b & mask;
      if (run != 0) {
        n -= 1;
      } else {
        const uint8_t c = rainbow_byte();
        n -= 2;
        if (c == 0xFF) {
          rainbow_byte();
          n -= 1;
          run = 256;
        } else {
          run = c + 1u;
        }
      }
    }
    if (p >= RAINBOW_PALETTE_BLOCK_BYTES) continue;  // the rest of the payload is only read
    const uint32_t stored = run < RAINBOW_PALETTE_BLOCK_BYTES - p ? run : RAINBOW_PALETTE_BLOCK_BYTES - p;
    std::memset(out + p, int(colour), stored);
    p += stored;
  }
}

void rainbow_decode_block(bool first, bool skip) {
  if (!rainbow.DecodeBuffer[0]) return;
  if (first) rainbow.disabled_reported = false;
  if (!(rainbow.Control & CONTROL_DECODE)) {
    // Once per transfer: a game that leaves decoding off asks for every block of it.
    if (!rainbow.disabled_reported) std::puts("Rainbow decode when disabled!!");
    rainbow.disabled_reported = true;
    return;
  }
  const uint32_t w = rainbow.DecodeBufferWhichRead ^ 1;
  int32_t budget = SEARCH_BUDGET;
  if (first) {
    rainbow.scan_failed = false;
    rainbow.block_index = 0;
  } else if (rainbow.scan_failed) {
    budget = 0;
  }
  uint8_t kind = 0;
  int32_t length = 0;
  if (!rainbow_find_segment(budget, &kind, &length)) {
    rainbow.scan_failed = true;
    rainbow.DecodeFormat[w] = RAINBOW_FORMAT_PALETTE;
    std::memset(rainbow.DecodeBuffer[w], 0, RAINBOW_PALETTE_BLOCK_BYTES);
  } else if (kind <= SEGMENT_PALETTE_LAST) {
    rainbow_decode_palette_block(w, kind - SEGMENT_PALETTE_FIRST, length - 2);
  } else {
    rainbow_decode_yuv_block(w, kind == SEGMENT_YUV_WITH_TABLES, length - 2, skip);
    if (!skip) rainbow_conceal_block(w);
  }
  rainbow.block_index = rainbow.block_index >= RAINBOW_HISTORY_SLOTS - 1 ? 0 : rainbow.block_index + 1;
}

void rainbow_swap_buffers() {
  rainbow.DecodeBufferWhichRead ^= 1;
  rainbow.RasterReadPos = 0;
}

// ---- Raster output ----

int32_t rainbow_next_raster_format() {
  if (!rainbow.DecodeBuffer[0]) return RAINBOW_FORMAT_NONE;
  return rainbow.DecodeFormat[rainbow.DecodeBufferWhichRead & 1];
}

static void rainbow_tag_span(uint32_t *out, const uint32_t *source, uint32_t n, uint32_t tag) {
  for (uint32_t x = 0; x < n; x++) out[x] = source[x] | tag;
}

// Colour index 0 is transparent.
static void rainbow_palette_span(uint32_t *out, const uint8_t *source, uint32_t n, uint32_t tag,
                                 const uint32_t *palette) {
  for (uint32_t x = 0; x < n; x++) out[x] = source[x] ? tag | palette[source[x]] : 0;
}

int32_t rainbow_fetch_raster(uint32_t *line, uint32_t tag, const uint32_t *palette) {
  if (!rainbow.DecodeBuffer[0]) {  // KING without a decoder (not powered on)
    if (line) std::memset(line, 0, RAINBOW_LINE_PIXELS * sizeof(uint32_t));
    return RAINBOW_FORMAT_NONE;
  }
  const uint32_t which = rainbow.DecodeBufferWhichRead & 1;
  const int32_t format = rainbow.DecodeFormat[which];
  const uint32_t row = rainbow.RasterReadPos & 15;
  const uint32_t s = rainbow.HScroll;
  const bool wrap = rainbow.Control & CONTROL_WRAP;
  if (line) {
    // Pixel x shows source position (s + x) & mask, blank from 256 on: two spans, the first up to
    // where the position passes 255 (or 511), the second from position 0.
    const uint32_t first = wrap ? s & 0xFF : s;
    const uint32_t split = RAINBOW_LINE_PIXELS - (first & 0xFF);
    const bool first_shown = first < RAINBOW_LINE_PIXELS, second_shown = wrap || !first_shown;
    if (format == RAINBOW_FORMAT_NONE) {
      std::memset(line, 0, RAINBOW_LINE_PIXELS * sizeof(uint32_t));
    } else if (format == RAINBOW_FORMAT_YUV) {
      // A YUV line is shown once: the source is cleared as it is read.
      uint32_t *source = rainbow_yuv_block(which) + row * RAINBOW_LINE_PIXELS;
      if (first_shown)
        rainbow_tag_span(line, source + first, split, tag);
      else
        std::memset(line, 0, split * sizeof(uint32_t));
      if (second_shown)
        rainbow_tag_span(line + split, source, RAINBOW_LINE_PIXELS - split, tag);
      else
        std::memset(line + split, 0, (RAINBOW_LINE_PIXELS - split) * sizeof(uint32_t));
      std::memset(source, 0, RAINBOW_LINE_PIXELS * sizeof(uint32_t));
    } else if (format == RAINBOW_FORMAT_PALETTE) {
      const uint8_t *source = rainbow.DecodeBuffer[which] + row * RAINBOW_LINE_PIXELS;
      if (first_shown)
        rainbow_palette_span(line, source + first, split, tag, palette);
      else
        std::memset(line, 0, split * sizeof(uint32_t));
      if (second_shown)
        rainbow_palette_span(line + split, source, RAINBOW_LINE_PIXELS - split, tag, palette);
      else
        std::memset(line + split, 0, (RAINBOW_LINE_PIXELS - split) * sizeof(uint32_t));
    }
  }
  rainbow.RasterReadPos = (row + 1) & 15;
  if (rainbow.RasterReadPos == 0) rainbow.DecodeFormat[which] = RAINBOW_FORMAT_NONE;
  return format;
}
