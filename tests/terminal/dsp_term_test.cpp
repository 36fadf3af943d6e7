// The display terminals: the ASCII terminal on a pseudo-terminal (raw mode and
// its restoration, redraw bytes, arrow keys, the key time-out, a closed
// keyboard) and the file terminal on a command file.
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "dsp_term.h"
#include "fd_capture.hpp"
#include "internal/console.hpp"
#include "pty_stdin.hpp"
#include "utl_intr.h"
#include "utl_term.h"

namespace {

using vxtest::FdCapture;
using vxtest::PtyStdin;

std::string ReadLine(int n = 200, int* terminator = nullptr) {
  std::string buffer(size_t(n) + 1, '\0');
  int got = UTL_TERM_GET_LINE(buffer.data(), n, terminator);
  return buffer.substr(0, size_t(got));
}

constexpr tcflag_t kCooked = ICANON | ECHO;

TEST(AsciiTerminal, RawWhileActiveAndRestoredOnCloseSuspendAndSwitch) {
  PtyStdin pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_EQ(pty.local_flags() & kCooked, kCooked);
  EXPECT_EQ(DSP_ASCII_TERMINAL(), 1);
  EXPECT_EQ(pty.local_flags() & kCooked, 0u);
  EXPECT_NE(pty.local_flags() & ISIG, 0u);  // the interrupt key still signals
  // Around a child process run by the process layer.
  EXPECT_TRUE(vx::term::console_suspend());
  EXPECT_EQ(pty.local_flags() & kCooked, kCooked);
  EXPECT_FALSE(vx::term::console_suspend());
  EXPECT_TRUE(vx::term::console_resume());
  EXPECT_EQ(pty.local_flags() & kCooked, 0u);
  EXPECT_FALSE(vx::term::console_resume());
  EXPECT_EQ(DSP_ASCII_TERMINAL_CLOSE(), 1);
  EXPECT_EQ(pty.local_flags() & kCooked, kCooked);
  EXPECT_FALSE(vx::term::console_suspend());
  DSP_ASCII_TERMINAL();
  EXPECT_EQ(pty.local_flags() & kCooked, 0u);
  DSP_FILE_TERMINAL();
  EXPECT_EQ(pty.local_flags() & kCooked, kCooked);
}

// The terminal's settings come back however the process ends.
TEST(AsciiTerminal, RestoredWhenTheProcessEndsBySignalOrExit) {
  for (int how : {SIGINT, SIGTERM, SIGHUP, 0}) {
    PtyStdin pty;
    ASSERT_TRUE(pty.ok());
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DSP_ASCII_TERMINAL();
      if (pty.local_flags() & ICANON) _exit(99);
      if (how) raise(how);
      exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (how) {
      ASSERT_TRUE(WIFSIGNALED(status)) << how << " status " << status;
      EXPECT_EQ(WTERMSIG(status), how);
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 3);
    }
    EXPECT_EQ(pty.local_flags() & kCooked, kCooked) << how;
  }
}

TEST(AsciiTerminal, PageLengthAndWidthFromTheWindow) {
  PtyStdin pty;
  ASSERT_TRUE(pty.ok());
  pty.set_size(40, 100);
  DSP_ASCII_TERMINAL();
  int32_t lines = 0;
  UTL_TERM_IOCTL(19, &lines);
  EXPECT_EQ(lines, 39);
  EXPECT_EQ(UTL_TERM_IOCTL(4), 100);
  // A resized window counts from the next line input on.
  pty.set_size(30, 90);
  pty.type("\r");
  FdCapture out(1);
  ReadLine();
  out.restore();
  UTL_TERM_IOCTL(19, &lines);
  EXPECT_EQ(lines, 29);
  EXPECT_EQ(UTL_TERM_IOCTL(4), 90);
  // A host's own page length stays while the window keeps its size.
  UTL_TERM_IOCTL(18, 10);
  pty.type("\r");
  FdCapture again(1);
  ReadLine();
  again.restore();
  UTL_TERM_IOCTL(19, &lines);
  EXPECT_EQ(lines, 10);
  // Resized while the line is typed: the command's output already pages by it.
  std::thread user([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pty.set_size(20, 70);
    pty.type("\r");
  });
  FdCapture third(1);
  ReadLine();
  third.restore();
  user.join();
  UTL_TERM_IOCTL(19, &lines);
  EXPECT_EQ(lines, 19);
  EXPECT_EQ(UTL_TERM_IOCTL(4), 70);
  DSP_ASCII_TERMINAL_CLOSE();
}

// Redraw bytes for the cases the line editor produces.
TEST(AsciiTerminal, RedrawSequencesByteForByte) {
  PtyStdin pty;
  ASSERT_TRUE(pty.ok());
  FdCapture out(1);
  DSP_ASCII_TERMINAL();
  UTL_TERM_OUTPUT_LINE("> ");
  pty.type("ab\x1b[Dx\x1b[C" "c\x7f\r");
  int terminator = 0;
  std::string line = ReadLine(200, &terminator);
  DSP_ASCII_TERMINAL_CLOSE();
  std::string written = out.text();
  out.restore();  // test reports go to descriptor 1 too
  EXPECT_EQ(line, "axb\n");
  EXPECT_EQ(terminator, '\n');  // Enter arrives as LF
  std::string expected = "> ";
  expected += "a";                          // appended: only the new character
  expected += "b";
  expected += "\b";                         // left: the cursor moves back
  expected += "\r\x1b[M\r> axb" "\b";      // inserted inside: the whole line again
  expected += "\x1b[C";                     // right: the cursor-right string
  expected += "c";
  expected += "\b \b";                      // DEL at the end: rub out one
  expected += "\n\r";                       // the LF, then the cursor to column 0
  EXPECT_EQ(written, expected);
}

TEST(AsciiTerminal, KeySequencesOfRealTerminals) {
  struct Case {
    const char* typed;
    const char* line;
  };
  const Case cases[] = {
      {"ab\x1b[Dx\r", "axb\n"},          // normal cursor keys
      {"ab\x1bODx\r", "axb\n"},          // application mode
      {"ab\x1bOD\x1bOCc\r", "abc\n"},
      {"\x1b[3~z\r", "z\n"},             // a longer sequence is swallowed whole
      {"one\r", "one\n"},
      {"\x1b[A\r", "one\n"},             // up: the line before
      {"\x10\x0e\x1b[B\r", "one\n"},     // ^P, then ^N and down: nothing newer, the input stays
      {"ab\x15" "cd\r", "cd\n"},         // the kill key
  };
  PtyStdin pty;
  ASSERT_TRUE(pty.ok());
  FdCapture out(1);
  DSP_ASCII_TERMINAL();
  std::vector<std::string> lines;
  for (const Case& c : cases) {
    pty.type(c.typed);
    lines.push_back(ReadLine());
  }
  DSP_ASCII_TERMINAL_CLOSE();
  out.restore();
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].line) << cases[i].typed;
}

TEST(AsciiTerminal, TheTerminalsEraseKeyDeletes) {
  PtyStdin pty;
  ASSERT_TRUE(pty.ok());
  struct termios t;
  tcgetattr(pty.slave(), &t);
  t.c_cc[VERASE] = 8;  // a terminal whose backspace sends ^H
  tcsetattr(pty.slave(), TCSANOW, &t);
  FdCapture out(1);
  DSP_ASCII_TERMINAL();
  pty.type("ab\bc\r");
  std::string line = ReadLine();
  DSP_ASCII_TERMINAL_CLOSE();
  out.restore();
  EXPECT_EQ(line, "ac\n");
}

TEST(AsciiTerminal, KeyReaderTakesTheDefaultAfterTheTimeOut) {
  PtyStdin pty;
  ASSERT_TRUE(pty.ok());
  FdCapture out(1);
  DSP_ASCII_TERMINAL();
  pty.type("k");
  int typed = UTL_TERM_GET_KEYSTROKE();
  UTL_TERM_IOCTL(20, 1);
  int waited = UTL_TERM_PRESS_ANYKEY();  // nothing typed for a second
  DSP_ASCII_TERMINAL_CLOSE();
  std::string written = out.text();
  out.restore();
  EXPECT_EQ(typed, 'k');
  EXPECT_EQ(waited, '\n');
  EXPECT_EQ(written, "Press any key to continue: \x1b[M\r");
}

TEST(AsciiTerminal, MorePromptTakesTheKeysTyped) {
  PtyStdin pty;
  ASSERT_TRUE(pty.ok());
  FdCapture out(1);
  DSP_ASCII_TERMINAL();
  UTL_TERM_IOCTL(18, 5);
  UTL_TERM_MORE_ON();
  pty.type(" q");
  for (int i = 0; i < 10; ++i) UTL_TERM_OUTPUT_LINE("line\n");
  DSP_ASCII_TERMINAL_CLOSE();
  std::string written = out.text();
  out.restore();
  EXPECT_EQ(UTL_INTR_PENDING(), 1);
  std::string expected;
  const std::string prompt = "Additional Output Follows [C,G,Q]: \x1b[M\r";
  for (int i = 0; i < 5; ++i) expected += "line\n";
  expected += prompt + "line\n" + prompt;  // the space gave one more line, "q" stopped
  for (int i = 0; i < 4; ++i) expected += "line\n";
  EXPECT_EQ(written, expected);
}

int usr1_count = 0;
void CountUsr1(int) { ++usr1_count; }

// A signal of the host's own wakes the key wait but neither answers nor ends
// the prompt: only the key typed afterwards does.
TEST(AsciiTerminal, MorePromptWaitsThroughOtherSignals) {
  PtyStdin pty;
  ASSERT_TRUE(pty.ok());
  UtlSignalHandler previous = UTL_SIGNAL_SIGNAL(SIGUSR1, CountUsr1);
  FdCapture out(1);
  DSP_ASCII_TERMINAL();
  UTL_TERM_IOCTL(18, 5);
  UTL_TERM_MORE_ON();
  pthread_t waiting = pthread_self();
  std::thread host([&] {
    for (int i = 0; i < 10; ++i) {  // some of them arrive while the prompt waits
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      pthread_kill(waiting, SIGUSR1);
    }
    pty.type("C");
  });
  for (int i = 0; i < 8; ++i) UTL_TERM_OUTPUT_LINE("line\n");
  host.join();
  DSP_ASCII_TERMINAL_CLOSE();
  std::string written = out.text();
  out.restore();
  UTL_SIGNAL_SIGNAL(SIGUSR1, previous);
  EXPECT_GT(usr1_count, 0);  // signals pending together count once
  EXPECT_EQ(UTL_INTR_PENDING(), 0);
  std::string expected;
  for (int i = 0; i < 5; ++i) expected += "line\n";
  expected += "Additional Output Follows [C,G,Q]: \x1b[M\r";
  for (int i = 0; i < 3; ++i) expected += "line\n";
  EXPECT_EQ(written, expected);
}

TEST(AsciiTerminal, ClosedKeyboardEndsTheReader) {
  PtyStdin pty;
  ASSERT_TRUE(pty.ok());
  FdCapture out(1);
  DSP_ASCII_TERMINAL();
  FdCapture err(2);
  pty.hang_up();
  std::string line = ReadLine();
  std::string message = err.text();
  err.restore();
  DSP_ASCII_TERMINAL_CLOSE();
  out.restore();
  EXPECT_EQ(line, "");
  EXPECT_EQ(message, "TERMINATE: Failed to read from terminal in 101 tries\n");
}

TEST(AsciiTerminal, ClearScreenControl) {
  PtyStdin pty;
  ASSERT_TRUE(pty.ok());
  FdCapture out(1);
  DSP_ASCII_TERMINAL();
  int result = UTL_TERM_IOCTL(50);
  DSP_ASCII_TERMINAL_CLOSE();
  std::string written = out.text();
  out.restore();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(written, "\x1b[H\x1b[J");
}

// ---------------------------------------------------------------- file terminal

class FileTerminal : public ::testing::Test {
 protected:
  void Input(const std::string& text) {
    FILE* f = tmpfile();
    fwrite(text.data(), 1, text.size(), f);
    rewind(f);
    saved_ = dup(0);
    dup2(fileno(f), 0);
    fclose(f);
    clearerr(stdin);
  }
  void TearDown() override {
    if (saved_ >= 0) dup2(saved_, 0);
  }
  int saved_ = -1;
};

TEST_F(FileTerminal, ReadsEchoesAndSkipsLines) {
  const std::string long_line(20000, 'L');
  Input("# comment\nls\n%\nquiet?\n" + long_line + "\nafter\n");
  FdCapture out(1);
  DSP_ASCII_TERMINAL();  // not a terminal: the file terminal instead
  MachHookTable hooks;
  UTL_TERM_IOCTL(23, &hooks);
  std::vector<std::string> lines;
  for (int i = 0; i < 4; ++i) lines.push_back(ReadLine(100));
  FdCapture err(2);
  lines.push_back(ReadLine(100));
  std::string first_end = err.text();
  lines.push_back(ReadLine(100));
  std::string second_end = err.text();
  err.restore();
  std::string echoed = out.text();
  out.restore();
  EXPECT_EQ(hooks.update_buffer, nullptr);
  EXPECT_NE(hooks.read_a_line, nullptr);
  // The long line is cut, and the rest of it dropped: the next line reads whole.
  EXPECT_EQ(lines, (std::vector<std::string>{"ls\n", "quiet?", std::string(99, 'L'), "after\n", "", ""}));
  EXPECT_EQ(first_end, "");
  EXPECT_EQ(second_end, "TERMINATE: Program attempted to read past the end-of-file\n");
  EXPECT_EQ(echoed, "# comment\nls\n%\n" + std::string(99, 'L') + "after\n");
}

TEST_F(FileTerminal, PromptsAnswerThemselvesAndOutputGoesToTheStream) {
  Input("");
  FdCapture out(1);
  DSP_FILE_TERMINAL();
  int any = UTL_TERM_PRESS_ANYKEY();
  int key = UTL_TERM_GET_KEYSTROKE();
  UTL_TERM_MORE_ON();
  for (int i = 0; i < 30; ++i) UTL_TERM_OUTPUT_LINE("x\n");
  UTL_TERM_OUTPUT_LINE("done\a");
  std::string written = out.text();
  out.restore();
  EXPECT_EQ(any, '\n');
  EXPECT_EQ(key, 0);
  EXPECT_EQ(UTL_INTR_PENDING(), 0);
  std::string expected = "Press any key to continue: ";
  for (int i = 0; i < 30; ++i) expected += "x\n";
  expected += "\adone";
  EXPECT_EQ(written, expected);
  EXPECT_EQ(DSP_FILE_TERMINAL_CLOSE(), 1);
  EXPECT_EQ(DSP_TERM_SAVE() + DSP_TERM_RESTORE() + DSP_TERM_PUSH() + DSP_TERM_POP(), 4);
}

}  // namespace
