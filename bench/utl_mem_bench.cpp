// Normal-mode allocator against the C heap it wraps, for 16- to 4096-byte blocks.
//
// Two patterns: one block made and freed at a time (the C heap's fastest path,
// where a wrapper shows most), and a batch of 256 live blocks made and then freed
// (what a container build does). At the end the ratio allocator / C heap is
// printed for every pattern and size; the goal is at most 1.05.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_times.hpp"
#include "utl_mem.h"

namespace {

constexpr int kBatch = 256;

void CMallocPair(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = malloc(size);
    benchmark::DoNotOptimize(p);
    free(p);
  }
}

void UtlAllocPair(benchmark::State& state) {
  const unsigned size = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    void* p = UTL_DMEM_ALLOC(size, "utl_mem_bench", __LINE__);
    benchmark::DoNotOptimize(p);
    UTL_DMEM_FREE(p, "utl_mem_bench", __LINE__);
  }
}

void CMallocBatch(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  void* blocks[kBatch];
  for (auto _ : state) {
    for (void*& p : blocks) {
      p = malloc(size);
      benchmark::DoNotOptimize(p);
    }
    for (void* p : blocks) free(p);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void UtlAllocBatch(benchmark::State& state) {
  const unsigned size = static_cast<unsigned>(state.range(0));
  void* blocks[kBatch];
  for (auto _ : state) {
    for (void*& p : blocks) {
      p = UTL_DMEM_ALLOC(size, "utl_mem_bench", __LINE__);
      benchmark::DoNotOptimize(p);
    }
    for (void* p : blocks) UTL_DMEM_FREE(p, "utl_mem_bench", __LINE__);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// Interleaved so that both sides of a comparison run under the same conditions.
BENCHMARK(CMallocPair)->RangeMultiplier(4)->Range(16, 4096);
BENCHMARK(UtlAllocPair)->RangeMultiplier(4)->Range(16, 4096);
BENCHMARK(CMallocBatch)->RangeMultiplier(4)->Range(16, 4096);
BENCHMARK(UtlAllocBatch)->RangeMultiplier(4)->Range(16, 4096);

// The ratio of each allocator run to its C-heap peer.
void PrintRatios(const vxbench::Times& times) {
  fprintf(vxbench::summary_out(), "\nallocator / C heap (CPU time, median of the repetitions; goal <= 1.05)\n");
  for (const auto& [name, time] : times) {
    if (name.rfind("Utl", 0) != 0) continue;
    std::string peer = "CMalloc" + name.substr(name.find_first_of("PB"));
    auto it = times.find(peer);
    if (it != times.end() && it->second > 0) fprintf(vxbench::summary_out(), "  %-22s %.3f\n", name.c_str(), time / it->second);
  }
}

}  // namespace

int main(int argc, char** argv) {
  vxbench::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vxbench::TimesReporter reporter(vxbench::TimesReporter::Clock::kCpu, PrintRatios);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
