/* utl_scan.h - the line scanner: logical lines, fixed-width fields, records, tokens.
 *
 * The logical-line readers join physical lines ended by a continuation character,
 * skip comment lines (and, where asked, blank lines), accept LF and CR LF line ends
 * alike, drop a trailing end-of-file mark (Ctrl-Z, 0x1A) and read lines of any
 * length. They share one process-wide line buffer that grows as needed (it starts at
 * 512 bytes and roughly doubles) and never shrinks; the pointer stored through the
 * out argument points into it and stays valid until the next read, push or pop. The
 * caller copies what it keeps. UTL_SCAN_PUSH/UTL_SCAN_POP save and restore that
 * buffer around a nested reader (an included file). The readers poll the interrupt
 * flag (UTL_INTR_PENDING) and stop early when it is raised.
 *
 * Physical lines are read in chunks of at most 510 characters, so the buffer is
 * resized seldom. NUL bytes of the input are kept and counted in the length (seen
 * as a C string, such a line ends at its first NUL).
 *
 * The field readers convert the first n characters of a column-formatted field.
 * None of them writes outside the caller's buffers or their own, whatever the width
 * or length passed: number fields are cut to 131 characters, a destination length
 * of 0 or less writes nothing.
 *
 * Allocations use the source name "utl_scan". One reader at a time. */
#ifndef UTL_SCAN_H
#define UTL_SCAN_H

#include <stdio.h>
#include "vx_api.h"

VX_BEGIN_DECLS

/* Reads the next logical line of stream. Physical lines whose last character before
 * the line end is one of `continuation` (null: none) go on with the next line; the
 * continuation character becomes a LF, so the pieces stay separated by newlines.
 * Lines whose first character is one of `comment` (null: none) and lines holding
 * only white space are skipped. Stores the line (without its line end, CR and
 * Ctrl-Z) through *line and returns its length; -1 at end of input, when an
 * interrupt is pending before anything was read, or when the buffer cannot grow
 * (trace "UTL_SCAN_LINE"). */
VX_API int UTL_SCAN_LINE(FILE *stream, const char *continuation, const char *comment, char **line);

/* As UTL_SCAN_LINE, with these differences: a continuation character is dropped
 * together with its line end, so the next physical line follows directly; when the
 * first continuation character is LF, every line continues (the rest of the file is
 * one logical line). Blank lines are skipped only when skip_blank is non-zero;
 * otherwise an empty line gives 0. -1 at end of file with nothing left, when an
 * interrupt is pending before anything was read, or on allocation failure (trace
 * "UTL_SCAN_GET_LINE"). */
VX_API int UTL_SCAN_GET_LINE(FILE *stream, const char *continuation, const char *comment,
                             int skip_blank, char **line);
/* UTL_SCAN_GET_LINE with skip_blank 1. */
VX_API int UTL_SCAN_GETS(FILE *stream, const char *continuation, const char *comment, char **line);
/* UTL_SCAN_GET_LINE with skip_blank 0. */
VX_API int UTL_SCAN_READ(FILE *stream, const char *continuation, const char *comment, char **line);

/* Saves the current line buffer and starts a fresh one (allocated by the next read).
 * When the save area cannot be made or grown, every saved buffer is forgotten (they
 * stay allocated, so pointers into them remain readable), nothing is saved and the
 * allocator's NO_MEMORY entry is left on the stack. */
VX_API void UTL_SCAN_PUSH(void);
/* Frees the current line buffer and makes the last saved one current; nothing
 * happens when nothing is saved. */
VX_API void UTL_SCAN_POP(void);

/* Reads one line (at most 132 characters, the newline included when it fits) and
 * copies at most length - 1 of its characters, terminated, into destination (a
 * newline may remain); the rest of the length bytes are zeros, the last one always.
 * Returns destination, or null at end of file or on a read error. A length of 0 or
 * less reads the line but writes nothing. */
VX_API char *UTL_SCAN_FGETS(char *destination, int length, FILE *stream);

/* Reads the next record (a line without CR and LF) into buffer, which holds at least
 * maximum + 1 bytes. A longer line is cut after maximum characters; its rest is read
 * by the next call. With a maximum of 0 the whole line is skipped and buffer holds
 * "", so a reading loop moves on one line per call. Returns buffer, or null when end
 * of file came before any character. A negative maximum (or a null buffer) reads
 * and writes nothing and returns null. */
VX_API char *UTL_SCAN_GET_RECORD(char *buffer, int maximum, FILE *stream);

/* Convert the first width characters of field (fewer when it ends first; at most
 * 131) with "%d", "%f" or "%lf". 1 and the value on success; 0 and 0 otherwise,
 * with no error entry. Leading blanks are skipped, trailing characters ignored. */
VX_API int UTL_SCAN_INTEGER(const char *field, int width, int *value);
VX_API int UTL_SCAN_FLOAT(const char *field, int width, float *value);
VX_API int UTL_SCAN_DOUBLE(const char *field, int width, double *value);

/* Copies source into destination (width + 1 bytes) until width characters are copied
 * or a LF, CR or NUL is met, pads with blanks to width characters and terminates.
 * Returns 1 when the source filled the field, 0 when blanks were added. A null
 * source is an empty one; a negative width writes nothing and returns 0. */
VX_API int UTL_SCAN_STRING(const char *source, int width, char *destination);

/* Splits text in place: each separator becomes a NUL; each escape character is
 * dropped and the character after it kept as it is (an escape at the very end ends
 * the text). Returns 1 + the number of separators met (1 for an empty text), 0 for
 * a null text. */
VX_API int UTL_SCAN_TOKENIZE(char *text, char separator, char escape);

VX_END_DECLS

#endif
