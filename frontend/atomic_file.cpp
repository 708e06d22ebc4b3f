// Files replaced whole through a temporary name and a rename.
#include "frontend/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void atomic_file_fail(std::string *error, const std::string &what, const std::string &path,
                      int code) {
  // Takes the code as an argument because callers save errno first: a close or unlink made before
  // reporting may overwrite it.
  if (error) *error = what + " " + path + ": " + std::strerror(code);
}

}  // namespace

std::string atomic_file_temp_path(const std::string &path) {
  // For "save.bin" in process 812 this gives "save.bin.tmp812", in the target's own directory, so
  // the rename stays within one file system.
  return path + ".tmp" + std::to_string(long(getpid()));
}

bool atomic_file_write(const std::string &path, const void *data, size_t size, std::string *error) {
  std::string temp = atomic_file_temp_path(path);
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    atomic_file_fail(error, "cannot create", temp, errno);
    return false;
  }
  const char *bytes = static_cast<const char *>(data);
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from done; a signal before any byte
  // was written just retries.
  while (done < size) {
    ssize_t wrote = write(fd, bytes + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // A return of 0 sets no errno, so it is reported as a full disk.
      int code = wrote < 0 ? errno : ENOSPC;
      close(fd);
      unlink(temp.c_str());
      atomic_file_fail(error, "cannot write", temp, code);
      return false;
    }
    done += size_t(wrote);
  }
  // The bytes must reach the disk before the rename, or a crash could leave the new name on
  // incomplete data. EINVAL means the target does not support syncing and is accepted.
  if (fsync(fd) != 0 && errno != EINVAL) {
    int code = errno;
    close(fd);
    unlink(temp.c_str());
    atomic_file_fail(error, "cannot write", temp, code);
    return false;
  }
  // Some file systems report a delayed write error only here.
  if (close(fd) != 0) {
    int code = errno;
    unlink(temp.c_str());
    atomic_file_fail(error, "cannot write", temp, code);
    return false;
  }
  return atomic_file_commit(temp, path, error);
}

bool atomic_file_commit(const std::string &temp_path, const std::string &path, std::string *error) {
  if (rename(temp_path.c_str(), path.c_str()) != 0) {
    int code = errno;
    unlink(temp_path.c_str());
    atomic_file_fail(error, "cannot replace", path, code);
    return false;
  }
  return true;
}

bool atomic_file_copy(const std::string &from, const std::string &to, std::string *error) {
  FILE *file = std::fopen(from.c_str(), "rb");
  if (!file) {
    atomic_file_fail(error, "cannot read", from, errno);
    return false;
  }
  std::vector<char> bytes;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  // fread returns 0 both at the end and on an error; only ferror tells them apart.
  bool read_ok = !std::ferror(file);
  std::fclose(file);
  if (!read_ok) {
    atomic_file_fail(error, "cannot read", from, EIO);
    return false;
  }
  return atomic_file_write(to, bytes.data(), bytes.size(), error);
}
