// A fixture for tests that power the whole machine on from a synthetic BIOS.
#include "tests/support/machine_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/bios.h"
#include "core/core.h"
#include "core/machine_state.h"
#include "core/state.h"
#include "tests/support/host_fake.h"

// Gives each test a scratch directory, initialises the core with it and boots from an image
// written there. SetUp must run before put, which builds its paths from dir. TearDown closes the
// machine and re-initialises the core without a directory before the files are deleted.
void MachineTest::SetUp() {
  host_fake_reset();
  std::string pattern = ::testing::TempDir() + "torvane-machine-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  ASSERT_NE(mkdtemp(buf.data()), nullptr);
  dir = buf.data();
  core_init(dir.c_str());
  core_set_bios_mode(BIOS_MODE_PCFX);
  core_set_bios_patches(0);
  port1_device = 0;
}

void MachineTest::TearDown() {
  system_close();
  core_set_bios_patches(0);
  core_init(nullptr);
  std::error_code ignored;
  // dir is still empty if mkdtemp failed, and then nothing is removed.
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
  ASSERT_TRUE(system_boot_bios());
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
  // The buffer borrows the vector's storage, so it must not go to state_buffer_free.
  s.data = bytes.data();
  s.len = static_cast<uint32_t>(bytes.size());
  s.capacity = s.len;
  return state_load(&s);
}
