// The display terminals: hook sets for the console layer. The ASCII terminal
// drives a character terminal with VT100 control strings; the file terminal reads
// commands from a file or pipe on standard input.
#include "dsp_term.h"

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal/console.hpp"
#include "platform/line_read.hpp"
#include "platform/utl_os.h"
#include "platform/term_io.h"
#include "utl_intr.h"
#include "utl_posix.h"
#include "utl_term.h"

namespace {

constexpr int kLineSize = 10240;
constexpr int kMaxFailedReads = 100;
// Bytes of an escape sequence after the first arrive together; a lone ESC key
// is told from a sequence by this pause.
constexpr int kSequenceWaitMs = 100;

struct AsciiState {
  int column = 0;  // where the screen cursor stands, as far as the hooks know
  char kill_line[32] = {27, '[', 'M', '\r', 0};
  char clear_screen[32] = {27, '[', 'H', 27, '[', 'J', 0};
  // Written to move the cursor right: the CSI form, which every VT100-style
  // terminal obeys (the key string ESC O C would print a stray "C").
  char cursor_right[32] = {27, '[', 'C', 0};
  char last_line[32] = {};
  char key_right[8] = {27, 'O', 'C', 0};
  char key_left[8] = {27, 'O', 'D', 0};
  char key_up[8] = {27, 'O', 'A', 0};
  char key_down[8] = {27, 'O', 'B', 0};
  int escape = 27;
  int sequence_length = 3;
  bool arrows = true;
  int erase = 127;
  int kill = 21;
  bool prepared = false;
  bool suspended = false;
  int rows = 0, columns = 0;  // the window size last applied
};

constinit AsciiState ascii;

struct FileState {
  int ends_seen = 0;
};

constinit FileState file;

void out(const char* text, size_t n) { vx::os::write_all(1, text, n); }
void out(const char* text) { out(text, strlen(text)); }

void move_to(int c) {
  if (c == 0) {
    out("\r", 1);
  } else if (c < ascii.column) {
    for (int i = c; i < ascii.column; ++i) out("\b", 1);
  } else {
    for (int i = ascii.column; i < c; ++i) out(ascii.cursor_right);
  }
  ascii.column = c;
}

// Redraws the line with as little output as the change allows.
int ascii_update(int old_len, const char* old_text, int new_len, const char* new_text, int cursor) {
  int p = 0;
  while (p < old_len && p < new_len && old_text[p] == new_text[p]) ++p;
  if (old_len == new_len && p == old_len) {
    if (ascii.column != cursor) move_to(cursor);
  } else if (p == old_len && new_len > old_len) {
    move_to(old_len);
    out(new_text + old_len, size_t(new_len - old_len));
    ascii.column += new_len - old_len;
    move_to(cursor);
  } else if (p == new_len && old_len > new_len) {
    move_to(old_len);
    for (int i = new_len; i < old_len; ++i) out("\b \b", 3);
    ascii.column -= old_len - new_len;
    move_to(cursor);
  } else {
    out("\r", 1);
    out(ascii.kill_line);
    out(new_text, size_t(new_len));
    ascii.column = new_len;
    move_to(cursor);
  }
  return 1;
}

// The rest of an escape sequence: an arrow key's code, else the escape itself.
int read_sequence() {
  unsigned char a = 0, b = 0;
  if (vx::os::read_byte(0, kSequenceWaitMs, &a) != vx::os::ByteRead::kByte) return ascii.escape;
  if (vx::os::read_byte(0, kSequenceWaitMs, &b) != vx::os::ByteRead::kByte) return ascii.escape;
  // Both forms real terminals send: ESC [ A (normal cursor keys) and ESC O A
  // (application mode), whichever second byte the key strings carry.
  if (a == '[' || a == 'O' || a == static_cast<unsigned char>(ascii.key_up[1])) {
    if (b == static_cast<unsigned char>(ascii.key_right[2])) return UTL_TERM_KEY_RIGHT;
    if (b == static_cast<unsigned char>(ascii.key_left[2])) return UTL_TERM_KEY_LEFT;
    if (b == static_cast<unsigned char>(ascii.key_up[2])) return UTL_TERM_KEY_UP;
    if (b == static_cast<unsigned char>(ascii.key_down[2])) return UTL_TERM_KEY_DOWN;
  }
  // Longer sequences (ESC [ 3 ~, ESC [ 1 ; 5 C ...) are read to their end so that
  // none of their bytes is taken for a typed character.
  if (a == '[' && !(b >= 0x40 && b <= 0x7E)) {
    for (int i = 0; i < 8; ++i) {
      unsigned char c = 0;
      if (vx::os::read_byte(0, kSequenceWaitMs, &c) != vx::os::ByteRead::kByte) break;
      if (c >= 0x40 && c <= 0x7E) break;
    }
  }
  return ascii.escape;
}

// Page length and width follow the window: applied when its size changed.
void follow_window() {
  int rows = 0, columns = 0;
  if (!vx::os::window_size(0, &rows, &columns) || (rows == ascii.rows && columns == ascii.columns)) return;
  ascii.rows = rows;
  ascii.columns = columns;
  UTL_TERM_IOCTL(18, rows > 2 ? rows - 1 : 1);  // one row stays for the More prompt
  UTL_TERM_IOCTL(3, columns);
}

int ascii_read_line(char*, int) {
  follow_window();
  int failed = 0;
  for (;;) {
    unsigned char byte = 0;
    vx::os::ByteRead r = vx::os::read_byte(0, -1, &byte);
    if (r == vx::os::ByteRead::kInterrupted) {
      // The interrupt key abandons the line; other signals only wake the wait.
      if (UTL_INTR_PENDING()) return 0;
      continue;
    }
    if (r != vx::os::ByteRead::kByte) {
      if (++failed > kMaxFailedReads) {
        fprintf(stderr, "TERMINATE: Failed to read from terminal in %d tries\n", failed);
        vxp_kill(vx::os::process_id(), SIGHUP);
        return 0;
      }
      continue;
    }
    int code = byte;
    if (ascii.arrows && code == ascii.escape)
      code = read_sequence();
    else if (code == ascii.erase)
      code = 127;
    else if (code == ascii.kill)
      code = 21;
    if (UTL_TERM_PROCESS_CHAR(code)) {
      follow_window();  // a window resized while the line was typed counts for its output
      return 1;
    }
  }
}

int ascii_write(int length, const char* text, int column) {
  if (length > 0 && text) out(text, size_t(length));
  ascii.column = column;
  return 1;
}

int ascii_ioctl(int code, va_list*) {
  if (code == 50) {
    out(ascii.clear_screen);
    out(ascii.last_line);
  }
  return 1;
}

int ascii_bell() {
  out("\a", 1);
  return 1;
}

int ascii_kill_line() {
  out(ascii.kill_line);
  ascii.column = 0;
  return 1;
}

int ascii_read_key(int, int timeout, int default_key) {
  using Clock = std::chrono::steady_clock;
  // A signal that only wakes the wait (a host's SIGCHLD or SIGUSR1 handler, say)
  // neither ends it nor lengthens it: the wait goes on until the same deadline.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout > 0 ? timeout : 0);
  for (;;) {
    int ms = -1;
    if (timeout > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return default_key;
      ms = left > INT_MAX ? INT_MAX : int(left);
    }
    unsigned char byte = 0;
    vx::os::ByteRead r = vx::os::read_byte(0, ms, &byte);
    if (r == vx::os::ByteRead::kTimedOut) return default_key;
    if (r == vx::os::ByteRead::kInterrupted) {
      if (UTL_INTR_PENDING()) return 0;  // the interrupt key: the prompt ends
      continue;
    }
    if (r != vx::os::ByteRead::kByte) return 0;  // nothing read
    return static_cast<signed char>(byte);
  }
}

constexpr MachHookTable kAsciiHooks = {ascii_update, ascii_read_line, ascii_write, ascii_ioctl, ascii_bell,
                                       ascii_kill_line, ascii_read_key, nullptr, nullptr, nullptr};

// Terminal capabilities through the portability layer's lookup; when there is
// none (no TERM, or the lookup fails) the fixed VT100 strings stay.
void look_up_capabilities() {
  const char* term = getenv("TERM");
  char entry[1024];
  if (term == nullptr || vxp_tgetent(entry, term) <= 0) return;
  auto copy = [](char* to, size_t size, const char* from, const char* suffix) {
    if (from && *from && strlen(from) + strlen(suffix) < size) snprintf(to, size, "%s%s", from, suffix);
  };
  copy(ascii.kill_line, sizeof ascii.kill_line, vxp_tgetstr("dl", nullptr), "\r");
  copy(ascii.clear_screen, sizeof ascii.clear_screen, vxp_tgetstr("cl", nullptr), "");
  const char* keys[4] = {vxp_tgetstr("kr", nullptr), vxp_tgetstr("kl", nullptr), vxp_tgetstr("ku", nullptr),
                         vxp_tgetstr("kd", nullptr)};
  char* slots[4] = {ascii.key_right, ascii.key_left, ascii.key_up, ascii.key_down};
  if (keys[0] && keys[1] && keys[2] && keys[3]) {
    for (int i = 0; i < 4; ++i) copy(slots[i], sizeof ascii.key_up, keys[i], "");
    ascii.escape = static_cast<unsigned char>(ascii.key_down[0]);
    ascii.sequence_length = int(strlen(ascii.key_down));
    if (strcmp(term, "vt100") == 0)
      for (char* s : slots)
        if (s[0] && s[1]) s[1] = '[';
  } else {
    ascii.arrows = false;
  }
  int lines = vxp_tgetnum("li");
  snprintf(ascii.last_line, sizeof ascii.last_line, "%c[%d;0H", ascii.escape, lines > 0 ? lines : 24);
}

// ---------------------------------------------------------------- file terminal

int file_read_line(char*, int n) {
  char line[kLineSize];
  size_t limit = n - 1 > 0 ? size_t(n - 1) : 1;
  if (limit > sizeof line - 1) limit = sizeof line - 1;
  for (;;) {
    size_t len = vx::os::read_line_piece(stdin, line, limit);
    if (len == 0) {
      if (++file.ends_seen >= 2) fputs("TERMINATE: Program attempted to read past the end-of-file\n", stderr);
      return 0;
    }
    if (line[len - 1] != '\n') {
      // The rest of a line too long for the caller is dropped, so that it is not
      // taken for the next command.
      int c;
      while ((c = getc(stdin)) != EOF && c != '\n') {
      }
    }
    bool quiet = len >= 2 && line[len - 1] == '\n' &&
                 (line[len - 2] == '^' || line[len - 2] == '|' || line[len - 2] == '?');
    if (quiet) {
      line[--len] = 0;
    } else {
      fwrite(line, 1, len, stdout);
    }
    if (line[0] == '#') continue;
    if (line[0] == '%' && len <= 2 && (len == 1 || line[1] == '\n' || line[1] == '\r')) continue;
    return UTL_TERM_PROCESS_LINE(line);
  }
}

int file_write(int length, const char* text, int) {
  if (length <= 0 || text == nullptr) return 0;
  fwrite(text, 1, size_t(length), stdout);
  return 1;
}

int file_bell() {
  fflush(stdout);  // the bell goes to the descriptor, after what the stream holds
  vx::os::write_all(1, "\a", 1);
  return 1;
}

int file_read_key(int, int, int default_key) { return default_key; }

constexpr MachHookTable kFileHooks = {nullptr, file_read_line, file_write, nullptr, file_bell,
                                      nullptr, file_read_key, nullptr, nullptr, nullptr};

}  // namespace

int DSP_ASCII_TERMINAL(void) {
  if (!vx::os::is_terminal(0)) return DSP_FILE_TERMINAL();
  if (!ascii.prepared) {
    ascii.prepared = true;
    look_up_capabilities();
  }
  vx::os::console_raw(0, &ascii.erase, &ascii.kill);
  ascii.suspended = false;
  UTL_TERM_OPEN(&kAsciiHooks);
  UTL_TERM_IOCTL(8);
  UTL_TERM_IOCTL(26, 1);
  ascii.rows = ascii.columns = 0;
  follow_window();
  return 1;
}

int DSP_ASCII_TERMINAL_CLOSE(void) {
  UTL_TERM_FLUSH();
  vx::os::console_cooked();
  ascii.suspended = false;
  return 1;
}

int DSP_FILE_TERMINAL(void) {
  vx::os::console_cooked();
  ascii.suspended = false;
  UTL_TERM_OPEN(&kFileHooks);
  return 1;
}

int DSP_FILE_TERMINAL_CLOSE(void) {
  fflush(stdout);
  return 1;
}

int DSP_TERM_SAVE(void) { return 1; }
int DSP_TERM_RESTORE(void) { return 1; }
int DSP_TERM_PUSH(void) { return 1; }
int DSP_TERM_POP(void) { return 1; }

namespace vx::term {

bool console_suspend() {
  if (!vx::os::console_is_raw()) return false;
  UTL_TERM_FLUSH();
  vx::os::console_cooked();
  ascii.suspended = true;
  return true;
}

bool console_resume() {
  if (!ascii.suspended) return false;
  ascii.suspended = false;
  return vx::os::console_raw(0, nullptr, nullptr);
}

}  // namespace vx::term
