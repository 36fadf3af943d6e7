/* utl_fork.h - interactive commands and shells with the terminal in its normal mode.
 *
 * The user shell is $SHELL, or "sh" when it is not set, looked up once and kept.
 * The terminal state is saved (DSP_TERM_PUSH), put into its normal mode
 * (DSP_TERM_RESTORE) and restored (DSP_TERM_POP) around the run, which goes
 * through UTL_PROC_SYSTEM (utl_proc.h), so an installed system handler sees the
 * text. Memory comes from the allocator under the source name "utl_fork". */
#ifndef UTL_FORK_H
#define UTL_FORK_H

#include "vx_api.h"

VX_BEGIN_DECLS

/* Runs the text made of the user shell, " -c ", and the command in double
 * quotes (SHELL -c "COMMAND"), with \, ", $ and ` inside the command escaped by
 * a backslash, so the user shell receives the command exactly as given. 1
 * whatever the command's exit code; 0 (trace "UTL_FORK_COMMAND") when the text
 * cannot be built or the command is null. */
VX_API int UTL_FORK_COMMAND(const char *command);
/* Runs the user shell alone (an interactive shell); 1. */
VX_API int UTL_FORK_SHELL(void);
/* Stores the terminal mode value (nothing else reads it); returns it. */
VX_API int UTL_FORK_SET_TTY(int mode);

VX_END_DECLS

#endif
