// Process execution: real children, most of them this test binary run again in
// a child role (ProcChild.DISABLED_Role with VXBASE_PROC_CHILD naming the role).
// A child writes its results on descriptor 3, which the command points at the
// pipe or file the test reads; its standard output carries GoogleTest's banner
// and goes to /dev/null.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dsp_term.h"
#include "fd_capture.hpp"
#include "pty_stdin.hpp"
#include "utl_proc.h"

#include "scratch_dir.hpp"
#include "tool_run.hpp"

namespace {

std::string SelfPath() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) abort();
  // readlink does not terminate its result; the byte held back from the size given to it makes
  // room for this NUL.
  buffer[n] = 0;
  return buffer;
}

// The shell command that runs this binary in a role; results arrive on the
// command's standard output.
std::string Child(const std::string& role, const std::string& settings = "") {
  // Redirections apply from left to right: descriptor 3 first takes over the command's output,
  // then descriptor 1 goes to /dev/null. Swapped, the results would vanish as well. With exec the
  // child replaces the shell, so its exit code or signal reaches the caller directly.
  return settings + " VXBASE_PROC_CHILD='" + role + "' exec '" + SelfPath() +
         "' --gtest_also_run_disabled_tests --gtest_filter=ProcChild.DISABLED_Role 3>&1 >/dev/null";
}

// Reads until the command closes its end, so the tests call it before UTL_PROC_PCLOSE to get the
// whole output.
std::string ReadAll(FILE* stream) {
  std::string out;
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, stream)) > 0;) out.append(buffer, n);
  return out;
}

using vxtest::Slurp;

// Byte i of the test pattern.
char Pattern(size_t i) { return static_cast<char>('a' + (i * 7 + i / 251) % 26); }

struct TempDir : vxtest::TempDir {
  TempDir() : vxtest::TempDir("vxproc.") {}
};

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  // The temporary stream closes at the end of this statement. That matters for the shell scripts:
  // Linux refuses to execute a file that is still open for writing.
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

// The count includes ".", ".." and the descriptor of the listing itself. This surplus is the same
// each time, so only a comparison of two counts means anything.
size_t OpenDescriptors() {
  size_t n = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dir && readdir(dir)) ++n;
  if (dir) closedir(dir);
  return n;
}

// ECHILD means that neither a running nor an unreaped child exists. WNOHANG keeps the check from
// waiting: a child still running gives 0 and therefore false.
bool NoChildrenLeft() {
  int status;
  return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// ---------------------------------------------------------------- child roles

void WriteAllOr(int fd, const char* data, size_t n, int failure_code) {
  // write may take only part of the data, especially on a pipe, so the loop goes on from where it
  // stopped.
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w <= 0) _exit(failure_code);
    data += w;
    n -= static_cast<size_t>(w);
  }
}

// Each role ends in _exit, so control never returns to GoogleTest and no buffered output or exit
// handler of the test binary runs. The argument is the text after the colon, "42" for "exit:42".
// Without a colon, npos + 1 wraps to 0 and arg is the whole role, which those roles do not use.
[[noreturn]] void RunRole(const std::string& role) {
  const std::string arg = role.substr(role.find(':') + 1);
  if (role.rfind("exit:", 0) == 0) _exit(atoi(arg.c_str()));
  if (role == "signal") {
    // An ignored signal stays ignored across exec, so the default action is restored first.
    // Otherwise raise would return and the role would end with 1.
    signal(SIGTERM, SIG_DFL);
    raise(SIGTERM);
    _exit(1);
  }
  if (role.rfind("spew:", 0) == 0) {  // arg bytes of the pattern on descriptor 3
    const size_t total = strtoull(arg.c_str(), nullptr, 10);
    std::string block(65536, 0);
    for (size_t at = 0; at < total;) {
      size_t n = std::min(block.size(), total - at);
      // The pattern depends on the offset in the whole stream, not in the block, so the reader can
      // check it whatever sizes its reads have, and a lost or doubled block shows up.
      for (size_t i = 0; i < n; ++i) block[i] = Pattern(at + i);
      WriteAllOr(3, block.data(), n, 9);
      at += n;
    }
    _exit(0);
  }
  if (role == "sink") {  // reads standard input, reports the count and a mismatch count
    size_t count = 0, wrong = 0;
    char buffer[65536];
    for (ssize_t n; (n = read(0, buffer, sizeof buffer)) > 0;)
      for (ssize_t i = 0; i < n; ++i, ++count) wrong += buffer[i] != Pattern(count);
    std::string report = std::to_string(count) + " " + std::to_string(wrong) + "\n";
    WriteAllOr(3, report.data(), report.size(), 9);
    _exit(0);
  }
  if (role.rfind("early:", 0) == 0) {  // reads 10 bytes, then ends with the code given
    char buffer[10];
    [[maybe_unused]] ssize_t n = read(0, buffer, sizeof buffer);
    _exit(atoi(arg.c_str()));
  }
  if (role == "fds") {  // the open descriptors besides 0..3 and the listing's own
    DIR* dir = opendir("/proc/self/fd");
    std::string list;
    for (dirent* e; dir && (e = readdir(dir)) != nullptr;) {
      if (e->d_name[0] == '.') continue;
      int fd = atoi(e->d_name);
      // Descriptors 0 to 2 are the standard streams, 3 carries the results, and the listing needs
      // one for itself; anything else was inherited.
      if (fd > 3 && fd != dirfd(dir)) list += std::string(e->d_name) + " ";
    }
    // The closing word tells an empty list from a child that never got this far.
    list += "end\n";
    WriteAllOr(3, list.data(), list.size(), 9);
    _exit(0);
  }
  if (role == "tty") {  // 0 when standard input is a terminal in canonical mode with echo
    struct termios t;
    if (tcgetattr(0, &t) != 0) _exit(2);
    // Exit code 2 means no terminal at all, 1 a terminal in another mode.
    _exit((t.c_lflag & ICANON) && (t.c_lflag & ECHO) ? 0 : 1);
  }
  _exit(99);
}

}  // namespace

// The DISABLED_ prefix keeps this entry out of normal runs. Child() turns it on with
// --gtest_also_run_disabled_tests and picks it alone with the filter.
TEST(ProcChild, DISABLED_Role) {
  const char* role = getenv("VXBASE_PROC_CHILD");
  ASSERT_NE(role, nullptr) << "runs only as the child of the process tests";
  RunRole(role);
}

// ---------------------------------------------------------------- synchronous runs

TEST(ProcSystem, ExitCodesOfCommandsAndChildren) {
  struct Case {
    std::string command;
    int code;
  } cases[] = {
      {"exit 3", 3},
      {"true", 0},
      {"false", 1},
      {"exit 255", 255},
      {"kill -9 $$", 128 + 9},  // the shell itself ended by a signal
      {Child("exit:42"), 42},
      {Child("signal"), 128 + SIGTERM},  // the child ended by a signal; the host goes on
  };
  for (const Case& c : cases) {
    // A death by signal is reported as 128 plus the signal number, the way shells do it: 137 for
    // signal 9, 143 for SIGTERM. Both functions have to agree, whether or not a title is given.
    EXPECT_EQ(UTL_PROC_SYSTEM(c.command.c_str()), c.code) << c.command;
    EXPECT_EQ(UTL_PROC_CONSOLE(c.command.c_str(), "title"), c.code) << c.command;
  }
  EXPECT_TRUE(NoChildrenLeft());
}

TEST(ProcSystem, CommandTextReachesTheShellUnchanged) {
  TempDir dir;
  // Quotes of both kinds, $, backslashes and a line end: a second layer of
  // quoting would change every one of them.
  const std::string out = dir / "out";
  // printf repeats '%s|' for its four arguments. The shell turns \$ inside double quotes into a
  // plain $, keeps the single-quoted backslash and computes 6*7 as 42. The line end separates two
  // commands, the second of which appends to the same file.
  const std::string command = "printf '%s|' 'q\"uote' \"d\\$ollar\" 'back\\slash' \"$((6*7))\" > '" + out +
                              "'\nprintf '%s' 'second line' >> '" + out + "'";
  EXPECT_EQ(UTL_PROC_SYSTEM(command.c_str()), 0);
  EXPECT_EQ(Slurp(out), "q\"uote|d$ollar|back\\slash|42|second line");

  // $HOME stands in single quotes and must arrive literally; one more round of shell expansion
  // would replace it.
  FILE* stream = UTL_PROC_POPEN("printf '%s\\n' \"it's\" '$HOME' 'a\\b'", "r");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(ReadAll(stream), "it's\n$HOME\na\\b\n");
  EXPECT_EQ(UTL_PROC_PCLOSE(stream), 0);
}

std::vector<std::string> handled;
// 7 is a code that touch would not return, so seeing it proves that the handler answered.
int Handler(const char* command) {
  handled.push_back(command);
  return 7;
}

TEST(ProcSystem, HandlerTakesOverSystemButNotConsole) {
  TempDir dir;
  const std::string touch = "touch '" + dir / "made" + "'";
  // The setter returns the handler now in force, not the previous one, so its result cannot be
  // used to restore an earlier handler.
  EXPECT_EQ(UTL_PROC_SYSTEM_SET_HANDLER(Handler), Handler);
  EXPECT_EQ(UTL_PROC_SYSTEM(touch.c_str()), 7);
  EXPECT_EQ(handled, std::vector<std::string>{touch});
  EXPECT_NE(access((dir / "made").c_str(), F_OK), 0) << "the handler's run started a process";
  EXPECT_EQ(UTL_PROC_CONSOLE("exit 5", nullptr), 5);
  EXPECT_EQ(handled.size(), 1u);
  // Null takes the handler out, and the next call starts a real process again.
  EXPECT_EQ(UTL_PROC_SYSTEM_SET_HANDLER(nullptr), nullptr);
  EXPECT_EQ(UTL_PROC_SYSTEM(touch.c_str()), 0);
  EXPECT_EQ(access((dir / "made").c_str(), F_OK), 0);
}

// A stand-in shell below CYGBASE that leaves a mark and hands over to /bin/sh.
void MakeShell(const std::string& path, const std::string& mark) {
  // Each start appends one line with the path of the script, so the mark file shows which shell
  // ran and how often. "$@" passes the -c and the command on unchanged.
  WriteFile(path, "#!/bin/sh\necho \"$0\" >> '" + mark + "'\nexec /bin/sh \"$@\"\n", 0755);
}

// The choice lasts as long as the process, so this test needs one in which no shell below CYGBASE
// has been chosen yet.
TEST(ProcSystem, ShellBelowCygbaseIsChosenOnceAndKept) {
  TempDir a, b;
  mkdir((a / "bin").c_str(), 0755);
  mkdir((b / "bin").c_str(), 0755);
  MakeShell(a / "bin/sh.exe", a / "mark");
  MakeShell(a / "bin/sh", a / "mark-sh");
  MakeShell(b / "bin/sh", b / "mark");
  unsetenv("CYGBASE");
  // Without CYGBASE the run uses /bin/sh but does not settle the choice; otherwise the setting
  // below would come too late.
  EXPECT_EQ(UTL_PROC_SYSTEM("exit 3"), 3);  // /bin/sh, nothing fixed yet
  setenv("CYGBASE", a.path().c_str(), 1);
  EXPECT_EQ(UTL_PROC_SYSTEM("exit 3"), 3);
  EXPECT_EQ(Slurp(a / "mark"), a / "bin/sh.exe\n") << "sh.exe goes before sh";
  setenv("CYGBASE", b.path().c_str(), 1);  // changing CYGBASE later has no effect
  FILE* stream = UTL_PROC_POPEN("echo hi", "r");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(ReadAll(stream), "hi\n");
  EXPECT_EQ(UTL_PROC_PCLOSE(stream), 0);
  EXPECT_EQ(UTL_PROC_CONSOLE("exit 4", nullptr), 4);
  // Three lines for three starts: the system run, the pipe and the console run all use the one
  // chosen shell.
  EXPECT_EQ(Slurp(a / "mark"), a / "bin/sh.exe\n" + a / "bin/sh.exe\n" + a / "bin/sh.exe\n");
  EXPECT_EQ(Slurp(b / "mark"), "");
  EXPECT_EQ(Slurp(a / "mark-sh"), "");
}

// Like the test before, this one depends on a process whose shell is still open; an earlier choice
// would leave the mark empty.
TEST(ProcSystem, PlainShBelowCygbaseAndFallbackToBinSh) {
  TempDir a, empty;
  mkdir((a / "bin").c_str(), 0755);
  MakeShell(a / "bin/sh", a / "mark");
  setenv("CYGBASE", a.path().c_str(), 1);
  EXPECT_EQ(UTL_PROC_SYSTEM("exit 6"), 6);
  EXPECT_EQ(Slurp(a / "mark"), a / "bin/sh\n");
}

TEST(ProcSystem, CygbaseWithoutAShellUsesBinSh) {
  TempDir empty;
  setenv("CYGBASE", empty.path().c_str(), 1);
  EXPECT_EQ(UTL_PROC_SYSTEM("exit 6"), 6);
}

TEST(ProcSystem, ShellThatCannotStartIsReportedAndTheHostGoesOn) {
  TempDir a;
  mkdir((a / "bin").c_str(), 0755);
  // The file exists and is therefore chosen, but lacks execute permission. Starting it fails with
  // EACCES, the 13 in the expected message, and there is no fallback to /bin/sh.
  WriteFile(a / "bin/sh", "not a program\n", 0644);
  setenv("CYGBASE", a.path().c_str(), 1);
  const size_t descriptors = OpenDescriptors();
  {
    // The inner block ends this capture before the next one takes over descriptor 2 and before the
    // descriptors are counted again.
    vxtest::FdCapture err(2);
    EXPECT_EQ(UTL_PROC_SYSTEM("exit 3"), -1);
    EXPECT_EQ(err.text(), "Process creation failed (13)\n\tShell: " + a / "bin/sh" + "\n\tCmdBuf: sh -c \"exit 3\"\n");
  }
  // Both directions are tried, since each has a pipe of its own to close when the start fails.
  for (const char* mode : {"r", "w"}) {
    vxtest::FdCapture err(2);
    EXPECT_EQ(UTL_PROC_POPEN("echo hi", mode), nullptr);
    EXPECT_EQ(err.text(), "Error creating process\n");
  }
  EXPECT_TRUE(NoChildrenLeft());
  EXPECT_EQ(OpenDescriptors(), descriptors) << "a pipe end was left open";
}

TEST(ProcSystem, ConsoleIsInTheUsersModeWhileTheChildRuns) {
  vxtest::PtyStdin pty;
  ASSERT_TRUE(pty.ok());
  // Switches the terminal to raw mode, which clears ICANON; the checks below follow that flag in
  // and out of each child.
  DSP_ASCII_TERMINAL();
  ASSERT_EQ(pty.local_flags() & ICANON, 0u) << "raw mode expected";
  EXPECT_EQ(UTL_PROC_SYSTEM(Child("tty").c_str()), 0);
  EXPECT_EQ(pty.local_flags() & ICANON, 0u) << "raw mode is back after the child";
  FILE* stream = UTL_PROC_POPEN("cat > /dev/null", "w");
  ASSERT_NE(stream, nullptr);
  // For a pipe the user's mode holds from UTL_PROC_POPEN until UTL_PROC_PCLOSE, not just during
  // the call.
  EXPECT_NE(pty.local_flags() & ICANON, 0u) << "the user's mode while a piped child runs";
  EXPECT_EQ(UTL_PROC_PCLOSE(stream), 0);
  EXPECT_EQ(pty.local_flags() & ICANON, 0u);
  DSP_ASCII_TERMINAL_CLOSE();
}

// ---------------------------------------------------------------- pipes

TEST(ProcPipe, ReadsTheCommandsOutput) {
  FILE* stream = UTL_PROC_POPEN("echo hi; exit 2", "r");
  ASSERT_NE(stream, nullptr);
  char line[16] = {};
  ASSERT_NE(fgets(line, sizeof line, stream), nullptr);
  EXPECT_STREQ(line, "hi\n");
  EXPECT_EQ(fgetc(stream), EOF);
  EXPECT_EQ(UTL_PROC_PCLOSE(stream), 2);
  // The command's standard input is empty, not the host's.
  stream = UTL_PROC_POPEN("cat; echo done", "r");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(ReadAll(stream), "done\n");
  EXPECT_EQ(UTL_PROC_PCLOSE(stream), 0);
}

TEST(ProcPipe, AnyModeButROpensForWriting) {
  TempDir dir;
  // Only an exact "r" reads. Even "rb" starts the command with a pipe on its input.
  for (const char* mode : {"w", "rb", "a", ""}) {
    const std::string out = dir / "out";
    FILE* stream = UTL_PROC_POPEN(("cat > '" + out + "'; exit 4").c_str(), mode);
    ASSERT_NE(stream, nullptr) << mode;
    EXPECT_EQ(fputs("data\n", stream), 1);
    // Closing sends the end of input and waits for the command, so the file is complete when it is
    // read next.
    EXPECT_EQ(UTL_PROC_PCLOSE(stream), 4) << mode;
    EXPECT_EQ(Slurp(out), "data\n") << mode;
  }
  // The command's standard output leads nowhere (the host's stays clean).
  vxtest::FdCapture out(1);
  FILE* stream = UTL_PROC_POPEN("echo visible", "w");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(UTL_PROC_PCLOSE(stream), 0);
  EXPECT_EQ(out.text(), "");
}

TEST(ProcPipe, MegabytesBothWays) {
  // 8 MiB is far more than a pipe holds, so it gets through only if both sides work at the same
  // time.
  const size_t total = 8u << 20;
  FILE* stream = UTL_PROC_POPEN(Child("spew:" + std::to_string(total)).c_str(), "r");
  ASSERT_NE(stream, nullptr);
  std::string data = ReadAll(stream);
  EXPECT_EQ(UTL_PROC_PCLOSE(stream), 0);
  ASSERT_EQ(data.size(), total);
  size_t wrong = 0;
  for (size_t i = 0; i < total; ++i) wrong += data[i] != Pattern(i);
  EXPECT_EQ(wrong, 0u);

  TempDir dir;
  // The appended 3> comes after the 3>&1 in the child's command and overrides it, so the report
  // goes to the file.
  stream = UTL_PROC_POPEN((Child("sink") + " 3>'" + dir / "report" + "'").c_str(), "w");
  ASSERT_NE(stream, nullptr);
  std::string block(100000, 0);
  for (size_t at = 0; at < total; at += block.size()) {
    for (size_t i = 0; i < block.size(); ++i) block[i] = Pattern(at + i);
    ASSERT_EQ(fwrite(block.data(), 1, block.size(), stream), block.size());
  }
  EXPECT_EQ(UTL_PROC_PCLOSE(stream), 0);
  // Whole blocks are sent, so the total is rounded up: 8388608 bytes need 84 blocks of 100000,
  // which makes 8400000.
  const size_t sent = (total + block.size() - 1) / block.size() * block.size();
  EXPECT_EQ(Slurp(dir / "report"), std::to_string(sent) + " 0\n");
}

TEST(ProcPipe, ReaderClosingEarlyEndsTheWriter) {
  // 64 MiB keeps the child writing long after the 100 bytes read below.
  FILE* stream = UTL_PROC_POPEN(Child("spew:" + std::to_string(64u << 20)).c_str(), "r");
  ASSERT_NE(stream, nullptr);
  char buffer[100];
  ASSERT_EQ(fread(buffer, 1, sizeof buffer, stream), sizeof buffer);
  // The child's next write fails: SIGPIPE ends it (or it gives up with 9 when
  // it inherited SIGPIPE ignored). No deadlock.
  const int code = UTL_PROC_PCLOSE(stream);
  EXPECT_TRUE(code == 128 + SIGPIPE || code == 9) << code;
  EXPECT_TRUE(NoChildrenLeft());
}

TEST(ProcPipe, ChildExitingEarlyGivesEpipeNotSigpipe) {
  signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would end this test process
  FILE* stream = UTL_PROC_POPEN(Child("early:3").c_str(), "w");
  ASSERT_NE(stream, nullptr);
  std::string block(65536, 'x');
  bool failed = false;
  int error = 0;
  // The first writes may still land in the pipe's buffer, so the failure can come late; 256
  // blocks, 16 MiB, bound the wait.
  for (int i = 0; i < 256 && !failed; ++i) {
    if (fwrite(block.data(), 1, block.size(), stream) != block.size()) {
      failed = true;
      // Saved at once, because later library calls may overwrite errno.
      error = errno;
    }
  }
  EXPECT_TRUE(failed) << "16 MB went into a pipe nobody reads";
  EXPECT_EQ(error, EPIPE);
  EXPECT_TRUE(ferror(stream));
  // A SIGPIPE that was only blocked during the write would still be pending here and strike once
  // unblocked.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  // The stream's write error does not hide the child's own exit code.
  EXPECT_EQ(UTL_PROC_PCLOSE(stream), 3);
  // A full pipe to a child that never reads and then ends: the same.
  stream = UTL_PROC_POPEN("sleep 0.2", "w");
  ASSERT_NE(stream, nullptr);
  // 4 MiB overfill the pipe, so a write blocks until sleep ends and the reading end disappears;
  // then it fails instead of hanging.
  for (int i = 0; i < 64; ++i) fwrite(block.data(), 1, block.size(), stream);
  EXPECT_TRUE(ferror(stream));
  EXPECT_EQ(UTL_PROC_PCLOSE(stream), 0);
}

TEST(ProcPipe, ForeignStreamIsClosedAndRefused) {
  FILE* foreign = tmpfile();
  ASSERT_NE(foreign, nullptr);
  // Taken beforehand, since the stream may not be used once it is closed; the bare number still
  // allows the check with fcntl.
  const int fd = fileno(foreign);
  vxtest::FdCapture err(2);
  EXPECT_EQ(UTL_PROC_PCLOSE(foreign), -1);
  EXPECT_EQ(err.text(), "Bad process handle\n");
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the stream was not closed";
  EXPECT_EQ(UTL_PROC_PCLOSE(nullptr), -1);
  EXPECT_EQ(err.text(), "Bad process handle\nBad process handle\n");
}

TEST(ProcPipe, NoDescriptorReachesChildrenAndNoChildIsLeft) {
  // Opened without O_CLOEXEC, so it would survive exec in the child unless the start of the
  // process prevents that.
  int host_fd = open("/dev/null", O_RDONLY);  // the host's own, inheritable
  ASSERT_GE(host_fd, 3);
  // Stays open while the second child starts. If that child inherited this pipe's writing end, cat
  // would wait for its end of input as long as the child held it.
  FILE* writer = UTL_PROC_POPEN("cat > /dev/null", "w");
  ASSERT_NE(writer, nullptr);
  FILE* reader = UTL_PROC_POPEN(Child("fds").c_str(), "r");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(ReadAll(reader), "end\n");
  EXPECT_EQ(UTL_PROC_PCLOSE(reader), 0);
  EXPECT_EQ(UTL_PROC_PCLOSE(writer), 0);  // cat saw the end of its input
  // The pipeline's code is that of grep, which is 0 only if some line is exactly "end", with no
  // descriptor number in front.
  EXPECT_EQ(UTL_PROC_SYSTEM((Child("fds") + " | grep -qx end").c_str()), 0);
  close(host_fd);
  // A pipe stream closed with plain fclose is waited for too.
  FILE* stream = UTL_PROC_POPEN("exit 4", "r");
  ASSERT_NE(stream, nullptr);
  // fclose gives 0 although the command ended with 4: the child is reaped, but its code is lost.
  // Only UTL_PROC_PCLOSE returns it.
  EXPECT_EQ(fclose(stream), 0);
  EXPECT_TRUE(NoChildrenLeft());
  stream = UTL_PROC_POPEN("cat > /dev/null", "w");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(fclose(stream), 0);
  EXPECT_TRUE(NoChildrenLeft());
}

TEST(ProcPipe, NullArgumentsAreRefused) {
  vxtest::FdCapture err(2);
  EXPECT_EQ(UTL_PROC_POPEN(nullptr, "r"), nullptr);
  EXPECT_EQ(UTL_PROC_POPEN("true", nullptr), nullptr);
  EXPECT_EQ(err.text(), "Error creating process\nError creating process\n");
  EXPECT_EQ(UTL_PROC_SYSTEM(nullptr), -1);
}
