// Terminal and signal services for the console layer (see term_io.h).
#include "platform/term_io.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <initializer_list>

namespace vx::os {

namespace {

struct termios saved_settings;
bool settings_saved = false;
int raw_fd = -1;
// Read by the signal handler: one word, one store.
volatile sig_atomic_t raw_on = 0;

void restore_now() {
  if (raw_on) {
    raw_on = 0;
    tcsetattr(raw_fd, TCSANOW, &saved_settings);  // async-signal-safe
  }
}

void restore_at_exit() { restore_now(); }

// Puts the terminal back, then lets the signal end the process as it would have.
void restore_and_reraise(int sig) {
  restore_now();
  signal(sig, SIG_DFL);
  raise(sig);
}

void guard_signals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) != 0) continue;
    // A handler (or ignore) the host chose stays; it decides how the process ends.
    if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) continue;
    struct sigaction guard = {};
    guard.sa_handler = restore_and_reraise;
    sigemptyset(&guard.sa_mask);
    guard.sa_flags = SA_RESTART;
    sigaction(sig, &guard, nullptr);
  }
}

}  // namespace

bool is_terminal(int fd) { return isatty(fd) == 1; }

bool write_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

long read_some(int fd, void* buffer, size_t n) { return static_cast<long>(read(fd, buffer, n)); }

ByteRead read_byte(int fd, int timeout_ms, unsigned char* byte) {
  struct pollfd p = {fd, POLLIN, 0};
  // poll is never restarted after a handler, so an interrupt always ends the wait.
  int ready = poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
  if (ready < 0) return errno == EINTR ? ByteRead::kInterrupted : ByteRead::kEnd;
  if (ready == 0) return ByteRead::kTimedOut;
  ssize_t n = read(fd, byte, 1);
  if (n == 1) return ByteRead::kByte;
  if (n < 0 && errno == EINTR) return ByteRead::kInterrupted;
  return ByteRead::kEnd;
}

bool window_size(int fd, int* rows, int* columns) {
  struct winsize size = {};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) return false;
  *rows = size.ws_row;
  *columns = size.ws_col;
  return true;
}

bool console_raw(int fd, int* erase, int* kill) {
  if (!isatty(fd)) return false;
  if (!settings_saved) {
    if (tcgetattr(fd, &saved_settings) != 0) return false;
    settings_saved = true;
    atexit(restore_at_exit);
    guard_signals();
  }
  cc_t e = saved_settings.c_cc[VERASE], k = saved_settings.c_cc[VKILL];
  if (erase) *erase = e == _POSIX_VDISABLE ? 127 : e;
  if (kill) *kill = k == _POSIX_VDISABLE ? 21 : k;
  struct termios raw = saved_settings;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;  // ^Z is a key of the line editor, not a stop
  raw_fd = fd;
  if (tcsetattr(fd, TCSADRAIN, &raw) != 0) return false;
  raw_on = 1;
  return true;
}

void console_cooked() { restore_now(); }

bool console_is_raw() { return raw_on != 0; }

}  // namespace vx::os
