// The allocator's exhaustion entry. Every routine that finds it cannot get (or
// size) a block reports it through here, so the entry has one form everywhere.
#pragma once

#include "utl_error.h"

namespace vx::mem {

// Leaves system "UTL", facility "MEM", severity "FATAL", code "NO_MEMORY",
// naming routine.
inline void no_memory(const char* routine) {
  UTL_ERROR_SET("UTL", "MEM", "FATAL", "NO_MEMORY", routine);
}

}  // namespace vx::mem
