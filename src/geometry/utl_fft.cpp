// Radix-2 decimation-in-time FFT of single-precision complex data, its inverse,
// the bit-reversal permutation and the real transform by half-length packing.
#include "utl_fft.h"

#include "internal/utl_fft_internal.hpp"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace vx::geom {
namespace {

// w = e^(-2 pi i / 2^l) for stages l = 1 .. 30, to 15 significant digits.
constexpr double kTwiddle[31][2] = {
    {1, 0},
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
    {0.999999998851027, -4.79368996030669e-05},
    {0.999999999712757, -2.39684498084182e-05},
    {0.999999999928189, -1.19842249050697e-05},
    {0.999999999982047, -5.99211245264243e-06},
    {0.999999999995512, -2.99605622633466e-06},
    {0.999999999998878, -1.49802811316901e-06},
    {0.999999999999719, -7.49014056584716e-07},
    {0.99999999999993, -3.74507028292384e-07},
    {0.999999999999982, -1.87253514146195e-07},
    {0.999999999999996, -9.36267570730981e-08},
    {0.999999999999999, -4.68133785365491e-08},
    {1, -2.34066892682746e-08},
    {1, -1.17033446341373e-08},
    {1, -5.85167231706864e-09},
};

// log2 n for a power of two n >= 1, else -1. Decided on the integer, so no
// logarithm of 0 or of a negative length is ever taken.
int log2_exact(int n) {
  if (n < 1 || (n & (n - 1)) != 0) return -1;
  int m = 0;
  while ((1 << m) < n) ++m;
  return m;
}

void reorder(float* z, int n) {
  // j is i with its bits reversed, advanced by the carry-down counter.
  for (int i = 0, j = 0; i < n - 1; ++i) {
    if (i < j) {
      float re = z[2 * i], im = z[2 * i + 1];
      z[2 * i] = z[2 * j], z[2 * i + 1] = z[2 * j + 1];
      z[2 * j] = re, z[2 * j + 1] = im;
    }
    int k = n / 2;
    while (k >= 1 && k <= j) {
      j -= k;
      k /= 2;
    }
    j += k;
  }
}

// The exchanges of the bit-reversal permutation for lengths up to
// 2^kCachedReversals, made once per process by the same counter and kept as
// packed pairs (i | j << 16, i < j): the counter's inner loop runs a varying
// number of times, which the processor cannot predict, and for small
// transforms that costs a quarter of the time. Length 2^m keeps its fewer
// than 2^(m-1) pairs from g_pairs[2^(m-1) - 1]. States as for the twiddle powers
// below: 0 (not made) -> 1 (being made) -> 2 (ready).
constexpr int kCachedReversals = 16;
uint32_t g_pairs[1 << kCachedReversals];
int g_pair_count[kCachedReversals + 1];
std::atomic<int> g_pair_state[kCachedReversals + 1];

const uint32_t* cached_pairs(int m, int* count) {
  if (m < 1 || m > kCachedReversals) return nullptr;
  uint32_t* pairs = g_pairs + (1 << (m - 1)) - 1;
  int state = g_pair_state[m].load(std::memory_order_acquire);
  if (state == 0 && g_pair_state[m].compare_exchange_strong(state, 1, std::memory_order_acquire)) {
    const int n = 1 << m;
    int c = 0;
    for (int i = 0, j = 0; i < n - 1; ++i) {
      if (i < j) pairs[c++] = static_cast<uint32_t>(i) | static_cast<uint32_t>(j) << 16;
      int k = n / 2;
      while (k >= 1 && k <= j) {
        j -= k;
        k /= 2;
      }
      j += k;
    }
    g_pair_count[m] = c;
    g_pair_state[m].store(2, std::memory_order_release);
    state = 2;
  }
  if (state != 2) return nullptr;
  *count = g_pair_count[m];
  return pairs;
}

void reorder_fast(float* z, int n, int m) {
  int count = 0;
  const uint32_t* pairs = cached_pairs(m, &count);
  if (!pairs) {
    reorder(z, n);
    return;
  }
  for (int k = 0; k < count; ++k) {
    const uint32_t i = pairs[k] & 0xFFFF, j = pairs[k] >> 16;
    uint64_t a, b;  // one complex value, moved as its 8 bytes
    std::memcpy(&a, z + 2 * i, 8);
    std::memcpy(&b, z + 2 * j, 8);
    std::memcpy(z + 2 * i, &b, 8);
    std::memcpy(z + 2 * j, &a, 8);
  }
}

// The butterflies with twiddle w: t = w x b in double, then b = a - t and
// a = a + t, stored as floats. Twiddles come as pairs per butterfly, (wr, wr)
// and (-wi, wi), so that t = (wr, wr) (xr, xi) + (-wi, wi) (xi, xr) =
// (wr xr - wi xi, wr xi + wi xr): the operations of the plain form, in vectors.
inline void butterfly(float* a, float* b, const double* wr2, const double* wi2) {
#if defined(__SSE2__)
  // Two floats move through the 64-bit integer forms, whose pointer type may
  // alias the float data.
  __m128d x = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b))));
  __m128d swapped = _mm_shuffle_pd(x, x, 1);
  __m128d t = _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(wr2), x), _mm_mul_pd(_mm_loadu_pd(wi2), swapped));
  __m128d y = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a))));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(b), _mm_castps_si128(_mm_cvtpd_ps(_mm_sub_pd(y, t))));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(a), _mm_castps_si128(_mm_cvtpd_ps(_mm_add_pd(y, t))));
#else
  double xr = b[0], xi = b[1];
  double tr = wr2[0] * xr + wi2[0] * xi;
  double ti = wr2[1] * xi + wi2[1] * xr;
  double ar = a[0], ai = a[1];
  b[0] = static_cast<float>(ar - tr), b[1] = static_cast<float>(ai - ti);
  a[0] = static_cast<float>(ar + tr), a[1] = static_cast<float>(ai + ti);
#endif
}

void butterflies(float* a, float* b, const double* wr2, const double* wi2, int count) {
  for (int k = 0; k < count; ++k) butterfly(a + 2 * k, b + 2 * k, wr2 + 2 * k, wi2 + 2 * k);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Two butterflies per step in 256-bit vectors; the same operations, so the
// same results, as the form above.
__attribute__((target("avx2"))) void butterflies_avx2(float* a, float* b, const double* wr2, const double* wi2,
                                                      int count) {
  int k = 0;
  for (; k + 2 <= count; k += 2) {
    __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(b + 2 * k));
    __m256d swapped = _mm256_permute_pd(x, 0x5);
    __m256d t = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(wr2 + 2 * k), x),
                              _mm256_mul_pd(_mm256_loadu_pd(wi2 + 2 * k), swapped));
    __m256d y = _mm256_cvtps_pd(_mm_loadu_ps(a + 2 * k));
    _mm_storeu_ps(b + 2 * k, _mm256_cvtpd_ps(_mm256_sub_pd(y, t)));
    _mm_storeu_ps(a + 2 * k, _mm256_cvtpd_ps(_mm256_add_pd(y, t)));
  }
  for (; k < count; ++k) butterfly(a + 2 * k, b + 2 * k, wr2 + 2 * k, wi2 + 2 * k);
}

// The widest vector level the processor and the operating system's saving of
// its registers allow: 3 with AVX-512 (foundation and DQ), 2 with AVX2, else 1.
int detect_level() {
  unsigned a = 0, b = 0, c = 0, d = 0, lo, hi;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return 1;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 6) != 6 || !__get_cpuid_count(7, 0, &a, &b, &c, &d) || !(b & bit_AVX2)) return 1;
  return (lo & 0xE6) == 0xE6 && (b & bit_AVX512F) && (b & bit_AVX512DQ) ? 3 : 2;
}

// 0 until the first transform asks the processor; then the level in use.
std::atomic<int> g_level{0};
std::atomic<int> g_detected{0};

int detected_level() {
  int level = g_detected.load(std::memory_order_relaxed);
  if (level == 0) g_detected.store(level = detect_level(), std::memory_order_relaxed);
  return level;
}

int fft_level() {
  int level = g_level.load(std::memory_order_relaxed);
  if (__builtin_expect(level == 0, 0)) g_level.store(level = detected_level(), std::memory_order_relaxed);
  return level;
}
#endif

// The first stage: every butterfly has twiddle 1, on neighbouring values.
void first_stage(float* z, int n) {
  for (int i = 0; i < n; i += 2) {
    float* a = z + 2 * i;
    float tr = a[2], ti = a[3];
    a[2] = a[0] - tr, a[3] = a[1] - ti;
    a[0] = a[0] + tr, a[1] = a[1] + ti;
  }
}

// The first two stages at once on each group of four values: the first has
// twiddle 1 only, the second 1 and (0, -1); the values pass between the two
// as floats, exactly as when stored.
void first_two_stages(float* z, int n) {
  const double wr2[2] = {kTwiddle[2][0], kTwiddle[2][0]}, wi2[2] = {-kTwiddle[2][1], kTwiddle[2][1]};
  for (int i = 0; i < n; i += 4) {
    float* x = z + 2 * i;
    for (int p = 0; p < 8; p += 4) {
      float tr = x[p + 2], ti = x[p + 3];
      x[p + 2] = x[p] - tr, x[p + 3] = x[p + 1] - ti;
      x[p] = x[p] + tr, x[p + 1] = x[p + 1] + ti;
    }
    float tr = x[4], ti = x[5];
    x[4] = x[0] - tr, x[5] = x[1] - ti;
    x[0] = x[0] + tr, x[1] = x[1] + ti;
    butterfly(x + 2, x + 6, wr2, wi2);
  }
}

// The first three stages at once on each group of eight values, the third
// with its twiddles 1, w, w^2, w^3 accumulated as in the general stage.
void first_three_stages(float* z, int n) {
  const double sr = kTwiddle[3][0], si = kTwiddle[3][1];
  double wr2[6], wi2[6], ur = sr, ui = si;
  for (int k = 0; k < 3; ++k) {
    wr2[2 * k] = wr2[2 * k + 1] = ur;
    wi2[2 * k] = -ui, wi2[2 * k + 1] = ui;
    double t = ur * sr - ui * si;
    ui = ur * si + ui * sr;
    ur = t;
  }
  for (int i = 0; i < n; i += 8) {
    float* x = z + 2 * i;
    first_two_stages(x, 8);
    float tr = x[8], ti = x[9];
    x[8] = x[0] - tr, x[9] = x[1] - ti;
    x[0] = x[0] + tr, x[1] = x[1] + ti;
    butterflies(x + 2, x + 10, wr2, wi2, 3);
  }
}

// The butterflies of one stage. The twiddle powers w^j are accumulated in
// double, j = 1, 2, ... as one chain; they are made a block at a time and
// applied to every group of the stage, which gives each butterfly the same
// operands as going through j in order while touching memory sequentially.
// The twiddle powers w^j of stages up to kCachedStages, made once per process
// by the same accumulation chain and kept: the chain is serial, and for small
// transforms it costs as much as the butterflies. Stage l keeps its powers
// j = 1 .. h - 1 at g_powers[h + j]. A stage's state goes 0 (not made) -> 1
// (being made) -> 2 (ready); a call that finds it being made by another thread
// makes its own powers, so the transforms stay free of shared mutable state
// until a table is complete.
constexpr int kCachedStages = 16;
struct Power {
  double r, i;
};
Power g_powers[1 << kCachedStages];
std::atomic<int> g_power_state[kCachedStages + 1];

// w^1 .. w^count of stage l, continuing the chain from (ur, ui) = w^j0.
void make_powers(int l, double& ur, double& ui, Power* out, int count) {
  const double sr = kTwiddle[l][0], si = kTwiddle[l][1];
  for (int k = 0; k < count; ++k) {
    out[k] = {ur, ui};
    double t = ur * sr - ui * si;
    ui = ur * si + ui * sr;
    ur = t;
  }
}

const Power* cached_powers(int l) {
  if (l > kCachedStages) return nullptr;
  const int h = 1 << (l - 1);
  int state = g_power_state[l].load(std::memory_order_acquire);
  if (state == 2) return g_powers + h;
  if (state == 0 && g_power_state[l].compare_exchange_strong(state, 1, std::memory_order_acquire)) {
    double ur = kTwiddle[l][0], ui = kTwiddle[l][1];
    make_powers(l, ur, ui, g_powers + h + 1, h - 1);
    g_power_state[l].store(2, std::memory_order_release);
    return g_powers + h;
  }
  return nullptr;
}

#if defined(__x86_64__) && defined(__GNUC__)
// A whole stage from the kept powers, group by group, two butterflies (j, j + 1)
// per step in 256-bit vectors. The powers come as stored, (wr, wi) pairs, and
// t = (wr xr - wi xi, wr xi + wi xr) is formed by one subtracting and one adding
// lane, the plain form's operations. j = 0 has twiddle 1: its t is b itself,
// chosen by a blend, and a +- t in double rounded to float is the float sum.
__attribute__((target("avx2"))) void stage_avx2(float* z, int n, int l, const Power* w) {
  const int span = 1 << l, h = span / 2;
  const double* wd = reinterpret_cast<const double*>(w);  // w[j] at wd[2j], wd[2j + 1]
  for (int i = 0; i < n; i += span) {
    float* a = z + 2 * i;
    float* b = a + 2 * h;
    for (int j = 0; j < h; j += 2) {
      __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(b + 2 * j));
      __m256d y = _mm256_cvtps_pd(_mm_loadu_ps(a + 2 * j));
      __m256d t;
      if (j == 0) {
        // Only the lanes of w^1 are read; those of w^0 are replaced by b.
        __m256d pw = _mm256_castpd128_pd256(_mm_loadu_pd(wd + 2));
        pw = _mm256_permute2f128_pd(pw, pw, 0x08);  // (0, 0, wr1, wi1)
        __m256d wr = _mm256_movedup_pd(pw), wi = _mm256_permute_pd(pw, 0xF);
        t = _mm256_addsub_pd(_mm256_mul_pd(wr, x), _mm256_mul_pd(wi, _mm256_permute_pd(x, 0x5)));
        t = _mm256_blend_pd(t, x, 0x3);
      } else {
        __m256d pw = _mm256_loadu_pd(wd + 2 * j);
        __m256d wr = _mm256_movedup_pd(pw), wi = _mm256_permute_pd(pw, 0xF);
        t = _mm256_addsub_pd(_mm256_mul_pd(wr, x), _mm256_mul_pd(wi, _mm256_permute_pd(x, 0x5)));
      }
      _mm_storeu_ps(b + 2 * j, _mm256_cvtpd_ps(_mm256_sub_pd(y, t)));
      _mm_storeu_ps(a + 2 * j, _mm256_cvtpd_ps(_mm256_add_pd(y, t)));
    }
  }
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// Stages 1 to 3 on each group of eight values held in registers: the same
// butterflies as first_three_stages, without the narrow stores and wide
// reloads between stages that the processor cannot forward.
// t = w x for the two values of x, (wr, wi) per value in wr, wi as (w0, w0, w1, w1).
__attribute__((target("avx2"))) inline __m256d twiddled(__m256d x, __m256d wr, __m256d wi) {
  return _mm256_addsub_pd(_mm256_mul_pd(wr, x), _mm256_mul_pd(wi, _mm256_permute_pd(x, 0x5)));
}

__attribute__((target("avx2"))) void first_three_stages_avx2(float* z, int n) {
  const double sr = kTwiddle[3][0], si = kTwiddle[3][1];
  double w1r = sr, w1i = si;
  double w2r = w1r * sr - w1i * si, w2i = w1r * si + w1i * sr;
  double w3r = w2r * sr - w2i * si, w3i = w2r * si + w2i * sr;
  // Stage 2's twiddle (0, -1): its products and their difference or sum are
  // exact (a zero or a NaN, and a value negated), so in float they are what
  // they are in double; stages 1 and 2 are then float additions throughout.
  const __m256 q_r = _mm256_set1_ps(static_cast<float>(kTwiddle[2][0]));
  const __m256 q_i = _mm256_set1_ps(static_cast<float>(kTwiddle[2][1]));
  const __m256d e_r = _mm256_set_pd(w2r, w2r, 0, 0), e_i = _mm256_set_pd(w2i, w2i, 0, 0);  // (1 unused, w^2)
  const __m256d f_r = _mm256_set_pd(w3r, w3r, w1r, w1r), f_i = _mm256_set_pd(w3i, w3i, w1i, w1i);
  for (int g = 0; g < n; g += 8) {
    float* x = z + 2 * g;
    // Complex values as 64-bit lanes: A = (0, 1, 2, 3), B = (4, 5, 6, 7).
    const __m256d a = _mm256_castps_pd(_mm256_loadu_ps(x)), b = _mm256_castps_pd(_mm256_loadu_ps(x + 8));
    // Stage 1: (0, 1), (2, 3), (4, 5), (6, 7), twiddle 1.
    const __m256 even = _mm256_castpd_ps(_mm256_unpacklo_pd(a, b));  // (0, 4, 2, 6)
    const __m256 odd = _mm256_castpd_ps(_mm256_unpackhi_pd(a, b));   // (1, 5, 3, 7)
    const __m256d s = _mm256_castps_pd(_mm256_add_ps(even, odd));    // v (0, 4, 2, 6)
    const __m256d d = _mm256_castps_pd(_mm256_sub_ps(even, odd));    // v (1, 5, 3, 7)
    // Stage 2: (0, 2) and (4, 6) twiddle 1, (1, 3) and (5, 7) twiddle (0, -1).
    const __m256 lo = _mm256_castpd_ps(_mm256_permute2f128_pd(s, d, 0x20));  // (0, 4, 1, 5)
    const __m256 hi = _mm256_castpd_ps(_mm256_permute2f128_pd(s, d, 0x31));  // (2, 6, 3, 7)
    __m256 t = _mm256_addsub_ps(_mm256_mul_ps(q_r, hi), _mm256_mul_ps(q_i, _mm256_permute_ps(hi, 0xB1)));
    t = _mm256_blend_ps(t, hi, 0x0F);
    const __m256d p = _mm256_castps_pd(_mm256_add_ps(lo, t));  // u (0, 4, 1, 5)
    const __m256d q = _mm256_castps_pd(_mm256_sub_ps(lo, t));  // u (2, 6, 3, 7)
    // Stage 3 in double: (0, 4) twiddle 1, (1, 5) w, (2, 6) w^2, (3, 7) w^3.
    const __m256 top = _mm256_castpd_ps(_mm256_unpacklo_pd(p, q));     // (0, 2, 1, 3)
    const __m256 bottom = _mm256_castpd_ps(_mm256_unpackhi_pd(p, q));  // (4, 6, 5, 7)
    const __m256d y0 = _mm256_cvtps_pd(_mm256_castps256_ps128(top));      // (0, 2)
    const __m256d y1 = _mm256_cvtps_pd(_mm256_extractf128_ps(top, 1));    // (1, 3)
    const __m256d x0 = _mm256_cvtps_pd(_mm256_castps256_ps128(bottom));   // (4, 6)
    const __m256d x1 = _mm256_cvtps_pd(_mm256_extractf128_ps(bottom, 1)); // (5, 7)
    const __m256d t0 = _mm256_blend_pd(twiddled(x0, e_r, e_i), x0, 0x3), t1 = twiddled(x1, f_r, f_i);
    const __m128d r0 = _mm_castps_pd(_mm256_cvtpd_ps(_mm256_add_pd(y0, t0)));  // (0, 2)
    const __m128d r1 = _mm_castps_pd(_mm256_cvtpd_ps(_mm256_add_pd(y1, t1)));  // (1, 3)
    const __m128d r2 = _mm_castps_pd(_mm256_cvtpd_ps(_mm256_sub_pd(y0, t0)));  // (4, 6)
    const __m128d r3 = _mm_castps_pd(_mm256_cvtpd_ps(_mm256_sub_pd(y1, t1)));  // (5, 7)
    _mm_storeu_ps(x, _mm_castpd_ps(_mm_unpacklo_pd(r0, r1)));
    _mm_storeu_ps(x + 4, _mm_castpd_ps(_mm_unpackhi_pd(r0, r1)));
    _mm_storeu_ps(x + 8, _mm_castpd_ps(_mm_unpacklo_pd(r2, r3)));
    _mm_storeu_ps(x + 12, _mm_castpd_ps(_mm_unpackhi_pd(r2, r3)));
  }
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// stage_avx2 four butterflies at a time. There is no alternating add and
// subtract: the product that is subtracted has its sign flipped first (exactly,
// as p - q = p + (-q)), then the two are added.
// (GCC 12's own intrinsics trip its uninitialised-value warning here.)
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx512f,avx512dq"))) void stage_avx512(float* z, int n, int l, const Power* w) {
  const int span = 1 << l, h = span / 2;
  const double* wd = reinterpret_cast<const double*>(w);
  const __m512d flip_re = _mm512_castsi512_pd(
      _mm512_set_epi64(0, INT64_MIN, 0, INT64_MIN, 0, INT64_MIN, 0, INT64_MIN));
  // w^0 is never read: its lanes come from a zeroed load and are replaced by b.
  const __m512d first_w = _mm512_maskz_loadu_pd(0xFC, wd);
  for (int i = 0; i < n; i += span) {
    float* a = z + 2 * i;
    float* b = a + 2 * h;
    for (int j = 0; j < h; j += 4) {
      const __m512d x = _mm512_cvtps_pd(_mm256_loadu_ps(b + 2 * j));
      const __m512d y = _mm512_cvtps_pd(_mm256_loadu_ps(a + 2 * j));
      const __m512d pw = j == 0 ? first_w : _mm512_loadu_pd(wd + 2 * j);
      const __m512d wr = _mm512_movedup_pd(pw), wi = _mm512_permute_pd(pw, 0xFF);
      const __m512d q = _mm512_xor_pd(_mm512_mul_pd(wi, _mm512_permute_pd(x, 0x55)), flip_re);
      __m512d t = _mm512_add_pd(_mm512_mul_pd(wr, x), q);
      if (j == 0) t = _mm512_mask_blend_pd(0x3, t, x);
      _mm256_storeu_ps(b + 2 * j, _mm512_cvtpd_ps(_mm512_sub_pd(y, t)));
      _mm256_storeu_ps(a + 2 * j, _mm512_cvtpd_ps(_mm512_add_pd(y, t)));
    }
  }
}
#pragma GCC diagnostic pop
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// first_three_stages_avx2 on two groups of eight at once (n >= 16), the values
// of both groups side by side in 512-bit vectors; the alternating add and
// subtract is a sign flip of the subtracted product and an addition.
__attribute__((target("avx512f,avx512dq"))) void first_three_stages_avx512(float* z, int n) {
  const double sr = kTwiddle[3][0], si = kTwiddle[3][1];
  double w1r = sr, w1i = si;
  double w2r = w1r * sr - w1i * si, w2i = w1r * si + w1i * sr;
  double w3r = w2r * sr - w2i * si, w3i = w2r * si + w2i * sr;
  const __m512 q_r = _mm512_set1_ps(static_cast<float>(kTwiddle[2][0]));
  const __m512 q_i = _mm512_set1_ps(static_cast<float>(kTwiddle[2][1]));
  const __m512 flip_re_ps = _mm512_castsi512_ps(_mm512_set1_epi64(0x80000000ll));  // real parts' sign bits
  const __m512d flip_re = _mm512_castsi512_pd(
      _mm512_set_epi64(0, INT64_MIN, 0, INT64_MIN, 0, INT64_MIN, 0, INT64_MIN));
  // Stage 3's twiddles per value 4..7 of a group: (1 unused, w, w^2, w^3).
  const __m512d t_r = _mm512_set_pd(w3r, w3r, w2r, w2r, w1r, w1r, 0, 0);
  const __m512d t_i = _mm512_set_pd(w3i, w3i, w2i, w2i, w1i, w1i, 0, 0);
  // Complex values as 64-bit lanes; indices 8.. name the second operand.
  const __m512i lo_idx = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
  const __m512i hi_idx = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
  const __m512i top_idx = _mm512_set_epi64(11, 9, 3, 1, 10, 8, 2, 0);
  const __m512i bottom_idx = _mm512_set_epi64(15, 13, 7, 5, 14, 12, 6, 4);
  for (int g = 0; g < n; g += 16) {
    float* xv = z + 2 * g;
    float* xw = xv + 16;
    const __m512d a = _mm512_loadu_pd(reinterpret_cast<const double*>(xv));  // v0 .. v7
    const __m512d b = _mm512_loadu_pd(reinterpret_cast<const double*>(xw));  // w0 .. w7
    // Stage 1, float additions.
    const __m512 even = _mm512_castpd_ps(_mm512_unpacklo_pd(a, b));  // v0 w0 v2 w2 v4 w4 v6 w6
    const __m512 odd = _mm512_castpd_ps(_mm512_unpackhi_pd(a, b));   // v1 w1 v3 w3 v5 w5 v7 w7
    const __m512d s = _mm512_castps_pd(_mm512_add_ps(even, odd));
    const __m512d d = _mm512_castps_pd(_mm512_sub_ps(even, odd));
    // Stage 2, float additions and the exact products of (0, -1).
    const __m512 lo = _mm512_castpd_ps(_mm512_permutex2var_pd(s, lo_idx, d));  // 0 0 1 1 4 4 5 5
    const __m512 hi = _mm512_castpd_ps(_mm512_permutex2var_pd(s, hi_idx, d));  // 2 2 3 3 6 6 7 7
    const __m512 prod = _mm512_xor_ps(_mm512_mul_ps(q_i, _mm512_permute_ps(hi, 0xB1)), flip_re_ps);
    __m512 t = _mm512_add_ps(_mm512_mul_ps(q_r, hi), prod);
    t = _mm512_mask_blend_ps(0x0F0F, t, hi);  // values 2 and 6 have twiddle 1
    const __m512d p = _mm512_castps_pd(_mm512_add_ps(lo, t));  // 0 0 1 1 4 4 5 5
    const __m512d q = _mm512_castps_pd(_mm512_sub_ps(lo, t));  // 2 2 3 3 6 6 7 7
    // Stage 3 in double.
    const __m512 top = _mm512_castpd_ps(_mm512_permutex2var_pd(p, top_idx, q));        // v0..v3, w0..w3
    const __m512 bottom = _mm512_castpd_ps(_mm512_permutex2var_pd(p, bottom_idx, q));  // v4..v7, w4..w7
    const __m512d yv = _mm512_cvtps_pd(_mm512_castps512_ps256(top));
    const __m512d yw = _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(top), 1)));
    const __m512d x_v = _mm512_cvtps_pd(_mm512_castps512_ps256(bottom));
    const __m512d x_w = _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(bottom), 1)));
    const __m512d pv = _mm512_xor_pd(_mm512_mul_pd(t_i, _mm512_permute_pd(x_v, 0x55)), flip_re);
    const __m512d pw = _mm512_xor_pd(_mm512_mul_pd(t_i, _mm512_permute_pd(x_w, 0x55)), flip_re);
    const __m512d tv = _mm512_mask_blend_pd(0x3, _mm512_add_pd(_mm512_mul_pd(t_r, x_v), pv), x_v);
    const __m512d tw = _mm512_mask_blend_pd(0x3, _mm512_add_pd(_mm512_mul_pd(t_r, x_w), pw), x_w);
    _mm256_storeu_ps(xv, _mm512_cvtpd_ps(_mm512_add_pd(yv, tv)));
    _mm256_storeu_ps(xv + 8, _mm512_cvtpd_ps(_mm512_sub_pd(yv, tv)));
    _mm256_storeu_ps(xw, _mm512_cvtpd_ps(_mm512_add_pd(yw, tw)));
    _mm256_storeu_ps(xw + 8, _mm512_cvtpd_ps(_mm512_sub_pd(yw, tw)));
  }
}
#pragma GCC diagnostic pop
#endif

void stage(float* z, int n, int l) {
  const int span = 1 << l, h = span / 2;
  for (int i = 0; i < n; i += span) {
    float* a = z + 2 * i;
    float* b = z + 2 * (i + h);
    float tr = b[0], ti = b[1];
    b[0] = a[0] - tr, b[1] = a[1] - ti;
    a[0] = a[0] + tr, a[1] = a[1] + ti;
  }
  constexpr int kBlock = 256;
  double wr2[2 * kBlock], wi2[2 * kBlock];
  Power own[kBlock];
  const Power* cached = cached_powers(l);
  double ur = kTwiddle[l][0], ui = kTwiddle[l][1];
#if defined(__x86_64__) && defined(__GNUC__)
  auto run = fft_level() >= 2 ? butterflies_avx2 : butterflies;
#else
  auto run = butterflies;
#endif
  for (int j0 = 1; j0 < h; j0 += kBlock) {
    const int count = h - j0 < kBlock ? h - j0 : kBlock;
    const Power* w = cached ? cached + j0 : own;
    if (!cached) make_powers(l, ur, ui, own, count);
    for (int k = 0; k < count; ++k) {
      wr2[2 * k] = wr2[2 * k + 1] = w[k].r;
      wi2[2 * k] = -w[k].i, wi2[2 * k + 1] = w[k].i;
    }
    if (count < 4) {
      for (int i = 0; i < n; i += span) butterflies(z + 2 * (i + j0), z + 2 * (i + j0 + h), wr2, wi2, count);
    } else {
      for (int i = 0; i < n; i += span) run(z + 2 * (i + j0), z + 2 * (i + j0 + h), wr2, wi2, count);
    }
  }
}

}  // namespace

#if defined(__x86_64__) && defined(__GNUC__)
int set_fft_level(int level) {
  const int previous = fft_level();
  if (level >= 1 && level <= detected_level()) g_level.store(level, std::memory_order_relaxed);
  return previous;
}
#else
int set_fft_level(int) { return 0; }
#endif

}  // namespace vx::geom

using namespace vx::geom;

float* UTL_FFT(float* z, int n) {
  if (n == 0) return z;
  int m = log2_exact(n);
  if (m < 0 || m > 30) return nullptr;
  reorder_fast(z, n, m);
  if (m == 1) first_stage(z, n);
  if (m == 2) first_two_stages(z, n);
#if defined(__x86_64__) && defined(__GNUC__)
  const int level = fft_level();
  const bool avx2 = level >= 2, avx512 = level >= 3;
  if (m >= 4 && avx512)
    first_three_stages_avx512(z, n);
  else if (m >= 3 && avx2)
    first_three_stages_avx2(z, n);
#else
  const bool avx2 = false;
#endif
  if (m >= 3 && !avx2) first_three_stages(z, n);
  for (int l = 4; l <= m; ++l) {
#if defined(__x86_64__) && defined(__GNUC__)
    const Power* w = avx2 ? cached_powers(l) : nullptr;
    if (w) {
      if (avx512)
        stage_avx512(z, n, l, w);
      else
        stage_avx2(z, n, l, w);
      continue;
    }
#endif
    stage(z, n, l);
  }
  (void)avx2;
  return z;
}

// The length is decided first, so a refused one leaves the data as they were.
float* UTL_FFT_INV(float* z, int n) {
  if (n != 0 && log2_exact(n) < 0) return nullptr;
  for (int i = 0; i < n; ++i) z[2 * i + 1] = -z[2 * i + 1];
  UTL_FFT(z, n);
  for (int i = 0; i < n; ++i) {
    z[2 * i] = static_cast<float>(z[2 * i] / static_cast<double>(n));
    z[2 * i + 1] = static_cast<float>(-z[2 * i + 1] / static_cast<double>(n));
  }
  return z;
}

int UTL_FFT_REORDER(float* z, int n, int m) {
  (void)m;  // the permutation follows n; a wrong m cannot take it outside z
  if (log2_exact(n) >= 0) reorder(z, n);
  return n <= 2 ? n : n / 2;
}

float* UTL_FFT_REAL(float* data, int n) {
  if (n == 0) return data;
  if (n == 1) {  // X_0 = x_0; the imaginary half is the caller's unset room
    data[1] = 0;
    return data;
  }
  // An odd length has no half-length packing: the last real would be lost.
  if (n < 0 || n % 2 != 0 || log2_exact(n / 2) < 0) return nullptr;
  const int half = n / 2;
  if (!UTL_FFT(data, half)) return nullptr;
  const double theta = 3.141592653589793 / half;
  const double s = sin(0.5 * theta);
  const double wpr = -2.0 * s * s, wpi = sin(theta);
  double wr = 1.0 + wpr, wi = wpi;
  for (int k = 1; k < n / 4; ++k) {
    const int mirror = half - k;
    float* a = data + 2 * k;
    float* b = data + 2 * mirror;
    float h1r = static_cast<float>((a[0] + static_cast<double>(b[0])) / 2);
    float h1i = static_cast<float>((a[1] - static_cast<double>(b[1])) / 2);
    float h2r = static_cast<float>((a[1] + static_cast<double>(b[1])) / 2);
    float h2i = static_cast<float>(-(a[0] - static_cast<double>(b[0])) / 2);
    a[0] = static_cast<float>(h1r + wr * h2r + wi * h2i);
    a[1] = static_cast<float>(h1i + wr * h2i - wi * h2r);
    b[0] = static_cast<float>(h1r - wr * h2r - wi * h2i);
    b[1] = static_cast<float>(-h1i + wr * h2i - wi * h2r);
    const double old = wr;
    wr += wr * wpr - wi * wpi;
    wi += wi * wpr + old * wpi;
  }
  // The middle value is its own mirror; for n = 2 there is none (n / 4 = 0 is
  // element 0, which the next step needs as it stands).
  if (n >= 4) data[2 * (n / 4) + 1] = -data[2 * (n / 4) + 1];
  const float re0 = data[0], im0 = data[1];
  data[0] = re0 + im0, data[1] = 0;
  data[2 * half] = re0 - im0, data[2 * half + 1] = 0;
  for (int k = half + 1; k < n; ++k) {
    data[2 * k] = data[2 * (n - k)];
    data[2 * k + 1] = -data[2 * (n - k) + 1];
  }
  return data;
}
