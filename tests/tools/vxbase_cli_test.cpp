// The vxbase program's own options and usage errors, run as a separate program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tool_run.hpp"
#include "vxbase.h"

namespace {

using vxtest::Result;
using vxtest::Slurp;

// Runs the tool with args (shell words); its standard output goes to
// stdout_to when given (e.g. /dev/full), else it is captured.
Result RunTool(const std::string& args, const std::string& stdout_to = "") {
  // Each call works in a fresh directory of its own and removes it before returning, so runs
  // cannot see each other's files. The arguments are pasted into a shell command unquoted, so
  // quotes inside args work as they do at a prompt. Input comes from /dev/null, so a subcommand
  // that reads standard input meets end of file instead of waiting.
  const std::string dir = vxtest::MakeScratchDir("vxbase_cli_");
  EXPECT_FALSE(dir.empty());
  Result r = vxtest::RunCaptured(dir, std::string(VXBASE_TOOL_PATH) + " " + args + " </dev/null", stdout_to);
  EXPECT_TRUE(vxtest::RemoveTree(dir));
  return r;
}

// The expected line is built from the header's version macro, so a version change needs no edit
// here. The comparison is on the whole output, so an extra word or line fails as well.
TEST(VxbaseCli, VersionPrintsNameAndLibraryVersionOnly) {
  const std::string expected = std::string("vxbase ") + VXBASE_VERSION_STRING + "\n";
  for (const char* args : {"--version", "-V", "version"}) {
    Result r = RunTool(args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.out, expected) << args;
    EXPECT_EQ(r.err, "") << args;
  }
}

TEST(VxbaseCli, HelpListsEveryCommandAndTheOptionsOnStdout) {
  // The empty string runs the tool with no arguments at all, which must count as a request for
  // help (status 0) and not as a usage error.
  for (const char* args : {"--help", "-h", "help", ""}) {
    Result r = RunTool(args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.err, "") << args;
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The other prefix tests in these tests work the same way.
    EXPECT_EQ(r.out.rfind("usage: vxbase COMMAND", 0), 0u) << r.out;
    // The leading newline and two spaces tie a command name to the start of its own line in the
    // list; a mention inside a sentence would not match.
    for (const char* word : {"\n  version ", "\n  db ", "\n  hashgen ", "--help", "--version"})
      EXPECT_NE(r.out.find(word), std::string::npos) << args << ": no '" << word << "' in\n" << r.out;
  }
  Result r = RunTool("version --help");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: vxbase version", 0), 0u) << r.out;
}

TEST(VxbaseCli, UnknownOptionsAndCommandsAreUsageErrorsOfOneLine) {
  struct Case {
    const char* args;
    const char* line;
  };
  // Status 2 stands for a wrong command line, while 1 is kept for work that failed. The full
  // message is compared, so its wording, the quoted word and the closing newline are all fixed
  // here.
  for (const Case& c : {Case{"--frobnicate", "vxbase: unknown option '--frobnicate' (try 'vxbase --help')\n"},
                        Case{"frobnicate", "vxbase: unknown command 'frobnicate' (try 'vxbase --help')\n"},
                        Case{"version extra", "vxbase: version takes no arguments\n"}}) {
    Result r = RunTool(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(r.err, c.line) << c.args;
  }
}

// The conventions every subcommand keeps, checked across all of them. Inputs:
// a keyword list (KW), a water molecule (XYZ), a directory (DIR), a missing
// file (MISSING) and an output path (OUT), written into the arguments below.
class VxbaseConventions : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so the tests share these files. A test that
  // changes the directory must put it back: several later checks count on OUT not existing when
  // they start.
  static void SetUpTestSuite() {
    dir_ = vxtest::MakeScratchDir("vxbase_conv_");
    ASSERT_FALSE(dir_.empty());
    Write("kw", "alpha\nbeta\tdata\n");
    Write("m.xyz", "3\nwater\nO 0 0 0\nH 0.96 0 0\nH -0.24 0.93 0\n");
    ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
  }
  static void TearDownTestSuite() { EXPECT_TRUE(vxtest::RemoveTree(dir_)); }
  // A failed ASSERT here returns from Write alone; the calling test goes on, with the failure
  // recorded.
  static void Write(const char* name, const char* text) {
    FILE* f = fopen((dir_ + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs(text, f);
    fclose(f);
  }
  // args with KW, XYZ, DIR, MISSING and OUT replaced by paths in the fixture.
  static std::string Args(std::string args) {
    const std::pair<const char*, std::string> names[] = {{"KW", dir_ + "/kw"},
                                                         {"XYZ", dir_ + "/m.xyz"},
                                                         {"DIR", dir_ + "/sub"},
                                                         {"MISSING", dir_ + "/missing"},
                                                         {"OUT", dir_ + "/out"}};
    // The inner loop repeats until the word is gone, so "rmsd XYZ XYZ" gets the path in both
    // places.
    for (const auto& [word, path] : names)
      for (size_t at; (at = args.find(word)) != std::string::npos;) args.replace(at, strlen(word), path);
    return args;
  }
  static bool IsOneLine(const std::string& s) {
    // "a\n" passes; an empty string, "a" without its newline and "a\nb\n" all fail.
    return !s.empty() && s.back() == '\n' && std::count(s.begin(), s.end(), '\n') == 1;
  }
  static std::string dir_;
};
// A static member that is not inline needs this definition outside the class. It stays empty until
// SetUpTestSuite fills it.
std::string VxbaseConventions::dir_;

// Every help text of the tool goes to stdout with status 0.
const std::vector<std::string> kHelps = {
    "--help", "-h", "help", "help hashgen", "help db", "version --help", "hashgen --help", "hashgen -h",
    "hashgen KW -o OUT --help", "token --help", "uu --help", "rmsd --help", "mesh --help", "draw --help",
    "db --help"};

TEST_F(VxbaseConventions, EveryHelpIsUsageOnStdoutWithStatusZero) {
  for (const std::string& args : kHelps) {
    Result r = RunTool(Args(args));
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.out.rfind("usage: ", 0), 0u) << args << ": " << r.out;
    EXPECT_EQ(r.err, "") << args;
  }
  // The two ways to ask for a subcommand's help must give the same text, not merely two texts that
  // start alike.
  EXPECT_EQ(RunTool("help hashgen").out, RunTool("hashgen --help").out);
}

TEST_F(VxbaseConventions, OutputThatStdoutDoesNotTakeFailsWithOneLine) {
  struct stat st;
  // On Linux, /dev/full is a character device that opens normally and fails writes with "no space
  // left". The type check keeps an ordinary file of that name from being taken for it.
  if (stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "no /dev/full on this system";
  std::vector<std::string> printing = {"",
                                       "--version",
                                       "version",
                                       "hashgen KW",
                                       "hashgen - -n 3",
                                       "hashgen KW -o -",
                                       "token encode hello",
                                       "token decode '15dLQk2QJ:kK' --key 3",
                                       "uu encode KW",
                                       "rmsd XYZ XYZ",
                                       "rmsd --no-fit XYZ XYZ",
                                       "mesh sphere -o -",
                                       "mesh cylinder -o -",
                                       "draw XYZ -o -"};
  // Help is output too, so a help text that cannot be written must fail like other results,
  // although the same arguments give status 0 in the test above.
  printing.insert(printing.end(), kHelps.begin(), kHelps.end());
  for (const std::string& args : printing) {
    Result r = RunTool(Args(args), "/dev/full");
    // Short output may sit in a stdio buffer until it is flushed at exit, so a tool that looked
    // only at its print calls could still report 0 here.
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_TRUE(IsOneLine(r.err)) << args << ": '" << r.err << "'";
    EXPECT_EQ(r.err.rfind("vxbase", 0), 0u) << args << ": " << r.err;
  }
}

TEST_F(VxbaseConventions, AnOutputFileThatTakesNothingFailsAndStays) {
  struct stat st;
  if (stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "no /dev/full on this system";
  // The open succeeds and the writes fail, so the tool reaches its clean-up for a half-written
  // file. That clean-up must not delete a device.
  for (const char* args : {"hashgen KW -o /dev/full", "hashgen KW -n 1 -o /dev/full", "mesh sphere -o /dev/full",
                           "mesh hemisphere -o /dev/full", "draw XYZ -o /dev/full"}) {
    Result r = RunTool(Args(args));
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_TRUE(IsOneLine(r.err)) << args << ": '" << r.err << "'";
    // Run as root, a wrong removal would really succeed, hence the new stat after each command. It
    // is an ASSERT because the next check reads the st it fills.
    ASSERT_EQ(stat("/dev/full", &st), 0) << args << " removed /dev/full";
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << args;
  }
}

TEST_F(VxbaseConventions, AnOutputFileThatCannotBeOpenedIsKept) {
  // A read-only file in a writable directory: the tool must not remove what it
  // could not open. Root opens any file, so as root the tool runs as nobody.
  const std::string target = dir_ + "/readonly.c";
  // The text is written before the mode becomes 0444, since an ordinary user could not open the
  // file for writing afterwards.
  Write("readonly.c", "kept\n");
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  // Removing a file depends on the directory's permissions, not the file's. Opening the directory
  // to everyone lets nobody reach the inputs and makes a wrong removal possible, so that the test
  // can notice it.
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  std::string prefix;
  if (geteuid() == 0) {
    if (system("runuser -u nobody -- true 2>/dev/null") != 0) GTEST_SKIP() << "cannot run a step as nobody";
    prefix = "runuser -u nobody -- ";
  }
  for (const char* args : {"hashgen KW -o " , "mesh sphere -o ", "draw XYZ -o "}) {
    // The command is put together here because the user switch must stand before the tool's path,
    // where RunTool has no place for it. The outer shell opens the err file, so the switched user
    // needs no right to it.
    const std::string cmd = prefix + VXBASE_TOOL_PATH + " " + Args(args) + target + " </dev/null >/dev/null 2>" +
                            dir_ + "/err";
    EXPECT_EQ(vxtest::RunShell(cmd), 1) << args;
    EXPECT_TRUE(IsOneLine(Slurp(dir_ + "/err"))) << args << ": '" << Slurp(dir_ + "/err") << "'";
    // Unchanged content rules out both a removal and a truncation.
    EXPECT_EQ(Slurp(target), "kept\n") << args;
  }
  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
  std::remove(target.c_str());
  std::remove((dir_ + "/err").c_str());
}

TEST_F(VxbaseConventions, InputThatCannotBeReadFailsWithOneLine) {
  // MISSING fails at the open. DIR may open for reading on Linux and fail only at the first read,
  // so the two words reach different error paths.
  for (const char* args : {"hashgen MISSING", "hashgen DIR", "hashgen MISSING -o OUT", "uu encode MISSING",
                           "uu decode DIR", "rmsd MISSING XYZ", "rmsd XYZ DIR", "draw MISSING -o OUT",
                           "draw DIR -o OUT"}) {
    Result r = RunTool(Args(args));
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_TRUE(IsOneLine(r.err)) << args << ": '" << r.err << "'";
    struct stat st;
    // A failed input must not leave even an empty output behind, so the tool may not create OUT
    // ahead of reading.
    EXPECT_NE(stat((dir_ + "/out").c_str(), &st), 0) << args << " made an output for an input it did not read";
  }
}

TEST_F(VxbaseConventions, UsageErrorsAreStatusTwoWithOneLine) {
  for (const char* args :
       {"--version extra", "-V extra", "help nosuch", "help hashgen extra", "version extra", "hashgen",
        "hashgen -q KW", "hashgen KW KW", "hashgen KW -n", "hashgen KW -n 0", "hashgen KW -n x", "hashgen KW -f 9x",
        "token", "token encode", "token encode a b", "token --bogus encode a", "token encode a --key x", "uu",
        "uu recode", "uu encode a b", "uu encode -x", "rmsd XYZ", "rmsd XYZ XYZ XYZ", "rmsd --fit XYZ XYZ", "mesh",
        "mesh cube -o OUT", "mesh sphere", "mesh sphere --level -1 -o OUT", "mesh sphere --segments 5 -o OUT",
        "mesh cylinder --segments 2 -o OUT", "mesh sphere --radius 0 -o OUT", "mesh sphere -o", "draw", "draw XYZ",
        "draw XYZ XYZ -o OUT", "draw XYZ -o OUT --size 8,8", "draw XYZ -o OUT --rotate 1,2", "draw XYZ -o OUT -q"}) {
    Result r = RunTool(Args(args));
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_TRUE(IsOneLine(r.err)) << args << ": '" << r.err << "'";
    struct stat st;
    EXPECT_NE(stat((dir_ + "/out").c_str(), &st), 0) << args << " wrote an output on a usage error";
  }
}

TEST_F(VxbaseConventions, SuccessIsStatusZeroWithNothingOnStderr) {
  for (const char* args : {"hashgen KW -o OUT", "mesh cylinder -o OUT", "draw XYZ -o OUT", "rmsd XYZ XYZ",
                           "token encode hello", "uu encode KW"}) {
    Result r = RunTool(Args(args));
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.err, "") << args;
    // The word is looked for in the arguments before Args replaces it: with OUT the result is in
    // the file, otherwise on standard output.
    std::string written = std::string(args).find("OUT") != std::string::npos ? Slurp(dir_ + "/out") : r.out;
    EXPECT_FALSE(written.empty()) << args;
    // Without this, a case that wrote nothing could pass on the previous case's file, and tests
    // that expect no OUT would fail. Where no file was made, the call simply fails and is ignored.
    std::remove((dir_ + "/out").c_str());
  }
}

}  // namespace
