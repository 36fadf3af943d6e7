/* utl_delm_parm.h - a text split at every occurrence of a delimiter string.
 *
 * UTL_DELM_PARM_LIST_INIT copies the text into the caller's record and cuts the
 * copy at each delimiter (left to right, not overlapping) into tokens; a cursor
 * steps through them, and the token at the cursor can be compared ignoring case.
 * Allocations use the source name "utl_delm_parm"; UTL_DELM_PARM_LIST_FREE
 * releases them. Tokens point into the record's copy and live until that free. */
#ifndef UTL_DELM_PARM_H
#define UTL_DELM_PARM_H

#include "vx_api.h"

VX_BEGIN_DECLS

/* The caller's record; fields in this order. */
typedef struct UtlDelmParmList {
  int count;      /* number of tokens */
  int cursor;     /* index of the next token handed out */
  char *text;     /* owned copy of the text, cut into tokens */
  char **tokens;  /* owned array of count pointers into text */
} UtlDelmParmList;

/* Clears the record and splits text at delimiter: occurrences + 1 tokens ("a::" at
 * "::" gives "a" and ""). A null text, a null or an empty delimiter give an empty
 * list (no tokens) and 1. 0 when a block cannot be made (the allocator's NO_MEMORY
 * entry is current; nothing stays allocated). */
VX_API int UTL_DELM_PARM_LIST_INIT(UtlDelmParmList *list, const char *text, const char *delimiter);
/* The token at the cursor, moving the cursor on; null when all have been taken. */
VX_API char *UTL_DELM_PARM_LIST_NEXT(UtlDelmParmList *list);
/* Puts the cursor back at the first token; returns list. */
VX_API UtlDelmParmList *UTL_DELM_PARM_LIST_RESET(UtlDelmParmList *list);
/* 1 when the token at the cursor equals text ignoring case, else 0 (also when all
 * tokens have been taken or text is null). The cursor does not move. */
VX_API int UTL_DELM_PARM_LIST_TEST(UtlDelmParmList *list, const char *text);
/* Frees the copy and the token array; 1, or 0 when there was no array. The fields
 * keep their values: initialise the record again before using it further. */
VX_API int UTL_DELM_PARM_LIST_FREE(UtlDelmParmList *list);

VX_END_DECLS

#endif
