// libFuzzer target for the save-state loader: a machine powered on from a synthetic BIOS loads each
// input as a state file. A failed load must leave the machine exactly as it was (its own save
// byte-identical to the one before); a load that succeeds is run for a frame, so the clamps after a
// load are exercised, and the machine is then put back.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/core.h"
#include "core/host.h"
#include "core/machine_state.h"
#include "core/state.h"

// The application's side of a frame: a surface to draw into, no input, no output.
static uint32_t surface[FRAME_SURFACE_WIDTH * FRAME_SURFACE_HEIGHT];
uint32_t *gdi_surface_pointer = surface;
void gdi_frame_begin(uint8_t) {}
void hostinput_poll() {}
uint16_t hostinput_read_pad(int) { return 0; }
int32_t hostinput_mouse_dx() { return 0; }
int32_t hostinput_mouse_dy() { return 0; }
uint16_t hostinput_mouse_buttons() { return 0; }
void gdi_set_source_width(int32_t) {}
void gdi_present() {}
void waveout_write(const int16_t *, int32_t) {}

static std::vector<uint8_t> base_state;

static std::vector<uint8_t> save_machine() {
  StateBuffer s{};
  if (!state_save(&s)) std::abort();
  std::vector<uint8_t> out(s.data, s.data + s.len);
  state_buffer_free(&s);
  return out;
}

static bool load_machine(const uint8_t *data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  StateBuffer s{};
  s.data = copy.data();
  s.len = uint32_t(copy.size());
  s.capacity = s.len;
  return state_load(&s);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char dir[] = "/tmp/torvane-fuzz-state-XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  const std::string bios = std::string(dir) + "/pcfx.rom";
  std::vector<uint8_t> image(BUS_BIOS_SIZE);
  for (size_t i = 0; i < image.size(); i += 2) image[i + 1] = 0x68;  // HALT everywhere
  FILE *f = std::fopen(bios.c_str(), "wb");
  if (!f || std::fwrite(image.data(), 1, image.size(), f) != image.size()) std::abort();
  std::fclose(f);
  core_init(dir);
  if (!system_boot_bios()) std::abort();
  system_run_frame();
  base_state = save_machine();
  unlink(bios.c_str());
  rmdir(dir);
  // The seed script asks for the state itself.
  if (const char *seed = std::getenv("TORVANE_FUZZ_WRITE_SEED")) {
    FILE *out = std::fopen(seed, "wb");
    if (!out || std::fwrite(base_state.data(), 1, base_state.size(), out) != base_state.size()) std::abort();
    std::fclose(out);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  if (!load_machine(data, size)) {
    if (save_machine() != base_state) std::abort();  // a failed load changed the machine
    return 0;
  }
  system_run_frame();
  if (!load_machine(base_state.data(), base_state.size())) std::abort();
  return 0;
}
