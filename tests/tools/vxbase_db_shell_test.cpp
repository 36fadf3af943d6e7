// "vxbase db shell": run on a command script, and in a real terminal under tmux
// (each test starts its own tmux server on its own socket and ends it).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tool_run.hpp"

namespace {

using vxtest::Result;
using vxtest::Slurp;
using vxtest::Spit;

class ShellTest : public vxtest::ScratchDirTest {
 protected:
  ShellTest() : ScratchDirTest("vxbase_db_shell_") {}
  void SetUp() override {
    ScratchDirTest::SetUp();
    db_ = dir_ + "/t.db";
    ASSERT_EQ(Run("db create " + db_).status, 0);
  }

  Result Run(const std::string& args, const std::string& input = "") { return vxtest::RunToolShell(dir_, args, input); }

  // Fills the database with keys 0..n-1 named nameK holding "value K".
  void Fill(int n) {
    std::string script;
    for (int i = 0; i < n; ++i) script += "put name" + std::to_string(i) + " value " + std::to_string(i) + "\n";
    ASSERT_EQ(Run("db shell " + db_, script).status, 0);
  }

  std::string db_;
};

// ---------------------------------------------------------------- scripts

TEST_F(ShellTest, ScriptRunsEveryCommandAndEchoesIt) {
  Result r = Run("db shell " + db_,
                 "put alpha hello  world\nput beta two\n# a comment is skipped\nls\nget 0\nget --name beta\n"
                 "find alpha\nwrite 1 changed\nget 1\nrm 0\nls\ninfo\ncheck\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string expected =
      "db> put alpha hello  world\n0\n"
      "db> put beta two\n1\n"
      "db> # a comment is skipped\nls\n0\t16\talpha\n1\t8\tbeta\n"
      "db> get 0\nhello  world\n"
      "db> get --name beta\ntwo\n"
      "db> find alpha\n0\n"
      "db> write 1 changed\n"
      "db> get 1\nchanged\n"
      "db> rm 0\n"
      "db> ls\n1\t8\tbeta\n";
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  EXPECT_NE(r.out.find("keys_in_use     1\n"), std::string::npos);
  EXPECT_NE(r.out.find("db> check\nok\n"), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - 5), "db> \n");  // end of input ends the shell
}

TEST_F(ShellTest, ErrorsArePrintedFromTheErrorStackAndTheShellGoesOn) {
  Result r = Run("db shell " + db_, "get 7\nfrobnicate\nrm x\nput only\nget 0\nquit\nls\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vxbase db shell: 3 commands failed\n");
  EXPECT_NE(r.out.find("db> get 7\n\nVXBASE-DB-W-NO_SUCH_KEY\n<No Message Available>\nno key 7\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("VXBASE-DB-W-BAD_COMMAND\n<No Message Available>\nunknown command 'frobnicate' (try help)\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("VXBASE-DB-W-BAD_ARGUMENTS\n<No Message Available>\nusage: rm KEY\n"), std::string::npos);
  EXPECT_NE(r.out.find("db> put only\n0\ndb> get 0\n\ndb> quit\n"), std::string::npos);  // a key without record
  EXPECT_EQ(r.out.find("db> ls"), std::string::npos);                                   // quit ended it
}

// What put and write store is the whole record: neither the tail of a longer
// old record nor that of a deleted one (whose block is reused) shows through.
TEST_F(ShellTest, StoredTextIsTheWholeRecord) {
  Result r = Run("db shell " + db_,
                 "put a abcdefghijklmnop\nrm 0\nput b 123456789\nget 0\n"
                 "write 0 zz\nget 0\nwrite 0 0123456789abcdefghij\nwrite 0 x y\nget 0\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("db> get 0\n123456789\ndb> write 0 zz\ndb> get 0\nzz\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 19), "db> get 0\nx y\ndb> \n");
}

TEST_F(ShellTest, UsageHelpAndAMissingDatabase) {
  Result help = Run("db shell --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: vxbase db shell FILE\n", 0), 0u);
  EXPECT_EQ(help.err, "");
  Result usage = Run("db shell");
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err, "vxbase: db shell FILE\n");
  Result missing = Run("db shell " + dir_ + "/none.db");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "vxbase db shell: " + dir_ + "/none.db: not a database or cannot be opened\n");
}

// ---------------------------------------------------------------- tmux

// A tmux server of the test's own, with one 80x24 window running the shell
// inside a wrapper that records the terminal settings before and after.
class Tmux {
 public:
  Tmux(const std::string& dir, const std::string& command)
      : socket_(dir + "/tmux" + std::to_string(++servers_) + ".sock"), dir_(dir) {
    // The wrapper outlives the interrupt key (the shell under test starts with
    // the default disposition: a trap with a command is not inherited).
    std::string wrapper = "trap : INT; stty -a > " + dir + "/stty.before; " + command + "; echo EXIT=$?; stty -a > " + dir +
                          "/stty.after; echo SETTINGS-SAVED; sleep 600";
    Spit(dir + "/wrapper.sh", wrapper + "\n");
    started_ = Tmux::Do("new-session -d -x 80 -y 24 'sh " + dir + "/wrapper.sh'") == 0;
  }
  ~Tmux() { Do("kill-server"); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  bool started() const { return started_; }
  int Do(const std::string& args) const {
    return system(("env -u TMUX tmux -S '" + socket_ + "' " + args + " >/dev/null 2>&1").c_str());
  }
  std::string Query(const std::string& args) const {
    std::string out = dir_ + "/tmux.out";
    if (system(("env -u TMUX tmux -S '" + socket_ + "' " + args + " >" + out + " 2>/dev/null").c_str()) != 0) return "";
    return Slurp(out);
  }
  void Keys(const std::string& keys) const { Do("send-keys -t 0 " + keys); }
  // Literal text, not key names.
  void Type(const std::string& text) const { Do("send-keys -t 0 -l '" + text + "'"); }
  std::string Screen() const { return Query("capture-pane -p -t 0"); }
  // Waits until the screen shows text; the screen as last seen.
  std::string WaitFor(const std::string& text, int ms = 5000) const {
    std::string screen;
    for (int waited = 0; waited < ms; waited += 50) {
      screen = Screen();
      if (screen.find(text) != std::string::npos) return screen;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "screen never showed \"" << text << "\":\n" << screen;
    return screen;
  }
  // Waits until the last non-empty line of the screen is text; that line.
  std::string WaitLast(const std::string& text, int ms = 5000) const {
    std::string line;
    for (int waited = 0; waited < ms; waited += 50) {
      if ((line = LastLine()) == text) return line;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return line;
  }
  // The last non-empty line of the screen.
  std::string LastLine() const {
    std::string s = Screen();
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    size_t at = s.rfind('\n');
    return at == std::string::npos ? s : s.substr(at + 1);
  }
  std::string Tty() const {
    std::string t = Query("display -p -t 0 '#{pane_tty}'");
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
  }
  // The process the wrapper runs (the shell), or -1.
  int ChildPid() const {
    std::string pid = Query("display -p -t 0 '#{pane_pid}'");
    int sh = atoi(pid.c_str());
    std::string children = Slurp("/proc/" + std::to_string(sh) + "/task/" + std::to_string(sh) + "/children");
    return children.empty() ? -1 : atoi(children.c_str());
  }

 private:
  static inline int servers_ = 0;  // a fresh socket for every server of a test
  std::string socket_, dir_;
  bool started_ = false;
};

bool HaveTmux() { return vxtest::HaveProgram("tmux"); }

// "icanon" and "echo" as stty shows them: each either on or "-" off.
std::string CookedFlags(const std::string& stty) {
  std::string flags;
  for (const char* word : {" icanon", " -icanon", " echo ", " -echo "})
    if (stty.find(word) != std::string::npos) flags += word;
  return flags;
}

class ShellInTmux : public ShellTest {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed (Debian package tmux)";
    ShellTest::SetUp();
  }
  std::string Shell() const { return std::string(VXBASE_TOOL_PATH) + " db shell " + db_; }
  std::string TtyFlags(const Tmux& t) const {
    std::string out = dir_ + "/stty.now";
    if (system(("stty -a -F " + t.Tty() + " >" + out).c_str()) != 0) return "";
    return CookedFlags(Slurp(out));
  }
};

TEST_F(ShellInTmux, EditingHistoryAndTheTerminalSettings) {
  Tmux t(dir_, Shell());
  ASSERT_TRUE(t.started());
  t.WaitFor("db>");
  EXPECT_EQ(TtyFlags(t), " -icanon -echo ");  // raw while the shell runs
  t.Type("put alpha one");
  t.Keys("Enter");
  t.WaitFor("\n0\n");
  t.Type("gt 0");
  t.Keys("Left Left Left e Enter");  // "gt 0" mended to "get 0"
  t.WaitFor("\none\n");
  t.Keys("C-p");
  EXPECT_EQ(t.WaitLast("db> get 0"), "db> get 0");
  t.Keys("Up");
  EXPECT_EQ(t.WaitLast("db> put alpha one"), "db> put alpha one");
  t.Keys("C-n");
  EXPECT_EQ(t.WaitLast("db> get 0"), "db> get 0");
  t.Keys("C-u");
  t.Keys("Down");  // nothing newer: the bell, the line stays empty
  EXPECT_EQ(t.WaitLast("db>"), "db>");
  t.Type("find alpha");
  t.Keys("C-w");  // paging off, the line drawn again below the notice
  t.WaitFor("(More off)");
  EXPECT_EQ(t.WaitLast("db> find alpha"), "db> find alpha");
  t.Keys("BSpace BSpace BSpace BSpace BSpace x Enter");
  t.WaitFor("no key named x");
  t.Type("quit");
  t.Keys("Enter");
  t.WaitFor("EXIT=1");  // one command failed
  t.WaitFor("SETTINGS-SAVED");
  EXPECT_EQ(CookedFlags(Slurp(dir_ + "/stty.after")), CookedFlags(Slurp(dir_ + "/stty.before")));
  EXPECT_EQ(CookedFlags(Slurp(dir_ + "/stty.after")), " icanon echo ");
}

TEST_F(ShellInTmux, MorePagingAnswers) {
  Fill(60);
  Tmux t(dir_, Shell());
  ASSERT_TRUE(t.started());
  t.WaitFor("db>");
  t.Type("ls");
  t.Keys("Enter");
  std::string page = t.WaitFor("Additional Output Follows [C,G,Q]:");
  EXPECT_NE(page.find("name22\n"), std::string::npos);  // 23 lines on a 24-line screen
  EXPECT_EQ(page.find("name23"), std::string::npos);
  t.Keys("Space");  // one more line
  t.WaitFor("name23\nAdditional Output Follows");
  t.Keys("x");  // no meaning: explained once
  t.WaitFor("[C]ontinue, [G]o, or [Q]uit :");
  t.Keys("c");  // the next page
  t.WaitFor("name46\nAdditional Output Follows");
  t.Keys("g");  // the rest without stopping
  std::string end = t.WaitFor("name59\ndb>");
  EXPECT_EQ(t.WaitLast("db>"), "db>");
  t.Type("ls");
  t.Keys("Enter");
  t.WaitFor("Additional Output Follows");
  t.Keys("q");  // quit: the listing stops
  t.WaitFor("UIMS_USER_CANCEL");
  t.WaitFor("\ndb>");
  t.Type("get 59");
  t.Keys("Enter");
  t.WaitFor("value 59");
  t.Type("quit");
  t.Keys("Enter");
  t.WaitFor("EXIT=0");
}

TEST_F(ShellInTmux, CtrlCStopsAListingAndTheShellStaysUsable) {
  Fill(60);
  Tmux t(dir_, Shell());
  ASSERT_TRUE(t.started());
  t.WaitFor("db>");
  t.Type("ls");
  t.Keys("Enter");
  t.WaitFor("Additional Output Follows");
  t.Keys("C-c");
  std::string screen = t.WaitFor("UIMS_USER_CANCEL");
  EXPECT_NE(screen.find("** CANCEL **"), std::string::npos);
  t.WaitFor("\ndb>");
  t.Type("half typed");
  t.Keys("C-c");  // at the prompt: the line is dropped, a new prompt comes
  t.WaitFor("** CANCEL **\n\ndb>");
  t.Type("get 3");
  t.Keys("Enter");
  t.WaitFor("value 3\ndb>");
  EXPECT_EQ(TtyFlags(t), " -icanon -echo ");
  t.Type("quit");
  t.Keys("Enter");
  t.WaitFor("EXIT=0");
}

TEST_F(ShellInTmux, CtrlCDuringAnUnpagedListingStopsItAtTheNextKey) {
  // 400000 keys take seconds to list: the interrupt comes while they scroll.
  const int keys = 400000;
  std::string dump = "vxbase-db-dump 1\ntitle -\nunit 8\nsmall-limit 1024\nhash-kind 1\nbuckets 512\n"
                     "increment 512\nchunk 8192\nextend 4096\nkeys " + std::to_string(keys) + "\n";
  for (int k = 0; k < keys; ++k) dump += std::to_string(k) + " n" + std::to_string(k) + " 76\n";
  Spit(dir_ + "/big.dump", dump);
  std::string big = dir_ + "/big.db";
  ASSERT_EQ(Run("db load " + big + " " + dir_ + "/big.dump").status, 0);
  Tmux t(dir_, std::string(VXBASE_TOOL_PATH) + " db shell " + big);
  ASSERT_TRUE(t.started());
  t.WaitFor("db>");
  t.Keys("C-w");  // paging off
  t.WaitFor("(More off)");
  t.Type("ls");
  t.Keys("Enter");
  t.WaitFor("8       n");  // listed lines scroll by (tabs shown as spaces)
  t.Keys("C-c");
  std::string screen = t.WaitFor("UIMS_USER_CANCEL");
  EXPECT_NE(screen.find("** CANCEL **"), std::string::npos);
  t.WaitFor("\ndb>");
  EXPECT_EQ(t.Screen().find(" n" + std::to_string(keys - 1) + "\n"), std::string::npos);  // stopped early
  t.Type("get --name n7");
  t.Keys("Enter");
  t.WaitFor("\nv\ndb>");  // the record: the byte 0x76
  t.Type("quit");
  t.Keys("Enter");
  t.WaitFor("EXIT=0");
}

TEST_F(ShellInTmux, TerminalRestoredWhenTheShellIsKilled) {
  for (int sig : {SIGTERM, SIGHUP}) {
    Tmux t(dir_, Shell());
    ASSERT_TRUE(t.started());
    t.WaitFor("db>");
    t.Type("partial");
    int pid = t.ChildPid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(TtyFlags(t), " -icanon -echo ");
    ASSERT_EQ(kill(pid, sig), 0);
    t.WaitFor("EXIT=" + std::to_string(128 + sig));
    t.WaitFor("SETTINGS-SAVED");
    EXPECT_EQ(CookedFlags(Slurp(dir_ + "/stty.after")), " icanon echo ") << sig;
  }
}

}  // namespace
