// Helpers shared by the string and path-part families.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "internal/no_memory.hpp"

namespace vx::str {

// Byte case tables for A-Z and a-z only: the same mapping as the C locale's
// toupper/tolower, without a call per character and independent of a host's
// setlocale (a byte-wise mapping means nothing in multibyte locales).
struct CaseTable {
  unsigned char map[256];
};

constexpr CaseTable make_case_table(bool upper) {
  CaseTable t{};
  for (int c = 0; c < 256; ++c) {
    int m = c;
    if (upper && c >= 'a' && c <= 'z') m = c - 32;
    if (!upper && c >= 'A' && c <= 'Z') m = c + 32;
    t.map[c] = static_cast<unsigned char>(m);
  }
  return t;
}

inline constexpr CaseTable kUpper = make_case_table(true);
inline constexpr CaseTable kLower = make_case_table(false);

inline unsigned char upper(char c) { return kUpper.map[static_cast<unsigned char>(c)]; }
inline unsigned char lower(char c) { return kLower.map[static_cast<unsigned char>(c)]; }

// Block sizes are 32-bit. A size that does not fit is reported as the allocator
// reports exhaustion, so callers see one failure form whatever the cause.
inline bool size_fits(uint64_t size) {
  if (size <= UINT32_MAX) return true;
  vx::mem::no_memory("UTL_MEM_ALLOC");
  return false;
}

// Chooses the vector code of the case-blind comparisons: 1 for 16-byte (SSE2)
// blocks, 2 for 32-byte (AVX2) blocks when the processor has them; anything
// else leaves the choice alone. Returns the level in use before (0 where only
// the byte-wise comparison exists). For tests, so that every path is checked
// on one machine.
int set_compare_level(int level);

}  // namespace vx::str
