/* utl_intr.h - the interrupt flag and signal helpers.
 *
 * A user's interrupt raises one process-wide flag; long loops (the More prompt,
 * the debugging heap's listing, the line scanner) poll it with UTL_INTR_PENDING
 * and stop at a safe point. Only UTL_INTR_CLEAR lowers it again. */
#ifndef UTL_INTR_H
#define UTL_INTR_H

#include "vx_api.h"

VX_BEGIN_DECLS

typedef void (*UtlIntrCallback)(void);

/* The flag: 1 once an interrupt arrived, until cleared. */
VX_API int UTL_INTR_PENDING(void);
VX_API void UTL_INTR_CLEAR(void);
/* Raises the flag without message or callback. */
VX_API void UTL_INTR_SIMULATE(void);
/* Installs callback (or null); returns the previous one. */
VX_API UtlIntrCallback UTL_INTR_CALLBACK(UtlIntrCallback callback);
/* Stores a time-out; nothing in the library reads it. */
VX_API void UTL_INTR_SET_TIMEOUT(int timeout);
/* Sets UTL/INTR/WARNING/UIMS_USER_CANCEL from "UTL_INTR_SET_ERROR" and traces routine. */
VX_API void UTL_INTR_SET_ERROR(const char *routine);

VX_END_DECLS

#endif
