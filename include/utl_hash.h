/* utl_hash.h - chained hash tables and the static hash table generator.
 *
 * A table maps tokens (NUL-terminated strings unless the table is given other
 * functions) to data blocks that the table copies and owns, or to pointers that
 * stay the caller's (the _P operations; their stored size carries the borrowed
 * flag UTL_HASH_BORROWED). It chains over a fixed number of primary buckets chosen
 * at creation; UTL_HASH_REORGANIZE builds a new table of another size by relinking
 * the buckets. New buckets go to the head of their chain, so chains list their
 * buckets newest first.
 *
 * The records below are part of the interface (hosts read them and pass buckets
 * to UTL_HASH_DELETE_BUCKET); their field order is binding. The table owns its
 * record, the array, every bucket, token copy and owned data block, all from the
 * allocator under the source name "utl_hash". A caller-supplied copy function must
 * allocate its copies through the allocator as well, since the table frees them
 * with UTL_DMEM_FREE.
 *
 * Errors carry system "UTL" and facility "HASH". Operations without a status
 * result report failure only through the error stack and their outputs. */
#ifndef UTL_HASH_H
#define UTL_HASH_H

#include <stdint.h>
#include <stdio.h>
#include "vx_api.h"

VX_BEGIN_DECLS

#define UTL_HASH_BORROWED 0x80000000u

/* hash(token, primary bucket count) -> primary bucket number 1 .. count. */
typedef unsigned int (*UtlHashFunction)(const char *token, unsigned int count);
/* copy(token) -> a new copy made with the allocator, or null. */
typedef char *(*UtlHashCopyFunction)(const char *token);
/* compare(stored token, searched token) -> 0 when equal. */
typedef int (*UtlHashCompareFunction)(const char *stored, const char *searched);
/* length(token) -> a value kept per bucket and compared before compare(). */
typedef unsigned int (*UtlHashLengthFunction)(const char *token);

typedef struct UtlHashBucket {
  struct UtlHashBucket *next;     /* null at the tail */
  struct UtlHashBucket *previous; /* null at the head */
  uint32_t token_length;          /* length(token) taken at insert time */
  char *token;                    /* the table's own copy */
  uint32_t data_size;             /* bit 31: borrowed; low 31 bits: size in bytes */
  void *data;                     /* owned block of data_size bytes, or the caller's pointer */
} UtlHashBucket;

typedef struct UtlHashPrimaryBucket {
  uint32_t count;              /* buckets in the chain */
  UtlHashBucket *first_bucket; /* head of the chain, null when count is 0 */
} UtlHashPrimaryBucket;

typedef struct UtlHashTable {
  uint32_t primary_bucket_count;
  UtlHashFunction hash;
  UtlHashCopyFunction token_copy;
  UtlHashCompareFunction token_compare;
  UtlHashLengthFunction token_length;
  UtlHashPrimaryBucket *primary_buckets;
  uint32_t full_primary_buckets;  /* primary buckets with at least one bucket */
  uint32_t overflow_bucket_count; /* buckets beyond the first of their chain */
  uint32_t max_primary_chain;     /* longest chain reached; deletes never lower it */
  float average_primary_chain;    /* computed only by the printing operations */
} UtlHashTable;

/* UTL_HASH_DO_ALL visitor: non-zero to go on, 0 to stop. */
typedef int (*UtlHashVisitor)(UtlHashTable *table, const char *token, void *data, unsigned int size,
                              void *user_data);

/* A new empty table of count primary buckets (null function arguments take the
 * defaults: UTL_HASH_DEFAULT_FUNCTION, a copy through the allocator, strlen,
 * strcmp). Null for count 0 (no error) or with the trace "UTL_HASH_CREATE". */
VX_API UtlHashTable *UTL_HASH_CREATE(unsigned int count, UtlHashFunction hash, UtlHashCopyFunction copy,
                                     UtlHashLengthFunction length, UtlHashCompareFunction compare);
/* Frees everything (null ignored). While an error is set it stops where it is and
 * leaves the table allocated and consistent. */
VX_API void UTL_HASH_DESTROY(UtlHashTable *table);
/* Stores a copy of size bytes of data; 1, or 0 when the token is present (trace
 * "UTL_HASH_INSERT") or an allocation fails. */
VX_API int UTL_HASH_INSERT(UtlHashTable *table, const char *token, unsigned int size, const void *data);
/* Stores the caller's pointer (never freed by the table); 1, or 0. */
VX_API int UTL_HASH_INSERT_P(UtlHashTable *table, const char *token, unsigned int size, void *data);
/* Copies min(capacity, size) bytes into buffer and reports the full size;
 * "TOKEN_NOT_FOUND" (size 0) or the warning "DATA_OVFL". */
VX_API void UTL_HASH_RETRIEVE(UtlHashTable *table, const char *token, unsigned int capacity, void *buffer,
                              unsigned int *size);
/* Hands out the stored data pointer itself (valid until the entry changes);
 * null and 0 with "TOKEN_NOT_FOUND" (the _NOERRSET form sets no error). */
VX_API void UTL_HASH_RETRIEVE_P(UtlHashTable *table, const char *token, void **data, unsigned int *size);
VX_API void UTL_HASH_RETRIEVE_P_NOERRSET(UtlHashTable *table, const char *token, void **data,
                                         unsigned int *size);
/* Replaces the data by a table-owned copy (a borrowed block is dropped, not freed).
 * A new size of 0 leaves a null data pointer. */
VX_API void UTL_HASH_CHANGE(UtlHashTable *table, const char *token, unsigned int size, const void *data);
/* Replaces the data by the caller's pointer (an owned block is freed first). */
VX_API void UTL_HASH_CHANGE_P(UtlHashTable *table, const char *token, unsigned int size, void *data);
/* Removes the entry; the info "TOKEN_NOT_FOUND" when absent. */
VX_API void UTL_HASH_DELETE(UtlHashTable *table, const char *token);
/* Frees one bucket of a chain; the table's counters are not touched. */
VX_API void UTL_HASH_DELETE_BUCKET(UtlHashPrimaryBucket *primary, UtlHashBucket *bucket);
/* Frees every bucket of a chain while no error is set. */
VX_API void UTL_HASH_DESTROY_CHAIN(UtlHashPrimaryBucket *primary);
/* The matching bucket, or null (no error). */
VX_API UtlHashBucket *UTL_HASH_INQUIRE(UtlHashTable *table, const char *token);
/* The first bucket from start (included) along the chain that matches, or null. */
VX_API UtlHashBucket *UTL_HASH_SCAN_BUCKETS(UtlHashTable *table, UtlHashBucket *start, const char *token);
/* Number of buckets, counted along the chains. */
VX_API unsigned int UTL_HASH_COUNT_ALL(UtlHashTable *table);
/* Visits every bucket, primary buckets in order, chains head first. A visitor
 * result of 0 stops the walk with "FILE_ERROR". The size passed has no flag. */
VX_API void UTL_HASH_DO_ALL(UtlHashTable *table, UtlHashVisitor visitor, void *user_data);
/* A new table of count primary buckets holding the old table's buckets (relinked,
 * nothing copied); the old table is freed and must not be used again. Null (old
 * table unchanged) for count 0, a failed creation or a pending error. */
VX_API UtlHashTable *UTL_HASH_REORGANIZE(UtlHashTable *table, unsigned int count, UtlHashFunction hash,
                                         UtlHashCopyFunction copy, UtlHashLengthFunction length,
                                         UtlHashCompareFunction compare);
/* Writes the description with every bucket (SHOW_ALL) or without (SHOW_HTDB) to
 * the named file, replacing it; "FILE_OPEN_ERROR" when it cannot be opened. */
VX_API void UTL_HASH_SHOW_ALL(UtlHashTable *table, const char *file_name);
VX_API void UTL_HASH_SHOW_HTDB(UtlHashTable *table, const char *file_name);
/* Writes the six statistics lines to an open stream. */
VX_API void UTL_HASH_SHOW_STATS(FILE *stream, UtlHashTable *table);
/* Product of the first, last and middle characters (signed bytes, 32-bit
 * wrapping) modulo count, plus 1. The empty token gives 1. */
VX_API unsigned int UTL_HASH_DEFAULT_FUNCTION(const char *token, unsigned int count);
/* Writes C source for a self-contained lookup function
 *   int function_name(char *token, unsigned *nbytes, char **data_ptr)
 * with the table's tokens and data compiled in, using the same hash function
 * (hash_function_name, or UTL_HASH_DEFAULT_FUNCTION when it is empty) and count.
 * Tokens are written as escaped string literals, so no token can change the
 * generated code; the two names are written as given and must be C identifiers.
 * The code is K&R C (C89 to C17). "FILE_OPEN_ERROR" when the file cannot be
 * opened; write errors are not reported. */
VX_API void UTL_HASH_STATIC_SAVE(UtlHashTable *table, const char *function_name, const char *hash_function_name,
                                 const char *file_name);

VX_END_DECLS

#endif
