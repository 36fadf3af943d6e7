// POSIX side of the disk-heap database's file access.
#include "platform/db_io.h"

#include "db/db_format.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace vx::db::io {
namespace {

// The byte the update lock covers: past 2^31 - 1, the largest database.
constexpr off_t kLockByte = off_t(vx::db::kLockByte);

// The fault strikes the call numbered `at`, counted from 1 since the last arming or disarming;
// `status` is the exit status for the faults that end the process.
struct Armed {
  Fault fault;
  int64_t at;
  int status;
};
// Both arrays are indexed by the integer value of a Call, so its values must stay within 0 to 3.
Armed armed[4];
int64_t counts[4];

// Counts a call; the fault it must suffer, if any.
Fault next_call(Call call) {
  int i = int(call);
  ++counts[i];
  // The test is for equality, so a fault strikes once: with `at` 3, calls 1 and 2 pass, the third
  // suffers it and the fourth passes again.
  if (armed[i].fault == Fault::kNone || counts[i] != armed[i].at) return Fault::kNone;
  if (armed[i].fault == Fault::kExit) _exit(armed[i].status);
  return armed[i].fault;
}

// pwrite may accept fewer bytes than asked, so the loop goes on from where it stopped. On false, a
// leading part of the data may already be in the file.
bool raw_write(int fd, int64_t offset, const char* p, int64_t length) {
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

}  // namespace

int open_read(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC); }

int open_update(const char* path) { return ::open(path, O_RDWR | O_CLOEXEC); }

int create_new(const char* path, unsigned mode) {
  return ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
}

int create_truncate(const char* path) { return ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }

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
    // A result of 0 is the end of the file: a range reaching past it fails as a whole, though the
    // buffer may be partly filled, and errno then tells nothing.
    if (n <= 0) return false;
    p += n;
    offset += n;
    length -= n;
  }
  return true;
}

bool write_at(int fd, int64_t offset, const void* buffer, int64_t length) {
  const char* p = static_cast<const char*>(buffer);
  switch (next_call(Call::kWrite)) {
    case Fault::kFail:
      errno = EIO;
      return false;
    case Fault::kTornWrite:
      // Half the bytes, rounded down, reach the file before the process ends: 4096 gives 2048, 5
      // gives 2.
      raw_write(fd, offset, p, length / 2);
      _exit(armed[int(Call::kWrite)].status);
    default:
      break;
  }
  return raw_write(fd, offset, p, length);
}

// fdatasync: the data and what is needed to read it back (the length), not
// the times.
bool sync(int fd) {
  if (next_call(Call::kSync) == Fault::kFail) {
    errno = EIO;
    return false;
  }
  while (::fdatasync(fd) != 0)
    if (errno != EINTR) return false;
  return true;
}

// Syncing a file does not make its directory entry durable, so a creation or removal needs this as
// well. "/a/b" syncs "/a", and a bare "b" syncs ".".
bool sync_directory_of(const char* path) {
  const char* slash = strrchr(path, '/');
  char dir[4096];
  if (!slash) {
    strcpy(dir, ".");
  } else {
    size_t n = size_t(slash - path);
    if (n == 0) n = 1;  // the root
    if (n >= sizeof dir) return false;
    memcpy(dir, path, n);
    dir[n] = 0;
  }
  int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // Counts as a kSync call together with those of sync(), which matters when choosing the number
  // to arm.
  bool ok = next_call(Call::kSync) != Fault::kFail;
  while (ok && ::fsync(fd) != 0)
    ok = errno == EINTR;
  ::close(fd);
  return ok;
}

bool truncate_to(int fd, int64_t length) {
  if (next_call(Call::kTruncate) == Fault::kFail) {
    errno = EIO;
    return false;
  }
  while (::ftruncate(fd, static_cast<off_t>(length)) != 0)
    if (errno != EINTR) return false;
  return true;
}

bool remove_file(const char* path) {
  if (next_call(Call::kRemove) == Fault::kFail) {
    errno = EIO;
    return false;
  }
  // A file that is already gone counts as removed, so a removal can be repeated.
  return ::unlink(path) == 0 || errno == ENOENT;
}

// The lock belongs to the open file description, not the process: a second open of the same file
// conflicts even within one process. Never waits. The zeroed l_pid is required for these commands.
bool try_lock(int fd) {
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kLockByte;
  lock.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Returns 1 when a conflicting lock exists, 0 when none does and -1 on error. A lock taken through
// this same descriptor does not conflict and gives 0.
int lock_held(int fd) {
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kLockByte;
  lock.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return -1;
  return lock.l_type == F_UNLCK ? 0 : 1;
}

// A length of 0 makes mmap fail, so an empty file gives null. The mapping stays valid after fd is
// closed.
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

// Disarming first clears every count and any earlier fault, so one fault is armed at a time and k
// = 1 means the next such call.
void arm_fault(Call call, int64_t k, Fault fault, int status) {
  disarm_faults();
  armed[int(call)] = Armed{fault, k, status};
}

void disarm_faults() {
  for (int i = 0; i < 4; ++i) {
    armed[i] = Armed{Fault::kNone, 0, 0};
    counts[i] = 0;
  }
}

int64_t calls(Call call) { return counts[int(call)]; }

}  // namespace vx::db::io
