/* utl_str.h - small string toolkit and growable string buffers.
 *
 * Operations over NUL-terminated byte strings: duplication charged to the
 * caller's source place, joining, blank handling, case conversion and case-blind
 * comparison, searching, number parsing, in-place substitution, quote stripping,
 * run squeezing, path name parts, and a string buffer that grows as text is
 * appended. Characters are single bytes. "Blank" means the space character
 * (0x20) only, never tab or newline. Case conversion touches only A-Z and a-z.
 *
 * Unless a function says otherwise, a text argument must not be null. A "new
 * string" is allocated through UTL_DMEM_ALLOC (source "utl_str"; "utl_basename"
 * for UTL_BASENAME and UTL_DIRNAME; the caller's own place for UTL_DSTR_SAVE),
 * belongs to the caller and is freed with UTL_DMEM_FREE. A new-string function
 * returns null when the block cannot be allocated; the allocator's entry
 * UTL/MEM/FATAL/NO_MEMORY is then current, with the trace line named below
 * added to it. Texts too long for a 32-bit block size fail the same way. */
#ifndef UTL_STR_H
#define UTL_STR_H

#include "vx_api.h"

VX_BEGIN_DECLS

/* Growable string buffer (UTL_STR_BUFF_CREATE). The fields are public and keep
 * this order. text is null until the first add (and again after a steal); end
 * points at the terminating NUL of the text; capacity is the size of the text
 * block in bytes; initial_size is the size of the first block (or the text's
 * length + increment when the first text does not fit); increment is the
 * minimum growth step: a later add that does not fit grows the block by the
 * increment, or by what the text needs when that is more. */
typedef struct UtlStrBuff {
  char *text;
  char *end;
  int capacity;
  int initial_size;
  int increment;
} UtlStrBuff;

/* ---- duplication and joining ---- */

/* New copy of text charged to (source, line); source must be a constant text.
 * Null for a null text, without an error. Failure: null, trace "UTL_DSTR_SAVE". */
VX_API char *UTL_DSTR_SAVE(const char *text, const char *source, int line);
/* New string a followed by b. Failure: null, trace "UTL_STR_CONCATENATE". */
VX_API char *UTL_STR_CONCATENATE(const char *a, const char *b);
/* New string of all the texts in order; the list ends with a null pointer (a
 * null first argument gives a new empty string). Failure: null, no trace. */
VX_API char *UTL_STR_NCONCATENATE(const char *first, ...);

/* ---- blanks ---- */

/* Index of the first non-blank character; -1 for an empty or all-blank text. */
VX_API int UTL_STR_FIRST_NONBLANK(const char *text);
/* Index of the last non-blank character; -1 for an empty or all-blank text. */
VX_API int UTL_STR_LAST_NONBLANK(const char *text);
/* Cuts text in place just behind its last non-blank character and returns that
 * character's index; -1 when there is none (the text is then emptied). */
VX_API int UTL_STR_TRIM_TRAILING_BLANKS(char *text);
/* New string with every blank removed. Failure: null, trace "UTL_STR_NOSPACE". */
VX_API char *UTL_STR_NOSPACE(const char *text);
/* New string without leading and trailing blanks. An all-blank (non-empty) text
 * gives null without setting an error (an error already current gets the trace
 * "UTL_STR_NO_LEAD_OR_TRAIL_SPACE"). Failure: null, trace "UTL_DSTR_SAVE" when
 * the text needed no trimming, else "UTL_STR_NO_LEAD_OR_TRAIL_SPACE". */
VX_API char *UTL_STR_NO_LEAD_OR_TRAIL_SPACE(const char *text);

/* ---- case ---- */

/* New upper-case copy. A null text sets UTL/STR/WARNING/NULL_STRING (routine
 * "UTL_STR_UPCASE") and gives null. Failure: null, trace "UTL_STR_UPCASE". */
VX_API char *UTL_STR_UPCASE(const char *text);
/* New lower-case copy; as UTL_STR_UPCASE with "UTL_STR_LOCASE". */
VX_API char *UTL_STR_LOCASE(const char *text);
/* 0 when a and b are equal ignoring case; otherwise the difference of the first
 * differing characters, both taken in upper case, as signed chars (a - b).
 * 1 when either is null. */
VX_API int UTL_STR_CMP_NOCASE(const char *a, const char *b);
/* As UTL_STR_CMP_NOCASE over at most count characters; a count below 1 sets no
 * limit. 1 when either is null. */
VX_API int UTL_STR_NCMP_NOCASE(const char *a, const char *b, int count);

/* ---- searching ---- */

/* Index of the first of the n texts that equals text exactly (null elements
 * never match); -1 if none or n < 1. */
VX_API int UTL_STR_FIND_STR(int n, const char *const *array, const char *text);
/* Offset of the first occurrence of part in text, -1 if none; an empty part
 * gives the length of text. */
VX_API int UTL_STR_SUBSTRING(const char *text, const char *part);
/* As UTL_STR_SUBSTRING ignoring case; an empty part or empty text gives -1. */
VX_API int UTL_STR_SUBSTRING_NOCASE(const char *text, const char *part);
/* 1 if text is exactly "*", 2 if it contains a '*' otherwise, 0 if none. */
VX_API int UTL_STR_IS_WILD_NAME(const char *text);

/* ---- numbers ---- */

/* Stores 0, then parses: leading blanks, one optional '-', then digits only up
 * to the end (no '+', no trailing blanks). 1 with the value; 1 with 0 when
 * nothing follows the blanks and sign; 0 for a null or empty text or any other
 * character (*value then holds the digits read so far). No overflow check: the
 * value wraps modulo 2^32. No error entry. */
VX_API int UTL_STR_ATOI(const char *text, int *value);
/* Finds the first digit, or '-' directly followed by a digit, and converts from
 * there as atoi does. 1 with the value, else 0 (value untouched). No error. */
VX_API int UTL_STR_EXTRACT_INT(const char *text, int *value);
/* As UTL_STR_EXTRACT_INT with minus as the minus sign. */
VX_API int UTL_STR_EXTRACT_INT_M(const char *text, char minus, int *value);
/* The value of text as a double, blanks anywhere ignored and the exponent mark
 * 'e' or 'E'. Form: optional sign, digits with an optional decimal point (at
 * least one digit), optional exponent with optional sign and at least one digit.
 * 0.0 on failure, with UTL/STR/WARNING/ILLEGAL_VALUE (routine "") for a text not
 * of that form, or UTL/STR/WARNING/MATH_ERROR (routine "atof()") when out of
 * range; the trace "UTL_STR_ATOF" is added in every failure (after
 * "UTL_STR_NOSPACE" when the work copy cannot be made). */
VX_API double UTL_STR_ATOF(const char *text);

/* ---- changing texts ---- */

/* Replaces in place every occurrence of old_part in text by new_part, scanning
 * left to right without overlap or rescanning; returns the number of
 * replacements (0 for an empty old_part). The caller's buffer must be large
 * enough for the result. Uses a work area; if it cannot be allocated the result
 * is 0 and text is unchanged (the allocator's entry is current, no trace). */
VX_API int UTL_STR_SUBSTITUTE(const char *old_part, const char *new_part, char *text);
/* New string without one pair of surrounding double or single quotes (a text of
 * at least 2 characters starting and ending with the same quote), else a plain
 * copy; null for null (no error). Failure: null, trace
 * "UTL_STR_STRIP_SURR_QUOTES (10)" when stripping, or "UTL_DSTR_SAVE" then
 * "UTL_STR_STRIP_SURR_QUOTES (20)" when copying. */
VX_API char *UTL_STR_STRIP_SURR_QUOTES(const char *text);
/* New string in which every run of c is reduced to one c; null for null (no
 * error). Failure: null, trace "UTL_STR_SKRUNCH_CHAR (10)". */
VX_API char *UTL_STR_SKRUNCH_CHAR(const char *text, char c);

/* ---- path parts ('/' and '\' separate; a separator in the first position
 *      does not count) ---- */

/* New string: the last component of path, without suffix if suffix is not
 * null, path ends with it (ignoring case) and it lies inside the component.
 * Failure: null, no trace. */
VX_API char *UTL_BASENAME(const char *path, const char *suffix);
/* New string: path before its last separator; null (no error) when there is
 * none. Failure: null, no trace. */
VX_API char *UTL_DIRNAME(const char *path);

/* ---- string buffer ---- */

/* New empty buffer; an initial size below 1 or an increment not above 0 become
 * 128. Free it with UTL_STR_BUFF_DESTROY. Failure: null, trace
 * "UTL_STR_BUFF_CREATE". */
VX_API UtlStrBuff *UTL_STR_BUFF_CREATE(int initial_size, int increment);
/* Appends text; a null text appends a NUL character (so the buffer can hold a
 * list of NUL-separated texts). Returns the text block, which may have moved;
 * null on failure (trace "UTL_STR_BUFF_ADD"), the buffer then unchanged. */
VX_API char *UTL_STR_BUFF_ADD(UtlStrBuff *buffer, const char *text);
/* The text block (owned by the buffer, valid until the next add, steal or
 * destroy), or a constant empty text while the buffer has no block. */
VX_API const char *UTL_STR_BUFF_GET(UtlStrBuff *buffer);
/* Empties the text, keeping the block; returns buffer. */
VX_API UtlStrBuff *UTL_STR_BUFF_CLEAR(UtlStrBuff *buffer);
/* Hands the text block, shrunk to fit, to the caller (free with UTL_DMEM_FREE);
 * the buffer forgets it and the next add starts a new block. Null while the
 * buffer has no block. If the shrink cannot be done the block is handed over
 * unshrunk; no error is left. */
VX_API char *UTL_STR_BUFF_STEAL(UtlStrBuff *buffer);
/* Frees the text block and the buffer (null is accepted); 1. */
VX_API int UTL_STR_BUFF_DESTROY(UtlStrBuff *buffer);

VX_END_DECLS

#endif
