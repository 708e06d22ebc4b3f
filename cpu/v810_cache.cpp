// NEC V810 CPU: the 1 KB direct-mapped instruction cache and its CHCW commands (clear, dump, restore).
#include "cpu/v810_internal.h"

namespace {

// Keeps the instruction cache as halfword slots that each carry their full guest address, so a
// lookup is one compare, beside a tag per 8-byte line for the memory image. A miss goes through
// v810_cache_fill, which loads one word; CHCW writes lead to clear, dump or restore. The two
// halves of a word are validated and invalidated together.
V810State &S = v810_state;

// Two command bits set at once, as in 0x11, match no case and do nothing.
constexpr uint32_t CHCW_COMMAND_MASK = 0x31;
constexpr uint32_t CHCW_CLEAR = 0x01;
constexpr uint32_t CHCW_DUMP = 0x10;
constexpr uint32_t CHCW_RESTORE = 0x20;
constexpr uint32_t CACHE_IMAGE_TAGS = 1024;  // tag words follow the 1,024 bytes of data words
// 22 bits, what remains of a 32-bit address after the shift by 10.
constexpr uint32_t TAG_MASK = 0x3FFFFF;
constexpr uint32_t TAG_VALID0 = 1u << 22;
constexpr uint32_t TAG_VALID1 = 1u << 23;

// Dump and restore move each word with 2 cycles per bus access.
void image_write(int32_t &ts, uint32_t address, uint32_t value) {
  if (v810_write_is_32(address)) {
    ts += 2;
    S.bus.mem_write32(ts, address, value);
  } else {
    ts += 2;
    S.bus.mem_write16(ts, address, value & 0xFFFF);
    ts += 2;
    S.bus.mem_write16(ts, address + 2, value >> 16);
  }
}

uint32_t image_read(int32_t &ts, uint32_t address) {
  if (v810_read_is_32(address)) {
    ts += 2;
    return S.bus.mem_read32(ts, address);
  }
  ts += 2;
  uint32_t lo = S.bus.mem_read16(ts, address) & 0xFFFF;
  ts += 2;
  uint32_t hi = S.bus.mem_read16(ts, address + 2) & 0xFFFF;
  return lo | hi << 16;
}

}  // namespace

namespace {

// Word w (0-255) of the cache is held in halves 2w and 2w + 1.
inline void word_set(uint32_t w, uint32_t address, uint32_t data) {
  S.cache_half[2 * w] = v810_cache_half(address, data & 0xFFFF);
  S.cache_half[2 * w + 1] = v810_cache_half(address + 2, data >> 16);
}
inline uint32_t word_data(uint32_t w) {
  return uint32_t(S.cache_half[2 * w].data) | uint32_t(S.cache_half[2 * w + 1].data) << 16;
}
// One half is enough to test, as both change together.
inline bool word_valid(uint32_t w) { return S.cache_half[2 * w].address != CACHE_INVALID_ADDRESS; }
inline void word_invalidate(uint32_t w) {
  S.cache_half[2 * w].address = CACHE_INVALID_ADDRESS;
  S.cache_half[2 * w + 1].address = CACHE_INVALID_ADDRESS;
}

void clear_line(uint32_t line) {
  S.cache_tag[line] = 0;
  for (uint32_t w = 2 * line; w < 2 * line + 2; w++) word_set(w, CACHE_INVALID_ADDRESS, 0);
  // word_set gave the second half CACHE_INVALID_ADDRESS + 2, which is not the invalid mark, so
  // both are marked here.
  for (uint32_t w = 2 * line; w < 2 * line + 2; w++) word_invalidate(w);
}

}  // namespace

void v810_cache_fill(int32_t &ts, uint32_t address) {
  uint32_t line = (address >> 3) & (CACHE_ENTRIES - 1);
  uint32_t index = (address >> 2) & (2 * CACHE_ENTRIES - 1);
  uint32_t tag = address >> 10;
  if (S.cache_tag[line] != tag) {
    S.cache_tag[line] = tag;
    // The other word came from the old tag; left valid, a dump would list it under the new one.
    word_invalidate(index ^ 1);
  }
  uint32_t aligned = address & ~3u;
  uint32_t data;
  if (v810_read_is_32(aligned)) {
    ts += 2;
    data = S.bus.mem_read32(ts, aligned);
  } else {
    ts += 3;
    data = v810_read_split32(ts, aligned);
  }
  word_set(index, aligned, data);
}

uint32_t v810_cache_miss(int32_t &ts, uint32_t address) {
  const V810CacheHalf &h = S.cache_half[(address >> 1) & (CACHE_HALVES - 1)];
  // An odd fetch address reads the halfword it lies in.
  if (h.address != (address & ~1u)) v810_cache_fill(ts, address);
  // h refers to the slot itself, so it now shows what the fill stored.
  return h.data;
}

void v810_cache_clear(uint32_t first, uint32_t count) {
  // The 64-bit sum cannot wrap, and lines past the end are ignored: first 120 with count 4,095
  // clears 120 to 127.
  for (uint32_t i = first; i < uint64_t(first) + count && i < uint32_t(CACHE_ENTRIES); i++) clear_line(i);
}

void v810_cache_set_guards() {
  for (uint32_t i = CACHE_HALVES; i < CACHE_HALVES + CACHE_GUARD_HALVES; i++)
    S.cache_half[i] = v810_cache_half(CACHE_INVALID_ADDRESS, 0);
}

void v810_cache_zero() {
  for (uint32_t i = 0; i < uint32_t(CACHE_ENTRIES); i++) clear_line(i);
  v810_cache_set_guards();
}

// Unlike v810_cache_zero, keeps data and tags, which a later dump still writes, with the valid
// bits clear.
void v810_cache_invalidate_all() {
  for (uint32_t w = 0; w < 2 * uint32_t(CACHE_ENTRIES); w++) word_invalidate(w);
  v810_cache_set_guards();
}

// The image takes 1,536 bytes: 256 data words, then 128 tag words. Invalid words are written too.
void v810_cache_dump(int32_t &ts, uint32_t base) {
  for (uint32_t i = 0; i < 2 * uint32_t(CACHE_ENTRIES); i++) image_write(ts, base + 4 * i, word_data(i));
  for (uint32_t i = 0; i < uint32_t(CACHE_ENTRIES); i++) {
    uint32_t word = S.cache_tag[i] & TAG_MASK;
    if (word_valid(2 * i)) word |= TAG_VALID0;
    if (word_valid(2 * i + 1)) word |= TAG_VALID1;
    image_write(ts, base + CACHE_IMAGE_TAGS + 4 * i, word);
  }
}

// The slot addresses follow from the line's tag and the word's place: tag << 10 | word << 2.
void v810_cache_restore(int32_t &ts, uint32_t base) {
  uint32_t data[2 * CACHE_ENTRIES];
  // Data comes before the tags in the image, so it is held until each line's tag is known.
  for (uint32_t i = 0; i < 2 * uint32_t(CACHE_ENTRIES); i++) data[i] = image_read(ts, base + 4 * i);
  for (uint32_t i = 0; i < uint32_t(CACHE_ENTRIES); i++) {
    uint32_t word = image_read(ts, base + CACHE_IMAGE_TAGS + 4 * i);
    uint32_t tag = word & TAG_MASK;
    S.cache_tag[i] = tag;
    for (uint32_t k = 0; k < 2; k++) {
      uint32_t w = 2 * i + k;
      // Stored even when invalid, so that a later dump returns the same data. Tag 4 and word 141
      // give 0x1234 again.
      word_set(w, tag << 10 | w << 2, data[w]);
      if (!(word & (k ? TAG_VALID1 : TAG_VALID0))) word_invalidate(w);
    }
  }
}

void v810_write_chcw(int32_t &ts, uint32_t value) {
  S.S_REG[CHCW] = value & CHCW_ICE;
  switch (value & CHCW_COMMAND_MASK) {
    case CHCW_CLEAR:
      v810_cache_clear(value >> 20, (value >> 8) & 0xFFF);
      break;
    case CHCW_DUMP:
      v810_cache_dump(ts, value & ~0xFFu);
      break;
    case CHCW_RESTORE:
      v810_cache_restore(ts, value & ~0xFFu);
      break;
    default:
      break;
  }
}
