// A fixture for tests that power the whole machine on from a synthetic BIOS.
#include "tests/support/machine_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/bios.h"
#include "core/state.h"
#include "core/system.h"
#include "tests/support/host_fake.h"

void MachineTest::SetUp() {
  host_fake_reset();
  std::string pattern = ::testing::TempDir() + "torvane-machine-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  ASSERT_NE(mkdtemp(buf.data()), nullptr);
  dir = buf.data();
  system_bios_dir = dir;
  bios_mode = BIOS_MODE_PCFX;
  bios_patch_bits = 0;
  game_flags = 0;
  huexe_boot = false;
  running_disc_set = nullptr;
}

void MachineTest::TearDown() {
  system_close();
  bios_patch_bits = 0;
  system_bios_dir.clear();
  std::error_code ignored;
  if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
}

std::string MachineTest::put(const std::string &name, const std::vector<uint8_t> &bytes) const {
  std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

void MachineTest::power_on_with(const std::vector<uint8_t> &bios) {
  put("pcfx.rom", bios);
  ASSERT_TRUE(system_power_on(nullptr));
  system_reset();
}

std::vector<uint8_t> MachineTest::save_state() {
  StateBuffer s{};
  EXPECT_TRUE(state_save(&s));
  std::vector<uint8_t> out(s.data, s.data + s.len);
  state_buffer_free(&s);
  return out;
}

bool MachineTest::load_state(std::vector<uint8_t> bytes) {
  StateBuffer s{};
  s.data = bytes.data();
  s.len = static_cast<uint32_t>(bytes.size());
  s.capacity = s.len;
  return state_load(&s);
}
