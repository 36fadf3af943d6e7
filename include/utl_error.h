/* utl_error.h - the error stack and its printing.
 *
 * A function that fails returns its failure value and leaves an entry on a
 * process-wide stack of 9 slots naming system, facility, severity, code and the
 * routine that found the failure. Every function that passes the failure on adds
 * its routine name as a trace line (23 lines shared by all entries), so the entry
 * carries a traceback. Frames (UTL_ERROR_PUSH/UTL_ERROR_POP) let a caller throw
 * away the errors of a stretch of calls as a whole.
 *
 * Setting and tracing never allocate. Texts are copied into the entry and cut to
 * their field: system, facility and code to 31 characters, severity to 15, the
 * message to 80, a trace line to 79. Pointers returned into an entry stay valid
 * until that entry next changes; the caller must not free them.
 *
 * Printing turns entries into text with message files found under registered
 * message trees (tree/system/facility/code, then tree/generic/code, lower case),
 * through a replaceable output function. The reporting level (0..3, 3 at start)
 * chooses how much is printed. */
#ifndef UTL_ERROR_H
#define UTL_ERROR_H

#include <stdio.h>
#include "vx_api.h"

VX_BEGIN_DECLS

/* Severity words; a host may point them at other texts. Start as "FATAL",
 * "WARNING" and "INFO". */
VX_API extern char *UtlErrorFatal;
VX_API extern char *UtlErrorWarning;
VX_API extern char *UtlErrorInfo;

/* Sets a new entry (in the next slot when the current one is set; dropped when the
 * stack is full) with the routine as its first trace line. */
VX_API void UTL_ERROR_SET(const char *system, const char *facility, const char *severity,
                          const char *code, const char *routine);
/* As UTL_ERROR_SET; the first trace line reads "routine: source(line)". */
VX_API void UTL_ERROR_SET_FILENAME(const char *system, const char *facility, const char *severity,
                                   const char *code, const char *routine, const char *source, int line);
/* Adds a trace line to the current entry; with no entry set it first raises
 * UTL/ERROR/WARNING/PROGRAM_ERROR from "UTL_ERROR_ADD_TRACE". */
VX_API void UTL_ERROR_ADD_TRACE(const char *routine);
VX_API void UTL_ERROR_ADD_TRACE_FILENAME(const char *routine, const char *source, int line);

VX_API int UTL_ERROR_IS_SET(void);
/* 1 when the current entry's code equals code ignoring case (0 for null). */
VX_API int UTL_ERROR_IS(const char *code);
VX_API int UTL_ERROR_IS_ABORT(void);    /* code "UIMS_USER_CANCEL" */
VX_API int UTL_ERROR_IS_END_LOOP(void); /* code "UIMS_USER_END_LOOP" */
VX_API int UTL_ERROR_IS_FATAL(void);
VX_API int UTL_ERROR_IS_WARNING(void);
VX_API int UTL_ERROR_IS_INFO(void);
/* 1 when any set entry of any frame is fatal. */
VX_API int UTL_ERROR_ANY_FATAL(void);
/* The current severity (inside the entry), or "SUCCESS" when none is set. */
VX_API const char *UTL_ERROR_GET_SEVERITY(void);
VX_API void UTL_ERROR_SET_SEVERITY(const char *severity);
/* The current message (inside the entry), or "No error message." when none is set. */
VX_API const char *UTL_ERROR_GET_MESSAGE(void);
VX_API void UTL_ERROR_SET_MESSAGE(const char *message);
/* The current code (inside the entry), or null when none is set. */
VX_API const char *UTL_ERROR_EXCEPTION_CODE(void);
/* Stores new copies (caller frees with UTL_DMEM_FREE) of the asked-for fields.
 * -1 when no entry is set, 1 on success, 0 when a copy cannot be made. */
VX_API int UTL_ERROR_SAVE(char **system, char **facility, char **severity, char **code);
/* Empties the current frame; the frame stays open. */
VX_API void UTL_ERROR_CLEAR(void);
VX_API void UTL_ERROR_PUSH(void);
/* Discards the current frame and closes it: the stack is as before the matching push. */
VX_API void UTL_ERROR_POP(void);
/* Lets a repeated operation collect non-fatal errors; *state is 0 before the first
 * call. 1 to go on, 0 when a fatal error stops the caller. */
VX_API int UTL_ERROR_CATCH_NONFATAL(int *state);
/* Stores level when it lies in 0..3; returns the level passed. */
VX_API int UTL_ERROR_SET_REPORTING(int level);

/* ---- printing ---- */

/* Output function: writes text to stream; the result is ignored. */
typedef int (*UtlErrorOutputFn)(FILE *stream, const char *text);

/* Appends a message tree; 1, or 0 (trace "UTL_ERROR_ADD_TREE") on allocation failure. */
VX_API int UTL_ERROR_ADD_TREE(const char *directory);
/* Removes the first registration equal to directory (exact comparison). */
VX_API void UTL_ERROR_REMOVE_TREE(const char *directory);
/* Installs the output function; returns the function passed. */
VX_API UtlErrorOutputFn UTL_ERROR_DEFINE_OUTPUT_MSG(UtlErrorOutputFn output);
/* Prints the current frame to stream, then clears it. */
VX_API void UTL_ERROR_PRINT(FILE *stream);
/* Prints text, traces routine, prints the current frame and clears it. */
VX_API void UTL_ERROR_MESSAGE(FILE *stream, const char *routine, const char *text);
/* Prints every entry of every frame to standard error; clears nothing. */
VX_API void UTL_ERROR_SHOW(void);
/* Prints every entry of every frame, then empties the whole stack. */
VX_API void UTL_ERROR_DUMP(FILE *stream);
/* Copies the current entry's fields into caller buffers of 32, 32, 16 and 32 bytes. */
VX_API void UTL_ERROR_INTERPRET(char *system, char *facility, char *severity, char *code);

VX_END_DECLS

#endif
