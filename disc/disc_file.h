// Disc image files: opening a regular file for reading and exact reads at an offset.
// Whole files (cue sheets and the like) are read through core/memfile.
#pragma once

#include <cstdint>

// Opens a regular file for reading; FIFOs, devices and directories are refused without waiting
// on them. -1 on failure.
int disc_file_open(const char *path);
// Reads exactly length bytes at the offset, retrying after interruptions and short reads; false
// when the file ends first or a read fails.
bool disc_file_read_at(int fd, void *destination, uint64_t length, int64_t offset);
// The size of an open file in bytes; -1 when it cannot be found.
int64_t disc_file_size(int fd);
