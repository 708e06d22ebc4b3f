// The VDC test fixture: one instance powered on with the recording interrupt hook.
#include "tests/support/vdc_fixture.h"

// Drives one VDC through its two ports and its dot clock, while a hook notes interrupt calls in a
// global log. The hook is given only a level, so the time of a raise comes from the log's now
// field, which both run methods advance before each one-clock vdc_run call. SetUp clears the log,
// so clocks count from zero in each test.
VdcIrqLog vdc_irq_log;

namespace {
void record_irq(int level) {
  vdc_irq_log.level = level;
  if (level)
    vdc_irq_log.raises.push_back(vdc_irq_log.now);
  else
    vdc_irq_log.releases++;
}
}  // namespace

void VdcTest::SetUp() {
  vdc_irq_log = VdcIrqLog{};
  vdc = vdc_create(false, 65536);
  ASSERT_NE(vdc, nullptr);
  vdc_set_irq_hook(vdc, record_irq);
  vdc_power(vdc);
}

void VdcTest::TearDown() { vdc_free(vdc); }

void VdcTest::set(uint16_t reg, uint16_t value) {
  vdc_write16(vdc, 0, reg);
  vdc_write16(vdc, 1, value);
}

void VdcTest::write_vram(uint16_t address, const std::vector<uint16_t> &words) {
  set(VDC_MAWR, address);
  // set leaves VDC_MAWR selected, so without this line the words would overwrite the address
  // instead of reaching VRAM.
  vdc_write16(vdc, 0, VDC_VWR);
  for (uint16_t w : words) vdc_write16(vdc, 1, w);
}

std::vector<uint16_t> VdcTest::read_vram(uint16_t address, int count) {
  set(VDC_MARR, address);
  vdc_write16(vdc, 0, VDC_VWR);
  std::vector<uint16_t> words;
  for (int i = 0; i < count; i++) words.push_back(vdc_read16(vdc, 1, false));
  return words;
}

uint16_t VdcTest::status(bool peek) { return vdc_read16(vdc, 0, peek); }

std::vector<uint16_t> VdcTest::run(int64_t clocks, bool skip) {
  std::vector<uint16_t> out(size_t(clocks > 0 ? clocks : 0));
  for (int64_t i = 0; i < clocks; i++) {
    vdc_irq_log.now++;
    vdc_run(vdc, 1, skip ? nullptr : &out[size_t(i)], skip);
  }
  return out;
}

bool VdcTest::run_until_raises(size_t count, int64_t limit) {
  // The target counts from the raises already logged: with 3 logged and count 2, the loop stops at
  // 5.
  const size_t target = vdc_irq_log.raises.size() + count;
  for (int64_t i = 0; i < limit && vdc_irq_log.raises.size() < target; i++) {
    uint16_t pixel;
    vdc_irq_log.now++;
    vdc_run(vdc, 1, &pixel, false);
  }
  return vdc_irq_log.raises.size() >= target;
}
