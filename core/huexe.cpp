// HuEXE loader: the big-endian "HuEXE001" container copied straight into RAM, with the routines of
// its parallel-link library found by name and overwritten by TRAPs into the host file calls.
#include "core/huexe.h"

#include <cstring>

#include "core/bus.h"
#include "core/byte_order.h"

constexpr uint32_t HUEXE_MIN_SIZE = 64;
constexpr uint32_t HUEXE_SECTION_COUNT_OFFSET = 12;
constexpr uint32_t HUEXE_SYMBOL_OFFSET = 20;
constexpr uint32_t HUEXE_SYMBOL_SIZE = 24;
constexpr uint32_t HUEXE_STRING_SIZE = 28;
constexpr uint32_t HUEXE_SECTION_TABLE = 80;
constexpr uint32_t HUEXE_SECTION_BYTES = 48;
constexpr uint32_t HUEXE_MAX_SECTIONS = 256;
constexpr uint32_t SECTION_FILE_OFFSET = 0, SECTION_LENGTH = 4, SECTION_ADDRESS = 20;

constexpr uint32_t RAM_LAST = BUS_RAM_SIZE - 1;  // 0x1FFFFF
constexpr uint32_t SYMBOL_ADDRESS_MASK = 0xFFFFFF;
constexpr uint32_t PATCH_OUTSIDE_RAM = 0xE00000;  // address bits that leave the 2 MB of RAM
constexpr uint32_t DEFAULT_ENTRY = 0x8000;

// The library routines and the TRAP vector each is turned into.
struct PioRoutine {
  const char *name;
  uint8_t vector;
};
static constexpr PioRoutine PIO_ROUTINES[] = {
    {"pio_sendchk", 16}, {"pio_recvchk", 17}, {"pio_fwrite", 18},   {"pio_fread", 19},
    {"pio_fseek", 20},   {"pio_fopen", 21},   {"pio_fclose", 22},   {"pio_putchar", 23},
    {"pio_putstr", 24},  {"pio_getchar", 25}, {"pio_geterror", 26}, {"__pio_entry", 27},
    {"___pio_entry", 27},
};

// Where the symbol words and the names after them lie in the image; every bound is checked in
// 64 bits, so no combination of offsets and sizes wraps.
struct SymbolTables {
  const uint8_t *words;
  uint32_t words_size;
  const char *names;
  uint32_t names_size;
};

static SymbolTables huexe_symbol_tables(const uint8_t *image) {
  return SymbolTables{image + read_be32(image + HUEXE_SYMBOL_OFFSET),
                      read_be32(image + HUEXE_SYMBOL_SIZE),
                      reinterpret_cast<const char *>(image + read_be32(image + HUEXE_SYMBOL_OFFSET) +
                                                     read_be32(image + HUEXE_SYMBOL_SIZE)),
                      read_be32(image + HUEXE_STRING_SIZE)};
}

// The tables lie inside the image (the symbols first, the names right after them).
static bool huexe_tables_inside(const uint8_t *image, uint32_t size, bool end_before_size) {
  const uint64_t offset = read_be32(image + HUEXE_SYMBOL_OFFSET);
  const uint64_t words_end = offset + read_be32(image + HUEXE_SYMBOL_SIZE);
  const uint64_t names_end = words_end + read_be32(image + HUEXE_STRING_SIZE);
  if (end_before_size && (offset >= size || words_end >= size)) return false;
  return words_end <= size && names_end <= size;
}

// Calls visit(name, length, index) for each zero-terminated name of the string table in order,
// empty names included; a name running past the table's end is not a name. Stops when visit
// returns true.
template <typename Visit>
static void huexe_walk_names(const SymbolTables &t, Visit visit) {
  uint32_t pos = 0;
  for (uint32_t index = 0; pos < t.names_size; index++) {
    const void *end = std::memchr(t.names + pos, 0, t.names_size - pos);
    if (!end) return;
    const uint32_t length = uint32_t(static_cast<const char *>(end) - (t.names + pos));
    if (visit(t.names + pos, length, index)) return;
    pos += length + 1;
  }
}

static bool huexe_symbol_word(const SymbolTables &t, uint32_t index, uint32_t *word) {
  if (uint64_t(index + 1ull) * 4 > t.words_size) return false;
  *word = read_be32(t.words + 4ull * index);
  return true;
}

static bool name_is(const char *name, uint32_t length, const char *wanted) {
  return std::strlen(wanted) == length && std::memcmp(name, wanted, length) == 0;
}

bool huexe_find_symbol(const uint8_t *image, uint32_t size, const char *name, uint32_t *address) {
  if (!image || size < HUEXE_MIN_SIZE || !huexe_tables_inside(image, size, true)) return false;
  const SymbolTables t = huexe_symbol_tables(image);
  bool found = false;
  huexe_walk_names(t, [&](const char *n, uint32_t length, uint32_t index) {
    uint32_t word = 0;
    if (length == 0 || !name_is(n, length, name) || !huexe_symbol_word(t, index, &word)) return false;
    *address = word & SYMBOL_ADDRESS_MASK;
    found = true;
    return true;
  });
  return found;
}

// TRAP vector, then JMP [r31]: the routine hands its call to the host and returns to its caller.
static void huexe_patch_routines(const uint8_t *image, uint32_t size) {
  if (!huexe_tables_inside(image, size, false)) return;
  const SymbolTables t = huexe_symbol_tables(image);
  huexe_walk_names(t, [&](const char *n, uint32_t length, uint32_t index) {
    for (const PioRoutine &routine : PIO_ROUTINES) {
      uint32_t word = 0;
      if (!name_is(n, length, routine.name) || !huexe_symbol_word(t, index, &word)) continue;
      const uint32_t address = word & SYMBOL_ADDRESS_MASK;
      if ((address & PATCH_OUTSIDE_RAM) || address > BUS_RAM_SIZE - 4) continue;
      const uint8_t stub[4] = {routine.vector, 0x60, 0x1F, 0x18};
      std::memcpy(bus_state.ram + address, stub, sizeof stub);
    }
    return false;
  });
}

static bool huexe_copy_sections(const uint8_t *image, uint32_t size, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t *s = image + HUEXE_SECTION_TABLE + HUEXE_SECTION_BYTES * i;
    const uint32_t offset = read_be32(s + SECTION_FILE_OFFSET);
    const uint32_t length = read_be32(s + SECTION_LENGTH);
    const uint32_t address = read_be32(s + SECTION_ADDRESS);
    if (length == 0) continue;
    if (address > RAM_LAST || length > BUS_RAM_SIZE - address) return false;
    uint32_t copied = 0;
    if (offset != 0 && offset < size) {
      copied = length < size - offset ? length : size - offset;
      std::memcpy(bus_state.ram + address, image + offset, copied);
    }
    std::memset(bus_state.ram + address + copied, 0, length - copied);
  }
  return true;
}

static uint32_t huexe_entry(const uint8_t *image, uint32_t size) {
  uint32_t address = 0;
  if (huexe_find_symbol(image, size, "__start", &address) ||
      huexe_find_symbol(image, size, "main", &address))
    return address > RAM_LAST ? DEFAULT_ENTRY : address;
  return DEFAULT_ENTRY;
}

bool huexe_load(const uint8_t *image, uint32_t size, uint32_t *entry) {
  if (!image || size < HUEXE_MIN_SIZE || std::memcmp(image, "HuEXE001", 8) != 0) return false;
  if (!bus_state.ram) return false;
  const uint32_t count = read_be32(image + HUEXE_SECTION_COUNT_OFFSET);
  if (count > HUEXE_MAX_SECTIONS) return false;
  if (count > 0 && uint64_t(size) < HUEXE_SECTION_TABLE + uint64_t(HUEXE_SECTION_BYTES) * count)
    return false;
  if (!huexe_copy_sections(image, size, count)) return false;
  huexe_patch_routines(image, size);
  if (entry) *entry = huexe_entry(image, size);
  return true;
}
