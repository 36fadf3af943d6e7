/* utl_term.h - the interactive console layer: paged output and edited line input.
 *
 * Host programs print with UTL_TERM_OUTPUT_LINE: output is gathered in a buffer,
 * written once per line (or once per buffer-full in buffered mode) and, with More
 * paging on, stopped after every page by the prompt
 * "Additional Output Follows [C,G,Q]: ". Input comes whole-line through
 * UTL_TERM_GET_LINE or key by key through UTL_TERM_GET_KEYSTROKE; the host's key
 * reader feeds every key to UTL_TERM_PROCESS_CHAR, which edits the line (cursor
 * keys, word moves, deletes, history recall with ^P/^N) and says when a break
 * character has completed it. Text written without a trailing newline (a prompt)
 * is remembered in front of the input so that the whole line can be redrawn.
 *
 * The layer touches screen and keyboard only through the ten Mach hook slots
 * below, filled by the host or by a display terminal (dsp_term.h). An empty slot
 * falls back to writes on descriptor 1 and reads from descriptor 0.
 *
 * There is one terminal state per process, made by the first successful
 * UTL_TERM_OPEN (memory from the allocator under the source name "utl_term") and
 * kept for the rest of the process. It is not locked: one thread at a time; the
 * interrupt handlers of utl_intr.h may enter it asynchronously.
 *
 * Sizes: the line buffer holds 10240 bytes (prompt and input together at most
 * 10239 characters); the output buffer 2560 bytes, of which at most 2559 wait. */
#ifndef UTL_TERM_H
#define UTL_TERM_H

#include <stdarg.h>
#include <stdint.h>
#include "vx_api.h"

VX_BEGIN_DECLS

/* Key codes of the cursor keys, as UTL_TERM_PROCESS_CHAR takes them. */
#define UTL_TERM_KEY_UP 128
#define UTL_TERM_KEY_DOWN 129
#define UTL_TERM_KEY_LEFT 130
#define UTL_TERM_KEY_RIGHT 131

/* ---- the Mach hook slots ---- */

/* After every change of the input line: the line as last reported (old) and the
 * whole line now (new, prompt and input, not NUL-terminated for the hook), and
 * the cursor's offset from the line's first byte (0 when the line ends with LF). */
typedef int (*MachUpdateBufferFn)(int old_length, const char *old_text, int new_length, const char *new_text,
                                  int cursor);
/* Reads input: the host reads keys and passes each to UTL_TERM_PROCESS_CHAR until
 * it returns 1. With count 1 a single key is wanted, and the caller also takes it
 * from buffer[0] when the hook stores it there. */
typedef int (*MachReadALineFn)(char *buffer, int count);
/* Writes length bytes of text; column is the output column after them (see
 * UTL_TERM_OUTPUT_LINE). Called as (0, NULL, 0) for an empty write. */
typedef int (*MachWriteALineFn)(int length, const char *text, int column);
/* Control codes the layer does not handle itself: args points at the variable
 * argument list of UTL_TERM_IOCTL after the code. Its result is the IOCTL result. */
typedef int (*MachIoctlFn)(int code, va_list *args);
typedef int (*MachRingABellFn)(void);
/* Erases the screen line after a More prompt or a press-any-key wait. */
typedef int (*MachKillLineFn)(void);
/* Reads one key and returns its code; after timeout seconds without a key it
 * returns default_key. The first argument is always 0. */
typedef int (*MachReadKeyStrokeFn)(int unused, int timeout, int default_key);
/* Stored and handed back only; the layer never calls it. */
typedef int (*MachSetEchoFn)(int on);
/* Told when paging is switched on (1) or off (0). */
typedef int (*MachSetMoreModeFn)(int on);
/* When the break set is reset: further break characters, or NULL. */
typedef const char *(*MachFindBreakSetFn)(void);

/* A hook table: ten function pointers in this order (the same layout as an array
 * of ten function pointers). */
typedef struct MachHookTable {
  MachUpdateBufferFn update_buffer;    /* 0 */
  MachReadALineFn read_a_line;         /* 1 */
  MachWriteALineFn write_a_line;       /* 2 */
  MachIoctlFn ioctl;                   /* 3 */
  MachRingABellFn ring_a_bell;         /* 4 */
  MachKillLineFn kill_line;            /* 5 */
  MachReadKeyStrokeFn read_key_stroke; /* 6 */
  MachSetEchoFn set_echo;              /* 7 */
  MachSetMoreModeFn set_more_mode;     /* 8 */
  MachFindBreakSetFn find_break_set;   /* 9 */
} MachHookTable;

/* The slots themselves, null at start; a host may also set them one by one. */
VX_API extern MachUpdateBufferFn MachUpdateBuffer;
VX_API extern MachReadALineFn MachReadALine;
VX_API extern MachWriteALineFn MachWriteALine;
VX_API extern MachIoctlFn MachIoctl;
VX_API extern MachRingABellFn MachRingABell;
VX_API extern MachKillLineFn MachKillLine;
VX_API extern MachReadKeyStrokeFn MachReadKeyStroke;
VX_API extern MachSetEchoFn MachSetEcho;
VX_API extern MachSetMoreModeFn MachSetMoreMode;
VX_API extern MachFindBreakSetFn MachFindBreakSet;

/* ---- opening ---- */

/* The first call makes the terminal state (history ring of 100 lines, line and
 * output buffers; LF and CR join the break set). Every call copies the ten
 * entries of hooks (when not NULL) into the slots and empties the line and the
 * output buffer. 1; 0 when the first open cannot allocate (the allocator's entry
 * with the trace "UTL_TERM_OPEN()"; nothing is kept and a later call tries again).
 * Input operations open the terminal themselves (without hooks) when no open
 * came first; output before the first open is written straight through,
 * unbuffered and unpaged. */
VX_API int UTL_TERM_OPEN(const MachHookTable *hooks);

/* ---- output ---- */

/* Outputs text (NULL: an empty write). Each newline-ended piece is written (at
 * once, or when the buffer fills in buffered mode) and counted for paging; a
 * trailing bell character (code 7) rings instead of being written; a tail of
 * two or more characters without newline is remembered as the prompt. 1. */
VX_API int UTL_TERM_OUTPUT_LINE(const char *text);
/* Writes what waits in the output buffer (dropped while output is discarded). 1. */
VX_API int UTL_TERM_FLUSH(void);
/* Outputs a newline when output is waiting in the buffer. */
VX_API void UTL_TERM_CHECK_OUTPUT(void);

/* ---- input ---- */

/* Reads one input line into buffer, which must hold n + 1 bytes: up to n
 * characters (the break character that ended the line included) and a zero
 * byte. The last character goes to *terminator (when not NULL). Returns the
 * number of characters stored, 0 when nothing was read (end of input, or an
 * interrupt before any key). */
VX_API int UTL_TERM_GET_LINE(char *buffer, int n, int *terminator);
/* One key code, 0 when nothing came or the key time-out is 0 or less. */
VX_API int UTL_TERM_GET_KEYSTROKE(void);
/* Shows "Press any key to continue: ", waits for a key (at most the key time-out,
 * then LF) and erases the line; the key, or 10 at once when the time-out is 0 or
 * less. */
VX_API int UTL_TERM_PRESS_ANYKEY(void);
/* Edits the input line with one key (codes 0 to 255; others only ring the bell).
 * 1 when the line is complete (a break character, a full line buffer or the
 * count asked for by UTL_TERM_GET_LINE), else 0. */
VX_API int UTL_TERM_PROCESS_CHAR(int c);
/* The text becomes the input after the prompt (cut to the room left in the line
 * buffer), cursor and line end after it; nothing is redrawn. 1. */
VX_API int UTL_TERM_PROCESS_LINE(const char *text);

/* ---- paging ---- */

/* Paging on: line counter 0, MachSetMoreMode(1). 1. */
VX_API int UTL_TERM_MORE_ON(void);
/* Paging off, MachSetMoreMode(0). 1. */
VX_API int UTL_TERM_MORE_OFF(void);
/* Line counter 0. 1. */
VX_API int UTL_TERM_MORE_LINE_RESET(void);
/* The More prompt now (only when standard input is a terminal, output is not
 * discarded and the key time-out is above 0). Answers: LF, CR, "C" the next
 * page; space one more line; "G" no more paging in this run; "Q" (or nothing
 * read) raises the interrupt flag; ^O discards output until the next line input;
 * other keys ring and, the first time, explain. 1. */
VX_API int UTL_TERM_MORE_PROMPT(void);
VX_API int UTL_TERM_WAIT_FOR_MORE(void);
/* Erases the current line, then waits as UTL_TERM_PRESS_ANYKEY. 1. */
VX_API int UTL_TERM_MORE_DONE(void);
VX_API int UTL_TERM_MORE_TERMINATE(void);

/* ---- break characters (codes taken as unsigned 0 to 255) ---- */

/* Every character of text joins the break set. 1. */
VX_API int UTL_TERM_SET_BREAK(const char *text);
/* The break set becomes LF, CR and the characters MachFindBreakSet returns. 1. */
VX_API int UTL_TERM_RESET_BREAK(void);
/* Writes the members in increasing code order, at most n, then a zero byte into
 * buffer (n + 1 bytes); returns their number. */
VX_API int UTL_TERM_GET_BREAK(int n, char *buffer);
/* The 256-bit break set: code c is bit c % 32 of word c / 32. Valid for the life
 * of the process; may be changed by the caller. */
VX_API uint32_t *UTL_TERM_GET_BREAK_BITSET(void);

/* ---- settings ---- */

/* Sets the ring flag (the bell may sound). 1. */
VX_API int UTL_TERM_RING_ON_OFF(int flag);
/* Sets ring on input (a bell at each line input); the previous value. */
VX_API int UTL_TERM_RING_ON_INPUT(int flag);
/* Control codes; an argument named out is an int32_t *:
 *   0 (text) add break characters; 1 (n, buffer) as UTL_TERM_GET_BREAK; 2 reset
 *   the break set; 3 (n) width becomes n when n > 0, returns the width; 4 the
 *   width; 5/6 paging on/off; 7 paging active now (1/0); 8/9 buffered mode on/off;
 *   11 2560; 13 10240; 16 the history listing; 18 (n) page length and screen
 *   lines become max(n, minimum page length); 19 (out) screen lines; 20 (n) key
 *   time-out in seconds; 21 (out) key time-out; 22 (hook table) as UTL_TERM_OPEN;
 *   23 (MachHookTable *) the slots copied out; 24 (n) / 25 (out) a value kept for
 *   the host (initially 1); 26 (n) flush at every newline in buffered mode;
 *   28 (out) line counter; 29 (n) minimum page length n, page length and screen
 *   lines max(n, screen lines); 10, 12, 14, 15, 17, 27 nothing, 1;
 *   51 / 52 suspend / resume history recording, then as the others:
 *   30 to 50 and 53 up are passed to MachIoctl (result 1 without it). */
VX_API int UTL_TERM_IOCTL(int code, ...);

VX_END_DECLS

#endif
