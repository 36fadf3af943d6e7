// The symmetric positive definite solver against LAPACK's dposv, on random,
// ill-conditioned and untrusted-lower-triangle systems, and its singular case.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <random>
#include <vector>

#include "../containers/error_entry.hpp"
#include "vx_linalg.h"

namespace {

using vxtest::Entry;
using vxtest::TakeError;

// A = B B^T + shift I, B random: symmetric positive definite.
std::vector<double> RandomSpd(int n, double shift, std::mt19937& rng) {
  std::normal_distribution<double> g;
  std::vector<double> b(n * n), a(n * n, 0.0);
  for (double& x : b) x = g(rng);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // Each entry is the dot product of rows i and j of B, so the product alone has no negative
      // eigenvalue; the shift on the diagonal then lifts them all to at least about shift, away
      // from singular.
      for (int k = 0; k < n; ++k) a[i * n + j] += b[i * n + k] * b[j * n + k];
      if (i == j) a[i * n + j] += shift;
    }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) a[i * n + j] = a[j * n + i];
  return a;
}

void CompareWithDposv(const std::vector<double>& a, const std::vector<double>& rhs, int n, double tol) {
  // Both solvers overwrite the matrix and the right-hand side, so each gets its own copies.
  std::vector<double> ours = a, x = rhs;
  ASSERT_EQ(VX_LINALG_SIMUL_EQS_SPD(ours.data(), n, x.data()), 1);
  std::vector<double> la = a, lb = rhs;
  // 'U' makes dposv use the upper triangle, the one the solver under test reads. In row-major
  // order a single right-hand side has a leading dimension of 1.
  ASSERT_EQ(LAPACKE_dposv(LAPACK_ROW_MAJOR, 'U', n, 1, la.data(), n, lb.data(), 1), 0);
  double norm = 0;
  for (double v : lb) norm = std::max(norm, std::fabs(v));
  // The tolerance scales with the largest reference component, so small components are not held to
  // their own relative accuracy.
  for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], lb[i], tol * norm) << "n " << n << " component " << i;
}

TEST(VxLinalgSpd, MatchesDposvOnRandomSystems) {
  std::mt19937 rng(3);
  std::normal_distribution<double> g;
  for (int n : {1, 2, 3, 5, 8, 20, 50}) {
    for (int rep = 0; rep < 5; ++rep) {
      const auto a = RandomSpd(n, 0.5, rng);
      std::vector<double> b(n);
      for (double& v : b) v = g(rng);
      CompareWithDposv(a, b, n, 1e-9);
    }
  }
}

TEST(VxLinalgSpd, IllConditionedSystemsStayClose) {
  // Hilbert matrices: condition number about 1e5 for n = 4, 1e7 for n = 6.
  for (int n : {3, 4, 6}) {
    std::vector<double> h(n * n), b(n, 1.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) h[i * n + j] = 1.0 / (i + j + 1);
    // Rounding error grows with the condition number: 1e7 times a double's 1e-16 is about 1e-9,
    // hence a looser bound than for random systems.
    CompareWithDposv(h, b, n, 1e-6);
  }
}

TEST(VxLinalgSpd, LowerTriangleIsNotRead) {
  std::mt19937 rng(9);
  const int n = 6;
  const auto a = RandomSpd(n, 1.0, rng);
  std::vector<double> garbage = a, b(n, 1.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) garbage[i * n + j] = 1e6 * (i - j) - 7;
  std::vector<double> x_clean = b, x_garbage = b, ca = a;
  ASSERT_EQ(VX_LINALG_SIMUL_EQS_SPD(ca.data(), n, x_clean.data()), 1);
  ASSERT_EQ(VX_LINALG_SIMUL_EQS_SPD(garbage.data(), n, x_garbage.data()), 1);
  // Equality is exact because the garbage must not enter the arithmetic at all.
  EXPECT_EQ(x_clean, x_garbage);
  // The solution satisfies the system the upper triangle defines.
  for (int i = 0; i < n; ++i) {
    double r = 0;
    // The residual needs the original a, since ca now holds the factors.
    for (int j = 0; j < n; ++j) r += a[i * n + j] * x_clean[j];
    EXPECT_NEAR(r, 1.0, 1e-10);
  }
}

TEST(VxLinalgSpd, KnownSystemAndFactorsKept) {
  double a[4] = {4, 2, 2, 3}, b[2] = {2, 1};
  // The multiplier is 2/4 = 0.5 and the second pivot 3 - 0.5*2 = 2. Forward substitution gives 1 -
  // 0.5*2 = 0, then back substitution gives 0/2 = 0 and (2 - 2*0)/4 = 0.5.
  ASSERT_EQ(VX_LINALG_SIMUL_EQS_SPD(a, 2, b), 1);
  EXPECT_NEAR(b[0], 0.5, 1e-15);
  EXPECT_NEAR(b[1], 0.0, 1e-15);
  // Unit lower factor below the diagonal, upper factor on and above it.
  EXPECT_EQ(a[0], 4.0);
  EXPECT_EQ(a[1], 2.0);
  EXPECT_EQ(a[2], 0.5);
  EXPECT_EQ(a[3], 2.0);
}

TEST(VxLinalgSpd, NothingToDoForEmptySystem) {
  double a[1] = {0}, b[1] = {5};
  EXPECT_EQ(VX_LINALG_SIMUL_EQS_SPD(a, 0, b), 1);
  // A negative size counts as empty too: success, with b untouched.
  EXPECT_EQ(VX_LINALG_SIMUL_EQS_SPD(a, -3, b), 1);
  EXPECT_EQ(b[0], 5.0);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(VxLinalgSpd, SingularPivotIsReported) {
  struct Case {
    std::vector<double> a;
    int n;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 3},  // zero matrix
      {{1, 2, 2, 4}, 2},                 // rank one: second pivot 0
      {{1, 1, 1, 1 + 1e-11}, 2},         // pivot below 1e-10
      {{NAN, 0, 0, 1}, 2},
  };
  // NaN compares false with everything, so a plain "pivot below limit" test would let the last
  // case through.
  for (const Case& c : cases) {
    std::vector<double> a = c.a, b(c.n, 1.0);
    EXPECT_EQ(VX_LINALG_SIMUL_EQS_SPD(a.data(), c.n, b.data()), 0);
    // The right-hand side must survive failure, even when the first pivot was good and only the
    // second fails.
    EXPECT_EQ(b, std::vector<double>(c.n, 1.0));
    EXPECT_EQ(TakeError(), Entry("VX_UTL", "LINALG", "ERROR", "Singular Matrix",
                                 {"SIMUL_EQS_SPD", "VX_LINALG_SIMUL_EQS_SPD"}));
  }
}

}  // namespace
