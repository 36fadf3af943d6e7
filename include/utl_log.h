/* utl_log.h - the session log: levelled messages and error tracebacks in a file.
 *
 * Levels: 0 ERROR, 1 WARNING, 2 INFO, 3 DEBUG. A message whose level is above
 * the threshold (0 until UTL_LOG_InitReporting sets it) is dropped; a logged one
 * is written as its level name, ": " and the text as formatted by the caller
 * (with whatever line ends the format gives). The log opens once per process:
 * explicitly, or with the default file (the working directory's "utl_log.log",
 * announced on standard error) on the first error-level message or traceback;
 * nothing closes it. The file starts with
 *
 *   # UTL_LOG Session
 *   #
 *   # Created Sat Dec 19 18:04:05 2026
 *   #
 *
 * A log that cannot be created leaves messages on standard error (without level
 * names), preceded once by that header and "# Could not create log file due to
 * write permissions in working directory.". The log makes no error entries. Its
 * state is process-wide: one thread at a time. */
#ifndef UTL_LOG_H
#define UTL_LOG_H

#include "vx_api.h"

VX_BEGIN_DECLS

/* Unless a log is open: sets the threshold and opens path with mode "w" (null:
 * the default file). A log already open stays, and so does its threshold. */
VX_API void UTL_LOG_InitReporting(const char *path, int threshold);
/* Logs the message when level <= threshold; a level-0 message opens the
 * default log when none is open. Levels outside 0..3 have no name: their
 * messages are written without a prefix. */
VX_API void UTL_LOG_ReportPrintf(int level, const char *format, ...) VX_PRINTF_LIKE(2, 3);
/* When an error is set: writes "ERROR: Error trace from ROUTINE\n" and the
 * current error frame as UTL_ERROR_PRINT prints it, which clears the frame
 * (opening the default log if none is open). Without a log the heading and
 * UTL_ERROR_SHOW's text go to standard error and the frame stays. With a
 * negative threshold and no log, only UTL_ERROR_SHOW. */
VX_API void UTL_LOG_ReportErrorTrace(const char *routine);

VX_END_DECLS

#endif
