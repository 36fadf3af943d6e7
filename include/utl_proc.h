/* utl_proc.h - running shell commands.
 *
 * Every command is handed unchanged to a POSIX shell as "sh -c COMMAND" (an
 * argument vector, so quotes, $, backslashes and line ends inside the command
 * reach the shell as written; the library never interprets a command). The
 * shell is $CYGBASE/bin/sh.exe or $CYGBASE/bin/sh when CYGBASE is set and that
 * file exists, else /bin/sh; the choice made on the first run that finds CYGBASE
 * set is kept for the life of the process.
 *
 * Children inherit the environment, the working directory and descriptors 0, 1
 * and 2 (for piped runs, the pipe in place of 0 or 1); no other descriptor of
 * the process reaches them. An interactive console in raw mode is put back into
 * the user's settings before a child starts and into raw mode after it ends.
 *
 * Exit codes: the command's exit status; 128 + N when the shell was ended by
 * signal N. Failures are written on standard error (these operations make no
 * error entries). The handler, the shell path and the list of open pipes are
 * process-wide: one thread at a time. Memory comes from the allocator under the
 * source name "utl_proc". */
#ifndef UTL_PROC_H
#define UTL_PROC_H

#include <stdio.h>
#include "vx_api.h"

VX_BEGIN_DECLS

/* A replacement for UTL_PROC_SYSTEM: takes the command, returns its result. */
typedef int (*UtlProcSystemHandler)(const char *command);

/* With a handler installed: the handler's result, and nothing is started.
 * Otherwise runs the command and waits for it: its exit code; -1 (with
 * "Process creation failed (%d)\n", "\tShell: %s\n", "\tCmdBuf: %s\n" on
 * standard error) when the shell cannot be started, -1 when the command is null
 * or its end cannot be waited for. */
VX_API int UTL_PROC_SYSTEM(const char *command);
/* Installs handler (null removes it); returns handler. */
VX_API UtlProcSystemHandler UTL_PROC_SYSTEM_SET_HANDLER(UtlProcSystemHandler handler);
/* As UTL_PROC_SYSTEM without consulting the handler. The title of a console of
 * its own is accepted and not used: the command runs on the caller's terminal. */
VX_API int UTL_PROC_CONSOLE(const char *command, const char *title);

/* Starts the command with a pipe: mode exactly "r" reads the command's standard
 * output (its standard input is empty); any other mode writes to its standard
 * input (its standard output then leads nowhere: such commands redirect it
 * themselves). Its standard error is the caller's. A writing stream is unbuffered (a
 * reading stream hands on what the command has written at once). The stream is
 * not backed by a descriptor of its own (fileno gives -1). Writing after the
 * command has stopped reading fails with EPIPE and never raises SIGPIPE. Close
 * it with UTL_PROC_PCLOSE; fclose also waits for the command, so no finished
 * child is left behind. Null (with "Error creating process\n" on standard
 * error) when the pipe or the process cannot be made, or for a null command or
 * mode. */
VX_API FILE *UTL_PROC_POPEN(const char *command, const char *mode);
/* Closes a stream from UTL_PROC_POPEN and waits for its command: the exit code,
 * or -1 when it cannot be had. A stream that did not come from UTL_PROC_POPEN
 * gets "Bad process handle\n" on standard error, is closed all the same, and
 * gives -1. */
VX_API int UTL_PROC_PCLOSE(FILE *stream);

VX_END_DECLS

#endif
