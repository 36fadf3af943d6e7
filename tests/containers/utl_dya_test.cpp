/*
 * Checks the creation of a segment of equal entries that starts out as a free list linked by
 * index, and of the head record that holds the first segment. The tests read the links straight
 * from the first word of each entry and free the blocks by hand. The count of allocated bytes then
 * shows that failed creates keep nothing.
 */
#include "utl_dya.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "alloc_failure.hpp"
#include "error_entry.hpp"
#include "utl_error.h"
#include "utl_mem.h"

using vxtest::TakeError;

namespace {

// The caller supplies the stride it expects, so a segment laid out with another stride yields
// wrong words.
std::vector<int32_t> FirstWords(const UtlDyaSegment* seg, int entries, size_t stride) {
  std::vector<int32_t> words(static_cast<size_t>(entries));
  for (int k = 0; k < entries; ++k)
    std::memcpy(&words[static_cast<size_t>(k)], static_cast<const char*>(seg->entries) + k * stride, 4);
  return words;
}

// Frees from the inside out, since the entries and the segment are reached through d. It covers
// the single segment that a fresh create makes.
void FreeDya(UtlDya* d) {
  UTL_DMEM_FREE(d->first->entries, "test", __LINE__);
  UTL_DMEM_FREE(d->first, "test", __LINE__);
  UTL_DMEM_FREE(d, "test", __LINE__);
}

}  // namespace

TEST(UtlDya, EntriesStartAsAFreeListByIndex) {
  vxtest::EnableDebugHeap();
  UtlDya* d = UTL_DYA_CREATE(6, 3);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->free_head, 0);
  EXPECT_EQ(d->in_use, 0);
  EXPECT_EQ(d->entries, 3);
  EXPECT_EQ(d->element_size, 6u);
  EXPECT_EQ(d->first->reserved[0], 0);
  EXPECT_EQ(d->first->reserved[1], 0);
  EXPECT_EQ(FirstWords(d->first, 3, 12), (std::vector<int32_t>{1, 2, 0}));  // stride 8 + 4
  FreeDya(d);

  struct Case {
    unsigned size;
    size_t stride;
  };
  // The stride is the size rounded up to a multiple of 4, plus 4 for the link word: 5 becomes 8 +
  // 4 = 12, while 0 leaves the link alone.
  for (Case c : {Case{0, 4}, Case{1, 8}, Case{4, 8}, Case{5, 12}, Case{8, 12}}) {
    SCOPED_TRACE(c.size);
    UtlDyaSegment* seg = UTL_DYA_ALLOC_SEG(4, c.size);
    ASSERT_NE(seg, nullptr);
    EXPECT_EQ(FirstWords(seg, 4, c.stride), (std::vector<int32_t>{1, 2, 3, 0}));
    UTL_DMEM_FREE(seg->entries, "test", __LINE__);
    UTL_DMEM_FREE(seg, "test", __LINE__);
  }
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);  // exactly entries x stride, nothing more
}

TEST(UtlDya, NoEntriesOrWrappingSizesAreRefused) {
  EXPECT_EQ(UTL_DYA_ALLOC_SEG(0, 4), nullptr);
  EXPECT_TRUE(UTL_ERROR_IS("NO_MEMORY"));
  EXPECT_TRUE(vxtest::EndsWith(TakeError().traces, {"UTL_DYA_ALLOC_SEG (2)"}));
  // The stride 0xFFFFFFF4 still fits in 32 bits, but twice that does not.
  EXPECT_EQ(UTL_DYA_CREATE(0xFFFFFFF0u, 2), nullptr);
  EXPECT_TRUE(UTL_ERROR_IS("NO_MEMORY"));
  EXPECT_TRUE(vxtest::EndsWith(TakeError().traces, {"UTL_DYA_ALLOC_SEG (2)", "UTL_DYA_CREATE (2)"}));
}

TEST(UtlDyaAllocation, EachStepTracesItsNumber) {
  vxtest::EnableDebugHeap();
  struct Case {
    unsigned failing;
    std::vector<std::string> traces;
  };
  // Allocation 1 is the head record, 2 the segment record and 3 its entries. Traces run from the
  // inner routine to the outer one.
  const Case cases[] = {
      {1, {"UTL_DYA_CREATE (1)"}},
      {2, {"UTL_DYA_ALLOC_SEG (1)", "UTL_DYA_CREATE (2)"}},
      {3, {"UTL_DYA_ALLOC_SEG (2)", "UTL_DYA_CREATE (2)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    vxtest::FailAllocation(c.failing);
    EXPECT_EQ(UTL_DYA_CREATE(4, 8), nullptr);
    EXPECT_TRUE(UTL_ERROR_IS("NO_MEMORY"));
    std::vector<std::string> traces = TakeError().traces;
    EXPECT_TRUE(vxtest::EndsWith(traces, c.traces)) << ::testing::PrintToString(traces);
    EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
  }
  UtlDya* d = nullptr;
  vxtest::ExpectAllocationFailures([&] { return (d = UTL_DYA_CREATE(4, 8)) != nullptr; },
                                   {{}, nullptr, [&] { FreeDya(d); }});
}
