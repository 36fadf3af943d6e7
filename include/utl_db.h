/* utl_db.h - the disk-heap database: a single-file keyed record store.
 *
 * A database file is a 156-byte header followed by a heap of variable-sized
 * blocks that the library allocates and frees inside the file (size-class lists
 * for small blocks, a first-fit list for the rest); the file only ever grows. On
 * the blocks sit numbered keys (0, 1, 2, ... handed out by the database and
 * reused after deletion), each of which may own one record (an uninterpreted
 * byte string) and one secondary name of 1 to 255 bytes indexed by a hash table.
 * All file access goes through an in-memory cache of fixed-size chunks of the
 * file, written back on flush, on close and when the cache overflows.
 *
 * Failures are reported as one-line messages on standard error and through the
 * return values; the family makes no error-stack entries of its own (an
 * allocation failure leaves the allocator's NO_MEMORY entry with a trace line).
 * Memory comes from the allocator under the source name "utl_db".
 *
 * A handle opened for update ("u", "c" or "w") holds a system lock on the file
 * (an open-file-description lock, released when the handle is closed or its
 * process ends) and stores the magic "LDBH" in it until UTL_DB_CLOSE; a second
 * open for update fails at once, and no process can open a file carrying "LDBH"
 * in any mode. Every write-back first saves the bytes it overwrites in FILE-journal
 * beside the database; a flush or close commits by syncing the file and removing
 * the journal. After a crash the next open (or UTL_DB_UNLOCK) rolls the journal
 * back, so the file holds exactly what the last completed flush or close left.
 * UTL_DB_UNLOCK then releases a file whose owner ended without closing it.
 * Operations that change the database need a handle opened for update; through a
 * read-only handle they fail and the file is never written.
 *
 * The family keeps no state between calls except in handles; it is not locked:
 * one caller at a time. */
#ifndef UTL_DB_H
#define UTL_DB_H

#include <stdint.h>
#include "vx_api.h"

VX_BEGIN_DECLS

typedef struct UtlDbCache UtlDbCache;

/* The handle: an in-memory copy of the file header, field by field in file order
 * (little-endian 32-bit words in the file), updated while the database is open.
 * The last word of the file header is replaced by the handle's chunk cache.
 * Callers may read the fields; they must not change them. */
typedef struct UtlDbHeader {
  char magic[4];          /* "KDBH" closed, "LDBH" open for update */
  int32_t reserved1;      /* 0 */
  int32_t reserved2;      /* 0 */
  char title[80];         /* NUL-terminated when shorter than 80 bytes */
  int32_t alloc_unit;     /* allocation granularity */
  int32_t small_limit;    /* largest size served by the small free lists */
  int32_t hash_kind;      /* 1..3: bucket function of secondary names */
  int32_t small_table;    /* offset of the small free-list table (156) */
  int32_t free_list;      /* block address of the first general free block, 0: none */
  int32_t chunk_size;     /* chunk size of the cache */
  int32_t extend_min;     /* least number of bytes the file grows by */
  int32_t first_segment;  /* data address of the first key segment */
  int32_t hash_table;     /* data address of the hash table */
  int32_t last_segment;   /* data address of the last key segment */
  int32_t key_count;      /* key entries in all segments */
  int32_t free_key_count; /* free key entries */
  int32_t key_increment;  /* entries in each segment added later */
  int32_t bucket_count;   /* hash buckets */
  int32_t free_key_head;  /* first key of the free-key stack */
  UtlDbCache *cache;      /* the chunk cache (a reserved word in the file) */
} UtlDbHeader;

/* Creates a new database file (permission bits 0664 less the umask). A zero
 * argument (a null title) selects the default: 512 keys, increment 512, 512
 * buckets, hash kind 1, unit 8, small limit 1024 (rounded up to a multiple of the
 * unit), chunk 8192, extension 4096, title "Brak the Boundless"; a title is kept
 * to its first 80 bytes. Returns 1 when the file was created, 0 when the path
 * exists, when unit and small limit are both given and the unit is the larger,
 * when the hash kind is not 0..3, when an argument is negative or the file would
 * exceed 2^31 - 1 bytes, or when a write fails (the partial file is left). */
VX_API int UTL_DB_XCREATE(const char *path, int keys, int increment, int buckets, int hash_kind,
                          int unit, int small_limit, int chunk, int extend_min, const char *title);
/* UTL_DB_XCREATE with every other argument at its default. */
VX_API int UTL_DB_CREATE(const char *path, int keys, int unit, int small_limit);

/* Opens a database. The first letter of mode (any case) chooses: "r" read-only,
 * no lock; "u" read-write, locked; "c" or "w" as "u", creating a default database
 * when the path does not exist (an existing file that is not readable and
 * writable fails). chunk 0 keeps the stored chunk size, else it replaces it (and
 * is written back by an update handle). Returns the handle (free it with
 * UTL_DB_CLOSE) or null: the file cannot be opened, its header cannot be read or
 * is unusable, it is not closed ("KDBH"), writing the lock fails, or the cache
 * cannot be allocated ("CreateHeap: ..." is printed and the file stays locked). */
VX_API UtlDbHeader *UTL_DB_OPEN(const char *path, const char *mode, int chunk);
/* Update handle: writes the header and every dirty chunk to the file and
 * commits them (synced to the disk). A read-only handle is left alone. 1, or 0
 * when a write, the journal or the sync failed (printed); the handle then keeps
 * its changes and a later flush can put them out. */
VX_API int UTL_DB_FLUSH(UtlDbHeader *db);
/* Update handle: stores the closed magic, writes the header and every dirty
 * chunk and commits them. Then, in every mode, closes the file (ending the lock)
 * and frees the handle. 1, or 0 when the commit failed (printed): the file then
 * returns to its last committed state when it is next opened. */
VX_API int UTL_DB_CLOSE(UtlDbHeader *db);
/* Forces the closed magic into a file left locked by a process that ended,
 * after rolling back a journal it left. 1 if the file now carries the closed
 * magic; 0 when a live process holds it for update ("UTL_DB_UNLOCK: Database %s
 * is in use by a running process" is printed), when it cannot be opened
 * read-write, its header cannot be read or it carries neither magic. */
VX_API int UTL_DB_UNLOCK(const char *path);
/* The file descriptor of the open file (-1 for a null handle). */
VX_API int UTL_DB_FILE(UtlDbHeader *db);

/* Takes a new key (a deleted one first, else the lowest never used; a new
 * segment of key_increment entries is added when none is free) and, unless name
 * is null or empty, gives it that secondary name (1..255 bytes) at the front of
 * its hash chain. Returns the key, or -1 (message printed). A name longer than
 * 255 bytes fails before a key is taken. A failure after the key was taken
 * leaves the key in use without a name in its chain. */
VX_API int UTL_DB_GENKEY(UtlDbHeader *db, const char *name);
/* Frees a key in use: unlinks its name, releases its name and record blocks.
 * 1, or 0 when the key does not exist or is free (message printed). */
VX_API int UTL_DB_DELETE(UtlDbHeader *db, int key);
/* Writes length bytes from data as the record of a key in use. A record that
 * does not fit the current block moves to a new block of length bytes (rounded
 * up to the unit); a shorter one is written over the start of the block. The
 * rest of the block is cleared to zero bytes, so nothing of an earlier record
 * reads back. A length of 0 changes nothing. 1, or 0 on failure (printed). */
VX_API int UTL_DB_WRITE(UtlDbHeader *db, int key, int length, const void *data);
/* Delivers min(size, capacity) bytes of the key's record into buffer and their
 * number into *delivered (0 for a key without record). The whole capacity of the
 * block is delivered when the buffer is large enough, unused tail included.
 * 1, or 0 for a key out of range or a failed read (a record whose capacity
 * cannot be read or whose block does not lie inside the file). */
VX_API int UTL_DB_READ(UtlDbHeader *db, int key, int size, void *buffer, int *delivered);
/* For a key in use: its record capacity into *capacity (0 without record) and,
 * when name is not null and size is not 0, its name (at most size - 1 bytes and a
 * terminator; "" without name). 1, or 0 when the key is out of range or free. */
VX_API int UTL_DB_INFO(UtlDbHeader *db, int key, int size, char *name, int *capacity);
/* key >= 0: the key itself when it is in use, else -1 (name ignored).
 * key < 0: the first key in use in name's hash chain whose name equals name
 * exactly (the newest such key), or -1. */
VX_API int UTL_DB_FIND(UtlDbHeader *db, int key, const char *name);
/* The next key after key in its hash chain whose name equals name, or -1. */
VX_API int UTL_DB_FIND_NEXT(UtlDbHeader *db, int key, const char *name);

VX_END_DECLS

#endif
