// Priority queue: a binary heap of (key, item) pairs in one block, slots
// numbered from 1 so that the parent of slot i is slot i / 2.
#include "pq.h"

#include <cstddef>

#include "internal/block_size.hpp"
#include "internal/no_memory.hpp"
#include "utl_mem.h"

static_assert(offsetof(UtlPQ, capacity) == 0);
static_assert(offsetof(UtlPQ, compare) == sizeof(void*));
static_assert(offsetof(UtlPQ, destroy) == 2 * sizeof(void*));
static_assert(offsetof(UtlPQ, last) == 3 * sizeof(void*));
static_assert(sizeof(UtlPQ) % alignof(UtlPQSlot) == 0);
static_assert(sizeof(UtlPQSlot) == 2 * sizeof(intptr_t));
static_assert(sizeof(intptr_t) == sizeof(void*));

namespace {

constexpr const char* kSource = "pq";

inline UtlPQSlot* slots_of(UtlPQ* q) { return reinterpret_cast<UtlPQSlot*>(q + 1); }

}  // namespace

extern "C" {

UtlPQ* UTL_PQ_CREATE(unsigned int capacity, UtlPQCompareFn compare, UtlPQDestroyFn destroy) {
  unsigned bytes;
  if (!vx::mem::block_size(uint64_t{capacity} + 1, sizeof(UtlPQSlot), sizeof(UtlPQ), &bytes)) {
    vx::mem::no_memory("UTL_PQ_CREATE");
    return nullptr;
  }
  auto* q = static_cast<UtlPQ*>(UTL_DMEM_ALLOC(bytes, kSource, __LINE__));
  if (!q) return nullptr;
  q->capacity = capacity;
  q->compare = compare;
  q->destroy = destroy;
  q->last = slots_of(q);
  return q;
}

UtlPQ* UTL_PQ_INSERT(UtlPQ* queue, intptr_t item, intptr_t key) {
  UtlPQSlot* slots = slots_of(queue);
  size_t hole = static_cast<size_t>(queue->last - slots);
  if (hole == queue->capacity) return nullptr;
  ++hole;
  queue->last = slots + hole;
  const UtlPQCompareFn compare = queue->compare;
  while (hole > 1) {
    const size_t parent = hole / 2;
    if (compare(slots[parent].key, key) <= 0) break;
    slots[hole] = slots[parent];
    hole = parent;
  }
  slots[hole].key = key;
  slots[hole].item = item;
  return queue;
}

intptr_t UTL_PQ_REMOVE(UtlPQ* queue) {
  UtlPQSlot* slots = slots_of(queue);
  size_t last = static_cast<size_t>(queue->last - slots);
  if (last == 0) return 0;
  const UtlPQSlot moving = slots[last];
  const intptr_t result = slots[1].item;
  --last;
  queue->last = slots + last;
  const UtlPQCompareFn compare = queue->compare;
  // Sift down in two halves: first move the hole to the bottom along the path
  // of lower children (one compare a level), then bring the moving pair back up
  // while the pair above it does not come before it. Along that path the keys
  // never decrease, so the pair lands exactly where stopping at the first child
  // that does not come before it would put it, with about half the compares.
  size_t hole = 1;
  size_t child = 2;
  while (child <= last) {
    if (child + 1 <= last && compare(slots[child + 1].key, slots[child].key) < 0) ++child;
    slots[hole] = slots[child];
    hole = child;
    child = 2 * hole;
  }
  while (hole > 1) {
    const size_t parent = hole / 2;
    if (compare(slots[parent].key, moving.key) < 0) break;
    slots[hole] = slots[parent];
    hole = parent;
  }
  slots[hole] = moving;
  return result;
}

int UTL_PQ_DUMP(UtlPQ* queue, UtlPQVisitFn visit) {
  UtlPQSlot* slots = slots_of(queue);
  int result = 0;
  for (UtlPQSlot* s = slots + 1; s <= queue->last; ++s) result = visit(s->item, s->key);
  return result;
}

void UTL_PQ_DESTROY(UtlPQ* queue) {
  if (!queue) return;
  if (queue->destroy) {
    UtlPQSlot* slots = slots_of(queue);
    for (UtlPQSlot* s = slots + 1; s <= queue->last; ++s) queue->destroy(s->item, s->key);
  }
  UTL_DMEM_FREE(queue, kSource, __LINE__);
}

}  // extern "C"
