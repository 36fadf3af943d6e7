// A pseudo-terminal on standard input, for tests of code that behaves
// differently when its input is a terminal (More prompts, raw keyboard mode).
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace vxtest {

class PtyStdin {
 public:
  // Opens a pseudo-terminal and puts its slave side on descriptor 0 (the old
  // descriptor 0 comes back on destruction). ok() tells whether it worked.
  PtyStdin() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (name == nullptr) return;
    slave_ = open(name, O_RDWR | O_NOCTTY);
    if (slave_ < 0) return;
    saved_ = dup(0);
    dup2(slave_, 0);
  }
  ~PtyStdin() {
    if (saved_ >= 0) {
      dup2(saved_, 0);
      close(saved_);
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  PtyStdin(const PtyStdin&) = delete;
  PtyStdin& operator=(const PtyStdin&) = delete;

  bool ok() const { return saved_ >= 0; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  // Types text as if on the keyboard.
  void type(const std::string& text) const {
    if (write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) abort();
  }
  // The terminal's local-mode flags as they stand now.
  tcflag_t local_flags() const {
    struct termios t;
    tcgetattr(slave_, &t);
    return t.c_lflag;
  }
  void set_size(int rows, int columns) const {
    struct winsize w = {};
    w.ws_row = static_cast<unsigned short>(rows);
    w.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &w);
  }
  // Closes the keyboard side: reads on the terminal then fail.
  void hang_up() {
    close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  int saved_ = -1;
};

}  // namespace vxtest
