// tri_qsort against the C library's qsort and std::sort on the same inputs.
// Each sort copies a prepared input first (timed the same way for all three).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "utl_sort.h"

namespace {

// Three sorts are timed on a million elements, as integers in three arrangements and as records
// with a payload. The inputs are generated once into static vectors and handed out as const. Each
// iteration copies them into a work vector first, as otherwise all iterations after the first
// would sort sorted data. The benchmark arguments are cast straight to Input and Sorter, so the
// enumerator values and the registered arguments have to stay in step.
constexpr size_t kCount = 1'000'000;

int CompareInts(const void* a, const void* b) {
  const int32_t x = *static_cast<const int32_t*>(a), y = *static_cast<const int32_t*>(b);
  // Gives -1, 0 or 1. Plain subtraction would overflow for pairs such as INT32_MIN and 1.
  return (x > y) - (x < y);
}

struct Record {
  int32_t key;
  char payload[36];
};
// 4 bytes of key and 36 of payload leave no padding, so the sorts move exactly 40 bytes per
// element.
static_assert(sizeof(Record) == 40);

int CompareRecords(const void* a, const void* b) {
  // Only the key counts, so records with equal keys may end up in a different order under each
  // sort.
  return CompareInts(&static_cast<const Record*>(a)->key, &static_cast<const Record*>(b)->key);
}

// The values index the three-element array in Ints; another kind needs a larger array and its own
// case there.
enum Input { kRandom, kSorted, kDuplicates };

const std::vector<int32_t>& Ints(Input input) {
  static std::vector<int32_t> data[3];
  std::vector<int32_t>& d = data[input];
  // Each arrangement is built on its first request, and an empty vector means not yet built.
  if (d.empty()) {
    std::mt19937 rng(42);
    d.resize(kCount);
    for (size_t i = 0; i < kCount; ++i) {
      switch (input) {
        case kRandom: d[i] = static_cast<int32_t>(rng()); break;
        case kSorted: d[i] = static_cast<int32_t>(i); break;
        // Values 0 to 99 leave about 10,000 copies of each.
        case kDuplicates: d[i] = static_cast<int32_t>(rng() % 100); break;
      }
    }
  }
  return d;
}

const std::vector<Record>& Records() {
  static std::vector<Record> d;
  if (d.empty()) {
    std::mt19937 rng(7);
    d.resize(kCount);
    for (size_t i = 0; i < kCount; ++i) {
      d[i].key = static_cast<int32_t>(rng());
      // memset uses the low byte of i, so the fill repeats every 256 records.
      std::memset(d[i].payload, static_cast<int>(i), sizeof d[i].payload);
    }
  }
  return d;
}

// DenseRange(kTri, kStd) walks these values, so they must stay consecutive with kTri first and
// kStd last.
enum Sorter { kTri, kQsort, kStd };

void BM_Ints(benchmark::State& state) {
  const auto input = static_cast<Input>(state.range(0));
  const auto sorter = static_cast<Sorter>(state.range(1));
  const std::vector<int32_t>& source = Ints(input);
  std::vector<int32_t> work(source.size());
  for (auto _ : state) {
    std::copy(source.begin(), source.end(), work.begin());
    switch (sorter) {
      case kTri: tri_qsort(work.data(), work.size(), sizeof(int32_t), CompareInts); break;
      case kQsort: std::qsort(work.data(), work.size(), sizeof(int32_t), CompareInts); break;
      case kStd: std::sort(work.begin(), work.end()); break;
    }
    benchmark::DoNotOptimize(work.data());
  }
}

void BM_Records(benchmark::State& state) {
  const auto sorter = static_cast<Sorter>(state.range(0));
  const std::vector<Record>& source = Records();
  std::vector<Record> work(source.size());
  for (auto _ : state) {
    std::copy(source.begin(), source.end(), work.begin());
    switch (sorter) {
      case kTri: tri_qsort(work.data(), work.size(), sizeof(Record), CompareRecords); break;
      case kQsort: std::qsort(work.data(), work.size(), sizeof(Record), CompareRecords); break;
      case kStd:
        // Orders by key like CompareRecords, but the compiler can inline this lambda, whereas the
        // other two sorts receive a function pointer.
        std::sort(work.begin(), work.end(), [](const Record& a, const Record& b) { return a.key < b.key; });
        break;
    }
    benchmark::DoNotOptimize(work.data());
  }
}

// Arguments: (input: 0 random, 1 sorted, 2 duplicates; sorter: 0 tri_qsort, 1 qsort, 2 std::sort)
BENCHMARK(BM_Ints)->ArgsProduct({{kRandom, kSorted, kDuplicates}, {kTri, kQsort, kStd}})->Unit(benchmark::kMillisecond);
// Argument: sorter
BENCHMARK(BM_Records)->DenseRange(kTri, kStd)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
