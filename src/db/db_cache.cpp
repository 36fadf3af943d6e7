// db_cache - the disk-heap database's chunk cache: the file is read and written
// in chunks of chunk_size bytes (the header's chunk_size, or the opener's),
// mapped from the file while clean where the system allows, held in blocks of
// their own once written, and written back (after the journal) in batches. The
// byte layout of the file is in db_format.h.
#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "db/db_store.hpp"
#include "internal/vx_assert.hpp"
#include "platform/db_io.h"
#include "utl_error.h"
#include "utl_mem.h"

namespace vx::db {

// ---------------------------------------------------------------- messages

void report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

void report_access_failed(bool write, int64_t address, int64_t length) {
  if (write)
    report("HeapWrite: Cannot find room for %d bytes in heap\n", int(length));
  else
    report("HeapRead: Cannot find %d bytes at location %d\n", int(length), int(address));
}

void report_chunk_write_failed(int64_t index, bool last) {
  if (last)
    report("FlushHeap: Failed to write last chunk to disk\n");
  else
    report("FlushHeap: Failed to write chunk %d to disk\n", int(index));
}

void report_name_unreadable(uint32_t address) {
  report("ReadSecondaryKeyName: Failed to read address %d\n", int32_t(address));
}
void report_capacity_unreadable(int32_t address) { report("DiskAllocSize: Failed read address %d\n", address); }
void report_name_compare_failed(uint32_t address, const char* name) {
  report("SecondaryEqual: Failed to read address %d for key %s\n", int32_t(address), name);
}

// ---------------------------------------------------------------- header bytes

void header_to_bytes(const UtlDbHeader* h, uint8_t out[kHeaderSize]) {
  memcpy(out, h, kHeaderFields);
  put32(out + kHeaderFields, 0);
}

// ---------------------------------------------------------------- chunk cache

int64_t chunk_length(const UtlDbCache* c, int64_t index) {
  return index == c->chunk_count - 1 ? c->last_length : c->chunk_size;
}

namespace {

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
    if (on_disk > 0 && !vx::db::io::read_at(c->fd, base, buffer, on_disk)) {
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

}  // namespace

// Drops a chunk's bytes; whether its original is in the journal stays known.
void drop_buffer(UtlDbCache* c, Chunk& k) {
  if (k.flags & kDirty) --c->dirty;
  if (k.flags & kOwned) UTL_DMEM_FREE(k.buffer, kSource, __LINE__);
  k.buffer = nullptr;
  k.flags &= kJournaled;
}

// Releases the chunk at position i of the resident list.
void release_resident(UtlDbCache* c, int64_t i) {
  drop_buffer(c, c->chunks[c->scratch[i]]);
  c->scratch[i] = c->scratch[--c->resident];
}

bool mark_dirty(UtlDbCache* c, Chunk& k, int64_t from, int64_t to) {
  if (!k.pages) {
    k.pages = static_cast<uint64_t*>(UTL_DMEM_CALLOC(unsigned(2 * c->page_words), sizeof(uint64_t), kSource, __LINE__));
    if (!k.pages) {
      UTL_ERROR_ADD_TRACE("HeapWrite");
      return false;
    }
  }
  for (int64_t p = from / kPage; p <= (to - 1) / kPage; ++p) k.pages[p / 64] |= uint64_t(1) << (p % 64);
  if (k.flags & kDirty) return true;
  k.flags |= kDirty;
  ++c->dirty;
  k.dirtied = ++c->dirty_clock;
  return true;
}


// Write-back of every dirty chunk (only resident chunks can be dirty), after
// their originals are journaled; stops at the first failure, leaving the chunks
// not yet written dirty. The chunk holding the header goes last, so that a
// reader that knows nothing of journals sees the lock until the rest is out.
// With commit, the write-back ends the transaction.
bool flush_heap(UtlDbHeader* db, bool commit_after) {
  UtlDbCache* c = db->cache;
  VX_ASSERT(cache_consistent(db));
  int64_t n = 0;
  for (int64_t i = 0; i < c->resident; ++i) {
    int64_t k = c->scratch[i];
    if (c->chunks[k].flags & kDirty) c->order[n++] = k;
  }
  std::sort(c->order, c->order + n, [](int64_t a, int64_t b) { return (a == 0) != (b == 0) ? b == 0 : a < b; });
  if (journal_on && c->update && n > 0 && !journal_chunks(c, c->order, n)) return false;
  // Only the changed bytes of each chunk are written: every other byte of it
  // is in the file as it is in the cache.
  for (int64_t i = 0; i < n; ++i) {
    int64_t k = c->order[i], base = k * c->chunk_size;
    Chunk& ch = c->chunks[k];
    int64_t length = chunk_length(c, k), end = 0;
    bool ok = true;
    page_runs(ch.pages, nullptr, c->page_words, [&](int64_t first, int64_t last) {
      int64_t from = first * kPage, to = std::min(last * kPage, length);
      if (ok && to > from) {
        ok = vx::db::io::write_at(c->fd, base + from, ch.buffer + from, to - from);
        if (ok) end = std::max(end, to);
      }
    });
    if (end > 0) c->disk_size = std::max(c->disk_size, base + end), c->unsynced = true;
    if (!ok) {
      report_chunk_write_failed(k, k == c->chunk_count - 1);
      return false;
    }
    for (int64_t w = 0; w < c->page_words; ++w) ch.pages[w] = 0;
    ch.flags &= uint8_t(~kDirty);
    --c->dirty;
  }
  return !commit_after || commit(c);
}

// Whether the cache holds more than it should: too many clean chunks, or more
// changed chunks than it holds between flushes.
bool over_limit(const UtlDbCache* c) {
  return c->resident - c->dirty > c->limit || c->dirty > c->spill_limit;
}

// When too many chunks are resident: clean ones are let go, the least recently
// used first, down to half the limit; changed ones stay for the flush (which
// journals them all with one sync). Only when more than the spill limit have
// changed are they all written back (after their journal), and then only the
// most recently used half of the limit stays.
void trim_cache(UtlDbHeader* db) {
  UtlDbCache* c = db->cache;
  if (!over_limit(c) || c->trimming) return;
  c->trimming = true;
  VX_ASSERT(cache_consistent(db));
  int64_t n = c->resident;
  std::sort(c->scratch, c->scratch + n, [c](int64_t a, int64_t b) {
    if (c->chunks[a].stamp != c->chunks[b].stamp) return c->chunks[a].stamp < c->chunks[b].stamp;
    return a < b;
  });
  if (c->dirty <= c->spill_limit) {
    int64_t keep = 0, clean = n - c->dirty;
    for (int64_t i = 0; i < n; ++i) {
      Chunk& k = c->chunks[c->scratch[i]];
      if (!(k.flags & kDirty) && clean > c->limit / 2) {
        drop_buffer(c, k);
        --clean;
      } else {
        c->scratch[keep++] = c->scratch[i];
      }
    }
    c->resident = int(keep);
  } else {
    // An update handle's header goes out with every write-back.
    if (c->update && memcmp(db->magic, kLockMagic, 4) == 0) {
      uint8_t head[kHeaderSize];
      header_to_bytes(db, head);
      heap_access(db, 0, kHeaderSize, head, true);
      n = c->resident;  // the header's chunk may have come in
      std::sort(c->scratch, c->scratch + n, [c](int64_t a, int64_t b) {
        if (c->chunks[a].stamp != c->chunks[b].stamp) return c->chunks[a].stamp < c->chunks[b].stamp;
        return a < b;
      });
    }
    if (flush_heap(db)) {
      int64_t release = std::max<int64_t>(0, n - c->limit / 2);
      for (int64_t i = 0; i < release; ++i) drop_buffer(c, c->chunks[c->scratch[i]]);
      memmove(c->scratch, c->scratch + release, size_t(n - release) * sizeof *c->scratch);
      c->resident = int(n - release);
    }
  }
  c->trimming = false;
  VX_ASSERT(cache_consistent(db));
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
  report("HeapSeek: Attempt to seek to %d chunk is greater than limit of %d chunks\n",
          int(bad_first ? first : last), int(c->chunk_count));
  report_access_failed(write, address, length);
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
        if (!mark_dirty(c, k, from, from + length)) return 0;
        memcpy(k.buffer + from, buffer, size_t(length));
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
        report_access_failed(write, address, length);
      } else {
        report("%s: Failed to read chunk from disk\n", routine);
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
        report_access_failed(true, address, length);
        return 0;
      }
      if (!mark_dirty(c, k, from, to)) {
        report_access_failed(true, address, length);
        return 0;
      }
      memcpy(k.buffer + from, p, size_t(to - from));
    } else {
      memcpy(p, k.buffer + from, size_t(to - from));
    }
    p += to - from;
  }
  // The cache is trimmed when an operation ends, so that a write-back never
  // catches an operation half done; a long walk inside one is capped here.
  if (c->resident - c->dirty > 4 * c->limit || c->dirty > c->spill_limit) trim_cache(db);
  return length;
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
  for (int64_t i = c->chunk_capacity; i < want; ++i) c->chunks[i] = Chunk{0, 0, nullptr, 0, 0, nullptr};
  c->chunk_capacity = want;
  return true;
}

bool cache_consistent(const UtlDbHeader* db) {
  const UtlDbCache* c = db->cache;
  if (c->resident < 0 || c->resident > c->chunk_count || c->chunk_count > c->chunk_capacity) return false;
  int64_t resident = 0;
  for (int64_t i = 0; i < c->chunk_count; ++i) {
    const Chunk& k = c->chunks[i];
    bool in = (k.flags & kResident) != 0;
    resident += in;
    if (in != (k.buffer != nullptr)) return false;
    if ((k.flags & kDirty) && !(in && (k.flags & kOwned) && k.pages)) return false;
  }
  if (resident != c->resident) return false;
  int64_t dirty = 0;
  for (int64_t i = 0; i < c->chunk_count; ++i) dirty += (c->chunks[i].flags & kDirty) != 0;
  if (dirty != c->dirty) return false;
  for (int64_t i = 0; i < c->resident; ++i)
    if (c->scratch[i] < 0 || c->scratch[i] >= c->chunk_count || !(c->chunks[c->scratch[i]].flags & kResident))
      return false;
  if (c->segments_valid) {
    int64_t next = 0;
    for (int32_t i = 0; i < c->segment_count; ++i) {
      const Segment& g = c->segments[i];
      if (g.first != next || g.count <= 0 || g.first >= db->key_count) return false;
      next = int64_t(g.first) + g.count;
    }
  }
  if (const NameIndex* x = c->names) {
    if (x->slot_filled > x->slot_count || x->pool_used > x->pool_size || x->pool_dead > x->pool_used) return false;
  }
  return true;
}

void set_file_size(UtlDbCache* c, int64_t size) {
  c->file_size = size;
  c->chunk_count = (size + c->chunk_size - 1) / c->chunk_size;
  c->last_length = size % c->chunk_size ? size % c->chunk_size : c->chunk_size;
}


}  // namespace vx::db
