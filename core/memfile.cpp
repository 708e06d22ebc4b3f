// Whole files in memory: reading a file in one piece, and replacing a file's contents safely.
#include "core/memfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static char *copy_extension(const char *path) {
  const char *dot = std::strrchr(path, '.');
  const char *slash = std::strrchr(path, '/');
  const char *ext = (dot && (!slash || dot > slash)) ? dot + 1 : "";
  size_t n = std::strlen(ext);
  char *copy = static_cast<char *>(std::malloc(n + 1));
  if (copy) std::memcpy(copy, ext, n + 1);
  return copy;
}

MemFile *memfile_load(const char *path, int64_t max_size) {
  if (!path || !*path) return nullptr;
  // Opened without blocking, so that a FIFO at the path is refused below instead of waiting for
  // a writer.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  FILE *fp = fdopen(fd, "rb");
  if (!fp) {
    close(fd);
    return nullptr;
  }
  MemFile *file = nullptr;
  uint8_t *data = nullptr;
  char *extension = nullptr;
  struct stat st;
  // A directory opens on Linux and reports a size; only regular files are loaded.
  if (fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode)) goto fail;
  {
    if (std::fseek(fp, 0, SEEK_END) != 0) goto fail;
    long end = std::ftell(fp);
    if (end < 0 || static_cast<int64_t>(end) > max_size) goto fail;
    if (std::fseek(fp, 0, SEEK_SET) != 0) goto fail;
    size_t size = static_cast<size_t>(end);
    data = static_cast<uint8_t *>(std::malloc(size ? size : 1));
    if (!data) goto fail;
    if (size && std::fread(data, 1, size, fp) != size) goto fail;
    extension = copy_extension(path);
    file = static_cast<MemFile *>(std::malloc(sizeof(MemFile)));
    if (!extension || !file) goto fail;
    std::fclose(fp);
    file->data = data;
    file->size = end;
    file->extension = extension;
    return file;
  }
fail:
  std::fclose(fp);
  std::free(data);
  std::free(extension);
  std::free(file);
  return nullptr;
}

bool memfile_free(MemFile *file) {
  if (!file) return false;
  std::free(file->extension);
  std::free(file->data);
  std::free(file);
  return true;
}

bool memfile_write_atomic(const char *path, const void *data, size_t size) {
  if (!path || !*path) return false;
  std::string temp = std::string(path) + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  size_t done = 0;
  bool ok = true;
  while (done < size) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // mkstemp creates the file 0600; give it the permissions an ordinary fopen would.
  mode_t mask = umask(0);
  umask(mask);
  if (ok && fchmod(fd, 0666 & ~mask) != 0) ok = false;
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && std::rename(temp.c_str(), path) != 0) ok = false;
  if (!ok) unlink(temp.c_str());
  return ok;
}
