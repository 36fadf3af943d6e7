// Chained hash tables with caller-chosen hash, copy, compare and length functions,
// their printed descriptions, and the generator of static lookup source text.
#include "utl_hash.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal/no_memory.hpp"
#include "internal/vx_assert.hpp"
#include "utl_error.h"
#include "utl_mem.h"

// Hosts read these records directly: field order and widths are fixed.
static_assert(offsetof(UtlHashBucket, next) == 0);
static_assert(offsetof(UtlHashBucket, previous) == sizeof(void*));
// A 32-bit field followed by a pointer fills a whole pointer slot, in a 64-bit build 4 bytes and 4
// of padding, so these offsets can be counted in pointers.
static_assert(offsetof(UtlHashBucket, token_length) == 2 * sizeof(void*));
static_assert(offsetof(UtlHashBucket, token) == 3 * sizeof(void*));
static_assert(offsetof(UtlHashBucket, data_size) == 4 * sizeof(void*));
static_assert(offsetof(UtlHashBucket, data) == 5 * sizeof(void*));
static_assert(offsetof(UtlHashPrimaryBucket, count) == 0);
static_assert(offsetof(UtlHashPrimaryBucket, first_bucket) == sizeof(void*));
static_assert(offsetof(UtlHashTable, primary_bucket_count) == 0);
static_assert(offsetof(UtlHashTable, hash) == sizeof(void*));
static_assert(offsetof(UtlHashTable, token_copy) == 2 * sizeof(void*));
static_assert(offsetof(UtlHashTable, token_compare) == 3 * sizeof(void*));
static_assert(offsetof(UtlHashTable, token_length) == 4 * sizeof(void*));
static_assert(offsetof(UtlHashTable, primary_buckets) == 5 * sizeof(void*));
// From here on the counters are packed 4 bytes apart: in a 64-bit build they sit at 48, 52, 56 and
// 60.
static_assert(offsetof(UtlHashTable, full_primary_buckets) == 6 * sizeof(void*));
static_assert(offsetof(UtlHashTable, overflow_bucket_count) == 6 * sizeof(void*) + 4);
static_assert(offsetof(UtlHashTable, max_primary_chain) == 6 * sizeof(void*) + 8);
static_assert(offsetof(UtlHashTable, average_primary_chain) == 6 * sizeof(void*) + 12);
static_assert(sizeof(float) == 4);

namespace {

constexpr const char* kSource = "utl_hash";
// The low 31 bits of data_size hold the size. The ownership flag UTL_HASH_BORROWED shares the
// word, so readers go through size_of and borrowed instead of using the field directly.
constexpr uint32_t kSizeMask = 0x7FFFFFFFu;

// The block must come from UTL_DMEM_ALLOC, since UTL_HASH_DELETE_BUCKET releases each token with
// UTL_DMEM_FREE. The same holds for a copy function supplied by the caller.
char* default_copy(const char* token) {
  size_t n = strlen(token);
  // The terminator needs one byte more, so a length of 0xFFFFFFFF would make n + 1 wrap to 0 in
  // the allocator's 32-bit size.
  if (n >= 0xFFFFFFFFu) {
    vx::mem::no_memory("UTL_MEM_ALLOC");
    return nullptr;
  }
  char* copy = static_cast<char*>(UTL_DMEM_ALLOC(static_cast<unsigned>(n + 1), kSource, __LINE__));
  if (copy) memcpy(copy, token, n + 1);
  return copy;
}

unsigned int default_length(const char* token) { return static_cast<unsigned int>(strlen(token)); }

int default_compare(const char* stored, const char* searched) { return strcmp(stored, searched); }

inline bool borrowed(const UtlHashBucket* b) { return (b->data_size & UTL_HASH_BORROWED) != 0; }
inline uint32_t size_of(const UtlHashBucket* b) { return b->data_size & kSizeMask; }

void set_error(const char* severity, const char* code, const char* routine) {
  UTL_ERROR_SET("UTL", "HASH", severity, code, routine);
}

// Hash functions number the primary buckets from 1 to count, hence the - 1. A host function that
// returns 0 or more than count would index outside the array.
UtlHashPrimaryBucket* primary_of(UtlHashTable* t, const char* token) {
  return &t->primary_buckets[t->hash(token, t->primary_bucket_count) - 1];
}

// The chain walk every keyed operation shares: hash first, then one length call.
UtlHashBucket* lookup(UtlHashTable* t, const char* token, UtlHashPrimaryBucket** primary_out) {
  UtlHashPrimaryBucket* primary = primary_of(t, token);
  uint32_t length = t->token_length(token);
  // Handed out even when the token is absent: the insert routines link the new bucket into this
  // chain without hashing again.
  if (primary_out) *primary_out = primary;
  // The stored length is a cheap filter, and the compare function runs only when the lengths
  // agree. Two tokens meant to be equal must therefore also get the same length and the same hash.
  // The stored token is always the first argument.
  for (UtlHashBucket* b = primary->first_bucket; b; b = b->next)
    if (b->token_length == length && t->token_compare(b->token, token) == 0) return b;
  return nullptr;
}

// The chain's links run both ways and its length is the primary bucket's count
// (checked with VX_ASSERT). The walk stops one past the count, so a chain that
// has grown a loop cannot hold it up.
bool chain_consistent(const UtlHashPrimaryBucket* primary) {
  // An empty chain must have both a zero count and a null head; one without the other means the
  // bookkeeping has slipped.
  if ((primary->count == 0) != (primary->first_bucket == nullptr)) return false;
  uint32_t length = 0;
  const UtlHashBucket* previous = nullptr;
  for (const UtlHashBucket* b = primary->first_bucket; b; b = b->next) {
    if (b->previous != previous || ++length > primary->count) return false;
    previous = b;
  }
  return length == primary->count;
}

// New buckets go to the front, so a chain runs from newest to oldest and linking costs the same
// whatever its length. The first bucket of a chain counts as a full primary bucket and each later
// one as overflow: three tokens in one chain of an empty table give 1 full, 2 overflow and a
// maximum chain of 3. The caller must already have ruled out a duplicate.
void link_head(UtlHashTable* t, UtlHashPrimaryBucket* primary, UtlHashBucket* b) {
  b->previous = nullptr;
  b->next = primary->first_bucket;
  if (b->next) b->next->previous = b;
  primary->first_bucket = b;
  primary->count += 1;
  if (primary->count == 1)
    t->full_primary_buckets += 1;
  else
    t->overflow_bucket_count += 1;
  if (primary->count > t->max_primary_chain) t->max_primary_chain = primary->count;
  VX_ASSERT(chain_consistent(primary));
}

// Each null argument selects its default independently of the others, so a table may mix host and
// default functions. The mix has to agree on which tokens are equal, because lookup uses hash,
// length and compare together.
void fill_defaults(UtlHashTable* t, UtlHashFunction hash, UtlHashCopyFunction copy, UtlHashLengthFunction length,
                   UtlHashCompareFunction compare) {
  t->hash = hash ? hash : UTL_HASH_DEFAULT_FUNCTION;
  t->token_copy = copy ? copy : default_copy;
  t->token_length = length ? length : default_length;
  t->token_compare = compare ? compare : default_compare;
}

// Empty primary buckets take part in the mean, so this is the load of the table and not the mean
// length of the chains in use: 6 entries over 4 primary buckets give 1.5 however they are spread.
void compute_average(UtlHashTable* t) {
  float sum = 0.0f;
  for (uint32_t i = 0; i < t->primary_bucket_count; ++i) sum += static_cast<float>(t->primary_buckets[i].count);
  t->average_primary_chain = sum / static_cast<float>(t->primary_bucket_count);
}

unsigned long address(const void* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); }

void write_stats(FILE* out, UtlHashTable* t) {
  // Inserts and deletes do not keep the average up to date, so it is worked out afresh before it
  // is printed.
  compute_average(t);
  fprintf(out, "Primary Bucket Count           - %u\n", t->primary_bucket_count);
  fprintf(out, "Pointer to Primary Bucket List - %lx\n", address(t->primary_buckets));
  fprintf(out, "Number of Full Primary Buckets - %u\n", t->full_primary_buckets);
  fprintf(out, "Overflow Bucket Count          - %u\n", t->overflow_bucket_count);
  fprintf(out, "Maximum Primary Bucket Chain   - %u\n", t->max_primary_chain);
  fprintf(out, "Average Primary Bucket Chain   - %f\n", static_cast<double>(t->average_primary_chain));
}

// An existing file of that name is overwritten. Tokens and data are listed by address and never
// read, so the listing works for any token format the host's functions define.
void show(UtlHashTable* t, const char* file_name, bool buckets, const char* routine) {
  FILE* out = fopen(file_name, "w");
  if (!out) {
    set_error("FATAL", "FILE_OPEN_ERROR", routine);
    return;
  }
  fputs("\n\n*** Hash Table Description ***\n\n", out);
  write_stats(out, t);
  fputs("\n\n", out);
  if (buckets) {
    for (uint32_t i = 0; i < t->primary_bucket_count; ++i) {
      fprintf(out, "\nPrimary bucket # %u\n", i + 1);
      for (UtlHashBucket* b = t->primary_buckets[i].first_bucket; b; b = b->next) {
        fprintf(out, "     Token Name   - %lx\n", address(b->token));
        fprintf(out, "     Data Pointer - %lx\n", address(b->data));
      }
    }
  }
  fclose(out);
}

// A token as a C string literal body: printable ASCII stays, quotes, backslashes
// and question marks (trigraphs) are escaped, every other byte becomes a
// three-digit octal escape, so no token can end the literal or the line.
void write_literal(FILE* out, const char* token) {
  // The token is read up to its first zero byte, whatever length function the table has.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(token); *p; ++p) {
    unsigned c = *p;
    if (c == '"' || c == '\\' || c == '?')
      fprintf(out, "\\%c", c);
    else if (c >= 0x20 && c < 0x7F)
      fputc(static_cast<int>(c), out);
    else
      fprintf(out, "\\%03o", c);
  }
}

}  // namespace

extern "C" {

// Multiplies the first, last and middle bytes modulo 2^32 and maps the product to 1..count. For
// "abc" and a count of 10: 97 * 99 * 98 = 941094, remainder 4, so bucket 5. An empty token gives a
// product of 0 and thus bucket 1. count must not be 0.
unsigned int UTL_HASH_DEFAULT_FUNCTION(const char* token, unsigned int count) {
  size_t n = strlen(token);
  // The casts through signed char make bytes above 127 negative whether or not plain char is
  // signed, so a token lands in the same bucket on each platform. The product is then taken
  // unsigned, where wrapping is well defined.
  int32_t f = static_cast<signed char>(token[0]);
  int32_t l = n ? static_cast<signed char>(token[n - 1]) : 0;
  int32_t m = static_cast<signed char>(token[n / 2]);
  uint32_t p = static_cast<uint32_t>(f) * static_cast<uint32_t>(l) * static_cast<uint32_t>(m);
  return p % count + 1;
}

UtlHashTable* UTL_HASH_CREATE(unsigned int count, UtlHashFunction hash, UtlHashCopyFunction copy,
                              UtlHashLengthFunction length, UtlHashCompareFunction compare) {
  // A count of 0 returns null without setting an error; the hash functions divide by the count.
  if (count == 0) return nullptr;
  // The cleared memory matters: the counters start at 0 here, and the array below starts with null
  // heads and zero counts, which is how an empty chain looks.
  UtlHashTable* t = static_cast<UtlHashTable*>(UTL_DMEM_CALLOC(1, sizeof(UtlHashTable), kSource, __LINE__));
  if (!t) {
    UTL_ERROR_ADD_TRACE("UTL_HASH_CREATE");
    return nullptr;
  }
  t->primary_buckets = static_cast<UtlHashPrimaryBucket*>(
      UTL_DMEM_CALLOC(count, sizeof(UtlHashPrimaryBucket), kSource, __LINE__));
  if (!t->primary_buckets) {
    UTL_DMEM_FREE(t, kSource, __LINE__);
    UTL_ERROR_ADD_TRACE("UTL_HASH_CREATE");
    return nullptr;
  }
  t->primary_bucket_count = count;
  fill_defaults(t, hash, copy, length, compare);
  return t;
}

// Releases the token, then the data if the table owns it, then unlinks and frees the bucket. It
// sees only the primary bucket, so the table's full and overflow counters are left to the caller,
// as UTL_HASH_DELETE does. The bucket must belong to the given primary, whose head and count are
// adjusted.
void UTL_HASH_DELETE_BUCKET(UtlHashPrimaryBucket* primary, UtlHashBucket* bucket) {
  if (!UTL_DMEM_FREE(bucket->token, kSource, __LINE__)) {
    UTL_ERROR_ADD_TRACE("UTL_HASH_DELETE_BUCKET");
    return;
  }
  bucket->token = nullptr;
  // Borrowed data belongs to the caller, and an entry of size 0 has no block of its own, so
  // neither is freed.
  if (!borrowed(bucket) && size_of(bucket) > 0) {
    if (!UTL_DMEM_FREE(bucket->data, kSource, __LINE__)) {
      UTL_ERROR_ADD_TRACE("UTL_HASH_DELETE_BUCKET");
      return;
    }
    bucket->data = nullptr;
  }
  if (bucket->previous)
    bucket->previous->next = bucket->next;
  else
    primary->first_bucket = bucket->next;
  if (bucket->next) bucket->next->previous = bucket->previous;
  primary->count -= 1;
  if (!UTL_DMEM_FREE(bucket, kSource, __LINE__)) UTL_ERROR_ADD_TRACE("UTL_HASH_DELETE_BUCKET");
}

// Removes the head again and again, as each deletion moves first_bucket on. A failed release can
// leave the head in place, and without the error test the loop would then keep trying the same
// bucket.
void UTL_HASH_DESTROY_CHAIN(UtlHashPrimaryBucket* primary) {
  while (primary->first_bucket && !UTL_ERROR_IS_SET()) UTL_HASH_DELETE_BUCKET(primary, primary->first_bucket);
}

void UTL_HASH_DESTROY(UtlHashTable* table) {
  if (!table) return;
  for (uint32_t i = 0; i < table->primary_bucket_count; ++i) {
    // An error already pending when the call is made also stops the release, so a caller must
    // clear it beforehand to have the table freed.
    if (UTL_ERROR_IS_SET()) return;
    UTL_HASH_DESTROY_CHAIN(&table->primary_buckets[i]);
  }
  if (UTL_ERROR_IS_SET()) return;
  UtlHashPrimaryBucket* array = table->primary_buckets;
  table->primary_bucket_count = 0;
  table->primary_buckets = nullptr;
  if (!UTL_DMEM_FREE(array, kSource, __LINE__) || !UTL_DMEM_FREE(table, kSource, __LINE__))
    UTL_ERROR_ADD_TRACE("UTL_HASH_DESTROY");
}

// Stores copies of both token and data, so the caller may reuse its buffers afterwards. The bucket
// is linked only once it is complete; a failure therefore frees what was built so far and leaves
// the table unchanged. A token already present returns 0 and adds just a trace entry, and the
// stored data is kept.
int UTL_HASH_INSERT(UtlHashTable* table, const char* token, unsigned int size, const void* data) {
  UtlHashPrimaryBucket* primary = nullptr;
  if (lookup(table, token, &primary)) {
    UTL_ERROR_ADD_TRACE("UTL_HASH_INSERT");
    return 0;
  }
  // The step number goes into the trace to tell the failures apart: 10 for the bucket, 20 for the
  // token copy, 30 for the data block.
  int step = 0;
  UtlHashBucket* b = static_cast<UtlHashBucket*>(UTL_DMEM_ALLOC(sizeof(UtlHashBucket), kSource, __LINE__));
  if (!b) {
    step = 10;
  } else if (!(b->token = table->token_copy(token))) {
    UTL_DMEM_FREE(b, kSource, __LINE__);
    step = 20;
  } else {
    b->token_length = table->token_length(token);
    b->data_size = size;
    b->data = nullptr;
    if (size != 0) {
      b->data = UTL_DMEM_ALLOC(size, kSource, __LINE__);
      if (!b->data) {
        UTL_DMEM_FREE(b->token, kSource, __LINE__);
        UTL_DMEM_FREE(b, kSource, __LINE__);
        step = 30;
      } else {
        memcpy(b->data, data, size);
      }
    }
  }
  if (step) {
    char trace[48];
    snprintf(trace, sizeof trace, "UTL_HASH_FILL_BUCKET (%d)", step);
    UTL_ERROR_ADD_TRACE(trace);
    UTL_ERROR_ADD_TRACE("UTL_HASH_INSERT");
    return 0;
  }
  link_head(table, primary, b);
  return 1;
}

// Like UTL_HASH_INSERT for the token, but the data pointer itself is stored and marked as
// borrowed. The table never frees it, so the caller must keep the block alive for as long as the
// entry refers to it.
int UTL_HASH_INSERT_P(UtlHashTable* table, const char* token, unsigned int size, void* data) {
  UtlHashPrimaryBucket* primary = nullptr;
  if (lookup(table, token, &primary)) {
    UTL_ERROR_ADD_TRACE("UTL_HASH_INSERT_P");
    return 0;
  }
  UtlHashBucket* b = static_cast<UtlHashBucket*>(UTL_DMEM_ALLOC(sizeof(UtlHashBucket), kSource, __LINE__));
  if (b && !(b->token = table->token_copy(token))) {
    UTL_DMEM_FREE(b, kSource, __LINE__);
    b = nullptr;
  }
  if (!b) {
    UTL_ERROR_ADD_TRACE("UTL_HASH_FILL_BUCKET_P");
    UTL_ERROR_ADD_TRACE("UTL_HASH_INSERT_P");
    return 0;
  }
  b->token_length = table->token_length(token);
  b->data_size = size | UTL_HASH_BORROWED;
  b->data = data;
  link_head(table, primary, b);
  return 1;
}

// Copies at most capacity bytes, yet reports the full stored size. With 10 bytes stored and a
// capacity of 4, the buffer gets 4 bytes, size becomes 10 and the DATA_OVFL warning is set, so the
// caller can tell how large a buffer to bring.
void UTL_HASH_RETRIEVE(UtlHashTable* table, const char* token, unsigned int capacity, void* buffer,
                       unsigned int* size) {
  UtlHashBucket* b = lookup(table, token, nullptr);
  if (!b) {
    *size = 0;
    set_error("FATAL", "TOKEN_NOT_FOUND", "UTL_HASH_RETRIEVE");
    return;
  }
  uint32_t s = size_of(b);
  if (capacity < s) set_error("WARNING", "DATA_OVFL", "UTL_HASH_RETRIEVE");
  *size = s;
  uint32_t n = capacity < s ? capacity : s;
  if (n) memcpy(buffer, b->data, n);
}

// Hands out the stored pointer, not a copy: for owned data it points at the table's block and ends
// with the entry or with a change of its size. Without report, an absent token looks the same as
// an entry with null data and size 0; UTL_HASH_INQUIRE tells the two apart.
static void retrieve_p(UtlHashTable* table, const char* token, void** data, unsigned int* size, bool report) {
  UtlHashBucket* b = lookup(table, token, nullptr);
  if (!b) {
    *data = nullptr;
    *size = 0;
    if (report) set_error("FATAL", "TOKEN_NOT_FOUND", "UTL_HASH_RETRIEVE_P");
    return;
  }
  *data = b->data;
  *size = size_of(b);
}

void UTL_HASH_RETRIEVE_P(UtlHashTable* table, const char* token, void** data, unsigned int* size) {
  retrieve_p(table, token, data, size, true);
}

void UTL_HASH_RETRIEVE_P_NOERRSET(UtlHashTable* table, const char* token, void** data, unsigned int* size) {
  retrieve_p(table, token, data, size, false);
}

// Replaces the data with an owned copy, even where the entry was borrowed before. An owned block
// of the same size is reused, so pointers handed out earlier stay valid and show the new bytes;
// any other size gets a new block.
void UTL_HASH_CHANGE(UtlHashTable* table, const char* token, unsigned int size, const void* data) {
  UtlHashBucket* b = lookup(table, token, nullptr);
  if (!b) {
    set_error("FATAL", "TOKEN_NOT_FOUND", "UTL_HASH_CHANGE");
    return;
  }
  size &= kSizeMask;
  void* block = b->data;
  if (borrowed(b)) {
    block = nullptr;  // the caller's block is dropped, never freed
  } else if (size_of(b) != size) {
    if (size_of(b) != 0) UTL_DMEM_FREE(b->data, kSource, __LINE__);
    block = nullptr;
  }
  // A size of 0 keeps no block, like an insert of 0 bytes.
  if (!block && size != 0) {
    block = UTL_DMEM_ALLOC(size, kSource, __LINE__);
    if (!block) {
      // The old block is already gone at this point, so the entry stays in the table as one of
      // size 0 and must not keep the stale pointer.
      b->data = nullptr;
      b->data_size = 0;
      UTL_ERROR_ADD_TRACE("UTL_HASH_CHANGE");
      return;
    }
  }
  b->data = block;
  b->data_size = size;
  // When the size is unchanged, data may point into the very block being written, which memcpy
  // would not permit.
  if (size) memmove(block, data, size);
}

// Switches the entry to borrowed data. An owned block is freed first, and if that fails the entry
// keeps its old pointer and size. An absent token is only an INFO here, while UTL_HASH_CHANGE
// reports it as FATAL.
void UTL_HASH_CHANGE_P(UtlHashTable* table, const char* token, unsigned int size, void* data) {
  UtlHashBucket* b = lookup(table, token, nullptr);
  if (!b) {
    set_error("INFO", "TOKEN_NOT_FOUND", "UTL_HASH_CHANGE_P");
    return;
  }
  if (!borrowed(b) && size_of(b) != 0) {
    if (!UTL_DMEM_FREE(b->data, kSource, __LINE__)) {
      UTL_ERROR_ADD_TRACE("UTL_HASH_CHANGE_P");
      return;
    }
  }
  b->data = data;
  b->data_size = size | UTL_HASH_BORROWED;
}

void UTL_HASH_DELETE(UtlHashTable* table, const char* token) {
  UtlHashPrimaryBucket* primary = nullptr;
  UtlHashBucket* b = lookup(table, token, &primary);
  if (!b) {
    set_error("INFO", "TOKEN_NOT_FOUND", "UTL_HASH_DELETE");
    return;
  }
  UTL_HASH_DELETE_BUCKET(primary, b);
  VX_ASSERT(chain_consistent(primary));
  // Mirrors link_head: a chain that becomes empty gives up a full primary bucket, any other an
  // overflow bucket. max_primary_chain is not lowered, so it records the longest chain reached and
  // not the longest present.
  if (primary->count == 0)
    table->full_primary_buckets -= 1;
  else
    table->overflow_bucket_count -= 1;
}

// Returns the live bucket, still owned by the table, or null without setting an error.
UtlHashBucket* UTL_HASH_INQUIRE(UtlHashTable* table, const char* token) { return lookup(table, token, nullptr); }

// The search includes start itself, so continuing after a match means passing the match's next. It
// stays within that one chain and does no hashing; a null start returns null.
UtlHashBucket* UTL_HASH_SCAN_BUCKETS(UtlHashTable* table, UtlHashBucket* start, const char* token) {
  uint32_t length = table->token_length(token);
  for (UtlHashBucket* b = start; b; b = b->next)
    if (b->token_length == length && table->token_compare(b->token, token) == 0) return b;
  return nullptr;
}

unsigned int UTL_HASH_COUNT_ALL(UtlHashTable* table) {
  unsigned int n = 0;
  for (uint32_t i = 0; i < table->primary_bucket_count; ++i)
    for (UtlHashBucket* b = table->primary_buckets[i].first_bucket; b; b = b->next) ++n;
  return n;
}

void UTL_HASH_DO_ALL(UtlHashTable* table, UtlHashVisitor visitor, void* user_data) {
  for (uint32_t i = 0; i < table->primary_bucket_count; ++i) {
    for (UtlHashBucket* b = table->primary_buckets[i].first_bucket; b;) {
      // Read before the visitor runs, so the visitor may delete the entry it was given. It must
      // not delete the following one, which is already held here.
      UtlHashBucket* next = b->next;
      // A visitor that returns 0 ends the walk, and this is reported as FILE_ERROR whatever the
      // visitor's reason was.
      if (!visitor(table, b->token, b->data, size_of(b), user_data)) {
        set_error("FATAL", "FILE_ERROR", "UTL_HASH_DO_ALL");
        return;
      }
      b = next;
    }
  }
}

// Moves the existing buckets into a new table without copying tokens or data, then frees the old
// record and array. On success the old pointer is dead and the returned one takes its place; a
// null return leaves the old table usable. The stored token lengths are carried over, so a new
// length function must agree with the previous one.
UtlHashTable* UTL_HASH_REORGANIZE(UtlHashTable* table, unsigned int count, UtlHashFunction hash,
                                  UtlHashCopyFunction copy, UtlHashLengthFunction length,
                                  UtlHashCompareFunction compare) {
  if (count == 0) return nullptr;
  UtlHashTable* fresh = UTL_HASH_CREATE(count, hash, copy, length, compare);
  if (!fresh) return nullptr;
  // Any pending error, even one set before the call, gives up here while the old table is still
  // untouched. The new one holds no buckets yet, so freeing its two blocks is enough.
  if (UTL_ERROR_IS_SET()) {
    UTL_DMEM_FREE(fresh->primary_buckets, kSource, __LINE__);
    UTL_DMEM_FREE(fresh, kSource, __LINE__);
    return nullptr;
  }
  // Every bucket is moved even when a host hash function sets an error on the
  // way: the old record and array are released below, so a bucket left behind
  // would be lost.
  for (uint32_t i = 0; i < table->primary_bucket_count; ++i) {
    UtlHashBucket* b = table->primary_buckets[i].first_bucket;
    while (b) {
      // link_head overwrites the bucket's links, so the rest of the old chain has to be remembered
      // first. Pushing each bucket to the front also means that buckets landing in the same new
      // chain end up in reverse order.
      UtlHashBucket* next = b->next;
      link_head(fresh, primary_of(fresh, b->token), b);
      b = next;
    }
    table->primary_buckets[i].first_bucket = nullptr;
    table->primary_buckets[i].count = 0;
  }
  UtlHashPrimaryBucket* array = table->primary_buckets;
  table->primary_bucket_count = 0;
  table->hash = nullptr;
  table->primary_buckets = nullptr;
  table->full_primary_buckets = table->overflow_bucket_count = table->max_primary_chain = 0;
  table->average_primary_chain = 0.0f;
  if (!UTL_DMEM_FREE(table, kSource, __LINE__) || !UTL_DMEM_FREE(array, kSource, __LINE__))
    UTL_ERROR_ADD_TRACE("UTL_HASH_REORGANIZE");
  return fresh;
}

void UTL_HASH_SHOW_STATS(FILE* stream, UtlHashTable* table) { write_stats(stream, table); }

void UTL_HASH_SHOW_ALL(UtlHashTable* table, const char* file_name) {
  show(table, file_name, true, "UTL_HASH_SHOW_ALL");
}

void UTL_HASH_SHOW_HTDB(UtlHashTable* table, const char* file_name) {
  show(table, file_name, false, "UTL_HASH_SHOW_HTDB");
}

// Writes C source for a function that looks up this table's contents without building it at run
// time. Three arrays are emitted: udata with the data bytes, bkt with one record per bucket, and
// htab with the chain heads. They refer to each other by index, so all the loops must visit the
// buckets in the same order, and the padding in udata must match the offsets in bkt.
void UTL_HASH_STATIC_SAVE(UtlHashTable* table, const char* function_name, const char* hash_function_name,
                          const char* file_name) {
  FILE* out = fopen(file_name, "w");
  if (!out) {
    set_error("FATAL", "FILE_OPEN_ERROR", "UTL_HASH_STATIC_SAVE");
    return;
  }
  compute_average(table);
  // A null or empty name stands for the default hash. The name goes only into the text; it has to
  // denote the function the table was filled with, or the generated lookup would search the wrong
  // chains.
  const bool default_hash = !hash_function_name || !*hash_function_name;
  const char* hash_name = default_hash ? "UTL_HASH_DEFAULT_FUNCTION" : hash_function_name;

  fputs("\f\n", out);
  fputs("/*+E*/\n", out);
  fputs("/************************************************/\n", out);
  fputs("/*   Static Hash Table Function generated by    */\n", out);
  fputs("/*   UTL_HASH_STATIC_SAVE routine.              */\n", out);
  fputs("/*   Statistics for generated hash table:       */\n", out);
  fprintf(out, "/*     Primary Bucket Count:  %6d            */\n", static_cast<int>(table->primary_bucket_count));
  fprintf(out, "/*     Full Primary Buckets:  %6d            */\n", static_cast<int>(table->full_primary_buckets));
  fprintf(out, "/*     Overflow Bucket Count: %6d            */\n", static_cast<int>(table->overflow_bucket_count));
  fprintf(out, "/*     Max Bucket Chain Len:  %6d            */\n", static_cast<int>(table->max_primary_chain));
  fprintf(out, "/*     Avg Bucket Chain Len:  %6.2f            */\n", static_cast<double>(table->average_primary_chain));
  fputs("/************************************************/\n", out);
  fputs("/*-E*/\n\n", out);

  fputs("#define  NIL   0\n", out);
  fputs("#define  TRUE  1\n", out);
  fputs("#define  FALSE 0\n", out);
  fputs("typedef struct h_bucket   {\n", out);
  fputs("    char            *token;\n", out);
  fputs("    struct h_bucket *link;\n", out);
  fputs("    unsigned        data_siz;\n", out);
  fputs("    char            *data;\n", out);
  fputs("    }   BUCKET, *BUCKET_P;\n\n", out);

  fprintf(out, "int %s (token, nbytes, data_ptr)\n", function_name);
  fputs("    char           *token, *(*data_ptr);\n", out);
  fputs("    unsigned       *nbytes;\n    {\n", out);
  fputs("    BUCKET_P       bp;\n", out);
  fputs("    int            status, strcmp();\n", out);
  fprintf(out, "    unsigned       hash_val, %s();\n", hash_name);

  // Data bytes, primary buckets in order and chains head first.
  fputs("    static char    udata[] = {\n", out);
  for (uint32_t i = 0; i < table->primary_bucket_count; ++i) {
    for (UtlHashBucket* b = table->primary_buckets[i].first_bucket; b; b = b->next) {
      uint32_t s = size_of(b);
      if (s > 0) {
        const unsigned char* bytes = static_cast<const unsigned char*>(b->data);
        for (uint32_t k = 0; k < s; ++k) fprintf(out, "        '\\%o',\n", static_cast<unsigned>(bytes[k]));
        // Zero bytes fill the data up to a multiple of 4, so each entry starts at an offset
        // divisible by 4. A size of 5 gets three of them.
        if (s % 4)
          for (uint32_t k = 0; k < 4 - s % 4; ++k) fputs("        '\\0',\n", out);
      } else {
        // The pointer value itself: its low 32 bits, most significant byte first.
        uint32_t value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b->data) & 0xFFFFFFFFu);
        fputs("        ", out);
        for (int k = 3; k >= 0; --k) fprintf(out, "'\\%o', ", (value >> (8 * k)) & 0xFFu);
        fputs("\n", out);
      }
    }
  }
  // The closing byte keeps the initialiser from being empty when the table has no entries; the
  // dummy record in bkt and the final NIL in htab do the same for theirs.
  fputs("        '\\0'  };\n", out);

  // Bucket records.
  fputs("    static BUCKET bkt[] = {\n", out);
  unsigned record = 0, offset = 0;
  for (uint32_t i = 0; i < table->primary_bucket_count; ++i) {
    for (UtlHashBucket* b = table->primary_buckets[i].first_bucket; b; b = b->next) {
      uint32_t s = size_of(b);
      fputs("        { \"", out);
      write_literal(out, b->token);
      fputs("\",\n", out);
      // Buckets of one chain are written next to each other, so the successor is simply the next
      // record.
      if (b->next)
        fprintf(out, "          &bkt[%u], ", record + 1);
      else
        fputs("          NIL, ", out);
      // An entry of size 0 was written as the 4 bytes of its pointer value, so 4 is recorded as
      // its size.
      uint32_t stored = s > 0 ? s : 4;
      fprintf(out, "%u, &udata[%u] },\n", stored, offset);
      // Must follow the padding used for udata: entries of 5, 0 and 8 bytes start at offsets 0, 8
      // and 12.
      offset += s > 0 ? (s + 3) / 4 * 4 : 4;
      ++record;
    }
  }
  fputs("        { \"dummy\",\n", out);
  fputs("          NIL, 0, NIL }  };\n", out);

  // Primary bucket heads.
  fputs("    static BUCKET_P  htab[] = {\n", out);
  // Index in bkt of the next chain's head. It moves on by the length of each chain passed, and
  // empty primary buckets take up no records.
  unsigned first = 0;
  for (uint32_t i = 0; i < table->primary_bucket_count; ++i) {
    if (table->primary_buckets[i].count == 0 || !table->primary_buckets[i].first_bucket) {
      fputs("        NIL,\n", out);
      continue;
    }
    fprintf(out, "        &bkt[%u],\n", first);
    for (UtlHashBucket* b = table->primary_buckets[i].first_bucket; b; b = b->next) ++first;
  }
  fputs("        NIL  };\n\n", out);

  fputs("    *nbytes = 0;  *data_ptr = NIL;  status = FALSE;\n", out);
  if (default_hash)
    fputs("    hash_val = UTL_HASH_DEFAULT_FUNCTION ", out);
  else
    fprintf(out, "    hash_val = %s ", hash_function_name);
  // The current bucket count is fixed in the text, because htab has just that many heads.
  fprintf(out, "(token, %u);\n", table->primary_bucket_count);
  fputs("    for (bp = htab[hash_val - 1]; ", out);
  fputs("(bp != NIL) && (!status); bp = bp->link)   {\n", out);
  // The generated function compares with strcmp whatever compare function the table uses, so it
  // finds tokens by exact match only.
  fputs("        if (strcmp (bp->token, token) == 0)   {\n", out);
  fputs("            status = TRUE;  *nbytes = bp->data_siz;  ", out);
  fputs("*data_ptr = bp->data;\n            }\n        }\n", out);
  fputs("    return (status);\n    }\n", out);
  // A file the disk could not take is no generated source: report it rather
  // than leave the caller a truncated function.
  const bool written = !ferror(out);
  // ferror has to be read before the stream is closed, and fclose has its own say because buffered
  // output may fail only when it is flushed there.
  if (fclose(out) != 0 || !written) set_error("FATAL", "FILE_WRITE_ERROR", "UTL_HASH_STATIC_SAVE");
}

}  // extern "C"
