// Files replaced whole: written under a temporary name beside the target, then renamed over it, so
// that a failed write leaves the old file as it was.
#pragma once

#include <cstddef>
#include <string>

// The temporary name used for the target: its name followed by ".tmp" and the process id.
std::string atomic_file_temp_path(const std::string &path);
// Writes the bytes to the temporary name and renames it over the target. On failure the temporary
// file is removed, the target is untouched, and error (when not null) says what failed.
bool atomic_file_write(const std::string &path, const void *data, size_t size, std::string *error);
// Renames a completed temporary file over the target; removes the temporary file on failure.
bool atomic_file_commit(const std::string &temp_path, const std::string &path, std::string *error);
// Copies a whole file over another through a temporary name.
bool atomic_file_copy(const std::string &from, const std::string &to, std::string *error);
