// Reads the current error entry of the stack for checks, and clears it.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "alloc_failure.hpp"
#include "utl_error.h"

namespace vxtest {

struct ErrorEntry {
  std::string system, facility, severity, code;
  std::vector<std::string> traces;  // of the whole current frame, printed order
  bool operator==(const ErrorEntry&) const = default;
};

// The current entry (empty fields when none is set) and the frame's traces;
// the frame is cleared afterwards.
inline ErrorEntry TakeError() {
  ErrorEntry e;
  if (UTL_ERROR_IS_SET()) {
    char system[32], facility[32], severity[16], code[32];
    UTL_ERROR_INTERPRET(system, facility, severity, code);
    e = {system, facility, severity, code, {}};
  }
  e.traces = TakeTraceback();
  UTL_ERROR_CLEAR();
  return e;
}

inline ErrorEntry Entry(std::string system, std::string facility, std::string severity, std::string code,
                        std::vector<std::string> traces) {
  return {std::move(system), std::move(facility), std::move(severity), std::move(code), std::move(traces)};
}

}  // namespace vxtest

#include "utl_mem.h"

namespace vxtest {

// Makes the k-th allocation from now fail (debugging heap only).
inline void FailAllocation(unsigned k) { vxtest::FailSequence(UTL_DMEM_NEXT_NUM() + k - 1); }

// True when the traces end with the expected lines.
inline bool EndsWith(const std::vector<std::string>& traces, const std::vector<std::string>& tail) {
  return traces.size() >= tail.size() && std::equal(tail.begin(), tail.end(), traces.end() - tail.size());
}

}  // namespace vxtest
