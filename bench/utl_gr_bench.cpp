// UTL_GR_INVERT_MATRIX against Eigen's 4x4 inverse() on the same float
// matrices (row-major, as the library keeps them). The results are compared
// before timing: A x inverse must be the identity to float precision for both.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_times.hpp"
#include "utl_gr.h"

namespace {

using Mat4 = Eigen::Matrix<float, 4, 4, Eigen::RowMajor>;
// 1024 matrices of 16 floats take 64 KiB; both benchmarks cycle through them in the same order.
constexpr int kCount = 1024;

// Rotation, scale and translation, as a display's modelling matrices are, with
// a little noise so that pivoting has work to do.
const std::vector<Mat4>& Matrices() {
  // Filled on the first call and then shared, so the comparison and both benchmarks work on
  // identical input.
  static std::vector<Mat4> m;
  if (m.empty()) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> dist(-1, 1);
    for (int i = 0; i < kCount; ++i) {
      // Noise of at most 0.25 per element. Eigen draws it from rand(), not from gen.
      Mat4 a = Mat4::Random() * 0.25f;
      Eigen::AngleAxisf r(3.14159f * dist(gen), Eigen::Vector3f(dist(gen), dist(gen), dist(gen)).normalized());
      // The scale lies between 0.5 and 2.5, which keeps the rotation part well above the noise.
      a.topLeftCorner<3, 3>() += r.toRotationMatrix() * (1.5f + dist(gen));
      // Overwrites the noise in the last column, and the next line does so in the last row.
      // Translation therefore sits in row 3, up to 5 either way, and noise remains only in the
      // upper 3x3 block.
      a.col(3) << 0, 0, 0, 1;
      a.row(3).head<3>() << 5 * dist(gen), 5 * dist(gen), 5 * dist(gen);
      m.push_back(a);
    }
  }
  return m;
}

void CompareResults() {
  double worst_ours = 0, worst_eigen = 0, worst_between = 0;
  for (const Mat4& a : Matrices()) {
    Mat4 ours;
    // A zero return means the library found no inverse.
    if (!UTL_GR_INVERT_MATRIX(a.data(), ours.data())) {
      fprintf(stderr, "UTL_GR_INVERT_MATRIX failed on a regular matrix\n");
      exit(1);
    }
    Mat4 theirs = a.inverse();
    worst_ours = std::max(worst_ours, double((a * ours - Mat4::Identity()).cwiseAbs().maxCoeff()));
    worst_eigen = std::max(worst_eigen, double((a * theirs - Mat4::Identity()).cwiseAbs().maxCoeff()));
    // Measured against the largest element of Eigen's inverse, so the limit doesn't depend on the
    // matrix's scale.
    worst_between = std::max(worst_between, double((ours - theirs).cwiseAbs().maxCoeff() / theirs.cwiseAbs().maxCoeff()));
  }
  printf("A x inverse - I, largest element: ours %.3g, Eigen %.3g; largest relative difference %.3g\n", worst_ours,
         worst_eigen, worst_between);
  if (!(worst_ours < 1e-5 && worst_between < 1e-5)) {
    fprintf(stderr, "UTL_GR_INVERT_MATRIX and Eigen disagree\n");
    exit(1);
  }
}

void BM_UtlInvert(benchmark::State& state) {
  // Fetched before the loop, so building the matrices is not timed.
  const auto& m = Matrices();
  Mat4 out;
  size_t i = 0;
  for (auto _ : state) {
    UTL_GR_INVERT_MATRIX(m[i].data(), out.data());
    benchmark::DoNotOptimize(out.data());
    // Wraps from 1023 back to 0.
    i = (i + 1) % m.size();
  }
}

void BM_EigenInverse(benchmark::State& state) {
  const auto& m = Matrices();
  Mat4 out;
  size_t i = 0;
  for (auto _ : state) {
    // inverse() yields an expression; assigning it to out is what computes it.
    out = m[i].inverse();
    benchmark::DoNotOptimize(out.data());
    i = (i + 1) % m.size();
  }
}

BENCHMARK(BM_UtlInvert);
BENCHMARK(BM_EigenInverse);

void PrintRatios(const vxbench::Times& times) {
  // The lookup goes by the registered function names. If a filter left out either benchmark,
  // nothing is printed.
  auto ours = times.find("BM_UtlInvert"), theirs = times.find("BM_EigenInverse");
  if (ours != times.end() && theirs != times.end() && theirs->second > 0)
    printf("\ntime UTL_GR_INVERT_MATRIX / Eigen 4x4 inverse() (goal <= 2): %.2f\n", ours->second / theirs->second);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Ends the program with status 1 on a mismatch, before anything is timed.
  CompareResults();
  vxbench::TimesReporter reporter(vxbench::TimesReporter::Clock::kCpu, PrintRatios);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
