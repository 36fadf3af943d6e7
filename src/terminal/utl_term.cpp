// The console layer: buffered, paged output and edited line input, reaching the
// screen and keyboard only through the Mach hook slots.
#include "utl_term.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/term_io.h"
#include "utl_error.h"
#include "utl_hist.h"
#include "utl_intr.h"
#include "utl_mem.h"
#include "platform/utl_os.h"
#include "utl_posix.h"

// Output text is cut into lines, held in a buffer or passed straight to the writer hook, and
// counted so that a full page can stop at the More prompt. Input runs the other way:
// UTL_TERM_GET_LINE starts the reader hook, the reader feeds UTL_TERM_PROCESS_CHAR or
// UTL_TERM_PROCESS_LINE, and the finished text is copied from the shared edit line to the caller.
// Both directions meet in one state record, where the unfinished tail of the output becomes the
// prompt in front of the input. A null hook slot falls back to plain descriptor access or is
// skipped.
MachUpdateBufferFn MachUpdateBuffer = nullptr;
MachReadALineFn MachReadALine = nullptr;
MachWriteALineFn MachWriteALine = nullptr;
MachIoctlFn MachIoctl = nullptr;
MachRingABellFn MachRingABell = nullptr;
MachKillLineFn MachKillLine = nullptr;
MachReadKeyStrokeFn MachReadKeyStroke = nullptr;
MachSetEchoFn MachSetEcho = nullptr;
MachSetMoreModeFn MachSetMoreMode = nullptr;
MachFindBreakSetFn MachFindBreakSet = nullptr;

// UTL_TERM_OPEN copies the slots by name, but code 23 of ioctl_args fills a table by position, so
// a new slot has to be added in both places and in the same order as in the table.
static_assert(sizeof(MachHookTable) == 10 * sizeof(void (*)(void)), "a hook table is ten pointers");

namespace {

constexpr const char* kSource = "utl_term";
constexpr int kLineSize = 10240;
constexpr int kLineLast = kLineSize - 1;  // the zero byte after a full line sits here
constexpr int kOutSize = 2560;
// A piece that would bring the buffer to this count forces a flush first, so at most 2558 bytes
// are held. With 2500 bytes waiting, 58 more still fit, while 59 more send the 2500 out before
// they are copied.
constexpr int kOutLimit = kOutSize - 1;
constexpr int kHistoryLines = 100;
constexpr int kSearchMax = 79;
constexpr char kMorePrompt[] = "Additional Output Follows [C,G,Q]: ";
constexpr char kMoreHelp[] = "[C]ontinue, [G]o, or [Q]uit : ";

// The editing code relies on start <= cursor <= end <= kLineLast and on a zero byte at line[end].
// Everything before start is prompt text, which no editing key may change.
struct TermState {
  uint32_t breaks[8] = {};
  char* line = nullptr;  // remembered prompt, then the input, then a zero byte
  int start = 0, cursor = 0, end = 0;
  char* prev = nullptr;  // the line as last reported to MachUpdateBuffer
  int prev_len = 0;
  char* out = nullptr;
  int out_used = 0;
  int column = 0;
  int lines = 0;
  int page = 23;
  int screen = 25;
  int min_page = 0;
  // The standing wish for paging, as opposed to more_active, which G at the More prompt clears for
  // the current run of output. UTL_TERM_GET_LINE copies this value back into more_active.
  bool more_enabled = false;
  bool more_active = false;
  // Set by ^O at the More prompt: output is thrown away until the next UTL_TERM_GET_LINE clears
  // it.
  bool discard = false;
  bool buffered = false;
  bool flush_newline = false;
  bool ring = true;
  bool ring_on_input = false;
  int timeout = 120;
  int width = 80;
  int host = 1;
  UtlHist* history = nullptr;
  bool history_enabled = true;
  bool suppressed = false;
  // The input is a history line not touched since it was fetched, so ending it must not store it a
  // second time.
  bool recalled = false;
  // The number of input characters that completes a line without a break character; 0 sets no such
  // limit.
  int wanted = 0;
  bool opened = false;
  bool prompt_active = false;  // a More or press-any-key prompt waits
  int history_age = -1;        // age of the line ^P/^N shows, -1 before the first
  bool searching = false;      // a ^R search text is being typed
  bool search_suppressed = false;
  int search_len = 0;
  char search[kSearchMax + 1] = {};
  char pattern[kSearchMax + 1] = {'.', '*', 0};
};

constinit TermState st;

// Set while the output buffer is being filled or written. An interrupt handler
// that outputs meanwhile writes its text directly, so that the buffer is neither
// overwritten under the interrupted code nor written twice.
volatile sig_atomic_t buffer_busy = 0;

// A count and not a flag, because put holds one guard while the flush it calls takes another. When
// the inner guard goes, the buffer must still read as busy until put has finished its copy.
class BufferBusy {
 public:
  BufferBusy() { buffer_busy = buffer_busy + 1; }
  ~BufferBusy() { buffer_busy = buffer_busy - 1; }
  BufferBusy(const BufferBusy&) = delete;
  BufferBusy& operator=(const BufferBusy&) = delete;
};

// ---------------------------------------------------------------- break set

bool is_break(int c) { return (st.breaks[c >> 5] >> (c & 31)) & 1u; }
// The upper three bits of the character choose the word and the lower five the bit: 'q' is 113, so
// it is bit 17 of word 3. The unsigned char parameter keeps the word index within 0 to 7.
void add_break(unsigned char c) { st.breaks[c >> 5] |= 1u << (c & 31); }
void drop_break(unsigned char c) { st.breaks[c >> 5] &= ~(1u << (c & 31)); }

// ---------------------------------------------------------------- writing

// Writes text through the writer hook or to descriptor 1; nothing while discarding.
void write_text(const char* text, int k) {
  if (st.discard) return;
  if (MachWriteALine)
    MachWriteALine(k, text, st.column);
  else if (k > 0)
    vx::os::write_all(1, text, size_t(k));
}

// Written whatever the discard flag says: ^W's notice and the ^R marker.
void write_direct(const char* text, int k) {
  // Column 0 is right for the hook because both ^W notices end in a newline.
  if (MachWriteALine)
    MachWriteALine(k, text, 0);
  else
    vx::os::write_all(1, text, size_t(k));
}

void flush() {
  if (st.out_used == 0) return;
  BufferBusy busy;
  if (!st.discard) write_text(st.out, st.out_used);
  // The count is reset even while output is discarded, so that the dropped text does not appear
  // later when discarding ends.
  st.out_used = 0;
}

// Appends a piece to the output buffer, or writes one too long for it directly.
void put(const char* piece, int k) {
  BufferBusy busy;
  if (st.out_used + k >= kOutLimit) flush();
  if (k < kOutLimit) {
    memcpy(st.out + st.out_used, piece, size_t(k));
    st.out_used += k;
  } else {
    // A piece too long for the buffer goes out after the text already held, which keeps the output
    // in order.
    flush();
    write_text(piece, k);
  }
}

void bell() {
  if (!st.ring || st.discard) return;  // discarded output rings no bell either
  if (MachRingABell)
    MachRingABell();
  else
    vx::os::write_all(1, "\a", 1);
}

// ---------------------------------------------------------------- the line

void line_empty() {
  // Setting start to 0 forgets the prompt as well as the input. The line pointer is still null if
  // this runs before the buffers exist.
  st.start = st.cursor = st.end = 0;
  if (st.line) st.line[0] = 0;
}

// Makes text the input after the prompt, cut to the room the buffer has left.
void set_input(const char* text, size_t n) {
  size_t room = size_t(kLineLast - st.start);
  if (n > room) n = room;
  memmove(st.line + st.start, text, n);
  st.end = st.cursor = st.start + int(n);
  st.line[st.end] = 0;
}

// The copy includes the prompt, so the lengths and positions given to MachUpdateBuffer count from
// the beginning of the prompt and not from the first typed character.
void remember_prev() {
  memcpy(st.prev, st.line, size_t(st.end));
  st.prev[st.end] = 0;
  st.prev_len = st.end;
}

void redraw() {
  // Once the line ends in a newline the cursor belongs at the left edge of the next row, so 0 is
  // reported in place of the position in the text.
  int cursor = (st.end > 0 && st.line[st.end - 1] == '\n') ? 0 : st.cursor;
  if (MachUpdateBuffer) MachUpdateBuffer(st.prev_len, st.prev, st.end, st.line, cursor);
  remember_prev();
}

// The end of a prompt wait: the prompt line is forgotten and erased.
void end_prompt_line() {
  st.column = 0;
  line_empty();
  if (MachKillLine) {
    MachKillLine();
  } else {
    if (MachUpdateBuffer) MachUpdateBuffer(st.prev_len, st.prev, 0, st.line, 0);
    st.prev_len = 0;
    st.prev[0] = 0;
  }
}

bool ensure_open() { return st.opened || UTL_TERM_OPEN(nullptr); }

// One key for a prompt: the key reader, else one character of line input.
int read_key(int default_key) {
  // Without a key hook the reader is asked for a line of one character. A reader may leave that
  // character in the edit line and not in the buffer, so growth of st.end is checked too. The
  // result 0 means that nothing was read, which the More prompt takes as Quit.
  if (MachReadKeyStroke) return MachReadKeyStroke(0, st.timeout, default_key);
  st.wanted = 1;
  if (MachReadALine) {
    char buffer[2] = {0, 0};
    int before = st.end;
    MachReadALine(buffer, 1);
    if (buffer[0]) return static_cast<unsigned char>(buffer[0]);
    return st.end > before ? static_cast<unsigned char>(st.line[st.end - 1]) : 0;
  }
  unsigned char c = 0;
  return vx::os::read_some(0, &c, 1) == 1 ? c : 0;
}

// Stands in for the caller's interrupt callback while the More prompt waits, so that an interrupt
// only leaves the pending flag for the key loop to find.
void raise_flag() { UTL_INTR_SIMULATE(); }

void delete_range(int from, int to) {
  // The extra byte carries the closing zero along. Deleting 2 to 4 in "abcdef" moves "ef" and its
  // zero down, which leaves "abef" with end 4 and the cursor at 2. Callers pass from <= to <=
  // st.end.
  memmove(st.line + from, st.line + to, size_t(st.end - to + 1));
  st.end -= to - from;
  st.cursor = from;
}

void history_listing() {
  UTL_TERM_OUTPUT_LINE("\n");
  int count = 0;
  const char** menu = UTL_HIST_MENU(st.history, &count);
  for (int i = count - 1; i >= 0; --i) {
    char number[16];
    snprintf(number, sizeof number, "[%d]", i);
    UTL_TERM_OUTPUT_LINE(number);
    UTL_TERM_OUTPUT_LINE(menu[i]);
    UTL_TERM_OUTPUT_LINE("\n");
  }
  flush();
}

// Shows the history line of the given age, or rings when there is none.
int recall(int age) {
  // When there is no such line, history_age keeps its value, so further presses at the oldest
  // entry do not run the age past the end of the history.
  const char* text = (age >= 0 && age < kHistoryLines) ? UTL_HIST_READ(st.history, age) : nullptr;
  if (text == nullptr) {
    bell();
    return 0;
  }
  st.history_age = age;
  set_input(text, strlen(text));
  st.recalled = true;
  redraw();
  return 0;
}

// ^R: the search text is shown as the input behind a "^R" marker.
void show_search() {
  char shown[kSearchMax + 3] = {'^', 'R'};
  // The longest search text gives 2 + 79 = 81 characters. No zero byte has to be copied, since
  // set_input gets the length and ends the line itself.
  memcpy(shown + 2, st.search, size_t(st.search_len));
  set_input(shown, size_t(st.search_len) + 2);
  redraw();
}

void end_search(const char* found) {
  st.searching = false;
  // Gives back the setting saved when ^R was pressed. The found line is then in the edit line for
  // further editing, and another break character is needed to enter it.
  st.suppressed = st.search_suppressed;
  if (found) {
    set_input(found, strlen(found));
    st.recalled = true;
  } else {
    bell();
    set_input("", 0);
  }
  redraw();
}

int search_key(int c) {
  // ^C and ^Y abandon the search and report the line as done with empty input, so
  // UTL_TERM_GET_LINE returns 0.
  if (c == 3 || c == 25) {
    st.searching = false;
    st.suppressed = st.search_suppressed;
    set_input("", 0);
    return 1;
  }
  if (c == 18 || is_break(c)) {
    // An empty search text keeps the previous pattern, so ^R pressed twice repeats the last
    // search. Before any search the pattern is ".*". The length plus one copies the zero byte too.
    if (st.search_len > 0) memcpy(st.pattern, st.search, size_t(st.search_len) + 1);
    end_search(c == 18 ? UTL_HIST_SEARCH_NEXT(st.pattern) : UTL_HIST_SEARCH(st.pattern));
    return 0;
  }
  if (c == 127) {
    if (st.search_len == 0) {
      bell();
      return 0;
    }
    st.search[--st.search_len] = 0;
  } else if (c >= 32 && c < 127 && st.search_len < kSearchMax) {
    st.search[st.search_len++] = char(c);
    st.search[st.search_len] = 0;
  } else {
    bell();
    return 0;
  }
  show_search();
  return 0;
}

// Returns 1 when the key ends the line, which is the case for ^C and ^Y, and 0 when the reader
// should go on. Cases that leave by break have the line redrawn; those that return early have
// drawn it themselves or have nothing to redraw.
int control_key(int c) {
  char* l = st.line;
  switch (c) {
    case 1: case 9: case 10: case 12: case 13: case 15: case 17: case 19: case 22: case 26:
      break;
    case 2: {  // ^B: start of this or the previous word
      // In "ab cd" a cursor at 5 goes to 3; from 3 the space is skipped first and the cursor goes
      // to 0. The prompt's end at st.start stops both loops.
      int i = st.cursor;
      while (i > st.start && l[i - 1] == ' ') --i;
      while (i > st.start && l[i - 1] != ' ') --i;
      st.cursor = i;
      break;
    }
    case 3: case 25:  // ^C, ^Y
      // The process signals itself, and the character is then appended so that the line is not
      // empty and its reader can see ^C or ^Y as the terminator.
      vxp_kill(vx::os::process_id(), SIGINT);
      if (st.end < kLineLast) {
        l[st.end++] = char(c);
        l[st.end] = 0;
      }
      st.cursor = st.end;
      return 1;
    case 4: {  // ^D: the rest of the run under the cursor
      // In "foo  bar" a cursor at 1 deletes "oo", and a cursor at 3 deletes the two spaces. At the
      // end of the line the range is empty and nothing changes.
      int j = st.cursor;
      bool space = j < st.end && l[j] == ' ';
      while (j < st.end && (l[j] == ' ') == space) ++j;
      delete_range(st.cursor, j);
      break;
    }
    case 5:
      st.cursor = st.end;
      break;
    case 6: {  // ^F: past the rest of the word and the spaces after it
      int j = st.cursor;
      while (j < st.end && l[j] != ' ') ++j;
      while (j < st.end && l[j] == ' ') ++j;
      st.cursor = j;
      break;
    }
    case 7:
      bell();
      return 0;
    case 8:
      st.cursor = st.start;
      break;
    case 11:
      delete_range(st.cursor, st.end);
      break;
    case 14: case UTL_TERM_KEY_DOWN:
      // Both -1 (nothing recalled yet) and 0 (the newest age) ring, and the text shown stays as it
      // is.
      if (st.history_age - 1 < 0) {
        bell();
        return 0;
      }
      return recall(st.history_age - 1);
    case 16: case UTL_TERM_KEY_UP:
      return recall(st.history_age + 1);
    case 18:
      if (!st.history_enabled) {
        bell();
        return 0;
      }
      st.searching = true;
      // Each way out of the search has to put this value back: search_key when abandoned,
      // end_search when completed, and UTL_TERM_GET_LINE when the reader gives up midway.
      st.search_suppressed = st.suppressed;
      st.suppressed = true;
      st.search_len = 0;
      st.search[0] = 0;
      show_search();
      return 0;
    case 20:
      history_listing();
      break;
    case 21:
      delete_range(st.start, st.end);
      break;
    case 23:
      if (st.more_enabled) {
        write_direct("\n(More off)\n", 12);
        UTL_TERM_MORE_OFF();
      } else {
        write_direct("\n(More on)\n", 11);
        UTL_TERM_MORE_ON();
      }
      // The notice has moved the screen to a fresh row, so the old line is reported as empty and
      // the redraw writes prompt and input in full.
      st.prev_len = 0;
      st.prev[0] = 0;
      break;
    case 24:
      if (st.cursor < st.end) delete_range(st.cursor, st.cursor + 1);
      break;
    case 127:
      if (st.cursor == st.start) {
        bell();
        return 0;
      }
      delete_range(st.cursor - 1, st.cursor);
      break;
    case UTL_TERM_KEY_LEFT:
      if (st.cursor > st.start) --st.cursor;
      break;
    case UTL_TERM_KEY_RIGHT:
      if (st.cursor < st.end) ++st.cursor;
      break;
    default:
      bell();
      break;
  }
  redraw();
  return 0;
}

// The argument list is passed by pointer so that the ioctl hook can take its own arguments from
// it. A code read here must fetch exactly the types its callers pass, since nothing checks them.
int ioctl_args(int code, va_list* args) {
  switch (code) {
    case 0:
      return UTL_TERM_SET_BREAK(va_arg(*args, const char*));
    case 1: {
      int n = va_arg(*args, int);
      return UTL_TERM_GET_BREAK(n, va_arg(*args, char*));
    }
    case 2:
      return UTL_TERM_RESET_BREAK();
    case 3: {
      int n = va_arg(*args, int);
      if (n > 0) st.width = n;
      return st.width;
    }
    case 4:
      return st.width;
    case 5:
      return UTL_TERM_MORE_ON();
    case 6:
      return UTL_TERM_MORE_OFF();
    case 7:
      return st.more_active ? 1 : 0;
    case 8:
      st.buffered = true;
      return 1;
    case 9:
      st.buffered = false;
      return 1;
    case 10: case 12: case 14: case 15: case 17: case 27:
      return 1;
    case 11:
      return kOutSize;
    case 13:
      return kLineSize;
    case 16:
      if (ensure_open()) history_listing();
      return 1;
    case 18: {
      int n = va_arg(*args, int);
      // The floor set through code 29 wins over a smaller request: with a floor of 30, asking for
      // 24 gives 30.
      st.page = st.screen = n > st.min_page ? n : st.min_page;
      return 1;
    }
    case 19: {
      int32_t* out = va_arg(*args, int32_t*);
      if (out) *out = st.screen;
      return 1;
    }
    case 20:
      st.timeout = va_arg(*args, int);
      return 1;
    case 21: {
      int32_t* out = va_arg(*args, int32_t*);
      if (out) *out = st.timeout;
      return 1;
    }
    case 22:
      return UTL_TERM_OPEN(va_arg(*args, const MachHookTable*));
    case 23: {
      MachHookTable* t = va_arg(*args, MachHookTable*);
      if (t) *t = {MachUpdateBuffer, MachReadALine, MachWriteALine, MachIoctl, MachRingABell,
                   MachKillLine, MachReadKeyStroke, MachSetEcho, MachSetMoreMode, MachFindBreakSet};
      return 1;
    }
    case 24:
      st.host = va_arg(*args, int);
      return 1;
    case 25: {
      int32_t* out = va_arg(*args, int32_t*);
      if (out) *out = st.host;
      return 1;
    }
    case 26:
      st.flush_newline = va_arg(*args, int) != 0;
      return 1;
    case 28: {
      int32_t* out = va_arg(*args, int32_t*);
      if (out) *out = st.lines;
      return 1;
    }
    case 29: {
      int n = va_arg(*args, int);
      st.min_page = n;
      // Raises the page but does not shrink it: with a screen of 25, 30 gives 30 and 10 leaves 25.
      // The floor is stored in both cases and applies to later uses of code 18.
      st.page = st.screen = n > st.screen ? n : st.screen;
      return 1;
    }
    default:
      // Codes 51 and 52 switch the storing of lines in the history here and still go on to the
      // hook, like every code not handled above.
      if (code == 51) st.suppressed = true;
      if (code == 52) st.suppressed = false;
      return MachIoctl ? MachIoctl(code, args) : 1;
  }
}

}  // namespace

// ---------------------------------------------------------------- opening

int UTL_TERM_OPEN(const MachHookTable* hooks) {
  if (!st.opened) {
    UtlHist* history = UTL_HIST_OPEN(kHistoryLines);
    char* line = history ? static_cast<char*>(UTL_DMEM_ALLOC(kLineSize, kSource, __LINE__)) : nullptr;
    char* prev = line ? static_cast<char*>(UTL_DMEM_ALLOC(kLineSize, kSource, __LINE__)) : nullptr;
    char* out = prev ? static_cast<char*>(UTL_DMEM_ALLOC(kOutSize, kSource, __LINE__)) : nullptr;
    // Each allocation is tried only if the one before it succeeded, so a null here covers all four
    // failures. The state is filled in after this test, which lets a later call try again from the
    // start.
    if (out == nullptr) {
      UTL_ERROR_PUSH();
      if (prev) UTL_DMEM_FREE(prev, kSource, __LINE__);
      if (line) UTL_DMEM_FREE(line, kSource, __LINE__);
      if (history) UTL_HIST_CLOSE(history);
      UTL_ERROR_POP();
      UTL_ERROR_ADD_TRACE("UTL_TERM_OPEN()");
      return 0;
    }
    st.history = history;
    st.line = line;
    st.prev = prev;
    st.out = out;
    st.prev[0] = 0;
    st.prev_len = 0;
    add_break('\n');
    add_break('\r');
    st.opened = true;
  }
  // A null table keeps the present hooks, which is how ensure_open gets the buffers alone. A given
  // table replaces all ten slots, its null entries included.
  if (hooks) {
    MachUpdateBuffer = hooks->update_buffer;
    MachReadALine = hooks->read_a_line;
    MachWriteALine = hooks->write_a_line;
    MachIoctl = hooks->ioctl;
    MachRingABell = hooks->ring_a_bell;
    MachKillLine = hooks->kill_line;
    MachReadKeyStroke = hooks->read_key_stroke;
    MachSetEcho = hooks->set_echo;
    MachSetMoreMode = hooks->set_more_mode;
    MachFindBreakSet = hooks->find_break_set;
  }
  line_empty();
  // Text still held in the buffer is dropped by every open, a repeated one too, so output that
  // must be seen has to be flushed beforehand.
  st.out_used = 0;
  st.column = 0;
  return 1;
}

// ---------------------------------------------------------------- output

int UTL_TERM_OUTPUT_LINE(const char* text) {
  if (buffer_busy) {  // entered from a handler while the buffer is in use
    if (text && *text) write_text(text, int(strnlen(text, 0x7FFFFFFF)));
    return 1;
  }
  if (!st.opened) {
    // Before the first open (an interrupt handler, say): straight through, unbuffered.
    if (text && *text) write_text(text, int(strnlen(text, 0x7FFFFFFF)));
    return 1;
  }
  if (text == nullptr) {
    if (!st.discard) {
      if (MachWriteALine)
        MachWriteALine(0, nullptr, 0);
      else
        vx::os::write_all(1, "", 0);
    }
    return 1;
  }
  const char* p = text;
  const char* end = text + strlen(text);
  const char* nl = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
  bool newline_written = false;
  while (nl != nullptr) {
    const char* next =
        nl + 1 == end ? nullptr : static_cast<const char*>(memchr(nl + 1, '\n', size_t(end - nl - 1)));
    // The piece includes its newline. For "ab\ncd" k is 3 and the column returns to 0; the tail
    // "cd" is handled after the loop and leaves the column at 2.
    int k = int(nl - p + 1);
    st.column = next == nullptr ? 0 : st.column + k;
    bool at_once = !st.buffered || st.flush_newline;
    if (at_once && st.out_used == 0) {
      // Written at once anyway: no need to pass through the buffer.
      BufferBusy busy;
      write_text(p, k);
    } else {
      // Earlier text is waiting or lines are being collected, so the piece joins the buffer and
      // cannot overtake what is held.
      put(p, k);
      if (at_once) flush();
    }
    ++st.lines;
    newline_written = true;
    // With a page of 23 the prompt comes after the 23rd newline. The test of prompt_active keeps
    // the prompt's own output from starting another prompt.
    if (st.lines >= st.page && st.more_active && !st.prompt_active) UTL_TERM_WAIT_FOR_MORE();
    p = nl + 1;
    nl = next;
  }
  if (newline_written) line_empty();
  size_t k = size_t(end - p);
  // A bell at the very end of the tail goes through bell(), so it obeys the ring setting and takes
  // no column; elsewhere in the text it is written like any other character.
  if (k > 0 && p[k - 1] == '\a') {
    --k;
    bell();
  }
  st.column += int(k);
  if (k > 0) put(p, int(k));
  if (!st.buffered) flush();
  // A single character is not taken for a prompt. Tails written one after another add up: "Name"
  // and then " : " leave start at 7.
  if (k >= 2) {
    // The tail is a prompt: kept in front of the input, as far as the buffer has room.
    size_t room = size_t(kLineLast - st.start);
    size_t m = k < room ? k : room;
    memcpy(st.line + st.start, p, m);
    st.start += int(m);
    st.cursor = st.end = st.start;
    st.line[st.start] = 0;
  }
  return 1;
}

int UTL_TERM_FLUSH(void) {
  // When a handler interrupts a write in progress, the flush is left out, because the interrupted
  // code is still using the buffer and its count.
  if (st.opened && !buffer_busy) flush();
  return 1;
}

void UTL_TERM_CHECK_OUTPUT(void) {
  if (st.opened && st.out_used > 0) UTL_TERM_OUTPUT_LINE("\n");
}

// ---------------------------------------------------------------- paging

int UTL_TERM_MORE_ON(void) {
  st.lines = 0;
  st.more_enabled = st.more_active = true;
  if (MachSetMoreMode) MachSetMoreMode(1);
  return 1;
}

int UTL_TERM_MORE_OFF(void) {
  st.more_enabled = st.more_active = false;
  if (MachSetMoreMode) MachSetMoreMode(0);
  return 1;
}

int UTL_TERM_MORE_LINE_RESET(void) {
  st.lines = 0;
  return 1;
}

int UTL_TERM_WAIT_FOR_MORE(void) {
  int s = st.lines;
  // Reset before the early returns, so that when no prompt can be shown the next attempt comes a
  // full page later and not at every line.
  st.lines = 0;
  if (st.discard || st.prompt_active || st.timeout <= 0 || !vx::os::is_terminal(0)) return 1;
  if (!ensure_open()) return 1;
  UtlIntrCallback previous = UTL_INTR_CALLBACK(raise_flag);
  if (st.column != 0) UTL_TERM_OUTPUT_LINE("\n");
  st.prompt_active = true;
  UTL_TERM_OUTPUT_LINE(kMorePrompt);
  flush();
  add_break(' ');
  add_break('q');
  int next = 0;
  bool explained = false;
  for (;;) {
    int key = read_key('C');
    // Tested before the key, because a reader stopped by an interrupt may hand back 0 or the
    // default key.
    if (UTL_INTR_PENDING()) break;
    if (key == '\n' || key == '\r' || key == 'C' || key == 'c') break;
    if (key == ' ') {
      // Space lets one more line through: after 23 lines the count restarts at 22, and the next
      // newline reaches 23 again. The other ways of going on restart at 0.
      next = s > 0 ? s - 1 : 0;
      break;
    }
    if (key == 'G' || key == 'g') {
      st.more_active = false;
      break;
    }
    if (key == 'Q' || key == 'q' || key == 0) {
      // Quit does not discard output here; it raises the interrupt flag, and the code producing
      // the output has to poll it and stop.
      UTL_INTR_SIMULATE();
      break;
    }
    if (key == 15) {
      st.discard = true;
      break;
    }
    bell();
    if (!explained) {
      explained = true;
      end_prompt_line();
      UTL_TERM_OUTPUT_LINE(kMoreHelp);
      flush();
    }
  }
  end_prompt_line();
  st.prompt_active = false;
  drop_break(' ');
  drop_break('q');
  // Set after the prompt is finished, since the newline that may come before the prompt has itself
  // been counted. Every way out of the loop passes here, so the caller's interrupt callback is put
  // back as well.
  st.lines = next;
  UTL_INTR_CALLBACK(previous);
  return 1;
}

int UTL_TERM_MORE_PROMPT(void) { return UTL_TERM_WAIT_FOR_MORE(); }

int UTL_TERM_PRESS_ANYKEY(void) {
  if (st.timeout <= 0) return '\n';
  if (!ensure_open()) return '\n';
  if (st.column != 0 || st.cursor != 0) UTL_TERM_OUTPUT_LINE("\n");
  // The former value is restored at the end, so that a call made while another prompt waits does
  // not end that prompt's state.
  bool was_active = st.prompt_active;
  st.prompt_active = true;
  UTL_TERM_OUTPUT_LINE("Press any key to continue: ");
  flush();
  int key = read_key('\n');
  end_prompt_line();
  st.prompt_active = was_active;
  return key;
}

int UTL_TERM_MORE_DONE(void) {
  if (ensure_open()) end_prompt_line();
  UTL_TERM_PRESS_ANYKEY();
  return 1;
}

int UTL_TERM_MORE_TERMINATE(void) { return UTL_TERM_MORE_DONE(); }

// ---------------------------------------------------------------- input

int UTL_TERM_GET_LINE(char* buffer, int n, int* terminator) {
  // The buffer needs n + 1 bytes, because a zero byte follows up to n characters. The result is
  // the number of characters copied, and 0 stands for empty input, a failed open or bad arguments.
  if (buffer == nullptr || n < 0) return 0;
  buffer[0] = 0;
  if (!ensure_open()) return 0;
  // The flush comes before discard is cleared, so text held during discarded output is dropped and
  // not shown in front of the input.
  flush();
  remember_prev();
  st.discard = false;
  st.lines = 0;
  st.more_active = st.more_enabled;
  st.history_age = -1;
  if (st.ring_on_input && st.ring) bell();
  st.wanted = n;
  if (MachReadALine) {
    MachReadALine(buffer, n);
    // The reader gave up (an interrupt, a closed keyboard) while a ^R search
    // text was being typed: the search ends with nothing read, so that neither
    // its "^R" text comes back as a line nor the next line is taken for it.
    if (st.searching) {
      st.searching = false;
      st.suppressed = st.search_suppressed;
      set_input("", 0);
    }
  } else {
    long got = n > 0 ? vx::os::read_some(0, buffer, size_t(n)) : 0;
    if (got < 0) got = 0;
    buffer[got] = 0;
    set_input(buffer, size_t(got));
  }
  int k = st.end - st.start;
  if (k <= 0) {
    buffer[0] = 0;
    return 0;
  }
  int last = static_cast<unsigned char>(st.line[st.end - 1]);
  // Taken from the whole line and not from the copy: for "hello\n" with n = 3 the caller gets
  // "hel", a result of 3 and the newline as terminator.
  if (terminator) *terminator = last;
  int m = k < n ? k : n;
  memcpy(buffer, st.line + st.start, size_t(m));
  buffer[m] = 0;
  // Only a carriage return or newline clears the edit line. After any other ending the prompt and
  // text stay, and the next call continues from them.
  if ((last == '\r' || last == '\n') && !st.prompt_active) {
    line_empty();
    st.prev_len = 0;
    st.prev[0] = 0;
    st.column = 0;
  }
  return m;
}

int UTL_TERM_GET_KEYSTROKE(void) {
  if (st.timeout <= 0) return 0;
  if (MachReadKeyStroke) return MachReadKeyStroke(0, st.timeout, 0);
  if (!ensure_open()) return 0;
  if (MachReadALine) return read_key(0);
  st.wanted = 1;
  unsigned char c = 0;
  if (vx::os::read_some(0, &c, 1) != 1) return 0;
  char text[2] = {char(c), 0};
  set_input(text, 1);
  return c;
}

int UTL_TERM_PROCESS_LINE(const char* text) {
  if (!ensure_open()) return 1;
  if (text) set_input(text, strlen(text));
  return 1;
}

int UTL_TERM_PROCESS_CHAR(int c) {
  if (!ensure_open()) return 1;
  // This range check also protects is_break, whose word index would otherwise leave the set.
  if (c < 0 || c > 255) {  // no key of this layer
    bell();
    return 0;
  }
  // The search comes before the break test because a break character ends the search text and not
  // the line.
  if (st.searching) return search_key(c);
  if (is_break(c)) {
    // Stored before the break character is appended, so the history entry holds the bare input
    // without prompt or terminator.
    if (!st.suppressed && !st.recalled && st.history_enabled && st.end > st.start)
      UTL_HIST_WRITE(st.history, st.line + st.start);
    // A full line has no room for the break character: the line ends without it.
    if (st.end < kLineLast) {
      st.line[st.end++] = char(c);
      st.line[st.end] = 0;
    }
    st.cursor = st.end;
    // The newline that answers a prompt is not drawn, which leaves the prompt on its row for
    // end_prompt_line to erase.
    if (c == '\n' && st.prompt_active) return 1;
    redraw();
    return 1;
  }
  // Any key that does not end the line makes a recalled line count as new, even a cursor movement;
  // a history key sets the mark again in recall.
  st.recalled = false;
  if (c >= 32 && c < 127) {
    if (st.end >= kLineLast) {
      bell();
      return 1;
    }
    // Opens a gap at the cursor and moves the zero byte along: typing 'b' at position 1 of "ac"
    // gives "abc" with the cursor at 2.
    memmove(st.line + st.cursor + 1, st.line + st.cursor, size_t(st.end - st.cursor + 1));
    st.line[st.cursor++] = char(c);
    ++st.end;
    redraw();
    return (st.end >= kLineLast || (st.wanted > 0 && st.end - st.start >= st.wanted)) ? 1 : 0;
  }
  return control_key(c);
}

// ---------------------------------------------------------------- break set

int UTL_TERM_SET_BREAK(const char* text) {
  if (text)
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) add_break(*p);
  return 1;
}

int UTL_TERM_RESET_BREAK(void) {
  memset(st.breaks, 0, sizeof st.breaks);
  add_break('\n');
  add_break('\r');
  // The hook's characters are added to newline and carriage return, so the two basic terminators
  // hold whatever the hook supplies.
  if (MachFindBreakSet) UTL_TERM_SET_BREAK(MachFindBreakSet());
  return 1;
}

int UTL_TERM_GET_BREAK(int n, char* buffer) {
  // The buffer needs n + 1 bytes for the closing zero. Characters come in ascending order, and
  // those beyond n are left out.
  if (buffer == nullptr) return 0;
  int count = 0;
  for (int c = 0; c < 256 && count < n; ++c)
    if (is_break(c)) buffer[count++] = char(c);
  buffer[count] = 0;
  return count;
}

// Hands out the live set and not a copy, so a change made through the pointer takes effect at the
// next key.
uint32_t* UTL_TERM_GET_BREAK_BITSET(void) { return st.breaks; }

// ---------------------------------------------------------------- settings

int UTL_TERM_RING_ON_OFF(int flag) {
  st.ring = flag != 0;
  return 1;
}

int UTL_TERM_RING_ON_INPUT(int flag) {
  int previous = st.ring_on_input ? 1 : 0;
  st.ring_on_input = flag != 0;
  return previous;
}

int UTL_TERM_IOCTL(int code, ...) {
  va_list args;
  va_start(args, code);
  int result = ioctl_args(code, &args);
  va_end(args);
  return result;
}
