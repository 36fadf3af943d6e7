/*
 * Runs programs for tests by way of files in a caller's directory: output and errors are
 * redirected there and read back whole once the program has ended. Command lines go through
 * system, while RunTool forks and executes the tool itself, so its arguments meet no shell. Both
 * ways turn the wait status into a plain number with ExitStatus.
 */
#include "tool_run.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace vxtest {

std::string Slurp(const std::string& path) {
  std::string s;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return s;
  char b[65536];
  for (size_t n; (n = fread(b, 1, sizeof b, f)) > 0;) s.append(b, n);
  fclose(f);
  return s;
}

void Spit(const std::string& path, const std::string& data) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
}

int ExitStatus(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

int RunShell(const std::string& command) { return ExitStatus(system(command.c_str())); }

bool HaveProgram(const char* name) {
  return system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

Result RunCaptured(const std::string& dir, const std::string& command, const std::string& stdout_to) {
  const int status = RunShell(command + " >" + (stdout_to.empty() ? dir + "/out" : stdout_to) + " 2>" + dir + "/err");
  return {status, Slurp(dir + "/out"), Slurp(dir + "/err")};
}

Result RunToolShell(const std::string& dir, const std::string& args, const std::string& input) {
  Spit(dir + "/in", input);
  return RunCaptured(dir, std::string(VXBASE_TOOL_PATH) + " " + args + " <" + dir + "/in");
}

Result RunTool(const std::string& dir, const std::vector<std::string>& args, const std::string& stdin_path) {
  const pid_t pid = fork();
  if (pid == 0) {
    // From here to the last _exit only the child runs. _exit leaves out the exit handlers and
    // unflushed buffers copied from the test process, and 127 is also the shell's status for a
    // command not found.
    if (!freopen(stdin_path.c_str(), "rb", stdin) || !freopen((dir + "/out").c_str(), "wb", stdout) ||
        !freopen((dir + "/err").c_str(), "wb", stderr))
      _exit(127);
    // The array only borrows the strings in args; execv needs the null pointer as its end mark.
    std::vector<char*> argv{const_cast<char*>(VXBASE_TOOL_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VXBASE_TOOL_PATH, argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return {-1, "", ""};
  return {ExitStatus(status), Slurp(dir + "/out"), Slurp(dir + "/err")};
}

}  // namespace vxtest
