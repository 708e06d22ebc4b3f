// Disc image files: opening a regular file for reading and exact reads at an offset.
#include "disc/disc_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int disc_file_open(const char *path) {
  if (!path || !path[0]) return -1;
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  // O_NONBLOCK: should the name be swapped for a FIFO between the two checks, the open must
  // not wait for a writer.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool disc_file_read_at(int fd, void *destination, uint64_t length, int64_t offset) {
  if (offset < 0) return false;
  uint8_t *out = static_cast<uint8_t *>(destination);
  uint64_t done = 0;
  while (done < length) {
    ssize_t n = pread(fd, out + done, size_t(length - done), off_t(offset + int64_t(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += uint64_t(n);
  }
  return true;
}

int64_t disc_file_size(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return int64_t(st.st_size);
}
