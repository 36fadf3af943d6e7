// Variable arrays: one block holding a dimension table, a tagged header, the
// pointer tables for nested indexing and the data area.
//
//   +--------------------+--------+---------------------------+------------------+
//   | dims: n x (dk, Pk) | header | level 1 .. level n-1 ptrs | data: E x s bytes |
//   +--------------------+--------+---------------------------+------------------+
//                                 ^ handle (the data area itself when n <= 1)
//
// Pk = d1 x ... x dk, E = Pn, level k has Pk native pointers.
#include "varray.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "utl_error.h"
#include "utl_mem.h"

// Builds multi-dimensional arrays inside a single allocation and hands out the address just past
// the header, so callers can index through nested pointers while the routines step back from that
// handle to their bookkeeping. Creation checks the sizes, allocates, fills the dimension table and
// header, then links the pointer tables. Copying repeats this from the stored extents and then
// duplicates the data. The calls that take a handle look for the tag in front of it before using
// the header, and failures go to the shared error state.
static_assert(sizeof(VarrayDimension) == 8, "dimension entries are two 32-bit words");
// With 8-byte pointers this is 32 bytes, a multiple of 8, so the pointer tables behind the header
// keep the alignment of the block's start.
static_assert(sizeof(VarrayHeader) == 4 + 4 + sizeof(void*) + 4 + 4 + sizeof(void*), "header fields are packed");

namespace {

constexpr const char* kSource = "varray";
constexpr uint64_t kMaxBlock = 0xFFFFFFFFu;

#define VARRAY_FAIL() UTL_ERROR_SET_FILENAME("l", "f", "FATAL", "n", "f", kSource, __LINE__)
#define VARRAY_TRACE() UTL_ERROR_ADD_TRACE_FILENAME("f", kSource, __LINE__)

inline VarrayHeader* header_of(void* handle) {
  return reinterpret_cast<VarrayHeader*>(static_cast<char*>(handle) - sizeof(VarrayHeader));
}

inline bool is_array(void* handle) { return handle && header_of(handle)->tag == VARRAY_TAG; }

struct Layout {
  uint64_t table_entries;  // T
  uint64_t elements;       // E
  uint64_t total;          // bytes of the block
};

// Sizes of an array; false when any of them does not fit the allocator's 32 bits.
bool plan(int element_size, int n, const int* extents, Layout* out) {
  if (element_size < 0 || n < 0) return false;
  uint64_t product = 1, tables = 0;
  for (int k = 0; k < n; ++k) {
    if (extents[k] < 0) return false;
    product *= static_cast<uint64_t>(extents[k]);
    // Testing after each factor keeps the running product below 2^32, so the next 64-bit
    // multiplication cannot wrap.
    if (product > kMaxBlock) return false;
    // The last dimension is reached by element offset and needs no pointers. Extents 2, 3, 4 give
    // 2 + 6 = 8 table entries and 24 elements.
    if (k < n - 1) tables += product;
  }
  uint64_t data = product * static_cast<uint64_t>(element_size);
  if (data > kMaxBlock || tables > kMaxBlock) return false;
  // With 8-byte pointers and 4-byte elements, a 2 x 3 x 4 array takes 24 + 32 + 64 + 96 = 216
  // bytes.
  uint64_t total = 8u * static_cast<uint64_t>(n) + sizeof(VarrayHeader) + sizeof(void*) * tables + data;
  if (total > kMaxBlock) return false;
  *out = {tables, product, total};
  return true;
}

void* build(int element_size, int n, const int* extents) {
  Layout layout;
  if (!plan(element_size, n, extents, &layout)) {
    // An error already current makes any creation fail with the trace alone.
    if (UTL_ERROR_IS_SET())
      VARRAY_TRACE();
    else
      VARRAY_FAIL();
    return nullptr;
  }
  char* block = static_cast<char*>(UTL_DMEM_ALLOC(static_cast<unsigned>(layout.total), kSource, __LINE__));
  // An error that is current here fails the creation even if the block was obtained. The push and
  // pop set that error aside while the block is freed, so the trace is added to it.
  if (!block || UTL_ERROR_IS_SET()) {
    UTL_ERROR_PUSH();
    UTL_DMEM_FREE(block, kSource, __LINE__);
    UTL_ERROR_POP();
    VARRAY_TRACE();
    return nullptr;
  }
  VarrayDimension* dims = reinterpret_cast<VarrayDimension*>(block);
  VarrayHeader* header = reinterpret_cast<VarrayHeader*>(block + 8u * static_cast<unsigned>(n));
  char* tables = reinterpret_cast<char*>(header + 1);
  char* data = tables + sizeof(void*) * layout.table_entries;
  uint32_t product = 1;
  for (int k = 0; k < n; ++k) {
    // This 32-bit product cannot wrap, because plan() has already bounded the product after each
    // dimension.
    product *= static_cast<uint32_t>(extents[k]);
    dims[k] = {static_cast<uint32_t>(extents[k]), product};
  }
  *header = {VARRAY_TAG,
             static_cast<uint32_t>(n),
             dims,
             static_cast<uint32_t>(element_size),
             static_cast<uint32_t>(layout.elements * static_cast<uint64_t>(element_size)),
             data};
  // Level k (1-based) follows level k-1; its entries point at level k+1's blocks
  // of d(k+1) entries, or, for the last level, at rows of dn elements.
  void** level = reinterpret_cast<void**>(tables);
  // For 2 x 3 x 4, the 2 entries of level 1 point at entries 0 and 3 of level 2, whose 6 entries
  // point at elements 0, 4, 8, 12, 16 and 20. With fewer than two dimensions the loop does not run
  // and the returned address equals the data area.
  for (int k = 1; k <= n - 1; ++k) {
    uint32_t entries = dims[k - 1].product;
    void** next = level + entries;
    uint32_t child = dims[k].extent;
    for (uint32_t j = 0; j < entries; ++j) {
      if (k < n - 1)
        level[j] = next + static_cast<size_t>(j) * child;
      else
        level[j] = data + static_cast<size_t>(j) * child * static_cast<uint32_t>(element_size);
    }
    level = next;
  }
  return tables;
}

// Copies the variadic ints into a temporary array under the family's source name.
int* gather(int n, va_list args) {
  // The upper limit keeps the byte count within 32 bits: 4 x 0x3FFFFFFF is 0xFFFFFFFC.
  if (n < 0 || n > 0x3FFFFFFF) {
    VARRAY_FAIL();
    return nullptr;
  }
  int* values = static_cast<int*>(UTL_DMEM_ALLOC(4u * static_cast<unsigned>(n), kSource, __LINE__));
  if (!values) {
    VARRAY_TRACE();
    return nullptr;
  }
  // Each variadic argument must arrive as an int, and at least n of them; anything else makes
  // va_arg undefined.
  for (int k = 0; k < n; ++k) values[k] = va_arg(args, int);
  return values;
}

// Runs the free with the current error set aside, so a failure from the work that used the array
// is still there for the caller.
void release_temporary(int* values) {
  UTL_ERROR_PUSH();
  UTL_DMEM_FREE(values, kSource, __LINE__);
  UTL_ERROR_POP();
}

unsigned long address(const void* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

extern "C" {

void* VARRAY_DO_NEW(int element_size, int n, const int* extents) { return build(element_size, n, extents); }

void* VARRAY_NEW(int element_size, int n, ...) {
  va_list args;
  va_start(args, n);
  int* extents = gather(n, args);
  va_end(args);
  if (!extents) return nullptr;
  // Zero extents are refused only on this variadic path; VARRAY_DO_NEW passes them to build(),
  // which accepts them and makes an array without elements.
  for (int k = 0; k < n; ++k) {
    if (extents[k] == 0) {
      VARRAY_FAIL();
      release_temporary(extents);
      return nullptr;
    }
  }
  void* handle = build(element_size, n, extents);
  release_temporary(extents);
  return handle;
}

void* VARRAY_NEW_COPY(void* handle) {
  if (!handle) return nullptr;
  if (!is_array(handle)) {
    VARRAY_FAIL();
    return nullptr;
  }
  VarrayHeader* old = header_of(handle);
  int n = static_cast<int>(old->dimensions);
  int* extents = static_cast<int*>(UTL_DMEM_ALLOC(4u * old->dimensions, kSource, __LINE__));
  if (!extents) {
    VARRAY_TRACE();
    return nullptr;
  }
  for (int k = 0; k < n; ++k) extents[k] = static_cast<int>(old->dimension_table[k].extent);
  void* copy = build(static_cast<int>(old->element_size), n, extents);
  // Only the data bytes are copied. The copy keeps the pointer tables build() made for it, since
  // the old ones point into the old block.
  if (copy) memcpy(header_of(copy)->data, old->data, old->data_size);
  release_temporary(extents);
  return copy;
}

int VARRAY_DELETE(void* handle) {
  if (!handle) return 1;
  if (!is_array(handle)) {
    VARRAY_FAIL();
    return 0;
  }
  VarrayHeader* header = header_of(handle);
  header->tag = 0;
  // The dimension table is the start of the block, so this one free releases the header, pointer
  // tables and data too. The tag must be wiped beforehand, while the header may still be written.
  UTL_DMEM_FREE(header->dimension_table, kSource, __LINE__);
  if (UTL_ERROR_IS_SET()) {
    VARRAY_TRACE();
    return 0;
  }
  return 1;
}

void* VARRAY_DO_ELEMENT_PTR(void* handle, int n, const int* indices) {
  if (!is_array(handle) || n < 0 || static_cast<uint32_t>(n) != header_of(handle)->dimensions) {
    VARRAY_FAIL();
    return nullptr;
  }
  // An array without dimensions holds one element, the empty product being 1, and it lies at the
  // handle itself.
  if (n == 0) return handle;
  VarrayHeader* header = header_of(handle);
  char* at = static_cast<char*>(handle);
  for (int k = 0; k < n; ++k) {
    uint32_t index = static_cast<uint32_t>(indices[k]);
    // One unsigned comparison also rejects negative indices: -1 turns into 4294967295, above any
    // extent that plan() accepts.
    if (index >= header->dimension_table[k].extent) {
      VARRAY_FAIL();
      return nullptr;
    }
    // Each index but the last follows a pointer; the last steps over elements. In a 2 x 3 x 4
    // array, indices 1, 2, 3 go through level 1 entry 1 and level 2 entry 5 to element 20 + 3 =
    // 23.
    if (k < n - 1)
      at = static_cast<char*>(reinterpret_cast<void**>(at)[index]);
    else
      at += static_cast<size_t>(index) * header->element_size;
  }
  return at;
}

void* VARRAY_ELEMENT_PTR(void* handle, int n, ...) {
  va_list args;
  va_start(args, n);
  int* indices = gather(n, args);
  va_end(args);
  if (!indices) return nullptr;
  void* at = VARRAY_DO_ELEMENT_PTR(handle, n, indices);
  release_temporary(indices);
  // Any error current at this point turns the result into null, even when the lookup itself found
  // the element.
  if (UTL_ERROR_IS_SET()) {
    VARRAY_TRACE();
    return nullptr;
  }
  return at;
}

void* VARRAY_DATA_DEBUG(void* handle) {
  if (!is_array(handle)) {
    VARRAY_FAIL();
    return nullptr;
  }
  return header_of(handle)->data;
}

int VARRAY_DIMENSION_DEBUG(void* handle) {
  if (!is_array(handle)) {
    VARRAY_FAIL();
    return 0;
  }
  return static_cast<int>(header_of(handle)->dimensions);
}

int VARRAY_SIZE_DEBUG(void* handle, int dimension) {
  if (!is_array(handle) || dimension < 0 || static_cast<uint32_t>(dimension) >= header_of(handle)->dimensions) {
    VARRAY_FAIL();
    // An empty dimension also has size 0, so the error state is what tells the two results apart.
    return 0;
  }
  return static_cast<int>(header_of(handle)->dimension_table[dimension].extent);
}

void VARRAY_DUMP(void* handle) {
  if (!is_array(handle)) {
    VARRAY_FAIL();
    return;
  }
  VarrayHeader* h = header_of(handle);
  fprintf(stderr, "Dump: %lxl %d %lxl %d %d %lxl\n", address(h), static_cast<int>(h->dimensions),
          address(h->dimension_table), static_cast<int>(h->element_size), static_cast<int>(h->data_size),
          address(h->data));
  void** level = static_cast<void**>(handle);
  uint32_t n = h->dimensions;
  for (uint32_t k = 0; k < n; ++k) {
    const VarrayDimension& d = h->dimension_table[k];
    fprintf(stderr, "  %d %d %lxl\n", static_cast<int>(d.extent), static_cast<int>(d.product), address(level));
    if (k + 1 < n) {
      for (uint32_t j = 0; j < d.product; ++j) fprintf(stderr, "    %lxl\n", address(level[j]));
      if (d.product == 0) break;  // an empty level has no first entry to follow
      // Entry 0 of a level holds the start of the next. From the last pointer level it gives the
      // data address, which the final dimension's line prints.
      level = static_cast<void**>(level[0]);
    }
  }
}

}  // extern "C"
