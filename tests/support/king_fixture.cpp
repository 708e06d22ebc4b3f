// A fixture for tests of KING and the VCE on their own.
#include "tests/support/king_fixture.h"

#include "core/irq.h"
#include "tests/support/host_fake.h"
#include "video/king.h"
#include "video/vce.h"

void KingFixture::SetUp() {
  host_fake_reset();
  irq_reset();
  ASSERT_TRUE(king_init(nullptr, nullptr));
  king_reset(0);
}

void KingFixture::TearDown() { king_close(); }

void vce_set(uint8_t ar, uint16_t value) {
  vce_write(0x300, ar);
  vce_write(0x304, value);
}
