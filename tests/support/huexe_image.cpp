// Builds HuEXE images for tests.
#include "tests/support/huexe_image.h"

// Lays out an image front to back in one growing vector and patches header fields in as each
// offset or size becomes known. Words are big-endian: put_be32 stores 0x1234 as 00 00 12 34, and
// it extends the vector with zeros when the word would pass the end.
void put_be32(std::vector<uint8_t> &image, size_t offset, uint32_t value) {
  if (image.size() < offset + 4) image.resize(offset + 4, 0);
  for (int i = 0; i < 4; i++) image[offset + i] = uint8_t(value >> (24 - 8 * i));
}

// Unlike put_be32 this does no bounds handling: the four bytes must exist.
uint32_t get_be32(const std::vector<uint8_t> &image, size_t offset) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v = v << 8 | image[offset + i];
  return v;
}

std::vector<uint8_t> HuexeImageBuilder::build() const {
  std::vector<uint8_t> image(80 + 48 * sections.size(), 0);
  const char magic[] = "HuEXE001";
  for (int i = 0; i < 8; i++) image[i] = uint8_t(magic[i]);
  put_be32(image, 12, uint32_t(sections.size()));
  for (size_t i = 0; i < sections.size(); i++) {
    const Section &s = sections[i];
    const size_t entry = 80 + 48 * i;
    const uint32_t length = s.length ? s.length : uint32_t(s.bytes.size());
    put_be32(image, entry + 4, length);
    put_be32(image, entry + 20, s.address);
    if (!s.bytes.empty()) {
      // The current end is where the next line puts the bytes; a section without bytes keeps
      // offset 0.
      put_be32(image, entry + 0, uint32_t(image.size()));
      image.insert(image.end(), s.bytes.begin(), s.bytes.end());
    }
  }
  put_be32(image, 20, uint32_t(image.size()));
  put_be32(image, 24, uint32_t(4 * symbols.size()));
  // Writing at the current end makes put_be32 append the word.
  for (const Symbol &sym : symbols) put_be32(image, image.size(), sym.address);
  size_t strings = 0;
  for (const Symbol &sym : symbols) {
    image.insert(image.end(), sym.name.begin(), sym.name.end());
    image.push_back(0);
    strings += sym.name.size() + 1;
  }
  put_be32(image, 28, uint32_t(strings));
  while (image.size() < 64) image.push_back(0);
  return image;
}
