// Spherical cap regions: the record, the nearest and farthest distances
// against a brute-force search over the region, the arc and circle helpers, the
// grids, and the record's allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "../containers/error_entry.hpp"
#include "utl_error.h"
#include "utl_mem.h"
#include "vx_3dgeom_cap.h"

namespace {

// Converts degrees to radians. 180 * kRad is 3.141592654, about 4e-10 above pi, so sin(30 * kRad)
// misses 0.5 by about 6e-11 and needs the 1e-9 tolerance used below. The cos_half_alpha check at
// 1e-12 is tight enough to tell this constant from a more exact pi / 180.
constexpr double kRad = 0.017453292522222223;

// The reference geometry is worked out with these operators alone, so it shares no arithmetic with
// the VX routines it judges.
struct Vec {
  double x, y, z;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(double s, Vec a) { return {s * a.x, s * a.y, s * a.z}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Len(Vec a) { return std::sqrt(Dot(a, a)); }
// Needs a nonzero vector: length 0 gives 1/0 times 0, which is NaN in each component.
Vec Unit(Vec a) { return (1.0 / Len(a)) * a; }
Vec V(const double* p) { return {p[0], p[1], p[2]}; }

// The region described directly: points S + R (A cos t + (er cos f + et sin f) sin t)
// for polar t in [gamma - alpha', gamma] and azimuth f in [-beta', beta'] about P'.
struct Region {
  // s is the sphere's centre. a, er and et are orthonormal: a along the axis, er from the axis
  // towards P', et = a x er, so azimuth f grows right-handed about a.
  Vec s, a, er, et;
  // Polar angles are measured from the positive axis, so top <= bottom although top is the higher
  // latitude.
  double r, top, bottom, half_width;  // radians

  Vec At(double t, double f) const { return s + r * (std::cos(t) * a + std::sin(t) * (std::cos(f) * er + std::sin(f) * et)); }
};

// Takes degrees and an axis of any nonzero length; P must differ from S. With P on the equator,
// alpha 40 and beta 60, the region runs from polar 50 to 90 degrees and azimuth -60 to 60.
Region Describe(Vec p, Vec s, Vec axis, double alpha, double beta) {
  Region g;
  g.s = s;
  g.a = Unit(axis);
  Vec d = p - s;
  g.r = Len(d);
  // 0.99999 is the cosine of about 0.26 degrees. So close to the axis P gives no usable azimuth,
  // so the point is moved down by alpha: gamma becomes alpha, top becomes 0, and the full turn of
  // azimuth makes a cap round the pole.
  if (Dot(d, g.a) / g.r > 0.99999) {  // on the positive axis: tilted by alpha, full zone
    // The helper direction must not be nearly parallel to the axis, or the cross product below
    // would vanish; y replaces x when the axis lies close to x.
    const Vec h = std::fabs(g.a.x) > 0.9 ? Vec{0, 1, 0} : Vec{1, 0, 0};
    const Vec w = Unit(Cross(h, g.a));
    d = std::cos(alpha * kRad) * d + g.r * std::sin(alpha * kRad) * w;
    beta = 180;
  }
  // Rounding can push the dot product of two unit vectors just past 1, where acos returns NaN.
  const double gamma = std::acos(std::clamp(Dot(Unit(d), g.a), -1.0, 1.0));
  g.bottom = gamma;
  // The region stops at the pole instead of running over it: gamma 20 with alpha 30 gives top 0,
  // not -10.
  g.top = gamma - std::min(gamma, alpha * kRad);
  g.half_width = std::min(beta, 180.0) * kRad;
  g.er = Unit(d - Dot(d, g.a) * g.a);
  g.et = Cross(g.a, g.er);
  return g;
}

// Nearest and farthest distance by sampling the region and, more finely, its
// boundary, then refining each extreme on ever finer grids around the best sample.
std::pair<double, double> BruteForce(const Region& g, Vec x, int steps = 200, int edge = 2000) {
  // Each extreme keeps the angles where it was found, as the centre for the refinement. The
  // starting distances lose to the first sample, whatever it is.
  struct Best {
    double d, t, f;
  } lo{1e300, 0, 0}, hi{-1, 0, 0};
  // Clamping keeps samples inside the region, so a refinement grid that overlaps an edge lands on
  // the edge itself. As a result lo cannot fall below the true minimum nor hi exceed the true
  // maximum, apart from rounding.
  auto visit = [&](double t, double f) {
    t = std::clamp(t, g.top, g.bottom);
    f = std::clamp(f, -g.half_width, g.half_width);
    const double d = Len(g.At(t, f) - x);
    if (d < lo.d) lo = {d, t, f};
    if (d > hi.d) hi = {d, t, f};
  };
  for (int i = 0; i <= steps; ++i)
    for (int j = 0; j <= steps; ++j)
      visit(g.top + (g.bottom - g.top) * i / steps, -g.half_width + 2 * g.half_width * j / steps);
  // Extremes often lie on the boundary, so both meridian edges and both latitude edges get 2001
  // samples along their length, against 201 in the grid above.
  for (int i = 0; i <= edge; ++i) {
    const double t = g.top + (g.bottom - g.top) * i / edge, f = -g.half_width + 2 * g.half_width * i / edge;
    visit(t, -g.half_width);
    visit(t, g.half_width);
    visit(g.top, f);
    visit(g.bottom, f);
  }
  for (Best* b : {&lo, &hi}) {
    double dt = (g.bottom - g.top) / steps, df = 2 * g.half_width / steps;
    // A round covers two of its steps either way at a tenth of the spacing, then both shrink
    // tenfold. With 200 coarse steps the fifth round samples at 5e-8 of the region's extent.
    for (int round = 0; round < 5; ++round, dt /= 10, df /= 10) {
      // Copied because visit may move *b while the loops run, which would shift the grid under
      // them.
      const Best centre = *b;
      for (int i = -20; i <= 20; ++i)
        for (int j = -20; j <= 20; ++j) visit(centre.t + dt * i / 10, centre.f + df * j / 10);
    }
  }
  return {lo.d, hi.d};
}

// Owns one record: the constructor expects the build to succeed and the destructor frees it. Do
// not copy a Cap, since two destructors would then free the same record.
struct Cap {
  VxCapRecord* r = nullptr;
  Cap(const double* p, const double* s, const double* a, double alpha, double beta) {
    EXPECT_EQ(VX_3DGEOM_CAP(p, s, a, alpha, beta, &r), 1);
  }
  ~Cap() { UTL_DMEM_FREE(r, "vx_3dgeom_cap_test", __LINE__); }
};

TEST(Vx3dGeomCap, CapAboutThePole) {
  const double s[3] = {0, 0, 0}, a[3] = {0, 0, 1}, p[3] = {0, 0, 1};
  // P sits on the axis, so beta 0 does not collapse the region: the result is the full cap of 30
  // degrees, with its rim at radius sin 30 = 0.5 and height cos 30 = 0.866.
  Cap cap(p, s, a, 30, 0);
  EXPECT_EQ(cap.r->degenerate, 0);  // beta became 180
  EXPECT_EQ(cap.r->cos_beta, std::cos(180 * kRad));
  EXPECT_NEAR(cap.r->lower_radius, 0.5, 1e-9);
  EXPECT_NEAR(cap.r->upper_radius, 0.0, 1e-9);
  const double above[3] = {0, 0, 3}, below[3] = {0, 0, -1};
  // From above, the pole is nearest (3 - 1 = 2) and the rim farthest. From below the two change
  // places, so these four checks cover both kinds of extreme.
  EXPECT_NEAR(VX_3DGEOM_DIST_PT_CAP(above, cap.r), 2.0, 1e-12);
  EXPECT_NEAR(VX_3DGEOM_DIST_PT_CAP(below, cap.r), std::sqrt(0.25 + std::pow(1 + std::sqrt(3.0) / 2, 2)), 1e-8);
  EXPECT_NEAR(VX_3DGEOM_MAX_DIST_PT_CAP(above, cap.r), std::sqrt(0.25 + std::pow(3 - std::sqrt(3.0) / 2, 2)), 1e-8);
  EXPECT_NEAR(VX_3DGEOM_MAX_DIST_PT_CAP(below, cap.r), 2.0, 1e-12);  // the pole itself
  const double centre[3] = {0, 0, 0};
  EXPECT_EQ(VX_3DGEOM_DIST_PT_CAP(centre, cap.r), 1.0);
  EXPECT_EQ(VX_3DGEOM_MAX_DIST_PT_CAP(centre, cap.r), 1.0);
}

TEST(Vx3dGeomCap, RecordFields) {
  // The axis has length 2 on purpose of the axis check below, which expects a unit vector in the
  // record.
  const double s[3] = {1, 2, 3}, a[3] = {0, 0, 2}, p[3] = {2, 2, 3};  // P on the equator, azimuth +x
  Cap cap(p, s, a, 40, 60);
  const VxCapRecord* r = cap.r;
  EXPECT_EQ(r->degenerate, 0);
  EXPECT_EQ(r->radius, 1.0);
  EXPECT_EQ(V(r->axis).z, 1.0);
  EXPECT_NEAR(r->cos_gamma, 0.0, 1e-9);
  EXPECT_NEAR(r->cos_gamma_minus_alpha, std::cos(50 * kRad), 1e-9);
  EXPECT_NEAR(r->cos_beta, 0.5, 1e-9);
  EXPECT_NEAR(r->cos_half_alpha, std::cos(20 * kRad), 1e-12);
  // q1 is P turned by +60 degrees (right-handed about +z), q2 by -60.
  EXPECT_NEAR(Len(V(r->q1) - Vec{1.5, 2 + std::sqrt(3.0) / 2, 3}), 0.0, 1e-9);
  EXPECT_NEAR(Len(V(r->q2) - Vec{1.5, 2 - std::sqrt(3.0) / 2, 3}), 0.0, 1e-9);
  // The upper edge is at polar 90 - 40 = 50 degrees, hence height cos 50 = sin 40 above the centre
  // and radius sin 50 = cos 40.
  EXPECT_NEAR(V(r->q3).z - 3, std::sin(40 * kRad), 1e-9);
  EXPECT_NEAR(r->upper_radius, std::cos(40 * kRad), 1e-9);
  EXPECT_NEAR(Len(V(r->upper_centre) - Vec{1, 2, 3 + std::sin(40 * kRad)}), 0.0, 1e-9);
  // Both radials point at the middle of their arcs: P's azimuth.
  EXPECT_NEAR(Len(V(r->lower_radial) - Vec{1, 0, 0}), 0.0, 1e-9);
  EXPECT_NEAR(Len(V(r->upper_radial) - Vec{1, 0, 0}), 0.0, 1e-9);
  for (const double* v : {r->meridian1_normal, r->meridian2_normal, r->meridian1_bisector, r->meridian2_bisector})
    EXPECT_NEAR(Len(V(v)), 1.0, 1e-12);
}

TEST(Vx3dGeomCap, DistancesMatchBruteForce) {
  std::mt19937 rng(51);
  std::uniform_real_distribution<double> u(-1, 1), deg(0, 1);
  std::normal_distribution<double> g;
  int checked = 0;
  for (int c = 0; c < 40; ++c) {
    const double s[3] = {u(rng) * 5, u(rng) * 5, u(rng) * 5};
    const double a[3] = {g(rng), g(rng), g(rng)};
    const double radius = 0.5 + 2 * deg(rng);
    Vec dir = Unit({g(rng), g(rng), g(rng)});
    const double p[3] = {s[0] + radius * dir.x, s[1] + radius * dir.y, s[2] + radius * dir.z};
    // beta reaches 203, so some caps go past the half turn and are cut to 180, and alpha can
    // exceed gamma, which cuts the region at the pole. The lower limit of 3 degrees keeps both
    // clear of the single-arc case.
    const double alpha = 3 + 120 * deg(rng), beta = 3 + 200 * deg(rng);
    Cap cap(p, s, a, alpha, beta);
    const Region region = Describe(V(p), V(s), V(a), alpha, beta);
    for (int k = 0; k < 8; ++k) {
      // At scale 0.3 a point is at most 0.3 * sqrt(3) = 0.52 radii from the centre, so it is
      // inside the sphere.
      const double scale = k < 2 ? 0.3 : 3.0;  // some points inside the sphere
      const double x[3] = {s[0] + scale * radius * u(rng), s[1] + scale * radius * u(rng),
                           s[2] + scale * radius * u(rng)};
      const auto [lo, hi] = BruteForce(region, V(x));
      const double near = VX_3DGEOM_DIST_PT_CAP(x, cap.r), far = VX_3DGEOM_MAX_DIST_PT_CAP(x, cap.r);
      EXPECT_NEAR(near, lo, 1e-7 * radius) << "cap " << c << " point " << k << " alpha " << alpha << " beta " << beta
                                           << " gamma " << region.bottom / kRad << " x " << x[0] - s[0] << " "
                                           << x[1] - s[1] << " " << x[2] - s[2] << " R " << radius << " az "
                                           << Dot(Unit(V(x) - V(s)), region.a);
      EXPECT_NEAR(far, hi, 1e-7 * radius) << "cap " << c << " point " << k;
      // One-sided and a hundred or more times tighter than the match above: a true minimum cannot
      // exceed a sampled one, however coarse the sampling.
      EXPECT_LE(near, lo + 1e-9);  // the sampled points lie in the region
      EXPECT_GE(far, hi - 1e-9);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 320);
}

TEST(Vx3dGeomCap, FarthestDistanceWhereTheFourArcRuleFails) {
  const double s[3] = {0, 0, 0}, a[3] = {0, 0, 1};
  struct Case {
    double alpha, beta, polar;
    double x[3];
  } cases[] = {
      // The point opposite lies in the region, but not every arc holds its own
      // farthest point: the four-arc rule gives 4.214 for 4.597.
      {27.954925288635195, 93.475922649623882, 2.2126535883688239, {-2.9299848326973059, -0.011345582553034528, -2.5572479330631497}},
      // The upper arc's full-circle farthest point lies outside the arc: 3.090 for 2.965.
      {14.047536991370757, 99.647972912681027, 0.51724392743754211, {2.4837721353449869, -0.25677114433985471, -0.41580857863832754}},
      {62.605420736082102, 107.34125277032406, 2.6468898826338743, {2.2987528307175564, 0.24472915088301783, -0.31211890214475602}},
  };
  for (const Case& c : cases) {
    // polar is in radians while alpha and beta are in degrees. P lies on the unit sphere in the xz
    // plane, so azimuth 0 is +x.
    const double p[3] = {std::sin(c.polar), 0, std::cos(c.polar)};
    Cap cap(p, s, a, c.alpha, c.beta);
    const auto [lo, hi] = BruteForce(Describe(V(p), V(s), V(a), c.alpha, c.beta), V(c.x));
    EXPECT_NEAR(VX_3DGEOM_MAX_DIST_PT_CAP(c.x, cap.r), hi, 1e-9);
    EXPECT_NEAR(VX_3DGEOM_DIST_PT_CAP(c.x, cap.r), lo, 1e-9);
  }
}

TEST(Vx3dGeomCap, DegenerateCapsAreSingleArcs) {
  const double s[3] = {0, 0, 0}, a[3] = {0, 0, 1};
  const double p[3] = {std::sin(60 * kRad), 0, std::cos(60 * kRad)};
  std::mt19937 rng(52);
  std::uniform_real_distribution<double> u(-2, 2);
  // alpha = 0: the latitude arc through P, azimuth +-50 degrees.
  Cap lat(p, s, a, 0, 50);
  EXPECT_EQ(lat.r->degenerate, 1);
  // beta = 0: the meridian arc from P 35 degrees towards the axis.
  Cap mer(p, s, a, 35, 0);
  EXPECT_EQ(mer.r->degenerate, 1);
  for (int k = 0; k < 30; ++k) {
    const double x[3] = {u(rng), u(rng), u(rng)};
    double lat_lo = 1e300, lat_hi = 0, mer_lo = 1e300, mer_hi = 0;
    // Samples on the latitude arc are 0.005 degrees apart, so the nearest is within about 4.4e-5
    // radians of the true extreme. At distances near 1 that costs about 1e-9, well inside the
    // tolerance of 1e-6.
    for (int i = 0; i <= 20000; ++i) {
      const double f = (-50 + 100.0 * i / 20000) * kRad, t = (60 - 35.0 * i / 20000) * kRad;
      const Vec on_lat{std::sin(60 * kRad) * std::cos(f), std::sin(60 * kRad) * std::sin(f), std::cos(60 * kRad)};
      const Vec on_mer{std::sin(t), 0, std::cos(t)};
      lat_lo = std::min(lat_lo, Len(on_lat - V(x)));
      lat_hi = std::max(lat_hi, Len(on_lat - V(x)));
      mer_lo = std::min(mer_lo, Len(on_mer - V(x)));
      mer_hi = std::max(mer_hi, Len(on_mer - V(x)));
    }
    EXPECT_NEAR(VX_3DGEOM_DIST_PT_CAP(x, lat.r), lat_lo, 1e-6);
    EXPECT_NEAR(VX_3DGEOM_MAX_DIST_PT_CAP(x, lat.r), lat_hi, 1e-6);
    EXPECT_NEAR(VX_3DGEOM_DIST_PT_CAP(x, mer.r), mer_lo, 1e-6);
    EXPECT_NEAR(VX_3DGEOM_MAX_DIST_PT_CAP(x, mer.r), mer_hi, 1e-6);
  }
}

TEST(Vx3dGeomCap, DegenerateGeometryGivesFiniteValues) {
  const double s[3] = {1, 1, 1}, a[3] = {0, 0, 1}, zero[3] = {0, 0, 0}, south[3] = {1, 1, -1};
  const double x[3] = {3, -2, 0.5};
  // The pairs are P and axis: P at the centre (radius 0), a zero axis, and P on the negative axis,
  // where no azimuth is defined. No values are fixed, but results must be finite and no error may
  // be raised.
  for (const auto& args : {std::pair{s, a}, std::pair{south, zero}, std::pair{south, a}}) {
    Cap cap(args.first, s, args.second, 30, 45);
    EXPECT_TRUE(std::isfinite(VX_3DGEOM_DIST_PT_CAP(x, cap.r)));
    EXPECT_TRUE(std::isfinite(VX_3DGEOM_MAX_DIST_PT_CAP(x, cap.r)));
  }
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(Vx3dGeomCap, GridsAndCircles) {
  const double s[3] = {0, 0, 0}, a[3] = {0, 0, 1}, p[3] = {1, 0, 0};
  Cap cap(p, s, a, 30, 40);
  double lo = -1, hi = -1;
  // With no points the outputs still get their starting values, 1e30 and 0; the -1 placed in them
  // beforehand proves that they are written.
  VX_3DGEOM_DIST_GRID_CAP(nullptr, 0, cap.r, &lo, &hi);
  EXPECT_EQ(lo, 1e30);
  EXPECT_EQ(hi, 0.0);
  const double grid[9] = {2, 0, 0.3, -3, 0, 0, 0, 0, 5};
  VX_3DGEOM_DIST_GRID_CAP(grid, 3, cap.r, &lo, &hi);
  double want_lo = 1e30, want_hi = 0;
  for (int i = 0; i < 3; ++i) {
    want_lo = std::min(want_lo, VX_3DGEOM_DIST_PT_CAP(grid + 3 * i, cap.r));
    want_hi = std::max(want_hi, VX_3DGEOM_MAX_DIST_PT_CAP(grid + 3 * i, cap.r));
  }
  // Exact equality holds the grid routine to the same values as the single-point routines, not
  // merely close ones.
  EXPECT_EQ(lo, want_lo);
  EXPECT_EQ(hi, want_hi);
  VX_3DGEOM_DIST_GRID_CAP(grid, 3, cap.r, &lo, nullptr);
  EXPECT_EQ(lo, want_lo);

  const double c[3] = {1, 1, 1}, n[3] = {0, 0, 1};
  // The centre is 2.5 from every point of its circle, so both extremes equal the radius.
  VX_3DGEOM_DIST_GRID_CIRCLE(c, 1, c, n, 2.5, &lo, &hi);
  EXPECT_EQ(lo, 2.5);
  EXPECT_EQ(hi, 2.5);
  const double pts[6] = {4, 1, 5, 1, 1, -2};  // 3 out and 4 up; on the axis 3 below
  VX_3DGEOM_DIST_GRID_CIRCLE(pts, 2, c, n, 3.0, &lo, &hi);
  // The first point has both extremes: 3 out matches the radius, leaving the 4 up, and the far
  // side is 3 + 3 across. The second is sqrt(18) = 4.24 from the whole circle, between the two.
  EXPECT_NEAR(lo, 4.0, 1e-12);
  EXPECT_NEAR(hi, std::sqrt(36.0 + 16.0), 1e-12);
  VX_3DGEOM_DIST_GRID_CIRCLE(pts, 0, c, n, 3.0, &lo, &hi);
  EXPECT_EQ(lo, 1e30);
  EXPECT_EQ(hi, 0.0);
}

TEST(Vx3dGeomCap, FarthestPointOfAnArc) {
  const double c[3] = {0, 0, 0}, n[3] = {0, 0, 1}, bis[3] = {1, 0, 0};
  const double e1[3] = {std::cos(0.5), std::sin(0.5), 0}, e2[3] = {std::cos(0.5), -std::sin(0.5), 0};
  // The flag reports 1 when the full circle's farthest point lies on the arc and 0 when an end was
  // taken. The last number passed is the cosine of the half angle, so -1 means the whole circle.
  int flag = -1;
  const double x[3] = {3, 0.5, 2};
  // Full circle: always inside, (rho + r)^2 + h^2.
  EXPECT_NEAR(VX_3DGEOM_MAX_DIST_SQUARED_PT_ARC(x, c, n, 1.0, bis, e1, e2, -1.0, &flag),
              std::pow(std::hypot(3, 0.5) + 1, 2) + 4, 1e-12);
  EXPECT_EQ(flag, 1);
  // The arc of +-0.5 rad about +x: a point on the +x side has its farthest
  // circle point at -x, outside the arc: the farther end.
  const double d1 = std::pow(3 - e1[0], 2) + std::pow(0.5 - e1[1], 2) + 4;
  // x has positive y, so the end with negative y is farther: d2 is about 9.46 against 8.51 for d1.
  const double d2 = std::pow(3 - e2[0], 2) + std::pow(0.5 - e2[1], 2) + 4;
  EXPECT_NEAR(VX_3DGEOM_MAX_DIST_SQUARED_PT_ARC(x, c, n, 1.0, bis, e1, e2, std::cos(0.5), &flag),
              std::max(d1, d2), 1e-12);
  EXPECT_EQ(flag, 0);
  // The farthest circle point is at azimuth -0.067 radians, inside the half angle of 0.5.
  const double opposite[3] = {-3, 0.2, -1};
  EXPECT_NEAR(VX_3DGEOM_MAX_DIST_SQUARED_PT_ARC(opposite, c, n, 1.0, bis, e1, e2, std::cos(0.5), &flag),
              std::pow(std::hypot(3, 0.2) + 1, 2) + 1, 1e-12);
  EXPECT_EQ(flag, 1);
  const double on_axis[3] = {0, 0, 4};  // every point equally far
  EXPECT_NEAR(VX_3DGEOM_MAX_DIST_SQUARED_PT_ARC(on_axis, c, n, 1.0, bis, e1, e2, std::cos(0.5), &flag), 17.0,
              1e-12);
  EXPECT_EQ(flag, 1);
}

TEST(Vx3dGeomCap, RecordAllocationFailure) {
  vxtest::EnableDebugHeap();
  const double s[3] = {0, 0, 0}, a[3] = {0, 0, 1}, p[3] = {1, 0, 0};
  // Starts as a non-null junk value, so finding null after the failed call shows that the routine
  // cleared it.
  VxCapRecord* r = reinterpret_cast<VxCapRecord*>(&r);
  // Taken before the calls, so the later listing covers just the blocks made from here on: one
  // record, with nothing left over from the failed attempt.
  const unsigned first = UTL_DMEM_NEXT_NUM();
  const int failed = vxtest::ExpectAllocationFailures([&] { return VX_3DGEOM_CAP(p, s, a, 10, 20, &r) == 1; },
                                                      {{"VX_3DGEOM_CAP"}, [&] { EXPECT_EQ(r, nullptr); }, nullptr});
  EXPECT_EQ(failed, 1);
  ASSERT_NE(r, nullptr);
  const auto live = vxtest::LiveBlocksSince(first);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_NE(live[0].find("vx_3dgeom"), std::string::npos) << live[0];
  EXPECT_EQ(UTL_DMEM_FREE(r, "vx_3dgeom_cap_test", __LINE__), 1);
}

}  // namespace
