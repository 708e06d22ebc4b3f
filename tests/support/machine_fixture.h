// A fixture for tests that power the whole machine on: a scratch BIOS directory of its own and the
// core's BIOS-choice settings at their defaults; the machine is closed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a file into the BIOS directory and returns its path.
  std::string put(const std::string &name, const std::vector<uint8_t> &bytes) const;
  // Writes the image as "pcfx.rom" and boots the machine from it.
  void power_on_with(const std::vector<uint8_t> &bios);

  // A whole state of the running machine, and a load of one.
  static std::vector<uint8_t> save_state();
  static bool load_state(std::vector<uint8_t> bytes);

  std::string dir;
};
