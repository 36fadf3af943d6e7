// Complex arithmetic and array conversions against closed forms.
#include "utl_complex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace {

using Cd = std::complex<double>;

// The tolerance is absolute up to magnitude 1 and relative above it. It scales with the whole
// number, not with each part: for 3-4i both parts may be off by 5 * 2e-7 = 1e-6, since
// cancellation in one part leaves an error in proportion to the operands.
void ExpectNear(const float* got, Cd want, double tolerance = 2e-7) {
  double scale = std::max(1.0, std::abs(want));
  EXPECT_NEAR(got[0], want.real(), tolerance * scale);
  EXPECT_NEAR(got[1], want.imag(), tolerance * scale);
}

TEST(Complex, ArithmeticMatchesClosedForms) {
  // No entry is zero, so every one can serve as the divisor. Some have the larger real part and
  // others the larger imaginary part, which is what selects the branch in Smith's method.
  const float values[][2] = {{1.5f, -2}, {0, 3}, {-4, 0.25f}, {2, 2}, {-0.5f, -7}, {1e-3f, 5e3f}};
  for (const auto& a : values)
    for (const auto& b : values) {
      Cd ca(a[0], a[1]), cb(b[0], b[1]);
      float out[2];
      // The result pointer is returned, which lets the calls below sit directly inside ExpectNear.
      EXPECT_EQ(UTL_COMPLEX_ADD(a, b, out), out);
      ExpectNear(out, ca + cb);
      ExpectNear(UTL_COMPLEX_SUB(a, b, out), ca - cb);
      ExpectNear(UTL_COMPLEX_MULT(a, b, out), ca * cb);
      ExpectNear(UTL_COMPLEX_DIV(a, b, out), ca / cb, 5e-7);  // both branches of Smith's method
    }
  float a[2] = {0.5f, -1.25f}, out[2];
  ExpectNear(UTL_COMPLEX_CONJ(a, out), Cd(0.5, 1.25));
  ExpectNear(UTL_COMPLEX_EXP(a, out), std::exp(Cd(0.5, -1.25)));
  ExpectNear(UTL_COMPLEX_LOG(a, out), std::log(Cd(0.5, -1.25)));
  const float minus[2] = {-2, 0};
  // A negative real with imaginary part +0 lies on the branch cut and takes the angle +pi.
  ExpectNear(UTL_COMPLEX_LOG(minus, out), Cd(std::log(2.0), M_PI));
  const float zero[2] = {0, 0}, negative_zero[2] = {-0.0f, 0};
  // Zero has to give angle 0 for either sign of its real part, although atan2(0, -0.0) would
  // return pi.
  for (const float* z : {zero, negative_zero}) {
    UTL_COMPLEX_LOG(z, out);
    EXPECT_EQ(out[0], -INFINITY);
    EXPECT_EQ(out[1], 0);
  }
}

TEST(Complex, ResultsMayOverwriteAnOperand) {
  float a[2] = {1, 2}, b[2] = {3, -1};
  // (1+2i)(3-i) = 5+5i. Storing the real part before working out the imaginary one would give
  // 5*(-1) + 2*3 = 1 instead of 5.
  UTL_COMPLEX_MULT(a, b, a);
  ExpectNear(a, Cd(5, 5));
  // Here the output replaces the divisor: (5+5i)/(3-i) = 1+2i.
  UTL_COMPLEX_DIV(a, b, b);
  ExpectNear(b, Cd(1, 2));
  UTL_COMPLEX_SUB(a, a, a);
  ExpectNear(a, Cd(0, 0));
  float c[2] = {1, 1};
  UTL_COMPLEX_EXP(c, c);
  ExpectNear(c, std::exp(Cd(1, 1)));
  // The log undoes the exp exactly because the imaginary part, 1, lies within -pi to pi.
  UTL_COMPLEX_LOG(c, c);
  ExpectNear(c, Cd(1, 1));
}

TEST(ComplexArrays, ConversionsBetweenForms) {
  std::vector<float> z = {0, 0, 0, 2, 3, -4, -1, 0};
  utl_rect_to_polar(z.data(), 4);
  const double polar[] = {0, 0, 2, M_PI / 2, 5, std::atan2(-4.0, 3.0), 1, M_PI};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(z[i], polar[i], 2e-7) << i;
  // Working on copies keeps z in polar form for the last conversion, and p in power form for
  // utl_power_to_rect.
  std::vector<float> p = z;
  utl_polar_to_power(p.data(), 4);
  // Power form squares the magnitude and keeps the angle, so 3-4i goes from 5 to 25.
  const double power[] = {0, 0, 4, M_PI / 2, 25, std::atan2(-4.0, 3.0), 1, M_PI};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(p[i], power[i], 2e-6) << i;
  std::vector<float> q = p;
  utl_power_to_polar(q.data(), 4);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(q[i], polar[i], 2e-7) << i;
  utl_power_to_rect(p.data(), 4);
  const double rect[] = {0, 0, 0, 2, 3, -4, -1, 0};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(p[i], rect[i], 1e-6) << i;
  std::vector<float> r = {0, 0, 0, 2, 3, -4, -1, 0};
  utl_rect_to_power(r.data(), 4);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(r[i], power[i], 2e-6) << i;
  utl_polar_to_rect(z.data(), 4);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(z[i], rect[i], 1e-6) << i;
}

TEST(ComplexArrays, RealFormsPackAndUnpack) {
  // The 9s are imaginary parts, which must be dropped as the reals move to the front.
  std::vector<float> z = {1, 9, -2, 9, 3, 9};
  utl_rect_to_real(z.data(), 3);
  EXPECT_EQ(z[0], 1);
  EXPECT_EQ(z[1], -2);
  EXPECT_EQ(z[2], 3);
  // Value i moves to slot 2i. Going upward, the zero written to slot 1 would destroy -2 before it
  // was read.
  utl_real_to_rect(z.data(), 3);  // from the last element down
  EXPECT_EQ(z, (std::vector<float>{1, 0, -2, 0, 3, 0}));
  utl_rect_to_real(z.data(), 3);
  utl_real_to_polar(z.data(), 3);
  // A negative real keeps its sign in the magnitude with angle 0, where utl_rect_to_polar would
  // give 2 and pi.
  EXPECT_EQ(z, (std::vector<float>{1, 0, -2, 0, 3, 0}));
  utl_rect_to_real(z.data(), 3);
  utl_real_to_power(z.data(), 3);
  EXPECT_EQ(z, (std::vector<float>{1, 0, 4, 0, 9, 0}));

  // The real part is magnitude times cosine: 2 cos(pi) = -2 and 3 cos(pi/3) = 1.5.
  std::vector<float> polar = {2, static_cast<float>(M_PI), 1, 0, 3, static_cast<float>(M_PI / 3)};
  utl_polar_to_real(polar.data(), 3);
  EXPECT_NEAR(polar[0], -2, 1e-6);
  EXPECT_NEAR(polar[1], 1, 1e-6);
  EXPECT_NEAR(polar[2], 1.5, 1e-6);
  // The square root comes first here: sqrt(4) cos(pi) = -2.
  std::vector<float> power = {4, static_cast<float>(M_PI), 9, 0};
  utl_power_to_real(power.data(), 2);
  EXPECT_NEAR(power[0], -2, 1e-6);
  EXPECT_NEAR(power[1], 3, 1e-6);

  // Counts below 1 change nothing.
  const std::vector<float> before = {1, 2, 3, 4};
  std::vector<float> w = before;
  for (void (*f)(float*, int) : {utl_rect_to_polar, utl_rect_to_power, utl_rect_to_real, utl_polar_to_rect,
                                  utl_polar_to_power, utl_polar_to_real, utl_power_to_rect, utl_power_to_polar,
                                  utl_power_to_real, utl_real_to_rect, utl_real_to_polar, utl_real_to_power}) {
    f(w.data(), 0);
    f(w.data(), -5);
    EXPECT_EQ(w, before);
  }
}

}  // namespace
