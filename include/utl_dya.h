/* utl_dya.h - segmented arrays: segments of fixed-size entries chained into a
 * free list by index.
 *
 * Each entry occupies the element size raised to a multiple of 4, plus 4 bytes;
 * the first 32-bit word of entry k holds k + 1 and that of the last entry 0, so a
 * new segment starts as a free list. Records are allocated under "utl_dya". */
#ifndef UTL_DYA_H
#define UTL_DYA_H

#include <stdint.h>
#include "vx_api.h"

VX_BEGIN_DECLS

typedef struct UtlDyaSegment {
  int32_t reserved[2]; /* 0 */
  void *entries;       /* entries x stride bytes */
} UtlDyaSegment;

typedef struct UtlDya {
  int32_t free_head;    /* reserved, 0 */
  int32_t in_use;       /* reserved, 0 */
  int32_t entries;      /* entries per segment */
  uint32_t element_size;
  UtlDyaSegment *first;
} UtlDya;

/* The record with its first segment; null on failure (traces of
 * UTL_DYA_ALLOC_SEG, then "UTL_DYA_CREATE (1)" record or "UTL_DYA_CREATE (2)"
 * segment). */
VX_API UtlDya *UTL_DYA_CREATE(unsigned int element_size, int entries);
/* A new segment of entries (at least 1) entries; null on failure (trace
 * "UTL_DYA_ALLOC_SEG (1)" record, "UTL_DYA_ALLOC_SEG (2)" entry block). */
VX_API UtlDyaSegment *UTL_DYA_ALLOC_SEG(int entries, unsigned int element_size);

VX_END_DECLS

#endif
