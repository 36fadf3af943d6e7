/* utl_eng.h - English wording of counts and verb forms for messages.
 *
 * Every result is a new string allocated under "utl_eng"; the caller frees it
 * with UTL_DMEM_FREE. Null on allocation failure, with the routine's own name as
 * trace line. */
#ifndef UTL_ENG_H
#define UTL_ENG_H

#include "vx_api.h"

VX_BEGIN_DECLS

/* Tense 2 (past): "was" for a count of 1, else "were"; tense 3 (future):
 * "will be"; any other tense: "is" for a count of 1, else "are". */
VX_API char *UTL_ENG_BE(int tense, int count);
/* The stem followed by the singular ending for a count of 1, else by the plural
 * ending; a null stem or ending counts as empty. */
VX_API char *UTL_ENG_NUMBER(int count, const char *stem, const char *singular, const char *plural);
/* "no" for 0, "one" for 1 (capitalised when capital is not 0), else "%d". */
VX_API char *UTL_ENG_COUNT(int count, int capital);

VX_END_DECLS

#endif
