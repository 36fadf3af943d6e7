// Captures what is written to a descriptor (1 or 2) into a temporary file.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <string>

namespace vxtest {

class FdCapture {
 public:
  explicit FdCapture(int fd) : fd_(fd) {
    fflush(fd == 1 ? stdout : stderr);
    file_ = tmpfile();
    saved_ = dup(fd);
    dup2(fileno(file_), fd);
  }
  ~FdCapture() { restore(); }
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;

  // Everything written so far (the descriptor stays captured).
  std::string text() {
    fflush(fd_ == 1 ? stdout : stderr);
    std::string out;
    char buffer[4096];
    long at = 0;
    for (ssize_t n; (n = pread(fileno(file_), buffer, sizeof buffer, at)) > 0; at += n) out.append(buffer, size_t(n));
    return out;
  }
  void restore() {
    if (saved_ < 0) return;
    fflush(fd_ == 1 ? stdout : stderr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
    fclose(file_);
  }

 private:
  int fd_;
  int saved_ = -1;
  FILE* file_ = nullptr;
};

}  // namespace vxtest
