/*
 * Checks a fixed-capacity priority queue through its calls and by reading its slot array directly.
 * The slots start right behind the header, at q + 1; slot 0 holds no pair and last points at the
 * highest occupied slot, so last - slots is the number of pairs. Removal order is compared with a
 * sorted key list, and exact slot contents with a small reference heap run in step. The dump and
 * destroy callbacks append to one shared list, which has to be cleared between checks.
 */
#include "pq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "alloc_failure.hpp"
#include "utl_error.h"
#include "utl_mem.h"

namespace {

// Compares instead of subtracting, because a pointer-sized difference need not fit an int: (1 <<
// 40) - 5 cut to 32 bits is -5 and would put the larger key first.
int Ascending(intptr_t a, intptr_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

std::vector<std::pair<intptr_t, intptr_t>> visited;  // (item, key)
// Returns a different value on each visit, 10, 20, 30, so a caller can tell whose result the dump
// hands back.
int Record(intptr_t item, intptr_t key) {
  visited.emplace_back(item, key);
  return static_cast<int>(visited.size()) * 10;
}
void RecordDestroy(intptr_t item, intptr_t key) { visited.emplace_back(item, key); }

// Heap order over the occupied slots.
void ExpectHeapOrder(UtlPQ* q) {
  const UtlPQSlot* slots = reinterpret_cast<const UtlPQSlot*>(q + 1);
  const size_t count = static_cast<size_t>(q->last - slots);
  // Slot 1 has no parent, so the check starts at 2; equal keys may sit in either order.
  for (size_t i = 2; i <= count; ++i) EXPECT_LE(q->compare(slots[i / 2].key, slots[i].key), 0) << i;
}

}  // namespace

TEST(UtlPQ, BlockLayoutIsPinned) {
  EXPECT_EQ(offsetof(UtlPQ, capacity), 0u);
  EXPECT_EQ(offsetof(UtlPQ, compare), 8u);
  EXPECT_EQ(offsetof(UtlPQ, destroy), 16u);
  EXPECT_EQ(offsetof(UtlPQ, last), 24u);
  EXPECT_EQ(sizeof(UtlPQSlot), 2 * sizeof(void*));
}

TEST(UtlPQ, LowestKeyFirstWithPointerSizedValues) {
  UtlPQ* q = UTL_PQ_CREATE(8, Ascending, nullptr);
  ASSERT_NE(q, nullptr);
  const intptr_t big = intptr_t{1} << 40;  // does not fit 32 bits
  EXPECT_EQ(UTL_PQ_INSERT(q, 500, 5), q);
  EXPECT_EQ(UTL_PQ_INSERT(q, 100 + big, 1), q);
  EXPECT_EQ(UTL_PQ_INSERT(q, 300, 3), q);
  EXPECT_EQ(UTL_PQ_INSERT(q, -7, big), q);
  // An item cut to 32 bits would come back as 100; a key cut the same way would be 0 and bring -7
  // out first.
  EXPECT_EQ(UTL_PQ_REMOVE(q), 100 + big);
  EXPECT_EQ(UTL_PQ_REMOVE(q), 300);
  EXPECT_EQ(UTL_PQ_REMOVE(q), 500);
  EXPECT_EQ(UTL_PQ_REMOVE(q), -7);
  EXPECT_EQ(UTL_PQ_REMOVE(q), 0);
  UTL_PQ_DESTROY(q);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(UtlPQ, RandomSequenceMatchesASortedReference) {
  std::mt19937 rng(7);
  const unsigned n = 2000;
  UtlPQ* q = UTL_PQ_CREATE(n, Ascending, nullptr);
  std::vector<intptr_t> keys;
  for (unsigned i = 0; i < n; ++i) {
    intptr_t key = static_cast<intptr_t>(rng() % 300);  // many equal keys
    keys.push_back(key);
    // The item carries its key: i stays below 10000, so key 7 at i = 42 gives 70042, and dividing
    // by 10000 returns 7. Order among equal keys is left open.
    ASSERT_EQ(UTL_PQ_INSERT(q, key * 10000 + i, key), q);
    if (i % 97 == 0) ExpectHeapOrder(q);
  }
  EXPECT_EQ(UTL_PQ_INSERT(q, 1, 1), nullptr);  // full
  std::sort(keys.begin(), keys.end());
  for (unsigned i = 0; i < n; ++i) {
    const intptr_t item = UTL_PQ_REMOVE(q);
    ASSERT_EQ(item / 10000, keys[i]) << i;
    if (i % 101 == 0) ExpectHeapOrder(q);
  }
  // Once empty, last is back at slot 0.
  EXPECT_EQ(q->last, reinterpret_cast<UtlPQSlot*>(q + 1));
  UTL_PQ_DESTROY(q);
}

TEST(UtlPQ, FullAndZeroCapacity) {
  UtlPQ* q = UTL_PQ_CREATE(2, Ascending, nullptr);
  EXPECT_EQ(UTL_PQ_INSERT(q, 20, 2), q);
  EXPECT_EQ(UTL_PQ_INSERT(q, 10, 1), q);
  EXPECT_EQ(UTL_PQ_INSERT(q, 5, 0), nullptr);
  EXPECT_EQ(UTL_PQ_REMOVE(q), 10);
  EXPECT_EQ(UTL_PQ_REMOVE(q), 20);
  EXPECT_EQ(UTL_PQ_REMOVE(q), 0);
  UTL_PQ_DESTROY(q);
  // Capacity 0 still yields a real queue, one that is full and empty at once; neither refusal sets
  // an error.
  UtlPQ* none = UTL_PQ_CREATE(0, Ascending, nullptr);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(UTL_PQ_INSERT(none, 1, 1), nullptr);
  EXPECT_EQ(UTL_PQ_REMOVE(none), 0);
  UTL_PQ_DESTROY(none);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(UtlPQ, DumpVisitsSlotOrderAndDestroyCallsForEachPair) {
  UtlPQ* q = UTL_PQ_CREATE(4, Ascending, RecordDestroy);
  visited.clear();
  EXPECT_EQ(UTL_PQ_DUMP(q, Record), 0);  // nothing to visit
  EXPECT_TRUE(visited.empty());
  UTL_PQ_INSERT(q, 50, 5);
  UTL_PQ_INSERT(q, 10, 1);
  // The result 30 below is that of the third visit, not the sum 60.
  UTL_PQ_INSERT(q, 30, 3);
  // Sift-up of key 1 moved key 5 to slot 2; key 3 went to slot 3.
  EXPECT_EQ(UTL_PQ_DUMP(q, Record), 30);
  EXPECT_EQ(visited, (std::vector<std::pair<intptr_t, intptr_t>>{{10, 1}, {50, 5}, {30, 3}}));
  visited.clear();
  UTL_PQ_DESTROY(q);
  EXPECT_EQ(visited, (std::vector<std::pair<intptr_t, intptr_t>>{{10, 1}, {50, 5}, {30, 3}}));
  UTL_PQ_DESTROY(nullptr);
}

TEST(UtlPQAllocation, CreateFailsWithNullAndLeavesNothing) {
  vxtest::EnableDebugHeap();
  UtlPQ* q = nullptr;
  vxtest::ExpectAllocationFailures([&] { return (q = UTL_PQ_CREATE(16, Ascending, nullptr)) != nullptr; },
                                   {{}, nullptr, [&] { UTL_PQ_DESTROY(q); }});
  // The block of the largest capacity does not fit a 32-bit size: refused.
  EXPECT_EQ(UTL_PQ_CREATE(0xFFFFFFFFu, Ascending, nullptr), nullptr);
  EXPECT_TRUE(UTL_ERROR_IS("NO_MEMORY"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}

// The queue's slots after every step equal those of a plain heap that stops
// sifting down at the first child not coming before the moving pair, also with
// many equal keys.
TEST(UtlPQ, SlotsMatchTheTextbookSiftDown) {
  struct Ref {
    // A dummy in slot 0 keeps the indices equal to the queue's, with the children of i at 2i and
    // 2i + 1.
    std::vector<UtlPQSlot> s{UtlPQSlot{0, 0}};
    void Insert(intptr_t item, intptr_t key) {
      s.push_back({});
      size_t hole = s.size() - 1;
      // Strictly greater, so a new pair stays below a parent with an equal key.
      while (hole > 1 && Ascending(s[hole / 2].key, key) > 0) {
        s[hole] = s[hole / 2];
        hole /= 2;
      }
      s[hole] = {key, item};
    }
    intptr_t Remove() {
      size_t last = s.size() - 1;
      if (last == 0) return 0;
      // Copied before pop_back drops it. With keys 1, 5, 3 in slots 1 to 3, key 3 moves, child 5
      // does not come before it, and 3 lands in slot 1.
      const UtlPQSlot moving = s[last];
      const intptr_t result = s[1].item;
      s.pop_back();
      --last;
      size_t hole = 1, child = 2;
      while (child <= last) {
        // On a tie the left child is taken.
        if (child + 1 <= last && Ascending(s[child + 1].key, s[child].key) < 0) ++child;
        if (Ascending(s[child].key, moving.key) >= 0) break;
        s[hole] = s[child];
        hole = child;
        child = 2 * hole;
      }
      // After the only pair is removed, slot 1 no longer exists and must not be written.
      if (last > 0) s[hole] = moving;
      return result;
    }
  } ref;
  std::mt19937 rng(99);
  UtlPQ* q = UTL_PQ_CREATE(600, Ascending, nullptr);
  for (int step = 0; step < 20000; ++step) {
    const size_t count = ref.s.size() - 1;
    // Inserts about three times in five, so the queue grows towards its 600 slots; a full queue
    // forces a removal and an empty one an insert.
    if (count < 600 && (count == 0 || rng() % 5 < 3)) {
      const intptr_t key = static_cast<intptr_t>(rng() % 8);
      ref.Insert(step, key);
      ASSERT_EQ(UTL_PQ_INSERT(q, step, key), q);
    } else {
      ASSERT_EQ(UTL_PQ_REMOVE(q), ref.Remove()) << step;
    }
    const UtlPQSlot* slots = reinterpret_cast<const UtlPQSlot*>(q + 1);
    ASSERT_EQ(static_cast<size_t>(q->last - slots), ref.s.size() - 1);
    for (size_t i = 1; i < ref.s.size(); ++i) {
      ASSERT_EQ(slots[i].key, ref.s[i].key) << step << " slot " << i;
      ASSERT_EQ(slots[i].item, ref.s[i].item) << step << " slot " << i;
    }
  }
  UTL_PQ_DESTROY(q);
}
