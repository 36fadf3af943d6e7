// The molecular geometry set: vector and matrix operations, frames, rotations
// about bonds, crystal cells, simplex vertices, principal axes, angle and
// torsion with their error entries, and the Jacobi eigensystem checked against
// LAPACK's dsyev on random and near-degenerate matrices.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "../containers/error_entry.hpp"
#include "utl_error.h"
#include "utl_geom.h"
#include "vx_3dgeom.h"
#include "vx_3dvec.h"

namespace {

using vxtest::Entry;
using vxtest::TakeError;

// Checks a geometry library with small hand-worked cases and seeded random ones, comparing both
// the numbers and the error entries it leaves behind. Matrices are flat row-major arrays. Failures
// travel through one global error state: a failing call leaves an entry, outer calls can add their
// names to it, and the test takes or clears it before going on, because a pending entry can make a
// later call fail. The eigensystem tests build symmetric matrices, random or with a chosen
// spectrum, and hand them to one routine that compares the results with LAPACK.
void ExpectVec(const double* v, double x, double y, double z, double tol = 1e-12) {
  EXPECT_NEAR(v[0], x, tol);
  EXPECT_NEAR(v[1], y, tol);
  EXPECT_NEAR(v[2], z, tol);
}

// The length of the expected list decides how many elements are read, so the same helper serves
// 2x2, 3x3 and vertex arrays. A tolerance of 0 demands equal values.
void ExpectMatrix(const double* m, const std::vector<double>& expected, double tol = 1e-12) {
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(m[i], expected[i], tol) << "element " << i;
}

bool NoError() { return !UTL_ERROR_IS_SET(); }

// ---------------------------------------------------------------- vectors

TEST(UtlGeomVectors, LengthsDistancesAndMidpoint) {
  const double a[3] = {1, 2, 3}, b[3] = {4, 6, 3};
  double out[3];
  UTL_GEOM_MIDPOINT(a, b, out);
  ExpectVec(out, 2.5, 4, 3);
  // b - a is (3, 4, 0), so the squared distance is 25 and its root is exact; that is why these
  // checks use equality rather than a tolerance.
  EXPECT_EQ(UTL_GEOM_VDIST(a, b), 5.0);
  EXPECT_EQ(UTL_GEOM_VDIST_SQ(a, b), 25.0);
  EXPECT_EQ(UTL_GEOM_VLEN_SQ(a), 14.0);
  const double tiny[3] = {1e-7, 0, 0};
  // A length of 1e-7 is reported as exactly 0, not as a small number. Where these tests need a
  // plain length they take the root of VLEN_SQ instead.
  EXPECT_EQ(UTL_GEOM_VLEN(tiny), 0.0);
  EXPECT_EQ(UTL_GEOM_DOT(a, b), VX_3DVEC_DOT(a, b));
  UTL_GEOM_CROSS(a, b, out);
  // Worked out: 2*3 - 3*6 = -12, 3*4 - 1*3 = 9, 1*6 - 2*4 = -2. Swapping the operands would flip
  // all three signs.
  ExpectVec(out, -12, 9, -2);
  EXPECT_TRUE(NoError());
}

TEST(UtlGeomVectors, NormAndUnitReportZeroLength) {
  // Filled with 7s so that a failing call which left its output alone would show up; the failure
  // cases below require zeros to be written.
  double out[3] = {7, 7, 7};
  const double v[3] = {0, 3, 4};
  EXPECT_EQ(UTL_GEOM_VNORM(v, out), 5.0);
  ExpectVec(out, 0, 0.6, 0.8);
  const double tiny[3] = {0, 1e-7, 0};
  EXPECT_EQ(UTL_GEOM_VNORM(tiny, out), 0.0);
  ExpectVec(out, 0, 0, 0, 0);
  EXPECT_EQ(TakeError(), Entry("UTL", "GEOM", "FATAL", "ZERO_LENGTH_VECTOR", {"UTL_GEOM_VNORM"}));

  const double a[3] = {1, 1, 1}, b[3] = {1, 1, 3};
  // The vector runs from the first point to the second, (0, 0, 2), and its length before scaling
  // is the return value.
  EXPECT_EQ(UTL_GEOM_VUNIT(a, b, out), 2.0);
  ExpectVec(out, 0, 0, 1);
  EXPECT_EQ(UTL_GEOM_VUNIT(a, a, out), 0.0);
  ExpectVec(out, 0, 0, 0, 0);
  EXPECT_EQ(TakeError(), Entry("UTL", "GEOM", "FATAL", "ZERO_LENGTH_VECTOR", {"UTL_GEOM_VUNIT"}));
}

TEST(UtlGeomVectors, CloseStopsAtFirstExcess) {
  const double o[3] = {0, 0, 0};
  struct Case {
    double b[3], limit;
    int expected;
  } cases[] = {
      {{2, 0, 0}, 1, 0},         // dx^2 alone
      {{0.8, 0.8, 0}, 1, 0},     // dx^2 + dy^2
      {{0.6, 0.6, 0.6}, 1, 0},   // all three
      {{0.5, 0.5, 0.5}, 1, 1},
      {{1, 0, 0}, 1, 1},         // equal is not exceeding
  };
  // The limit is compared with the squared distance: 0.8 twice gives 0.64, then 1.28, which passes
  // 1 at the second term, while 0.5 three times stays at 0.75. The results must not depend on the
  // third argument, so an unrelated number is passed there.
  for (const Case& c : cases) EXPECT_EQ(UTL_GEOM_CLOSE(o, c.b, 123.0, c.limit), c.expected);
}

TEST(UtlGeomVectors, CentroidIsZeroBelowTwoPoints) {
  const double pts[6] = {4, 5, 6, 0, 1, 2};
  const double w[2] = {1, 3};
  double out[3] = {9, 9, 9};
  // One point gives the zero vector, not the point itself, so a caller with a single point has to
  // handle that case on its own.
  UTL_GEOM_CENTROID(1, pts, nullptr, out);
  ExpectVec(out, 0, 0, 0, 0);
  UTL_GEOM_CENTROID(2, pts, nullptr, out);
  ExpectVec(out, 2, 3, 4);
  // Weighted means: (1*4 + 3*0) / 4 = 1, (1*5 + 3*1) / 4 = 2, (1*6 + 3*2) / 4 = 3.
  UTL_GEOM_CENTROID(2, pts, w, out);
  ExpectVec(out, 1, 2, 3);
}

// ---------------------------------------------------------------- matrices and frames

TEST(UtlGeomMatrices, RotationsProductsAndTranspose) {
  double m[9], r[9], out[9];
  const double h = 0.3, c = std::cos(h), s = std::sin(h);
  UTL_GEOM_MAKE_ROTX(h, m);
  ExpectMatrix(m, {1, 0, 0, 0, c, -s, 0, s, c});
  UTL_GEOM_MAKE_ROTY(h, m);
  ExpectMatrix(m, {c, 0, s, 0, 1, 0, -s, 0, c});
  UTL_GEOM_MAKE_ROTZ(h, m);
  ExpectMatrix(m, {c, -s, 0, s, c, 0, 0, 0, 1});
  // Turning back by the same angle is the inverse, so the product with m must be the identity. A
  // null vector argument leaves just the matrix to be tested.
  UTL_GEOM_MAKE_ROTZ(-h, r);
  UTL_GEOM_MMULT(m, r, out);
  EXPECT_TRUE(UTL_GEOM_IS_IDENTITY(out, nullptr, 1e-15));
  const double a[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
  const double b[9] = {0, 1, 0, 1, 0, 0, 0, 0, 2};
  // The second matrix swaps the first two columns of a and doubles the third. In the other order
  // it would swap rows instead, so the expected numbers also fix the order of the operands.
  UTL_GEOM_MMULT(a, b, out);
  ExpectMatrix(out, {2, 1, 6, 5, 4, 12, 8, 7, 20});
  const double a2[4] = {1, 2, 3, 4}, b2[4] = {5, 6, 7, 8};
  double o2[4];
  // The general-size product takes the dimension first: 1*5 + 2*7 = 19 and 1*6 + 2*8 = 22 make the
  // first row.
  UTL_GEOM_MMULT_NXN(2, a2, b2, o2);
  ExpectMatrix(o2, {19, 22, 43, 50});
  double t[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  UTL_GEOM_TRANSPOSE(t);
  ExpectMatrix(t, {1, 4, 7, 2, 5, 8, 3, 6, 9});
  double id[9];
  EXPECT_EQ(UTL_GEOM_IDENTITY_M(id), id);
  ExpectMatrix(id, {1, 0, 0, 0, 1, 0, 0, 0, 1});
}

TEST(UtlGeomMatrices, IsIdentityChecksMatrixAndVector) {
  double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double t0[3] = {0, 0, 0}, t1[3] = {0, 0, 0.01};
  EXPECT_EQ(UTL_GEOM_IS_IDENTITY(m, t0, 1e-3), 1);
  EXPECT_EQ(UTL_GEOM_IS_IDENTITY(m, t1, 1e-3), 0);
  EXPECT_EQ(UTL_GEOM_IS_IDENTITY(m, t1, 0.01), 1);  // at most the tolerance
  // Row 1, column 2: an off-diagonal element of 0.002 is over the tolerance of 0.001 even though
  // the vector is zero.
  m[5] = 0.002;
  EXPECT_EQ(UTL_GEOM_IS_IDENTITY(m, t0, 1e-3), 0);
}

TEST(UtlGeomMatrices, RotateTransformReflect) {
  double rz[9];
  UTL_GEOM_MAKE_ROTZ(M_PI / 2, rz);
  const double centre[3] = {1, 1, 0};
  double p[3] = {2, 1, 5};
  // The offset from the centre, (1, 0, 5), turns to (0, 1, 5), and adding the centre back gives
  // (1, 2, 5). The point is overwritten.
  UTL_GEOM_ROTATE(centre, rz, p);
  ExpectVec(p, 1, 2, 5);
  double q[3] = {2, 1, 5};
  // A null centre means the origin, so the same point lands at (-1, 2, 5) instead.
  UTL_GEOM_ROTATE(nullptr, rz, q);
  ExpectVec(q, -1, 2, 5);
  double pts[6] = {2, 1, 0, 1, 1, 3};
  // The matrix comes before the centre here, unlike in UTL_GEOM_ROTATE. The second point lies on
  // the axis through the centre and has to stay where it is.
  UTL_GEOM_MROTATE(rz, centre, 2, pts);
  ExpectVec(pts, 1, 2, 0);
  ExpectVec(pts + 3, 1, 1, 3);
  const double x[3] = {1, 0, 0}, t[3] = {0, 0, 1};
  double out[3];
  // The rotation is applied first and the translation added afterwards: (1, 0, 0) turns to (0, 1,
  // 0), then moves to (0, 1, 1).
  UTL_GEOM_TRANSFORM(x, rz, t, out);
  ExpectVec(out, 0, 1, 1);
  UTL_GEOM_TRANSFORM(x, rz, nullptr, out);
  ExpectVec(out, 0, 1, 0);
  double r[3] = {1, 2, 7};
  // The plane is given as a normal and its offset: z = 7 is 5 above z = 2, so it goes to 2 - 5 =
  // -3. The return value is the caller's own array.
  EXPECT_EQ(UTL_GEOM_REFLECT(0, 0, 1, 2, r), r);  // the plane z = 2
  ExpectVec(r, 1, 2, -3);
}

TEST(UtlGeomMatrices, OrthoMatGramSchmidt) {
  const double m[9] = {2, 0, 0, 1, 3, 0, 1, 1, 4};
  double out[9];
  // Rows are handled from the top: (1, 3, 0) loses its x part to the first row, and (1, 1, 4)
  // loses x and y, which leaves the three axes. Working on columns would not give the identity
  // here.
  ASSERT_EQ(UTL_GEOM_ORTHO_MAT(m, out), 1);
  ExpectMatrix(out, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  const double skew[9] = {1, 1, 0, 0, 1, 1, 1, 0, 1};
  ASSERT_EQ(UTL_GEOM_ORTHO_MAT(skew, out), 1);
  double tr[9], prod[9];
  // TRANSPOSE works in place, so it gets a copy. The product of out with its transpose is the
  // identity exactly when the rows are orthonormal.
  std::copy(out, out + 9, tr);
  UTL_GEOM_TRANSPOSE(tr);
  UTL_GEOM_MMULT(out, tr, prod);
  EXPECT_TRUE(UTL_GEOM_IS_IDENTITY(prod, nullptr, 1e-14));
  const double dependent[9] = {1, 0, 0, 2, 0, 0, 0, 0, 1};
  // The second row is twice the first, so nothing is left of it after the projection. The entry's
  // last field lists the call names from the innermost outwards.
  EXPECT_EQ(UTL_GEOM_ORTHO_MAT(dependent, out), 0);
  EXPECT_EQ(TakeError(),
            Entry("UTL", "GEOM", "FATAL", "ZERO_LENGTH_VECTOR", {"UTL_GEOM_VNORM", "UTL_GEOM_ORTHO_MAT"}));
}

TEST(UtlGeomFrames, AlignTurnsDirectionsOntoAxes) {
  const double a0[3] = {1, 1, 1}, a1[3] = {1, 1, 3}, a2[3] = {0, 0, 0}, a3[3] = {0, 3, 0};
  double m[9];
  // The first direction is +z and becomes the top row, the second is +y and becomes the middle
  // row, and the bottom row is their cross product (-1, 0, 0).
  ASSERT_EQ(UTL_GEOM_ALIGN(a0, a1, a2, a3, m), 1);
  ExpectMatrix(m, {0, 0, 1, 0, 1, 0, -1, 0, 0});
  ASSERT_EQ(UTL_GEOM_ALIGN(nullptr, a1, nullptr, a3, m), 1);  // null: from the origin
  // A general pair: a1 - a0 onto +x, a3 - a2 into the xy plane with positive y.
  const double b[3] = {0.3, -1.2, 2.0}, c[3] = {1.5, 0.4, -0.7};
  ASSERT_EQ(UTL_GEOM_ALIGN(nullptr, b, nullptr, c, m), 1);
  double rb[3] = {b[0], b[1], b[2]}, rc[3] = {c[0], c[1], c[2]};
  UTL_GEOM_ROTATE(nullptr, m, rb);
  UTL_GEOM_ROTATE(nullptr, m, rc);
  // A rotation keeps lengths, so b must land on +x at its full length. The checks on rc then fix
  // the remaining turn about that axis.
  ExpectVec(rb, std::sqrt(UTL_GEOM_VLEN_SQ(b)), 0, 0);
  EXPECT_GT(rc[1], 0.0);
  EXPECT_NEAR(rc[2], 0.0, 1e-12);
  EXPECT_TRUE(NoError());
}

TEST(UtlGeomFrames, AlignFailures) {
  double m[9];
  const double x[3] = {1, 0, 0}, x2[3] = {3, 0, 0}, z[3] = {0, 0, 1}, z2[3] = {0, 0, 2};
  const double shortv[3] = {5e-5, 0, 0}, zero[3] = {0, 0, 0};
  // An error left pending by the caller makes the frame fail, by design.
  UTL_ERROR_SET("HOST", "APP", "WARNING", "PENDING", "host");
  // x and z are a usable pair, so the pending entry alone causes this failure. ALIGN keeps the
  // caller's entry and just adds its name, which means callers must clear old errors first.
  EXPECT_EQ(UTL_GEOM_ALIGN(nullptr, x, nullptr, z, m), 0);
  EXPECT_EQ(TakeError(), Entry("HOST", "APP", "WARNING", "PENDING", {"host", "UTL_GEOM_ALIGN"}));

  // With a null start point the zero length is reported by VNORM, while two equal points, as in
  // the next call, are reported by VUNIT.
  EXPECT_EQ(UTL_GEOM_ALIGN(nullptr, zero, nullptr, z, m), 0);
  EXPECT_EQ(TakeError(), Entry("UTL", "GEOM", "FATAL", "ZERO_LENGTH_VECTOR", {"UTL_GEOM_VNORM", "UTL_GEOM_ALIGN"}));
  EXPECT_EQ(UTL_GEOM_ALIGN(x, x, nullptr, z, m), 0);
  EXPECT_EQ(TakeError(), Entry("UTL", "GEOM", "FATAL", "ZERO_LENGTH_VECTOR", {"UTL_GEOM_VUNIT", "UTL_GEOM_ALIGN"}));
  // A length of 5e-5 gets past the zero-length test but fails ALIGN's own stricter minimum, so
  // this is a warning that carries ALIGN's name alone.
  EXPECT_EQ(UTL_GEOM_ALIGN(nullptr, shortv, nullptr, z, m), 0);
  EXPECT_EQ(TakeError(), Entry("UTL", "GEOM", "WARNING", "SMALL_DIST", {"UTL_GEOM_ALIGN"}));
  // Parallel along x: no fallback axis.
  EXPECT_EQ(UTL_GEOM_ALIGN(nullptr, x, nullptr, x2, m), 0);
  EXPECT_EQ(TakeError(), Entry("UTL", "GEOM", "WARNING", "COLINEAR", {"UTL_GEOM_ALIGN"}));
  // Parallel along z: the third row falls back to (1, 0, 0).
  ASSERT_EQ(UTL_GEOM_ALIGN(nullptr, z, nullptr, z2, m), 1);
  // The top row is z and the bottom row is the fallback x, so the middle row is x cross z = (0,
  // -1, 0), which keeps the frame right-handed.
  ExpectMatrix(m, {0, 0, 1, 0, -1, 0, 1, 0, 0});
}

TEST(UtlGeomFrames, AlignXBuildsOrthonormalFrame) {
  // The last two directions lie on the z axis or within 2e-5 of it in angle, where a cross product
  // with z vanishes or becomes very short. The frame must still be orthonormal there.
  const double dirs[][3] = {{2, 1, -1}, {0, 3, 1}, {0, 0, -2}, {1e-5, 0, 0.5}};
  for (const auto& d : dirs) {
    double m[9];
    ASSERT_EQ(UTL_GEOM_ALIGNX(nullptr, d, m), 1);
    const double len = std::sqrt(UTL_GEOM_VLEN_SQ(d));
    ExpectVec(m, d[0] / len, d[1] / len, d[2] / len);
    double tr[9], prod[9];
    std::copy(m, m + 9, tr);
    UTL_GEOM_TRANSPOSE(tr);
    UTL_GEOM_MMULT(m, tr, prod);
    EXPECT_TRUE(UTL_GEOM_IS_IDENTITY(prod, nullptr, 1e-12));
  }
  double m[9];
  const double a0[3] = {1, 1, 1}, a1[3] = {1, 1, 1 + 5e-5};
  EXPECT_EQ(UTL_GEOM_ALIGNX(a0, a1, m), 0);
  EXPECT_EQ(TakeError(), Entry("UTL", "GEOM", "WARNING", "SMALL_DIST", {"UTL_GEOM_ALIGNX"}));
  EXPECT_EQ(UTL_GEOM_ALIGNX(a0, a0, m), 0);
  EXPECT_EQ(TakeError(), Entry("UTL", "GEOM", "FATAL", "ZERO_LENGTH_VECTOR", {"UTL_GEOM_VUNIT", "UTL_GEOM_ALIGNX"}));
}

TEST(UtlGeomFrames, RevTransformMapsIntoFrame) {
  const double p0[3] = {1, 1, 1}, p1[3] = {1, 3, 1}, p2[3] = {4, 1, 1};
  double point[3] = {2, 2, 5}, m[9];
  // The point is taken relative to p0, (1, 1, 4), and then multiplied by the rows: the cross
  // product row picks 4, the next 1, the last 1.
  ASSERT_EQ(UTL_GEOM_REV_TRANSFORM(p0, p1, p2, point, m), 1);
  // rows: unit(p2 - p0) x unit(p1 - p0), unit(p2 - p0), unit(p1 - p0)
  ExpectMatrix(m, {0, 0, 1, 1, 0, 0, 0, 1, 0});
  ExpectVec(point, 4, 1, 1);
  double q[3] = {2, 2, 5};
  // Passing p0 as the third point makes its direction zero. The matrix is partly written by then,
  // with zeros in its second row, so m is not usable after a return of 0.
  EXPECT_EQ(UTL_GEOM_REV_TRANSFORM(p0, p1, p0, q, m), 0);
  ExpectVec(q, 2, 2, 5, 0);  // not moved
  ExpectVec(m + 3, 0, 0, 0, 0);
  EXPECT_EQ(TakeError(),
            Entry("UTL", "GEOM", "FATAL", "ZERO_LENGTH_VECTOR", {"UTL_GEOM_VUNIT", "UTL_GEOM_REV_TRANSFORM"}));
}

TEST(UtlGeomFrames, MformAndMtensorCompose) {
  const double p1[3] = {1, 2, 3}, p2[3] = {2, 4, 5};  // u = (1, 2, 2) / 3
  const double angle = 37.0;
  double out[9], k[9], s[9];
  EXPECT_EQ(UTL_GEOM_MFORM(p1, p2, angle, out), out);
  UTL_GEOM_MTENSOR(p1, p2, k, s);
  // The factor is 3.141592654 / 180. Using M_PI would shift the angle by about 8e-11 radians, far
  // more than the 1e-15 allowed below.
  const double th = angle * 0.017453292522222223, c = std::cos(th), sn = std::sin(th);
  const double u[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3};
  EXPECT_NEAR(out[1], u[0] * u[1] * (1 - c) + u[2] * sn, 1e-15);
  // MTENSOR yields two parts that do not depend on the angle, so a rotation is the identity plus
  // sin times k plus (1 - cos) times s. Every fourth index is a diagonal element.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(out[i], (i % 4 == 0 ? 1.0 : 0.0) + sn * k[i] + (1 - c) * s[i], 1e-15);
  ExpectMatrix(s, {-(u[1] * u[1] + u[2] * u[2]), u[0] * u[1], u[0] * u[2], u[1] * u[0],
                   -(u[2] * u[2] + u[0] * u[0]), u[1] * u[2], u[2] * u[0], u[2] * u[1],
                   -(u[0] * u[0] + u[1] * u[1])}, 1e-15);
  // The axis is fixed, and the matrix is a rotation by -angle (right-handed).
  double axis[3] = {u[0], u[1], u[2]};
  UTL_GEOM_ROTATE(nullptr, out, axis);
  ExpectVec(axis, u[0], u[1], u[2], 1e-15);
  const double o[3] = {0, 0, 0}, zax[3] = {0, 0, 1};
  UTL_GEOM_MFORM(o, zax, 90.0, out);
  double x[3] = {1, 0, 0};
  UTL_GEOM_ROTATE(nullptr, out, x);
  // A turn of -90 degrees about z takes x to -y. The looser tolerance covers the cosine, which is
  // about -2e-10 because of the rounded degree factor.
  ExpectVec(x, 0, -1, 0, 1e-9);
  EXPECT_TRUE(NoError());
  // MFORM returns its output array rather than a status and adds no name of its own, so the error
  // state is what tells a caller that the axis had no length.
  UTL_GEOM_MFORM(o, o, 30.0, out);
  EXPECT_EQ(TakeError(), Entry("UTL", "GEOM", "FATAL", "ZERO_LENGTH_VECTOR", {"UTL_GEOM_VUNIT"}));
}

// ---------------------------------------------------------------- crystal cells and simplices

TEST(UtlGeomCrystal, CellMatrices) {
  double tc[9], tf[9];
  const double cubic[6] = {10, 10, 10, 90, 90, 90};
  // A cell is three edge lengths followed by three angles in degrees. The first matrix has the
  // edges as its columns, and the second is its inverse, as the product check below requires.
  ASSERT_EQ(UTL_GEOM_CRYSTAL_MATRICES(cubic, tc, tf), 1);
  // cos(90 degrees) through the family's radian factor is about -2e-10.
  ExpectMatrix(tc, {10, 0, 0, 0, 10, 0, 0, 0, 10}, 3e-9);
  ExpectMatrix(tf, {0.1, 0, 0, 0, 0.1, 0, 0, 0, 0.1}, 1e-10);
  const double tri[6] = {5.1, 7.3, 9.2, 71.0, 83.5, 102.7};
  ASSERT_EQ(UTL_GEOM_CRYSTAL_MATRICES(tri, tc, tf), 1);
  double prod[9];
  UTL_GEOM_MMULT(tc, tf, prod);
  EXPECT_TRUE(UTL_GEOM_IS_IDENTITY(prod, nullptr, 1e-12));
  // Column lengths are the cell edges; a along x, b in the xy plane.
  EXPECT_NEAR(std::hypot(tc[1], tc[4]), 7.3, 1e-12);
  EXPECT_NEAR(std::sqrt(tc[2] * tc[2] + tc[5] * tc[5] + tc[8] * tc[8]), 9.2, 1e-12);
  EXPECT_EQ(tc[3], 0.0);
  EXPECT_TRUE(NoError());

  // Three 120-degree angles lie flat in a plane: the squared volume factor is 1 - 3/4 - 2/8 = 0.
  // The others have a zero edge, a negative edge, a straight angle and a NaN.
  const double bad_cells[][6] = {{10, 10, 10, 120, 120, 120}, {0, 1, 1, 90, 90, 90},
                                 {1, -1, 1, 90, 90, 90},     {1, 1, 1, 90, 90, 180},
                                 {NAN, 1, 1, 90, 90, 90}};
  for (const auto& cell : bad_cells) {
    EXPECT_EQ(UTL_GEOM_CRYSTAL_MATRICES(cell, tc, tf), 0);
    // Both outputs are set to the identity on failure, so stale values from the cell before must
    // not remain.
    ExpectMatrix(tc, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0);
    ExpectMatrix(tf, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0);
    EXPECT_EQ(TakeError(), Entry("UTL", "GEOM", "FATAL", "BAD_CELL", {"UTL_GEOM_CRYSTAL_MATRICES"}));
  }
}

TEST(UtlGeomHedron, RegularSimplexWithUnitEdges) {
  double one[2];
  UTL_GEOM_HEDRON(1, one);
  EXPECT_EQ(one[0], -0.5);
  EXPECT_EQ(one[1], 0.5);
  double two[6];
  UTL_GEOM_HEDRON(2, two);
  // A triangle with unit sides is 3s = 0.866 high, and its centroid lies one third of the way up,
  // so the base sits at -s and the tip at 2s.
  const double s = std::sqrt(1.0 / 12);
  ExpectMatrix(two, {-0.5, -s, 0.5, -s, 0, 2 * s}, 1e-15);
  for (int n : {3, 4, 7}) {
    // There are n + 1 vertices of n coordinates each. The filler of 99 would spoil the distances
    // if any coordinate were left unwritten.
    std::vector<double> v((n + 1) * n, 99.0);
    UTL_GEOM_HEDRON(n, v.data());
    std::vector<double> centre(n, 0.0);
    for (int i = 0; i <= n; ++i)
      for (int j = i + 1; j <= n; ++j) {
        double d = 0;
        for (int k = 0; k < n; ++k) d += (v[i * n + k] - v[j * n + k]) * (v[i * n + k] - v[j * n + k]);
        EXPECT_NEAR(d, 1.0, 1e-14) << n << ": " << i << "-" << j;
      }
    for (int i = 0; i <= n; ++i)
      for (int k = 0; k < n; ++k) centre[k] += v[i * n + k];
    for (double c : centre) EXPECT_NEAR(c, 0.0, 1e-14);
  }
}

// ---------------------------------------------------------------- angles and torsions

TEST(UtlGeomAngles, ThetaAtMiddlePoint) {
  const double p1[3] = {1, 0, 0}, p2[3] = {0, 0, 0}, p3[3] = {0, 1, 0}, p4[3] = {-1, 1, 0};
  const double t = UTL_GEOM_THETA(p1, p2, p3);
  // The true right angle comes out as about 89.99999999, hence a strict bound below 90 together
  // with a closeness check.
  EXPECT_LT(t, 90.0);  // the degree factor is 180/3.141592654
  EXPECT_NEAR(t, 90.0, 1e-7);
  EXPECT_NEAR(UTL_GEOM_THETA(p1, p2, p4), 135.0, 1e-7);
  EXPECT_TRUE(NoError());
  const double near[3] = {0.0005, 0, 0};
  // The arm is 0.0005 long, which is too short. The 0.0 returned is also a legal angle, so callers
  // have to look at the error state.
  EXPECT_EQ(UTL_GEOM_THETA(near, p2, p3), 0.0);
  EXPECT_EQ(TakeError(), Entry("UTL", "GEOM", "WARNING", "SMALL_DIST", {"UTL_GEOM_THETA"}));
}

TEST(UtlGeomAngles, TauSignMatchesDihedral) {
  const double p1[3] = {1, 0, 0}, p2[3] = {0, 0, 0}, p3[3] = {0, 1, 0};
  const double up[3] = {0, 1, 1}, down[3] = {0, 1, -1}, cis[3] = {1, 1, 0}, trans[3] = {-1, 1, 0};
  // TAU has the same sense as the dihedral but is folded to the range around zero: 270 - 360 =
  // -90.
  EXPECT_NEAR(UTL_GEOM_TAU(p1, p2, p3, up), -90.0, 1e-7);
  EXPECT_NEAR(VX_3DGEOM_DIHEDRAL(p1, p2, p3, up), 270.0, 1e-7);
  EXPECT_NEAR(UTL_GEOM_TAU(p1, p2, p3, down), 90.0, 1e-7);
  EXPECT_EQ(UTL_GEOM_TAU(p1, p2, p3, cis), 0.0);
  // Equality matters here: scaling pi by the rounded degree factor would give about 179.99999998.
  EXPECT_EQ(UTL_GEOM_TAU(p1, p2, p3, trans), 180.0);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-3, 3);
  for (int i = 0; i < 200; ++i) {
    double q[4][3];
    for (auto& p : q)
      for (double& c : p) c = u(rng);
    const double tau = UTL_GEOM_TAU(q[0], q[1], q[2], q[3]);
    const double dih = VX_3DGEOM_DIHEDRAL(q[0], q[1], q[2], q[3]);
    if (UTL_ERROR_IS_SET() || dih < 0.0) {
      // Random points may be refused by either function. Without clearing, the entry would stay
      // set and the rest of the rounds would be skipped as well.
      UTL_ERROR_CLEAR();
      continue;
    }
    EXPECT_GT(tau, -180.0);
    EXPECT_LE(tau, 180.0);
    EXPECT_NEAR(tau < 0 ? tau + 360.0 : tau, dih, 1e-9);
  }
}

TEST(UtlGeomAngles, TauFailures) {
  const double p1[3] = {1, 0, 0}, p2[3] = {0, 0, 0}, p3[3] = {0, 1, 0}, p4[3] = {0, 1, 1};
  const double on_line[3] = {0, 2, 0}, close[3] = {0.0005, 1, 0};
  EXPECT_EQ(UTL_GEOM_TAU(p1, p1, p3, p4), 0.0);
  EXPECT_EQ(UTL_ERROR_EXCEPTION_CODE(), std::string("SMALL_DIST"));  // after VUNIT's own error
  UTL_ERROR_CLEAR();
  EXPECT_EQ(UTL_GEOM_TAU(p1, p2, p3, close), 0.0);
  EXPECT_EQ(TakeError(), Entry("UTL", "GEOM", "WARNING", "SMALL_DIST", {"UTL_GEOM_TAU"}));
  // The last three points lie on the y axis, so they span no plane. The result 0.0 equals the cis
  // answer, and the entry tells them apart.
  EXPECT_EQ(UTL_GEOM_TAU(p1, p2, p3, on_line), 0.0);
  EXPECT_EQ(TakeError(), Entry("UTL", "GEOM", "FATAL", "COLINEAR", {"UTL_GEOM_TAU"}));
}

// ---------------------------------------------------------------- principal axes

TEST(UtlGeomPrinAxis, AxesAreRowsInEigenvalueOrder) {
  const double line[9] = {-1, 0, 0, 0, 0, 0, 3, 0, 0};
  double c[3], ev[3], axes[9];
  ASSERT_EQ(UTL_GEOM_PRIN_AXIS(3, line, nullptr, c, ev, axes), 1);
  ExpectVec(c, 2.0 / 3, 0, 0);
  EXPECT_NEAR(std::fabs(axes[6]), 1.0, 1e-15);  // the x axis is the last row
  // The eigenvalue is the sum of squared deviations, not divided by the number of points. From the
  // centroid 2/3 these are 25/9, 4/9 and 49/9, about 8.667 in all.
  EXPECT_NEAR(ev[2], 1.0 / 9 * 25 + 4.0 / 9 + 49.0 / 9, 1e-12);
  const double pts[12] = {1, 1, 0, -1, -1, 0, 2, -2, 0.5, -2, 2, -0.5};
  const double w[4] = {1, 2, 0.5, 1.5};
  ASSERT_EQ(UTL_GEOM_PRIN_AXIS(4, pts, w, c, ev, axes), 1);
  EXPECT_LE(ev[0], ev[1]);
  EXPECT_LE(ev[1], ev[2]);
  // Each row is an eigenvector of the weighted scatter matrix.
  double s[9] = {0};
  for (int i = 0; i < 4; ++i)
    for (int r = 0; r < 3; ++r)
      for (int q = 0; q < 3; ++q) s[3 * r + q] += w[i] * (pts[3 * i + r] - c[r]) * (pts[3 * i + q] - c[q]);
  for (int k = 0; k < 3; ++k) {
    double sv[3];
    // s is symmetric, so multiplying it with a row of axes from either side gives the same vector,
    // and that must be the row scaled by its eigenvalue.
    UTL_GEOM_TRANSFORM(axes + 3 * k, s, nullptr, sv);
    ExpectVec(sv, ev[k] * axes[3 * k], ev[k] * axes[3 * k + 1], ev[k] * axes[3 * k + 2], 1e-12);
  }
  EXPECT_EQ(UTL_GEOM_PRIN_AXIS(2, pts, nullptr, c, ev, axes), 0);
  EXPECT_EQ(TakeError(), Entry("UTL", "GEOM", "FATAL", "INSUFF_POINTS", {"UTL_GEOM_PRIN_AXIS"}));
  // The NaN passes through the centroid and the scatter matrix and is caught in the eigensystem
  // step, so that name comes first in the chain.
  const double bad[9] = {0, 0, 0, 1, NAN, 0, 2, 0, 1};
  EXPECT_EQ(UTL_GEOM_PRIN_AXIS(3, bad, nullptr, c, ev, axes), 0);
  EXPECT_EQ(TakeError(), Entry("UTL", "GEOM", "FATAL", "BAD_MATRIX", {"UTL_GEOM_SYMM_EIGENSYS", "UTL_GEOM_PRIN_AXIS"}));
}

// ---------------------------------------------------------------- eigensystem

TEST(UtlGeomEigensys, SmallCasesOrderingAndRotations) {
  double a[9] = {3, 0, 0, 0, 1, 0, 0, 0, 2}, ev[3], v[9];
  // Starts at -1 so that a reported count of 0 can be told from a count that was not written.
  int rot = -1;
  ASSERT_EQ(UTL_GEOM_SYMM_EIGENSYS(a, 3, ev, v, &rot), 1);
  ExpectVec(ev, 1, 2, 3, 0);
  ExpectMatrix(v, {0, 0, 1, 1, 0, 0, 0, 1, 0}, 0);  // columns (0,1,0), (0,0,1), (1,0,0)
  EXPECT_EQ(rot, 0);
  double b[4] = {2, 1, 1, 2}, ev2[2], v2[4];
  ASSERT_EQ(UTL_GEOM_SYMM_EIGENSYS(b, 2, ev2, v2, &rot), 1);
  EXPECT_NEAR(ev2[0], 1, 1e-15);
  EXPECT_NEAR(ev2[1], 3, 1e-15);
  // A 2x2 matrix has one off-diagonal element, and a single rotation removes it.
  EXPECT_EQ(rot, 1);
  ExpectMatrix(b, {2, 1, 1, 2}, 0);  // unchanged
  // Ties: a later index wins, so equal values keep a stable, defined order.
  double tie[9] = {2, 0, 0, 0, 2, 0, 0, 0, 1};
  ASSERT_EQ(UTL_GEOM_SYMM_EIGENSYS(tie, 3, ev, v, nullptr), 1);
  ExpectVec(ev, 1, 2, 2, 0);
  // The columns are z, x, y: the eigenvalue 1 moves to the front and the two equal ones keep their
  // original order.
  ExpectMatrix(v, {0, 1, 0, 0, 0, 1, 1, 0, 0}, 0);
  double one[1] = {4}, ev1[1], v1[1];
  ASSERT_EQ(UTL_GEOM_SYMM_EIGENSYS(one, 1, ev1, v1, &rot), 1);
  EXPECT_EQ(ev1[0], 4.0);
  EXPECT_EQ(v1[0], 1.0);
  EXPECT_EQ(rot, 0);
}

TEST(UtlGeomEigensys, UpperTriangleIsReadAndRestoredFromLower) {
  // The lower triangle is what the upper one is restored from.
  double a[9] = {4, 1, 2, 1, 3, 0.5, 2, 0.5, 1}, ev[3], v[9];
  const std::vector<double> before(a, a + 9);
  ASSERT_EQ(UTL_GEOM_SYMM_EIGENSYS(a, 3, ev, v, nullptr), 1);
  ExpectMatrix(a, before, 0);
}

TEST(UtlGeomEigensys, NonFiniteMatrixReportsBadMatrix) {
  // Neither value can be rotated away, so the solver has to stop and report instead of iterating
  // on.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    double a[9] = {1, bad, 0, bad, 1, 0, 0, 0, 1}, ev[3], v[9];
    EXPECT_EQ(UTL_GEOM_SYMM_EIGENSYS(a, 3, ev, v, nullptr), 0);
    EXPECT_EQ(TakeError(), Entry("UTL", "GEOM", "FATAL", "BAD_MATRIX", {"UTL_GEOM_SYMM_EIGENSYS"}));
  }
}

// Random orthogonal n x n matrix (Gram-Schmidt on random columns).
std::vector<double> RandomOrthogonal(int n, std::mt19937& rng) {
  std::normal_distribution<double> g;
  std::vector<double> q(n * n);
  for (;;) {
    for (double& x : q) x = g(rng);
    bool ok = true;
    for (int j = 0; j < n && ok; ++j) {
      for (int k = 0; k < j; ++k) {
        // The product uses the column as already reduced by the earlier ones, which keeps the
        // result closer to orthogonal than using the original column each time.
        double d = 0;
        for (int i = 0; i < n; ++i) d += q[i * n + j] * q[i * n + k];
        for (int i = 0; i < n; ++i) q[i * n + j] -= d * q[i * n + k];
      }
      double len = 0;
      for (int i = 0; i < n; ++i) len += q[i * n + j] * q[i * n + j];
      len = std::sqrt(len);
      // A column that nearly vanishes is mostly rounding noise. The whole matrix is then drawn
      // again, so what the division below leaves in it does not matter.
      ok = len > 1e-3;
      for (int i = 0; i < n; ++i) q[i * n + j] /= len;
    }
    if (ok) return q;
  }
}

// Builds Q diag(lambda) Q^T, so the columns of q are the eigenvectors and lambda the eigenvalues,
// up to rounding.
std::vector<double> WithSpectrum(const std::vector<double>& q, const std::vector<double>& lambda) {
  const int n = static_cast<int>(lambda.size());
  std::vector<double> a(n * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) a[i * n + j] += q[i * n + k] * lambda[k] * q[j * n + k];
  // The two halves can differ in the last bit because their factors are multiplied in a different
  // order. The comparison later needs the solver to hand back an identical matrix, upper half
  // included.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) a[i * n + j] = a[j * n + i];  // exactly symmetric
  return a;
}

// Compares our decomposition with dsyev: eigenvalues, and for each cluster of
// (nearly) equal eigenvalues the projector onto the space its vectors span.
void CompareWithDsyev(const std::vector<double>& matrix, int n, double cluster_tol, double tol) {
  std::vector<double> a = matrix, ev(n), v(n * n);
  ASSERT_EQ(UTL_GEOM_SYMM_EIGENSYS(a.data(), n, ev.data(), v.data(), nullptr), 1);
  EXPECT_EQ(a, matrix);
  std::vector<double> la = matrix, lw(n);
  // dsyev overwrites its input with the eigenvectors, in columns, and returns the eigenvalues in
  // ascending order, so it gets its own copy.
  ASSERT_EQ(LAPACKE_dsyev(LAPACK_ROW_MAJOR, 'V', 'U', n, la.data(), n, lw.data()), 0);
  double scale = 0;
  for (double x : lw) scale = std::max(scale, std::fabs(x));
  // Keeps the tolerances above zero for a matrix whose eigenvalues are all zero.
  scale = std::max(scale, 1e-300);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(ev[i], lw[i], tol * scale) << "eigenvalue " << i;
  for (int start = 0; start < n;) {
    // A cluster grows while neighbouring eigenvalues are close. For 1, 1 + 1e-10, 3 the limit is
    // 3e-6, so the first two form one cluster and 3 stands alone.
    int end = start + 1;
    while (end < n && lw[end] - lw[end - 1] <= cluster_tol * scale) ++end;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        // Single vectors cannot be compared: their signs are free, and equal eigenvalues allow any
        // rotation among them. The sum of outer products over the cluster is the same for each
        // such choice.
        double ours = 0, theirs = 0;
        for (int k = start; k < end; ++k) {
          ours += v[i * n + k] * v[j * n + k];
          theirs += la[i * n + k] * la[j * n + k];
        }
        EXPECT_NEAR(ours, theirs, 1e-7) << "cluster " << start << ".." << end << " element " << i << "," << j;
      }
    start = end;
  }
  // Orthonormal columns and A v = lambda v, whatever the clusters.
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < n; ++i) {
      double av = 0;
      for (int j = 0; j < n; ++j) av += matrix[i * n + j] * v[j * n + k];
      EXPECT_NEAR(av, ev[k] * v[i * n + k], tol * scale * 10);
    }
}

TEST(UtlGeomEigensys, MatchesDsyevOnRandomMatrices) {
  // A fixed seed repeats the same generator sequence on each run, so a failure can be reproduced.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int n : {2, 3, 3, 3, 4, 6, 9}) {
    for (int rep = 0; rep < 20; ++rep) {
      std::vector<double> a(n * n);
      for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) a[i * n + j] = a[j * n + i] = u(rng) * 10;
      CompareWithDsyev(a, n, 1e-6, 1e-12);
    }
  }
}

TEST(UtlGeomEigensys, MatchesDsyevOnNearDegenerateMatrices) {
  std::mt19937 rng(12);
  const std::vector<std::vector<double>> spectra = {
      {1, 1, 3},                 // exactly repeated
      {1, 1 + 1e-10, 3},         // nearly repeated
      {2, 2, 2},                 // a multiple of the identity in disguise
      {0, 0, 5},                 // rank one, like the scatter of points on a line
      {0, 4, 4 + 1e-9},
      {-3, 1e-12, 7},
      {1e-8, 2e-8, 3e-8},        // tiny scale
      {1e8, 1e8 * (1 + 1e-11), 3e8},
      {1, 1, 1, 2, 2, 5},
  };
  for (const auto& lambda : spectra) {
    const int n = static_cast<int>(lambda.size());
    // Tolerances scale with the largest eigenvalue: for 1e-8, 2e-8, 3e-8 the cluster limit is
    // 3e-14, so these stay three separate clusters despite their size.
    for (int rep = 0; rep < 10; ++rep) CompareWithDsyev(WithSpectrum(RandomOrthogonal(n, rng), lambda), n, 1e-6, 1e-12);
  }
  // Nearly diagonal: off-diagonal terms far below the diagonal's precision.
  std::vector<double> a = {5, 1e-17, 0, 1e-17, 5, 1e-18, 0, 1e-18, 1};
  // The two 5s form one cluster, so their vectors may mix freely; the eigenvalues are held to a
  // tighter bound than in the other cases.
  CompareWithDsyev(a, 3, 1e-6, 1e-14);
}

}  // namespace
