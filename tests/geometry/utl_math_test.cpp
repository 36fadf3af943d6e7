// Scalar helpers and the random generator, the latter against the C library's
// drand48 family.
#include "utl_math.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int kDraws = 1000000;

// Draws kDraws values, cycling through the three outputs, from ours and from the
// C library's, which must already be in the same state.
void ExpectSameSequence() {
  for (int i = 0; i < kDraws; ++i) {
    switch (i % 3) {
      case 0: ASSERT_EQ(UTL_MATH_RAND(), drand48()) << "draw " << i; break;
      case 1: ASSERT_EQ(UTL_MATH_IRAND(), lrand48()) << "draw " << i; break;
      case 2: ASSERT_EQ(UTL_MATH_MRAND(), mrand48()) << "draw " << i; break;
    }
  }
}

TEST(MathRandom, UnseededStateIsZero) {
  // First in this file: each test runs in its own process under ctest, and
  // nothing before it seeds the generator when the file runs as one program.
  EXPECT_EQ(UTL_MATH_RAND(), 11.0 / 281474976710656.0);
  unsigned short zero[3] = {0, 0, 0};
  seed48(zero);
  EXPECT_EQ(drand48(), 11.0 / 281474976710656.0);
  ExpectSameSequence();
}

TEST(MathRandom, SeededSequencesAreTheCLibrarysDrand48Family) {
  for (unsigned seed : {0u, 1u, 12345u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(seed);
    UTL_MATH_SRAND(seed);
    srand48(static_cast<long>(seed));
    ExpectSameSequence();
  }
}

// The polar pair drawn from the C library's generator after srand48(seed).
void PolarPair(unsigned seed, double* first, double* second) {
  srand48(seed);
  double g1, g2, s;
  do {
    g1 = 2 * drand48() - 1;
    g2 = 2 * drand48() - 1;
    s = g1 * g1 + g2 * g2;
  } while (s >= 1 || s == 0);
  double f = std::sqrt(-2 * std::log(s) / s);
  *first = g1 * f, *second = g2 * f;
}

TEST(MathRandom, GaussianDeviatesComeAsPolarPairs) {
  for (unsigned seed : {0u, 7u, 99u, 4242u}) {
    SCOPED_TRACE(seed);
    double first, second;
    PolarPair(seed, &first, &second);
    UTL_MATH_SRAND(seed);
    EXPECT_EQ(UTL_MATH_GRAND(), first);
    EXPECT_EQ(UTL_MATH_GRAND(), second);
    // Seeding again discards the kept half.
    UTL_MATH_SRAND(seed);
    EXPECT_EQ(UTL_MATH_GRAND(), first);
    UTL_MATH_SRAND(seed);
    EXPECT_EQ(UTL_MATH_GRAND(), first);
  }
  // Mean 0 and variance 1 over many draws.
  UTL_MATH_SRAND(1);
  double sum = 0, sq = 0;
  const int n = 200000;
  for (int i = 0; i < n; ++i) {
    double g = UTL_MATH_GRAND();
    sum += g, sq += g * g;
  }
  EXPECT_NEAR(sum / n, 0, 0.01);
  EXPECT_NEAR(sq / n, 1, 0.01);
}

TEST(MathScalar, RoundingAndRanges) {
  const struct {
    double v;
    int want;
  } rounds[] = {{2.5, 3}, {-2.5, -2}, {-2.6, -3}, {0.49999999, 0}, {-0.5, 0}, {7, 7},
                {1e300, INT_MAX}, {-1e300, INT_MIN}, {NAN, 0}};
  for (const auto& r : rounds) EXPECT_EQ(UTL_MATH_ROUND(r.v), r.want) << r.v;

  EXPECT_EQ(UTL_MATH_INTEGER_RANGE(-1, -1, 7, 0, 5), 5);
  EXPECT_EQ(UTL_MATH_INTEGER_RANGE(-3, -1, 7, 0, 5), 0);
  EXPECT_EQ(UTL_MATH_INTEGER_RANGE(3, -1, 7, 0, 5), 3);
  EXPECT_EQ(UTL_MATH_INTEGER_RANGE(-1, -1, 2, 0, 5), 2);
}

TEST(MathScalar, ComparisonsAndParabola) {
  EXPECT_EQ(UTL_MATH_CLOSE_TO_EQUAL(0, 0), 1);
  EXPECT_EQ(UTL_MATH_CLOSE_TO_EQUAL(0, 1e-300), 0);
  EXPECT_EQ(UTL_MATH_CLOSE_TO_EQUAL(1e-300, 0), 0);
  EXPECT_EQ(UTL_MATH_CLOSE_TO_EQUAL(1, 1 + 1e-7), 1);
  EXPECT_EQ(UTL_MATH_CLOSE_TO_EQUAL(1, 1 + 1e-5), 0);
  EXPECT_EQ(UTL_MATH_CLOSE_TO_EQUAL(-3e20, -3.0000001e20), 1);
  EXPECT_EQ(UTL_MATH_FPT_EQUAL(1, 1.5, 0.5), 1);
  EXPECT_EQ(UTL_MATH_FPT_EQUAL(1, 1.5, 0.49), 0);

  double a, b, c;
  UTL_MATH_PARABOLA(0, 0, 1, 1, 2, 4, &a, &b, &c);
  EXPECT_NEAR(a, 0, 1e-15);
  EXPECT_NEAR(b, 0, 1e-15);
  EXPECT_NEAR(c, 1, 1e-15);
  // y = 3 - 2x + 0.5x^2 through three points in any order.
  auto f = [](double x) { return 3 - 2 * x + 0.5 * x * x; };
  UTL_MATH_PARABOLA(4, f(4), -1, f(-1), 2.5, f(2.5), &a, &b, &c);
  EXPECT_NEAR(a, 3, 1e-12);
  EXPECT_NEAR(b, -2, 1e-12);
  EXPECT_NEAR(c, 0.5, 1e-12);
  UTL_MATH_PARABOLA(1, 1, 1, 2, 1, 3, &a, &b, &c);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 0);
}

TEST(MathScalar, DegreeFunctionsUseTheFamilysFactor) {
  const double k = 57.29577951;  // not 180 / pi: the results show the difference
  EXPECT_NEAR(UTL_MATH_ATAN2D(0, 1), 90, 1e-8);
  EXPECT_NEAR(UTL_MATH_ATAN2D(-1, 0), 180, 1e-7);
  EXPECT_NEAR(UTL_MATH_ATAN2D(1, -1), -45, 1e-8);
  EXPECT_DOUBLE_EQ(UTL_MATH_ATAND(1), 0.78539816339744831 * k);
  EXPECT_NE(UTL_MATH_ATAND(1), 45.0);
  EXPECT_DOUBLE_EQ(UTL_MATH_ASIND(0.5), 0.52359877559829882 * k);
  EXPECT_DOUBLE_EQ(UTL_MATH_ACOSD(0.5), 1.0471975511965976 * k);
  EXPECT_DOUBLE_EQ(UTL_MATH_SIND(30), std::sin(30 / k));
  EXPECT_NEAR(UTL_MATH_SIND(30), 0.5, 1e-9);
  EXPECT_NEAR(UTL_MATH_COSD(60), 0.5, 1e-9);
  EXPECT_NEAR(UTL_MATH_TAND(45), 1, 1e-9);
  EXPECT_NEAR(UTL_MATH_SIND(3600 + 30), 0.5, 1e-6);  // no reduction: error grows
}

}  // namespace
