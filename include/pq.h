/* pq.h - fixed-capacity priority queues of (key, item) pairs.
 *
 * A binary heap in one block: the pair whose key compares lowest under the
 * caller's compare function comes out first. Keys and items are opaque
 * pointer-sized values (integers or pointers) that the queue never looks into.
 * No error entries are made: a full or empty queue shows only in the results.
 * The block is allocated under the source name "pq"; nothing is allocated after
 * creation. */
#ifndef PQ_H
#define PQ_H

#include <stdint.h>
#include "vx_api.h"

VX_BEGIN_DECLS

/* Negative when a comes before b, 0 when equal, positive when after. */
typedef int (*UtlPQCompareFn)(intptr_t a, intptr_t b);
/* Called for each pair still queued when the queue is destroyed. */
typedef void (*UtlPQDestroyFn)(intptr_t item, intptr_t key);
/* Called for each pair by UTL_PQ_DUMP. */
typedef int (*UtlPQVisitFn)(intptr_t item, intptr_t key);

typedef struct UtlPQSlot {
  intptr_t key;
  intptr_t item;
} UtlPQSlot;

/* The block: this record, then slots 0 .. capacity (slot 0 is never occupied;
 * the heap uses slots 1 .. count, so slot i / 2 never compares above slot i). */
typedef struct UtlPQ {
  uint32_t capacity;
  UtlPQCompareFn compare;
  UtlPQDestroyFn destroy; /* or null */
  UtlPQSlot *last;        /* last occupied slot; slot 0 when empty */
} UtlPQ;

/* A new empty queue; null when the block cannot be allocated. */
VX_API UtlPQ *UTL_PQ_CREATE(unsigned int capacity, UtlPQCompareFn compare, UtlPQDestroyFn destroy);
/* The queue after adding the pair; null (queue unchanged) when it is full. */
VX_API UtlPQ *UTL_PQ_INSERT(UtlPQ *queue, intptr_t item, intptr_t key);
/* The item of a lowest pair, taken out; 0 when empty (indistinguishable from an
 * item 0: keep count if that matters). */
VX_API intptr_t UTL_PQ_REMOVE(UtlPQ *queue);
/* Calls visit for each pair in slot (heap, not sorted) order; the last call's
 * result, 0 for an empty queue. */
VX_API int UTL_PQ_DUMP(UtlPQ *queue, UtlPQVisitFn visit);
/* Calls the destroy function (if any) for each pair in slot order, then frees
 * the block. Null is accepted. */
VX_API void UTL_PQ_DESTROY(UtlPQ *queue);

VX_END_DECLS

#endif
