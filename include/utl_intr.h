/* utl_intr.h - the interrupt flag, its handlers and signal helpers.
 *
 * A user's interrupt raises one process-wide flag; long loops (the More prompt,
 * the debugging heap's listing, the line scanner) poll it with UTL_INTR_PENDING
 * and stop at a safe point. Only UTL_INTR_CLEAR lowers it again.
 *
 * The library installs no handler itself. A host that wants the interrupt key
 * caught installs UTL_INTR_CATCH for SIGINT:
 *
 *   UTL_SIGNAL_SIGNAL(SIGINT, UTL_INTR_CATCH);
 *
 * The handler writes "** CANCEL **", a bell and a newline through the terminal
 * layer, raises the flag and calls the interrupt callback. It stays installed
 * (the runtime's signal() keeps handlers); installing it again after each
 * interrupt is harmless. */
#ifndef UTL_INTR_H
#define UTL_INTR_H

#include "vx_api.h"

VX_BEGIN_DECLS

typedef void (*UtlIntrCallback)(void);
typedef void (*UtlSignalHandler)(int);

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

/* Signal handler for the interrupt signal (the number is ignored): outputs
 * "** CANCEL **", the bell and a newline with UTL_TERM_OUTPUT_LINE, flushes,
 * raises the flag and calls the callback when one is set. */
VX_API void UTL_INTR_CATCH(int sig);
/* Console control handler: event 0 (the interrupt key) does what UTL_INTR_CATCH
 * does before its callback; every event then calls the callback if set. 1. */
VX_API int UTL_INTR_CATCH_NT(int event);

/* The signal is ignored from now on. 1. */
VX_API int UTL_SIGNAL_BLOCK(int sig);
/* The signal gets its default disposition back. 1. */
VX_API int UTL_SIGNAL_UNBLOCK(int sig);
/* Installs handler for the signal (as vxp_sigset); returns the previous handler
 * (SIG_ERR for a signal that cannot be caught). */
VX_API UtlSignalHandler UTL_SIGNAL_SIGNAL(int sig, UtlSignalHandler handler);

VX_END_DECLS

#endif
