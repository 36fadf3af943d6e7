// Typed vectors: element-wise arithmetic and conversion from and to bit sets.
#include "utl_vector.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "internal/no_memory.hpp"
#include "utl_error.h"
#include "utl_mem.h"

namespace {

// Keeps numeric vectors as a record with a length, a type code and a separately allocated element
// block, and works on them element by element. Vectors are built by one shared constructor; the
// arithmetic then picks an int32 or a double loop by type code. Unsuitable types and mismatched
// operands only produce a message on stderr, while failed allocations give a null result. Bit sets
// convert to integer vectors of their member numbers and back.
constexpr const char* kSource = "utl_vector";

constexpr const char* kLengthMessage = "Error: two vectors differ in length\n";
constexpr const char* kTypeMessage = "Error: two vectors differ in type\n";
constexpr const char* kCumulativeMessage = "Error: Not cumulative data type\n";
constexpr const char* kOperationMessage = "Error: Do not know how to perform this operation with provided data type\n";

// The result 0 doubles as the mark for a type without storage, which make() records as
// UTL_VECTOR_NONE and gives no element block.
int width(int type) {
  switch (type) {
    case UTL_VECTOR_INT:
    case UTL_VECTOR_OTHER:
      return 4;
    case UTL_VECTOR_DOUBLE:
      return 8;
    default:
      return 0;
  }
}

// Truncation toward zero that stays defined for any double.
int32_t to_int(double x) {
  if (std::isnan(x)) return 0;
  // Both limits are tested before the cast, because converting an out-of-range double to int32_t
  // is undefined. 3e9 becomes 2147483647, -3e9 becomes -2147483648 and -2.7 becomes -2.
  if (x >= 2147483647.0) return INT32_MAX;
  if (x <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(x);
}

// Signed overflow is undefined, so the sum is formed in unsigned arithmetic and wraps: 2147483647
// + 1 gives -2147483648.
inline int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

UtlVector* make(int length, int type, const char* routine) {
  int w = width(type);
  // The product is taken in 64 bits so that it cannot wrap before the comparison. 536870912
  // doubles need 4294967296 bytes, one more than the limit, and are refused.
  if (length < 0 || static_cast<uint64_t>(length) * static_cast<uint64_t>(w) > 0xFFFFFFFFu) {
    vx::mem::no_memory(routine);
    return nullptr;
  }
  UtlVector* v = static_cast<UtlVector*>(UTL_DMEM_CALLOC(1, sizeof(UtlVector), kSource, __LINE__));
  if (!v) {
    UTL_ERROR_ADD_TRACE(routine);
    return nullptr;
  }
  v->length = length;
  v->type = w ? type : UTL_VECTOR_NONE;
  if (w) {
    v->data = UTL_DMEM_CALLOC(static_cast<unsigned>(length), static_cast<unsigned>(w), kSource, __LINE__);
    if (!v->data) {
      // Nothing else refers to the record yet, so it has to be released here when the element
      // block cannot be had.
      UTL_DMEM_FREE(v, kSource, __LINE__);
      UTL_ERROR_ADD_TRACE(routine);
      return nullptr;
    }
  }
  return v;
}

size_t bytes_of(const UtlVector* v) {
  // A negative length counts as 0; cast directly to size_t it would become an enormous byte count.
  return static_cast<size_t>(v->length < 0 ? 0 : v->length) * static_cast<size_t>(width(v->type));
}

}  // namespace

extern "C" {

UtlVector* UtlVectorAlloc(int length, int type) { return make(length, type, "UtlVectorAlloc"); }

UtlVector* UtlVectorCopy(const UtlVector* v) {
  UtlVector* copy = make(v->length, v->type, "UtlVectorCopy");
  if (copy && copy->data) memcpy(copy->data, v->data, bytes_of(v));
  return copy;
}

void UtlVectorClear(UtlVector* v) {
  if (v->data) memset(v->data, 0, bytes_of(v));
}

void UtlVectorAdd(const UtlVector* a, const UtlVector* b, UtlVector* out) {
  if (a->length != b->length) {
    fputs(kLengthMessage, stderr);
    return;
  }
  if (a->type != b->type) {
    fputs(kTypeMessage, stderr);
    return;
  }
  if (a->type == UTL_VECTOR_INT) {
    const int32_t* x = static_cast<const int32_t*>(a->data);
    const int32_t* y = static_cast<const int32_t*>(b->data);
    int32_t* z = static_cast<int32_t*>(out->data);
    // The caller provides out with room for a->length elements of the same type. It may be a or b
    // itself, since each step touches index i alone.
    for (int i = 0; i < a->length; ++i) z[i] = wrap_add(x[i], y[i]);
  } else if (a->type == UTL_VECTOR_DOUBLE) {
    const double* x = static_cast<const double*>(a->data);
    const double* y = static_cast<const double*>(b->data);
    double* z = static_cast<double*>(out->data);
    for (int i = 0; i < a->length; ++i) z[i] = x[i] + y[i];
  } else {
    fputs(kCumulativeMessage, stderr);
  }
}

double UtlVectorSum(const UtlVector* v) {
  double sum = 0.0;
  if (v->type == UTL_VECTOR_INT) {
    const int32_t* x = static_cast<const int32_t*>(v->data);
    for (int i = 0; i < v->length; ++i) sum += static_cast<double>(x[i]);
  } else if (v->type == UTL_VECTOR_DOUBLE) {
    const double* x = static_cast<const double*>(v->data);
    for (int i = 0; i < v->length; ++i) sum += x[i];
  } else {
    fputs(kCumulativeMessage, stderr);
    fputs(kOperationMessage, stderr);
  }
  return sum;
}

void UtlVectorOperation(UtlVector* v, char op, double value) {
  if (v->type == UTL_VECTOR_DOUBLE) {
    double* x = static_cast<double*>(v->data);
    for (int i = 0; i < v->length; ++i) {
      switch (op) {
        case '+': x[i] = x[i] + value; break;
        case '-': x[i] = x[i] - value; break;
        case '*': x[i] = x[i] * value; break;
        case '/': x[i] = x[i] / value; break;
        default: return;
      }
    }
  } else if (v->type == UTL_VECTOR_INT) {
    int32_t* x = static_cast<int32_t*>(v->data);
    // Addition and subtraction use the value cut to a whole number, while multiplication and
    // division use it in full and cut the result. With 2.5, an element of 10 becomes 12 under '+',
    // 25 under '*' and 4 under '/'.
    int32_t whole = to_int(value);
    for (int i = 0; i < v->length; ++i) {
      switch (op) {
        case '+': x[i] = wrap_add(x[i], whole); break;
        case '-': x[i] = static_cast<int32_t>(static_cast<uint32_t>(x[i]) - static_cast<uint32_t>(whole)); break;
        case '*': x[i] = to_int(static_cast<double>(x[i]) * value); break;
        // Dividing in double avoids an integer trap on zero: 7 / 0 is infinity and ends as
        // 2147483647, and 0 / 0 is NaN and ends as 0.
        case '/': x[i] = to_int(static_cast<double>(x[i]) / value); break;
        default: return;
      }
    }
  } else {
    fputs(kOperationMessage, stderr);
  }
}

void UtlVectorFree(UtlVector* v) {
  if (!v) return;
  UTL_DMEM_FREE(v->data, kSource, __LINE__);
  UTL_DMEM_FREE(v, kSource, __LINE__);
}

UtlVector* UtlVectorFromSet(const UtlSet* set) {
  UtlVector* v = make(UTL_SET_CARDINALITY(set), UTL_VECTOR_INT, "UtlVectorFromSet");
  if (!v) return nullptr;
  int32_t* x = static_cast<int32_t*>(v->data);
  int k = 0;
  // The value -1 both starts the walk and marks its end; the test on k keeps writes inside the
  // block sized from the cardinality.
  for (int i = UTL_SET_NEXT(set, -1); i != -1 && k < v->length; i = UTL_SET_NEXT(set, i)) x[k++] = i;
  return v;
}

UtlSet* UtlSetFromVector(const UtlVector* v, int size) {
  if (v->type != UTL_VECTOR_INT) {
    fputs(kOperationMessage, stderr);
    return nullptr;
  }
  UtlSet* set = UTL_SET_CREATE(size);
  if (!set) {
    UTL_ERROR_ADD_TRACE("UtlSetFromVector");
    return nullptr;
  }
  const int32_t* x = static_cast<const int32_t*>(v->data);
  for (int i = 0; i < v->length; ++i) UTL_SET_INSERT(set, x[i]);
  return set;
}

}  // extern "C"
