/* utl_parsefmt.h - cutting a printf-style format into one item per conversion.
 *
 * Each item holds the literal text before a conversion together with the whole
 * conversion directive ("x=%8.3f"), so a host can format a row one value at a
 * time (sprintf with the item's text and one argument) or read the column layout
 * (width, precision, conversion) a format describes. Text after the last conversion
 * is handed back separately. A directive is: "%", flags out of " #+-0", width
 * digits, optionally "." and precision digits, optionally one of h l L, and one
 * conversion out of c d i o u x X e E f g G n p s. A "*" width or precision is not
 * accepted; "%%" is a literal percent sign and belongs to the literal text.
 *
 * Allocations use the source name "utl_parsefmt"; the caller owns the item array,
 * every item's text and the tail, and frees them with UTL_PARSEFMT_FREE and
 * UTL_DMEM_FREE. */
#ifndef UTL_PARSEFMT_H
#define UTL_PARSEFMT_H

#include <stdint.h>
#include "vx_api.h"

VX_BEGIN_DECLS

/* One conversion of a format, in an array of items (24 bytes each here: the text
 * pointer, three 32-bit numbers and the conversion byte, padded to 8 bytes). */
typedef struct UtlParseFmtItem {
  char *text;             /* owned: literal text and the directive, or null */
  int32_t prefix_length;  /* characters of literal text before the "%" */
  int32_t width;          /* field width written in the directive; 0 if none */
  int32_t precision;      /* digits after "."; 0 if none */
  char conversion;        /* the conversion character; a blank until parsed */
} UtlParseFmtItem;

/* Parses format (null: nothing to do, 1). Stores a new array of one item per
 * conversion through *items (null when there are none), their number through *count
 * and a new copy of the text after the last conversion through *tail (null when
 * there is none). Returns 1 on success. Returns 0 without an error entry when a
 * directive is not valid, and 0 with the entry PARSEFMT/UTL/FATAL/
 * MEMORY_ALLOCATION (routine and trace "FormatToList") when a block cannot be made;
 * in both cases the items made so far are handed out as on success (items not
 * reached hold a null text) and the caller frees them. The format must be
 * writable: terminators are put into it while the pieces are copied and taken out
 * again, so it is unchanged afterwards. Widths and precisions above 2147483647 are
 * held as 2147483647. */
VX_API int UTL_PARSEFMT(char *format, UtlParseFmtItem **items, int *count, char **tail);

/* Frees the text of each of the first count items and the array; null does nothing. */
VX_API void UTL_PARSEFMT_FREE(UtlParseFmtItem *items, int count);

VX_END_DECLS

#endif
