// Fork operations: the text handed to UTL_PROC_SYSTEM, and real runs.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../containers/error_entry.hpp"
#include "utl_fork.h"
#include "utl_proc.h"

namespace {

std::vector<std::string> texts;
int Record(const char* text) {
  texts.push_back(text);
  return 9;
}

}  // namespace

TEST(Fork, CommandTextIsTheUserShellWithTheCommandInDoubleQuotes) {
  unsetenv("SHELL");
  UTL_PROC_SYSTEM_SET_HANDLER(Record);
  EXPECT_EQ(UTL_FORK_COMMAND("ls"), 1);  // the handler's 9 is not passed on
  setenv("SHELL", "/bin/bash", 1);       // looked up once and kept
  EXPECT_EQ(UTL_FORK_COMMAND("echo \"$HOME\" `pwd` a\\b"), 1);
  EXPECT_EQ(UTL_FORK_SHELL(), 1);  // its own lookup: now $SHELL
  EXPECT_EQ(texts, (std::vector<std::string>{"sh -c \"ls\"", "sh -c \"echo \\\"\\$HOME\\\" \\`pwd\\` a\\\\b\"",
                                             "/bin/bash"}));
}

TEST(Fork, CommandReachesTheUserShellUnchanged) {
  char name[] = "/tmp/vxfork.XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const std::string out = std::string(name) + "/out";
  setenv("SHELL", "/bin/sh", 1);
  // Without the escapes the outer shell would expand $b and `echo x` first.
  const std::string command = "printf '%s|' 'a$b' \"q'q\" 'c\\d' '`echo x`' > '" + out + "'";
  EXPECT_EQ(UTL_FORK_COMMAND(command.c_str()), 1);
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "a$b|q'q|c\\d|`echo x`|");
  std::remove(out.c_str());
  rmdir(name);
}

TEST(Fork, NullCommandAndTerminalMode) {
  EXPECT_EQ(UTL_FORK_COMMAND(nullptr), 0);
  EXPECT_EQ(vxtest::TakeError().traces.back(), "UTL_FORK_COMMAND");
  EXPECT_EQ(UTL_FORK_SET_TTY(5), 5);
  EXPECT_EQ(UTL_FORK_SET_TTY(-2), -2);
}
