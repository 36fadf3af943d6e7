// Measurements, intersections, fits and constructions. The fits are checked
// against an SVD of the centred points (Eigen), the superposition against a
// Kabsch fit computed with Eigen's SVD, and the superposition and eigensystem
// are run from 8 threads at once against single-threaded results.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../containers/error_entry.hpp"
#include "utl_error.h"
#include "utl_geom.h"
#include "vx_3dgeom.h"
#include "vx_3dvec.h"

namespace {

using vxtest::Entry;
using vxtest::TakeError;

// A tolerance of 0 demands exact equality, used where an output must be untouched or set to exact
// zeros. NaN fails at any tolerance.
void ExpectVec(const double* v, double x, double y, double z, double tol = 1e-12) {
  EXPECT_NEAR(v[0], x, tol);
  EXPECT_NEAR(v[1], y, tol);
  EXPECT_NEAR(v[2], z, tol);
}

// The family's entry: the message as code (cut to 31 characters) and as message.
void ExpectGeomError(const std::string& message, const std::string& routine) {
  // The cut matters for the longer messages: "Least Squares Plane is not unique" has 33
  // characters, so its code ends in "uniq" while the message keeps the full text. ASSERT leaves
  // this helper only; the calling test goes on.
  ASSERT_TRUE(UTL_ERROR_IS_SET());
  EXPECT_EQ(std::string(UTL_ERROR_GET_MESSAGE()), message);
  EXPECT_EQ(TakeError(), Entry("VX", "3D_GEOM", "ERROR", message.substr(0, 31), {routine}));
}

// Leaves an unrelated entry pending, as a host might.
void SetPending() { UTL_ERROR_SET("HOST", "APP", "WARNING", "PENDING", "host_routine"); }

// The output callback has no argument for user data, so the text is gathered in a global. It is
// appended to because one print may arrive in several calls.
std::string printed;
int Capture(FILE*, const char* text) {
  printed += text;
  return 1;
}

// The current frame as UTL_ERROR_PRINT shows it (the frame is cleared).
std::string PrintFrame() {
  printed.clear();
  // The previous output routine is put back straight after printing, so later tests do not write
  // into this buffer.
  UtlErrorOutputFn previous = UTL_ERROR_DEFINE_OUTPUT_MSG(Capture);
  UTL_ERROR_PRINT(stdout);
  UTL_ERROR_DEFINE_OUTPUT_MSG(previous);
  return printed;
}

// The fit's own entry is current, and the caller's pending entry is still
// there beneath it in the same frame.
void ExpectGeomErrorOverPending(const std::string& message, const std::string& routine) {
  ASSERT_TRUE(UTL_ERROR_IS_SET());
  // The code is read before PrintFrame, which clears the frame.
  EXPECT_EQ(std::string(UTL_ERROR_EXCEPTION_CODE()), message.substr(0, 31));
  const std::string text = PrintFrame();
  const size_t pending = text.find("HOST-APP-W-PENDING"), ours = text.find("VX-3D_GEOM-E-" + message.substr(0, 31));
  EXPECT_NE(pending, std::string::npos) << text;
  EXPECT_NE(ours, std::string::npos) << text;
  // Position in the text stands for order in the frame: the host's entry must come first and the
  // geometry entry after it. The routine name is then searched from our entry onwards, so a match
  // in the host's part would not count.
  EXPECT_LT(pending, ours) << text;
  EXPECT_NE(text.find(routine, ours), std::string::npos) << text;
}

// ---------------------------------------------------------------- angles

TEST(Vx3dGeomAngles, VectorsLinesAndPlanes) {
  // d120 is a unit vector at 120 degrees to x. As vectors the angle stays 120; as undirected lines
  // it folds to 180 - 120 = 60.
  const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, d120[3] = {-0.5, std::sqrt(3.0) / 2, 0};
  EXPECT_NEAR(VX_3DGEOM_ANGLE_2VEC(x, y), 90.0, 1e-7);
  EXPECT_NEAR(VX_3DGEOM_ANGLE_2VEC(x, d120), 120.0, 1e-7);
  EXPECT_NEAR(VX_3DGEOM_ANGLE_2LINES(x, y), 90.0, 1e-7);
  EXPECT_NEAR(VX_3DGEOM_ANGLE_2LINES(x, d120), 60.0, 1e-7);
  const double longer[3] = {1.0000001, 0, 0};  // dot slightly above 1: clamped, no NaN
  EXPECT_EQ(VX_3DGEOM_ANGLE_2VEC(x, longer), 0.0);
  // Lines and planes are six numbers, a point and then a unit direction or normal. The two points
  // differ here to show that position has no effect on the angle.
  const double l1[6] = {5, 5, 5, 1, 0, 0}, l2[6] = {0, 0, 0, -0.5, std::sqrt(3.0) / 2, 0};
  EXPECT_NEAR(VX_3DGEOM_ANGLE_2LN(l1, l2), 60.0, 1e-7);
  EXPECT_NEAR(VX_3DGEOM_ANGLE_2PL(l1, l2), 60.0, 1e-7);
  // The angle is measured from the plane, not from its normal: a line along the normal gives 90
  // even when it points the other way, and a line within the plane gives 0.
  const double plane[6] = {0, 0, 0, 0, 0, 1}, along[6] = {1, 1, 1, 0, 0, -1}, in[6] = {1, 1, 0, 1, 0, 0};
  EXPECT_NEAR(VX_3DGEOM_ANGLE_LN_PL(along, plane), 90.0, 1e-7);
  EXPECT_NEAR(VX_3DGEOM_ANGLE_LN_PL(in, plane), 0.0, 1e-7);
}

TEST(Vx3dGeomAngles, AngleAtFirstPoint) {
  const double a[3] = {1, 1, 1}, b[3] = {2, 1, 1}, c[3] = {1, 3, 1}, d[3] = {0, 1, 1};
  EXPECT_NEAR(VX_3DGEOM_ANGLE_3PT(a, b, c), 90.0, 1e-7);
  EXPECT_NEAR(VX_3DGEOM_ANGLE_3PT(a, b, d), 180.0, 1e-7);
  // -0.0001 marks an undefined angle when either arm has no length. It is compared exactly, as
  // callers may test for it.
  EXPECT_EQ(VX_3DGEOM_ANGLE_3PT(a, a, c), -0.0001);
  EXPECT_EQ(VX_3DGEOM_ANGLE_3PT(a, b, a), -0.0001);
}

TEST(Vx3dGeomAngles, DihedralSignAndUndefinedCases) {
  // The middle bond runs along +y and P1 lies on +x, so the fourth point's offset in x and z alone
  // sets the angle. With the last case it coincides with P3, leaving no direction, and the result
  // is -1.
  const double p1[3] = {1, 0, 0}, p2[3] = {0, 0, 0}, p3[3] = {0, 1, 0};
  struct Case {
    double p4[3];
    double expected;
  } cases[] = {
      {{0, 1, 1}, 270.0}, {{0, 1, -1}, 90.0}, {{1, 1, 0}, 0.0}, {{-1, 1, 0}, 180.0}, {{0, 1, 0}, -1.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(VX_3DGEOM_DIHEDRAL(p1, p2, p3, c.p4), c.expected, 1e-7);
  // Three points on one line, or two equal ones, define no plane, so these also give -1.
  const double on_line[3] = {-2, 0, 0};
  EXPECT_EQ(VX_3DGEOM_DIHEDRAL(p1, p2, on_line, p3), -1.0);
  EXPECT_EQ(VX_3DGEOM_DIHEDRAL(p1, p1, p3, p2), -1.0);
  // Results lie in [0, 360).
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(-2, 2);
  for (int i = 0; i < 500; ++i) {
    double q[4][3];
    for (auto& p : q)
      for (double& v : p) v = u(rng);
    const double t = VX_3DGEOM_DIHEDRAL(q[0], q[1], q[2], q[3]);
    // The upper bound is strict on purpose: adding 360 to a tiny negative angle such as -1e-15
    // rounds to exactly 360.0, which this would reject.
    EXPECT_TRUE(t == -1.0 || (t >= 0.0 && t < 360.0)) << t;
  }
}

// ---------------------------------------------------------------- distances and volumes

TEST(Vx3dGeomDistances, PointsLinesPlanesCircles) {
  const double a[3] = {1, 2, 3}, b[3] = {4, 6, 3};
  EXPECT_EQ(VX_3DGEOM_DIST_2PT(a, b), 5.0);
  const double line[6] = {0, 0, 0, 1, 0, 0};
  // p is 3 and 4 away from the x axis in y and z, so its distance is 5, and its x of 7 does not
  // count.
  const double p[3] = {7, 3, 4}, on[3] = {1e6, 0, 0}, foot[3] = {0, 2, 0};
  EXPECT_NEAR(VX_3DGEOM_DIST_PT_LN(p, line), 5.0, 1e-12);
  EXPECT_EQ(VX_3DGEOM_DIST_PT_LN(on, line), 0.0);  // s^2 - t^2 rounding: 0, never NaN
  EXPECT_EQ(VX_3DGEOM_DIST_PT_LN(foot, line), 2.0);
  const double tilted[6] = {1, 1, 1, 0.6, 0.8, 0};
  // The points lie on the line up to rounding, so a small positive distance is accepted. A NaN
  // would fail both comparisons.
  for (double t : {0.0, 1.0, 1e3, 12345.678}) {
    const double q[3] = {1 + 0.6 * t, 1 + 0.8 * t, 1};
    EXPECT_GE(VX_3DGEOM_DIST_PT_LN(q, tilted), 0.0);
    EXPECT_LT(VX_3DGEOM_DIST_PT_LN(q, tilted), 1e-5);
  }
  const double plane[6] = {0, 0, 2, 0, 0, 1};
  EXPECT_EQ(VX_3DGEOM_DIST_PT_PL(a, plane), 1.0);
  // The point is below the plane, yet the distance is positive: the side is not reported.
  const double below[3] = {5, 5, -1};
  EXPECT_EQ(VX_3DGEOM_DIST_PT_PL(below, plane), 3.0);

  // Parallel lines with opposite directions: the offset of 5 along them is ignored and the 1
  // across them is left.
  const double par1[6] = {0, 0, 0, 1, 0, 0}, par2[6] = {5, 1, 0, -1, 0, 0};
  EXPECT_NEAR(VX_3DGEOM_DIST_2LN(par1, par2), 1.0, 1e-14);
  const double skew[6] = {3, -4, 2.5, 0, 1, 0};
  EXPECT_EQ(VX_3DGEOM_DIST_2LN(par1, skew), 2.5);

  const double centre[3] = {0, 0, 0}, normal[3] = {0, 0, 1};
  // With radius 4, the point 3 above the centre gives hypot(4, 3) = 5, the one at 5 in the plane
  // gives 5 - 4 = 1, and the one straight above the rim gives its height, 3.
  const double above[3] = {0, 0, 3}, out[3] = {5, 0, 0}, off[3] = {4, 0, 3};
  EXPECT_NEAR(VX_3DGEOM_DIST_PT_CIRCLE(above, centre, normal, 4.0), 5.0, 1e-12);
  EXPECT_NEAR(VX_3DGEOM_DIST_PT_CIRCLE(out, centre, normal, 4.0), 1.0, 1e-12);
  EXPECT_NEAR(VX_3DGEOM_DIST_PT_CIRCLE(off, centre, normal, 4.0), 3.0, 1e-12);
}

TEST(Vx3dGeomVolumes, ClearanceAndInclusion) {
  // Four numbers a sphere: centre, then radius. The nearest sphere to most of the probes is the
  // second, so a routine that stopped at the first would fail.
  double spheres[12] = {10, 0, 0, 1, 0, 0, 0, 2, 0, 0, 5, 0.5};
  const VxSphereVolume volume{3, spheres}, empty{0, spheres}, negative{-2, spheres};
  const double inside_second[3] = {0.5, 0, 0}, outside[3] = {0, 4, 0}, surface[3] = {2, 0, 0};
  EXPECT_EQ(VX_3DGEOM_DIST_PT_VO(inside_second, &volume), 0.0);
  // Clearance is measured to the surface: 4 - 2 = 2 for the second sphere, against about 5.9 for
  // the third and 9.8 for the first.
  EXPECT_NEAR(VX_3DGEOM_DIST_PT_VO(outside, &volume), 2.0, 1e-12);  // to the second sphere
  EXPECT_EQ(VX_3DGEOM_DIST_PT_VO(surface, &volume), 0.0);           // touching
  // With no spheres, a negative count or a null volume there is nothing to be near, and the result
  // is 1e100 in place of an error.
  EXPECT_EQ(VX_3DGEOM_DIST_PT_VO(outside, &empty), 1e100);
  EXPECT_EQ(VX_3DGEOM_DIST_PT_VO(outside, &negative), 1e100);
  EXPECT_EQ(VX_3DGEOM_DIST_PT_VO(outside, nullptr), 1e100);

  const double line[6] = {0, 10, 0, 1, 0, 0};  // y = 10 along x
  EXPECT_NEAR(VX_3DGEOM_DIST_LN_VO(line, &volume), 8.0, 1e-12);  // second sphere: 10 - 2
  const double through[6] = {0, 0, -5, 0, 0, 1};
  EXPECT_EQ(VX_3DGEOM_DIST_LN_VO(through, &volume), 0.0);
  const double plane[6] = {0, 0, 3, 0, 0, 1};
  // The second sphere leaves 3 - 2 = 1, the third 2 - 0.5 = 1.5 and the first 3 - 1 = 2.
  EXPECT_NEAR(VX_3DGEOM_DIST_PL_VO(plane, &volume), 1.0, 1e-12);
  EXPECT_EQ(VX_3DGEOM_DIST_PL_VO(plane, &empty), 1e100);

  EXPECT_EQ(VX_3DGEOM_INCLUDED(inside_second, &volume), 1);
  EXPECT_EQ(VX_3DGEOM_EXCLUDED(inside_second, &volume), 0);
  // A point on the surface counts as excluded although its clearance is 0, so clearance 0 does not
  // imply inclusion.
  EXPECT_EQ(VX_3DGEOM_INCLUDED(surface, &volume), 0);  // strictly inside only
  EXPECT_EQ(VX_3DGEOM_EXCLUDED(surface, &volume), 1);
  EXPECT_EQ(VX_3DGEOM_INCLUDED(inside_second, &empty), 0);
  EXPECT_EQ(VX_3DGEOM_EXCLUDED(inside_second, &empty), 1);
}

// ---------------------------------------------------------------- lines and planes

TEST(Vx3dGeomIntersections, LineFromPointsAndLinePlane) {
  const double pts[6] = {1, 2, 3, 1, 2, 7};
  double p[3], d[3];
  EXPECT_EQ(VX_3DGEOM_2POINT_LINE(pts, p, d), 1);
  ExpectVec(p, 1, 2, 3, 0);
  ExpectVec(d, 0, 0, 1, 0);
  // Points 1e-7 apart count as the same. The call returns 0 and the direction is set to zeros, so
  // a stale direction cannot be mistaken for a result.
  const double same[6] = {1, 2, 3, 1, 2, 3 + 1e-7};
  EXPECT_EQ(VX_3DGEOM_2POINT_LINE(same, p, d), 0);
  ExpectVec(d, 0, 0, 0, 0);

  const double plane[6] = {0, 0, 0, 0, 0, 1};
  // The line through z = 5 heading up meets the plane z = 0 behind its starting point, so the line
  // is unbounded both ways. What decides is the sign of direction along normal: +1 succeeds, -1
  // and 0 do not.
  const double up[6] = {0, 0, 5, 0, 0, 1}, down[6] = {0, 0, 5, 0, 0, -1}, flat[6] = {0, 0, 5, 1, 0, 0};
  double out[3] = {9, 9, 9};
  EXPECT_EQ(VX_3DGEOM_NTRSCT_LN_PL(up, plane, out), 1);
  ExpectVec(out, 0, 0, 0);
  double untouched[3] = {9, 9, 9};
  EXPECT_EQ(VX_3DGEOM_NTRSCT_LN_PL(down, plane, untouched), 0);  // against the normal
  EXPECT_EQ(VX_3DGEOM_NTRSCT_LN_PL(flat, plane, untouched), 0);
  ExpectVec(untouched, 9, 9, 9, 0);
  const double slanted[6] = {1, 1, 4, 0.6, 0, 0.8}, offset[6] = {0, 0, 2, 0, 0, 1};
  EXPECT_EQ(VX_3DGEOM_NTRSCT_LN_PL(slanted, offset, out), 1);
  // From z = 4 to z = 2 at 0.8 a unit takes -2.5 units along the line, which moves x by -2.5 * 0.6
  // = -1.5.
  ExpectVec(out, 1 - 1.5, 1, 2);
}

TEST(Vx3dGeomIntersections, TwoPlanes) {
  const double z0[6] = {0, 0, 0, 0, 0, 1}, x0[6] = {0, 0, 5, 1, 0, 0};
  double line[6];
  EXPECT_EQ(VX_3DGEOM_NTRSCT_2PL(z0, x0, line), 1);
  // The direction is the first normal crossed with the second, z x x = +y. The point is the origin
  // because that is the spot on the y axis nearest to the second plane's point (0, 0, 5).
  ExpectVec(line + 3, 0, 1, 0);
  ExpectVec(line, 0, 0, 0);
  // Opposite normals are still parallel. The direction part is zeroed, which lets a caller see the
  // failure in the line itself, while the point part keeps its sevens.
  const double z1[6] = {3, 3, 1, 0, 0, -1};
  double par[6] = {7, 7, 7, 7, 7, 7};
  EXPECT_EQ(VX_3DGEOM_NTRSCT_2PL(z0, z1, par), 0);
  ExpectVec(par + 3, 0, 0, 0, 0);
  ExpectVec(par, 7, 7, 7, 0);  // point part not written

  // Random planes: the line lies in both and its point is the nearest to plane 2's.
  std::mt19937 rng(4);
  std::normal_distribution<double> g;
  for (int i = 0; i < 100; ++i) {
    double p1[6], p2[6];
    for (double& v : p1) v = g(rng);
    for (double& v : p2) v = g(rng);
    // Both normals are scaled to unit length in place, so distances to the planes come out in true
    // units.
    VX_3DVEC_NORM(p1 + 3, p1 + 3);
    VX_3DVEC_NORM(p2 + 3, p2 + 3);
    // Planes within about 8 degrees of parallel are skipped, since the place of their common line
    // becomes very sensitive to rounding and would not meet these tolerances.
    if (std::fabs(VX_3DVEC_DOT(p1 + 3, p2 + 3)) > 0.99) continue;
    ASSERT_EQ(VX_3DGEOM_NTRSCT_2PL(p1, p2, line), 1);
    EXPECT_NEAR(VX_3DGEOM_DIST_PT_PL(line, p1), 0.0, 1e-9);
    EXPECT_NEAR(VX_3DGEOM_DIST_PT_PL(line, p2), 0.0, 1e-9);
    EXPECT_NEAR(VX_3DVEC_DOT(line + 3, p1 + 3), 0.0, 1e-12);
    EXPECT_NEAR(VX_3DVEC_DOT(line + 3, p2 + 3), 0.0, 1e-12);
    double d[3];
    VX_3DVEC_DIFF(p2, line, d);
    // A step from the found point to plane 2's point that is perpendicular to the line proves that
    // the found point is the nearest one.
    EXPECT_NEAR(VX_3DVEC_DOT(d, line + 3), 0.0, 1e-9);
  }
}

// ---------------------------------------------------------------- fits

using Points = std::vector<double>;

// Direction of largest (or smallest) spread of the centred points, from Eigen's SVD.
Eigen::Vector3d SvdDirection(const Points& p, bool largest) {
  const int n = static_cast<int>(p.size() / 3);
  Eigen::MatrixXd m(n, 3);
  for (int i = 0; i < n; ++i) m.row(i) << p[3 * i], p[3 * i + 1], p[3 * i + 2];
  const Eigen::RowVector3d mean = m.colwise().mean();
  // Without centring, the leading direction would lean towards the mean's position instead of
  // following the spread.
  m.rowwise() -= mean;
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(m, Eigen::ComputeThinV);
  // Singular values come in falling order, so column 0 has the largest spread and column 2 the
  // smallest. The thin V has min(n, 3) columns, so asking for the smallest needs at least 3
  // points; the plane tests start at 4.
  return svd.matrixV().col(largest ? 0 : 2);
}

Points NoisyLine(int n, std::mt19937& rng, double noise) {
  std::normal_distribution<double> g;
  // The direction is not of unit length, which only rescales the spread along the line. The noise
  // is the same in all three coordinates.
  const double dir[3] = {0.3, -0.5, 0.8}, base[3] = {2, -1, 4};
  Points p;
  for (int i = 0; i < n; ++i) {
    const double t = g(rng) * 3;
    for (int k = 0; k < 3; ++k) p.push_back(base[k] + t * dir[k] + noise * g(rng));
  }
  return p;
}

Points NoisyPlane(int n, std::mt19937& rng, double noise, double far = 0.0) {
  std::normal_distribution<double> g;
  // e1 and e2 are orthonormal, with normal (0.8, -0.6, 0). far shifts all three coordinates alike,
  // which moves the plane away from the origin without changing its orientation.
  const double e1[3] = {0.6, 0.8, 0}, e2[3] = {0, 0, 1};
  Points p;
  for (int i = 0; i < n; ++i) {
    const double s = g(rng) * 3, t = g(rng) * 2;
    // A fresh noise value is drawn for each coordinate, so the noise is not confined to the
    // normal. The reference direction is taken from the finished points, so this does not matter
    // to the comparison.
    for (int k = 0; k < 3; ++k) p.push_back(far + s * e1[k] + t * e2[k] + noise * g(rng) * (k == 0 ? 0.8 : -0.6));
  }
  return p;
}

TEST(Vx3dGeomFits, BestLineKnownCases) {
  const double three[9] = {0, 0, 0, 1, 0, 0, 2, 0, 0};
  double line[6], res = -1;
  ASSERT_EQ(VX_3DGEOM_BEST_LINE(3, three, line, &res), 1);
  ExpectVec(line, 1, 0, 0);
  // A line's direction may come out with either sign, so the size alone is checked.
  EXPECT_NEAR(std::fabs(line[3]), 1.0, 1e-15);
  EXPECT_EQ(res, 0.0);
  // One point is too few for a line: the call returns 0 but leaves no error entry, unlike the tie
  // and the NaN below.
  EXPECT_EQ(VX_3DGEOM_BEST_LINE(1, three, line, &res), 0);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  // The corners of a square spread equally in x and y, so no single direction is the best and the
  // fit is refused.
  const double square[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  EXPECT_EQ(VX_3DGEOM_BEST_LINE(4, square, line, &res), 0);
  ExpectVec(line, 0.5, 0.5, 0);  // the centroid is written before the fit is judged
  ExpectGeomError("Least Squares Line is not Unique", "VX_3DGEOM_BEST_LINE");
  const double bad[6] = {0, 0, 0, NAN, 1, 1};
  EXPECT_EQ(VX_3DGEOM_BEST_LINE(2, bad, line, nullptr), 0);
  ExpectGeomError("Unable to resolve Matrix", "VX_3DGEOM_BEST_LINE");
}

TEST(Vx3dGeomFits, BestLineMatchesSvd) {
  std::mt19937 rng(21);
  for (double noise : {0.0, 1e-9, 0.01, 0.3}) {
    // Two points are included because they fix the line exactly, leaving a residual of about 0 at
    // any noise.
    for (int n : {2, 3, 10, 200}) {
      const Points p = NoisyLine(n, rng, noise);
      double line[6], res;
      ASSERT_EQ(VX_3DGEOM_BEST_LINE(n, p.data(), line, &res), 1) << n << " " << noise;
      const Eigen::Vector3d d = SvdDirection(p, true);
      EXPECT_NEAR(std::fabs(d.dot(Eigen::Vector3d(line[3], line[4], line[5]))), 1.0, 1e-9);
      double sum = 0;
      for (int i = 0; i < n; ++i) {
        const double r = VX_3DGEOM_DIST_PT_LN(p.data() + 3 * i, line);
        sum += r * r;
      }
      // The residual is the root of the summed squared distances, with no division by n, so it
      // grows with the number of points.
      EXPECT_NEAR(res, std::sqrt(sum), 1e-9);
    }
  }
}

TEST(Vx3dGeomFits, BestPlaneKnownCases) {
  double plane[6], res = -1;
  // Points on a line lie in infinitely many planes. Like too few points, this returns 0 quietly.
  const double colinear[9] = {0, 0, 0, 1, 1, 1, 2, 2, 2};
  EXPECT_EQ(VX_3DGEOM_BEST_PLANE(3, colinear, plane, &res), 0);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  EXPECT_EQ(VX_3DGEOM_BEST_PLANE(2, colinear, plane, &res), 0);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  const double z1[9] = {0, 0, 1, 3, 0, 1, 0, 2, 1};
  ASSERT_EQ(VX_3DGEOM_BEST_PLANE(3, z1, plane, &res), 1);
  ExpectVec(plane, 1, 2.0 / 3, 1);
  // The sign is checked here too: this flat triangle must give +z, not -z.
  ExpectVec(plane + 3, 0, 0, 1);
  EXPECT_EQ(res, 0.0);
  ASSERT_EQ(VX_3DGEOM_BEST_PLANE(3, z1, plane, nullptr), 1);
  double cube[24];
  // The bits of i are the corner's coordinates: i = 5 is binary 101, giving (1, 0, 1). A cube
  // spreads equally in all directions, so no plane is preferred.
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k) cube[3 * i + k] = (i >> k) & 1;
  EXPECT_EQ(VX_3DGEOM_BEST_PLANE(8, cube, plane, &res), 0);
  ExpectVec(plane, 0.5, 0.5, 0.5);
  ExpectGeomError("Least Squares Plane is not unique", "VX_3DGEOM_BEST_PLANE");
  const double bad[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, INFINITY};
  EXPECT_EQ(VX_3DGEOM_BEST_PLANE(4, bad, plane, &res), 0);
  ExpectGeomError("Unable to resolve Matrix", "VX_3DGEOM_BEST_PLANE");
}

TEST(Vx3dGeomFits, BestPlaneMatchesSvd) {
  std::mt19937 rng(22);
  // At 1000 from the origin, products of large coordinates nearly cancel and lose digits. The
  // residual's tolerance therefore grows to about 1e-6, while the normal must still match to 1e-9.
  for (double far : {0.0, 1000.0}) {
    for (double noise : {0.0, 1e-9, 0.05, 0.5}) {
      for (int n : {4, 12, 500}) {
        const Points p = NoisyPlane(n, rng, noise, far);
        double plane[6], res;
        ASSERT_EQ(VX_3DGEOM_BEST_PLANE(n, p.data(), plane, &res), 1) << n << " " << noise;
        const Eigen::Vector3d d = SvdDirection(p, false);
        EXPECT_NEAR(std::fabs(d.dot(Eigen::Vector3d(plane[3], plane[4], plane[5]))), 1.0, 1e-9);
        double sum = 0;
        for (int i = 0; i < n; ++i) {
          const double h = VX_3DGEOM_DIST_PT_PL(p.data() + 3 * i, plane);
          sum += h * h;
        }
        EXPECT_NEAR(res, std::sqrt(sum), 1e-9 * (1 + far));
      }
    }
  }
}

TEST(Vx3dGeomFits, FailuresLeaveCallersPendingErrorAlone) {
  double square[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, line[6];
  // A fit that merely asked whether any error is set could blame the host's entry on itself, or
  // wipe it out when reporting its own. These calls fail with an entry already pending to rule out
  // both.
  SetPending();
  EXPECT_EQ(VX_3DGEOM_BEST_LINE(4, square, line, nullptr), 0);
  ExpectGeomErrorOverPending("Least Squares Line is not Unique", "VX_3DGEOM_BEST_LINE");

  const double bad[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, NAN, 0, 1};
  double plane[6];
  SetPending();
  EXPECT_EQ(VX_3DGEOM_BEST_PLANE(4, bad, plane, nullptr), 0);
  ExpectGeomErrorOverPending("Unable to resolve Matrix", "VX_3DGEOM_BEST_PLANE");

  // A second, writable copy is needed because the projection works on the caller's array in place.
  double bad2[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, NAN, 0, 1};
  SetPending();
  EXPECT_EQ(VX_3DGEOM_PROJ_PTS_TO_2D(4, bad2), 0);
  ExpectGeomErrorOverPending("Unable to resolve Matrix", "VX_3DGEOM_PROJ_PTS_TO_2D");

  // A pending error does not make a sound fit fail either.
  SetPending();
  const double z1[12] = {0, 0, 1, 3, 0, 1, 0, 2, 1, 1, 1, 1.1};
  EXPECT_EQ(VX_3DGEOM_BEST_PLANE(4, z1, plane, nullptr), 1);
  // After a fit that succeeds, the host's entry must still be there exactly as it was set.
  EXPECT_EQ(TakeError(), Entry("HOST", "APP", "WARNING", "PENDING", {"host_routine"}));
}

TEST(Vx3dGeomFits, ProjectionIntoBestPlane) {
  // The two points are 4 apart, so after centring they land at -2 and 2 on the new x axis, in
  // their original order.
  double two[6] = {1, 1, 1, 1, 1, 5};
  ASSERT_EQ(VX_3DGEOM_PROJ_PTS_TO_2D(2, two), 1);
  ExpectVec(two, -2, 0, 0);
  ExpectVec(two + 3, 2, 0, 0);
  double one[3] = {4, 5, 6};
  ASSERT_EQ(VX_3DGEOM_PROJ_PTS_TO_2D(1, one), 1);
  ExpectVec(one, 0, 0, 0, 0);
  // Zero points is a valid request that does nothing; a negative count is an error.
  ASSERT_EQ(VX_3DGEOM_PROJ_PTS_TO_2D(0, one), 1);
  EXPECT_EQ(VX_3DGEOM_PROJ_PTS_TO_2D(-1, one), 0);
  ExpectGeomError("Invalid Number of Points", "VX_3DGEOM_PROJ_PTS_TO_2D");

  std::mt19937 rng(23);
  // Without noise the points are coplanar, so dropping the third coordinate loses nothing and all
  // pair distances must survive to 1e-12.
  const Points orig = NoisyPlane(9, rng, 0.0, 3.0);
  Points p = orig;
  ASSERT_EQ(VX_3DGEOM_PROJ_PTS_TO_2D(9, p.data()), 1);
  double spread_x = 0, spread_y = 0;
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(p[3 * i + 2], 0.0);
    spread_x += p[3 * i] * p[3 * i];
    spread_y += p[3 * i + 1] * p[3 * i + 1];
    for (int j = 0; j < i; ++j)
      EXPECT_NEAR(VX_3DGEOM_DIST_2PT(p.data() + 3 * i, p.data() + 3 * j),
                  VX_3DGEOM_DIST_2PT(orig.data() + 3 * i, orig.data() + 3 * j), 1e-12);
  }
  EXPECT_GE(spread_x, spread_y);  // x along the largest spread
}

TEST(Vx3dGeomFits, CentroidAndCentreOfMass) {
  const double pts[6] = {0, 0, 0, 4, 0, 0};
  const double masses[2] = {1, 3};
  double out[3];
  EXPECT_EQ(VX_3DGEOM_CENTER_OF_MASS(2, pts, masses, out), out);
  // The heavier point pulls the centre: (1 * 0 + 3 * 4) / 4 = 3, against 2 for the plain mean.
  ExpectVec(out, 3, 0, 0);
  EXPECT_EQ(VX_3DGEOM_CENTROID(2, pts, out), out);
  ExpectVec(out, 2, 0, 0);
  VX_3DGEOM_CENTROID(0, pts, out);  // no points: not a number, as documented
  EXPECT_TRUE(std::isnan(out[0]));
}

// ---------------------------------------------------------------- superposition

struct Fit {
  // u is stored by rows, element (i, j) at u[3 * i + j]. The struct is 16 doubles with no padding
  // between them, which is what allows the thread test to compare whole fits with memcmp.
  double cy[3], cx[3], u[9], rms;
};

// The rotation maps moving onto target. Both sets must have the same number of points, since n is
// taken from target; null weights mean equal weights.
Fit Lsfit(const Points& target, const Points& moving, const double* weights) {
  Fit f;
  VX_3DGEOM_LSFIT(static_cast<int>(target.size() / 3), target.data(), moving.data(), weights, f.cy, f.cx, f.u,
                  &f.rms);
  return f;
}

// Kabsch with Eigen's SVD: the proper rotation R minimising
// sum w |(x - cx) - R (y - cy)|^2, and its rms.
Fit Kabsch(const Points& target, const Points& moving, const std::vector<double>& w) {
  const int n = static_cast<int>(target.size() / 3);
  Eigen::Vector3d cx = Eigen::Vector3d::Zero(), cy = Eigen::Vector3d::Zero();
  double W = 0;
  for (int i = 0; i < n; ++i) {
    cx += w[i] * Eigen::Vector3d(&target[3 * i]);
    cy += w[i] * Eigen::Vector3d(&moving[3 * i]);
    W += w[i];
  }
  cx /= W;
  cy /= W;
  // Sums moving times target transposed. That order makes V U^T the rotation from moving to
  // target; the opposite order would give its inverse.
  Eigen::Matrix3d h = Eigen::Matrix3d::Zero();
  for (int i = 0; i < n; ++i)
    h += w[i] * (Eigen::Vector3d(&moving[3 * i]) - cy) * (Eigen::Vector3d(&target[3 * i]) - cx).transpose();
  Eigen::JacobiSVD<Eigen::Matrix3d> svd(h, Eigen::ComputeFullU | Eigen::ComputeFullV);
  // A determinant of -1 means that the best orthogonal fit is a mirror image. Flipping the
  // direction with the smallest singular value turns it into a proper rotation at the least cost
  // in fit.
  const double d = (svd.matrixV() * svd.matrixU().transpose()).determinant() < 0 ? -1.0 : 1.0;
  const Eigen::Matrix3d r = svd.matrixV() * Eigen::Vector3d(1, 1, d).asDiagonal() * svd.matrixU().transpose();
  double sum = 0;
  for (int i = 0; i < n; ++i)
    sum += w[i] * ((Eigen::Vector3d(&target[3 * i]) - cx) - r * (Eigen::Vector3d(&moving[3 * i]) - cy)).squaredNorm();
  Fit f;
  for (int k = 0; k < 3; ++k) {
    f.cx[k] = cx[k];
    f.cy[k] = cy[k];
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) f.u[3 * i + j] = r(i, j);
  // Divided by the total weight, not by n, so scaling all weights by one factor leaves the rms
  // unchanged.
  f.rms = std::sqrt(sum / W);
  return f;
}

Eigen::Matrix3d RandomRotation(std::mt19937& rng) {
  std::normal_distribution<double> g;
  // Four independent normal values, scaled to unit length, give a quaternion that is uniformly
  // distributed over rotations, so no orientation is favoured.
  const Eigen::Quaterniond q(g(rng), g(rng), g(rng), g(rng));
  return q.normalized().toRotationMatrix();
}

// The moving set: target turned by rot^-1, shifted, with noise; mirror flips x first.
Points Moved(const Points& target, const Eigen::Matrix3d& rot, std::mt19937& rng, double noise, bool mirror) {
  std::normal_distribution<double> g;
  Points m;
  const Eigen::Vector3d shift(3, -7, 11);
  for (size_t i = 0; i < target.size(); i += 3) {
    Eigen::Vector3d p(&target[i]);
    if (mirror) p.x() = -p.x();
    // Since rot times (q - shift) gives back p, a fit of this set onto the target should return
    // rot itself when there is neither noise nor mirroring.
    const Eigen::Vector3d q = rot.transpose() * p + shift + noise * Eigen::Vector3d(g(rng), g(rng), g(rng));
    m.insert(m.end(), {q.x(), q.y(), q.z()});
  }
  return m;
}

Points RandomCloud(int n, std::mt19937& rng, bool flat) {
  std::normal_distribution<double> g;
  Points p;
  // The three spreads differ, which keeps the best rotation well determined; equal ones would let
  // the mirrored cases tie. A flat cloud draws two values a point instead of three, so the random
  // sequence differs as well.
  for (int i = 0; i < n; ++i) p.insert(p.end(), {g(rng) * 4, g(rng) * 2.5, flat ? 0.0 : g(rng) * 1.5});
  return p;
}

void ExpectSameFit(const Fit& ours, const Fit& ref, double rot_tol) {
  EXPECT_NEAR(ours.rms, ref.rms, 1e-9);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(ours.u[i], ref.u[i], rot_tol) << "rotation element " << i;
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(ours.cx[k], ref.cx[k], 1e-12);
    EXPECT_NEAR(ours.cy[k], ref.cy[k], 1e-12);
  }
  // A proper rotation.
  Eigen::Matrix3d u;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) u(i, j) = ours.u[3 * i + j];
  // A determinant of +1 rules out a reflection, which would pass the orthogonality check on its
  // own.
  EXPECT_NEAR(u.determinant(), 1.0, 1e-12);
  EXPECT_TRUE((u * u.transpose()).isIdentity(1e-12));
}

TEST(Vx3dGeomLsfit, RecoversRotationAndTranslation) {
  std::mt19937 rng(31);
  const Points target = RandomCloud(20, rng, false);
  const Eigen::Matrix3d rot = RandomRotation(rng);
  const Points moving = Moved(target, rot, rng, 0.0, false);
  const Fit f = Lsfit(target, moving, nullptr);
  EXPECT_LT(f.rms, 1e-12);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(f.u[3 * i + j], rot(i, j), 1e-12);
  double cx[3];
  VX_3DGEOM_CENTROID(20, target.data(), cx);
  ExpectVec(f.cx, cx[0], cx[1], cx[2]);
  // Weights null is the fit with every weight 1.
  const std::vector<double> ones(20, 1.0);
  const Fit g = Lsfit(target, moving, ones.data());
  // Bitwise equality, not closeness: null weights and weights of 1 must lead to the same
  // arithmetic.
  EXPECT_EQ(std::memcmp(f.u, g.u, sizeof f.u), 0);
  EXPECT_EQ(f.rms, g.rms);
}

TEST(Vx3dGeomLsfit, MatchesKabschSvd) {
  std::mt19937 rng(32);
  std::uniform_real_distribution<double> wd(0.1, 3.0);
  // The mirrored cases force the choice of a proper rotation over a better-fitting reflection. A
  // flat mirrored set is different: turning it half a turn about y undoes the flip, so it still
  // fits exactly. Three points are coplanar in any position.
  struct Case {
    const char* name;
    int n;
    bool flat, mirror, weighted;
    double noise;
  } cases[] = {
      {"random", 30, false, false, false, 0.2},
      {"weighted", 30, false, false, true, 0.2},
      {"large", 1000, false, false, true, 0.5},
      {"reflected", 25, false, true, false, 0.05},
      {"reflected weighted", 25, false, true, true, 0.3},
      {"coplanar", 15, true, false, false, 0.0},
      {"coplanar noisy", 15, true, false, true, 0.05},
      {"coplanar reflected", 15, true, true, false, 0.0},
      {"three points", 3, false, false, false, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int rep = 0; rep < 10; ++rep) {
      const Points target = RandomCloud(c.n, rng, c.flat);
      const Points moving = Moved(target, RandomRotation(rng), rng, c.noise, c.mirror);
      // The reference needs explicit weights, so it gets ones where the library is given null.
      std::vector<double> w(c.n, 1.0);
      if (c.weighted)
        for (double& x : w) x = wd(rng);
      const Fit ours = Lsfit(target, moving, c.weighted ? w.data() : nullptr);
      ExpectSameFit(ours, Kabsch(target, moving, w), 1e-8);
    }
  }
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(Vx3dGeomLsfit, DegenerateInputsAreDefined) {
  double cy[3] = {9, 9, 9}, cx[3] = {9, 9, 9}, u[9], rms = -1;
  const double p[3] = {1, 2, 3};
  // With no points the result is still complete: zero centroids in place of the nines, an identity
  // rotation and rms 0, with no division by the empty total.
  VX_3DGEOM_LSFIT(0, p, p, nullptr, cy, cx, u, &rms);
  ExpectVec(cy, 0, 0, 0, 0);
  ExpectVec(cx, 0, 0, 0, 0);
  EXPECT_TRUE(UTL_GEOM_IS_IDENTITY(u, nullptr, 0.0));
  EXPECT_EQ(rms, 0.0);
  // One point of weight 0 makes the total weight 0, which is answered the same way as having no
  // points.
  const double zero[1] = {0.0};
  VX_3DGEOM_LSFIT(1, p, p, zero, cy, cx, u, &rms);
  EXPECT_TRUE(UTL_GEOM_IS_IDENTITY(u, nullptr, 0.0));
  EXPECT_EQ(rms, 0.0);
  VX_3DGEOM_LSFIT(1, p, p, nullptr, nullptr, nullptr, nullptr, nullptr);  // outputs optional
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  const double bad[6] = {0, 0, 0, NAN, 1, 1};
  VX_3DGEOM_LSFIT(2, bad, bad, nullptr, cy, cx, u, &rms);
  // The entry lists both routines, the eigenvalue solver that failed and the fit that called it,
  // in that order.
  EXPECT_EQ(TakeError(), Entry("UTL", "GEOM", "FATAL", "BAD_MATRIX", {"UTL_GEOM_SYMM_EIGENSYS", "VX_3DGEOM_LSFIT"}));
}

// Sets on one line (a diatomic, a linear molecule, with or without a little
// noise) and single points still get a proper rotation, which for the lines is
// the shortest turn of one onto the other.
TEST(Vx3dGeomLsfit, LinesAndSinglePointsGetProperRotations) {
  std::mt19937 rng(34);
  std::normal_distribution<double> g;
  auto line = [&](const Eigen::Vector3d& base, const Eigen::Vector3d& dir, int n, double noise) {
    Points p;
    for (int i = 0; i < n; ++i) {
      const Eigen::Vector3d q = base + (i - 0.4 * n) * dir + noise * Eigen::Vector3d(g(rng), g(rng), g(rng));
      p.insert(p.end(), {q.x(), q.y(), q.z()});
    }
    return p;
  };
  // Both directions have unit length, so their cross product below depends just on the angle
  // between them.
  const Eigen::Vector3d d = Eigen::Vector3d(0.3, -0.5, 0.8).normalized(), e(0.6, 0.8, 0.0);
  // The reversed cases need a half turn, where the cross product of the two directions is zero and
  // gives no axis. One of them lies along x, where a fallback axis built from x would vanish too.
  struct Case {
    const char* name;
    Points target, moving;
    bool exact;  // the moving set maps onto the target exactly
  } cases[] = {
      {"one point", {1, 2, 3}, {-4, 5, 0.5}, true},
      {"two points", line({1, 2, 3}, d, 2, 0), line({-3, 0, 7}, 1.0 * e, 2, 0), true},
      {"line", line({1, 2, 3}, d, 6, 0), line({-3, 0, 7}, 1.0 * e, 6, 0), true},
      {"same direction", line({1, 2, 3}, d, 5, 0), line({-3, 0, 7}, 1.0 * d, 5, 0), true},
      {"reversed", line({1, 2, 3}, d, 5, 0), line({-3, 0, 7}, -1.0 * d, 5, 0), true},
      {"reversed along x", line({0, 0, 0}, {1, 0, 0}, 3, 0), line({5, 5, 5}, {-1, 0, 0}, 3, 0), true},
      {"noisy line", line({1, 2, 3}, 10 * d, 30, 1e-5), line({-3, 0, 7}, 10 * e, 30, 1e-5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.target.size() / 3);
    const Fit f = Lsfit(c.target, c.moving, nullptr);
    Eigen::Matrix3d u;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) u(i, j) = f.u[3 * i + j];
    EXPECT_NEAR(u.determinant(), 1.0, 1e-12);
    EXPECT_TRUE((u * u.transpose()).isIdentity(1e-12)) << u;
    // Off the exact line the spin about it is below the fit's 1e-10 threshold
    // and left out: at most a hair above the best rms.
    const double best = Kabsch(c.target, c.moving, std::vector<double>(n, 1.0)).rms;
    // No proper rotation can beat the optimum, so a lower rms would mean that u is not a rotation
    // or the rms is wrong. The upper limit is looser for the noisy line.
    EXPECT_GE(f.rms, best - 1e-12);
    EXPECT_LE(f.rms, best + (c.exact ? 1e-12 : 1e-7));
    if (c.exact) {
      // A small rms could hide which points match, so each moving point is also turned and
      // compared with its own target point.
      EXPECT_LT(f.rms, 1e-12);
      for (int i = 0; i < n; ++i) {
        const Eigen::Vector3d x = Eigen::Vector3d(&c.target[3 * i]) - Eigen::Vector3d(f.cx);
        const Eigen::Vector3d y = Eigen::Vector3d(&c.moving[3 * i]) - Eigen::Vector3d(f.cy);
        EXPECT_TRUE((u * y - x).isZero(1e-12)) << i;
      }
    }
    if (n == 1) {
      // One point says nothing about orientation, so the rotation must be exactly the identity,
      // with no rounding allowed.
      EXPECT_TRUE(u.isIdentity(0.0)) << u;
    }
  }
  // The shortest turn keeps the axis perpendicular to both lines.
  const Fit f = Lsfit(line({1, 2, 3}, d, 4, 0), line({-3, 0, 7}, 1.0 * e, 4, 0), nullptr);
  // e x d is the axis that turns e onto d. Any extra spin about the line would still superpose the
  // points but would move this axis, so finding it fixed proves that there is none.
  const Eigen::Vector3d axis = e.cross(d).normalized();
  Eigen::Matrix3d u;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) u(i, j) = f.u[3 * i + j];
  EXPECT_TRUE((u * axis - axis).isZero(1e-12));
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(Vx3dGeomLsfit, ThreadsGetSingleThreadedResults) {
  std::mt19937 rng(33);
  std::normal_distribution<double> g;
  constexpr int kCases = 48;
  std::vector<Points> targets, movings;
  std::vector<std::vector<double>> matrices;
  std::vector<Fit> fits;
  std::vector<std::vector<double>> values, vectors;
  // All inputs and reference results are made before a thread starts, and the threads then just
  // read them. Flat and mirrored clouds are mixed in so that special branches run concurrently
  // too; matrix sizes cycle through 3 to 6.
  for (int i = 0; i < kCases; ++i) {
    targets.push_back(RandomCloud(50 + i, rng, i % 5 == 0));
    movings.push_back(Moved(targets.back(), RandomRotation(rng), rng, 0.1, i % 3 == 0));
    fits.push_back(Lsfit(targets.back(), movings.back(), nullptr));
    const int n = 3 + i % 4;
    std::vector<double> a(n * n);
    for (int r = 0; r < n; ++r)
      for (int c = r; c < n; ++c) a[r * n + c] = a[c * n + r] = g(rng);
    matrices.push_back(a);
    std::vector<double> ev(n), v(n * n);
    // The matrix is passed as writable memory. The threads later compare it with the stored one,
    // which shows that the solver leaves its input unchanged.
    ASSERT_EQ(UTL_GEOM_SYMM_EIGENSYS(a.data(), n, ev.data(), v.data(), nullptr), 1);
    values.push_back(ev);
    vectors.push_back(v);
  }
  std::atomic<int> mismatches{0}, runs{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        for (int k = 0; k < kCases; ++k) {
          // Threads start 7 cases apart, at 0, 7, 14 and so on, so they tend to work on different
          // inputs at the same moment. Shared scratch memory would then mix up their results.
          const int i = (k + t * 7) % kCases;
          const Fit f = Lsfit(targets[i], movings[i], nullptr);
          // Bitwise comparison, so even a last-digit difference counts. It relies on both results
          // coming from the same code on the same input.
          if (std::memcmp(&f, &fits[i], sizeof f) != 0) ++mismatches;
          std::vector<double> a = matrices[i];
          const int n = static_cast<int>(values[i].size());
          std::vector<double> ev(n), v(n * n);
          if (!UTL_GEOM_SYMM_EIGENSYS(a.data(), n, ev.data(), v.data(), nullptr) || ev != values[i] ||
              v != vectors[i] || a != matrices[i])
            ++mismatches;
          ++runs;
        }
    });
  for (auto& th : threads) th.join();
  // 8 * 20 * 48 = 7680 runs. The count guards against a pass in which the threads did no work.
  EXPECT_EQ(runs.load(), 8 * 20 * kCases);
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

// ---------------------------------------------------------------- constructions

TEST(Vx3dGeomConstructions, RelativeThreeDistances) {
  // A 6-8-10 right triangle, whose points are all 5 from (3, 4, 0). Distances of 5 therefore meet
  // in one point, 13 gives heights of sqrt(169 - 25) = 12 on both sides, and 4 is too short to
  // meet.
  const double refs[9] = {0, 0, 0, 6, 0, 0, 0, 8, 0};
  double out[6];
  int count = -1;
  const double five[3] = {5, 5, 5}, thirteen[3] = {13, 13, 13}, four[3] = {4, 4, 4};
  EXPECT_EQ(VX_3DGEOM_RELATIVE(refs, five, &count, out), 1);
  EXPECT_EQ(count, 1);
  ExpectVec(out, 3, 4, 0);
  EXPECT_EQ(VX_3DGEOM_RELATIVE(refs, thirteen, &count, out), 1);
  EXPECT_EQ(count, 2);
  ExpectVec(out, 3, 4, 12);
  ExpectVec(out + 3, 3, 4, -12);
  EXPECT_EQ(VX_3DGEOM_RELATIVE(refs, four, &count, out), 1);
  // No solution is still a successful call: the return value stays 1 and the count alone says that
  // there is nothing in out.
  EXPECT_EQ(count, 0);
  const double line[9] = {0, 0, 0, 1, 1, 1, 3, 3, 3};
  EXPECT_EQ(VX_3DGEOM_RELATIVE(line, five, &count, out), 1);
  EXPECT_EQ(count, 0);

  // General references: both points lie at the three distances.
  std::mt19937 rng(41);
  std::normal_distribution<double> g;
  for (int i = 0; i < 50; ++i) {
    // q supplies distances that are certain to have a solution. One of the two results must be q
    // and the other its mirror image in the plane of the references.
    double p[9], q[3];
    for (double& v : p) v = g(rng) * 3;
    for (double& v : q) v = g(rng) * 3;
    double r[3];
    for (int k = 0; k < 3; ++k) r[k] = VX_3DGEOM_DIST_2PT(q, p + 3 * k);
    ASSERT_EQ(VX_3DGEOM_RELATIVE(p, r, &count, out), 1);
    ASSERT_EQ(count, 2);
    for (int s = 0; s < 2; ++s)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(VX_3DGEOM_DIST_2PT(out + 3 * s, p + 3 * k), r[k], 1e-9);
    EXPECT_TRUE(VX_3DGEOM_DIST_2PT(out, q) < 1e-8 || VX_3DGEOM_DIST_2PT(out + 3, q) < 1e-8);
  }
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(Vx3dGeomConstructions, RelativeIgnoresPendingErrorAndReportsBadFrame) {
  const double refs[9] = {0, 0, 0, 6, 0, 0, 0, 8, 0}, five[3] = {5, 5, 5};
  double out[6];
  int count = -1;
  SetPending();
  EXPECT_EQ(VX_3DGEOM_RELATIVE(refs, five, &count, out), 1);
  EXPECT_EQ(count, 1);
  ExpectVec(out, 3, 4, 0);
  // The host's entry is neither taken for a failure of this call nor removed by it.
  EXPECT_EQ(TakeError(), Entry("HOST", "APP", "WARNING", "PENDING", {"host_routine"}));
  // A reference 5e-5 away passes the colinearity test but not the frame.
  const double close[9] = {0, 0, 0, 5e-5, 0, 0, 0, 8, 0};
  EXPECT_EQ(VX_3DGEOM_RELATIVE(close, five, &count, out), 1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(TakeError(), Entry("UTL", "GEOM", "WARNING", "SMALL_DIST", {"UTL_GEOM_ALIGN"}));
}

TEST(Vx3dGeomConstructions, ExtensionPlacesByAngleAndTorsion) {
  // The new point is placed 1.5 from P1, at the given angle to P2 and with the torsion
  // new-P1-P2-P3. The checks below measure all three back.
  const double pts[9] = {0, 0, 0, 1, 0, 0, 1.5, 1, 0};
  double out[3];
  for (double torsion : {0.0, 60.0, 90.0, 200.0, -45.0}) {
    ASSERT_EQ(VX_3DGEOM_EXTENSION_PT(pts, 1.5, 109.5, torsion, out), 1);
    EXPECT_NEAR(VX_3DGEOM_DIST_2PT(out, pts), 1.5, 1e-12);
    EXPECT_NEAR(VX_3DGEOM_ANGLE_3PT(pts, out, pts + 3), 109.5, 1e-6);
    // Measured dihedrals lie in [0, 360), so the requested -45 has to be compared as 315.
    EXPECT_NEAR(VX_3DGEOM_DIHEDRAL(out, pts, pts + 3, pts + 6), std::fmod(torsion + 360.0, 360.0), 1e-6);
  }
  ASSERT_EQ(VX_3DGEOM_EXTENSION_PT(pts, 1.5, 109.5, 0.0, out), 1);
  EXPECT_GT(out[1], 0.0);  // torsion 0: on P3's side
  // 540 is 180 plus a full turn. The last angle is 1e-6 degrees off, which would shift the point
  // by about 3.5e-8; passing at 1e-12 shows that it is treated as exactly straight, with the
  // torsion ignored.
  for (double straight : {180.0, -180.0, 540.0, 180.000001}) {
    ASSERT_EQ(VX_3DGEOM_EXTENSION_PT(pts, 2.0, straight, 33.0, out), 1);
    ExpectVec(out, -2, 0, 0);  // beyond P1, away from P2
  }
  for (double zero : {0.0, 360.0, -720.0}) {
    ASSERT_EQ(VX_3DGEOM_EXTENSION_PT(pts, 2.0, zero, 33.0, out), 1);
    ExpectVec(out, 2, 0, 0);
  }
  // The linear case does not look at P3, even a coincident one.
  const double p3_on_p1[9] = {0, 0, 0, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(VX_3DGEOM_EXTENSION_PT(p3_on_p1, 1.0, 180.0, 0.0, out), 1);
  // A huge angle is brought into range at once.
  EXPECT_EQ(VX_3DGEOM_EXTENSION_PT(pts, 1.0, 1e300, 0.0, out), 1);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(Vx3dGeomConstructions, ExtensionReportsCoincidentPoints) {
  // The coincident pairs also lie on one line, so the expected messages fix which test wins:
  // coincidence is reported before colinearity.
  struct Case {
    double pts[9];
    const char* message;
  } cases[] = {
      {{1, 1, 1, 1, 1, 1, 3, 0, 0}, "Points 1 and 2 are coincided"},
      {{0, 0, 0, 1, 0, 0, 1, 0, 0}, "Points 2 and 3 are coincided"},
      {{0, 0, 0, 1, 0, 0, 0, 0, 0}, "Points 1 and 3 are coincided"},
      {{0, 0, 0, 1, 0, 0, 3, 0, 0}, "Points are colinear"},
      {{0, 0, 0, 1, 1, 1, -2, -2, -2}, "Points are colinear"},
  };
  for (const Case& c : cases) {
    double out[3];
    EXPECT_EQ(VX_3DGEOM_EXTENSION_PT(c.pts, 1.0, 109.5, 60.0, out), 0) << c.message;
    ExpectGeomError(c.message, "VX_3DGEOM_EXTENSION_PT");
  }
}

TEST(Vx3dGeomConstructions, TetrahedralPoint) {
  const double pts[12] = {0, 0, 1, 1, 0, 0, -0.5, 0.8, 0, -0.5, -0.8, 0};
  double out[3];
  // Success is a null return and failure a message. No error entry is left either way, as the end
  // of the test confirms.
  EXPECT_EQ(VX_3DGEOM_TETRAHEDRAL_PT(pts, 1.1, out), nullptr);
  ExpectVec(out, 0, 0, 2.1);  // away from the neighbours
  const double below[12] = {0, 0, -1, 1, 0, 0, -0.5, 0.8, 0, -0.5, -0.8, 0};
  EXPECT_EQ(VX_3DGEOM_TETRAHEDRAL_PT(below, 1.1, out), nullptr);
  ExpectVec(out, 0, 0, -2.1);
  // The first point is just 0.1 above the plane of its neighbours, too flat to tell which side is
  // away from them.
  const double flat[12] = {0, 0, 0.1, 1, 0, 0, -0.5, 0.8, 0, -0.5, -0.8, 0};
  EXPECT_STREQ(VX_3DGEOM_TETRAHEDRAL_PT(flat, 1.1, out), "Points are coplanar");
  const double line[12] = {0, 0, 1, 1, 0, 0, 2, 0, 0, 3, 0, 0};
  EXPECT_STREQ(VX_3DGEOM_TETRAHEDRAL_PT(line, 1.1, out), "Points are colinear");
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(Vx3dGeomConstructions, PointsOnPlaneNormals) {
  const double plane[6] = {1, 1, 2, 0, 0, 1}, point[3] = {3, 4, 7};
  double out[6], foot[3];
  EXPECT_EQ(VX_3DGEOM_NORMAL_PTS(plane, 0.5, point, out), 1);
  // The point's foot on the plane z = 2 is (3, 4, 2), and the results lie 0.5 from it, the one on
  // the normal's side first. The height of 7 plays no part.
  ExpectVec(out, 3, 4, 2.5);
  ExpectVec(out + 3, 3, 4, 1.5);
  VX_3DGEOM_PROJ_PT_PL(point, plane, foot);
  ExpectVec(foot, 3, 4, 2);
}

TEST(Vx3dGeomConstructions, SpherePoints) {
  double one[3];
  // A null centre means the origin, and a single point goes to the north pole.
  EXPECT_EQ(VX_3DGEOM_GEN_SPHERE(1, nullptr, 2.0, one), 1);
  ExpectVec(one, 0, 0, 2);
  double none[3] = {7, 7, 7};
  EXPECT_EQ(VX_3DGEOM_GEN_SPHERE(0, nullptr, 1.0, none), 0);
  EXPECT_EQ(VX_3DGEOM_GEN_SPHERE(-5, nullptr, 1.0, none), 0);
  // The smallest int cannot be negated without overflow, so it is tried apart from an ordinary
  // negative count.
  EXPECT_EQ(VX_3DGEOM_GEN_SPHERE(std::numeric_limits<int>::min(), nullptr, 1.0, none), 0);
  ExpectVec(none, 7, 7, 7, 0);
  const double centre[3] = {1, -2, 3};
  for (int n : {2, 3, 10, 50, 100, 257}) {
    // One spare triple is filled with 1e9. The call may return fewer points than asked, and the
    // value just after the last one must still be the filler, even when k equals n.
    std::vector<double> p(3 * n + 3, 1e9);
    const int k = VX_3DGEOM_GEN_SPHERE(n, centre, 1.5, p.data());
    EXPECT_GE(k, 1);
    EXPECT_LE(k, n);
    EXPECT_EQ(p[3 * k], 1e9);  // nothing past the count
    for (int i = 0; i < k; ++i) EXPECT_NEAR(VX_3DGEOM_DIST_2PT(p.data() + 3 * i, centre), 1.5, 1e-12);
    ExpectVec(p.data(), 1, -2, 4.5);  // the north pole first
  }
  // A large count fills to the south pole, which holds one point.
  std::vector<double> p(3 * 100);
  const int k = VX_3DGEOM_GEN_SPHERE(100, nullptr, 1.0, p.data());
  // Callers must go by the returned count, which is below the 100 requested here; the last of
  // those points is the south pole.
  EXPECT_LT(k, 100);
  ExpectVec(p.data() + 3 * (k - 1), 0, 0, -1);
}

}  // namespace
