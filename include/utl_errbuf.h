/* utl_errbuf.h - the error buffer: standard error captured into a file.
 *
 * UTL_ERRBUF_INIT points the process's standard error (descriptor 2 and the
 * stderr stream, unbuffered) at a capture file, so that everything written there,
 * the error printing and the runtime's own messages included, can be asked for
 * (UTL_ERRBUF_PENDING), fetched as one text (UTL_ERRBUF_GET), emptied
 * (UTL_ERRBUF_CLEAR) and finally given up (UTL_ERRBUF_QUIT), which puts standard
 * error back where it was. One capture exists per process; its state is
 * process-wide (one thread at a time). Memory comes from the allocator under the
 * source name "utl_errbuf".
 *
 * A host whose standard error is a terminal can start capture once: a second
 * UTL_ERRBUF_INIT while capture is active returns 0. A host whose standard error
 * is not a terminal starts afresh on every call (the earlier capture file is
 * left as it is). */
#ifndef UTL_ERRBUF_H
#define UTL_ERRBUF_H

#include "vx_api.h"

VX_BEGIN_DECLS

/* Starts capture into path (null: the working directory's "stderr.out"), the
 * file created or emptied. 1 when standard error now writes to it; 0 when
 * capture is already active (see above), or when the file cannot be opened:
 * then "UTL_ERRBUF_INIT; failed to open file, %s\n" with the path is written on
 * standard output, the trace "UTL_ERRBUF_INIT" is added, and standard error is
 * left as it was. */
VX_API int UTL_ERRBUF_INIT(const char *path);
/* 1 when the capture file holds anything; 0 when it is empty or capture is not
 * active. */
VX_API int UTL_ERRBUF_PENDING(void);
/* Stores through text a new string (free it with UTL_DMEM_FREE) of all captured
 * logical lines, each followed by "\n": blank lines are skipped, and a line
 * ending in a backslash goes on with the next one (the backslash becomes a line
 * end). Null when nothing was captured. 1; 0 (text null) when capture is not
 * active, text is null, or the file cannot be read (trace "UTL_ERRBUF_GET").
 * The capture file is not emptied. */
VX_API int UTL_ERRBUF_GET(char **text);
/* Empties the capture: the file is removed and made anew. 1 (also when capture
 * is not active); 0 when it cannot be made ("UTL_ERRBUF_CLEAR; failed to open
 * file, %s\n" on standard output, trace "UTL_ERRBUF_CLEAR"), standard error
 * then still writing to the removed file. */
VX_API int UTL_ERRBUF_CLEAR(void);
/* Ends capture: standard error goes back to where it went before
 * UTL_ERRBUF_INIT, and the capture file is removed. 1. */
VX_API int UTL_ERRBUF_QUIT(void);

VX_END_DECLS

#endif
