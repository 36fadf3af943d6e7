// The "vxbase db" subcommands, run as a separate program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "tool_run.hpp"
#include "utl_db.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using vxtest::Result;
using vxtest::Slurp;
using vxtest::Spit;

// Fixture for the "vxbase db" tests. The tool runs as a child process through a shell, so the
// tests judge it by exit status, standard output, standard error and the bytes left in the file.
// db_ is just a path inside the scratch directory: no file exists there until a test creates or
// spits one, and some tests rely on that absence.
class Tool : public vxtest::ScratchDirTest {
 protected:
  Tool() : ScratchDirTest("vxbase_db_tool_") {}
  // The path is built from dir_, so the base class must have done its set-up before db_ is
  // assigned.
  void SetUp() override {
    ScratchDirTest::SetUp();
    db_ = dir_ + "/t.db";
  }

  // Runs "vxbase db ARGS" with the given standard input.
  Result Db(const std::string& args, const std::string& input = "") {
    // args is pasted into a shell command line. A test has to quote spaces and empty arguments
    // itself, as in --title 'small one' or put DB ''.
    Result r = vxtest::RunToolShell(dir_, "db " + args, input);
    if (r.status == 0) {
      EXPECT_EQ(r.err, "") << "db " << args;  // success says nothing on stderr
    }
    return r;
  }
  // Runs a shell command line with $V the tool, in the test's directory.
  int Shell(const std::string& script) {
    // The script starts inside dir_, so it can use short names such as t.db, out and err, which
    // the test then reads back with Slurp. Directory and tool path are single-quoted, so neither
    // may contain a single quote.
    return vxtest::RunShell("cd '" + dir_ + "' && V='" + VXBASE_TOOL_PATH + "' && " + script);
  }

  // Checks the contract for a failing command: the given status, nothing on standard output and
  // one line on standard error. The tests expect 2 for a bad command line and 1 for a command that
  // was understood but could not be carried out.
  static void ExpectError(const Result& r, int status) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, "");
    // Stops here on an empty message, because size() - 1 below would wrap around to npos and
    // compare equal to a failed find.
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // exactly one line
  }

  std::string db_;
};

TEST_F(Tool, CreateAndInfo) {
  Result r = Db("create " + db_);
  ASSERT_EQ(r.status, 0) << r.err;
  // The size follows from the layout printed below. The first segment at 683 has 8 bytes of its
  // own and 512 key entries of 16 bytes, ending at 8883; an 11-byte block header brings the hash
  // table to 8894; its 512 buckets of 4 bytes end at 10942. Changing a default shifts these
  // numbers together.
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
  // Gives each parameter a value different from its default, so one that is ignored shows up. The
  // small limit is deliberately no multiple of the unit: 30 with unit 4 is rounded up, and info
  // must report 32.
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
  // With a unit of 1 a record's capacity equals its length, so get returns the stored bytes
  // without padding and the comparisons below can be exact.
  ASSERT_EQ(Db("create " + db_ + " --unit 1").status, 0);
  Spit(dir_ + "/data", "first record");
  Result r = Db("put " + db_ + " alpha " + dir_ + "/data");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0\n");
  // Standard input is the source both for "-" and, in the next put, for a missing file argument.
  // Each put prints the number of the key it made.
  r = Db("put " + db_ + " beta -", "from stdin");
  EXPECT_EQ(r.out, "1\n");
  r = Db("put " + db_ + " alpha", "second alpha");
  EXPECT_EQ(r.out, "2\n");

  EXPECT_EQ(Db("get " + db_ + " 1").out, "from stdin");
  EXPECT_EQ(Db("get " + db_ + " --name alpha").out, "second alpha");
  // A name may belong to several keys. find lists them newest first, and get --name takes the
  // first of that order, so key 2 hides key 0 until it is removed.
  EXPECT_EQ(Db("find " + db_ + " alpha").out, "2\n0\n");
  EXPECT_EQ(Db("ls " + db_).out, "0\t12\talpha\n1\t10\tbeta\n2\t12\talpha\n");

  r = Db("write " + db_ + " 1", "longer than before");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Db("get " + db_ + " 1").out, "longer than before");
  r = Db("write " + db_ + " 1", "short");  // the block is kept, the rest of it zero
  // The explicit length is needed because the text holds zero bytes. The previous write made the
  // capacity 18, so 5 bytes of text are followed by 13 zeros.
  EXPECT_EQ(Db("get " + db_ + " 1").out, std::string("short\0\0\0\0\0\0\0\0\0\0\0\0\0", 18));

  // Removing the newer "alpha" must unlink that key alone: the older one becomes the answer for
  // the name again, and key 2 is reported as missing from then on.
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
  // Default unit 8: a record of 3 bytes gets a block of 8, and get returns the whole capacity, 5
  // zeros included.
  ASSERT_EQ(Db("create " + padded).status, 0);
  ASSERT_EQ(Db("put " + padded + " x", "abc").status, 0);
  EXPECT_EQ(Db("get " + padded + " 0").out, std::string("abc\0\0\0\0\0", 8));
}

TEST_F(Tool, UsageAndErrors) {
  // The database does not exist during these calls, yet they must end with 2 and not 1. Arguments
  // therefore have to be checked before the file is opened.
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
  // Also shows that the rejected create commands above left no file behind.
  Result r = Db("info " + db_);
  ExpectError(r, 1);
  EXPECT_EQ(r.err, "vxbase db: " + db_ + ": No such file or directory\n");
  // A file of junk has no valid magic. unlock must refuse it as well, since it would otherwise
  // write into a file that is no database.
  Spit(db_, std::string(300, 'j'));
  ExpectError(Db("ls " + db_), 1);
  ExpectError(Db("unlock " + db_), 1);

  // what the library reports joins the tool's own line
  std::string damaged = dir_ + "/d.db";
  ASSERT_EQ(Db("create " + damaged).status, 0);
  std::string bytes = Slurp(damaged);
  // The four bytes at 148 hold the head of the free-key stack, low byte first, so ff ff ff 7f
  // reads as 0x7fffffff.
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
  // The lock mark is the first byte of the magic: "KDBH" becomes "LDBH" while a writer has the
  // file. Setting it by hand imitates a writer that died without closing.
  bytes[0] = 'L';
  Spit(db_, bytes);
  Result r = Db("ls " + db_);
  ExpectError(r, 1);
  EXPECT_NE(r.err.find("locked"), std::string::npos);
  ExpectError(Db("put " + db_ + " x", "y"), 1);
  // Unlike ls and put, check still examines a locked file and puts a note about the lock at the
  // start of its report.
  EXPECT_EQ(Db("check " + db_).out.substr(0, 5), "note:");
  ASSERT_EQ(Db("unlock " + db_).status, 0);
  EXPECT_EQ(Slurp(db_).substr(0, 4), "KDBH");
  EXPECT_EQ(Db("put " + db_ + " x", "y").out, "0\n");
}

TEST_F(Tool, CheckFindsInconsistencies) {
  // One bucket puts all names into a single hash chain, and 4 key slots suffice for the three
  // puts. After key 1 is removed the chain is 2 then 0, and keys 1 and 3 are free; the damage
  // cases below count on exactly this state.
  ASSERT_EQ(Db("create " + db_ + " --keys 4 --buckets 1").status, 0);
  for (const char* name : {"a", "b", "c"}) ASSERT_EQ(Db(std::string("put ") + db_ + " " + name, "data").status, 0);
  ASSERT_EQ(Db("rm " + db_ + " 1").status, 0);
  Result r = Db("check " + db_);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "ok\n");

  std::string good = Slurp(db_);
  // Reads and writes go through memcpy because the offsets need not be aligned: the first segment,
  // for one, starts at the odd offset 683.
  auto word = [](std::string& b, size_t at) -> uint32_t {
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
  };
  auto put = [](std::string& b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); };
  // Offset 120 of the header holds the position of the first segment. Key n lies at seg + 8 + 16 *
  // n, with four words: its state (its own number when in use), the name's position, the next key
  // in the chain and the record's position.
  uint32_t seg = word(good, 120);
  // Each case breaks one word of a good file. Key 2's next link set to 2 makes a loop. A name
  // position of 0x7FFFFF00 is 2147483392, and the report gives the start of its block, 11 bytes
  // lower: 2147483381. For the overlap, key 0's record position is replaced by that of key 2.
  struct Case {
    const char* what;
    // A plain function pointer, so the damage lambdas may capture nothing; they get the two
    // helpers as arguments instead.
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
    // Starts again from the good bytes, so damage from one case does not leak into the next.
    std::string bad = good;
    c.damage(bad, seg, put, word);
    Spit(db_, bad);
    r = Db("check " + db_);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    // The report has to end its tally with "found" too, so the text of a single finding is not
    // enough.
    EXPECT_NE(r.out.find("found\n"), std::string::npos) << r.out;
  }
}

TEST_F(Tool, DumpAndLoadRoundTrip) {
  // The title holds a space and a percent sign, which the dump must escape as %20 and %25 to keep
  // its lines splittable at spaces.
  ASSERT_EQ(Db("create " + db_ + " --keys 4 --buckets 3 --hash-kind 3 --title 'a b%c'").status, 0);
  ASSERT_EQ(Db("put " + db_ + " alpha", "AB").status, 0);
  ASSERT_EQ(Db("put " + db_ + " 'odd name'", std::string("\x01\xff", 2)).status, 0);
  // A key whose name is a lone "-" and whose record is empty. In a dump a bare "-" stands for an
  // empty field, so the name has to appear as %2D while the record appears as "-".
  ASSERT_EQ(Db("put " + db_ + " -", "").status, 0);
  ASSERT_EQ(Db("put " + db_ + " alpha", "second").status, 0);
  // Leaves a gap in the key numbers, which the load has to reproduce instead of numbering the
  // records afresh.
  ASSERT_EQ(Db("rm " + db_ + " 1").status, 0);
  Result r = Db("dump " + db_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "vxbase-db-dump 2\n"
            "title a%20b%25c\n"
            "unit 8\nsmall-limit 1024\nhash-kind 3\nbuckets 3\nincrement 512\nchunk 8192\nextend 4096\nkeys 4\n"
            "0 alpha 4142000000000000\n"
            "2 %2D -\n"
            "3 alpha 7365636f6e640000\n"
            "end 3\n");
  Spit(dir_ + "/dump", r.out);
  std::string copy = dir_ + "/copy.db";
  r = Db("load " + copy + " " + dir_ + "/dump");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Db("dump " + copy).out, Db("dump " + db_).out);
  EXPECT_EQ(Db("ls " + copy).out, Db("ls " + db_).out);
  // The order within a hash chain survives the load as well: the newer key 3 still comes before
  // key 0.
  EXPECT_EQ(Db("find " + copy + " alpha").out, "3\n0\n");
  EXPECT_EQ(Db("check " + copy).out, "ok\n");
  EXPECT_EQ(Db("put " + copy + " new", "n").out, "1\n");  // the gap is free again

  // an empty title is kept, not replaced by the default
  std::string untitled = dir_ + "/untitled.db", untitled_copy = dir_ + "/untitled_copy.db";
  ASSERT_EQ(Db("create " + untitled + " --title ''").status, 0);
  r = Db("dump " + untitled);
  // The first 24 characters are the two lines "vxbase-db-dump 2" (17 with its newline) and "title
  // " (7 with its newline).
  EXPECT_EQ(r.out.substr(0, 24), "vxbase-db-dump 2\ntitle \n");
  Spit(dir_ + "/untitled_dump", r.out);
  r = Db("load " + untitled_copy + " " + dir_ + "/untitled_dump");
  ASSERT_EQ(r.status, 0) << r.err;
  // With no records in it the loaded file must equal the source byte for byte, header and tables
  // included.
  EXPECT_EQ(Slurp(untitled_copy), Slurp(untitled));

  ExpectError(Db("load " + copy + " " + dir_ + "/dump"), 1);  // exists
  // Key 2 follows key 5 on the third line, and the message names the dump file with that line
  // number.
  Spit(dir_ + "/bad", "vxbase-db-dump 1\n5 x 41\n2 y 42\n");
  r = Db("load " + dir_ + "/bad.db " + dir_ + "/bad");
  ExpectError(r, 1);
  EXPECT_EQ(r.err, "vxbase db: " + dir_ + "/bad:3: keys must ascend\n");
  // A single hex digit is half a byte, so the record cannot be decoded.
  Spit(dir_ + "/bad", "vxbase-db-dump 1\n0 x 4\n");
  ExpectError(Db("load " + dir_ + "/bad2.db " + dir_ + "/bad"), 1);
}


// Records as a dump lists them: key -> hex of the record.
std::map<std::string, std::string> DumpRecords(const std::string& dump) {
  std::map<std::string, std::string> out;
  std::istringstream in(dump);
  std::string key, name, record;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    if (words >> key >> name >> record && isdigit(static_cast<unsigned char>(key[0]))) out[key + " " + name] = record;
  }
  return out;
}

// load(dump(db)) dumps the same text: every record keeps its capacity. The
// one thing a load cannot rebuild is a capacity that is not a multiple of the
// unit (a free block the allocator handed out whole): such a record comes back
// zero-padded to the next multiple, and from there on round trips are exact.
TEST_F(Tool, RoundTripsChangeNothing) {
  for (int unit : {1, 2, 4, 8, 12, 16}) {
    SCOPED_TRACE("unit " + std::to_string(unit));
    std::string db = dir_ + "/rt" + std::to_string(unit) + ".db";
    // Small tables on purpose: 4 keys growing by 3 must be extended twice, to 7 and then 10, to
    // hold the eight puts.
    ASSERT_EQ(Db("create " + db + " --keys 4 --increment 3 --unit " + std::to_string(unit)).status, 0);
    std::string big(9000, 'b'), mid(5000, 'm');
    // The step 7 shares no factor with 26, so the text runs through the whole alphabet before
    // repeating; a misplaced piece of the record is then likely to show.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i * 7 % 26);
    int n = 0;
    // The sizes lie on both sides of the small limit of 1024 and include an empty record. The
    // names rotate over name0, name1 and name2, so each is shared by several keys.
    for (const std::string& data : {std::string("x"), big, std::string("seven b"), std::string(1030, 'k'), mid,
                                    std::string(8, 'e'), std::string(100, 'h'), std::string("")})
      ASSERT_EQ(Db("put " + db + " name" + std::to_string(n++ % 3), data).status, 0);
    ASSERT_EQ(Db("rm " + db + " 2").status, 0);
    // Key 0 held one byte, so 300 bytes need another block; key 1 holds 9000, so "short" fits
    // where it is. Together with the removal this leaves free blocks of varied sizes for the next
    // put to reuse.
    ASSERT_EQ(Db("write " + db + " 0", std::string(300, 'w')).status, 0);  // moves
    ASSERT_EQ(Db("write " + db + " 1", "short").status, 0);               // stays
    ASSERT_EQ(Db("put " + db + " again", std::string(40, 'a')).status, 0);
    ASSERT_EQ(Db("check " + db).out, "ok\n");

    std::string d1 = Db("dump " + db).out;
    Spit(db + ".d1", d1);
    ASSERT_EQ(Db("load " + db + ".2 " + db + ".d1").status, 0);
    std::string d2 = Db("dump " + db + ".2").out;
    EXPECT_EQ(Db("check " + db + ".2").out, "ok\n");
    auto r1 = DumpRecords(d1), r2 = DumpRecords(d2);
    // Eight puts, one removal and one more put leave eight records.
    ASSERT_EQ(r1.size(), 8u);
    ASSERT_EQ(r2.size(), r1.size());
    for (const auto& [key, hex] : r1) {
      size_t bytes = hex == "-" ? 0 : hex.size() / 2;
      std::string expected = hex;
      // Two hex digits per missing byte. A capacity of 40 with unit 16 leaves a remainder of 8, so
      // 8 zero bytes, or 16 digits, are expected at the end.
      if (bytes % unit) expected += std::string(2 * (unit - bytes % unit), '0');
      // A key missing from the second dump yields an empty string here and so fails the
      // comparison.
      EXPECT_EQ(r2[key], expected) << key;
    }
    // No capacity can miss a multiple of 1, so the first round trip must already be exact, header
    // lines included.
    if (unit == 1) {
      EXPECT_EQ(d2, d1);
    }
    // The second dump holds padded records, so loading it must change nothing more, whatever the
    // unit.
    Spit(db + ".d2", d2);
    ASSERT_EQ(Db("load " + db + ".3 " + db + ".d2").status, 0);
    EXPECT_EQ(Db("dump " + db + ".3").out, d2);
  }
}

TEST_F(Tool, WriteLeavesNoByteOfTheOldRecord) {
  ASSERT_EQ(Db("create " + db_ + " --unit 1").status, 0);
  ASSERT_EQ(Db("put " + db_ + " k", "abcdefgh").status, 0);
  ASSERT_EQ(Db("write " + db_ + " 0", "xy").status, 0);
  EXPECT_EQ(Db("get " + db_ + " 0").out, std::string("xy\0\0\0\0\0\0", 8));  // the capacity stays 8
  ASSERT_EQ(Db("put " + db_ + " s", "SECRET-SECRET-SECRET").status, 0);
  ASSERT_EQ(Db("write " + db_ + " 1", "tiny").status, 0);
  // Searches the raw file and not the output of get, because the old bytes could survive in the
  // part of the block the shorter record does not use.
  EXPECT_EQ(Slurp(db_).find("SECRET"), std::string::npos);
  ASSERT_EQ(Db("put " + db_ + " m", "MOVING-MOVING").status, 0);
  ASSERT_EQ(Db("write " + db_ + " 2", std::string(5000, 'z')).status, 0);  // to a new block
  // Here the record moved, so the old text would remain in the freed block unless that block was
  // cleared.
  EXPECT_EQ(Slurp(db_).find("MOVING"), std::string::npos);
  // Compares the first 5000 bytes, since the block found for the record may be larger than asked
  // for.
  EXPECT_EQ(Db("get " + db_ + " 2").out.substr(0, 5000), std::string(5000, 'z'));
  ASSERT_EQ(Db("write " + db_ + " 2", "").status, 0);  // an empty record: all zero
  EXPECT_EQ(Db("get " + db_ + " 2").out.find_first_not_of('\0'), std::string::npos);
  EXPECT_EQ(Db("check " + db_).out, "ok\n");
}

// A put whose record cannot be stored (the file may not grow: ulimit -f) fails,
// and what it had begun is rolled back: the file holds no key for it. The writer
// ended without a clean close, so the file stays marked as locked until unlock.
TEST_F(Tool, FailedPutLeavesNoKey) {
  Spit(dir_ + "/big", std::string(50000, 'q'));
  // bytes the file may reach: room for the name's extension but not the record's; for neither
  for (const char* limit : {"20480", "12288"}) {
    SCOPED_TRACE(limit);
    unlink(db_.c_str());
    ASSERT_EQ(Db("create " + db_).status, 0);
    // Exceeding the limit normally kills the process with SIGXFSZ. Ignoring the signal, which the
    // started program inherits, turns it into a failing write that the tool can report. The
    // subshell keeps the trap from reaching further.
    int status = Shell(std::string("(trap '' XFSZ; prlimit --fsize=") + limit + " $V db put t.db name big >out 2>err)");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(Slurp(dir_ + "/out"), "");
    std::string err = Slurp(dir_ + "/err");
    EXPECT_NE(err.find("cannot write the database"), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_EQ(Db("unlock " + db_).status, 0);
    EXPECT_EQ(Db("ls " + db_).out, "");
    EXPECT_EQ(Db("check " + db_).out, "ok\n");
  }
  // The put gets key 0, so the failed attempt has not used up a key number either.
  EXPECT_EQ(Db("put " + db_ + " name", "small").out, "0\n");
}

TEST_F(Tool, ReadsOfADamagedFileFail) {
  ASSERT_EQ(Db("create " + db_ + " --unit 1").status, 0);
  ASSERT_EQ(Db("put " + db_ + " big", std::string(9000, 'B')).status, 0);
  ASSERT_EQ(Db("put " + db_ + " small", "small").status, 0);
  ASSERT_EQ(truncate(db_.c_str(), 15000), 0);  // the big record lay beyond
  for (const char* args : {"get T 0", "get T --name big", "ls T", "dump T"}) {
    SCOPED_TRACE(args);
    std::string a = args;
    // T stands for the database path and is replaced once, at its first occurrence.
    a.replace(a.find('T'), 1, db_);
    Result r = Db(a);
    // ExpectError does not fit here: ls and dump may have printed good lines before they reach the
    // damaged record. get is held to more and must print nothing.
    EXPECT_EQ(r.status, 1);
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.out.find("\nend "), std::string::npos);  // a dump that failed has no end line
    if (a.rfind("get", 0) == 0) {
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_EQ(Db("check " + db_).status, 1);
}

TEST_F(Tool, DumpEndLine) {
  ASSERT_EQ(Db("create " + db_).status, 0);
  ASSERT_EQ(Db("put " + db_ + " a", "1").status, 0);
  ASSERT_EQ(Db("put " + db_ + " b", "2").status, 0);
  std::string dump = Db("dump " + db_).out;
  // The cases below cut the text at fixed distances from its end, which is right only while the
  // end line is these 6 characters.
  ASSERT_EQ(dump.substr(dump.size() - 6), "end 2\n");
  // Position of the line for key 1, just after the newline before it. Cutting there leaves whole
  // lines; 3 characters further the cut falls inside "1 b ".
  size_t last_key = dump.rfind("\n1 b ") + 1;
  // Truncation can be noticed in two ways: the end line is missing, or the last line has no
  // newline and is not a complete end line. A cut of 3 characters leaves "end" without its count,
  // while dropping just the final newline does no harm.
  struct Case {
    const char* what;
    std::string text;
    const char* error;  // nullptr: loads
  } cases[] = {
      {"whole", dump, nullptr},
      {"end line without newline", dump.substr(0, dump.size() - 1), nullptr},
      {"cut before the end line", dump.substr(0, dump.size() - 6), "no end line: the dump is truncated"},
      {"cut at a line", dump.substr(0, last_key), "no end line: the dump is truncated"},
      {"cut in a line", dump.substr(0, last_key + 3), "cut short: the dump is truncated"},
      {"cut in the end line", dump.substr(0, dump.size() - 3), "cut short: the dump is truncated"},
      {"end count wrong", dump.substr(0, dump.size() - 6) + "end 3\n", "the end line counts 3 keys"},
      {"text after the end", dump + "2 c 33\n", "text after the end line"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh target for each case, because load refuses a file that exists.
    std::string copy = dir_ + "/copy" + std::to_string(n++) + ".db";
    Spit(dir_ + "/dump", c.text);
    Result r = Db("load " + copy + " " + dir_ + "/dump");
    if (!c.error) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(Db("dump " + copy).out, dump);
      continue;
    }
    ExpectError(r, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    // A refused dump must not leave a partly filled database under the target name.
    EXPECT_NE(access(copy.c_str(), F_OK), 0);  // nothing made
  }
  // The earlier form has no end line: it loads when its last line is whole, and
  // says that a cut at a line's end could not be told.
  std::string old = "vxbase-db-dump 1\ntitle x\nunit 8\n0 a 3100000000000000\n";
  Spit(dir_ + "/old", old);
  Result r = Db("load " + dir_ + "/old.db " + dir_ + "/old");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("earlier dump form without an end line: 1 keys loaded"), std::string::npos) << r.out;
  EXPECT_EQ(Db("get " + dir_ + "/old.db --name a").out, std::string("1\0\0\0\0\0\0\0", 8));
  // Removes the newline and two hex digits. The 14 digits left still form whole bytes, so the
  // missing newline is what gives the cut away.
  Spit(dir_ + "/old", old.substr(0, old.size() - 3));
  ExpectError(Db("load " + dir_ + "/old2.db " + dir_ + "/old"), 1);
}

TEST_F(Tool, LsEscapesNamesAsDumpDoes) {
  // Key 0 has an empty name, written "-", and key 1 is really named "-", written %2D. ls must keep
  // the two apart, and find, which takes names literally, must return key 1 and not key 0.
  Spit(dir_ + "/dump", "vxbase-db-dump 2\nunit 1\n0 - 41\n1 %2D 42\n2 a%20b%09c 43\n3 %25 -\nend 4\n");
  ASSERT_EQ(Db("load " + db_ + " " + dir_ + "/dump").status, 0);
  EXPECT_EQ(Db("ls " + db_).out, "0\t1\t-\n1\t1\t%2D\n2\t1\ta%20b%09c\n3\t0\t%25\n");
  EXPECT_EQ(Db("find " + db_ + " -").out, "1\n");
  EXPECT_EQ(Db("get " + db_ + " --name 'a b\tc'").out, "C");
}

TEST_F(Tool, ReadOnlyDatabaseGivesTheSystemsMessage) {
  ASSERT_EQ(Db("create " + db_).status, 0);
  ASSERT_EQ(Db("put " + db_ + " a", "1").status, 0);
  // The scratch directory has to be open to other users, otherwise the run as nobody would fail on
  // the directory and not on the file's mode.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(db_.c_str(), 0444), 0);
  // root may write any file: run as nobody then
  std::string as = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  // A trial run with the same prefix, so that a tool nobody can reach leads to a skip and not to
  // misleading failures below.
  if (Shell(as + "$V --version >/dev/null 2>&1") != 0)  // a build tree under a private home
    GTEST_SKIP() << "the user nobody cannot run the built tool from this directory";
  for (const char* sub : {"put $DB b", "write $DB 0", "rm $DB 0", "unlock $DB"}) {
    SCOPED_TRACE(sub);
    std::string s = sub;
    s.replace(s.find("$DB"), 3, db_);
    // The redirections belong to the outer shell, which keeps the test's own user, so out and err
    // can be written even when the tool runs as nobody. The echo gives put and write something to
    // read.
    Shell("echo x | " + as + "$V db " + s + " >out 2>err");
    EXPECT_EQ(Slurp(dir_ + "/out"), "");
    EXPECT_NE(Slurp(dir_ + "/err").find(db_ + ": Permission denied"), std::string::npos) << Slurp(dir_ + "/err");
  }
  // Reading must need no write access: get works on a file of mode 0444.
  EXPECT_EQ(Shell(as + "$V db get " + db_ + " 0 >out 2>err"), 0) << Slurp(dir_ + "/err");
}

TEST_F(Tool, BadCreateParametersAreUsageErrorsNamingTheParameter) {
  // Each message must name the parameter at fault. The large counts overflow a signed 32-bit size:
  // 200000000 keys of 16 bytes take 3200000000 bytes and 600000000 buckets of 4 bytes take
  // 2400000000, both above 2147483647.
  struct Case {
    const char* args;
    const char* names;
  } cases[] = {
      {"--unit 16 --small-limit 8", "--unit 16 is larger than --small-limit 8"},
      {"--keys 200000000", "--keys"},
      {"--buckets 600000000", "--buckets"},
      {"--unit 1 --small-limit 2000000000", "--small-limit"},
      {"--hash-kind 4", "--hash-kind"},
      {"--extend -1", "--extend"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = Db("create " + dir_ + "/p.db " + c.args);
    ExpectError(r, 2);
    EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
    // The parameters must be rejected before the file is created.
    EXPECT_NE(access((dir_ + "/p.db").c_str(), F_OK), 0);
  }
}

TEST_F(Tool, CheckRefusesWhatIsNoDatabaseFile) {
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  for (const std::string& path : {dir_ + "/fifo", std::string("/dev/zero"), dir_}) {
    SCOPED_TRACE(path);
    for (const char* sub : {"check", "ls"}) {  // each would block or read for ever
      // If the tool hangs, timeout ends it with status 124, so the test fails instead of blocking.
      EXPECT_EQ(Shell("timeout 20 $V db " + std::string(sub) + " " + path + " >out 2>err"), 1);
      EXPECT_EQ(Slurp(dir_ + "/out"), "");
      EXPECT_EQ(Slurp(dir_ + "/err"), "vxbase db: " + path + ": not a regular file\n");
    }
  }
}

// Damage that check must name: space no block covers (a writer killed while it
// extended the file), a journal of an interrupted flush, damaged small free
// lists, a segment list that loops.
TEST_F(Tool, CheckReportsSpaceJournalFreeListsAndLoops) {
  // Two key slots per segment, so the third put adds a second segment to the list.
  ASSERT_EQ(Db("create " + db_ + " --keys 2 --increment 2").status, 0);
  for (const char* name : {"a", "b", "c"}) ASSERT_EQ(Db(std::string("put ") + db_ + " " + name, "data").status, 0);
  ASSERT_EQ(Db("rm " + db_ + " 1").status, 0);  // its 8-byte name and record blocks go to class 1
  ASSERT_EQ(Db("check " + db_).out, "ok\n");
  std::string good = Slurp(db_);
  auto word = [](const std::string& b, size_t at) {
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
  };
  auto put = [](std::string& b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); };
  // The heads of the small free lists start at offset 156. Removing key 1 must have put a block
  // there, or the cases below would have nothing to damage.
  uint32_t head = word(good, 156);  // class 1 (8 bytes)
  ASSERT_NE(head, 0u);
  uint32_t seg = word(good, 120), record0 = word(good, seg + 8 + 12);

  // The added tail imitates an extension that no block describes yet: 4096 bytes after the old end
  // of the file, which is the offset the report must name.
  std::string extended = good + std::string(4096, '\0');
  extended.back() = 'S';
  std::string self = good, outside = good, in_use = good, loop = good;
  // A list head is the start of a block, and the link to the next free block lies 4 bytes into it.
  // Key entries point past the 11-byte block header, hence record0 - 11 for the start of a block
  // in use. The first word of a segment links to the next one, so writing seg there closes a loop.
  put(self, head + 4, head);
  put(outside, 156, uint32_t(good.size()) + 100);
  put(in_use, 156, record0 - 11);
  put(loop, seg, seg);
  struct Case {
    const char* what;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"uncovered tail", extended, "4096 bytes at " + std::to_string(good.size()) + " lie in no block"},
      {"head points at itself", self, "class 1 free list: head " + std::to_string(head) + " points at itself"},
      {"head outside", outside, "class 1 free list: head " + std::to_string(good.size() + 100) + " lies outside the file"},
      {"head in use", in_use, "class 1 free list: head " + std::to_string(record0 - 11) + " is in use, not a free block"},
      {"segment loop", loop, "the segment list loops back to a segment already seen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spit(db_, c.bytes);
    Result r = Db("check " + db_);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.expected + "\n"), std::string::npos) << r.out;
  }
  Spit(db_, good);
  Spit(db_ + "-journal", "");
  EXPECT_EQ(Db("check " + db_).out, "ok\n");  // an empty journal holds nothing to roll back
  // bytes that are no complete journal segment were never acted on: the file is whole
  Spit(db_ + "-journal", std::string(600, 'j'));
  Result r = Db("check " + db_);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "note: " + db_ + "-journal: incomplete journal of 600 bytes, never acted on: the next open "
                   "removes it\nok\n");
  // one complete segment (no records: magic, old length, counts, FNV-1a checksum) is hot
  std::string segment = "vxdbjrn1" + std::string(24, '\0');
  // The old length is stored low byte first. Two bytes are enough because the test file stays
  // below 65536 bytes.
  segment[8] = char(good.size() & 0xFF), segment[9] = char(good.size() >> 8 & 0xFF);
  uint64_t h = 0xcbf29ce484222325ull;
  // The checksum covers the first 24 bytes and fills the last 8, giving 32 in all. The cast to
  // uint8_t prevents sign extension of bytes above 127, which would spoil the sum.
  for (int i = 0; i < 24; ++i) h = (h ^ uint8_t(segment[i])) * 0x100000001b3ull;
  for (int i = 0; i < 8; ++i) segment[24 + i] = char(h >> (8 * i));
  Spit(db_ + "-journal", segment);
  r = Db("check " + db_);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(db_ + "-journal: hot journal of 32 bytes"), std::string::npos) << r.out;
  // One byte short of the complete segment, so the journal counts as incomplete again and check
  // succeeds.
  Spit(db_ + "-journal", segment.substr(0, 31));
  EXPECT_EQ(Db("check " + db_).status, 0);
}

TEST_F(Tool, HelpForEverySubcommand) {
  Result r = Db("--help");
  ASSERT_EQ(r.status, 0);
  for (const char* sub : {"create", "info", "put", "write", "get", "find", "ls", "rm", "check", "unlock", "dump", "load"}) {
    SCOPED_TRACE(sub);
    // The space after the name keeps a subcommand from matching as the beginning of a longer word.
    EXPECT_NE(r.out.find(std::string("vxbase db ") + sub + " "), std::string::npos);
    Result s = Db(std::string(sub) + " --help");
    EXPECT_EQ(s.status, 0);
    // rfind with position 0 tests for a prefix: the help has to start with the usage line of this
    // very subcommand.
    EXPECT_EQ(s.out.rfind(std::string("usage: vxbase db ") + sub + " ", 0), 0u) << s.out;
    EXPECT_GT(s.out.size(), 40u);
  }
  ExpectError(Db("get --wait 3 " + db_ + " 0"), 2);  // not a writing subcommand
  ExpectError(Db("put --wait soon " + db_ + " a"), 2);
}

// True when a database open for update holds a lock in the system's lock table.
bool LibraryTakesOsLock(const std::string& path) {
  UtlDbHeader* db = UTL_DB_OPEN(path.c_str(), "u", 0);
  if (!db) return false;
  struct stat st;
  bool found = false;
  if (stat(path.c_str(), &st) == 0) {
    char id[64];
    // /proc/locks identifies a file by device numbers in hex and inode in decimal. The surrounding
    // spaces keep inode 12 from matching inside 112.
    snprintf(id, sizeof id, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev), (unsigned long long)st.st_ino);
    found = Slurp("/proc/locks").find(id) != std::string::npos;
  }
  UTL_DB_CLOSE(db);
  return found;
}

TEST_F(Tool, WaitRetriesALockedOpen) {
  ASSERT_EQ(Db("create " + db_).status, 0);
  // The test process itself is the other writer, holding the file open while the tool runs as a
  // child.
  UtlDbHeader* db = UTL_DB_OPEN(db_.c_str(), "u", 0);
  ASSERT_NE(db, nullptr);
  Result r = Db("put " + db_ + " a", "1");
  ExpectError(r, 1);
  EXPECT_NE(r.err.find("database is locked"), std::string::npos) << r.err;
  // The thread closes the database after 400 ms, well within the 20 seconds the next put may wait.
  // It takes over the close, so the handle must not be used after this point.
  std::thread holder([db] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    UTL_DB_CLOSE(db);
  });
  r = Db("put --wait 20 " + db_ + " a", "1");
  holder.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0\n");
  std::string bytes = Slurp(db_);
  bytes[0] = 'L';  // left locked: the wait ends
  Spit(db_, bytes);
  auto start = std::chrono::steady_clock::now();
  // Nobody will clear this mark, so the put has to give up by itself. Just a lower bound on the
  // time is checked, since starting the process adds to the 0.3 seconds.
  r = Db("put --wait 0.3 " + db_ + " b", "1");
  ExpectError(r, 1);
  EXPECT_NE(r.err.find("database is locked"), std::string::npos) << r.err;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

// Eight writers of 500 puts each: every put either succeeds and is there
// afterwards or fails saying the database is locked; no key is handed out twice.
TEST_F(Tool, ConcurrentWritersLoseNothing) {
  ASSERT_EQ(Db("create " + db_ + " --unit 1").status, 0);
  if (!LibraryTakesOsLock(db_))
    GTEST_SKIP() << "the library takes no OS lock (flock or open-file-description lock) on a database open for "
                    "update: writers that read the lock magic at the same moment both go on";
  // Each writer appends to files of its own, so their lines cannot mix. Name and record are the
  // same text, which lets the checks below compare one with the other, and a failed put notes its
  // name in failed.N.
  ASSERT_EQ(Shell("for w in 1 2 3 4 5 6 7 8; do (for i in $(seq 500); do printf \"w$w-$i\" | "
                  "$V db put --wait 60 t.db \"w$w-$i\" - >>out.$w 2>>err.$w || echo \"w$w-$i\" >>failed.$w; done) & "
                  "done; wait"),
            0);
  std::set<std::string> keys;
  int puts = 0;
  for (int w = 1; w <= 8; ++w) {
    std::istringstream out(Slurp(dir_ + "/out." + std::to_string(w)));
    // One printed key stands for one successful put. insert reports false for a number that was
    // already seen, from this writer or another.
    for (std::string k; out >> k; ++puts) EXPECT_TRUE(keys.insert(k).second) << "key " << k << " handed out twice";
    std::istringstream err(Slurp(dir_ + "/err." + std::to_string(w)));
    for (std::string line; std::getline(err, line);) EXPECT_NE(line.find("locked"), std::string::npos) << line;
    std::istringstream failed(Slurp(dir_ + "/failed." + std::to_string(w)));
    // A put that reported failure must have left no key under its name.
    for (std::string name; failed >> name; ++puts) ExpectError(Db("get " + db_ + " --name " + name), 1);
  }
  // 8 * 500: successes and failures together must account for all puts, so none ended silently.
  EXPECT_EQ(puts, 4000);
  for (const std::string& k : keys) {
    Result r = Db("get " + db_ + " " + k);
    ASSERT_EQ(r.status, 0) << "key " << k;
    // The record read by number is also the key's name, so looking that name up must give the same
    // text. This catches a key whose name and record come from different writers.
    EXPECT_EQ(Db("get " + db_ + " --name " + r.out).out, r.out);
  }
  EXPECT_EQ(Db("check " + db_).out, "ok\n");
  // unlock never breaks the lock of a live writer
  UtlDbHeader* db = UTL_DB_OPEN(db_.c_str(), "u", 0);
  ASSERT_NE(db, nullptr);
  Result r = Db("unlock " + db_);
  ExpectError(r, 1);
  EXPECT_NE(r.err.find("in use"), std::string::npos) << r.err;
  EXPECT_EQ(Slurp(db_).substr(0, 4), "LDBH");
  UTL_DB_CLOSE(db);
}

}  // namespace
