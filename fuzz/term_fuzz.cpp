// Drives the console layer's line editor with arbitrary keys, prompts, pasted
// lines and line reads through a fake host, checking every redraw it reports.
//
// Input: a stream of operations, each one byte followed by its operands:
//   0 K TEXT[K]  output TEXT (K bytes, zero bytes cut it short)
//   1 N          line input of at most N * 64 characters, keys from the stream
//   2            the history listing
//   3 L L        a pasted line of (L | L << 8) * 4 characters
//   4..7         the cursor keys up, down, left, right
//   0xF0 N       the line width N          0xF1 B       buffered output on (B odd) or off
//   0xF2 B       a flush at each newline   0xF3 C       C added to the break set
//   0xF4         the break set reset       0xF5 N       the page length N
//   0xF6 B       history suppressed or not 0xF7 B       More paging on or off
//   0xF8         press any key             0xF9         a keystroke read
//   0xFA         pending output ended      0xFB         the output flushed
//   other        the byte as a key (0xFC..0xFF, like any key above 127, only ring)
// Each input starts from the same settings; only the history carries over.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "utl_term.h"

namespace {

const uint8_t* data;
size_t left;

int next() {
  if (left == 0) return -1;
  --left;
  return *data++;
}

int host_update(int old_len, const char*, int new_len, const char* new_text, int cursor) {
  // The whole line never passes the line buffer; the cursor stays on it.
  if (old_len < 0 || old_len > 10239 || new_len < 0 || new_len > 10239 || cursor < 0 || cursor > new_len) abort();
  if (new_text[new_len] != 0) abort();
  return 1;
}

int host_read_line(char*, int) {
  for (int c; (c = next()) >= 0;)
    if (UTL_TERM_PROCESS_CHAR(c == 4 ? UTL_TERM_KEY_UP : c == 5 ? UTL_TERM_KEY_DOWN : c)) return 1;
  return 0;
}

int host_write(int, const char*, int) { return 1; }
int host_key(int, int, int default_key) { return default_key; }

const MachHookTable kHooks = {host_update, host_read_line, host_write, nullptr, nullptr,
                              nullptr,     host_key,       nullptr,    nullptr, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static bool opened = UTL_TERM_OPEN(&kHooks) == 1;
  if (!opened) return 0;
  data = bytes;
  left = size;
  UTL_TERM_OPEN(&kHooks);
  UTL_TERM_RESET_BREAK();
  UTL_TERM_MORE_OFF();
  UTL_TERM_IOCTL(9);
  UTL_TERM_IOCTL(26, 0);
  UTL_TERM_IOCTL(52);
  UTL_TERM_IOCTL(3, 80);
  UTL_TERM_IOCTL(18, 25);
  for (int op; (op = next()) >= 0;) {
    switch (op) {
      case 0: {
        int k = next();
        std::string text;
        for (int i = 0; i < k; ++i) {
          int c = next();
          if (c < 0) break;
          text += char(c);
        }
        UTL_TERM_OUTPUT_LINE(text.c_str());
        break;
      }
      case 1: {
        int n = next();
        if (n < 0) n = 0;
        std::vector<char> buffer(size_t(n) * 64 + 1);
        int terminator = 0;
        int got = UTL_TERM_GET_LINE(buffer.data(), n * 64, &terminator);
        if (got < 0 || got > n * 64 || buffer[size_t(got)] != 0) abort();
        break;
      }
      case 2:
        UTL_TERM_IOCTL(16);
        break;
      case 3: {
        int lo = next(), hi = next();
        size_t n = size_t((lo < 0 ? 0 : lo) | (hi < 0 ? 0 : hi) << 8) * 4;
        std::string line(n, 'p');
        UTL_TERM_PROCESS_LINE(line.c_str());
        break;
      }
      case 4: case 5: case 6: case 7:
        UTL_TERM_PROCESS_CHAR(UTL_TERM_KEY_UP + (op - 4));
        break;
      case 0xF0: UTL_TERM_IOCTL(3, next()); break;
      case 0xF1: UTL_TERM_IOCTL(next() & 1 ? 8 : 9); break;
      case 0xF2: UTL_TERM_IOCTL(26, next() & 1); break;
      case 0xF3: {
        const char text[2] = {char(next()), 0};
        UTL_TERM_SET_BREAK(text);
        break;
      }
      case 0xF4: UTL_TERM_RESET_BREAK(); break;
      case 0xF5: UTL_TERM_IOCTL(18, next()); break;
      case 0xF6: UTL_TERM_IOCTL(next() & 1 ? 51 : 52); break;
      case 0xF7:
        if (next() & 1)
          UTL_TERM_MORE_ON();
        else
          UTL_TERM_MORE_OFF();
        break;
      case 0xF8: UTL_TERM_PRESS_ANYKEY(); break;
      case 0xF9: UTL_TERM_GET_KEYSTROKE(); break;
      case 0xFA: UTL_TERM_CHECK_OUTPUT(); break;
      case 0xFB: UTL_TERM_FLUSH(); break;
      default:
        UTL_TERM_PROCESS_CHAR(op);
        break;
    }
  }
  return 0;
}
