// Chunk pool: slots in a chain of chunks, found by summing chunk counts.
#include "utl_chunk.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal/block_size.hpp"
#include "internal/no_memory.hpp"
#include "utl_error.h"
#include "utl_mem.h"

static_assert(offsetof(UtlChunkPool, total) == 0);
static_assert(offsetof(UtlChunkPool, first) == 24);
static_assert(offsetof(UtlChunkPool, last) == 32);
static_assert(offsetof(UtlChunk, pool) == 0);
static_assert(offsetof(UtlChunk, count) == 3 * sizeof(void*));
static_assert(offsetof(UtlChunk, used) == 4 * sizeof(void*));

namespace {

constexpr const char* kSource = "utl_chunk";
constexpr unsigned char kUsed = '*';

}  // namespace

// Chunks in chain order with the global index of each one's first slot.
// The entries follow the header in the same block.
struct UtlChunkDirectory {
  int count;
  int capacity;
  struct Entry {
    int start;
    UtlChunk* chunk;
  };
  Entry* entries() { return reinterpret_cast<Entry*>(this + 1); }
};
static_assert(sizeof(UtlChunkDirectory) % alignof(UtlChunkDirectory::Entry) == 0);

namespace {

void free_chunk(UtlChunk* c) {
  UTL_DMEM_FREE(c->slots, kSource, __LINE__);
  UTL_DMEM_FREE(c->used, kSource, __LINE__);
  UTL_DMEM_FREE(c, kSource, __LINE__);
}

// Makes room for one more directory entry; the old directory stays valid when
// that fails.
bool reserve_entry(UtlChunkPool* pool) {
  UtlChunkDirectory* d = pool->directory;
  if (d && d->count < d->capacity) return true;
  const int capacity = d ? 2 * d->capacity : 4;
  unsigned bytes;
  if (!vx::mem::block_size(static_cast<uint64_t>(capacity), sizeof(UtlChunkDirectory::Entry),
                               sizeof(UtlChunkDirectory), &bytes)) {
    vx::mem::no_memory("utl_chunk_append");
    return false;
  }
  auto* grown = static_cast<UtlChunkDirectory*>(UTL_DMEM_REALLOC(d, bytes, kSource, __LINE__));
  if (!grown) return false;
  if (!d) grown->count = 0;
  grown->capacity = capacity;
  pool->directory = grown;
  return true;
}

// Adds a chunk of k slots at the end of the chain. On failure the parts made
// are freed and the trace "utl_chunk_append" is added; the caller adds its own.
// k is wide so that a count needed beyond the int range is refused, not wrapped.
bool append_chunk(UtlChunkPool* pool, int64_t k) {
  unsigned slot_bytes;
  if (k < 0 || k > INT_MAX - pool->total ||
      !vx::mem::block_size(static_cast<uint64_t>(k), static_cast<uint64_t>(pool->element_size), 0,
                               &slot_bytes)) {
    vx::mem::no_memory("utl_chunk_append");
    return false;
  }
  UtlChunk* c = nullptr;
  unsigned char* slots = nullptr;
  unsigned char* used = nullptr;
  if (reserve_entry(pool)) c = static_cast<UtlChunk*>(UTL_DMEM_CALLOC(1, sizeof(UtlChunk), kSource, __LINE__));
  if (c) slots = static_cast<unsigned char*>(UTL_DMEM_CALLOC(1, slot_bytes, kSource, __LINE__));
  if (slots) used = static_cast<unsigned char*>(UTL_DMEM_CALLOC(1, static_cast<unsigned>(k), kSource, __LINE__));
  if (!used) {
    UTL_ERROR_PUSH();
    UTL_DMEM_FREE(slots, kSource, __LINE__);
    UTL_DMEM_FREE(c, kSource, __LINE__);
    UTL_ERROR_POP();
    UTL_ERROR_ADD_TRACE("utl_chunk_append");
    return false;
  }
  c->pool = pool;
  c->count = static_cast<int>(k);
  c->free = static_cast<int>(k);
  c->used = used;
  c->slots = slots;
  c->previous = pool->last;
  c->next = nullptr;
  if (pool->last)
    pool->last->next = c;
  else
    pool->first = c;
  pool->last = c;
  UtlChunkDirectory* d = pool->directory;
  d->entries()[d->count++] = {pool->total, c};
  pool->total += static_cast<int>(k);
  return true;
}

// The chunk holding index i (0 <= i < total) and i's local index there. Pools
// that grow by the growth count are found by arithmetic; others by a binary
// search of the directory. Empty chunks are never chosen: they hold no index.
UtlChunk* find(UtlChunkPool* pool, int i, int* local) {
  UtlChunkDirectory* d = pool->directory;
  const UtlChunkDirectory::Entry* e = d->entries();
  const auto holds = [&](int k) { return e[k].start <= i && i - e[k].start < e[k].chunk->count; };
  const int first = e[0].chunk->count;
  int k = i >= first && pool->growth_count > 0 ? 1 + (i - first) / pool->growth_count : 0;
  if (k >= d->count || !holds(k)) {
    k = d->count - 1;
    if (!holds(k)) {
      int lo = 0, hi = d->count - 1;  // the last entry whose start is <= i, and not empty
      while (lo < hi) {
        const int mid = lo + (hi - lo + 1) / 2;
        if (e[mid].start <= i)
          lo = mid;
        else
          hi = mid - 1;
      }
      k = lo;
      while (!holds(k)) --k;  // step back over empty chunks sharing the start
    }
  }
  *local = i - e[k].start;
  return e[k].chunk;
}

inline unsigned char* slot_address(const UtlChunkPool* pool, UtlChunk* c, int local) {
  return c->slots + static_cast<size_t>(local) * static_cast<size_t>(pool->element_size);
}

// The value EXAMINE hands out for a slot.
inline void* slot_value(const UtlChunkPool* pool, UtlChunk* c, int local) {
  unsigned char* slot = slot_address(pool, c, local);
  if (pool->copy_mode) return slot;
  void* p;
  std::memcpy(&p, slot, sizeof p);
  return p;
}

// Range and used checks shared by examine and delete.
UtlChunk* find_used(UtlChunkPool* pool, int i, int* local, const char* routine) {
  if (i < 0 || i >= pool->total) {
    UTL_ERROR_SET("UTL", "CHUNK", "WARNING", "OUT_OF_RANGE", routine);
    return nullptr;
  }
  UtlChunk* c = find(pool, i, local);
  if (c->used[*local] != kUsed) {
    UTL_ERROR_SET("UTL", "CHUNK", "WARNING", "NOT_INIT", routine);
    return nullptr;
  }
  return c;
}

// Frees every used slot through free_fn; false (trace "UTL_CHUNK_CLEAR") when
// it fails.
bool clear_slots(UtlChunkPool* pool, UtlChunkFreeFn free_fn) {
  for (UtlChunk* c = pool->first; c; c = c->next) {
    if (!free_fn) {
      if (c->count > 0) std::memset(c->used, 0, static_cast<size_t>(c->count));
      c->free = c->count;
      continue;
    }
    for (int j = 0; j < c->count; ++j) {
      if (c->used[j] != kUsed) continue;
      c->used[j] = 0;
      ++c->free;
      if (!free_fn(slot_value(pool, c, j))) {
        UTL_ERROR_ADD_TRACE("UTL_CHUNK_CLEAR");
        return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" {

UtlChunkPool* UTL_CHUNK_CREATE(int element_size, int initial_count, int growth_count) {
  auto* pool = static_cast<UtlChunkPool*>(UTL_DMEM_CALLOC(1, sizeof(UtlChunkPool), kSource, __LINE__));
  if (!pool) {
    UTL_ERROR_ADD_TRACE("UTL_CHUNK_CREATE");
    return nullptr;
  }
  // Pointer mode keeps whole pointers, whatever their width.
  pool->element_size = element_size != 0 ? element_size : static_cast<int>(sizeof(void*));
  pool->copy_mode = element_size;
  pool->initial_count = initial_count;
  pool->growth_count = growth_count;
  if (element_size < 0 || !append_chunk(pool, initial_count)) {
    if (element_size < 0) vx::mem::no_memory("utl_chunk_append");
    UTL_ERROR_PUSH();
    UTL_DMEM_FREE(pool->directory, kSource, __LINE__);
    UTL_DMEM_FREE(pool, kSource, __LINE__);
    UTL_ERROR_POP();
    UTL_ERROR_ADD_TRACE("UTL_CHUNK_CREATE");
    return nullptr;
  }
  return pool;
}

int UTL_CHUNK_INSERT(UtlChunkPool* pool, int index, const void* element) {
  if (!pool) return 0;
  if (index < 0) {
    UTL_ERROR_SET("UTL", "CHUNK", "WARNING", "OUT_OF_RANGE", "UTL_CHUNK_INSERT");
    return 0;
  }
  if (index >= pool->total) {
    const int64_t needed = int64_t{index} - pool->total + 1;
    if (!append_chunk(pool, pool->growth_count > needed ? pool->growth_count : needed)) {
      UTL_ERROR_ADD_TRACE("UTL_CHUNK_INSERT");
      return 0;
    }
  }
  int local;
  UtlChunk* c = find(pool, index, &local);
  unsigned char* slot = slot_address(pool, c, local);
  if (pool->copy_mode)
    std::memcpy(slot, element, static_cast<size_t>(pool->element_size));
  else
    std::memcpy(slot, &element, sizeof element);
  if (c->used[local] != kUsed) {
    c->used[local] = kUsed;
    --c->free;
  }
  return 1;
}

void* UTL_CHUNK_EXAMINE(UtlChunkPool* pool, int index) {
  if (!pool) return nullptr;
  int local;
  UtlChunk* c = find_used(pool, index, &local, "UTL_CHUNK_EXAMINE");
  return c ? slot_value(pool, c, local) : nullptr;
}

int UTL_CHUNK_DELETE(UtlChunkPool* pool, int index, UtlChunkFreeFn free_fn) {
  if (!pool) return 0;
  int local;
  UtlChunk* c = find_used(pool, index, &local, "UTL_CHUNK_DELETE");
  if (!c) return 0;
  c->used[local] = 0;
  ++c->free;
  if (free_fn && !free_fn(slot_value(pool, c, local))) {
    UTL_ERROR_ADD_TRACE("UTL_CHUNK_DELETE");
    return 0;
  }
  return 1;
}

int UTL_CHUNK_FIRST_FREE(UtlChunkPool* pool) {
  if (!pool) return -1;
  int start = 0;
  for (UtlChunk* c = pool->first; c; c = c->next) {
    if (c->free > 0) {
      const void* hole = std::memchr(c->used, 0, static_cast<size_t>(c->count));
      if (hole) return start + static_cast<int>(static_cast<const unsigned char*>(hole) - c->used);
    }
    start += c->count;
  }
  const int total = pool->total;
  // A growth count below 1 would add a chunk without the slot promised.
  if (!append_chunk(pool, pool->growth_count > 0 ? pool->growth_count : 1)) {
    UTL_ERROR_ADD_TRACE("UTL_CHUNK_FIRST_FREE");
    return -1;
  }
  return total;
}

int UTL_CHUNK_CLEAR(UtlChunkPool* pool, UtlChunkFreeFn free_fn) {
  if (!pool) return 0;
  return clear_slots(pool, free_fn) ? 1 : 0;
}

int UTL_CHUNK_DESTROY(UtlChunkPool* pool, UtlChunkFreeFn free_fn) {
  if (!pool) return 1;
  if (!clear_slots(pool, free_fn)) {
    UTL_ERROR_ADD_TRACE("UTL_CHUNK_DESTROY");
    return 0;
  }
  for (UtlChunk* c = pool->first; c;) {
    UtlChunk* next = c->next;
    free_chunk(c);
    c = next;
  }
  UTL_DMEM_FREE(pool->directory, kSource, __LINE__);
  if (!UTL_DMEM_FREE(pool, kSource, __LINE__)) {
    UTL_ERROR_ADD_TRACE("UTL_CHUNK_DESTROY");
    return 0;
  }
  return 1;
}

}  // extern "C"
