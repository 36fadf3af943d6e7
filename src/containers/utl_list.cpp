// Doubly linked list of variable-size items, known by any of its nodes.
#include "utl_list.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "internal/block_size.hpp"
#include "internal/no_memory.hpp"
#include "utl_error.h"
#include "utl_mem.h"

// Builds and edits chains of nodes that carry either a copy of an item or a pointer the caller
// keeps. The size word holds the byte count and a borrowed flag, and from it the small helpers
// decide whether the data sits inside the node, in a block the node owns, or in the caller's
// memory. Append and insert make an unlinked node first and link it afterwards, so a failed
// allocation leaves the chain as it was. There is no list header, so the caller must take the new
// front from the result when an insert or delete changes it.
static_assert(offsetof(UtlListNode, next) == 0);
static_assert(offsetof(UtlListNode, previous) == sizeof(void*));
static_assert(offsetof(UtlListNode, size) == 2 * sizeof(void*));
static_assert(sizeof(((UtlListNode*)nullptr)->size) == 4);
static_assert(sizeof(((UtlListNode*)nullptr)->data) == 8);
static_assert(offsetof(UtlListNode, data) == 2 * sizeof(void*) + 8);
static_assert(sizeof(UtlListNode) == 32);

namespace {

constexpr const char* kSource = "utl_list";

inline unsigned data_size(const UtlListNode* n) { return n->size & UTL_LIST_SIZE_MASK; }
inline bool borrowed(const UtlListNode* n) { return (n->size & UTL_LIST_BORROWED) != 0; }
// Setting size to 0 ends ownership, because 0 is neither flagged nor above the inline limit. The
// change and delete paths rely on this so that a block already given up is not freed again.
inline bool owns_block(const UtlListNode* n) { return !borrowed(n) && data_size(n) > UTL_LIST_INLINE_MAX; }
// A borrowed node yields its stored pointer even for a size that would fit inline.
inline const void* data_address(const UtlListNode* n) {
  return (borrowed(n) || data_size(n) > UTL_LIST_INLINE_MAX) ? n->data.pointer : n->data.bytes;
}

// Node traces of the four building operations: (data block, node).
struct Traces {
  const char* block;
  const char* node;
};
constexpr Traces kAppend = {"UTL_LIST_APPEND (0)", "UTL_LIST_APPEND (1)"};
constexpr Traces kAppendP = {"UTL_LIST_APPEND_P", "UTL_LIST_APPEND_P"};
constexpr Traces kInsert = {"UTL_LIST_INSERT (0)", "UTL_LIST_INSERT (1)"};
constexpr Traces kInsertP = {"UTL_LIST_INSERT_P", "UTL_LIST_INSERT_P"};

// An unlinked node holding a copy of the data; null (with the trace) on failure.
UtlListNode* make_copy_node(unsigned size, const void* data, const Traces& t) {
  // The count shares its word with the borrowed flag, so a size outside the mask would be misread
  // as flag bits.
  if (size > UTL_LIST_SIZE_MASK) {
    vx::mem::no_memory(t.block);
    return nullptr;
  }
  auto* n = static_cast<UtlListNode*>(UTL_DMEM_ALLOC(sizeof(UtlListNode), kSource, __LINE__));
  if (!n) {
    UTL_ERROR_ADD_TRACE(t.node);
    return nullptr;
  }
  n->next = n->previous = nullptr;
  n->size = size;
  n->data.pointer = nullptr;
  if (size > UTL_LIST_INLINE_MAX) {
    void* block = UTL_DMEM_ALLOC(size, kSource, __LINE__);
    if (!block) {
      UTL_DMEM_FREE(n, kSource, __LINE__);
      UTL_ERROR_ADD_TRACE(t.block);
      return nullptr;
    }
    std::memcpy(block, data, size);
    n->data.pointer = block;
  } else if (size > 0) {
    std::memcpy(n->data.bytes, data, size);
  }
  return n;
}

// Stores the pointer without copying; the flag keeps a later change or delete from freeing the
// caller's memory.
UtlListNode* make_borrowed_node(unsigned size, void* pointer, const Traces& t) {
  if (size > UTL_LIST_SIZE_MASK) {
    vx::mem::no_memory(t.node);
    return nullptr;
  }
  auto* n = static_cast<UtlListNode*>(UTL_DMEM_ALLOC(sizeof(UtlListNode), kSource, __LINE__));
  if (!n) {
    UTL_ERROR_ADD_TRACE(t.node);
    return nullptr;
  }
  n->next = n->previous = nullptr;
  n->size = size | UTL_LIST_BORROWED;
  n->data.pointer = pointer;
  return n;
}

// Any node of the list will do as the start, but passing the tail saves the walk. A null n passes
// on the maker's failure, and a null node makes n a list of its own.
UtlListNode* link_after_end(UtlListNode* node, UtlListNode* n) {
  if (!n) return nullptr;
  if (node) {
    while (node->next) node = node->next;
    node->next = n;
    n->previous = node;
  }
  return n;
}

UtlListNode* link_before(UtlListNode* node, UtlListNode* n) {
  if (!n) return nullptr;
  n->next = node;
  if (node) {
    n->previous = node->previous;
    node->previous = n;
  }
  // The previous link is still null from the maker when node is null or the first in its list, so
  // there is nothing to update then.
  if (n->previous) n->previous->next = n;
  return n;
}

}  // namespace

extern "C" {

UtlListNode* UTL_LIST_APPEND(UtlListNode* node, unsigned int size, const void* data) {
  return link_after_end(node, make_copy_node(size, data, kAppend));
}

// The pointed-to data must outlive the node, or at least its use through the node.
UtlListNode* UTL_LIST_APPEND_P(UtlListNode* node, unsigned int size, void* pointer) {
  return link_after_end(node, make_borrowed_node(size, pointer, kAppendP));
}

UtlListNode* UTL_LIST_INSERT(UtlListNode* node, unsigned int size, const void* data) {
  return link_before(node, make_copy_node(size, data, kInsert));
}

UtlListNode* UTL_LIST_INSERT_P(UtlListNode* node, unsigned int size, void* pointer) {
  return link_before(node, make_borrowed_node(size, pointer, kInsertP));
}

UtlListNode* UTL_LIST_NEXT(UtlListNode* node) { return node ? node->next : nullptr; }

int UTL_LIST_CHANGE(UtlListNode* node, unsigned int size, const void* data) {
  if (!node) {
    UTL_ERROR_SET("UTL", "LIST", "FATAL", "LIST_EMPTY", "UTL_LIST_CHANGE");
    return 0;
  }
  // An owned block of the same size is reused and keeps its address; memmove allows for data that
  // overlaps it.
  if (owns_block(node) && data_size(node) == size) {
    std::memmove(node->data.pointer, data, size);
    return 1;
  }
  // The new data may lie inside the old block, so the old block goes only after
  // the new bytes are safe.
  void* old_block = owns_block(node) ? node->data.pointer : nullptr;
  if (size > UTL_LIST_SIZE_MASK) {
    // An oversized request empties the node instead of keeping its old data, and also clears the
    // borrowed flag.
    node->size = 0;
    if (old_block && !UTL_DMEM_FREE(old_block, kSource, __LINE__)) {
      UTL_ERROR_ADD_TRACE("UTL_LIST_CHANGE (0)");
      return 0;
    }
    vx::mem::no_memory("UTL_LIST_CHANGE (1)");
    return 0;
  }
  if (size <= UTL_LIST_INLINE_MAX) {
    // The data may lie in the node's own inline bytes, which are overwritten below, so it is held
    // on the stack meanwhile.
    unsigned char bytes[UTL_LIST_INLINE_MAX];
    if (size > 0) std::memcpy(bytes, data, size);
    if (old_block && !UTL_DMEM_FREE(old_block, kSource, __LINE__)) {
      UTL_ERROR_ADD_TRACE("UTL_LIST_CHANGE (0)");
      return 0;
    }
    node->size = size;
    node->data.pointer = nullptr;
    if (size > 0) std::memcpy(node->data.bytes, bytes, size);
    return 1;
  }
  void* block = UTL_DMEM_ALLOC(size, kSource, __LINE__);
  if (block) std::memcpy(block, data, size);
  if (old_block && !UTL_DMEM_FREE(old_block, kSource, __LINE__)) {
    UTL_DMEM_FREE(block, kSource, __LINE__);
    node->size = 0;
    UTL_ERROR_ADD_TRACE("UTL_LIST_CHANGE (0)");
    return 0;
  }
  // The old block is gone by now, so a failed allocation leaves the node linked but empty.
  if (!block) {
    node->size = 0;
    node->data.pointer = nullptr;
    UTL_ERROR_ADD_TRACE("UTL_LIST_CHANGE (1)");
    return 0;
  }
  node->size = size;
  node->data.pointer = block;
  return 1;
}

int UTL_LIST_CHANGE_P(UtlListNode* node, unsigned int size, void* pointer) {
  if (!node) {
    UTL_ERROR_SET("UTL", "LIST", "INFO", "LIST_EMPTY", "UTL_LIST_CHANGE_P");
    return 0;
  }
  // Refused before anything changes, so the node keeps its old data here, unlike in
  // UTL_LIST_CHANGE.
  if (size > UTL_LIST_SIZE_MASK) {
    vx::mem::no_memory("UTL_LIST_CHANGE_P");
    return 0;
  }
  if (owns_block(node)) {
    void* old_block = node->data.pointer;
    // The node is emptied before the free, so a failed free leaves it linked without a pointer to
    // the doubtful block.
    node->size = 0;
    node->data.pointer = nullptr;
    if (!UTL_DMEM_FREE(old_block, kSource, __LINE__)) {
      UTL_ERROR_ADD_TRACE("UTL_LIST_CHANGE_P (0)");
      return 0;
    }
  }
  node->size = size | UTL_LIST_BORROWED;
  node->data.pointer = pointer;
  return 1;
}

// Copies the item and returns the next node, which lets a caller loop over the list. The size
// reported is the full one even when the copy is cut: a 10-byte item and a 4-byte buffer give 4
// bytes copied, size 10 and a DATA_OVFL warning.
UtlListNode* UTL_LIST_RETRIEVE(UtlListNode* node, unsigned int buffer_size, void* buffer,
                               unsigned int* size) {
  if (!node) {
    UTL_ERROR_SET("UTL", "LIST", "FATAL", "LIST_EMPTY", "UTL_LIST_RETRIEVE");
    if (size) *size = 0;
    return nullptr;
  }
  unsigned n = data_size(node);
  if (size) *size = n;
  if (n > buffer_size) {
    UTL_ERROR_SET("UTL", "LIST", "WARNING", "DATA_OVFL", "UTL_LIST_RETRIEVE");
    n = buffer_size;
  }
  if (n > 0) std::memcpy(buffer, data_address(node), n);
  return node->next;
}

// Hands out the address instead of a copy. For inline or owned data it holds only until the node
// is changed or deleted.
UtlListNode* UTL_LIST_RETRIEVE_P(UtlListNode* node, void** data, unsigned int* size) {
  if (!node) {
    UTL_ERROR_SET("UTL", "LIST", "FATAL", "LIST_EMPTY", "UTL_LIST_RETRIEVE_P");
    if (data) *data = nullptr;
    if (size) *size = 0;
    return nullptr;
  }
  if (size) *size = data_size(node);
  if (data) *data = const_cast<void*>(data_address(node));
  return node->next;
}

// Joins the neighbours and returns the following node. Null comes back both after deleting the
// last node and on failure, so the error state has to tell them apart.
UtlListNode* UTL_LIST_DELETE(UtlListNode* node) {
  if (!node) {
    UTL_ERROR_SET("UTL", "LIST", "WARNING", "LIST_EMPTY", "UTL_LIST_DELETE");
    return nullptr;
  }
  if (owns_block(node)) {
    void* block = node->data.pointer;
    node->size = 0;
    node->data.pointer = nullptr;
    if (!UTL_DMEM_FREE(block, kSource, __LINE__)) {
      UTL_ERROR_ADD_TRACE("UTL_LIST_DELETE (0)");
      return nullptr;
    }
  }
  UtlListNode* next = node->next;
  if (node->previous) node->previous->next = next;
  if (next) next->previous = node->previous;
  if (!UTL_DMEM_FREE(node, kSource, __LINE__)) {
    UTL_ERROR_ADD_TRACE("UTL_LIST_DELETE (1)");
    return nullptr;
  }
  return next;
}

// Deletes from the given node to the end; nodes before it stay. An error already set on entry
// stops it at once and returns the node untouched.
UtlListNode* UTL_LIST_CLEAR(UtlListNode* node) {
  while (node) {
    if (UTL_ERROR_IS_SET()) return node;
    node = UTL_LIST_DELETE(node);
  }
  return nullptr;
}

// Copies from the given node onward. On failure the part made so far is returned, so a non-null
// result does not prove a complete copy.
UtlListNode* UTL_LIST_COPY(UtlListNode* node, UtlListCopyFn copy) {
  UtlListNode* first = nullptr;
  UtlListNode* last = nullptr;
  for (; node; node = node->next) {
    if (UTL_ERROR_IS_SET()) return first;
    const unsigned size = data_size(node);
    UtlListNode* made;
    if (copy) {
      void* result = copy(data_address(node), size);
      // The callback's result is stored as borrowed with the source's size, so deleting the new
      // node will not free it.
      made = make_borrowed_node(size, result, kAppendP);
      // Without a node to hold it the result is freed here, so the callback must allocate through
      // the same memory routines.
      if (!made) UTL_DMEM_FREE(result, kSource, __LINE__);
    } else if (borrowed(node) && size == 0) {
      // A byte copy of size 0 would lose the pointer, so an empty borrowed item stays borrowed; a
      // non-empty one becomes a copy the new node holds itself.
      made = make_borrowed_node(0, node->data.pointer, kAppendP);
    } else {
      made = make_copy_node(size, data_address(node), kAppend);
    }
    if (!made) {
      UTL_ERROR_ADD_TRACE("UTL_LIST_COPY");
      return first;
    }
    // Each copy goes after the previous one: no walk from the start.
    if (last) {
      last->next = made;
      made->previous = last;
    } else {
      first = made;
    }
    last = made;
  }
  return first;
}

// Position counts from the given node, so 0 returns that node and 1 the one after it.
UtlListNode* UTL_LIST_ELEMENT(UtlListNode* node, unsigned int position) {
  if (!node) {
    UTL_ERROR_SET("UTL", "LIST", "FATAL", "LIST_EMPTY", "UTL_LIST_ELEMENT");
    return nullptr;
  }
  for (; position > 0; --position) {
    node = node->next;
    if (!node) {
      UTL_ERROR_SET("UTL", "LIST", "FATAL", "BAD_ELEMNO", "UTL_LIST_ELEMENT");
      return nullptr;
    }
  }
  return node;
}

// Counts from the given node to the end, so it gives the whole length only when called on the
// first node.
unsigned int UTL_LIST_LENGTH(UtlListNode* node) {
  unsigned n = 0;
  for (; node; node = node->next) ++n;
  return n;
}

UtlListNode* UTL_LIST_TAIL(UtlListNode* node) {
  if (!node) {
    UTL_ERROR_SET("UTL", "LIST", "FATAL", "LIST_EMPTY", "UTL_LIST_TAIL");
    return nullptr;
  }
  while (node->next) node = node->next;
  return node;
}

UtlListNode* UTL_LIST_PREV(UtlListNode* node) {
  if (!node) {
    UTL_ERROR_SET("UTL", "LIST", "FATAL", "LIST_EMPTY", "UTL_LIST_PREV");
    return nullptr;
  }
  return node->previous;
}

// Cuts the list after a, joins b there and returns the cut-off rest as a list of its own. The node
// formerly before b is not updated, so b should be the first of its list.
UtlListNode* UTL_LIST_LINK(UtlListNode* a, UtlListNode* b) {
  if (!a) return nullptr;
  UtlListNode* rest = a->next;
  a->next = b;
  if (rest) rest->previous = nullptr;
  if (b) b->previous = a;
  return rest;
}

UtlListNode* UTL_LIST_MOVE(UtlListNode* a, UtlListNode* b, int position) {
  if (!a) return b;
  if (!b) return a;
  if (a == b) return b;
  const bool before = position == 'b' || position == 'B';
  const bool after = position == 'a' || position == 'A';
  // An unknown position is refused before any link changes.
  if (!before && !after) return nullptr;
  // Taking b out comes first, because the code below reads a's links again: when b already stands
  // next to a, they must no longer lead to b.
  if (b->previous) b->previous->next = b->next;
  if (b->next) b->next->previous = b->previous;
  if (before) {
    b->next = a;
    b->previous = a->previous;
    if (a->previous) a->previous->next = b;
    a->previous = b;
  } else {
    b->previous = a;
    b->next = a->next;
    if (a->next) a->next->previous = b;
    a->next = b;
  }
  return b;
}

// Copies each item into a work buffer and compares it there. The number in the trace tells where
// it stopped: -1 for no buffer, 0 for an error set beforehand, 1 for an error or an item of
// another size in the loop, 2 for an error found after the loop.
UtlListNode* UTL_LIST_MEMBER(UtlListNode* node, unsigned int size, const void* data) {
  if (!node) return nullptr;
  int code;
  void* work = UTL_DMEM_ALLOC(size, kSource, __LINE__);
  if (!work) {
    code = -1;
  } else if (UTL_ERROR_IS_SET()) {
    code = 0;
  } else {
    code = 2;
    for (; node; node = node->next) {
      unsigned found = 0;
      UTL_LIST_RETRIEVE(node, size, work, &found);
      if (UTL_ERROR_IS_SET() || found != size) {
        code = 1;
        break;
      }
      if (size == 0 || std::memcmp(work, data, size) == 0) {
        UTL_DMEM_FREE(work, kSource, __LINE__);
        return node;
      }
    }
    if (code == 2) {
      UTL_DMEM_FREE(work, kSource, __LINE__);
      // Reaching the end without an error is a plain "not found": null with no trace.
      if (!UTL_ERROR_IS_SET()) return nullptr;
      // The buffer is already freed, and null keeps the shared exit from freeing it twice.
      work = nullptr;
    }
  }
  char trace[40];
  std::snprintf(trace, sizeof trace, "%s (%d)", "UTL_LIST_MEMBER", code);
  UTL_ERROR_ADD_TRACE(trace);
  UTL_ERROR_PUSH();
  if (work) UTL_DMEM_FREE(work, kSource, __LINE__);
  UTL_ERROR_POP();
  return nullptr;
}

}  // extern "C"
