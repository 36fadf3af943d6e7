// Filtering 100 000 directory names with the listing filter's expression engine
// against the C library's regexec in basic mode, on the same expressions.
#include <benchmark/benchmark.h>
#include <regex.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "text/utl_regexp.h"

namespace {

// One list of generated names is matched against five expressions, by the vx::text engine in one
// benchmark and by regexec in the other. The list is built on first use from a fixed seed and
// shared, and the range argument indexes kExpressions, so equal arguments compare the same work.
// Expressions are compiled before the timed loop, and a failed compile marks the run as an error.
const std::vector<std::string>& Names() {
  static std::vector<std::string> names = [] {
    std::vector<std::string> v;
    std::mt19937 rng(7);
    static const char* const kExt[] = {".pdb", ".dat", ".txt", ".mol2", ".tab", ""};
    static const char* const kStem[] = {"mol", "atoms", "protein", "ligand", "x", "run_output", "Tables"};
    for (int i = 0; i < 100000; ++i) {
      char buf[96];
      // The moduli 7 and 6 are the lengths of kStem and kExt and must follow them. The longest
      // possible name, such as "run_output_99999.mol2", has 21 characters and fits the buffer
      // easily.
      snprintf(buf, sizeof buf, "%s_%u%s", kStem[rng() % 7], static_cast<unsigned>(rng() % 100000), kExt[rng() % 6]);
      v.emplace_back(buf);
    }
    return v;
  }();
  return names;
}

// The doubled backslashes are C escapes: the engines receive "\." and "\{3\}", the basic-syntax
// forms of a literal dot and an interval.
const char* const kExpressions[] = {
    "^.*\\.pdb$",                  // a mapped file pattern
    ".*\\.dat",                    // listing by extension
    "^[aA][tT][oO][mM][sS]_.*",    // a case-folded pattern
    "_[0-9]\\{3\\}\\.",            // an interval
    "^\\([a-z]\\).*\\1",           // a back-reference
};

void Ours(benchmark::State& state) {
  const char* expr = kExpressions[state.range(0)];
  vx::text::Regexp re{};
  if (vx::text::regexp_compile(expr, &re) != vx::text::kRegexpOk) state.SkipWithError("compile");
  const auto& names = Names();
  long hits = 0;
  for (auto _ : state) {
    for (const std::string& n : names) hits += vx::text::regexp_match(&re, n.data(), n.size());
  }
  benchmark::DoNotOptimize(hits);
  state.SetLabel(expr);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}

void Regexec(benchmark::State& state) {
  const char* expr = kExpressions[state.range(0)];
  regex_t re;
  // REG_NOSUB asks only for a yes or no, which is why regexec below gets no match array. Without
  // REG_EXTENDED the syntax stays basic.
  if (regcomp(&re, expr, REG_NOSUB) != 0) state.SkipWithError("compile");
  const auto& names = Names();
  long hits = 0;
  for (auto _ : state) {
    for (const std::string& n : names) hits += regexec(&re, n.c_str(), 0, nullptr, 0) == 0;
  }
  benchmark::DoNotOptimize(hits);
  regfree(&re);
  state.SetLabel(expr);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}

// DenseRange includes both ends, so 0 to 4 covers the five expressions.
BENCHMARK(Ours)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(Regexec)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
