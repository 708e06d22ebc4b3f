// Save states: the growable memory stream, state-variable tables and the state file format.
#pragma once

#include <cstdint>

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

bool state_write_bytes(StateBuffer *stream, const void *src, uint32_t n);
bool state_read_bytes(StateBuffer *stream, void *dst, uint32_t n);
void state_buffer_free(StateBuffer *stream);

bool state_write_vars(StateBuffer *stream, const StateVar *vars);
const StateVar *state_find_var(const char *name, const StateVar *vars);
// load: 0 saves one section; non-zero (the stored version) finds it by name and reads it.
bool state_section_save_load(StateBuffer *stream, uint32_t load, const StateVar *vars,
                             const char *name, bool optional);

bool state_save(StateBuffer *stream);
bool state_load(StateBuffer *stream);
bool state_file(const char *path, bool load);
