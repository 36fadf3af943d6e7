// UTL_SCAN_LINE against a getline loop over a 100 MB text file, generated once
// into /tmp.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "utl_scan.h"

namespace {

// A generated text file is read from start to end in each iteration, by UTL_SCAN_LINE in two
// configurations and by getline as the yardstick. TextFile runs ahead of each timed loop, so
// generating the file is not measured. Throughput counts kFileBytes per iteration, which relies on
// the file having exactly that size.
constexpr long kFileBytes = 100L * 1000 * 1000;
const char* const kPath = "/tmp/vxbase_scan_bench.txt";

// Lines of 0 to 159 characters (about 80 on average), a few blank.
const char* TextFile() {
  struct stat st;
  // Size is the only test for reuse: a partly written file is replaced, but a change to the
  // generator shows no effect until the old file is deleted.
  if (stat(kPath, &st) == 0 && st.st_size == kFileBytes) return kPath;
  FILE* f = fopen(kPath, "w");
  if (!f) return nullptr;
  unsigned seed = 11;
  long written = 0;
  std::string line;
  while (written < kFileBytes) {
    int n = static_cast<int>(rand_r(&seed) % 160);
    line.assign(static_cast<size_t>(n), 'x');
    for (int i = 0; i < n; ++i) line[i] = static_cast<char>('a' + rand_r(&seed) % 26);
    line += '\n';
    // A line that would overshoot is swapped for one that fits exactly. With 50 bytes left, a
    // 90-byte line becomes 49 z's and a newline.
    if (written + static_cast<long>(line.size()) > kFileBytes) line.assign(kFileBytes - written - 1, 'z') += '\n';
    fwrite(line.data(), 1, line.size(), f);
    written += static_cast<long>(line.size());
  }
  fclose(f);
  return kPath;
}

void BM_ScanLine(benchmark::State& state) {
  const char* path = TextFile();
  long lines = 0, bytes = 0;
  for (auto _ : state) {
    FILE* f = fopen(path, "r");
    char* line;
    // A result of 0 still counts as a line; only a negative one ends the loop.
    for (int n; (n = UTL_SCAN_LINE(f, nullptr, nullptr, &line)) >= 0;) {
      ++lines;
      bytes += n;
    }
    fclose(f);
  }
  benchmark::DoNotOptimize(lines);
  benchmark::DoNotOptimize(bytes);
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

// The generated text holds just lowercase letters and newlines, so neither the backslash nor the
// "#" occurs in it, and the run shows the cost of looking for them.
void BM_ScanLineWithCommentsAndContinuation(benchmark::State& state) {
  const char* path = TextFile();
  long lines = 0;
  for (auto _ : state) {
    FILE* f = fopen(path, "r");
    char* line;
    while (UTL_SCAN_LINE(f, "\\", "#", &line) >= 0) ++lines;
    fclose(f);
  }
  benchmark::DoNotOptimize(lines);
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void BM_Getline(benchmark::State& state) {
  const char* path = TextFile();
  long lines = 0, bytes = 0;
  // getline allocates and enlarges this buffer and updates both variables, so one buffer serves
  // all iterations and is freed once after them.
  char* line = nullptr;
  size_t capacity = 0;
  for (auto _ : state) {
    FILE* f = fopen(path, "r");
    for (ssize_t n; (n = getline(&line, &capacity, f)) >= 0;) {
      ++lines;
      bytes += n;
    }
    fclose(f);
  }
  free(line);
  benchmark::DoNotOptimize(lines);
  benchmark::DoNotOptimize(bytes);
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

}  // namespace

BENCHMARK(BM_ScanLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanLineWithCommentsAndContinuation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Getline)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
