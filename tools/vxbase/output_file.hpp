// Output files of the tool's writing commands.
#pragma once

#include <sys/stat.h>

#include <cstdio>

namespace vx::tool {

// Removes what a failed write left at path, but only a regular file: an output
// named as a device (/dev/full, a terminal) or a pipe must never be unlinked.
inline void remove_partial_output(const char* path) {
  struct stat st;
  if (::lstat(path, &st) == 0 && S_ISREG(st.st_mode)) std::remove(path);
}

}  // namespace vx::tool
