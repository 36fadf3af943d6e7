// Least-squares superposition (VX_3DGEOM_LSFIT) against Eigen's umeyama without
// scaling, on 50- and 1000-atom sets; and the 3x3 Jacobi eigensystem
// (UTL_GEOM_SYMM_EIGENSYS) against LAPACK's dsyev on 3x3 symmetric matrices.
//
// Each Vx* benchmark has a Peer* twin on the same inputs. The rotations are
// checked equal before timing. At the end the time ratio Vx / Peer is printed
// (below 1: ours is faster); the goal is at most 1.
#include <benchmark/benchmark.h>
#include <lapacke.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_times.hpp"
#include "utl_geom.h"
#include "vx_3dgeom.h"

namespace {

// Times two geometry routines against library twins on fixed pseudo-random input. Sets and
// Matrices build their data on first use and keep it in static storage, so the check, our
// benchmarks and their peers all read the same numbers. main runs Check first, which aborts on a
// mismatch and also fills both stores before any timing. The benchmark library then runs the
// registered functions, and PrintRatios pairs the collected times by name.
struct PointSets {
  std::vector<double> target, moving;  // n points, 3 doubles each
  Eigen::Matrix3Xd src, dst;           // moving and target as columns
};

// Returns the cached sets for n, building them on the first request with n as the seed. The
// reference points into the vector, so it must not be held across a call that adds a new size,
// since growth moves the elements.
const PointSets& Sets(int n) {
  static std::vector<std::pair<int, PointSets>> cache;
  for (auto& [k, s] : cache)
    if (k == n) return s;
  std::mt19937 rng(static_cast<unsigned>(n));
  std::normal_distribution<double> g;
  const Eigen::Matrix3d rot = Eigen::Quaterniond(0.3, -0.5, 0.7, 0.2).normalized().toRotationMatrix();
  PointSets s;
  s.src.resize(3, n);
  s.dst.resize(3, n);
  for (int i = 0; i < n; ++i) {
    const Eigen::Vector3d x(g(rng) * 8, g(rng) * 5, g(rng) * 3);
    // Moving points are the target turned by the inverse of rot, shifted and given noise, so the
    // fit from moving to target comes out near rot but not equal to it. Check therefore compares
    // the two fits with each other, not with rot.
    const Eigen::Vector3d y = rot.transpose() * x + Eigen::Vector3d(4, -2, 9) + 0.3 * Eigen::Vector3d(g(rng), g(rng), g(rng));
    s.dst.col(i) = x;
    s.src.col(i) = y;
    s.target.insert(s.target.end(), {x.x(), x.y(), x.z()});
    s.moving.insert(s.moving.end(), {y.x(), y.y(), y.z()});
  }
  cache.emplace_back(n, std::move(s));
  return cache.back().second;
}

constexpr int kMatrices = 256;

const std::vector<double>& Matrices() {
  static std::vector<double> m;
  if (m.empty()) {
    std::mt19937 rng(9);
    std::normal_distribution<double> g;
    m.resize(9 * kMatrices);
    for (int k = 0; k < kMatrices; ++k) {
      double* a = &m[9 * k];
      // Each of the six upper-triangle draws is mirrored, so symmetry is exact: i = 0, j = 2 sets
      // both a[2] and a[6].
      for (int i = 0; i < 3; ++i)
        for (int j = i; j < 3; ++j) a[3 * i + j] = a[3 * j + i] = g(rng);
    }
  }
  return m;
}

void Check() {
  for (int n : {50, 1000}) {
    const PointSets& s = Sets(n);
    double cy[3], cx[3], u[9];
    VX_3DGEOM_LSFIT(n, s.target.data(), s.moving.data(), nullptr, cy, cx, u, nullptr);
    // The argument order is source, then destination, the reverse of the fit's target, moving. The
    // result is a 4x4 transform whose upper left 3x3 block is compared with u read row by row.
    const Eigen::Matrix4d t = Eigen::umeyama(s.src, s.dst, false);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (std::fabs(u[3 * i + j] - t(i, j)) > 1e-9) {
          fprintf(stderr, "rotations differ for %d atoms\n", n);
          abort();
        }
  }
  const auto& m = Matrices();
  for (int k = 0; k < kMatrices; ++k) {
    double a[9], ev[3], v[9], w[3], la[9];
    std::copy(&m[9 * k], &m[9 * k + 9], a);
    std::copy(a, a + 9, la);
    // dsyev overwrites la with the eigenvectors, hence the second copy. It returns eigenvalues in
    // ascending order, and they are compared by position, so ev must be in that order too.
    // Eigenvectors are not compared.
    if (!UTL_GEOM_SYMM_EIGENSYS(a, 3, ev, v, nullptr) || LAPACKE_dsyev(LAPACK_COL_MAJOR, 'V', 'U', 3, la, 3, w) != 0 ||
        std::fabs(ev[0] - w[0]) + std::fabs(ev[1] - w[1]) + std::fabs(ev[2] - w[2]) > 1e-12) {
      fprintf(stderr, "eigenvalues differ for matrix %d\n", k);
      abort();
    }
  }
}

void VxLsfit(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const PointSets& s = Sets(n);
  double cy[3], cx[3], u[9];
  for (auto _ : state) {
    // The null last argument asks for no rms deviation, which keeps the work comparable with
    // umeyama.
    VX_3DGEOM_LSFIT(n, s.target.data(), s.moving.data(), nullptr, cy, cx, u, nullptr);
    benchmark::DoNotOptimize(u);
  }
  state.SetItemsProcessed(state.iterations());
}

void PeerUmeyama(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const PointSets& s = Sets(n);
  for (auto _ : state) {
    Eigen::Matrix4d t = Eigen::umeyama(s.src, s.dst, false);
    benchmark::DoNotOptimize(t.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// The fit with its rms deviation, which umeyama does not compute (for reference).
void VxLsfitWithRms(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const PointSets& s = Sets(n);
  double cy[3], cx[3], u[9], rms;
  for (auto _ : state) {
    VX_3DGEOM_LSFIT(n, s.target.data(), s.moving.data(), nullptr, cy, cx, u, &rms);
    benchmark::DoNotOptimize(rms);
  }
  state.SetItemsProcessed(state.iterations());
}

void VxJacobi3(benchmark::State& state) {
  const auto& m = Matrices();
  double a[9], ev[3], v[9];
  int k = 0;
  for (auto _ : state) {
    std::copy(&m[9 * k], &m[9 * k + 9], a);
    UTL_GEOM_SYMM_EIGENSYS(a, 3, ev, v, nullptr);
    benchmark::DoNotOptimize(v);
    // Steps through the matrices and wraps from 255 to 0, so the time is an average over many
    // inputs. PeerDsyev3 steps the same way.
    k = (k + 1) % kMatrices;
  }
  state.SetItemsProcessed(state.iterations());
}

void PeerDsyev3(benchmark::State& state) {
  const auto& m = Matrices();
  double a[9], w[3], query;
  // A work length of -1 only asks for the best workspace size, returned in query. Allocating it
  // once here keeps allocation out of the timed loop.
  LAPACKE_dsyev_work(LAPACK_COL_MAJOR, 'V', 'U', 3, a, 3, w, &query, -1);
  std::vector<double> work(static_cast<size_t>(query));
  int k = 0;
  for (auto _ : state) {
    std::copy(&m[9 * k], &m[9 * k + 9], a);  // symmetric: the column-major view is the same
    LAPACKE_dsyev_work(LAPACK_COL_MAJOR, 'V', 'U', 3, a, 3, w, work.data(), static_cast<lapack_int>(work.size()));
    benchmark::DoNotOptimize(a);
    k = (k + 1) % kMatrices;
  }
  state.SetItemsProcessed(state.iterations());
}

// Each Arg value becomes part of the reported name, as in "VxLsfit/50", and PrintRatios looks the
// times up by these names. Changing a size or a function name means changing its table as well.
BENCHMARK(VxLsfit)->Arg(50)->Arg(1000);
BENCHMARK(PeerUmeyama)->Arg(50)->Arg(1000);
BENCHMARK(VxLsfitWithRms)->Arg(50)->Arg(1000);
BENCHMARK(VxJacobi3);
BENCHMARK(PeerDsyev3);

void PrintRatios(const vxbench::Times& times) {
  const struct {
    const char* ours;
    const char* peer;
  } pairs[] = {{"VxLsfit/50", "PeerUmeyama/50"},
               {"VxLsfit/1000", "PeerUmeyama/1000"},
               {"VxJacobi3", "PeerDsyev3"}};
  printf("\ntime Vx / Peer (Eigen umeyama without scaling; LAPACK dsyev); goal <= 1\n");
  for (const auto& p : pairs) {
    auto a = times.find(p.ours), b = times.find(p.peer);
    // A pair is left out when either time is absent, as after a run with a benchmark filter, or
    // when the peer's time is zero. Times of 2 and 4 print 0.500.
    if (a != times.end() && b != times.end() && b->second > 0)
      printf("  %-18s / %-18s %.3f\n", p.ours, p.peer, a->second / b->second);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Check();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vxbench::TimesReporter reporter(vxbench::TimesReporter::Clock::kCpu, PrintRatios);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
