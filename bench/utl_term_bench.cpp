// The console layer's output path: UTL_TERM_OUTPUT_LINE through the file
// terminal against fputs, both writing one million short lines to the same
// standard output stream, redirected to a file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_times.hpp"
#include "dsp_term.h"
#include "utl_term.h"

namespace {

constexpr int kLines = 1000000;
const char* const kLine = "key 12345 record 678\n";

// Points descriptor 1 (and so stdout) at a scratch file for the measured part,
// and back at the console for the reporter.
class StdoutToFile {
 public:
  StdoutToFile() {
    fflush(stdout);
    char name[] = "/tmp/utl_term_bench_XXXXXX";
    fd_ = mkstemp(name);
    if (fd_ < 0) abort();
    unlink(name);
    saved_ = dup(1);
    dup2(fd_, 1);
  }
  ~StdoutToFile() {
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    close(fd_);
  }
  // Empties the file between iterations, so each writes to the same offsets.
  void restart() {
    fflush(stdout);
    if (ftruncate(1, 0) != 0) abort();
    fseek(stdout, 0, SEEK_SET);
  }

 private:
  int fd_ = -1;
  int saved_ = -1;
};

void BM_OutputLine_FileTerminal(benchmark::State& state) {
  DSP_FILE_TERMINAL();
  StdoutToFile redirect;
  for (auto _ : state) {
    for (int i = 0; i < kLines; ++i) UTL_TERM_OUTPUT_LINE(kLine);
    fflush(stdout);
    state.PauseTiming();
    redirect.restart();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_Fputs(benchmark::State& state) {
  StdoutToFile redirect;
  for (auto _ : state) {
    for (int i = 0; i < kLines; ++i) fputs(kLine, stdout);
    fflush(stdout);
    state.PauseTiming();
    redirect.restart();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

BENCHMARK(BM_OutputLine_FileTerminal)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Fputs)->Unit(benchmark::kMillisecond)->Repetitions(5);

void PrintRatios(const vxbench::Times& times) {
  auto ours = times.find("BM_OutputLine_FileTerminal/repeats:5");
  auto peer = times.find("BM_Fputs/repeats:5");
  if (ours == times.end() || peer == times.end() || peer->second <= 0) return;
  printf("\nUTL_TERM_OUTPUT_LINE (file terminal) / fputs, 1 million lines: %.2f (goal: within 2)\n",
         ours->second / peer->second);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vxbench::TimesReporter reporter(vxbench::TimesReporter::Clock::kReal, PrintRatios);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
