// The batch access file: records written and read back byte for byte, the
// secret's token under the key setting, HOME handling and replacing writes.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../containers/error_entry.hpp"
#include "encrypt.h"
#include "internal/token_key.hpp"
#include "netaccess.h"
#include "utl_mem.h"

#include "scratch_dir.hpp"
#include "tool_run.hpp"

namespace {

// Exercises an access file of name, user and secret records through its open, read, write and
// lookup calls. Each test builds a Home first, which points HOME at a fresh directory and clears
// VX_ACCESS_KEY, so settings changed later in the test start from a known state. Records go in
// through a stream from UTL_NETACCESS_OPEN or as raw text, and come back as bytes through Slurp,
// as fields through UTL_NETACCESS_READ or decoded through Lookup. A written file takes its place
// when its stream is closed, so the tests close before they compare.
class Home {
 public:
  Home() : dir_("vxhome.") {
    setenv("HOME", dir_.path().c_str(), 1);
    unsetenv("VX_ACCESS_KEY");
  }
  std::string file() const { return dir_ / "JobRelay.INFO"; }
  const std::string& path() const { return dir_.path(); }
  // Names come in directory order, which is unspecified, so callers compare at most one name.
  // Entries starting with a dot are left out, and a directory that cannot be opened gives an empty
  // list.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    DIR* dir = opendir(dir_.path().c_str());
    for (dirent* e; dir && (e = readdir(dir));)
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    if (dir) closedir(dir);
    return names;
  }

 private:
  vxtest::TempDir dir_;
};

using vxtest::Slurp;

// Computes the expected stored form with the same encoder. The result is copied before its buffer
// is released, so callers own a plain string.
std::string Token(const char* secret, int32_t key) {
  char* t = UTL_ENCRYPT_TOKEN_TO_BASE64(secret, key);
  std::string out = t;
  UTL_DMEM_FREE(t, "test", __LINE__);
  return out;
}

// The two flags keep a null result apart from an empty string, which the string members alone
// cannot do.
struct Info {
  int result;
  std::string user, secret;
  bool has_user, has_secret;
};

// Both pointers start at 1, neither null nor a valid address, so a null afterwards proves that the
// lookup set it, even when it found nothing or failed.
Info Lookup(const char* name, const char* other) {
  char* user = reinterpret_cast<char*>(1);
  char* secret = reinterpret_cast<char*>(1);
  // Braced initialisers are evaluated left to right, so the null tests see the pointers as the
  // call left them.
  Info info{UTL_NETACCESS_INFO(name, other, &user, &secret), "", "", user != nullptr, secret != nullptr};
  if (user) info.user = user;
  if (secret) info.secret = secret;
  UTL_DMEM_FREE(user, "test", __LINE__);
  UTL_DMEM_FREE(secret, "test", __LINE__);
  return info;
}

// A missing file gives 0, which cannot pass for the expected 0600. The mask drops the file type
// bits that st_mode also carries.
mode_t Mode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(NetAccess, RecordsRoundTripThroughTheAccessFile) {
  Home home;
  FILE* out = UTL_NETACCESS_OPEN(nullptr, "w");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(UTL_NETACCESS_WRITE(out, "build", "alice", "s3cret", 1), 1);
  // A missing secret still leaves the two blanks after the user, even with encoding asked for:
  // "Mail  bob  ".
  EXPECT_EQ(UTL_NETACCESS_WRITE(out, "Mail", "bob", nullptr, 1), 1);
  EXPECT_EQ(UTL_NETACCESS_WRITE(out, "plain", "carol", "visible", 0), 1);
  // Sixteen bytes is the longest secret accepted for encoding; a later test has seventeen refused.
  EXPECT_EQ(UTL_NETACCESS_WRITE(out, "sixteen", "dave", "0123456789abcdef", 1), 1);
  const std::vector<std::string> during = home.entries();  // only the new file, private from the start
  ASSERT_EQ(during.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // rest of the temporary name is left open.
  EXPECT_EQ(during[0].rfind("JobRelay.INFO.", 0), 0u) << during[0];
  EXPECT_EQ(Mode(home.path() + "/" + during[0]), 0600u);
  EXPECT_NE(access(home.file().c_str(), F_OK), 0) << "the file appears only when the stream closes";
  ASSERT_EQ(fclose(out), 0);
  const int32_t key = vx::codec::kDefaultTokenKey;
  EXPECT_EQ(Slurp(home.file()), "build  alice  " + Token("s3cret", key) + "\nMail  bob  \nplain  carol  visible\n" +
                                       "sixteen  dave  " + Token("0123456789abcdef", key) + "\n");
  EXPECT_EQ(Mode(home.file()), 0600u);
  EXPECT_EQ(home.entries(), std::vector<std::string>{"JobRelay.INFO"}) << "no temporary file left";

  // Names match without regard to case: the record was written as "build".
  Info i = Lookup("BUILD", nullptr);
  EXPECT_EQ(i.result, 1);
  EXPECT_EQ(i.user, "alice");
  EXPECT_EQ(i.secret, "s3cret");
  // The second name is an alternative: "nothing" has no record, so "mail" finds Mail.
  i = Lookup("nothing", "mail");
  EXPECT_EQ(i.result, 1);
  EXPECT_EQ(i.user, "bob");
  EXPECT_FALSE(i.has_secret);
  i = Lookup("Sixteen", "build");  // the first record matching either name
  EXPECT_EQ(i.user, "alice");
  i = Lookup("SIXTEEN", nullptr);
  EXPECT_EQ(i.secret, "0123456789abcdef");
  // Finding no record is not a failure: the result is still 1, both pointers are null and no error
  // is set.
  i = Lookup("absent", nullptr);
  EXPECT_EQ(i.result, 1);
  EXPECT_FALSE(i.has_user);
  EXPECT_FALSE(i.has_secret);
  EXPECT_FALSE(UTL_ERROR_IS_SET());

  // Read back raw: the secret as stored, none for the empty third field.
  FILE* in = UTL_NETACCESS_OPEN(nullptr, "r");
  ASSERT_NE(in, nullptr);
  char *name, *user, *secret;
  // The count is the line's length without its newline: "build  alice  " is 14 characters and the
  // token 12.
  EXPECT_EQ(UTL_NETACCESS_READ(in, &name, &user, &secret), 14 + 12);
  EXPECT_STREQ(secret, Token("s3cret", key).c_str());
  EXPECT_EQ(UTL_NETACCESS_READ(in, &name, &user, &secret), 11);
  EXPECT_STREQ(name, "Mail");
  EXPECT_EQ(secret, nullptr);
  fclose(in);
}

// Follows one record through three states of the key: the one it was written with, none, and text
// that is not a number.
TEST(NetAccess, KeyIsASetting) {
  Home home;
  setenv("VX_ACCESS_KEY", "12345", 1);
  FILE* out = UTL_NETACCESS_OPEN(nullptr, "w");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(UTL_NETACCESS_WRITE(out, "job", "erin", "pass", 1), 1);
  ASSERT_EQ(fclose(out), 0);
  EXPECT_EQ(Slurp(home.file()), "job  erin  " + Token("pass", 12345) + "\n");
  EXPECT_EQ(Lookup("job", nullptr).secret, "pass");
  unsetenv("VX_ACCESS_KEY");  // the compiled default reads other bytes
  EXPECT_NE(Lookup("job", nullptr).secret, "pass");
  setenv("VX_ACCESS_KEY", "not a key", 1);
  Info i = Lookup("job", nullptr);
  // A key that cannot be read makes the lookup fail with 0, unlike a name that is merely absent,
  // which gives 1.
  EXPECT_EQ(i.result, 0);
  EXPECT_FALSE(i.has_user);
  EXPECT_EQ(vxtest::TakeError(), vxtest::Entry("UTL", "NETACCESS", "WARNING", "ILLEGAL_VALUE", {"UTL_NETACCESS_INFO"}));
  out = UTL_NETACCESS_OPEN((home.path() + "/other").c_str(), "w");
  ASSERT_NE(out, nullptr);
  // Opening succeeded despite the bad key; it is the write of an encoded secret that fails.
  EXPECT_EQ(UTL_NETACCESS_WRITE(out, "job", "erin", "pass", 1), 0);
  EXPECT_EQ(vxtest::TakeError(), vxtest::Entry("UTL", "NETACCESS", "WARNING", "ILLEGAL_VALUE", {"UTL_NETACCESS_WRITE"}));
  fclose(out);
}

TEST(NetAccess, ReadingSkipsCommentsBlankAndShortLinesAndCutsFields) {
  Home home;
  // Four lines must be passed over before the first record: a comment, an empty line, a single
  // field and a line of blanks. A tab separates fields as well as a space does.
  std::ofstream(home.file()) << "# name user secret\n\nsolo\n   \t\nname1\tuser1\n"
                             << "abcdefghijkl " << std::string(40, 'u') << "   " << std::string(40, 's') << " extra\n"
                             << "last user#1 x\n";
  FILE* in = UTL_NETACCESS_OPEN(nullptr, "r");
  ASSERT_NE(in, nullptr);
  char *name = nullptr, *user = nullptr, *secret = nullptr;
  // 5 + 1 + 5 characters: the skipped lines add nothing to the count.
  EXPECT_EQ(UTL_NETACCESS_READ(in, &name, &user, &secret), 11);
  EXPECT_STREQ(name, "name1");
  EXPECT_STREQ(user, "user1");
  EXPECT_EQ(secret, nullptr);
  // The count covers the whole line, 102 characters, although the name is cut to 10 and the user
  // and secret to 31 each, and the fourth field is ignored.
  EXPECT_EQ(UTL_NETACCESS_READ(in, &name, &user, &secret), 12 + 1 + 40 + 3 + 40 + 6);
  EXPECT_STREQ(name, "abcdefghij");
  EXPECT_EQ(std::string(user), std::string(31, 'u'));
  EXPECT_EQ(std::string(secret), std::string(31, 's'));
  EXPECT_EQ(UTL_NETACCESS_READ(in, &name, &user, &secret), 13);
  // A # starts a comment at the head of a line, not inside a field.
  EXPECT_STREQ(user, "user#1");
  EXPECT_EQ(UTL_NETACCESS_READ(in, &name, &user, &secret), -1);
  fclose(in);
  EXPECT_EQ(UTL_NETACCESS_READ(nullptr, &name, &user, &secret), -1);
}

TEST(NetAccess, HomeMissingOrEmptyAndHomeWithItsSeparator) {
  Home home;
  std::ofstream(home.file()) << "job  frank  \n";
  unsetenv("HOME");
  EXPECT_EQ(UTL_NETACCESS_OPEN(nullptr, "r"), nullptr);
  EXPECT_EQ(UTL_NETACCESS_OPEN(nullptr, "w"), nullptr);
  // With no HOME there is no file to search, and the lookup answers as it does for an absent name.
  Info i = Lookup("job", nullptr);
  EXPECT_EQ(i.result, 1);
  EXPECT_FALSE(i.has_user);
  setenv("HOME", "", 1);
  EXPECT_EQ(UTL_NETACCESS_OPEN(nullptr, "r"), nullptr);
  // A HOME that already ends in a slash must still lead to the same file.
  setenv("HOME", (home.path() + "/").c_str(), 1);
  EXPECT_EQ(Lookup("job", nullptr).user, "frank");
  setenv("HOME", (home.path() + "/missing").c_str(), 1);
  i = Lookup("job", nullptr);
  EXPECT_EQ(i.result, 1);
  EXPECT_FALSE(i.has_user);
}

TEST(NetAccess, SecretsAndFieldsThatWouldNotReadBackAreRefused) {
  Home home;
  FILE* out = UTL_NETACCESS_OPEN(nullptr, "w");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(UTL_NETACCESS_WRITE(out, "job", "gina", "0123456789abcdefg", 1), 0);  // 17 bytes
  EXPECT_EQ(vxtest::TakeError(), vxtest::Entry("UTL", "NETACCESS", "WARNING", "DATA_OVFL", {"UTL_NETACCESS_WRITE"}));
  // Each row would read back differently or not at all: a missing or empty name or user, a blank
  // or newline inside a field, or a name that turns the line into a comment. The last row shows
  // that encoding the secret does not excuse a bad name.
  struct Case {
    const char *name, *user, *secret;
    int encode;
  } cases[] = {
      {nullptr, "u", nullptr, 0}, {"n", nullptr, nullptr, 0}, {"", "u", nullptr, 0},      {"n", "", nullptr, 0},
      {"a b", "u", nullptr, 0},   {"n", "u\nx  y", nullptr, 0}, {"#n", "u", nullptr, 0}, {"n", "u", "two words", 0},
      {"n", "u", "line\nend", 0}, {"n\t", "u", nullptr, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UTL_NETACCESS_WRITE(out, c.name, c.user, c.secret, c.encode), 0) << (c.name ? c.name : "(null)");
    EXPECT_EQ(vxtest::TakeError(), vxtest::Entry("UTL", "NETACCESS", "WARNING", "ILLEGAL_VALUE", {"UTL_NETACCESS_WRITE"}));
  }
  EXPECT_EQ(UTL_NETACCESS_WRITE(nullptr, "n", "u", nullptr, 0), 0);
  EXPECT_EQ(vxtest::TakeError().code, "ILLEGAL_VALUE");
  // A stream that refuses the line: a failure, not a written record.
  FILE* read_only = fopen("/dev/null", "r");
  ASSERT_NE(read_only, nullptr);
  EXPECT_EQ(UTL_NETACCESS_WRITE(read_only, "n", "u", nullptr, 0), 0);
  EXPECT_EQ(vxtest::TakeError(), vxtest::Entry("UTL", "NETACCESS", "FATAL", "FILE_WRITE_ERROR", {"UTL_NETACCESS_WRITE"}));
  fclose(read_only);
  // An encoded secret may hold blanks: its token has none.
  EXPECT_EQ(UTL_NETACCESS_WRITE(out, "ok", "user", "two words", 1), 1);
  ASSERT_EQ(fclose(out), 0);
  // The eleven records refused on this stream left no trace: the file holds just the accepted one.
  EXPECT_EQ(Slurp(home.file()), "ok  user  " + Token("two words", vx::codec::kDefaultTokenKey) + "\n");
  EXPECT_EQ(Lookup("ok", nullptr).secret, "two words");
}

TEST(NetAccess, WritesReplaceTheFileWhenClosed) {
  Home home;
  const std::string path = home.path() + "/access";
  std::ofstream(path) << "old  one  \n";
  // A mode other than 0600 shows below that the replacement has its own mode and does not inherit
  // the old one.
  chmod(path.c_str(), 0644);
  // Appending also works on a new file, which starts with the old contents.
  FILE* out = UTL_NETACCESS_OPEN(path.c_str(), "a");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(UTL_NETACCESS_WRITE(out, "new", "two", nullptr, 0), 1);
  // Pushes the record out of the stream's buffer, so an unchanged old file cannot be put down to
  // buffering.
  fflush(out);
  EXPECT_EQ(Slurp(path), "old  one  \n") << "the old file stays until the stream closes";
  ASSERT_EQ(fclose(out), 0);
  EXPECT_EQ(Slurp(path), "old  one  \nnew  two  \n");
  EXPECT_EQ(Mode(path), 0600u);

  out = UTL_NETACCESS_OPEN(path.c_str(), "r+");
  ASSERT_NE(out, nullptr);
  char *name, *user, *secret;
  EXPECT_EQ(UTL_NETACCESS_READ(out, &name, &user, &secret), 10);
  EXPECT_STREQ(name, "old");
  // Closing after a read with no write must leave the contents as they were.
  ASSERT_EQ(fclose(out), 0);
  EXPECT_EQ(Slurp(path), "old  one  \nnew  two  \n");

  out = UTL_NETACCESS_OPEN(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(UTL_NETACCESS_WRITE(out, "only", "three", nullptr, 0), 1);
  ASSERT_EQ(fclose(out), 0);
  EXPECT_EQ(Slurp(path), "only  three  \n");
  // Three replacing closes have left no temporary file behind.
  EXPECT_EQ(home.entries(), std::vector<std::string>{"access"});
  // The text-mode letter of hosts written for Windows opens as the plain mode does.
  FILE* text_mode = UTL_NETACCESS_OPEN(path.c_str(), "rt");
  ASSERT_NE(text_mode, nullptr);
  EXPECT_EQ(UTL_NETACCESS_READ(text_mode, &name, &user, &secret), 13);
  EXPECT_STREQ(user, "three");
  fclose(text_mode);

  // Reading modes need an existing file, unknown or null modes are refused, and a writing mode
  // does not create missing directories.
  EXPECT_EQ(UTL_NETACCESS_OPEN((home.path() + "/none").c_str(), "r+"), nullptr);
  EXPECT_EQ(UTL_NETACCESS_OPEN((home.path() + "/none").c_str(), "r"), nullptr);
  EXPECT_EQ(UTL_NETACCESS_OPEN(path.c_str(), "x"), nullptr);
  EXPECT_EQ(UTL_NETACCESS_OPEN(path.c_str(), "rw"), nullptr);
  EXPECT_EQ(UTL_NETACCESS_OPEN(path.c_str(), nullptr), nullptr);
  EXPECT_EQ(UTL_NETACCESS_OPEN((home.path() + "/no/dir/file").c_str(), "w"), nullptr);
}
