// Tries found by unambiguous abbreviation, and their save files.
//
// Save file: one node, depth first, no header or trailer; integers are 32-bit
// little-endian whatever the host.
//
//   branch record                         leaf record
//   +0  kind = 0                          +0      kind = 1
//   +4  exact flag (0 or 1)               +4      string length L
//   +8  lowest code                       +8      L string bytes, no terminator
//   +12 slot count (1..256)               +8+L    depth
//   +16 entry count                       +12+L   datum, as the writer wrote it
//   +20 slot map, 32 bytes: slot i filled <=> byte i/8 has bit 1 << (i%8)
//   +52 exact leaf record (flag 1), then one record per filled slot, in slot order
//
// The reader trusts nothing in the file: string lengths above 132, slot counts
// outside 1..256, codes outside 0..255, entry counts above slots + 1, unknown
// kinds, a branch where the exact leaf belongs, a leaf depth beyond its string
// and nesting deeper than UTL_TRI_MAX_RESTORE_DEPTH are all "FILE_ERROR".
#include "utl_tri.h"

#include <cstdint>
#include <cstring>

#include "utl_error.h"
#include "utl_mem.h"
#include "utl_str.h"

namespace {

constexpr const char* kSource = "utl_tri";
constexpr int kMaxRestoredString = 132;

inline int32_t kind_of(const void* node) { return *static_cast<const int32_t*>(node); }
inline UtlTriBranch* as_branch(void* node) { return static_cast<UtlTriBranch*>(node); }
inline UtlTriLeaf* as_leaf(void* node) { return static_cast<UtlTriLeaf*>(node); }

void tri_error(const char* code, const char* routine) { UTL_ERROR_SET("UTL", "TRI", "FATAL", code, routine); }

// Slot of character c in branch b, or -1 when c lies outside the branch's range.
inline int slot_of(const UtlTriBranch* b, char c) {
  int64_t i = static_cast<int64_t>(static_cast<signed char>(c)) - b->lowest_code;
  return (i >= 0 && i < b->slot_count) ? static_cast<int>(i) : -1;
}

int slot_holding(const UtlTriBranch* b, const void* node) {
  for (int i = 0; i < b->slot_count; ++i)
    if (b->slots[i] == node) return i;
  return -1;
}

int filled_entries(const UtlTriBranch* b) {
  int n = b->exact ? 1 : 0;
  for (int i = 0; i < b->slot_count; ++i) n += b->slots[i] != nullptr;
  return n;
}

void free_leaf(UtlTriLeaf* leaf) {
  UTL_DMEM_FREE(leaf->string, kSource, __LINE__);
  UTL_DMEM_FREE(leaf, kSource, __LINE__);
}

// A branch record and its slot array only (its children are someone else's).
void free_branch_record(UtlTriBranch* b) {
  UTL_DMEM_FREE(b->slots, kSource, __LINE__);
  UTL_DMEM_FREE(b, kSource, __LINE__);
}

// Find as every operation with a search string does; sets the find's error.
UtlTriLeaf* find_node(void* node, const char* string) {
  const char* rest = string;
  for (;;) {
    if (!node) break;
    int32_t kind = kind_of(node);
    if (kind == UTL_TRI_BRANCH) {
      UtlTriBranch* b = as_branch(node);
      if (*rest == '\0') {
        if (b->exact) return b->exact;
        tri_error("AMBIGUOUS_STRING", "UTL_TRI_FIND_NODE");
        return nullptr;
      }
      int slot = slot_of(b, *rest);
      if (slot < 0) break;
      node = b->slots[slot];
      ++rest;
      continue;
    }
    if (kind != UTL_TRI_LEAF) break;
    UtlTriLeaf* leaf = as_leaf(node);
    if (*rest == '\0') return leaf;
    size_t length = strlen(leaf->string);
    if (leaf->depth < 0 || static_cast<size_t>(leaf->depth) > length) break;
    const char* stored = leaf->string + leaf->depth;
    while (*rest && *stored == *rest) {
      ++rest;
      ++stored;
    }
    if (*rest == '\0') return leaf;
    break;
  }
  tri_error("NON_EXSISTENT_NODE", "UTL_TRI_FIND_NODE");
  return nullptr;
}

// ------------------------------------------------------------- save and restore helpers

bool write_word(FILE* f, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                        static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  return fwrite(b, 1, 4, f) == 4;
}

bool read_word(FILE* f, int32_t* value) {
  unsigned char b[4];
  if (fread(b, 1, 4, f) != 4) return false;
  *value = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
  return true;
}

int save_leaf(UtlTriLeaf* leaf, FILE* f, UtlTriDatumWriter writer) {
  size_t length = strlen(leaf->string);
  bool ok = length <= INT32_MAX && write_word(f, UTL_TRI_LEAF) && write_word(f, static_cast<int32_t>(length)) &&
            fwrite(leaf->string, 1, length, f) == length && write_word(f, leaf->depth) &&
            (!writer || writer(&leaf->datum, f));
  if (!ok) {
    tri_error("FILE_ERROR", "UTL_TRI_SAVE_LEAF");
    return 0;
  }
  return 1;
}

int save_node(void* node, FILE* f, UtlTriDatumWriter writer) {
  int32_t kind = kind_of(node);
  if (kind == UTL_TRI_LEAF) return save_leaf(as_leaf(node), f, writer);
  if (kind != UTL_TRI_BRANCH) return 0;
  UtlTriBranch* b = as_branch(node);
  unsigned char map[32] = {0};
  bool ok = b->slot_count >= 1 && b->slot_count <= 256;
  if (ok) {
    for (int i = 0; i < b->slot_count; ++i)
      if (b->slots[i]) map[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
    ok = write_word(f, UTL_TRI_BRANCH) && write_word(f, b->exact ? 1 : 0) && write_word(f, b->lowest_code) &&
         write_word(f, b->slot_count) && write_word(f, b->entry_count) && fwrite(map, 1, sizeof map, f) == sizeof map;
  }
  if (!ok) {
    tri_error("FILE_ERROR", "UTL_TRI_SAVE_BRANCH");
    return 0;
  }
  if (b->exact && !save_leaf(b->exact, f, writer)) return 0;
  for (int i = 0; i < b->slot_count; ++i)
    if (b->slots[i] && !save_node(b->slots[i], f, writer)) return 0;
  return 1;
}

void* restore_node(UtlTriBranch* parent, FILE* f, UtlTriDatumReader reader, int depth);

UtlTriLeaf* restore_leaf(UtlTriBranch* parent, FILE* f, UtlTriDatumReader reader) {
  char string[kMaxRestoredString + 1];
  int32_t length = 0, depth = 0, datum = 0;
  bool ok = read_word(f, &length) && length >= 0 && length <= kMaxRestoredString &&
            fread(string, 1, static_cast<size_t>(length), f) == static_cast<size_t>(length);
  if (ok) {
    string[length] = '\0';
    ok = read_word(f, &depth) && (!reader || reader(&datum, f));
    // A terminator inside the string or a depth past its end means a damaged
    // record; it is refused only after it was read whole, so the next record
    // is read from its own start.
    ok = ok && strlen(string) == static_cast<size_t>(length) && depth >= 0 && depth <= length;
  }
  if (!ok) {
    tri_error("FILE_ERROR", "UTL_TRI_RESTORE_LEAF");
    return nullptr;
  }
  UtlTriLeaf* leaf = UTL_TRI_CARVE_LEAF(string, &datum);
  if (!leaf) {
    UTL_ERROR_ADD_TRACE("UTL_TRI_RESTORE_LEAF");
    return nullptr;
  }
  leaf->depth = depth;
  leaf->parent = parent;
  return leaf;
}

UtlTriBranch* restore_branch(UtlTriBranch* parent, FILE* f, UtlTriDatumReader reader, int depth) {
  int32_t exact = 0, lowest = 0, slots = 0, entries = 0;
  unsigned char map[32];
  bool ok = read_word(f, &exact) && read_word(f, &lowest) && read_word(f, &slots) && read_word(f, &entries) &&
            fread(map, 1, sizeof map, f) == sizeof map;
  ok = ok && (exact == 0 || exact == 1) && lowest >= 0 && lowest <= 255 && slots >= 1 && slots <= 256 &&
       entries >= 0 && entries <= slots + 1 && depth <= UTL_TRI_MAX_RESTORE_DEPTH;
  if (!ok) {
    tri_error("FILE_ERROR", "UTL_TRI_RESTORE_BRANCH");
    return nullptr;
  }
  UtlTriBranch* b = UTL_TRI_CARVE_BRANCH(slots, lowest);
  if (!b) {
    UTL_ERROR_ADD_TRACE("UTL_TRI_RESTORE_BRANCH");
    return nullptr;
  }
  b->parent = parent;
  b->entry_count = entries;
  if (exact) {
    void* node = restore_node(b, f, reader, depth + 1);
    if (node && kind_of(node) != UTL_TRI_LEAF) {
      UTL_TRI_DESTROY(node);
      tri_error("FILE_ERROR", "UTL_TRI_RESTORE_BRANCH");
      node = nullptr;
    }
    b->exact = as_leaf(node);
  }
  for (int i = 0; i < slots; ++i)
    if (map[i / 8] & (1u << (i % 8))) b->slots[i] = restore_node(b, f, reader, depth + 1);
  return b;
}

void* restore_node(UtlTriBranch* parent, FILE* f, UtlTriDatumReader reader, int depth) {
  int32_t kind = -1;
  if (!read_word(f, &kind) || (kind != UTL_TRI_BRANCH && kind != UTL_TRI_LEAF)) {
    tri_error("FILE_ERROR", "UTL_TRI_RESTORE_TRIE");
    return nullptr;
  }
  if (kind == UTL_TRI_LEAF) return restore_leaf(parent, f, reader);
  return restore_branch(parent, f, reader, depth);
}

void unknown_kind(const void* node) { printf("\nUNKNOWN NODE TYPE %d", kind_of(node)); }

}  // namespace

extern "C" {

UtlTriBranch* UTL_TRI_CARVE_BRANCH(int slot_count, int lowest_code) {
  if (slot_count < 1 || slot_count > 256) {
    tri_error("ILLEGAL_VALUE", "UTL_TRI_CARVE_BRANCH");
    return nullptr;
  }
  UtlTriBranch* b = static_cast<UtlTriBranch*>(UTL_DMEM_CALLOC(1, sizeof(UtlTriBranch), kSource, __LINE__));
  if (b) {
    b->slots = static_cast<void**>(
        UTL_DMEM_CALLOC(static_cast<unsigned>(slot_count), sizeof(void*), kSource, __LINE__));
    if (!b->slots) {
      UTL_DMEM_FREE(b, kSource, __LINE__);
      b = nullptr;
    }
  }
  if (!b) {
    UTL_ERROR_ADD_TRACE("UTL_TRI_CARVE_BRANCH");
    return nullptr;
  }
  b->kind = UTL_TRI_BRANCH;
  b->lowest_code = lowest_code;
  b->slot_count = slot_count;
  return b;
}

UtlTriLeaf* UTL_TRI_CARVE_LEAF(const char* string, const void* datum) {
  UtlTriLeaf* leaf = static_cast<UtlTriLeaf*>(UTL_DMEM_CALLOC(1, sizeof(UtlTriLeaf), kSource, __LINE__));
  if (leaf) {
    leaf->string = UTL_DSTR_SAVE(string, kSource, __LINE__);
    if (!leaf->string) {
      UTL_DMEM_FREE(leaf, kSource, __LINE__);
      leaf = nullptr;
    }
  }
  if (!leaf) {
    UTL_ERROR_ADD_TRACE("UTL_TRI_CARVE_LEAF");
    return nullptr;
  }
  leaf->kind = UTL_TRI_LEAF;
  if (datum) memcpy(&leaf->datum, datum, sizeof leaf->datum);
  return leaf;
}

UtlTriBranch* UTL_TRI_CREATE(unsigned char lowest, unsigned char highest) {
  if (highest < lowest) return nullptr;
  return UTL_TRI_CARVE_BRANCH(highest - lowest + 1, lowest);
}

UtlTriBranch* UTL_TRI_SPLIT_LEAF(UtlTriBranch* branch, UtlTriLeaf* old_leaf, UtlTriLeaf* new_leaf) {
  const char* o = old_leaf->string;
  const char* n = new_leaf->string;
  const int32_t d = new_leaf->depth;
  const int home = slot_holding(branch, old_leaf);
  bool ok = home >= 0 && d >= 0 && static_cast<size_t>(d) <= strlen(o) && static_cast<size_t>(d) <= strlen(n);
  // k: where the two strings part; every character that will select a slot must
  // lie in the branch's range.
  int32_t k = d;
  if (ok) {
    while (o[k] && o[k] == n[k]) {
      if (slot_of(branch, o[k]) < 0) ok = false;
      ++k;
    }
    ok = ok && (o[k] || n[k]) && (!o[k] || slot_of(branch, o[k]) >= 0) && (!n[k] || slot_of(branch, n[k]) >= 0);
  }
  if (!ok) {
    tri_error("ILLEGAL_VALUE", "UTL_TRI_SPLIT_LEAF");
    return nullptr;
  }
  const int32_t chain = k - d;  // branches for the shared characters, then one to part them
  const bool exact_case = !o[k] || !n[k];

  // Make every branch first, so that a failure leaves the trie as it was. Until
  // they are wired, each new branch's parent is the one made before it.
  UtlTriBranch* deepest = nullptr;
  for (int32_t j = 0; j <= chain; ++j) {
    UtlTriBranch* made = UTL_TRI_CARVE_BRANCH(branch->slot_count, branch->lowest_code);
    if (!made) {
      UTL_ERROR_ADD_TRACE(j < chain || !exact_case ? "UTL_TRI_ADD_BRANCH" : "UTL_TRI_ADD_EXACT_LEAF");
      while (deepest) {
        UtlTriBranch* up = deepest->parent;
        free_branch_record(deepest);
        deepest = up == branch ? nullptr : up;
      }
      return nullptr;
    }
    made->parent = deepest ? deepest : branch;
    deepest = made;
  }
  // Wire from the bottom up: the branch at depth t selects its slot by character t.
  UtlTriBranch* node = deepest;
  for (int32_t pos = k - 1; node->parent != branch; --pos) {
    UtlTriBranch* up = node->parent;
    up->slots[slot_of(up, o[pos])] = node;
    up->entry_count = 1;
    node = up;
  }
  branch->slots[home] = node;
  // The deepest branch parts the two leaves.
  if (!o[k]) {
    deepest->exact = old_leaf;
    old_leaf->depth = k;
    deepest->slots[slot_of(deepest, n[k])] = new_leaf;
    new_leaf->depth = k + 1;
  } else if (!n[k]) {
    deepest->exact = new_leaf;
    new_leaf->depth = k;
    deepest->slots[slot_of(deepest, o[k])] = old_leaf;
    old_leaf->depth = k + 1;
  } else {
    deepest->slots[slot_of(deepest, o[k])] = old_leaf;
    deepest->slots[slot_of(deepest, n[k])] = new_leaf;
    old_leaf->depth = new_leaf->depth = k + 1;
  }
  deepest->entry_count = 2;
  old_leaf->parent = new_leaf->parent = deepest;
  return deepest;
}

char* UTL_TRI_ADD(UtlTriBranch* trie, const char* string, const void* datum) {
  // Every branch shares the root's range; a character outside it is refused even
  // where it would need no slot yet, so what is stored does not hang on the order
  // of the adds.
  for (const char* c = string; *c; ++c) {
    if (slot_of(trie, *c) < 0) {
      tri_error("ILLEGAL_VALUE", "UTL_TRI_ADD");
      return nullptr;
    }
  }
  UtlTriLeaf* leaf = UTL_TRI_CARVE_LEAF(string, datum);
  if (!leaf) {
    UTL_ERROR_ADD_TRACE("UTL_TRI_ADD");
    return nullptr;
  }
  UtlTriBranch* b = trie;
  int32_t p = 0;
  bool placed = false;
  for (;;) {
    char c = string[p];
    if (c == '\0') {
      if (!b->exact) {
        b->exact = leaf;
        leaf->parent = b;
        leaf->depth = p;
        b->entry_count += 1;
        placed = true;
      }
      break;
    }
    int slot = slot_of(b, c);
    if (slot < 0) {
      tri_error("ILLEGAL_VALUE", "UTL_TRI_ADD");
      free_leaf(leaf);
      return nullptr;
    }
    void* child = b->slots[slot];
    if (!child) {
      b->slots[slot] = leaf;
      leaf->parent = b;
      leaf->depth = p + 1;
      b->entry_count += 1;
      placed = true;
      break;
    }
    if (kind_of(child) == UTL_TRI_BRANCH) {
      b = as_branch(child);
      ++p;
      continue;
    }
    if (kind_of(child) != UTL_TRI_LEAF) {
      tri_error("ILLEGAL_VALUE", "UTL_TRI_ADD");
      free_leaf(leaf);
      return nullptr;
    }
    UtlTriLeaf* other = as_leaf(child);
    if (strcmp(other->string, string) == 0) break;
    leaf->depth = p + 1;
    placed = UTL_TRI_SPLIT_LEAF(b, other, leaf) != nullptr;
    break;
  }
  if (!placed) {
    free_leaf(leaf);
    UTL_ERROR_ADD_TRACE("UTL_TRI_ADD");
    return nullptr;
  }
  return leaf->string;
}

UtlTriLeaf* UTL_TRI_FIND_NODE(void* node, const char* string) { return find_node(node, string); }

void* UTL_TRI_FIND(UtlTriBranch* trie, const char* string) {
  UtlTriLeaf* leaf = find_node(trie, string);
  if (!leaf) {
    UTL_ERROR_ADD_TRACE("UTL_TRI_FIND (1)");
    return nullptr;
  }
  return &leaf->datum;
}

UtlTriLeaf* UTL_TRI_FIND_NODE_EXACT(UtlTriBranch* trie, const char* string) {
  UtlTriLeaf* leaf = find_node(trie, string);
  return (leaf && strcmp(leaf->string, string) == 0) ? leaf : nullptr;
}

void* UTL_TRI_FIND_EXACT(UtlTriBranch* trie, const char* string) {
  UtlTriLeaf* leaf = UTL_TRI_FIND_NODE_EXACT(trie, string);
  return leaf ? &leaf->datum : nullptr;
}

char* UTL_TRI_TAIL(UtlTriBranch* trie, const char* string) {
  UtlTriLeaf* leaf = find_node(trie, string);
  if (!leaf) return nullptr;
  size_t given = strlen(string), stored = strlen(leaf->string);
  return leaf->string + (given < stored ? given : stored);
}

UtlTriBranch* UTL_TRI_DELETE_LEAF(UtlTriLeaf* leaf) {
  UtlTriBranch* parent = leaf->parent;
  if (parent) {
    if (parent->exact == leaf) {
      parent->exact = nullptr;
    } else {
      int slot = slot_holding(parent, leaf);
      if (slot >= 0) parent->slots[slot] = nullptr;
    }
    parent->entry_count -= 1;
  }
  free_leaf(leaf);
  return parent;
}

UtlTriBranch* UTL_TRI_DELETE(UtlTriBranch* trie, const char* string) {
  UtlTriLeaf* leaf = find_node(trie, string);
  UtlTriBranch* b = leaf ? UTL_TRI_DELETE_LEAF(leaf) : nullptr;
  if (!b) {
    UTL_ERROR_ADD_TRACE("UTL_TRI_DELETE");
    return nullptr;
  }
  // Collapse branches (never the root) left holding a single leaf. The count is
  // checked against the slots too: a restored trie carries its file's counts.
  while (b->parent && b->entry_count == 1 && filled_entries(b) == 1) {
    UtlTriLeaf* only = b->exact;
    bool from_slot = false;
    if (!only) {
      for (int i = 0; i < b->slot_count && !only; ++i) {
        if (b->slots[i]) {
          if (kind_of(b->slots[i]) != UTL_TRI_LEAF) break;
          only = as_leaf(b->slots[i]);
          from_slot = true;
        }
      }
    }
    if (!only) break;
    UtlTriBranch* up = b->parent;
    int slot = slot_holding(up, b);
    if (slot < 0) break;
    up->slots[slot] = only;
    only->parent = up;
    if (from_slot) only->depth -= 1;
    free_branch_record(b);
    b = up;
  }
  return trie;
}

void* UTL_TRI_DESTROY(void* node) {
  if (!node) return nullptr;
  int32_t kind = kind_of(node);
  if (kind == UTL_TRI_LEAF) {
    free_leaf(as_leaf(node));
  } else if (kind == UTL_TRI_BRANCH) {
    UtlTriBranch* b = as_branch(node);
    if (b->exact) free_leaf(b->exact);
    for (int i = 0; i < b->slot_count; ++i)
      if (b->slots[i]) UTL_TRI_DESTROY(b->slots[i]);
    free_branch_record(b);
  }
  return nullptr;
}

void UTL_TRI_TRAVERSE(void* node, UtlTriVisitor visitor, void* user_data) {
  if (!node) return;
  int32_t kind = kind_of(node);
  if (kind == UTL_TRI_LEAF) {
    UtlTriLeaf* leaf = as_leaf(node);
    visitor(leaf->string, &leaf->datum, user_data);
  } else if (kind == UTL_TRI_BRANCH) {
    UtlTriBranch* b = as_branch(node);
    if (b->exact) UTL_TRI_TRAVERSE(b->exact, visitor, user_data);
    for (int i = 0; i < b->slot_count; ++i)
      if (b->slots[i]) UTL_TRI_TRAVERSE(b->slots[i], visitor, user_data);
  } else {
    unknown_kind(node);
  }
}

int UTL_TRI_NUMBER_LEAVES(void* node) {
  if (!node) return 0;
  int32_t kind = kind_of(node);
  if (kind == UTL_TRI_LEAF) return 1;
  if (kind != UTL_TRI_BRANCH) {
    unknown_kind(node);
    return 0;
  }
  UtlTriBranch* b = as_branch(node);
  int count = 1 + (b->exact ? 1 : 0);
  for (int i = 0; i < b->slot_count; ++i)
    if (b->slots[i]) count += UTL_TRI_NUMBER_LEAVES(b->slots[i]);
  return count;
}

void UTL_TRI_SHOW(void* node, int indent) {
  if (!node) return;
  int32_t kind = kind_of(node);
  if (kind == UTL_TRI_LEAF) {
    UtlTriLeaf* leaf = as_leaf(node);
    printf("\n%*s%-20s %.*s", indent > 0 ? indent : 0, "", leaf->string, leaf->depth > 0 ? leaf->depth : 0,
           leaf->string);
  } else if (kind == UTL_TRI_BRANCH) {
    UtlTriBranch* b = as_branch(node);
    if (b->exact) UTL_TRI_SHOW(b->exact, indent);
    for (int i = 0; i < b->slot_count; ++i)
      if (b->slots[i]) UTL_TRI_SHOW(b->slots[i], indent);
  } else {
    unknown_kind(node);
  }
}

// ------------------------------------------------------------- save and restore

int UTL_TRI_SAVE_TRIE(void* node, FILE* file, UtlTriDatumWriter writer) {
  if (!node) return 0;
  return save_node(node, file, writer);
}

int UTL_TRI_SAVE(void* node, const char* file_name, UtlTriDatumWriter writer) {
  FILE* f = fopen(file_name, "wb");
  if (!f) {
    tri_error("FILE_OPEN_ERROR", "UTL_TRI_SAVE");
    return 0;
  }
  int ok = UTL_TRI_SAVE_TRIE(node, f, writer);
  // Buffered writes fail at the flush at the latest.
  if (fflush(f) != 0 && ok) {
    tri_error("FILE_ERROR", "UTL_TRI_SAVE");
    ok = 0;
  }
  fclose(f);
  return ok;
}

UtlTriBranch* UTL_TRI_RESTORE_BRANCH(UtlTriBranch* parent, FILE* file, UtlTriDatumReader reader) {
  return restore_branch(parent, file, reader, 0);
}

void* UTL_TRI_RESTORE_TRIE(UtlTriBranch* parent, FILE* file, UtlTriDatumReader reader) {
  return restore_node(parent, file, reader, 0);
}

void* UTL_TRI_RESTORE(const char* file_name, UtlTriDatumReader reader) {
  FILE* f = fopen(file_name, "rb");
  if (!f) return nullptr;
  void* node = UTL_TRI_RESTORE_TRIE(nullptr, f, reader);
  fclose(f);
  return node;
}

}  // extern "C"
