// File names, file and directory operations, and file search.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_failure.hpp"
#include "utl_error.h"
#include "utl_file.h"
#include "utl_mem.h"
#include "utl_posix.h"

namespace {

// Copies the text before freeing it, so a test can compare a returned string in one expression.
// Null becomes "(null)" because building a std::string from a null pointer is undefined; a failed
// call then shows up as a mismatch.
std::string Take(char* s) {
  std::string r = s ? s : "(null)";
  UTL_DMEM_FREE(s, "test", __LINE__);
  return r;
}

// With no entry pending this gives an empty string, which keeps the null pointer out of the
// std::string constructor.
std::string Code() { return UTL_ERROR_EXCEPTION_CODE() ? UTL_ERROR_EXCEPTION_CODE() : ""; }

// Replaces an existing file. The stream is closed on return, so the bytes are on disk before the
// function under test looks at them.
void Write(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

// A file that cannot be opened reads as an empty string, so emptiness here does not show that the
// file exists; use Exists for that.
std::string Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Frees the names up to the closing null and then the array itself. A null array skips the loop.
void FreeArray(char** names) {
  for (int i = 0; names && names[i]; ++i) UTL_DMEM_FREE(names[i], "test", __LINE__);
  UTL_DMEM_FREE(names, "test", __LINE__);
}

// access follows links, so a link whose target is gone counts as absent.
bool Exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

// Directory order is not defined, so names are sorted before being compared. The strings are
// copies and outlive the list.
std::vector<std::string> Sorted(char** names, int n) {
  std::vector<std::string> v(names, names + n);
  std::sort(v.begin(), v.end());
  return v;
}

// Each test runs in a fresh directory that is also the working directory.
class FileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so the template has to be a writable array and
    // not a literal.
    char tmpl[] = "/tmp/utl_file_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    // The path is asked for again because getcwd resolves links: where /tmp is a link, cwd_
    // differs from dir_. Results built from the working directory are compared with cwd_.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    cwd_ = cwd;
  }
  void TearDown() override {
    // The process leaves the directory before deleting it. If that fails, nothing is removed.
    if (chdir("/") == 0) {
      std::string cmd = "rm -rf '" + dir_ + "'";
      EXPECT_EQ(system(cmd.c_str()), 0);
    }
  }
  std::string dir_, cwd_;
};

// ================================================================ names

TEST(FileNames, ParseComponents) {
  // The code selects the part: 3 is the directory with its slash, 4 the name, 5 the extension with
  // its dot. Codes 1, 2 and 6 are accepted and give an empty string.
  struct Case {
    const char* spec;
    unsigned code;
    const char* part;
  };
  // The last slash ends the directory and the last dot after it starts the extension. So
  // "a.tar.gz" splits into "a.tar" and ".gz", the dot in "a.b/c" is ignored, and ".profile" is all
  // extension with an empty name.
  const Case cases[] = {
      {"dir/sub/file.txt", 3, "dir/sub/"}, {"dir/sub/file.txt", 4, "file"}, {"dir/sub/file.txt", 5, ".txt"},
      {"dir/sub/file.txt", 1, ""},         {"dir/sub/file.txt", 2, ""},     {"dir/sub/file.txt", 6, ""},
      {"/abc", 4, "abc"},                  {"abc", 3, ""},                  {"a.b/c", 5, ""},
      {"a.b/c", 4, "c"},                   {".profile", 4, ""},             {".profile", 5, ".profile"},
      {"dir/.cshrc", 4, ""},               {"dir/.cshrc", 5, ".cshrc"},     {"x.", 5, "."},
      {"x.", 4, "x"},                      {"a.tar.gz", 4, "a.tar"},        {"a.tar.gz", 5, ".gz"},
      {"a\\b.c", 4, "a\\b"},               {"D:/x/y.z", 3, "D:/x/"},
  };
  for (const Case& c : cases) EXPECT_EQ(Take(UTL_FILE_PARSE(c.spec, c.code)), c.part) << c.spec << " " << c.code;
  // An empty or null spec gives null without an entry, while an unknown code such as 7 gives null
  // and sets one. A null result alone does not tell the two apart.
  EXPECT_EQ(UTL_FILE_PARSE("", 3), nullptr);
  EXPECT_EQ(UTL_FILE_PARSE(nullptr, 3), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  EXPECT_EQ(UTL_FILE_PARSE("a/b", 7), nullptr);
  std::vector<std::string> traces = vxtest::TakeTraceback();
  ASSERT_FALSE(traces.empty());
  // Traces run from the innermost routine outwards, so the last one is the routine the test
  // called.
  EXPECT_EQ(traces.back(), "UTL_FILE_PARSE");
}

TEST_F(FileTest, ExpandAndExtensions) {
  // An extension that is already there wins over the one being added.
  EXPECT_EQ(Take(UTL_FILE_ADD_EXT("d/f.dat", "txt")), "d/f.dat");
  EXPECT_EQ(Take(UTL_FILE_REPLACE_EXT("d/f.dat", "txt")), "d/f.txt");
  EXPECT_EQ(Take(UTL_FILE_REPLACE_EXT("d/f.dat", ".txt")), "d/f.txt");
  // A spec without a directory is completed with the working directory; "d/f.dat" has one and
  // stays relative.
  EXPECT_EQ(Take(UTL_FILE_ADD_EXT("f", ".txt")), cwd_ + "/f.txt");
  EXPECT_EQ(Take(UTL_FILE_REPLACE_EXT("d/f", "tar.gz")), "d/.tar.gz");  // "tar" is taken as a name
  EXPECT_EQ(Take(UTL_FILE_EXPAND(nullptr, nullptr)), cwd_ + "/");
  // Parts missing from the first spec come from the second: "x" keeps its name and takes "/lib/"
  // and ".bak". In the next line ".c" counts as an extension, so the name "d" is taken over as
  // well.
  EXPECT_EQ(Take(UTL_FILE_EXPAND("x", "/lib/d.bak")), "/lib/x.bak");
  EXPECT_EQ(Take(UTL_FILE_EXPAND(".c", "/lib/d.bak")), "/lib/d.c");
  // Only the extension is dropped. The directory stays, and "c" is not completed with the working
  // directory.
  EXPECT_EQ(Take(UTL_FILE_BASENAME("a/b/c.d")), "a/b/c");
  EXPECT_EQ(Take(UTL_FILE_BASENAME("c")), "c");
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(FileNames, ComposeSpec) {
  setenv("VX_TEST_DATA", "D:/data", 1);
  EXPECT_EQ(Take(UTL_FILE_COMPOSE_SPEC("", "f", "txt")), "f.txt");
  // The first argument is tried as a variable name and otherwise used as the directory itself, as
  // "dir" is below.
  EXPECT_EQ(Take(UTL_FILE_COMPOSE_SPEC("VX_TEST_DATA", "f", "txt")), "D:/data/f.txt");
  // A slash is put after a non-empty directory even if it already ends in one, hence the double
  // slash. The dot, by contrast, is added only when missing.
  EXPECT_EQ(Take(UTL_FILE_COMPOSE_SPEC("a/", "f", ".txt")), "a//f.txt");
  EXPECT_EQ(Take(UTL_FILE_COMPOSE_SPEC(nullptr, nullptr, nullptr)), "");
  EXPECT_EQ(Take(UTL_FILE_COMPOSE_SPEC("dir", "f", nullptr)), "dir/f");
}

TEST(FileNames, EnvironmentExpansion) {
  setenv("HOME", "D:/u", 1);
  setenv("VXA", "/a", 1);
  setenv("VXB", "/b", 1);
  unsetenv("VX_NOT_SET");
  // Null without an entry means there was nothing to expand, so the caller has to go on with the
  // name it passed.
  EXPECT_EQ(UTL_FILE_FEXPAND("plain/name"), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  EXPECT_EQ(Take(UTL_FILE_FEXPAND("$HOME/x")), "D:/u/x");
  // The part before the colon is looked up in upper case, so "home:" finds HOME, and a slash joins
  // it to the rest.
  EXPECT_EQ(Take(UTL_FILE_FEXPAND("home:x")), "D:/u/x");
  EXPECT_EQ(Take(UTL_FILE_FEXPAND("$HOME")), "D:/u");
  // Adjacent variables are expanded one after the other: "/a" and "/b" give "/a/b", and the rest
  // follows.
  EXPECT_EQ(Take(UTL_FILE_FEXPAND("$VXA$VXB/x/y")), "/a/b/x/y");
  // An unset variable and an empty variable name are treated like a plain name: null, and no
  // entry.
  EXPECT_EQ(UTL_FILE_FEXPAND("$VX_NOT_SET/x"), nullptr);
  EXPECT_EQ(UTL_FILE_FEXPAND("$/x"), nullptr);
  EXPECT_EQ(UTL_FILE_FEXPAND("vx_not_set:x"), nullptr);
  EXPECT_EQ(UTL_FILE_FEXPAND(":x"), nullptr);
  EXPECT_EQ(Take(UTL_FILE_FEXPAND_SPEC("home:a/b")), "D:/u/a/b");
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

// An entry the caller left pending is the caller's: expansion neither clears it,
// nor adds to it, nor fails because of it.
TEST(FileNames, PendingEntrySurvivesExpansion) {
  setenv("HOME", "D:/u", 1);
  // The lookup of "d:" goes to the variable D, so D must be unset for the drive letter cases to
  // mean anything.
  unsetenv("D");
  const std::vector<std::string> pending_traces = {"TEST"};
  UTL_ERROR_SET("UTL", "TEST", "WARNING", "PENDING", "TEST");
  EXPECT_EQ(Take(UTL_FILE_FEXPAND("home:x")), "D:/u/x");
  EXPECT_EQ(Take(UTL_FILE_FEXPAND_SPEC("home:x")), "D:/u/x");
  EXPECT_EQ(Take(UTL_FILE_FEXPAND("$HOME/x")), "D:/u/x");
  // A drive letter that names no variable is left to the caller, as without an entry.
  EXPECT_EQ(UTL_FILE_FEXPAND("d:x"), nullptr);
  EXPECT_EQ(UTL_FILE_FEXPAND_SPEC("D:/data/x"), nullptr);
  EXPECT_EQ(UTL_FILE_FEXPAND("plain/name"), nullptr);
  EXPECT_EQ(Code(), "PENDING");
  // Taking the traceback also clears the entry, which the next line checks. The single trace shows
  // that the expansions appended nothing.
  EXPECT_EQ(vxtest::TakeTraceback(), pending_traces);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

// The expansion's own failure is still reported, pending entry or not.
TEST(FileNames, ExpansionFailureOverAPendingEntry) {
  // The debug heap numbers the allocations, which is what lets the test pick the one that fails.
  vxtest::EnableDebugHeap();
  setenv("HOME", "/h", 1);
  UTL_ERROR_SET("UTL", "TEST", "WARNING", "PENDING", "TEST");
  // The next number belongs to the copy of the prefix "home", and the one after it to the joined
  // "/h/x".
  vxtest::FailSequence(UTL_DMEM_NEXT_NUM() + 1);  // the join, after the prefix copy
  EXPECT_EQ(UTL_FILE_FEXPAND("home:x"), nullptr);
  EXPECT_EQ(Code(), "NO_MEMORY");
  EXPECT_EQ(vxtest::TakeTraceback(),
            (std::vector<std::string>{"UTL_MEM_ALLOC", "UTL_FILE_FEXPAND_SPEC (30)", "UTL_FILE_FEXPAND"}));
  // The prefix copy was already made when the join failed, so zero bytes here shows that the
  // failure path freed it.
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}

TEST(FileNames, DirspecsAbsolutePathsAndSynonyms) {
  // A slash is added only where the directory does not end in one: "a" and "a/" both give "a/b",
  // and the two slashes of "a//" are kept.
  EXPECT_EQ(Take(UTL_FILE_ADD_DIR_TO_DIRSPEC("a/", "b")), "a/b");
  EXPECT_EQ(Take(UTL_FILE_ADD_DIR_TO_DIRSPEC("a", "b")), "a/b");
  EXPECT_EQ(Take(UTL_FILE_ADD_DIR_TO_DIRSPEC("a//", "b")), "a//b");
  // An empty directory still gets its slash, so the result lies in the root and not in the working
  // directory.
  EXPECT_EQ(Take(UTL_FILE_ADD_FILE_TO_DIRSPEC("", "f")), "/f");
  EXPECT_EQ(Take(UTL_FILE_ADD_FILE_TO_DIRSPEC("/", "f")), "/f");
  EXPECT_EQ(UTL_FILE_ADD_DIR_TO_DIRSPEC(nullptr, "b"), nullptr);
  EXPECT_EQ(UTL_FILE_ADD_FILE_TO_DIRSPEC("a", nullptr), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  // Trailing slashes are skipped before the last component is taken; a spec of nothing but slashes
  // leaves an empty string.
  for (const char* d : {"a/b/c/", "a/b/c", "c", "/c//"}) EXPECT_EQ(Take(UTL_FILE_GET_DIR_FROM_DIRSPEC(d)), "c") << d;
  EXPECT_EQ(Take(UTL_FILE_GET_DIR_FROM_DIRSPEC("")), "");
  EXPECT_EQ(Take(UTL_FILE_GET_DIR_FROM_DIRSPEC("///")), "");

  // A drive letter counts as absolute on this platform too.
  EXPECT_EQ(UTL_FILE_IS_ABSOLUTE_PATH("D:/x"), 1);
  EXPECT_EQ(UTL_FILE_IS_ABSOLUTE_PATH("/usr/x"), 1);
  EXPECT_EQ(UTL_FILE_IS_ABSOLUTE_PATH("usr/x"), 0);
  EXPECT_EQ(UTL_FILE_IS_ABSOLUTE_PATH(""), 0);
  EXPECT_EQ(UTL_FILE_IS_ABSOLUTE_PATH(nullptr), 0);

  // The return value reports success and the answer goes into same. Starting from -1 shows that it
  // was really written.
  int same = -1;
  EXPECT_EQ(UTL_FILE_ARE_SYNONYMS("A/B", "a/b", &same), 1);
  EXPECT_EQ(same, 1);
  EXPECT_EQ(UTL_FILE_ARE_SYNONYMS("a/b", "a/c", &same), 1);
  EXPECT_EQ(same, 0);
  // Two null names compare without error but are not synonyms.
  EXPECT_EQ(UTL_FILE_ARE_SYNONYMS(nullptr, nullptr, &same), 1);
  EXPECT_EQ(same, 0);

  // An address that is not dereferenced, used as a marker: if it is still there after the call,
  // the output was left alone. That is what happens for a null input below.
  char* out = reinterpret_cast<char*>(1);
  EXPECT_EQ(UTL_FILE_DIRFORM("d/x", &out), 1);
  EXPECT_EQ(Take(out), "d/x");
  out = reinterpret_cast<char*>(1);
  EXPECT_EQ(UTL_FILE_DIRFILE(nullptr, &out), 0);
  EXPECT_EQ(out, reinterpret_cast<char*>(1));
  EXPECT_EQ(UTL_FILE_DIRFILE("d/y", &out), 1);
  EXPECT_EQ(Take(out), "d/y");
  setenv("VX_ENV_OWN", "v", 1);
  // The pointers themselves are compared: the result is the environment's own string, so it must
  // not be freed.
  EXPECT_EQ(UTL_FILE_GETENV("VX_ENV_OWN"), getenv("VX_ENV_OWN"));
}

TEST_F(FileTest, WorkingDirectoryAndAbsolutePaths) {
  EXPECT_EQ(Take(UTL_FILE_GETCWD()), cwd_);
  // There is no x in the fresh directory, so ".." is resolved on the text of the path and not by
  // visiting x.
  EXPECT_EQ(Take(UTL_FILE_GET_ABSOLUTE_PATH("x/../y/./z")), cwd_ + "/y/z");
  EXPECT_EQ(UTL_FILE_GET_ABSOLUTE_PATH(""), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(FileNames, AllocationFailuresAreTraced) {
  vxtest::EnableDebugHeap();
  char* r = nullptr;
  // Frees the result and resets r, so a second call cannot free the same pointer twice.
  auto keep = [&] { UTL_DMEM_FREE(r, "test", __LINE__); r = nullptr; };
  vxtest::ExpectAllocationFailures([&] { return (r = UTL_FILE_REPLACE_EXT("d/f.dat", "txt")) != nullptr; },
                                   {{"UTL_FILE_REPLACE_EXT"}, nullptr, keep});
  vxtest::ExpectAllocationFailures([&] { return (r = UTL_FILE_BASENAME("d/f.dat")) != nullptr; },
                                   {{}, nullptr, keep});
  vxtest::ExpectAllocationFailures([&] { return (r = UTL_FILE_ADD_DIR_TO_DIRSPEC("a/", "b")) != nullptr; },
                                   {{"UTL_FILE_ADD_DIR_TO_DIRSPEC"}, nullptr, keep});
  setenv("HOME", "/h", 1);
  vxtest::ExpectAllocationFailures([&] { return (r = UTL_FILE_FEXPAND("home:x")) != nullptr; },
                                   {{"UTL_FILE_FEXPAND"}, nullptr, keep});
}

// ================================================================ streams

TEST_F(FileTest, OpenReadWriteSeekClose) {
  EXPECT_EQ(UTL_FILE_FOPEN("missing.txt", "r"), nullptr);
  EXPECT_EQ(Code(), "FILE_OPEN_ERROR");
  EXPECT_STREQ(UTL_ERROR_GET_MESSAGE(), "File: missing.txt");
  EXPECT_STREQ(UTL_ERROR_GET_SEVERITY(), "WARNING");
  UTL_ERROR_CLEAR();

  FILE* f = UTL_FILE_FOPEN("new.bin", "w+");
  ASSERT_NE(f, nullptr);
  const int32_t words[3] = {1, 2, 3};
  // The result is 1 for success, not the number of items written. The reads below follow the same
  // rule.
  EXPECT_EQ(UTL_FILE_FWRITE(words, sizeof words[0], 3, f), 1);
  EXPECT_EQ(UTL_FILE_FTELL(f), 12);
  // C requires a seek between writing and reading the same stream. Offset 4 skips the first word,
  // so the two words read are 2 and 3, and back[1] is 3.
  EXPECT_EQ(UTL_FILE_FSEEK(f, 4, SEEK_SET), 1);
  int32_t back[10];
  EXPECT_EQ(UTL_FILE_FREAD(back, sizeof back[0], 2, f), 1);
  EXPECT_EQ(back[1], 3);
  // The position is now 12, the end of the file, so not one of the ten words can be read.
  EXPECT_EQ(UTL_FILE_FREAD(back, sizeof back[0], 10, f), 0);
  EXPECT_EQ(Code(), "END_OF_FILE");
  std::vector<std::string> traces = vxtest::TakeTraceback();
  ASSERT_FALSE(traces.empty());
  EXPECT_EQ(traces.front(), "UTL_FILE_READ");
  // A negative offset from the start is invalid. A failed seek is FATAL, whereas the failed open
  // above is only a WARNING.
  EXPECT_EQ(UTL_FILE_FSEEK(f, -100, SEEK_SET), 0);
  EXPECT_EQ(Code(), "FILE_SEEK_ERROR");
  EXPECT_STREQ(UTL_ERROR_GET_SEVERITY(), "FATAL");
  UTL_ERROR_CLEAR();
  EXPECT_EQ(UTL_FILE_FCLOSE(f), 1);
  EXPECT_EQ(UTL_FILE_FCLOSE(nullptr), 0);
  EXPECT_EQ(Code(), "FILE_CLOSE_ERROR");
  UTL_ERROR_CLEAR();

  setenv("HOME", dir_.c_str(), 1);
  Write("x.dat", "home");
  f = UTL_FILE_FOPEN("home:x.dat", "r");
  ASSERT_NE(f, nullptr);
  // Zero-filled, so the four bytes read are followed by a terminator.
  char text[8] = {};
  EXPECT_EQ(fread(text, 1, 4, f), 4u);
  EXPECT_STREQ(text, "home");
  UTL_FILE_FCLOSE(f);

  EXPECT_EQ(UTL_FILE_OPEN_FORTRAN("missing"), nullptr);
  EXPECT_EQ(Code(), "FILE_OPEN_ERROR");
  UTL_ERROR_CLEAR();
  f = UTL_FILE_OPEN_FORTRAN("x.dat");
  ASSERT_NE(f, nullptr);
  fclose(f);

  // The descriptor calls follow the system convention, with -1 for failure and 0 for a good close.
  // The stream calls above return 1 for success and 0 for failure.
  EXPECT_EQ(UTL_FILE_OPEN("", O_RDONLY, 0), -1);
  EXPECT_EQ(Code(), "FILE_OPEN_ERROR");
  UTL_ERROR_CLEAR();
  int fd = UTL_FILE_OPEN("made", O_CREAT | O_WRONLY, 0640);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  // The umask can only take bits away, so the test checks that no bit outside 0640 is set instead
  // of expecting 0640 exactly.
  EXPECT_EQ(st.st_mode & 0777 & ~0640, 0u);
  EXPECT_EQ(UTL_FILE_CLOSE(fd), 0);
  // The descriptor was closed just above and nothing has been opened since, so its number is still
  // unused and the close must fail.
  EXPECT_EQ(UTL_FILE_CLOSE(fd), -1);
  EXPECT_EQ(Code(), "FILE_CLOSE_ERROR");
  UTL_ERROR_CLEAR();
  // Created without a mode: the usual one for new files, never stray bits.
  mode_t old_mask = umask(022);
  fd = UTL_FILE_OPEN("made0", O_CREAT | O_WRONLY, 0);
  umask(old_mask);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fstat(fd, &st), 0);
  // 0666 without the umask's 022 is 0644. The mask 07777 also covers the setuid, setgid and sticky
  // bits, where stray bits would show up.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(UTL_FILE_CLOSE(fd), 0);
}

// ================================================================ files and directories

TEST_F(FileTest, RenameReplacesAndAFailedRenameKeepsBothFiles) {
  Write("a", "new");
  Write("b", "old");
  EXPECT_EQ(UTL_FILE_RENAME("a", "b"), 1);
  EXPECT_FALSE(Exists("a"));
  EXPECT_EQ(Read("b"), "new");

  // The failure is reported twice, as text on standard output and as an entry, so the output is
  // captured first.
  testing::internal::CaptureStdout();
  EXPECT_EQ(UTL_FILE_RENAME("missing", "b"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error renaming missing to b\n   rename errno: 2\n");
  EXPECT_EQ(Code(), "FILE_RENAME_ERROR");
  EXPECT_EQ(Read("b"), "new");  // the target is not given up for a rename that fails
  UTL_ERROR_CLEAR();

  // A directory in the way, empty or not, is not deleted: the rename fails and
  // leaves both where they were.
  mkdir("empty", 0755);
  mkdir("full", 0755);
  Write("full/f", "");
  for (const char* dir : {"empty", "full"}) {
    SCOPED_TRACE(dir);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(UTL_FILE_RENAME("b", dir), 0);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    // EISDIR is what Linux reports for unlink on a directory, so this expected text is tied to
    // that platform.
    EXPECT_EQ(out, "Error deleting " + std::string(dir) + "\n   unlink errno: " + std::to_string(EISDIR) +
                       "\n");
    EXPECT_EQ(err, "   UTL_FILE_RENAME, unlink: " + std::string(strerror(EISDIR)) + "\n");
    EXPECT_EQ(Code(), "FILE_RENAME_ERROR");
    EXPECT_STREQ(UTL_ERROR_GET_SEVERITY(), "WARNING");
    UTL_ERROR_CLEAR();
    EXPECT_EQ(Read("b"), "new");
    struct stat st;
    ASSERT_EQ(stat(dir, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
  }
  EXPECT_TRUE(Exists("full/f"));
}

TEST_F(FileTest, CopySizesAndKinds) {
  std::string bytes;
  // The step of 7 runs through all 256 byte values, zero and line ends included. 70000 bytes is
  // more than 64 KiB, so a copy buffer of up to that size has to be filled more than once.
  for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i * 7);
  Write("src.bin", bytes);
  EXPECT_EQ(UTL_FILE_COPY("src.bin", "dst.bin"), 1);
  EXPECT_EQ(Read("dst.bin"), bytes);
  // The second spelling names the same file, so comparing the two strings would not notice it.
  // Opening the target for writing would empty the source.
  EXPECT_EQ(UTL_FILE_COPY("src.bin", "./src.bin"), 1);  // onto itself: nothing lost
  EXPECT_EQ(Read("src.bin"), bytes);
  if (access("/dev/full", W_OK) == 0) {  // a write that fails only when flushed
    Write("small", "abc");
    EXPECT_EQ(UTL_FILE_COPY("small", "/dev/full"), 0);
    EXPECT_EQ(Code(), "FILE_WRITE_ERROR");
    EXPECT_TRUE(UTL_ERROR_IS_FATAL());
    UTL_ERROR_CLEAR();
  }
  EXPECT_EQ(UTL_FILE_COPY("missing", "x"), 0);
  EXPECT_EQ(Code(), "FILE_OPEN_ERROR");
  std::vector<std::string> traces = vxtest::TakeTraceback();
  EXPECT_EQ(traces.back(), "UTL_FILE_COPY");
  // The source is opened first, so a missing one leaves no empty target behind.
  EXPECT_FALSE(Exists("x"));

  EXPECT_EQ(UTL_FILE_GET_SIZE("src.bin"), 70000);
  Write("empty", "");
  EXPECT_EQ(UTL_FILE_IS_EMPTY("empty"), 1);
  EXPECT_EQ(UTL_FILE_IS_EMPTY("src.bin"), 0);
  UTL_ERROR_SET("UTL", "TEST", "WARNING", "PENDING", "TEST");
  // A result of 0 does not prove that the file has content: with an entry pending, even an empty
  // file gives 0.
  EXPECT_EQ(UTL_FILE_IS_EMPTY("empty"), 0);
  UTL_ERROR_CLEAR();
  // A size of 0 is also the failure value; only the entry tells a missing file from an empty one.
  EXPECT_EQ(UTL_FILE_GET_SIZE("missing"), 0);
  EXPECT_EQ(Code(), "NONEXI_FILE");
  EXPECT_STREQ(UTL_ERROR_GET_MESSAGE(), "Cannot access missing");
  UTL_ERROR_CLEAR();
  // The failure value is -1 seen as an unsigned 32-bit number.
  EXPECT_EQ(UTL_FILE_MODDATE("missing"), 0xFFFFFFFFu);
  struct stat st;
  ASSERT_EQ(stat("src.bin", &st), 0);
  EXPECT_EQ(UTL_FILE_MODDATE("src.bin"), static_cast<uint32_t>(st.st_mtime));
  EXPECT_EQ(UTL_FILE_IS_FILE("src.bin"), 1);
  EXPECT_EQ(UTL_FILE_IS_FILE("."), 0);
  // A directory gives 16 and not 1, so callers have to test for nonzero.
  EXPECT_EQ(UTL_FILE_ISDIR("."), 16);
  EXPECT_EQ(UTL_FILE_IS_DIR("."), 16);
  EXPECT_EQ(UTL_FILE_ISDIR("src.bin"), 0);
  EXPECT_EQ(UTL_FILE_DELETE("src.bin"), 1);
  // A file that is already gone gives 0 but leaves no entry, as the check below shows.
  EXPECT_EQ(UTL_FILE_DELETE("src.bin"), 0);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

// An entry left by some earlier call is not a failure of these operations.
TEST_F(FileTest, PendingEntryDoesNotFailCopiesOrRemoval) {
  Write("s", "bytes");
  mkdir("e", 0755);
  // Set before the calls, so an operation that took any pending entry for its own failure would
  // return 0 here.
  UTL_ERROR_SET("UTL", "TEST", "WARNING", "PENDING", "TEST");
  EXPECT_EQ(UTL_FILE_COPY("s", "t"), 1);
  EXPECT_EQ(Read("t"), "bytes");
  EXPECT_EQ(UTL_FILE_RMDIR_R("e"), 1);
  EXPECT_FALSE(Exists("e"));
  EXPECT_EQ(Code(), "PENDING");
  UTL_ERROR_CLEAR();
}

// Openers expand specs as they would with nothing pending, and leave the entry be.
TEST_F(FileTest, OpenersExpandOverAPendingEntry) {
  mkdir("h", 0755);
  Write("h/x.dat", "home");
  // HOME points at a subdirectory, so an expanded name and a literal one end up in different
  // places and can be told apart.
  setenv("HOME", (dir_ + "/h").c_str(), 1);
  unsetenv("D");
  UTL_ERROR_SET("UTL", "TEST", "WARNING", "PENDING", "TEST");
  FILE* f = UTL_FILE_FOPEN("home:x.dat", "r");
  ASSERT_NE(f, nullptr);
  char text[8] = {};
  EXPECT_EQ(fread(text, 1, 4, f), 4u);
  EXPECT_STREQ(text, "home");
  fclose(f);
  f = UTL_FILE_FOPEN("d:x", "w");  // a drive letter is used as it stands
  ASSERT_NE(f, nullptr);
  fclose(f);
  // No variable D exists, so "d:x" is an ordinary file name with a colon in the working directory.
  EXPECT_TRUE(Exists("d:x"));
  // Source and target are both expanded: the copy lands in h, and no file with the literal name
  // appears.
  EXPECT_EQ(UTL_FILE_COPY("home:x.dat", "home:y.dat"), 1);
  EXPECT_EQ(Read("h/y.dat"), "home");
  EXPECT_FALSE(Exists("home:y.dat"));
  EXPECT_EQ(Code(), "PENDING");
  EXPECT_EQ(vxtest::TakeTraceback(), std::vector<std::string>{"TEST"});
}

TEST_F(FileTest, DirectoryCreationRemovalAndRename) {
  EXPECT_EQ(UTL_FILE_MKDIR("d"), 1);
  EXPECT_EQ(UTL_FILE_MKDIR("d"), 0);
  EXPECT_EQ(Code(), "MKDIR_ERROR");
  EXPECT_STREQ(UTL_ERROR_GET_MESSAGE(), ": d");
  UTL_ERROR_CLEAR();
  Write("f", "");
  EXPECT_EQ(UTL_FILE_RMDIR("f"), 0);
  EXPECT_EQ(Code(), "RMDIR_ERROR");
  EXPECT_STREQ(UTL_ERROR_GET_MESSAGE(), ": f");
  UTL_ERROR_CLEAR();
  // The source is a plain file, which the directory rename refuses even though the target is free.
  EXPECT_EQ(UTL_FILE_RENAME_DIR("f", "g"), 0);
  EXPECT_EQ(Code(), "FILE_RENAME_ERROR");
  UTL_ERROR_CLEAR();
  EXPECT_EQ(UTL_FILE_RENAME_DIR("d", "e"), 1);
  EXPECT_EQ(UTL_FILE_RMDIR("e"), 1);
  EXPECT_FALSE(Exists("e"));
}

TEST_F(FileTest, RemoveTreeNeverFollowsLinks) {
  mkdir("keep", 0755);
  Write("keep/precious", "x");
  mkdir("t", 0755);
  mkdir("t/a", 0755);
  mkdir("t/a/b", 0755);
  Write("t/f1", "1");
  Write("t/a/f2", "2");
  Write("t/a/b/f3", "3");
  // The target is absolute because a relative one would be resolved from t/a, where the link
  // lives. The directory it points to lies outside the tree being removed.
  ASSERT_EQ(symlink((dir_ + "/keep").c_str(), "t/a/link"), 0);
  EXPECT_EQ(UTL_FILE_RMDIR_R("t"), 1);
  EXPECT_FALSE(Exists("t"));
  EXPECT_EQ(Read("keep/precious"), "x");
  EXPECT_EQ(UTL_FILE_RMDIR_R("nothing"), 0);
  EXPECT_EQ(Code(), "RMDIR_ERROR");
  std::vector<std::string> traces = vxtest::TakeTraceback();
  EXPECT_EQ(traces.back(), "UTL_FILE_RMDIR_R");
  UTL_ERROR_CLEAR();

  // Named directly, a link to a directory is not entered either: neither removing
  // it as a tree nor copying a tree onto it empties the directory it points at.
  ASSERT_EQ(symlink((dir_ + "/keep").c_str(), "ln"), 0);
  EXPECT_EQ(UTL_FILE_RMDIR_R("ln"), 0);
  EXPECT_EQ(Code(), "RMDIR_ERROR");
  EXPECT_STREQ(UTL_ERROR_GET_MESSAGE(), ": ln");
  UTL_ERROR_CLEAR();
  mkdir("src", 0755);
  // The target is cleared before copying, so the link has to be refused before anything is
  // deleted.
  EXPECT_EQ(UTL_FILE_COPY_DIR("src", "ln"), 0);
  UTL_ERROR_CLEAR();
  EXPECT_EQ(Read("keep/precious"), "x");
  // Exists follows the link, so this shows that both the link and its directory are still there.
  EXPECT_TRUE(Exists("ln"));
}

TEST_F(FileTest, CopyTreeReplacesTargetAndTakesNamesLiterally) {
  mkdir("src", 0755);
  mkdir("src/sub", 0755);
  Write("src/a", "A");
  Write("src/sub/b", "B");
  Write("src/home:c", "C");  // a name, not a spec: never redirected below $HOME
  setenv("HOME", "/nonexistent_home", 1);
  mkdir("dst", 0755);
  Write("dst/stale", "old");
  EXPECT_EQ(UTL_FILE_COPY_DIR("src", "dst"), 1);
  // The target is replaced, not merged: what was in it before is gone.
  EXPECT_FALSE(Exists("dst/stale"));
  EXPECT_EQ(Read("dst/a"), "A");
  EXPECT_EQ(Read("dst/sub/b"), "B");
  EXPECT_EQ(Read("dst/home:c"), "C");
  EXPECT_EQ(Read("src/a"), "A");

  EXPECT_EQ(UTL_FILE_COPY_DIR("src", "src"), 0);  // would remove the source
  EXPECT_EQ(Read("src/a"), "A");
  UTL_ERROR_CLEAR();
  // A target inside the source would keep growing the tree being copied, so it is refused before
  // any directory is made.
  EXPECT_EQ(UTL_FILE_COPY_DIR("src", "src/sub/inner"), 0);
  EXPECT_FALSE(Exists("src/sub/inner"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(UTL_FILE_COPY_DIR("src/a", "x"), 0);
  std::vector<std::string> traces = vxtest::TakeTraceback();
  EXPECT_EQ(traces.back(), "UTL_FILE_COPY_DIR");
}

// A source that cannot be listed is a failed copy, never an empty one reported as done.
TEST_F(FileTest, CopyTreeFailsWhenTheSourceCannotBeListed) {
  mkdir("src", 0755);
  Write("src/a", "A");
  Write("src/b", "B");
  vxtest::EnableDebugHeap();
  bool done = false;
  // Each pass repeats the copy with the k-th allocation failing, until k lies beyond the last one
  // the copy makes and it succeeds. The limit of 200 only stops a loop that would not end.
  for (unsigned k = 1; k < 200 && !done; ++k) {
    // With k at 1 the very next allocation fails, with k at 2 the one after it.
    vxtest::FailSequence(UTL_DMEM_NEXT_NUM() + k - 1);
    int ok = UTL_FILE_COPY_DIR("src", "dst");
    // Disarmed before the checks, so that their own calls cannot hit the failure.
    vxtest::FailSequence(0);
    SCOPED_TRACE("allocation " + std::to_string(k) + " failing");
    // A reported success has to be complete: both files there and no entry left behind.
    if (ok) {
      EXPECT_EQ(Read("dst/a"), "A");
      EXPECT_EQ(Read("dst/b"), "B");
      EXPECT_FALSE(UTL_ERROR_IS_SET());
      done = true;
    } else {
      EXPECT_TRUE(UTL_ERROR_IS("NO_MEMORY"));
      std::vector<std::string> traces = vxtest::TakeTraceback();
      ASSERT_FALSE(traces.empty());
      EXPECT_EQ(traces.back(), "UTL_FILE_COPY_DIR");
      UTL_ERROR_CLEAR();
      // A failed pass may leave part of the copy; removing it gives the next pass the same
      // starting point.
      EXPECT_EQ(system("rm -rf dst"), 0);
    }
  }
  EXPECT_TRUE(done);
}

TEST_F(FileTest, DatabaseDirectories) {
  mkdir("x.tdb", 0755);
  // The directory x.tdb alone is not enough; it has to contain dictnary.dat. Below, a directory
  // under the plain name counts when it holds dictnary.
  EXPECT_EQ(UTL_FILE_IS_DATABASE("x"), 0);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  Write("x.tdb/dictnary.dat", "");
  EXPECT_EQ(UTL_FILE_IS_DATABASE("x"), 1);
  mkdir("y", 0755);
  Write("y/dictnary", "");
  EXPECT_EQ(UTL_FILE_IS_DATABASE("y"), 1);
  EXPECT_EQ(UTL_FILE_IS_DATABASE("y/dictnary"), 0);
  EXPECT_EQ(UTL_FILE_IS_DATABASE("none"), 0);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST_F(FileTest, TemporaryNamesAndFiles) {
  mkdir("tmp", 0755);
  setenv("VX_TMPDIR", (dir_ + "/tmp").c_str(), 1);
  // A spec that is only an extension leaves the name to be made up, here "tmp" plus a unique part
  // in the directory from VX_TMPDIR.
  std::string name = Take(UTL_FILE_TEMP_NAME(".dat"));
  EXPECT_EQ(name.rfind(dir_ + "/tmp/tmp", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 4), ".dat");
  // Only a name is returned; no file is created to reserve it.
  EXPECT_FALSE(Exists(name));
  std::string kept = Take(UTL_FILE_TEMP_NAME("here/fixed"));
  // A spec with its own directory is kept as it is and not moved to the temporary directory.
  EXPECT_EQ(kept, "here/fixed");
  std::string unique = Take(UTL_FILE_UNIQUE_NAME("u.x"));
  // A given name is used unchanged but placed in the temporary directory; without one, a name
  // starting with "tmp" is made up.
  EXPECT_EQ(unique, dir_ + "/tmp/u.x");
  std::string unique2 = Take(UTL_FILE_UNIQUE_NAME(nullptr));
  EXPECT_EQ(unique2.rfind(dir_ + "/tmp/tmp", 0), 0u);

  char* plain = UTL_FILE_TEMP_FILE_NAME(nullptr, "pf");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(std::string(plain).rfind(dir_ + "/tmp/pf", 0), 0u);
  // This name comes from the C heap, so it is released with free and not with UTL_DMEM_FREE like
  // the names above.
  free(plain);

  // With no umask in force, the 0600 below can only come from the function itself.
  umask(0);
  FILE* f = UTL_FILE_TEMPFILE(nullptr, "tf");
  ASSERT_NE(f, nullptr);
  struct stat st;
  ASSERT_EQ(fstat(fileno(f), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fputs("scratch", f);
  rewind(f);
  char back[8] = {};
  EXPECT_EQ(fread(back, 1, 7, f), 7u);
  EXPECT_STREQ(back, "scratch");
  fclose(f);
  int count = 0;
  char** names = UTL_FILE_FIND_FILES("tmp", "^tf", &count);
  EXPECT_EQ(count, 1);  // the file stays after closing
  ASSERT_NE(names, nullptr);

  testing::internal::CaptureStderr();
  EXPECT_EQ(UTL_FILE_TEMPFILE("/no/such/dir", nullptr), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("UTL_FILE_TMPFILE: Error opening /no/such/dir/tmp", 0), 0u);
}

// ================================================================ search

TEST_F(FileTest, FindTriesCandidatesInOrder) {
  mkdir("data", 0755);
  Write("data/x.pdb", "");
  // The null ends the list of directories; without it the call would read past its arguments.
  EXPECT_EQ(Take(UTL_FILE_FIND("x", "pdb", "data", nullptr)), "data/x.pdb");
  // Directories are tried in the order given. A dot on the extension or a slash on the directory
  // is accepted but not needed.
  EXPECT_EQ(Take(UTL_FILE_FIND("x", ".pdb", "nowhere", "data/", nullptr)), "data/x.pdb");
  Write("data/x", "");
  EXPECT_EQ(Take(UTL_FILE_FIND("x", "pdb", "data", nullptr)), "data/x");  // the bare name first
  Write("x.pdb.bak", "");
  // The extension is also tried behind a name that already has one, and the empty directory stands
  // for the current one.
  EXPECT_EQ(Take(UTL_FILE_FIND("x.pdb", "bak", "", nullptr)), "x.pdb.bak");
  setenv("VX_LIB", (dir_ + "/data/").c_str(), 1);
  // A directory that names an environment variable is replaced by its value, which then begins the
  // result.
  EXPECT_EQ(Take(UTL_FILE_FIND("x.pdb", nullptr, "VX_LIB", nullptr)), dir_ + "/data/x.pdb");
  EXPECT_FALSE(UTL_ERROR_IS_SET());

  EXPECT_EQ(UTL_FILE_FIND("x", "pdb", nullptr), nullptr);
  EXPECT_EQ(Code(), "NONEXI_FILE");
  // Name and extension are joined as they were passed, without a dot. "y.txt" below has its own
  // extension, so "pdb" is left out of its message.
  EXPECT_STREQ(UTL_ERROR_GET_MESSAGE(), "File: xpdb");
  UTL_ERROR_CLEAR();
  EXPECT_EQ(UTL_FILE_FIND("y.txt", "pdb", "data", nullptr), nullptr);
  EXPECT_STREQ(UTL_ERROR_GET_MESSAGE(), "File: y.txt");
  UTL_ERROR_CLEAR();
  // The same kind of search, but finding nothing sets no entry.
  EXPECT_EQ(UTL_FIND_FILE("y", "pdb", "data", "", nullptr), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  // A candidate longer than the search buffer is not tried, and nothing overflows.
  std::string long_dir(600, 'd');
  // The search goes on with the next directory, where the bare name comes before "x.pdb".
  EXPECT_EQ(Take(UTL_FIND_FILE("x", "pdb", long_dir.c_str(), "data", nullptr)), "data/x");
}

TEST_F(FileTest, PathSearchEntries) {
  mkdir("a", 0755);
  Write("a/f", "");
  Write("g", "");
  // Entries are separated by semicolons, and one that does not exist is passed over.
  EXPECT_STREQ(UTL_FILE_PATH_SEARCH("f", "zz;a"), "a/f");
  EXPECT_STREQ(UTL_FILE_PATH_SEARCH("g", "a;"), "g");  // an empty last entry: here
  EXPECT_STREQ(UTL_FILE_PATH_SEARCH("f", ";a"), "a/f");
  EXPECT_EQ(UTL_FILE_PATH_SEARCH("g", ";a"), nullptr);  // an empty first entry is the root
  EXPECT_EQ(UTL_FILE_PATH_SEARCH("f", ""), nullptr);
  EXPECT_EQ(UTL_FILE_PATH_SEARCH(nullptr, "a"), nullptr);
  std::string long_entry(1100, 'e');
  // An overlong entry is skipped too and does not end the search.
  EXPECT_STREQ(UTL_FILE_PATH_SEARCH("f", (long_entry + ";a").c_str()), "a/f");
}

TEST_F(FileTest, CommandLookupInPath) {
  mkdir("bin1", 0755);
  mkdir("bin2", 0755);
  Write("bin2/tool.bat", "");
  setenv("PATH", (dir_ + "/bin1:" + dir_ + "/bin2").c_str(), 1);
  char* where = nullptr;
  // "tool" is found as tool.bat, so the extension need not be given. The output receives only the
  // directory, not the full path.
  EXPECT_EQ(UTL_FILE_IS_CMD_IN_PATH("tool", &where), 1);
  EXPECT_EQ(Take(where), dir_ + "/bin2");
  EXPECT_EQ(UTL_FILE_IS_CMD_IN_PATH("tool", nullptr), 1);
  EXPECT_EQ(UTL_FILE_IS_CMD_IN_PATH("other", nullptr), 0);
  Write("here", "");
  // An empty entry between or after colons means the current directory, which is reported as ".".
  setenv("PATH", (dir_ + "/bin1::").c_str(), 1);
  EXPECT_EQ(UTL_FILE_IS_CMD_IN_PATH("here", &where), 1);
  EXPECT_EQ(Take(where), ".");
  // An entry too long for the 260-byte command buffer is passed over.
  setenv("PATH", (std::string(300, 'p') + ":" + dir_ + "/bin2").c_str(), 1);
  EXPECT_EQ(UTL_FILE_IS_CMD_IN_PATH("tool", nullptr), 1);
  unsetenv("PATH");
  EXPECT_EQ(UTL_FILE_IS_CMD_IN_PATH("tool", nullptr), 0);
}

TEST_F(FileTest, LongSpecsFailCleanly) {
  // Longer than the 255 characters Linux file systems commonly allow for one name, and longer than
  // the library's own path buffer.
  std::string spec(2000, 's');
  EXPECT_EQ(UTL_FILE_FOPEN(spec.c_str(), "r"), nullptr);
  EXPECT_EQ(Code(), "FILE_OPEN_ERROR");
  // Only the start is compared, which leaves open how much of the long name the message keeps.
  EXPECT_EQ(std::string(UTL_ERROR_GET_MESSAGE()).rfind("File: sss", 0), 0u);
  UTL_ERROR_CLEAR();
  EXPECT_EQ(UTL_FILE_FIND(spec.c_str(), "x", "", nullptr), nullptr);
  EXPECT_EQ(Code(), "NONEXI_FILE");
  UTL_ERROR_CLEAR();
  EXPECT_EQ(UTL_FILE_GET_SIZE(spec.c_str()), 0);
  EXPECT_EQ(Code(), "NONEXI_FILE");
  UTL_ERROR_CLEAR();
  EXPECT_EQ(UTL_FILE_GET_ABSOLUTE_PATH(spec.c_str()), nullptr);  // past the 260-byte path buffer
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST_F(FileTest, DirectoryListingsThroughFilters) {
  for (const char* n : {"a1", "a2", "b1", "a.dat", "b.txt", "c.dat.old"}) Write(n, "");
  int count = -1;
  char** names = nullptr;
  // A null directory means the current one. The filter is a regular expression, not a wildcard
  // pattern.
  EXPECT_EQ(UTL_FILE_DIRECTORY(nullptr, "^a", &count, &names), 1);
  EXPECT_EQ(Sorted(names, count), (std::vector<std::string>{"a.dat", "a1", "a2"}));
  EXPECT_EQ(UTL_FILE_DIRECTORY(".", "1$", &count, &names), 1);
  EXPECT_EQ(Sorted(names, count), (std::vector<std::string>{"a1", "b1"}));
  EXPECT_EQ(UTL_FILE_DIRECTORY(".", "", &count, &names), 1);  // the previous filter again
  EXPECT_EQ(count, 2);
  EXPECT_EQ(UTL_FILE_DIRECTORY(".", nullptr, &count, &names), 1);
  EXPECT_EQ(count, 6);
  // A failing call resets both outputs, so the caller does not go on with the list of the previous
  // call.
  EXPECT_EQ(UTL_FILE_DIRECTORY(".", "\\(", &count, &names), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(UTL_FILE_DIRECTORY("missing", nullptr, &count, &names), 0);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  // More names than the first ten slots.
  mkdir("many", 0755);
  for (int i = 0; i < 25; ++i) Write("many/n" + std::to_string(i), "");
  EXPECT_EQ(UTL_FILE_DIRECTORY("many", nullptr, &count, &names), 1);
  EXPECT_EQ(count, 25);
  EXPECT_EQ(UTL_FILE_FIND_FILES("many", "n2", &count)[0][0], 'n');
  // The names run from n0 to n24, so "n2" matches n2 itself and n20 to n24.
  EXPECT_EQ(count, 6);

  char** m = UTL_FILE_MATCH_ARRAY("./", "dat", &count);
  ASSERT_NE(m, nullptr);
  // The names come back without their last extension: "c.dat.old" is accepted because it contains
  // "dat", and is returned as "c.dat".
  EXPECT_EQ(Sorted(m, count), (std::vector<std::string>{"a", "c.dat"}));
  EXPECT_EQ(m[count], nullptr);
  // Unlike the listings above, this array and its names are handed to FreeArray, which relies on
  // the closing null checked just before.
  FreeArray(m);
  setenv("VX_HERE", ".", 1);
  // The final 1 keeps the extensions in the names. The directory may be given as a variable, here
  // one that holds ".".
  m = UTL_FILE_MATCH_EXT_ARRAY("VX_HERE", "dat", &count, 1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Sorted(m, count), (std::vector<std::string>{"a.dat", "c.dat.old"}));
  FreeArray(m);
  m = UTL_FILE_MATCH_EXT_ARRAY(nullptr, nullptr, &count, 1);
  // The six files made at the start and the directory "many".
  EXPECT_EQ(count, 7);  // every name, also those without a dot
  FreeArray(m);
  EXPECT_EQ(UTL_FILE_MATCH_ARRAY("./", "none", &count), nullptr);
  UTL_ERROR_SET("UTL", "TEST", "WARNING", "PENDING", "TEST");
  // a.dat still matches, but an entry left pending makes this call fail and adds its own trace,
  // unlike the copy functions.
  EXPECT_EQ(UTL_FILE_MATCH_ARRAY("./", "dat", &count), nullptr);
  std::vector<std::string> traces = vxtest::TakeTraceback();
  EXPECT_EQ(traces.back(), "UTL_FILE_MATCH_ARRAY");

  mkdir("pat", 0755);
  for (const char* n : {"x.pdb", "y.pdb", "x.pdbq", "X.PDB"}) Write(std::string("pat/") + n, "");
  // The part up to the slash is the directory and the rest a wildcard pattern. It has to match the
  // whole name in the same case, which leaves out x.pdbq and X.PDB.
  EXPECT_EQ(UTL_FILE_DIRECTORY_FROM_SCRATCH("pat/*.pdb", &count, &names), 1);
  EXPECT_EQ(Sorted(names, count), (std::vector<std::string>{"x.pdb", "y.pdb"}));
  ASSERT_EQ(chdir("pat"), 0);
  EXPECT_EQ(UTL_FILE_DIRECTORY_FROM_SCRATCH("?.pdb*", &count, &names), 1);
  // x.pdb, y.pdb and x.pdbq: the trailing star allows more characters, but X.PDB still differs in
  // case.
  EXPECT_EQ(count, 3);
}

TEST(FilePatterns, MapToExpressions) {
  // The text is what % and @ in the pattern stand for; fold asks for letters to match in both
  // cases.
  struct Case {
    const char* pattern;
    const char* text;
    int fold;
    const char* expr;
  };
  // % inserts the text with its dots escaped: "x%y" with "a.b" gives "^xa\.by$", and a null text
  // inserts nothing. @ inserts it in folded form even when fold is 0, so "a1" becomes "[aA][1]". A
  // backslash keeps the star after it literal.
  const Case cases[] = {
      {"*.pdb", nullptr, 0, "^.*\\.pdb$"}, {"a?c", nullptr, 0, "^a.c$"},     {"ab", nullptr, 1, "^[aA][bB]$"},
      {"", nullptr, 0, "^$"},              {"x%y", "a.b", 0, "^xa\\.by$"},   {"%", nullptr, 0, "^$"},
      {"@", "a1", 0, "^[aA][1]$"},         {"\\*x", nullptr, 0, "^\\*x$"},  {"a(b)", nullptr, 0, "^a\\(b\\)$"},
      {"1_", nullptr, 1, "^[1][_]$"},
  };
  for (const Case& c : cases) {
    const char* got = UTL_FILE_MAP_FILEPAT_TO_REGEXP(c.pattern, c.text, c.fold);
    ASSERT_NE(got, nullptr) << c.pattern;
    EXPECT_STREQ(got, c.expr) << c.pattern;
  }
  // With the terminator, 127 characters fill the 128-byte buffer exactly; one more "a" no longer
  // fits.
  std::string fits(125, 'a');  // "^" + 125 + "$" = 127 characters
  EXPECT_EQ(strlen(UTL_FILE_MAP_FILEPAT_TO_REGEXP(fits.c_str(), nullptr, 0)), 127u);
  testing::internal::CaptureStderr();
  std::string too_long(126, 'a');
  EXPECT_EQ(UTL_FILE_MAP_FILEPAT_TO_REGEXP(too_long.c_str(), nullptr, 0), nullptr);
  // A folded letter takes four characters, as in "[aA]", so these 34 letters need 136 and overflow
  // although the pattern itself is short.
  EXPECT_EQ(UTL_FILE_MAP_FILEPAT_TO_REGEXP("abcdefghijklmnopqrstuvwxyzabcdefgh", nullptr, 1), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Rexp buffer overflow (max size is 128).\nRexp buffer overflow (max size is 128).\n");
}

}  // namespace
