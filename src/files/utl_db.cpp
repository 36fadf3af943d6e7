// utl_db - the disk-heap database: file format, chunk cache, in-file block
// allocator, lifecycle, and the keyed layer (keys, secondary names, records).
//
// File layout. Every integer is a 32-bit little-endian word; sizes and addresses
// are byte offsets from the start of the file. A "block address" is the offset of
// an 11-byte block header, a "data address" is block address + 11; free lists
// hold block addresses, every other reference is a data address.
//
//   0    +------------------------------------------------------------+
//        | magic "KDBH" (closed) / "LDBH" (open for update)         4 |
//   4    | reserved 0                                                4 |
//   8    | reserved 0                                                4 |
//   12   | title, NUL-terminated when shorter                       80 |
//   92   | alloc_unit  small_limit  hash_kind  small_table(=156)  4x4 |
//   108  | free_list  chunk_size  extend_min  first_segment       4x4 |
//   124  | hash_table  last_segment  key_count  free_key_count    4x4 |
//   140  | key_increment  bucket_count  free_key_head             4x3 |
//   152  | reserved (written as 0, never read)                      4 |
//   156  +------------------------------------------------------------+
//        | small free-list table: small_limit / alloc_unit + 1 words;  |
//        | word c-1 = first free block of data size c * alloc_unit    |
//        +------------------------------------------------------------+
//        | blocks, back to back, the file only grows                  |
//        +------------------------------------------------------------+
//
//   block        size(4) | next(4, free blocks: same list, 0 ends) | unused(3) | data(size)
//   key segment  next_segment(4) | entry_count(4) | entry(16) x entry_count
//   key entry    state(4)  in use: the key number; free: 0x80000000 | next free key
//                name(4)   data address of the name block, 0: none
//                chain(4)  next key of the same hash bucket, top bit set ends the chain
//                record(4) data address of the record block, 0: none
//   name block   length(1) | characters (no terminator)
//   hash table   bucket_count words: first key of the bucket's chain, 0x80000000 empty
//
// A new file: header, zeroed table, the first segment's block (all entries free,
// chained upwards), the hash table's block (all buckets empty). With the defaults
// that is 156 + 516 + (11 + 8200) + (11 + 2048) = 10942 bytes.
//
// The file may come from anywhere: every access is bounds-checked by the cache,
// every walk over segments, free lists and chains is bounded by the counts the
// header and the file size allow, and no address from the file is trusted to fit.
#include "utl_db.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "files/utl_db_internal.h"
#include "platform/db_io.h"
#include "utl_error.h"
#include "utl_mem.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the handle mirrors a little-endian header");
static_assert(offsetof(UtlDbHeader, title) == 12 && offsetof(UtlDbHeader, alloc_unit) == 92 &&
                  offsetof(UtlDbHeader, free_key_head) == 148 && offsetof(UtlDbHeader, cache) == 152,
              "handle fields sit where the file header has them");

namespace {

constexpr const char* kSource = "utl_db";
constexpr int kHeaderSize = 156;
constexpr int kHeaderFields = 152;  // the part of the header the handle mirrors byte for byte
constexpr int kBlockHeader = 11;
constexpr int kEntrySize = 16;
constexpr int kResidentLimit = 50;
constexpr uint32_t kTopBit = 0x80000000u;
constexpr int64_t kMaxFile = 0x7FFFFFFF;  // addresses are 32-bit signed words

constexpr int kDefaultKeys = 512, kDefaultIncrement = 512, kDefaultBuckets = 512, kDefaultKind = 1,
              kDefaultUnit = 8, kDefaultSmallLimit = 1024, kDefaultChunk = 8192, kDefaultExtend = 4096;
constexpr const char kDefaultTitle[] = "Brak the Boundless";
constexpr const char kClosedMagic[4] = {'K', 'D', 'B', 'H'};
constexpr const char kLockMagic[4] = {'L', 'D', 'B', 'H'};

enum : uint8_t { kDirty = 1, kResident = 2, kOwned = 4, kJournaled = 8 };

struct Chunk {
  uint64_t stamp;  // clock value of the last access
  uint64_t dirtied;  // when it last went from clean to dirty
  uint8_t* buffer; // the chunk's bytes while resident: its own block (kOwned) or the file mapping
  uint8_t flags;
  uint8_t rank;  // scratch for the write-back order
};

struct Segment {
  int32_t address;  // data address
  int32_t first;    // number of its first key
  int32_t count;
};

bool buffered_chunks = false;

inline uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

}  // namespace

namespace vx::db {
struct NameIndex;
}

struct UtlDbCache {
  int fd;
  bool update;
  int32_t chunk_size;
  int limit;
  int resident;
  int64_t chunk_count;
  int64_t last_length;
  int64_t chunk_capacity;  // descriptors allocated
  uint64_t clock;
  int64_t file_size;       // the database as the cache holds it
  int64_t disk_size;       // what the file on the disk holds (an extension waits for the write-back)
  int64_t* scratch;        // indexes of the resident chunks, sorted by age when trimming
  int64_t* order;          // dirty chunks in the order they are written back
  uint64_t dirty_clock;
  Chunk* chunks;
  // A read-only shared mapping of the file, when the system gives one: a clean
  // chunk is then read in place and only a chunk that is written gets a block of
  // its own, which the write-back puts into the file (and so into the mapping).
  const uint8_t* map;
  int64_t map_length;
  int shift;  // log2 of the chunk size when it is a power of two, else -1
  bool trimming;
  // Index of the key segments, rebuilt by a walk after anything that may change
  // what the walk would find (a new segment, a longer file).
  Segment* segments;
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
namespace {

// ---------------------------------------------------------------- header bytes

void header_to_bytes(const UtlDbHeader* h, uint8_t out[kHeaderSize]) {
  memcpy(out, h, kHeaderFields);
  put32(out + kHeaderFields, 0);
}

// ---------------------------------------------------------------- chunk cache

int64_t chunk_length(const UtlDbCache* c, int64_t index) {
  return index == c->chunk_count - 1 ? c->last_length : c->chunk_size;
}

// Makes a chunk resident. A chunk that reaches past what the disk holds (the
// file was extended since the last write-back) gets a buffer of its own whose
// bytes beyond the disk are zero.
bool load_chunk(UtlDbCache* c, int64_t index, const char* routine) {
  Chunk& k = c->chunks[index];
  int64_t length = chunk_length(c, index), base = index * c->chunk_size;
  if (c->map && base + length <= c->disk_size) {
    k.buffer = const_cast<uint8_t*>(c->map) + base;
    k.flags = uint8_t((k.flags & kJournaled) | kResident);
  } else {
    auto* buffer = static_cast<uint8_t*>(UTL_DMEM_ALLOC(unsigned(length), kSource, __LINE__));
    if (!buffer) {
      UTL_ERROR_ADD_TRACE(routine);
      return false;
    }
    int64_t on_disk = std::clamp<int64_t>(c->disk_size - base, 0, length);
    if (on_disk > 0 && !vxdbio::read_at(c->fd, base, buffer, on_disk)) {
      UTL_DMEM_FREE(buffer, kSource, __LINE__);
      return false;
    }
    memset(buffer + on_disk, 0, size_t(length - on_disk));
    k.buffer = buffer;
    k.flags = uint8_t((k.flags & kJournaled) | kResident | kOwned);
  }
  k.stamp = c->clock;
  c->scratch[c->resident++] = index;
  return true;
}

// Gives a mapped chunk a block of its own before it is written.
bool own_chunk(UtlDbCache* c, int64_t index, const char* routine) {
  Chunk& k = c->chunks[index];
  if (k.flags & kOwned) return true;
  int64_t length = chunk_length(c, index);
  auto* buffer = static_cast<uint8_t*>(UTL_DMEM_ALLOC(unsigned(length), kSource, __LINE__));
  if (!buffer) {
    UTL_ERROR_ADD_TRACE(routine);
    return false;
  }
  memcpy(buffer, k.buffer, size_t(length));
  k.buffer = buffer;
  k.flags |= kOwned;
  return true;
}

// Drops a chunk's bytes; whether its original is in the journal stays known.
void drop_buffer(Chunk& k) {
  if (k.flags & kOwned) UTL_DMEM_FREE(k.buffer, kSource, __LINE__);
  k.buffer = nullptr;
  k.flags &= kJournaled;
}

// Releases the chunk at position i of the resident list.
void release_resident(UtlDbCache* c, int64_t i) {
  drop_buffer(c->chunks[c->scratch[i]]);
  c->scratch[i] = c->scratch[--c->resident];
}

void mark_dirty(UtlDbCache* c, Chunk& k) {
  if (k.flags & kDirty) return;
  k.flags |= kDirty;
  k.dirtied = ++c->dirty_clock;
}

int64_t heap_access(UtlDbHeader* db, int64_t address, int64_t length, void* buffer, bool write);

// ---------------------------------------------------------------- journal
//
// Before a write-back overwrites a byte of the file, the original bytes of
// every chunk it is about to write for the first time since the last commit go
// to FILE-journal, and the journal is synced (with its directory when it is
// new). A commit syncs the file and removes the journal. The journal is a
// sequence of segments, one per write-back:
//
//   0   magic "vxdbjrn1"                         8
//   8   length of the file at the last commit    8
//   16  number of records                        4
//   20  bytes of records that follow             4
//   24  checksum of bytes 0..23 and the records  8
//   32  records: offset(4) length(4) original bytes(length)
//
// A segment that is short or fails its checksum, and all after it, were never
// acted on (the file is written only after its segment is on the disk).

constexpr char kJournalMagic[8] = {'v', 'x', 'd', 'b', 'j', 'r', 'n', '1'};
constexpr int kSegmentHeader = 32;

uint64_t checksum(uint64_t h, const uint8_t* p, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}
uint64_t segment_checksum(const uint8_t* segment, int64_t payload) {
  uint64_t h = checksum(0xcbf29ce484222325ull, segment, 24);
  return checksum(h, segment + kSegmentHeader, payload);
}
void put64(uint8_t* p, uint64_t v) {
  put32(p, uint32_t(v));
  put32(p + 4, uint32_t(v >> 32));
}
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

bool journal_on = true, sync_on = true;

// Writes one segment with the originals of the listed chunks not journaled yet
// (their parts below the committed length) and syncs it. A journal is created by
// the first segment.
bool journal_chunks(UtlDbCache* c, const int64_t* list, int64_t n) {
  if (!c->in_transaction) c->base_size = c->disk_size;
  int64_t payload = 0, records = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (c->chunks[list[i]].flags & kJournaled) continue;
    int64_t base = list[i] * c->chunk_size;
    int64_t length = std::min<int64_t>(chunk_length(c, list[i]), c->base_size - base);
    if (length > 0) payload += 8 + length, ++records;
  }
  if (c->in_transaction && records == 0) return true;
  auto* segment = static_cast<uint8_t*>(UTL_DMEM_ALLOC(unsigned(kSegmentHeader + payload), kSource, __LINE__));
  if (!segment) {
    UTL_ERROR_ADD_TRACE("FlushHeap");
    return false;
  }
  memcpy(segment, kJournalMagic, 8);
  put64(segment + 8, uint64_t(c->base_size));
  put32(segment + 16, uint32_t(records));
  put32(segment + 20, uint32_t(payload));
  uint8_t* p = segment + kSegmentHeader;
  bool ok = true;
  for (int64_t i = 0; ok && i < n; ++i) {
    if (c->chunks[list[i]].flags & kJournaled) continue;
    int64_t base = list[i] * c->chunk_size;
    int64_t length = std::min<int64_t>(chunk_length(c, list[i]), c->base_size - base);
    if (length <= 0) continue;
    put32(p, uint32_t(base));
    put32(p + 4, uint32_t(length));
    ok = vxdbio::read_at(c->fd, base, p + 8, length);
    p += 8 + length;
  }
  put64(segment + 24, segment_checksum(segment, payload));
  bool created = false;
  if (ok && c->journal_fd < 0) {
    c->journal_fd = vxdbio::create_truncate(c->journal_path);
    c->journal_end = 0;
    ok = c->journal_fd >= 0;
    created = true;
  }
  ok = ok && vxdbio::write_at(c->journal_fd, c->journal_end, segment, kSegmentHeader + payload) &&
       (!sync_on || (vxdbio::sync(c->journal_fd) && (!created || vxdbio::sync_directory_of(c->journal_path))));
  UTL_DMEM_FREE(segment, kSource, __LINE__);
  if (!ok) {
    fprintf(stderr, "FlushHeap: Failed to write journal %s\n", c->journal_path);
    return false;
  }
  c->journal_end += kSegmentHeader + payload;
  c->in_transaction = true;
  for (int64_t i = 0; i < n; ++i) c->chunks[list[i]].flags |= kJournaled;
  return true;
}

// Ends the transaction: the file is synced, then the journal removed.
bool commit(UtlDbCache* c) {
  if (c->disk_size < c->file_size) {  // a grown file whose last chunk was never written
    if (!vxdbio::truncate_to(c->fd, c->file_size)) {
      fprintf(stderr, "FlushHeap: Failed to write last chunk to disk\n");
      return false;
    }
    c->disk_size = c->file_size;
  }
  if (!c->in_transaction && !c->unsynced) return true;
  if (sync_on && !vxdbio::sync(c->fd)) {
    fprintf(stderr, "FlushHeap: Failed to sync to disk\n");
    // What the failed sync covered may not have reached the disk: the chunks
    // still held are written again by the next write-back.
    for (int64_t i = 0; i < c->resident; ++i) {
      Chunk& k = c->chunks[c->scratch[i]];
      if ((k.flags & kJournaled) && (k.flags & kOwned)) mark_dirty(c, k);
    }
    return false;
  }
  c->unsynced = false;
  if (!c->in_transaction) return true;
  vxdbio::close_fd(c->journal_fd);
  c->journal_fd = -1;
  if (!vxdbio::remove_file(c->journal_path) || (sync_on && !vxdbio::sync_directory_of(c->journal_path))) {
    fprintf(stderr, "FlushHeap: Failed to remove journal %s\n", c->journal_path);
    return false;
  }
  c->in_transaction = false;
  for (int64_t i = 0; i < c->chunk_count; ++i) c->chunks[i].flags &= uint8_t(~kJournaled);
  return true;
}

// Write-back of every dirty chunk (only resident chunks can be dirty), after
// their originals are journaled; stops at the first failure, leaving the chunks
// not yet written dirty. The chunk holding the header goes last, so that a
// reader that knows nothing of journals sees the lock until the rest is out.
// With commit, the write-back ends the transaction.
bool flush_heap(UtlDbHeader* db, bool commit_after = false) {
  UtlDbCache* c = db->cache;
  int64_t n = 0;
  for (int64_t i = 0; i < c->resident; ++i) {
    int64_t k = c->scratch[i];
    if (c->chunks[k].flags & kDirty) c->order[n++] = k;
  }
  std::sort(c->order, c->order + n, [](int64_t a, int64_t b) { return (a == 0) != (b == 0) ? b == 0 : a < b; });
  if (journal_on && c->update && n > 0 && !journal_chunks(c, c->order, n)) return false;
  for (int64_t i = 0; i < n; ++i) {
    int64_t k = c->order[i], base = k * c->chunk_size, length = chunk_length(c, k);
    if (!vxdbio::write_at(c->fd, base, c->chunks[k].buffer, length)) {
      if (k == c->chunk_count - 1)
        fprintf(stderr, "FlushHeap: Failed to write last chunk to disk\n");
      else
        fprintf(stderr, "FlushHeap: Failed to write chunk %d to disk\n", int(k));
      return false;
    }
    c->chunks[k].flags &= uint8_t(~kDirty);
    c->disk_size = std::max(c->disk_size, base + length);
    c->unsynced = true;
  }
  return !commit_after || commit(c);
}

// When too many chunks are resident: write back every dirty one, then keep only
// the most recently used half.
void trim_cache(UtlDbHeader* db) {
  UtlDbCache* c = db->cache;
  if (c->resident <= c->limit || c->trimming) return;
  c->trimming = true;
  // An update handle's header goes out with every write-back.
  if (c->update && memcmp(db->magic, kLockMagic, 4) == 0) {
    uint8_t head[kHeaderSize];
    header_to_bytes(db, head);
    heap_access(db, 0, kHeaderSize, head, true);
  }
  int64_t n = c->resident;
  std::sort(c->scratch, c->scratch + n, [c](int64_t a, int64_t b) {
    if (c->chunks[a].stamp != c->chunks[b].stamp) return c->chunks[a].stamp < c->chunks[b].stamp;
    return a < b;
  });
  if (flush_heap(db)) {
    int64_t release = n - c->limit / 2;
    for (int64_t i = 0; i < release; ++i) drop_buffer(c->chunks[c->scratch[i]]);
    memmove(c->scratch, c->scratch + release, size_t(n - release) * sizeof *c->scratch);
    c->resident = int(n - release);
  }
  c->trimming = false;
}

// Whether length bytes at address lie inside the file; when not, prints the
// messages of a cache access.
bool range_inside(const UtlDbHeader* db, int64_t address, int64_t length, bool write) {
  const UtlDbCache* c = db->cache;
  int64_t cs = c->chunk_size, end = address + length - 1;
  int64_t first = address / cs, last = end / cs;
  bool bad_first = address < 0 || first >= c->chunk_count ||
                   (first == c->chunk_count - 1 && address % cs >= c->last_length);
  bool bad_last = !bad_first && (last >= c->chunk_count || (last == c->chunk_count - 1 && end % cs >= c->last_length));
  if (!bad_first && !bad_last) return true;
  fprintf(stderr, "HeapSeek: Attempt to seek to %d chunk is greater than limit of %d chunks\n",
          int(bad_first ? first : last), int(c->chunk_count));
  if (write)
    fprintf(stderr, "HeapWrite: Cannot find room for %d bytes in heap\n", int(length));
  else
    fprintf(stderr, "HeapRead: Cannot find %d bytes at location %d\n", int(length), int(address));
  return false;
}

// Copies length bytes between the file image and buffer through the cache.
// Returns length, or 0 (with the messages) when the range is not inside the file
// or a chunk cannot be loaded.
int64_t heap_access(UtlDbHeader* db, int64_t address, int64_t length, void* buffer, bool write) {
  UtlDbCache* c = db->cache;
  if (length <= 0) return 0;
  int64_t cs = c->chunk_size;
  // Most accesses fall inside one resident chunk.
  if (address >= 0) {
    int64_t index = c->shift >= 0 ? address >> c->shift : address / cs;
    int64_t from = address - index * cs;
    Chunk& k = c->chunks[index < c->chunk_count ? index : 0];
    if (from + length <= cs && index < c->chunk_count && (k.flags & kResident) &&
        (index < c->chunk_count - 1 || from + length <= c->last_length) && (!write || (k.flags & kOwned))) {
      if (write) {
        memcpy(k.buffer + from, buffer, size_t(length));
        mark_dirty(c, k);
      } else {
        memcpy(buffer, k.buffer + from, size_t(length));
      }
      k.stamp = c->clock++;
      return length;
    }
  }
  const char* routine = write ? "HeapWrite" : "HeapRead";
  int64_t end = address + length - 1;
  int64_t first = address / cs, last = end / cs;
  if (!range_inside(db, address, length, write)) return 0;
  for (int64_t i = first; i <= last; ++i) {
    if (c->chunks[i].flags & kResident) continue;
    if (!load_chunk(c, i, routine)) {
      if (i == first || i == last) {
        if (write)
          fprintf(stderr, "HeapWrite: Cannot find room for %d bytes in heap\n", int(length));
        else
          fprintf(stderr, "HeapRead: Cannot find %d bytes at location %d\n", int(length), int(address));
      } else {
        fprintf(stderr, "%s: Failed to read chunk from disk\n", routine);
      }
      return 0;
    }
  }
  c->chunks[first].stamp = c->clock;
  c->chunks[last].stamp = c->clock;
  ++c->clock;
  auto* p = static_cast<uint8_t*>(buffer);
  for (int64_t i = first; i <= last; ++i) {
    int64_t from = i == first ? address - i * cs : 0;
    int64_t to = i == last ? end - i * cs + 1 : cs;
    Chunk& k = c->chunks[i];
    if (write) {
      if (!own_chunk(c, i, routine)) {
        fprintf(stderr, "HeapWrite: Cannot find room for %d bytes in heap\n", int(length));
        return 0;
      }
      memcpy(k.buffer + from, p, size_t(to - from));
      mark_dirty(c, k);
    } else {
      memcpy(p, k.buffer + from, size_t(to - from));
    }
    p += to - from;
  }
  // The cache is trimmed when an operation ends, so that a write-back never
  // catches an operation half done; a long walk inside one is capped here.
  if (c->resident > 4 * c->limit) trim_cache(db);
  return length;
}

inline bool heap_read(UtlDbHeader* db, int64_t address, int64_t length, void* buffer) {
  return heap_access(db, address, length, buffer, false) == length;
}
inline bool heap_write(UtlDbHeader* db, int64_t address, int64_t length, const void* buffer) {
  return heap_access(db, address, length, const_cast<void*>(buffer), true) == length;
}

bool read_word(UtlDbHeader* db, int64_t address, uint32_t* value) {
  uint8_t b[4];
  if (!heap_read(db, address, 4, b)) return false;
  *value = get32(b);
  return true;
}
bool write_word(UtlDbHeader* db, int64_t address, uint32_t value) {
  uint8_t b[4];
  put32(b, value);
  return heap_write(db, address, 4, b);
}

// Grows the descriptor arrays to hold at least count chunks.
bool reserve_chunks(UtlDbCache* c, int64_t count) {
  if (count <= c->chunk_capacity) return true;
  int64_t want = std::max<int64_t>(count, c->chunk_capacity * 2);
  if (uint64_t(want + 1) * sizeof(Chunk) > 0xFFFFFFFFu) want = count;
  if (uint64_t(want + 1) * sizeof(Chunk) > 0xFFFFFFFFu) return false;
  auto* chunks = static_cast<Chunk*>(UTL_DMEM_REALLOC(c->chunks, unsigned(want * sizeof(Chunk)), kSource, __LINE__));
  if (!chunks) {
    UTL_ERROR_ADD_TRACE("ExtendHeap");
    return false;
  }
  c->chunks = chunks;
  auto* scratch = static_cast<int64_t*>(
      UTL_DMEM_REALLOC(c->scratch, unsigned((want + 1) * sizeof(int64_t)), kSource, __LINE__));
  if (!scratch) {
    UTL_ERROR_ADD_TRACE("ExtendHeap");
    return false;
  }
  c->scratch = scratch;
  auto* order = static_cast<int64_t*>(
      UTL_DMEM_REALLOC(c->order, unsigned((want + 1) * sizeof(int64_t)), kSource, __LINE__));
  if (!order) {
    UTL_ERROR_ADD_TRACE("ExtendHeap");
    return false;
  }
  c->order = order;
  for (int64_t i = c->chunk_capacity; i < want; ++i) c->chunks[i] = Chunk{0, 0, nullptr, 0, 0};
  c->chunk_capacity = want;
  return true;
}

void set_file_size(UtlDbCache* c, int64_t size) {
  c->file_size = size;
  c->chunk_count = (size + c->chunk_size - 1) / c->chunk_size;
  c->last_length = size % c->chunk_size ? size % c->chunk_size : c->chunk_size;
}

// ---------------------------------------------------------------- block allocator

struct BlockHeader {
  uint8_t bytes[kBlockHeader];
  int32_t size() const { return int32_t(get32(bytes)); }
  int32_t next() const { return int32_t(get32(bytes + 4)); }
  void set_size(int32_t v) { put32(bytes, uint32_t(v)); }
  void set_next(int32_t v) { put32(bytes + 4, uint32_t(v)); }
};

bool read_block(UtlDbHeader* db, int64_t address, BlockHeader* h) { return heap_read(db, address, kBlockHeader, h->bytes); }
bool write_block(UtlDbHeader* db, int64_t address, const BlockHeader& h) {
  if (heap_write(db, address, kBlockHeader, h.bytes)) return true;
  fprintf(stderr, "DiskAlloc: Failed to write to heap at %d\n", int(address));
  return false;
}

// Adds at least e bytes at the end of the file as a free block at the front of
// the general list. The file on the disk grows with the next write-back: until
// then the new bytes live in the cache, zero but for the final "S".
bool extend_heap(UtlDbHeader* db, int64_t e) {
  UtlDbCache* c = db->cache;
  int64_t old_size = c->file_size;
  if (old_size + e > kMaxFile) {
    fprintf(stderr, "ExtendHeap: Failed to extend file %d bytes by lseek\n", int(std::min<int64_t>(e - 1, kMaxFile)));
    return false;
  }
  int64_t new_count = (old_size + e + c->chunk_size - 1) / c->chunk_size;
  if (!reserve_chunks(c, new_count)) return false;
  // The old last chunk grows: a buffer of its own is lengthened (the new bytes
  // zero); a mapped one is dropped and read again when needed.
  int64_t old_last = c->chunk_count - 1, old_length = c->last_length;
  if (old_last >= 0 && (c->chunks[old_last].flags & kResident) && old_length < c->chunk_size) {
    Chunk* last = &c->chunks[old_last];
    if (last->flags & kOwned) {
      int64_t length = std::min<int64_t>(c->chunk_size, old_size + e - old_last * c->chunk_size);
      auto* longer = static_cast<uint8_t*>(UTL_DMEM_REALLOC(last->buffer, unsigned(length), kSource, __LINE__));
      if (!longer) {
        UTL_ERROR_ADD_TRACE("ExtendHeap");
        fprintf(stderr, "ExtendHeap: Failed to extend file 1 bytes by write\n");
        return false;
      }
      memset(longer + old_length, 0, size_t(length - old_length));
      last->buffer = longer;
    } else {
      for (int64_t i = 0; i < c->resident; ++i)
        if (c->scratch[i] == old_last) {
          release_resident(c, i);
          break;
        }
    }
  }
  set_file_size(c, old_size + e);
  for (int64_t i = old_last + 1; i < c->chunk_count; ++i) c->chunks[i] = Chunk{c->clock, 0, nullptr, 0, 0};
  c->segments_valid = false;
  const uint8_t s = 'S';
  if (!heap_write(db, old_size + e - 1, 1, &s)) {
    fprintf(stderr, "ExtendHeap: Failed to extend file 1 bytes by write\n");
    set_file_size(c, old_size);
    return false;
  }
  BlockHeader h{};
  h.set_size(int32_t(e - kBlockHeader));
  h.set_next(db->free_list);
  if (!write_block(db, old_size, h)) return false;
  db->free_list = int32_t(old_size);
  return true;
}

// Allocates a block of at least n data bytes; returns its data address or 0.
int32_t disk_alloc(UtlDbHeader* db, int64_t n) {
  int64_t unit = db->alloc_unit;
  if (n <= 0 || unit <= 0) {
    fprintf(stderr, "DiskAlloc: Failed to extend heap by %d\n", int(n));
    return 0;
  }
  n = (n + unit - 1) / unit * unit;
  if (n > kMaxFile - kBlockHeader) {
    fprintf(stderr, "DiskAlloc: Failed to extend heap by %d\n", int(std::min<int64_t>(n + kBlockHeader, kMaxFile)));
    return 0;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (n <= db->small_limit) {
      int64_t word = int64_t(db->small_table) + 4 * (n / unit - 1);
      uint32_t head;
      if (!read_word(db, word, &head)) {
        fprintf(stderr, "DiskAlloc: Failed to read free space list pointer %d\n", int(word));
        return 0;
      }
      BlockHeader h;
      // A head that is not a free block of this class (outside the heap, of
      // another size, or linked to itself) would hand one block to every
      // allocation: the class counts as empty and its list is dropped.
      int64_t heap = int64_t(db->small_table) + 4 * (int64_t(db->small_limit) / unit + 1);
      if (head != 0 && (int64_t(head) < heap || !read_block(db, int32_t(head), &h) || h.size() != n ||
                        uint32_t(h.next()) == head)) {
        fprintf(stderr, "DiskAlloc: Failed to read free space list header at %d\n", int32_t(head));
        if (!write_word(db, word, 0)) return 0;
        head = 0;
      }
      if (head != 0) {
        if (!write_word(db, word, uint32_t(h.next()))) {
          fprintf(stderr, "DiskAlloc: Failed to write to heap at %d\n", int(word));
          return 0;
        }
        if (!write_block(db, int32_t(head), h)) return 0;
        return int32_t(head) + kBlockHeader;
      }
    }
    // First fit on the general list. A list that cycles or runs outside the file
    // ends the walk as a failed read would.
    int64_t prev = 0, cur = db->free_list;
    int64_t steps = db->cache->file_size / kBlockHeader + 1;  // more blocks cannot fit
    while (cur != 0 && steps-- > 0) {
      BlockHeader h;
      if (!read_block(db, cur, &h)) {
        fprintf(stderr, "AttemptAllocation: Failed to read heap at daddr %d\n", int(cur));
        break;
      }
      int64_t size = h.size();
      int32_t next = h.next();
      if (size >= n) {
        if (size > n && size - n - kBlockHeader >= unit) {
          BlockHeader rest{};
          int64_t at = cur + kBlockHeader + n;
          rest.set_size(int32_t(size - n - kBlockHeader));
          rest.set_next(next);
          if (!write_block(db, at, rest)) return 0;
          h.set_size(int32_t(n));
          h.set_next(int32_t(at));
          next = int32_t(at);
        }
        if (!write_block(db, cur, h)) return 0;
        if (prev == 0) {
          db->free_list = next;
        } else {
          BlockHeader p;
          if (!read_block(db, prev, &p)) {
            fprintf(stderr, "AttemptAllocation: Failed to read heap at prev_daddr %d\n", int(prev));
            return 0;
          }
          p.set_next(next);
          if (!write_block(db, prev, p)) return 0;
        }
        return int32_t(cur + kBlockHeader);
      }
      prev = cur;
      cur = next;
    }
    if (attempt == 1) break;
    // n + 11 bytes hold a block of exactly n: a record then reads back as long
    // as it was written, and the final "S" lies inside it.
    int64_t e = std::max<int64_t>(n + kBlockHeader, db->extend_min);
    if (!extend_heap(db, e)) {
      fprintf(stderr, "DiskAlloc: Failed to extend heap by %d\n", int(std::min<int64_t>(e, kMaxFile)));
      return 0;
    }
  }
  fprintf(stderr, "DiskAlloc: Failed to extend heap by %d\n",
          int(std::min<int64_t>(std::max<int64_t>(n + kBlockHeader, db->extend_min), kMaxFile)));
  return 0;
}

// Returns a block to its class list or to the front of the general list. Free
// blocks are never merged.
void disk_free(UtlDbHeader* db, int32_t d) {
  int64_t address = int64_t(d) - kBlockHeader;
  BlockHeader h;
  if (!read_block(db, address, &h)) {
    fprintf(stderr, "DiskFree: Failed to read address %d\n", d);
    return;
  }
  int64_t size = h.size(), unit = db->alloc_unit;
  if (size > 0 && unit > 0 && size <= db->small_limit && size % unit == 0) {
    int64_t word = int64_t(db->small_table) + 4 * (size / unit - 1);
    uint32_t head;
    if (!read_word(db, word, &head)) {
      fprintf(stderr, "DiskFree: Failed to read small address %d\n", int(word));
      return;
    }
    if (int64_t(head) == address) return;  // already free at the head: a loop otherwise
    h.set_next(int32_t(head));
    if (write_block(db, address, h)) write_word(db, word, uint32_t(address));
  } else {
    if (db->free_list == address) return;
    h.set_next(db->free_list);
    if (write_block(db, address, h)) db->free_list = int32_t(address);
  }
}

// The data capacity of the block at data address d; false (with the message)
// when it cannot be read.
bool block_capacity(UtlDbHeader* db, int32_t d, int32_t* size) {
  uint32_t v;
  if (!read_word(db, int64_t(d) - kBlockHeader, &v)) {
    fprintf(stderr, "DiskAllocSize: Failed read address %d\n", d);
    *size = 0;
    return false;
  }
  *size = int32_t(v);
  return true;
}

// The data capacity of the block at data address d (0 when it cannot be read).
int32_t disk_alloc_size(UtlDbHeader* db, int32_t d) {
  uint32_t size;
  if (!read_word(db, int64_t(d) - kBlockHeader, &size)) {
    fprintf(stderr, "DiskAllocSize: Failed read address %d\n", d);
    return 0;
  }
  return int32_t(size);
}

// ---------------------------------------------------------------- key entries

struct Entry {
  uint32_t state, name, chain, record;
  // A key is in use only when its state is its own number: a damaged state can
  // then never make one entry stand for another key.
  bool in_use(int64_t k) const { return state == uint32_t(k); }
  bool is_free() const { return (state & kTopBit) != 0; }
};

bool read_entry(UtlDbHeader* db, int64_t address, Entry* e) {
  uint8_t b[kEntrySize];
  if (!heap_read(db, address, kEntrySize, b)) return false;
  *e = Entry{get32(b), get32(b + 4), get32(b + 8), get32(b + 12)};
  return true;
}
bool write_entry(UtlDbHeader* db, int64_t address, const Entry& e) {
  uint8_t b[kEntrySize];
  put32(b, e.state);
  put32(b + 4, e.name);
  put32(b + 8, e.chain);
  put32(b + 12, e.record);
  return heap_write(db, address, kEntrySize, b);
}

// Walks the segment list from first_segment as far as key_count entries reach.
// The walk stops at the end of the list, at an unreadable segment, at a segment
// without entries, and after as many segments as the file has room for (a list
// that loops).
bool build_segment_index(UtlDbHeader* db) {
  UtlDbCache* c = db->cache;
  c->segment_count = 0;
  int64_t address = db->first_segment, sum = 0;
  int64_t room = c->file_size / (kBlockHeader + 8 + kEntrySize) + 1, bytes = 0;
  while (address != 0 && sum < db->key_count && c->segment_count < room && bytes < c->file_size) {
    uint8_t b[8];
    if (!heap_read(db, address, 8, b)) break;
    int32_t count = int32_t(get32(b + 4));
    if (count <= 0) break;
    if (c->segment_count == c->segment_capacity) {
      int32_t want = c->segment_capacity ? c->segment_capacity * 2 : 16;
      auto* grown = static_cast<Segment*>(
          UTL_DMEM_REALLOC(c->segments, unsigned(want * sizeof(Segment)), kSource, __LINE__));
      if (!grown) {
        UTL_ERROR_ADD_TRACE("UTL_DB_FIND");
        return false;
      }
      c->segments = grown;
      c->segment_capacity = want;
    }
    c->segments[c->segment_count++] = Segment{int32_t(address), int32_t(sum), count};
    sum += count;
    bytes += kBlockHeader + 8 + kEntrySize * int64_t(count);
    address = int32_t(get32(b));
  }
  // A list that comes back to a segment already seen ends there: the entries
  // after it would only be the same entries again under other key numbers.
  if (c->segment_count > 1) {
    int32_t n = c->segment_count;
    auto* seen = static_cast<int64_t*>(UTL_DMEM_ALLOC(unsigned(n * sizeof(int64_t)), kSource, __LINE__));
    if (!seen) {
      UTL_ERROR_ADD_TRACE("UTL_DB_FIND");
      return false;
    }
    for (int32_t i = 0; i < n; ++i) seen[i] = int64_t(uint32_t(c->segments[i].address)) << 32 | i;
    std::sort(seen, seen + n);
    int32_t end = n;
    for (int32_t i = 1; i < n; ++i)
      if (seen[i] >> 32 == seen[i - 1] >> 32) end = std::min(end, int32_t(seen[i] & 0xFFFFFFFF));
    UTL_DMEM_FREE(seen, kSource, __LINE__);
    c->segment_count = end;
  }
  c->segments_valid = true;
  return true;
}

// The address of key k's entry, or -1 when the segments do not hold it.
int64_t locate_key(UtlDbHeader* db, int64_t k) {
  if (k < 0 || k >= db->key_count) return -1;
  UtlDbCache* c = db->cache;
  if (!c->segments_valid && !build_segment_index(db)) return -1;
  int32_t lo = 0, hi = c->segment_count;  // first segment whose first key is above k
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (c->segments[mid].first <= k)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == 0) return -1;
  const Segment& s = c->segments[lo - 1];
  if (k - s.first >= s.count) return -1;
  return int64_t(s.address) + 8 + kEntrySize * (k - s.first);
}

// The most keys a chain can visit before it must repeat one: the entries the
// segments actually hold, no more than fit in the file.
int64_t chain_limit(UtlDbHeader* db) {
  UtlDbCache* c = db->cache;
  if (!c->segments_valid && !build_segment_index(db)) return 0;
  int64_t held = 0;
  if (c->segment_count > 0) {
    const Segment& s = c->segments[c->segment_count - 1];
    held = int64_t(s.first) + s.count;
  }
  return std::min({held, int64_t(db->key_count), c->file_size / kEntrySize}) + 1;
}

bool read_key(UtlDbHeader* db, int64_t k, int64_t* address, Entry* e) {
  *address = locate_key(db, k);
  return *address >= 0 && read_entry(db, *address, e);
}

// Bucket of a name under the database's hash kind; -1 when the header's kind or
// bucket count cannot be used.
int64_t hash_name(const UtlDbHeader* db, const uint8_t* b, size_t n) {
  if (n == 0 || db->bucket_count <= 0) return -1;
  uint32_t v;
  size_t half = n / 2;
  switch (db->hash_kind) {
    case 1: {
      size_t k = half ? 1 : 0;
      size_t j = half + 1 < n ? half + 1 : n - 1;
      v = uint32_t(b[k]) * uint32_t(b[half]) * uint32_t(b[j]);
      break;
    }
    case 2:
      v = uint32_t(b[0]) * uint32_t(b[half]) * uint32_t(b[n - 1]);
      break;
    case 3: {
      uint32_t x = 0;
      for (size_t i = 1; i < n; ++i) x ^= b[i];
      v = uint32_t(b[0]) * x;
      break;
    }
    default:
      return -1;
  }
  return v % uint32_t(db->bucket_count);
}

// The name of an entry into out (at most 255 bytes); its length, or -1.
int read_name(UtlDbHeader* db, uint32_t address, uint8_t out[256]) {
  uint8_t length;
  if (!heap_read(db, address, 1, &length)) return -1;
  if (length && !heap_read(db, int64_t(address) + 1, length, out)) return -1;
  return length;
}

// A read that prints nothing when the range runs outside the file; the caller
// then repeats it the ordinary way.
bool quiet_read(UtlDbHeader* db, int64_t address, int64_t length, void* buffer) {
  UtlDbCache* c = db->cache;
  int64_t end = address + length - 1;
  if (length <= 0 || address < 0 || end >= c->file_size) return false;
  return heap_access(db, address, length, buffer, false) == length;
}

// Walks a hash chain from key c for a key in use named name; -1 at the end of
// the chain, at a key outside the entries, or after key_count steps (a cycle).
int find_in_chain(UtlDbHeader* db, uint32_t c, const char* name) {
  size_t n = strlen(name);
  for (int64_t steps = 0, limit = chain_limit(db); !(c & kTopBit) && steps < limit; ++steps) {
    int64_t address;
    Entry e;
    if (int64_t(c) >= db->key_count || !read_key(db, c, &address, &e)) return -1;
    if (n < 512 && e.name != 0 && e.in_use(c)) {
      uint8_t length, whole[256];
      // Length byte and characters at once when both are there; else one at a
      // time, so that a failure is reported as the single reads report it.
      if (n <= 255 && quiet_read(db, e.name, int64_t(n) + 1, whole)) {
        if (whole[0] == n && memcmp(whole + 1, name, n) == 0) return int(c);
      } else if (!heap_read(db, e.name, 1, &length)) {
        fprintf(stderr, "SecondaryEqual: Failed to read address %d for key %s\n", int32_t(e.name), name);
      } else if (length == n) {
        uint8_t chars[256];
        if (!heap_read(db, int64_t(e.name) + 1, int64_t(n), chars))
          fprintf(stderr, "SecondaryEqual: Failed to read address %d for key %s\n", int32_t(e.name), name);
        else if (memcmp(chars, name, n) == 0)
          return int(c);
      }
    }
    c = e.chain;
  }
  return -1;
}

bool check_update(const UtlDbHeader* db, const char* routine) {
  if (db->cache->update) return true;
  fprintf(stderr, "%s: Database is open read-only\n", routine);
  return false;
}

// Adds a segment of key_increment free entries at the end of the segment list.
bool extend_key_list(UtlDbHeader* db) {
  int64_t increment = db->key_increment;
  if (increment <= 0 || int64_t(db->key_count) + increment > 0x7FFFFFFF ||
      kEntrySize * increment + 8 > kMaxFile)
    return false;
  int64_t bytes = kEntrySize * increment + 8;
  int32_t segment = disk_alloc(db, bytes);
  if (!segment) return false;
  uint8_t buffer[8 + kEntrySize * 256];
  put32(buffer, 0);
  put32(buffer + 4, uint32_t(increment));
  if (!heap_write(db, segment, 8, buffer)) return false;
  for (int64_t i = 0; i < increment;) {
    int64_t batch = std::min<int64_t>(256, increment - i);
    for (int64_t j = 0; j < batch; ++j) {
      uint8_t* p = buffer + kEntrySize * j;
      put32(p, uint32_t(db->key_count + i + j + 1) | kTopBit);
      put32(p + 4, 0);
      put32(p + 8, kTopBit);
      put32(p + 12, 0);
    }
    if (!heap_write(db, int64_t(segment) + 8 + kEntrySize * i, kEntrySize * batch, buffer)) return false;
    i += batch;
  }
  if (!write_word(db, db->last_segment, uint32_t(segment))) return false;
  db->key_count += int32_t(increment);
  db->free_key_count += int32_t(increment);
  db->last_segment = segment;
  db->cache->segments_valid = false;
  return true;
}

int allocate_key(UtlDbHeader* db) {
  if (db->free_key_count <= 0 && (!extend_key_list(db) || db->free_key_count <= 0)) {
    fprintf(stderr, "ExtendPrimaryKeyList: Failed to extend Primary Key List\n");
    fprintf(stderr, "AllocateKey: Failed to Extend FreeKeyList.\n");
    return -1;
  }
  int64_t k = db->free_key_head, address;
  Entry e;
  // The head must be a free entry; anything else is a broken stack.
  if (k < 0 || k >= db->key_count || !read_key(db, k, &address, &e) || !e.is_free()) {
    fprintf(stderr, "AllocateKey: Failed to Allocate from FreeKeyList.\n");
    return -1;
  }
  db->free_key_head = int32_t(e.state & ~kTopBit);
  --db->free_key_count;
  e.state = uint32_t(k);
  e.chain = kTopBit;
  if (!write_entry(db, address, e)) {
    fprintf(stderr, "AllocateKey: Failed to Allocate from FreeKeyList.\n");
    return -1;
  }
  return int(k);
}

}  // namespace

// ---------------------------------------------------------------- name index
//
// Names to keys in memory, so that finding a name, the next key of that name
// and the unlinking of a deleted key's name cost the same at any bucket count.
// It mirrors the hash chains of the file: for every key of a chain, the key
// before it in its chain, and for every name, its keys in chain order. It is
// built from the chains on first use and kept current by every name change
// through the handle; a file whose chains are not sound (a loop, a free key or
// a key in the wrong bucket on a chain, an unreadable name) is searched by
// walking the chains instead, which gives what the walk gives.

namespace vx::db {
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
}  // namespace vx::db

namespace {

using vx::db::NameIndex;
constexpr uint32_t kNoName = 0xFFFFFFFFu;
constexpr int32_t kEmptySlot = -1, kGoneSlot = -2;
enum : uint8_t { kIndexNone = 0, kIndexReady = 1, kIndexUnusable = 2 };
bool name_index_on = true;

uint32_t name_hash(const uint8_t* b, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 16777619u;
  return h;
}

template <class T>
bool grow_array(T** array, int64_t count) {
  auto* grown = static_cast<T*>(UTL_DMEM_REALLOC(*array, unsigned(count * int64_t(sizeof(T))), kSource, __LINE__));
  if (!grown) {
    UTL_ERROR_ADD_TRACE("UTL_DB_FIND");
    return false;
  }
  *array = grown;
  return true;
}

void free_index(NameIndex* x) {
  if (!x) return;
  UTL_DMEM_FREE(x->same_next, kSource, __LINE__);
  UTL_DMEM_FREE(x->same_prev, kSource, __LINE__);
  UTL_DMEM_FREE(x->chain_prev, kSource, __LINE__);
  UTL_DMEM_FREE(x->hash, kSource, __LINE__);
  UTL_DMEM_FREE(x->name_at, kSource, __LINE__);
  UTL_DMEM_FREE(x->pool, kSource, __LINE__);
  UTL_DMEM_FREE(x->slots, kSource, __LINE__);
  UTL_DMEM_FREE(x, kSource, __LINE__);
}

bool index_reserve(NameIndex* x, int64_t keys) {
  if (keys <= x->capacity) return true;
  int64_t want = std::max<int64_t>(keys, x->capacity * 2);
  if (!grow_array(&x->same_next, want) || !grow_array(&x->same_prev, want) || !grow_array(&x->chain_prev, want) ||
      !grow_array(&x->hash, want) || !grow_array(&x->name_at, want))
    return false;
  for (int64_t k = x->capacity; k < want; ++k) {
    x->same_next[k] = x->same_prev[k] = -1;
    x->chain_prev[k] = -2;
    x->name_at[k] = kNoName;
    x->hash[k] = 0;
  }
  x->capacity = want;
  return true;
}

bool same_name(const NameIndex* x, int32_t k, const uint8_t* name, size_t n) {
  const uint8_t* p = x->pool + x->name_at[k];
  return p[0] == n && memcmp(p + 1, name, n) == 0;
}

// The slot holding the first key of name, or -1; *free gets the first slot
// where it could go.
// A name read without messages; its length, or -1.
int read_name_quietly(UtlDbHeader* db, uint32_t address, uint8_t out[256]) {
  uint8_t length;
  if (!quiet_read(db, address, 1, &length)) return -1;
  if (length && !quiet_read(db, int64_t(address) + 1, length, out)) return -1;
  return length;
}

int64_t find_slot(const NameIndex* x, const uint8_t* name, size_t n, uint32_t h, int64_t* free) {
  int64_t mask = x->slot_count - 1;
  *free = -1;
  for (int64_t i = h & mask;; i = (i + 1) & mask) {
    int32_t k = x->slots[i];
    if (k == kEmptySlot) {
      if (*free < 0) *free = i;
      return -1;
    }
    if (k == kGoneSlot) {
      if (*free < 0) *free = i;
    } else if (x->hash[k] == h && same_name(x, k, name, n)) {
      return i;
    }
  }
}

bool rehash(NameIndex* x, int64_t count) {
  auto* slots = static_cast<int32_t*>(UTL_DMEM_ALLOC(unsigned(count * int64_t(sizeof(int32_t))), kSource, __LINE__));
  if (!slots) {
    UTL_ERROR_ADD_TRACE("UTL_DB_FIND");
    return false;
  }
  for (int64_t i = 0; i < count; ++i) slots[i] = kEmptySlot;
  int64_t filled = 0;
  for (int64_t i = 0; i < x->slot_count; ++i) {
    int32_t k = x->slots[i];
    if (k < 0) continue;
    int64_t j = x->hash[k] & (count - 1);
    while (slots[j] != kEmptySlot) j = (j + 1) & (count - 1);
    slots[j] = k;
    ++filled;
  }
  UTL_DMEM_FREE(x->slots, kSource, __LINE__);
  x->slots = slots;
  x->slot_count = count;
  x->slot_filled = filled;
  return true;
}

// Keeps the live names only, once half the pool is dead.
bool compact_pool(NameIndex* x) {
  auto* pool = static_cast<uint8_t*>(UTL_DMEM_ALLOC(unsigned(std::max<int64_t>(x->pool_used - x->pool_dead, 1)),
                                                   kSource, __LINE__));
  if (!pool) {
    UTL_ERROR_ADD_TRACE("UTL_DB_FIND");
    return false;
  }
  int64_t used = 0;
  for (int64_t k = 0; k < x->capacity; ++k) {
    if (x->name_at[k] == kNoName) continue;
    const uint8_t* p = x->pool + x->name_at[k];
    memcpy(pool + used, p, size_t(p[0]) + 1);
    x->name_at[k] = uint32_t(used);
    used += p[0] + 1;
  }
  UTL_DMEM_FREE(x->pool, kSource, __LINE__);
  x->pool = pool;
  x->pool_size = std::max<int64_t>(x->pool_used - x->pool_dead, 1);
  x->pool_used = used;
  x->pool_dead = 0;
  return true;
}

// Keeps the name of key k (1..255 bytes).
bool index_store_name(NameIndex* x, int32_t k, const uint8_t* name, size_t n) {
  if (!index_reserve(x, int64_t(k) + 1)) return false;
  if (x->pool_dead > 4096 && x->pool_dead * 2 > x->pool_used && !compact_pool(x)) return false;
  if (x->pool_used + int64_t(n) + 1 > x->pool_size) {
    int64_t want = std::max<int64_t>(x->pool_size * 2, 4096);
    if (want > 0xFFFFFFF0 || !grow_array(&x->pool, want)) return false;
    x->pool_size = want;
  }
  x->name_at[k] = uint32_t(x->pool_used);
  x->pool[x->pool_used] = uint8_t(n);
  memcpy(x->pool + x->pool_used + 1, name, n);
  x->pool_used += int64_t(n) + 1;
  x->hash[k] = name_hash(name, n);
  return true;
}

// Puts key k, whose name is stored, first among the keys of its name.
bool index_link_front(NameIndex* x, int32_t k) {
  if ((x->slot_filled + 1) * 5 > x->slot_count * 3 && !rehash(x, std::max<int64_t>(x->slot_count * 2, 64)))
    return false;
  const uint8_t* p = x->pool + x->name_at[k];
  int64_t free;
  int64_t s = find_slot(x, p + 1, p[0], x->hash[k], &free);
  x->same_prev[k] = -1;
  if (s >= 0) {
    int32_t old = x->slots[s];
    x->same_next[k] = old;
    x->same_prev[old] = k;
    x->slots[s] = k;
  } else {
    x->same_next[k] = -1;
    if (x->slots[free] == kEmptySlot) ++x->slot_filled;
    x->slots[free] = k;
  }
  return true;
}

// Takes key k out of the keys of its name.
void index_remove(NameIndex* x, int32_t k) {
  if (k < 0 || k >= x->capacity || x->name_at[k] == kNoName) return;
  int32_t prev = x->same_prev[k], next = x->same_next[k];
  if (prev >= 0) {
    x->same_next[prev] = next;
  } else {
    const uint8_t* p = x->pool + x->name_at[k];
    int64_t free;
    int64_t s = find_slot(x, p + 1, p[0], x->hash[k], &free);
    if (s >= 0) x->slots[s] = next >= 0 ? next : kGoneSlot;
  }
  if (next >= 0) x->same_prev[next] = prev;
  x->pool_dead += x->pool[x->name_at[k]] + 1;
  x->name_at[k] = kNoName;
  x->same_next[k] = x->same_prev[k] = -1;
}

void free_name_index(UtlDbCache* c) {
  free_index(c->names);
  c->names = nullptr;
}

// Forgets the index after a name change it could not follow: the next find
// builds it again from the file (or finds the chains unsound).
void drop_name_index(UtlDbCache* c) {
  free_name_index(c);
  c->names_state = kIndexNone;
}

// The index, built from the chains when needed; null when the chains must be
// walked instead.
NameIndex* name_index(UtlDbHeader* db) {
  UtlDbCache* c = db->cache;
  if (!name_index_on || c->names_state == kIndexUnusable) return nullptr;
  if (c->names_state == kIndexReady) return c->names;
  c->names_state = kIndexUnusable;
  if (db->bucket_count <= 0 || db->hash_kind < 1 || db->hash_kind > 3 || db->key_count < 0) return nullptr;
  auto* x = static_cast<NameIndex*>(UTL_DMEM_CALLOC(1, sizeof(NameIndex), kSource, __LINE__));
  if (!x) {
    UTL_ERROR_ADD_TRACE("UTL_DB_FIND");
    return nullptr;
  }
  int64_t limit = chain_limit(db);
  auto* chain = static_cast<int32_t*>(UTL_DMEM_ALLOC(unsigned(std::max<int64_t>(limit, 1) * 4), kSource, __LINE__));
  // no more keys than the segments hold
  bool ok = chain && index_reserve(x, std::max<int64_t>(limit - 1, 1)) && rehash(x, 64);
  if (!chain) UTL_ERROR_ADD_TRACE("UTL_DB_FIND");
  for (int64_t h = 0; ok && h < db->bucket_count; ++h) {
    uint8_t word[4];
    if (!quiet_read(db, int64_t(db->hash_table) + 4 * h, 4, word)) {
      ok = false;
      break;
    }
    uint32_t k = get32(word);
    int64_t n = 0;
    for (; ok && !(k & kTopBit); ++n) {
      int64_t address;
      Entry e;
      uint8_t chars[256];
      int length;
      // a chain that runs out of the keys, loops, or holds a key that is free,
      // unnamed or named for another bucket is not sound
      if (n >= limit || int64_t(k) >= db->key_count || int64_t(k) >= x->capacity || x->chain_prev[k] != -2 ||
          !read_key(db, k, &address, &e) ||
          !e.in_use(k) || e.name == 0 || (length = read_name_quietly(db, e.name, chars)) <= 0 ||
          hash_name(db, chars, size_t(length)) != h) {
        ok = false;
        break;
      }
      x->chain_prev[k] = n == 0 ? -1 : chain[n - 1];
      chain[n] = int32_t(k);
      ok = index_store_name(x, int32_t(k), chars, size_t(length));
      k = e.chain;
    }
    for (int64_t i = n; ok && i-- > 0;) ok = index_link_front(x, chain[i]);
  }
  UTL_DMEM_FREE(chain, kSource, __LINE__);
  if (!ok) {
    free_index(x);
    return nullptr;
  }
  c->names = x;
  c->names_state = kIndexReady;
  return x;
}

}  // namespace

// ---------------------------------------------------------------- lifecycle

namespace {

// FILE-journal, from the allocator; null when it cannot be allocated.
char* journal_name(const char* path) {
  size_t n = strlen(path), m = strlen(vx::db::kJournalSuffix);
  auto* name = static_cast<char*>(UTL_DMEM_ALLOC(unsigned(n + m + 1), kSource, __LINE__));
  if (!name) {
    UTL_ERROR_ADD_TRACE("UTL_DB_OPEN");
    return nullptr;
  }
  memcpy(name, path, n);
  memcpy(name + n, vx::db::kJournalSuffix, m + 1);
  return name;
}

// Reads the complete segments of a journal; calls apply(segment, payload) for
// each (when apply is given) and returns how many there are, -1 when the journal
// cannot be read and -2 when apply fails. The old length of the file comes back
// in *old_length.
template <class Apply>
int64_t read_journal(const char* journal, int64_t* old_length, Apply apply) {
  int fd = vxdbio::open_read(journal);
  if (fd < 0) return vxdbio::exists(journal) == 0 ? 0 : -1;
  int64_t size = vxdbio::size(fd), at = 0, segments = 0;
  uint8_t* buffer = nullptr;
  int64_t result = 0;
  while (size >= 0 && at + kSegmentHeader <= size) {
    uint8_t head[kSegmentHeader];
    if (!vxdbio::read_at(fd, at, head, kSegmentHeader) || memcmp(head, kJournalMagic, 8) != 0) break;
    int64_t payload = get32(head + 20);
    if (at + kSegmentHeader + payload > size || payload > kMaxFile) break;
    UTL_DMEM_FREE(buffer, kSource, __LINE__);
    buffer = static_cast<uint8_t*>(UTL_DMEM_ALLOC(unsigned(kSegmentHeader + payload), kSource, __LINE__));
    if (!buffer) {
      UTL_ERROR_ADD_TRACE("UTL_DB_OPEN");
      result = -1;
      break;
    }
    memcpy(buffer, head, kSegmentHeader);
    if (!vxdbio::read_at(fd, at + kSegmentHeader, buffer + kSegmentHeader, payload) ||
        segment_checksum(buffer, payload) != get64(head + 24))
      break;
    // the records must fill the payload exactly
    int64_t records = get32(head + 16), used = 0;
    bool sound = true;
    for (int64_t r = 0; r < records && used + 8 <= payload; ++r) {
      const uint8_t* record = buffer + kSegmentHeader + used;
      sound = sound && int64_t(get32(record)) + get32(record + 4) <= kMaxFile;
      used += 8 + get32(record + 4);
    }
    if (used != payload || !sound) break;
    if (segments == 0) *old_length = int64_t(get64(head + 8));
    if (!apply(buffer, payload)) {
      result = -2;
      break;
    }
    ++segments;
    at += kSegmentHeader + payload;
  }
  UTL_DMEM_FREE(buffer, kSource, __LINE__);
  vxdbio::close_fd(fd);
  return result < 0 ? result : segments;
}

// With the update lock held on fd: rolls a hot journal back into the file and
// removes it; an incomplete journal (the file was not yet touched) is removed.
// False when the file could not be restored (the journal then stays).
bool recover(int fd, const char* journal) {
  if (vxdbio::exists(journal) == 0) return true;
  int64_t old_length = -1;
  int64_t segments = read_journal(journal, &old_length, [fd](const uint8_t* segment, int64_t payload) {
    for (int64_t used = 0; used < payload;) {
      const uint8_t* r = segment + kSegmentHeader + used;
      int64_t offset = get32(r), length = get32(r + 4);
      if (!vxdbio::write_at(fd, offset, r + 8, length)) return false;
      used += 8 + length;
    }
    return true;
  });
  bool ok;
  if (segments > 0)
    ok = old_length >= 0 && old_length <= kMaxFile && vxdbio::truncate_to(fd, old_length) &&
         (!sync_on || vxdbio::sync(fd));
  else
    ok = segments == 0;
  ok = ok && vxdbio::remove_file(journal) && (!sync_on || vxdbio::sync_directory_of(journal));
  if (!ok) fprintf(stderr, "UTL_DB_OPEN: Failed to roll back journal %s\n", journal);
  return ok;
}

}  // namespace

void vxdb::set_buffered_chunks(bool buffered) { buffered_chunks = buffered; }
void vx::db::set_buffered_chunks(bool buffered) { buffered_chunks = buffered; }
void vx::db::set_journal(bool on) { journal_on = on; }
void vx::db::set_name_index(bool on) { name_index_on = on; }
void vx::db::set_sync(bool on) { sync_on = on; }

int vx::db::update_lock_held(const char* path) {
  int fd = path ? vxdbio::open_read(path) : -1;
  if (fd < 0) return -1;
  int held = vxdbio::lock_held(fd);
  vxdbio::close_fd(fd);
  return held;
}

int vx::db::hot_journal(const char* path) {
  if (!path) return -1;
  char* journal = journal_name(path);
  if (!journal) return -1;
  int64_t old_length = -1;
  int64_t segments = read_journal(journal, &old_length, [](const uint8_t*, int64_t) { return true; });
  UTL_DMEM_FREE(journal, kSource, __LINE__);
  return segments < 0 ? -1 : segments > 0 ? 1 : 0;
}

int UTL_DB_XCREATE(const char* path, int keys, int increment, int buckets, int hash_kind, int unit,
                   int small_limit, int chunk, int extend_min, const char* title) {
  if (!path || !*path) return 0;
  if (unit && small_limit && unit > small_limit) return 0;
  if (hash_kind > 3) return 0;
  if (keys < 0 || increment < 0 || buckets < 0 || hash_kind < 0 || unit < 0 || small_limit < 0 || chunk < 0 ||
      extend_min < 0)
    return 0;
  if (vxdbio::exists(path) != 0) return 0;
  int64_t k = keys ? keys : kDefaultKeys;
  int64_t u = unit ? unit : kDefaultUnit;
  int64_t limit = small_limit ? small_limit : kDefaultSmallLimit;
  limit = (limit + u - 1) / u * u;
  int64_t m = buckets ? buckets : kDefaultBuckets;
  int64_t table = 4 * (limit / u + 1);
  int64_t segment_size = kEntrySize * k + 8, hash_size = 4 * m;
  int64_t segment_block = kHeaderSize + table;
  int64_t hash_block = segment_block + kBlockHeader + segment_size;
  if (limit > 0x7FFFFFFF || hash_block + kBlockHeader + hash_size > kMaxFile) return 0;

  UtlDbHeader h;
  memset(&h, 0, sizeof h);
  memcpy(h.magic, kClosedMagic, 4);
  const char* t = title ? title : kDefaultTitle;
  memcpy(h.title, t, std::min<size_t>(strlen(t), sizeof h.title));
  h.alloc_unit = int32_t(u);
  h.small_limit = int32_t(limit);
  h.hash_kind = hash_kind ? hash_kind : kDefaultKind;
  h.small_table = kHeaderSize;
  h.free_list = 0;
  h.chunk_size = chunk ? chunk : kDefaultChunk;
  h.extend_min = extend_min ? extend_min : kDefaultExtend;
  h.key_count = h.free_key_count = int32_t(k);
  h.key_increment = increment ? increment : kDefaultIncrement;
  h.bucket_count = int32_t(m);
  h.free_key_head = 0;

  int fd = vxdbio::create_new(path, 0664);
  if (fd < 0) return 0;
  // Held while the file is built, so that no one opens it half made. A journal
  // left beside the path belonged to a database that is gone.
  vxdbio::try_lock(fd);
  char journal[4096];
  if (snprintf(journal, sizeof journal, "%s%s", path, vx::db::kJournalSuffix) < int(sizeof journal))
    vxdbio::remove_file(journal);
  uint8_t bytes[8192];
  uint8_t head[kHeaderSize];
  int64_t at = 0;
  auto put = [&](const void* p, int64_t n) {
    bool ok = vxdbio::write_at(fd, at, p, n);
    at += n;
    return ok;
  };
  header_to_bytes(&h, head);
  bool ok = put(head, kHeaderSize);
  memset(bytes, 0, sizeof bytes);
  for (int64_t left = table; ok && left > 0; left -= int64_t(sizeof bytes))
    ok = put(bytes, std::min<int64_t>(left, sizeof bytes));
  // The key segment: every entry free, each pointing at the next key number.
  if (ok) {
    memset(bytes, 0, 19);
    put32(bytes, uint32_t(segment_size));
    put32(bytes + kBlockHeader + 4, uint32_t(k));
    ok = put(bytes, kBlockHeader + 8);
  }
  for (int64_t i = 0; ok && i < k;) {
    int64_t batch = std::min<int64_t>(int64_t(sizeof bytes) / kEntrySize, k - i);
    for (int64_t j = 0; j < batch; ++j) {
      uint8_t* p = bytes + kEntrySize * j;
      put32(p, uint32_t(i + j + 1) | kTopBit);
      put32(p + 4, 0);
      put32(p + 8, kTopBit);
      put32(p + 12, 0);
    }
    ok = put(bytes, kEntrySize * batch);
    i += batch;
  }
  // The hash table: every bucket empty.
  if (ok) {
    memset(bytes, 0, kBlockHeader);
    put32(bytes, uint32_t(hash_size));
    ok = put(bytes, kBlockHeader);
  }
  for (int64_t i = 0; ok && i < m;) {
    int64_t batch = std::min<int64_t>(int64_t(sizeof bytes) / 4, m - i);
    for (int64_t j = 0; j < batch; ++j) put32(bytes + 4 * j, kTopBit);
    ok = put(bytes, 4 * batch);
    i += batch;
  }
  if (ok) {
    h.first_segment = h.last_segment = int32_t(segment_block + kBlockHeader);
    h.hash_table = int32_t(hash_block + kBlockHeader);
    header_to_bytes(&h, head);
    ok = vxdbio::write_at(fd, 0, head, kHeaderSize);
  }
  vxdbio::close_fd(fd);
  return ok ? 1 : 0;
}

int UTL_DB_CREATE(const char* path, int keys, int unit, int small_limit) {
  return UTL_DB_XCREATE(path, keys, 0, 0, 0, unit, small_limit, 0, 0, nullptr);
}

UtlDbHeader* UTL_DB_OPEN(const char* path, const char* mode, int chunk) {
  if (!path || !mode) return nullptr;
  char letter = char(tolower(static_cast<unsigned char>(mode[0])));
  if (letter == 'c' || letter == 'w') {
    int present = vxdbio::exists(path);
    if (present == 1 && !vxdbio::read_write_access(path)) return nullptr;
    if (present < 0 || (present == 0 && !UTL_DB_XCREATE(path, 0, 0, 0, 0, 0, 0, 0, 0, nullptr) &&
                        vxdbio::exists(path) != 1))
      return nullptr;
    letter = 'u';
  }
  if (letter != 'r' && letter != 'u') return nullptr;
  if (chunk < 0) return nullptr;
  int fd = letter == 'r' ? vxdbio::open_read(path) : vxdbio::open_update(path);
  if (fd < 0) return nullptr;
  char* journal = journal_name(path);
  // One writer at a time: the update lock is taken before the header is looked
  // at. A hot journal left by a writer that died is rolled back first; a reader
  // does that with a descriptor of its own, under the lock, when it may write.
  bool ok = journal && (letter == 'r' || vxdbio::try_lock(fd));
  if (ok && letter == 'u') {
    ok = recover(fd, journal);
  } else if (ok && vxdbio::exists(journal) != 0) {
    int rw = vxdbio::lock_held(fd) == 0 ? vxdbio::open_update(path) : -1;
    if (rw >= 0) {
      ok = vxdbio::try_lock(rw) && recover(rw, journal);
    } else {
      // a reader that may not write the file can still read it when the
      // journal left beside it never came to be acted on
      int64_t old_length;
      ok = vxdbio::lock_held(fd) == 0 &&
           read_journal(journal, &old_length, [](const uint8_t*, int64_t) { return true; }) == 0;
    }
    vxdbio::close_fd(rw);
  }
  auto* db = ok ? static_cast<UtlDbHeader*>(UTL_DMEM_CALLOC(1, sizeof(UtlDbHeader), kSource, __LINE__)) : nullptr;
  if (!db) {
    if (ok) UTL_ERROR_ADD_TRACE("UTL_DB_OPEN");
    UTL_DMEM_FREE(journal, kSource, __LINE__);
    vxdbio::close_fd(fd);
    return nullptr;
  }
  uint8_t head[kHeaderSize];
  int64_t size = vxdbio::size(fd);
  // A header that cannot be read, a file that is not closed, or one whose chunk
  // size or length the cache cannot work with is not opened (and not locked).
  ok = vxdbio::read_at(fd, 0, head, kHeaderSize) && memcmp(head, kClosedMagic, 4) == 0 && size >= kHeaderSize &&
       size <= kMaxFile;
  if (ok) {
    memcpy(db, head, kHeaderFields);
    db->cache = nullptr;
    ok = (chunk ? chunk : db->chunk_size) > 0;
  }
  if (ok && letter == 'u') {
    memcpy(db->magic, kLockMagic, 4);
    header_to_bytes(db, head);
    ok = vxdbio::write_at(fd, 0, head, kHeaderSize);
  }
  if (!ok) {
    UTL_DMEM_FREE(db, kSource, __LINE__);
    UTL_DMEM_FREE(journal, kSource, __LINE__);
    vxdbio::close_fd(fd);
    return nullptr;
  }
  if (chunk) db->chunk_size = chunk;

  int64_t count = (size + db->chunk_size - 1) / db->chunk_size;
  auto* c = static_cast<UtlDbCache*>(UTL_DMEM_CALLOC(1, sizeof(UtlDbCache), kSource, __LINE__));
  if (c) {
    c->fd = fd;
    c->journal_fd = -1;
    c->update = letter == 'u';
    c->chunk_size = db->chunk_size;
    c->shift = -1;
    for (int b = 0; b < 31; ++b)
      if (db->chunk_size == int32_t(1) << b) c->shift = b;
    c->limit = kResidentLimit;
    set_file_size(c, size);
    c->disk_size = c->base_size = size;
    c->journal_path = journal;
    journal = nullptr;
    c->map_length = kMaxFile + 1;
    c->map = buffered_chunks ? nullptr : vxdbio::map_shared(fd, c->map_length);
    if (!reserve_chunks(c, count)) {
      vxdbio::unmap(c->map, c->map_length);
      journal = c->journal_path;
      UTL_DMEM_FREE(c->chunks, kSource, __LINE__);
      UTL_DMEM_FREE(c->scratch, kSource, __LINE__);
      UTL_DMEM_FREE(c->order, kSource, __LINE__);
      UTL_DMEM_FREE(c, kSource, __LINE__);
      c = nullptr;
    }
  }
  if (!c) {
    fprintf(stderr, "CreateHeap: Failed to Allocate Heap of %d chunks\n", int(count));
    UTL_ERROR_ADD_TRACE("UTL_DB_OPEN");
    UTL_DMEM_FREE(journal, kSource, __LINE__);
    UTL_DMEM_FREE(db, kSource, __LINE__);
    vxdbio::close_fd(fd);
    return nullptr;
  }
  db->cache = c;
  return db;
}

int UTL_DB_FLUSH(UtlDbHeader* db) {
  if (!db || !db->cache || !db->cache->update || memcmp(db->magic, kLockMagic, 4) != 0) return 1;
  uint8_t head[kHeaderSize];
  header_to_bytes(db, head);
  bool ok = heap_write(db, 0, kHeaderSize, head) && flush_heap(db, true);
  if (ok) trim_cache(db);
  return ok ? 1 : 0;
}

int UTL_DB_CLOSE(UtlDbHeader* db) {
  if (!db) return 1;
  UtlDbCache* c = db->cache;
  bool ok = true;
  if (c && c->update) {
    memcpy(db->magic, kClosedMagic, 4);
    uint8_t head[kHeaderSize];
    header_to_bytes(db, head);
    ok = heap_write(db, 0, kHeaderSize, head) && flush_heap(db, true);
  }
  if (c) {
    while (c->resident > 0) release_resident(c, c->resident - 1);
    vxdbio::unmap(c->map, c->map_length);
    vxdbio::close_fd(c->journal_fd);
    vxdbio::close_fd(c->fd);  // ends the update lock
    free_name_index(c);
    UTL_DMEM_FREE(c->journal_path, kSource, __LINE__);
    UTL_DMEM_FREE(c->chunks, kSource, __LINE__);
    UTL_DMEM_FREE(c->scratch, kSource, __LINE__);
    UTL_DMEM_FREE(c->order, kSource, __LINE__);
    UTL_DMEM_FREE(c->segments, kSource, __LINE__);
    UTL_DMEM_FREE(c, kSource, __LINE__);
  }
  UTL_DMEM_FREE(db, kSource, __LINE__);
  return ok ? 1 : 0;
}

int UTL_DB_UNLOCK(const char* path) {
  if (!path) return 0;
  int fd = vxdbio::open_update(path);
  if (fd < 0) return 0;
  // Only a lock whose owner is gone is broken.
  if (!vxdbio::try_lock(fd)) {
    fprintf(stderr, "UTL_DB_UNLOCK: Database %s is in use by a running process\n", path);
    vxdbio::close_fd(fd);
    return 0;
  }
  uint8_t head[kHeaderSize];
  int result = 0;
  char* journal = journal_name(path);
  if (journal && recover(fd, journal) && vxdbio::read_at(fd, 0, head, kHeaderSize)) {
    if (memcmp(head, kClosedMagic, 4) == 0) {
      result = 1;
    } else if (memcmp(head, kLockMagic, 4) == 0) {
      memcpy(head, kClosedMagic, 4);
      result = vxdbio::write_at(fd, 0, head, kHeaderSize) && (!sync_on || vxdbio::sync(fd)) ? 1 : 0;
    }
  }
  UTL_DMEM_FREE(journal, kSource, __LINE__);
  vxdbio::close_fd(fd);
  return result;
}

int UTL_DB_FILE(UtlDbHeader* db) { return db && db->cache ? db->cache->fd : -1; }

// ---------------------------------------------------------------- keys and records

namespace {
// Trims the cache when an operation returns.
struct OperationEnd {
  UtlDbHeader* db;
  ~OperationEnd() {
    if (db && db->cache) trim_cache(db);
  }
};
}  // namespace

int UTL_DB_GENKEY(UtlDbHeader* db, const char* name) {
  OperationEnd end{db};
  if (!db || !db->cache || !check_update(db, "UTL_DB_GENKEY")) return -1;
  size_t n = name ? strlen(name) : 0;
  if (n > 255) {
    fprintf(stderr, "UTL_DB_GENKEY: Secondary key name longer than 255 characters\n");
    return -1;
  }
  int k = allocate_key(db);
  if (k < 0 || n == 0) return k;
  int32_t block = disk_alloc(db, int64_t(n) + 1);
  if (!block) return -1;
  uint8_t bytes[256];
  bytes[0] = uint8_t(n);
  memcpy(bytes + 1, name, n);
  int64_t h = hash_name(db, reinterpret_cast<const uint8_t*>(name), n);
  int64_t word = int64_t(db->hash_table) + 4 * std::max<int64_t>(h, 0);
  uint32_t first;
  if (!heap_write(db, block, int64_t(n) + 1, bytes) || h < 0 || !read_word(db, word, &first)) {
    fprintf(stderr, "AddSecondaryKey: Failed to Read head of secondary key list at address %d (key %d)\n",
            int(word), int(h));
    return -1;
  }
  int64_t address;
  Entry e;
  if (!read_key(db, k, &address, &e)) return -1;
  e.name = uint32_t(block);
  if (!(first & kTopBit)) e.chain = first;
  UtlDbCache* c = db->cache;
  if (!write_word(db, word, uint32_t(k)) || !write_entry(db, address, e)) {
    drop_name_index(c);
    return -1;
  }
  if (c->names_state == kIndexReady) {
    NameIndex* x = c->names;
    bool ok = index_reserve(x, int64_t(k) + 1) &&
              index_store_name(x, k, bytes + 1, n) && index_link_front(x, k);
    if (ok && !(first & kTopBit)) {
      ok = int64_t(first) < x->capacity;
      if (ok) x->chain_prev[first] = k;
    }
    if (ok)
      x->chain_prev[k] = -1;
    else
      drop_name_index(c);
  }
  return k;
}

int UTL_DB_DELETE(UtlDbHeader* db, int key) {
  OperationEnd end{db};
  if (!db || !db->cache) return 0;
  int64_t address;
  Entry e;
  if (key < 0 || key >= db->key_count || !read_key(db, key, &address, &e) || !e.in_use(key)) {
    fprintf(stderr, "FreeKey: Attempt to free non-existent key %d\n", key);
    return 0;
  }
  if (!check_update(db, "UTL_DB_DELETE")) return 0;
  if (e.name != 0) {
    UtlDbCache* cache = db->cache;
    NameIndex* x = cache->names_state == kIndexReady ? cache->names : nullptr;
    bool unlinked = false;
    uint8_t chars[256];
    int n = read_name(db, e.name, chars);
    int64_t h = n > 0 ? hash_name(db, chars, size_t(n)) : -1;
    uint32_t first;
    if (n < 0) {
      fprintf(stderr, "ReadSecondaryKeyName: Failed to read address %d\n", int32_t(e.name));
    } else if (h >= 0 && read_word(db, int64_t(db->hash_table) + 4 * h, &first)) {
      int64_t at;
      Entry p;
      int32_t before = x && key < x->capacity ? x->chain_prev[key] : -2;
      if (first == uint32_t(key)) {
        unlinked = write_word(db, int64_t(db->hash_table) + 4 * h, (e.chain & kTopBit) ? kTopBit : e.chain);
        before = -1;
      } else if (before >= 0 && read_key(db, before, &at, &p) && p.chain == uint32_t(key)) {
        // the index knows the key before this one in its chain
        p.chain = e.chain;
        unlinked = write_entry(db, at, p);
      } else {
        x = nullptr;  // the walk finds what the index missed: it is rebuilt afterwards
        uint32_t c = first;
        for (int64_t steps = 0, limit = chain_limit(db); !(c & kTopBit) && steps < limit; ++steps) {
          int64_t at;
          Entry p;
          if (int64_t(c) >= db->key_count || !read_key(db, c, &at, &p)) break;
          if (p.chain == uint32_t(key)) {
            p.chain = e.chain;
            write_entry(db, at, p);
            break;
          }
          c = p.chain;
        }
      }
      if (x && unlinked) {
        if (!(e.chain & kTopBit) && int64_t(e.chain) < x->capacity) x->chain_prev[e.chain] = before;
        index_remove(x, key);
        x->chain_prev[key] = -2;
      }
    }
    if (cache->names_state == kIndexReady && !(x && unlinked)) drop_name_index(cache);
  }
  e.state = uint32_t(db->free_key_head & 0x7FFFFFFF) | kTopBit;
  db->free_key_head = key;
  ++db->free_key_count;
  if (e.name) disk_free(db, int32_t(e.name));
  if (e.record) disk_free(db, int32_t(e.record));
  e.name = e.record = 0;
  write_entry(db, address, e);
  return 1;
}

int UTL_DB_WRITE(UtlDbHeader* db, int key, int length, const void* data) {
  OperationEnd end{db};
  if (!db || !db->cache) return 0;
  int64_t address;
  Entry e;
  if (key < 0 || key >= db->key_count || !read_key(db, key, &address, &e) || !e.in_use(key)) {
    fprintf(stderr, "UTL_DB_WRITE: Cannot find key %d\n", key);
    return 0;
  }
  if (!check_update(db, "UTL_DB_WRITE")) return 0;
  if (length < 0 || (length > 0 && !data)) {
    fprintf(stderr, "UTL_DB_WRITE: Cannot write %d bytes for key %d\n", length, key);
    return 0;
  }
  if (length == 0) return 1;
  int32_t capacity = 0;
  if (e.record && !block_capacity(db, int32_t(e.record), &capacity)) return 0;
  if (capacity < length) {
    int32_t block = disk_alloc(db, length);
    if (!block) return 0;
    if (e.record != 0) disk_free(db, int32_t(e.record));
    e.record = uint32_t(block);
    if (!write_entry(db, address, e) || !block_capacity(db, block, &capacity)) return 0;
  }
  // The record replaces the old one whole: the rest of the block is cleared, so
  // no byte of an earlier record (or of the file's growth) reads back.
  if (!heap_write(db, e.record, length, data)) return 0;
  static const uint8_t zeros[4096] = {};
  for (int64_t at = length; at < capacity;) {
    int64_t n = std::min<int64_t>(capacity - at, sizeof zeros);
    if (!heap_write(db, int64_t(e.record) + at, n, zeros)) return 0;
    at += n;
  }
  return 1;
}

int UTL_DB_READ(UtlDbHeader* db, int key, int size, void* buffer, int* delivered) {
  OperationEnd end{db};
  if (delivered) *delivered = 0;
  if (!db || !db->cache) return 0;
  int64_t address;
  Entry e;
  if (key < 0 || key >= db->key_count || !read_key(db, key, &address, &e)) return 0;
  if (e.record == 0) return 1;
  int32_t capacity;
  if (!block_capacity(db, int32_t(e.record), &capacity)) return 0;
  // A block that does not lie inside the file cannot be the record.
  if (capacity < 0 || !range_inside(db, e.record, capacity, false)) {
    fprintf(stderr, "UTL_DB_READ: Failed to read %d bytes at %d\n", capacity, int32_t(e.record));
    return 0;
  }
  int64_t n = std::min<int64_t>(buffer ? std::max(size, 0) : 0, capacity);
  if (n <= 0) return 1;
  if (!heap_read(db, e.record, n, buffer)) {
    fprintf(stderr, "UTL_DB_READ: Failed to read %d bytes at %d\n", int(n), int32_t(e.record));
    return 0;
  }
  if (delivered) *delivered = int(n);
  return 1;
}

int UTL_DB_INFO(UtlDbHeader* db, int key, int size, char* name, int* capacity) {
  OperationEnd end{db};
  if (!db || !db->cache) return 0;
  int64_t address;
  Entry e;
  if (key < 0 || key >= db->key_count || !read_key(db, key, &address, &e) || !e.in_use(key)) return 0;
  if (capacity) *capacity = e.record ? disk_alloc_size(db, int32_t(e.record)) : 0;
  if (name && size > 0) {
    name[0] = 0;
    if (e.name) {
      uint8_t chars[256];
      int n = read_name(db, e.name, chars);
      if (n < 0) {
        fprintf(stderr, "ReadSecondaryKeyName: Failed to read address %d\n", int32_t(e.name));
      } else {
        int copy = std::min(n, size - 1);
        memcpy(name, chars, size_t(copy));
        name[copy] = 0;
      }
    }
  }
  return 1;
}

int UTL_DB_FIND(UtlDbHeader* db, int key, const char* name) {
  OperationEnd end{db};
  if (!db || !db->cache) return -1;
  if (key >= 0) {
    int64_t address;
    Entry e;
    if (key >= db->key_count || !read_key(db, key, &address, &e) || !e.in_use(key)) return -1;
    return key;
  }
  if (!name || !*name) return -1;
  if (NameIndex* x = name_index(db)) {
    size_t n = strlen(name);
    if (n > 255) return -1;
    auto* b = reinterpret_cast<const uint8_t*>(name);
    int64_t free;
    int64_t s = find_slot(x, b, n, name_hash(b, n), &free);
    return s >= 0 ? x->slots[s] : -1;
  }
  int64_t h = hash_name(db, reinterpret_cast<const uint8_t*>(name), strlen(name));
  if (h < 0) return -1;
  int64_t word = int64_t(db->hash_table) + 4 * h;
  uint32_t first;
  if (!read_word(db, word, &first)) {
    fprintf(stderr, "FindSecondaryKey:Failed to Read key at address %d\n", int(word));
    return -1;
  }
  return find_in_chain(db, first, name);
}

int UTL_DB_FIND_NEXT(UtlDbHeader* db, int key, const char* name) {
  OperationEnd end{db};
  if (!db || !db->cache || !name || !*name) return -1;
  int64_t address;
  Entry e;
  if (key < 0 || key >= db->key_count) return -1;
  // from a key of that name, the index knows the next one
  NameIndex* x = name_index(db);
  size_t n = strlen(name);
  if (x && key < x->capacity && x->name_at[key] != kNoName && n <= 255 &&
      same_name(x, key, reinterpret_cast<const uint8_t*>(name), n))
    return x->same_next[key];
  if (!read_key(db, key, &address, &e)) return -1;
  return find_in_chain(db, e.chain, name);
}
