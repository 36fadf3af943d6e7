// Line pieces straight from the stream's buffer: one memchr and one memcpy per
// piece, where fgets followed by strlen would pass over the text twice more.
#include "platform/line_read.hpp"

#include <cstring>

#if defined(__GLIBC__)
#include <sys/single_threaded.h>
#endif

namespace vx::os {

#if defined(__GLIBC__)

namespace {

// The stream's lock, taken only when other threads may use the stream.
class StreamLock {
 public:
  explicit StreamLock(FILE* stream) : stream_(__libc_single_threaded ? nullptr : stream) {
    if (stream_) flockfile(stream_);
  }
  ~StreamLock() {
    if (stream_) funlockfile(stream_);
  }
  StreamLock(const StreamLock&) = delete;
  StreamLock& operator=(const StreamLock&) = delete;

 private:
  FILE* stream_;
};

}  // namespace

size_t read_line_piece(FILE* stream, char* destination, size_t limit) {
  StreamLock lock(stream);
  size_t n = 0;
  while (n < limit) {
    // The buffered characters are read in place, as getc_unlocked does one by one.
    if (stream->_IO_read_ptr >= stream->_IO_read_end) {
      int c = getc_unlocked(stream);  // refills the buffer, or ends
      if (c == EOF) break;
      destination[n++] = static_cast<char>(c);
      if (c == '\n') break;
      continue;
    }
    const char* p = stream->_IO_read_ptr;
    size_t available = static_cast<size_t>(stream->_IO_read_end - p);
    size_t want = available < limit - n ? available : limit - n;
    const void* newline = memchr(p, '\n', want);
    size_t take = newline ? static_cast<size_t>(static_cast<const char*>(newline) - p) + 1 : want;
    memcpy(destination + n, p, take);
    stream->_IO_read_ptr += take;
    n += take;
    if (newline) break;
  }
  destination[n] = '\0';
  return n;
}

#else

size_t read_line_piece(FILE* stream, char* destination, size_t limit) {
  if (!fgets(destination, static_cast<int>(limit + 1), stream)) {
    destination[0] = '\0';
    return 0;
  }
  return strlen(destination);
}

#endif

}  // namespace vx::os
