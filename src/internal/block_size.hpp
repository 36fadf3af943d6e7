// Block sizes handed to the allocator are unsigned 32-bit. Containers that
// compute a size from counts check it here first, so a product that would wrap
// fails the way an exhausted heap does instead of making a short block.
#pragma once

#include <cstdint>

#include "utl_error.h"

namespace vx::internal {

inline constexpr uint64_t kMaxBlockSize = 0xFFFFFFFFu;

// The NO_MEMORY entry the allocator would leave, set by the routine that found
// the size too large.
inline void RefuseBlockSize(const char* routine) {
  UTL_ERROR_SET("UTL", "MEM", "FATAL", "NO_MEMORY", routine);
}

// a * b + c as a block size; false when it does not fit.
inline bool BlockSize(uint64_t a, uint64_t b, uint64_t c, unsigned int* out) {
  if (b != 0 && a > (kMaxBlockSize - c) / b) return false;
  if (c > kMaxBlockSize) return false;
  *out = static_cast<unsigned int>(a * b + c);
  return true;
}

}  // namespace vx::internal
