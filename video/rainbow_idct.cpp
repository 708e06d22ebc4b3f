// RAINBOW's fixed-point 8x8 inverse DCT: the plain transform on 32-bit coefficients, and the
// decoder's form on 16-bit coefficients, four rows or columns at a time with SSE2 where the host
// has it (all eight with AVX2 where the processor has that), giving the samples clamped to 16 bits.
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define RAINBOW_IDCT_AVX2 1
#define AVX2 __attribute__((target("avx2")))
#endif

#include "video/rainbow.h"
#include "video/rainbow_internal.h"

// Fixed point in 32-bit two's complement: sums and products wrap (taken unsigned), right shifts
// are arithmetic, and H is the upper half of the signed 64-bit product.
static inline uint32_t asr(uint32_t x, int n) { return uint32_t(int32_t(x) >> n); }
static inline uint32_t H(uint32_t x, int32_t k) { return uint32_t(uint64_t((int64_t(int32_t(x)) * k) >> 32)); }

struct OddPart {
  uint32_t o4, o5, o6, o7;
};
static inline OddPart rainbow_idct_odd(uint32_t p, uint32_t q, uint32_t b3, uint32_t b5) {
  const uint32_t m1 = H(p + b3 + b5 - q, -596538994);
  const uint32_t m2 = H(p - b3 + q + b5, 209476638);
  return OddPart{m1 + H(b5 - q, 1489322693), m2 + H(p - b3, 843633538), m2 + H(q + b5, -1262586813),
                 H(p + b3, 296244703) - m1};
}

void rainbow_idct8x8(int32_t *c) {
  uint32_t t[64];
  for (int v = 0; v < 8; v++) {
    const int32_t *x = c + 8 * v;
    const uint32_t x0 = uint32_t(x[0]), x1 = uint32_t(x[1]), x2 = uint32_t(x[2]), x3 = uint32_t(x[3]);
    const uint32_t x4 = uint32_t(x[4]), x5 = uint32_t(x[5]), x6 = uint32_t(x[6]), x7 = uint32_t(x[7]);
    // A row with only its first coefficient (or none) gives that coefficient << 7 everywhere:
    // every other term of the formulas is 0. Most rows of a picture's blocks are like that.
    if ((x1 | x2 | x3 | x4 | x5 | x6 | x7) == 0) {
      for (int j = 0; j < 8; j++) t[8 * j + v] = x0 << 7;
      continue;
    }
    const uint32_t a0 = x0 << 7, a4 = x4 << 7, m = (x2 + x6) * 35468u;
    const uint32_t e2 = asr(m + x2 * 50159u, 9), e6 = asr(m - x6 * 121095u, 9);
    const uint32_t s0 = a0 + a4 + e2, s3 = a0 + a4 - e2, s1 = a0 - a4 + e6, s2 = a0 - a4 - e6;
    const OddPart o = rainbow_idct_odd((x1 + x7) << 9, (x7 - x1) << 9, asr(x3 * 46341u, 6), asr(x5 * 46341u, 6));
    const uint32_t out[8] = {s0 + o.o7, s1 + o.o6, s2 + o.o5, s3 + o.o4, s3 - o.o4, s2 - o.o5, s1 - o.o6, s0 - o.o7};
    for (int j = 0; j < 8; j++) t[8 * j + v] = out[j];
  }
  for (int j = 0; j < 8; j++) {
    const uint32_t *y = t + 8 * j;
    if ((y[1] | y[2] | y[3] | y[4] | y[5] | y[6] | y[7]) == 0) {  // likewise: all eight outputs equal
      const uint32_t flat = asr(asr(y[0], 2) + 32, 6);
      for (int i = 0; i < 8; i++) c[8 * i + j] = int32_t(flat);
      continue;
    }
    const uint32_t z = asr(y[0], 2) + 32, P0 = z + asr(y[4], 2), P1 = z - asr(y[4], 2);
    const uint32_t h = H(y[2] + y[6], 581104888);
    const uint32_t e2 = h + H(y[2], 821806413), e6 = h + H(y[6], -1984016188);
    const uint32_t s0 = P0 + e2, s3 = P0 - e2, s1 = P1 + e6, s2 = P1 - e6;
    const OddPart o = rainbow_idct_odd(y[1] + y[7], y[7] - y[1], asr(y[3] * 181u, 7), asr(y[5] * 181u, 7));
    const uint32_t out[8] = {s0 + o.o7, s1 + o.o6, s2 + o.o5, s3 + o.o4, s3 - o.o4, s2 - o.o5, s1 - o.o6, s0 - o.o7};
    for (int i = 0; i < 8; i++) c[8 * i + j] = int32_t(asr(out[i], 6));
  }
}

static inline int16_t saturate16(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

static void rainbow_idct8x8_samples_plain(const int16_t *coefficients, int16_t *samples) {
  int32_t c[64];
  for (int i = 0; i < 64; i++) c[i] = coefficients[i];
  rainbow_idct8x8(c);
  for (int i = 0; i < 64; i++) samples[i] = saturate16(c[i]);
}

#if defined(__SSE2__)
namespace {

// The same arithmetic on four lanes: adds, subtracts and left shifts wrap like the plain form's
// unsigned sums, srai is its arithmetic shift.
inline __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
inline __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }

// The upper half of each lane's signed 64-bit product with k: the unsigned products of the even
// and the odd lanes, less k where the lane is negative and less the lane where k is.
template <int32_t K>
inline __m128i mulhi(__m128i x) {
  const __m128i k = _mm_set1_epi32(K);
  const __m128i even = _mm_mul_epu32(x, k), odd = _mm_mul_epu32(_mm_srli_epi64(x, 32), k);
  const __m128i high = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(3, 1, 3, 1)),
                                          _mm_shuffle_epi32(odd, _MM_SHUFFLE(3, 1, 3, 1)));
  __m128i r = _mm_sub_epi32(high, _mm_and_si128(_mm_srai_epi32(x, 31), k));
  if (K < 0) r = _mm_sub_epi32(r, x);
  return r;
}

inline void odd_part(__m128i p, __m128i q, __m128i b3, __m128i b5, __m128i *o) {
  const __m128i m1 = mulhi<-596538994>(sub(add(p, add(b3, b5)), q));
  const __m128i m2 = mulhi<209476638>(add(sub(p, b3), add(q, b5)));
  o[4] = add(m1, mulhi<1489322693>(sub(b5, q)));
  o[5] = add(m2, mulhi<843633538>(sub(p, b3)));
  o[6] = add(m2, mulhi<-1262586813>(add(q, b5)));
  o[7] = sub(mulhi<296244703>(add(p, b3)), m1);
}

inline void butterfly(__m128i s0, __m128i s1, __m128i s2, __m128i s3, const __m128i *o, __m128i *out) {
  out[0] = add(s0, o[7]);
  out[1] = add(s1, o[6]);
  out[2] = add(s2, o[5]);
  out[3] = add(s3, o[4]);
  out[4] = sub(s3, o[4]);
  out[5] = sub(s2, o[5]);
  out[6] = sub(s1, o[6]);
  out[7] = sub(s0, o[7]);
}

inline __m128i pair(int16_t a, int16_t b) { return _mm_set1_epi32(int32_t(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16)); }

// The first pass over four rows; each argument holds per row two 16-bit coefficients (the first in
// the low half). The products of the plain form taken mod 2^32 are
// x2 * 85627 + x6 * 35468 = (x2 + x6) << 16 + x2 * 20091 - x6 * 30068,
// x2 * 35468 - x6 * 85627 = (x2 - x6) << 16 - x2 * 30068 - x6 * 20091 and
// x * 46341 = x << 16 - x * 19195, the 16-bit products summed exactly by pmaddwd.
inline void row_pass(__m128i x04, __m128i x17, __m128i x26, __m128i x35, __m128i *out) {
  const __m128i plus = pair(1, 1), minus = pair(1, -1);
  const __m128i sum04 = _mm_slli_epi32(_mm_madd_epi16(x04, plus), 7);
  const __m128i diff04 = _mm_slli_epi32(_mm_madd_epi16(x04, minus), 7);
  const __m128i e2 = _mm_srai_epi32(add(_mm_slli_epi32(_mm_madd_epi16(x26, plus), 16),
                                        _mm_madd_epi16(x26, pair(20091, -30068))), 9);
  const __m128i e6 = _mm_srai_epi32(add(_mm_slli_epi32(_mm_madd_epi16(x26, minus), 16),
                                        _mm_madd_epi16(x26, pair(-30068, -20091))), 9);
  const __m128i p = _mm_slli_epi32(_mm_madd_epi16(x17, plus), 9);
  const __m128i q = _mm_slli_epi32(_mm_madd_epi16(x17, pair(-1, 1)), 9);
  const __m128i b3 = _mm_srai_epi32(add(_mm_slli_epi32(x35, 16), _mm_madd_epi16(x35, pair(-19195, 0))), 6);
  const __m128i b5 = _mm_srai_epi32(
      add(_mm_and_si128(x35, _mm_set1_epi32(int32_t(0xFFFF0000u))), _mm_madd_epi16(x35, pair(0, -19195))), 6);
  __m128i o[8];
  odd_part(p, q, b3, b5, o);
  butterfly(add(sum04, e2), add(diff04, e6), sub(diff04, e6), sub(sum04, e2), o, out);
}

// y * 181 = y << 7 + y << 5 + y << 4 + y << 2 + y, taken mod 2^32.
inline __m128i times181(__m128i y) {
  return add(add(_mm_slli_epi32(y, 7), _mm_slli_epi32(y, 5)), add(add(_mm_slli_epi32(y, 4), _mm_slli_epi32(y, 2)), y));
}

// The second pass over four columns, y[k] holding the first pass's term k of each. The terms from
// Rows on are 0 when every row of the block from Rows on is: products of 0 are 0 and are left out.
template <int Rows>
inline void column_pass(const __m128i *y, __m128i *out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i z = add(_mm_srai_epi32(y[0], 2), _mm_set1_epi32(32));
  __m128i P0 = z, P1 = z, e2 = zero, e6 = zero;
  __m128i o[8];
  if constexpr (Rows > 4) {
    const __m128i y4 = _mm_srai_epi32(y[4], 2);
    P0 = add(z, y4);
    P1 = sub(z, y4);
    const __m128i h = mulhi<581104888>(add(y[2], y[6]));
    e2 = add(h, mulhi<821806413>(y[2]));
    e6 = add(h, mulhi<-1984016188>(y[6]));
    odd_part(add(y[1], y[7]), sub(y[7], y[1]), _mm_srai_epi32(times181(y[3]), 7), _mm_srai_epi32(times181(y[5]), 7), o);
  } else if constexpr (Rows > 2) {
    e6 = mulhi<581104888>(y[2]);
    e2 = add(e6, mulhi<821806413>(y[2]));
    odd_part(y[1], sub(zero, y[1]), _mm_srai_epi32(times181(y[3]), 7), zero, o);
  } else {
    // p = y1, q = -y1, b3 = b5 = 0: m1 = H(2 y1), m2 = H(0) = 0.
    const __m128i m1 = mulhi<-596538994>(add(y[1], y[1]));
    o[4] = add(m1, mulhi<1489322693>(y[1]));
    o[5] = mulhi<843633538>(y[1]);
    o[6] = mulhi<-1262586813>(sub(zero, y[1]));
    o[7] = sub(mulhi<296244703>(y[1]), m1);
  }
  butterfly(add(P0, e2), add(P1, e6), sub(P1, e6), sub(P0, e2), o, out);
  for (int i = 0; i < 8; i++) out[i] = _mm_srai_epi32(out[i], 6);
}

inline bool all_zero(__m128i v) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF; }

inline void transpose4(__m128i &a, __m128i &b, __m128i &c, __m128i &d) {
  const __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
  const __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(ab0, cd0);
  b = _mm_unpackhi_epi64(ab0, cd0);
  c = _mm_unpacklo_epi64(ab1, cd1);
  d = _mm_unpackhi_epi64(ab1, cd1);
}

}  // namespace

static void rainbow_idct8x8_samples_vector(const int16_t *coefficients, int16_t *samples) {
  const __m128i *in = reinterpret_cast<const __m128i *>(coefficients);
  __m128i r[8];
  for (int v = 0; v < 8; v++) r[v] = _mm_loadu_si128(in + v);
  __m128i *out = reinterpret_cast<__m128i *>(samples);
  // Only a DC term: every sample is the same.
  __m128i ac = _mm_and_si128(r[0], _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0));
  for (int v = 1; v < 8; v++) ac = _mm_or_si128(ac, r[v]);
  if (all_zero(ac)) {
    const int32_t flat = (((int32_t(coefficients[0]) << 7) >> 2) + 32) >> 6;
    const __m128i f = _mm_set1_epi16(saturate16(flat));
    for (int i = 0; i < 8; i++) _mm_storeu_si128(out + i, f);
    return;
  }
  // Coefficients k and k' of rows 0-3 (lo) and 4-7 (hi) side by side: transpose the 16-bit
  // matrix to columns, then interleave column pairs.
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  __m128i col[8];  // col[k]: coefficient k of rows 0-7
  col[0] = _mm_unpacklo_epi64(b0, b4);
  col[1] = _mm_unpackhi_epi64(b0, b4);
  col[2] = _mm_unpacklo_epi64(b1, b5);
  col[3] = _mm_unpackhi_epi64(b1, b5);
  col[4] = _mm_unpacklo_epi64(b2, b6);
  col[5] = _mm_unpackhi_epi64(b2, b6);
  col[6] = _mm_unpacklo_epi64(b3, b7);
  col[7] = _mm_unpackhi_epi64(b3, b7);
  __m128i t[2][8];  // t[h][j]: first-pass output j of rows 4h to 4h + 3
  row_pass(_mm_unpacklo_epi16(col[0], col[4]), _mm_unpacklo_epi16(col[1], col[7]),
           _mm_unpacklo_epi16(col[2], col[6]), _mm_unpacklo_epi16(col[3], col[5]), t[0]);
  // Most blocks have coefficients in their first rows only; the rows of zeros give 0 terms.
  const bool upper_zero = all_zero(_mm_or_si128(_mm_or_si128(r[4], r[5]), _mm_or_si128(r[6], r[7])));
  const bool upper_six_zero = upper_zero && all_zero(_mm_or_si128(r[2], r[3]));
  if (!upper_zero)
    row_pass(_mm_unpackhi_epi16(col[0], col[4]), _mm_unpackhi_epi16(col[1], col[7]),
             _mm_unpackhi_epi16(col[2], col[6]), _mm_unpackhi_epi16(col[3], col[5]), t[1]);
  // Column j takes output j of every row: y[k] of columns 4g to 4g + 3 is row k's lane of them.
  __m128i result[2][8];
  for (int g = 0; g < 2; g++) {
    __m128i y[8];
    for (int h = 0; h < (upper_zero ? 1 : 2); h++) {
      __m128i *q = y + 4 * h;
      for (int i = 0; i < 4; i++) q[i] = t[h][4 * g + i];
      transpose4(q[0], q[1], q[2], q[3]);
    }
    if (upper_six_zero)
      column_pass<2>(y, result[g]);
    else if (upper_zero)
      column_pass<4>(y, result[g]);
    else
      column_pass<8>(y, result[g]);
  }
  for (int i = 0; i < 8; i++) _mm_storeu_si128(out + i, _mm_packs_epi32(result[0][i], result[1][i]));
}
#endif


#if defined(RAINBOW_IDCT_AVX2)
namespace {

// The SSE2 form's arithmetic on eight lanes; AVX2 has the signed 32 x 32 -> 64-bit product.
AVX2 inline __m256i add8(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
AVX2 inline __m256i sub8(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }

template <int32_t K>
AVX2 inline __m256i mulhi8(__m256i x) {
  const __m256i k = _mm256_set1_epi32(K);
  const __m256i even = _mm256_mul_epi32(x, k), odd = _mm256_mul_epi32(_mm256_srli_epi64(x, 32), k);
  return _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
}

AVX2 inline void odd_part8(__m256i p, __m256i q, __m256i b3, __m256i b5, __m256i *o) {
  const __m256i m1 = mulhi8<-596538994>(sub8(add8(p, add8(b3, b5)), q));
  const __m256i m2 = mulhi8<209476638>(add8(sub8(p, b3), add8(q, b5)));
  o[4] = add8(m1, mulhi8<1489322693>(sub8(b5, q)));
  o[5] = add8(m2, mulhi8<843633538>(sub8(p, b3)));
  o[6] = add8(m2, mulhi8<-1262586813>(add8(q, b5)));
  o[7] = sub8(mulhi8<296244703>(add8(p, b3)), m1);
}

AVX2 inline void butterfly8(__m256i s0, __m256i s1, __m256i s2, __m256i s3, const __m256i *o, __m256i *out) {
  out[0] = add8(s0, o[7]);
  out[1] = add8(s1, o[6]);
  out[2] = add8(s2, o[5]);
  out[3] = add8(s3, o[4]);
  out[4] = sub8(s3, o[4]);
  out[5] = sub8(s2, o[5]);
  out[6] = sub8(s1, o[6]);
  out[7] = sub8(s0, o[7]);
}

AVX2 inline __m256i pair8(int16_t a, int16_t b) {
  return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16));
}

AVX2 inline void row_pass8(__m256i x04, __m256i x17, __m256i x26, __m256i x35, __m256i *out) {
  const __m256i plus = pair8(1, 1), minus = pair8(1, -1);
  const __m256i sum04 = _mm256_slli_epi32(_mm256_madd_epi16(x04, plus), 7);
  const __m256i diff04 = _mm256_slli_epi32(_mm256_madd_epi16(x04, minus), 7);
  const __m256i e2 = _mm256_srai_epi32(add8(_mm256_slli_epi32(_mm256_madd_epi16(x26, plus), 16),
                                            _mm256_madd_epi16(x26, pair8(20091, -30068))), 9);
  const __m256i e6 = _mm256_srai_epi32(add8(_mm256_slli_epi32(_mm256_madd_epi16(x26, minus), 16),
                                            _mm256_madd_epi16(x26, pair8(-30068, -20091))), 9);
  const __m256i p = _mm256_slli_epi32(_mm256_madd_epi16(x17, plus), 9);
  const __m256i q = _mm256_slli_epi32(_mm256_madd_epi16(x17, pair8(-1, 1)), 9);
  const __m256i b3 = _mm256_srai_epi32(add8(_mm256_slli_epi32(x35, 16), _mm256_madd_epi16(x35, pair8(-19195, 0))), 6);
  const __m256i b5 = _mm256_srai_epi32(
      add8(_mm256_and_si256(x35, _mm256_set1_epi32(int32_t(0xFFFF0000u))), _mm256_madd_epi16(x35, pair8(0, -19195))), 6);
  __m256i o[8];
  odd_part8(p, q, b3, b5, o);
  butterfly8(add8(sum04, e2), add8(diff04, e6), sub8(diff04, e6), sub8(sum04, e2), o, out);
}

AVX2 inline __m256i times181_8(__m256i y) {
  return add8(add8(_mm256_slli_epi32(y, 7), _mm256_slli_epi32(y, 5)),
              add8(add8(_mm256_slli_epi32(y, 4), _mm256_slli_epi32(y, 2)), y));
}

template <int Rows>
AVX2 inline void column_pass8(const __m256i *y, __m256i *out) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i z = add8(_mm256_srai_epi32(y[0], 2), _mm256_set1_epi32(32));
  __m256i P0 = z, P1 = z, e2 = zero, e6 = zero;
  __m256i o[8];
  if constexpr (Rows > 4) {
    const __m256i y4 = _mm256_srai_epi32(y[4], 2);
    P0 = add8(z, y4);
    P1 = sub8(z, y4);
    const __m256i h = mulhi8<581104888>(add8(y[2], y[6]));
    e2 = add8(h, mulhi8<821806413>(y[2]));
    e6 = add8(h, mulhi8<-1984016188>(y[6]));
    odd_part8(add8(y[1], y[7]), sub8(y[7], y[1]), _mm256_srai_epi32(times181_8(y[3]), 7),
              _mm256_srai_epi32(times181_8(y[5]), 7), o);
  } else if constexpr (Rows > 2) {
    e6 = mulhi8<581104888>(y[2]);
    e2 = add8(e6, mulhi8<821806413>(y[2]));
    odd_part8(y[1], sub8(zero, y[1]), _mm256_srai_epi32(times181_8(y[3]), 7), zero, o);
  } else {
    const __m256i m1 = mulhi8<-596538994>(add8(y[1], y[1]));
    o[4] = add8(m1, mulhi8<1489322693>(y[1]));
    o[5] = mulhi8<843633538>(y[1]);
    o[6] = mulhi8<-1262586813>(sub8(zero, y[1]));
    o[7] = sub8(mulhi8<296244703>(y[1]), m1);
  }
  butterfly8(add8(P0, e2), add8(P1, e6), sub8(P1, e6), sub8(P0, e2), o, out);
  for (int i = 0; i < 8; i++) out[i] = _mm256_srai_epi32(out[i], 6);
}

// a[r][c] becomes a[c][r].
AVX2 inline void transpose8(__m256i *a) {
  __m256i t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_epi32(a[i], a[i + 1]);
    t[i + 1] = _mm256_unpackhi_epi32(a[i], a[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
    u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
    u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  for (int i = 0; i < 4; i++) {
    a[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
    a[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
  }
}

// Per row (rows 0-7) coefficient a in the low and b in the high half of its lane.
AVX2 inline __m256i pairs8(__m128i a, __m128i b) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(a, b)), _mm_unpackhi_epi16(a, b), 1);
}

}  // namespace

// All eight rows in one first pass, all eight columns in one second.
AVX2 static void rainbow_idct8x8_samples_avx2(const int16_t *coefficients, int16_t *samples) {
  const __m128i *in = reinterpret_cast<const __m128i *>(coefficients);
  __m128i r[8];
  for (int v = 0; v < 8; v++) r[v] = _mm_loadu_si128(in + v);
  __m128i ac = _mm_and_si128(r[0], _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0));
  for (int v = 1; v < 8; v++) ac = _mm_or_si128(ac, r[v]);
  if (all_zero(ac)) {
    const int32_t flat = (((int32_t(coefficients[0]) << 7) >> 2) + 32) >> 6;
    const __m256i f = _mm256_set1_epi16(saturate16(flat));
    __m256i *out = reinterpret_cast<__m256i *>(samples);
    for (int i = 0; i < 4; i++) _mm256_storeu_si256(out + i, f);
    return;
  }
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  __m128i col[8];
  col[0] = _mm_unpacklo_epi64(b0, b4);
  col[1] = _mm_unpackhi_epi64(b0, b4);
  col[2] = _mm_unpacklo_epi64(b1, b5);
  col[3] = _mm_unpackhi_epi64(b1, b5);
  col[4] = _mm_unpacklo_epi64(b2, b6);
  col[5] = _mm_unpackhi_epi64(b2, b6);
  col[6] = _mm_unpacklo_epi64(b3, b7);
  col[7] = _mm_unpackhi_epi64(b3, b7);
  __m256i t[8];  // t[j]: first-pass output j of rows 0-7, then after the transpose y[k] of columns 0-7
  row_pass8(pairs8(col[0], col[4]), pairs8(col[1], col[7]), pairs8(col[2], col[6]), pairs8(col[3], col[5]), t);
  transpose8(t);
  const bool upper_zero = all_zero(_mm_or_si128(_mm_or_si128(r[4], r[5]), _mm_or_si128(r[6], r[7])));
  __m256i result[8];
  if (upper_zero && all_zero(_mm_or_si128(r[2], r[3])))
    column_pass8<2>(t, result);
  else if (upper_zero)
    column_pass8<4>(t, result);
  else
    column_pass8<8>(t, result);
  __m256i *out = reinterpret_cast<__m256i *>(samples);
  for (int i = 0; i < 8; i += 2)
    _mm256_storeu_si256(out + i / 2, _mm256_permute4x64_epi64(_mm256_packs_epi32(result[i], result[i + 1]), 0xD8));
}

#endif

void rainbow_idct8x8_samples(const int16_t *coefficients, int16_t *samples) {
#if defined(RAINBOW_IDCT_AVX2)
  if (rainbow_avx2_paths()) {
    rainbow_idct8x8_samples_avx2(coefficients, samples);
    return;
  }
#endif
#if defined(__SSE2__)
  if (rainbow_vector_paths()) {
    rainbow_idct8x8_samples_vector(coefficients, samples);
    return;
  }
#endif
  rainbow_idct8x8_samples_plain(coefficients, samples);
}
