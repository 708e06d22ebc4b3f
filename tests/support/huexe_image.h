// Builds HuEXE images for tests: sections at load addresses and a symbol table of named addresses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HuexeImageBuilder {
  struct Section {
    std::vector<uint8_t> bytes;  // empty with a length: a zero-filled section
    uint32_t address;
    uint32_t length;  // 0: the size of bytes
  };
  struct Symbol {
    std::string name;  // may be empty: it still takes an index
    uint32_t address;
  };
  std::vector<Section> sections;
  std::vector<Symbol> symbols;

  // Header, section table, section bytes, then the symbol words and the string table.
  std::vector<uint8_t> build() const;
};

void put_be32(std::vector<uint8_t> &image, size_t offset, uint32_t value);
uint32_t get_be32(const std::vector<uint8_t> &image, size_t offset);
