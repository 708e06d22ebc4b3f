// Whole files in memory: reading a file in one piece, and replacing a file's contents safely.
#include "core/memfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Loads regular files into heap memory and replaces files through a temporary one that is renamed
// over the target. A save runs from memfile_atomic_begin, which resolves the target and creates
// the temporary, through any number of writes to either commit or abort; the descriptor in
// AtomicFile is -1 whenever no save is open, which turns the later calls into no-ops. The one-call
// save and the writability check are built from the same steps. Failures of the save steps leave
// their reason in one shared string that the next begin clears.
static char *copy_extension(const char *path) {
  const char *dot = std::strrchr(path, '.');
  const char *slash = std::strrchr(path, '/');
  // A dot in a directory name does not count: "a.b/c" has the extension "".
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
    // The descriptor still belongs to this function when fdopen fails; after it succeeds, fclose
    // closes both.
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
    // An empty file still gets one byte, so a null pointer here means only that the allocation
    // failed.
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
// The pointers start out null, so this one exit can free them whichever step failed.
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

static std::string memfile_error;

// The pointer refers to the shared string itself, so copy the text if it must outlive the next
// save call.
const char *memfile_last_error() { return memfile_error.c_str(); }

// Returns false so that a caller can record the reason and fail in one statement.
static bool memfile_fail(const std::string &why) {
  memfile_error = why;
  return false;
}

// The file a save replaces: the path itself, or the end of its chain of symbolic links (a link is
// followed, so the file it names is replaced and the link stays). *exists tells whether that file
// is there; *mode gives its permission bits.
static bool memfile_save_target(const std::string &path, std::string *target, bool *exists,
                                mode_t *mode) {
  std::string current = path;
  // The hop limit ends a cycle of links, which would otherwise be followed forever.
  for (int hops = 0; hops < 40; hops++) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0) {
      // A missing name is a valid target, also at the end of a link chain: saving through a
      // dangling link creates the file it names.
      if (errno != ENOENT) return memfile_fail(std::strerror(errno));
      *target = current;
      *exists = false;
      return true;
    }
    if (S_ISLNK(st.st_mode)) {
      // One byte more than the reported length, so a completely filled buffer shows that the link
      // text may have been cut off.
      std::string link(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
      ssize_t n = readlink(current.c_str(), link.data(), link.size());
      if (n < 0 || size_t(n) >= link.size())
        return memfile_fail("cannot read the symbolic link " + current);
      link.resize(size_t(n));
      if (link.empty()) return memfile_fail("empty symbolic link " + current);
      // A relative link counts from the directory holding the link: "/a/b" pointing to "c" leads
      // to "/a/c".
      if (link[0] != '/') {
        const size_t slash = current.rfind('/');
        if (slash != std::string::npos) link = current.substr(0, slash + 1) + link;
      }
      current = link;
      continue;
    }
    if (!S_ISREG(st.st_mode))
      return memfile_fail((current == path ? std::string("not a regular file") : current + " is not a regular file") +
                         " (only a regular file or a new name is written)");
    *target = current;
    *exists = true;
    *mode = st.st_mode & 07777;
    return true;
  }
  return memfile_fail("too many levels of symbolic links");
}

bool memfile_atomic_begin(const char *path, AtomicFile *file) {
  memfile_error.clear();
  file->fd = -1;
  if (!path || !*path) return memfile_fail("no file name");
  bool exists = false;
  mode_t mode = 0;
  if (!memfile_save_target(path, &file->target, &exists, &mode)) return false;
  if (!exists) {
    // A new file gets the permissions an ordinary fopen would give it.
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  file->mode = mode;
  // The temporary sits in the target's directory because rename cannot cross file systems. mkstemp
  // writes the chosen name over the X's, so temp then holds the real path.
  file->temp = file->target + ".XXXXXX";
  file->fd = mkstemp(file->temp.data());
  if (file->fd < 0)
    return memfile_fail(std::strerror(errno));
  return true;
}

// Continues after a short write from the bytes already done. At an offset it uses pwrite, which
// leaves the position of the sequential writes where it was.
static bool memfile_write_all(AtomicFile *file, const void *data, size_t size, bool at_offset,
                              off_t offset) {
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = at_offset ? pwrite(file->fd, bytes + done, size - done, offset + off_t(done))
                          : write(file->fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes is reported as a full disc; retrying it could loop forever.
    if (n <= 0) return memfile_fail(std::strerror(n < 0 ? errno : ENOSPC));
    done += static_cast<size_t>(n);
  }
  return true;
}

bool memfile_atomic_write(AtomicFile *file, const void *data, size_t size) {
  return file->fd >= 0 && memfile_write_all(file, data, size, false, 0);
}

bool memfile_atomic_write_at(AtomicFile *file, const void *data, size_t size, int64_t offset) {
  return file->fd >= 0 && memfile_write_all(file, data, size, true, off_t(offset));
}

// Closes the descriptor on success and failure alike, keeps the first error, and removes the
// temporary if any step failed.
bool memfile_atomic_commit(AtomicFile *file) {
  if (file->fd < 0) return false;
  bool ok = true;
  // mkstemp creates the file with owner-only access, so the wanted permissions are set here,
  // before the file appears under its final name.
  if (fchmod(file->fd, file->mode) != 0) ok = memfile_fail(std::strerror(errno));
  // The data is flushed before the rename, so that the target's name is not given to contents
  // still waiting to be written.
  if (ok && fsync(file->fd) != 0) ok = memfile_fail(std::strerror(errno));
  if (close(file->fd) != 0 && ok) ok = memfile_fail(std::strerror(errno));
  file->fd = -1;
  if (ok && std::rename(file->temp.c_str(), file->target.c_str()) != 0)
    ok = memfile_fail(std::strerror(errno));
  if (!ok) unlink(file->temp.c_str());
  return ok;
}

void memfile_atomic_abort(AtomicFile *file) {
  if (file->fd < 0) return;
  close(file->fd);
  file->fd = -1;
  unlink(file->temp.c_str());
}

bool memfile_write_atomic(const char *path, const void *data, size_t size) {
  AtomicFile file;
  if (!memfile_atomic_begin(path, &file)) return false;
  // Only a failed write needs the abort: a failed begin leaves no temporary, and commit removes
  // its own.
  if (!memfile_atomic_write(&file, data, size)) {
    memfile_atomic_abort(&file);
    return false;
  }
  return memfile_atomic_commit(&file);
}

// Really creates the temporary file and removes it again, which tests the directory's permissions
// without touching the target.
bool memfile_check_writable(const char *path) {
  AtomicFile file;
  if (!memfile_atomic_begin(path, &file)) return false;
  memfile_atomic_abort(&file);
  return true;
}
