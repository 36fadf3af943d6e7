// Single-precision complex arithmetic and in-place conversions of complex arrays
// between rectangular, polar, power and real forms.
#include "utl_complex.h"

#include <cmath>
#include <cstddef>

namespace vx::geom {
namespace {

// Element counts below 1 are empty; indices are sizes, as 2n may pass int.
size_t length(int n) { return n < 1 ? 0 : static_cast<size_t>(n); }

// The origin gets angle 0 explicitly, since atan2 gives plus or minus pi when the real part is
// negative zero.
float angle_of(float re, float im) { return re == 0 && im == 0 ? 0.0f : static_cast<float>(atan2(im, re)); }

}  // namespace
}  // namespace vx::geom

using vx::geom::angle_of;
using vx::geom::length;

float* UTL_COMPLEX_ADD(const float* a, const float* b, float* out) {
  // Both parts are computed before either is stored, so out may be a or b.
  float re = a[0] + b[0], im = a[1] + b[1];
  out[0] = re, out[1] = im;
  return out;
}

float* UTL_COMPLEX_SUB(const float* a, const float* b, float* out) {
  float re = a[0] - b[0], im = a[1] - b[1];
  out[0] = re, out[1] = im;
  return out;
}

float* UTL_COMPLEX_CONJ(const float* a, float* out) {
  out[0] = a[0], out[1] = -a[1];
  return out;
}

float* UTL_COMPLEX_MULT(const float* a, const float* b, float* out) {
  // The copies let out be an operand, and a product of two floats is exact in double.
  double ar = a[0], ai = a[1], br = b[0], bi = b[1];
  out[0] = static_cast<float>(ar * br - ai * bi);
  out[1] = static_cast<float>(ai * br + ar * bi);
  return out;
}

// Divides by scaling with the ratio of b's smaller part to its larger, so no sum of squares is
// formed. For (1 + 2i) / (3 + 4i) the second branch has r = 0.75 and den = 6.25, giving 0.44 +
// 0.08i. A zero b takes the first branch, where 0 / 0 makes both parts NaN.
float* UTL_COMPLEX_DIV(const float* a, const float* b, float* out) {
  double ar = a[0], ai = a[1], br = b[0], bi = b[1];
  double re, im;
  if (fabs(br) >= fabs(bi)) {
    // The ratio and denominator are rounded to float while the rest stays in double; widening them
    // would change low bits of results.
    float r = static_cast<float>(bi / br), den = static_cast<float>(br + bi * r);
    re = (ar + ai * r) / den;
    im = (ai - r * ar) / den;
  } else {
    float r = static_cast<float>(br / bi), den = static_cast<float>(bi + br * r);
    re = (ar * r + ai) / den;
    im = (ai * r - ar) / den;
  }
  out[0] = static_cast<float>(re), out[1] = static_cast<float>(im);
  return out;
}

float* UTL_COMPLEX_EXP(const float* a, float* out) {
  double m = exp(static_cast<double>(a[0])), t = a[1];
  out[0] = static_cast<float>(m * cos(t));
  out[1] = static_cast<float>(m * sin(t));
  return out;
}

float* UTL_COMPLEX_LOG(const float* a, float* out) {
  double re = a[0], im = a[1];
  float angle = angle_of(a[0], a[1]);
  // Squares are taken in double, so a part of 1e30 does not overflow. Zero gives minus infinity
  // here, with angle 0.
  out[0] = static_cast<float>(log(sqrt(re * re + im * im)));
  out[1] = angle;
  return out;
}

void utl_rect_to_polar(float* z, int n) {
  for (size_t i = 0, count = length(n); i < count; ++i) {
    double re = z[2 * i], im = z[2 * i + 1];
    // Must come before the modulus is stored, because it still reads the real part from z.
    z[2 * i + 1] = angle_of(z[2 * i], z[2 * i + 1]);
    z[2 * i] = static_cast<float>(sqrt(re * re + im * im));
  }
}

// Power form is the squared modulus and the angle: 3 + 4i becomes 25 and about 0.927.
void utl_rect_to_power(float* z, int n) {
  for (size_t i = 0, count = length(n); i < count; ++i) {
    double re = z[2 * i], im = z[2 * i + 1];
    z[2 * i + 1] = angle_of(z[2 * i], z[2 * i + 1]);
    z[2 * i] = static_cast<float>(re * re + im * im);
  }
}

void utl_rect_to_real(float* z, int n) {
  // Going upwards is safe for the data, as element 2i is read no later than it is overwritten.
  // With n = 3 the reals end in z[0] to z[2], and z[3] to z[5] keep old values.
  for (size_t i = 0, count = length(n); i < count; ++i) z[i] = z[2 * i];
}

void utl_polar_to_rect(float* z, int n) {
  for (size_t i = 0, count = length(n); i < count; ++i) {
    double r = z[2 * i], t = z[2 * i + 1];
    z[2 * i] = static_cast<float>(r * cos(t));
    z[2 * i + 1] = static_cast<float>(r * sin(t));
  }
}

// Both forms hold the same angle, so only the even elements change.
void utl_polar_to_power(float* z, int n) {
  for (size_t i = 0, count = length(n); i < count; ++i)
    z[2 * i] = static_cast<float>(static_cast<double>(z[2 * i]) * z[2 * i]);
}

void utl_polar_to_real(float* z, int n) {
  for (size_t i = 0, count = length(n); i < count; ++i) {
    double r = z[2 * i], t = z[2 * i + 1];
    z[i] = static_cast<float>(r * cos(t));
  }
}

void utl_power_to_rect(float* z, int n) {
  for (size_t i = 0, count = length(n); i < count; ++i) {
    // A negative power gives NaN in both parts.
    double r = sqrtf(z[2 * i]), t = z[2 * i + 1];
    z[2 * i] = static_cast<float>(r * cos(t));
    z[2 * i + 1] = static_cast<float>(r * sin(t));
  }
}

void utl_power_to_polar(float* z, int n) {
  for (size_t i = 0, count = length(n); i < count; ++i) z[2 * i] = sqrtf(z[2 * i]);
}

void utl_power_to_real(float* z, int n) {
  for (size_t i = 0, count = length(n); i < count; ++i) {
    double r = sqrtf(z[2 * i]), t = z[2 * i + 1];
    z[i] = static_cast<float>(r * cos(t));
  }
}

// From the last element down, so no real is overwritten before it is moved.
void utl_real_to_rect(float* z, int n) {
  for (size_t i = length(n); i-- > 0;) {
    float x = z[i];
    z[2 * i] = x;
    z[2 * i + 1] = 0;
  }
}

// The pair (x, 0) serves as polar form as it stands; a negative x stays a negative radius with
// angle 0, which still converts back to x.
void utl_real_to_polar(float* z, int n) { utl_real_to_rect(z, n); }

// Needs room for 2n floats and runs downwards to keep unread reals intact. The sign is lost: -3
// becomes (9, 0), which utl_power_to_real turns into 3.
void utl_real_to_power(float* z, int n) {
  for (size_t i = length(n); i-- > 0;) {
    float x = z[i];
    z[2 * i] = static_cast<float>(static_cast<double>(x) * x);
    z[2 * i + 1] = 0;
  }
}
