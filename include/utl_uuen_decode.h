/* utl_uuen_decode.h - a uuencode-style byte-to-text encoding without line
 * breaks or header.
 *
 * The text is a run of lines with nothing between them, closed by a back-quote:
 * each line is a count character for 1 to 45 bytes (45 bytes while 46 or more
 * remain, else all that remain) and 4 characters per 3 bytes (bytes past the end
 * count as 0). The character for a 6-bit value v is '`' for 0, 'a' for 2 and
 * v + 32 otherwise, so the text holds neither blanks nor double quotes. It is the
 * body of a traditional uuencode file with the line breaks removed and '"'
 * written as 'a'.
 *
 * The decoded block is allocated under the source name "utl_uuen_decode". */
#ifndef UTL_UUEN_DECODE_H
#define UTL_UUEN_DECODE_H

#include "vx_api.h"

VX_BEGIN_DECLS

/* Encodes length bytes of data into out and returns the number of characters
 * written (also stored through out_length unless it is null); no terminator is
 * written. out must hold 4 x ceil(length / 3) + ceil(length / 45) + 1
 * characters. A length of 0 or below writes the single '`' and gives 1. A length
 * whose encoding would not fit in an int writes nothing and gives 0. */
VX_API int UTL_UUENCODE(char *out, int *out_length, const unsigned char *data, int length);
/* Decodes the encoded text of length characters (every 'a' read is turned into
 * '"' in text itself) into a new zeroed block of twice the encoded length, the
 * decoded bytes first, stored through out with its byte count through
 * out_length; returns that count. The caller frees the block with UTL_DMEM_FREE.
 * Characters after the closing '`' are not read. Accepted characters are ' '
 * (an old form of '`') to '`' and 'a'; count characters give up to 63 bytes.
 * A damaged text (a character outside those, a group or the closing '`'
 * missing before the end of the text) gives 0 with *out null and *out_length 0
 * and leaves the error stack as it was; nothing is read past length characters.
 * 0 with *out null and NO_MEMORY (traced "UTL_UUDECODE") when the block cannot
 * be allocated. A decoded text, even the empty "`", always stores a block. */
VX_API int UTL_UUDECODE(char *text, int length, unsigned char **out, int *out_length);

VX_END_DECLS

#endif
