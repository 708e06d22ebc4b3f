// HuEXE loader: validates a HuEXE image, copies its sections into RAM and patches its host file calls.
#pragma once

#include <cstdint>

// Loads the image into the machine's RAM and gives the address the program starts at.
bool huexe_load(const uint8_t *image, uint32_t size, uint32_t *entry);
// The 24-bit address of a named symbol of the image's symbol table.
bool huexe_find_symbol(const uint8_t *image, uint32_t size, const char *name, uint32_t *address);
