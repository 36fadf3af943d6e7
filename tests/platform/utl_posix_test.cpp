// POSIX-named functions: option scanning, path names, environment, directory
// reading, counters and placeholders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "utl_posix.h"

namespace {

// The scanner keeps its position in globals, and this test expects their starting values. It
// therefore has to be the first scan in its process.
TEST(Getopt, ScansOneOptionPerArgumentFromIndexZero) {
  char prog[] = "prog", a[] = "-a", b[] = "-b", x[] = "x", c[] = "-c";
  char* argv[] = {prog, a, b, x, c, nullptr};
  EXPECT_EQ(vxp_optind, 0);
  EXPECT_EQ(vxp_opterr, 1);
  EXPECT_EQ(vxp_getopt(5, argv, "ab:"), 'a');
  EXPECT_EQ(vxp_optind, 1);
  EXPECT_EQ(vxp_getopt(5, argv, "ab:"), 'b');
  EXPECT_STREQ(vxp_optarg, "x");
  // argv[3] is "x": the index rests on the last element consumed. POSIX getopt would already point
  // at the next one, 4.
  EXPECT_EQ(vxp_optind, 3);
  testing::internal::CaptureStderr();
  // An unknown option yields 0, not the '?' of POSIX getopt, so a caller's loop has to end on -1
  // and not on 0.
  EXPECT_EQ(vxp_getopt(5, argv, "ab:"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "getopt(): unknown option -c\n");
  EXPECT_EQ(vxp_getopt(5, argv, "ab:"), -1);
}

// The first scan does not set vxp_optind, so it counts on the index still being 0.
TEST(Getopt, AttachedArgumentQuietUnknownAndStops) {
  char prog[] = "prog", bx[] = "-bx", q[] = "-q", plain[] = "file", b[] = "-b";
  char* argv[] = {prog, bx, q, plain, nullptr};
  EXPECT_EQ(vxp_getopt(4, argv, "b:"), 'b');
  EXPECT_STREQ(vxp_optarg, "x");
  // Turns off only the message; the return value for an unknown option stays 0. The setting is
  // global and outlasts this test.
  vxp_opterr = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(vxp_getopt(4, argv, "b:"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(vxp_getopt(4, argv, "b:"), -1);  // "file" does not start with '-'

  // An option whose argument is missing at the end does not run past argv.
  char* tail[] = {prog, b, nullptr};
  // A finished scan leaves the index where it stopped, so a new argument array needs it set back
  // to 0.
  vxp_optind = 0;
  EXPECT_EQ(vxp_getopt(2, tail, "b:"), 'b');
  // The option letter is still returned; the null pointer is the only sign that the argument is
  // missing, and "x" from the earlier scan must not linger.
  EXPECT_EQ(vxp_optarg, nullptr);
  EXPECT_EQ(vxp_getopt(2, tail, "b:"), -1);
  // The end is sticky: if -1 rewound the index, this call would find -b again.
  EXPECT_EQ(vxp_getopt(2, tail, "b:"), -1);
}

TEST(GetoptLongOnly, MatchesLongNamesAndShortOnes) {
  int flag = 0, index = -1;
  // Each row holds name, argument mode, flag pointer and value. Mode 1 needs an argument, attached
  // with '=' or in the next element; mode 2 takes an attached one only; mode 0 takes none. The
  // null name ends the table.
  const vxp_option opts[] = {{"size", 1, nullptr, 's'}, {"verbose", 0, &flag, 7}, {"level", 2, nullptr, 'l'},
                             {nullptr, 0, nullptr, 0}};
  char prog[] = "prog", size[] = "--size=10", verbose[] = "-verbose", level[] = "--level", sz[] = "-size",
       twenty[] = "20", a[] = "-a", nope[] = "--nope";
  char* argv[] = {prog, size, verbose, level, sz, twenty, a, nope, nullptr};
  EXPECT_EQ(vxp_getopt_long_only(8, argv, "a", opts, &index), 's');
  EXPECT_STREQ(vxp_optarg, "10");
  EXPECT_EQ(index, 0);
  // With a flag pointer in the row, the value 7 goes into the flag and the call returns 0.
  EXPECT_EQ(vxp_getopt_long_only(8, argv, "a", opts, &index), 0);
  EXPECT_EQ(flag, 7);
  EXPECT_EQ(index, 1);
  // The argument is optional, so the "-size" that follows is not swallowed as the value of
  // "--level".
  EXPECT_EQ(vxp_getopt_long_only(8, argv, "a", opts, &index), 'l');
  EXPECT_EQ(vxp_optarg, nullptr);
  // One dash is enough for a long name. Without '=', the required argument comes from the next
  // element, "20".
  EXPECT_EQ(vxp_getopt_long_only(8, argv, "a", opts, &index), 's');
  EXPECT_STREQ(vxp_optarg, "20");
  EXPECT_EQ(vxp_getopt_long_only(8, argv, "a", opts, &index), 'a');
  // Here an unknown name gives '?', whereas vxp_getopt gives 0.
  EXPECT_EQ(vxp_getopt_long_only(8, argv, "a", opts, &index), '?');
  EXPECT_EQ(vxp_getopt_long_only(8, argv, "a", opts, &index), -1);
  // One character before '=' is a short option; its argument is the rest.
  char eq[] = "-b=5";
  char* short_eq[] = {prog, eq, nullptr};
  vxp_optind = 0;
  EXPECT_EQ(vxp_getopt_long_only(2, short_eq, "b:", opts, nullptr), 'b');
  EXPECT_STREQ(vxp_optarg, "=5");
  const vxp_option empty[] = {{nullptr, 0, nullptr, 0}};
  char* again[] = {prog, size, nullptr};
  vxp_optind = 0;
  // The same "--size=10" that matched above is unknown once the table holds nothing but its end
  // row.
  EXPECT_EQ(vxp_getopt_long_only(2, again, "", empty, nullptr), '?');
}

TEST(Getsubopt, CutsTokensAndValues) {
  // getsubopt by convention ends tokens by writing into the text, so this is a writable array and
  // not a literal.
  char text[] = "ro, size=10,rw";
  char* p = text;
  char* const tokens[] = {const_cast<char*>("ro"), const_cast<char*>("rw"), const_cast<char*>("size"), nullptr};
  // Starts as a non-null dummy, so the null seen after "ro" proves that the call itself cleared
  // it.
  char* value = reinterpret_cast<char*>(1);
  EXPECT_EQ(vxp_getsubopt(&p, tokens, &value), 0);
  EXPECT_EQ(value, nullptr);
  EXPECT_STREQ(vxp_suboptarg, "ro");
  // The blank after the comma is skipped, and the result is the token's position in the list:
  // "size" is 2.
  EXPECT_EQ(vxp_getsubopt(&p, tokens, &value), 2);
  EXPECT_STREQ(value, "10");
  EXPECT_EQ(vxp_getsubopt(&p, tokens, &value), 1);
  EXPECT_EQ(vxp_getsubopt(&p, tokens, &value), -1);
  EXPECT_EQ(vxp_suboptarg, nullptr);
  char other[] = "bogus";
  p = other;
  // -1 stands for the end of the text and for an unlisted token alike. vxp_suboptarg tells them
  // apart: null at the end, the token itself here.
  EXPECT_EQ(vxp_getsubopt(&p, tokens, &value), -1);
  EXPECT_STREQ(vxp_suboptarg, "bogus");
}

TEST(PathNames, BasenameAndDirname) {
  struct Case {
    const char* path;
    const char* base;
    const char* dir;
  };
  // Both slashes separate, and a trailing one is dropped first, so "a/b/" splits like "a/b".
  // Without a separator the directory is "."; a lone separator is its own base and directory.
  const Case cases[] = {
      {"a/b/", "b", "a"}, {"a\\b", "b", "a"}, {"b", "b", "."}, {".", ".", "."},  {"/b", "b", "/"},
      {"a/b", "b", "a"},  {"", ".", "."},     {"/", "/", "/"}, {"\\", "\\", "\\"}, {"x/y/z.c", "z.c", "x/y"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(vxp_basename(c.path), c.base) << c.path;
    EXPECT_STREQ(vxp_dirname(c.path), c.dir) << c.path;
  }
  EXPECT_STREQ(vxp_basename(nullptr), ".");
  EXPECT_STREQ(vxp_dirname(nullptr), ".");
  // Longer than the result buffer: fails cleanly.
  std::string long_path = "d/" + std::string(400, 'n');
  EXPECT_STREQ(vxp_basename(long_path.c_str()), ".");
}

TEST(PathNames, RealpathNormalisesWithoutTheFileExisting) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  char out[260];
  // Worked through: "." and the empty part vanish, ".." takes back "c", and "d" follows "/a/b".
  EXPECT_STREQ(vxp_realpath("/a/./b//c/../d", out), "/a/b/d");
  EXPECT_STREQ(vxp_realpath("/..", out), "/");
  EXPECT_STREQ(vxp_realpath("/a/b/", out), "/a/b");
  // A drive letter makes the path absolute, so the working directory is not put in front;
  // backslashes come out as slashes.
  EXPECT_STREQ(vxp_realpath("D:\\x\\..\\y", out), "D:/y");
  EXPECT_STREQ(vxp_realpath("no_such_dir/f", out), (std::string(cwd) + "/no_such_dir/f").c_str());
  EXPECT_EQ(vxp_realpath("", out), nullptr);
  std::string too_long = "/" + std::string(300, 'x');
  // 301 characters do not fit the 260 of out; the answer is null rather than a cut path.
  EXPECT_EQ(vxp_realpath(too_long.c_str(), out), nullptr);

  char buf[8];
  // The terminating NUL needs room too, so a directory name of 7 characters is the longest that
  // fits.
  EXPECT_EQ(getcwd_mixed(buf, sizeof buf), strlen(cwd) < sizeof buf ? buf : nullptr);
  char big[4096];
  EXPECT_STREQ(getcwd_mixed(big, sizeof big), cwd);
  // A null argument makes the function allocate the result, which the caller has to free.
  char* wd = vxp_getwd(nullptr);
  ASSERT_NE(wd, nullptr);
  EXPECT_STREQ(wd, cwd);
  free(wd);
  EXPECT_STREQ(longpath("/"), "/");
  // Unlike vxp_realpath, longpath gives null for a path that does not exist.
  EXPECT_EQ(longpath("/no/such/file/here"), nullptr);
}

TEST(Environment, MixedValuesDefaultsAndSetting) {
  setenv("PATH", "D:\\a;D:\\b", 1);
  setenv("TEMP", "C:\\t", 1);
  // The variable's name decides on the conversion: PATH gets forward slashes, TEMP keeps its
  // backslashes.
  EXPECT_STREQ(getenv_mixed("PATH"), "D:/a;D:/b");
  EXPECT_STREQ(getenv_mixed("TEMP"), "C:\\t");
  unsetenv("VXP_TEST_UNSET");
  EXPECT_EQ(getenv_mixed("VXP_TEST_UNSET"), nullptr);
  EXPECT_STREQ(UTL_GETENV("VXP_TEST_UNSET"), "<unknown>");
  EXPECT_STREQ(UTL_GETENV("TEMP"), "C:\\t");
  std::string huge(9000, 'h');
  setenv("HOME", huge.c_str(), 1);
  EXPECT_EQ(getenv_mixed("HOME"), nullptr);  // does not fit the 8192-byte buffer

  EXPECT_EQ(vxp_setenv(nullptr, "x", 1), -1);
  EXPECT_EQ(vxp_setenv("VXP_A", "1", 0), 0);
  EXPECT_STREQ(getenv("VXP_A"), "1");
  // Success is reported although the old value stays, so 0 does not prove that the new value was
  // stored.
  EXPECT_EQ(vxp_setenv("VXP_A", "2", 0), 0);
  EXPECT_STREQ(getenv("VXP_A"), "1");
  EXPECT_EQ(vxp_setenv("VXP_B", "3", 1), 0);
  EXPECT_STREQ(getenv("VXP_A"), "1");  // an earlier setting survives a later one
  EXPECT_STREQ(getenv("VXP_B"), "3");
  // A null value removes the variable.
  EXPECT_EQ(vxp_setenv("VXP_B", nullptr, 1), 0);
  EXPECT_EQ(getenv("VXP_B"), nullptr);
}

TEST(Directory, ReadsEveryEntryAndRejectsMissingOnes) {
  char dir[] = "/tmp/vxp_dir_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  for (const char* n : {"one", "two"}) {
    std::string p = std::string(dir) + "/" + n;
    FILE* f = fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  vxp_DIR* d = vxp_opendir(dir);
  ASSERT_NE(d, nullptr);
  std::set<std::string> seen;
  while (vxp_dirent* e = vxp_readdir(d)) {
    EXPECT_EQ(e->d_namlen, static_cast<int>(strlen(e->d_name)));
    seen.insert(e->d_name);
  }
  // A set, because directory order is unspecified; "." and ".." are delivered like other entries.
  EXPECT_EQ(seen, (std::set<std::string>{".", "..", "one", "two"}));
  EXPECT_EQ(vxp_readdir(d), nullptr);
  vxp_closedir(d);
  EXPECT_EQ(vxp_opendir("/no/such/directory"), nullptr);
  EXPECT_EQ(vxp_readdir(nullptr), nullptr);
  // rmdir removes only empty directories, so the files go first.
  for (const char* n : {"one", "two"}) unlink((std::string(dir) + "/" + n).c_str());
  rmdir(dir);
}

TEST(TempNames, NameNothingAndUseTheGivenPlace) {
  char* a = tempnam_mixed("/tmp/", "pre");
  char* b = tempnam_mixed("/tmp", nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::string(a).rfind("/tmp/pre", 0), 0u) << a;
  EXPECT_EQ(std::string(b).rfind("/tmp/tmp", 0), 0u) << b;
  // Six characters follow the prefix; with a null prefix "tmp" takes its place.
  EXPECT_EQ(strlen(a), strlen("/tmp/pre") + 6);
  EXPECT_NE(access(a, F_OK), 0);
  EXPECT_STRNE(a, b);
  free(a);
  free(b);
  // The short name a 20-byte buffer holds, also with a long TMPDIR.
  setenv("TMPDIR", ("/tmp/" + std::string(40, 'd')).c_str(), 1);
  // "/tmp/tmp" plus 6 characters and the NUL is 15 bytes, which fits; the 45-character TMPDIR
  // would not.
  char buf[20];
  ASSERT_EQ(tmpnam_mixed(buf), buf);
  EXPECT_EQ(std::string(buf).rfind("/tmp/tmp", 0), 0u);
  EXPECT_EQ(strlen(buf), strlen("/tmp/tmp") + 6);
  unsetenv("TMPDIR");
}

TEST(Users, NamesFromTheEnvironmentAndTheSystem) {
  setenv("USERNAME", "alice", 1);
  EXPECT_STREQ(vxp_cuserid(nullptr), "alice");
  EXPECT_STREQ(username, "alice");
  vxp_passwd* pw = vxp_getpwuid(0);
  // Compares pointers: the record shares the global buffer, so a later vxp_cuserid changes the
  // name seen through it.
  EXPECT_EQ(pw->pw_name, username);
  EXPECT_EQ(pw->pw_uid, 1);
  unsetenv("USERNAME");
  EXPECT_STREQ(vxp_cuserid(nullptr), "");
  std::string long_name(400, 'u');
  setenv("USERNAME", long_name.c_str(), 1);
  // A name too long for the buffer is cut to 255 characters, not refused.
  EXPECT_EQ(strlen(vxp_cuserid(nullptr)), 255u);

  char host[64];
  int have = utl_gethostname(host, sizeof host);
  EXPECT_EQ(have, host[0] != 0 ? 1 : 0);
  EXPECT_LE(strlen(UTL_HOSTNAME()), 63u);
  // The same pointer comes back each time, so callers must not free it.
  EXPECT_EQ(UTL_HOSTNAME(), UTL_HOSTNAME());
}

TEST(Counters, AppIdsTimesAndTrunc) {
  // The counter belongs to the process, and 1 is expected only from its first call.
  EXPECT_EQ(UTL_GEN_APP_ID(), 1);
  EXPECT_EQ(UTL_GEN_APP_ID(), 2);
  vxp_tms t;
  EXPECT_EQ(vxp_times(&t), 1);
  EXPECT_EQ(t.tms_utime, 0);
  EXPECT_EQ(t.tms_cutime, 0);
  EXPECT_EQ(t.tms_cstime, 0);
  EXPECT_GE(t.tms_stime, 0);
  EXPECT_EQ(vxp_trunc(-2.7), -2.0);
  EXPECT_EQ(vxp_trunc(2.7), 2.0);
  // The result is limited to the 32-bit integer range: values beyond it on either side, and NaN,
  // all become -2147483648.
  EXPECT_EQ(vxp_trunc(3.0e10), -2147483648.0);
  EXPECT_EQ(vxp_trunc(-3.0e10), -2147483648.0);
  EXPECT_EQ(vxp_trunc(NAN), -2147483648.0);
  char text[] = "MiXed 1";
  EXPECT_EQ(uppercase(text), 0);
  EXPECT_STREQ(text, "MIXED 1");
  EXPECT_EQ(lowercase(text), 0);
  EXPECT_STREQ(text, "mixed 1");
  EXPECT_STREQ(gettxt("id:1", "default"), "default");
  EXPECT_STREQ(vxp_index("abc", 'b'), "bc");
  EXPECT_EQ(vxp_index("abc", 'z'), nullptr);
}

TEST(Placeholders, ReturnTheirFixedValues) {
  EXPECT_EQ(vxp_kill(getpid(), 9), -1);  // and this process is still here
  EXPECT_EQ(vxp_alarm(1), -1);
  EXPECT_EQ(vxp_pause(), -1);
  EXPECT_EQ(vxp_link("a", "b"), -1);
  EXPECT_EQ(vxp_sighold(2), -1);
  EXPECT_EQ(vxp_sigrelse(2), -1);
  EXPECT_EQ(vxp_tcgetattr(0, nullptr), -1);
  EXPECT_EQ(vxp_tcsetattr(0, 0, nullptr), -1);
  EXPECT_EQ(vxp_tgetent(nullptr, "vt100"), -1);
  EXPECT_EQ(vxp_tgetnum("co"), -1);
  EXPECT_EQ(vxp_getuid(), 1);
  EXPECT_EQ(vxp_geteuid(), 1);
  // The argument has no effect; the identity stays 1, as vxp_geteuid reports it.
  EXPECT_EQ(vxp_seteuid(0), 1);
  EXPECT_EQ(UTL_DYA_ADD(), 1);
  EXPECT_EQ(UTL_FILE_CONVERT(), 1);
  EXPECT_EQ(UTL_SWAP_LITTLE_ENDIAN(), 1);
  EXPECT_EQ(ZYM_UDB_CLOSE(), 1);
  EXPECT_EQ(KELD_CLOSE_EVERYTHING(), 1);
  EXPECT_EQ(SHELL_MODE_IS_ACTIVE(), 1);
  EXPECT_EQ(vxp_sbrk(4096), nullptr);
  EXPECT_EQ(vxp_tgetstr("cl", nullptr), nullptr);
  EXPECT_EQ(UTL_FILE_IS_FORTRAN(), 0);
  EXPECT_EQ(handle_list_item, 0);
  EXPECT_EQ(glob_quavel_exit, 0);
}

int handled_signal = 0;
void Handler(int sig) { handled_signal = sig; }

TEST(Signals, SigsetInstallsAndReturnsThePreviousHandler) {
  vxp_sighandler before = vxp_sigset(SIGUSR1, Handler);
  EXPECT_EQ(vxp_sigset(SIGUSR1, before), Handler);
  vxp_sigset(SIGUSR1, Handler);
  // raise returns only after the handler has run in this thread, so the variable can be checked at
  // once.
  raise(SIGUSR1);
  EXPECT_EQ(handled_signal, SIGUSR1);
}

}  // namespace
