// Save states: the growable memory stream, state-variable tables and their named sections.
#pragma once

#include <cstdint>
#include <type_traits>

struct StateBuffer {
  uint8_t *data = nullptr;
  uint32_t pos = 0;
  uint32_t len = 0;
  uint32_t capacity = 0;
  uint32_t initial_capacity = 0;  // 0 means 32,768
  bool owns_data = false;         // true when the stream allocated data (writing)
};

// Kind bits of a StateVar; they document the layout, only STATE_BOOL changes loading.
constexpr uint32_t STATE_SCALAR = 0x80000000u;
constexpr uint32_t STATE_ARRAY32 = 0x40000000u;
constexpr uint32_t STATE_ARRAY16 = 0x20000000u;
constexpr uint32_t STATE_ARRAY64 = 0x10000000u;
constexpr uint32_t STATE_BOOL = 0x08000000u;
constexpr uint32_t STATE_BOOL_SCALAR = STATE_SCALAR | STATE_BOOL;
constexpr uint32_t STATE_BYTES = 0;
// A size of STATE_NESTED means data points at another StateVar table written inline.
constexpr uint32_t STATE_NESTED = 0xFFFFFFFFu;

struct StateVar {
  void *data;
  uint32_t size;
  uint32_t kind;
  const char *name;
};

// The entry that ends every table.
#define STATE_END StateVar{nullptr, 0, 0, nullptr}

// The size of a row's variable, checked at compile time against the kind the row declares.
template <typename Declared, uint32_t Kind>
consteval uint32_t state_row_size() {
  using T = std::remove_cvref_t<Declared>;
  using Element = std::remove_all_extents_t<T>;
  static_assert(!std::is_pointer_v<T>, "a row holds the variable itself, not a pointer to it");
  static_assert(!(Kind & STATE_BOOL) || std::is_same_v<Element, bool>, "bool kind on a non-bool");
  static_assert((Kind & ~STATE_BOOL) != STATE_SCALAR || !std::is_array_v<T>,
                "scalar kind on an array");
  static_assert(!(Kind & STATE_ARRAY16) || sizeof(Element) == 2, "16-bit array kind, other element");
  static_assert(!(Kind & STATE_ARRAY32) || sizeof(Element) == 4, "32-bit array kind, other element");
  static_assert(!(Kind & STATE_ARRAY64) || sizeof(Element) == 8, "64-bit array kind, other element");
  static_assert(sizeof(T) > 0 && sizeof(T) < STATE_NESTED, "row size out of range");
  return uint32_t(sizeof(T));
}

// One row of a state table. The size comes from the variable; the stored name is the variable as
// written (STATE_VAR), the field's own name (STATE_FIELD), or a name the file format already fixed
// (STATE_VAR_NAMED). A block allocated at power-on, known only by a pointer, gives its size
// (STATE_BLOCK).
#define STATE_VAR(var, kind) \
  StateVar{&(var), state_row_size<decltype(var), (kind)>(), (kind), #var}
#define STATE_FIELD(record, field, kind) \
  StateVar{&(record).field, state_row_size<decltype((record).field), (kind)>(), (kind), #field}
#define STATE_VAR_NAMED(var, kind, name) \
  StateVar{&(var), state_row_size<decltype(var), (kind)>(), (kind), name}
#define STATE_BLOCK(pointer, bytes, kind, name) StateVar{(pointer), uint32_t(bytes), (kind), name}

bool state_write_bytes(StateBuffer *stream, const void *src, uint32_t n);
bool state_read_bytes(StateBuffer *stream, void *dst, uint32_t n);
void state_buffer_free(StateBuffer *stream);

bool state_write_vars(StateBuffer *stream, const StateVar *vars);
const StateVar *state_find_var(const char *name, const StateVar *vars);
// load: 0 saves one section; non-zero (the stored version) finds it by name and reads it.
bool state_section_save_load(StateBuffer *stream, uint32_t load, const StateVar *vars,
                             const char *name, bool optional);
