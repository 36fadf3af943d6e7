// Thin wrappers over the operating system's file services, so that the file
// families stay free of OS calls. Functions returning int give 0 on success and
// the error number on failure unless noted.
//
// The helpers are named after the calls they wrap (vx::os::stat, vx::os::rename
// ...): call them qualified, since a using-directive would make them clash with
// the C library's names.
#pragma once

#include <cstdint>
#include <cstdio>

namespace vx::os {

enum class Kind { kMissing, kRegular, kDirectory, kSymlink, kOther };

struct FileInfo {
  Kind kind;
  int64_t size;
  int64_t mtime;  // seconds since 1970
  uint64_t device;
  uint64_t inode;
};

// Follows symbolic links; kind kMissing when the path cannot be examined.
FileInfo stat(const char* path);
// Does not follow a final symbolic link (kSymlink).
FileInfo link_stat(const char* path);
bool exists(const char* path);
bool readable(const char* path);
int unlink(const char* path);
int rename(const char* from, const char* to);
int make_directory(const char* path);
int remove_directory(const char* path);
// Descriptor or -1 (errno set); mode 0 passes none.
int open(const char* path, int flags, int mode);
// True when open flags ask for a file to be made (and so want a mode).
bool creates_file(int flags);
int close(int descriptor);
// A new file created exclusively with mode 0600 and opened for update; null when
// the name exists or cannot be created (errno set).
FILE* create_exclusive(const char* path);
// The running program's full path into buffer; false when it does not fit.
bool executable_path(char* buffer, size_t size);
int last_error();
// The number of the calling process.
int process_id();

}  // namespace vx::os
