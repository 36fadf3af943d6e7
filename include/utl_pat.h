/* utl_pat.h - a small regular-expression matcher with switchable metacharacters.
 *
 * A pattern is compiled into a singly linked list of nodes and matched by a
 * backtracking walk, either anchored at a position or searching for the leftmost
 * match. Each metacharacter can be switched off per compilation, so one compiler
 * serves plain strings, file-name patterns (a shell-style star) and full patterns:
 *
 *   @        any one character                        (any-character switch)
 *   %        at the pattern's first position: the beginning of the string
 *   $        as the pattern's last character: the end of the string
 *   [..]     a class; [~..] a negated class; \c and a-z, A-Z, 0-9 ranges inside;
 *            at most 131 characters (a listed character beyond fails with
 *            CHAR_CLASS_OVRFLO, range characters beyond are dropped)
 *   x*       zero or more of the element x (not at the first position, where it is
 *            a literal star; after % or another closure it is ILLEGAL_CLOSURE)
 *   *        with the shell-star switch: any run of characters, anywhere
 *   \c       c as a literal; \n \t \v \b \r \f are LF, TAB, VT, BS, CR, FF
 *
 * Compilation reads from a 1-based start position up to a delimiter character (or
 * the end of the text), so a pattern can be a piece of a longer text (s/ab/cd/). A
 * backslash before the delimiter makes it a literal.
 *
 * Cost: closures are greedy and are retried one character shorter when a later
 * element fails, so an anchored match of a pattern with k closures over n
 * characters can take about C(n + k, k) steps (n^k / k! for large n), and a search,
 * which tries every start position, about C(n + k + 1, k + 1). The worst case is a
 * pattern like "a*a*...a*bc" searched in a long run of a's followed by a b;
 * measured on x86-64 at about 4 ns a step (one search, no match):
 *   k = 1:  n = 1000 ->  1.6 ms   n = 10000 -> 0.15 s
 *   k = 2:  n = 100  ->  0.7 ms   n = 1000  -> 0.58 s
 *   k = 3:  n = 100  ->   20 ms   n = 300   -> 1.3 s
 *   k = 4:  n = 50   ->   18 ms   n = 100   -> 0.43 s
 *   k = 6:  n = 30   ->   62 ms   n = 60    -> 4.6 s
 * Patterns or strings from untrusted input should be limited accordingly (say
 * k * log10(n) well below 9). Ordinary patterns (literals, classes, one or two
 * closures) over short strings run faster than the C library's regexec.
 *
 * Memory comes from the allocator under the source name "utl_pat"; errors are
 * UTL/PAT/FATAL entries. Compilation uses a process-wide working area and matching
 * writes into the pattern, so one compilation or match runs at a time, and a
 * pattern serves one match at a time. */
#ifndef UTL_PAT_H
#define UTL_PAT_H

#include "vx_api.h"

VX_BEGIN_DECLS

/* One element of a compiled pattern. A closure node ('*') stands immediately
 * before the node it repeats; its last two fields are written by the matcher. */
typedef struct UtlPatNode {
  struct UtlPatNode *next;             /* null at the end */
  char kind;                           /* 'a' literal, '@' any, '%' beginning, '$' end,
                                          '[' class, '~' negated class, '*' closure */
  char character;                      /* 'a': the character */
  char *set;                           /* '[' '~': the members, NUL-terminated */
  int set_size;                        /* '[' '~': bytes of set with the terminator */
  struct UtlPatNode *previous_closure; /* '*': the closure before it, or null */
  int run_start;                       /* '*': 0-based position where its run began */
  int run_length;                      /* '*': characters the run took */
  unsigned char member_bits[32];       /* '[' '~': the members as a bit map, for speed */
} UtlPatNode;

/* Compiles text from the 1-based position start up to delimiter (a NUL delimiter
 * means the end of the text). The six switches (non-zero is on) enable @, %, [,
 * closures *, $ and the shell star. Returns the first node (the caller frees the
 * pattern with UTL_PAT_DESTROY_PATTERN); null for an empty pattern with no error
 * entry, or null on failure with ILLEGAL_CLOSURE, BAD_CHAR_CLASS, CHAR_CLASS_OVRFLO
 * or NO_MEMORY on the stack (all but ILLEGAL_CLOSURE traced "UTL_PAT_MAKE_PATTERN
 * (n)", n naming the element: 0 @, 1 %, 2 $, 3 class, 4 closure, 5 and 6 the shell
 * star, 7 literal).
 * A start position before 1 is taken as 1, one past the text's end gives the empty
 * pattern. */
VX_API UtlPatNode *UTL_PAT_MAKE_PATTERN(const char *text, int start, char delimiter, int any,
                                        int beginning, int classes, int closures, int end,
                                        int shell_star);

/* Frees every node and set; 1 (also for null), 0 if a free fails (trace
 * "UTL_PAT_DESTROY_PATTERN (n)"). */
VX_API int UTL_PAT_DESTROY_PATTERN(UtlPatNode *pattern);

/* Matches pattern anchored at the 1-based position start of string. 0 when it does
 * not match there (or start is outside 1 .. length + 1); else the 1-based position
 * just after the match (start itself for an empty match or a null pattern). */
VX_API int UTL_PAT_MATCH_SUBSTRING(UtlPatNode *pattern, const char *string, int start);

/* Finds the leftmost match: 1 with its 1-based start and its length, or 0 with both
 * outputs 0. A null (empty) pattern matches the empty text at position 1. */
VX_API int UTL_PAT_MATCH_STRING(UtlPatNode *pattern, const char *string, int *start, int *length);

VX_END_DECLS

#endif
