// Array records: a length and a pointer the caller keeps owning.
#include "utl_array.h"

#include <cstddef>

#include "utl_error.h"
#include "utl_mem.h"

// Wraps a length and a caller-owned pointer in one small allocated record that the other calls
// read or free; the elements themselves are not touched.
static_assert(offsetof(UtlArray, length) == 0);
static_assert(offsetof(UtlArray, data) == sizeof(void*));

namespace {
constexpr const char* kSource = "utl_array";
}

extern "C" {

UtlArray* UTL_ARRAY_CREATE(int length, void* data) {
  auto* a = static_cast<UtlArray*>(UTL_DMEM_ALLOC(sizeof(UtlArray), kSource, __LINE__));
  if (!a) {
    UTL_ERROR_ADD_TRACE("UTL_ARRAY_CREATE");
    return nullptr;
  }
  a->length = length;
  a->data = data;
  return a;
}

int UTL_ARRAY_LENGTH(UtlArray* array) { return array ? array->length : 0; }

// The result tells a null record (0) from a record whose stored pointer is itself null (1).
int UTL_ARRAY_DATA(UtlArray* array, void** data) {
  if (!array) {
    if (data) *data = nullptr;
    return 0;
  }
  if (data) *data = array->data;
  return 1;
}

// Frees the record alone, so the caller must still release the data it points to.
int UTL_ARRAY_CLEAR(UtlArray* array) {
  if (!UTL_DMEM_FREE(array, kSource, __LINE__)) {
    UTL_ERROR_ADD_TRACE("UTL_ARRAY_CLEAR");
    return 0;
  }
  return 1;
}

}  // extern "C"
