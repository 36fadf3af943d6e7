/*
 * Checks vectors made of a length, a type tag and a separate data block, along with their
 * arithmetic and their conversion to and from sets. Operations change a vector in place, while
 * addition writes into a third vector that may also be one of its inputs. Mismatched types or
 * lengths are only printed to stderr, whereas failed allocations set the shared current error.
 * Each vector returned by an allocating call belongs to the caller, who releases it with
 * UtlVectorFree.
 */
#include "utl_vector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "alloc_failure.hpp"
#include "utl_error.h"
#include "utl_mem.h"
#include "utl_set.h"

namespace {

// Fills the data block as 32-bit integers. The caller frees the result.
UtlVector* Ints(const std::vector<int32_t>& values) {
  UtlVector* v = UtlVectorAlloc(static_cast<int>(values.size()), UTL_VECTOR_INT);
  for (size_t i = 0; i < values.size(); ++i) static_cast<int32_t*>(v->data)[i] = values[i];
  return v;
}

// Reads the data as 32-bit integers without looking at the type tag, so it is meant for integer
// vectors only.
std::vector<int32_t> IntsOf(const UtlVector* v) {
  const int32_t* x = static_cast<const int32_t*>(v->data);
  return std::vector<int32_t>(x, x + v->length);
}

// GoogleTest allows one stderr capture at a time, so f must not call this helper itself.
std::string Stderr(const std::function<void()>& f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(UtlVector, AllocTypesAndCopies) {
  UtlVector* i = UtlVectorAlloc(3, UTL_VECTOR_INT);
  UtlVector* d = UtlVectorAlloc(2, UTL_VECTOR_DOUBLE);
  UtlVector* o = UtlVectorAlloc(2, UTL_VECTOR_OTHER);
  // An unknown type such as 9 becomes UTL_VECTOR_NONE: the length of 5 is kept but there is no
  // data block. A nonzero length therefore does not promise data, and copy and clear have to cope
  // with the null.
  UtlVector* n = UtlVectorAlloc(5, 9);
  EXPECT_EQ(IntsOf(i), (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(static_cast<double*>(d->data)[1], 0.0);
  EXPECT_EQ(o->type, UTL_VECTOR_OTHER);
  EXPECT_EQ(n->type, UTL_VECTOR_NONE);
  EXPECT_EQ(n->data, nullptr);
  EXPECT_EQ(n->length, 5);
  static_cast<int32_t*>(i->data)[1] = 42;
  UtlVector* c = UtlVectorCopy(i);
  EXPECT_NE(c->data, i->data);
  EXPECT_EQ(IntsOf(c), (std::vector<int32_t>{0, 42, 0}));
  UtlVector* cn = UtlVectorCopy(n);
  EXPECT_EQ(cn->data, nullptr);
  UtlVectorClear(c);
  EXPECT_EQ(IntsOf(c), (std::vector<int32_t>{0, 0, 0}));
  UtlVectorClear(n);
  EXPECT_EQ(UtlVectorAlloc(-1, UTL_VECTOR_INT), nullptr);
  EXPECT_EQ(UtlVectorAlloc(0x40000000, UTL_VECTOR_DOUBLE), nullptr);  // 8 GiB does not fit a block size
  EXPECT_TRUE(UTL_ERROR_IS("NO_MEMORY"));
  UTL_ERROR_CLEAR();
  for (UtlVector* v : {i, d, o, n, c, cn}) UtlVectorFree(v);
  UtlVectorFree(nullptr);
}

TEST(UtlVector, ArithmeticAndItsComplaints) {
  UtlVector* v = Ints({3, -3});
  // The factor is kept as a double and the product is cut towards zero: 3 * 0.5 = 1.5 gives 1, and
  // -1.5 gives -1.
  UtlVectorOperation(v, '*', 0.5);
  EXPECT_EQ(IntsOf(v), (std::vector<int32_t>{1, -1}));
  UtlVectorFree(v);
  v = Ints({3, -3});
  // For integer addition the operand is cut first: 1.9 becomes 1, so -3 gives -2. Adding 1.9 and
  // cutting afterwards would turn -1.1 into -1.
  UtlVectorOperation(v, '+', 1.9);
  EXPECT_EQ(IntsOf(v), (std::vector<int32_t>{4, -2}));
  UtlVectorOperation(v, '-', -2.7);
  EXPECT_EQ(IntsOf(v), (std::vector<int32_t>{6, 0}));
  UtlVectorOperation(v, '/', 4.0);
  EXPECT_EQ(IntsOf(v), (std::vector<int32_t>{1, 0}));
  // An operator it does not know leaves the values as they were.
  UtlVectorOperation(v, '%', 4.0);
  EXPECT_EQ(IntsOf(v), (std::vector<int32_t>{1, 0}));
  // 1 / 0 ends at INT32_MAX and 0 / 0 at 0.
  UtlVectorOperation(v, '/', 0.0);  // stays defined: saturates
  EXPECT_EQ(IntsOf(v), (std::vector<int32_t>{INT32_MAX, 0}));
  EXPECT_EQ(UtlVectorSum(v), 2147483647.0);

  UtlVector* d = UtlVectorAlloc(3, UTL_VECTOR_DOUBLE);
  double* x = static_cast<double*>(d->data);
  // The values go 1.5, -2.25, 4 to 3, -4.5, 8, then 0.75, -1.125, 2, and finally 0.5, -1.375,
  // 1.75. All are exact in binary, so comparing doubles for equality works.
  x[0] = 1.5, x[1] = -2.25, x[2] = 4;
  UtlVectorOperation(d, '*', 2.0);
  EXPECT_EQ(x[1], -4.5);
  UtlVectorOperation(d, '/', 4.0);
  UtlVectorOperation(d, '-', 0.25);
  EXPECT_EQ(x[0], 0.5);
  EXPECT_EQ(UtlVectorSum(d), 0.5 + -1.375 + 1.75);
  UtlVector* e = UtlVectorCopy(d);
  // The output is also the second input, so each element must be read before it is overwritten:
  // 1.75 + 1.75 = 3.5.
  UtlVectorAdd(d, e, e);
  EXPECT_EQ(static_cast<double*>(e->data)[2], 3.5);

  UtlVector* a3 = Ints({1, 2, 3});
  UtlVector* b3 = Ints({10, 20, INT32_MAX});
  UtlVector* a4 = Ints({1, 2, 3, 4});
  UtlVectorAdd(a3, b3, b3);
  // 3 + INT32_MAX wraps around to INT32_MIN + 2; addition does not saturate as the division above
  // does.
  EXPECT_EQ(IntsOf(b3), (std::vector<int32_t>{11, 22, INT32_MIN + 2}));
  EXPECT_EQ(Stderr([&] { UtlVectorAdd(a3, a4, a4); }), "Error: two vectors differ in length\n");
  EXPECT_EQ(IntsOf(a4), (std::vector<int32_t>{1, 2, 3, 4}));
  // Both vectors have three elements, so the length check passes and the type check is what
  // complains.
  EXPECT_EQ(Stderr([&] { UtlVectorAdd(a3, d, d); }), "Error: two vectors differ in type\n");
  UtlVector* o3 = UtlVectorAlloc(3, UTL_VECTOR_OTHER);
  EXPECT_EQ(Stderr([&] { UtlVectorAdd(o3, o3, o3); }), "Error: Not cumulative data type\n");
  // Starts at -1 so that the 0 returned for an unsupported type can be told from an untouched
  // variable.
  double sum = -1;
  EXPECT_EQ(Stderr([&] { sum = UtlVectorSum(o3); }),
            "Error: Not cumulative data type\nError: Do not know how to perform this operation with provided data type\n");
  EXPECT_EQ(sum, 0.0);
  EXPECT_EQ(Stderr([&] { UtlVectorOperation(o3, '+', 1); }),
            "Error: Do not know how to perform this operation with provided data type\n");
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  for (UtlVector* w : {v, d, e, a3, b3, a4, o3}) UtlVectorFree(w);
}

TEST(UtlVector, ConversionFromAndToSets) {
  UtlSet* s = UTL_SET_CREATE(10);
  for (int m : {2, 5, 9}) UTL_SET_INSERT(s, m);
  // Members come out in ascending order, one element each.
  UtlVector* v = UtlVectorFromSet(s);
  EXPECT_EQ(v->type, UTL_VECTOR_INT);
  EXPECT_EQ(IntsOf(v), (std::vector<int32_t>{2, 5, 9}));
  UtlSet* back = UtlSetFromVector(v, 10);
  EXPECT_EQ(UTL_SET_EQUAL(back, s), 1);
  UtlSet* empty = UTL_SET_CREATE(40);
  // An empty set still yields a real vector, of length 0, which has to be freed like the others.
  UtlVector* none = UtlVectorFromSet(empty);
  EXPECT_EQ(none->length, 0);
  UtlVector* d = UtlVectorAlloc(1, UTL_VECTOR_DOUBLE);
  EXPECT_EQ(UtlSetFromVector(d, 10), nullptr);
  for (UtlSet* x : {s, back, empty}) UTL_SET_DESTROY(x);
  for (UtlVector* x : {v, none, d}) UtlVectorFree(x);
}

TEST(UtlVector, AllocationFailuresLeaveNothingBehind) {
  vxtest::EnableDebugHeap();
  UtlVector* made = nullptr;
  // Captures by reference, so it frees whatever the latest successful call stored in `made`.
  auto free_made = [&] { UtlVectorFree(made); };
  // Two allocations can fail, which fits one for the record and one for the data. When the second
  // fails the first must be released, or the byte count at the end would not be zero.
  EXPECT_EQ(vxtest::ExpectAllocationFailures([&] { return (made = UtlVectorAlloc(4, UTL_VECTOR_DOUBLE)) != nullptr; },
                                             {{"UtlVectorAlloc"}, nullptr, free_made}),
            2);
  UtlSet* s = UTL_SET_CREATE(10);
  UTL_SET_INSERT(s, 4);
  EXPECT_EQ(vxtest::ExpectAllocationFailures([&] { return (made = UtlVectorFromSet(s)) != nullptr; },
                                             {{"UtlVectorFromSet"}, nullptr, free_made}),
            2);
  UtlVector* v = UtlVectorFromSet(s);
  EXPECT_EQ(vxtest::ExpectAllocationFailures([&] { return (made = UtlVectorCopy(v)) != nullptr; },
                                             {{"UtlVectorCopy"}, nullptr, free_made}),
            2);
  UtlSet* back = nullptr;
  // The only allocation that can fail is inside UTL_SET_CREATE, so that name comes first in the
  // trace.
  EXPECT_EQ(vxtest::ExpectAllocationFailures([&] { return (back = UtlSetFromVector(v, 10)) != nullptr; },
                                             {{"UTL_SET_CREATE", "UtlSetFromVector"}, nullptr,
                                              [&] { UTL_SET_DESTROY(back); }}),
            1);
  UtlVectorFree(v);
  UTL_SET_DESTROY(s);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}
