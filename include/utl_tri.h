/* utl_tri.h - tries that find strings by unambiguous abbreviation, and their files.
 *
 * A trie stores strings, each with a 4-byte datum, so that any prefix shared by
 * no other stored string (or equal to a stored string) finds it: command and
 * keyword tables are the typical use. The tree is compressed: a string sits in a
 * leaf as soon as its prefix is unique; branches appear only where strings share
 * a prefix. A branch has one slot per character code from its lowest code on; a
 * string that ends at a branch is that branch's exact leaf.
 *
 * Characters are read as signed bytes and must lie in the trie's range (and below
 * 128); adding a string with a character outside it fails with "ILLEGAL_VALUE",
 * and finding one reports "NON_EXSISTENT_NODE".
 *
 * The trie owns every node, slot array and string copy (allocator, source name
 * "utl_tri"). Node arguments take either record (the kind word tells them apart).
 * Errors carry system "UTL", facility "TRI", severity "FATAL"; failed finds report
 * routine "UTL_TRI_FIND_NODE" with "NON_EXSISTENT_NODE" or "AMBIGUOUS_STRING".
 *
 * Save files hold one node depth first, all integers 32-bit little-endian:
 *
 *   branch: 0 | exact flag | lowest code | slot count | entry count | slot map (32
 *           bytes, bit i = byte i/8, value 1 << i%8, set for a filled slot)
 *           then the exact leaf (if the flag is 1), then each filled slot's node
 *   leaf:   1 | length L | L string bytes | depth | datum as the writer wrote it
 *
 * A restored leaf string holds at most 132 characters; longer ones, slot counts
 * outside 1..256, entry counts above slots + 1, unknown kinds, an exact entry
 * that is not a leaf and branches nested deeper than UTL_TRI_MAX_RESTORE_DEPTH
 * are "FILE_ERROR". */
#ifndef UTL_TRI_H
#define UTL_TRI_H

#include <stdint.h>
#include <stdio.h>
#include "vx_api.h"

VX_BEGIN_DECLS

#define UTL_TRI_BRANCH 0
#define UTL_TRI_LEAF 1
#define UTL_TRI_MAX_RESTORE_DEPTH 1024

typedef struct UtlTriBranch UtlTriBranch;
typedef struct UtlTriLeaf UtlTriLeaf;

struct UtlTriBranch {
  int32_t kind;          /* UTL_TRI_BRANCH */
  UtlTriBranch *parent;  /* null for the root */
  UtlTriLeaf *exact;     /* the leaf whose string ends here, or null */
  int32_t lowest_code;   /* character code of slot 0 */
  int32_t slot_count;    /* number of slots (at most 256) */
  int32_t entry_count;   /* filled slots, plus 1 for the exact leaf */
  void **slots;          /* slot_count node pointers (branch or leaf), null when empty */
};

struct UtlTriLeaf {
  int32_t kind;          /* UTL_TRI_LEAF */
  UtlTriBranch *parent;  /* the branch that holds it */
  char *string;          /* the trie's own copy */
  int32_t depth;         /* characters consumed on the path to this leaf */
  int32_t datum;         /* 4 bytes; find operations hand out its address */
};

/* Datum writer/reader for save files: non-zero on success. */
typedef int (*UtlTriDatumWriter)(void *datum, FILE *file);
typedef int (*UtlTriDatumReader)(void *datum, FILE *file);
/* Traverse visitor; its result is ignored. */
typedef int (*UtlTriVisitor)(const char *string, void *datum, void *user_data);

/* A new root for the codes lowest .. highest; null (no error) when highest < lowest. */
VX_API UtlTriBranch *UTL_TRI_CREATE(unsigned char lowest, unsigned char highest);
/* Stores string with 4 bytes copied from datum; returns the trie's copy of the
 * string (valid until the entry is deleted), or null with the trace "UTL_TRI_ADD"
 * (also when the string is already stored; the stored datum is kept). */
VX_API char *UTL_TRI_ADD(UtlTriBranch *trie, const char *string, const void *datum);
/* Address of the datum of the entry the abbreviation stands for; null with the
 * find's error and the trace "UTL_TRI_FIND (1)". */
VX_API void *UTL_TRI_FIND(UtlTriBranch *trie, const char *string);
/* As UTL_TRI_FIND, but only a whole-string match counts (an abbreviation gives
 * null without an error of its own). */
VX_API void *UTL_TRI_FIND_EXACT(UtlTriBranch *trie, const char *string);
/* The leaf found from node (branch or leaf) by the abbreviation, or null. */
VX_API UtlTriLeaf *UTL_TRI_FIND_NODE(void *node, const char *string);
VX_API UtlTriLeaf *UTL_TRI_FIND_NODE_EXACT(UtlTriBranch *trie, const char *string);
/* The completion: the stored string just after the abbreviation, or null. */
VX_API char *UTL_TRI_TAIL(UtlTriBranch *trie, const char *string);
/* Deletes the entry the abbreviation stands for and collapses branches left with
 * a single leaf; the trie, or null with the trace "UTL_TRI_DELETE". */
VX_API UtlTriBranch *UTL_TRI_DELETE(UtlTriBranch *trie, const char *string);
/* Removes a leaf from its parent and frees it; the former parent, or null. */
VX_API UtlTriBranch *UTL_TRI_DELETE_LEAF(UtlTriLeaf *leaf);
/* Frees node and everything below it; null, or node when its own release failed. */
VX_API void *UTL_TRI_DESTROY(void *node);
/* Calls visitor(string, datum address, user data) for every leaf in increasing
 * byte order. */
VX_API void UTL_TRI_TRAVERSE(void *node, UtlTriVisitor visitor, void *user_data);
/* Number of nodes below and including node (branches count too). */
VX_API int UTL_TRI_NUMBER_LEAVES(void *node);
/* Prints every leaf to standard output: newline, indent spaces, "%-20s " string,
 * then the first depth characters of the string. */
VX_API void UTL_TRI_SHOW(void *node, int indent);
/* Building blocks for hosts that walk a trie themselves. */
VX_API UtlTriBranch *UTL_TRI_CARVE_BRANCH(int slot_count, int lowest_code);
VX_API UtlTriLeaf *UTL_TRI_CARVE_LEAF(const char *string, const void *datum);
/* Separates old_leaf (in a slot of branch) and new_leaf (same depth) below new
 * branches; the deepest new branch, or null (the trie keeps every entry). */
VX_API UtlTriBranch *UTL_TRI_SPLIT_LEAF(UtlTriBranch *branch, UtlTriLeaf *old_leaf, UtlTriLeaf *new_leaf);

/* Writes node to the named file (replacing it); 1, or 0 ("FILE_OPEN_ERROR" from
 * "UTL_TRI_SAVE", or "FILE_ERROR"). */
VX_API int UTL_TRI_SAVE(void *node, const char *file_name, UtlTriDatumWriter writer);
/* Writes node to an open file left open after it; 1, or 0 with "FILE_ERROR". */
VX_API int UTL_TRI_SAVE_TRIE(void *node, FILE *file, UtlTriDatumWriter writer);
/* Reads one node from the named file; null without an error when it cannot be
 * opened. A partly damaged file gives what could be built, with an error set. */
VX_API void *UTL_TRI_RESTORE(const char *file_name, UtlTriDatumReader reader);
/* Reads the node record at the file position, with parent as its parent. */
VX_API void *UTL_TRI_RESTORE_TRIE(UtlTriBranch *parent, FILE *file, UtlTriDatumReader reader);
/* Reads a branch record whose kind word has already been read. */
VX_API UtlTriBranch *UTL_TRI_RESTORE_BRANCH(UtlTriBranch *parent, FILE *file, UtlTriDatumReader reader);

VX_END_DECLS

#endif
