// db_alloc - the disk-heap database's in-file block allocator: blocks of
// alloc_unit multiples with an 11-byte header, small ones on per-size free
// lists (the table after the header), larger ones first fit on the general list,
// the file extended at its end. The byte layout is in db_format.h.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "db/db_store.hpp"
#include "platform/db_io.h"
#include "utl_error.h"
#include "utl_mem.h"

namespace vx::db {

// ---------------------------------------------------------------- block allocator

namespace {

void report_alloc_failed(int64_t n) { report("DiskAlloc: Failed to extend heap by %d\n", int(n)); }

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
  report("DiskAlloc: Failed to write to heap at %d\n", int(address));
  return false;
}

}  // namespace

// Adds at least e bytes at the end of the file as a free block at the front of
// the general list. The file on the disk grows with the next write-back: until
// then the new bytes live in the cache, zero but for the final "S".
bool extend_heap(UtlDbHeader* db, int64_t e) {
  UtlDbCache* c = db->cache;
  int64_t old_size = c->file_size;
  if (old_size + e > kMaxFile) {
    report("ExtendHeap: Failed to extend file %d bytes by lseek\n", int(std::min<int64_t>(e - 1, kMaxFile)));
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
        report("ExtendHeap: Failed to extend file 1 bytes by write\n");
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
  for (int64_t i = old_last + 1; i < c->chunk_count; ++i) c->chunks[i] = Chunk{c->clock, 0, nullptr, 0, 0, nullptr};
  c->segments_valid = false;
  const uint8_t s = 'S';
  if (!heap_write(db, old_size + e - 1, 1, &s)) {
    report("ExtendHeap: Failed to extend file 1 bytes by write\n");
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
    report_alloc_failed(n);
    return 0;
  }
  n = (n + unit - 1) / unit * unit;
  if (n > kMaxFile - kBlockHeader) {
    report_alloc_failed(std::min<int64_t>(n + kBlockHeader, kMaxFile));
    return 0;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (n <= db->small_limit) {
      int64_t word = int64_t(db->small_table) + 4 * (n / unit - 1);
      uint32_t head;
      if (!read_word(db, word, &head)) {
        report("DiskAlloc: Failed to read free space list pointer %d\n", int(word));
        return 0;
      }
      BlockHeader h;
      // A head that is not a free block of this class (outside the heap, of
      // another size, or linked to itself) would hand one block to every
      // allocation: the class counts as empty and its list is dropped.
      int64_t heap = int64_t(db->small_table) + 4 * (int64_t(db->small_limit) / unit + 1);
      if (head != 0 && (int64_t(head) < heap || !read_block(db, int32_t(head), &h) || h.size() != n ||
                        uint32_t(h.next()) == head)) {
        report("DiskAlloc: Failed to read free space list header at %d\n", int32_t(head));
        if (!write_word(db, word, 0)) return 0;
        head = 0;
      }
      if (head != 0) {
        if (!write_word(db, word, uint32_t(h.next()))) {
          report("DiskAlloc: Failed to write to heap at %d\n", int(word));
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
        report("AttemptAllocation: Failed to read heap at daddr %d\n", int(cur));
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
            report("AttemptAllocation: Failed to read heap at prev_daddr %d\n", int(prev));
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
      report_alloc_failed(std::min<int64_t>(e, kMaxFile));
      return 0;
    }
  }
  report_alloc_failed(std::min<int64_t>(std::max<int64_t>(n + kBlockHeader, db->extend_min), kMaxFile));
  return 0;
}

// Returns a block to its class list or to the front of the general list. Free
// blocks are never merged.
void disk_free(UtlDbHeader* db, int32_t d) {
  int64_t address = int64_t(d) - kBlockHeader;
  BlockHeader h;
  if (!read_block(db, address, &h)) {
    report("DiskFree: Failed to read address %d\n", d);
    return;
  }
  int64_t size = h.size(), unit = db->alloc_unit;
  if (size > 0 && unit > 0 && size <= db->small_limit && size % unit == 0) {
    int64_t word = int64_t(db->small_table) + 4 * (size / unit - 1);
    uint32_t head;
    if (!read_word(db, word, &head)) {
      report("DiskFree: Failed to read small address %d\n", int(word));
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
    report_capacity_unreadable(d);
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
    report_capacity_unreadable(d);
    return 0;
  }
  return int32_t(size);
}

}  // namespace vx::db
