/* utl_array.h - array records: a (length, data) pair.
 *
 * The record does not own the data; it is allocated under "utl_array". */
#ifndef UTL_ARRAY_H
#define UTL_ARRAY_H

#include <stdint.h>
#include "vx_api.h"

VX_BEGIN_DECLS

typedef struct UtlArray {
  int32_t length;
  void *data; /* the caller's */
} UtlArray;

/* A new record; null on failure (trace "UTL_ARRAY_CREATE"). */
VX_API UtlArray *UTL_ARRAY_CREATE(int length, void *data);
/* Its length; 0 for null. */
VX_API int UTL_ARRAY_LENGTH(UtlArray *array);
/* Stores the data pointer; 1 (null stored and 0 for a null record). */
VX_API int UTL_ARRAY_DATA(UtlArray *array, void **data);
/* Frees the record, not the data; 1, or 0 with the trace "UTL_ARRAY_CLEAR". */
VX_API int UTL_ARRAY_CLEAR(UtlArray *array);

VX_END_DECLS

#endif
