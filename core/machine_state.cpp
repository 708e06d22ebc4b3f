// The whole machine's save state: the 32-byte header, the machine's sections and the state file.
#include "core/machine_state.h"

#include <cstring>

#include "core/bus.h"
#include "core/byte_order.h"
#include "core/core.h"
#include "core/memfile.h"
#include "core/state.h"
#include "core/system.h"

constexpr uint32_t STATE_VERSION = 9365;
constexpr uint32_t STATE_HEADER_BYTES = 32;
// Far above any real state (a few MB, about 17 MB with the 3D chip's memories), so a huge or
// sparse file is refused before it is read.
constexpr int64_t STATE_FILE_MAX_BYTES = 64 * 1024 * 1024;

static const char STATE_MAGIC[8] = {'H', 'L', 'V', 'R', 'S', 'V', 'S', 'T'};
static const char STATE_MAGIC_ALT[16] = {'Z', 'E', 'V', 'U', 'R', 'U', 'Z', 'U',
                                         'Z', 'A', 'V', 'A', 'V', 'I', 'R', 'A'};

// Length of the last state written; the next save starts with a block that size.
static uint32_t state_last_length = 0;

bool state_save(StateBuffer *stream) {
  uint8_t header[STATE_HEADER_BYTES] = {};
  std::memcpy(header, STATE_MAGIC, sizeof STATE_MAGIC);
  write_le32(header + 16, STATE_VERSION);
  uint32_t header_pos = stream->pos;
  if (!state_write_bytes(stream, header, STATE_HEADER_BYTES)) return false;
  if (!system_save_load(stream, 0)) return false;
  write_le32(stream->data + header_pos + 20, stream->pos);
  return true;
}

bool state_load(StateBuffer *stream) {
  uint8_t header[STATE_HEADER_BYTES];
  if (!state_read_bytes(stream, header, STATE_HEADER_BYTES)) return false;
  if (std::memcmp(header, STATE_MAGIC, sizeof STATE_MAGIC) != 0 &&
      std::memcmp(header, STATE_MAGIC_ALT, sizeof STATE_MAGIC_ALT) != 0)
    return false;
  uint32_t version = read_le32(header + 16);
  if (version == 0) return false;

  // A damaged file may fail after some sections were copied; the machine as it was before the load
  // is kept aside and put back then, so a failed load changes nothing.
  StateBuffer snapshot{};
  snapshot.initial_capacity = state_last_length;
  if (!state_save(&snapshot)) {
    state_buffer_free(&snapshot);
    return false;
  }
  bool ok = system_save_load(stream, version);
  if (!ok) {
    snapshot.pos = STATE_HEADER_BYTES;
    system_save_load(&snapshot, STATE_VERSION);
  }
  state_buffer_free(&snapshot);
  // The DRAM page register is not in the format: a loaded state starts from its power-on value, so
  // the same state runs the same way whatever ran before it.
  if (ok) bus_state.dram_page = 0;
  return ok;
}

static bool state_file_load(const char *path) {
  MemFile *file = memfile_load(path, STATE_FILE_MAX_BYTES);
  if (!file) return false;
  bool ok = false;
  if (file->size >= STATE_HEADER_BYTES) {
    StateBuffer stream{};
    stream.data = file->data;
    stream.len = static_cast<uint32_t>(file->size);
    stream.capacity = stream.len;
    ok = state_load(&stream);
  }
  memfile_free(file);
  return ok;
}

static bool state_file_save(const char *path) {
  StateBuffer stream{};
  stream.initial_capacity = state_last_length;
  bool ok = state_save(&stream) && stream.len > 0;
  if (ok) {
    state_last_length = stream.len;
    ok = memfile_write_atomic(path, stream.data, stream.len);
  }
  state_buffer_free(&stream);
  return ok;
}

bool state_file(const char *path, bool load) {
  if (!path || !*path) return false;
  return load ? state_file_load(path) : state_file_save(path);
}
