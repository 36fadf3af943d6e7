// A reporter that keeps each benchmark's time (the median when the run has
// repetitions, else the single run), so a program can print its ratios against
// the peer it is measured beside once all runs are done. The display itself is
// left to the reporter the command line asks for (--benchmark_format=console,
// json or csv; --benchmark_color=auto, true or false), as Google Benchmark's own
// default display would be. With a format other than console the ratio summary
// goes to stderr, so stdout holds only the requested format.
//
// A program calls vxbench::Initialize instead of benchmark::Initialize (which
// removes the flags from the command line before a reporter could see them).
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vxbench {

using Times = std::map<std::string, double>;

struct DisplayFlags {
  std::string format = "console";
  std::string color = "auto";
};

inline DisplayFlags& display_flags() {
  static DisplayFlags flags;
  return flags;
}

// Reads the display flags, then hands the command line to Google Benchmark.
inline void Initialize(int* argc, char** argv) {
  for (int i = 1; i < *argc; ++i) {
    const char* a = argv[i];
    if (!strncmp(a, "--benchmark_format=", 19)) display_flags().format = a + 19;
    if (!strncmp(a, "--benchmark_color=", 18)) display_flags().color = a + 18;
    if (!strcmp(a, "--benchmark_color")) display_flags().color = "true";
  }
  benchmark::Initialize(argc, argv);
}

// Where a program prints its own summary: stdout beside the console table,
// stderr when stdout carries JSON or CSV.
inline FILE* summary_out() { return display_flags().format == "console" ? stdout : stderr; }

inline bool color_wanted() {
  const std::string& c = display_flags().color;
  if (c == "true" || c == "yes" || c == "1") return true;
  if (c == "false" || c == "no" || c == "0") return false;
  const char* term = getenv("TERM");
  return isatty(STDOUT_FILENO) && term != nullptr && *term != '\0' && strcmp(term, "dumb") != 0;
}

inline std::unique_ptr<benchmark::BenchmarkReporter> make_display() {
  const std::string& f = display_flags().format;
  if (f == "json") return std::make_unique<benchmark::JSONReporter>();
  if (f == "csv") {
    // Deprecated upstream, but still a format the command line offers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return std::make_unique<benchmark::CSVReporter>();
#pragma GCC diagnostic pop
  }
  return std::make_unique<benchmark::ConsoleReporter>(color_wanted() ? benchmark::ConsoleReporter::OO_Color
                                                                     : benchmark::ConsoleReporter::OO_None);
}

class TimesReporter : public benchmark::BenchmarkReporter {
 public:
  enum class Clock { kCpu, kReal };
  TimesReporter(Clock clock, std::function<void(const Times&)> summary)
      : clock_(clock), summary_(std::move(summary)), display_(make_display()) {}

  bool ReportContext(const Context& context) override {
    display_->SetOutputStream(&GetOutputStream());
    display_->SetErrorStream(&GetErrorStream());
    return display_->ReportContext(context);
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    display_->ReportRuns(runs);
    for (const Run& run : runs) {
      double t = clock_ == Clock::kCpu ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
      if (run.run_type == Run::RT_Iteration && !times_.count(run.run_name.str())) times_[run.run_name.str()] = t;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") times_[run.run_name.str()] = t;
    }
  }
  void Finalize() override {
    display_->Finalize();
    GetOutputStream().flush();
    summary_(times_);
  }

 private:
  Clock clock_;
  std::function<void(const Times&)> summary_;
  std::unique_ptr<benchmark::BenchmarkReporter> display_;
  Times times_;
};

}  // namespace vxbench
