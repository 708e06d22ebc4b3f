// Whole files in memory: reading a file in one piece, and replacing a file's contents safely.
#pragma once

#include <cstddef>
#include <cstdint>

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
// Why the last memfile_write_atomic failed.
const char *memfile_last_error();
