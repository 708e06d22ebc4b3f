// A VDC instance driven by the test alone: its ports, dot clocks and sync inputs, with every call of
// its interrupt line recorded against the dot clock at which it came.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "video/vdc.h"

// VDC register numbers.
enum : uint16_t {
  VDC_MAWR = 0, VDC_MARR = 1, VDC_VWR = 2, VDC_CR = 5, VDC_RCR = 6, VDC_BXR = 7, VDC_BYR = 8,
  VDC_MWR = 9, VDC_HSR = 10, VDC_HDR = 11, VDC_VSR = 12, VDC_VDR = 13, VDC_VCR = 14, VDC_DCR = 15,
  VDC_SOUR = 16, VDC_DESR = 17, VDC_LENR = 18, VDC_SATB = 19,
};

struct VdcIrqLog {
  int64_t now = 0;                // dot clocks run so far, counting the one being run
  int level = 0;                  // the line as last set
  std::vector<int64_t> raises;    // the clock of each call with 1
  int releases = 0;
};
extern VdcIrqLog vdc_irq_log;

class VdcTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 public:

  void set(uint16_t reg, uint16_t value);
  void write_vram(uint16_t address, const std::vector<uint16_t> &words);
  std::vector<uint16_t> read_vram(uint16_t address, int count);
  uint16_t status(bool peek = false);
  // Runs the given dot clocks one call per clock (so every call sees its own clock) and returns the output.
  std::vector<uint16_t> run(int64_t clocks, bool skip = false);
  // Runs until the interrupt line has been raised `count` more times, at most `limit` clocks.
  bool run_until_raises(size_t count, int64_t limit);

  VdcState *vdc = nullptr;
};
