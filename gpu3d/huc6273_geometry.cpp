// HuC6273: the geometry stage: vertex formats, the transform, lighting and primitive lists.
#include "gpu3d/huc6273_geometry.h"

#include <cmath>
#include <cstring>

#include "gpu3d/huc6273_internal.h"
#include "gpu3d/huc6273_raster.h"

namespace {

constexpr float LENGTH_EPSILON = 1e-9f;
constexpr uint32_t VERTEX_STORE = 1024;
constexpr uint16_t TE_MODE_LIGHTING = 0x21;
constexpr uint16_t TE_MODE_SPECULAR = 0x10;

// Object-matrix registers, row by row (x, y, z, w), columns 0-3 with the translation last.
constexpr uint8_t OBJECT_MATRIX[4][4] = {
    {2, 4, 12, 14}, {16, 20, 22, 30}, {32, 34, 38, 40}, {48, 50, 52, 54}};
constexpr uint8_t NORMAL_MATRIX[3][3] = {{56, 58, 60}, {62, 64, 66}, {68, 70, 72}};

int32_t te_signed(uint32_t index) { return int16_t(huc.TE[index]); }
float te_fraction(uint32_t index) { return float(huc.TE[index] & 0x7FFF) / 32768.0f; }

struct Vec3 {
  float x, y, z;
};

float dot(const Vec3 &a, const Vec3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vec3 normalised(Vec3 v) {
  const float length = std::sqrt(dot(v, v));
  if (length > LENGTH_EPSILON) v = {v.x / length, v.y / length, v.z / length};
  return v;
}

// Light k's normalised direction and the normalised half-way vector of its specular term, for its
// three register words. Every lit vertex needs them, so they are kept for the words last seen
// (host only, filled as it goes).
struct LightVectors {
  bool known;
  uint16_t words[3];
  Vec3 direction, halfway;
};

const LightVectors &light_vectors(int k) {
  static LightVectors kept[2];
  const uint32_t base = k == 0 ? 74 : 80;
  LightVectors &c = kept[k != 0];
  if (c.known && c.words[0] == huc.TE[base] && c.words[1] == huc.TE[base + 2] &&
      c.words[2] == huc.TE[base + 4])
    return c;
  c.known = true;
  c.words[0] = huc.TE[base];
  c.words[1] = huc.TE[base + 2];
  c.words[2] = huc.TE[base + 4];
  const Vec3 l = normalised(
      {te_signed(base) / 32768.0f, te_signed(base + 2) / 32768.0f, te_signed(base + 4) / 32768.0f});
  c.direction = l;
  c.halfway = normalised({l.x, l.y, l.z + 1.0f});
  return c;
}

uint16_t default_colour() { return huc.TE[90] ? huc.TE[90] : 0x0FFF; }

// A reader of one packet's operand words.
struct Operands {
  const uint16_t *w;
  uint32_t count;
  uint32_t pos;
  uint32_t left() const { return count - pos; }
  uint16_t next() { return w[pos++]; }
};

HuC6273Vertex read_xyz(Operands &in, uint16_t colour, uint16_t u = 0, uint16_t v = 0) {
  const int16_t x = int16_t(in.next()), y = int16_t(in.next()), z = int16_t(in.next());
  return huc6273_transform_vertex(x, y, z, colour, u, v);
}

// Reads one vertex of a per-vertex format (normal included); false when a whole one is missing.
bool read_vertex(uint32_t sub, Operands &in, HuC6273Vertex &out) {
  static constexpr uint32_t WORDS[11] = {4, 7, 0, 0, 5, 8, 0, 0, 3, 6, 0};
  if (sub > 10 || WORDS[sub] == 0 || in.left() < WORDS[sub]) return false;
  switch (sub) {
    case 0:
    case 1: {
      const uint16_t c = in.next();
      out = read_xyz(in, c);
      break;
    }
    case 4:
    case 5: {
      const uint16_t u = in.next(), v = in.next();
      out = read_xyz(in, default_colour(), u, v);
      break;
    }
    default: out = read_xyz(in, default_colour()); break;
  }
  if (sub == 1 || sub == 5 || sub == 9) huc6273_light_normal(in.w, in.count, in.pos, &out.light);
  return true;
}

// The vertex of a face-lit format (2, 6, 10) that comes at position index of the list.
bool read_face_vertex(uint32_t sub, Operands &in, uint32_t index, HuC6273Vertex &out) {
  switch (sub) {
    case 2:
      if (index < 2) {
        if (in.left() < 3) return false;
        out = read_xyz(in, default_colour());
      } else {
        if (in.left() < 4) return false;
        const uint16_t c = in.next();
        out = read_xyz(in, c);
      }
      return true;
    case 6: {
      if (in.left() < 5) return false;
      const uint16_t u = in.next(), v = in.next();
      out = read_xyz(in, default_colour(), u, v);
      return true;
    }
    default:
      if (in.left() < 3) return false;
      out = read_xyz(in, default_colour());
      return true;
  }
}

bool is_per_vertex(uint32_t sub) {
  return sub == 0 || sub == 1 || sub == 4 || sub == 5 || sub == 8 || sub == 9;
}
bool is_face_lit(uint32_t sub) { return sub == 2 || sub == 6 || sub == 10; }
bool is_textured(uint32_t sub) { return sub >= 4 && sub <= 6; }

// Strip triangle i from its three vertices: even ones keep the order, odd ones swap the first two.
void draw_strip_triangle(uint32_t i, const HuC6273Vertex &a, const HuC6273Vertex &b,
                         const HuC6273Vertex &c, bool textured) {
  if (i % 2 == 0)
    huc6273_draw_triangle(a, b, c, textured, false);
  else
    huc6273_draw_triangle(b, a, c, textured, true);
}

void post_drawing_status() {
  huc.MiscStatus &= 0xE7E7;
  huc.ErrorStatus = 0x11;
  huc.PendingStatusBits |= HUC6273_STATUS_PE_DONE;
}

void draw_face_lit_strip(uint32_t sub, Operands &in) {
  HuC6273Vertex kept[3];
  for (uint32_t i = 0;; i++) {
    HuC6273Vertex v;
    if (!read_face_vertex(sub, in, i, v)) return;
    kept[i % 3] = v;
    if (i < 2) continue;
    float light = 1.0f;
    if (!huc6273_light_normal(in.w, in.count, in.pos, &light)) return;
    HuC6273Vertex a = kept[(i - 2) % 3], b = kept[(i - 1) % 3], c = kept[i % 3];
    a.light = b.light = c.light = light;
    if (sub == 2) a.colour = b.colour = c.colour;
    draw_strip_triangle(i, a, b, c, sub == 6);
  }
}

}  // namespace

HuC6273Vertex huc6273_transform_vertex(int16_t x, int16_t y, int16_t z, uint16_t colour, uint16_t u,
                                       uint16_t v) {
  huc.VertexCount++;
  HuC6273Vertex out{};
  float clip[4];
  if (huc.ObjectMatrixValid) {
    for (int r = 0; r < 4; r++) {
      int64_t sum = int64_t(te_signed(OBJECT_MATRIX[r][0])) * x +
                    int64_t(te_signed(OBJECT_MATRIX[r][1])) * y +
                    int64_t(te_signed(OBJECT_MATRIX[r][2])) * z +
                    int64_t(te_signed(OBJECT_MATRIX[r][3])) * 32768;
      sum = (sum + 16384) >> 15;
      clip[r] = float(sum) / 128.0f;
    }
  } else {
    clip[0] = float((128 * int64_t(x) + 16384) >> 15) / 128.0f;
    clip[1] = float((128 * int64_t(y) + 16384) >> 15) / 128.0f;
    clip[2] = float((128 * int64_t(z) + 16384) >> 15) / 128.0f;
    clip[3] = 1.0f;
  }
  out.x = clip[0];
  out.y = clip[1];
  out.z = clip[2];
  out.w = clip[3];
  huc6273_project(out);
  out.colour = colour;
  out.u = float(u);
  out.v = float(v);
  out.light = 1.0f;
  return out;
}

float huc6273_specular(int light, const float *rotated_normal) {
  const Vec3 &h = light_vectors(light).halfway;
  const float d = dot(h, {rotated_normal[0], rotated_normal[1], rotated_normal[2]});
  if (!(d > 0.0f)) return 0.0f;
  // The vertices of a mesh share normals, so the same d comes back often: the last power of each
  // of a few hashed d values is kept (host only, filled as it goes). A slot holds d's bits
  // xor a NaN's, so the empty slot (0) stands for that NaN, which d here never is.
  struct Power {
    uint32_t key;
    float value;
  };
  static Power recent[256];
  uint32_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  const uint32_t key = bits ^ 0x7FC00000u;
  Power &slot = recent[(bits ^ bits >> 8 ^ bits >> 16) & 0xFF];
  if (slot.key != key) slot = {key, float(std::pow(double(d), 8.0))};
  return slot.value;
}

namespace {

// Light factors of recently seen normal words. A factor depends only on the three words and on
// TE[55] … TE[84] (terms, normal matrix, lights) and TE[255] (modes); the vertices of a mesh share
// normals, so each factor is kept with the generation of the registers it was made with, and a
// change of those registers starts a new generation. Host only, filled as it goes.
constexpr uint32_t LIGHT_REGISTERS_FIRST = 55, LIGHT_REGISTERS = 30;
struct LitNormal {
  uint64_t generation;  // 0: never filled
  uint16_t words[3];
  float factor;
};
struct LitNormals {
  uint64_t generation;
  uint16_t registers[LIGHT_REGISTERS];
  uint16_t modes;
  LitNormal slots[256];
};
LitNormals lit_normals;

float light_factor(const uint16_t *words);

}  // namespace

bool huc6273_light_normal(const uint16_t *operands, uint32_t count, uint32_t &position,
                          float *factor) {
  if (position + 3 > count) return false;
  LitNormals &c = lit_normals;
  if (c.generation == 0 || huc.TE[255] != c.modes ||
      std::memcmp(c.registers, huc.TE + LIGHT_REGISTERS_FIRST, sizeof c.registers) != 0) {
    c.generation++;
    c.modes = huc.TE[255];
    std::memcpy(c.registers, huc.TE + LIGHT_REGISTERS_FIRST, sizeof c.registers);
  }
  const uint16_t *words = operands + position;
  position += 3;
  LitNormal &slot = c.slots[(words[0] ^ words[1] * 3u ^ words[2] * 5u ^ words[2] >> 8) & 0xFF];
  if (slot.generation != c.generation || slot.words[0] != words[0] ||
      slot.words[1] != words[1] || slot.words[2] != words[2]) {
    slot.generation = c.generation;
    std::memcpy(slot.words, words, sizeof slot.words);
    slot.factor = light_factor(words);
  }
  *factor = slot.factor;
  return true;
}

namespace {

float light_factor(const uint16_t *words) {
  const Vec3 n = normalised({int16_t(words[0]) / 32768.0f, int16_t(words[1]) / 32768.0f,
                             int16_t(words[2]) / 32768.0f});
  Vec3 rows[3];
  for (int r = 0; r < 3; r++)
    rows[r] = {te_signed(NORMAL_MATRIX[r][0]) / 32768.0f, te_signed(NORMAL_MATRIX[r][1]) / 32768.0f,
               te_signed(NORMAL_MATRIX[r][2]) / 32768.0f};
  const Vec3 rotated = normalised({dot(rows[0], n), dot(rows[1], n), dot(rows[2], n)});
  if ((huc.TE[255] & TE_MODE_LIGHTING) != TE_MODE_LIGHTING) return 1.0f;
  float d[2];
  for (int k = 0; k < 2; k++) {
    const float cosine = dot(rotated, light_vectors(k).direction);
    d[k] = cosine > 0.0f ? cosine : 0.0f;
  }
  float f = te_fraction(55) + te_fraction(57) * d[0];
  f = f + te_fraction(59) * d[1];
  if (huc.TE[255] & TE_MODE_SPECULAR) {
    const float r[3] = {rotated.x, rotated.y, rotated.z};
    f = f + te_fraction(61) * huc6273_specular(0, r);
    f = f + te_fraction(63) * huc6273_specular(1, r);
  }
  return f;
}

}  // namespace

void huc6273_draw_triangles(uint32_t sub, const uint16_t *operands, uint32_t count) {
  static constexpr uint32_t WORDS_PER_TRIANGLE[11] = {12, 21, 13, 0, 15, 24, 18, 0, 9, 18, 12};
  const uint32_t need = sub <= 10 ? WORDS_PER_TRIANGLE[sub] : 0;
  Operands in{operands, count, 0};
  while (need && in.left() >= need) {
    HuC6273Vertex v[3];
    if (is_per_vertex(sub)) {
      for (HuC6273Vertex &vertex : v) read_vertex(sub, in, vertex);
    } else {
      for (uint32_t i = 0; i < 3; i++) read_face_vertex(sub, in, i, v[i]);
      float light = 1.0f;
      huc6273_light_normal(in.w, in.count, in.pos, &light);
      for (HuC6273Vertex &vertex : v) {
        vertex.light = light;
        if (sub == 2) vertex.colour = v[2].colour;
      }
    }
    huc6273_draw_triangle(v[0], v[1], v[2], is_textured(sub), false);
  }
  post_drawing_status();
}

void huc6273_draw_strips(uint32_t sub, const uint16_t *operands, uint32_t count) {
  Operands in{operands, count, 0};
  if (count > 0 && is_per_vertex(sub)) {
    static HuC6273Vertex store[VERTEX_STORE];
    uint32_t m = 0;
    HuC6273Vertex v;
    while (read_vertex(sub, in, v)) {
      if (m < VERTEX_STORE) store[m++] = v;
    }
    for (uint32_t i = 2; i < m; i++)
      draw_strip_triangle(i, store[i - 2], store[i - 1], store[i], is_textured(sub));
  } else if (count > 0 && is_face_lit(sub)) {
    draw_face_lit_strip(sub, in);
  }
  post_drawing_status();
}

void huc6273_draw_lines(uint32_t sub, const uint16_t *operands, uint32_t count, bool segments) {
  Operands in{operands, count, 0};
  if (count >= 3) {
    static HuC6273Vertex store[VERTEX_STORE];
    uint32_t m = 0;
    while (in.left() >= 3) {
      HuC6273Vertex v;
      if (sub == 0 && in.left() >= 4) {
        const uint16_t c = in.next();
        v = read_xyz(in, c);
      } else {
        v = read_xyz(in, default_colour());
      }
      if (m < VERTEX_STORE) store[m++] = v;
    }
    if (segments) {
      for (uint32_t i = 0; i + 1 < m; i += 2)
        huc6273_draw_line(store[i].isx, store[i].isy, store[i + 1].isx, store[i + 1].isy,
                          store[i].colour);
    } else {
      for (uint32_t i = 1; i < m; i++)
        huc6273_draw_line(store[i - 1].isx, store[i - 1].isy, store[i].isx, store[i].isy,
                          store[i - 1].colour);
    }
  }
  post_drawing_status();
}
