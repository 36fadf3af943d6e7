/* utl_vector.h - typed numeric vectors, and their conversion from and to bit sets.
 *
 * A vector holds a length, an element type and a data block: UTL_VECTOR_INT
 * (4-byte signed integers), UTL_VECTOR_DOUBLE (8-byte doubles), UTL_VECTOR_OTHER
 * (4-byte elements that take part in no arithmetic), or UTL_VECTOR_NONE (no data).
 * The element-wise operations print their complaints ("Error: ...") on the
 * standard error stream and leave the data unchanged; they use no error stack.
 * Vectors are the caller's, made under the source name "utl_vector" and released
 * with UtlVectorFree. A vector that cannot be made yields null (the allocator's
 * "NO_MEMORY" is then on the stack). */
#ifndef UTL_VECTOR_H
#define UTL_VECTOR_H

#include "utl_set.h"
#include "vx_api.h"

VX_BEGIN_DECLS

#define UTL_VECTOR_NONE 0
#define UTL_VECTOR_INT 1
#define UTL_VECTOR_DOUBLE 2
#define UTL_VECTOR_OTHER 3

typedef struct UtlVector {
  void *data;  /* length elements of the type's width, or null */
  int length;
  int type;
} UtlVector;

/* A vector of length zeroed elements; any other type than 1, 2, 3 gives type 0
 * and no block. Null for a negative length or one whose block would not fit 32
 * bits. */
VX_API UtlVector *UtlVectorAlloc(int length, int type);
/* A new vector with the same length, type and a copy of the data. */
VX_API UtlVector *UtlVectorCopy(const UtlVector *v);
/* Sets every data byte to 0. */
VX_API void UtlVectorClear(UtlVector *v);
/* out[i] = a[i] + b[i] for types 1 and 2 (out of the same length and type);
 * integer sums wrap. */
VX_API void UtlVectorAdd(const UtlVector *a, const UtlVector *b, UtlVector *out);
/* Sum of the elements as a double; 0.0 for other types. */
VX_API double UtlVectorSum(const UtlVector *v);
/* Applies '+', '-', '*' or '/' with value to every element in place. Integers:
 * value truncated toward zero for + and -, the double result truncated toward
 * zero for * and / (results beyond the int range saturate, NaN gives 0). */
VX_API void UtlVectorOperation(UtlVector *v, char op, double value);
/* Frees the data block and the vector (null accepted). */
VX_API void UtlVectorFree(UtlVector *v);
/* A type-1 vector of the set's members in increasing order. */
VX_API UtlVector *UtlVectorFromSet(const UtlSet *set);
/* A new set of the given size holding every element of v (type 1; other types
 * print the type complaint and give null). */
VX_API UtlSet *UtlSetFromVector(const UtlVector *v, int size);

VX_END_DECLS

#endif
