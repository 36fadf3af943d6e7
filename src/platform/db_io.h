// File access for the disk-heap database: descriptors, positioned reads and
// writes, sizes, the update lock, syncing, and a fault hook for the library's own
// tests. Kept here so the database family makes no system call itself.
#pragma once

#include <cstdint>

namespace vx::db::io {

// Opens an existing file read-only or read-write; -1 on failure.
int open_read(const char* path);
int open_update(const char* path);
// Creates a new file read-write with the given permission bits, failing when the
// path already exists; -1 on failure.
int create_new(const char* path, unsigned mode);
// Creates or truncates a file for writing (the journal), mode 0644 less the umask.
int create_truncate(const char* path);
// 1 when the path exists, 0 when it does not, -1 when that cannot be told.
int exists(const char* path);
// True when the path can be read and written by this process.
bool read_write_access(const char* path);
// The size of the open file, or -1.
int64_t size(int fd);
// Reads or writes exactly length bytes at offset; false on any shortfall.
bool read_at(int fd, int64_t offset, void* buffer, int64_t length);
bool write_at(int fd, int64_t offset, const void* buffer, int64_t length);
// Flushes the file's data (and its length) to the device; false on failure.
bool sync(int fd);
// Flushes the directory entry of path (its parent directory); false on failure.
bool sync_directory_of(const char* path);
bool truncate_to(int fd, int64_t length);
// Removes a file; true when it is gone (also when it was not there).
bool remove_file(const char* path);
void close_fd(int fd);

// The update lock: an open-file-description lock on one byte beyond any offset a
// database can use, so that it never meets the data. It belongs to the open file
// description, not to the process: a second open of the same file, in this
// process or another, conflicts with it, and it ends when the descriptor is
// closed or its process ends.
//
// Takes the lock without waiting; false when another open file description holds
// it (or it cannot be taken).
bool try_lock(int fd);
// 1 when another open file description holds the lock, 0 when none does, -1
// when that cannot be told. Needs only read access.
int lock_held(int fd);

// Maps length bytes of the file read-only and shared, so that the mapping shows
// what positioned writes put into the file; the range may reach past the end of
// the file (only bytes inside it may be touched). Null on failure.
const uint8_t* map_shared(int fd, int64_t length);
void unmap(const uint8_t* address, int64_t length);

// Fault injection for tests: the k-th call (counted from arm, 1 = the next
// one) of the chosen kind fails with EIO or ends the process at once with
// _exit(status). kTornWrite writes the first half of the buffer first.
enum class Call { kWrite, kSync, kTruncate, kRemove };
enum class Fault { kNone, kFail, kExit, kTornWrite };
void arm_fault(Call call, int64_t k, Fault fault, int status = 77);
void disarm_faults();
// Number of calls of a kind since the last arm or disarm.
int64_t calls(Call call);

}  // namespace vx::db::io
