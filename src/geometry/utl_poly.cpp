// Sphere meshes, wire spheres, subdivided spheres, and cylinder and cap strips
// for drawing atoms and bonds.
#include "utl_poly.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "internal/no_memory.hpp"
#include "internal/vx_assert.hpp"
#include "utl_error.h"
#include "utl_mem.h"

namespace vx::geom {
namespace {

constexpr const char* kSource = "utl_poly";
constexpr double kHalfPi = 1.5707963267948966;

struct Point {
  double x, y, z;
};

// The host's callbacks and the point array, for the duration of one call.
UtlPolyVertexFn g_vertex;
UtlPolyEventFn g_swap;
Point* g_points;
int g_point_count;

// Index of the first point of ring j of a hemisphere with m rings.
int ring_start(int m, int j) { return 4 * (j * m - j * (j - 1) / 2); }

// The hemisphere points of quality n into g_points; false (error left) when the
// array cannot be had. A quality below 0 has no rings to stand on, and one whose
// array size does not fit in 32 bits would wrap: both are refused as the block
// that cannot be had, with the entry and trace an exhausted allocator leaves.
bool build_points(int n, const char* routine) {
  uint64_t count = n < 0 ? 0 : 2 * (static_cast<uint64_t>(n) + 1) * (static_cast<uint64_t>(n) + 2) + 1;
  if (n < 0 || count * sizeof(Point) > UINT32_MAX) {
    vx::mem::no_memory("UTL_MEM_ALLOC");
    UTL_ERROR_ADD_TRACE(routine);
    return false;
  }
  g_points = static_cast<Point*>(UTL_DMEM_ALLOC(static_cast<unsigned>(count * sizeof(Point)), kSource, __LINE__));
  if (!g_points) {
    UTL_ERROR_ADD_TRACE(routine);
    return false;
  }
  g_point_count = static_cast<int>(count);
  const int m = n + 1;
  double phi = 0;
  int index = 0;
  for (int j = 0; j < m; ++j) {
    double y = sin(phi), c = sin(kHalfPi - phi);
    int k = m - j;
    double theta = 0, step = kHalfPi / k;
    for (int i = 0; i < k; ++i, theta += step) g_points[index + i] = {c * sin(theta), y, c * sin(kHalfPi - theta)};
    for (int i = k; i < 4 * k; ++i) {  // each further quarter: a quarter turn about y
      const Point& q = g_points[index + i - k];
      g_points[index + i] = {q.z, q.y, -q.x};
    }
    index += 4 * k;
    phi += kHalfPi / m;
  }
  double y = sin(phi), c = sin(kHalfPi - phi);
  g_points[index] = {c * sin(0.0), y, c * sin(kHalfPi)};
  VX_ASSERT(index + 1 == g_point_count);
  return true;
}

void release_points() {
  UTL_DMEM_FREE(g_points, kSource, __LINE__);
  g_points = nullptr;
  g_point_count = 0;
}

void emit(int index) {
  VX_ASSERT(index >= 0 && index < g_point_count);
  const Point& p = g_points[index];
  g_vertex(p.x, p.y, p.z);
}

// One hemisphere as a triangle mesh through a cursor on the lower ring (lo) and
// one on the ring above (hi). The lower half opens with a swap, so that its
// mirrored triangles keep the outward winding.
void emit_hemisphere(int n, bool lower) {
  const int m = n + 1;
  int lo = 0, hi = 4 * m;
  auto vlo = [&] { emit(lo++); };
  auto vhi = [&] { emit(hi++); };
  auto swap = [] { g_swap(); };
  auto pairs = [&](int times) {
    for (int i = 0; i < times; ++i) vlo(), vhi();
  };
  emit(4 * m - 1);
  if (lower)
    vhi(), vlo(), swap();
  else
    vlo(), vhi();
  pairs(m - 1);
  vlo();
  for (int e = m - 1; e >= 1; --e) {
    swap(), pairs(e), vlo();
    swap(), pairs(e), vlo();
    swap(), pairs(e - 1), vlo();
    swap(), pairs(e), vlo();
  }
  swap(), vlo(), swap(), vlo();
}

// ---------------------------------------------------------------- cylinders

constexpr int kMaxSides = 14;
UtlPolyStrip* g_cylinders[kMaxSides + 1];
UtlPolyStrip* g_caps[kMaxSides + 1];
float g_cap_heights[kMaxSides + 1];

UtlPolyStrip* alloc_strip(int count) {
  auto* s = static_cast<UtlPolyStrip*>(
      UTL_DMEM_ALLOC(static_cast<unsigned>(sizeof(UtlPolyStrip) + sizeof(float) * 6 * count), kSource, __LINE__));
  if (!s) {
    UTL_ERROR_ADD_TRACE("utl_poly.AllocCyl");
    return nullptr;
  }
  s->count = count;
  s->vertices = reinterpret_cast<float*>(s + 1);
  return s;
}

void put(float* v, float x, float y, float z, float nx, float ny, float nz) {
  v[0] = x, v[1] = y, v[2] = z, v[3] = nx, v[4] = ny, v[5] = nz;
}

void too_few_sides(const char* routine) {
  UTL_ERROR_SET("TOOLS", "UTL", "WARNING", "TOO FEW CYLINDER SIDES", "utl_poly.GenerateStick");
  UTL_ERROR_ADD_TRACE(routine);
}

// Ring angles accumulate in float from 0 in steps of 2 pi / sides.
void ring(int sides, float* cx, float* cy) {
  float step = static_cast<float>(2 * 3.141592653589793 / sides), a = 0;
  for (int i = 0; i < sides; ++i, a += step) {
    cx[i] = static_cast<float>(cos(a));
    cy[i] = static_cast<float>(sin(a));
  }
  cx[sides] = 1, cy[sides] = 0;
}

// The unit cylinder about z from 0 to 1, as a strip of 2 sides + 2 vertices.
UtlPolyStrip* generate_stick(int sides) {
  UtlPolyStrip* s = alloc_strip(2 * sides + 2);
  if (!s) {
    UTL_ERROR_ADD_TRACE("utl_poly.GenerateStick");
    return nullptr;
  }
  float cx[kMaxSides + 1], cy[kMaxSides + 1];
  ring(sides, cx, cy);
  for (int i = 0; i <= sides; ++i) {
    put(s->vertices + 12 * i, cx[i], cy[i], 0, cx[i], cy[i], 0);
    put(s->vertices + 12 * i + 6, cx[i], cy[i], 1, cx[i], cy[i], 0);
  }
  return s;
}

// A vector divided by its length when that exceeds 1e-6, else (0, 0, 0); the
// length is taken only when its square exceeds 1e-12.
void normalise(double* v) {
  double sq = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  double length = sq > 1e-12 ? sqrt(sq) : 0;
  for (int i = 0; i < 3; ++i) v[i] = length > 1e-6 ? v[i] / length : 0;
}

// The unit cap: sides triangles (apex (0, 0, height), ring i, ring i + 1), each
// vertex's normal its own position normalised.
UtlPolyStrip* generate_cap(int sides, float height) {
  UtlPolyStrip* s = alloc_strip(3 * sides);
  if (!s) {
    UTL_ERROR_ADD_TRACE("utl_poly.GenerateCap");
    return nullptr;
  }
  float cx[kMaxSides + 1], cy[kMaxSides + 1];
  ring(sides, cx, cy);
  auto vertex = [](float* v, float x, float y, float z) {
    double n[3] = {x, y, z};
    normalise(n);
    put(v, x, y, z, static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2]));
  };
  for (int i = 0; i < sides; ++i) {
    float* v = s->vertices + 18 * i;
    vertex(v, 0, 0, height);
    vertex(v + 6, cx[i], cy[i], 0);
    vertex(v + 12, cx[i + 1], cy[i + 1], 0);
  }
  return s;
}

// The frame of a bond from p1 to p2: local x, y, z go to X', Y', Z' = the bond
// direction, whose length is L. A bond of no length keeps the z axis.
struct Frame {
  double origin[3], x[3], y[3], z[3];
  float length;
};

Frame make_frame(const float* p1, const float* p2) {
  Frame f{};
  double d[3] = {static_cast<double>(p2[0]) - p1[0], static_cast<double>(p2[1]) - p1[1],
                 static_cast<double>(p2[2]) - p1[2]};
  f.length = static_cast<float>(sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
  if (f.length > 0) {
    for (double& c : d) c /= f.length;
  } else {
    d[0] = 0, d[1] = 0, d[2] = 1;
  }
  double s = sqrt(d[0] * d[0] + d[1] * d[1]);
  if (s > 0) {
    double x[3] = {-d[1] / s, d[0] / s, 0}, y[3] = {-d[0] * d[2] / s, -d[1] * d[2] / s, s * s / s};
    memcpy(f.x, x, sizeof x);
    memcpy(f.y, y, sizeof y);
  } else {
    double x[3] = {1, 0, 0}, y[3] = {0, -d[2], d[1]};
    memcpy(f.x, x, sizeof x);
    memcpy(f.y, y, sizeof y);
  }
  memcpy(f.z, d, sizeof d);
  for (int i = 0; i < 3; ++i) f.origin[i] = p1[i];
  return f;
}

void transform(const Frame& f, UtlPolyStrip* s) {
  for (int i = 0; i < s->count; ++i) {
    float* v = s->vertices + 6 * i;
    double p[3], n[3];
    for (int c = 0; c < 3; ++c) {
      p[c] = f.origin[c] + v[0] * f.x[c] + v[1] * f.y[c] + v[2] * f.z[c];
      n[c] = v[3] * f.x[c] + v[4] * f.y[c] + v[5] * f.z[c];
    }
    normalise(n);
    for (int c = 0; c < 3; ++c) v[c] = static_cast<float>(p[c]), v[3 + c] = static_cast<float>(n[c]);
  }
}

UtlPolyStrip* copy_of(const UtlPolyStrip* t) {
  UtlPolyStrip* s = alloc_strip(t->count);
  if (s) memcpy(s->vertices, t->vertices, sizeof(float) * 6 * t->count);
  return s;
}

int limit_sides(int sides) {
  if (sides > kMaxSides) {
    printf("Cylinder quality is limited to 14 sides.\n");
    printf("  Changing quality to 14.\n");
    return kMaxSides;
  }
  return sides;
}

// Midpoint of a and b pushed out to the sphere.
void midpoint(const double* a, const double* b, double radius, double* out) {
  double m[3] = {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
  double f = sqrt(radius * radius / (m[0] * m[0] + m[1] * m[1] + m[2] * m[2]));
  for (int i = 0; i < 3; ++i) out[i] = m[i] * f;
}

void subdivide(const double* p0, const double* p1, const double* p2, int depth, int level, double radius,
               UtlPolyTriangleFn callback) {
  if (depth >= level) {
    // The triangle and its seven mirror images: sign changes of none; y; x, y;
    // x; z; y, z; x, y, z; x, z.
    static constexpr int kSigns[8][3] = {{1, 1, 1},  {1, -1, 1},  {-1, -1, 1},  {-1, 1, 1},
                                         {1, 1, -1}, {1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}};
    for (const auto& sign : kSigns) {
      double t[9];
      for (int c = 0; c < 3; ++c) t[c] = sign[c] * p0[c], t[3 + c] = sign[c] * p1[c], t[6 + c] = sign[c] * p2[c];
      callback(3, t);
    }
    return;
  }
  double m01[3], m02[3], m12[3];
  midpoint(p0, p1, radius, m01);
  midpoint(p0, p2, radius, m02);
  midpoint(p1, p2, radius, m12);
  subdivide(m01, p0, m02, depth + 1, level, radius, callback);
  subdivide(m01, m02, m12, depth + 1, level, radius, callback);
  subdivide(p1, m01, m12, depth + 1, level, radius, callback);
  subdivide(m12, m02, p2, depth + 1, level, radius, callback);
}

}  // namespace
}  // namespace vx::geom

using namespace vx::geom;

int UTL_POLY_SPHERE3(int32_t level, double radius, UtlPolyTriangleFn triangle_callback) {
  const double p0[3] = {radius, 0, 0}, p1[3] = {0, radius, 0}, p2[3] = {0, 0, radius};
  subdivide(p0, p1, p2, 0, level < 0 ? 0 : level, radius, triangle_callback);
  return 1;
}

// Counts in 64 bits, so large qualities wrap as unsigned values rather than
// overflowing signed arithmetic.
int UTL_POLY_HEMISPHERE_NPOINTS(int n) {
  int64_t v = n;
  return static_cast<int>(static_cast<uint32_t>(2 * v * v + 2 * v + 1));
}

int UTL_POLY_HEMISPHERE_MPOINTS(int n) {
  int64_t v = n;
  return static_cast<int>(static_cast<uint32_t>(4 * v * v + 8 * v + 6));
}

int UTL_POLY_SPHERE_MPOINTS(int n) {
  int64_t v = n;
  return static_cast<int>(static_cast<uint32_t>(2 * (4 * v * v + 8 * v + 6)));
}

int UTL_POLY_HEMISPHERE_MESH(int n, UtlPolyVertexFn vertex_callback, UtlPolyEventFn swap_callback) {
  if (!build_points(n, "UTL_POLY_HEMISPHERE_MESH")) return 0;
  g_vertex = vertex_callback, g_swap = swap_callback;
  emit_hemisphere(n, false);
  int count = g_point_count;
  release_points();
  return count;
}

int UTL_POLY_SPHERE_MESH(int n, UtlPolyVertexFn vertex_callback, UtlPolyEventFn swap_callback,
                         UtlPolyEventFn between_callback) {
  if (!build_points(n, "UTL_POLY_SPHERE_MESH")) return 0;
  g_vertex = vertex_callback, g_swap = swap_callback;
  emit_hemisphere(n, false);
  between_callback();
  for (int i = 0; i < g_point_count; ++i) g_points[i].y = -g_points[i].y;
  emit_hemisphere(n, true);
  int count = g_point_count;
  release_points();
  return count;
}

int UTL_POLY_SPHERE_LINE(int n, UtlPolyVertexFn vertex_callback, UtlPolyEventFn end_callback) {
  if (!build_points(n, "UTL_POLY_SPHERE_LINE")) return 0;
  g_vertex = vertex_callback;
  const int m = n + 1;
  for (int pass = 0; pass < 4; ++pass) {
    for (int i = 0; i < g_point_count; ++i) {
      Point& p = g_points[i];
      if (pass == 1) p.y = -p.y;
      if (pass == 2) {
        double t = p.x;
        p.x = p.y, p.y = t;
      }
      if (pass == 3) p.x = -p.x;
    }
    for (int j = 0; j < m; ++j) {
      int start = ring_start(m, j), k = m - j;
      for (int i = 0; i < 4 * k; ++i) emit(start + i);
      emit(start);
      end_callback();
    }
    // The meridian through azimuth 90 degrees up to the pole and down again
    // through 270 degrees.
    for (int j = 0; j < m; ++j) emit(ring_start(m, j) + (m - j));
    emit(g_point_count - 1);
    for (int j = m - 1; j >= 0; --j) emit(ring_start(m, j) + 3 * (m - j));
    end_callback();
  }
  int count = g_point_count;
  release_points();
  return count;
}

UtlPolyStrip* UTL_POLY_CYLINDER_TSTRIP(int sides, float radius, const float* p1, const float* p2) {
  sides = limit_sides(sides);
  if (sides < 3) {
    too_few_sides("UTL_POLY_CYLINDER_TSTRIP");
    return nullptr;
  }
  if (!g_cylinders[sides] && !(g_cylinders[sides] = generate_stick(sides))) {
    UTL_ERROR_ADD_TRACE("UTL_POLY_CYLINDER_TSTRIP");
    return nullptr;
  }
  UtlPolyStrip* s = copy_of(g_cylinders[sides]);
  if (!s) {
    UTL_ERROR_ADD_TRACE("UTL_POLY_CYLINDER_TSTRIP");
    return nullptr;
  }
  Frame f = make_frame(p1, p2);
  for (int i = 0; i < s->count; ++i) {
    float* v = s->vertices + 6 * i;
    v[0] *= radius, v[1] *= radius, v[2] *= f.length;
  }
  transform(f, s);
  return s;
}

UtlPolyStrip* UTL_POLY_CYLINDER_CAP_TSTRIP(int sides, float radius, const float* p1, const float* p2,
                                           float cap_height, int direction) {
  if (!(cap_height >= -1.0f && cap_height <= 1.0f)) {
    printf("Cylinder cap ht is limited to range of -1.0 to 1.0.\n");
    printf("  Changing cap_ht to 0.0.\n");
    cap_height = 0;
  }
  sides = limit_sides(sides);
  if (sides < 3) {
    too_few_sides("UTL_POLY_CYLINDER_CAP_TSTRIP");
    return nullptr;
  }
  if (g_caps[sides] && g_cap_heights[sides] != cap_height) {
    UTL_DMEM_FREE(g_caps[sides], kSource, __LINE__);
    g_caps[sides] = nullptr;
  }
  if (!g_caps[sides]) {
    if (!(g_caps[sides] = generate_cap(sides, cap_height))) {
      UTL_ERROR_ADD_TRACE("UTL_POLY_CYLINDER_CAP_TSTRIP");
      return nullptr;
    }
    g_cap_heights[sides] = cap_height;
  }
  UtlPolyStrip* s = copy_of(g_caps[sides]);
  if (!s) {
    UTL_ERROR_ADD_TRACE("UTL_POLY_CYLINDER_CAP_TSTRIP");
    return nullptr;
  }
  Frame f = make_frame(p1, p2);
  float t = direction > 0 ? 1.0f : 0.0f;
  for (int i = 0; i < s->count; ++i) {
    float* v = s->vertices + 6 * i;
    v[0] *= radius, v[1] *= radius;
    v[5] *= static_cast<float>(direction);
    v[2] = v[2] * static_cast<float>(direction) * radius + t * f.length;
  }
  transform(f, s);
  return s;
}
