// The disk-heap database's internal interface, shared by its files: the handle's
// cache (db_cache.cpp), the rollback journal (db_journal.cpp), the in-file block
// allocator (db_alloc.cpp), the name index (db_names.cpp) and the keyed API
// with the key entries and the lifecycle (utl_db.cpp). Not exported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "db/db_format.h"
#include "utl_db.h"

namespace vx::db {

inline constexpr const char* kSource = "utl_db";
inline constexpr int kResidentLimit = 50;  // clean chunks a cache holds before it is trimmed
// Changed bytes a cache holds before it writes them back between flushes: every
// such write-back costs a journal sync, so a flush's changes are held whole
// unless they are many.
inline constexpr int64_t kDefaultSpillBytes = int64_t(16) << 20;

enum : uint8_t { kDirty = 1, kResident = 2, kOwned = 4, kJournaled = 8 };

struct Chunk {
  uint64_t stamp;    // clock value of the last access
  uint64_t dirtied;  // when it last went from clean to dirty
  uint8_t* buffer;   // the chunk's bytes while resident: its own block (kOwned) or the file mapping
  uint8_t flags;
  uint8_t rank;  // scratch for the write-back order
  // Pages (kPage bytes) of the chunk: page_words words of changed pages, which
  // the write-back writes, then page_words words of pages whose originals are
  // in the journal (no other page was written since the last commit). Made by
  // the first change.
  uint64_t* pages;
};

inline constexpr int64_t kPage = 4096;

struct Segment {
  int32_t address;  // data address
  int32_t first;    // number of its first key
  int32_t count;
};

struct NameIndex;

// Switches for tests and benchmarks (utl_db_internal.h).
extern bool buffered_chunks, journal_on, sync_on, name_index_on;
extern int64_t spill_bytes;

}  // namespace vx::db

struct UtlDbCache {
  int fd;
  bool update;
  int32_t chunk_size;
  int limit;
  int resident;
  int64_t dirty;        // resident chunks with changes not yet written back
  int64_t spill_limit;  // dirty chunks held before the cache writes back between flushes
  int64_t page_words;   // words of one page bitmap of a chunk
  int64_t chunk_count;
  int64_t last_length;
  int64_t chunk_capacity;  // descriptors allocated
  uint64_t clock;
  int64_t file_size;       // the database as the cache holds it
  int64_t disk_size;       // what the file on the disk holds (an extension waits for the write-back)
  int64_t* scratch;        // indexes of the resident chunks, sorted by age when trimming
  int64_t* order;          // dirty chunks in the order they are written back
  uint64_t dirty_clock;
  vx::db::Chunk* chunks;
  // A read-only shared mapping of the file, when the system gives one: a clean
  // chunk is then read in place and only a chunk that is written gets a block of
  // its own, which the write-back puts into the file (and so into the mapping).
  const uint8_t* map;
  int64_t map_length;
  int shift;  // log2 of the chunk size when it is a power of two, else -1
  bool trimming;
  // Index of the key segments, rebuilt by a walk after anything that may change
  // what the walk would find (a new segment, a longer file).
  vx::db::Segment* segments;
  int32_t segment_count;
  int32_t segment_capacity;
  bool segments_valid;
  // The rollback journal of the write-backs since the last commit.
  char* journal_path;      // FILE-journal
  int journal_fd;          // -1 while no journal is open
  int64_t journal_end;     // end of its last complete segment
  int64_t base_size;       // length of the file at the last commit
  bool in_transaction;     // a journal with at least one complete segment exists
  bool unsynced;           // written since the last sync
  vx::db::NameIndex* names;  // names to keys, built on first use
  uint8_t names_state;       // not built, ready, or not usable on this file
};

namespace vx::db {

// ---------------------------------------------------------------- messages (db_cache.cpp)

// The database's messages on standard error: one line each, printf-like.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A cache access that failed: "HeapWrite: Cannot find room ..." or
// "HeapRead: Cannot find ...".
void report_access_failed(bool write, int64_t address, int64_t length);
// A chunk the write-back could not write (the last one has its own text).
void report_chunk_write_failed(int64_t index, bool last);
// Names and block sizes that cannot be read.
void report_name_unreadable(uint32_t address);
void report_capacity_unreadable(int32_t address);
void report_name_compare_failed(uint32_t address, const char* name);

// ---------------------------------------------------------------- cache (db_cache.cpp)

void header_to_bytes(const UtlDbHeader* h, uint8_t out[kHeaderSize]);
int64_t chunk_length(const UtlDbCache* c, int64_t index);
void drop_buffer(UtlDbCache* c, Chunk& k);
void release_resident(UtlDbCache* c, int64_t i);
bool mark_dirty(UtlDbCache* c, Chunk& k, int64_t from, int64_t to);
// Calls run(from, to) for each run of pages [from, to) (page numbers) set in
// bits and not in mask (mask may be null).
template <class Run>
void page_runs(const uint64_t* bits, const uint64_t* mask, int64_t words, Run run) {
  int64_t start = -1;
  for (int64_t p = 0; p < words * 64; ++p) {
    bool on = (bits[p / 64] >> (p % 64) & 1) && !(mask && (mask[p / 64] >> (p % 64) & 1));
    if (on && start < 0) start = p;
    if (!on && start >= 0) run(start, p), start = -1;
  }
  if (start >= 0) run(start, words * 64);
}
// Write-back of every dirty chunk; with commit_after, the transaction ends.
bool flush_heap(UtlDbHeader* db, bool commit_after = false);
void trim_cache(UtlDbHeader* db);
bool range_inside(const UtlDbHeader* db, int64_t address, int64_t length, bool write);
int64_t heap_access(UtlDbHeader* db, int64_t address, int64_t length, void* buffer, bool write);
inline bool heap_read(UtlDbHeader* db, int64_t address, int64_t length, void* buffer) {
  return heap_access(db, address, length, buffer, false) == length;
}
inline bool heap_write(UtlDbHeader* db, int64_t address, int64_t length, const void* buffer) {
  return heap_access(db, address, length, const_cast<void*>(buffer), true) == length;
}
bool read_word(UtlDbHeader* db, int64_t address, uint32_t* value);
bool write_word(UtlDbHeader* db, int64_t address, uint32_t value);
// A read that prints nothing when the range runs outside the file.
bool quiet_read(UtlDbHeader* db, int64_t address, int64_t length, void* buffer);
bool reserve_chunks(UtlDbCache* c, int64_t count);
// The cache's own bookkeeping is sound: the resident count and list match the
// chunks' flags, every dirty chunk is resident in a block of its own, the key
// segment index is sorted, contiguous and inside the key count, and the name
// index's counters are within their arrays. For VX_ASSERT only.
bool cache_consistent(const UtlDbHeader* db);
void set_file_size(UtlDbCache* c, int64_t size);

// ---------------------------------------------------------------- journal (db_journal.cpp)

bool journal_chunks(UtlDbCache* c, const int64_t* list, int64_t n);
bool commit(UtlDbCache* c);
char* journal_name(const char* path);
// The complete segments of a journal (0 when there is none), -1 when it cannot
// be read; *old_length gets the file's length at the last commit.
int64_t journal_segments(const char* journal, int64_t* old_length);
bool recover(int fd, const char* journal);

// ---------------------------------------------------------------- blocks (db_alloc.cpp)

bool extend_heap(UtlDbHeader* db, int64_t e);
int32_t disk_alloc(UtlDbHeader* db, int64_t n);
void disk_free(UtlDbHeader* db, int32_t d);
bool block_capacity(UtlDbHeader* db, int32_t d, int32_t* size);
int32_t disk_alloc_size(UtlDbHeader* db, int32_t d);

// ---------------------------------------------------------------- key entries (utl_db.cpp)

struct Entry {
  uint32_t state, name, chain, record;
  // A key is in use only when its state is its own number: a damaged state can
  // then never make one entry stand for another key.
  bool in_use(int64_t k) const { return state == uint32_t(k); }
  bool is_free() const { return (state & kTopBit) != 0; }
};

bool read_key(UtlDbHeader* db, int64_t k, int64_t* address, Entry* e);
int64_t chain_limit(UtlDbHeader* db);
int64_t hash_name(const UtlDbHeader* db, const uint8_t* b, size_t n);

// ---------------------------------------------------------------- name index (db_names.cpp)

struct NameIndex {
  int64_t capacity;     // entries of the per-key arrays
  int32_t* same_next;   // next key of the same name in chain order, -1 at the end
  int32_t* same_prev;   // previous key of the same name, -1 for the first
  int32_t* chain_prev;  // the key whose chain leads here, -1 for the first of a bucket, -2 outside the chains
  uint32_t* hash;       // hash of the key's name
  uint32_t* name_at;    // offset of its length byte and characters in pool, kNoName when not indexed
  uint8_t* pool;
  int64_t pool_used, pool_size, pool_dead;
  int32_t* slots;  // open addressing on the names: the first key of a name, kEmptySlot or kGoneSlot
  int64_t slot_count, slot_filled;
};

inline constexpr uint32_t kNoName = 0xFFFFFFFFu;
inline constexpr int32_t kEmptySlot = -1, kGoneSlot = -2;
enum : uint8_t { kIndexNone = 0, kIndexReady = 1, kIndexUnusable = 2 };

uint32_t name_hash(const uint8_t* b, size_t n);
bool index_reserve(NameIndex* x, int64_t keys);
bool same_name(const NameIndex* x, int32_t k, const uint8_t* name, size_t n);
int64_t find_slot(const NameIndex* x, const uint8_t* name, size_t n, uint32_t h, int64_t* free);
bool index_store_name(NameIndex* x, int32_t k, const uint8_t* name, size_t n);
bool index_link_front(NameIndex* x, int32_t k);
void index_remove(NameIndex* x, int32_t k);
void free_name_index(UtlDbCache* c);
void drop_name_index(UtlDbCache* c);
NameIndex* name_index(UtlDbHeader* db);

}  // namespace vx::db
