/*
 * Tests a pool of slots addressed by integer index and stored in a chain of chunks, which is
 * extended when an insert lies past the end. The pool copies elements of a fixed size or, when
 * created with size 0, keeps the pointers it is given. An insert marks its slot used; examine and
 * delete accept used slots and otherwise tell an unfilled slot (NOT_INIT) from an index outside
 * the pool (OUT_OF_RANGE). The free functions record their arguments in the shared freed vector,
 * which must be cleared before a test counts on it.
 */
#include "utl_chunk.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "alloc_failure.hpp"
#include "error_entry.hpp"
#include "utl_error.h"
#include "utl_mem.h"

using vxtest::Entry;
using vxtest::TakeError;

namespace {

// Lists slot counts in chain order, which is also index order: a chunk's first index is the sum of
// the counts before it.
std::vector<int> ChunkCounts(const UtlChunkPool* pool) {
  std::vector<int> counts;
  for (const UtlChunk* c = pool->first; c; c = c->next) counts.push_back(c->count);
  return counts;
}

std::vector<void*> freed;
int FreeOk(void* element) {
  freed.push_back(element);
  return 1;
}
// Records the element although it reports failure, so a test can see how far a walk came before it
// stopped.
int FreeFails(void* element) {
  freed.push_back(element);
  return 0;
}

}  // namespace

TEST(UtlChunk, CopyModeGrowsByChunksAndKeepsAddresses) {
  UtlChunkPool* pool = UTL_CHUNK_CREATE(sizeof(double), 10, 4);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->total, 10);
  EXPECT_EQ(pool->element_size, 8);
  double x = 1.5;
  ASSERT_EQ(UTL_CHUNK_INSERT(pool, 3, &x), 1);
  auto* at3 = static_cast<double*>(UTL_CHUNK_EXAMINE(pool, 3));
  ASSERT_NE(at3, nullptr);
  EXPECT_EQ(*at3, 1.5);
  x = 2.5;  // a copy was stored
  EXPECT_EQ(*at3, 1.5);

  // Index 25 in a pool of 10 with growth 4: one chunk of 16 slots.
  ASSERT_EQ(UTL_CHUNK_INSERT(pool, 25, &x), 1);
  // The new chunk takes the larger of the growth count and the slots needed to reach the index:
  // max(4, 25 - 10 + 1) = 16, which makes 25 the last valid index.
  EXPECT_EQ(pool->total, 26);
  EXPECT_EQ(ChunkCounts(pool), (std::vector<int>{10, 16}));
  EXPECT_EQ(*static_cast<double*>(UTL_CHUNK_EXAMINE(pool, 25)), 2.5);
  // A small step beyond the end adds a growth-sized chunk.
  ASSERT_EQ(UTL_CHUNK_INSERT(pool, 26, &x), 1);
  EXPECT_EQ(ChunkCounts(pool), (std::vector<int>{10, 16, 4}));
  EXPECT_EQ(UTL_CHUNK_EXAMINE(pool, 3), at3);  // growth never moves a slot

  // Inserting over a used slot replaces the contents.
  x = 9.0;
  ASSERT_EQ(UTL_CHUNK_INSERT(pool, 3, &x), 1);
  EXPECT_EQ(*at3, 9.0);
  // One of the 10 slots is used; overwriting it must not lower the free count a second time.
  EXPECT_EQ(pool->first->free, 9);
  EXPECT_EQ(UTL_CHUNK_DESTROY(pool, nullptr), 1);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

// Chunks of mixed sizes, an empty first chunk among them: every index is found
// in the right chunk.
TEST(UtlChunk, LooksUpSlotsInChunksOfMixedSizes) {
  UtlChunkPool* pool = UTL_CHUNK_CREATE(4, 0, 3);
  std::vector<int32_t> expected;
  // The total goes from 0 to 11 for index 10, then to 14 for 11, 31 for 30, 34 for 31 and 46 for
  // 45. Indices 12, 0 and 5 fall into slots that already exist and add no chunk.
  for (int32_t i : {10, 11, 30, 12, 31, 0, 45, 5}) {
    ASSERT_EQ(UTL_CHUNK_INSERT(pool, i, &i), 1);
    expected.push_back(i);
  }
  EXPECT_EQ(ChunkCounts(pool), (std::vector<int>{0, 11, 3, 17, 3, 12}));
  for (int i = 0; i < pool->total; ++i) {
    void* slot = UTL_CHUNK_EXAMINE(pool, i);
    const bool inserted = std::find(expected.begin(), expected.end(), i) != expected.end();
    ASSERT_EQ(slot != nullptr, inserted) << i;
    if (inserted) {
      EXPECT_EQ(*static_cast<int32_t*>(slot), i);
    } else {
      EXPECT_TRUE(UTL_ERROR_IS("NOT_INIT")) << i;
    }
    // Cleared on each round, so that a NOT_INIT seen for the next index must come from that index.
    UTL_ERROR_CLEAR();
  }
  EXPECT_EQ(UTL_CHUNK_DESTROY(pool, nullptr), 1);
}

TEST(UtlChunk, PointerModeStoresThePointersThemselves) {
  UtlChunkPool* pool = UTL_CHUNK_CREATE(0, 4, 4);
  EXPECT_EQ(pool->copy_mode, 0);
  EXPECT_EQ(pool->element_size, static_cast<int>(sizeof(void*)));  // whole pointers
  int a = 1, b = 2;
  UTL_CHUNK_INSERT(pool, 0, &a);
  UTL_CHUNK_INSERT(pool, 5, &b);
  EXPECT_EQ(UTL_CHUNK_EXAMINE(pool, 0), &a);
  EXPECT_EQ(UTL_CHUNK_EXAMINE(pool, 5), &b);
  freed.clear();
  EXPECT_EQ(UTL_CHUNK_DELETE(pool, 5, FreeOk), 1);
  // In pointer mode the free function receives the stored pointer, not the address of the slot.
  // With index 5 gone, destroy has just &a left to hand over.
  EXPECT_EQ(freed, std::vector<void*>{&b});
  EXPECT_EQ(UTL_CHUNK_DESTROY(pool, FreeOk), 1);
  EXPECT_EQ(freed, (std::vector<void*>{&b, &a}));
}

TEST(UtlChunk, RangeAndFreeSlotErrors) {
  UtlChunkPool* pool = UTL_CHUNK_CREATE(4, 10, 4);
  int32_t v = 1;
  UTL_CHUNK_INSERT(pool, 2, &v);
  struct Case {
    int index;
    const char* code;
  };
  // Index 3 exists but was not filled, 10 is one past the last slot, and -1 lies below the first.
  for (Case c : {Case{3, "NOT_INIT"}, Case{10, "OUT_OF_RANGE"}, Case{-1, "OUT_OF_RANGE"}}) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(UTL_CHUNK_EXAMINE(pool, c.index), nullptr);
    EXPECT_EQ(TakeError(), Entry("UTL", "CHUNK", "WARNING", c.code, {"UTL_CHUNK_EXAMINE"}));
    EXPECT_EQ(UTL_CHUNK_DELETE(pool, c.index, nullptr), 0);
    EXPECT_EQ(TakeError(), Entry("UTL", "CHUNK", "WARNING", c.code, {"UTL_CHUNK_DELETE"}));
  }
  // An index past the end would grow the pool, but a negative one is refused and the total stays
  // 10.
  EXPECT_EQ(UTL_CHUNK_INSERT(pool, -1, &v), 0);
  EXPECT_EQ(TakeError(), Entry("UTL", "CHUNK", "WARNING", "OUT_OF_RANGE", {"UTL_CHUNK_INSERT"}));
  EXPECT_EQ(pool->total, 10);

  EXPECT_EQ(UTL_CHUNK_DELETE(pool, 2, nullptr), 1);
  EXPECT_EQ(UTL_CHUNK_EXAMINE(pool, 2), nullptr);
  EXPECT_TRUE(UTL_ERROR_IS("NOT_INIT"));
  UTL_ERROR_CLEAR();
  UTL_CHUNK_DESTROY(pool, nullptr);
}

TEST(UtlChunk, FirstFreeFindsHolesAndGrows) {
  UtlChunkPool* pool = UTL_CHUNK_CREATE(4, 3, 5);
  int32_t v = 0;
  UTL_CHUNK_INSERT(pool, 0, &v);
  UTL_CHUNK_INSERT(pool, 2, &v);
  EXPECT_EQ(UTL_CHUNK_FIRST_FREE(pool), 1);
  EXPECT_EQ(UTL_CHUNK_FIRST_FREE(pool), 1);  // not marked used
  UTL_CHUNK_INSERT(pool, 1, &v);
  EXPECT_EQ(UTL_CHUNK_FIRST_FREE(pool), 3);  // all used: a new chunk, its first index
  EXPECT_EQ(ChunkCounts(pool), (std::vector<int>{3, 5}));
  // Fills the whole second chunk, so the hole made at 6 is the one free slot and the search has to
  // pass the full first chunk to find it.
  for (int i = 3; i < 8; ++i) UTL_CHUNK_INSERT(pool, i, &v);
  UTL_CHUNK_DELETE(pool, 6, nullptr);
  EXPECT_EQ(UTL_CHUNK_FIRST_FREE(pool), 6);
  UTL_CHUNK_DESTROY(pool, nullptr);

  // A growth count of 0 still yields a slot that exists.
  pool = UTL_CHUNK_CREATE(4, 1, 0);
  UTL_CHUNK_INSERT(pool, 0, &v);
  // The single slot is used, so one more is needed even though the growth count asks for none.
  EXPECT_EQ(UTL_CHUNK_FIRST_FREE(pool), 1);
  EXPECT_EQ(pool->total, 2);
  UTL_CHUNK_DESTROY(pool, nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(UtlChunk, FreeFunctionFailures) {
  UtlChunkPool* pool = UTL_CHUNK_CREATE(4, 4, 4);
  // Six elements spread over two chunks of 4, leaving indices 6 and 7 free.
  for (int32_t i = 0; i < 6; ++i) UTL_CHUNK_INSERT(pool, i, &i);
  freed.clear();
  EXPECT_EQ(UTL_CHUNK_DELETE(pool, 1, FreeFails), 0);
  // FreeFails sets no error of its own. Adding a trace with no error current raises PROGRAM_ERROR,
  // which is why UTL_ERROR_ADD_TRACE stands first in the traces.
  EXPECT_EQ(TakeError(), Entry("UTL", "ERROR", "WARNING", "PROGRAM_ERROR",
                               {"UTL_ERROR_ADD_TRACE", "UTL_CHUNK_DELETE"}));
  EXPECT_EQ(UTL_CHUNK_EXAMINE(pool, 1), nullptr);  // cleared all the same
  UTL_ERROR_CLEAR();
  ASSERT_EQ(freed.size(), 1u);
  // In copy mode the free function gets the address of the stored copy, and its bytes can still be
  // read after the slot was given up.
  EXPECT_EQ(*static_cast<int32_t*>(freed[0]), 1);

  // Clear stops at the first failure; the later slots stay used.
  freed.clear();
  EXPECT_EQ(UTL_CHUNK_CLEAR(pool, FreeFails), 0);
  EXPECT_TRUE(vxtest::EndsWith(TakeError().traces, {"UTL_CHUNK_CLEAR"}));
  // Slot 0 is the first used one. Its free call fails, the slot is given up all the same, and slot
  // 2 is not reached.
  EXPECT_EQ(freed.size(), 1u);
  EXPECT_EQ(UTL_CHUNK_EXAMINE(pool, 0), nullptr);
  UTL_ERROR_CLEAR();
  EXPECT_NE(UTL_CHUNK_EXAMINE(pool, 2), nullptr);

  // Destroy with a failing free function frees nothing and keeps the pool.
  EXPECT_EQ(UTL_CHUNK_DESTROY(pool, FreeFails), 0);
  EXPECT_TRUE(vxtest::EndsWith(TakeError().traces, {"UTL_CHUNK_CLEAR", "UTL_CHUNK_DESTROY"}));
  // The clear inside destroy gives up slot 2 before it stops, so slot 3 is the one to look at.
  EXPECT_NE(UTL_CHUNK_EXAMINE(pool, 3), nullptr);
  EXPECT_EQ(UTL_CHUNK_CLEAR(pool, nullptr), 1);
  for (int i = 0; i < pool->total; ++i) {
    EXPECT_EQ(UTL_CHUNK_EXAMINE(pool, i), nullptr);
    UTL_ERROR_CLEAR();
  }
  EXPECT_EQ(pool->first->free, 4);
  EXPECT_EQ(UTL_CHUNK_DESTROY(pool, FreeFails), 1);  // nothing used: not called
}

TEST(UtlChunk, NullPoolFailsQuietly) {
  int32_t v = 0;
  EXPECT_EQ(UTL_CHUNK_INSERT(nullptr, 0, &v), 0);
  EXPECT_EQ(UTL_CHUNK_EXAMINE(nullptr, 0), nullptr);
  EXPECT_EQ(UTL_CHUNK_DELETE(nullptr, 0, nullptr), 0);
  EXPECT_EQ(UTL_CHUNK_FIRST_FREE(nullptr), -1);
  EXPECT_EQ(UTL_CHUNK_CLEAR(nullptr, nullptr), 0);
  // Destroy is the exception: having nothing to destroy counts as success.
  EXPECT_EQ(UTL_CHUNK_DESTROY(nullptr, nullptr), 1);
}

TEST(UtlChunkAllocation, CreateInsertAndFirstFree) {
  vxtest::EnableDebugHeap();
  UtlChunkPool* pool = nullptr;
  vxtest::ExpectAllocationFailures([&] { return (pool = UTL_CHUNK_CREATE(8, 16, 4)) != nullptr; },
                                   {{"UTL_CHUNK_CREATE"}, nullptr, [&] { UTL_CHUNK_DESTROY(pool, nullptr); }});
  // Allocation 1 belongs to create itself and is covered above. Numbers 2 to 5 are made while the
  // first chunk is appended, so the append trace comes before the create trace.
  for (unsigned k : {2u, 3u, 4u, 5u}) {  // directory, chunk record, slots, flags
    vxtest::FailAllocation(k);
    EXPECT_EQ(UTL_CHUNK_CREATE(8, 16, 4), nullptr);
    EXPECT_TRUE(vxtest::EndsWith(TakeError().traces, {"utl_chunk_append", "UTL_CHUNK_CREATE"})) << k;
  }
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
  pool = UTL_CHUNK_CREATE(8, 2, 4);
  const double x = 3.25;
  UTL_CHUNK_INSERT(pool, 0, &x);
  // What a failed growth must leave behind: the old total, no extra chunk, and slot 0 still
  // readable.
  auto unchanged = [&] {
    EXPECT_EQ(pool->total, 2);
    EXPECT_EQ(ChunkCounts(pool), std::vector<int>{2});
    EXPECT_EQ(*static_cast<double*>(UTL_CHUNK_EXAMINE(pool, 0)), 3.25);
  };
  // Index 7 in a pool of 2 needs 7 - 2 + 1 = 6 slots, more than the growth count of 4, so success
  // makes the total 8.
  vxtest::ExpectAllocationFailures([&] { return UTL_CHUNK_INSERT(pool, 7, &x) == 1; },
                                   {{"utl_chunk_append", "UTL_CHUNK_INSERT"}, unchanged, [&] {
                                      EXPECT_EQ(*static_cast<double*>(UTL_CHUNK_EXAMINE(pool, 7)), 3.25);
                                    }});
  UTL_CHUNK_INSERT(pool, 1, &x);
  // After this all 8 slots are used, so the search below has to append a chunk, whose first index
  // is 8.
  for (int i = 2; i < 8; ++i) UTL_CHUNK_INSERT(pool, i, &x);
  int found = 0;
  vxtest::ExpectAllocationFailures([&] { return (found = UTL_CHUNK_FIRST_FREE(pool)) != -1; },
                                   {{"utl_chunk_append", "UTL_CHUNK_FIRST_FREE"},
                                    [&] { EXPECT_EQ(pool->total, 8); },
                                    [&] { EXPECT_EQ(found, 8); }});
  EXPECT_EQ(UTL_CHUNK_DESTROY(pool, nullptr), 1);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}

TEST(UtlChunkAllocation, SizesThatWouldWrapAreRefused) {
  UtlChunkPool* pool = UTL_CHUNK_CREATE(1 << 20, 1, 1);
  // One byte is enough although both pools have larger elements, because the inserts that use it
  // must be refused before anything is copied.
  char element[1] = {0};
  // The pool has one slot, so the new chunk would need 8192 slots of 2^20 bytes. That is 2^33,
  // which would wrap to 0 in 32 bits.
  EXPECT_EQ(UTL_CHUNK_INSERT(pool, 1 << 13, element), 0);  // 8193 x 1 MiB > 4 GiB
  EXPECT_TRUE(UTL_ERROR_IS("NO_MEMORY"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(pool->total, 1);
  // From an empty pool the last int index needs 2^31 slots: more than a pool holds.
  UtlChunkPool* empty = UTL_CHUNK_CREATE(4, 0, 2);
  EXPECT_EQ(UTL_CHUNK_INSERT(empty, INT_MAX, element), 0);
  EXPECT_EQ(TakeError(), Entry("UTL", "MEM", "FATAL", "NO_MEMORY", {"utl_chunk_append", "UTL_CHUNK_INSERT"}));
  EXPECT_EQ(empty->total, 0);
  EXPECT_EQ(UTL_CHUNK_EXAMINE(empty, INT_MAX), nullptr);
  EXPECT_TRUE(UTL_ERROR_IS("OUT_OF_RANGE"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(UTL_CHUNK_DESTROY(empty, nullptr), 1);
  EXPECT_EQ(UTL_CHUNK_CREATE(-4, 1, 1), nullptr);
  EXPECT_TRUE(UTL_ERROR_IS("NO_MEMORY"));
  UTL_ERROR_CLEAR();
  UTL_CHUNK_DESTROY(pool, nullptr);
}
