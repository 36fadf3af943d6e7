// Batch buffers that hand elements on in groups, and byte-range operations.
#include "utl_buf.h"

#include <cstddef>
#include <cstring>

#include "internal/block_size.hpp"
#include "internal/no_memory.hpp"
#include "utl_error.h"
#include "utl_mem.h"

// Collects fixed-size elements in one block and hands them to a flush callback in groups, beside a
// few helpers for byte ranges. Adding to a full buffer flushes it first, so a group goes out on
// the add after the one that filled it, and the caller must flush once more at the end to pass on
// the rest. The count ties the calls together: it is both the number of elements held and the
// index of the next slot.
static_assert(offsetof(UtlBuf, capacity) == 0);
static_assert(offsetof(UtlBuf, count) == 4);
static_assert(offsetof(UtlBuf, element_size) == 8);
static_assert(offsetof(UtlBuf, flush) == 16);

namespace {
constexpr const char* kSource = "utl_buf";
constexpr const char* kCreateTrace = "UTL_BUF( CreateBuffer)";
}  // namespace

extern "C" {

UtlBuf* UTL_BUF_CREATE(unsigned int capacity, unsigned int element_size, UtlBufFlushFn flush,
                       void* argument) {
  // A buffer without room could never take an element.
  if (!flush || capacity == 0) return nullptr;
  unsigned bytes;
  if (!vx::mem::block_size(capacity, element_size, 0, &bytes)) {
    vx::mem::no_memory(kCreateTrace);
    return nullptr;
  }
  auto* b = static_cast<UtlBuf*>(UTL_DMEM_ALLOC(sizeof(UtlBuf), kSource, __LINE__));
  if (!b) {
    UTL_ERROR_ADD_TRACE(kCreateTrace);
    return nullptr;
  }
  b->data = static_cast<unsigned char*>(UTL_DMEM_ALLOC(bytes, kSource, __LINE__));
  if (!b->data) {
    UTL_DMEM_FREE(b, kSource, __LINE__);
    UTL_ERROR_ADD_TRACE(kCreateTrace);
    return nullptr;
  }
  b->capacity = capacity;
  b->count = 0;
  b->element_size = element_size;
  b->flush = flush;
  b->argument = argument;
  return b;
}

// With capacity 3, three adds fill slots 0 to 2; the fourth hands those 3 to the callback, resets
// the count and stores its element in slot 0.
int UTL_BUF_ADD(UtlBuf* buffer, const void* element) {
  if (buffer->count == buffer->capacity) {
    buffer->flush(buffer->argument, buffer->count, buffer->data);
    buffer->count = 0;
  }
  if (buffer->element_size > 0)
    std::memcpy(buffer->data + static_cast<size_t>(buffer->count) * buffer->element_size, element,
                buffer->element_size);
  ++buffer->count;
  return 1;
}

// Goes through the single add, so one call may flush several times: 7 elements into an empty
// buffer of capacity 3 flush twice and leave 1 held.
int UTL_BUF_ADDN(UtlBuf* buffer, unsigned int n, const void* elements) {
  const auto* p = static_cast<const unsigned char*>(elements);
  for (unsigned i = 0; i < n; ++i) UTL_BUF_ADD(buffer, p + static_cast<size_t>(i) * buffer->element_size);
  return 1;
}

int UTL_BUF_FLUSH(UtlBuf* buffer) {
  if (buffer->count > 0) {
    buffer->flush(buffer->argument, buffer->count, buffer->data);
    buffer->count = 0;
  }
  return 1;
}

unsigned int UTL_BUF_NUMBER_FREE(UtlBuf* buffer) { return buffer->capacity - buffer->count; }

// Elements still held are dropped without reaching the callback, so flush before deleting if they
// matter.
int UTL_BUF_DELETE(UtlBuf* buffer) {
  if (buffer) {
    UTL_DMEM_FREE(buffer->data, kSource, __LINE__);
    UTL_DMEM_FREE(buffer, kSource, __LINE__);
  }
  return 1;
}

// Copying with memmove also gives a defined result for callers that overlap
// the ranges by mistake.
void* UTL_BYTE_MOVE(void* destination, const void* source, int n) {
  if (n > 0) std::memmove(destination, source, static_cast<size_t>(n));
  return destination;
}

void* UTL_BYTE_COPY(void* destination, const void* source, int n) {
  if (n > 0 && destination != source) std::memmove(destination, source, static_cast<size_t>(n));
  return destination;
}

// A count of 0 or less compares as equal without reading either pointer.
int UTL_BYTE_EQUAL(const void* a, const void* b, int n) {
  if (n <= 0) return 1;
  return std::memcmp(a, b, static_cast<size_t>(n)) == 0 ? 1 : 0;
}

}  // extern "C"
