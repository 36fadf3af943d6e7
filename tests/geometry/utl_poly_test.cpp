// Sphere meshes, wire spheres, subdivided spheres and cylinder strips, checked
// from what reaches the callbacks.
#include "utl_poly.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "../containers/error_entry.hpp"
#include "utl_mem.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using vxtest::Entry;
using vxtest::TakeError;
using P3 = std::array<double, 3>;

// ---- recording callbacks

struct Event {
  char kind;  // 'v' vertex, 's' swap, 'b' between, 'e' end, 't' triangle
  // Filled for 'v' events and left zero for the other kinds; tri is likewise filled for 't' events
  // alone.
  P3 p;
  std::array<P3, 3> tri;
};
// Shared by the callbacks below, which are plain functions with no context argument to carry a
// recorder. It only grows during a call, so a test clears it before the call it wants to examine.
std::vector<Event> g_events;
void OnVertex(double x, double y, double z) { g_events.push_back({'v', {x, y, z}, {}}); }
void OnSwap() { g_events.push_back({'s', {}, {}}); }
void OnBetween() { g_events.push_back({'b', {}, {}}); }
void OnEnd() { g_events.push_back({'e', {}, {}}); }
// The nine doubles are three corners, x y z each, copied here so that the checks do not depend on
// the array after the callback returns. A failed ASSERT_EQ leaves only this callback, so the bad
// triangle goes unrecorded while the mesh routine carries on.
void OnTriangle(int32_t count, double* v) {
  ASSERT_EQ(count, 3);
  g_events.push_back({'t', {}, {P3{v[0], v[1], v[2]}, P3{v[3], v[4], v[5]}, P3{v[6], v[7], v[8]}}});
}

size_t Count(char kind) {
  size_t n = 0;
  for (const Event& e : g_events) n += e.kind == kind;
  return n;
}

double Length(const P3& p) { return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]); }
P3 Sub(const P3& a, const P3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
P3 Cross(const P3& a, const P3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Dot(const P3& a, const P3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Vertices welded by exact position (-0 and 0 are one), triangles as indices.
struct Mesh {
  // Maps a point to its index in points; the two grow together, so an id is valid for indexing
  // points. Matching is exact: if two faces emit a shared corner with a difference in the last
  // bit, it gets two ids and the seam shows up as boundary edges.
  std::map<P3, int> ids;
  std::vector<P3> points;
  std::vector<std::array<int, 3>> faces;
  int Id(P3 p) {
    for (double& c : p) c += 0.0;
    // The id offered is the size of points before the push, which is the slot a new point will
    // take. For a known point emplace keeps the old id and nothing is pushed.
    auto [it, fresh] = ids.emplace(p, static_cast<int>(points.size()));
    if (fresh) points.push_back(p);
    return it->second;
  }
};

// A triangle mesh: each vertex makes a triangle with the two kept before it,
// alternately turned so that all keep one winding; a swap exchanges the two
// kept vertices (and so turns the winding too). The between event starts a new
// mesh.
Mesh TriangleMeshOf(const std::vector<Event>& events) {
  // Quality 0 of the hemisphere, "3 0 4 1 s 2 s 3", gives the faces 3-0-4, 4-0-1, 4-1-2 and 4-2-3.
  // The edge between 0 and 4 runs 0 to 4 in the first and 4 to 0 in the second, as one winding
  // requires.
  Mesh mesh;
  // The two kept vertices, older first. -1 means not yet seen, so the first two vertices after a
  // start make no face.
  int a = -1, b = -1;
  bool flip = false;
  for (const Event& e : events) {
    if (e.kind == 'b') {
      // Only the strip state is reset. The welded ids stay, so points emitted on both sides of the
      // event, such as a common equator, join the two parts into one surface.
      a = b = -1, flip = false;
    } else if (e.kind == 's') {
      // Both halves are needed: after 4, 1 the swap leaves 1, 4 with the flip set, so the next
      // vertex 2 gives 4-1-2. Without toggling the flip that face would come out as 1-4-2, against
      // its neighbours.
      std::swap(a, b), flip = !flip;
    } else if (e.kind == 'v') {
      int c = mesh.Id(e.p);
      if (a >= 0) {
        mesh.faces.push_back(flip ? std::array<int, 3>{b, a, c} : std::array<int, 3>{a, b, c});
        flip = !flip;
      }
      a = b, b = c;
    }
  }
  return mesh;
}

struct Topology {
  // boundary_edges have one face, edges_in_more_than_two have three or more, and
  // same_direction_pairs counts directed edges used more than once. A face with a repeated corner
  // is degenerate, but still counts among the faces.
  int vertices, edges, faces, boundary_edges, edges_in_more_than_two, same_direction_pairs, degenerate;
  // 1 for a disc and 2 for a closed sphere, provided the mesh is in one piece.
  int euler() const { return vertices - edges + faces; }
};

Topology TopologyOf(const Mesh& mesh) {
  // Each face adds its three edges in the order it runs them. Keeping direction here catches a
  // turned face, which the undirected counts below cannot see.
  std::map<std::pair<int, int>, int> directed;
  Topology t{static_cast<int>(mesh.points.size()), 0, static_cast<int>(mesh.faces.size()), 0, 0, 0, 0};
  for (const auto& f : mesh.faces) {
    if (f[0] == f[1] || f[1] == f[2] || f[0] == f[2]) ++t.degenerate;
    for (int i = 0; i < 3; ++i) ++directed[{f[i], f[(i + 1) % 3]}];
  }
  std::map<std::pair<int, int>, int> undirected;
  for (const auto& [e, n] : directed) {
    // Ordering the ends puts both directions under one key: 0 to 4 once and 4 to 0 once become a
    // single edge with two faces.
    undirected[{std::min(e.first, e.second), std::max(e.first, e.second)}] += n;
    if (n > 1) ++t.same_direction_pairs;  // two faces run an edge the same way
  }
  t.edges = static_cast<int>(undirected.size());
  for (const auto& [e, n] : undirected) {
    if (n == 1) ++t.boundary_edges;
    if (n > 2) ++t.edges_in_more_than_two;
  }
  return t;
}

// Faces whose normal points towards the centre.
int InwardFaces(const Mesh& mesh) {
  // Works only for a surface around the origin, where the centroid itself points outwards. Corners
  // (0,0,1), (1,0,0), (0,1,0) have the normal (1,1,1) and a dot product of 1, so they face out. A
  // product of zero counts as inward too, which catches faces of no area.
  int n = 0;
  for (const auto& f : mesh.faces) {
    const P3 &a = mesh.points[f[0]], &b = mesh.points[f[1]], &c = mesh.points[f[2]];
    P3 centroid = {(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3, (a[2] + b[2] + c[2]) / 3};
    n += Dot(Cross(Sub(b, a), Sub(c, a)), centroid) <= 0;
  }
  return n;
}

// ---- sphere meshes

TEST(PolyCounts, FormulasOfPointsAndVertexCalls) {
  // For n = 2 these are 13 points, 26 vertex calls for the hemisphere and 52 for the sphere. For n
  // = 0 the 6 calls are the six numbers in the quality 0 sequence tested below.
  for (int n = 0; n < 50; ++n) {
    EXPECT_EQ(UTL_POLY_HEMISPHERE_NPOINTS(n), 2 * n * n + 2 * n + 1);
    EXPECT_EQ(UTL_POLY_HEMISPHERE_MPOINTS(n), 4 * n * n + 8 * n + 6);
    EXPECT_EQ(UTL_POLY_SPHERE_MPOINTS(n), 2 * (4 * n * n + 8 * n + 6));
  }
}

TEST(PolyHemisphere, QualityZeroIsASquareAndItsPole) {
  g_events.clear();
  EXPECT_EQ(UTL_POLY_HEMISPHERE_MESH(0, OnVertex, OnSwap), 5);
  // Points 0..3 run from +z towards +x round the equator; 4 is the pole.
  const P3 points[5] = {{0, 0, 1}, {1, 0, 0}, {0, 0, -1}, {-1, 0, 0}, {0, 1, 0}};
  // Digits are indices into points and s is a swap. The swaps keep the pole, 4, as a corner of
  // each new triangle while the strip walks round the equator.
  const std::string want = "3 0 4 1 s 2 s 3";
  std::string got;
  for (const Event& e : g_events) {
    if (!got.empty()) got += ' ';
    if (e.kind == 's') {
      got += 's';
      continue;
    }
    // Stays -1 when no listed point is within tolerance, so a stray vertex spoils the string
    // instead of passing unnoticed.
    int which = -1;
    for (int i = 0; i < 5; ++i)
      if (Length(Sub(e.p, points[i])) < 1e-15) which = i;
    got += std::to_string(which);
  }
  EXPECT_EQ(got, want);
}

TEST(PolyHemisphere, EveryQualityIsAnOutwardDiscOfUnitPoints) {
  for (int n = 0; n <= 12; ++n) {
    SCOPED_TRACE(n);
    g_events.clear();
    ASSERT_EQ(UTL_POLY_HEMISPHERE_MESH(n, OnVertex, OnSwap), 2 * (n + 1) * (n + 2) + 1);
    // Quality n has n + 1 rings below the pole, so its points are counted by the formula at n + 1:
    // for n = 3 both sides are 41. This second call appends its events after the first call's, and
    // the resize below drops them again.
    EXPECT_EQ(UTL_POLY_HEMISPHERE_MESH(n, OnVertex, OnSwap), UTL_POLY_HEMISPHERE_NPOINTS(n + 1));
    g_events.resize(g_events.size() / 2);
    EXPECT_EQ(Count('v'), size_t(UTL_POLY_HEMISPHERE_MPOINTS(n)));
    // The opening: the last point of the equator (just short of +z, on the -x
    // side), the equator's first point on +z, then the first of the ring above,
    // also on +z.
    const double step = 1.5707963267948966 / (n + 1), lat = step;
    ASSERT_EQ(g_events[0].kind, 'v');
    EXPECT_NEAR(g_events[0].p[0], -std::sin(step), 1e-15);
    EXPECT_NEAR(g_events[0].p[2], std::cos(step), 1e-15);
    EXPECT_EQ(g_events[1].p, (P3{0, 0, 1}));
    // At quality 0 there is no ring above the equator, and the third vertex is the pole.
    if (n > 0) {
      EXPECT_NEAR(g_events[2].p[0], 0, 1e-15);
      EXPECT_NEAR(g_events[2].p[1], std::sin(lat), 1e-15);
      EXPECT_NEAR(g_events[2].p[2], std::cos(lat), 1e-15);
    }
    for (const Event& e : g_events)
      if (e.kind == 'v') {
        EXPECT_NEAR(Length(e.p), 1, 1e-15);
        EXPECT_GE(e.p[1], 0);
      }
    Mesh mesh = TriangleMeshOf(g_events);
    EXPECT_EQ(mesh.points.size(), size_t(2 * (n + 1) * (n + 2) + 1));  // every point emitted
    Topology t = TopologyOf(mesh);
    // For n = 1 there are 13 points, 16 faces and 8 boundary edges. That makes (3 x 16 + 8) / 2 =
    // 28 edges, and 13 - 28 + 16 = 1.
    EXPECT_EQ(t.faces, 4 * (n + 1) * (n + 1));
    EXPECT_EQ(t.degenerate, 0);
    EXPECT_EQ(t.euler(), 1);  // a disc
    EXPECT_EQ(t.boundary_edges, 4 * (n + 1));  // the equator
    EXPECT_EQ(t.edges_in_more_than_two, 0);
    EXPECT_EQ(t.same_direction_pairs, 0);  // one winding throughout
    EXPECT_EQ(InwardFaces(mesh), 0);
  }
}

TEST(PolySphere, ClosedOutwardSurfaceForEveryQuality) {
  for (int n = 0; n <= 12; ++n) {
    SCOPED_TRACE(n);
    g_events.clear();
    // The returned count is the hemisphere's, although the emitted surface covers both halves.
    ASSERT_EQ(UTL_POLY_SPHERE_MESH(n, OnVertex, OnSwap, OnBetween), 2 * (n + 1) * (n + 2) + 1);
    EXPECT_EQ(Count('b'), 1u);
    EXPECT_EQ(Count('v'), size_t(UTL_POLY_SPHERE_MPOINTS(n)));
    size_t before = 0;
    for (const Event& e : g_events) {
      if (e.kind == 'b') break;
      before += e.kind == 'v';
    }
    EXPECT_EQ(before, size_t(UTL_POLY_HEMISPHERE_MPOINTS(n)));
    // The halves join only if both emit the equator with equal coordinates. A rounding difference
    // there would leave boundary edges along the seam.
    Mesh mesh = TriangleMeshOf(g_events);
    Topology t = TopologyOf(mesh);
    EXPECT_EQ(t.degenerate, 0);
    EXPECT_EQ(t.euler(), 2);
    EXPECT_EQ(t.boundary_edges, 0);  // every edge is shared by two faces ...
    EXPECT_EQ(t.edges_in_more_than_two, 0);
    EXPECT_EQ(t.same_direction_pairs, 0);  // ... which run it in opposite directions
    EXPECT_EQ(InwardFaces(mesh), 0);
    EXPECT_EQ(3 * t.faces, 2 * t.edges);
  }
}

TEST(PolyWire, QualityZeroPassesAndCounts) {
  g_events.clear();
  EXPECT_EQ(UTL_POLY_SPHERE_LINE(0, OnVertex, OnEnd), 5);
  // Per pass: the equator ring closed on its first point, then the meridian.
  ASSERT_EQ(g_events.size(), 4u * (5 + 1 + 3 + 1));
  const P3 meridians[4][3] = {{{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}},
                              {{1, 0, 0}, {0, -1, 0}, {-1, 0, 0}},
                              {{0, 1, 0}, {-1, 0, 0}, {0, -1, 0}},
                              {{0, 1, 0}, {1, 0, 0}, {0, -1, 0}}};
  for (int pass = 0; pass < 4; ++pass) {
    SCOPED_TRACE(pass);
    // A pass at quality 0 is ten events: five ring vertices, an end, three meridian vertices and
    // an end.
    const Event* e = &g_events[10 * pass];
    for (int i = 0; i < 5; ++i) EXPECT_EQ(e[i].kind, 'v');
    EXPECT_LT(Length(Sub(e[0].p, e[4].p)), 1e-15);
    EXPECT_EQ(e[5].kind, 'e');
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(e[6 + i].kind, 'v');
      EXPECT_LT(Length(Sub(e[6 + i].p, meridians[pass][i])), 1e-15) << i;
    }
    EXPECT_EQ(e[9].kind, 'e');
  }
  for (int n = 1; n <= 6; ++n) {
    g_events.clear();
    EXPECT_EQ(UTL_POLY_SPHERE_LINE(n, OnVertex, OnEnd), 2 * (n + 1) * (n + 2) + 1);
    // For n = 1, m is 2: the rings take 9 + 5 vertices and the meridian 5, so a pass has 19
    // vertices and 3 ends, and the four passes 76 and 12.
    const int m = n + 1;
    // Per pass every ring (4k points + 1, k = m .. 1) and a meridian of 2n + 3.
    EXPECT_EQ(Count('v'), size_t(4 * (2 * m * (m + 1) + m + 2 * n + 3)));
    EXPECT_EQ(Count('e'), size_t(4 * (m + 1)));
    for (const Event& e : g_events)
      if (e.kind == 'v') {
        EXPECT_NEAR(Length(e.p), 1, 1e-15);
      }
  }
}

TEST(PolySubdivided, CountsOrderAndRadius) {
  for (int level : {0, 1, 2, 3}) {
    SCOPED_TRACE(level);
    g_events.clear();
    EXPECT_EQ(UTL_POLY_SPHERE3(level, 2.5, OnTriangle), 1);
    // Each level splits a triangle into four, starting from 8: 8, 32, 128 and 512 for levels 0 to
    // 3. The asserted size also guards the loop below against a short recording.
    ASSERT_EQ(g_events.size(), size_t(8) << (2 * level));
    Mesh mesh;
    for (const Event& e : g_events) {
      for (const P3& p : e.tri) EXPECT_NEAR(Length(p), 2.5, 1e-14);
      mesh.faces.push_back({mesh.Id(e.tri[0]), mesh.Id(e.tri[1]), mesh.Id(e.tri[2])});
    }
    // Mirror images flip the winding, so only the undirected surface is closed.
    Topology t = TopologyOf(mesh);
    EXPECT_EQ(t.euler(), 2);
    EXPECT_EQ(t.boundary_edges, 0);
    EXPECT_EQ(t.edges_in_more_than_two, 0);
  }
  g_events.clear();
  UTL_POLY_SPHERE3(0, 1, OnTriangle);
  const int signs[8][3] = {{1, 1, 1},  {1, -1, 1},  {-1, -1, 1},  {-1, 1, 1},
                           {1, 1, -1}, {1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}};
  for (int i = 0; i < 8; ++i) {
    // A zero times -1 is -0, which compares equal to 0, so the table's signs matter only for the
    // coordinate that is 1. Row 1 expects (1,0,0), (0,-1,0), (0,0,1).
    EXPECT_EQ(g_events[i].tri[0], (P3{1.0 * signs[i][0], 0.0 * signs[i][1], 0.0 * signs[i][2]}));
    EXPECT_EQ(g_events[i].tri[1], (P3{0.0 * signs[i][0], 1.0 * signs[i][1], 0.0 * signs[i][2]}));
    EXPECT_EQ(g_events[i].tri[2], (P3{0.0 * signs[i][0], 0.0 * signs[i][1], 1.0 * signs[i][2]}));
  }
  g_events.clear();
  EXPECT_EQ(UTL_POLY_SPHERE3(-3, 1, OnTriangle), 1);  // taken as level 0
  EXPECT_EQ(g_events.size(), 8u);
}

TEST(PolyErrors, QualitiesWithoutAPointArrayAreRefused) {
  // Below 0 there are no rings; from 9458 up the array's size passes 2^32 bytes.
  struct Case {
    const char* routine;
    int (*call)(int);
  };
  const Case cases[] = {
      {"UTL_POLY_HEMISPHERE_MESH", [](int n) { return UTL_POLY_HEMISPHERE_MESH(n, OnVertex, OnSwap); }},
      {"UTL_POLY_SPHERE_MESH", [](int n) { return UTL_POLY_SPHERE_MESH(n, OnVertex, OnSwap, OnBetween); }},
      {"UTL_POLY_SPHERE_LINE", [](int n) { return UTL_POLY_SPHERE_LINE(n, OnVertex, OnEnd); }},
  };
  // At three doubles a point, quality 9457 needs 178926445 x 24 = 4294234680 bytes, just under
  // 2^32 = 4294967296. Quality 9458 needs 178964281 x 24 = 4295142744, just over, so 9458 is the
  // first value refused at the upper end.
  for (const Case& c : cases)
    for (int n : {-1, -2, INT_MIN, 9458, 9460, 100000, INT_MAX}) {
      SCOPED_TRACE(testing::Message() << c.routine << " " << n);
      g_events.clear();
      EXPECT_EQ(c.call(n), 0);
      EXPECT_TRUE(g_events.empty());
      // The same entry and traces as when the allocator runs out.
      EXPECT_EQ(TakeError(), Entry("UTL", "MEM", "FATAL", "NO_MEMORY", {"UTL_MEM_ALLOC", c.routine}));
    }
}

TEST(PolyErrors, PointArrayAllocationFailure) {
  vxtest::EnableDebugHeap();
  for (const char* routine : {"UTL_POLY_HEMISPHERE_MESH", "UTL_POLY_SPHERE_MESH", "UTL_POLY_SPHERE_LINE"}) {
    SCOPED_TRACE(routine);
    g_events.clear();
    vxtest::FailAllocation(1);
    const std::string r = routine;
    int got = r == "UTL_POLY_HEMISPHERE_MESH" ? UTL_POLY_HEMISPHERE_MESH(3, OnVertex, OnSwap)
              : r == "UTL_POLY_SPHERE_MESH"   ? UTL_POLY_SPHERE_MESH(3, OnVertex, OnSwap, OnBetween)
                                              : UTL_POLY_SPHERE_LINE(3, OnVertex, OnEnd);
    EXPECT_EQ(got, 0);
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(TakeError(), Entry("UTL", "MEM", "FATAL", "NO_MEMORY", {"UTL_MEM_ALLOC", routine}));
  }
  // Compared with zero and not with an earlier reading, so blocks still held by something run
  // before in the same process would fail this too.
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}

// ---- cylinders and caps

const float* Vertex(const UtlPolyStrip* s, int i) { return s->vertices + 6 * i; }

// First of the cylinder tests: the templates are kept for the life of the
// process, so this must see 5 sides unbuilt (ctest runs each test alone).
TEST(PolyCylinderAllocation, TemplateAndCopyFailures) {
  vxtest::EnableDebugHeap();
  const float p1[3] = {0, 0, 0}, p2[3] = {0, 1, 0};
  const unsigned bytes = UTL_DMEM_ALLOCATED_BYTES();
  vxtest::FailAllocation(1);  // the template
  EXPECT_EQ(UTL_POLY_CYLINDER_TSTRIP(5, 1, p1, p2), nullptr);
  EXPECT_TRUE(vxtest::EndsWith(TakeError().traces,
                               {"utl_poly.AllocCyl", "utl_poly.GenerateStick", "UTL_POLY_CYLINDER_TSTRIP"}));
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), bytes);
  // The failed first call kept no template, so this call allocates it again before it reaches the
  // copy. That is why the second allocation is the one to fail.
  vxtest::FailAllocation(2);  // the copy, after the template is made and kept
  EXPECT_EQ(UTL_POLY_CYLINDER_TSTRIP(5, 1, p1, p2), nullptr);
  vxtest::ErrorEntry e = TakeError();
  EXPECT_TRUE(vxtest::EndsWith(e.traces, {"UTL_MEM_ALLOC", "utl_poly.AllocCyl", "UTL_POLY_CYLINDER_TSTRIP"}))
      << testing::PrintToString(e.traces);
  // The cap has a template of its own, so the kept stick template does not spare it an allocation
  // and the first one is again a template.
  vxtest::FailAllocation(1);
  EXPECT_EQ(UTL_POLY_CYLINDER_CAP_TSTRIP(5, 1, p1, p2, 0.5f, 1), nullptr);
  EXPECT_TRUE(vxtest::EndsWith(TakeError().traces,
                               {"utl_poly.AllocCyl", "utl_poly.GenerateCap", "UTL_POLY_CYLINDER_CAP_TSTRIP"}));
  UtlPolyStrip* s = UTL_POLY_CYLINDER_TSTRIP(5, 1, p1, p2);  // the kept template serves
  ASSERT_NE(s, nullptr);
  UTL_DMEM_FREE(s, "test", __LINE__);
}

TEST(PolyCylinder, AxisAlongZAndTheSideLimits) {
  const float p1[3] = {0, 0, 0}, p2[3] = {0, 0, 2};
  UtlPolyStrip* s = UTL_POLY_CYLINDER_TSTRIP(4, 0.5f, p1, p2);
  ASSERT_NE(s, nullptr);
  // Vertices come in pairs, one at p1 and one at p2, with the first pair repeated to close the
  // strip: 2 x 4 + 2 = 10. Vertex 2 is therefore the p1 end of the second side, a quarter turn on.
  ASSERT_EQ(s->count, 10);
  EXPECT_EQ(s->vertices, reinterpret_cast<float*>(s + 1));  // one block
  EXPECT_NEAR(Vertex(s, 0)[0], 0.5, 1e-7);
  EXPECT_NEAR(Vertex(s, 0)[1], 0, 1e-7);
  EXPECT_NEAR(Vertex(s, 0)[2], 0, 1e-7);
  EXPECT_NEAR(Vertex(s, 1)[2], 2, 1e-7);
  EXPECT_NEAR(Vertex(s, 2)[0], 0, 1e-7);
  EXPECT_NEAR(Vertex(s, 2)[1], -0.5, 1e-7);  // the local y axis maps to -y
  EXPECT_NEAR(Vertex(s, 2)[4], -1, 1e-7);
  UTL_DMEM_FREE(s, "test", __LINE__);

  EXPECT_EQ(UTL_POLY_CYLINDER_TSTRIP(2, 1, p1, p2), nullptr);
  EXPECT_EQ(TakeError(), Entry("TOOLS", "UTL", "WARNING", "TOO FEW CYLINDER SIDES",
                               {"utl_poly.GenerateStick", "UTL_POLY_CYLINDER_TSTRIP"}));
  EXPECT_EQ(UTL_POLY_CYLINDER_TSTRIP(-5, 1, p1, p2), nullptr);
  TakeError();
  CaptureStdout();
  s = UTL_POLY_CYLINDER_TSTRIP(20, 1, p1, p2);
  EXPECT_EQ(GetCapturedStdout(), "Cylinder quality is limited to 14 sides.\n  Changing quality to 14.\n");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->count, 30);
  UTL_DMEM_FREE(s, "test", __LINE__);
}

TEST(PolyCylinder, AnyBondIsARingOfOutwardVerticesAtBothEnds) {
  // The cases are a slanted bond, one along x, one straight down z, and one tilted off z by only
  // 0.001 over a length of 3, where building a frame from the z axis is most delicate.
  const float bonds[][6] = {{1, 2, 3, 2.5f, 1, 3.5f}, {0, 0, 0, 1, 0, 0}, {0, 0, 1, 0, 0, -2}, {-1, 4, 0, -1, 4.001f, 3}};
  for (const auto& b : bonds)
    for (int sides = 3; sides <= 14; ++sides) {
      SCOPED_TRACE(testing::Message() << sides << " sides, bond " << b[0] << "," << b[1] << "," << b[2]);
      UtlPolyStrip* s = UTL_POLY_CYLINDER_TSTRIP(sides, 0.3f, b, b + 3);
      ASSERT_NE(s, nullptr);
      ASSERT_EQ(s->count, 2 * sides + 2);
      P3 a = {b[0], b[1], b[2]}, d = Sub({b[3], b[4], b[5]}, a);
      double length = Length(d);
      for (double& c : d) c /= length;
      for (int i = 0; i < s->count; ++i) {
        const float* v = Vertex(s, i);
        P3 r = Sub({v[0], v[1], v[2]}, a);
        double along = Dot(r, d);
        // Even vertices lie in the plane of p1 and odd ones in the plane of p2, measured along the
        // unit axis d.
        EXPECT_NEAR(along, i % 2 ? length : 0, 1e-5);
        // Taking the part along the axis out of r leaves the offset from the axis. Its length must
        // be the radius, and a unit normal parallel to it gives Dot / 0.3 = 1; an inward normal
        // would give -1.
        P3 radial = {r[0] - along * d[0], r[1] - along * d[1], r[2] - along * d[2]};
        EXPECT_NEAR(Length(radial), 0.3, 1e-6);
        P3 n = {v[3], v[4], v[5]};
        EXPECT_NEAR(Length(n), 1, 1e-6);
        EXPECT_NEAR(Dot(n, radial) / 0.3, 1, 1e-5);  // outwards, across the axis
      }
      for (int c = 0; c < 6; ++c) EXPECT_EQ(Vertex(s, 2 * sides)[c], Vertex(s, 0)[c]);  // closed
      UTL_DMEM_FREE(s, "test", __LINE__);
    }
  // A bond of no length is a flat ring about z, without NaNs.
  const float p[3] = {1, 1, 1};
  UtlPolyStrip* s = UTL_POLY_CYLINDER_TSTRIP(6, 1, p, p);
  ASSERT_NE(s, nullptr);
  // Checks all 14 vertices, positions and normals alike; dividing by the zero length of the bond
  // would show here.
  for (int i = 0; i < 6 * s->count; ++i) EXPECT_TRUE(std::isfinite(s->vertices[i]));
  UTL_DMEM_FREE(s, "test", __LINE__);
}

TEST(PolyCap, ConesAndDiscsOnEitherEnd) {
  const float p1[3] = {0, 0, 0}, p2[3] = {2, 0, 0};
  UtlPolyStrip* cone = UTL_POLY_CYLINDER_CAP_TSTRIP(6, 0.5f, p1, p2, 0.5f, 1);
  ASSERT_NE(cone, nullptr);
  // A cap is separate triangles, not a shared strip: 6 sides x 3 vertices, each triangle with its
  // apex first and two rim vertices after it.
  ASSERT_EQ(cone->count, 18);
  for (int t = 0; t < 6; ++t) {
    const float* apex = Vertex(cone, 3 * t);
    EXPECT_NEAR(apex[0], 2 + 0.5 * 0.5, 1e-6);  // beyond p2 by height x radius
    EXPECT_NEAR(apex[3], 1, 1e-6);              // pointing outwards
    for (int k = 1; k <= 2; ++k) EXPECT_NEAR(Vertex(cone, 3 * t + k)[0], 2, 1e-6);
  }
  UTL_DMEM_FREE(cone, "test", __LINE__);
  // Another height rebuilds the cached cap; direction -1 puts it on p1.
  UtlPolyStrip* back = UTL_POLY_CYLINDER_CAP_TSTRIP(6, 0.5f, p1, p2, 1.0f, -1);
  ASSERT_NE(back, nullptr);
  // The apex goes out from p1 against the bond: 0 - 1.0 x 0.5 = -0.5, while the rim stays at x =
  // 0.
  EXPECT_NEAR(Vertex(back, 0)[0], -0.5, 1e-6);
  EXPECT_NEAR(Vertex(back, 0)[3], -1, 1e-6);
  EXPECT_NEAR(Vertex(back, 1)[0], 0, 1e-6);
  UTL_DMEM_FREE(back, "test", __LINE__);

  CaptureStdout();
  UtlPolyStrip* flat = UTL_POLY_CYLINDER_CAP_TSTRIP(30, 0.5f, p1, p2, 1.5f, 1);
  EXPECT_EQ(GetCapturedStdout(),
            "Cylinder cap ht is limited to range of -1.0 to 1.0.\n  Changing cap_ht to 0.0.\n"
            "Cylinder quality is limited to 14 sides.\n  Changing quality to 14.\n");
  ASSERT_NE(flat, nullptr);
  // Both limits apply in one call: 30 sides become 14, giving 14 x 3 = 42 vertices, and the height
  // 1.5 becomes 0, which leaves the apex level with p2.
  ASSERT_EQ(flat->count, 42);
  EXPECT_NEAR(Vertex(flat, 0)[0], 2, 1e-6);
  for (int c = 3; c < 6; ++c) EXPECT_EQ(Vertex(flat, 0)[c], 0);  // the apex of a disc has no normal
  UTL_DMEM_FREE(flat, "test", __LINE__);

  CaptureStdout();
  EXPECT_EQ(UTL_POLY_CYLINDER_CAP_TSTRIP(2, 1, p1, p2, 2, 1), nullptr);
  // The height is checked before the sides, so its message is printed even though the call then
  // returns null for having two sides.
  EXPECT_EQ(GetCapturedStdout(), "Cylinder cap ht is limited to range of -1.0 to 1.0.\n  Changing cap_ht to 0.0.\n");
  EXPECT_EQ(TakeError(), Entry("TOOLS", "UTL", "WARNING", "TOO FEW CYLINDER SIDES",
                               {"utl_poly.GenerateStick", "UTL_POLY_CYLINDER_CAP_TSTRIP"}));
}

}  // namespace
