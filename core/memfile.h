// Whole files in memory: reading a file in one piece, and replacing a file's contents safely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct MemFile {
  uint8_t *data;    // exactly size bytes (one byte for an empty file)
  int64_t size;
  char *extension;  // the text after the last '.' of the path, or ""
};

// Reads a regular file whole; null when it is missing, unreadable, not a regular file or larger
// than max_size bytes (checked before anything is allocated).
MemFile *memfile_load(const char *path, int64_t max_size = INT64_MAX);
bool memfile_free(MemFile *file);

// Writes size bytes to a temporary file beside path and renames it over path, so a failed or
// interrupted write leaves the previous file as it was. True only when every byte reached the disc.
// Only a regular file (which keeps its permissions) or a new name is written; a symbolic link is
// followed and the file it names is replaced. A device, FIFO or directory fails.
bool memfile_write_atomic(const char *path, const void *data, size_t size);
// Why the last memfile_write_atomic or atomic-file call failed.
const char *memfile_last_error();

// The same replacement, written piece by piece: a temporary file beside the target (resolved as
// above) that takes the target's place only at commit; abort removes it.
struct AtomicFile {
  int fd = -1;
  std::string target, temp;
  unsigned mode = 0;
};
bool memfile_atomic_begin(const char *path, AtomicFile *file);
bool memfile_atomic_write(AtomicFile *file, const void *data, size_t size);
bool memfile_atomic_write_at(AtomicFile *file, const void *data, size_t size, int64_t offset);
bool memfile_atomic_commit(AtomicFile *file);
void memfile_atomic_abort(AtomicFile *file);
// Whether a save to path could start (the target kind, the directory), leaving nothing behind.
bool memfile_check_writable(const char *path);
