/* utl_stack.h - last-in-first-out stacks built on list nodes (utl_list.h).
 *
 * A stack has no record: it is the pointer to its top node (null when empty),
 * which the caller keeps and replaces with what push and pop return. The plain
 * operations store copies, the _P operations borrowed pointers; nodes are made
 * under "utl_list".
 *
 * As with queues, any error current after the list operation - also one pending
 * before the call - makes an operation add its trace line and report failure;
 * pops then leave the item on the stack. A push that cannot allocate returns
 * null: test the result before storing it over the top pointer. */
#ifndef UTL_STACK_H
#define UTL_STACK_H

#include "utl_list.h"
#include "vx_api.h"

VX_BEGIN_DECLS

/* The new top holding a copy (or the borrowed pointer); null when it cannot be
 * made. A current error adds the trace "UTL_STACK_PUSH" / "UTL_STACK_PUSH_P". */
VX_API UtlListNode *UTL_STACK_PUSH(UtlListNode *top, unsigned int size, const void *data);
VX_API UtlListNode *UTL_STACK_PUSH_P(UtlListNode *top, unsigned int size, void *pointer);
/* Copies the top item out, deletes it and returns the new top; returns the old
 * top when nothing was popped (trace "UTL_STACK_POP"; empty: LIST_EMPTY). */
VX_API UtlListNode *UTL_STACK_POP(UtlListNode *top, unsigned int buffer_size, void *buffer,
                                  unsigned int *size);
/* Hands back the top item's borrowed pointer and returns the new top. Empty:
 * FATAL STACK_EMPTY and null; a copied item: FATAL INCOMPAT_DATA and the old top. */
VX_API UtlListNode *UTL_STACK_POP_P(UtlListNode *top, void **data, unsigned int *size);
/* Copies the top item (or stores where it lies); 1, or 0 with the trace
 * "UTL_STACK_PEEK" / "UTL_STACK_PEEK_P". */
VX_API int UTL_STACK_PEEK(UtlListNode *top, unsigned int buffer_size, void *buffer, unsigned int *size);
VX_API int UTL_STACK_PEEK_P(UtlListNode *top, void **data, unsigned int *size);
/* Deletes every node; the result of UTL_LIST_CLEAR (trace "UTL_STACK_CLEAR"
 * when an error is current). */
VX_API UtlListNode *UTL_STACK_CLEAR(UtlListNode *top);
/* Number of items; 0 for null. */
VX_API unsigned int UTL_STACK_DEPTH(UtlListNode *top);

VX_END_DECLS

#endif
