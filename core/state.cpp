// Save states: the growable memory stream, state-variable tables and their named sections.
#include "core/state.h"

#include <cstdlib>
#include <cstring>

#include "core/byte_order.h"

// Turns tables of variables into named sections of a growable memory stream and reads them back by
// name. A save writes a 32-byte name, a length and then one record per variable. A load searches
// forward from the current position for the name and matches each record to a table row, so the
// order of rows may differ between the two. Both work through the stream's pos: a successful save
// leaves it after the section, while a load puts it back where it began.
constexpr uint32_t STATE_SECTION_NAME_BYTES = 32;
constexpr uint32_t STATE_DEFAULT_CAPACITY = 32768;
constexpr uint32_t STATE_MAX_NAME_BYTES = 255;  // a record name's length is one byte

static bool state_grow(StateBuffer *stream, uint64_t needed) {
  if (needed > UINT32_MAX) return false;
  uint64_t capacity = stream->capacity;
  // Small streams start again from the initial size. From 32,768, a need of 100,000 bytes doubles
  // to 65,536 and then to 131,072.
  if (capacity < STATE_DEFAULT_CAPACITY)
    capacity = stream->initial_capacity ? stream->initial_capacity : STATE_DEFAULT_CAPACITY;
  while (capacity < needed) capacity *= 2;
  // Doubling can reach 2^32, one more than the 32-bit field holds. The capped value still covers
  // needed, which passed the same limit above.
  if (capacity > UINT32_MAX) capacity = UINT32_MAX;
  uint8_t *block;
  if (stream->owns_data) {
    block = static_cast<uint8_t *>(std::realloc(stream->data, capacity));
  } else {
    // A borrowed block is never resized; its bytes move into one the stream owns.
    block = static_cast<uint8_t *>(std::malloc(capacity));
    if (block && stream->data && stream->len) std::memcpy(block, stream->data, stream->len);
  }
  // A failed realloc leaves the old block valid, so the stream keeps its data and fields
  // unchanged.
  if (!block) return false;
  stream->data = block;
  stream->capacity = static_cast<uint32_t>(capacity);
  stream->owns_data = true;
  return true;
}

bool state_write_bytes(StateBuffer *stream, const void *src, uint32_t n) {
  // Summed in 64 bits so that a pos near the 32-bit limit can't wrap and slip past the capacity
  // test.
  uint64_t end = static_cast<uint64_t>(stream->pos) + n;
  if (end > stream->capacity && !state_grow(stream, end)) return false;
  if (n) std::memcpy(stream->data + stream->pos, src, n);
  stream->pos = static_cast<uint32_t>(end);
  // len only rises here; writing over earlier bytes keeps those that follow.
  if (stream->pos > stream->len) stream->len = stream->pos;
  return true;
}

// Gives 0 when pos lies beyond len, where the plain subtraction would wrap to a huge count.
static uint32_t state_remaining(const StateBuffer *stream) {
  return stream->pos <= stream->len ? stream->len - stream->pos : 0;
}

bool state_read_bytes(StateBuffer *stream, void *dst, uint32_t n) {
  if (n > state_remaining(stream)) return false;
  if (n) std::memcpy(dst, stream->data + stream->pos, n);
  stream->pos += n;
  return true;
}

static bool state_skip_bytes(StateBuffer *stream, uint32_t n) {
  if (n > state_remaining(stream)) {
    // Unlike a failed read, which leaves pos alone, a failed skip moves to the end.
    stream->pos = stream->len;
    return false;
  }
  stream->pos += n;
  return true;
}

void state_buffer_free(StateBuffer *stream) {
  // A borrowed block stays with its owner. Clearing the fields afterwards makes a second call
  // harmless.
  if (stream->owns_data) std::free(stream->data);
  *stream = StateBuffer{};
}

static bool state_write_u32(StateBuffer *stream, uint32_t v) {
  uint8_t bytes[4];
  write_le32(bytes, v);
  return state_write_bytes(stream, bytes, 4);
}

// Each record is a name length byte, the name without a terminator, a 32-bit size and the data:
// the two-byte "control" takes 1 + 7 + 4 + 2 = 14 bytes. Nested tables are written inline with no
// record of their own.
bool state_write_vars(StateBuffer *stream, const StateVar *vars) {
  for (const StateVar *v = vars; v->size || v->name; v++) {
    if (v->size == 0 || !v->data) continue;
    if (v->size == STATE_NESTED) {
      if (!state_write_vars(stream, static_cast<const StateVar *>(v->data))) return false;
      continue;
    }
    size_t name_len = v->name ? std::strlen(v->name) : 0;
    if (name_len > STATE_MAX_NAME_BYTES) name_len = STATE_MAX_NAME_BYTES;
    uint8_t n = static_cast<uint8_t>(name_len);
    if (!state_write_bytes(stream, &n, 1) || !state_write_bytes(stream, v->name, n) ||
        !state_write_u32(stream, v->size) || !state_write_bytes(stream, v->data, v->size))
      return false;
  }
  return true;
}

// Takes a length because names read from a stream have no terminator. Nested tables are searched
// where they stand, and the first match wins.
static const StateVar *state_find_var_n(const char *name, size_t name_len, const StateVar *vars) {
  for (const StateVar *v = vars; v->size || v->name; v++) {
    if (!v->data || v->size == 0) continue;
    if (v->size == STATE_NESTED) {
      const StateVar *found =
          state_find_var_n(name, name_len, static_cast<const StateVar *>(v->data));
      if (found) return found;
      continue;
    }
    if (v->name && std::strlen(v->name) == name_len && std::memcmp(v->name, name, name_len) == 0)
      return v;
  }
  return nullptr;
}

const StateVar *state_find_var(const char *name, const StateVar *vars) {
  return state_find_var_n(name, std::strlen(name), vars);
}

static bool state_section_save(StateBuffer *stream, const StateVar *vars, const char *name) {
  // Zero-padded to 32 bytes; a name of 32 or more characters is cut and has no terminator.
  char padded[STATE_SECTION_NAME_BYTES] = {};
  std::memcpy(padded, name, strnlen(name, STATE_SECTION_NAME_BYTES));
  if (!state_write_bytes(stream, padded, STATE_SECTION_NAME_BYTES)) return false;
  // Kept as an offset, not a pointer, since writing the records may move the block. The zero holds
  // the place until the length is known.
  uint32_t length_pos = stream->pos;
  if (!state_write_u32(stream, 0)) return false;
  uint32_t records_start = stream->pos;
  if (!state_write_vars(stream, vars)) return false;
  uint32_t records_end = stream->pos;
  uint32_t record_bytes = records_end - records_start;
  write_le32(stream->data + length_pos, record_bytes);
  // A table that wrote no records counts as a failure, although its header is already in the
  // stream.
  return record_bytes > 0;
}

// Reads the records of a found section, which ends section_end bytes into the stream. Every record
// must lie wholly inside the section; one that does not fails the load.
static bool state_section_read_records(StateBuffer *stream, uint32_t section_end,
                                       const StateVar *vars) {
  while (stream->pos < section_end) {
    uint8_t name_len;
    char name[STATE_MAX_NAME_BYTES];
    uint8_t size_bytes[4];
    if (!state_read_bytes(stream, &name_len, 1)) return false;
    // Comparing with the bytes left, rather than adding to pos, avoids overflow and keeps pos from
    // passing section_end.
    if (name_len > section_end - stream->pos) return false;
    if (!state_read_bytes(stream, name, name_len)) return false;
    if (section_end - stream->pos < 4) return false;
    if (!state_read_bytes(stream, size_bytes, 4)) return false;
    uint32_t size = read_le32(size_bytes);
    if (size > section_end - stream->pos) return false;
    const StateVar *v = state_find_var_n(name, name_len, vars);
    // A record with an unknown name or a different size is skipped, and the variable keeps its
    // present value.
    if (v && v->size == size) {
      if (!state_read_bytes(stream, v->data, size)) return false;
      if (v->kind & STATE_BOOL) {
        uint8_t *bytes = static_cast<uint8_t *>(v->data);
        // A bool must hold 0 or 1, so any other stored byte becomes 1.
        for (uint32_t i = 0; i < size; i++) bytes[i] = bytes[i] != 0;
      }
    } else if (!state_skip_bytes(stream, size)) {
      return false;
    }
  }
  return true;
}

static bool state_section_load(StateBuffer *stream, const StateVar *vars, const char *name,
                               bool optional) {
  // Every exit returns here, so sections can be loaded in any order as long as they lie after this
  // point.
  uint32_t start = stream->pos;
  // Each pass consumes a 36-byte section header and the section's length, so the search ends.
  while (state_remaining(stream) >= STATE_SECTION_NAME_BYTES) {
    char section_name[STATE_SECTION_NAME_BYTES];
    uint8_t length_bytes[4];
    state_read_bytes(stream, section_name, STATE_SECTION_NAME_BYTES);
    if (!state_read_bytes(stream, length_bytes, 4)) {
      stream->pos = start;
      return false;
    }
    uint32_t length = read_le32(length_bytes);
    if (length > state_remaining(stream)) {
      stream->pos = start;
      return false;
    }
    // Stops at the zero padding or after 32 characters, so a name cut on saving still matches.
    if (std::strncmp(section_name, name, STATE_SECTION_NAME_BYTES) == 0) {
      bool ok = state_section_read_records(stream, stream->pos + length, vars);
      stream->pos = start;
      return ok;
    }
    stream->pos += length;
  }
  stream->pos = start;
  // Only a section that isn't found is excused by optional; a truncated header or an overlong
  // length met on the way fails regardless.
  return optional;
}

bool state_section_save_load(StateBuffer *stream, uint32_t load, const StateVar *vars,
                             const char *name, bool optional) {
  if (load) return state_section_load(stream, vars, name, optional);
  return state_section_save(stream, vars, name);
}
