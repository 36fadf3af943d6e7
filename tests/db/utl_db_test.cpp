// The disk-heap database: the file byte for byte, create refusals, open modes and
// the lock between processes, the block allocator, keys, names, records, cache
// range errors, damaged files, and a writer killed in the middle of a stream.
#include "utl_db.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "alloc_failure.hpp"
#include "db/utl_db_internal.h"
#include "platform/db_io.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Words are put together low byte first, whatever the byte order of the host. at() throws for an
// address past the end, so a wild pointer in a file image fails the test instead of reading stray
// memory.
uint32_t Word(const Bytes& b, size_t at) {
  return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
         uint32_t(b.at(at + 3)) << 24;
}
// The low byte goes first. The image must already be long enough, since at() throws rather than
// growing it.
void PutWord(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
}

Bytes ReadFile(const std::string& path) {
  Bytes out;
  FILE* f = fopen(path.c_str(), "rb");
  // A missing file reads as an empty vector, the same as an empty file; tests that care about the
  // difference ask access().
  if (!f) return out;
  uint8_t buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) out.insert(out.end(), buffer, buffer + n);
  fclose(f);
  return out;
}
void WriteFile(const std::string& path, const Bytes& bytes) {
  // Mode "wb" cuts an existing file to nothing first, so a shorter image leaves no old tail. The
  // assertions return from this helper only; the calling test goes on.
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  fclose(f);
}
// Patches one little-endian word of a closed file.
void PatchWord(const std::string& path, size_t at, uint32_t v) {
  Bytes b = ReadFile(path);
  PutWord(b, at, v);
  WriteFile(path, b);
}

// The top bit has two uses. In a key's state word it marks the key as free, with the next free key
// in the low 31 bits; in a bucket or chain word it marks the end of the chain.
constexpr uint32_t kTop = 0x80000000u;
// Byte offsets of header words. The free list points to block headers, while the segment and hash
// table words point to the data 11 bytes behind a block header.
constexpr size_t kHashTable = 124, kFirstSegment = 120, kFreeList = 108, kChunk = 112;

// The default database as the format describes it, built independently.
Bytes DefaultImage() {
  // The size adds up from the parts: a 156-byte header and a table of 129 words end at 672, the
  // segment block of 11 + 8200 bytes ends at 8883, and the hash table block of 11 + 2048 bytes
  // ends at 10942.
  Bytes b(10942, 0);
  memcpy(b.data(), "KDBH", 4);
  memcpy(b.data() + 12, "Brak the Boundless", 18);
  // The fifteen words from offset 92 to 148, in file order. 683 appears twice because the only
  // segment is both the first and the last; 8894 is the hash table, 8883 + 11.
  const uint32_t fields[] = {8, 1024, 1, 156, 0, 8192, 4096, 683, 8894, 683, 512, 512, 512, 512, 0};
  for (size_t i = 0; i < std::size(fields); ++i) PutWord(b, 92 + 4 * i, fields[i]);
  // 8 bytes of segment head and 512 entries of 16 bytes make 8200.
  PutWord(b, 672, 8200);  // segment block; next and unused bytes stay 0
  PutWord(b, 683, 0);
  PutWord(b, 687, 512);
  for (uint32_t i = 0; i < 512; ++i) {
    // Each free entry names the key after it, so the entries form a stack 0, 1, 2 and so on. The
    // last one names 512, one past the end, which is how an empty stack is recognised.
    PutWord(b, 691 + 16 * i, (i + 1) | kTop);
    PutWord(b, 699 + 16 * i, kTop);
  }
  PutWord(b, 8883, 2048);  // hash table block
  // An unused bucket holds the bare top bit. Zero would not do, because 0 is a valid key.
  for (uint32_t i = 0; i < 512; ++i) PutWord(b, 8894 + 4 * i, kTop);
  return b;
}

// Gives every test a new directory of its own, so that files and journals left by one test cannot
// reach another, and removes it afterwards.
class Db : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/utl_db_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string Path(const char* name = "t.db") const { return dir_ + "/" + name; }

  // Entry word of key k (field 0 state, 1 name, 2 chain, 3 record) in the first segment.
  static uint32_t EntryWord(const Bytes& file, int k, int field) {
    // Follows the first-segment word, skips the segment's link and entry count (8 bytes), then
    // counts 16 bytes per key. In the default file the name word of key 1 is at 683 + 8 + 16 + 4 =
    // 711. Keys in later segments cannot be reached this way.
    return Word(file, Word(file, kFirstSegment) + 8 + 16 * k + 4 * field);
  }

  std::string dir_;
};

// Cases that run both with the file mapped and with chunks read into buffers.
class DbCache : public Db, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    // The directory has to exist first. The mode is set for both parameter values, so a mapped run
    // does not inherit buffering from a buffered run before it.
    Db::SetUp();
    vx::db::set_buffered_chunks(GetParam());
  }
};
INSTANTIATE_TEST_SUITE_P(Modes, DbCache, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Buffered" : "Mapped"; });

// ---------------------------------------------------------------- file format

TEST_F(Db, DefaultDatabaseIsByteExact) {
  // Zero arguments ask for the defaults that DefaultImage spells out.
  ASSERT_EQ(UTL_DB_CREATE(Path().c_str(), 0, 0, 0), 1);
  EXPECT_EQ(ReadFile(Path()), DefaultImage());
  struct stat st;
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  // The process mask can be read only by setting it, so it is set to 0 for a moment and put back
  // at once. The expected mode is then 0664 without the masked bits.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0664u & ~mask);
}

TEST_F(Db, CreateArgumentsShapeTheFile) {
  // Every argument differs from its default, so that a value stored in the wrong header word is
  // noticed.
  ASSERT_EQ(UTL_DB_XCREATE(Path().c_str(), 3, 7, 5, 3, 12, 1000, 256, 300, "abc"), 1);
  Bytes f = ReadFile(Path());
  // small limit 1000 rounded up to a multiple of 12; table of 1008/12 + 1 = 85 words
  EXPECT_EQ(Word(f, 92), 12u);
  EXPECT_EQ(Word(f, 96), 1008u);
  EXPECT_EQ(Word(f, 100), 3u);
  EXPECT_EQ(Word(f, 112), 256u);
  EXPECT_EQ(Word(f, 116), 300u);
  EXPECT_EQ(Word(f, 140), 7u);
  EXPECT_EQ(Word(f, 144), 5u);
  // With 85 table words the segment block starts at 156 + 340 = 496 and its data at 507. The hash
  // block follows at 563 and the file ends at 563 + 11 + 20 = 594.
  size_t segment_block = 156 + 4 * 85;
  EXPECT_EQ(Word(f, 120), segment_block + 11);
  EXPECT_EQ(Word(f, 128), segment_block + 11);
  // Three entries of 16 bytes and the 8-byte head make 56.
  EXPECT_EQ(Word(f, segment_block), 16u * 3 + 8);
  EXPECT_EQ(Word(f, segment_block + 15), 3u);  // entry_count
  // 32 is the offset of the third entry; the first free word of that last entry names key 3, which
  // does not exist.
  EXPECT_EQ(Word(f, segment_block + 11 + 8 + 32), 3u | kTop);  // last free key points past the end
  size_t hash_block = segment_block + 11 + 56;
  EXPECT_EQ(Word(f, 124), hash_block + 11);
  // Five buckets of one word each.
  EXPECT_EQ(Word(f, hash_block), 20u);
  EXPECT_EQ(f.size(), hash_block + 11 + 20);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data() + 12)), "abc");
}

TEST_F(Db, TitleKeepsAtMostEightyBytes) {
  std::string long_title(90, 'x');
  // The letters change along the title, so a shifted or wrongly cut copy does not compare equal.
  for (int i = 0; i < 90; ++i) long_title[i] = char('A' + i % 26);
  ASSERT_EQ(UTL_DB_XCREATE(Path().c_str(), 0, 0, 0, 0, 0, 0, 0, 0, long_title.c_str()), 1);
  Bytes f = ReadFile(Path());
  // A title of 80 bytes fills its field up to offset 92 with no room for a terminating zero, so
  // the bytes are taken by range and not as a C string.
  EXPECT_EQ(std::string(f.begin() + 12, f.begin() + 92), long_title.substr(0, 80));
  EXPECT_EQ(Word(f, 92), 8u);  // the next field is intact
}

TEST_F(Db, CreateRefusals) {
  // Three bytes that are no database: a create must refuse the name and leave them alone.
  WriteFile(Path("exists"), Bytes{1, 2, 3});
  // The name serves as file name and as label. Zeros stand for defaults, so each row has one thing
  // to be refused for; "unit16limit8" gives both values, with a unit larger than the limit.
  struct Case {
    const char* name;
    int keys, increment, buckets, kind, unit, limit, chunk, extend;
  } cases[] = {
      {"exists", 0, 0, 0, 0, 0, 0, 0, 0},     {"kind4", 0, 0, 0, 4, 0, 0, 0, 0},
      {"unit16limit8", 0, 0, 0, 0, 16, 8, 0, 0}, {"negkeys", -1, 0, 0, 0, 0, 0, 0, 0},
      {"negkind", 0, 0, 0, -1, 0, 0, 0, 0},   {"negunit", 0, 0, 0, 0, -8, 0, 0, 0},
      {"negbuckets", 0, 0, -5, 0, 0, 0, 0, 0}, {"huge", 0x7FFFFFF0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UTL_DB_XCREATE(Path(c.name).c_str(), c.keys, c.increment, c.buckets, c.kind, c.unit, c.limit,
                             c.chunk, c.extend, nullptr),
              0);
  }
  EXPECT_EQ(ReadFile(Path("exists")), (Bytes{1, 2, 3}));
  // A refused create must not leave a file behind, or the next attempt with good arguments would
  // be refused because the name exists.
  for (const char* n : {"kind4", "unit16limit8", "negkeys", "negkind", "negunit", "negbuckets", "huge"})
    EXPECT_NE(access(Path(n).c_str(), F_OK), 0) << n;
  // only one of unit and limit given: the limit is rounded up instead of refused
  ASSERT_EQ(UTL_DB_CREATE(Path("unit16").c_str(), 0, 16, 0), 1);
  EXPECT_EQ(Word(ReadFile(Path("unit16")), 96), 1024u);
  ASSERT_EQ(UTL_DB_CREATE(Path("limit4").c_str(), 0, 0, 4), 1);
  EXPECT_EQ(Word(ReadFile(Path("limit4")), 96), 8u);
}

// ---------------------------------------------------------------- open, lock, flush, close

TEST_F(Db, OpenModesAndTheLockMagic) {
  ASSERT_EQ(UTL_DB_CREATE(Path().c_str(), 0, 0, 0), 1);
  const Bytes closed = ReadFile(Path());
  // An unknown mode letter and an empty mode are refused before the file is touched.
  EXPECT_EQ(UTL_DB_OPEN(Path().c_str(), "x", 0), nullptr);
  EXPECT_EQ(UTL_DB_OPEN(Path().c_str(), "", 0), nullptr);
  EXPECT_EQ(ReadFile(Path()), closed);

  // Mode letters are accepted in either case. A reader leaves the magic as it is, in memory and on
  // disk.
  UtlDbHeader* r = UTL_DB_OPEN(Path().c_str(), "R", 0);
  ASSERT_NE(r, nullptr);
  EXPECT_GE(UTL_DB_FILE(r), 0);
  EXPECT_EQ(memcmp(r->magic, "KDBH", 4), 0);
  EXPECT_EQ(r->first_segment, 683);
  EXPECT_EQ(r->hash_table, 8894);
  UtlDbHeader* r2 = UTL_DB_OPEN(Path().c_str(), "r", 0);  // read-only handles do not lock
  ASSERT_NE(r2, nullptr);
  UTL_DB_CLOSE(r2);
  UTL_DB_CLOSE(r);
  EXPECT_EQ(ReadFile(Path()), closed);

  UtlDbHeader* u = UTL_DB_OPEN(Path().c_str(), "U", 0);
  ASSERT_NE(u, nullptr);
  // Opening for update puts the lock mark on disk at once, by changing the first byte of the
  // magic.
  EXPECT_EQ(memcmp(ReadFile(Path()).data(), "LDBH", 4), 0);
  // The mark keeps out readers too, not just a second writer.
  for (const char* mode : {"r", "u", "c", "w"}) EXPECT_EQ(UTL_DB_OPEN(Path().c_str(), mode, 0), nullptr) << mode;
  EXPECT_EQ(UTL_DB_CLOSE(u), 1);
  EXPECT_EQ(ReadFile(Path()), closed);

  // left locked: unlock releases it; on a closed file it changes nothing
  Bytes locked = closed;
  // Imitates a writer that ended without closing: the mark is in the file but no process holds it.
  memcpy(locked.data(), "LDBH", 4);
  WriteFile(Path(), locked);
  EXPECT_EQ(UTL_DB_OPEN(Path().c_str(), "r", 0), nullptr);
  EXPECT_EQ(UTL_DB_UNLOCK(Path().c_str()), 1);
  EXPECT_EQ(ReadFile(Path()), closed);
  // A second unlock finds the closed magic, succeeds, and writes nothing.
  EXPECT_EQ(UTL_DB_UNLOCK(Path().c_str()), 1);
  EXPECT_EQ(ReadFile(Path()), closed);
  u = UTL_DB_OPEN(Path().c_str(), "u", 0);
  ASSERT_NE(u, nullptr);
  UTL_DB_CLOSE(u);

  // neither magic, too short, missing
  Bytes other = closed;
  memcpy(other.data(), "XDBH", 4);
  WriteFile(Path("other"), other);
  EXPECT_EQ(UTL_DB_UNLOCK(Path("other").c_str()), 0);
  EXPECT_EQ(UTL_DB_OPEN(Path("other").c_str(), "r", 0), nullptr);
  // The header takes 156 bytes, so 155 is the longest file that is still too short.
  WriteFile(Path("short"), Bytes(closed.begin(), closed.begin() + 155));
  EXPECT_EQ(UTL_DB_UNLOCK(Path("short").c_str()), 0);
  EXPECT_EQ(UTL_DB_OPEN(Path("short").c_str(), "r", 0), nullptr);
  EXPECT_EQ(UTL_DB_UNLOCK(Path("missing").c_str()), 0);
  EXPECT_EQ(UTL_DB_OPEN(Path("missing").c_str(), "u", 0), nullptr);
}

TEST_F(Db, CreateModeMakesADefaultDatabase) {
  // Both letters create a missing file; the letter also serves as the file name.
  for (const char* mode : {"c", "W"}) {
    std::string p = Path(mode);
    UtlDbHeader* db = UTL_DB_OPEN(p.c_str(), mode, 0);
    ASSERT_NE(db, nullptr) << mode;
    EXPECT_EQ(memcmp(db->magic, "LDBH", 4), 0);
    EXPECT_EQ(UTL_DB_GENKEY(db, nullptr), 0);  // an update handle
    UTL_DB_CLOSE(db);
    Bytes f = ReadFile(p);
    Bytes expected = DefaultImage();
    // Taking key 0 changes three words of the default image: the free count falls to 511, the free
    // head moves to key 1, and the state of entry 0 becomes its own number, 0.
    PutWord(expected, 136, 511);  // one key taken
    PutWord(expected, 148, 1);
    PutWord(expected, 691, 0);
    EXPECT_EQ(f, expected);
    db = UTL_DB_OPEN(p.c_str(), mode, 0);  // an existing file is opened, not replaced
    ASSERT_NE(db, nullptr);
    // The head still stands at 1, so the key taken through the first handle survived and the file
    // was not made anew.
    EXPECT_EQ(db->free_key_head, 1);
    UTL_DB_CLOSE(db);
  }
  // Create mode applies to a missing file only. Existing contents that are no database give a
  // failure and stay as they are.
  WriteFile(Path("junk"), Bytes(200, 7));
  EXPECT_EQ(UTL_DB_OPEN(Path("junk").c_str(), "c", 0), nullptr);
  EXPECT_EQ(ReadFile(Path("junk")), Bytes(200, 7));
}

TEST_F(Db, ChunkSizeArgumentIsWrittenBackOnlyByUpdateHandles) {
  ASSERT_EQ(UTL_DB_CREATE(Path().c_str(), 0, 0, 0), 1);
  const Bytes before = ReadFile(Path());
  UtlDbHeader* r = UTL_DB_OPEN(Path().c_str(), "r", 1024);
  ASSERT_NE(r, nullptr);
  // The argument replaces the stored chunk size in the handle's header, even for a reader, whose
  // file must stay unchanged.
  EXPECT_EQ(r->chunk_size, 1024);
  UTL_DB_CLOSE(r);
  EXPECT_EQ(ReadFile(Path()), before);
  UtlDbHeader* u = UTL_DB_OPEN(Path().c_str(), "u", 1024);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(Word(ReadFile(Path()), kChunk), 8192u);  // the lock is written before the new size is taken
  UTL_DB_CLOSE(u);
  Bytes after = ReadFile(Path());
  EXPECT_EQ(Word(after, kChunk), 1024u);
  // With the chunk word put back, the whole file must equal the old one; the open and close
  // changed nothing else.
  PutWord(after, kChunk, 8192);
  EXPECT_EQ(after, before);
}

TEST_F(Db, FlushWritesHeaderAndChunksAndKeepsTheLock) {
  ASSERT_EQ(UTL_DB_CREATE(Path().c_str(), 0, 0, 0), 1);
  UtlDbHeader* db = UTL_DB_OPEN(Path().c_str(), "u", 0);
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(UTL_DB_GENKEY(db, "alpha"), 0);
  ASSERT_EQ(UTL_DB_WRITE(db, 0, 5, "hello"), 1);
  EXPECT_EQ(UTL_DB_FLUSH(db), 1);
  Bytes f = ReadFile(Path());
  EXPECT_EQ(memcmp(f.data(), "LDBH", 4), 0);
  EXPECT_EQ(Word(f, 136), 511u);
  EXPECT_EQ(Word(f, 148), 1u);
  // The header in the file must agree with the one in the handle after a flush, though the handle
  // stays open.
  EXPECT_EQ(Word(f, kFreeList), uint32_t(db->free_list));
  // Name and record are both small enough to be cut from the same 4096-byte extension.
  EXPECT_EQ(f.size(), 10942u + 4096u);  // one extension
  uint32_t record = EntryWord(f, 0, 3);
  EXPECT_EQ(memcmp(f.data() + record, "hello", 5), 0);
  EXPECT_EQ(f.back(), 'S');  // the byte that extended the file
  UTL_DB_CLOSE(db);
  // The close puts the unlocked magic back; the flush had left the mark in place.
  f = ReadFile(Path());
  EXPECT_EQ(memcmp(f.data(), "KDBH", 4), 0);
}

TEST_F(Db, ReadOnlyHandleNeverChangesTheFile) {
  ASSERT_EQ(UTL_DB_CREATE(Path().c_str(), 0, 0, 0), 1);
  UtlDbHeader* u = UTL_DB_OPEN(Path().c_str(), "u", 0);
  ASSERT_EQ(UTL_DB_GENKEY(u, "k"), 0);
  UTL_DB_CLOSE(u);
  const Bytes before = ReadFile(Path());
  UtlDbHeader* r = UTL_DB_OPEN(Path().c_str(), "r", 0);
  ASSERT_NE(r, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(UTL_DB_GENKEY(r, "x"), -1);
  EXPECT_EQ(UTL_DB_WRITE(r, 0, 3, "abc"), 0);
  EXPECT_EQ(UTL_DB_DELETE(r, 0), 0);
  // With nothing changed a flush has nothing to do, so it succeeds on a read-only handle and
  // prints no message.
  EXPECT_EQ(UTL_DB_FLUSH(r), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "UTL_DB_GENKEY: Database is open read-only\n"
            "UTL_DB_WRITE: Database is open read-only\n"
            "UTL_DB_DELETE: Database is open read-only\n");
  // Lookups keep working after the refused changes.
  EXPECT_EQ(UTL_DB_FIND(r, -1, "k"), 0);
  UTL_DB_CLOSE(r);
  EXPECT_EQ(ReadFile(Path()), before);
}

// A second process cannot open a database the first holds for update; when the
// holder dies without closing, unlock releases the file.
TEST_F(Db, LockHoldsAcrossProcesses) {
  ASSERT_EQ(UTL_DB_CREATE(Path().c_str(), 0, 0, 0), 1);
  // Two pipes set the order: the child reports on ready once it has tried to open, then waits on
  // release for a letter that tells it how to end.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    UtlDbHeader* db = UTL_DB_OPEN(Path().c_str(), "u", 0);
    // The result of the open goes to the parent as a letter, since a failed assertion in the child
    // would not reach the parent's test result.
    char c = db ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(3);
    if (read(release[0], &c, 1) != 1) _exit(3);
    if (c == 'c') UTL_DB_CLOSE(db);
    _exit(0);  // 'd': die holding the lock
  }
  // The first child is told to close and the second to die. The first was started before the loop;
  // the round for 'd' needs a new one, because the first has ended by then.
  for (char how : {'c', 'd'}) {
    if (how == 'd') {
      child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        UtlDbHeader* db = UTL_DB_OPEN(Path().c_str(), "u", 0);
        char c = db ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1) _exit(3);
        if (read(release[0], &c, 1) != 1) _exit(3);
        _exit(0);
      }
    }
    char c = 0;
    // Blocks until the child has its handle; without this the parent might open the file first.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(UTL_DB_OPEN(Path().c_str(), "r", 0), nullptr);
    EXPECT_EQ(UTL_DB_OPEN(Path().c_str(), "u", 0), nullptr);
    testing::internal::CaptureStderr();
    // The unlock asks whether a live process holds the file and does not go by the mark in the
    // magic alone.
    EXPECT_EQ(UTL_DB_UNLOCK(Path().c_str()), 0);  // the holder is alive
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is in use by a running process"), std::string::npos);
    ASSERT_EQ(write(release[1], &how, 1), 1);
    int status = 0;
    // Waiting for the child's end matters: until it is gone its hold on the file may still stand,
    // and the unlock below would be refused.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Death ends the process's hold but leaves the mark in the file, so opening fails until the
    // unlock removes it.
    if (how == 'd') {
      EXPECT_EQ(UTL_DB_OPEN(Path().c_str(), "r", 0), nullptr);
      EXPECT_EQ(UTL_DB_UNLOCK(Path().c_str()), 1);
    }
    UtlDbHeader* db = UTL_DB_OPEN(Path().c_str(), "u", 0);
    ASSERT_NE(db, nullptr) << how;
    UTL_DB_CLOSE(db);
  }
}

// ---------------------------------------------------------------- allocator

TEST_F(Db, SmallBlocksComeBackFromTheirClassList) {
  ASSERT_EQ(UTL_DB_CREATE(Path().c_str(), 0, 0, 0), 1);
  UtlDbHeader* db = UTL_DB_OPEN(Path().c_str(), "u", 0);
  ASSERT_EQ(UTL_DB_GENKEY(db, nullptr), 0);
  // One byte is rounded up to the unit of 8, the smallest class.
  ASSERT_EQ(UTL_DB_WRITE(db, 0, 1, "x"), 1);
  int capacity = 0;
  ASSERT_EQ(UTL_DB_INFO(db, 0, 0, nullptr, &capacity), 1);
  EXPECT_EQ(capacity, 8);
  // The file is examined while the handle is open, so changes must be flushed out of the cache
  // first.
  UTL_DB_FLUSH(db);
  Bytes f = ReadFile(Path());
  uint32_t block = EntryWord(f, 0, 3);
  // the extension became one free block that was split: the record first, the rest after it
  EXPECT_EQ(block, 10942u + 11);
  EXPECT_EQ(Word(f, 10942), 8u);
  EXPECT_EQ(Word(f, kFreeList), 10942u + 19);
  // The record's block takes 11 + 8 = 19 bytes of the extension. The rest becomes one free block
  // with a header of its own, leaving 4096 - 19 - 11 = 4066 usable bytes.
  EXPECT_EQ(Word(f, 10942 + 19), 4096u - 11 - 19);
  ASSERT_EQ(UTL_DB_DELETE(db, 0), 1);
  UTL_DB_FLUSH(db);
  f = ReadFile(Path());
  // The list word holds the address of the block header, 10942, and not the data address, 10953.
  EXPECT_EQ(Word(f, 156), 10942u);  // class 1 list holds the freed block
  EXPECT_EQ(EntryWord(f, 0, 3), 0u);
  ASSERT_EQ(UTL_DB_GENKEY(db, nullptr), 0);
  // Five bytes round up to 8 as well, so this request belongs to the same class and gets the freed
  // block back. The class list is empty again and the file has not grown.
  ASSERT_EQ(UTL_DB_WRITE(db, 0, 5, "abcde"), 1);
  UTL_DB_FLUSH(db);
  f = ReadFile(Path());
  EXPECT_EQ(EntryWord(f, 0, 3), block);
  EXPECT_EQ(Word(f, 156), 0u);
  EXPECT_EQ(f.size(), 10942u + 4096u);
  UTL_DB_CLOSE(db);
}

TEST_F(Db, LargeRequestsExtendTheFileByAtLeastTheirSize) {
  // A small limit of 64 and an extension step of 100 send a 5000-byte record past the class lists
  // and make the step too short for it.
  ASSERT_EQ(UTL_DB_XCREATE(Path().c_str(), 0, 0, 0, 0, 0, 64, 0, 100, nullptr), 1);
  size_t size = ReadFile(Path()).size();
  UtlDbHeader* db = UTL_DB_OPEN(Path().c_str(), "u", 0);
  ASSERT_EQ(UTL_DB_GENKEY(db, nullptr), 0);
  std::string data(5000, 'q');
  ASSERT_EQ(UTL_DB_WRITE(db, 0, int(data.size()), data.data()), 1);
  UTL_DB_FLUSH(db);
  Bytes f = ReadFile(Path());
  EXPECT_EQ(f.size(), size + 5000 + 11);  // n + 11 beats the minimum of 100
  // a block of exactly the record: it reads back as long as it was written
  EXPECT_EQ(Word(f, size), 5000u);
  // The extension was used up by the record, so nothing went to the general free list.
  EXPECT_EQ(Word(f, kFreeList), 0u);
  int capacity = 0;
  UTL_DB_INFO(db, 0, 0, nullptr, &capacity);
  EXPECT_EQ(capacity, 5000);
  std::vector<char> back(6000);
  int n = 0;
  ASSERT_EQ(UTL_DB_READ(db, 0, int(back.size()), back.data(), &n), 1);
  EXPECT_EQ(std::string(back.data(), size_t(n)), data);  // the final "S" was overwritten
  UTL_DB_CLOSE(db);
}

// ---------------------------------------------------------------- keys

TEST_F(Db, KeysAreHandedOutInOrderAndReused) {
  ASSERT_EQ(UTL_DB_CREATE(Path().c_str(), 0, 0, 0), 1);
  UtlDbHeader* db = UTL_DB_OPEN(Path().c_str(), "u", 0);
  EXPECT_EQ(UTL_DB_GENKEY(db, nullptr), 0);
  EXPECT_EQ(UTL_DB_GENKEY(db, ""), 1);
  EXPECT_EQ(UTL_DB_GENKEY(db, nullptr), 2);
  // Free keys form a stack: key 1 goes on top of key 3, so it is handed out next and 3 follows.
  // Four of 512 keys are then in use, leaving 508.
  EXPECT_EQ(UTL_DB_DELETE(db, 1), 1);
  EXPECT_EQ(db->free_key_head, 1);
  EXPECT_EQ(UTL_DB_GENKEY(db, nullptr), 1);
  EXPECT_EQ(UTL_DB_GENKEY(db, nullptr), 3);
  EXPECT_EQ(db->free_key_count, 508);
  UTL_DB_CLOSE(db);
}

TEST_F(Db, A513thKeyAddsASegment) {
  ASSERT_EQ(UTL_DB_CREATE(Path().c_str(), 0, 0, 0), 1);
  UtlDbHeader* db = UTL_DB_OPEN(Path().c_str(), "u", 0);
  // Uses up the first segment. The head then names 512, equal to the key count, which means that
  // no free key is left.
  for (int i = 0; i < 512; ++i) ASSERT_EQ(UTL_DB_GENKEY(db, nullptr), i);
  EXPECT_EQ(db->free_key_count, 0);
  EXPECT_EQ(db->free_key_head, 512);
  // This request has to add a segment of 512 entries first and then takes its first key, leaving
  // 511 free.
  EXPECT_EQ(UTL_DB_GENKEY(db, "late"), 512);
  EXPECT_EQ(db->key_count, 1024);
  EXPECT_EQ(db->free_key_count, 511);
  EXPECT_EQ(db->free_key_head, 513);
  EXPECT_NE(db->last_segment, db->first_segment);
  // The entries of the new segment are checked by hand from its address, as EntryWord reaches only
  // the first one.
  int last = db->last_segment;
  UTL_DB_FLUSH(db);
  Bytes f = ReadFile(Path());
  EXPECT_EQ(Word(f, 683), uint32_t(last));  // the first segment links to the new one
  EXPECT_EQ(Word(f, last), 0u);
  EXPECT_EQ(Word(f, last + 4), 512u);
  // The segment needs 8200 bytes, more than the usual step of 4096, so the file grows by 8200 +
  // 11.
  EXPECT_EQ(Word(f, last - 11), 16u * 512 + 8);  // an extension of exactly n + 11
  EXPECT_EQ(Word(f, last + 8), 512u);               // key 512 in use
  EXPECT_EQ(Word(f, last + 8 + 16), 514u | kTop);   // key 513 free, next 514
  // The last entry of the new segment names 1024, again one past the end.
  EXPECT_EQ(Word(f, last + 8 + 16 * 511), 1024u | kTop);
  EXPECT_EQ(UTL_DB_FIND(db, 1000, nullptr), -1);
  EXPECT_EQ(UTL_DB_FIND(db, 512, nullptr), 512);
  EXPECT_EQ(UTL_DB_FIND(db, -1, "late"), 512);
  UTL_DB_CLOSE(db);
  // A new handle has to find both segments from the file alone; 511 and 512 are the keys on either
  // side of the boundary.
  db = UTL_DB_OPEN(Path().c_str(), "r", 0);
  EXPECT_EQ(UTL_DB_FIND(db, -1, "late"), 512);
  EXPECT_EQ(UTL_DB_FIND(db, 511, nullptr), 511);
  UTL_DB_CLOSE(db);
}

TEST_F(Db, FindByKey) {
  ASSERT_EQ(UTL_DB_CREATE(Path().c_str(), 0, 0, 0), 1);
  UtlDbHeader* db = UTL_DB_OPEN(Path().c_str(), "u", 0);
  for (int i = 0; i < 6; ++i) UTL_DB_GENKEY(db, nullptr);
  // Leaves one free key among used ones, inside the valid range.
  UTL_DB_DELETE(db, 4);
  testing::internal::CaptureStderr();
  EXPECT_EQ(UTL_DB_FIND(db, 5, nullptr), 5);
  // A key of 0 or more is looked up by number, and the name argument plays no part.
  EXPECT_EQ(UTL_DB_FIND(db, 5, "ignored"), 5);
  EXPECT_EQ(UTL_DB_FIND(db, 4, nullptr), -1);
  // A negative key asks for a lookup by name, and without a name nothing can match.
  EXPECT_EQ(UTL_DB_FIND(db, -1, nullptr), -1);
  // key_count is the first number past the end; the same limit holds for continuing a search.
  EXPECT_EQ(UTL_DB_FIND(db, db->key_count, "x"), -1);
  EXPECT_EQ(UTL_DB_FIND_NEXT(db, db->key_count, "x"), -1);
  int n = 0;
  EXPECT_EQ(UTL_DB_READ(db, -1, 0, nullptr, &n), 0);
  EXPECT_EQ(UTL_DB_INFO(db, 600, 0, nullptr, &n), 0);
  EXPECT_EQ(UTL_DB_INFO(db, 4, 0, nullptr, &n), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // out-of-range keys print nothing
  UTL_DB_CLOSE(db);
}

// ---------------------------------------------------------------- names

struct HashCase {
  // The bucket function to select, as passed to the create call.
  int kind;
  const char* name;
  uint32_t bucket;  // worked out by hand from the bucket functions, 512 buckets
};

class DbHash : public Db, public ::testing::WithParamInterface<HashCase> {};

TEST_P(DbHash, NamesLandInTheirBucket) {
  const HashCase& c = GetParam();
  ASSERT_EQ(UTL_DB_XCREATE(Path().c_str(), 0, 0, 0, c.kind, 0, 0, 0, 0, nullptr), 1);
  UtlDbHeader* db = UTL_DB_OPEN(Path().c_str(), "u", 0);
  // Takes key 0 without a name, so that the named key is 1. A bucket holding key 0 would look the
  // same as one never filled in.
  ASSERT_EQ(UTL_DB_GENKEY(db, nullptr), 0);
  ASSERT_EQ(UTL_DB_GENKEY(db, c.name), 1);
  EXPECT_EQ(UTL_DB_FIND(db, -1, c.name), 1);
  UTL_DB_CLOSE(db);
  Bytes f = ReadFile(Path());
  uint32_t table = Word(f, kHashTable);
  // The name's bucket holds key 1 and the others the end mark, so a name filed twice or in the
  // wrong place shows up.
  for (uint32_t h = 0; h < 512; ++h) EXPECT_EQ(Word(f, table + 4 * h), h == c.bucket ? 1u : kTop) << h;
  uint32_t name = EntryWord(f, 1, 1);
  EXPECT_EQ(f.at(name), strlen(c.name));
  // A stored name is a length byte followed by the characters, with no terminating zero.
  EXPECT_EQ(std::string(f.begin() + name + 1, f.begin() + name + 1 + strlen(c.name)), c.name);
  EXPECT_EQ(Word(f, name - 11), 8u);  // length byte + characters, rounded up to the unit
}

// Each expected bucket is the product modulo 512. For kind 1 and "abc", 98 * 98 * 99 = 950796
// leaves 12. The last row tells signed from unsigned bytes: 255 * 1 * 254 = 64770 leaves 258,
// where signed values would give -1 * 1 * -2 = 2.
INSTANTIATE_TEST_SUITE_P(Kinds, DbHash,
                         ::testing::Values(HashCase{1, "abc", 12},   // 98*98*99 mod 512
                                           HashCase{1, "a", 289},    // 97^3
                                           HashCase{1, "ab", 136},   // 98^3
                                           HashCase{2, "abc", 38},   // 97*98*99
                                           HashCase{2, "ab", 260},   // 97*98*98
                                           HashCase{3, "abc", 97},   // 97*(98^99)
                                           HashCase{3, "a", 0},      // 97*0
                                           HashCase{3, "abcd", 69},  // 97*(98^99^100)
                                           HashCase{1, "abcde", 472},         // 98*99*100
                                           HashCase{2, "\xff\x01\xfe", 258}  // bytes are unsigned: 255*1*254
                                           ));

TEST_F(Db, SameNameChainsNewestFirst) {
  ASSERT_EQ(UTL_DB_CREATE(Path().c_str(), 0, 0, 0), 1);
  UtlDbHeader* db = UTL_DB_OPEN(Path().c_str(), "u", 0);
  EXPECT_EQ(UTL_DB_GENKEY(db, "dup"), 0);
  EXPECT_EQ(UTL_DB_GENKEY(db, "other"), 1);
  EXPECT_EQ(UTL_DB_GENKEY(db, "dup"), 2);
  // A new key goes to the front of its chain, so the search gives the newest, 2, and continuing
  // from there gives 0.
  EXPECT_EQ(UTL_DB_FIND(db, -1, "dup"), 2);
  EXPECT_EQ(UTL_DB_FIND_NEXT(db, 2, "dup"), 0);
  EXPECT_EQ(UTL_DB_FIND_NEXT(db, 0, "dup"), -1);
  EXPECT_EQ(UTL_DB_FIND(db, -1, "DUP"), -1);  // exact, case included
  // A prefix of a stored name is no match; the length has to agree as well.
  EXPECT_EQ(UTL_DB_FIND(db, -1, "du"), -1);
  EXPECT_EQ(UTL_DB_FIND(db, -1, ""), -1);
  UTL_DB_CLOSE(db);
}

// With one bucket every name shares one chain, so unlinking is seen in full.
TEST_F(Db, DeletingFromAChainKeepsTheRestFindable) {
  // With the chain 2, 1, 0 the three victims are its tail, its middle and its head, each of which
  // is unlinked differently.
  for (int victim : {0, 1, 2}) {
    SCOPED_TRACE(victim);
    std::string p = Path(std::to_string(victim).c_str());
    // The third number is the bucket count.
    ASSERT_EQ(UTL_DB_XCREATE(p.c_str(), 0, 0, 1, 0, 0, 0, 0, 0, nullptr), 1);
    UtlDbHeader* db = UTL_DB_OPEN(p.c_str(), "u", 0);
    const char* names[] = {"n0", "n1", "n2"};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(UTL_DB_GENKEY(db, names[i]), i);
    // chain order: 2, 1, 0
    ASSERT_EQ(UTL_DB_DELETE(db, victim), 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(UTL_DB_FIND(db, -1, names[i]), i == victim ? -1 : i);
    UTL_DB_FLUSH(db);
    Bytes f = ReadFile(p);
    std::vector<int> chain;
    // Walks the chain in the file from the bucket's head word to the first word with the top bit
    // set. The limit of 5 ends the walk if an unlink had made a cycle.
    for (uint32_t k = Word(f, Word(f, kHashTable)); !(k & kTop) && chain.size() < 5; k = EntryWord(f, int(k), 2))
      chain.push_back(int(k));
    std::vector<int> expected;
    for (int k : {2, 1, 0})
      if (k != victim) expected.push_back(k);
    EXPECT_EQ(chain, expected);
    // Keys 0 to 2 were taken, so 3 was the free head; the deleted key now names it as its
    // successor.
    EXPECT_EQ(EntryWord(f, victim, 0), 3u | kTop);  // pushed on the free stack above key 3
    EXPECT_EQ(EntryWord(f, victim, 1), 0u);
    UTL_DB_CLOSE(db);
  }
}

TEST_F(Db, InfoReportsCapacityAndName) {
  ASSERT_EQ(UTL_DB_CREATE(Path().c_str(), 0, 0, 0), 1);
  UtlDbHeader* db = UTL_DB_OPEN(Path().c_str(), "u", 0);
  ASSERT_EQ(UTL_DB_GENKEY(db, "sixchr"), 0);
  ASSERT_EQ(UTL_DB_GENKEY(db, nullptr), 1);
  char name[16];
  memset(name, '#', sizeof name);
  int capacity = -1;
  // The size of 4 includes the terminating zero, so three characters fit and the byte after it
  // keeps its '#'.
  EXPECT_EQ(UTL_DB_INFO(db, 0, 4, name, &capacity), 1);
  EXPECT_STREQ(name, "six");
  EXPECT_EQ(name[4], '#');
  // A key without a record has capacity 0, and that is still a successful answer.
  EXPECT_EQ(capacity, 0);
  EXPECT_EQ(UTL_DB_INFO(db, 0, 16, name, &capacity), 1);
  EXPECT_STREQ(name, "sixchr");
  EXPECT_EQ(UTL_DB_INFO(db, 1, 16, name, &capacity), 1);
  EXPECT_STREQ(name, "");
  UTL_DB_WRITE(db, 1, 17, "0123456789abcdefg");
  // Size 0 with a null buffer asks for the capacity alone. 17 bytes round up to 24.
  EXPECT_EQ(UTL_DB_INFO(db, 1, 0, nullptr, &capacity), 1);
  EXPECT_EQ(capacity, 24);
  UTL_DB_CLOSE(db);
}

TEST_F(Db, OverlongNamesAreRefusedBeforeAKeyIsTaken) {
  ASSERT_EQ(UTL_DB_CREATE(Path().c_str(), 0, 0, 0), 1);
  UtlDbHeader* db = UTL_DB_OPEN(Path().c_str(), "u", 0);
  // The stored length is one byte, so 255 is the longest name it can describe.
  std::string longest(255, 'n'), too_long(256, 'n');
  EXPECT_EQ(UTL_DB_GENKEY(db, longest.c_str()), 0);
  EXPECT_EQ(UTL_DB_FIND(db, -1, longest.c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(UTL_DB_GENKEY(db, too_long.c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "UTL_DB_GENKEY: Secondary key name longer than 255 characters\n");
  // Key 1 comes next, so the refused name did not use up a number.
  EXPECT_EQ(UTL_DB_GENKEY(db, nullptr), 1);
  UTL_DB_CLOSE(db);
}

// ---------------------------------------------------------------- records

TEST_F(Db, RecordCapacitiesAndMoves) {
  ASSERT_EQ(UTL_DB_CREATE(Path().c_str(), 0, 0, 0), 1);
  UtlDbHeader* db = UTL_DB_OPEN(Path().c_str(), "u", 0);
  ASSERT_EQ(UTL_DB_GENKEY(db, nullptr), 0);
  uint8_t buffer[100];
  int n = -1;
  // A key in use without a record reads as success with 0 bytes, unlike a free key, which fails.
  EXPECT_EQ(UTL_DB_READ(db, 0, sizeof buffer, buffer, &n), 1);  // never written
  EXPECT_EQ(n, 0);

  ASSERT_EQ(UTL_DB_WRITE(db, 0, 10, "0123456789"), 1);
  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(UTL_DB_READ(db, 0, sizeof buffer, buffer, &n), 1);
  // A read returns the block's capacity and not the length last written: 10 bytes lie in a block
  // of 16.
  EXPECT_EQ(n, 16);
  EXPECT_EQ(memcmp(buffer, "0123456789", 10), 0);
  // The byte just behind the 16 must stay as it was, even though the buffer had room.
  EXPECT_EQ(buffer[16], '#');
  // A smaller buffer limits the read, and the count reports what was copied.
  EXPECT_EQ(UTL_DB_READ(db, 0, 4, buffer, &n), 1);
  EXPECT_EQ(n, 4);
  UTL_DB_FLUSH(db);
  uint32_t first = EntryWord(ReadFile(Path()), 0, 3);

  // 20 bytes no longer fit into 16, so the record moves to a new block of 24 and the old one is
  // freed.
  ASSERT_EQ(UTL_DB_WRITE(db, 0, 20, "abcdefghijklmnopqrst"), 1);
  UTL_DB_FLUSH(db);
  Bytes f = ReadFile(Path());
  uint32_t second = EntryWord(f, 0, 3);
  EXPECT_NE(second, first);
  // List words of the classes follow each other from 156, so class 2 is at 160. It holds the
  // header address, 11 bytes before the data.
  EXPECT_EQ(Word(f, 156 + 4), first - 11);  // the old 16-byte block went to class 2

  // A shorter record stays in its block; reading still gives all 24 bytes.
  ASSERT_EQ(UTL_DB_WRITE(db, 0, 4, "WXYZ"), 1);
  EXPECT_EQ(UTL_DB_READ(db, 0, sizeof buffer, buffer, &n), 1);
  EXPECT_EQ(n, 24);
  // the new record replaces the old one whole: no byte of it reads back
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 24), std::string("WXYZ") + std::string(20, '\0'));
  EXPECT_EQ(UTL_DB_WRITE(db, 0, 0, nullptr), 1);              // nothing to write
  UTL_DB_FLUSH(db);
  EXPECT_EQ(EntryWord(ReadFile(Path()), 0, 3), second);
  UTL_DB_CLOSE(db);
}

TEST_F(Db, FreeKeysCannotBeWrittenOrDeleted) {
  ASSERT_EQ(UTL_DB_CREATE(Path().c_str(), 0, 0, 0), 1);
  UtlDbHeader* db = UTL_DB_OPEN(Path().c_str(), "u", 0);
  ASSERT_EQ(UTL_DB_GENKEY(db, nullptr), 0);
  testing::internal::CaptureStderr();
  // Key 3 is within range but free and 600 is beyond the key count; both are reported in the same
  // words.
  EXPECT_EQ(UTL_DB_WRITE(db, 3, 1, "x"), 0);
  EXPECT_EQ(UTL_DB_WRITE(db, 600, 1, "x"), 0);
  EXPECT_EQ(UTL_DB_DELETE(db, 3), 0);
  EXPECT_EQ(UTL_DB_DELETE(db, -2), 0);
  EXPECT_EQ(UTL_DB_DELETE(db, 0), 1);
  // A second delete must not put the key on the free stack again, which would hand it out twice.
  EXPECT_EQ(UTL_DB_DELETE(db, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "UTL_DB_WRITE: Cannot find key 3\n"
            "UTL_DB_WRITE: Cannot find key 600\n"
            "FreeKey: Attempt to free non-existent key 3\n"
            "FreeKey: Attempt to free non-existent key -2\n"
            "FreeKey: Attempt to free non-existent key 0\n");
  UTL_DB_CLOSE(db);
}

// A record block whose end lies one byte past the end of the file.
TEST_P(DbCache, CacheRangeErrors) {
  ASSERT_EQ(UTL_DB_CREATE(Path().c_str(), 0, 0, 0), 1);
  UtlDbHeader* db = UTL_DB_OPEN(Path().c_str(), "u", 0);
  ASSERT_EQ(UTL_DB_GENKEY(db, nullptr), 0);
  ASSERT_EQ(UTL_DB_WRITE(db, 0, 3, "abc"), 1);
  UTL_DB_CLOSE(db);
  const uint32_t size = 10942 + 4096;  // 15038 bytes: two chunks, the last 6846 long
  ASSERT_EQ(ReadFile(Path()).size(), size);
  // The block claims 8 bytes from 15031 on and would end at 15039, while the file ends at 15038.
  uint32_t record = size - 7;
  // Key 0 is the first entry, and its record word lies 12 bytes into it, after the 8-byte segment
  // head.
  PatchWord(Path(), Word(ReadFile(Path()), kFirstSegment) + 8 + 12, record);
  // The size word opens the 11-byte block header; it must say 8 so that reads and writes trust the
  // block and reach the range check.
  PatchWord(Path(), record - 11, 8);
  db = UTL_DB_OPEN(Path().c_str(), "u", 0);
  ASSERT_NE(db, nullptr);
  uint8_t buffer[100];
  int n = -1;
  testing::internal::CaptureStderr();
  // Chunk 1 exists, but the read would need bytes 6839 to 6847 of a chunk of 6846. The same
  // message therefore covers a bad chunk and a range running out of a good one.
  EXPECT_EQ(UTL_DB_READ(db, 0, sizeof buffer, buffer, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(UTL_DB_WRITE(db, 0, 8, "12345678"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "HeapSeek: Attempt to seek to 1 chunk is greater than limit of 2 chunks\n"
            "HeapRead: Cannot find 8 bytes at location 15031\n"
            "UTL_DB_READ: Failed to read 8 bytes at 15031\n"
            "HeapSeek: Attempt to seek to 1 chunk is greater than limit of 2 chunks\n"
            "HeapWrite: Cannot find room for 8 bytes in heap\n");
  // a record whose block runs out of the file is a failed read, whatever the buffer
  testing::internal::CaptureStderr();
  // Seven bytes would lie within the file, yet the read checks the whole block of 8 and fails.
  EXPECT_EQ(UTL_DB_READ(db, 0, 7, buffer, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "HeapSeek: Attempt to seek to 1 chunk is greater than limit of 2 chunks\n"
            "HeapRead: Cannot find 8 bytes at location 15031\n"
            "UTL_DB_READ: Failed to read 8 bytes at 15031\n");
  UTL_DB_CLOSE(db);
}

// Small chunks: every few accesses overflow the cache, so dirty chunks are
// written back and old ones dropped while records are written and moved.
TEST_P(DbCache, ManySmallChunksKeepEveryByte) {
  // Chunks of 64 bytes are shorter than most of the records below, and 8 keys per segment make 300
  // keys span many segments, so lookups have to visit distant chunks as well.
  ASSERT_EQ(UTL_DB_XCREATE(Path().c_str(), 8, 8, 16, 0, 0, 0, 64, 200, nullptr), 1);
  UtlDbHeader* db = UTL_DB_OPEN(Path().c_str(), "u", 0);
  ASSERT_NE(db, nullptr);
  // Text and length depend only on the two numbers, so the check can build the expected record
  // again. Lengths run up to 307 bytes and differ between rounds, which makes some rewrites move.
  auto text = [](int i, int round) {
    std::string s = std::to_string(i) + "/" + std::to_string(round) + ":";
    while (s.size() < size_t(8 + (i * 37 + round * 11) % 300)) s += char('A' + (i + s.size()) % 26);
    return s;
  };
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(UTL_DB_GENKEY(db, ("k" + std::to_string(i)).c_str()), i);
    ASSERT_EQ(UTL_DB_WRITE(db, i, int(text(i, 0).size()), text(i, 0).data()), 1);
    // One flush in the middle, so that writing goes on with chunks that have been written out
    // before.
    if (i == 150) UTL_DB_FLUSH(db);
  }
  // Every third record is replaced, then every seventh key from 1 on is deleted; some keys meet
  // both. The check below repeats the same two rules.
  for (int i = 0; i < 300; i += 3) ASSERT_EQ(UTL_DB_WRITE(db, i, int(text(i, 1).size()), text(i, 1).data()), 1);
  for (int i = 1; i < 300; i += 7) ASSERT_EQ(UTL_DB_DELETE(db, i), 1);
  UTL_DB_CLOSE(db);
  // 0 keeps the stored size of 64. The other sizes put chunk borders elsewhere, even at 1000,
  // which is no power of two, and must give the same records.
  for (int chunk : {0, 4096, 1000}) {
    SCOPED_TRACE(chunk);
    db = UTL_DB_OPEN(Path().c_str(), "r", chunk);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->chunk_size, chunk ? chunk : 64);
    std::vector<char> buffer(400);
    for (int i = 0; i < 300; ++i) {
      std::string name = "k" + std::to_string(i);
      // The same keys as in the delete loop: 1, 8, 15 and so on.
      if (i % 7 == 1) {
        EXPECT_EQ(UTL_DB_FIND(db, -1, name.c_str()), -1);
        continue;
      }
      std::string want = i % 3 == 0 ? text(i, 1) : text(i, 0);
      ASSERT_EQ(UTL_DB_FIND(db, -1, name.c_str()), i);
      int n = 0;
      ASSERT_EQ(UTL_DB_READ(db, i, int(buffer.size()), buffer.data(), &n), 1);
      // The count is the block's capacity, which may exceed the text, so only the text is
      // compared.
      ASSERT_GE(n, int(want.size()));
      // a shorter rewrite leaves the old tail; compare the new bytes
      ASSERT_EQ(std::string(buffer.data(), want.size()), want) << i;
    }
    UTL_DB_CLOSE(db);
  }
}

// ---------------------------------------------------------------- damaged files

// Each case damages a database with two named keys and a record, then runs the
// operations; none may crash or hang, and the results are failures or "not found".
TEST_P(DbCache, DamagedFilesFailCleanly) {
  // One bucket puts both names in one chain, and four keys per segment make it easy to run out of
  // keys later.
  ASSERT_EQ(UTL_DB_XCREATE(Path("base").c_str(), 4, 4, 1, 0, 0, 0, 0, 0, nullptr), 1);
  UtlDbHeader* db = UTL_DB_OPEN(Path("base").c_str(), "u", 0);
  ASSERT_EQ(UTL_DB_GENKEY(db, "a"), 0);
  ASSERT_EQ(UTL_DB_GENKEY(db, "b"), 1);
  ASSERT_EQ(UTL_DB_WRITE(db, 0, 40, std::string(40, 'r').c_str()), 1);
  // Deleting and taking key 1 again sends blocks through the free lists before the damage is done.
  ASSERT_EQ(UTL_DB_DELETE(db, 1), 1);
  ASSERT_EQ(UTL_DB_GENKEY(db, "b"), 1);
  UTL_DB_CLOSE(db);
  const Bytes base = ReadFile(Path("base"));
  const uint32_t seg = Word(base, kFirstSegment), table = Word(base, kHashTable);
  // The same address rule as EntryWord, but giving the offset, since the cases have to write
  // there.
  auto entry = [&](int k, int field) { return size_t(seg + 8 + 16 * k + 4 * field); };

  // Each row changes a copy of the same good file. opens tells whether an update open is expected
  // to accept it: a chunk size of 0 or below is refused, while the other damage is met only by the
  // operations.
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    bool opens;
  } cases[] = {
      {"chain cycle", [&](Bytes& b) { PutWord(b, entry(0, 2), 1); }, true},
      {"chain past the keys", [&](Bytes& b) { PutWord(b, entry(0, 2), 77); }, true},
      {"chain cycle, huge key count", [&](Bytes& b) { PutWord(b, entry(0, 2), 1); PutWord(b, 132, 0x7FFFFFFF); }, true},
      {"segment loop, huge key count", [&](Bytes& b) {
         // The segment links to itself and claims one entry, so counting keys would take two
         // thousand million rounds to reach the header's key count. The walk has to end for
         // another reason.
         PutWord(b, seg, seg);
         PutWord(b, seg + 4, 1);
         PutWord(b, 132, 0x7FFFFFFF);
       }, true},
      {"bucket past the keys", [&](Bytes& b) { PutWord(b, table, 0x7FFFFFFF); }, true},
      {"segment loops to itself", [&](Bytes& b) { PutWord(b, seg, seg); PutWord(b, 132, 400); }, true},
      {"segment outside the file", [&](Bytes& b) { PutWord(b, kFirstSegment, 0x7FFFFFF0); }, true},
      {"segment without entries", [&](Bytes& b) { PutWord(b, seg + 4, 0); }, true},
      {"free key head in use", [&](Bytes& b) { PutWord(b, 148, 0); }, true},
      {"free key head out of range", [&](Bytes& b) { PutWord(b, 148, 0x7FFFFFFF); }, true},
      {"negative counts", [&](Bytes& b) { PutWord(b, 132, uint32_t(-5)); PutWord(b, 136, uint32_t(-5)); }, true},
      {"general free list cycle", [&](Bytes& b) {
         uint32_t f = Word(b, kFreeList);
         // The first free block becomes its own successor and, at size 1, suits no request, so a
         // search that only follows links would not end.
         PutWord(b, f + 4, f);
         PutWord(b, f, 1);  // too small to serve anything
       }, true},
      {"free list outside the file", [&](Bytes& b) { PutWord(b, kFreeList, 0x7FFFFF00); }, true},
      {"small list outside the file", [&](Bytes& b) { PutWord(b, 156 + 4 * 4, 0x7FFFFF00); }, true},
      {"small table outside the file", [&](Bytes& b) { PutWord(b, 104, 0x7FFFFF00); }, true},
      {"name block outside the file", [&](Bytes& b) { PutWord(b, entry(0, 1), 0x7FFFFFFF); }, true},
      {"record block outside the file", [&](Bytes& b) { PutWord(b, entry(0, 3), 3); }, true},
      {"huge record capacity", [&](Bytes& b) { PutWord(b, Word(b, entry(0, 3)) - 11, 0x7FFFFFFF); }, true},
      {"negative record capacity", [&](Bytes& b) { PutWord(b, Word(b, entry(0, 3)) - 11, uint32_t(-64)); }, true},
      {"no buckets", [&](Bytes& b) { PutWord(b, 144, 0); }, true},
      {"hash kind 9", [&](Bytes& b) { PutWord(b, 100, 9); }, true},
      {"zero unit", [&](Bytes& b) { PutWord(b, 92, 0); }, true},
      {"zero increment", [&](Bytes& b) { PutWord(b, 140, 0); PutWord(b, 136, 0); }, true},
      {"chunk size 1", [&](Bytes& b) { PutWord(b, kChunk, 1); }, true},
      {"chunk size 0", [&](Bytes& b) { PutWord(b, kChunk, 0); }, false},
      {"negative chunk size", [&](Bytes& b) { PutWord(b, kChunk, uint32_t(-8192)); }, false},
      {"truncated", [&](Bytes& b) { b.resize(400); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = base;
    c.damage(damaged);
    WriteFile(Path(), damaged);
    testing::internal::CaptureStderr();
    db = UTL_DB_OPEN(Path().c_str(), "u", 0);
    EXPECT_EQ(db != nullptr, c.opens);
    if (db) {
      int n = 0;
      uint8_t buffer[64];
      char name[8];
      // The file has keys 0 to 3, so a result above 3 would be a key made up from the damage; -1
      // passes too.
      EXPECT_LE(UTL_DB_FIND(db, -1, "zz"), 3);
      EXPECT_LE(UTL_DB_FIND(db, -1, "a"), 3);
      EXPECT_LE(UTL_DB_FIND_NEXT(db, 1, "a"), 3);
      UTL_DB_READ(db, 0, sizeof buffer, buffer, &n);
      // Whatever size the damaged block claims, no more than the buffer's 64 bytes may be
      // reported.
      EXPECT_LE(n, 64);
      UTL_DB_INFO(db, 0, sizeof name, name, &n);
      int k = UTL_DB_GENKEY(db, "c");
      EXPECT_GE(k, -1);
      UTL_DB_WRITE(db, 0, 30, "012345678901234567890123456789");
      // 2000 bytes exceed the small limit, which drives the general free list and the extension of
      // the file; this is possible only with a key in hand.
      if (k >= 0) UTL_DB_WRITE(db, k, 2000, std::string(2000, 'w').c_str());
      UTL_DB_DELETE(db, 0);
      UTL_DB_DELETE(db, 1);
      // Eight more keys are more than the segment can give, so the damaged file is also asked to
      // add a segment.
      for (int i = 0; i < 8; ++i) UTL_DB_GENKEY(db, "d");
      UTL_DB_CLOSE(db);
    }
    // The messages differ from case to case and are dropped; here only the results count.
    testing::internal::GetCapturedStderr();
  }
}

TEST_P(DbCache, DamagedChainMessages) {
  ASSERT_EQ(UTL_DB_XCREATE(Path().c_str(), 4, 4, 1, 0, 0, 0, 0, 0, nullptr), 1);
  UtlDbHeader* db = UTL_DB_OPEN(Path().c_str(), "u", 0);
  ASSERT_EQ(UTL_DB_GENKEY(db, "a"), 0);
  ASSERT_EQ(UTL_DB_GENKEY(db, "b"), 1);
  UTL_DB_CLOSE(db);
  Bytes f = ReadFile(Path());
  uint32_t seg = Word(f, kFirstSegment);
  PutWord(f, seg + 8 + 16 + 4, 0x7FFFFF00);  // key 1's name block lies outside the file
  PutWord(f, 148, 1);                        // the free-key stack starts at a key in use
  WriteFile(Path(), f);
  db = UTL_DB_OPEN(Path().c_str(), "u", 0);
  ASSERT_NE(db, nullptr);
  testing::internal::CaptureStderr();
  // The chain is 1, 0, so the search meets the damaged name of key 1 before it can reach "a".
  EXPECT_EQ(UTL_DB_FIND(db, -1, "a"), 0);  // the walk goes on past the unreadable name
  // The free count says that keys are left, but the head names a used one; taking it would give
  // key 1 two owners.
  EXPECT_EQ(UTL_DB_GENKEY(db, "c"), -1);
  EXPECT_EQ(UTL_DB_DELETE(db, 1), 1);      // deleted without being unlinked
  // 0x7FFFFF00 is 2147483392, which falls in chunk 262143 at 8192 bytes each; the block header is
  // looked for 11 bytes lower, at 2147483381.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "HeapSeek: Attempt to seek to 262143 chunk is greater than limit of 1 chunks\n"
            "HeapRead: Cannot find 1 bytes at location 2147483392\n"
            "SecondaryEqual: Failed to read address 2147483392 for key a\n"
            "AllocateKey: Failed to Allocate from FreeKeyList.\n"
            "HeapSeek: Attempt to seek to 262143 chunk is greater than limit of 1 chunks\n"
            "HeapRead: Cannot find 1 bytes at location 2147483392\n"
            "ReadSecondaryKeyName: Failed to read address 2147483392\n"
            "HeapSeek: Attempt to seek to 262143 chunk is greater than limit of 1 chunks\n"
            "HeapRead: Cannot find 11 bytes at location 2147483381\n"
            "DiskFree: Failed to read address 2147483392\n");
  // The bucket still begins at key 1, which is now free, and the search has to get past it to key
  // 0.
  EXPECT_EQ(UTL_DB_FIND(db, -1, "a"), 0);
  UTL_DB_CLOSE(db);
}

// The messages of the allocator and the keyed layer, each from one damaged field of
// a default database holding key 0 (named "a", 8-byte record).
TEST_F(Db, FailureMessages) {
  ASSERT_EQ(UTL_DB_CREATE(Path("base").c_str(), 0, 0, 0), 1);
  UtlDbHeader* db = UTL_DB_OPEN(Path("base").c_str(), "u", 0);
  ASSERT_EQ(UTL_DB_GENKEY(db, "a"), 0);
  ASSERT_EQ(UTL_DB_WRITE(db, 0, 8, "12345678"), 1);
  UTL_DB_CLOSE(db);
  const Bytes base = ReadFile(Path("base"));
  ASSERT_EQ(base.size(), 15038u);
  const uint32_t far = 0x7FFFFF00;  // in chunk 262143 of a file of 2 chunks
  const std::string seek = "HeapSeek: Attempt to seek to 262143 chunk is greater than limit of 2 chunks\n";
  // One header word is set to value before the open. A field of 0 stands for the record word of
  // key 0, whose address is not fixed and is looked up in the file. The op checks the results
  // itself, and expected is the exact text on standard error.
  struct Case {
    const char* what;
    size_t field;
    uint32_t value;
    std::function<void(UtlDbHeader*)> op;
    std::string expected;
  } cases[] = {
      {"bucket table outside", kHashTable, 0x7F000000, [](UtlDbHeader* h) { EXPECT_EQ(UTL_DB_FIND(h, -1, "a"), -1); },
       "HeapSeek: Attempt to seek to 260096 chunk is greater than limit of 2 chunks\n"
       "HeapRead: Cannot find 4 bytes at location 2130707588\n"
       "FindSecondaryKey:Failed to Read key at address 2130707588\n"},  // bucket 289 = 97^3 mod 512
      {"bucket table outside, new name", kHashTable, 0x7F000000,
       [](UtlDbHeader* h) {
         EXPECT_EQ(UTL_DB_GENKEY(h, "b"), -1);
         // The name could not be filed, but the number had been taken by then and is not given
         // back.
         EXPECT_EQ(UTL_DB_FIND(h, 1, nullptr), 1);  // the key stays in use
       },
       "HeapSeek: Attempt to seek to 260096 chunk is greater than limit of 2 chunks\n"
       "HeapRead: Cannot find 4 bytes at location 2130706976\n"
       "AddSecondaryKey: Failed to Read head of secondary key list at address 2130706976 (key 136)\n"},  // 98^3 mod 512
      {"small table outside", 104, far, [](UtlDbHeader* h) { EXPECT_EQ(UTL_DB_WRITE(h, 0, 9, "123456789"), 0); },
       seek + "HeapRead: Cannot find 4 bytes at location 2147483396\n"
              "DiskAlloc: Failed to read free space list pointer 2147483396\n"},  // class 2, word 1
      // refused: the class counts as empty and the record goes elsewhere
      {"class list outside", 156 + 4, far, [](UtlDbHeader* h) { EXPECT_EQ(UTL_DB_WRITE(h, 0, 9, "123456789"), 1); },
       seek + "HeapRead: Cannot find 11 bytes at location 2147483392\n"
              "DiskAlloc: Failed to read free space list header at 2147483392\n"},
      {"general list outside", kFreeList, far,
       [](UtlDbHeader* h) { EXPECT_EQ(UTL_DB_WRITE(h, 0, 2000, std::string(2000, 'x').c_str()), 1); },
       seek + "HeapRead: Cannot find 11 bytes at location 2147483392\n"
              "AttemptAllocation: Failed to read heap at daddr 2147483392\n"},  // then the file is extended
      {"huge extension step", 116, 0x7FFFFFF0,
       [](UtlDbHeader* h) { EXPECT_EQ(UTL_DB_WRITE(h, 0, 5000, std::string(5000, 'x').c_str()), 0); },
       "ExtendHeap: Failed to extend file 2147483631 bytes by lseek\n"
       "DiskAlloc: Failed to extend heap by 2147483632\n"},
      {"record outside", 0, 0,
       [](UtlDbHeader* h) {
         int n = -1;
         char buffer[16];
         EXPECT_EQ(UTL_DB_READ(h, 0, sizeof buffer, buffer, &n), 0);  // a failed read
         EXPECT_EQ(n, 0);
       },
       seek + "HeapRead: Cannot find 4 bytes at location 2147483381\n"
              "DiskAllocSize: Failed read address 2147483392\n"},
      {"no free keys, no increment", 140, 0,
       [](UtlDbHeader* h) {
         // Set in the open handle: the file says that keys are free, and with an increment of 0 no
         // segment can be added once they are gone.
         h->free_key_count = 0;
         EXPECT_EQ(UTL_DB_GENKEY(h, nullptr), -1);
       },
       "ExtendPrimaryKeyList: Failed to extend Primary Key List\nAllocateKey: Failed to Extend FreeKeyList.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = base;
    if (c.field)
      PutWord(damaged, c.field, c.value);
    else
      PutWord(damaged, Word(base, kFirstSegment) + 8 + 12, far);  // key 0's record
    WriteFile(Path(), damaged);
    db = UTL_DB_OPEN(Path().c_str(), "u", 0);
    ASSERT_NE(db, nullptr);
    testing::internal::CaptureStderr();
    // Only the operation is captured. Messages from the open or the close do not belong to the
    // expected text.
    c.op(db);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    UTL_DB_CLOSE(db);
  }
}

// ---------------------------------------------------------------- allocation failures

TEST_F(Db, OpenReportsAllocationFailures) {
  // Has to come before the open, since failures are planted by counting allocations on the debug
  // heap.
  vxtest::EnableDebugHeap();
  ASSERT_EQ(UTL_DB_CREATE(Path().c_str(), 0, 0, 0), 1);
  UtlDbHeader* db = nullptr;
  testing::internal::CaptureStderr();
  vxtest::ExpectAllocationFailures(
      [&] {
        // The handle is stored outside the lambda so that the cleanup can close it after the
        // attempt that succeeds.
        db = UTL_DB_OPEN(Path().c_str(), "r", 0);
        return db != nullptr;
      },
      {{"UTL_DB_OPEN"}, nullptr, [&] { UTL_DB_CLOSE(db); }});
  std::string err = testing::internal::GetCapturedStderr();
  // The default file of 10942 bytes needs 2 chunks of 8192.
  EXPECT_NE(err.find("CreateHeap: Failed to Allocate Heap of 2 chunks\n"), std::string::npos);
}

// ---------------------------------------------------------------- a writer killed mid-stream

std::string RecordText(int i) {
  // Built from the number alone, so the parent can work out what the killed child had written.
  // Lengths run from 20 to 169.
  std::string s = "record " + std::to_string(i) + " ";
  while (s.size() < size_t(20 + i % 150)) s += char('a' + (i * 7 + s.size()) % 26);
  return s;
}

TEST_P(DbCache, WriterKilledMidStreamKeepsWhatWasFlushed) {
  ASSERT_EQ(UTL_DB_XCREATE(Path().c_str(), 0, 64, 0, 0, 0, 0, 1024, 0, nullptr), 1);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child only writes to the pipe and the parent only reads.
    close(report[0]);
    UtlDbHeader* db = UTL_DB_OPEN(Path().c_str(), "u", 0);
    if (!db) _exit(3);
    // Has no end of its own: the parent's kill stops it, most likely between two flushes.
    for (int i = 0;; ++i) {
      std::string name = "n" + std::to_string(i), text = RecordText(i);
      int k = UTL_DB_GENKEY(db, name.c_str());
      if (k != i || !UTL_DB_WRITE(db, k, int(text.size()), text.data())) _exit(4);
      // Reports go out only after a flush has returned, so a number in the pipe stands for records
      // that must survive. The first report, at i = 96, says 97.
      if (i % 97 == 96) {
        UTL_DB_FLUSH(db);
        int flushed = i + 1;
        if (write(report[1], &flushed, sizeof flushed) != sizeof flushed) _exit(5);
      }
    }
  }
  // If the parent kept its writing end open, the draining loop below would wait for an end of file
  // that could not come.
  close(report[1]);
  int flushed = 0;
  // Twenty reports mean at least 1940 flushed records before the kill.
  for (int reports = 0; reports < 20; ++reports) ASSERT_EQ(read(report[0], &flushed, sizeof flushed), ssize_t(sizeof flushed));
  // SIGKILL cannot be caught, so no close or flush runs in the child.
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  // Takes the reports sent between the last read and the kill; the final one has the highest count
  // and is the one to check against.
  for (int more; read(report[0], &more, sizeof more) == ssize_t(sizeof more);) flushed = more;
  close(report[0]);

  EXPECT_EQ(UTL_DB_OPEN(Path().c_str(), "r", 0), nullptr);  // still locked
  ASSERT_EQ(UTL_DB_UNLOCK(Path().c_str()), 1);
  UtlDbHeader* db = UTL_DB_OPEN(Path().c_str(), "r", 0);
  ASSERT_NE(db, nullptr);
  // The file may hold more keys than were reported, for a flush can be finished before its report
  // is written, but not fewer.
  EXPECT_GE(db->key_count - db->free_key_count, flushed);
  std::vector<char> buffer(512);
  for (int i = 0; i < flushed; ++i) {
    std::string name = "n" + std::to_string(i), text = RecordText(i);
    ASSERT_EQ(UTL_DB_FIND(db, -1, name.c_str()), i);
    int n = 0;
    ASSERT_EQ(UTL_DB_READ(db, i, int(buffer.size()), buffer.data(), &n), 1);
    ASSERT_GE(n, int(text.size()));
    ASSERT_EQ(std::string(buffer.data(), text.size()), text) << i;
  }
  UTL_DB_CLOSE(db);
}

// ---------------------------------------------------------------- consistency of a whole file

// Every problem of a closed database file, worked out from its bytes alone: the
// blocks tile the heap exactly, every structure lies on a block of its own, the
// free-key stack, the hash chains and the free lists are whole.
std::vector<std::string> Problems(const Bytes& f) {
  std::vector<std::string> out;
  // Problems are collected so that one run shows several. The function returns early where walking
  // on would follow addresses already known to be wrong.
  auto bad = [&](const std::string& what) { out.push_back(what); };
  if (f.size() < 156) return {"short header"};
  if (memcmp(f.data(), "KDBH", 4) != 0) bad("magic");
  // The words pass through int32_t so that negative values show, and are then widened so that sums
  // with them cannot overflow.
  int64_t unit = int32_t(Word(f, 92)), limit = int32_t(Word(f, 96)), keys = int32_t(Word(f, 132));
  int64_t buckets = int32_t(Word(f, 144)), free_keys = int32_t(Word(f, 136));
  if (unit <= 0 || buckets <= 0 || keys < 0) return {"header fields"};
  std::map<int64_t, int64_t> blocks;  // block address -> size
  // The heap begins behind the table of class lists, which has limit / unit + 1 words: 156 + 4 *
  // 129 = 672 for the default file. Each step skips a header of 11 bytes and the block's data, so
  // the walk ends exactly at the file's end.
  for (int64_t b = 156 + 4 * (limit / unit + 1); b < int64_t(f.size());) {
    if (b + 11 > int64_t(f.size())) return {"block header past the end at " + std::to_string(b)};
    int64_t size = int32_t(Word(f, size_t(b)));
    if (size < 0 || b + 11 + size > int64_t(f.size())) return {"block past the end at " + std::to_string(b)};
    blocks[b] = size;
    b += 11 + size;
  }
  std::set<int64_t> used;
  // Takes a data address and looks up the block 11 bytes before it. A block may be claimed once,
  // so two structures sharing one are caught here. The comma expressions record the problem and
  // give false.
  auto claim = [&](int64_t d, const std::string& what) {
    if (!blocks.count(d - 11)) return bad(what + ": not a block"), false;
    if (!used.insert(d - 11).second) return bad(what + ": block used twice"), false;
    return true;
  };
  std::vector<int64_t> entry;
  int64_t last = 0;
  // Stops at the header's key count, and a link back to an earlier segment fails its claim, so a
  // loop cannot run on.
  for (int64_t d = Word(f, 120); d != 0 && int64_t(entry.size()) < keys; d = Word(f, size_t(d))) {
    if (!claim(d, "segment")) return out;
    for (uint32_t i = 0; i < Word(f, size_t(d) + 4); ++i) entry.push_back(d + 8 + 16 * i);
    last = d;
  }
  // The entries must add up to the key count, and the last segment visited must be the one the
  // header names as last.
  if (int64_t(entry.size()) != keys || last != int64_t(Word(f, 128))) bad("segments");
  if (!claim(Word(f, 124), "hash table")) return out;
  std::vector<bool> in_use(entry.size());
  int64_t free_entries = 0;
  for (size_t k = 0; k < entry.size(); ++k) {
    uint32_t state = Word(f, size_t(entry[k])), name = Word(f, size_t(entry[k]) + 4), record = Word(f, size_t(entry[k]) + 12);
    if (state & kTop) {
      ++free_entries;
      if (name || record) bad("free key with data");
      continue;
    }
    // A used entry stores its own number.
    if (state != k) bad("state of key " + std::to_string(k));
    in_use[k] = true;
    if (name) claim(name, "name of " + std::to_string(k));
    if (record) claim(record, "record of " + std::to_string(k));
  }
  if (free_entries != free_keys) bad("free key count");
  std::set<uint32_t> stack;
  uint32_t k = Word(f, 148);
  // Exactly as many steps as there are free keys, each to a free key not seen before; afterwards
  // the next number must be the key count. In a new default file that is 0, 1 and so on up to 511,
  // then 512.
  for (int64_t i = 0; i < free_keys; ++i) {
    if (k >= entry.size() || in_use[k] || !stack.insert(k).second) return bad("free-key stack"), out;
    k = Word(f, size_t(entry[k])) & ~kTop;
  }
  if (int64_t(k) != keys) bad("free-key stack end");
  std::set<uint32_t> chained;
  // The set is shared by the buckets, so it catches a cycle within one chain as well as a key
  // hanging in two.
  for (int64_t h = 0; h < buckets; ++h)
    for (uint32_t c = Word(f, Word(f, 124) + 4 * h); !(c & kTop); c = Word(f, size_t(entry[c]) + 8))
      if (c >= entry.size() || !in_use[c] || !chained.insert(c).second) return bad("chain of bucket " + std::to_string(h)), out;
  // A named key outside every chain could not be found by its name.
  for (size_t i = 0; i < entry.size(); ++i)
    if (in_use[i] && Word(f, size_t(entry[i]) + 4) && !chained.count(uint32_t(i))) bad("name outside the chains");
  // Class c holds blocks of (c + 1) * unit bytes, so the first list of the default file has blocks
  // of 8. List words point to block headers, and claim wants data addresses, hence the 11.
  for (int64_t c = 0; c < limit / unit; ++c)
    for (uint32_t b = Word(f, 156 + 4 * c); b != 0; b = Word(f, b + 4))
      if (!claim(b + 11, "small free list") || blocks[b] != (c + 1) * unit) return bad("small free list"), out;
  for (uint32_t b = Word(f, 108); b != 0; b = Word(f, b + 4))
    if (!claim(b + 11, "general free list")) return out;
  // Each claim stands for one known block, so a difference in number means blocks that no
  // structure or free list owns.
  if (used.size() != blocks.size()) bad(std::to_string(blocks.size() - used.size()) + " blocks lost");
  return out;
}

// Keys in use with their names and records, as the library reads them.
using State = std::map<int, std::pair<std::string, std::string>>;
State Snapshot(const std::string& path) {
  State out;
  UtlDbHeader* db = UTL_DB_OPEN(path.c_str(), "r", 0);
  // Key -1 cannot occur in a real snapshot, so a file that does not open compares unequal to any
  // expected state.
  if (!db) return {{-1, {"cannot open", ""}}};
  // 65536 bytes are longer than any record in these tests, so reads are not cut short.
  std::vector<char> buffer(1 << 16);
  for (int k = 0; k < db->key_count; ++k) {
    char name[256];
    int capacity = 0, n = 0;
    // Free keys are left out, and the key numbers stay as map keys, so a record under another
    // number counts as a difference.
    if (UTL_DB_FIND(db, k, nullptr) != k || !UTL_DB_INFO(db, k, sizeof name, name, &capacity)) continue;
    EXPECT_EQ(UTL_DB_READ(db, k, int(buffer.size()), buffer.data(), &n), 1);
    // The record has the full capacity of its block, with the padding behind the data included.
    out[k] = {name, std::string(buffer.data(), size_t(n))};
  }
  UTL_DB_CLOSE(db);
  return out;
}

// ---------------------------------------------------------------- one writer at a time

TEST_F(Db, UnlockLeavesALiveWriterAlone) {
  ASSERT_EQ(UTL_DB_CREATE(Path().c_str(), 0, 0, 0), 1);
  EXPECT_EQ(vx::db::update_lock_held(Path().c_str()), 0);
  UtlDbHeader* db = UTL_DB_OPEN(Path().c_str(), "u", 0);
  ASSERT_NE(db, nullptr);
  // Asks about the process's hold on the file and not about the mark in the magic.
  EXPECT_EQ(vx::db::update_lock_held(Path().c_str()), 1);
  // the same process cannot open it twice either
  EXPECT_EQ(UTL_DB_OPEN(Path().c_str(), "u", 0), nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(UTL_DB_UNLOCK(Path().c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "UTL_DB_UNLOCK: Database " + Path() + " is in use by a running process\n");
  EXPECT_EQ(memcmp(ReadFile(Path()).data(), "LDBH", 4), 0);
  // The handle must still be able to write after the refused unlock, and the snapshot below shows
  // that its key arrived.
  ASSERT_EQ(UTL_DB_GENKEY(db, "still mine"), 0);
  EXPECT_EQ(UTL_DB_CLOSE(db), 1);
  EXPECT_EQ(vx::db::update_lock_held(Path().c_str()), 0);
  EXPECT_EQ(UTL_DB_UNLOCK(Path().c_str()), 1);
  EXPECT_EQ(Snapshot(Path()), (State{{0, {"still mine", ""}}}));
  EXPECT_TRUE(Problems(ReadFile(Path())).empty());
}

// Eight processes put 500 records each, every put opening and closing the file.
TEST_F(Db, ConcurrentWritersNeverShareTheFile) {
  // A unit of 1 makes blocks as long as the names stored in them.
  ASSERT_EQ(UTL_DB_CREATE(Path().c_str(), 0, 1, 0), 1);
  constexpr int kWriters = 8, kPuts = 500;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Each writer has a log of its own, so lines of different processes cannot mix.
      FILE* log = fopen(Path(("w" + std::to_string(w)).c_str()).c_str(), "w");
      for (int i = 0; i < kPuts; ++i) {
        std::string name = "w" + std::to_string(w) + "-" + std::to_string(i);
        UtlDbHeader* db = UTL_DB_OPEN(Path().c_str(), "u", 0);
        // A refused open is logged and counts as one of the 500 attempts; it is not tried again.
        if (!db) {
          fprintf(log, "locked %s\n", name.c_str());
          usleep(useconds_t(100 + (i * 7919 + w * 104729) % 900));  // let the others in
          continue;
        }
        int k = UTL_DB_GENKEY(db, name.c_str());
        bool ok = k >= 0 && UTL_DB_WRITE(db, k, int(name.size()), name.data());
        // The close stands first so that it runs even when the put failed, or the file would stay
        // locked for the others. Its result counts too, since closing is what puts the changes on
        // disk.
        ok = UTL_DB_CLOSE(db) && ok;
        fprintf(log, "%s %d %s\n", ok ? "put" : "failed", k, name.c_str());
      }
      // _exit does not flush stdio buffers, so the log has to be closed before it.
      fclose(log);
      _exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  State expected;
  int attempts = 0;
  for (int w = 0; w < kWriters; ++w) {
    FILE* log = fopen(Path(("w" + std::to_string(w)).c_str()).c_str(), "r");
    ASSERT_NE(log, nullptr);
    char what[16], name[64];
    int k = -1;
    for (char line[128]; fgets(line, sizeof line, log); ++attempts) {
      if (sscanf(line, "put %d %63s", &k, name) == 2) {
        // emplace reports false when the key is already there: two puts were both told they own
        // that number.
        EXPECT_TRUE(expected.emplace(k, std::make_pair(std::string(name), std::string(name))).second)
            << "key " << k << " handed out twice";
      } else {
        ASSERT_EQ(sscanf(line, "%15s %63s", what, name), 2);
        // A "failed" line ends up here too and does not pass: an open may be refused, but an
        // opened file must take the put.
        EXPECT_STREQ(what, "locked") << line;
      }
    }
    fclose(log);
  }
  // 8 writers with 500 attempts each make 4000 lines; fewer would mean that a log was cut short.
  EXPECT_EQ(attempts, kWriters * kPuts);
  std::set<char> writers;
  // Names look like "w3-17", so the second character is the writer's digit; this works for up to
  // ten writers.
  for (const auto& [k, v] : expected) writers.insert(v.first[1]);
  EXPECT_GE(writers.size(), 2u);  // the writers took turns
  State now = Snapshot(Path());
  for (auto& [k, v] : now) {
    // Without a character other than zero the search gives npos, and npos + 1 is 0, so the record
    // becomes empty.
    v.second.erase(v.second.find_last_not_of('\0') + 1);  // a block taken whole is longer
    if (!expected.count(k) || expected[k] != v) ADD_FAILURE() << "key " << k << " holds " << v.first << " unacknowledged";
  }
  // The loop above looks for records nobody reported; this one looks for reported records that are
  // gone.
  for (const auto& [k, v] : expected)
    if (!now.count(k)) ADD_FAILURE() << "acknowledged key " << k << " (" << v.first << ") is lost";
  EXPECT_EQ(Problems(ReadFile(Path())), std::vector<std::string>{});
}

// ---------------------------------------------------------------- damage that used to spread

TEST_F(Db, DamagedListsAreRefusedNotFollowed) {
  ASSERT_EQ(UTL_DB_CREATE(Path("base").c_str(), 0, 0, 0), 1);
  UtlDbHeader* db = UTL_DB_OPEN(Path("base").c_str(), "u", 0);
  ASSERT_EQ(UTL_DB_GENKEY(db, "a"), 0);
  ASSERT_EQ(UTL_DB_WRITE(db, 0, 8, "12345678"), 1);
  ASSERT_EQ(UTL_DB_GENKEY(db, nullptr), 1);
  ASSERT_EQ(UTL_DB_WRITE(db, 1, 8, "abcdefgh"), 1);
  ASSERT_EQ(UTL_DB_DELETE(db, 1), 1);  // its 8-byte block heads class 1
  UTL_DB_CLOSE(db);
  const Bytes base = ReadFile(Path("base"));
  // The word at 156 is the head of class 1, which after the delete is the block header of key 1's
  // record.
  const uint32_t head = Word(base, 156), record0 = EntryWord(base, 0, 3);
  ASSERT_NE(head, 0u);
  // The damage leaves the list heads pointing at themselves, at a block in use or outside the
  // heap. 8883 is the hash table's block header, and the third case puts key 0's 8-byte record
  // into the list for 16 bytes.
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"head links to itself", [&](Bytes& b) { PutWord(b, head + 4, head); }},
      {"head is the hash table", [&](Bytes& b) { PutWord(b, 156, 8883); }},
      {"head is a record of another class", [&](Bytes& b) { PutWord(b, 156 + 4, record0 - 11); }},
      {"head outside the file", [&](Bytes& b) { PutWord(b, 156, 0x7FFFFF00); }},
      {"head inside the header", [&](Bytes& b) { PutWord(b, 156, 100); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = base;
    c.damage(damaged);
    WriteFile(Path(), damaged);
    db = UTL_DB_OPEN(Path().c_str(), "u", 0);
    ASSERT_NE(db, nullptr);
    testing::internal::CaptureStderr();
    std::set<uint32_t> blocks;
    // The sizes alternate between 8 and 16, so the lists of both classes are asked, whichever was
    // damaged.
    for (int i = 0; i < 4; ++i) {
      int k = UTL_DB_GENKEY(db, nullptr);
      ASSERT_GE(k, 0);
      ASSERT_EQ(UTL_DB_WRITE(db, k, i % 2 ? 16 : 8, "0123456789abcdef"), 1);
    }
    std::string err = testing::internal::GetCapturedStderr();
    UTL_DB_CLOSE(db);
    Bytes f = ReadFile(Path());
    // Key 1 was free and is taken first, followed by 2, 3 and 4. An address that is already in the
    // set means two records share a block.
    for (int k = 1; k <= 4; ++k) EXPECT_TRUE(blocks.insert(EntryWord(f, k, 3)).second) << "block handed out twice";
    // The new records must not have been given key 0's block.
    EXPECT_NE(blocks.count(record0), 1u);
    EXPECT_EQ(EntryWord(f, 0, 3), record0);
    EXPECT_NE(err.find("DiskAlloc: Failed to read free space list header at "), std::string::npos) << err;
  }
}

TEST_F(Db, LoopingSegmentsAndForeignStatesMakeNoPhantomKeys) {
  ASSERT_EQ(UTL_DB_XCREATE(Path("base").c_str(), 4, 4, 0, 0, 0, 0, 0, 0, nullptr), 1);
  UtlDbHeader* db = UTL_DB_OPEN(Path("base").c_str(), "u", 0);
  // Six keys with four per segment bring in a second segment, which the damage below needs.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(UTL_DB_GENKEY(db, ("k" + std::to_string(i)).c_str()), i);
  int second = db->last_segment;
  UTL_DB_CLOSE(db);
  Bytes f = ReadFile(Path("base"));
  // the second segment links back to the first, and the header claims more keys
  PutWord(f, size_t(second), Word(f, kFirstSegment));
  // With the loop in place, 4000 keys sound possible although there are only 8 entries; a lookup
  // that follows links would take key 8 for key 0 again.
  PutWord(f, 132, 4000);
  // key 1 stores the state of key 5 (top bit clear, yet not its own number)
  PutWord(f, Word(f, kFirstSegment) + 8 + 16 * 1, 5);
  WriteFile(Path(), f);
  db = UTL_DB_OPEN(Path().c_str(), "r", 0);
  ASSERT_NE(db, nullptr);
  for (int k : {0, 2, 3, 4, 5}) EXPECT_EQ(UTL_DB_FIND(db, k, nullptr), k);
  for (int k : {1, 8, 9, 12, 13}) EXPECT_EQ(UTL_DB_FIND(db, k, nullptr), -1) << k;  // 8..: the loop again
  int capacity;
  EXPECT_EQ(UTL_DB_INFO(db, 1, 0, nullptr, &capacity), 0);
  // Key 1 still hangs in a chain with its name, but its state word is not its own number, so the
  // search must pass over it.
  EXPECT_EQ(UTL_DB_FIND(db, -1, "k1"), -1);
  EXPECT_EQ(UTL_DB_FIND(db, -1, "k5"), 5);
  UTL_DB_CLOSE(db);
}

// ---------------------------------------------------------------- records read back exactly

TEST_F(Db, ABlockTakingTheTailOfAnExtensionReadsBackClean) {
  ASSERT_EQ(UTL_DB_CREATE(Path().c_str(), 0, 0, 0), 1);
  UtlDbHeader* db = UTL_DB_OPEN(Path().c_str(), "u", 0);
  ASSERT_EQ(UTL_DB_GENKEY(db, nullptr), 0);
  // 4072 of the 4085 bytes of the extension: taken whole, with the final "S"
  std::string data(4070, 'd');
  // 4070 bytes round up to 4072, and the extension has 4096 - 11 = 4085. The 13 bytes left over
  // stay with the block.
  ASSERT_EQ(UTL_DB_WRITE(db, 0, int(data.size()), data.data()), 1);
  std::vector<char> back(5000);
  int n = 0;
  ASSERT_EQ(UTL_DB_READ(db, 0, int(back.size()), back.data(), &n), 1);
  ASSERT_EQ(n, 4085);
  // 4085 - 4070 = 15 bytes behind the data, which must read as zeros.
  EXPECT_EQ(std::string(back.data(), size_t(n)), data + std::string(15, '\0'));
  UTL_DB_CLOSE(db);
  EXPECT_EQ(ReadFile(Path()).back(), 0);  // the "S" lay in the record's tail
}

// ---------------------------------------------------------------- journal

struct Change {
  // A database of 1000 named 100-byte records, then a change of every record
  // (some grow and move, some are deleted, new keys come), flushed at once.
  static void Build(const std::string& path, int chunk) {
    ASSERT_EQ(UTL_DB_XCREATE(path.c_str(), 0, 0, 0, 0, 0, 0, chunk, 0, nullptr), 1);
    UtlDbHeader* db = UTL_DB_OPEN(path.c_str(), "u", 0);
    ASSERT_NE(db, nullptr);
    for (int i = 0; i < 1000; ++i) {
      ASSERT_EQ(UTL_DB_GENKEY(db, ("r" + std::to_string(i)).c_str()), i);
      ASSERT_EQ(UTL_DB_WRITE(db, i, 100, Text(i, 0).data()), 1);
    }
    ASSERT_EQ(UTL_DB_CLOSE(db), 1);
  }
  static std::string Text(int i, int round) {
    std::string s = std::to_string(round) + ":" + std::to_string(i) + ":";
    // Round 0 uses 100 bytes throughout. In round 1 every third record has 150, too many for its
    // block of 104, so it moves; the others are rewritten in place.
    size_t length = round == 0 || i % 3 ? 100 : 150;
    while (s.size() < length) s += char('a' + (i * 13 + round + s.size()) % 26);
    return s;
  }
  // Returns false when an operation fails.
  static bool Apply(UtlDbHeader* db) {
    bool ok = true;
    for (int i = 0; i < 1000; ++i) {
      // Takes out keys 7, 107 and so on, ten in all; the ten new names below take up the freed
      // numbers.
      if (i % 100 == 7) {
        ok = UTL_DB_DELETE(db, i) && ok;
        continue;
      }
      std::string t = Text(i, 1);
      // The call stands before "&& ok" so that later operations still run after a failure.
      ok = UTL_DB_WRITE(db, i, int(t.size()), t.data()) && ok;
    }
    for (int i = 0; i < 10; ++i) ok = UTL_DB_GENKEY(db, ("new" + std::to_string(i)).c_str()) >= 0 && ok;
    return ok;
  }
};

class DbJournal : public Db {
 protected:
  void TearDown() override {
    // A planted fault belongs to the whole process and would otherwise strike in the next test.
    vx::db::io::disarm_faults();
    Db::TearDown();
  }
  // The states before and after the change, and the number of calls of each
  // kind that the change and its flush make.
  void Prepare(int chunk) {
    // Both states are read once through the library, before any crash, and later results are
    // compared with them.
    Change::Build(Path("before"), chunk);
    before_image_ = ReadFile(Path("before"));
    before_ = Snapshot(Path("before"));
    WriteFile(Path(), before_image_);
    UtlDbHeader* db = UTL_DB_OPEN(Path().c_str(), "u", 0);
    ASSERT_NE(db, nullptr);
    // Placed after the open so that the counts below cover just the change and its flush; CrashAt
    // arms its fault at the same point, which keeps the numbering equal.
    vx::db::io::disarm_faults();
    ASSERT_TRUE(Change::Apply(db));
    ASSERT_EQ(UTL_DB_FLUSH(db), 1);
    for (auto call : {vx::db::io::Call::kWrite, vx::db::io::Call::kSync, vx::db::io::Call::kRemove})
      calls_[int(call)] = vx::db::io::calls(call);
    ASSERT_EQ(UTL_DB_CLOSE(db), 1);
    after_ = Snapshot(Path());
    // If both states were equal, finding one of them after a crash would prove nothing.
    ASSERT_NE(before_, after_);
  }
  // A writer that makes the change and ends at the k-th call of a kind.
  void CrashAt(vx::db::io::Call call, int64_t k, vx::db::io::Fault fault) {
    // Starts each crash from the same bytes, whatever the crash before it left behind.
    WriteFile(Path(), before_image_);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      UtlDbHeader* db = UTL_DB_OPEN(Path().c_str(), "u", 0);
      if (!db) _exit(3);
      // 77 is the exit status for a writer stopped by the fault, distinct from 3, which means that
      // the open failed.
      vx::db::io::arm_fault(call, k, fault, 77);
      Change::Apply(db);
      UTL_DB_FLUSH(db);
      // Leaves without closing even when the fault was not reached, so the file is still locked
      // and needs the unlock.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A status of 0 or of the fault is accepted; death by a signal and the failed open are not.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 3);
  }
  // After the crash: unlock rolls a hot journal back; the file is whole and
  // holds one of the two states.
  void ExpectBeforeOrAfter(const std::string& where) {
    SCOPED_TRACE(where);
    // the checking side needs no syncs: only the writer's crash is under test
    vx::db::set_sync(false);
    int unlocked = UTL_DB_UNLOCK(Path().c_str());
    // Put back before the assertion, which returns from this function and would leave syncing off
    // for the next writer.
    vx::db::set_sync(true);
    ASSERT_EQ(unlocked, 1);
    // After the unlock the journal has been used or dropped, so a later open cannot meet it again.
    EXPECT_EQ(vx::db::io::exists((Path() + "-journal").c_str()), 0);
    EXPECT_EQ(Problems(ReadFile(Path())), std::vector<std::string>{});
    State now = Snapshot(Path());
    EXPECT_TRUE(now == before_ || now == after_) << now.size() << " keys, neither before nor after";
  }
  void Sweep(int chunk, size_t sample, bool torn) {
    Prepare(chunk);
    struct Point {
      vx::db::io::Call call;
      int64_t k;
      bool tear;
    };
    std::vector<Point> points;
    // The numbers run one past the counted calls. That last point is not reached by a writer that
    // makes the same calls again, so it covers an end right after a completed flush.
    for (auto call : {vx::db::io::Call::kWrite, vx::db::io::Call::kSync, vx::db::io::Call::kRemove})
      for (int64_t k = 1; k <= calls_[int(call)] + 1; ++k) {
        points.push_back({call, k, false});
        if (torn && call == vx::db::io::Call::kWrite) points.push_back({call, k, true});
      }
    // A fixed seed gives the same order each time, so a failing point can be met again.
    std::mt19937 random(11);
    std::shuffle(points.begin(), points.end(), random);
    // Shuffling first spreads a small sample over the whole flush instead of testing only its
    // beginning.
    if (points.size() > sample) points.resize(sample);
    for (auto [call, k, tear] : points) {
      CrashAt(call, k, tear ? vx::db::io::Fault::kTornWrite : vx::db::io::Fault::kExit);
      ExpectBeforeOrAfter("call kind " + std::to_string(int(call)) + " number " + std::to_string(k) +
                          (tear ? " torn" : ""));
      // Assertions in the helpers return only from the helpers, so the sweep has to look for a
      // failure itself; one report is enough.
      if (HasFailure()) return;
    }
  }

  Bytes before_image_;
  State before_, after_;
  // Indexed by the number of the call kind; only the three kinds that Prepare counts are filled
  // in.
  int64_t calls_[4] = {};
};

// Every write, sync and removal of one flush of 1000 changed records.
TEST_F(DbJournal, ACrashAtAnyStepLeavesTheStateBeforeOrAfter) { Sweep(8192, 1000, false); }
// The same with chunks read into buffers instead of mapped, and torn writes.
TEST_F(DbJournal, ACrashAtAnyStepWithBufferedChunks) {
  vx::db::set_buffered_chunks(true);
  Sweep(8192, 1000, true);
}

// Changes beyond the spill limit go out between flushes (each spill its own
// journal segment and sync): a crash anywhere still leaves before or after.
TEST_F(DbJournal, ACrashAmongSpillsLeavesTheStateBeforeOrAfter) {
  // Four chunks of 8192 bytes: the change touches far more than that, so spills happen before the
  // flush.
  vx::db::set_spill_bytes(4 * 8192);
  Sweep(8192, 150, true);
  vx::db::set_spill_bytes(0);
  // journal syncs of spills beside the flush's journal, directory and file syncs
  EXPECT_GT(calls_[int(vx::db::io::Call::kSync)], 3);
}

// A thousand crashes, torn writes among them, with small chunks so that the
// cache also writes back between flushes: ctest -L crash.
TEST_F(DbJournal, DISABLED_ThousandCrashes) {
  vx::db::set_spill_bytes(32 * 512);  // a spill every 32 changed chunks
  Sweep(512, 1000, true);
  vx::db::set_spill_bytes(0);
}

TEST_F(DbJournal, HotJournalIsRolledBackIncompleteOneRemoved) {
  Prepare(8192);
  // a crash at the second write of the flush: the journal is complete, the file touched
  CrashAt(vx::db::io::Call::kWrite, calls_[int(vx::db::io::Call::kWrite)] - 2, vx::db::io::Fault::kExit);
  EXPECT_EQ(vx::db::hot_journal(Path().c_str()), 1);
  // Shows that the crash came after the first change to the file; otherwise the rollback below
  // would have nothing to undo.
  EXPECT_NE(ReadFile(Path()), before_image_);
  // a reader rolls it back; the file stays locked, as its writer left it
  EXPECT_EQ(UTL_DB_OPEN(Path().c_str(), "r", 0), nullptr);
  EXPECT_EQ(vx::db::hot_journal(Path().c_str()), 0);
  Bytes f = ReadFile(Path());
  // Only the lock mark may differ from the old image, so it is taken out before comparing.
  memcpy(f.data(), "KDBH", 4);
  EXPECT_EQ(f, before_image_);
  ExpectBeforeOrAfter("rolled back");
  EXPECT_EQ(Snapshot(Path()), before_);
  // the same through an open for update
  CrashAt(vx::db::io::Call::kWrite, calls_[int(vx::db::io::Call::kWrite)] - 1, vx::db::io::Fault::kTornWrite);
  EXPECT_EQ(vx::db::hot_journal(Path().c_str()), 1);
  // a rollback that fails keeps the journal for the next attempt
  vx::db::io::arm_fault(vx::db::io::Call::kTruncate, 1, vx::db::io::Fault::kFail);
  testing::internal::CaptureStderr();
  EXPECT_EQ(UTL_DB_OPEN(Path().c_str(), "u", 0), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "UTL_DB_OPEN: Failed to roll back journal " + Path() + "-journal\n");
  vx::db::io::disarm_faults();
  EXPECT_EQ(vx::db::hot_journal(Path().c_str()), 1);
  // The second attempt completes the rollback. It gives no handle either, for the file is still
  // marked as locked.
  EXPECT_EQ(UTL_DB_OPEN(Path().c_str(), "u", 0), nullptr);
  EXPECT_EQ(vx::db::hot_journal(Path().c_str()), 0);
  ExpectBeforeOrAfter("rolled back by a writer");
  EXPECT_EQ(Snapshot(Path()), before_);

  // a journal left by a database that is gone does not touch a new one there
  Bytes stale = ReadFile(Path());  // the state before, unlocked
  CrashAt(vx::db::io::Call::kWrite, calls_[int(vx::db::io::Call::kWrite)] - 1, vx::db::io::Fault::kExit);
  ASSERT_EQ(vx::db::hot_journal(Path().c_str()), 1);
  // The database goes but its journal stays, and a new file takes the same name. Rolling back
  // would then put old contents over a new database.
  ASSERT_EQ(unlink(Path().c_str()), 0);
  ASSERT_EQ(UTL_DB_CREATE(Path().c_str(), 0, 0, 0), 1);
  EXPECT_EQ(vx::db::hot_journal(Path().c_str()), 0);
  EXPECT_EQ(ReadFile(Path()), DefaultImage());
  // Puts the earlier state back, so that the last part has known contents to compare with.
  WriteFile(Path(), stale);

  // an incomplete journal: removed, the file untouched
  WriteFile(Path() + "-journal", Bytes{'v', 'x', 'd', 'b', 'j', 'r', 'n', '1', 0, 1, 2});
  EXPECT_EQ(vx::db::hot_journal(Path().c_str()), 0);
  UtlDbHeader* db = UTL_DB_OPEN(Path().c_str(), "u", 0);
  ASSERT_NE(db, nullptr);
  // The open removed the useless journal, and the snapshot shows that nothing from it was applied.
  EXPECT_EQ(vx::db::io::exists((Path() + "-journal").c_str()), 0);
  UTL_DB_CLOSE(db);
  EXPECT_EQ(Snapshot(Path()), before_);
}

// A write or sync that fails during a flush is reported; the handle keeps the
// changes, and a later flush puts them out.
TEST_F(DbJournal, AFailedFlushCanBeRepeated) {
  Prepare(8192);
  // call and k choose the step that fails, and message is the start of the report expected for it.
  // The first write and the first sync belong to the journal, the third write to a chunk, and the
  // last sync to the database file.
  struct Case {
    vx::db::io::Call call;
    int64_t k;
    const char* message;
  } cases[] = {
      {vx::db::io::Call::kWrite, 1, "FlushHeap: Failed to write journal "},
      {vx::db::io::Call::kWrite, 3, "FlushHeap: Failed to write chunk "},
      {vx::db::io::Call::kSync, 1, "FlushHeap: Failed to write journal "},
      {vx::db::io::Call::kSync, calls_[int(vx::db::io::Call::kSync)], "FlushHeap: Failed to sync to disk\n"},  // the last: the file
      {vx::db::io::Call::kRemove, 1, "FlushHeap: Failed to remove journal "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    WriteFile(Path(), before_image_);
    UtlDbHeader* db = UTL_DB_OPEN(Path().c_str(), "u", 0);
    ASSERT_NE(db, nullptr);
    vx::db::io::arm_fault(c.call, c.k, vx::db::io::Fault::kFail);
    // The change itself must succeed, with the planted failure met by the flush that follows.
    ASSERT_TRUE(Change::Apply(db));
    testing::internal::CaptureStderr();
    EXPECT_EQ(UTL_DB_FLUSH(db), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // The retry has to run without the fault.
    vx::db::io::disarm_faults();
    // the handle still reads the changed state
    std::vector<char> buffer(200);
    int n = 0;
    ASSERT_EQ(UTL_DB_READ(db, 3, int(buffer.size()), buffer.data(), &n), 1);
    // Key 3 is one of the records that grew to 150 bytes, so reading it also shows that its move
    // survived the failed flush.
    std::string want = Change::Text(3, 1);
    ASSERT_GE(n, int(want.size()));
    EXPECT_EQ(std::string(buffer.data(), want.size()), want);
    EXPECT_EQ(UTL_DB_FLUSH(db), 1);
    EXPECT_EQ(UTL_DB_CLOSE(db), 1);
    EXPECT_EQ(vx::db::io::exists((Path() + "-journal").c_str()), 0);
    EXPECT_EQ(Problems(ReadFile(Path())), std::vector<std::string>{});
    // After the retry the file holds the complete change, as if the first flush had worked.
    EXPECT_EQ(Snapshot(Path()), after_);
  }
}


// ---------------------------------------------------------------- finds through the name index

// Every key of a name, in the order the finds give them.
std::vector<int> AllOf(UtlDbHeader* db, const std::string& name) {
  std::vector<int> keys;
  // The limit of 10000 ends the loop if the finds ran in a circle; the lists would then differ or
  // be plainly too long.
  for (int k = UTL_DB_FIND(db, -1, name.c_str()); k >= 0 && keys.size() < 10000;
       k = UTL_DB_FIND_NEXT(db, k, name.c_str()))
    keys.push_back(k);
  return keys;
}

// Random names, duplicates, deletes and reused keys in few buckets: the index
// gives exactly what the chain walk gives, before and after the file is opened
// again (and so indexed anew).
TEST_F(Db, NameIndexAnswersAsTheChainWalk) {
  // Seven buckets for 40 names put several names into one chain, so a search has to skip keys of
  // other names.
  ASSERT_EQ(UTL_DB_XCREATE(Path().c_str(), 16, 16, 7, 1, 0, 0, 0, 0, nullptr), 1);
  UtlDbHeader* db = UTL_DB_OPEN(Path().c_str(), "u", 0);
  ASSERT_NE(db, nullptr);
  std::mt19937 random(5);
  auto name = [&] { return "rec" + std::to_string(random() % 40); };
  std::set<int> live;
  for (int step = 0; step < 3000; ++step) {
    // Two steps in three add a key, so the number of live keys grows over the run while deletes
    // keep freeing numbers for reuse.
    if (random() % 3 != 0 || live.empty()) {
      // One key in ten has no name. The temporary string lives until the end of the full
      // expression, so its pointer is good for the length of the call.
      int k = UTL_DB_GENKEY(db, random() % 10 ? name().c_str() : nullptr);
      ASSERT_GE(k, 0);
      live.insert(k);
    } else {
      auto it = live.begin();
      std::advance(it, random() % live.size());
      ASSERT_EQ(UTL_DB_DELETE(db, *it), 1);
      live.erase(it);
    }
    if (step % 50 == 0 || step == 2999) {
      // 1500 is a multiple of 50, so this branch is reached, and the checks right after it meet a
      // newly opened file.
      if (step == 1500) {
        ASSERT_EQ(UTL_DB_CLOSE(db), 1);
        db = UTL_DB_OPEN(Path().c_str(), "u", 0);
        ASSERT_NE(db, nullptr);
      }
      for (int i = 0; i < 40; ++i) {
        std::string n = "rec" + std::to_string(i);
        // Both ways of searching are asked on the same handle with no change in between, so a
        // difference can only come from the index.
        vx::db::set_name_index(true);
        std::vector<int> indexed = AllOf(db, n);
        int from = int(random() % uint32_t(db->key_count));  // any key, free or of another name
        // The index must agree even for a starting key that does not carry the name, so the start
        // is not limited to keys found above.
        int next_indexed = UTL_DB_FIND_NEXT(db, from, n.c_str());
        vx::db::set_name_index(false);
        ASSERT_EQ(indexed, AllOf(db, n)) << n << " at step " << step;
        ASSERT_EQ(next_indexed, UTL_DB_FIND_NEXT(db, from, n.c_str())) << n << " after " << from;
      }
      // Back on before the next changes, so that the index goes through them as in normal use.
      vx::db::set_name_index(true);
    }
  }
  UTL_DB_CLOSE(db);
  // Thousands of names added and removed must also leave the file itself whole.
  EXPECT_EQ(Problems(ReadFile(Path())), std::vector<std::string>{});
}

}  // namespace
