/* utl_chunk.h - chunk pools: sparse arrays that grow by whole chunks.
 *
 * A pool is indexed from 0; each slot has a used flag. In copy mode (element
 * size above 0) a slot holds a copy of element-size bytes; in pointer mode
 * (element size 0) it holds the caller's pointer. Growth adds chunks and never
 * moves a slot, so addresses from UTL_CHUNK_EXAMINE stay valid until the pool is
 * destroyed. Allocations use the source name "utl_chunk"; a chunk that cannot be
 * made leaves NO_MEMORY with the trace "utl_chunk_append" and the operation's
 * own trace. Range errors are UTL/CHUNK/WARNING/OUT_OF_RANGE (also for a
 * negative index) and NOT_INIT for a free slot. A null pool makes every
 * operation return its failure value without an entry (UTL_CHUNK_DESTROY: 1). */
#ifndef UTL_CHUNK_H
#define UTL_CHUNK_H

#include "vx_api.h"

VX_BEGIN_DECLS

struct UtlChunkPool;

typedef struct UtlChunk {
  struct UtlChunkPool *pool;
  struct UtlChunk *previous;
  struct UtlChunk *next;
  int count;            /* slots in this chunk */
  int free;             /* slots whose used flag is clear */
  unsigned char *used;  /* count flags: '*' used, 0 free */
  unsigned char *slots; /* count x element size bytes, zero when made */
} UtlChunk;

typedef struct UtlChunkPool {
  int total;         /* slots in all chunks */
  int element_size;  /* bytes per slot: the size given, or a pointer's size in pointer mode */
  int copy_mode;     /* the size given: 0 is pointer mode */
  int initial_count; /* slots of the first chunk */
  int growth_count;  /* slots of each later chunk */
  UtlChunk *first;
  UtlChunk *last;
  /* Private to the library: a directory of the chunks by first index, so a
   * slot is found without walking the chain. */
  struct UtlChunkDirectory *directory;
} UtlChunkPool;

/* Called with the value UTL_CHUNK_EXAMINE gives for a slot that is freed;
 * 0 reports failure. */
typedef int (*UtlChunkFreeFn)(void *element);

/* The pool with its first chunk; null on failure (trace "UTL_CHUNK_CREATE"). */
VX_API UtlChunkPool *UTL_CHUNK_CREATE(int element_size, int initial_count, int growth_count);
/* Stores a copy of the element (copy mode) or the pointer itself (pointer mode)
 * at index, adding a chunk when index is beyond the pool; 1, or 0 (traces
 * "utl_chunk_append", "UTL_CHUNK_INSERT"). */
VX_API int UTL_CHUNK_INSERT(UtlChunkPool *pool, int index, const void *element);
/* The slot's address (copy mode) or stored pointer; null for an index out of
 * range or a free slot. */
VX_API void *UTL_CHUNK_EXAMINE(UtlChunkPool *pool, int index);
/* Marks a used slot free and calls free_fn (if any) on it; 1, or 0 (range
 * errors; free_fn returning 0: trace "UTL_CHUNK_DELETE", the slot is free). */
VX_API int UTL_CHUNK_DELETE(UtlChunkPool *pool, int index, UtlChunkFreeFn free_fn);
/* The lowest free index (not marked used); adds a chunk when none is free; -1 on
 * failure (traces "utl_chunk_append", "UTL_CHUNK_FIRST_FREE"). */
VX_API int UTL_CHUNK_FIRST_FREE(UtlChunkPool *pool);
/* Marks every slot free, calling free_fn for each used one; 0 (trace
 * "UTL_CHUNK_CLEAR") when free_fn fails, the later slots staying used. */
VX_API int UTL_CHUNK_CLEAR(UtlChunkPool *pool, UtlChunkFreeFn free_fn);
/* Clears as UTL_CHUNK_CLEAR and frees the pool; 0 with nothing freed when
 * free_fn fails (traces "UTL_CHUNK_CLEAR", "UTL_CHUNK_DESTROY"). */
VX_API int UTL_CHUNK_DESTROY(UtlChunkPool *pool, UtlChunkFreeFn free_fn);

VX_END_DECLS

#endif
