// The error buffer. Each case runs in its own process: capture is process-wide.
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "../containers/error_entry.hpp"
#include "fd_capture.hpp"
#include "utl_errbuf.h"
#include "utl_error.h"
#include "utl_mem.h"

#include "scratch_dir.hpp"
#include "tool_run.hpp"

namespace {

struct TempDir : vxtest::TempDir {
  TempDir() : vxtest::TempDir("vxerrbuf.") {}
};

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

using vxtest::Slurp;

// UTL_ERRBUF_GET as a string; "<null>" for a null text, "<0>" for result 0.
std::string Get() {
  // Start from a non-null junk pointer, so "<0>" shows that UTL_ERRBUF_GET itself stored null when
  // it returned 0. A pointer left untouched would give "<0 and a text>" instead.
  char* text = reinterpret_cast<char*>(1);
  if (UTL_ERRBUF_GET(&text) != 1) return text == nullptr ? "<0>" : "<0 and a text>";
  std::string out = text ? text : "<null>";
  // The text belongs to the caller, so it is released once it has been copied into the string.
  UTL_DMEM_FREE(text, "test", __LINE__);
  return out;
}

// Drops lines made up of spaces and tabs only and ends each kept line with a newline, even if the
// last one had none: "a\n \t\nb" gives "a\nb\n".
std::string WithoutBlankLines(const std::string& text) {
  std::stringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (line.find_first_not_of(" \t") != std::string::npos) out += line + "\n";
  return out;
}

}  // namespace

TEST(ErrBuf, CapturesStandardErrorIntoTheDefaultFileAndGivesItBack) {
  TempDir dir;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // The default file name is relative, so the process must stand in the scratch directory before
  // init.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // Redirect descriptor 2 before init, so that what quit gives back is a file the test can read.
  vxtest::FdCapture original(2);
  EXPECT_EQ(UTL_ERRBUF_PENDING(), 0);
  ASSERT_EQ(UTL_ERRBUF_INIT(nullptr), 1);
  const std::string file = dir / "stderr.out";
  EXPECT_TRUE(Exists(file));
  EXPECT_EQ(UTL_ERRBUF_PENDING(), 0);
  fputs("one\n", stderr);  // unbuffered: in the file at once
  EXPECT_EQ(Slurp(file), "one\n");
  [[maybe_unused]] ssize_t n = write(2, "raw\n", 4);  // writers of descriptor 2 too
  UTL_ERROR_SET("UTL", "FILES", "WARNING", "FILE_OPEN_ERROR", "UTL_FILE_FOPEN");
  UTL_ERROR_SHOW();
  UTL_ERROR_CLEAR();
  EXPECT_EQ(UTL_ERRBUF_PENDING(), 1);
  const std::string text = Get();
  EXPECT_EQ(text.rfind("one\nraw\n", 0), 0u) << text;
  EXPECT_NE(text.find("UTL-FILES-W-FILE_OPEN_ERROR\n"), std::string::npos) << text;
  // The printed error starts with an empty line, which UTL_ERRBUF_GET leaves out, so the raw file
  // is filtered the same way before comparing.
  EXPECT_EQ(text, WithoutBlankLines(Slurp(file)));
  EXPECT_EQ(Get(), text) << "the file is not emptied by reading";

  EXPECT_EQ(UTL_ERRBUF_CLEAR(), 1);
  EXPECT_TRUE(Exists(file));
  EXPECT_EQ(UTL_ERRBUF_PENDING(), 0);
  // An active but empty capture gives result 1 with a null text; "<0>" appears only once capture
  // has ended.
  EXPECT_EQ(Get(), "<null>");
  fputs("two\n", stderr);
  EXPECT_EQ(Get(), "two\n");

  EXPECT_EQ(UTL_ERRBUF_QUIT(), 1);
  EXPECT_FALSE(Exists(file));
  EXPECT_EQ(Get(), "<0>");
  EXPECT_EQ(UTL_ERRBUF_PENDING(), 0);
  // Without a capture, clear and quit still return 1; only the get reports 0.
  EXPECT_EQ(UTL_ERRBUF_CLEAR(), 1);
  EXPECT_EQ(UTL_ERRBUF_QUIT(), 1);
  fputs("after\n", stderr);
  EXPECT_EQ(original.text(), "after\n") << "standard error is back where it was";
  ASSERT_EQ(chdir(old), 0);
}

TEST(ErrBuf, ContinuedLinesAreJoinedAndBlankLinesSkipped) {
  TempDir dir;
  ASSERT_EQ(UTL_ERRBUF_INIT((dir / "capture").c_str()), 1);
  fputs("first\\\nsecond\n\n \t\nthird\n", stderr);
  // The backslash goes but its newline stays, so "first\\\nsecond" reads as "first\nsecond"; the
  // empty line and the " \t" line vanish.
  EXPECT_EQ(Get(), "first\nsecond\nthird\n");
  UTL_ERRBUF_QUIT();
}

TEST(ErrBuf, TerminalStandardErrorStartsCaptureOnce) {
  TempDir dir;
  // A pseudo-terminal pair makes isatty(2) true without a real terminal. O_NOCTTY keeps it from
  // becoming the controlling terminal of the test process.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  // Keep the runner's own standard error; it is put back before the pair is closed.
  int saved = dup(2);
  dup2(slave, 2);
  ASSERT_EQ(UTL_ERRBUF_INIT((dir / "a").c_str()), 1);
  // While a terminal's capture is running, a second init is refused before its file is created,
  // and "a" goes on receiving the output.
  EXPECT_EQ(UTL_ERRBUF_INIT((dir / "b").c_str()), 0);
  EXPECT_FALSE(Exists(dir / "b"));
  fputs("to a\n", stderr);
  EXPECT_EQ(Get(), "to a\n");
  EXPECT_EQ(UTL_ERRBUF_QUIT(), 1);
  EXPECT_TRUE(isatty(2)) << "the terminal is standard error again";
  EXPECT_EQ(UTL_ERRBUF_INIT((dir / "b").c_str()), 1) << "after a quit, capture starts again";
  fputs("to b\n", stderr);
  EXPECT_EQ(Slurp(dir / "b"), "to b\n");
  UTL_ERRBUF_QUIT();
  dup2(saved, 2);
  close(saved);
  close(slave);
  close(master);
}

TEST(ErrBuf, OtherStandardErrorStartsAfreshOnEveryInit) {
  TempDir dir;
  vxtest::FdCapture original(2);  // a file, not a terminal
  ASSERT_EQ(UTL_ERRBUF_INIT((dir / "a").c_str()), 1);
  fputs("to a\n", stderr);
  ASSERT_EQ(UTL_ERRBUF_INIT((dir / "b").c_str()), 1);
  fputs("to b\n", stderr);
  EXPECT_EQ(Slurp(dir / "a"), "to a\n") << "the earlier file is left as it is";
  EXPECT_EQ(Get(), "to b\n");
  EXPECT_EQ(UTL_ERRBUF_QUIT(), 1);
  EXPECT_FALSE(Exists(dir / "b"));
  fputs("back\n", stderr);
  // Quit returns to the descriptor from before the first init, not to file "a", which was standard
  // error when the second init ran.
  EXPECT_EQ(original.text(), "back\n");
}

TEST(ErrBuf, FailuresAreReportedOnStandardOutputAndStandardErrorKeepsWorking) {
  TempDir dir;
  vxtest::FdCapture original(2);
  {
    vxtest::FdCapture out(1);
    EXPECT_EQ(UTL_ERRBUF_INIT((dir / "no/such/file").c_str()), 0);
    EXPECT_EQ(out.text(), "UTL_ERRBUF_INIT; failed to open file, " + dir / "no/such/file" + "\n");
  }
  EXPECT_EQ(vxtest::TakeError().traces.back(), "UTL_ERRBUF_INIT");
  fputs("still here\n", stderr);
  EXPECT_EQ(original.text(), "still here\n");
  EXPECT_EQ(Get(), "<0>");
  EXPECT_EQ(UTL_ERRBUF_GET(nullptr), 0);

  mkdir((dir / "sub").c_str(), 0755);
  ASSERT_EQ(UTL_ERRBUF_INIT((dir / "sub/capture").c_str()), 1);
  // Only the name goes away: descriptor 2 still refers to the open file, but reading it back by
  // name fails.
  unlink((dir / "sub/capture").c_str());
  EXPECT_EQ(Get(), "<0>");
  EXPECT_EQ(vxtest::TakeError().traces.back(), "UTL_ERRBUF_GET");
  // With the directory gone as well, the clear cannot create the file anew.
  rmdir((dir / "sub").c_str());
  {
    vxtest::FdCapture out(1);
    EXPECT_EQ(UTL_ERRBUF_CLEAR(), 0);
    EXPECT_EQ(out.text(), "UTL_ERRBUF_CLEAR; failed to open file, " + dir / "sub/capture" + "\n");
  }
  EXPECT_EQ(vxtest::TakeError().traces.back(), "UTL_ERRBUF_CLEAR");
  EXPECT_EQ(UTL_ERRBUF_QUIT(), 1);
  fputs("back\n", stderr);
  EXPECT_EQ(original.text(), "still here\nback\n");
}
