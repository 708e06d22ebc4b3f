// A RAINBOW stream encoder for tests: palette (run-length) segments and YUV segments with chosen
// quantisation tables, coefficient levels, macroblock skips and scale codes.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// One palette segment of kind 0xF0 + k (run field 4 - k bits): runs of (colour, length), lengths
// 1 and up (split into units as the format needs).
std::vector<uint8_t> rainbow_palette_segment(int k, const std::vector<std::pair<uint8_t, uint32_t>> &runs);

struct RainbowMacroblock {
  int skip_run = 0;  // > 0: one skip symbol standing for this many macroblocks (levels unused)
  int scale = -1;    // 0-15: a scale code written before the macroblock's first DC symbol
  // Quantised levels in natural order: blocks 0-3 luma (top-left, bottom-left, top-right,
  // bottom-right), 4 U, 5 V; entry 0 is the block's absolute DC level.
  int16_t levels[6][64] = {};
  // Block 0 ends with a 15/1 symbol whose run passes coefficient 63 (its last level must sit at
  // scan position 48 or later) instead of the end-of-block code.
  bool luma0_run_past_end = false;
};

struct RainbowYuvBlock {
  bool with_tables = false;  // kind 0xFF with the two tables, else 0xF8
  uint8_t quant_luma[64] = {}, quant_chroma[64] = {};  // natural order
  std::vector<RainbowMacroblock> macroblocks;          // covering the 16 macroblocks
  std::vector<int> trailing_scales;                    // scale codes after the last macroblock
  int drop_payload_bytes = 0;  // bytes cut from the payload's end (a damaged, short segment)
};

// The segment: 0xFF, kind, the length, then the payload (every 0xFF data byte followed by a
// byte the decoder drops).
std::vector<uint8_t> rainbow_yuv_segment(const RainbowYuvBlock &block);
