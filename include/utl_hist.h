/* utl_hist.h - a fixed-size ring of recent text lines.
 *
 * The terminal's line input keeps the lines a user entered here so that they can
 * be recalled. Lines are numbered backwards from the newest (age 0); when the ring
 * is full, writing a line overwrites the oldest. The ring lives in memory only;
 * its memory comes from the allocator under the source name "utl_hist".
 *
 * A history is not locked: one caller at a time. */
#ifndef UTL_HIST_H
#define UTL_HIST_H

#include "vx_api.h"

VX_BEGIN_DECLS

typedef struct UtlHist UtlHist;

/* A new, empty history of n slots (n at least 1); release it with UTL_HIST_CLOSE.
 * Null when n is below 1 (no entry), or when an allocation fails (the allocator's
 * NO_MEMORY entry with the trace "UTL_HIST_OPEN"; nothing is left allocated). */
VX_API UtlHist *UTL_HIST_OPEN(int n);
/* Frees the history and every line it holds; non-zero on success, 0 for a null
 * history. */
VX_API int UTL_HIST_CLOSE(UtlHist *history);
/* Stores a copy of line as the newest line (the oldest is overwritten when the
 * ring is full). Returns the line's length; 0 for a null history or line, and
 * when a line of 84 or more characters cannot be copied (the allocator's entry
 * with the trace "AddToHistoryList"; the slot it was meant for is then empty). */
VX_API int UTL_HIST_WRITE(UtlHist *history, const char *line);
/* The line k steps older than the newest (0 = newest); ages past the last slot
 * wrap round the ring. The pointer is into the history: valid until that slot is
 * written again or the history is closed; do not change or free it. Null when
 * that slot is empty, k is negative or the history is null. */
VX_API const char *UTL_HIST_READ(UtlHist *history, int k);
/* The remembered lines, newest first, as a null-terminated array owned by the
 * history (valid until the next write, menu or close); their number goes to
 * *count when count is not null. Null only for a null history. */
VX_API const char **UTL_HIST_MENU(UtlHist *history, int *count);
/* Searching the history is not offered: both always return null (nothing found). */
VX_API const char *UTL_HIST_SEARCH(const char *text);
VX_API const char *UTL_HIST_SEARCH_NEXT(const char *text);

VX_END_DECLS

#endif
