// Test helpers for allocation-failure paths and for reading what the library printed.
//
// Each GoogleTest case runs in its own process, so a test that wants the debugging
// heap calls EnableDebugHeap() before it makes its first block.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vxtest {

// Switches the debugging heap on (once per process) and routes its notices into a
// buffer that HeapMessages() returns, so the listings can be inspected.
void EnableDebugHeap();
std::string& HeapMessages();

// Makes the debugging-heap allocation that would get sequence number `sequence`
// fail as an exhausted heap does (null and NO_MEMORY, nothing printed); fires
// once, 0 disarms. Goes through the library's internal hook, not the exported
// break point, which announces an allocation and still makes it.
void FailSequence(unsigned sequence);
// How many allocations FailSequence has made fail in this process.
unsigned InjectedFailures();

// The trace lines of the current entry, in printed order (the routine that set
// the error first). Prints the current frame through a capturing output
// function, so the frame is cleared afterwards.
std::vector<std::string> TakeTraceback();

// Live blocks whose sequence number is at least `first`, as listed by UTL_DMEM_MPA.
std::vector<std::string> LiveBlocksSince(unsigned first);

struct AllocationFailureOptions {
  // Trace lines the operation must add on the way out, innermost first; they
  // must be the last lines of the traceback (after the allocator's own line).
  std::vector<std::string> traces;
  // Called after each failed run: check that the objects the operation worked on
  // are unchanged, and free anything the operation leaves to its caller on failure.
  std::function<void()> after_failure;
  // Called after the run that succeeds: release what the operation made.
  std::function<void()> cleanup;
};

// Runs `op` with its k-th allocation failing, for k = 1, 2, ... until it succeeds
// (`op` returns true for success). For every failed run it checks that `op`
// returned failure, that the current error is "NO_MEMORY" first traced by the
// allocator and then by opts.traces, and that no block made during the run is
// still live. Returns the number of failed runs checked (GoogleTest failures are
// recorded through EXPECT/ADD_FAILURE).
int ExpectAllocationFailures(const std::function<bool()>& op, const AllocationFailureOptions& opts);

}  // namespace vxtest
