/*
 * Makes scratch directories with mkdtemp, removes them through the shell's rm, and builds scope
 * guards on the two that hold a directory or work inside it.
 */
#include "scratch_dir.hpp"

#include <unistd.h>

#include <cstdlib>

#include "tool_run.hpp"

namespace vxtest {

std::string MakeScratchDir(const std::string& prefix) {
  std::string tmpl = "/tmp/" + prefix + "XXXXXX";
  return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

bool RemoveTree(const std::string& dir) { return !dir.empty() && RunShell("rm -rf '" + dir + "'") == 0; }

TempDir::TempDir(const char* prefix) : path_(MakeScratchDir(prefix)) {
  if (path_.empty()) abort();
}

namespace {
std::string WorkingDirectory() {
  char buf[4096];
  if (getcwd(buf, sizeof buf) == nullptr) abort();
  return buf;
}
}  // namespace

InTempDir::InTempDir(const char* prefix) : old_(WorkingDirectory()), dir_(prefix) {
  if (chdir(dir_.path().c_str()) != 0) abort();
}

// Leaves the directory first: dir_ is destroyed after this body, so its removal runs from the old
// working directory.
InTempDir::~InTempDir() {
  if (chdir(old_.c_str()) != 0) abort();
}

}  // namespace vxtest
