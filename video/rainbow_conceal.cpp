// RAINBOW error concealment: each YUV block's macroblocks judged by their horizontal activity
// against the block's median, the block judged by the zero bytes its segment lacked, and damaged
// blocks replaced from the history of clean blocks or patched from their left neighbours.
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define RAINBOW_ACTIVITY_AVX2 1
#endif

#include "video/rainbow.h"
#include "video/rainbow_internal.h"

namespace {

constexpr uint32_t ACTIVITY_FLOOR = 59;      // a macroblock below this is never damaged
constexpr uint32_t MEDIAN_FACTOR = 3;
constexpr int32_t MAX_CLEAN_ZERO_FILL_BYTES = 8;

}  // namespace

void rainbow_history_clear() {
  for (bool &valid : rainbow.history_valid) valid = false;
}

static inline uint32_t byte_distance(uint32_t a, uint32_t b, int shift) {
  const int32_t d = int32_t((a >> shift) & 0xFF) - int32_t((b >> shift) & 0xFF);
  return uint32_t(d < 0 ? -d : d);
}

// Mean jumps between horizontal neighbours inside each macroblock: Y per pair, U and V together.
static void rainbow_activity_plain(const uint32_t *block, uint32_t *act_y, uint32_t *act_uv) {
  for (int m = 0; m < RAINBOW_MACROBLOCKS; m++) {
    uint32_t sum_y = 0, sum_uv = 0;
    for (int r = 0; r < RAINBOW_BLOCK_LINES; r++) {
      const uint32_t *line = block + r * RAINBOW_LINE_PIXELS + 16 * m;
      for (int x = 1; x < 16; x++) {
        sum_y += byte_distance(line[x], line[x - 1], 16);
        sum_uv += byte_distance(line[x], line[x - 1], 8) + byte_distance(line[x], line[x - 1], 0);
      }
    }
    act_y[m] = sum_y / 240;
    act_uv[m] = sum_uv / 480;
  }
}

#if defined(__SSE2__)
// The same sums four pixel pairs at a time: byte distances of each pixel to its left neighbour,
// added up by psadbw under a Y mask and a U/V mask. The last vector of a macroblock line also
// reads the pixel after the macroblock (inside the decode buffer, which is twice a YUV block),
// whose pair is masked out.
static void rainbow_activity_vector(const uint32_t *block, uint32_t *act_y, uint32_t *act_uv) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i y_mask = _mm_set1_epi32(0x00FF0000), uv_mask = _mm_set1_epi32(0x0000FFFF);
  const __m128i last_y = _mm_set_epi32(0, 0x00FF0000, 0x00FF0000, 0x00FF0000);
  const __m128i last_uv = _mm_set_epi32(0, 0x0000FFFF, 0x0000FFFF, 0x0000FFFF);
  for (int m = 0; m < RAINBOW_MACROBLOCKS; m++) {
    __m128i sum_y = zero, sum_uv = zero;
    for (int r = 0; r < RAINBOW_BLOCK_LINES; r++) {
      const uint32_t *line = block + r * RAINBOW_LINE_PIXELS + 16 * m;
      for (int x = 0; x < 16; x += 4) {
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + x));
        const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + x + 1));
        const __m128i d = _mm_or_si128(_mm_subs_epu8(left, right), _mm_subs_epu8(right, left));
        sum_y = _mm_add_epi64(sum_y, _mm_sad_epu8(_mm_and_si128(d, x == 12 ? last_y : y_mask), zero));
        sum_uv = _mm_add_epi64(sum_uv, _mm_sad_epu8(_mm_and_si128(d, x == 12 ? last_uv : uv_mask), zero));
      }
    }
    const uint32_t y = uint32_t(_mm_cvtsi128_si32(sum_y)) + uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(sum_y, 8)));
    const uint32_t uv = uint32_t(_mm_cvtsi128_si32(sum_uv)) + uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(sum_uv, 8)));
    act_y[m] = y / 240;
    act_uv[m] = uv / 480;
  }
}
#endif

#if defined(RAINBOW_ACTIVITY_AVX2)
// Eight pixel pairs at a time; the second vector of a macroblock line masks out its last pair.
__attribute__((target("avx2"))) static void rainbow_activity_avx2(const uint32_t *block, uint32_t *act_y,
                                                                  uint32_t *act_uv) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i y_mask = _mm256_set1_epi32(0x00FF0000), uv_mask = _mm256_set1_epi32(0x0000FFFF);
  const __m256i last = _mm256_set_epi32(0, -1, -1, -1, -1, -1, -1, -1);
  for (int m = 0; m < RAINBOW_MACROBLOCKS; m++) {
    __m256i sum_y = zero, sum_uv = zero;
    for (int r = 0; r < RAINBOW_BLOCK_LINES; r++) {
      const uint32_t *line = block + r * RAINBOW_LINE_PIXELS + 16 * m;
      for (int x = 0; x < 16; x += 8) {
        const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(line + x));
        const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(line + x + 1));
        __m256i d = _mm256_or_si256(_mm256_subs_epu8(left, right), _mm256_subs_epu8(right, left));
        if (x == 8) d = _mm256_and_si256(d, last);
        sum_y = _mm256_add_epi64(sum_y, _mm256_sad_epu8(_mm256_and_si256(d, y_mask), zero));
        sum_uv = _mm256_add_epi64(sum_uv, _mm256_sad_epu8(_mm256_and_si256(d, uv_mask), zero));
      }
    }
    const __m128i y = _mm_add_epi64(_mm256_castsi256_si128(sum_y), _mm256_extracti128_si256(sum_y, 1));
    const __m128i uv = _mm_add_epi64(_mm256_castsi256_si128(sum_uv), _mm256_extracti128_si256(sum_uv, 1));
    act_y[m] = (uint32_t(_mm_cvtsi128_si32(y)) + uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(y, 8)))) / 240;
    act_uv[m] = (uint32_t(_mm_cvtsi128_si32(uv)) + uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(uv, 8)))) / 480;
  }
}
#endif

void rainbow_activity(const uint32_t *block, uint32_t *act_y, uint32_t *act_uv) {
#if defined(RAINBOW_ACTIVITY_AVX2)
  if (rainbow_avx2_paths()) {
    rainbow_activity_avx2(block, act_y, act_uv);
    return;
  }
#endif
#if defined(__SSE2__)
  if (rainbow_vector_paths()) {
    rainbow_activity_vector(block, act_y, act_uv);
    return;
  }
#endif
  rainbow_activity_plain(block, act_y, act_uv);
}

static uint32_t rainbow_threshold(const uint32_t *activity) {
  uint32_t sorted[RAINBOW_MACROBLOCKS];
  std::memcpy(sorted, activity, sizeof sorted);
  std::sort(sorted, sorted + RAINBOW_MACROBLOCKS);
  return ((sorted[7] + sorted[8]) >> 1) * MEDIAN_FACTOR;
}

void rainbow_conceal_block(uint32_t w) {
  RainbowState &r = rainbow;
  uint32_t *block = rainbow_yuv_block(w);
  const int slot = r.block_index >= 0 && r.block_index < RAINBOW_HISTORY_SLOTS ? r.block_index : 0;
  uint32_t act_y[RAINBOW_MACROBLOCKS], act_uv[RAINBOW_MACROBLOCKS];
  rainbow_activity(block, act_y, act_uv);
  const uint32_t thr_y = rainbow_threshold(act_y), thr_uv = rainbow_threshold(act_uv);
  bool bad[RAINBOW_MACROBLOCKS];
  bool any_bad = false;
  for (int m = 0; m < RAINBOW_MACROBLOCKS; m++) {
    bad[m] = (act_y[m] > ACTIVITY_FLOOR && act_y[m] >= thr_y) || (act_uv[m] > ACTIVITY_FLOOR && act_uv[m] >= thr_uv);
    any_bad = any_bad || bad[m];
  }
  // Clean gaps of one or two macroblocks between damaged ones are taken as damaged too.
  bool filled[RAINBOW_MACROBLOCKS];
  std::memcpy(filled, bad, sizeof filled);
  for (int m = 0; m < RAINBOW_MACROBLOCKS; m++) {
    if (!bad[m]) continue;
    if (m + 2 <= 15 && bad[m + 2]) {
      filled[m + 1] = true;
    } else if (m + 3 <= 15 && bad[m + 3]) {
      filled[m + 1] = filled[m + 2] = true;
    }
  }
  uint8_t *history = r.history + size_t(slot) * RAINBOW_YUV_BLOCK_BYTES;
  if (r.decode_errors <= MAX_CLEAN_ZERO_FILL_BYTES && !any_bad) {
    std::memcpy(history, block, RAINBOW_YUV_BLOCK_BYTES);
    r.history_valid[slot] = true;
  } else if (r.history_valid[slot]) {
    std::memcpy(block, history, RAINBOW_YUV_BLOCK_BYTES);
  } else if (any_bad) {
    for (int a = 0; a < RAINBOW_MACROBLOCKS;) {
      if (!filled[a]) {
        a++;
        continue;
      }
      int b = a;
      while (b < RAINBOW_MACROBLOCKS && filled[b]) b++;
      for (int m = a; m < b; m++) {
        if (a == 0) {
          rainbow_fill_macroblock(block, m, r.null_run_color);
        } else {
          for (int line = 0; line < RAINBOW_BLOCK_LINES; line++) {
            uint32_t *row = block + line * RAINBOW_LINE_PIXELS;
            std::memcpy(row + 16 * m, row + 16 * (a - 1), 16 * sizeof(uint32_t));
          }
        }
      }
      a = b;
    }
  }
}
