// UTL_FFT against FFTW (single precision, an FFTW_ESTIMATE plan made outside the
// timing) on the same data. Both transform a fresh copy of the input in each
// iteration. Before timing, the two results are compared within the bound the
// tests use against a long-double DFT (twice it, as FFTW has its own error).
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench_times.hpp"
#include "utl_fft.h"

namespace {

std::vector<float> Input(int n) {
  std::mt19937 gen(n);
  std::uniform_real_distribution<float> dist(-1, 1);
  std::vector<float> z(2 * static_cast<size_t>(n));
  for (float& v : z) v = dist(gen);
  return z;
}

struct Fftw {
  fftwf_complex* buffer;
  fftwf_plan plan;
  explicit Fftw(int n) {
    buffer = fftwf_alloc_complex(n);
    plan = fftwf_plan_dft_1d(n, buffer, buffer, FFTW_FORWARD, FFTW_ESTIMATE);
  }
  ~Fftw() {
    fftwf_destroy_plan(plan);
    fftwf_free(buffer);
  }
};

// The worst bin difference relative to the input's norm must stay within
// 2 x 6e-8 per stage; a mismatch stops the program before anything is timed.
void CompareResults(int n) {
  std::vector<float> x = Input(n), ours = x;
  UTL_FFT(ours.data(), n);
  Fftw peer(n);
  memcpy(peer.buffer, x.data(), sizeof(float) * x.size());
  fftwf_execute(peer.plan);
  const float* theirs = reinterpret_cast<const float*>(peer.buffer);
  double norm = 0, worst = 0;
  for (float v : x) norm += double(v) * v;
  norm = std::sqrt(norm);
  for (int k = 0; k < n; ++k)
    worst = std::max(worst, std::hypot(double(ours[2 * k]) - theirs[2 * k], double(ours[2 * k + 1]) - theirs[2 * k + 1]));
  const double bound = 2 * 6e-8 * std::log2(n);
  printf("n = %d: largest difference from FFTW %.3g of the input norm (bound %.3g)\n", n, worst / norm, bound);
  if (!(worst / norm <= bound)) {
    fprintf(stderr, "UTL_FFT and FFTW disagree for n = %d\n", n);
    exit(1);
  }
}

void BM_UtlFft(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<float> x = Input(n);
  std::vector<float> z(x.size());
  for (auto _ : state) {
    memcpy(z.data(), x.data(), sizeof(float) * x.size());
    benchmark::DoNotOptimize(UTL_FFT(z.data(), n));
    benchmark::ClobberMemory();
  }
}

void BM_Fftw(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<float> x = Input(n);
  Fftw peer(n);
  for (auto _ : state) {
    memcpy(peer.buffer, x.data(), sizeof(float) * x.size());
    fftwf_execute(peer.plan);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_UtlFft)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fftw)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);

void PrintRatios(const vxbench::Times& times) {
  printf("\ntime UTL_FFT / FFTW (single precision, FFTW_ESTIMATE; goal <= 3)\n");
  for (const char* n : {"1024", "65536"}) {
    auto ours = times.find(std::string("BM_UtlFft/") + n), theirs = times.find(std::string("BM_Fftw/") + n);
    if (ours != times.end() && theirs != times.end() && theirs->second > 0)
      printf("  n = %-6s %.2f\n", n, ours->second / theirs->second);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CompareResults(1024);
  CompareResults(65536);
  vxbench::TimesReporter reporter(vxbench::TimesReporter::Clock::kCpu, PrintRatios);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
