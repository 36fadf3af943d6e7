/* varray.h - n-dimensional arrays in one block, indexable as nested arrays.
 *
 * VARRAY_NEW(8, 2, 3, 4) gives a handle h usable as double **: h[i][j] is element
 * (i, j). The block holds, in order: a dimension table (extent and cumulative
 * product per dimension, two 32-bit words each), a tagged header, the pointer
 * tables (native pointers: level 1 has d1 entries pointing into level 2, ...,
 * level n-1 points at rows of the data area) and the data area (last index
 * fastest, not cleared). The handle is the address just after the header: the
 * level-1 table, or the data area itself for n <= 1. The header sits at
 * handle - sizeof(VarrayHeader) and its tag identifies a live array.
 *
 * Every failure sets (or, when an error was already current or an allocation
 * failed, traces) the variable-array error: system "l", facility "f", severity
 * "FATAL", code "n", with the file-and-line trace "f: varray(LINE)". Sizes whose
 * total does not fit the allocator's 32-bit size fail with that error. The caller
 * owns an array and frees it with VARRAY_DELETE. Allocations use source "varray". */
#ifndef VARRAY_H
#define VARRAY_H

#include <stdint.h>
#include "vx_api.h"

VX_BEGIN_DECLS

#define VARRAY_TAG 0xA393DD93u

typedef struct VarrayDimension {
  uint32_t extent;     /* d_k */
  uint32_t product;    /* d_1 * ... * d_k */
} VarrayDimension;

typedef struct VarrayHeader {
  uint32_t tag;                 /* VARRAY_TAG while the array lives */
  uint32_t dimensions;          /* n */
  VarrayDimension *dimension_table; /* the block's start */
  uint32_t element_size;        /* s */
  uint32_t data_size;           /* element count x s */
  void *data;                   /* the data area */
} VarrayHeader;

/* A new array of element_size-byte elements with n extents given as further int
 * arguments (an extent of 0 is refused); 0 on failure. */
VX_API void *VARRAY_NEW(int element_size, int n, ...);
/* The same with the extents in an array. */
VX_API void *VARRAY_DO_NEW(int element_size, int n, const int *extents);
/* A new array of the same shape holding a copy of the data; 0 for a null handle
 * (no error) or on failure. */
VX_API void *VARRAY_NEW_COPY(void *handle);
/* Frees the array (1, also for null); 0 for a pointer that is not a live array. */
VX_API int VARRAY_DELETE(void *handle);
/* Address of the element at n indices given as further int arguments; null when
 * n differs from the array's or an index is out of range. */
VX_API void *VARRAY_ELEMENT_PTR(void *handle, int n, ...);
VX_API void *VARRAY_DO_ELEMENT_PTR(void *handle, int n, const int *indices);
/* Header queries; 0 on failure. */
VX_API void *VARRAY_DATA_DEBUG(void *handle);
VX_API int VARRAY_DIMENSION_DEBUG(void *handle);
VX_API int VARRAY_SIZE_DEBUG(void *handle, int dimension);
/* Prints the block's layout on the standard error stream. */
VX_API void VARRAY_DUMP(void *handle);

VX_END_DECLS

#endif
