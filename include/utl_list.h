/* utl_list.h - doubly linked lists of variable-size items.
 *
 * There is no list header: a list is known by one of its nodes, normally the
 * first, and every operation works from the node it is given (that node is
 * element 0). A node holds a copy of the caller's bytes - inside the node for
 * items of up to 8 bytes, in a block of its own otherwise - or, for the _P
 * operations, the caller's pointer, which the list never copies or frees (the
 * size word then carries the borrowed flag, bit 31). Nodes and owned blocks are
 * allocated under the source name "utl_list".
 *
 * Errors: a null node is UTL/LIST/.../LIST_EMPTY (FATAL, or as noted), a position
 * past the end BAD_ELEMNO, a buffer too small the warning DATA_OVFL (the copy is
 * cut), exhausted memory the allocator's NO_MEMORY with the list's trace lines.
 * Sizes are 31 bits: a size of 0x80000000 or more cannot be stored and fails
 * as NO_MEMORY. */
#ifndef UTL_LIST_H
#define UTL_LIST_H

#include <stdint.h>
#include "vx_api.h"

VX_BEGIN_DECLS

/* Bit 31 of the size word: the data field holds a borrowed pointer. */
#define UTL_LIST_BORROWED 0x80000000u
/* Bits 0..30 of the size word: the data size in bytes. */
#define UTL_LIST_SIZE_MASK 0x7FFFFFFFu
/* Items of up to this many bytes live inside the node. */
#define UTL_LIST_INLINE_MAX 8u

/* The list node; its layout is part of the interface. */
typedef struct UtlListNode {
  struct UtlListNode *next;     /* null at the end */
  struct UtlListNode *previous; /* null at the start */
  uint32_t size;                /* bits 0..30 size, bit 31 borrowed flag */
  union {
    unsigned char bytes[8]; /* inline data (owned, size <= 8) */
    void *pointer;          /* owned block (size > 8) or borrowed pointer */
  } data;
} UtlListNode;

/* Copy function of UTL_LIST_COPY: returns a copy of size bytes at data, made
 * through the allocator (the copy list holds it as a borrowed pointer). */
typedef void *(*UtlListCopyFn)(const void *data, unsigned int size);

/* New last node holding a copy of size bytes (a new one-node list for a null
 * node); walks from node to the end. Null on failure, list unchanged (traces
 * "UTL_LIST_APPEND (0)" data block, "UTL_LIST_APPEND (1)" node). */
VX_API UtlListNode *UTL_LIST_APPEND(UtlListNode *node, unsigned int size, const void *data);
/* As UTL_LIST_APPEND with the pointer stored as borrowed data (trace "UTL_LIST_APPEND_P"). */
VX_API UtlListNode *UTL_LIST_APPEND_P(UtlListNode *node, unsigned int size, void *pointer);
/* New node placed just before node (a new list for a null node). Traces
 * "UTL_LIST_INSERT (0)", "UTL_LIST_INSERT (1)". */
VX_API UtlListNode *UTL_LIST_INSERT(UtlListNode *node, unsigned int size, const void *data);
/* As UTL_LIST_INSERT with borrowed data (trace "UTL_LIST_INSERT_P"). */
VX_API UtlListNode *UTL_LIST_INSERT_P(UtlListNode *node, unsigned int size, void *pointer);
/* Replaces the node's data by a copy; 1, or 0 (null node: FATAL LIST_EMPTY;
 * no memory: the node is left holding size 0, trace "UTL_LIST_CHANGE (1)"). */
VX_API int UTL_LIST_CHANGE(UtlListNode *node, unsigned int size, const void *data);
/* Replaces the node's data by a borrowed pointer; 1, or 0 (null node: INFO LIST_EMPTY). */
VX_API int UTL_LIST_CHANGE_P(UtlListNode *node, unsigned int size, void *pointer);
/* Copies min(size, buffer_size) bytes into buffer, stores the data size through
 * size (if not null) and returns the next node (null at the end and on failure:
 * tell them apart with UTL_ERROR_IS_SET). A cut copy leaves the warning DATA_OVFL. */
VX_API UtlListNode *UTL_LIST_RETRIEVE(UtlListNode *node, unsigned int buffer_size, void *buffer,
                                      unsigned int *size);
/* Stores where the data lies (inside the node for inline data: valid until the
 * node is changed or deleted) and its size; returns the next node. */
VX_API UtlListNode *UTL_LIST_RETRIEVE_P(UtlListNode *node, void **data, unsigned int *size);
/* Unlinks and frees node and its owned data; returns its former next node
 * (null also on failure: WARNING LIST_EMPTY for a null node). */
VX_API UtlListNode *UTL_LIST_DELETE(UtlListNode *node);
/* Deletes node and every node after it: null, or the node reached when an error
 * was current (then nothing more is deleted). */
VX_API UtlListNode *UTL_LIST_CLEAR(UtlListNode *node);
/* First node of a new list copying node and all after it. Without a copy
 * function the copy owns copies of the data (a borrowed item of size 0 shares its
 * pointer); with one, it holds the function's results as borrowed pointers. On
 * failure the partial copy is returned (the caller owns it), trace "UTL_LIST_COPY". */
VX_API UtlListNode *UTL_LIST_COPY(UtlListNode *node, UtlListCopyFn copy);
/* The node position steps after node; null on failure (LIST_EMPTY, BAD_ELEMNO). */
VX_API UtlListNode *UTL_LIST_ELEMENT(UtlListNode *node, unsigned int position);
/* Nodes from node to the end; 0 for null. */
VX_API unsigned int UTL_LIST_LENGTH(UtlListNode *node);
/* The last node reached from node; null (FATAL LIST_EMPTY) for null. */
VX_API UtlListNode *UTL_LIST_TAIL(UtlListNode *node);
/* The next node; null for null, never an error. */
VX_API UtlListNode *UTL_LIST_NEXT(UtlListNode *node);
/* The previous node; null (FATAL LIST_EMPTY) for null. */
VX_API UtlListNode *UTL_LIST_PREV(UtlListNode *node);
/* Makes b follow a and returns a's former next node as a list of its own. What
 * preceded b is not touched. Null and nothing changed for a null a. */
VX_API UtlListNode *UTL_LIST_LINK(UtlListNode *a, UtlListNode *b);
/* Moves b out of its place to just before ('b' or 'B') or just after ('a' or
 * 'A') a, possibly from another list, and returns b. A null a returns b, a null b
 * returns a, a equal to b returns b; any other letter returns null (no error).
 * Nothing changes in those cases. */
VX_API UtlListNode *UTL_LIST_MOVE(UtlListNode *a, UtlListNode *b, int position);
/* First node from node onwards whose data equals the size bytes at data; 0 when
 * none or on failure (trace "UTL_LIST_MEMBER (n)"). Every node must have the
 * key's size: another size ends the search as a failure. */
VX_API UtlListNode *UTL_LIST_MEMBER(UtlListNode *node, unsigned int size, const void *data);

VX_END_DECLS

#endif
