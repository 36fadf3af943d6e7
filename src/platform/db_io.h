// File access for the disk-heap database: descriptors, positioned reads and
// writes, sizes. Kept here so the database family makes no system call itself.
#pragma once

#include <cstdint>

namespace vxdbio {

// Opens an existing file read-only or read-write; -1 on failure.
int open_read(const char* path);
int open_update(const char* path);
// Creates a new file read-write with the given permission bits, failing when the
// path already exists; -1 on failure.
int create_new(const char* path, unsigned mode);
// 1 when the path exists, 0 when it does not, -1 when that cannot be told.
int exists(const char* path);
// True when the path can be read and written by this process.
bool read_write_access(const char* path);
// The size of the open file, or -1.
int64_t size(int fd);
// Reads or writes exactly length bytes at offset; false on any shortfall.
bool read_at(int fd, int64_t offset, void* buffer, int64_t length);
bool write_at(int fd, int64_t offset, const void* buffer, int64_t length);
void close_fd(int fd);

}  // namespace vxdbio

namespace vxdbio {

// Maps length bytes of the file read-only and shared, so that the mapping shows
// what positioned writes put into the file; the range may reach past the end of
// the file (only bytes inside it may be touched). Null on failure.
const uint8_t* map_shared(int fd, int64_t length);
void unmap(const uint8_t* address, int64_t length);

}  // namespace vxdbio
