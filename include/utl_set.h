/* utl_set.h - packed bit sets over a fixed universe 0 .. n-1.
 *
 * A set is one block: the set size n (signed 32-bit, at least 1) followed by
 * ceil(n/32) unsigned 32-bit data words. Element i is bit (i mod 32) of data word
 * i / 32; the bits of the last word at positions n and above are always 0. This
 * image is binding: hosts build sets in their own memory with
 * UTL_SET_CREATE_STATIC and files hold exactly this image.
 *
 * Sets made by the library are one allocation of 4 + 4 * ceil(n/32) bytes under
 * the source name "utl_set"; the caller owns them and releases them with
 * UTL_SET_DESTROY (or UTL_DMEM_FREE). Errors carry system "UTL", facility "SET".
 * Operations on two sets of different sizes that require equal sizes report
 * "DIFF_SIZE" with their own name as routine. A creating operation that fails
 * returns null with the allocator's entry traced by "UTL_SET_CREATE" and then by
 * the operation's own name. */
#ifndef UTL_SET_H
#define UTL_SET_H

#include <stdint.h>
#include <stdio.h>
#include "vx_api.h"

VX_BEGIN_DECLS

typedef struct UtlSet {
  int32_t size;     /* set size n: elements 0 .. n-1 */
  uint32_t data[];  /* ceil(n/32) words, element i in bit i % 32 of word i / 32 */
} UtlSet;

/* ---- creation, copies and storage ---- */

/* A new empty set of size n; null with "BAD_SET_SIZE" (routine "UTL_SET_CREATE")
 * for n < 1, or null with the allocator's entry and trace "UTL_SET_CREATE". */
VX_API UtlSet *UTL_SET_CREATE(int n);
/* Builds a set in caller memory. The buffer starts with a pointer cell, which
 * receives the address of the set that follows it; it must hold
 * sizeof(UtlSet *) + UTL_SET_SIZEOF(n) bytes and be pointer-aligned. With a source
 * set (whose size must be n, else "DIFF_SIZE", result 0) its members are copied,
 * otherwise the set is empty. 1 on success. */
VX_API int UTL_SET_CREATE_STATIC(void *buffer, int n, const UtlSet *source);
/* Releases a set made by the library; 1, or 0 with the trace "UTL_SET_DESTROY". */
VX_API int UTL_SET_DESTROY(UtlSet *set);
/* New copies; a null set gives null with the trace "UTL_SET_COPY" (UTL_SET_GET
 * then adds "UTL_SET_GET"). */
VX_API UtlSet *UTL_SET_COPY(const UtlSet *set);
VX_API UtlSet *UTL_SET_GET(const UtlSet *set);
/* Copies the members of source into destination of the same size; 1, or 0. */
VX_API int UTL_SET_COPY_INPLACE(UtlSet *destination, const UtlSet *source);
/* A new set of size n + k with the same members; the old set is unchanged.
 * k < 0 warns "ILLEGAL_VALUE" and gives null; so does an n + k that does not fit
 * a set size. */
VX_API UtlSet *UTL_SET_EXTEND(const UtlSet *set, int k);
/* Removes every element (null accepted). */
VX_API void UTL_SET_CLEAR(UtlSet *set);
/* Makes 0 .. n-1 members; returns the set. */
VX_API UtlSet *UTL_SET_FILL(UtlSet *set);
/* (n - 1) / 8 + 8: at least the bytes of the image of a size-n set. */
VX_API int UTL_SET_SIZEOF(int n);
/* ceil(n/32) + 1: the 32-bit words of the set's image. */
VX_API int UTL_SET_STORAGE_SIZE(const UtlSet *set);
/* The set size n. */
VX_API int UTL_SET_UNIVERSE(const UtlSet *set);

/* ---- elements ---- */

/* 1, or 0 with "OUT_RANGE" (routine "UTL_SET_INSERT"/"UTL_SET_DELETE") when i is
 * not in 0 .. n-1. */
VX_API int UTL_SET_INSERT(UtlSet *set, int i);
VX_API int UTL_SET_DELETE(UtlSet *set, int i);
/* 1 when i is a member; 0 otherwise (also out of range, without an error). */
VX_API int UTL_SET_MEMBER(const UtlSet *set, int i);
/* Makes low .. high (0 <= low <= high <= n-1, unchecked) members (flag non-zero)
 * or non-members (flag 0). */
VX_API void UTL_SET_MODIFY_RANGE(UtlSet *set, int low, int high, int flag);
/* Inserts i, widening the set to i + 50 when i >= n (the old set is released) or
 * making a set of size i + 50 for a null set. The caller replaces its pointer with
 * the result; null on failure with the trace "UTL_SET_INSERT_ANY_SIZE (step)". */
VX_API UtlSet *UTL_SET_INSERT_ANY_SIZE(UtlSet *set, int i);

/* ---- logic ---- */

/* New a & b, a | b, a & ~b, ~a for sets of equal size; null on failure. */
VX_API UtlSet *UTL_SET_AND(const UtlSet *a, const UtlSet *b);
VX_API UtlSet *UTL_SET_OR(const UtlSet *a, const UtlSet *b);
VX_API UtlSet *UTL_SET_DIFF(const UtlSet *a, const UtlSet *b);
VX_API UtlSet *UTL_SET_NOT(const UtlSet *a);
/* The same into result (all three of one size; result may be a or b); 1, or 0. */
VX_API int UTL_SET_AND_INPLACE(const UtlSet *a, const UtlSet *b, UtlSet *result);
VX_API int UTL_SET_OR_INPLACE(const UtlSet *a, const UtlSet *b, UtlSet *result);
VX_API int UTL_SET_DIFF_INPLACE(const UtlSet *a, const UtlSet *b, UtlSet *result);
/* New a & b of size min(n_a, n_b). */
VX_API UtlSet *UTL_SET_INTERSECT(const UtlSet *a, const UtlSet *b);
/* 1 when a and b share no element below min(n_a, n_b). */
VX_API int UTL_SET_AND_IS_EMPTY(const UtlSet *a, const UtlSet *b);
/* New a & b, a | b, a & ~b of size max(n_a, n_b), the smaller operand widened;
 * on failure null with the trace "NAME (step)", step 10/20 widening a/b, 30
 * combining. */
VX_API UtlSet *UTL_SET_AND_ANY_SIZE(const UtlSet *a, const UtlSet *b);
VX_API UtlSet *UTL_SET_OR_ANY_SIZE(const UtlSet *a, const UtlSet *b);
VX_API UtlSet *UTL_SET_DIFF_ANY_SIZE(const UtlSet *a, const UtlSet *b);
/* 1 when sizes and all data words are equal. */
VX_API int UTL_SET_EQUAL(const UtlSet *a, const UtlSet *b);
VX_API int UTL_SET_EMPTY(const UtlSet *set);
VX_API int UTL_SET_NOT_EMPTY(const UtlSet *set);

/* ---- iteration, positions and counting (-1 means none) ---- */

/* Smallest member above i (any member for i < 0); -1 when none or set is null. */
VX_API int UTL_SET_NEXT(const UtlSet *set, int i);
/* Smallest non-member above i (i >= -1); n when none. */
VX_API int UTL_SET_NEXT_NONMEMBER(const UtlSet *set, int i);
VX_API int UTL_SET_MIN(const UtlSet *set);
VX_API int UTL_SET_MAX(const UtlSet *set);
/* The k-th smallest member (k >= 1), or -1. */
VX_API int UTL_SET_MEMBER_NUMBER(const UtlSet *set, int k);
/* Position of member i (1 for the smallest); 0 with the warning "ILLEGAL_VALUE"
 * when i is out of range or not a member. */
VX_API int UTL_SET_ORDINALITY(const UtlSet *set, int i);
/* Number of members below i; -1 with the warning "ILLEGAL_VALUE" (routine
 * "UTL_SET_ORDINALITY") when i is out of range. */
VX_API int UTL_SET_NSMALLER(const UtlSet *set, int i);
VX_API int UTL_SET_CARDINALITY(const UtlSet *set);
/* Common count c, union count u and c / u (1.0 for two empty sets); returns u.
 * Sets of different sizes: returns 0, *union_count = -1, the rest untouched.
 * Outputs may be null. */
VX_API int UTL_SET_TANIMOTO(const UtlSet *a, const UtlSet *b, int *common_count, int *union_count,
                            double *coefficient);
/* |a & b| / sqrt(|a| * |b|) (1.0 when both are empty, 0.0 when one is); returns 1,
 * or 0 for sets of different sizes (output untouched). */
VX_API int UTL_SET_COSINE(const UtlSet *a, const UtlSet *b, double *coefficient);

/* ---- text and file forms ----
 *
 * Hexadecimal string: ceil(n/4) digits "0".."9" "A".."F", no separators; the digit
 * for elements 4k .. 4k+3 is 8*b(4k) + 4*b(4k+1) + 2*b(4k+2) + b(4k+3), a short last
 * group in the high bits. Size 8 with members 0, 3, 4 is "98".
 *
 * Raw image (UTL_SET_WRITE / UTL_SET_READ), no header:
 *   +--------+--------+--------+-- ... --+
 *   | size n | word 0 | word 1 |         |   ceil(n/32) + 1 words of 32 bits,
 *   +--------+--------+--------+-- ... --+   in the writer's byte order
 *
 * Readable listing (UTL_SET_ASCII_WRITE / UTL_SET_ASCII_READ):
 *   "%d\n" with n, then the data bytes least significant first, each "%02x " --
 *   four per word, ceil(r/8) for the last word holding r elements -- with a
 *   newline after every 20th byte and one at the end when the count is not a
 *   multiple of 20. Size 12 with members 0 and 9 is "12\n01 02 \n". */

/* A new string (release with UTL_DMEM_FREE); null with the trace
 * "UTL_SET_TO_STRING" when it cannot be allocated. */
VX_API char *UTL_SET_TO_STRING(const UtlSet *set);
/* Clears set and inserts the members text names; 1, or 0 at the first character
 * that is not a hexadecimal digit (no entry) or an element at or above n
 * ("OUT_RANGE", routine "UTL_SET_INSERT"), keeping what was inserted so far. */
VX_API int UTL_SET_FROM_STRING(const char *text, UtlSet *set);
/* The raw image in one write; 1, or 0 with the trace "UTL_SET_WRITE (10)". */
VX_API int UTL_SET_WRITE(FILE *stream, const UtlSet *set);
/* A new set from a raw image (bytes swapped when swap is non-zero); bits at n and
 * above are cleared. Null with the trace "UTL_SET_READ (10)" (size), "(15)" (a
 * size below 1 or no memory) or "(20)" (data words missing). */
VX_API UtlSet *UTL_SET_READ(FILE *stream, int swap);
/* The readable listing; 1, or 0 with the trace "UTL_SET_ASCII_WRITE (step)". */
VX_API int UTL_SET_ASCII_WRITE(FILE *stream, const UtlSet *set);
/* A new set from a readable listing (line breaks do not matter). Null with
 * "FILE_ERROR" (routine "UTL_SET_ASCII_READ (10)") at the end of input or text that
 * is not a number, "BAD_SET_SIZE" and the trace "UTL_SET_ASCII_READ (20)" for a size
 * below 1, or "FILE_ERROR" (routine "UTL_SET_ASCII_READ (30)") for a byte above ff. */
VX_API UtlSet *UTL_SET_ASCII_READ(FILE *stream);
/* A new block (release with UTL_DMEM_FREE) of m + 2 integers: the member count m,
 * the members in increasing order, -1. Null with the trace "UTL_SET_TO_VECTOR". */
VX_API int32_t *UTL_SET_TO_VECTOR(const UtlSet *set);
/* Copies the image (ceil(n/32) + 1 words) to destination; 1. */
VX_API int UTL_SET_PUT(const UtlSet *set, void *destination);

/* Printer of UTL_SET_LIST: writes text to stream. */
typedef int (*UtlSetPrinter)(FILE *stream, const char *text);
/* Lists elements 0 .. n-1 (1 .. n-1 when skip is set) as "1"/"0" through printer
 * (null: fputs), a blank written to stream directly after every tenth, " (j)\n"
 * after every 70th, and " (c items)\n" at the end. 1. */
VX_API int UTL_SET_LIST(UtlSetPrinter printer, FILE *stream, const UtlSet *set, int skip);

VX_END_DECLS

#endif
