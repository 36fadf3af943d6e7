// Descriptor services for the capture of standard error: opening the capture
// file, moving descriptors, asking a file's size. Kept here so the error family
// makes no system call itself.
#pragma once

namespace vx::os {

// Opens path for writing, created or emptied (mode 0666 less the umask),
// close-on-exec. The descriptor, or -1.
int open_capture_file(const char* path);
// A close-on-exec copy of fd numbered 3 or above, or -1.
int keep_descriptor(int fd);
// Puts fd in place of target and closes fd; false when that fails (fd is
// closed all the same).
bool move_descriptor(int fd, int target);
// The size of the file open on fd, or -1.
long long descriptor_size(int fd);

}  // namespace vx::os
