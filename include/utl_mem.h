/* utl_mem.h - the allocator every family goes through, and its debugging heap.
 *
 * Every allocation, resize and free names its source place: a source name that
 * lives as long as the process (a constant: the debugging heap keeps it by
 * reference) and the line of the call. In the normal mode this is the C heap plus
 * the error entry UTL/MEM/FATAL/NO_MEMORY on exhaustion. UTL_DMEM_SET_DEBUG,
 * called once before the first allocation, switches on the debugging mode:
 * guarded blocks (0xEE when made, 0x7A when freed), a chain of live blocks,
 * checks on every free and every so many operations, counters, announcements of
 * large allocations, a chosen allocation that fails, and a listing of live blocks.
 * Faults are printed as code words on standard output ("MEM_BLOCK_OVERRUN" ...).
 *
 * Block sizes are unsigned 32-bit; a size that does not fit fails with NO_MEMORY.
 * Blocks handed to a caller as its own are freed with UTL_DMEM_FREE. */
#ifndef UTL_MEM_H
#define UTL_MEM_H

#include "vx_api.h"

VX_BEGIN_DECLS

/* printf-like function through which the debugging heap prints its notices. */
typedef int (*UtlMemMessageFn)(const char *format, ...);

/* A new block of at least size bytes; null (with NO_MEMORY set) on failure. */
VX_API void *UTL_DMEM_ALLOC(unsigned int size, const char *source, int line);
/* A new zeroed block of count x size bytes; null on failure. */
VX_API void *UTL_DMEM_CALLOC(unsigned int count, unsigned int size, const char *source, int line);
/* Resizes block (null makes a new one); on failure null and block is untouched. */
VX_API void *UTL_DMEM_REALLOC(void *block, unsigned int size, const char *source, int line);
/* Resizes block to old_size + added bytes, zeroing the added bytes. */
VX_API void *UTL_DMEM_RECALLOC(void *block, unsigned int old_size, unsigned int added,
                               const char *source, int line);
/* Frees block (null is accepted); always 1. */
VX_API int UTL_DMEM_FREE(void *block, const char *source, int line);
/* Frees rows[0..count-1] and rows; 0 (with a trace) when an error is current. */
VX_API int UTL_MEM_FREE_2D_ARRAY(int count, void **rows);
/* Counters of the debugging mode (0, 0 and 1 in the normal mode). */
VX_API unsigned int UTL_DMEM_ALLOCATED_BYTES(void);
VX_API unsigned int UTL_DMEM_MAX_ALLOCATED_BYTES(void);
VX_API unsigned int UTL_DMEM_NEXT_NUM(void);
/* Installs the notice function unless it is null; returns the argument. */
VX_API UtlMemMessageFn UTL_DMEM_INITIALIZE(UtlMemMessageFn message);
/* The static build-date text "Sep 23 2011". */
VX_API const char *UTL_MEM_GET_VERSION(void);

/* ---- debugging mode ---- */

/* Switches the debugging mode on (call before the first allocation). */
VX_API void UTL_DMEM_SET_DEBUG(void);
/* Checks every live block now. */
VX_API void UTL_DMEM_CHK_HEAP_NOW(void);
/* Whole-chain check every frequency operations (0 is off); debugging mode only. */
VX_API void UTL_DMEM_SET_FREQ(int frequency);
/* Announces allocations of at least threshold bytes (0 is off). */
VX_API void UTL_DMEM_NOTIFY(unsigned int threshold);
/* Chooses the allocation that fails: by source place, or with a null source by
 * sequence number. Fires once. */
VX_API void UTL_DMEM_FAIL(const char *source, unsigned int line, unsigned int sequence);
/* Lists live blocks, newest first, to path (or the notice function), filtered by
 * source name and sequence range (high 0 means up to the last). */
VX_API void UTL_DMEM_MPA(const char *path, const char *source, unsigned int low, unsigned int high);

VX_END_DECLS

#endif
