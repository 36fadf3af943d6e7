// Descriptor services for the capture of standard error.
#include "platform/stderr_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vx::os {

int open_capture_file(const char* path) {
  if (path == nullptr) return -1;
  return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

// Starting at 3 keeps the copy from landing on a standard stream's number that happens to be
// closed.
int keep_descriptor(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); }

bool move_descriptor(int fd, int target) {
  // dup2 would change nothing here, and the close below would then close the target itself.
  if (fd == target) return true;
  int rc;
  while ((rc = dup2(fd, target)) < 0 && errno == EINTR) {
  }
  close(fd);
  return rc >= 0;
}

long long descriptor_size(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

}  // namespace vx::os
