// The "vxbase db" subcommands, run as a separate program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Result {
  int status;
  std::string out, err;
};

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
  ASSERT_NE(f, nullptr);
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
}

class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vxbase_db_tool_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    db_ = dir_ + "/t.db";
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0); }

  // Runs "vxbase db ARGS" with the given standard input.
  Result Db(const std::string& args, const std::string& input = "") {
    Spit(dir_ + "/in", input);
    std::string cmd = std::string(VXBASE_TOOL_PATH) + " db " + args + " <" + dir_ + "/in >" + dir_ + "/out 2>" +
                      dir_ + "/err";
    int status = system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir_ + "/out"), Slurp(dir_ + "/err")};
  }

  static void ExpectError(const Result& r, int status) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // exactly one line
  }

  std::string dir_, db_;
};

TEST_F(Tool, CreateAndInfo) {
  Result r = Db("create " + db_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Slurp(db_).size(), 10942u);
  r = Db("info " + db_);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "magic           KDBH\n"
            "title           Brak the Boundless\n"
            "alloc_unit      8\n"
            "small_limit     1024\n"
            "hash_kind       1\n"
            "small_table     156\n"
            "free_list       0\n"
            "chunk_size      8192\n"
            "extend_min      4096\n"
            "first_segment   683\n"
            "hash_table      8894\n"
            "last_segment    683\n"
            "key_count       512\n"
            "free_key_count  512\n"
            "key_increment   512\n"
            "bucket_count    512\n"
            "free_key_head   0\n"
            "keys_in_use     0\n");
  ExpectError(Db("create " + db_), 1);  // exists

  std::string other = dir_ + "/o.db";
  r = Db("create " + other +
         " --keys 3 --increment 5 --buckets 7 --hash-kind 2 --unit 4 --small-limit 30 --chunk 512 --extend 256 "
         "--title 'small one'");
  ASSERT_EQ(r.status, 0) << r.err;
  r = Db("info " + other);
  for (const char* line : {"title           small one\n", "alloc_unit      4\n", "small_limit     32\n",
                           "hash_kind       2\n", "chunk_size      512\n", "extend_min      256\n",
                           "key_count       3\n", "key_increment   5\n", "bucket_count    7\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
}

TEST_F(Tool, PutGetFindLsRm) {
  ASSERT_EQ(Db("create " + db_ + " --unit 1").status, 0);
  Spit(dir_ + "/data", "first record");
  Result r = Db("put " + db_ + " alpha " + dir_ + "/data");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0\n");
  r = Db("put " + db_ + " beta -", "from stdin");
  EXPECT_EQ(r.out, "1\n");
  r = Db("put " + db_ + " alpha", "second alpha");
  EXPECT_EQ(r.out, "2\n");

  EXPECT_EQ(Db("get " + db_ + " 1").out, "from stdin");
  EXPECT_EQ(Db("get " + db_ + " --name alpha").out, "second alpha");
  EXPECT_EQ(Db("find " + db_ + " alpha").out, "2\n0\n");
  EXPECT_EQ(Db("ls " + db_).out, "0\t12\talpha\n1\t10\tbeta\n2\t12\talpha\n");

  r = Db("write " + db_ + " 1", "longer than before");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Db("get " + db_ + " 1").out, "longer than before");
  r = Db("write " + db_ + " 1", "short");  // the block is kept: its old tail stays
  EXPECT_EQ(Db("get " + db_ + " 1").out, "shortr than before");

  ASSERT_EQ(Db("rm " + db_ + " 2").status, 0);
  EXPECT_EQ(Db("find " + db_ + " alpha").out, "0\n");
  EXPECT_EQ(Db("get " + db_ + " --name alpha").out, "first record");
  ExpectError(Db("rm " + db_ + " 2"), 1);
  EXPECT_EQ(Db("rm " + db_ + " 2").err, "vxbase db: no key 2\n");
  ExpectError(Db("get " + db_ + " 2"), 1);
  ExpectError(Db("get " + db_ + " --name gamma"), 1);
  ExpectError(Db("find " + db_ + " gamma"), 1);
  ExpectError(Db("write " + db_ + " 7", "x"), 1);

  // the default unit pads a record to its capacity
  std::string padded = dir_ + "/p.db";
  ASSERT_EQ(Db("create " + padded).status, 0);
  ASSERT_EQ(Db("put " + padded + " x", "abc").status, 0);
  EXPECT_EQ(Db("get " + padded + " 0").out, std::string("abc\0\0\0\0\0", 8));
}

TEST_F(Tool, UsageAndErrors) {
  ExpectError(Db(""), 2);
  ExpectError(Db("frobnicate " + db_), 2);
  ExpectError(Db("get " + db_), 2);
  ExpectError(Db("get " + db_ + " notakey"), 2);
  ExpectError(Db("rm " + db_ + " -1"), 2);
  ExpectError(Db("create " + db_ + " --keys"), 2);
  ExpectError(Db("create " + db_ + " --keys many"), 2);
  ExpectError(Db("create " + db_ + " --colour red"), 2);
  ExpectError(Db("create " + db_ + " --hash-kind 4"), 2);
  ExpectError(Db("put " + db_ + " ''"), 2);
  Result r = Db("info " + db_);
  ExpectError(r, 1);
  EXPECT_EQ(r.err, "vxbase db: " + db_ + ": No such file or directory\n");
  Spit(db_, std::string(300, 'j'));
  ExpectError(Db("ls " + db_), 1);
  ExpectError(Db("unlock " + db_), 1);

  // what the library reports joins the tool's own line
  std::string damaged = dir_ + "/d.db";
  ASSERT_EQ(Db("create " + damaged).status, 0);
  std::string bytes = Slurp(damaged);
  bytes[148] = bytes[149] = bytes[150] = '\xff';
  bytes[151] = '\x7f';  // the free-key stack starts far outside the keys
  Spit(damaged, bytes);
  r = Db("put " + damaged + " name", "data");
  ExpectError(r, 1);
  EXPECT_EQ(r.err, "vxbase db: " + damaged + ": cannot store the record (AllocateKey: Failed to Allocate from FreeKeyList.)\n");
}

TEST_F(Tool, LockedDatabaseAndUnlock) {
  ASSERT_EQ(Db("create " + db_).status, 0);
  std::string bytes = Slurp(db_);
  bytes[0] = 'L';
  Spit(db_, bytes);
  Result r = Db("ls " + db_);
  ExpectError(r, 1);
  EXPECT_NE(r.err.find("locked"), std::string::npos);
  ExpectError(Db("put " + db_ + " x", "y"), 1);
  EXPECT_EQ(Db("check " + db_).out.substr(0, 5), "note:");
  ASSERT_EQ(Db("unlock " + db_).status, 0);
  EXPECT_EQ(Slurp(db_).substr(0, 4), "KDBH");
  EXPECT_EQ(Db("put " + db_ + " x", "y").out, "0\n");
}

TEST_F(Tool, CheckFindsInconsistencies) {
  ASSERT_EQ(Db("create " + db_ + " --keys 4 --buckets 1").status, 0);
  for (const char* name : {"a", "b", "c"}) ASSERT_EQ(Db(std::string("put ") + db_ + " " + name, "data").status, 0);
  ASSERT_EQ(Db("rm " + db_ + " 1").status, 0);
  Result r = Db("check " + db_);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "ok\n");

  std::string good = Slurp(db_);
  auto word = [](std::string& b, size_t at) -> uint32_t {
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
  };
  auto put = [](std::string& b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); };
  uint32_t seg = word(good, 120);
  struct Case {
    const char* what;
    void (*damage)(std::string&, uint32_t seg, decltype(put)&, decltype(word)&);
    const char* expected;  // a line the report must hold
  } cases[] = {
      {"chain loop", [](std::string& b, uint32_t s, auto& p, auto&) { p(b, s + 8 + 2 * 16 + 8, 2); },
       "bucket 0: key 2 is in a chain twice"},
      {"free stack into a key in use", [](std::string& b, uint32_t, auto& p, auto&) { p(b, 148, 0); },
       "free-key stack: key 0 is in use"},
      {"free count", [](std::string& b, uint32_t, auto& p, auto&) { p(b, 136, 3); },
       "2 entries are free, free_key_count is 3"},
      {"name outside", [](std::string& b, uint32_t s, auto& p, auto&) { p(b, s + 8 + 4, 0x7FFFFF00); },
       "key 0 name: block at 2147483381 lies outside the heap"},
      {"overlap", [](std::string& b, uint32_t s, auto& p, auto& w) { p(b, s + 8 + 12, w(b, s + 8 + 2 * 16 + 12)); },
       "overlaps"},
      {"state", [](std::string& b, uint32_t s, auto& p, auto&) { p(b, s + 8 + 2 * 16, 3); },
       "key 2: state 3 is not its own number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = good;
    c.damage(bad, seg, put, word);
    Spit(db_, bad);
    r = Db("check " + db_);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("found\n"), std::string::npos) << r.out;
  }
}

TEST_F(Tool, DumpAndLoadRoundTrip) {
  ASSERT_EQ(Db("create " + db_ + " --keys 4 --buckets 3 --hash-kind 3 --title 'a b%c'").status, 0);
  ASSERT_EQ(Db("put " + db_ + " alpha", "AB").status, 0);
  ASSERT_EQ(Db("put " + db_ + " 'odd name'", std::string("\x01\xff", 2)).status, 0);
  ASSERT_EQ(Db("put " + db_ + " -", "").status, 0);
  ASSERT_EQ(Db("put " + db_ + " alpha", "second").status, 0);
  ASSERT_EQ(Db("rm " + db_ + " 1").status, 0);
  Result r = Db("dump " + db_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "vxbase-db-dump 1\n"
            "title a%20b%25c\n"
            "unit 8\nsmall-limit 1024\nhash-kind 3\nbuckets 3\nincrement 512\nchunk 8192\nextend 4096\nkeys 4\n"
            "0 alpha 4142000000000000\n"
            "2 %2D -\n"
            "3 alpha 7365636f6e640000\n");
  Spit(dir_ + "/dump", r.out);
  std::string copy = dir_ + "/copy.db";
  r = Db("load " + copy + " " + dir_ + "/dump");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Db("dump " + copy).out, Db("dump " + db_).out);
  EXPECT_EQ(Db("ls " + copy).out, Db("ls " + db_).out);
  EXPECT_EQ(Db("find " + copy + " alpha").out, "3\n0\n");
  EXPECT_EQ(Db("check " + copy).out, "ok\n");
  EXPECT_EQ(Db("put " + copy + " new", "n").out, "1\n");  // the gap is free again

  // an empty title is kept, not replaced by the default
  std::string untitled = dir_ + "/untitled.db", untitled_copy = dir_ + "/untitled_copy.db";
  ASSERT_EQ(Db("create " + untitled + " --title ''").status, 0);
  r = Db("dump " + untitled);
  EXPECT_EQ(r.out.substr(0, 24), "vxbase-db-dump 1\ntitle \n");
  Spit(dir_ + "/untitled_dump", r.out);
  r = Db("load " + untitled_copy + " " + dir_ + "/untitled_dump");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Slurp(untitled_copy), Slurp(untitled));

  ExpectError(Db("load " + copy + " " + dir_ + "/dump"), 1);  // exists
  Spit(dir_ + "/bad", "vxbase-db-dump 1\n5 x 41\n2 y 42\n");
  r = Db("load " + dir_ + "/bad.db " + dir_ + "/bad");
  ExpectError(r, 1);
  EXPECT_EQ(r.err, "vxbase db: " + dir_ + "/bad:3: keys must ascend\n");
  Spit(dir_ + "/bad", "vxbase-db-dump 1\n0 x 4\n");
  ExpectError(Db("load " + dir_ + "/bad2.db " + dir_ + "/bad"), 1);
}

}  // namespace
