/*
 * Exercises the UTL_HASH routines from table creation to the C source generated from a table,
 * comparing return values, table fields and file contents with exact expected results. The small
 * helpers in the unnamed namespaces turn chains, statistics reports and files into strings, and
 * constant hash functions force tokens into one chain so that order and counters are predictable.
 * Errors travel through the library's shared error state, so a call's severity, code and traceback
 * are read after it and before the next failing call. Destroy leaves a table alone while an error
 * is pending, so a test that wants its memory released must have that state clear first. The
 * static tests go on to compile the generated lookup, run it, and compare the command line tool's
 * output with the generator's.
 */
#include "utl_hash.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_failure.hpp"
#include "utl_error.h"
#include "utl_mem.h"

namespace {

// Maps a null code to an empty string, because building a std::string from a null pointer is
// undefined.
std::string Code() { return UTL_ERROR_EXCEPTION_CODE() ? UTL_ERROR_EXCEPTION_CODE() : ""; }

// Binary mode keeps bytes such as carriage returns as they are. A file that cannot be opened
// yields an empty string, so a missing output shows up as a failed comparison.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The process id keeps test processes that run at the same time apart. Within one process the same
// name gives the same path again.
std::string TempPath(const char* name) {
  return std::string(testing::TempDir()) + "/" + name + "_" + std::to_string(getpid());
}

// Prints without a 0x prefix, and null as plain 0, to match the way the reports print addresses.
std::string Hex(const void* p) {
  char b[32];
  snprintf(b, sizeof b, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
  return b;
}

// Hash functions return one-based bucket numbers, so this one fills primary_buckets[1] and needs a
// table of at least two buckets. A constant result makes all tokens collide.
unsigned int Bucket2(const char*, unsigned int) { return 2; }
unsigned int Bucket1(const char*, unsigned int) { return 1; }

// Takes the one-based bucket number that a hash function returns, hence the b - 1, and lists the
// tokens from the head of the chain to its tail.
std::vector<std::string> ChainTokens(const UtlHashTable* t, unsigned b) {
  std::vector<std::string> out;
  for (UtlHashBucket* k = t->primary_buckets[b - 1].first_bucket; k; k = k->next) out.push_back(k->token);
  return out;
}

// The stream sets text and size only when it is flushed or closed, so the fclose has to come
// before they are read. The buffer then belongs to the caller, who frees it.
std::string StatsText(UtlHashTable* t) {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  UTL_HASH_SHOW_STATS(f, t);
  fclose(f);
  std::string s(text, size);
  free(text);
  return s;
}

// The bucket list address differs from run to run, so it is taken from the table itself. The
// average comes in as text because the report's six decimals are part of what is compared.
std::string ExpectedStats(UtlHashTable* t, unsigned count, unsigned full, unsigned overflow, unsigned max,
                          const char* average) {
  return "Primary Bucket Count           - " + std::to_string(count) + "\n" +
         "Pointer to Primary Bucket List - " + Hex(t->primary_buckets) + "\n" +
         "Number of Full Primary Buckets - " + std::to_string(full) + "\n" +
         "Overflow Bucket Count          - " + std::to_string(overflow) + "\n" +
         "Maximum Primary Bucket Chain   - " + std::to_string(max) + "\n" +
         "Average Primary Bucket Chain   - " + average + "\n";
}

}  // namespace

// The cases fit a function that multiplies the first, last and middle characters, with bytes above
// 127 counting as negative, reads the product as unsigned, takes the remainder by count and adds
// 1. For "abc" that is a remainder of 77 and so bucket 78. The added 1 keeps results within 1 to
// count.
TEST(UtlHashDefault, ValuesOfTheDefaultFunction) {
  const struct {
    std::string token;
    unsigned count, expected;
  } cases[] = {
      {"abc", 101, 78},                     // 97 * 99 * 98 = 941094, mod 101 = 77
      {"\xE9\x61\x62", 10, 9},              // -23 * 98 * 97 read unsigned, mod 10 = 8
      {"", 7, 1},                           // the terminator makes the product 0
      {"a", 3, 2},                          // 97^3 = 912673, mod 3 = 1
      {"b", 3, 3},                          // 98^3 = 941192, mod 3 = 2
      {"zzzzzzzzz", 1, 1},                  // one bucket
      {"\xFF\xFF\xFF", 1000, 296},           // -1 * -1 * -1 = 0xFFFFFFFF, mod 1000 = 295
      {"hello world", 4294967295u, 332801}, // 'h' * 'd' * ' ' (middle is token[5])
      {"\x80\x80\x80\x80", 7, 4},            // -2^21 read as 0xFFE00000, mod 7 = 3
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(UTL_HASH_DEFAULT_FUNCTION(c.token.c_str(), c.count), c.expected);
  }
}

TEST(UtlHashTable, CreateRefusesZeroCount) {
  EXPECT_EQ(UTL_HASH_CREATE(0, nullptr, nullptr, nullptr, nullptr), nullptr);
  // A zero count is reported by the null result alone; no error is set, so callers must test the
  // pointer.
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  UtlHashTable* t = UTL_HASH_CREATE(5, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->primary_bucket_count, 5u);
  // A null hash argument selects the default function.
  EXPECT_EQ(t->hash, &UTL_HASH_DEFAULT_FUNCTION);
  EXPECT_EQ(UTL_HASH_COUNT_ALL(t), 0u);
  EXPECT_EQ(t->full_primary_buckets + t->overflow_bucket_count + t->max_primary_chain, 0u);
  UTL_HASH_DESTROY(t);
  // Destroying null is accepted and sets no error.
  UTL_HASH_DESTROY(nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(UtlHashTable, ChainOrderAndStatistics) {
  UtlHashTable* t = UTL_HASH_CREATE(4, Bucket2, nullptr, nullptr, nullptr);
  int one = 1, two = 2;
  ASSERT_EQ(UTL_HASH_INSERT(t, "first", sizeof one, &one), 1);
  ASSERT_EQ(UTL_HASH_INSERT(t, "second", sizeof two, &two), 1);
  // New entries go in at the head, so the chain reads from newest to oldest.
  EXPECT_EQ(ChainTokens(t, 2), (std::vector<std::string>{"second", "first"}));
  UtlHashBucket* head = t->primary_buckets[1].first_bucket;
  EXPECT_EQ(head->previous, nullptr);
  EXPECT_EQ(head->next->previous, head);
  EXPECT_EQ(head->token_length, 6u);
  EXPECT_EQ(head->data_size, 4u);
  EXPECT_EQ(t->primary_buckets[1].count, 2u);
  EXPECT_EQ(t->full_primary_buckets, 1u);
  // Only the first entry of a chain counts towards the full buckets; each further one is overflow.
  // Two entries in one chain give 1 full and 1 overflow.
  EXPECT_EQ(t->overflow_bucket_count, 1u);
  EXPECT_EQ(t->max_primary_chain, 2u);
  // The average divides by all primary buckets, empty ones included: 2 entries over 4 buckets give
  // 0.5.
  EXPECT_EQ(StatsText(t), ExpectedStats(t, 4, 1, 1, 2, "0.500000"));
  EXPECT_FLOAT_EQ(t->average_primary_chain, 0.5f);

  // A token that is present is refused and its data stays.
  int other = 9;
  EXPECT_EQ(UTL_HASH_INSERT(t, "first", sizeof other, &other), 0);
  // The last traceback element is the routine the caller used, whatever inner routines stand
  // before it.
  EXPECT_EQ(vxtest::TakeTraceback().back(), "UTL_HASH_INSERT");
  EXPECT_EQ(UTL_HASH_INSERT_P(t, "first", 0, &other), 0);
  EXPECT_EQ(vxtest::TakeTraceback().back(), "UTL_HASH_INSERT_P");
  int got = 0;
  unsigned size = 0;
  UTL_HASH_RETRIEVE(t, "first", sizeof got, &got, &size);
  // Still 1 and not 9, which shows that neither refused insert touched the stored data.
  EXPECT_EQ(got, 1);
  EXPECT_EQ(size, 4u);

  UTL_HASH_DELETE(t, "second");
  // "first" is still in the chain, so the primary bucket stays full and only the overflow count
  // drops.
  EXPECT_EQ(t->full_primary_buckets, 1u);
  EXPECT_EQ(t->overflow_bucket_count, 0u);
  // The maximum is a high-water mark: a delete does not lower it, although the longest chain now
  // has one entry.
  EXPECT_EQ(t->max_primary_chain, 2u);
  UTL_HASH_DELETE(t, "first");
  EXPECT_EQ(t->full_primary_buckets, 0u);
  EXPECT_EQ(t->primary_buckets[1].first_bucket, nullptr);
  UTL_HASH_DELETE(t, "first");
  // Deleting an absent token is only informational, while UTL_HASH_RETRIEVE treats the same
  // TOKEN_NOT_FOUND as fatal.
  EXPECT_TRUE(UTL_ERROR_IS_INFO());
  EXPECT_EQ(Code(), "TOKEN_NOT_FOUND");
  EXPECT_EQ(vxtest::TakeTraceback(), std::vector<std::string>{"UTL_HASH_DELETE"});
  UTL_HASH_DESTROY(t);
}

TEST(UtlHashTable, EmptyTokenLivesInBucketOne) {
  UtlHashTable* t = UTL_HASH_CREATE(10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(UTL_HASH_INSERT(t, "", 3, "xy"), 1);
  EXPECT_EQ(ChainTokens(t, 1), std::vector<std::string>{""});
  EXPECT_NE(UTL_HASH_INQUIRE(t, ""), nullptr);
  // "x" gives 120^3 = 1728000, whose remainder by 10 is 0, so it also hashes to bucket 1. The null
  // result therefore comes from comparing tokens in an occupied chain, not from finding an empty
  // bucket. Inquire reports a miss without setting an error.
  EXPECT_EQ(UTL_HASH_INQUIRE(t, "x"), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  UTL_HASH_DESTROY(t);
}

TEST(UtlHashTable, RetrieveForms) {
  UtlHashTable* t = UTL_HASH_CREATE(7, nullptr, nullptr, nullptr, nullptr);
  const char ten[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  UTL_HASH_INSERT(t, "ten", 10, ten);
  // The dots make any write past the requested length visible.
  char buffer[8] = {'.', '.', '.', '.', '.', '.', '.', '.'};
  unsigned size = 0;
  // The buffer length of 4 is less than the 10 stored bytes: 4 are copied, size still reports the
  // full 10 so the caller can see how much is needed, and the outcome is a warning.
  UTL_HASH_RETRIEVE(t, "ten", 4, buffer, &size);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(std::string(buffer, 8), "0123....");
  EXPECT_TRUE(UTL_ERROR_IS_WARNING());
  EXPECT_EQ(Code(), "DATA_OVFL");
  EXPECT_EQ(vxtest::TakeTraceback(), std::vector<std::string>{"UTL_HASH_RETRIEVE"});

  // Starting from 77 proves that a miss writes 0 into size and does not merely leave it alone.
  size = 77;
  UTL_HASH_RETRIEVE(t, "nine", 4, buffer, &size);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(UTL_ERROR_IS_FATAL());
  EXPECT_EQ(Code(), "TOKEN_NOT_FOUND");
  EXPECT_EQ(vxtest::TakeTraceback(), std::vector<std::string>{"UTL_HASH_RETRIEVE"});

  void* data = nullptr;
  UTL_HASH_RETRIEVE_P(t, "ten", &data, &size);
  // The pointer form hands out the table's own block, not a copy, so it stays tied to the entry's
  // lifetime.
  EXPECT_EQ(data, UTL_HASH_INQUIRE(t, "ten")->data);
  EXPECT_EQ(size, 10u);
  UTL_HASH_RETRIEVE_P(t, "nine", &data, &size);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(UTL_ERROR_IS_FATAL());
  EXPECT_EQ(vxtest::TakeTraceback(), std::vector<std::string>{"UTL_HASH_RETRIEVE_P"});
  // A non-null start value shows that the miss really stores null. This variant gives the same
  // results as UTL_HASH_RETRIEVE_P but leaves the error state untouched.
  data = &size;
  UTL_HASH_RETRIEVE_P_NOERRSET(t, "nine", &data, &size);
  EXPECT_EQ(data, nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());

  // Borrowed data is read through the caller's pointer, without the flag.
  char mine[3] = {'a', 'b', 'c'};
  UTL_HASH_INSERT_P(t, "mine", 3, mine);
  // The borrowed mark shares the data_size field with the length. Code that reads the field
  // directly must mask the flag off; the retrieve calls below already report a plain 3.
  EXPECT_EQ(UTL_HASH_INQUIRE(t, "mine")->data_size, 3u | UTL_HASH_BORROWED);
  UTL_HASH_RETRIEVE_P(t, "mine", &data, &size);
  EXPECT_EQ(data, mine);
  EXPECT_EQ(size, 3u);
  UTL_HASH_RETRIEVE(t, "mine", sizeof buffer, buffer, &size);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  UTL_HASH_DESTROY(t);
}

TEST(UtlHashTable, ChangeOwnsCopiesAndNeverFreesBorrowedData) {
  // Comes before the create, so the byte counts below cover the table's record and bucket array as
  // well as its data blocks.
  vxtest::EnableDebugHeap();
  UtlHashTable* t = UTL_HASH_CREATE(3, nullptr, nullptr, nullptr, nullptr);
  // The borrowed block lives on the stack: a free of it would be a fault.
  char mine[4] = {'m', 'i', 'n', 'e'};
  UTL_HASH_INSERT_P(t, "k", 4, mine);
  // Changing a borrowed entry with a copy gives the entry a block of its own and clears the
  // borrowed flag. The caller's four bytes must be neither overwritten nor freed.
  UTL_HASH_CHANGE(t, "k", 2, "xy");
  UtlHashBucket* b = UTL_HASH_INQUIRE(t, "k");
  EXPECT_EQ(b->data_size, 2u);
  EXPECT_NE(b->data, mine);
  EXPECT_EQ(std::string(static_cast<char*>(b->data), 2), "xy");
  EXPECT_EQ(std::string(mine, 4), "mine");

  // The bucket is changed in place, so b stays valid through all the changes below; only its data
  // pointer and size move.
  void* kept = b->data;
  UTL_HASH_CHANGE(t, "k", 2, "zw");
  EXPECT_EQ(b->data, kept);  // same size: the block is reused
  UTL_HASH_CHANGE(t, "k", 5, "12345");
  EXPECT_EQ(std::string(static_cast<char*>(b->data), 5), "12345");
  // Handing over a caller's block releases the owned one.
  unsigned owned = UTL_DMEM_ALLOCATED_BYTES();
  UTL_HASH_CHANGE_P(t, "k", 4, mine);
  // The counter holds requested bytes without overhead, so giving up the 5-byte block lowers it by
  // exactly 5. The borrowed block adds nothing.
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), owned - 5);
  UTL_HASH_CHANGE(t, "k", 5, "12345");
  // A change to size 0 releases the owned block, which leaves the next change nothing to free.
  UTL_HASH_CHANGE(t, "k", 0, "");
  EXPECT_EQ(b->data_size, 0u);

  UTL_HASH_CHANGE_P(t, "k", 4, mine);
  EXPECT_EQ(b->data, mine);
  EXPECT_EQ(b->data_size, 4u | UTL_HASH_BORROWED);
  // The two change routines differ on an absent token: the pointer form only informs, the copying
  // form below is fatal. Neither inserts the token.
  UTL_HASH_CHANGE_P(t, "absent", 4, mine);
  EXPECT_TRUE(UTL_ERROR_IS_INFO());
  EXPECT_EQ(vxtest::TakeTraceback(), std::vector<std::string>{"UTL_HASH_CHANGE_P"});
  UTL_HASH_CHANGE(t, "absent", 1, "q");
  EXPECT_TRUE(UTL_ERROR_IS_FATAL());
  EXPECT_EQ(Code(), "TOKEN_NOT_FOUND");
  EXPECT_EQ(vxtest::TakeTraceback(), std::vector<std::string>{"UTL_HASH_CHANGE"});
  // Deleting a borrowed entry frees the bucket and its token but leaves the caller's block alone.
  UTL_HASH_DELETE(t, "k");
  EXPECT_EQ(std::string(mine, 4), "mine");
  UTL_HASH_DESTROY(t);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}

TEST(UtlHashTable, WalksVisitInChainOrderAndStopWithFileError) {
  UtlHashTable* t = UTL_HASH_CREATE(2, Bucket1, nullptr, nullptr, nullptr);
  // Each entry's data is the single character of its token, which lets the visitor check that
  // token and data belong together.
  for (const char* k : {"a", "b", "c"}) UTL_HASH_INSERT(t, k, 1, k);
  EXPECT_EQ(UTL_HASH_COUNT_ALL(t), 3u);
  struct Seen {
    std::vector<std::string> tokens;
    // The walk goes on while fewer tokens than this have been seen. 99 is more than the three
    // entries, so the first walk runs to its end.
    size_t stop_after;
  } seen{{}, 99};
  // The lambda captures nothing, so it converts to a plain function pointer; its state comes in
  // through the user argument. A nonzero return continues the walk and 0 stops it.
  auto visitor = [](UtlHashTable*, const char* token, void* data, unsigned size, void* user) -> int {
    auto* s = static_cast<Seen*>(user);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(*static_cast<char*>(data), token[0]);
    s->tokens.push_back(token);
    return s->tokens.size() < s->stop_after;
  };
  UTL_HASH_DO_ALL(t, visitor, &seen);
  EXPECT_EQ(seen.tokens, (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  // With a limit of 2, the first visit returns 1 < 2 and continues, the second returns 2 < 2 and
  // stops, so "a" is not visited. An early stop is reported as a fatal FILE_ERROR.
  seen = {{}, 2};
  UTL_HASH_DO_ALL(t, visitor, &seen);
  EXPECT_EQ(seen.tokens, (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(Code(), "FILE_ERROR");
  EXPECT_TRUE(UTL_ERROR_IS_FATAL());
  EXPECT_EQ(vxtest::TakeTraceback(), std::vector<std::string>{"UTL_HASH_DO_ALL"});

  // Scanning from a bucket includes it and follows the chain only.
  UtlHashBucket* head = t->primary_buckets[0].first_bucket;
  EXPECT_EQ(UTL_HASH_SCAN_BUCKETS(t, head, "c"), head);
  // The scan never looks back: "c" is the head, so starting one bucket later misses it.
  EXPECT_EQ(UTL_HASH_SCAN_BUCKETS(t, head->next, "c"), nullptr);
  EXPECT_EQ(UTL_HASH_SCAN_BUCKETS(t, head, "a"), head->next->next);
  EXPECT_EQ(UTL_HASH_SCAN_BUCKETS(t, nullptr, "a"), nullptr);

  // Bucket-level deletes touch the chain's count but not the table's counters.
  UTL_HASH_DELETE_BUCKET(&t->primary_buckets[0], head->next);
  EXPECT_EQ(ChainTokens(t, 1), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(t->primary_buckets[0].count, 2u);
  // Three entries in one chain made 2 overflow buckets, and that number stays although one entry
  // is gone. A caller of the bucket-level routines has to look after the table's counters itself.
  EXPECT_EQ(t->overflow_bucket_count, 2u);
  UTL_HASH_DESTROY_CHAIN(&t->primary_buckets[0]);
  EXPECT_EQ(t->primary_buckets[0].count, 0u);
  EXPECT_EQ(t->primary_buckets[0].first_bucket, nullptr);
  EXPECT_EQ(t->full_primary_buckets, 1u);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  UTL_HASH_DESTROY(t);
}

TEST(UtlHashTable, DestroyWhileAnErrorIsSetFreesNothing) {
  vxtest::EnableDebugHeap();
  UtlHashTable* t = UTL_HASH_CREATE(3, nullptr, nullptr, nullptr, nullptr);
  UTL_HASH_INSERT(t, "one", 3, "one");
  unsigned bytes = UTL_DMEM_ALLOCATED_BYTES();
  UTL_ERROR_SET("HOST", "TEST", "FATAL", "PENDING", "test");
  UTL_HASH_DESTROY(t);
  // With an error pending, destroy returns without freeing, so the table can still be read and
  // searched below. The same call releases everything once the error is cleared.
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), bytes);
  EXPECT_EQ(t->primary_bucket_count, 3u);
  EXPECT_NE(UTL_HASH_INQUIRE(t, "one"), nullptr);
  UTL_ERROR_CLEAR();
  UTL_HASH_DESTROY(t);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}

TEST(UtlHashTable, ReorganizeRelinksEveryBucket) {
  vxtest::EnableDebugHeap();
  UtlHashTable* t = UTL_HASH_CREATE(2, nullptr, nullptr, nullptr, nullptr);
  std::vector<std::string> tokens;
  // Multiples of 7 from 0 to 273 give 40 distinct tokens, so no insert is refused as a duplicate.
  for (int i = 0; i < 40; ++i) tokens.push_back("token" + std::to_string(i * 7));
  for (const std::string& k : tokens) ASSERT_EQ(UTL_HASH_INSERT(t, k.c_str(), static_cast<unsigned>(k.size()), k.data()), 1);
  std::vector<void*> data_blocks;
  // The addresses are recorded before the move, to tell relinked blocks from copied ones
  // afterwards.
  for (const std::string& k : tokens) data_blocks.push_back(UTL_HASH_INQUIRE(t, k.c_str())->data);

  // A refused reorganize returns null and leaves the old table with the caller, still complete.
  // This holds for a zero count, which sets no error, and for an error that was pending on entry.
  EXPECT_EQ(UTL_HASH_REORGANIZE(t, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  UTL_ERROR_SET("HOST", "TEST", "FATAL", "PENDING", "test");
  unsigned bytes = UTL_DMEM_ALLOCATED_BYTES();
  EXPECT_EQ(UTL_HASH_REORGANIZE(t, 50, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), bytes);
  UTL_ERROR_CLEAR();
  EXPECT_EQ(UTL_HASH_COUNT_ALL(t), 40u);

  // On success the old table is used up: t must not be touched again, and r is the only one to
  // destroy.
  UtlHashTable* r = UTL_HASH_REORGANIZE(t, 53, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->primary_bucket_count, 53u);
  EXPECT_EQ(UTL_HASH_COUNT_ALL(r), 40u);
  unsigned full = 0, max = 0, total = 0;
  // Recomputes the statistics from the chains themselves, so the table's counters are checked
  // against what is really linked.
  for (unsigned b = 1; b <= 53; ++b) {
    unsigned n = r->primary_buckets[b - 1].count;
    full += n > 0;
    max = n > max ? n : max;
    total += n;
    // Each token must sit in the bucket that the hash gives for the new count of 53, since a
    // lookup searches no other chain.
    for (const std::string& k : ChainTokens(r, b)) EXPECT_EQ(UTL_HASH_DEFAULT_FUNCTION(k.c_str(), 53), b);
  }
  EXPECT_EQ(total, 40u);
  EXPECT_EQ(r->full_primary_buckets, full);
  // Every non-empty chain has one entry that is not overflow, so overflow is the number of entries
  // less the number of full buckets.
  EXPECT_EQ(r->overflow_bucket_count, 40u - full);
  EXPECT_EQ(r->max_primary_chain, max);
  for (size_t i = 0; i < tokens.size(); ++i) {
    UtlHashBucket* b = UTL_HASH_INQUIRE(r, tokens[i].c_str());
    ASSERT_NE(b, nullptr) << tokens[i];
    EXPECT_EQ(b->data, data_blocks[i]);  // moved, not copied
  }
  // The old record and array are gone: the only change in live bytes.
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(),
            bytes - sizeof(UtlHashTable) - 2 * sizeof(UtlHashPrimaryBucket) + sizeof(UtlHashTable) +
                53 * sizeof(UtlHashPrimaryBucket));
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  UTL_HASH_DESTROY(r);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}

// A host hash function that sets an error while the buckets are relinked: no
// entry may be left behind in the released old table.
TEST(UtlHashTable, ReorganizeMovesEveryBucketWhenTheHashFunctionSetsAnError) {
  vxtest::EnableDebugHeap();
  // Static, so that the lambda can count without a capture and still convert to a function
  // pointer. It is reset below because its value survives when the test is run again in one
  // process.
  static int calls;
  calls = 0;
  auto warning_hash = [](const char* token, unsigned count) -> unsigned {
    // Firing on the second call means that one bucket is handled before the error appears and the
    // rest while it is pending. The counter only grows, so later lookups through this function do
    // not raise it again.
    if (++calls == 2) UTL_ERROR_SET("HOST", "TEST", "WARNING", "ODD_TOKEN", "warning_hash");
    return UTL_HASH_DEFAULT_FUNCTION(token, count);
  };
  UtlHashTable* t = UTL_HASH_CREATE(4, nullptr, nullptr, nullptr, nullptr);
  const std::vector<std::string> tokens = {"a", "bb", "ccc", "dddd", "eeeee", "f", "gg", "hhh"};
  for (const std::string& k : tokens) ASSERT_EQ(UTL_HASH_INSERT(t, k.c_str(), 2, "xy"), 1);
  UtlHashTable* r = UTL_HASH_REORGANIZE(t, 7, warning_hash, nullptr, nullptr, nullptr);
  // An error raised during the move does not turn the result into null, unlike one pending on
  // entry. The caller has to take over the new table even though an error is set.
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Code(), "ODD_TOKEN");
  // Without the clear, the destroy at the end would free nothing.
  UTL_ERROR_CLEAR();
  EXPECT_EQ(UTL_HASH_COUNT_ALL(r), tokens.size());
  EXPECT_EQ(r->full_primary_buckets + r->overflow_bucket_count, tokens.size());
  for (const std::string& k : tokens) EXPECT_NE(UTL_HASH_INQUIRE(r, k.c_str()), nullptr) << k;
  UTL_HASH_DESTROY(r);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}

TEST(UtlHashShow, DescriptionFilesAndEmptyStatistics) {
  UtlHashTable* t = UTL_HASH_CREATE(3, Bucket2, nullptr, nullptr, nullptr);
  EXPECT_EQ(StatsText(t), ExpectedStats(t, 3, 0, 0, 0, "0.000000"));
  UTL_HASH_INSERT(t, "x", 1, "1");
  // A borrowed null of size 0 is a legal entry, and its address prints as 0 in the description.
  UTL_HASH_INSERT_P(t, "y", 0, nullptr);
  std::string path = TempPath("hash_show");
  UTL_HASH_SHOW_ALL(t, path.c_str());
  // "y" was inserted last and so heads the chain; the expected text depends on that order.
  UtlHashBucket* y = t->primary_buckets[1].first_bucket;
  UtlHashBucket* x = y->next;
  // Two entries over three primary buckets give 0.666667.
  std::string stats = ExpectedStats(t, 3, 1, 1, 2, "0.666667");
  std::string head = "\n\n*** Hash Table Description ***\n\n" + stats + "\n\n";
  // Empty primary buckets still get their heading, and a token is shown by its address, not by its
  // text.
  EXPECT_EQ(ReadFile(path), head + "\nPrimary bucket # 1\n" + "\nPrimary bucket # 2\n" +
                                "     Token Name   - " + Hex(y->token) + "\n" + "     Data Pointer - 0\n" +
                                "     Token Name   - " + Hex(x->token) + "\n" + "     Data Pointer - " +
                                Hex(x->data) + "\n" + "\nPrimary bucket # 3\n");
  UTL_HASH_SHOW_HTDB(t, path.c_str());
  // The second description replaces the file: only the table part is left, with no trace of the
  // bucket listing written before it.
  EXPECT_EQ(ReadFile(path), head);
  unlink(path.c_str());

  UTL_HASH_SHOW_ALL(t, "/nonexistent-dir/x");
  EXPECT_EQ(Code(), "FILE_OPEN_ERROR");
  EXPECT_EQ(vxtest::TakeTraceback(), std::vector<std::string>{"UTL_HASH_SHOW_ALL"});
  UTL_HASH_SHOW_HTDB(t, "/nonexistent-dir/x");
  EXPECT_EQ(vxtest::TakeTraceback(), std::vector<std::string>{"UTL_HASH_SHOW_HTDB"});
  UTL_HASH_DESTROY(t);
}

TEST(UtlHashAllocation, CreatingOperationsFailCleanly) {
  vxtest::EnableDebugHeap();
  UtlHashTable* made = nullptr;
  // The two expected failures match the two blocks a table starts with, its record and its bucket
  // array.
  EXPECT_EQ(vxtest::ExpectAllocationFailures(
                [&] { return (made = UTL_HASH_CREATE(11, nullptr, nullptr, nullptr, nullptr)) != nullptr; },
                {{"UTL_HASH_CREATE"}, nullptr, [&] { UTL_HASH_DESTROY(made); }}),
            2);

  UtlHashTable* t = UTL_HASH_CREATE(11, nullptr, nullptr, nullptr, nullptr);
  UTL_HASH_INSERT(t, "kept", 4, "kept");
  // Each step of filling a bucket has its own number.
  for (int k = 1; k <= 3; ++k) {
    unsigned first = UTL_DMEM_NEXT_NUM();
    // Allocations are numbered in sequence, so first + k - 1 is the k-th one made by the insert:
    // for k = 2 it is the second, and step 20 must appear in the traceback.
    vxtest::FailSequence(first + static_cast<unsigned>(k) - 1);
    EXPECT_EQ(UTL_HASH_INSERT(t, "new", 3, "abc"), 0);
    std::vector<std::string> tb = vxtest::TakeTraceback();
    ASSERT_GE(tb.size(), 3u);
    EXPECT_EQ(tb[tb.size() - 2], "UTL_HASH_FILL_BUCKET (" + std::to_string(k * 10) + ")");
    EXPECT_EQ(tb.back(), "UTL_HASH_INSERT");
    // No block allocated since the insert began may survive, so the parts obtained before the
    // failure are released again.
    EXPECT_EQ(vxtest::LiveBlocksSince(first), std::vector<std::string>{});
    EXPECT_EQ(UTL_HASH_COUNT_ALL(t), 1u);
    // The counters must still describe "kept" alone; a failed insert may not count its bucket.
    EXPECT_EQ(t->full_primary_buckets + t->overflow_bucket_count, 1u);
  }
  EXPECT_EQ(vxtest::ExpectAllocationFailures([&] { return UTL_HASH_INSERT(t, "new", 3, "abc") == 1; },
                                             {{"UTL_HASH_INSERT"},
                                              [&] { EXPECT_EQ(UTL_HASH_INQUIRE(t, "new"), nullptr); },
                                              [&] { UTL_HASH_DELETE(t, "new"); }}),
            3);
  char mine[2] = {1, 2};
  // Two allocations instead of the three above, because borrowed data is not copied.
  EXPECT_EQ(vxtest::ExpectAllocationFailures([&] { return UTL_HASH_INSERT_P(t, "p", 2, mine) == 1; },
                                             {{"UTL_HASH_FILL_BUCKET_P", "UTL_HASH_INSERT_P"}, nullptr,
                                              [&] { UTL_HASH_DELETE(t, "p"); }}),
            2);
  // A failed change leaves the bucket with no data; the table stays usable.
  vxtest::FailSequence(UTL_DMEM_NEXT_NUM());
  // Going from 4 to 9 bytes needs a new block, and that is the allocation set to fail. The old
  // data is not restored.
  UTL_HASH_CHANGE(t, "kept", 9, "123456789");
  EXPECT_EQ(vxtest::TakeTraceback().back(), "UTL_HASH_CHANGE");
  UtlHashBucket* kept = UTL_HASH_INQUIRE(t, "kept");
  EXPECT_EQ(kept->data_size, 0u);
  EXPECT_EQ(kept->data, nullptr);

  UtlHashTable* bigger = nullptr;
  // A failed attempt must leave t whole so that the next one can use it. Once an attempt succeeds,
  // t is gone and only bigger is left to destroy.
  EXPECT_EQ(vxtest::ExpectAllocationFailures(
                [&] { return (bigger = UTL_HASH_REORGANIZE(t, 29, nullptr, nullptr, nullptr, nullptr)) != nullptr; },
                {{"UTL_HASH_CREATE"}, [&] { EXPECT_EQ(UTL_HASH_COUNT_ALL(t), 1u); },
                 [&] { EXPECT_NE(UTL_HASH_INQUIRE(bigger, "kept"), nullptr); }}),
            2);
  UTL_HASH_DESTROY(bigger);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}

// ---------------------------------------------------------------- static generator

TEST(UtlHashStatic, GeneratedTextForTwoTokensInOneChain) {
  UtlHashTable* t = UTL_HASH_CREATE(3, Bucket2, nullptr, nullptr, nullptr);
  const unsigned char a_data[4] = {1, 2, 3, 4};
  // 200 is above 127 and appears in the generated text as octal 310.
  const unsigned char b_data[2] = {200, 7};
  UTL_HASH_INSERT(t, "a", 4, a_data);
  UTL_HASH_INSERT(t, "b", 2, b_data);
  std::string path = TempPath("hash_static");
  UTL_HASH_STATIC_SAVE(t, "lookup", "my_hash", path.c_str());
  // Data is padded with zeros to a multiple of four: the 2 bytes of "b" take up 4, so "a" starts
  // at udata[4]. The closing zero, the "dummy" bucket and the last NIL end their lists without a
  // trailing comma. The links use indexes into bkt, and "b" comes first because it heads the
  // chain.
  const std::string expected =
      "\f\n"
      "/*+E*/\n"
      "/************************************************/\n"
      "/*   Static Hash Table Function generated by    */\n"
      "/*   UTL_HASH_STATIC_SAVE routine.              */\n"
      "/*   Statistics for generated hash table:       */\n"
      "/*     Primary Bucket Count:       3            */\n"
      "/*     Full Primary Buckets:       1            */\n"
      "/*     Overflow Bucket Count:      1            */\n"
      "/*     Max Bucket Chain Len:       2            */\n"
      "/*     Avg Bucket Chain Len:    0.67            */\n"
      "/************************************************/\n"
      "/*-E*/\n"
      "\n"
      "#define  NIL   0\n"
      "#define  TRUE  1\n"
      "#define  FALSE 0\n"
      "typedef struct h_bucket   {\n"
      "    char            *token;\n"
      "    struct h_bucket *link;\n"
      "    unsigned        data_siz;\n"
      "    char            *data;\n"
      "    }   BUCKET, *BUCKET_P;\n"
      "\n"
      "int lookup (token, nbytes, data_ptr)\n"
      "    char           *token, *(*data_ptr);\n"
      "    unsigned       *nbytes;\n"
      "    {\n"
      "    BUCKET_P       bp;\n"
      "    int            status, strcmp();\n"
      "    unsigned       hash_val, my_hash();\n"
      "    static char    udata[] = {\n"
      "        '\\310',\n"
      "        '\\7',\n"
      "        '\\0',\n"
      "        '\\0',\n"
      "        '\\1',\n"
      "        '\\2',\n"
      "        '\\3',\n"
      "        '\\4',\n"
      "        '\\0'  };\n"
      "    static BUCKET bkt[] = {\n"
      "        { \"b\",\n"
      "          &bkt[1], 2, &udata[0] },\n"
      "        { \"a\",\n"
      "          NIL, 4, &udata[4] },\n"
      "        { \"dummy\",\n"
      "          NIL, 0, NIL }  };\n"
      "    static BUCKET_P  htab[] = {\n"
      "        NIL,\n"
      "        &bkt[0],\n"
      "        NIL,\n"
      "        NIL  };\n"
      "\n"
      "    *nbytes = 0;  *data_ptr = NIL;  status = FALSE;\n"
      "    hash_val = my_hash (token, 3);\n"
      "    for (bp = htab[hash_val - 1]; (bp != NIL) && (!status); bp = bp->link)   {\n"
      "        if (strcmp (bp->token, token) == 0)   {\n"
      "            status = TRUE;  *nbytes = bp->data_siz;  *data_ptr = bp->data;\n"
      "            }\n"
      "        }\n"
      "    return (status);\n"
      "    }\n";
  EXPECT_EQ(ReadFile(path), expected);
  EXPECT_FLOAT_EQ(t->average_primary_chain, 2.0f / 3.0f);
  unlink(path.c_str());
  UTL_HASH_DESTROY(t);
}

TEST(UtlHashStatic, SizeZeroEntriesCarryTheirPointerValue) {
  UtlHashTable* t = UTL_HASH_CREATE(1, nullptr, nullptr, nullptr, nullptr);
  // With size 0 the generator writes the pointer's value, not what it points to. The four bytes 0A
  // 0B 0C 2A come out most significant first, as octal 12, 13, 14 and 52.
  UTL_HASH_INSERT_P(t, "ptr", 0, reinterpret_cast<void*>(static_cast<uintptr_t>(0x0A0B0C2Au)));
  UTL_HASH_INSERT(t, "five", 5, "ABCDE");
  std::string path = TempPath("hash_static0");
  UTL_HASH_STATIC_SAVE(t, "f", "", path.c_str());
  std::string text = ReadFile(path);
  EXPECT_NE(text.find("    unsigned       hash_val, UTL_HASH_DEFAULT_FUNCTION();\n"
                      "    static char    udata[] = {\n"
                      "        '\\101',\n        '\\102',\n        '\\103',\n        '\\104',\n        '\\105',\n"
                      "        '\\0',\n        '\\0',\n        '\\0',\n"
                      "        '\\12', '\\13', '\\14', '\\52', \n"
                      "        '\\0'  };\n"),
            std::string::npos)
      << text;
  // The five bytes of "five" are padded to 8, so the pointer value starts at udata[8]. Its entry
  // is given size 4, the length of the value written.
  EXPECT_NE(text.find("        { \"five\",\n          &bkt[1], 5, &udata[0] },\n"
                      "        { \"ptr\",\n          NIL, 4, &udata[8] },\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("    hash_val = UTL_HASH_DEFAULT_FUNCTION (token, 1);\n"), std::string::npos);
  // The last two lines are 21 and 6 characters long, 27 together; matching them shows that the
  // file was written to its end.
  EXPECT_EQ(text.substr(text.size() - 27), "    return (status);\n    }\n");
  unlink(path.c_str());

  UTL_HASH_STATIC_SAVE(t, "f", "", "/nonexistent-dir/out.c");
  EXPECT_EQ(Code(), "FILE_OPEN_ERROR");
  EXPECT_TRUE(UTL_ERROR_IS_FATAL());
  EXPECT_EQ(vxtest::TakeTraceback(), std::vector<std::string>{"UTL_HASH_STATIC_SAVE"});

  // A device that takes no bytes: the open succeeds, the writes do not.
  UTL_HASH_STATIC_SAVE(t, "f", "", "/dev/full");
  EXPECT_EQ(Code(), "FILE_WRITE_ERROR");
  EXPECT_TRUE(UTL_ERROR_IS_FATAL());
  EXPECT_EQ(vxtest::TakeTraceback(), std::vector<std::string>{"UTL_HASH_STATIC_SAVE"});
  UTL_HASH_DESTROY(t);
}

TEST(UtlHashStatic, TokensAreEscapedInTheLiteral) {
  UtlHashTable* t = UTL_HASH_CREATE(1, nullptr, nullptr, nullptr, nullptr);
  // The literal is split between the question marks so that this source contains no trigraph. The
  // token puts a quote, a backslash, control characters and a byte above 127 in one place.
  UTL_HASH_INSERT(t, "a\"b\\c\nd?" "?=\xC3\t", 0, nullptr);
  std::string path = TempPath("hash_escape");
  UTL_HASH_STATIC_SAVE(t, "f", "", path.c_str());
  std::string text = ReadFile(path);
  // Control and high bytes become octal escapes of three digits, the longest C allows, so a digit
  // that follows in the token cannot be taken into the escape. The question marks are escaped so
  // that no trigraph forms.
  EXPECT_NE(text.find("        { \"a\\\"b\\\\c\\012d\\?\\?=\\303\\011\",\n"), std::string::npos) << text;
  unlink(path.c_str());
  UTL_HASH_DESTROY(t);
}

namespace {

// Writes s as a C literal with every byte an octal escape (independent of the
// generator's own escaping).
std::string OctalLiteral(const std::string& s) {
  std::string out = "\"";
  char b[8];
  // The unsigned type keeps bytes above 127 from being sign-extended: 0xE9 prints as 351 and fits
  // the small buffer.
  for (unsigned char c : s) {
    snprintf(b, sizeof b, "\\%03o", c);
    out += b;
  }
  return out + "\"";
}

// Returns the exit status, or -1 when the command could not be started or was ended by a signal.
// The pipe is read to its end before pclose, so a command with much output does not block. Only
// standard output is captured unless the command redirects its errors.
int RunCommand(const std::string& command, std::string* output) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) output->append(buf, n);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The generated source compiles with the system C compiler, links with the
// library, and finds every token with its data and no other.
TEST(UtlHashStatic, GeneratedLookupCompilesAndFindsEveryToken) {
  struct Entry {
    std::string token, data;
  };
  // Twelve tokens in five buckets force at least one chain of three or more, so the generated
  // links are followed too. The binary data is given with its length because a constructor without
  // one would stop at the leading zero byte.
  const std::vector<Entry> entries = {
      {"alpha", "first"},           {"beta", std::string("\0\1\2\3\4", 5)},
      {"say \"hi\"", "quoted"},     {"back\\slash", "\\"},
      {"two\nlines", "nl"},         {"*/ int evil = 1; /*", "comment"},
      {"trigraph?" "?/", "tri"},       {"\xE9t\xE9", "latin"},
      {"tab\there", ""},            {"", "empty token"},
      {"gamma", "g"},               {"delta", "dddddddd"},
  };
  UtlHashTable* t = UTL_HASH_CREATE(5, nullptr, nullptr, nullptr, nullptr);
  for (const Entry& e : entries)
    ASSERT_EQ(UTL_HASH_INSERT(t, e.token.c_str(), static_cast<unsigned>(e.data.size()), e.data.data()), 1);
  std::string dir = TempPath("hash_e2e");
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  UTL_HASH_STATIC_SAVE(t, "kw_lookup", "", (dir + "/table.c").c_str());
  ASSERT_FALSE(UTL_ERROR_IS_SET());

  // The probe starts with n = 77 and a non-null pointer, so a lookup that fails to reset them on a
  // miss changes the output.
  std::string main_c =
      "#include <stdio.h>\n"
      "int kw_lookup(char *token, unsigned *nbytes, char **data_ptr);\n"
      "static void probe(char *token) {\n"
      "  unsigned n = 77; char *d = (char *)1;\n"
      "  int found = kw_lookup(token, &n, &d);\n"
      "  printf(\"%d %u\", found, n);\n"
      "  if (found) { unsigned i; for (i = 0; i < n; ++i) printf(\" %02x\", (unsigned char)d[i]); }\n"
      "  else if (d) printf(\" data-not-null\");\n"
      "  printf(\"\\n\");\n"
      "}\n"
      "int main(void) {\n";
  std::string expected;
  for (const Entry& e : entries) {
    main_c += "  probe(" + OctalLiteral(e.token) + ");\n";
    std::string data = e.data;
    unsigned size = static_cast<unsigned>(data.size());
    if (size == 0) {  // a null data pointer is carried as four zero bytes
      data = std::string(4, '\0');
      size = 4;
    }
    expected += "1 " + std::to_string(size);
    char b[8];
    for (unsigned char c : data) {
      snprintf(b, sizeof b, " %02x", c);
      expected += b;
    }
    expected += "\n";
  }
  // These misses cover a shortened and a lengthened token, pieces of stored tokens, a different
  // letter case, and "dummy", the generator's own closing entry, which must not be reachable
  // through the table.
  for (const char* absent : {"alph", "alphas", "say", "evil", "dummy", "Alpha", "\n"}) {
    main_c += "  probe(" + OctalLiteral(absent) + ");\n";
    expected += "0 0\n";
  }
  main_c += "  return 0;\n}\n";
  {
    // The temporary stream is closed at the end of the statement, so the source is completely on
    // disk before the compiler reads it.
    std::ofstream(dir + "/main.c") << main_c;
  }
  std::string lib = VXBASE_SHARED_LIB;
  // The library's directory goes into the probe's run path, so the probe finds the shared library
  // without any environment setting.
  std::string libdir = lib.substr(0, lib.rfind('/'));
  std::string sanitize;
#if defined(__SANITIZE_ADDRESS__)
  // A library built with the address sanitizer needs its runtime in the program as well, so the
  // probe is built with the same option.
  sanitize = " -fsanitize=address,undefined";
#endif
  std::string log;
  // Warnings are turned off because the generated function uses old-style parameter declarations.
  std::string compile = std::string(VXBASE_C_COMPILER) + sanitize + " -std=c99 -w -o " + dir + "/probe " + dir +
                        "/table.c " + dir + "/main.c " + lib + " -Wl,-rpath," + libdir + " 2>&1";
  ASSERT_EQ(RunCommand(compile, &log), 0) << compile << "\n" << log << "\n" << ReadFile(dir + "/table.c");
  std::string output;
  ASSERT_EQ(RunCommand(dir + "/probe 2>&1", &output), 0) << output;
  EXPECT_EQ(output, expected);
  // The assertions above leave the test on failure, so the directory with the sources then stays
  // behind for inspection.
  ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0);
  UTL_HASH_DESTROY(t);
}

// The tool fills a table from a keyword file and writes what the generator writes.
TEST(UtlHashStatic, HashgenToolWritesTheGeneratedFunction) {
  std::string dir = TempPath("hashgen");
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  {
    // A tab separates token and data. The lines also cover a missing tab, a carriage return that
    // must be dropped, a blank line to skip, and a leading tab, which makes an empty token.
    std::ofstream(dir + "/kw.txt") << "open\topen the file\nclose\r\n\nquit\tq\n\tempty token\n";
  }
  UtlHashTable* t = UTL_HASH_CREATE(7, nullptr, nullptr, nullptr, nullptr);
  // Data sizes include the terminating zero: "open the file" has 13 characters and is stored as
  // 14. The inserts follow the order of the file, because the order within a chain shows in the
  // generated text.
  UTL_HASH_INSERT(t, "open", 14, "open the file");
  UTL_HASH_INSERT(t, "close", 0, nullptr);
  UTL_HASH_INSERT(t, "quit", 2, "q");
  UTL_HASH_INSERT(t, "", 12, "empty token");
  UTL_HASH_STATIC_SAVE(t, "kw_find", "", (dir + "/expected.c").c_str());
  UTL_HASH_DESTROY(t);

  std::string tool = VXBASE_TOOL_PATH;
  std::string out;
  ASSERT_EQ(RunCommand(tool + " hashgen " + dir + "/kw.txt -n 7 -f kw_find -o " + dir + "/got.c 2>&1", &out), 0) << out;
  EXPECT_EQ(ReadFile(dir + "/got.c"), ReadFile(dir + "/expected.c"));
  out.clear();
  // Without -o the text goes to standard output. Errors are not merged in here, since the captured
  // text must equal the file byte for byte. The options may stand before or after the file name.
  ASSERT_EQ(RunCommand(tool + " hashgen -f kw_find -n 7 " + dir + "/kw.txt", &out), 0);
  EXPECT_EQ(out, ReadFile(dir + "/expected.c"));
  // Without -n the table has one primary bucket per token.
  out.clear();
  ASSERT_EQ(RunCommand(tool + " hashgen " + dir + "/kw.txt", &out), 0);
  // Four tokens give four buckets, so the blank line is not counted. The function name falls back
  // to hash_lookup.
  EXPECT_NE(out.find("/*     Primary Bucket Count:       4            */"), std::string::npos) << out;
  EXPECT_NE(out.find("int hash_lookup (token, nbytes, data_ptr)"), std::string::npos);

  {
    std::ofstream(dir + "/dup.txt") << "a\nb\na\n";
  }
  // Status 2 stands for a command line that is refused, and 1 for a valid one whose work fails: an
  // unreadable input, a repeated token or an output that cannot be opened.
  const struct {
    std::string args;
    int status;
  } refused[] = {
      {" hashgen " + dir + "/kw.txt -f 'x(); int y'", 2},
      {" hashgen " + dir + "/kw.txt -n 0", 2},
      {" hashgen " + dir + "/kw.txt -n 12x", 2},
      {" hashgen " + dir + "/kw.txt -o", 2},
      {" hashgen", 2},
      {" hashgen " + dir + "/missing.txt", 1},
      {" hashgen " + dir + "/dup.txt", 1},
      {" hashgen " + dir + "/kw.txt -o /nonexistent-dir/x.c", 1},
  };
  for (const auto& r : refused) {
    std::string o;
    EXPECT_EQ(RunCommand(tool + r.args + " 2>&1", &o), r.status) << r.args << "\n" << o;
    EXPECT_NE(o.find("vxbase"), std::string::npos) << r.args << ": " << o;
  }
  ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

// The chain invariant is checked in every build but release: a chain whose count
// no longer matches its links stops the program at the next insert instead of
// leaving statistics and deletes to work from a wrong length.
TEST(UtlHashInvariantDeathTest, ChainCountThatDisagreesWithTheLinksStops) {
#if VXBASE_CHECKS
  // In this style the child process starts the test program afresh and runs this test up to the
  // death statement, so it builds its own table first.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  UtlHashTable* t = UTL_HASH_CREATE(4, Bucket2, nullptr, nullptr, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(UTL_HASH_INSERT(t, "a", 0, nullptr), 1);
  // The statement runs in the child only. There the count becomes 2 while one bucket is linked,
  // and the insert must stop with the message below.
  EXPECT_DEATH(
      {
        t->primary_buckets[1].count += 1;
        UTL_HASH_INSERT(t, "b", 0, nullptr);
      },
      "invariant failed: chain_consistent");
  ASSERT_EQ(UTL_HASH_INSERT(t, "b", 0, nullptr), 1);  // the parent's table is untouched
  EXPECT_EQ(t->primary_buckets[1].count, 2u);
  UTL_HASH_DESTROY(t);
#else
  GTEST_SKIP() << "invariant checks are compiled out in release builds";
#endif
}
