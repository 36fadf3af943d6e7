// UTL_PAT_MATCH_STRING against the C library's regexec on equivalent simple
// patterns over one million short strings, and the backtracking cost of
// adversarial closures.
#include <benchmark/benchmark.h>
#include <regex.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "utl_pat.h"

namespace {

// Two matchers are timed over one lazily built list of pseudo-random strings, and a row of kPairs
// gives each of them its own spelling of the same search. The range argument picks the row, so
// equal arguments in the two benchmarks are the ones to compare. Patterns are built before the
// timed loop and released after it. A third benchmark ignores the shared list and derives its
// pattern and subject from its two arguments.
const std::vector<std::string>& Strings() {
  static const std::vector<std::string> strings = [] {
    std::vector<std::string> v;
    v.reserve(1000000);
    // rand_r keeps its whole state in this variable, so the fixed seed yields the same list on
    // each call sequence.
    unsigned seed = 7;
    const char alphabet[] = "abcxyz0123";
    for (int i = 0; i < 1000000; ++i) {
      std::string s;
      // Lengths run from 4 to 23.
      int n = 4 + static_cast<int>(rand_r(&seed) % 20);
      // The array also holds a terminating null as its eleventh byte; the modulus of 10 keeps that
      // byte out of the strings.
      for (int k = 0; k < n; ++k) s += alphabet[rand_r(&seed) % 10];
      v.push_back(s);
    }
    return v;
  }();
  return strings;
}

struct Pair {
  const char* ours;
  const char* posix;
};
// Both DenseRange(0, 7) registrations index these eight rows, so adding or removing a row means
// changing both ranges.
const Pair kPairs[] = {
    {"abc", "abc"},          {"x0y", "x0y"},       {"[a-c]x", "[a-c]x"}, {"%[~xyz]1", "^[^xyz]1"},
    {"a*b", "a*b"},          {"x[0-9]*y", "x[0-9]*y"}, {"a@*c$", "a.*c$"}, {"a*b*c", "a*b*c"},
};

void BM_PatMatchString(benchmark::State& state) {
  const Pair& pr = kPairs[state.range(0)];
  state.SetLabel(pr.ours);
  UtlPatNode* p = UTL_PAT_MAKE_PATTERN(pr.ours, 1, '\0', 1, 1, 1, 1, 1, 0);
  const auto& strings = Strings();
  long hits = 0;
  for (auto _ : state) {
    for (const std::string& s : strings) {
      int start, length;
      hits += UTL_PAT_MATCH_STRING(p, s.c_str(), &start, &length);
    }
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * static_cast<long>(strings.size()));
  UTL_PAT_DESTROY_PATTERN(p);
}

void BM_Regexec(benchmark::State& state) {
  const Pair& pr = kPairs[state.range(0)];
  state.SetLabel(pr.posix);
  regex_t re;
  // Flags of 0 select POSIX basic syntax.
  regcomp(&re, pr.posix, 0);
  const auto& strings = Strings();
  long hits = 0;
  for (auto _ : state) {
    for (const std::string& s : strings) {
      regmatch_t m;
      // regexec returns 0 on a match. Asking for one regmatch_t makes it work out the match
      // position, as the other matcher does through start and length.
      hits += regexec(&re, s.c_str(), 1, &m, 0) == 0;
    }
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * static_cast<long>(strings.size()));
  regfree(&re);
}

// k closures "a*" followed by "bc", searched in n a's and a b: no match, and every
// split of the a's among the closures is tried at every start.
void BM_PatAdversarial(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  std::string pattern;
  for (int i = 0; i < k; ++i) pattern += "a*";
  pattern += "bc";
  // With k = 2 and n = 3 the pattern is "a*a*bc" and the subject "aaab"; the missing c makes every
  // attempt fail.
  std::string subject = std::string(n, 'a') + "b";
  UtlPatNode* p = UTL_PAT_MAKE_PATTERN(pattern.c_str(), 1, '\0', 1, 1, 1, 1, 1, 0);
  for (auto _ : state) {
    int start, length;
    benchmark::DoNotOptimize(UTL_PAT_MATCH_STRING(p, subject.c_str(), &start, &length));
  }
  UTL_PAT_DESTROY_PATTERN(p);
}

}  // namespace

BENCHMARK(BM_PatMatchString)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexec)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);
// Each pair is {k, n}. The splits to try grow roughly with the k-th power of n, so n drops as k
// rises.
BENCHMARK(BM_PatAdversarial)
    ->Args({1, 1000})->Args({1, 10000})
    ->Args({2, 100})->Args({2, 1000})
    ->Args({3, 100})->Args({3, 300})
    ->Args({4, 50})->Args({4, 100})
    ->Args({6, 30})->Args({6, 60})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
