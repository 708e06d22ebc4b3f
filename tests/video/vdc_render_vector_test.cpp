// The VDC's sprite fetch and line render with their SSE2 loops against the scalar loops alone:
// random VRAM, sprite tables, lines, map sizes, scrolls, widths and layer enables, every whole
// record compared after a line.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "video/vdc.h"
#include "video/vdc_internal.h"

namespace {

TEST(VdcRenderVectorTest, VectorLoopsDrawEveryLineAsTheScalarOnes) {
  std::mt19937 rng(1219);
  const std::unique_ptr<VdcState, void (*)(VdcState *)> fast_owner(vdc_create(false, VDC_VRAM_MAX_WORDS), vdc_free);
  const std::unique_ptr<VdcState, void (*)(VdcState *)> plain_owner(vdc_create(false, VDC_VRAM_MAX_WORDS), vdc_free);
  VdcState *fast = fast_owner.get(), *plain = plain_owner.get();
  ASSERT_NE(fast, nullptr);
  ASSERT_NE(plain, nullptr);
  for (int trial = 0; trial < 300; trial++) {
    vdc_power(fast);
    // Sparse sprite patterns too, so slices with transparent and clipped pixels both occur.
    const uint32_t density = rng() % 3;
    for (uint16_t &w : fast->VRAM) w = uint16_t(density == 0 ? rng() : rng() & rng() & (density == 1 ? rng() : 0xFFFF));
    vdc_rebuild_tile_cache(fast);
    for (int i = 0; i < VDC_SAT_WORDS; i++) {
      uint16_t w = uint16_t(rng());
      if (i % 4 == 0) w = uint16_t(64 + rng() % 80);   // y near the line
      if (i % 4 == 1) w = uint16_t(rng() % 600);       // x across and past the edges
      fast->SAT[i] = w;
    }
    fast->unlimited_sprites = rng() % 2;
    fast->RCRCount = int32_t(rng() % 16 == 0 ? rng() % 8192 - 4096 : rng() % 64);
    fast->MWR_cache = uint16_t(rng());
    fast->HDR = uint16_t(rng() % 0x80);
    fast->HDW_cache = int32_t(rng() % 0x40);
    fast->CR = uint16_t(rng());
    fast->CR_cache = uint16_t(rng() % 4 ? (rng() | 0xC0) : rng());
    fast->BG_XOffset = int32_t(rng() % 4096);
    fast->BG_YOffset = int32_t(rng() % 4096);
    const bool skip = rng() % 8 == 0;
    std::memcpy(static_cast<void *>(plain), fast, sizeof *fast);
    vdc_use_vector_draw(true);
    vdc_fetch_sprites(fast);
    vdc_render_line(fast, skip);
    vdc_use_vector_draw(false);
    vdc_fetch_sprites(plain);
    vdc_render_line(plain, skip);
    vdc_use_vector_draw(true);
    ASSERT_EQ(std::memcmp(fast->line_buf, plain->line_buf, sizeof fast->line_buf), 0) << "trial " << trial;
    ASSERT_EQ(std::memcmp(fast, plain, sizeof *fast), 0) << "trial " << trial;
  }
}

}  // namespace
