// Degree trigonometry, rounding, tolerant comparisons, the parabola through
// three points, and the drand48 generator with its Gaussian deviates.
#include "utl_math.h"

#include <climits>
#include <cmath>
#include <cstdint>

namespace vx::geom {
namespace {

// The trigonometric, rounding, comparison and parabola helpers keep no state. The random functions
// share one process-wide 48-bit state, so a draw through one shifts what the others return next.
// Seeding restarts that sequence.
constexpr double kDegree = 57.29577951;
constexpr uint64_t kMultiplier = 0x5DEECE66Dull, kIncrement = 0xB, kMask = (1ull << 48) - 1;

uint64_t g_state;  // 0 until seeded
double g_cached;   // the second deviate of the last polar pair
int g_cached_count;

uint64_t next_state() {
  // The product may overflow 64 bits harmlessly: the wrap keeps the low 48 bits, which are the
  // only ones the mask retains.
  g_state = (kMultiplier * g_state + kIncrement) & kMask;
  return g_state;
}

}  // namespace
}  // namespace vx::geom

using namespace vx::geom;

double UTL_MATH_SIND(double degrees) { return sin(degrees / kDegree); }
double UTL_MATH_COSD(double degrees) { return cos(degrees / kDegree); }
double UTL_MATH_TAND(double degrees) { return tan(degrees / kDegree); }
double UTL_MATH_ASIND(double x) { return asin(x) * kDegree; }
double UTL_MATH_ACOSD(double x) { return acos(x) * kDegree; }
double UTL_MATH_ATAND(double x) { return atan(x) * kDegree; }
// Takes x before y, the reverse of atan2: (0, 1) gives 90.
double UTL_MATH_ATAN2D(double x, double y) { return atan2(y, x) * kDegree; }

int UTL_MATH_ROUND(double v) {
  // Halves go up, not away from zero: 2.5 gives 3, -2.5 gives -2.
  double r = floor(v + 0.5);
  if (!(r == r)) return 0;
  if (r >= 2147483647.0) return INT_MAX;
  if (r <= -2147483648.0) return INT_MIN;
  return static_cast<int>(r);
}

int UTL_MATH_INTEGER_RANGE(int value, int unset, int default_value, int low, int high) {
  // The default is clamped like any other value.
  int v = value == unset ? default_value : value;
  if (v < low) return low;
  return v < high ? v : high;
}

void UTL_MATH_PARABOLA(double x1, double y1, double x2, double y2, double x3, double y3, double* a_out,
                       double* b_out, double* c_out) {
  // Equals (x2 - x1)(x3 - x1)(x3 - x2), so it vanishes when two abscissas coincide. The cutoff is
  // absolute: x = 0, 0.01, 0.02 gives 0.000002 and yields zeros. Otherwise y = a + b x + c x^2.
  double d = x2 * x3 * x3 + x1 * x2 * x2 + x3 * x1 * x1 - x1 * x3 * x3 - x3 * x2 * x2 - x2 * x1 * x1;
  if (fabs(d) < 0.0001) {
    *a_out = *b_out = *c_out = 0;
    return;
  }
  *a_out = (x2 * x3 * x3 * y1 + x1 * x2 * x2 * y3 + x3 * x1 * x1 * y2 - x1 * x3 * x3 * y2 - x3 * x2 * x2 * y1 -
            x2 * x1 * x1 * y3) /
           d;
  *b_out = (x3 * x3 * y2 + x2 * x2 * y1 + x1 * x1 * y3 - x3 * x3 * y1 - x2 * x2 * y3 - x1 * x1 * y2) / d;
  *c_out = (x2 * y3 + x1 * y2 + x3 * y1 - x1 * y3 - x3 * y2 - x2 * y1) / d;
}

int UTL_MATH_CLOSE_TO_EQUAL(double a, double b) {
  // Zero matches only zero, which also keeps it out of the division below.
  if (a == 0 && b == 0) return 1;
  if (a == 0 || b == 0) return 0;
  return fabs(a / b - 1) <= 1e-6 ? 1 : 0;
}

int UTL_MATH_FPT_EQUAL(double a, double b, double tolerance) { return fabs(a - b) <= tolerance ? 1 : 0; }

void UTL_MATH_SRAND(unsigned int seed) {
  g_state = (static_cast<uint64_t>(seed) << 16) + 0x330E;
  // A leftover deviate would otherwise come from the previous seed's sequence.
  g_cached_count = 0;
}

// The 48 bits fit a double's mantissa, so the quotient is exact.
double UTL_MATH_RAND(void) { return static_cast<double>(next_state()) / 281474976710656.0; }

// Keeps the top 31 bits, so the result is never negative.
int UTL_MATH_IRAND(void) { return static_cast<int>(next_state() >> 17); }

int UTL_MATH_MRAND(void) { return static_cast<int32_t>(static_cast<uint32_t>(next_state() >> 16)); }

double UTL_MATH_GRAND(void) {
  if (g_cached_count) {
    g_cached_count = 0;
    return g_cached;
  }
  double g1, g2, s;
  // s = 0 (both deviates exactly 0) is drawn again too: its logarithm has no value.
  do {
    g1 = 2 * UTL_MATH_RAND() - 1;
    g2 = 2 * UTL_MATH_RAND() - 1;
    s = g1 * g1 + g2 * g2;
  } while (s >= 1 || s == 0);
  // With s between 0 and 1 the logarithm is negative, so the root is real.
  double f = sqrt(-2 * log(s) / s);
  g_cached = g2 * f;
  g_cached_count = 1;
  return g1 * f;
}
