// db_names - the disk-heap database's name index.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "db/db_store.hpp"
#include "platform/db_io.h"
#include "utl_error.h"
#include "utl_mem.h"
#include "db/utl_db_internal.h"

namespace vx::db {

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

void set_name_index(bool on) { name_index_on = on; }

}  // namespace vx::db
