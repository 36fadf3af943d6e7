// The console layer driven through a fake host: byte-exact writes and redraws,
// editing keys, history recall, the More prompt and its answers, the limits.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "alloc_failure.hpp"
#include "pty_stdin.hpp"
#include "utl_intr.h"
#include "utl_term.h"

namespace {

// ---------------------------------------------------------------- the fake host

struct Host {
  // Hooks append here in call order, so a test can compare output, bells and erasures as one
  // sequence.
  std::vector<std::string> events;
  std::deque<int> typed;  // keys the line reader feeds to UTL_TERM_PROCESS_CHAR
  std::deque<int> keys;   // answers of the key reader (0 when it runs out)
  // Null adds no break characters. Any string put here must outlive the hook calls, since only the
  // pointer is handed over.
  const char* extra_breaks = nullptr;
  std::string last_line;  // the whole line of the last redraw
  int last_cursor = -1;
};
// The hooks take no context argument, so they can only reach their record through one shared
// object. Opening the layer does not reset it as a whole.
Host host;

// Records "W[text]@column" from the first n bytes. A null text is recorded as empty, which is how
// output of a null line shows up as "W[]@0".
int HostWrite(int n, const char* text, int column) {
  host.events.push_back("W[" + std::string(text ? text : "", text ? size_t(n) : 0) + "]@" +
                        std::to_string(column));
  return 1;
}
// Records "U[old][new]cursor" and keeps the new line for tests that care only about the final
// state. The texts are taken by length, so no terminator is relied on. The cursor counts the
// prompt too: "Name: a" has it at 7.
int HostUpdate(int old_len, const char* old_text, int new_len, const char* new_text, int cursor) {
  std::string o(old_text, size_t(old_len)), n(new_text, size_t(new_len));
  host.events.push_back("U[" + o + "][" + n + "]" + std::to_string(cursor));
  host.last_line = n;
  host.last_cursor = cursor;
  return 1;
}
// Feeds queued keys until the editor reports a completed line with a nonzero result. Keys behind
// the completing one stay queued for the next read. A queue that runs dry returns 0, which plays a
// reader that gave up on the line.
int HostReadLine(char*, int) {
  while (!host.typed.empty()) {
    int c = host.typed.front();
    host.typed.pop_front();
    if (UTL_TERM_PROCESS_CHAR(c)) return 1;
  }
  return 0;
}
// The 0 from an empty queue counts as "nothing read", and at the More prompt that raises the
// interrupt flag, so a test must queue an answer for each prompt it expects to pass.
int HostKey(int, int, int) {
  if (host.keys.empty()) return 0;
  int k = host.keys.front();
  host.keys.pop_front();
  return k;
}
int HostBell() {
  host.events.push_back("BELL");
  return 1;
}
int HostKill() {
  host.events.push_back("KILL");
  return 1;
}
int HostMore(int on) {
  host.events.push_back(on ? "MORE1" : "MORE0");
  return 1;
}
const char* HostBreaks() { return host.extra_breaks; }
// Mixes code and argument into the result, so 44 with 5 gives 44005 and proves that both arrived.
// It takes one int from the list, so a call that ends up here has to pass one.
int HostIoctl(int code, va_list* args) { return code * 1000 + va_arg(*args, int); }

// The entries are matched by position, so they must follow the member order of MachHookTable. One
// hook stays null.
const MachHookTable kHooks = {HostUpdate, HostReadLine, HostWrite, HostIoctl, HostBell,
                              HostKill,   HostKey,      nullptr,   HostMore,  HostBreaks};

// Drops what opening recorded, so expected event lists start at the test's own first action.
// Queued keys, extra breaks and the last redraw are left as they are.
void Open() {
  ASSERT_EQ(UTL_TERM_OPEN(&kHooks), 1);
  host.events.clear();
}

// Goes through unsigned char so that bytes above 127 become positive codes. Key constants that may
// not fit a byte are pushed onto the queue directly.
void Type(const std::string& keys) {
  for (unsigned char c : keys) host.typed.push_back(c);
}

// Feeds keys straight to the editor (as a host's reader would) and returns the
// line and cursor of the last redraw.
void Press(std::initializer_list<int> keys) {
  // Skips the host's reader and ignores the completion result, so a break character in the middle
  // would not stop the feeding.
  for (int k : keys) UTL_TERM_PROCESS_CHAR(k);
}
void Press(const std::string& keys) {
  for (unsigned char c : keys) UTL_TERM_PROCESS_CHAR(c);
}

// The buffer holds n characters and a terminator. It is filled with '#', so finding a 0 at the
// returned length shows that the layer wrote the terminator itself.
std::string GetLine(int n, int* terminator = nullptr) {
  std::vector<char> buffer(size_t(n) + 1, '#');
  int t = -1;
  int got = UTL_TERM_GET_LINE(buffer.data(), n, &t);
  if (terminator) *terminator = t;
  EXPECT_EQ(buffer[size_t(got)], 0);
  return std::string(buffer.data(), size_t(got));
}

// Matches whole events only, column or cursor included.
int Count(const std::string& event) {
  int n = 0;
  for (const auto& e : host.events) n += e == event;
  return n;
}

// The column is the prompt's own length, 35 characters, because the prompt starts at the left
// edge.
const std::string kMore = "W[Additional Output Follows [C,G,Q]: ]@35";

// ---------------------------------------------------------------- state and settings

TEST(Terminal, InitialStateLimitsAndSettings) {
  char breaks[8];
  // This check has to stay ahead of the first open, which fills in the default breaks.
  EXPECT_EQ(UTL_TERM_GET_BREAK(5, breaks), 0);  // empty before the first open
  ASSERT_EQ(UTL_TERM_OPEN(nullptr), 1);
  // The first argument caps the characters copied and the result is the number copied. The
  // terminator comes on top, so 8 bytes are enough for a cap of 7.
  EXPECT_EQ(UTL_TERM_GET_BREAK(1, breaks), 1);
  EXPECT_STREQ(breaks, "\n");
  EXPECT_EQ(UTL_TERM_GET_BREAK(5, breaks), 2);
  EXPECT_STREQ(breaks, "\n\r");
  EXPECT_EQ(UTL_TERM_IOCTL(11), 2560);
  EXPECT_EQ(UTL_TERM_IOCTL(13), 10240);
  EXPECT_EQ(UTL_TERM_IOCTL(4), 80);
  // An argument of 0 leaves the value alone and returns the current 80, while 132 replaces it and
  // is returned.
  EXPECT_EQ(UTL_TERM_IOCTL(3, 0), 80);
  EXPECT_EQ(UTL_TERM_IOCTL(3, 132), 132);
  EXPECT_EQ(UTL_TERM_IOCTL(7), 0);
  // The codes that report through a pointer are given an int32_t. The argument list is variadic,
  // so the compiler would not catch a pointer to another type.
  int32_t out = 0;
  UTL_TERM_IOCTL(19, &out);
  EXPECT_EQ(out, 25);
  UTL_TERM_IOCTL(21, &out);
  EXPECT_EQ(out, 120);
  UTL_TERM_IOCTL(25, &out);
  EXPECT_EQ(out, 1);
  // Code 24 stores the value that code 25 reads back.
  UTL_TERM_IOCTL(24, 7);
  UTL_TERM_IOCTL(25, &out);
  EXPECT_EQ(out, 7);
  UTL_TERM_IOCTL(28, &out);
  EXPECT_EQ(out, 0);
  for (int code : {10, 12, 14, 15, 17, 27, 40, 53}) EXPECT_EQ(UTL_TERM_IOCTL(code), 1) << code;
  // The minimum page length holds against a smaller page length.
  UTL_TERM_IOCTL(29, 15);
  UTL_TERM_IOCTL(18, 10);
  UTL_TERM_IOCTL(19, &out);
  EXPECT_EQ(out, 15);
  // The result is the previous setting, so the second call returns the 1 stored by the first.
  EXPECT_EQ(UTL_TERM_RING_ON_INPUT(1), 0);
  EXPECT_EQ(UTL_TERM_RING_ON_INPUT(0), 1);
}

TEST(Terminal, HookTableInAndOut) {
  MachHookTable copy;
  // Read before any table is installed, so the hooks come back null.
  UTL_TERM_IOCTL(23, &copy);
  EXPECT_EQ(copy.update_buffer, nullptr);
  EXPECT_EQ(copy.find_break_set, nullptr);
  // Code 22 installs a table and code 23 copies the current one out, so a round trip must give the
  // same bytes.
  EXPECT_EQ(UTL_TERM_IOCTL(22, &kHooks), 1);
  UTL_TERM_IOCTL(23, &copy);
  EXPECT_EQ(memcmp(&copy, &kHooks, sizeof copy), 0);
  // Installed hooks are also reachable as single Mach variables. Later tests rely on this to
  // replace or clear one hook after opening.
  EXPECT_EQ(MachReadKeyStroke, HostKey);
  // Codes the layer does not know go to the host with their arguments.
  EXPECT_EQ(UTL_TERM_IOCTL(44, 5), 44005);
  // Codes 51 and 52 also switch history recording off and on, yet the host still gets them and
  // supplies the result.
  EXPECT_EQ(UTL_TERM_IOCTL(51, 6), 51006);
  EXPECT_EQ(UTL_TERM_IOCTL(52, 7), 52007);
}

TEST(Terminal, BreakSetOperations) {
  Open();
  // Adds to the default breaks instead of replacing them, so four characters are found below.
  UTL_TERM_SET_BREAK(";\xff");
  const uint32_t* bits = UTL_TERM_GET_BREAK_BITSET();
  // The set has one bit per character code in 32-bit words. Code 255 is bit 31 of word 7, and ';'
  // with code 59 is bit 27 of word 1.
  EXPECT_EQ(bits[7] >> 31, 1u);           // code 255
  EXPECT_EQ((bits[1] >> (';' - 32)) & 1, 1u);
  char breaks[8];
  EXPECT_EQ(UTL_TERM_GET_BREAK(7, breaks), 4);
  EXPECT_EQ(std::string(breaks), "\n\r;\xff");
  EXPECT_EQ(UTL_TERM_GET_BREAK(3, breaks), 3);
  EXPECT_EQ(std::string(breaks), "\n\r;");
  // A reset drops ';' and code 255, returns to the defaults and then asks the host for its
  // additions. That is why the hook's answer must be set before the reset.
  host.extra_breaks = "|";
  UTL_TERM_RESET_BREAK();
  EXPECT_EQ(UTL_TERM_GET_BREAK(7, breaks), 3);
  EXPECT_EQ(std::string(breaks), "\n\r|");
  // A break character completes the line and is part of it.
  Press("ab|");
  EXPECT_EQ(host.last_line, "ab|");
}

TEST(Terminal, OpenAllocationFailuresLeaveNothing) {
  vxtest::EnableDebugHeap();
  // Opens with its allocations failing in turn and expects UTL_TERM_OPEN() as the reporting
  // routine. Neither outcome needs a further check or cleanup here, hence the two null callbacks.
  vxtest::ExpectAllocationFailures([] { return UTL_TERM_OPEN(nullptr) == 1; }, {{"UTL_TERM_OPEN()"}, nullptr, nullptr});
}

// ---------------------------------------------------------------- output

TEST(TerminalOutput, WritesEachLineWithItsColumn) {
  Open();
  // One call becomes three writes, cut behind each newline. The unfinished tail "Name: " reports
  // column 6, where the cursor stays.
  UTL_TERM_OUTPUT_LINE("ab\ncd\nName: ");
  EXPECT_EQ(host.events, (std::vector<std::string>{"W[ab\n]@3", "W[cd\n]@0", "W[Name: ]@6"}));
  int32_t lines = 0;
  UTL_TERM_IOCTL(28, &lines);
  // Only the two finished lines count, not the tail.
  EXPECT_EQ(lines, 2);
  host.events.clear();
  UTL_TERM_OUTPUT_LINE(nullptr);
  EXPECT_EQ(host.events, (std::vector<std::string>{"W[]@0"}));
}

TEST(TerminalOutput, BufferedModeWritesWhenTheBufferFills) {
  Open();
  // Switches to buffered mode, in which lines wait for a full buffer or an explicit flush.
  UTL_TERM_IOCTL(8);
  // With its newline each line takes 30 bytes, which keeps the sums below simple.
  const std::string line(29, 'x');
  for (int i = 0; i < 100; ++i) UTL_TERM_OUTPUT_LINE((line + "\n").c_str());
  // 2559 bytes at most wait: 85 lines of 30 fill it to 2550, the 86th flushes.
  ASSERT_EQ(host.events.size(), 1u);
  // The event size is the 30-byte lines plus the "W[" and "]@0" around them. The 86th line would
  // bring 2550 to 2580 bytes, so the first 85 go out and it starts the next buffer.
  EXPECT_EQ(host.events[0].size(), std::string("W[]@0").size() + 85 * 30);
  UTL_TERM_FLUSH();
  ASSERT_EQ(host.events.size(), 2u);
  // The remaining 15 of the 100 lines, 450 bytes, come out with the flush.
  EXPECT_EQ(host.events[1].size(), std::string("W[]@0").size() + 15 * 30);
  // A piece too long for the buffer goes out on its own.
  host.events.clear();
  UTL_TERM_OUTPUT_LINE("pending");
  UTL_TERM_OUTPUT_LINE((std::string(3000, 'y') + "\n").c_str());
  ASSERT_EQ(host.events.size(), 2u);
  // The waiting text is written ahead of the long piece, which keeps the output in order.
  EXPECT_EQ(host.events[0], "W[pending]@0");
  EXPECT_EQ(host.events[1].size(), std::string("W[]@0").size() + 3001);
  // Flush at newline: every line at once, even in buffered mode.
  host.events.clear();
  UTL_TERM_IOCTL(26, 1);
  UTL_TERM_OUTPUT_LINE("a\nb\n");
  EXPECT_EQ(host.events, (std::vector<std::string>{"W[a\n]@2", "W[b\n]@0"}));
  // Pending output is ended by a newline.
  host.events.clear();
  UTL_TERM_OUTPUT_LINE("tail");
  EXPECT_TRUE(host.events.empty());
  // Adds the missing newline and writes the waiting text. A second call finds nothing waiting and
  // writes nothing.
  UTL_TERM_CHECK_OUTPUT();
  EXPECT_EQ(host.events, (std::vector<std::string>{"W[tail\n]@0"}));
  host.events.clear();
  UTL_TERM_CHECK_OUTPUT();
  EXPECT_TRUE(host.events.empty());
}

TEST(TerminalOutput, TrailingBellRingsInsteadOfBeingWritten) {
  Open();
  UTL_TERM_OUTPUT_LINE("done\a");
  // The bell is taken off the text and rung before the rest is written, so the column counts only
  // "done".
  EXPECT_EQ(host.events, (std::vector<std::string>{"BELL", "W[done]@4"}));
  host.events.clear();
  UTL_TERM_RING_ON_OFF(0);
  UTL_TERM_OUTPUT_LINE("\nagain\a");
  // With ringing off the bell character is still removed from the text, but the host is not asked
  // to ring.
  EXPECT_EQ(host.events, (std::vector<std::string>{"W[\n]@0", "W[again]@5"}));
}

TEST(TerminalOutput, WithoutHooksWritesDescriptorOne) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Descriptor 1 is the test framework's own output as well. It is restored before the result is
  // checked, so no message can end up in the pipe.
  int saved = dup(1);
  dup2(fds[1], 1);
  UTL_TERM_OPEN(nullptr);
  UTL_TERM_OUTPUT_LINE("one\ntwo\a");
  UTL_TERM_PROCESS_CHAR(7);  // ^G rings
  dup2(saved, 1);
  // With the write end closed, the read below returns at once even if nothing was written, instead
  // of blocking.
  close(fds[1]);
  char got[64] = {};
  ssize_t n = read(fds[0], got, sizeof got);
  close(fds[0]);
  // The bell of the second line comes before its text, and the last one is the ^G.
  EXPECT_EQ(std::string(got, size_t(n > 0 ? n : 0)), "one\n\atwo\a");
}

// ---------------------------------------------------------------- line input

TEST(TerminalInput, PromptIsRedrawnWithTheInput) {
  Open();
  // Text left without a newline becomes the prompt, which each redraw repeats in front of the
  // input.
  UTL_TERM_OUTPUT_LINE("Name: ");
  Type("ab\n");
  int terminator = 0;
  EXPECT_EQ(GetLine(80, &terminator), "ab\n");
  EXPECT_EQ(terminator, '\n');
  // Cursors count the six prompt characters, so the first key gives 6 + 1 = 7. The break that
  // completes the line puts the cursor at 0.
  EXPECT_EQ(host.events, (std::vector<std::string>{"W[Name: ]@6", "U[Name: ][Name: a]7", "U[Name: a][Name: ab]8",
                                                   "U[Name: ab][Name: ab\n]0"}));
  // The completed line forgot the prompt.
  host.events.clear();
  Type("c\n");
  EXPECT_EQ(GetLine(80), "c\n");
  EXPECT_EQ(host.events.front(), "U[][c]1");
}

TEST(TerminalInput, OneCharacterTailIsNotAPrompt) {
  Open();
  UTL_TERM_OUTPUT_LINE("?");
  Type("x\n");
  GetLine(10);
  // The character is written, but the first redraw starts from an empty line instead of "?".
  EXPECT_EQ(host.events[0], "W[?]@1");
  EXPECT_EQ(host.events[1], "U[][x]1");
}

TEST(TerminalInput, CountCompletesTheLine) {
  Open();
  Type("abcdefg");
  // The fifth character completes the line without a break. "f" and "g" stay in the host's queue.
  EXPECT_EQ(GetLine(5), "abcde");
}

TEST(TerminalInput, RingOnInputRingsAtEachLineInput) {
  Open();
  // The result is the previous setting, which was off.
  EXPECT_EQ(UTL_TERM_RING_ON_INPUT(1), 0);
  Type("a\n");
  GetLine(10);
  ASSERT_FALSE(host.events.empty());
  EXPECT_EQ(host.events[0], "BELL");
  UTL_TERM_RING_ON_OFF(0);  // the ring flag rules over it
  host.events.clear();
  Type("b\n");
  GetLine(10);
  EXPECT_EQ(Count("BELL"), 0);
}

TEST(TerminalInput, BreakBeforeTheCountEndsTheLine) {
  Open();
  Type("abc\n");
  int terminator = 0;
  EXPECT_EQ(GetLine(5, &terminator), "abc\n");
  EXPECT_EQ(terminator, '\n');
  host.typed.clear();
  // The host's reader returns 0 at once here, and that gives an empty line, not an error.
  EXPECT_EQ(GetLine(5), "");  // nothing read
}

TEST(TerminalInput, WithoutHooksReadsDescriptorZero) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int saved = dup(0);
  dup2(fds[0], 0);
  // The input must be in the pipe before the read starts, since nothing else would fill it and the
  // read would block.
  ASSERT_EQ(write(fds[1], "hello\n", 6), 6);
  UTL_TERM_OPEN(nullptr);
  int terminator = 0;
  EXPECT_EQ(GetLine(100, &terminator), "hello\n");
  EXPECT_EQ(terminator, '\n');
  ASSERT_EQ(write(fds[1], "abcdef", 6), 6);
  EXPECT_EQ(GetLine(3, &terminator), "abc");
  // When the count ends the line, the reported terminator is simply its last character.
  EXPECT_EQ(terminator, 'c');
  dup2(saved, 0);
  close(fds[0]);
  close(fds[1]);
}

// Input longer than the room behind the prompt is cut, and the next line is read whole.
TEST(TerminalInput, OverlongInputIsCutAtTheLineBuffer) {
  Open();
  UTL_TERM_OUTPUT_LINE("Name: ");
  const std::string huge(20000, 'h');
  // Feeds a whole string into the editor without the host's reader.
  UTL_TERM_PROCESS_LINE(huge.c_str());
  std::string got = GetLine(20000);  // the reader finds the line already there
  // The line buffer has 10240 bytes, one of them for the terminator, and "Name: " takes 6 of the
  // remaining 10239. That leaves 10233 for input.
  EXPECT_EQ(got, std::string(10239 - 6, 'h'));
  // A full line rings and completes; a break character finds no room and still ends it.
  host.events.clear();
  EXPECT_EQ(UTL_TERM_PROCESS_CHAR('x'), 1);
  EXPECT_EQ(Count("BELL"), 1);
  EXPECT_EQ(UTL_TERM_PROCESS_CHAR('\n'), 1);
  // Output that ends in a newline leaves no prompt, so the next input has the whole buffer again.
  UTL_TERM_OUTPUT_LINE("\n");
  Type("next\n");
  EXPECT_EQ(GetLine(100), "next\n");
}

TEST(TerminalInput, ReadWithoutHooksIsCutBehindALongPrompt) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int saved = dup(0);
  dup2(fds[0], 0);
  UTL_TERM_OPEN(nullptr);
  int null_fd = open("/dev/null", O_WRONLY);
  int saved_out = dup(1);
  // The long prompt goes to the null device so that it does not flood the test output.
  dup2(null_fd, 1);
  UTL_TERM_OUTPUT_LINE(std::string(10000, 'P').c_str());  // the prompt leaves 239 characters
  const std::string typed(5000, 'i');
  // Nobody reads the pipe yet, so the text has to fit into it or this write would block.
  ASSERT_EQ(write(fds[1], typed.data(), typed.size()), ssize_t(typed.size()));
  std::string got = GetLine(5000);
  // Both descriptors are restored before the check, or a failure message would vanish in the null
  // device.
  dup2(saved_out, 1);
  dup2(saved, 0);
  close(null_fd);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(got, std::string(239, 'i'));
}

TEST(TerminalInput, RecalledLineIsCutBehindALongPrompt) {
  Open();
  const std::string long_line(9000, 'L');
  UTL_TERM_PROCESS_LINE(long_line.c_str());
  UTL_TERM_PROCESS_CHAR('\n');  // recorded
  // Ends the old line, so the prompt consists of the P characters alone.
  UTL_TERM_OUTPUT_LINE("\n");
  UTL_TERM_OUTPUT_LINE(std::string(5000, 'P').c_str());  // a 5000-character prompt
  // ^P recalls the 9000-character line. Only 10239 - 5000 = 5239 of its characters fit behind the
  // prompt, and its beginning is what is kept.
  UTL_TERM_PROCESS_CHAR(16);
  EXPECT_EQ(host.last_line.size(), 10239u);
  EXPECT_EQ(host.last_line, std::string(5000, 'P') + std::string(5239, 'L'));
}

// ---------------------------------------------------------------- editing keys

struct EditCase {
  const char* name;
  // Pressed in order on an empty input. The line and cursor below are those of the last redraw, so
  // a key that redraws nothing leaves the values of the key before it.
  std::vector<int> keys;
  std::string line;
  int cursor;
};

TEST(TerminalEditing, KeysEditTheLine) {
  const int L = UTL_TERM_KEY_LEFT, R = UTL_TERM_KEY_RIGHT;
  // Turns the text into key codes and appends the editing keys, so a case reads as "type this,
  // then press these".
  auto k = [](const std::string& s, std::vector<int> more = {}) {
    std::vector<int> v(s.begin(), s.end());
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  // In "a   b", ^H goes to the start, ^X deletes the "a" and ^D then removes the three spaces,
  // which leaves "b" with the cursor at 0. In "one  two", ^F from the start passes the word and
  // both spaces to 5.
  const std::vector<EditCase> cases = {
      {"insert at cursor", k("ab", {L, 'x'}), "axb", 2},
      {"left stops at start", k("ab", {L, L, L, R}), "ab", 1},
      {"right stops at end", k("ab", {R}), "ab", 2},
      {"ctrl-h to start", k("abc", {8, 'x'}), "xabc", 1},
      {"ctrl-e to end", k("abc", {8, 5}), "abc", 3},
      {"ctrl-b word start", k("one two", {2}), "one two", 4},
      {"ctrl-b twice", k("one two", {2, 2}), "one two", 0},
      {"ctrl-f word and spaces", k("one  two", {8, 6}), "one  two", 5},
      {"ctrl-d rest of word", k("one two", {8, 4}), " two", 0},
      {"ctrl-d run of spaces", k("one   two", {8, 6, 2, 'x'}), "xone   two", 1},
      {"ctrl-d spaces", k("a   b", {8, 24, 4}), "b", 0},
      {"ctrl-k to end", k("one two", {8, 6, 11}), "one ", 4},
      {"ctrl-u whole input", k("one two", {L, 21}), "", 0},
      {"ctrl-x at cursor", k("abc", {8, 24}), "bc", 0},
      {"del before cursor", k("abc", {127}), "ab", 2},
      {"del inside", k("abc", {L, 127}), "ac", 1},
      {"silent keys", k("ab", {1, 9, 12, 17, 19, 22, 26}), "ab", 2},
  };
  for (const auto& c : cases) {
    // Opened directly, because a failed assertion inside the helper would return only from the
    // helper and let the loop go on.
    ASSERT_EQ(UTL_TERM_OPEN(&kHooks), 1);
    // Cases end without completing their line, so leftover input has to be removed by ^U.
    UTL_TERM_PROCESS_CHAR(21);  // start from an empty input
    for (int key : c.keys) UTL_TERM_PROCESS_CHAR(key);
    EXPECT_EQ(host.last_line, c.line) << c.name;
    EXPECT_EQ(host.last_cursor, c.cursor) << c.name;
  }
}

TEST(TerminalEditing, KeysThatOnlyRing) {
  Open();
  Press("ab");
  host.events.clear();
  Press({7});  // ^G: the bell, no redraw
  EXPECT_EQ(host.events, (std::vector<std::string>{"BELL"}));
  host.events.clear();
  Press({8, 127});  // DEL at the line start
  // ^H moves to the start, which is a redraw. DEL then has nothing to its left and only rings.
  EXPECT_EQ(host.events, (std::vector<std::string>{"U[ab][ab]0", "BELL"}));
  host.events.clear();
  Press({27, 200, 300, -5});  // keys without meaning, and codes outside 0..255
  // One bell for each of the four codes. They go in as ints because 300 and -5 would not survive
  // the conversion to characters.
  EXPECT_EQ(Count("BELL"), 4);
  UTL_TERM_RING_ON_OFF(0);
  host.events.clear();
  Press({7, 27});
  EXPECT_EQ(Count("BELL"), 0);
}

TEST(TerminalEditing, CtrlCAndCtrlYEndTheLineWithoutRecordingIt) {
  for (int key : {3, 25}) {
    Open();
    Type("ab");
    host.typed.push_back(key);
    int terminator = 0;
    host.events.clear();
    // The ending key is stored as the last character of the line and is also reported as the
    // terminator.
    EXPECT_EQ(GetLine(80, &terminator), std::string("ab") + char(key));
    EXPECT_EQ(terminator, key);
    EXPECT_EQ(host.events.size(), 2u);  // "a" and "b" redrawn, the key itself not
    host.events.clear();
    // Code 16 lists the history. An empty history gives just the leading newline.
    UTL_TERM_IOCTL(16);
    EXPECT_EQ(host.events, (std::vector<std::string>{"W[\n]@0"}));  // nothing recorded
    // Clears what the editor still holds before the second key is tried.
    UTL_TERM_PROCESS_CHAR(21);
  }
}

// ---------------------------------------------------------------- history

TEST(TerminalHistory, RecallWithCtrlPAndCtrlN) {
  Open();
  Type("one\n");
  GetLine(80);
  Type("two\n");
  GetLine(80);
  host.events.clear();
  // The braces build a string of these codes: three ^P and two ^N.
  Type(std::string{16, 16, 16, 14, 14});
  // No key completes the line, so the read is abandoned when the queue is empty. The editor still
  // holds the recalled text, which is why ^U follows.
  GetLine(80);
  // ^P goes back to "two" and then "one", and the third finds nothing older. ^N returns to "two",
  // and the last finds nothing newer.
  EXPECT_EQ(host.events, (std::vector<std::string>{"U[][two]3", "U[two][one]3", "BELL", "U[one][two]3", "BELL"}));
  UTL_TERM_PROCESS_CHAR(21);
  Type(std::string{16, 16, 14, '\n'});
  EXPECT_EQ(GetLine(80), "two\n");
  // The recalled line entered at once was not recorded again.
  host.events.clear();
  UTL_TERM_IOCTL(16);
  // Entries run from oldest to newest, and the number counts back from the newest, which is 0. The
  // text follows its bracketed number on the same line, so "one" ends at column 3 + 3 = 6.
  EXPECT_EQ(host.events, (std::vector<std::string>{"W[\n]@0", "W[[1]]@3", "W[one]@6", "W[\n]@0", "W[[0]]@3",
                                                   "W[two]@6", "W[\n]@0"}));
  // After any further key (a cursor move) it is recorded when entered.
  Type(std::string{16});
  host.typed.push_back(UTL_TERM_KEY_LEFT);
  host.typed.push_back('\n');
  EXPECT_EQ(GetLine(80), "two\n");
  host.events.clear();
  UTL_TERM_PROCESS_CHAR(20);  // ^T lists as IOCTL 16 does
  // Number 2 exists only if a third entry was recorded.
  EXPECT_EQ(std::count(host.events.begin(), host.events.end(), "W[[2]]@3"), 1);
}

TEST(TerminalHistory, ArrowKeysAndSuspendedRecording) {
  Open();
  // Suspends recording until code 52. The argument is there for the host's handler, which takes an
  // int from the list.
  UTL_TERM_IOCTL(51, 0);
  Type("hidden\n");
  GetLine(80);
  UTL_TERM_IOCTL(52, 0);
  Type("shown\n");
  GetLine(80);
  host.typed.push_back(UTL_TERM_KEY_UP);
  // "hidden" was never stored, so the second step up finds nothing behind "shown".
  host.typed.push_back(UTL_TERM_KEY_UP);  // nothing older: the bell
  host.typed.push_back('\n');
  host.events.clear();
  EXPECT_EQ(GetLine(80), "shown\n");
  EXPECT_EQ(Count("BELL"), 1);
  host.typed.push_back(UTL_TERM_KEY_DOWN);  // nothing newer before an up
  host.typed.push_back('\n');
  host.events.clear();
  EXPECT_EQ(GetLine(80), "\n");
  EXPECT_EQ(Count("BELL"), 1);
}

TEST(TerminalHistory, SearchFindsNothingAndRings) {
  Open();
  Type("one\n");
  GetLine(80);
  host.events.clear();
  // ^R starts a search, shown as "^R" in front of its text. The first newline ends only the
  // search, and the same line input goes on until the second.
  Type(std::string{18} + "on\nx\n");
  EXPECT_EQ(GetLine(80), "x\n");
  EXPECT_EQ(host.events[0], "U[][^R]2");
  EXPECT_EQ(host.events[1], "U[^R][^Ro]3");
  EXPECT_EQ(host.events[2], "U[^Ro][^Ron]4");
  EXPECT_EQ(host.events[3], "BELL");  // nothing found: the input is empty again
  EXPECT_EQ(host.events[4], "U[^Ron][]0");
  // The search text was not recorded; ^C ends a search as a completed line.
  Type(std::string{18, 'z', 3});
  EXPECT_EQ(GetLine(80), "");
  host.events.clear();
  UTL_TERM_IOCTL(16);
  EXPECT_EQ(Count("W[one]@6") + Count("W[x]@4"), 2);
  // The leading newline and three writes for each of two entries make 7, so there is no third
  // entry holding the search text.
  EXPECT_EQ(host.events.size(), 7u);
}

// A line input that ends inside a search (the reader gave up: an interrupt, a
// closed keyboard) reads nothing, and the next line input is a plain one again.
TEST(TerminalHistory, SearchLeftByAnAbandonedLineEnds) {
  Open();
  // Without a newline the queue runs dry in the middle of the search.
  Type(std::string{18} + "ab");
  EXPECT_EQ(GetLine(80), "");
  Type("x\n");
  EXPECT_EQ(GetLine(80), "x\n");
  host.events.clear();
  UTL_TERM_IOCTL(16);  // recording is back: "x" is listed
  EXPECT_EQ(host.events, (std::vector<std::string>{"W[\n]@0", "W[[0]]@3", "W[x]@4", "W[\n]@0"}));
}

TEST(Terminal, CtrlWTogglesPaging) {
  Open();
  Press("ab");
  host.events.clear();
  Press({23});
  // The message took over the screen line, so the input is redrawn from an empty old line. The
  // host hears of the new state in between.
  EXPECT_EQ(host.events, (std::vector<std::string>{"W[\n(More on)\n]@0", "MORE1", "U[][ab]2"}));
  EXPECT_EQ(UTL_TERM_IOCTL(7), 1);
  host.events.clear();
  Press({23});
  EXPECT_EQ(host.events, (std::vector<std::string>{"W[\n(More off)\n]@0", "MORE0", "U[][ab]2"}));
  EXPECT_EQ(UTL_TERM_IOCTL(7), 0);
}

// ---------------------------------------------------------------- More

class TerminalMore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Paging prompts only when standard input is a terminal, so the fixture supplies a pseudo
    // terminal before opening.
    ASSERT_TRUE(pty_.ok());
    Open();
    UTL_TERM_MORE_ON();
    // Switching paging on has already called the host's hook, and that event would shift the
    // positions the tests count.
    host.events.clear();
  }
  // Outputs lines "1\n" .. "n\n" and returns after which lines a prompt came.
  std::vector<int> Lines(int n) {
    std::vector<int> prompts;
    for (int i = 1; i <= n; ++i) {
      // The prompt is raised inside the output call, so only the events added by this call are
      // searched, and the prompt is credited to line i.
      size_t before = host.events.size();
      UTL_TERM_OUTPUT_LINE((std::to_string(i) + "\n").c_str());
      for (size_t e = before; e < host.events.size(); ++e)
        if (host.events[e] == kMore) prompts.push_back(i);
    }
    return prompts;
  }
  vxtest::PtyStdin pty_;
};

TEST_F(TerminalMore, AnswersDecideTheNextPage) {
  struct Case {
    std::vector<int> keys;
    std::vector<int> prompts;
  };
  // The first prompt comes after 23 lines, and C or Enter gives 23 more, up to 46. A space gives a
  // single line, so the next prompt is after 24, and C from there leads to 47. G stops the
  // prompts.
  const std::vector<Case> cases = {
      {{'C', 'C'}, {23, 46}},
      {{'\n', '\r'}, {23, 46}},
      {{' ', 'c', 'c'}, {23, 24, 47}},
      {{'G'}, {23}},
      {{'g'}, {23}},
  };
  for (const auto& c : cases) {
    UTL_TERM_MORE_ON();
    host.keys.assign(c.keys.begin(), c.keys.end());
    EXPECT_EQ(Lines(50), c.prompts) << c.keys[0];
    // None of these answers counts as an interrupt.
    EXPECT_EQ(UTL_INTR_PENDING(), 0);
    std::vector<char> b(8);
    UTL_TERM_GET_LINE(b.data(), 4, nullptr);  // "G" lasts until the next line input
  }
}

TEST_F(TerminalMore, PromptIsWrittenAndErased) {
  host.keys = {'C'};
  Lines(23);
  ASSERT_GE(host.events.size(), 3u);
  // The 23 lines are events 0 to 22, so the prompt is 23 and its erasure 24.
  EXPECT_EQ(host.events[22], "W[23\n]@0");
  EXPECT_EQ(host.events[23], kMore);
  EXPECT_EQ(host.events[24], "KILL");
  EXPECT_EQ(host.events.size(), 25u);
  // The prompt's own break characters are gone again.
  char breaks[8];
  // Only newline and carriage return are left.
  EXPECT_EQ(UTL_TERM_GET_BREAK(7, breaks), 2);
}

TEST_F(TerminalMore, QuitAndNothingReadRaiseTheInterruptFlag) {
  for (int key : std::vector<int>{'Q', 'q', 0}) {
    // The flag stays set once raised, so without this the first round would make the later ones
    // pass.
    UTL_INTR_CLEAR();
    UTL_TERM_MORE_ON();
    host.keys = {key};
    EXPECT_EQ(Lines(23), (std::vector<int>{23}));
    EXPECT_EQ(UTL_INTR_PENDING(), 1) << key;
  }
}

TEST_F(TerminalMore, CtrlODiscardsUntilTheNextLineInput) {
  host.keys = {15};
  Lines(23);
  host.events.clear();
  Lines(100);
  UTL_TERM_OUTPUT_LINE(std::string(5000, 'z').c_str());
  UTL_TERM_OUTPUT_LINE("ring\a");
  // Neither the prompt, nor long text, nor the bell gets through while output is discarded.
  EXPECT_TRUE(host.events.empty());
  Type("\n");
  GetLine(10);
  host.events.clear();
  UTL_TERM_OUTPUT_LINE("back\n");
  EXPECT_EQ(host.events, (std::vector<std::string>{"W[back\n]@0"}));
}

TEST_F(TerminalMore, OtherKeysRingAndExplainOnce) {
  host.keys = {'x', 'y', 'C'};
  Lines(23);
  // Skips the writes of the 23 lines.
  std::vector<std::string> tail(host.events.begin() + 23, host.events.end());
  // The first wrong key rings and swaps the prompt for the longer one. The second only rings, and
  // C erases the prompt.
  EXPECT_EQ(tail, (std::vector<std::string>{kMore, "BELL", "KILL", "W[[C]ontinue, [G]o, or [Q]uit : ]@30", "BELL",
                                            "KILL"}));
}

int callback_calls = 0;
void CountingCallback() { ++callback_calls; }
int InterruptingKey(int, int, int) {
  // Runs the interrupt handling directly instead of raising a real signal. The 'C' returned
  // afterwards would mean "continue", so a pending flag shows that the interrupt outranks the
  // answer.
  UTL_INTR_CATCH(SIGINT);  // the user's interrupt key while the prompt waits
  return 'C';
}

TEST_F(TerminalMore, InterruptWhileWaitingEndsThePrompt) {
  UTL_INTR_CALLBACK(CountingCallback);
  // Replaces the hook that opening installed, so it has to come after the fixture's setup.
  MachReadKeyStroke = InterruptingKey;
  EXPECT_EQ(Lines(30), (std::vector<int>{23}));
  EXPECT_EQ(UTL_INTR_PENDING(), 1);
  EXPECT_EQ(callback_calls, 0);  // the prompt's own callback ran instead
  // The prompt has put the caller's callback back, and clearing it returns that callback.
  EXPECT_EQ(UTL_INTR_CALLBACK(nullptr), CountingCallback);
}

TEST_F(TerminalMore, PressAnyKey) {
  host.keys = {'z'};
  UTL_TERM_OUTPUT_LINE("half");
  EXPECT_EQ(UTL_TERM_PRESS_ANYKEY(), 'z');
  // The half line is finished with a newline first, so the message starts at column 0. It is
  // erased once a key arrives.
  EXPECT_EQ(host.events, (std::vector<std::string>{"W[half]@4", "W[\n]@0", "W[Press any key to continue: ]@27",
                                                   "KILL"}));
  host.events.clear();
  host.keys = {'k'};
  EXPECT_EQ(UTL_TERM_MORE_DONE(), 1);
  // Erases the current line instead of ending it with a newline, and returns 1, not the key.
  EXPECT_EQ(host.events, (std::vector<std::string>{"KILL", "W[Press any key to continue: ]@27", "KILL"}));
  // Without a line eraser, the empty line is reported through the redraw hook.
  MachKillLine = nullptr;
  Press("ab");
  host.events.clear();
  host.keys = {'k'};
  EXPECT_EQ(UTL_TERM_MORE_DONE(), 1);
  EXPECT_EQ(host.events, (std::vector<std::string>{"U[ab][]0", "W[Press any key to continue: ]@27", "U[][]0"}));
  host.events.clear();
  UTL_TERM_IOCTL(20, 0);  // no waiting at all
  EXPECT_EQ(UTL_TERM_PRESS_ANYKEY(), '\n');
  EXPECT_EQ(UTL_TERM_GET_KEYSTROKE(), 0);
  EXPECT_EQ(Lines(30), std::vector<int>{});
  // Exactly the 30 lines were written, so the calls above displayed nothing either.
  EXPECT_TRUE(host.events.size() == 30u);
}

TEST(TerminalMoreOff, NoPromptWhenInputIsNotATerminal) {
  int null_fd = open("/dev/null", O_RDONLY);
  int saved = dup(0);
  dup2(null_fd, 0);
  Open();
  UTL_TERM_MORE_ON();
  for (int i = 0; i < 30; ++i) UTL_TERM_OUTPUT_LINE("line\n");
  int32_t lines = 0;
  UTL_TERM_IOCTL(28, &lines);
  // The count starts over after 23 lines, which leaves 30 - 23 = 7.
  EXPECT_EQ(lines, 7);  // reset at the page boundary
  EXPECT_EQ(Count(kMore), 0);
  dup2(saved, 0);
  close(null_fd);
}

}  // namespace
