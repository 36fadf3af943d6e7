// Process execution beside the C library's system and popen: starting a
// command and waiting for it, and moving 4 MiB through a pipe each way.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_times.hpp"
#include "utl_proc.h"

namespace {

// Each command is launched through a UTL_PROC call in one benchmark and through system or popen in
// its peer, so the two differ only in the launcher. The read pair drains a child that emits
// kBytes, the write pair fills a child that discards its input, and a wrong byte count or a
// nonzero close status marks the run as an error. PrintRatios later finds the times by full
// benchmark name, which ties its strings to the registrations.
constexpr size_t kBytes = 4u << 20;
// Expands to "head -c 4194304 /dev/zero", so the child sends exactly the total that the read
// benchmarks expect and then exits by itself.
const std::string kReader = "head -c " + std::to_string(kBytes) + " /dev/zero";
const char* const kWriter = "cat > /dev/null";

void BM_UtlProcSystem(benchmark::State& state) {
  for (auto _ : state)
    if (UTL_PROC_SYSTEM("true") != 0) state.SkipWithError("command failed");
}

void BM_System(benchmark::State& state) {
  for (auto _ : state)
    if (system("true") != 0) state.SkipWithError("command failed");
}

// fread returns 0 at end of file and on an error alike, so the callers compare the total with
// kBytes to notice a short stream.
size_t Drain(FILE* stream) {
  static char buffer[65536];
  size_t total = 0;
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, stream)) > 0;) total += n;
  return total;
}

// kBytes is a multiple of the buffer size: 64 full writes of 65536 bytes make 4194304. A size that
// does not divide kBytes would overshoot and fail the callers' equality test.
size_t Fill(FILE* stream) {
  static char buffer[65536];
  size_t total = 0;
  while (total < kBytes) total += fwrite(buffer, 1, sizeof buffer, stream);
  return total;
}

void BM_UtlProcPopenRead(benchmark::State& state) {
  for (auto _ : state) {
    FILE* p = UTL_PROC_POPEN(kReader.c_str(), "r");
    if (Drain(p) != kBytes || UTL_PROC_PCLOSE(p) != 0) state.SkipWithError("pipe failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_PopenRead(benchmark::State& state) {
  for (auto _ : state) {
    FILE* p = popen(kReader.c_str(), "r");
    // pclose waits for the child and returns its exit status, so the child's end is part of the
    // measured time.
    if (Drain(p) != kBytes || pclose(p) != 0) state.SkipWithError("pipe failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_UtlProcPopenWrite(benchmark::State& state) {
  for (auto _ : state) {
    FILE* p = UTL_PROC_POPEN(kWriter, "w");
    if (Fill(p) != kBytes || UTL_PROC_PCLOSE(p) != 0) state.SkipWithError("pipe failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_PopenWrite(benchmark::State& state) {
  for (auto _ : state) {
    FILE* p = popen(kWriter, "w");
    // pclose flushes what stdio still holds and closes the pipe; only then does cat see end of
    // input and exit.
    if (Fill(p) != kBytes || pclose(p) != 0) state.SkipWithError("pipe failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

// The commands run in child processes, whose work this process's CPU clock does not show, hence
// wall time.
BENCHMARK(BM_UtlProcSystem)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_System)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_UtlProcPopenRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_PopenRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_UtlProcPopenWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_PopenWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void PrintRatios(const vxbench::Times& times) {
  const char* pairs[][3] = {
      {"BM_UtlProcSystem", "BM_System", "UTL_PROC_SYSTEM / system, \"true\""},
      {"BM_UtlProcPopenRead", "BM_PopenRead", "UTL_PROC_POPEN / popen, reading 4 MiB"},
      {"BM_UtlProcPopenWrite", "BM_PopenWrite", "UTL_PROC_POPEN / popen, writing 4 MiB"},
  };
  FILE* out = vxbench::summary_out();
  fputc('\n', out);
  for (auto& p : pairs) {
    // Repetitions(5) and UseRealTime() add these suffixes, as in "BM_System/repeats:5/real_time".
    // Changing either registration makes the lookup miss.
    auto ours = times.find(std::string(p[0]) + "/repeats:5/real_time");
    auto peer = times.find(std::string(p[1]) + "/repeats:5/real_time");
    // A pair lacking either time, for instance because a filter left it out, is skipped, and a
    // zero divisor is avoided.
    if (ours == times.end() || peer == times.end() || peer->second <= 0) continue;
    // A value of 1.50 means that the UTL_PROC call took half as long again as its peer.
    fprintf(out, "%s: %.2f\n", p[2], ours->second / peer->second);
  }
}

}  // namespace

int main(int argc, char** argv) {
  vxbench::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vxbench::TimesReporter reporter(vxbench::TimesReporter::Clock::kReal, PrintRatios);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
