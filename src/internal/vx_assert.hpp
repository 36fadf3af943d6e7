// Invariant checks on the library's own state. Active in the debug, sanitizer
// and test builds (VXBASE_CHECKS), compiled out in release builds. They guard
// what the code itself maintains, never outside data: damaged files and bad
// arguments keep their ordinary errors.
#pragma once

#if defined(VXBASE_CHECKS) && VXBASE_CHECKS
#include <cstdio>
#include <cstdlib>
#define VX_ASSERT(condition)                                                     \
  do {                                                                           \
    if (!(condition)) {                                                          \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, \
                   #condition);                                                  \
      std::abort();                                                              \
    }                                                                            \
  } while (0)
#else
#define VX_ASSERT(condition) \
  do {                       \
  } while (0 && (condition))
#endif
