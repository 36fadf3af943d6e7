// POSIX side of the disk-heap database's file access.
#include "platform/db_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vxdbio {

int open_read(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC); }

int open_update(const char* path) { return ::open(path, O_RDWR | O_CLOEXEC); }

int create_new(const char* path, unsigned mode) {
  return ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
}

int exists(const char* path) {
  struct stat st;
  if (::stat(path, &st) == 0) return 1;
  return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
}

bool read_write_access(const char* path) { return ::access(path, R_OK | W_OK) == 0; }

int64_t size(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool read_at(int fd, int64_t offset, void* buffer, int64_t length) {
  char* p = static_cast<char*>(buffer);
  while (length > 0) {
    ssize_t n = ::pread(fd, p, static_cast<size_t>(length), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += n;
    length -= n;
  }
  return true;
}

bool write_at(int fd, int64_t offset, const void* buffer, int64_t length) {
  const char* p = static_cast<const char*>(buffer);
  while (length > 0) {
    ssize_t n = ::pwrite(fd, p, static_cast<size_t>(length), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += n;
    length -= n;
  }
  return true;
}

const uint8_t* map_shared(int fd, int64_t length) {
  void* p = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(p);
}

void unmap(const uint8_t* address, int64_t length) {
  if (address) ::munmap(const_cast<uint8_t*>(address), static_cast<size_t>(length));
}

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace vxdbio
