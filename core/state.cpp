// Save states. Placeholder until the state machinery lands: every operation fails.
#include "core/state.h"

#include <cstdlib>

bool state_write_bytes(StateBuffer *, const void *, uint32_t) { return false; }
bool state_read_bytes(StateBuffer *, void *, uint32_t) { return false; }
void state_buffer_free(StateBuffer *stream) {
  if (stream->owns_data) std::free(stream->data);
  *stream = StateBuffer{};
}
bool state_write_vars(StateBuffer *, const StateVar *) { return false; }
const StateVar *state_find_var(const char *, const StateVar *) { return nullptr; }
bool state_section_save_load(StateBuffer *, uint32_t, const StateVar *, const char *, bool) {
  return false;
}
bool state_save(StateBuffer *) { return false; }
bool state_load(StateBuffer *) { return false; }
bool state_file(const char *, bool) { return false; }
