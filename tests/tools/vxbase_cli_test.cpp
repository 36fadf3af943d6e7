// The vxbase program's own options and usage errors, run as a separate program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "vxbase.h"

namespace {

struct Result {
  int status;
  std::string out, err;
};

std::string Slurp(const std::string& path) {
  std::string s;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return s;
  char b[4096];
  for (size_t n; (n = fread(b, 1, sizeof b, f)) > 0;) s.append(b, n);
  fclose(f);
  return s;
}

Result RunTool(const std::string& args) {
  char tmpl[] = "/tmp/vxbase_cli_XXXXXX";
  EXPECT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::string cmd = std::string(VXBASE_TOOL_PATH) + " " + args + " </dev/null >" + dir + "/out 2>" + dir + "/err";
  int status = system(cmd.c_str());
  Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir + "/out"), Slurp(dir + "/err")};
  EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
  return r;
}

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
  for (const char* args : {"--help", "-h", "help", ""}) {
    Result r = RunTool(args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.err, "") << args;
    EXPECT_EQ(r.out.rfind("usage: vxbase COMMAND", 0), 0u) << r.out;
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
  for (const Case& c : {Case{"--frobnicate", "vxbase: unknown option '--frobnicate' (try 'vxbase --help')\n"},
                        Case{"frobnicate", "vxbase: unknown command 'frobnicate' (try 'vxbase --help')\n"},
                        Case{"version extra", "vxbase: version takes no arguments\n"}}) {
    Result r = RunTool(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(r.err, c.line) << c.args;
  }
}

}  // namespace
