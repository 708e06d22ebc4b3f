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
inline bool huc6273_texel_pixel(const TriangleSetup &t, float u, float v, float f,
                                uint32_t *pixel) {
  const uint32_t uu = (uint32_t(huc6273_floor_to_int(u)) + t.u_offset) & 0xFF;
  const uint32_t vv = (uint32_t(huc6273_floor_to_int(v)) + t.v_offset) & 0xFF;
  const uint32_t address = vv << 8 | uu;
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
  using Span = void (*)(const TriangleSetup &, const Shading &, int32_t, int32_t, int32_t, int64_t,
                        int64_t, int64_t, int64_t, int64_t, int64_t);
  const Span span =
      textured
          ? (s.palette_mode ? huc6273_raster_span<true, true> : huc6273_raster_span<true, false>)
          : (s.palette_mode ? huc6273_raster_span<false, true> : huc6273_raster_span<false, false>);
  for (int32_t y = y_lo; y <= y_hi; y++, ep_row += ep_dy, eq_row += eq_dy, er_row += er_dy) {
    int64_t first = 0, last = x_hi - x_lo;
    huc6273_limit_span(sign * ep_row, sign * ep_dx, first, last);
    huc6273_limit_span(sign * eq_row, sign * eq_dx, first, last);
    huc6273_limit_span(sign * er_row, sign * er_dx, first, last);
    if (first > last) continue;
    span(t, s, y, x_lo + int32_t(first), int32_t(last - first + 1), ep_row + first * ep_dx,
         eq_row + first * eq_dx, er_row + first * er_dx, ep_dx, eq_dx, er_dx);
  }
}

}  // namespace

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
