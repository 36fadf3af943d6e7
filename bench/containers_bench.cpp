// Priority queue against std::priority_queue; list append given the tail and
// chunk-pool insert and examine at growing sizes (the time per operation
// should stay flat from 10^4 to 10^6).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <list>
#include <queue>
#include <random>
#include <utility>
#include <vector>

#include "pq.h"
#include "utl_chunk.h"
#include "utl_list.h"

namespace {

int Ascending(intptr_t a, intptr_t b) { return (a > b) - (a < b); }

const std::vector<intptr_t>& Keys() {
  static std::vector<intptr_t> keys;
  if (keys.empty()) {
    std::mt19937_64 rng(1);
    keys.resize(1'000'000);
    for (auto& k : keys) k = static_cast<intptr_t>(rng() >> 1);
  }
  return keys;
}

// 1M inserts, then 1M removals.
void BM_PQ(benchmark::State& state) {
  const std::vector<intptr_t>& keys = Keys();
  const unsigned n = static_cast<unsigned>(keys.size());
  for (auto _ : state) {
    UtlPQ* q = UTL_PQ_CREATE(n, Ascending, nullptr);
    for (unsigned i = 0; i < n; ++i) UTL_PQ_INSERT(q, static_cast<intptr_t>(i), keys[i]);
    intptr_t sum = 0;
    for (unsigned i = 0; i < n; ++i) sum += UTL_PQ_REMOVE(q);
    benchmark::DoNotOptimize(sum);
    UTL_PQ_DESTROY(q);
  }
  state.SetItemsProcessed(state.iterations() * n * 2);
}

void BM_StdPriorityQueue(benchmark::State& state) {
  const std::vector<intptr_t>& keys = Keys();
  const size_t n = keys.size();
  using Pair = std::pair<intptr_t, intptr_t>;  // (key, item), lowest key first
  for (auto _ : state) {
    std::vector<Pair> storage;
    storage.reserve(n);  // one allocation, as the queue block
    std::priority_queue<Pair, std::vector<Pair>, std::greater<Pair>> q(std::greater<Pair>(), std::move(storage));
    for (size_t i = 0; i < n; ++i) q.emplace(keys[i], static_cast<intptr_t>(i));
    intptr_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
      sum += q.top().second;
      q.pop();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n) * 2);
}

void BM_ListAppendAtTail(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    UtlListNode* first = nullptr;
    UtlListNode* tail = nullptr;
    for (size_t i = 0; i < n; ++i) {
      const int64_t v = static_cast<int64_t>(i);
      tail = UTL_LIST_APPEND(tail, sizeof v, &v);
      if (!first) first = tail;
    }
    state.PauseTiming();
    UTL_LIST_CLEAR(first);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

// The same appends into std::list: the per-node cost of the allocator and the
// caches, for scale.
void BM_StdListPushBack(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    std::list<int64_t> l;
    for (size_t i = 0; i < n; ++i) l.push_back(static_cast<int64_t>(i));
    state.PauseTiming();
    l.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

// Pools that grow by chunks of 4096 slots while being filled in order, then
// examined in order and at random.
void BM_ChunkInsert(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    UtlChunkPool* pool = UTL_CHUNK_CREATE(sizeof(double), 4096, 4096);
    for (int i = 0; i < n; ++i) {
      const double x = i;
      UTL_CHUNK_INSERT(pool, i, &x);
    }
    state.PauseTiming();
    UTL_CHUNK_DESTROY(pool, nullptr);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_ChunkExamine(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool random = state.range(1) != 0;
  UtlChunkPool* pool = UTL_CHUNK_CREATE(sizeof(double), 4096, 4096);
  for (int i = 0; i < n; ++i) {
    const double x = i;
    UTL_CHUNK_INSERT(pool, i, &x);
  }
  std::vector<int> order(static_cast<size_t>(n));
  std::mt19937 rng(5);
  for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = random ? static_cast<int>(rng() % static_cast<unsigned>(n)) : i;
  for (auto _ : state) {
    double sum = 0;
    for (int i : order) sum += *static_cast<double*>(UTL_CHUNK_EXAMINE(pool, i));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
  UTL_CHUNK_DESTROY(pool, nullptr);
}

// Reads of a flag byte and an 8-byte slot from plain arrays of n entries in
// the same order: what examine costs in memory traffic alone.
void BM_ArrayExamine(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool random = state.range(1) != 0;
  std::vector<double> slots(static_cast<size_t>(n));
  std::vector<unsigned char> used(static_cast<size_t>(n), '*');
  for (int i = 0; i < n; ++i) slots[static_cast<size_t>(i)] = i;
  std::vector<int> order(static_cast<size_t>(n));
  std::mt19937 rng(5);
  for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = random ? static_cast<int>(rng() % static_cast<unsigned>(n)) : i;
  for (auto _ : state) {
    double sum = 0;
    for (int i : order)
      if (used[static_cast<size_t>(i)] == '*') sum += slots[static_cast<size_t>(i)];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_PQ)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdPriorityQueue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListAppendAtTail)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StdListPushBack)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChunkInsert)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
// Arguments: (slots, 0 in order / 1 at random)
BENCHMARK(BM_ChunkExamine)->ArgsProduct({{10'000, 100'000, 1'000'000}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArrayExamine)->ArgsProduct({{10'000, 100'000, 1'000'000}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
