/* utl_sort.h - in-place three-way quicksort, a compare function for arrays of
 * string pointers, and byte-order reversal.
 *
 * tri_qsort sorts count elements of size bytes in increasing order under the
 * caller's compare function (negative, 0 or positive, as for qsort). Elements
 * that compare equal are gathered into one block per pass, so many duplicates
 * cost nothing extra, and the recursion depth stays logarithmic whatever the
 * input. The sort is not stable. It keeps no state between calls and
 * allocates nothing, so it may be called from several threads and from inside
 * its own compare function. */
#ifndef UTL_SORT_H
#define UTL_SORT_H

#include <stddef.h>
#include "vx_api.h"

VX_BEGIN_DECLS

typedef int (*UtlSortCompareFn)(const void *a, const void *b);

VX_API void tri_qsort(void *base, size_t count, size_t size, UtlSortCompareFn compare);
/* a and b point to string pointers: -1, 0 or 1 by comparing the strings as
 * unsigned bytes (the order of strcmp). A null string sorts before every other. */
VX_API int UTL_SORT_STRING_COMPARE(const void *a, const void *b);
/* Writes the n source bytes in reverse order to destination for n = 2, 4, 8, 12
 * or 16 (the two may be the same); any other n does nothing. */
VX_API void UTL_SWAP_BYTES(const void *source, void *destination, int n);

VX_END_DECLS

#endif
