// Hash table insert and lookup of one million string tokens with a caller-supplied
// FNV-1a hash, against std::unordered_map<std::string, int>.
//
// Each iteration builds the table from empty (inserting a 4-byte datum per token,
// copied by the table, or borrowed with the _P form), then looks every token up;
// destruction is outside the timing. At the end the time ratio Utl / std is
// printed (goal <= 1.5), then the default hash function's chain statistics on the
// same tokens and table size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bench_times.hpp"
#include "utl_hash.h"

namespace {

constexpr unsigned kTokens = 1000000;
constexpr unsigned kBuckets = 1u << 20;

const std::vector<std::string>& Tokens() {
  static std::vector<std::string> tokens;
  if (!tokens.empty()) return tokens;
  std::mt19937 rng(4242);
  std::unordered_set<std::string> seen;
  while (tokens.size() < kTokens) {
    std::string s(6 + rng() % 9, ' ');
    for (char& c : s) c = static_cast<char>('a' + rng() % 26);
    if (seen.insert(s).second) tokens.push_back(s);
  }
  return tokens;
}

unsigned int Fnv1a(const char* token, unsigned int count) {
  uint32_t h = 2166136261u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(token); *p; ++p) h = (h ^ *p) * 16777619u;
  return h % count + 1;
}

void UtlInsertLookup(benchmark::State& state) {
  const auto& tokens = Tokens();
  const bool borrowed = state.range(0) != 0;
  for (auto _ : state) {
    UtlHashTable* t = UTL_HASH_CREATE(kBuckets, Fnv1a, nullptr, nullptr, nullptr);
    for (unsigned i = 0; i < kTokens; ++i) {
      int value = static_cast<int>(i);
      if (borrowed)
        UTL_HASH_INSERT_P(t, tokens[i].c_str(), 0, reinterpret_cast<void*>(static_cast<uintptr_t>(i)));
      else
        UTL_HASH_INSERT(t, tokens[i].c_str(), sizeof value, &value);
    }
    int64_t sum = 0;
    for (unsigned i = 0; i < kTokens; ++i) {
      UtlHashBucket* b = UTL_HASH_INQUIRE(t, tokens[i].c_str());
      sum += borrowed ? static_cast<int64_t>(reinterpret_cast<uintptr_t>(b->data)) : *static_cast<int*>(b->data);
    }
    if (sum != static_cast<int64_t>(kTokens) * (kTokens - 1) / 2) state.SkipWithError("lookup mismatch");
    state.PauseTiming();
    UTL_HASH_DESTROY(t);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kTokens);
}

void StdInsertLookup(benchmark::State& state) {
  const auto& tokens = Tokens();
  for (auto _ : state) {
    auto* m = new std::unordered_map<std::string, int>();
    for (unsigned i = 0; i < kTokens; ++i) m->emplace(tokens[i], static_cast<int>(i));
    int64_t sum = 0;
    for (unsigned i = 0; i < kTokens; ++i) sum += m->find(tokens[i])->second;
    if (sum != static_cast<int64_t>(kTokens) * (kTokens - 1) / 2) state.SkipWithError("lookup mismatch");
    state.PauseTiming();
    delete m;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kTokens);
}

BENCHMARK(UtlInsertLookup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StdInsertLookup)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each library run's time against the standard map's.
void PrintRatios(const vxbench::Times& times) {
  double peer = 0;
  for (const auto& [name, time] : times)
    if (name.rfind("StdInsertLookup", 0) == 0) peer = time;
  if (peer <= 0) return;
  fprintf(vxbench::summary_out(), "\ntime Utl / std::unordered_map (goal <= 1.5)\n");
  for (const auto& [name, time] : times)
    if (name.rfind("UtlInsertLookup", 0) == 0)
      fprintf(vxbench::summary_out(), "  %-28s %.3f  (%s)\n", name.c_str(), time / peer,
             name.rfind("UtlInsertLookup/1", 0) == 0 ? "borrowed datum, UTL_HASH_INSERT_P"
                                                      : "copied datum, UTL_HASH_INSERT");
}

// The default function multiplies three characters: few distinct values, long
// chains. The table is filled with FNV-1a and then reorganised with the default
// function, which relinks the buckets and counts exactly as inserts would,
// without the long duplicate checks.
void DefaultHashStatistics() {
  const auto& tokens = Tokens();
  UtlHashTable* f = UTL_HASH_CREATE(kBuckets, Fnv1a, nullptr, nullptr, nullptr);
  for (unsigned i = 0; i < kTokens; ++i)
    UTL_HASH_INSERT_P(f, tokens[i].c_str(), 0, reinterpret_cast<void*>(static_cast<uintptr_t>(i)));
  fprintf(vxbench::summary_out(), "\nFNV-1a on %u tokens, %u primary buckets:\n", kTokens, kBuckets);
  UTL_HASH_SHOW_STATS(vxbench::summary_out(), f);
  UtlHashTable* t = UTL_HASH_REORGANIZE(f, kBuckets, nullptr, nullptr, nullptr, nullptr);
  fprintf(vxbench::summary_out(), "\ndefault hash function on the same tokens and primary buckets:\n");
  UTL_HASH_SHOW_STATS(vxbench::summary_out(), t);
  UTL_HASH_DESTROY(t);
}

}  // namespace

int main(int argc, char** argv) {
  vxbench::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vxbench::TimesReporter reporter(vxbench::TimesReporter::Clock::kReal, PrintRatios);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  DefaultHashStatistics();
  return 0;
}
