/* utl_callback.h - callback lists: ordered (function, client data) pairs.
 *
 * The caller keeps a list through one head pointer (null when empty) and passes
 * its address. Functions are added at the end, removed by identity and called in
 * order as function(argument, client data); argument and client data are
 * pointer-sized. Cells of removed entries go to one process-wide free-cell list
 * (their client data, function and previous fields overwritten with 0xDEADBEEF)
 * and are reused by later additions; cells are allocated under "utl_callback"
 * and never freed. A null list address makes every operation do nothing (1). */
#ifndef UTL_CALLBACK_H
#define UTL_CALLBACK_H

#include <stdint.h>
#include "vx_api.h"

VX_BEGIN_DECLS

/* The result is ignored. */
typedef int (*UtlCallbackFn)(intptr_t argument, intptr_t client_data);

typedef struct UtlCallbackCell {
  intptr_t client_data;
  UtlCallbackFn function;
  struct UtlCallbackCell *previous;
  struct UtlCallbackCell *next;
} UtlCallbackCell;

/* Appends (function, client data); the same function may be added twice. 1, or
 * 0 when no cell can be had (traces "3d_pick.NewCallback", "3d_pick.GetNewCB",
 * "UTL_CALLBACK_ADD"). */
VX_API int UTL_CALLBACK_ADD(UtlCallbackCell **list, UtlCallbackFn function, intptr_t client_data);
/* Removes the first cell holding function; 1, also when there is none. */
VX_API int UTL_CALLBACK_REMOVE(UtlCallbackCell **list, UtlCallbackFn function);
/* Calls every cell in order; a function may remove its own cell (or others)
 * meanwhile. 1. */
VX_API int UTL_CALLBACK_CALL(UtlCallbackCell **list, intptr_t argument);

VX_END_DECLS

#endif
