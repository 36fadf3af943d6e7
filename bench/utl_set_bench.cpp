// Bit-set similarity, counting and in-place AND against a plain loop over 64-bit
// words with the hardware population count, on 1024- and 2048-element sets.
//
// Each Utl* benchmark has a Plain* peer computing the same result from the same
// bits held as aligned 64-bit words. The results are checked equal before timing.
// At the end the throughput ratio Utl / Plain is printed; the goal is >= 0.8.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_times.hpp"
#include "utl_set.h"

namespace {

// For each set size one cached Pair holds two random bit sets in two forms, as UtlSet objects and
// as 64-bit words copied from them. Each Utl benchmark calls the library on the sets, and its
// Plain peer runs a simple loop over the words. Before timing, main runs Check on both sizes,
// which also fills the cache, and the program aborts if the compared results disagree. PrintRatios
// joins the two families by what follows the prefix, so a peer must carry the same name ending.
// The r and wr members only receive AND results.
struct Pair {
  UtlSet* a = nullptr;
  UtlSet* b = nullptr;
  UtlSet* r = nullptr;
  std::vector<uint64_t> wa, wb, wr;
};

// A non-null a marks an entry as already built. Entries of a std::map stay in place when others
// are added, so the returned reference remains valid after a call with another size.
Pair& Data(int n) {
  static std::map<int, Pair> pairs;
  Pair& p = pairs[n];
  if (p.a) return p;
  std::mt19937 rng(static_cast<unsigned>(n));
  p.a = UTL_SET_CREATE(n);
  p.b = UTL_SET_CREATE(n);
  p.r = UTL_SET_CREATE(n);
  for (int i = 0; i < n; ++i) {
    // Separate draws decide membership in a and b. At n = 1024 that gives about 307 and 358
    // elements, with roughly 107 in common.
    if (rng() % 100 < 30) UTL_SET_INSERT(p.a, i);
    if (rng() % 100 < 35) UTL_SET_INSERT(p.b, i);
  }
  // Rounds up to whole words: 1024 elements need 16 words, and 100 would need 2.
  size_t words = static_cast<size_t>(n + 63) / 64;
  p.wa.assign(words, 0);
  p.wb.assign(words, 0);
  p.wr.assign(words, 0);
  // The bytes are copied as they stand. Counts and ANDs do not depend on which bit stands for
  // which element, only on both sets using the same layout. The zero fill above keeps unused bits
  // of a partial last word from being counted.
  memcpy(p.wa.data(), p.a->data, static_cast<size_t>(n + 7) / 8);
  memcpy(p.wb.data(), p.b->data, static_cast<size_t>(n + 7) / 8);
  return p;
}

// ---- the plain peers

__attribute__((target("popcnt"), noinline)) int PlainCardinality(const uint64_t* a, size_t words) {
  uint64_t c = 0;
  // The popcnt target on the function lets this builtin become the hardware instruction without
  // compiler flags for the whole program.
  for (size_t i = 0; i < words; ++i) c += static_cast<uint64_t>(__builtin_popcountll(a[i]));
  return static_cast<int>(c);
}

// Gathers intersection and union in a single pass. For the words 0110 and 0011 in binary, common
// is 1 and uni is 3, giving 0.333.
__attribute__((target("popcnt"), noinline)) double PlainTanimoto(const uint64_t* a, const uint64_t* b, size_t words,
                                                                 int* common, int* uni) {
  uint64_t c = 0, u = 0;
  for (size_t i = 0; i < words; ++i) {
    c += static_cast<uint64_t>(__builtin_popcountll(a[i] & b[i]));
    u += static_cast<uint64_t>(__builtin_popcountll(a[i] | b[i]));
  }
  *common = static_cast<int>(c);
  *uni = static_cast<int>(u);
  // An empty union means that both sets are empty; they count as identical, which also avoids
  // dividing 0 by 0.
  return u ? static_cast<double>(c) / static_cast<double>(u) : 1.0;
}

// Divides the common count by the square root of the product of both counts: 4 and 9 elements with
// 3 in common give 3 / 6 = 0.5.
__attribute__((target("popcnt"), noinline)) double PlainCosine(const uint64_t* a, const uint64_t* b, size_t words) {
  uint64_t p = 0, q = 0, c = 0;
  for (size_t i = 0; i < words; ++i) {
    p += static_cast<uint64_t>(__builtin_popcountll(a[i]));
    q += static_cast<uint64_t>(__builtin_popcountll(b[i]));
    c += static_cast<uint64_t>(__builtin_popcountll(a[i] & b[i]));
  }
  if (p && q) return static_cast<double>(c) / std::sqrt(static_cast<double>(p) * static_cast<double>(q));
  // Reached when at least one set is empty: two empty sets score 1.0, one empty set against a
  // filled one 0.0.
  return (p == 0 && q == 0) ? 1.0 : 0.0;
}

__attribute__((noinline)) void PlainAnd(const uint64_t* a, const uint64_t* b, uint64_t* r, size_t words) {
  for (size_t i = 0; i < words; ++i) r[i] = a[i] & b[i];
}

// The library's results equal the plain ones, bit for bit.
void Check(int n) {
  Pair& p = Data(n);
  size_t w = p.wa.size();
  int c1 = 0, u1 = 0, c2 = 0, u2 = 0;
  double t1 = 0, t2 = PlainTanimoto(p.wa.data(), p.wb.data(), w, &c2, &u2);
  double k1 = 0, k2 = PlainCosine(p.wa.data(), p.wb.data(), w);
  UTL_SET_TANIMOTO(p.a, p.b, &c1, &u1, &t1);
  UTL_SET_COSINE(p.a, p.b, &k1);
  UTL_SET_AND_INPLACE(p.a, p.b, p.r);
  PlainAnd(p.wa.data(), p.wb.data(), p.wr.data(), w);
  // The doubles are compared exactly, so a library change that rounds differently in the last
  // place ends the program here even when the counts agree. The byte comparison covers n / 8 whole
  // bytes, the full set at both sizes used.
  if (c1 != c2 || u1 != u2 || t1 != t2 || k1 != k2 || UTL_SET_CARDINALITY(p.a) != PlainCardinality(p.wa.data(), w) ||
      memcmp(p.r->data, p.wr.data(), static_cast<size_t>(n) / 8) != 0) {
    fprintf(stderr, "results differ at size %d\n", n);
    abort();
  }
}

void UtlTanimoto(benchmark::State& state) {
  Pair& p = Data(static_cast<int>(state.range(0)));
  int c, u;
  double t;
  for (auto _ : state) {
    benchmark::DoNotOptimize(UTL_SET_TANIMOTO(p.a, p.b, &c, &u, &t));
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(state.iterations());
}
// Overloads the plain loop of the same name. The argument list selects the loop in the call below,
// and BENCHMARK picks this version because it needs a function taking a State.
void PlainTanimoto(benchmark::State& state) {
  Pair& p = Data(static_cast<int>(state.range(0)));
  int c, u;
  for (auto _ : state) benchmark::DoNotOptimize(PlainTanimoto(p.wa.data(), p.wb.data(), p.wa.size(), &c, &u));
  state.SetItemsProcessed(state.iterations());
}
void UtlCosine(benchmark::State& state) {
  Pair& p = Data(static_cast<int>(state.range(0)));
  double k;
  for (auto _ : state) {
    benchmark::DoNotOptimize(UTL_SET_COSINE(p.a, p.b, &k));
    benchmark::DoNotOptimize(k);
  }
  state.SetItemsProcessed(state.iterations());
}
void PlainCosine(benchmark::State& state) {
  Pair& p = Data(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(PlainCosine(p.wa.data(), p.wb.data(), p.wa.size()));
  state.SetItemsProcessed(state.iterations());
}
void UtlCardinality(benchmark::State& state) {
  Pair& p = Data(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(UTL_SET_CARDINALITY(p.a));
  state.SetItemsProcessed(state.iterations());
}
void PlainCardinality(benchmark::State& state) {
  Pair& p = Data(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(PlainCardinality(p.wa.data(), p.wa.size()));
  state.SetItemsProcessed(state.iterations());
}
void UtlAndInplace(benchmark::State& state) {
  Pair& p = Data(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(UTL_SET_AND_INPLACE(p.a, p.b, p.r));
    // The result exists only in memory, so this makes the compiler treat the stores as observed
    // and keep them in each iteration.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
// Named after UtlAndInplace rather than after PlainAnd, because PrintRatios pairs the names by
// their endings.
void PlainAndInplace(benchmark::State& state) {
  Pair& p = Data(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    PlainAnd(p.wa.data(), p.wb.data(), p.wr.data(), p.wa.size());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(UtlTanimoto)->Arg(1024)->Arg(2048);
BENCHMARK(PlainTanimoto)->Arg(1024)->Arg(2048);
BENCHMARK(UtlCosine)->Arg(1024)->Arg(2048);
BENCHMARK(PlainCosine)->Arg(1024)->Arg(2048);
BENCHMARK(UtlCardinality)->Arg(1024)->Arg(2048);
BENCHMARK(PlainCardinality)->Arg(1024)->Arg(2048);
BENCHMARK(UtlAndInplace)->Arg(1024)->Arg(2048);
BENCHMARK(PlainAndInplace)->Arg(1024)->Arg(2048);

// Throughput of each library run against its plain-loop peer.
void PrintRatios(const vxbench::Times& times) {
  fprintf(vxbench::summary_out(), "\nthroughput Utl / Plain (64-bit popcount loop); goal >= 0.8\n");
  for (const auto& [name, time] : times) {
    if (name.rfind("Utl", 0) != 0) continue;
    // Dropping the three letters of "Utl" turns "UtlCosine/1024" into "PlainCosine/1024".
    auto it = times.find("Plain" + name.substr(3));
    // Throughput is the inverse of time, so the plain time goes on top: 10 ns plain against 12.5
    // ns for the library prints 0.800.
    if (it != times.end() && time > 0) fprintf(vxbench::summary_out(), "  %-24s %.3f\n", name.c_str(), it->second / time);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Runs ahead of argument parsing, so the results are checked whichever benchmarks a filter
  // selects.
  Check(1024);
  Check(2048);
  vxbench::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vxbench::TimesReporter reporter(vxbench::TimesReporter::Clock::kCpu, PrintRatios);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
