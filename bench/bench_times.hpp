// A console reporter that also keeps each benchmark's time (the median when the
// run has repetitions, else the single run), so a program can print its ratios
// against the peer it is measured beside once all runs are done.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vxbench {

using Times = std::map<std::string, double>;

class TimesReporter : public benchmark::ConsoleReporter {
 public:
  enum class Clock { kCpu, kReal };
  TimesReporter(Clock clock, std::function<void(const Times&)> summary)
      : clock_(clock), summary_(std::move(summary)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      double t = clock_ == Clock::kCpu ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
      if (run.run_type == Run::RT_Iteration && !times_.count(run.run_name.str())) times_[run.run_name.str()] = t;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") times_[run.run_name.str()] = t;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    summary_(times_);
  }

 private:
  Clock clock_;
  std::function<void(const Times&)> summary_;
  Times times_;
};

}  // namespace vxbench
