// Writes a few RAINBOW streams made by the test encoder as seeds for the decoder's fuzz target:
// palette segments of every run width, and YUV blocks with tables, AC levels, skips and scales.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/rainbow_encoder.h"

static void write_seed(const std::string &path, const std::vector<uint8_t> &stream) {
  std::vector<uint8_t> bytes = {0x00, 0x00};  // no skip, no wrap, no scroll
  bytes.insert(bytes.end(), stream.begin(), stream.end());
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const std::string dir = argv[1];
  for (int k = 0; k < 4; k++) write_seed(dir + "/palette-" + std::to_string(k), rainbow_palette_segment(k, {{3, 40}, {1, 300}, {2, 5}}));
  RainbowYuvBlock b;
  b.with_tables = true;
  for (int i = 0; i < 64; i++) b.quant_luma[i] = uint8_t(1 + i), b.quant_chroma[i] = uint8_t(2 + i);
  RainbowMacroblock skip;
  skip.skip_run = 2;
  b.macroblocks.push_back(skip);
  for (int m = 2; m < 16; m++) {
    RainbowMacroblock mb;
    mb.scale = m == 5 ? 9 : -1;
    for (int q = 0; q < 6; q++) {
      mb.levels[q][0] = int16_t(m * 3 - q);
      mb.levels[q][(m * 7 + q) % 64] = int16_t(q - 3);
    }
    b.macroblocks.push_back(mb);
  }
  b.trailing_scales = {4};
  std::vector<uint8_t> yuv = rainbow_yuv_segment(b);
  b.with_tables = false;
  std::vector<uint8_t> second = rainbow_yuv_segment(b);
  yuv.insert(yuv.end(), second.begin(), second.end());
  write_seed(dir + "/yuv", yuv);
  return 0;
}
