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

/* A new block of at least size bytes (0 is allowed), contents undefined (0xEE in
 * the debugging mode). Failure: null, UTL/MEM/FATAL/NO_MEMORY "UTL_MEM_ALLOC". */
VX_API void *UTL_DMEM_ALLOC(unsigned int size, const char *source, int line);
/* A new zeroed block of count x size bytes. Failure (also when count x size does
 * not fit in 32 bits in the debugging mode): null, NO_MEMORY "UTL_MEM_CALLOC". */
VX_API void *UTL_DMEM_CALLOC(unsigned int count, unsigned int size, const char *source, int line);
/* Resizes block (null makes a new one), keeping the contents up to the smaller
 * size; the block may move (always does in the debugging mode), the old pointer is
 * then invalid. Failure: null, NO_MEMORY "UTL_MEM_REALLOC (0)"; block is untouched
 * and still the caller's. */
VX_API void *UTL_DMEM_REALLOC(void *block, unsigned int size, const char *source, int line);
/* Resizes block to old_size + added bytes, keeping the first old_size bytes and
 * zeroing the added ones. Failure (also when the sum does not fit in 32 bits):
 * null, NO_MEMORY "UTL_MEM_REALLOC (0)" with the trace "UTL_MEM_RECALLOC"; block is
 * untouched. */
VX_API void *UTL_DMEM_RECALLOC(void *block, unsigned int old_size, unsigned int added,
                               const char *source, int line);
/* Frees block (null is accepted); always 1, never sets an error. The source
 * place is not used. */
VX_API int UTL_DMEM_FREE(void *block, const char *source, int line);
/* Frees the non-null rows[0..count-1], then rows (null is accepted). 1, or 0 when
 * an error is current afterwards; that error gains the trace "UTL_MEM_FREE_2D_ARRAY". */
VX_API int UTL_MEM_FREE_2D_ARRAY(int count, void **rows);
/* Counters of the debugging mode (0, 0 and 1 in the normal mode). */
VX_API unsigned int UTL_DMEM_ALLOCATED_BYTES(void);
VX_API unsigned int UTL_DMEM_MAX_ALLOCATED_BYTES(void);
VX_API unsigned int UTL_DMEM_NEXT_NUM(void);
/* Installs the notice function (printf at start) unless it is null; returns the
 * argument. Fault codes never go through it: they go to standard output. */
VX_API UtlMemMessageFn UTL_DMEM_INITIALIZE(UtlMemMessageFn message);
/* The static build-date text "Sep 23 2011". */
VX_API const char *UTL_MEM_GET_VERSION(void);

/* ---- debugging mode ---- */

/* Switches the debugging mode on for good and says so on standard output. Call it
 * before the first allocation: a block made in one mode cannot be freed in the
 * other.
 *
 * Debugging mode: each block has a header recording its source place, size and
 * sequence number, guard words before the data and 4 tail bytes after it. Every
 * free and resize checks the block; faults print a code on a line of its own on
 * standard output (MEM_BLOCK_PREVIOUS_OVERRUN, MEM_BLOCK_PREVIOUSLY_FREE,
 * MEM_BLOCK_BAD_POINTER, MEM_BLOCK_UNDERRUN, MEM_BLOCK_OVERRUN; from the
 * whole-heap check MEM_HEAP_PREVIOUS_OVERRUN, MEM_HEAP_UNDERRUN, MEM_HEAP_OVERRUN;
 * MEM_NOT_ENOUGH, FILE_NAME_IS_NIL_FOR_ALLOCATION, INTENTIONAL_FAILURE), then send
 * the quit signal through vxp_kill and go on. A bad or already freed pointer is
 * reported (MEM_BLOCK_BAD_POINTER; MEM_BLOCK_PREVIOUSLY_FREE and MEM_BLOCK_UNDERRUN)
 * and then left alone, nothing more of it examined (free returns 1, resize null). Freed
 * blocks are filled with 0x7A and held back from the C heap for a while, so a
 * second free of a recent block is recognised. */
VX_API void UTL_DMEM_SET_DEBUG(void);
/* Checks the guards and tails of every live block now. */
VX_API void UTL_DMEM_CHK_HEAP_NOW(void);
/* Whole-heap check every frequency allocations and frees (1000 at start, 0 is
 * off). Outside the debugging mode: UTL/MEM/FATAL/SET_FREQ, nothing changes. */
VX_API void UTL_DMEM_SET_FREQ(int frequency);
/* Announces, through the notice function, every debugging-mode allocation of at
 * least threshold bytes (0 is off). */
VX_API void UTL_DMEM_NOTIFY(unsigned int threshold);
/* Chooses the allocation to stop at, a break point for a debugger: by source place
 * (source is copied; it takes precedence), or with a null source by sequence number
 * (0 is none). Fires once, in the debugging mode: the chosen allocation is announced
 * through the notice function and reports INTENTIONAL_FAILURE (with the quit
 * signal); where that returns, the block is still made and handed out, with its
 * sequence number and byte count as for any other. If the source cannot be copied,
 * no place is chosen and the trace "UTL_DMEM_FAIL" is added. */
VX_API void UTL_DMEM_FAIL(const char *source, unsigned int line, unsigned int sequence);
/* Lists live blocks, newest first, to path (replaced) or else through the notice
 * function, one "Filename %s line %u size %u sequence number %u" line each, filtered
 * by source name (exact) and sequence range low..high (high 0 means up to the last).
 * Stops early when an interrupt is pending. Outside the debugging mode:
 * UTL/MEM/FATAL/MEM_PRINT. */
VX_API void UTL_DMEM_MPA(const char *path, const char *source, unsigned int low, unsigned int high);

VX_END_DECLS

#endif
