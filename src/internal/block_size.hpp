// Block sizes handed to the allocator are unsigned 32-bit. Containers that
// compute a size from counts check it here first, so a product that would wrap
// fails the way an exhausted heap does (vx::mem::no_memory, no_memory.hpp) instead
// of making a short block.
#pragma once

#include <cstdint>

#include "internal/no_memory.hpp"  // how a size that does not fit is reported

namespace vx::mem {

inline constexpr uint64_t kMaxBlockSize = 0xFFFFFFFFu;

// a * b + c as a block size; false when it does not fit.
inline bool block_size(uint64_t a, uint64_t b, uint64_t c, unsigned int* out) {
  if (b != 0 && a > (kMaxBlockSize - c) / b) return false;
  if (c > kMaxBlockSize) return false;
  *out = static_cast<unsigned int>(a * b + c);
  return true;
}

}  // namespace vx::mem
