// HuEXE loader: validates a HuEXE image, copies its sections into RAM and patches its host file calls.
#pragma once

#include <cstdint>

bool huexe_load(const uint8_t *image, uint32_t size, uint32_t *entry);
