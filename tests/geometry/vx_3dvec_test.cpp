// Vector arithmetic: the safe-length and normalisation rules, aliasing, the
// colinearity test's absolute tolerance and the perpendicular's axis choice.
#include <gtest/gtest.h>

#include <cmath>

#include "vx_3dvec.h"

namespace {

void ExpectVec(const double* v, double x, double y, double z, double tol = 0.0) {
  EXPECT_NEAR(v[0], x, tol);
  EXPECT_NEAR(v[1], y, tol);
  EXPECT_NEAR(v[2], z, tol);
}

TEST(Vx3dVec, ArithmeticAllowsOutputToAliasInputs) {
  double a[3] = {1, 2, 3}, b[3] = {4, 5, 6}, out[3];
  VX_3DVEC_CROSS(a, b, out);
  ExpectVec(out, -3, 6, -3);
  VX_3DVEC_CROSS(a, b, a);  // written over its own input
  ExpectVec(a, -3, 6, -3);
  double c[3] = {1, 2, 3};
  EXPECT_EQ(VX_3DVEC_DOT(c, b), 32.0);
  VX_3DVEC_SUM(c, b, out);
  ExpectVec(out, 5, 7, 9);
  VX_3DVEC_DIFF(c, b, out);
  ExpectVec(out, -3, -3, -3);
  VX_3DVEC_MULT(c, -2.0, c);
  ExpectVec(c, -2, -4, -6);
  double k[3];
  const double x[3] = {2, 0, 0}, y[3] = {0, 3, 0};
  EXPECT_EQ(VX_3DVEC_CROSS_LEN(x, y, k), 6.0);
  ExpectVec(k, 0, 0, 6);
}

TEST(Vx3dVec, SafeLengthAndNormalisation) {
  const double tiny[3] = {0, 0, 1e-7}, edge[3] = {1e-6, 0, 0}, v[3] = {3, 4, 0};
  EXPECT_EQ(VX_3DVEC_LEN(tiny), 0.0);
  EXPECT_EQ(VX_3DVEC_LEN(edge), 0.0);  // squared length 1e-12 is not above it
  EXPECT_EQ(VX_3DVEC_LEN(v), 5.0);

  double out[3] = {9, 9, 9};
  EXPECT_EQ(VX_3DVEC_NORM(tiny, out), 0.0);
  ExpectVec(out, 0, 0, 0);
  EXPECT_EQ(VX_3DVEC_NORM(v, out), 5.0);
  ExpectVec(out, 0.6, 0.8, 0, 1e-15);
  double w[3] = {0, -2, 0};
  EXPECT_EQ(VX_3DVEC_NORM(w, w), 2.0);
  ExpectVec(w, 0, -1, 0);

  const double a[3] = {1, 1, 1}, b[3] = {1, 1, 1 + 5e-7}, c[3] = {1, 3, 1};
  EXPECT_EQ(VX_3DVEC_2POINT_NORM(a, b, out), 0);
  ExpectVec(out, 0, 0, 0);
  EXPECT_EQ(VX_3DVEC_2POINT_NORM(a, c, out), 1);
  ExpectVec(out, 0, 1, 0);

  const double x[3] = {1, 0, 0}, x2[3] = {2, 0, 0}, y[3] = {0, 5, 0};
  EXPECT_EQ(VX_3DVEC_CROSS_NORM(x, x2, out), 0);
  ExpectVec(out, 0, 0, 0);
  EXPECT_EQ(VX_3DVEC_CROSS_NORM(x, y, out), 1);
  ExpectVec(out, 0, 0, 1);
}

TEST(Vx3dVec, ColinearUsesAbsoluteTolerance) {
  struct Case {
    double a[3], b[3], c[3];
    int expected;
  } cases[] = {
      {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, 1},
      {{0, 0, 0}, {1, 1, 1}, {2, 2, 2.001}, 0},
      {{1, 2, 3}, {4, 5, 6}, {1, 2, 3}, 1},  // c coincides with a
      {{0, 0, 0}, {0, 0, 1}, {0, 0, 3}, 1},  // only z qualifies for the ratio
      {{0, 0, 0}, {0, 1, 1}, {0, 0, 3}, 0},
      // Far from the origin a relative deviation of 1e-10 is still within 1e-6.
      {{1e4, 1e4, 1e4}, {2e4, 2e4, 2e4 + 1e-7}, {3e4, 3e4, 3e4}, 1},
      {{0, 0, 0}, {1, 0, 0}, {2, 3e-6, 0}, 0},  // off by 1.5e-6 at b
      {{0, 0, 0}, {1, 0, 0}, {2, 1.8e-6, 0}, 1},  // off by 0.9e-6
  };
  for (const Case& c : cases) EXPECT_EQ(VX_3DVEC_COLINEAR(c.a, c.b, c.c), c.expected) << c.c[0] << " " << c.c[2];
}

TEST(Vx3dVec, PerpendicularChoosesAuxiliaryAxis) {
  double out[3];
  const double x[3] = {1, 0, 0}, z[3] = {0, 0, 2}, edge[3] = {0.9, 1, 0}, neg[3] = {-0.95, 0.1, 0.2};
  VX_3DVEC_PERPENDICULAR(x, out);  // axis (0, 1, 0)
  ExpectVec(out, 0, 0, -1);
  VX_3DVEC_PERPENDICULAR(z, out);  // axis (1, 0, 0)
  ExpectVec(out, 0, -2, 0);
  VX_3DVEC_PERPENDICULAR(edge, out);  // 0.9 is not above 0.9: axis (1, 0, 0)
  ExpectVec(out, 0, 0, 1);
  VX_3DVEC_PERPENDICULAR(neg, out);
  EXPECT_NEAR(VX_3DVEC_DOT(out, neg), 0.0, 1e-15);
  ExpectVec(out, 0.2, 0, 0.95, 1e-15);  // (0, 1, 0) x v
}

}  // namespace
