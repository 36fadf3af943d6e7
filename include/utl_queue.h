/* utl_queue.h - first-in-first-out queues built on list nodes (utl_list.h).
 *
 * A queue is a small record holding both ends of a list. The plain operations
 * store a copy of the caller's bytes, the _P operations the caller's pointer as
 * borrowed data. The record is allocated under "utl_queue", nodes under
 * "utl_list".
 *
 * Success is judged from the error stack: any error current after the list
 * operation - also one that was pending before the call - makes an operation add
 * its trace line and fail; removals then leave the item in place, and an insert
 * leaves the queue as it was. Clear or pop the error stack before using a queue
 * after a failure. A null record is UTL/QUEUE/FATAL/BAD_QBLOCK with the
 * operation's name as routine. */
#ifndef UTL_QUEUE_H
#define UTL_QUEUE_H

#include "utl_list.h"
#include "vx_api.h"

VX_BEGIN_DECLS

typedef struct UtlQueue {
  UtlListNode *tail; /* last node, null when empty */
  UtlListNode *head; /* first node, null when empty */
} UtlQueue;

/* A new empty queue; null on failure (trace "UTL_QUEUE_CREATE"). */
VX_API UtlQueue *UTL_QUEUE_CREATE(void);
/* Frees every node and the record and returns null; returns q (still the
 * caller's) when an error is current after clearing the nodes. */
VX_API UtlQueue *UTL_QUEUE_DESTROY(UtlQueue *q);
/* Deletes every node; 1, 0 for a null q. */
VX_API int UTL_QUEUE_CLEAR(UtlQueue *q);
/* 1 when empty, 0 when not or for a null q. */
VX_API int UTL_QUEUE_NIL(UtlQueue *q);
/* Appends a copy (or the borrowed pointer) at the tail; 1, or 0 with the trace
 * "UTL_QUEUE_INSERT" / "UTL_QUEUE_INSERT_P". */
VX_API int UTL_QUEUE_INSERT(UtlQueue *q, unsigned int size, const void *data);
VX_API int UTL_QUEUE_INSERT_P(UtlQueue *q, unsigned int size, void *pointer);
/* Copies the head item into buffer (or stores where it lies); 1, or 0 with the
 * trace "UTL_QUEUE_PEEK" / "UTL_QUEUE_PEEK_P" (an empty queue: LIST_EMPTY). */
VX_API int UTL_QUEUE_PEEK(UtlQueue *q, unsigned int buffer_size, void *buffer, unsigned int *size);
VX_API int UTL_QUEUE_PEEK_P(UtlQueue *q, void **data, unsigned int *size);
/* Copies the head item out and deletes it; 1, or 0 (empty: WARNING QUEUE_EMPTY;
 * a buffer too small: DATA_OVFL and the trace "UTL_QUEUE_REMOVE", item kept). */
VX_API int UTL_QUEUE_REMOVE(UtlQueue *q, unsigned int buffer_size, void *buffer, unsigned int *size);
/* Hands back the head item's borrowed pointer and deletes its node; 1, or 0. A
 * copied item cannot leave by pointer: FATAL INCOMPAT_DATA, null and 0 stored. */
VX_API int UTL_QUEUE_REMOVE_P(UtlQueue *q, void **data, unsigned int *size);

VX_END_DECLS

#endif
