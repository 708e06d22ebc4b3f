// HuC6273: triangle set-up, guard band, culling and depth clipping, the bounding-box rasteriser
// with depth test and shading, zero-area triangles as segments, and lines.
#include "gpu3d/huc6273_raster.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "gpu3d/huc6273_colour.h"
#include "gpu3d/huc6273_internal.h"

namespace {

constexpr uint16_t TE_MODE_PALETTE = 0x0001;
constexpr uint16_t TE_MODE_CULL = 0x0004;
constexpr uint16_t TE_MODE_DEGENERATE_AS_SEGMENT = 0x0200;
constexpr uint16_t PE3_NO_DEPTH_TEST = 0x0200;
constexpr uint16_t PE3_LIGHT_TEXELS = 0x0020;
constexpr uint16_t PE3_INTENSITY_TEXELS = 0x0030;
constexpr float PERSPECTIVE_EPSILON = 1e-12f;
// Rounded screen positions are held to this range, so that a line from a vertex far outside the
// screen is still a bounded walk; the guard band keeps triangles well inside it.
constexpr int32_t SCREEN_LIMIT = 32767;

using Scissor = Huc6273Rect;

bool vector_spans = true;  // see huc6273_use_vector_spans

Scissor huc6273_scissor() { return huc6273_screen_rect(huc.TE[65], huc.TE[69], huc.TE[67], huc.TE[71]); }

uint16_t huc6273_default_colour() { return huc.TE[90] ? huc.TE[90] : 0x0FFF; }
uint16_t huc6273_effective_colour(uint16_t c) { return c ? c : huc6273_default_colour(); }

float huc6273_intensity(const HuC6273Vertex &v) {
  return v.light * float((huc6273_effective_colour(v.colour) >> 6) & 0x3F);
}

// The 6-bit intensity field of a shaded palette word: truncated, 0 when negative, at most 63.
uint32_t huc6273_intensity_field(float intensity) {
  if (!(intensity > 0.0f)) return 0;
  if (intensity >= 63.0f) return 63;
  return uint32_t(intensity);
}

int32_t huc6273_subpixel(float s) { return huc6273_round_clamped(s * 16.0f, -(1 << 20), 1 << 20); }

int64_t huc6273_area(int64_t xp, int64_t yp, int64_t xq, int64_t yq, int64_t xr, int64_t yr) {
  return (xr - xp) * (yq - yp) - (xq - xp) * (yr - yp);
}

bool huc6273_in_depth_range(const HuC6273Vertex &v) { return v.zw > -1.0f && v.zw <= 0.0f; }

bool huc6273_in_guard_band(const HuC6273Vertex &v) {
  if (!(v.w > 0.0f)) return false;
  const float xw = v.x / v.w, yw = v.y / v.w, zw = v.z / v.w;
  return xw >= -7.0f && xw < 8.0f && yw >= -7.0f && yw < 8.0f && zw >= -8.5f && zw <= 7.0f &&
         v.sx >= -4088.0f && v.sx < 4096.0f && v.sy >= -4088.0f && v.sy < 4096.0f;
}

// What a pixel's colour is made from: the textured rows need the texture coordinates, the
// untextured ones the vertex colours, intensities and light factors.
struct Shading {
  bool textured;
  bool palette_mode;
  float intensity;  // I
  float light;      // f
  float u, v;
  uint32_t colour_word;  // untextured outside the palette mode: the 13-bit blend
  uint16_t flat_colour;  // untextured in the palette mode: R's colour
};

// The pixel for the shading, or false when the texel is transparent.
bool huc6273_shade_pixel(const Shading &s, uint32_t *pixel) {
  if (!s.textured) {
    if (s.palette_mode) {
      const uint32_t word = huc6273_intensity_field(s.intensity) << 6 | (s.flat_colour & 0x3F);
      *pixel = huc6273_colour_to_argb(uint16_t(word));
    } else {
      *pixel = huc6273_shade_colour(uint16_t(s.colour_word), s.light);
    }
    return true;
  }
  if (s.palette_mode) {
    const uint32_t t = huc6273_fetch_texel(s.u, s.v);
    if (t == 0) return false;
    uint32_t word = huc6273_spread(t);
    float f = 1.0f;
    if ((huc.PE[3] & PE3_INTENSITY_TEXELS) == PE3_INTENSITY_TEXELS)
      word = huc6273_intensity_field(s.intensity) << 6 | (word & 0x3F);
    else if (huc.PE[3] & PE3_LIGHT_TEXELS)
      f = s.light;
    *pixel = huc6273_pack_colour_index(uint16_t(word), f);
    return true;
  }
  // The unpacked copy first, then the raw word; both with the transparency test.
  const uint32_t bank = huc.PE[0] & 0x1F;
  const uint32_t address = huc6273_texel_address(s.u, s.v);
  return huc6273_sample_texture(bank, address, true, s.light, true, pixel) ||
         huc6273_sample_texture(bank, address, false, s.light, true, pixel);
}

// Writes one considered pixel: counted first, then depth-tested unless the test is off.
void huc6273_plot(uint32_t i, int32_t depth, bool depth_test, uint64_t &counter, const Shading &s) {
  counter++;
  uint8_t *valid = huc6273_draw_valid();
  if (depth_test && valid[i] != HUC6273_PIXEL_EMPTY && huc.ZBuffer[i] > depth) return;
  uint32_t pixel;
  if (!huc6273_shade_pixel(s, &pixel)) return;  // transparent: neither colour nor depth
  huc6273_draw_pixels()[i] = pixel;
  valid[i] = HUC6273_PIXEL_DRAWN;
  huc.ZBuffer[i] = depth;
}

// Walks a segment with the all-octant Bresenham algorithm, both ends included; visit(x, y, k).
template <typename Visit>
void huc6273_bresenham(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Visit visit) {
  const int32_t dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  const int32_t step_x = x0 < x1 ? 1 : -1, step_y = y0 < y1 ? 1 : -1;
  int32_t err = dx - dy;
  for (int32_t k = 0;; k++) {
    visit(x0, y0, k);
    if (x0 == x1 && y0 == y1) return;
    const int32_t e2 = 2 * err;
    if (e2 >= -dy) {
      err -= dy;
      x0 += step_x;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += step_y;
    }
  }
}

HuC6273Vertex huc6273_lerp(const HuC6273Vertex &a, const HuC6273Vertex &b, float t) {
  HuC6273Vertex out = a;
  out.x = a.x + t * (b.x - a.x);
  out.y = a.y + t * (b.y - a.y);
  out.z = a.z + t * (b.z - a.z);
  out.w = a.w + t * (b.w - a.w);
  out.u = a.u + t * (b.u - a.u);
  out.v = a.v + t * (b.v - a.v);
  out.light = a.light + t * (b.light - a.light);
  if (a.colour && b.colour) {
    const float fa = float((a.colour >> 6) & 0x3F), fb = float((b.colour >> 6) & 0x3F);
    const uint32_t field = uint32_t(huc6273_round_clamped(fa + t * (fb - fa), 0, 63)) & 0x3F;
    out.colour = uint16_t((a.colour & ~0x0FC0) | field << 6);
  }
  huc6273_project(out);
  return out;
}

// One Sutherland-Hodgman pass; inside(v) and the cut parameter come from the distance d(v).
template <typename Distance>
uint32_t huc6273_clip_pass(const HuC6273Vertex *in, uint32_t n, HuC6273Vertex *out,
                           Distance distance) {
  uint32_t m = 0;
  for (uint32_t i = 0; i < n; i++) {
    const HuC6273Vertex &cur = in[i], &next = in[(i + 1) % n];
    const float d0 = distance(cur), d1 = distance(next);
    const bool cur_in = d0 > 0.0f || (d0 == 0.0f && distance.closed);
    const bool next_in = d1 > 0.0f || (d1 == 0.0f && distance.closed);
    if (cur_in) out[m++] = cur;
    if (cur_in != next_in) out[m++] = huc6273_lerp(cur, next, d0 / (d0 - d1));
  }
  return m;
}

struct NearPlane {  // keeps z <= 0
  bool closed = true;
  float operator()(const HuC6273Vertex &v) const { return -v.z; }
};
struct FarPlane {  // keeps z + w > 0
  bool closed = false;
  float operator()(const HuC6273Vertex &v) const { return v.z + v.w; }
};

void huc6273_raster_degenerate(const HuC6273Vertex &ref, uint16_t colour, const HuC6273Vertex &from,
                               const HuC6273Vertex &to, bool textured, int32_t x0, int32_t y0,
                               int32_t x1, int32_t y1) {
  const Scissor scissor = huc6273_scissor();
  const bool depth_test = !(huc.PE[3] & PE3_NO_DEPTH_TEST);
  Shading s{};
  s.textured = textured;
  s.palette_mode = huc6273_palette_mode();
  s.light = ref.light;
  s.intensity = ref.light * float((huc6273_effective_colour(ref.colour) >> 6) & 0x3F);
  colour = huc6273_effective_colour(colour);
  s.flat_colour = colour;
  s.colour_word = colour & 0x1FFF;
  uint64_t &counter = textured || depth_test ? huc.SlowPixelCount : huc.FastPixelCount;
  const int32_t px0 = x0 >> 4, py0 = y0 >> 4, px1 = x1 >> 4, py1 = y1 >> 4;
  const int32_t n = std::max(std::abs(px1 - px0), std::abs(py1 - py0));
  huc6273_bresenham(px0, py0, px1, py1, [&](int32_t x, int32_t y, int32_t k) {
    if (x < scissor.left || x > scissor.right || y < scissor.top || y > scissor.bottom) return;
    if (textured) {
      const float h = n ? float(k) / float(n) : 0.0f;
      const float a = (1.0f - h) / from.w, b = h / to.w;
      s.u = (a * from.u + b * to.u) / (a + b);
      s.v = (a * from.v + b * to.v) / (a + b);
    }
    huc6273_plot(uint32_t(y) * HUC6273_WIDTH + uint32_t(x), ref.depth, depth_test, counter, s);
  });
}

// Limits the offsets [first, last] of a row to those at which e + s * k >= 0, exactly.
void huc6273_limit_span(int64_t e, int64_t s, int64_t &first, int64_t &last) {
  if (s > 0) {
    if (e < 0) first = std::max(first, (-e + s - 1) / s);
  } else if (e < 0) {
    last = -1;  // decreasing or flat and already negative: nothing
  } else if (s < 0) {
    last = std::min(last, e / -s);
  }
}

// The columns of a row, as offsets 0 to width_last from its left end, that lie inside all three
// edges (sign-corrected edge values at the left end, steps per column); false when there are none.
inline bool huc6273_row_columns(int64_t sign, int64_t ep, int64_t eq, int64_t er, int64_t ep_dx,
                                int64_t eq_dx, int64_t er_dx, int64_t width_last, int64_t &first,
                                int64_t &last) {
  first = 0;
  last = width_last;
  huc6273_limit_span(sign * ep, sign * ep_dx, first, last);
  huc6273_limit_span(sign * eq, sign * eq_dx, first, last);
  huc6273_limit_span(sign * er, sign * er_dx, first, last);
  return first <= last;
}

// The interpolants of a triangle and where its pixels go.
struct TriangleSetup {
  const HuC6273Vertex *p, *q, *r;
  float inv;
  float ip, iq, ir;  // intensities
  float cp, cq, cr;  // colour words as 13-bit numbers
  float dp, dq, dr;  // depths
  bool depth_test, unit_w, interpolated_light;
  uint64_t *counter;
  // Textured outside the palette mode: the bank's copies and the register bits the texel
  // lookup reads, taken once per triangle (the pixel writes cannot change them).
  const uint16_t *unpacked, *raw;
  const uint8_t *unpacked_valid, *raw_valid;
  uint32_t u_offset, v_offset;
  bool rgb_texels;          // PE[3] bit 10
  bool bank_colour_words;   // unpacked words of this bank count as colour words
};

// The texel of the unpacked copy, then of the raw word, both with the transparency test; the
// same choices as huc6273_sample_texture with the per-triangle values taken from t.
inline bool huc6273_texel_at(const TriangleSetup &t, uint32_t address, float f, uint32_t *pixel) {
  if (t.unpacked_valid[address]) {
    const uint16_t x = t.unpacked[address];
    if (!(x & 0x8000) && (x & 0x1FF) != 0) {
      const bool colour_word = (x & 0x7E00) != 0 || t.bank_colour_words;
      *pixel = !t.rgb_texels && colour_word ? huc6273_shade_texel(x, f)
                                            : huc6273_shade_palette_index(x, f);
      return true;
    }
  }
  if (!t.raw_valid[address]) return false;
  const uint16_t w = t.raw[address];
  if (t.rgb_texels) {
    if ((w & 0xFFF) == 0) return false;
    *pixel = huc6273_highlight(huc6273_shade_rgb444(w, f), f);
    return true;
  }
  if (huc6273_gather(w) == 0) return false;
  *pixel = huc6273_shade_texel(w, f);
  return true;
}

inline bool huc6273_texel_pixel(const TriangleSetup &t, float u, float v, float f,
                                uint32_t *pixel) {
  const uint32_t uu = (uint32_t(huc6273_floor_to_int(u)) + t.u_offset) & 0xFF;
  const uint32_t vv = (uint32_t(huc6273_floor_to_int(v)) + t.v_offset) & 0xFF;
  return huc6273_texel_at(t, vv << 8 | uu, f, pixel);
}

// One row's pixels from offset first to last; Textured and Palette pick the colour row.
template <bool Textured, bool Palette>
void huc6273_raster_span(const TriangleSetup &setup, const Shading &shading, int32_t y, int32_t x,
                         int32_t count, int64_t ep, int64_t eq, int64_t er, int64_t ep_dx,
                         int64_t eq_dx, int64_t er_dx) {
  // Local copies: the byte stores to the valid map could alias anything reached by reference,
  // so with these the loop keeps its constants in registers.
  const TriangleSetup t = setup;
  const HuC6273Vertex p = *t.p, q = *t.q, r = *t.r;
  Shading s = shading;
  uint32_t *pixels = huc6273_draw_pixels();
  uint8_t *valid = huc6273_draw_valid();
  int32_t *zbuffer = huc.ZBuffer;
  uint32_t i = uint32_t(y) * HUC6273_WIDTH + uint32_t(x);
  *t.counter += uint64_t(count);
  for (int32_t k = 0; k < count; k++, i++, ep += ep_dx, eq += eq_dx, er += er_dx) {
    const float lp = float(ep) * t.inv, lq = float(eq) * t.inv, lr = float(er) * t.inv;
    const int32_t depth =
        huc6273_round_clamped(lp * t.dp + lq * t.dq + lr * t.dr, INT32_MIN, INT32_MAX);
    if (t.depth_test && valid[i] != HUC6273_PIXEL_EMPTY && zbuffer[i] > depth) continue;
    if (!Textured) {
      if (Palette) {
        s.intensity = t.ip + lq * (t.iq - t.ip) + lr * (t.ir - t.ip);
      } else {
        s.colour_word =
            uint32_t(huc6273_round_clamped(lp * t.cp + lq * t.cq + lr * t.cr, 0, 0x1FFF));
        s.light = lp * p.light + lq * q.light + lr * r.light;
      }
    } else {
      if (Palette) {
        s.intensity = t.ip + lq * (t.iq - t.ip) + lr * (t.ir - t.ip);
        if (t.interpolated_light)
          s.light = p.light + lq * (q.light - p.light) + lr * (r.light - p.light);
      } else {
        s.light = lp * p.light + lq * q.light + lr * r.light;
      }
      // With every w exactly 1 the divisions by w change nothing, bit for bit.
      const float n = t.unit_w ? lp + lq + lr : lp / p.w + lq / q.w + lr / r.w;
      if (!(std::fabs(n) > PERSPECTIVE_EPSILON)) {
        s.u = lp * p.u + lq * q.u + lr * r.u;
        s.v = lp * p.v + lq * q.v + lr * r.v;
      } else if (t.unit_w) {
        s.u = (lp * p.u + lq * q.u + lr * r.u) / n;
        s.v = (lp * p.v + lq * q.v + lr * r.v) / n;
      } else {
        s.u = (lp * p.u / p.w + lq * q.u / q.w + lr * r.u / r.w) / n;
        s.v = (lp * p.v / p.w + lq * q.v / q.w + lr * r.v / r.w) / n;
      }
    }
    uint32_t pixel;
    if (Textured && !Palette) {
      if (!huc6273_texel_pixel(t, s.u, s.v, s.light, &pixel)) continue;
    } else if (!huc6273_shade_pixel(s, &pixel)) {
      continue;  // transparent: neither colour nor depth
    }
    pixels[i] = pixel;
    valid[i] = HUC6273_PIXEL_DRAWN;
    zbuffer[i] = depth;
  }
}

#if defined(__SSE2__)
// floorf lane by lane as huc6273_floor_to_int: beyond the 32-bit range held to it, NaN 0.
inline __m128i huc6273_floor4(__m128 x) {
  const __m128 limit = _mm_set1_ps(2147483648.0f);
  const __m128i truncated = _mm_cvttps_epi32(x);  // 0x80000000 for NaN and out of range
  const __m128i below = _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(truncated), x));
  __m128i i = _mm_add_epi32(truncated, below);
  // Out of range the truncation gave 0x80000000: above, the step down did not happen and the
  // result becomes 0x7FFFFFFF; below, it did (0x7FFFFFFF) and the result goes back to 0x80000000.
  i = _mm_xor_si128(i, _mm_castps_si128(_mm_cmpge_ps(x, limit)));
  i = _mm_xor_si128(i, _mm_castps_si128(_mm_cmplt_ps(x, _mm_sub_ps(_mm_setzero_ps(), limit))));
  return _mm_andnot_si128(_mm_castps_si128(_mm_cmpunord_ps(x, x)), i);
}

// The same for lanes known to lie within the 32-bit range (|x| < 2^31).
inline __m128i huc6273_floor4_in_range(__m128 x) {
  const __m128i truncated = _mm_cvttps_epi32(x);
  return _mm_add_epi32(truncated, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(truncated), x)));
}

// huc6273_highlight(huc6273_shade_rgb444(w, f), f) lane by lane, for 12-bit RGB words w.
inline __m128i huc6273_shade_rgb444_highlight4(__m128i w, __m128 f) {
  const __m128i nibble = _mm_set1_epi32(15);
  // The factor held to 0 … 2, NaN and negatives 0: f >= 0 keeps f, then the smaller of f and 2.
  const __m128 held =
      _mm_min_ps(_mm_and_ps(_mm_cmpge_ps(f, _mm_setzero_ps()), f), _mm_set1_ps(2.0f));
  // min(15, lrintf(f x n)) x 0x11 per channel; the products lie in 0 … 30, so the 16-bit minimum
  // of the 32-bit lanes (high halves 0) is the same.
  auto channel = [&](__m128i n) {
    const __m128i c = _mm_min_epi16(_mm_cvtps_epi32(_mm_mul_ps(held, _mm_cvtepi32_ps(n))), nibble);
    return _mm_or_si128(_mm_slli_epi32(c, 4), c);
  };
  const __m128i r = channel(_mm_and_si128(_mm_srli_epi32(w, 8), nibble));
  const __m128i g = channel(_mm_and_si128(_mm_srli_epi32(w, 4), nibble));
  const __m128i b = channel(_mm_and_si128(w, nibble));
  // Bright (77R + 150G + 29B above 38,399; each product fits 16 bits unsigned and the sum 32)
  // and nearly grey (channels within 58).
  const __m128i luma = _mm_add_epi32(_mm_add_epi32(_mm_mullo_epi16(r, _mm_set1_epi32(77)),
                                                   _mm_mullo_epi16(g, _mm_set1_epi32(150))),
                                     _mm_mullo_epi16(b, _mm_set1_epi32(29)));
  const __m128i hi = _mm_max_epi16(_mm_max_epi16(r, g), b),
                lo = _mm_min_epi16(_mm_min_epi16(r, g), b);
  const __m128i lit = _mm_andnot_si128(_mm_cmpgt_epi32(_mm_sub_epi32(hi, lo), _mm_set1_epi32(58)),
                                       _mm_cmpgt_epi32(luma, _mm_set1_epi32(38399)));
  const __m128i opaque = _mm_set1_epi32(int32_t(0xFF000000u));
  if (_mm_movemask_epi8(lit) == 0)
    return _mm_or_si128(_mm_or_si128(opaque, _mm_slli_epi32(r, 16)),
                        _mm_or_si128(_mm_slli_epi32(g, 8), b));
  // s = max(f, 0.25) x 0.85 + 0.15, or 1.04 when not at most 1.04 or f above 1.12; s x channel
  // lies in 0 … 265.2, so rounding and then taking at most 255 is the clamped rounding.
  __m128 s = _mm_add_ps(_mm_mul_ps(_mm_max_ps(f, _mm_set1_ps(0.25f)), _mm_set1_ps(0.85f)),
                        _mm_set1_ps(0.15f));
  const __m128 keep =
      _mm_andnot_ps(_mm_cmpgt_ps(f, _mm_set1_ps(1.12f)), _mm_cmple_ps(s, _mm_set1_ps(1.04f)));
  s = _mm_or_ps(_mm_and_ps(keep, s), _mm_andnot_ps(keep, _mm_set1_ps(1.04f)));
  const __m128i top = _mm_set1_epi32(255);
  auto brighten = [&](__m128i c) {
    const __m128i x = _mm_min_epi16(_mm_cvtps_epi32(_mm_mul_ps(s, _mm_cvtepi32_ps(c))), top);
    return _mm_or_si128(_mm_and_si128(lit, x), _mm_andnot_si128(lit, c));
  };
  return _mm_or_si128(_mm_or_si128(opaque, _mm_slli_epi32(brighten(r), 16)),
                      _mm_or_si128(_mm_slli_epi32(brighten(g), 8), brighten(b)));
}

// The covered pixels of a triangle queued across rows (its pixel index and three edge values),
// worked four at a time; a few lanes of slack take the last group's stores past the end. Scratch
// for one triangle, not part of the chip's state.
constexpr int32_t QUEUE_PIXELS = 512;
struct PixelQueue {
  alignas(16) int32_t ep[QUEUE_PIXELS + 4];
  alignas(16) int32_t eq[QUEUE_PIXELS + 4];
  alignas(16) int32_t er[QUEUE_PIXELS + 4];
  alignas(16) int32_t index[QUEUE_PIXELS + 4];
};
PixelQueue queue;

// The queued pixels of a textured triangle outside the palette mode, four at a time: lane by lane
// the same IEEE operations in the same order as huc6273_raster_span<true, false>, so the depth,
// light and texel address of every pixel are the same bit for bit; then the depth test and the
// texel lookup go pixel by pixel in row order, and the RGB texels of the raw words are shaded
// four at a time.
template <bool UnitW>
void huc6273_raster_queue4(const TriangleSetup &t, const HuC6273Vertex &p, const HuC6273Vertex &q,
                           const HuC6273Vertex &r, int32_t queued) {
  uint32_t *pixels = huc6273_draw_pixels();
  uint8_t *valid = huc6273_draw_valid();
  int32_t *zbuffer = huc.ZBuffer;
  // In locals, so that the pixel stores (which might alias anything reached by reference) leave
  // them in registers.
  const uint16_t *raw = t.raw;
  const uint8_t *raw_valid = t.raw_valid, *unpacked_valid = t.unpacked_valid;
  const bool depth_test = t.depth_test, rgb_texels = t.rgb_texels;
  const __m128 inv = _mm_set1_ps(t.inv);
  const __m128 dp = _mm_set1_ps(t.dp), dq = _mm_set1_ps(t.dq), dr = _mm_set1_ps(t.dr);
  const __m128 fp = _mm_set1_ps(p.light), fq = _mm_set1_ps(q.light), fr = _mm_set1_ps(r.light);
  const __m128 up = _mm_set1_ps(p.u), uq = _mm_set1_ps(q.u), ur = _mm_set1_ps(r.u);
  const __m128 vp = _mm_set1_ps(p.v), vq = _mm_set1_ps(q.v), vr = _mm_set1_ps(r.v);
  const __m128 wp = _mm_set1_ps(p.w), wq = _mm_set1_ps(q.w), wr = _mm_set1_ps(r.w);
  const __m128 two31 = _mm_set1_ps(2147483648.0f);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 epsilon = _mm_set1_ps(PERSPECTIVE_EPSILON);
  const __m128i u_offset = _mm_set1_epi32(int32_t(t.u_offset));
  const __m128i v_offset = _mm_set1_epi32(int32_t(t.v_offset));
  const __m128i byte = _mm_set1_epi32(0xFF);
  alignas(16) int32_t depth[4];
  alignas(16) uint32_t address[4];
  alignas(16) float light[4];
  alignas(16) uint32_t shaded[4];
  for (int32_t g = 0; g < queued; g += 4) {
    const __m128 lp = _mm_mul_ps(
        _mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i *>(queue.ep + g))), inv);
    const __m128 lq = _mm_mul_ps(
        _mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i *>(queue.eq + g))), inv);
    const __m128 lr = _mm_mul_ps(
        _mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i *>(queue.er + g))), inv);
    // huc6273_round_clamped(z, INT32_MIN, INT32_MAX): the conversion gives 0x80000000 below the
    // range and for NaN, as the clamp does; at or above 2^31 it becomes 0x7FFFFFFF.
    const __m128 z =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(lp, dp), _mm_mul_ps(lq, dq)), _mm_mul_ps(lr, dr));
    _mm_store_si128(reinterpret_cast<__m128i *>(depth),
                    _mm_xor_si128(_mm_cvtps_epi32(z), _mm_castps_si128(_mm_cmpge_ps(z, two31))));
    const __m128 f =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(lp, fp), _mm_mul_ps(lq, fq)), _mm_mul_ps(lr, fr));
    _mm_store_ps(light, f);
    const __m128 plain_u =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(lp, up), _mm_mul_ps(lq, uq)), _mm_mul_ps(lr, ur));
    const __m128 plain_v =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(lp, vp), _mm_mul_ps(lq, vq)), _mm_mul_ps(lr, vr));
    __m128 n, u, v;
    if (UnitW) {
      n = _mm_add_ps(_mm_add_ps(lp, lq), lr);
      u = _mm_div_ps(plain_u, n);
      v = _mm_div_ps(plain_v, n);
    } else {
      n = _mm_add_ps(_mm_add_ps(_mm_div_ps(lp, wp), _mm_div_ps(lq, wq)), _mm_div_ps(lr, wr));
      u = _mm_div_ps(_mm_add_ps(_mm_add_ps(_mm_div_ps(_mm_mul_ps(lp, up), wp),
                                           _mm_div_ps(_mm_mul_ps(lq, uq), wq)),
                                _mm_div_ps(_mm_mul_ps(lr, ur), wr)),
                     n);
      v = _mm_div_ps(_mm_add_ps(_mm_add_ps(_mm_div_ps(_mm_mul_ps(lp, vp), wp),
                                           _mm_div_ps(_mm_mul_ps(lq, vq), wq)),
                                _mm_div_ps(_mm_mul_ps(lr, vr), wr)),
                     n);
    }
    const __m128 divided = _mm_cmpgt_ps(_mm_and_ps(n, magnitude), epsilon);
    u = _mm_or_ps(_mm_and_ps(divided, u), _mm_andnot_ps(divided, plain_u));
    v = _mm_or_ps(_mm_and_ps(divided, v), _mm_andnot_ps(divided, plain_v));
    const __m128 in_range = _mm_and_ps(_mm_cmplt_ps(_mm_and_ps(u, magnitude), two31),
                                       _mm_cmplt_ps(_mm_and_ps(v, magnitude), two31));
    const bool near = _mm_movemask_ps(in_range) == 15;
    const __m128i uu = _mm_and_si128(
        _mm_add_epi32(near ? huc6273_floor4_in_range(u) : huc6273_floor4(u), u_offset), byte);
    const __m128i vv = _mm_and_si128(
        _mm_add_epi32(near ? huc6273_floor4_in_range(v) : huc6273_floor4(v), v_offset), byte);
    _mm_store_si128(reinterpret_cast<__m128i *>(address), _mm_or_si128(_mm_slli_epi32(vv, 8), uu));

    const int32_t lanes = queued - g < 4 ? queued - g : 4;
    uint32_t later = 0;  // lanes whose RGB raw texel is shaded below
    // Lane j (a constant in each copy, so that the four words stay in registers): the raw word
    // to shade with the others, or 0.
    auto lane = [&](int32_t j) -> uint32_t {
      if (j >= lanes) return 0;
      const uint32_t at = uint32_t(queue.index[g + j]);
      if (depth_test && valid[at] != HUC6273_PIXEL_EMPTY && zbuffer[at] > depth[j]) return 0;
      const uint32_t a = address[j];
      if (rgb_texels && !unpacked_valid[a]) {
        if (!raw_valid[a] || (raw[a] & 0xFFF) == 0) return 0;
        later |= 1u << j;
        return raw[a];
      }
      uint32_t pixel;
      if (!huc6273_texel_at(t, a, light[j], &pixel)) return 0;
      pixels[at] = pixel;
      valid[at] = HUC6273_PIXEL_DRAWN;
      zbuffer[at] = depth[j];
      return 0;
    };
    const uint32_t w0 = lane(0), w1 = lane(1), w2 = lane(2), w3 = lane(3);
    if (!later) continue;
    _mm_store_si128(reinterpret_cast<__m128i *>(shaded),
                    huc6273_shade_rgb444_highlight4(
                        _mm_setr_epi32(int32_t(w0), int32_t(w1), int32_t(w2), int32_t(w3)), f));
    for (int32_t j = 0; j < lanes; j++) {
      if (!(later >> j & 1)) continue;
      const uint32_t at = uint32_t(queue.index[g + j]);
      pixels[at] = shaded[j];
      valid[at] = HUC6273_PIXEL_DRAWN;
      zbuffer[at] = depth[j];
    }
  }
}

// The rows of a textured triangle outside the palette mode: each row's span goes into the queue,
// which is worked whenever the next row might not fit. Every covered pixel's edge values lie
// between 0 and the area, so with |area| < 2^31 they are exact as 32-bit lanes (lanes past the
// end of a row may wrap; they are overwritten or never used).
template <bool UnitW>
void huc6273_raster_rows4(const TriangleSetup &setup, int32_t x_lo, int32_t x_hi, int32_t y_lo,
                          int32_t y_hi, int64_t sign, int64_t ep_row, int64_t eq_row,
                          int64_t er_row, int64_t ep_dx, int64_t eq_dx, int64_t er_dx,
                          int64_t ep_dy, int64_t eq_dy, int64_t er_dy) {
  const TriangleSetup t = setup;
  const HuC6273Vertex p = *t.p, q = *t.q, r = *t.r;
  const uint32_t sp = uint32_t(ep_dx), sq = uint32_t(eq_dx), sr = uint32_t(er_dx);
  const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i lane_p = _mm_setr_epi32(0, int32_t(sp), int32_t(2 * sp), int32_t(3 * sp));
  const __m128i lane_q = _mm_setr_epi32(0, int32_t(sq), int32_t(2 * sq), int32_t(3 * sq));
  const __m128i lane_r = _mm_setr_epi32(0, int32_t(sr), int32_t(2 * sr), int32_t(3 * sr));
  const __m128i step_p = _mm_set1_epi32(int32_t(4 * sp));
  const __m128i step_q = _mm_set1_epi32(int32_t(4 * sq));
  const __m128i step_r = _mm_set1_epi32(int32_t(4 * sr));
  const __m128i four = _mm_set1_epi32(4);
  int32_t queued = 0;
  for (int32_t y = y_lo; y <= y_hi; y++, ep_row += ep_dy, eq_row += eq_dy, er_row += er_dy) {
    int64_t first, last;
    if (!huc6273_row_columns(sign, ep_row, eq_row, er_row, ep_dx, eq_dx, er_dx, x_hi - x_lo, first,
                             last))
      continue;
    const int32_t count = int32_t(last - first + 1);
    *t.counter += uint64_t(count);
    if (queued + count > QUEUE_PIXELS) {
      huc6273_raster_queue4<UnitW>(t, p, q, r, queued);
      queued = 0;
    }
    __m128i ev_p = _mm_add_epi32(_mm_set1_epi32(int32_t(uint32_t(ep_row + first * ep_dx))), lane_p);
    __m128i ev_q = _mm_add_epi32(_mm_set1_epi32(int32_t(uint32_t(eq_row + first * eq_dx))), lane_q);
    __m128i ev_r = _mm_add_epi32(_mm_set1_epi32(int32_t(uint32_t(er_row + first * er_dx))), lane_r);
    __m128i index = _mm_add_epi32(
        _mm_set1_epi32(int32_t(uint32_t(y) * HUC6273_WIDTH + uint32_t(x_lo + int32_t(first)))),
        lane);
    for (int32_t k = 0; k < count; k += 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(queue.ep + queued + k), ev_p);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(queue.eq + queued + k), ev_q);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(queue.er + queued + k), ev_r);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(queue.index + queued + k), index);
      ev_p = _mm_add_epi32(ev_p, step_p);
      ev_q = _mm_add_epi32(ev_q, step_q);
      ev_r = _mm_add_epi32(ev_r, step_r);
      index = _mm_add_epi32(index, four);
    }
    queued += count;
  }
  if (queued) huc6273_raster_queue4<UnitW>(t, p, q, r, queued);
}
#endif

void huc6273_raster_triangle(const HuC6273Vertex &p, const HuC6273Vertex &q, const HuC6273Vertex &r,
                             bool textured) {
  const int64_t xp = huc6273_subpixel(p.sx), yp = huc6273_subpixel(p.sy);
  const int64_t xq = huc6273_subpixel(q.sx), yq = huc6273_subpixel(q.sy);
  const int64_t xr = huc6273_subpixel(r.sx), yr = huc6273_subpixel(r.sy);
  const int64_t area = huc6273_area(xp, yp, xq, yq, xr, yr);
  if (area == 0) return;

  const Scissor scissor = huc6273_scissor();
  const int32_t x_lo =
      int32_t(std::max({int64_t(0), (std::min({xp, xq, xr}) - 8) >> 4, int64_t(scissor.left)}));
  const int32_t x_hi =
      int32_t(std::min({int64_t(255), (std::max({xp, xq, xr}) + 23) >> 4, int64_t(scissor.right)}));
  const int32_t y_lo =
      int32_t(std::max({int64_t(0), (std::min({yp, yq, yr}) - 8) >> 4, int64_t(scissor.top)}));
  const int32_t y_hi = int32_t(
      std::min({int64_t(239), (std::max({yp, yq, yr}) + 23) >> 4, int64_t(scissor.bottom)}));
  if (x_lo > x_hi || y_lo > y_hi) return;

  TriangleSetup t;
  t.p = &p;
  t.q = &q;
  t.r = &r;
  t.inv = 1.0f / float(area);
  t.depth_test = !(huc.PE[3] & PE3_NO_DEPTH_TEST);
  t.counter = textured || t.depth_test ? &huc.SlowPixelCount : &huc.FastPixelCount;
  t.ip = huc6273_intensity(p);
  t.iq = huc6273_intensity(q);
  t.ir = huc6273_intensity(r);
  t.cp = float(huc6273_effective_colour(p.colour) & 0x1FFF);
  t.cq = float(huc6273_effective_colour(q.colour) & 0x1FFF);
  t.cr = float(huc6273_effective_colour(r.colour) & 0x1FFF);
  t.dp = float(p.depth);
  t.dq = float(q.depth);
  t.dr = float(r.depth);
  t.unit_w = p.w == 1.0f && q.w == 1.0f && r.w == 1.0f;
  Shading s{};
  s.textured = textured;
  s.palette_mode = huc6273_palette_mode();
  s.flat_colour = huc6273_effective_colour(r.colour);
  t.interpolated_light = (huc.PE[3] & 0x30) == 0x20;
  const uint32_t bank = huc.PE[0] & 0x1F;
  t.unpacked = huc.TextureUnpacked[bank];
  t.unpacked_valid = huc.TextureUnpackedValid[bank];
  t.raw = huc.Texture[bank];
  t.raw_valid = huc.TextureValid[bank];
  t.u_offset = huc.TE[86];
  t.v_offset = huc.TE[88];
  t.rgb_texels = (huc.PE[3] & 0x0400) != 0;
  t.bank_colour_words = huc.TE[90] == 0xC01 && bank == 1 && (huc.TE[255] & 1);

  // Edge values at the pixel centres of the first row and column, and their steps. A pixel is
  // inside when all three are >= 0 (positive area) or all <= 0 (negative area): each row's span
  // is found exactly from the three linear edge values.
  const int64_t ep_dx = 16 * (yr - yq), ep_dy = -16 * (xr - xq);
  const int64_t eq_dx = 16 * (yp - yr), eq_dy = -16 * (xp - xr);
  const int64_t er_dx = 16 * (yq - yp), er_dy = -16 * (xq - xp);
  const int64_t px0 = 16 * int64_t(x_lo) + 8, py0 = 16 * int64_t(y_lo) + 8;
  int64_t ep_row = (yr - yq) * (px0 - xq) - (xr - xq) * (py0 - yq);
  int64_t eq_row = (yp - yr) * (px0 - xr) - (xp - xr) * (py0 - yr);
  int64_t er_row = (yq - yp) * (px0 - xp) - (xq - xp) * (py0 - yp);
  const int64_t sign = area > 0 ? 1 : -1;
#if defined(__SSE2__)
  if (textured && !s.palette_mode && vector_spans && area < (int64_t(1) << 31) &&
      area > -(int64_t(1) << 31)) {
    (t.unit_w ? huc6273_raster_rows4<true>
              : huc6273_raster_rows4<false>)(t, x_lo, x_hi, y_lo, y_hi, sign, ep_row, eq_row,
                                             er_row, ep_dx, eq_dx, er_dx, ep_dy, eq_dy, er_dy);
    return;
  }
#endif
  using Span = void (*)(const TriangleSetup &, const Shading &, int32_t, int32_t, int32_t, int64_t,
                        int64_t, int64_t, int64_t, int64_t, int64_t);
  const Span span =
      textured
          ? (s.palette_mode ? huc6273_raster_span<true, true> : huc6273_raster_span<true, false>)
          : (s.palette_mode ? huc6273_raster_span<false, true> : huc6273_raster_span<false, false>);
  for (int32_t y = y_lo; y <= y_hi; y++, ep_row += ep_dy, eq_row += eq_dy, er_row += er_dy) {
    int64_t first, last;
    if (!huc6273_row_columns(sign, ep_row, eq_row, er_row, ep_dx, eq_dx, er_dx, x_hi - x_lo, first,
                             last))
      continue;
    span(t, s, y, x_lo + int32_t(first), int32_t(last - first + 1), ep_row + first * ep_dx,
         eq_row + first * eq_dx, er_row + first * er_dx, ep_dx, eq_dx, er_dx);
  }
}

}  // namespace

void huc6273_use_vector_spans(bool on) { vector_spans = on; }

void huc6273_project(HuC6273Vertex &v) {
  if (!(v.w > 0.0f)) {
    v.sx = v.sy = v.zw = 0.0f;
    v.isx = v.isy = v.depth = 0;
    return;
  }
  const float scale_x = huc.TE[75] ? float(int16_t(huc.TE[75])) : 128.0f;
  const float centre_x = huc.TE[77] ? float(int16_t(huc.TE[77])) : 128.0f;
  const float scale_y = huc.TE[79] ? float(int16_t(huc.TE[79])) : -128.0f;
  const float centre_y = huc.TE[81] ? float(int16_t(huc.TE[81])) : 128.0f;
  v.zw = v.z / v.w;
  v.sx = centre_x + scale_x * (v.x / v.w);
  v.sy = centre_y + scale_y * (v.y / v.w);
  v.isx = huc6273_round_clamped(v.sx, -SCREEN_LIMIT, SCREEN_LIMIT);
  v.isy = huc6273_round_clamped(v.sy, -SCREEN_LIMIT, SCREEN_LIMIT);
  v.depth = huc6273_round_clamped(v.zw * 32768.0f, INT32_MIN, INT32_MAX);
}

void huc6273_draw_triangle(const HuC6273Vertex &p, const HuC6273Vertex &q, const HuC6273Vertex &r,
                           bool textured, bool swapped) {
  if (!huc6273_in_guard_band(p) || !huc6273_in_guard_band(q) || !huc6273_in_guard_band(r)) return;
  const int32_t xp = huc6273_subpixel(p.sx), yp = huc6273_subpixel(p.sy);
  const int32_t xq = huc6273_subpixel(q.sx), yq = huc6273_subpixel(q.sy);
  const int32_t xr = huc6273_subpixel(r.sx), yr = huc6273_subpixel(r.sy);
  const bool in_range =
      huc6273_in_depth_range(p) && huc6273_in_depth_range(q) && huc6273_in_depth_range(r);

  if (huc.TE[255] & TE_MODE_DEGENERATE_AS_SEGMENT) {
    const bool pq = xp == xq && yp == yq, qr = xq == xr && yq == yr, pr = xp == xr && yp == yr;
    if (pq || qr || pr) {
      if (!in_range) return;
      const HuC6273Vertex &ref = swapped ? q : p;
      if (pq)
        huc6273_raster_degenerate(ref, r.colour, ref, r, textured, xp, yp, xr, yr);
      else if (qr)
        huc6273_raster_degenerate(ref, r.colour, q, p, textured, xq, yq, xp, yp);
      else
        huc6273_raster_degenerate(ref, r.colour, p, q, textured, xp, yp, xq, yq);
      return;
    }
  }

  const int64_t area = huc6273_area(xp, yp, xq, yq, xr, yr);
  if (area == 0) return;
  if ((huc.TE[255] & TE_MODE_CULL) && area < 0) return;
  if (in_range) {
    huc6273_raster_triangle(p, q, r, textured);
    return;
  }

  // A pass adds at most one vertex per edge it cuts: 3 become at most 4, and 4 at most 8.
  HuC6273Vertex first[8] = {p, q, r};
  HuC6273Vertex second[8];
  const uint32_t n1 = huc6273_clip_pass(first, 3, second, NearPlane{});
  if (n1 < 3) return;
  const uint32_t n2 = huc6273_clip_pass(second, n1, first, FarPlane{});
  if (n2 < 3) return;
  for (uint32_t k = 2; k < n2; k++)
    huc6273_raster_triangle(first[0], first[k - 1], first[k], textured);
}

void huc6273_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour) {
  const uint32_t pixel = huc6273_colour_to_argb(huc6273_effective_colour(colour));
  uint64_t &counter = (huc.PE[3] & PE3_NO_DEPTH_TEST) ? huc.FastPixelCount : huc.SlowPixelCount;
  uint32_t *pixels = huc6273_draw_pixels();
  uint8_t *valid = huc6273_draw_valid();
  x0 = std::clamp(x0, -SCREEN_LIMIT, SCREEN_LIMIT);
  y0 = std::clamp(y0, -SCREEN_LIMIT, SCREEN_LIMIT);
  x1 = std::clamp(x1, -SCREEN_LIMIT, SCREEN_LIMIT);
  y1 = std::clamp(y1, -SCREEN_LIMIT, SCREEN_LIMIT);
  huc6273_bresenham(x0, y0, x1, y1, [&](int32_t x, int32_t y, int32_t) {
    if (x < 0 || x >= HUC6273_WIDTH || y < 0 || y >= HUC6273_HEIGHT) return;
    const uint32_t i = uint32_t(y) * HUC6273_WIDTH + uint32_t(x);
    pixels[i] = pixel;
    valid[i] = HUC6273_PIXEL_DRAWN;
    counter++;
  });
}
