// The operating-system calls behind the file families. The helpers share names
// with the calls they wrap (vx::os::stat, vx::os::open ...), so the calls here
// are always written with the global qualifier.
#include "platform/utl_os.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vx::os {
namespace {

// Turns path and descriptor calls into plain results. Wrappers such as unlink and rename give 0 or
// the errno value read right after the failing call, while open and create_exclusive return the
// descriptor or stream itself and leave the reason in errno for last_error. stat and link_stat
// share from_stat, which reads the struct only when rc is 0, so a null path, passed on as -1,
// gives kMissing with zeroed fields.
FileInfo from_stat(int rc, const struct ::stat& st) {
  FileInfo info{Kind::kMissing, 0, 0, 0, 0};
  if (rc != 0) return info;
  if (S_ISREG(st.st_mode))
    info.kind = Kind::kRegular;
  else if (S_ISDIR(st.st_mode))
    info.kind = Kind::kDirectory;
  else if (S_ISLNK(st.st_mode))
    info.kind = Kind::kSymlink;
  else
    info.kind = Kind::kOther;
  info.size = static_cast<int64_t>(st.st_size);
  info.mtime = static_cast<int64_t>(st.st_mtime);
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
  return info;
}

}  // namespace

FileInfo stat(const char* path) {
  struct ::stat st;
  return from_stat(path ? ::stat(path, &st) : -1, st);
}

FileInfo link_stat(const char* path) {
  struct ::stat st;
  return from_stat(path ? ::lstat(path, &st) : -1, st);
}

bool exists(const char* path) { return path && ::access(path, F_OK) == 0; }
bool readable(const char* path) { return path && ::access(path, R_OK) == 0; }
int unlink(const char* path) { return ::unlink(path) == 0 ? 0 : errno; }
int rename(const char* from, const char* to) { return ::rename(from, to) == 0 ? 0 : errno; }
int make_directory(const char* path) { return ::mkdir(path, 0777) == 0 ? 0 : errno; }
int remove_directory(const char* path) { return ::rmdir(path) == 0 ? 0 : errno; }

int open(const char* path, int flags, int mode) {
  return mode ? ::open(path, flags, static_cast<mode_t>(mode)) : ::open(path, flags);
}

// O_TMPFILE is more than one bit and includes O_DIRECTORY, so the whole mask is compared; a plain
// directory open would otherwise count as creating.
bool creates_file(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

int close(int descriptor) { return ::close(descriptor) == 0 ? 0 : errno; }

FILE* create_exclusive(const char* path) {
  int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* stream = ::fdopen(fd, "w+");
  if (stream == nullptr) {
    // close and unlink may change errno, so the error from fdopen is kept across them.
    int saved = errno;
    ::close(fd);
    ::unlink(path);
    errno = saved;
  }
  return stream;
}

bool executable_path(char* buffer, size_t size) {
  if (size == 0) return false;
  ssize_t n = ::readlink("/proc/self/exe", buffer, size - 1);
  // readlink cuts silently and adds no terminator, so a full buffer counts as cut: with size 16,
  // at most 14 characters pass.
  if (n < 0 || static_cast<size_t>(n) >= size - 1) return false;
  buffer[n] = 0;
  return true;
}

int last_error() { return errno; }
int process_id() { return static_cast<int>(::getpid()); }

}  // namespace vx::os
