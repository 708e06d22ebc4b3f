// A fixture for tests of KING and the VCE on their own: KING powered on (no VDCs, no 3D chip) and
// reset, the host fake and the interrupt controller cleared; KING is closed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

class KingFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Writes a VCE register through its address register (0x300) and data port (0x304).
void vce_set(uint8_t ar, uint16_t value);
