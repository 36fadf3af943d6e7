// Scratch directories for tests: made fresh under /tmp with mkdtemp, removed with
// everything below them when the test is done.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vxtest {

// A fresh directory "/tmp/<prefix>XXXXXX" (the prefix carries its own separator);
// "" when it cannot be made.
std::string MakeScratchDir(const std::string& prefix);

// Removes a directory and everything below it; true on success.
bool RemoveTree(const std::string& dir);

// A fixture with its own scratch directory dir_, made in SetUp and removed
// (checked) in TearDown. Derived fixtures call ScratchDirTest::SetUp() first.
class ScratchDirTest : public ::testing::Test {
 protected:
  explicit ScratchDirTest(const char* prefix) : prefix_(prefix) {}
  void SetUp() override { ASSERT_FALSE((dir_ = MakeScratchDir(prefix_)).empty()); }
  void TearDown() override { ASSERT_TRUE(RemoveTree(dir_)); }

  std::string dir_;

 private:
  const char* prefix_;
};

// A scratch directory held for a scope: aborts when it cannot be made, removed
// (unchecked) by the destructor.
class TempDir {
 public:
  explicit TempDir(const char* prefix);
  ~TempDir() { RemoveTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A TempDir that is also the working directory for its scope (the previous one
// is restored by the destructor; either change of directory failing aborts).
class InTempDir {
 public:
  explicit InTempDir(const char* prefix);
  ~InTempDir();
  InTempDir(const InTempDir&) = delete;
  InTempDir& operator=(const InTempDir&) = delete;

  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }

 private:
  std::string old_;
  TempDir dir_;
};

}  // namespace vxtest
