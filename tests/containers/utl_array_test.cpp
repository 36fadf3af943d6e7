/*
 * Checks that an array record keeps a length and the caller's own pointer without copying the
 * data, and that a failed create leaves a trace.
 */
#include "utl_array.h"

#include <gtest/gtest.h>

#include "alloc_failure.hpp"
#include "utl_error.h"
#include "utl_mem.h"

TEST(UtlArray, HoldsLengthAndTheCallersData) {
  vxtest::EnableDebugHeap();
  double values[3] = {1, 2, 3};
  UtlArray* a = UTL_ARRAY_CREATE(3, values);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(UTL_ARRAY_LENGTH(a), 3);
  void* data = nullptr;
  EXPECT_EQ(UTL_ARRAY_DATA(a, &data), 1);
  EXPECT_EQ(data, values);
  EXPECT_EQ(UTL_ARRAY_CLEAR(a), 1);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);  // the record went; the data is the caller's
  EXPECT_EQ(values[2], 3.0);
  EXPECT_EQ(UTL_ARRAY_LENGTH(nullptr), 0);
  // Null is answered quietly, but the output is still written: data held the address of values and
  // must become null.
  EXPECT_EQ(UTL_ARRAY_DATA(nullptr, &data), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(UtlArrayAllocation, CreateTraces) {
  UtlArray* a = nullptr;
  int x = 0;
  vxtest::ExpectAllocationFailures([&] { return (a = UTL_ARRAY_CREATE(1, &x)) != nullptr; },
                                   {{"UTL_ARRAY_CREATE"}, nullptr, [&] { UTL_ARRAY_CLEAR(a); }});
}
