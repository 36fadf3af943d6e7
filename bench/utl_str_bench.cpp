// String utilities against what a caller would use instead: case-blind
// comparison against strcasecmp, substring search against strstr, and string
// buffer appends against std::string::append. Each pair runs with the same
// arguments; compare the times of a *_Vx and its *_Ref line.
#include <benchmark/benchmark.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <string>
#include <vector>

#include "utl_str.h"

namespace {

// Two texts equal ignoring case, differing in case all along, so both
// functions walk the whole length. Each lives in a heap block of its own, as
// a caller's names do (texts kept in the benchmark's stack frame would make
// both sides pay for the frame's own stores nearby).
struct CasePair {
  std::unique_ptr<char[]> a_block, b_block;
  const char *a, *b;
  explicit CasePair(size_t n) : a_block(new char[n + 1]), b_block(new char[n + 1]) {
    for (size_t i = 0; i < n; ++i) {
      char c = static_cast<char>('a' + i % 26);
      a_block[i] = (i % 2) ? c : static_cast<char>(c - 32);
      b_block[i] = (i % 2) ? static_cast<char>(c - 32) : c;
    }
    a_block[n] = b_block[n] = '\0';
    a = a_block.get();
    b = b_block.get();
  }
};

void BM_CmpNoCase_Vx(benchmark::State &state) {
  CasePair p(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(UTL_STR_CMP_NOCASE(p.a, p.b));
  }
}

void BM_CmpNoCase_Ref(benchmark::State &state) {
  CasePair p(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(strcasecmp(p.a, p.b));
  }
}

// A text of near misses with the part at its end.
struct Haystack {
  std::string text, part = "needle!";
  explicit Haystack(size_t n) {
    while (text.size() + part.size() < n) text += "needl nee n ";
    text.resize(n - part.size(), 'x');
    text += part;
  }
};

void BM_Substring_Vx(benchmark::State &state) {
  Haystack h(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(UTL_STR_SUBSTRING(h.text.c_str(), h.part.c_str()));
  }
}

void BM_Substring_Ref(benchmark::State &state) {
  Haystack h(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(strstr(h.text.c_str(), h.part.c_str()));
  }
}

// Builds a text of range(0) pieces of range(1) bytes in a fresh buffer.
void BM_BuffAdd_Vx(benchmark::State &state) {
  std::string piece(static_cast<size_t>(state.range(1)), 'p');
  int64_t count = state.range(0);
  for (auto _ : state) {
    UtlStrBuff *b = UTL_STR_BUFF_CREATE(0, 0);
    for (int64_t i = 0; i < count; ++i) UTL_STR_BUFF_ADD(b, piece.c_str());
    benchmark::DoNotOptimize(b->text);
    UTL_STR_BUFF_DESTROY(b);
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_BuffAdd_Ref(benchmark::State &state) {
  std::string piece(static_cast<size_t>(state.range(1)), 'p');
  int64_t count = state.range(0);
  for (auto _ : state) {
    std::string s;
    for (int64_t i = 0; i < count; ++i) s.append(piece.c_str());
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

BENCHMARK(BM_CmpNoCase_Vx)->Arg(8)->Arg(20)->Arg(32)->Arg(48)->Arg(64)->Arg(256)->Arg(4096);
BENCHMARK(BM_CmpNoCase_Ref)->Arg(8)->Arg(20)->Arg(32)->Arg(48)->Arg(64)->Arg(256)->Arg(4096);
BENCHMARK(BM_Substring_Vx)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_Substring_Ref)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_BuffAdd_Vx)->Args({8, 16})->Args({64, 16})->Args({1024, 16})->Args({16384, 16})->Args({256, 200});
BENCHMARK(BM_BuffAdd_Ref)->Args({8, 16})->Args({64, 16})->Args({1024, 16})->Args({16384, 16})->Args({256, 200});

BENCHMARK_MAIN();
