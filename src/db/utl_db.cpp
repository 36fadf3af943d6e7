// utl_db - the disk-heap database: file format, chunk cache, in-file block
// allocator, lifecycle, and the keyed layer (keys, secondary names, records).
//
// The byte layout of the file is in db_format.h; the cache, the journal, the
// block allocator and the name index are in the files beside this one.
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

#include "db/db_store.hpp"
#include "db/utl_db_internal.h"
#include "internal/vx_assert.hpp"
#include "platform/db_io.h"
#include "utl_error.h"
#include "utl_mem.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the handle mirrors a little-endian header");
static_assert(offsetof(UtlDbHeader, title) == 12 && offsetof(UtlDbHeader, alloc_unit) == 92 &&
                  offsetof(UtlDbHeader, free_key_head) == 148 && offsetof(UtlDbHeader, cache) == 152,
              "handle fields sit where the file header has them");

namespace vx::db {

bool buffered_chunks = false;
int64_t spill_bytes = kDefaultSpillBytes;

namespace {

constexpr int kDefaultKeys = 512, kDefaultIncrement = 512, kDefaultBuckets = 512, kDefaultKind = 1,
              kDefaultUnit = 8, kDefaultSmallLimit = 1024, kDefaultChunk = 8192, kDefaultExtend = 4096;
constexpr const char kDefaultTitle[] = "Brak the Boundless";

// ---------------------------------------------------------------- key entries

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
  VX_ASSERT(cache_consistent(db));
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

}  // namespace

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
  return bucket_of(db->hash_kind, db->bucket_count, b, n);
}

namespace {

// The name of an entry into out (at most 255 bytes); its length, or -1.
int read_name(UtlDbHeader* db, uint32_t address, uint8_t out[256]) {
  uint8_t length;
  if (!heap_read(db, address, 1, &length)) return -1;
  if (length && !heap_read(db, int64_t(address) + 1, length, out)) return -1;
  return length;
}

}  // namespace

// A read that prints nothing when the range runs outside the file; the caller
// then repeats it the ordinary way.
bool quiet_read(UtlDbHeader* db, int64_t address, int64_t length, void* buffer) {
  UtlDbCache* c = db->cache;
  int64_t end = address + length - 1;
  if (length <= 0 || address < 0 || end >= c->file_size) return false;
  return heap_access(db, address, length, buffer, false) == length;
}

namespace {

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
        report_name_compare_failed(e.name, name);
      } else if (length == n) {
        uint8_t chars[256];
        if (!heap_read(db, int64_t(e.name) + 1, int64_t(n), chars))
          report_name_compare_failed(e.name, name);
        else if (memcmp(chars, name, n) == 0)
          return int(c);
      }
    }
    c = e.chain;
  }
  return -1;
}

void report_read_failed(int64_t length, uint32_t address) {
  report("UTL_DB_READ: Failed to read %d bytes at %d\n", int(length), int32_t(address));
}

bool check_update(const UtlDbHeader* db, const char* routine) {
  if (db->cache->update) return true;
  report("%s: Database is open read-only\n", routine);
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
    report("ExtendPrimaryKeyList: Failed to extend Primary Key List\n");
    report("AllocateKey: Failed to Extend FreeKeyList.\n");
    return -1;
  }
  int64_t k = db->free_key_head, address;
  Entry e;
  // The head must be a free entry; anything else is a broken stack.
  if (k < 0 || k >= db->key_count || !read_key(db, k, &address, &e) || !e.is_free()) {
    report("AllocateKey: Failed to Allocate from FreeKeyList.\n");
    return -1;
  }
  db->free_key_head = int32_t(e.state & ~kTopBit);
  --db->free_key_count;
  e.state = uint32_t(k);
  e.chain = kTopBit;
  if (!write_entry(db, address, e)) {
    report("AllocateKey: Failed to Allocate from FreeKeyList.\n");
    return -1;
  }
  return int(k);
}

}  // namespace
}  // namespace vx::db

using namespace vx::db;

void vx::db::set_buffered_chunks(bool buffered) { buffered_chunks = buffered; }
void vx::db::set_spill_bytes(int64_t bytes) { spill_bytes = bytes > 0 ? bytes : kDefaultSpillBytes; }

int vx::db::update_lock_held(const char* path) {
  int fd = path ? vx::db::io::open_read(path) : -1;
  if (fd < 0) return -1;
  int held = vx::db::io::lock_held(fd);
  vx::db::io::close_fd(fd);
  return held;
}

int UTL_DB_XCREATE(const char* path, int keys, int increment, int buckets, int hash_kind, int unit,
                   int small_limit, int chunk, int extend_min, const char* title) {
  if (!path || !*path) return 0;
  if (unit && small_limit && unit > small_limit) return 0;
  if (hash_kind > 3) return 0;
  if (keys < 0 || increment < 0 || buckets < 0 || hash_kind < 0 || unit < 0 || small_limit < 0 || chunk < 0 ||
      extend_min < 0)
    return 0;
  if (vx::db::io::exists(path) != 0) return 0;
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

  int fd = vx::db::io::create_new(path, 0664);
  if (fd < 0) return 0;
  // Held while the file is built, so that no one opens it half made. A journal
  // left beside the path belonged to a database that is gone.
  vx::db::io::try_lock(fd);
  char journal[4096];
  if (snprintf(journal, sizeof journal, "%s%s", path, vx::db::kJournalSuffix) < int(sizeof journal))
    vx::db::io::remove_file(journal);
  uint8_t bytes[8192];
  uint8_t head[kHeaderSize];
  int64_t at = 0;
  auto put = [&](const void* p, int64_t n) {
    bool ok = vx::db::io::write_at(fd, at, p, n);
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
    ok = vx::db::io::write_at(fd, 0, head, kHeaderSize);
  }
  vx::db::io::close_fd(fd);
  return ok ? 1 : 0;
}

int UTL_DB_CREATE(const char* path, int keys, int unit, int small_limit) {
  return UTL_DB_XCREATE(path, keys, 0, 0, 0, unit, small_limit, 0, 0, nullptr);
}

UtlDbHeader* UTL_DB_OPEN(const char* path, const char* mode, int chunk) {
  if (!path || !mode) return nullptr;
  char letter = char(tolower(static_cast<unsigned char>(mode[0])));
  if (letter == 'c' || letter == 'w') {
    int present = vx::db::io::exists(path);
    if (present == 1 && !vx::db::io::read_write_access(path)) return nullptr;
    if (present < 0 || (present == 0 && !UTL_DB_XCREATE(path, 0, 0, 0, 0, 0, 0, 0, 0, nullptr) &&
                        vx::db::io::exists(path) != 1))
      return nullptr;
    letter = 'u';
  }
  if (letter != 'r' && letter != 'u') return nullptr;
  if (chunk < 0) return nullptr;
  int fd = letter == 'r' ? vx::db::io::open_read(path) : vx::db::io::open_update(path);
  if (fd < 0) return nullptr;
  char* journal = journal_name(path);
  // One writer at a time: the update lock is taken before the header is looked
  // at. A hot journal left by a writer that died is rolled back first; a reader
  // does that with a descriptor of its own, under the lock, when it may write.
  bool ok = journal && (letter == 'r' || vx::db::io::try_lock(fd));
  if (ok && letter == 'u') {
    ok = recover(fd, journal);
  } else if (ok && vx::db::io::exists(journal) != 0) {
    int rw = vx::db::io::lock_held(fd) == 0 ? vx::db::io::open_update(path) : -1;
    if (rw >= 0) {
      ok = vx::db::io::try_lock(rw) && recover(rw, journal);
    } else {
      // a reader that may not write the file can still read it when the
      // journal left beside it never came to be acted on
      int64_t old_length;
      ok = vx::db::io::lock_held(fd) == 0 &&
           journal_segments(journal, &old_length) == 0;
    }
    vx::db::io::close_fd(rw);
  }
  auto* db = ok ? static_cast<UtlDbHeader*>(UTL_DMEM_CALLOC(1, sizeof(UtlDbHeader), kSource, __LINE__)) : nullptr;
  if (!db) {
    if (ok) UTL_ERROR_ADD_TRACE("UTL_DB_OPEN");
    UTL_DMEM_FREE(journal, kSource, __LINE__);
    vx::db::io::close_fd(fd);
    return nullptr;
  }
  uint8_t head[kHeaderSize];
  int64_t size = vx::db::io::size(fd);
  // A header that cannot be read, a file that is not closed, or one whose chunk
  // size or length the cache cannot work with is not opened (and not locked).
  ok = vx::db::io::read_at(fd, 0, head, kHeaderSize) && memcmp(head, kClosedMagic, 4) == 0 && size >= kHeaderSize &&
       size <= kMaxFile;
  if (ok) {
    memcpy(db, head, kHeaderFields);
    db->cache = nullptr;
    ok = (chunk ? chunk : db->chunk_size) > 0;
  }
  if (ok && letter == 'u') {
    memcpy(db->magic, kLockMagic, 4);
    header_to_bytes(db, head);
    ok = vx::db::io::write_at(fd, 0, head, kHeaderSize);
  }
  if (!ok) {
    UTL_DMEM_FREE(db, kSource, __LINE__);
    UTL_DMEM_FREE(journal, kSource, __LINE__);
    vx::db::io::close_fd(fd);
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
    c->spill_limit = std::max<int64_t>(1, spill_bytes / c->chunk_size);
    c->page_words = ((c->chunk_size + kPage - 1) / kPage + 63) / 64;
    set_file_size(c, size);
    c->disk_size = c->base_size = size;
    c->journal_path = journal;
    journal = nullptr;
    c->map_length = kMaxFile + 1;
    c->map = buffered_chunks ? nullptr : vx::db::io::map_shared(fd, c->map_length);
    if (!reserve_chunks(c, count)) {
      vx::db::io::unmap(c->map, c->map_length);
      journal = c->journal_path;
      UTL_DMEM_FREE(c->chunks, kSource, __LINE__);
      UTL_DMEM_FREE(c->scratch, kSource, __LINE__);
      UTL_DMEM_FREE(c->order, kSource, __LINE__);
      UTL_DMEM_FREE(c, kSource, __LINE__);
      c = nullptr;
    }
  }
  if (!c) {
    report("CreateHeap: Failed to Allocate Heap of %d chunks\n", int(count));
    UTL_ERROR_ADD_TRACE("UTL_DB_OPEN");
    UTL_DMEM_FREE(journal, kSource, __LINE__);
    UTL_DMEM_FREE(db, kSource, __LINE__);
    vx::db::io::close_fd(fd);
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
    vx::db::io::unmap(c->map, c->map_length);
    vx::db::io::close_fd(c->journal_fd);
    vx::db::io::close_fd(c->fd);  // ends the update lock
    for (int64_t i = 0; i < c->chunk_count; ++i) UTL_DMEM_FREE(c->chunks[i].pages, kSource, __LINE__);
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
  int fd = vx::db::io::open_update(path);
  if (fd < 0) return 0;
  // Only a lock whose owner is gone is broken.
  if (!vx::db::io::try_lock(fd)) {
    report("UTL_DB_UNLOCK: Database %s is in use by a running process\n", path);
    vx::db::io::close_fd(fd);
    return 0;
  }
  uint8_t head[kHeaderSize];
  int result = 0;
  char* journal = journal_name(path);
  if (journal && recover(fd, journal) && vx::db::io::read_at(fd, 0, head, kHeaderSize)) {
    if (memcmp(head, kClosedMagic, 4) == 0) {
      result = 1;
    } else if (memcmp(head, kLockMagic, 4) == 0) {
      memcpy(head, kClosedMagic, 4);
      result = vx::db::io::write_at(fd, 0, head, kHeaderSize) && (!sync_on || vx::db::io::sync(fd)) ? 1 : 0;
    }
  }
  UTL_DMEM_FREE(journal, kSource, __LINE__);
  vx::db::io::close_fd(fd);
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
    report("UTL_DB_GENKEY: Secondary key name longer than 255 characters\n");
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
    report("AddSecondaryKey: Failed to Read head of secondary key list at address %d (key %d)\n",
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
    report("FreeKey: Attempt to free non-existent key %d\n", key);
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
      report_name_unreadable(e.name);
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
    report("UTL_DB_WRITE: Cannot find key %d\n", key);
    return 0;
  }
  if (!check_update(db, "UTL_DB_WRITE")) return 0;
  if (length < 0 || (length > 0 && !data)) {
    report("UTL_DB_WRITE: Cannot write %d bytes for key %d\n", length, key);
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
    report_read_failed(capacity, e.record);
    return 0;
  }
  int64_t n = std::min<int64_t>(buffer ? std::max(size, 0) : 0, capacity);
  if (n <= 0) return 1;
  if (!heap_read(db, e.record, n, buffer)) {
    report_read_failed(n, e.record);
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
        report_name_unreadable(e.name);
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
    report("FindSecondaryKey:Failed to Read key at address %d\n", int(word));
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
