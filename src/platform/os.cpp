#include "internal/os.hpp"

#include <sys/stat.h>

namespace vx::os {

bool path_exists(const char* path) {
  struct stat st;
  return path && stat(path, &st) == 0;
}

}  // namespace vx::os
