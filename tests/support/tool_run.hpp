// Test helpers for running the built vxbase tool (VXBASE_TOOL_PATH) as a separate
// program and for the scratch files around it: the captured result of one run,
// whole-file read and write (scratch directories: scratch_dir.hpp).
#pragma once

#include <string>
#include <vector>

#include "scratch_dir.hpp"

namespace vxtest {

// What one run left behind: its exit status (-1 when it did not exit normally,
// e.g. killed by a signal) and everything it wrote on stdout and stderr.
struct Result {
  int status;
  std::string out, err;
};

// The whole file as bytes; "" when it cannot be opened.
std::string Slurp(const std::string& path);

// Writes `data` as the whole file (a fatal test failure when it cannot be created).
void Spit(const std::string& path, const std::string& data);

// The exit status in a wait status, -1 when the process did not exit normally.
int ExitStatus(int wait_status);

// Runs a shell command line; its exit status as ExitStatus gives it.
int RunShell(const std::string& command);

// True when the shell finds `name` on PATH.
bool HaveProgram(const char* name);

// Runs a shell command line with its stderr in DIR/err and its stdout in
// `stdout_to` (e.g. /dev/full) when given, else in DIR/out; both are read back.
Result RunCaptured(const std::string& dir, const std::string& command, const std::string& stdout_to = "");

// Runs the tool with `args` as shell words, `input` on its stdin (through DIR/in).
Result RunToolShell(const std::string& dir, const std::string& args, const std::string& input = "");

// Runs the tool with `args` exactly as given (no shell), stdin read from
// `stdin_path`, stdout and stderr captured through DIR/out and DIR/err.
Result RunTool(const std::string& dir, const std::vector<std::string>& args, const std::string& stdin_path);

}  // namespace vxtest
