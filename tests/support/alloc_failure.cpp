/*
 * Makes chosen allocations fail and checks that an operation reports the failure and leaves no
 * memory behind. ExpectAllocationFailures repeats the operation, failing a later allocation each
 * time, until a run succeeds. Heap messages and error output are diverted into strings, which
 * LiveBlocksSince and TakeTraceback pick apart by line prefix. The diverted output and the flags
 * are shared by the whole process without locking, so the helpers belong on one thread.
 */
#include "alloc_failure.hpp"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <sstream>

#include "internal/mem_test_hook.hpp"
#include "utl_error.h"
#include "utl_mem.h"

namespace vxtest {
namespace {

bool debug_enabled = false;

// Text beyond 2047 characters is cut off, but the returned length is that of the full message, as
// vsnprintf reports it.
int CaptureHeapMessage(const char* format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  HeapMessages() += line;
  return n;
}

std::string* captured_output = nullptr;

int CaptureErrorOutput(FILE*, const char* text) {
  if (captured_output) *captured_output += text;
  return 1;
}

int WriteToStream(FILE* stream, const char* text) {
  fputs(text, stream);
  return 1;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool IsAllocatorRoutine(const std::string& line) {
  return line == "UTL_MEM_ALLOC" || line == "UTL_MEM_CALLOC" || line == "UTL_MEM_REALLOC (0)";
}

}  // namespace

// The string is built on first use, so the heap callback can append to it at any time.
std::string& HeapMessages() {
  static std::string messages;
  return messages;
}

void FailSequence(unsigned sequence) { vx::mem::fail_allocation(sequence); }

unsigned InjectedFailures() { return vx::mem::injected_failures(); }

void EnableDebugHeap() {
  if (debug_enabled) return;
  debug_enabled = true;
  UTL_DMEM_SET_DEBUG();
  UTL_DMEM_INITIALIZE(CaptureHeapMessage);
}

std::vector<std::string> TakeTraceback() {
  std::string text;
  captured_output = &text;
  // The capture target is a local string, so the earlier output function is put back and the
  // pointer cleared before this function returns.
  UtlErrorOutputFn previous = UTL_ERROR_DEFINE_OUTPUT_MSG(CaptureErrorOutput);
  int level = 3;
  UTL_ERROR_SET_REPORTING(level);
  UTL_ERROR_PRINT(stdout);
  UTL_ERROR_DEFINE_OUTPUT_MSG(previous ? previous : WriteToStream);
  captured_output = nullptr;
  // Each printed entry ends with its trace lines; keep those of the last one,
  // the current entry.
  std::vector<std::string> traces;
  bool in_traces = false;
  // The heading and the indent are both 12 characters wide, so either one can introduce a trace
  // line.
  static const std::string head = "Traceback:  ";
  static const std::string indent(12, ' ');
  for (const std::string& line : SplitLines(text)) {
    bool is_trace = line.rfind(head, 0) == 0 || line.rfind(indent, 0) == 0;
    if (!is_trace) {
      in_traces = false;
      continue;
    }
    // The first trace line after other text starts a new entry, so the traces of the entry before
    // it are dropped.
    if (!in_traces) traces.clear();
    in_traces = true;
    traces.push_back(line.substr(line.rfind(head, 0) == 0 ? head.size() : indent.size()));
  }
  return traces;
}

std::vector<std::string> LiveBlocksSince(unsigned first) {
  // The report is written through the same callback as other heap messages, so the earlier text is
  // set aside and restored afterwards.
  std::string before = HeapMessages();
  HeapMessages().clear();
  UTL_DMEM_MPA(nullptr, nullptr, first, 0);
  std::vector<std::string> blocks;
  for (const std::string& line : SplitLines(HeapMessages()))
    if (line.rfind("Filename ", 0) == 0) blocks.push_back(line);
  HeapMessages() = before;
  return blocks;
}

// An operation with two allocations fails at k = 1 and k = 2 and succeeds at k = 3, so the result
// is 2.
int ExpectAllocationFailures(const std::function<bool()>& op, const AllocationFailureOptions& opts) {
  EnableDebugHeap();
  const int kMaxRuns = 100000;
  int failures = 0;
  for (unsigned k = 1; k <= static_cast<unsigned>(kMaxRuns); ++k) {
    EXPECT_FALSE(UTL_ERROR_IS_SET()) << "an error was pending before run " << k;
    // Read again for each run, because earlier runs have used up sequence numbers; the k-th
    // allocation from here has number first + k - 1.
    unsigned first = UTL_DMEM_NEXT_NUM();
    unsigned bytes_before = UTL_DMEM_ALLOCATED_BYTES();
    FailSequence(first + k - 1);
    bool ok = op();
    // Disarm a choice that did not fire (the operation needed fewer allocations,
    // or failed for another reason), so it cannot hit the checks below.
    FailSequence(0);
    if (ok) {
      EXPECT_FALSE(UTL_ERROR_IS_SET()) << "success left an error pending";
      if (opts.cleanup) opts.cleanup();
      UTL_ERROR_CLEAR();
      return failures;
    }
    ++failures;
    SCOPED_TRACE("allocation " + std::to_string(k) + " failing");
    EXPECT_TRUE(UTL_ERROR_IS("NO_MEMORY")) << "current code: "
        << (UTL_ERROR_EXCEPTION_CODE() ? UTL_ERROR_EXCEPTION_CODE() : "(none)");
    std::vector<std::string> traces = TakeTraceback();
    if (traces.empty()) {
      ADD_FAILURE() << "no traceback";
    } else {
      EXPECT_TRUE(IsAllocatorRoutine(traces.front())) << "first trace: " << traces.front();
      // The extra entry is the allocator's own trace at the front; routines between it and the
      // expected tail are allowed.
      EXPECT_GE(traces.size(), opts.traces.size() + 1);
      if (traces.size() >= opts.traces.size() + 1) {
        std::vector<std::string> tail(traces.end() - opts.traces.size(), traces.end());
        EXPECT_EQ(tail, opts.traces);
      }
    }
    UTL_ERROR_CLEAR();
    if (opts.after_failure) opts.after_failure();
    EXPECT_EQ(LiveBlocksSince(first), std::vector<std::string>{}) << "blocks leaked by a failed run";
    EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), bytes_before);
    // This also sees failures recorded earlier in the same test, so the loop may stop after its
    // first failing run.
    if (::testing::Test::HasFailure()) return failures;  // one broken path is enough to report
  }
  ADD_FAILURE() << "operation never succeeded";
  return failures;
}

}  // namespace vxtest
