// Thin wrappers over the operating system's file services, so that the file
// families stay free of OS calls. Functions returning int give 0 on success and
// the error number on failure unless noted.
#pragma once

#include <cstdint>
#include <cstdio>

namespace vxos {

enum class Kind { kMissing, kRegular, kDirectory, kSymlink, kOther };

struct FileInfo {
  Kind kind;
  int64_t size;
  int64_t mtime;  // seconds since 1970
  uint64_t device;
  uint64_t inode;
};

// Follows symbolic links; kind kMissing when the path cannot be examined.
FileInfo Stat(const char* path);
// Does not follow a final symbolic link (kSymlink).
FileInfo LinkStat(const char* path);
bool Exists(const char* path);
bool Readable(const char* path);
int Unlink(const char* path);
int Rename(const char* from, const char* to);
int MakeDirectory(const char* path);
int RemoveDirectory(const char* path);
// Descriptor or -1 (errno set); mode 0 passes none.
int Open(const char* path, int flags, int mode);
// True when open flags ask for a file to be made (and so want a mode).
bool CreatesFile(int flags);
int Close(int descriptor);
// A new file created exclusively with mode 0600 and opened for update; null when
// the name exists or cannot be created (errno set).
FILE* CreateExclusive(const char* path);
// The running program's full path into buffer; false when it does not fit.
bool ExecutablePath(char* buffer, size_t size);
int LastError();
// The number of the calling process.
int ProcessId();

}  // namespace vxos
