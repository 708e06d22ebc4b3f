// libFuzzer target for the HuEXE loader: any image is validated, copied into a 2 MB RAM and
// patched, or refused, without reading outside the image or writing outside RAM.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "core/huexe.h"

// The loader touches only the machine's RAM; the fuzzer gives it its own.
BusState bus_state;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static uint8_t *ram = static_cast<uint8_t *>(std::malloc(BUS_RAM_SIZE));
  if (!ram || size > 0xFFFFFFFFu) return 0;
  bus_state.ram = ram;
  uint32_t entry = 0;
  if (huexe_load(data, uint32_t(size), &entry) && entry > BUS_RAM_SIZE - 1) std::abort();
  uint32_t address = 0;
  huexe_find_symbol(data, uint32_t(size), "main", &address);
  return 0;
}
