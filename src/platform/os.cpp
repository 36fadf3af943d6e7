/*
 * Wraps stat and getpid; a null path or dangling link counts as absent.
 */
#include "internal/os.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace vx::os {

bool path_exists(const char* path) {
  struct stat st;
  return path && stat(path, &st) == 0;
}

int process_id() { return static_cast<int>(getpid()); }

}  // namespace vx::os
