// Table search through the product's environment variables.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "utl_file.h"

namespace {

// Each test starts with an empty directory and the search variables unset. Unsetting VX_FILE_PATH
// does not undo the value the library keeps from its first path search, so
// FilePathIsReadOnceAndKept must run in a process where no earlier test has searched.
class TablesTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/utl_tables_XXXXXX";
    // mkdtemp writes the final name over the X's, so the template has to be a writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    for (const char* v : {"VX_3DB_TABLES", "VX_FILE_PATH", "VX_3DB", "VX_ROOT", "VIRNOX_HOME"}) unsetenv(v);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  // Makes dir_/sub/tables/name (or dir_/sub/name when flat) and returns dir_/sub.
  std::string Install(const std::string& sub, const std::string& name, bool flat = false) {
    std::string d = dir_ + "/" + sub;
    mkdir(d.c_str(), 0755);
    std::string t = flat ? d : d + "/tables";
    // When flat, t is d itself and this call fails because the directory exists, which does no
    // harm.
    mkdir(t.c_str(), 0755);
    std::ofstream(t + "/" + name) << "table";
    return d;
  }
  std::string dir_;
};

TEST_F(TablesTest, CandidatesInOrder) {
  std::string root = Install("vx", "atoms.tab");
  setenv("VX_ROOT", root.c_str(), 1);
  EXPECT_STREQ(UTL_TABLES_FILESPEC("atoms.tab"), (root + "/tables/atoms.tab").c_str());
  std::string home = Install("home", "atoms.tab");
  setenv("VIRNOX_HOME", home.c_str(), 1);
  setenv("VX_3DB", "", 1);  // set but empty: skipped
  // Both directories hold the file, so this shows VX_ROOT is tried before VIRNOX_HOME.
  EXPECT_STREQ(UTL_TABLES_FILESPEC("atoms.tab"), (root + "/tables/atoms.tab").c_str());
  std::string flat = Install("flat", "atoms.tab", true);
  setenv("VX_3DB_TABLES", flat.c_str(), 1);
  // VX_3DB_TABLES names the tables directory itself, so no "/tables" is added, and it wins over
  // VX_ROOT.
  EXPECT_STREQ(UTL_TABLES_FILESPEC("atoms.tab"), (flat + "/atoms.tab").c_str());
  EXPECT_EQ(UTL_TABLES_FILESPEC("missing.tab"), nullptr);
  EXPECT_EQ(UTL_TABLES_FILESPEC(nullptr), nullptr);
}

TEST_F(TablesTest, FilePathIsReadOnceAndKept) {
  std::string a = Install("a", "p.tab", true);
  std::string b = Install("b", "q.tab", true);
  // Entries are separated by semicolons, and one that does not exist is passed over.
  setenv("VX_FILE_PATH", ("nowhere;" + a).c_str(), 1);
  EXPECT_STREQ(UTL_TABLES_PATH_SEARCH("p.tab"), (a + "/p.tab").c_str());
  setenv("VX_FILE_PATH", b.c_str(), 1);
  EXPECT_EQ(UTL_TABLES_PATH_SEARCH("q.tab"), nullptr);  // the kept value is searched
  EXPECT_STREQ(UTL_TABLES_FILESPEC("p.tab"), (a + "/p.tab").c_str());
  EXPECT_EQ(UTL_TABLES_PATH_SEARCH(nullptr), nullptr);
}

TEST_F(TablesTest, FilePathUnsetAtFirstStaysUnset) {
  std::string a = Install("a", "p.tab", true);
  EXPECT_EQ(UTL_TABLES_PATH_SEARCH("p.tab"), nullptr);
  setenv("VX_FILE_PATH", a.c_str(), 1);
  // The file is there and the variable now names its directory, but the unset state found by the
  // first search is kept.
  EXPECT_EQ(UTL_TABLES_PATH_SEARCH("p.tab"), nullptr);
}

TEST_F(TablesTest, InitEnvFromTheProgramsDirectory) {
  char exe[4096];
  // readlink adds no terminator, so one byte is held back for the zero stored at exe[n].
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  std::string d(exe);
  d = d.substr(0, d.rfind('/'));
  // A known PATH allows the exact comparisons below. It must still lead to rm, which TearDown runs
  // through the shell.
  setenv("PATH", "/usr/bin", 1);
  EXPECT_EQ(UTL_TABLES_INIT_ENV(), 1);
  EXPECT_STREQ(getenv("VX_3DB"), d.c_str());
  EXPECT_STREQ(getenv("VX_3DB_TABLES"), (d + "/tables").c_str());
  EXPECT_EQ(std::string(getenv("PATH")), "/usr/bin:" + d + ":");
  setenv("VX_3DB", "/kept", 1);
  EXPECT_EQ(UTL_TABLES_INIT_ENV(), 1);
  EXPECT_STREQ(getenv("VX_3DB"), "/kept");
  // A second call respects a VX_3DB that is already set but appends to PATH again. The old value
  // ends in a colon and another is added before the directory, hence the double colon.
  EXPECT_EQ(std::string(getenv("PATH")), "/usr/bin:" + d + "::" + d + ":");
}

}  // namespace
