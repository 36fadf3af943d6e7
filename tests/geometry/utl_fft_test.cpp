// The FFT family against a direct DFT computed in long double.
#include "utl_fft.h"

#include "internal/utl_fft_internal.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

using Cld = std::complex<long double>;

std::vector<float> RandomComplex(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> z(2 * static_cast<size_t>(n));
  for (float& v : z) v = dist(gen);
  return z;
}

// Direct DFT in long double, X_k = sum_j x_j e^(sign 2 pi i jk / n), for the
// bins asked for (every bin up to 4096 points, a spread sample above).
struct Dft {
  int n;
  std::vector<long double> c, s;
  explicit Dft(int n_) : n(n_), c(n_), s(n_) {
    const long double pi = 3.141592653589793238462643383279502884L;
    for (int k = 0; k < n; ++k) c[k] = cosl(2 * pi * k / n), s[k] = sinl(2 * pi * k / n);
  }
  Cld Bin(const std::vector<float>& z, int k, int sign) const {
    long double re = 0, im = 0;
    for (int j = 0; j < n; ++j) {
      size_t t = (static_cast<size_t>(j) * k) % n;
      long double wr = c[t], wi = sign * s[t], xr = z[2 * j], xi = z[2 * j + 1];
      re += xr * wr - xi * wi;
      im += xr * wi + xi * wr;
    }
    return {re, im};
  }
};

std::vector<int> BinsToCheck(int n) {
  std::vector<int> bins;
  if (n <= 4096) {
    for (int k = 0; k < n; ++k) bins.push_back(k);
  } else {
    std::mt19937 gen(n);
    for (int k = 0; k < 16; ++k) bins.push_back(k), bins.push_back(n - 1 - k), bins.push_back(n / 2 - 8 + k);
    for (int i = 0; i < 200; ++i) bins.push_back(static_cast<int>(gen() % n));
  }
  return bins;
}

long double Norm(const std::vector<float>& z) {
  long double s = 0;
  for (float v : z) s += static_cast<long double>(v) * v;
  return sqrtl(s);
}

// The bound: the largest error of any bin, relative to the input's L2 norm (the
// RMS size of a bin of the exact transform, by Parseval), is at most one float
// epsilon (6e-8) per stage, log2 n stages. Measured: at most 3.5e-8 per stage.
constexpr double kBoundPerStage = 6e-8;

long double WorstError(const std::vector<float>& input, const std::vector<float>& got, int n, int sign,
                       long double scale) {
  Dft dft(n);
  long double worst = 0, norm = Norm(input);
  for (int k : BinsToCheck(n)) {
    Cld want = dft.Bin(input, k, sign) * scale;
    Cld have(got[2 * k], got[2 * k + 1]);
    worst = std::max(worst, std::abs(have - want) / (norm * scale));
  }
  return worst;
}

TEST(Fft, ForwardAndInverseMatchTheDirectTransformForEveryPowerOfTwo) {
  for (int m = 1; m <= 16; ++m) {
    const int n = 1 << m;
    SCOPED_TRACE(n);
    const std::vector<float> x = RandomComplex(n, 100 + m);
    std::vector<float> z = x;
    ASSERT_EQ(UTL_FFT(z.data(), n), z.data());
    EXPECT_LE(WorstError(x, z, n, -1, 1), kBoundPerStage * m);

    std::vector<float> w = x;
    ASSERT_EQ(UTL_FFT_INV(w.data(), n), w.data());
    EXPECT_LE(WorstError(x, w, n, +1, 1.0L / n), kBoundPerStage * m);

    // And back again to the input.
    ASSERT_EQ(UTL_FFT_INV(z.data(), n), z.data());
    double worst = 0;
    for (size_t i = 0; i < x.size(); ++i) worst = std::max(worst, std::fabs(static_cast<double>(z[i]) - x[i]));
    EXPECT_LE(worst, 4e-7 * m);
  }
}

// The transform in its plainest form: bit reversal by the counter, then per
// stage the butterflies of twiddle 1 and, j by j, those of w^j, the powers
// accumulated in double from the 15-digit table. The library's blocked and
// vector paths must give these results bit for bit.
void PlainFft(float* z, int n) {
  static const double w[18][2] = {{1, 0},
                                  {-1, 0},
                                  {0, -1},
                                  {0.707106781186548, -0.707106781186547},
                                  {0.923879532511287, -0.38268343236509},
                                  {0.98078528040323, -0.195090322016128},
                                  {0.995184726672197, -0.0980171403295606},
                                  {0.998795456205172, -0.049067674327418},
                                  {0.999698818696204, -0.0245412285229123},
                                  {0.999924701839145, -0.0122715382857199},
                                  {0.999981175282601, -0.00613588464915448},
                                  {0.999995293809576, -0.00306795676296598},
                                  {0.999998823451702, -0.00153398018628477},
                                  {0.999999705862882, -0.000766990318742704},
                                  {0.999999926465718, -0.000383495187571396},
                                  {0.999999981616429, -0.000191747597310703},
                                  {0.999999995404107, -9.58737990959773e-05},
                                  {0.999999998851027, -4.79368996030669e-05}};
  int m = 0;
  while ((1 << m) < n) ++m;
  for (int i = 0, j = 0; i < n - 1; ++i) {
    if (i < j) std::swap(z[2 * i], z[2 * j]), std::swap(z[2 * i + 1], z[2 * j + 1]);
    int k = n / 2;
    while (k >= 1 && k <= j) j -= k, k /= 2;
    j += k;
  }
  for (int l = 1; l <= m; ++l) {
    const int span = 1 << l, h = span / 2;
    for (int i = 0; i < n; i += span) {
      float tr = z[2 * (i + h)], ti = z[2 * (i + h) + 1];
      z[2 * (i + h)] = z[2 * i] - tr, z[2 * (i + h) + 1] = z[2 * i + 1] - ti;
      z[2 * i] += tr, z[2 * i + 1] += ti;
    }
    double ur = w[l][0], ui = w[l][1];
    for (int j = 1; j < h; ++j) {
      for (int i = j; i < n; i += span) {
        double xr = z[2 * (i + h)], xi = z[2 * (i + h) + 1], ar = z[2 * i], ai = z[2 * i + 1];
        double tr = ur * xr - ui * xi, ti = ur * xi + ui * xr;
        z[2 * (i + h)] = float(ar - tr), z[2 * (i + h) + 1] = float(ai - ti);
        z[2 * i] = float(ar + tr), z[2 * i + 1] = float(ai + ti);
      }
      double t = ur * w[l][0] - ui * w[l][1];
      ui = ur * w[l][1] + ui * w[l][0];
      ur = t;
    }
  }
}

// Each vector level the machine offers: the bit-exact cases run through each.
class FftLevels : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    previous_ = vx::geom::set_fft_level(GetParam());
    if (vx::geom::set_fft_level(GetParam()) != GetParam()) GTEST_SKIP() << "this processor lacks the level";
  }
  void TearDown() override { vx::geom::set_fft_level(previous_); }
  int previous_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Levels, FftLevels, ::testing::Values(1, 2, 3), [](const ::testing::TestParamInfo<int>& info) {
  return info.param == 1 ? "Sse2" : info.param == 2 ? "Avx2" : "Avx512";
});

TEST(Fft, LevelsTheProcessorLacksAreRefused) {
  const int level = vx::geom::set_fft_level(0);
  EXPECT_EQ(vx::geom::set_fft_level(4), level);
  EXPECT_EQ(vx::geom::set_fft_level(-1), level);
  EXPECT_EQ(vx::geom::set_fft_level(level), level);
#if defined(__x86_64__)
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2");
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  EXPECT_EQ(level, avx512 ? 3 : avx2 ? 2 : 1);  // the widest the processor has is the default
  if (!avx512) {
    EXPECT_EQ(vx::geom::set_fft_level(3), level);
    EXPECT_EQ(vx::geom::set_fft_level(level), level);
  }
#else
  EXPECT_EQ(level, 0);
#endif
}

TEST_P(FftLevels, GivesThePlainFormsResultsBitForBit) {
  for (int m = 0; m <= 17; ++m) {
    const int n = 1 << m;
    SCOPED_TRACE(n);
    std::vector<float> want = RandomComplex(n, 500 + m), got = want;
    PlainFft(want.data(), n);
    UTL_FFT(got.data(), n);
    ASSERT_EQ(memcmp(want.data(), got.data(), sizeof(float) * want.size()), 0);
    // Signed zeros and infinities go through the same operations too; a NaN
    // must come out where the plain form makes one (its sign and payload
    // follow the operand order of the processor's instructions, not the
    // transform).
    std::mt19937 gen(900 + m);
    const float special[] = {0.0f, -0.0f, 0.0f, -0.0f, 1.0f, -2.0f, INFINITY, NAN};
    for (float& v : want) v = special[gen() % (m < 6 ? 6 : 8)];
    got = want;
    PlainFft(want.data(), n);
    UTL_FFT(got.data(), n);
    for (size_t i = 0; i < want.size(); ++i) {
      if (std::isnan(want[i]) && std::isnan(got[i])) continue;
      ASSERT_EQ(memcmp(&want[i], &got[i], sizeof(float)), 0) << i << ": " << want[i] << " " << got[i];
    }
  }
}

// The transforms keep no shared state a caller could see: threads that start
// at once on a fresh process (while the kept twiddle tables are being made)
// all get the plain form's results.
TEST_P(FftLevels, ConcurrentTransformsAgree) {
  for (int n : {4096, 65536}) {
    SCOPED_TRACE(n);
    const std::vector<float> x = RandomComplex(n, 77);
    std::vector<float> want = x;
    PlainFft(want.data(), n);
    std::vector<std::vector<float>> got(8, x);
    std::vector<std::thread> threads;
    for (auto& z : got) threads.emplace_back([&z, n] { UTL_FFT(z.data(), n); });
    for (auto& t : threads) t.join();
    for (const auto& z : got) EXPECT_EQ(memcmp(z.data(), want.data(), sizeof(float) * want.size()), 0);
  }
}

TEST(Fft, SmallTransformsGiveTheirExactValues) {
  float impulse0[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  UTL_FFT(impulse0, 4);
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(impulse0[2 * k], 1);
    EXPECT_FLOAT_EQ(impulse0[2 * k + 1], 0);
  }
  float impulse1[8] = {0, 0, 1, 0, 0, 0, 0, 0};
  UTL_FFT(impulse1, 4);
  const float want[8] = {1, 0, 0, -1, -1, 0, 0, 1};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(impulse1[i], want[i], 1e-7) << i;
  float two[4] = {3, 1, 5, -2};
  UTL_FFT(two, 2);
  EXPECT_FLOAT_EQ(two[0], 8);
  EXPECT_FLOAT_EQ(two[1], -1);
  EXPECT_FLOAT_EQ(two[2], -2);
  EXPECT_FLOAT_EQ(two[3], 3);
}

TEST(Fft, LengthsThatAreNotPowersOfTwoAreRefusedAndLeaveTheDataAlone) {
  for (int n : {3, 5, 6, 12, 100, 1000, 65535, -1, -2, -8, INT_MIN}) {
    SCOPED_TRACE(n);
    const std::vector<float> x = RandomComplex(16, 7);
    std::vector<float> z = x;
    EXPECT_EQ(UTL_FFT(z.data(), n), nullptr);
    EXPECT_EQ(z, x);
    EXPECT_EQ(UTL_FFT_INV(z.data(), n), nullptr);
    EXPECT_EQ(z, x);  // the imaginary parts are not left negated
    if (n > 0 && n <= 16) {
      EXPECT_EQ(UTL_FFT_REORDER(z.data(), n, 3), n <= 2 ? n : n / 2);
      EXPECT_EQ(z, x);
    }
  }
  // 0 and 1 succeed and change nothing.
  for (int n : {0, 1}) {
    const std::vector<float> x = RandomComplex(1, 9);
    std::vector<float> z = x;
    EXPECT_EQ(UTL_FFT(z.data(), n), z.data());
    EXPECT_EQ(z, x);
    EXPECT_EQ(UTL_FFT_INV(z.data(), n), z.data());
    EXPECT_EQ(z, x);
  }
}

TEST(Fft, ReorderIsTheBitReversalPermutation) {
  for (int m = 0; m <= 12; ++m) {
    const int n = 1 << m;
    SCOPED_TRACE(n);
    std::vector<float> z(2 * n);
    for (int i = 0; i < n; ++i) z[2 * i] = static_cast<float>(i), z[2 * i + 1] = static_cast<float>(-i);
    EXPECT_EQ(UTL_FFT_REORDER(z.data(), n, m), n <= 2 ? n : n / 2);
    for (int i = 0; i < n; ++i) {
      int r = 0;
      for (int b = 0; b < m; ++b)
        if (i & (1 << b)) r |= 1 << (m - 1 - b);
      ASSERT_EQ(z[2 * i], static_cast<float>(r)) << i;
      ASSERT_EQ(z[2 * i + 1], static_cast<float>(-r)) << i;
    }
  }
}

TEST(Fft, RealTransformEqualsTheComplexOneFromTwoPointsUp) {
  for (int m = 1; m <= 16; ++m) {
    const int n = 1 << m;
    SCOPED_TRACE(n);
    std::vector<float> reals = RandomComplex(n, 300 + m);
    std::vector<float> complex(2 * n), real(2 * n, 12345.0f);
    for (int i = 0; i < n; ++i) complex[2 * i] = real[i] = reals[i];
    const std::vector<float> as_complex = complex;
    ASSERT_EQ(UTL_FFT_REAL(real.data(), n), real.data());
    ASSERT_EQ(UTL_FFT(complex.data(), n), complex.data());
    // m - 1 complex stages and the unpacking pass.
    EXPECT_LE(WorstError(as_complex, real, n, -1, 1), kBoundPerStage * (m + 1));
    long double scale = Norm(as_complex);
    double worst = 0;
    for (int i = 0; i < 2 * n; ++i)
      worst = std::max(worst, std::fabs(static_cast<double>(real[i]) - complex[i]) / static_cast<double>(scale));
    EXPECT_LE(worst, 2 * kBoundPerStage * (m + 1));
    EXPECT_EQ(real[1], 0.0f);  // X_0 and X_n/2 are real
    EXPECT_EQ(real[n + 1], 0.0f);
  }
  // The smallest sizes exactly: n = 2 gives (x0 + x1, 0), (x0 - x1, 0).
  float two[4] = {3, 5, 99, 99};
  ASSERT_EQ(UTL_FFT_REAL(two, 2), two);
  EXPECT_EQ(two[0], 8);
  EXPECT_EQ(two[1], 0);
  EXPECT_EQ(two[2], -2);
  EXPECT_EQ(two[3], 0);
  float one[2] = {4, 99};
  ASSERT_EQ(UTL_FFT_REAL(one, 1), one);
  EXPECT_EQ(one[0], 4);
  EXPECT_EQ(one[1], 0);
  float four[8] = {1, 2, 3, 4, 99, 99, 99, 99};
  ASSERT_EQ(UTL_FFT_REAL(four, 4), four);
  const float want[8] = {10, 0, -2, 2, -2, 0, -2, -2};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(four[i], want[i], 1e-6) << i;
}

TEST(Fft, RealTransformRefusesLengthsWithoutAPowerOfTwoHalf) {
  for (int n : {3, 5, 6, 7, 12, 24, -2, -4}) {
    SCOPED_TRACE(n);
    std::vector<float> z = RandomComplex(32, 3);
    const std::vector<float> x = z;
    EXPECT_EQ(UTL_FFT_REAL(z.data(), n), nullptr);
    EXPECT_EQ(z, x);
  }
  float none[2] = {1, 2};
  EXPECT_EQ(UTL_FFT_REAL(none, 0), none);
  EXPECT_EQ(none[0], 1);
  EXPECT_EQ(none[1], 2);
}

}  // namespace
