// PIO host file calls: the parallel-link library of a HuEXE program, served from the host's files
// in the HuEXE's own directory. Handles 1-31; the last error is kept for pio_geterror.
#include "core/pio.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/bus.h"
#include "core/system.h"
#include "cpu/v810.h"

constexpr uint32_t PIO_SLOTS = 32;  // slot 0 is never handed out
constexpr uint32_t RAM_LAST = BUS_RAM_SIZE - 1;
constexpr uint32_t PIO_NAME_MAX = 1023;
constexpr uint32_t PIO_MODE_MAX = 31;
constexpr size_t PIO_PATH_MAX = 2047;

enum PioVector : uint32_t {
  PIO_SENDCHK = 16,
  PIO_RECVCHK = 17,
  PIO_FWRITE = 18,
  PIO_FREAD = 19,
  PIO_FSEEK = 20,
  PIO_FOPEN = 21,
  PIO_FCLOSE = 22,
  PIO_PUTCHAR = 23,
  PIO_PUTSTR = 24,
  PIO_GETCHAR = 25,
  PIO_GETERROR = 26,
  PIO_ENTRY = 27,
};

enum PioError : int32_t {
  PIO_ERROR_NOT_FOUND = -2,
  PIO_ERROR_IO = -5,
  PIO_ERROR_BAD_HANDLE = -9,
  PIO_ERROR_BAD_ADDRESS = -14,
  PIO_ERROR_NO_HANDLE = -24,
};

struct PioFileTable {
  FILE *files[PIO_SLOTS];
  int32_t last_error;
};

static PioFileTable pio;

void pio_reset() {
  for (FILE *&f : pio.files) {
    if (f) std::fclose(f);
    f = nullptr;
  }
  pio.last_error = 0;
}

bool pio_trap_hook(uint32_t vector) {
  if (vector < PIO_SENDCHK || vector > PIO_ENTRY || huexe_dir.empty()) return false;
  pio_host_call(vector);
  return true;
}

static FILE *pio_file(uint32_t handle) { return handle < PIO_SLOTS ? pio.files[handle] : nullptr; }

// A zero-terminated text in RAM of at most max characters. Fails when it is longer, or runs into
// the end of RAM unterminated: a name is never cut short.
static bool pio_read_text(uint32_t address, uint32_t max, std::string *out) {
  out->clear();
  if (address > RAM_LAST || !bus_state.ram) return true;
  for (uint32_t a = address; a <= RAM_LAST; a++) {
    const char c = char(bus_state.ram[a]);
    if (c == 0) return true;
    if (out->size() == max) return false;
    out->push_back(c);
  }
  return false;
}

// Relative, and never stepping out of the HuEXE's directory: no leading separator, no drive
// letter, no ".." component between '/' or '\' separators in any position.
static bool pio_name_is_safe(const std::string &name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
    return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// "r", "w" or "a", then at most one "b" and one "+" in either order.
static bool pio_mode_flags(const std::string &mode, int *flags) {
  if (mode.empty() || mode.size() > 3) return false;
  bool plus = false, binary = false;
  for (size_t i = 1; i < mode.size(); i++) {
    if (mode[i] == '+' && !plus) plus = true;
    else if (mode[i] == 'b' && !binary) binary = true;
    else return false;
  }
  switch (mode[0]) {
    case 'r': *flags = plus ? O_RDWR : O_RDONLY; return true;
    case 'w': *flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; return true;
    case 'a': *flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; return true;
    default: return false;
  }
}

// Opens only regular files, and without blocking on a FIFO or a device.
static FILE *pio_open_regular(const std::string &path, const std::string &mode) {
  int flags = 0;
  if (!pio_mode_flags(mode, &flags)) return nullptr;
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE *f = fdopen(fd, mode.c_str());
  if (!f) ::close(fd);
  return f;
}

static int32_t pio_fail(int32_t error) {
  pio.last_error = error;
  return -1;
}

static int32_t pio_open(uint32_t name_address, uint32_t mode_address) {
  std::string name, mode;
  if (!pio_read_text(name_address, PIO_NAME_MAX, &name)) return pio_fail(PIO_ERROR_NOT_FOUND);
  if (!pio_read_text(mode_address, PIO_MODE_MAX, &mode)) return pio_fail(PIO_ERROR_NOT_FOUND);
  if (mode.empty()) mode = "rb";
  if (!pio_name_is_safe(name)) return pio_fail(PIO_ERROR_NOT_FOUND);
  const std::string path = huexe_dir + "/" + name;
  if (path.size() > PIO_PATH_MAX) return pio_fail(PIO_ERROR_NOT_FOUND);
  FILE *f = pio_open_regular(path, mode);
  if (!f) return pio_fail(PIO_ERROR_NOT_FOUND);
  for (uint32_t slot = 1; slot < PIO_SLOTS; slot++) {
    if (!pio.files[slot]) {
      pio.files[slot] = f;
      return int32_t(slot);
    }
  }
  std::fclose(f);
  return pio_fail(PIO_ERROR_NO_HANDLE);
}

// Write (to the file) or read (into RAM) r7 bytes at RAM address r8.
static int32_t pio_transfer(bool write, uint32_t handle, uint32_t count, uint32_t address) {
  FILE *f = pio_file(handle);
  if (!f) pio.last_error = PIO_ERROR_BAD_HANDLE;
  if (address > RAM_LAST || !bus_state.ram || BUS_RAM_SIZE - address < (count ? count : 1))
    return pio_fail(PIO_ERROR_BAD_ADDRESS);
  if (!f || count == 0) return -1;
  uint8_t *ram = bus_state.ram + address;
  const size_t done = write ? std::fwrite(ram, 1, count, f) : std::fread(ram, 1, count, f);
  if (done != 0) return int32_t(done);
  if (std::ferror(f)) {
    std::clearerr(f);
    return pio_fail(PIO_ERROR_IO);
  }
  return 0;
}

static int32_t pio_seek(uint32_t handle, int32_t offset, uint32_t origin) {
  FILE *f = pio_file(handle);
  if (!f) return pio_fail(PIO_ERROR_BAD_HANDLE);
  const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  if (std::fseek(f, offset, whence) != 0) return pio_fail(PIO_ERROR_IO);
  const long position = std::ftell(f);
  return position < 0 ? 0 : int32_t(position);
}

static int32_t pio_close(uint32_t handle) {
  if (FILE *f = pio_file(handle)) {
    std::fclose(f);
    pio.files[handle] = nullptr;
  }
  return 0;
}

void pio_host_call(uint32_t vector) {
  const uint32_t r6 = v810_get_pr(6), r7 = v810_get_pr(7), r8 = v810_get_pr(8);
  int32_t result = 0;
  switch (vector) {
    case PIO_SENDCHK: result = 1; break;
    case PIO_RECVCHK: result = 0; break;
    case PIO_FWRITE: result = pio_transfer(true, r6, r7, r8); break;
    case PIO_FREAD: result = pio_transfer(false, r6, r7, r8); break;
    case PIO_FSEEK: result = pio_seek(r6, int32_t(r7), r8); break;
    case PIO_FOPEN: result = pio_open(r6, r7); break;
    case PIO_FCLOSE: result = pio_close(r6); break;
    case PIO_PUTCHAR:
    case PIO_PUTSTR: result = 0; break;
    case PIO_GETCHAR: result = -1; break;
    case PIO_GETERROR: result = pio.last_error; break;
    default: result = 0; break;  // the library's entry
  }
  v810_set_pr(10, uint32_t(result));
  v810_set_pc(v810_get_pr(31) & ~1u);
}
