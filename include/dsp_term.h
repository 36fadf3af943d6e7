/* dsp_term.h - the ready-made display terminals for the console layer.
 *
 * Two hook sets for utl_term.h. The ASCII terminal drives an interactive
 * character terminal with VT100 control strings: it redraws the edited line with
 * the fewest characters, erases lines, reads keys (turning the arrow keys, sent
 * as ESC [ A or ESC O A and so on, into the codes 128 to 131) and clears the
 * screen (control code 50). While it is active the terminal is in raw mode
 * without echo; the settings are put back by DSP_ASCII_TERMINAL_CLOSE, by
 * switching to the file terminal, at exit, and when the process ends by SIGINT,
 * SIGTERM, SIGHUP or SIGQUIT left at their default disposition. The page length
 * and width follow the terminal's window size when it reports one.
 *
 * The file terminal reads commands from standard input when that is a file or a
 * pipe: each line is echoed to standard output (unless the character before its
 * newline is "^", "|" or "?"), lines starting with "#" and "%" lines of at most
 * two characters are skipped, and prompts answer themselves with their default
 * key. Reading past the end of input returns 0; from the second time on,
 * "TERMINATE: Program attempted to read past the end-of-file" is written to
 * standard error first.
 *
 * All of these return 1. */
#ifndef DSP_TERM_H
#define DSP_TERM_H

#include "vx_api.h"

VX_BEGIN_DECLS

/* Installs the ASCII terminal, or the file terminal when standard input is not
 * a terminal; buffered output with a flush at every newline. */
VX_API int DSP_ASCII_TERMINAL(void);
/* Puts the terminal's own settings back (the hooks stay installed). */
VX_API int DSP_ASCII_TERMINAL_CLOSE(void);
/* Installs the file terminal (and leaves raw mode if the ASCII terminal set it). */
VX_API int DSP_FILE_TERMINAL(void);
VX_API int DSP_FILE_TERMINAL_CLOSE(void);
/* Kept for hosts that call them; they change nothing. */
VX_API int DSP_TERM_SAVE(void);
VX_API int DSP_TERM_RESTORE(void);
VX_API int DSP_TERM_PUSH(void);
VX_API int DSP_TERM_POP(void);

VX_END_DECLS

#endif
