/*
 * Checks a last-in, first-out stack that has no record of its own: the caller holds a pointer to
 * the top list node, and null is the empty stack. Push, pop and clear return the top to use from
 * then on, so the caller must store it. A failed pop returns the old top and a failed push returns
 * null. As in the queue, items are copied or borrowed, and failures collect routine names in the
 * shared current error.
 */
#include "utl_stack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "alloc_failure.hpp"
#include "error_entry.hpp"
#include "utl_error.h"
#include "utl_mem.h"

using vxtest::Entry;
using vxtest::TakeError;

TEST(UtlStack, LastInFirstOut) {
  UtlListNode* top = nullptr;
  EXPECT_EQ(UTL_STACK_DEPTH(top), 0u);
  for (int32_t v : {1, 2, 3}) {
    // The result goes into a separate variable first, because a null from a failed push would
    // overwrite the only pointer to the existing items.
    UtlListNode* pushed = UTL_STACK_PUSH(top, sizeof v, &v);
    ASSERT_NE(pushed, nullptr);
    top = pushed;
  }
  int32_t peeked = 0;
  EXPECT_EQ(UTL_STACK_PEEK(top, sizeof peeked, &peeked, nullptr), 1);
  EXPECT_EQ(peeked, 3);
  unsigned depth = 3;
  for (int32_t expected : {3, 2, 1}) {
    // The depth is compared before the pop and then counted down, so the passes expect 3, 2 and 1.
    EXPECT_EQ(UTL_STACK_DEPTH(top), depth--);
    int32_t v = 0;
    unsigned size = 0;
    top = UTL_STACK_POP(top, sizeof v, &v, &size);
    EXPECT_EQ(v, expected);
    EXPECT_EQ(size, 4u);
  }
  EXPECT_EQ(top, nullptr);
  EXPECT_EQ(UTL_STACK_DEPTH(top), 0u);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(UtlStack, BorrowedItemsPopByPointer) {
  char a[] = "a", b[] = "bb";
  // Pushing onto null starts a new stack; there is no create call.
  UtlListNode* top = UTL_STACK_PUSH_P(nullptr, sizeof a, a);
  top = UTL_STACK_PUSH_P(top, sizeof b, b);
  void* p = nullptr;
  unsigned size = 0;
  EXPECT_EQ(UTL_STACK_PEEK_P(top, &p, &size), 1);
  EXPECT_EQ(p, b);
  top = UTL_STACK_POP_P(top, &p, &size);
  EXPECT_EQ(p, b);
  EXPECT_EQ(size, sizeof b);
  EXPECT_EQ(UTL_STACK_DEPTH(top), 1u);

  int32_t v = 5;
  top = UTL_STACK_PUSH(top, sizeof v, &v);
  size = 9;
  // The refused pop returns the unchanged top and sets size from 9 to 0.
  EXPECT_EQ(UTL_STACK_POP_P(top, &p, &size), top);  // a copy cannot leave by pointer
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(TakeError(), Entry("UTL", "STACK", "FATAL", "INCOMPAT_DATA", {"UTL_STACK_POP_P"}));
  EXPECT_EQ(UTL_STACK_DEPTH(top), 2u);
  // The copy has to leave through the copying pop before the borrowed item below it can be popped
  // by pointer.
  top = UTL_STACK_POP(top, sizeof v, &v, nullptr);
  top = UTL_STACK_POP_P(top, &p, &size);
  EXPECT_EQ(p, a);
  EXPECT_EQ(top, nullptr);
  // Popping by pointer reports the empty stack itself as STACK_EMPTY, whereas the copying pop
  // passes on the list layer's LIST_EMPTY.
  EXPECT_EQ(UTL_STACK_POP_P(nullptr, &p, &size), nullptr);
  EXPECT_EQ(TakeError(), Entry("UTL", "STACK", "FATAL", "STACK_EMPTY", {"UTL_STACK_POP_P"}));
}

TEST(UtlStack, FailedPopsKeepTheItem) {
  int64_t wide = 77;
  UtlListNode* top = UTL_STACK_PUSH(nullptr, sizeof wide, &wide);
  int32_t narrow = 0;
  // Eight bytes do not fit into four, so the item stays and the old top comes back.
  EXPECT_EQ(UTL_STACK_POP(top, sizeof narrow, &narrow, nullptr), top);
  EXPECT_EQ(TakeError(), Entry("UTL", "LIST", "WARNING", "DATA_OVFL", {"UTL_LIST_RETRIEVE", "UTL_STACK_POP"}));
  EXPECT_EQ(UTL_STACK_DEPTH(top), 1u);

  // Null is also what popping the last item returns, so only the error shows that nothing was
  // popped.
  EXPECT_EQ(UTL_STACK_POP(nullptr, sizeof narrow, &narrow, nullptr), nullptr);
  EXPECT_EQ(TakeError(), Entry("UTL", "LIST", "FATAL", "LIST_EMPTY", {"UTL_LIST_RETRIEVE", "UTL_STACK_POP"}));
  EXPECT_EQ(UTL_STACK_PEEK(nullptr, sizeof narrow, &narrow, nullptr), 0);
  EXPECT_EQ(TakeError(), Entry("UTL", "LIST", "FATAL", "LIST_EMPTY", {"UTL_LIST_RETRIEVE", "UTL_STACK_PEEK"}));
  void* p;
  EXPECT_EQ(UTL_STACK_PEEK_P(nullptr, &p, nullptr), 0);
  EXPECT_EQ(TakeError(),
            Entry("UTL", "LIST", "FATAL", "LIST_EMPTY", {"UTL_LIST_RETRIEVE_P", "UTL_STACK_PEEK_P"}));
  EXPECT_EQ(UTL_STACK_CLEAR(top), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

// An unrelated error already current makes peeks and pops fail with their trace
// on that error; pops leave the item, pushes still hand back the new top.
TEST(UtlStack, PendingErrorFailsPeeksAndPops) {
  char borrowed[] = "x";
  UtlListNode* top = UTL_STACK_PUSH_P(nullptr, sizeof borrowed, borrowed);
  int32_t v = 1;
  top = UTL_STACK_PUSH(top, sizeof v, &v);
  struct Case {
    const char* routine;
    bool (*call)(UtlListNode*);
  };
  // One two-item stack serves all rows, because each call must fail without changing it. The pop
  // by pointer starts at t->next, the borrowed item, since the top holds a copy that could not
  // leave that way.
  static const Case cases[] = {
      {"UTL_STACK_PEEK", [](UtlListNode* t) { int32_t x; return UTL_STACK_PEEK(t, 4, &x, nullptr) == 0; }},
      {"UTL_STACK_PEEK_P", [](UtlListNode* t) { void* p; return UTL_STACK_PEEK_P(t, &p, nullptr) == 0; }},
      {"UTL_STACK_POP", [](UtlListNode* t) { int32_t x; return UTL_STACK_POP(t, 4, &x, nullptr) == t; }},
      {"UTL_STACK_POP_P",
       [](UtlListNode* t) { void* p; unsigned n; return UTL_STACK_POP_P(t->next, &p, &n) == t->next; }},
      {"UTL_STACK_CLEAR", [](UtlListNode* t) { return UTL_STACK_CLEAR(t) == t; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.routine);
    UTL_ERROR_SET("HOST", "TEST", "WARNING", "PENDING", "host");
    EXPECT_TRUE(c.call(top));
    EXPECT_EQ(TakeError(), Entry("HOST", "TEST", "WARNING", "PENDING", {"host", c.routine}));
    EXPECT_EQ(UTL_STACK_DEPTH(top), 2u);
  }
  UTL_ERROR_SET("HOST", "TEST", "WARNING", "PENDING", "host");
  // A push succeeds even now and merely adds its name to the pending trace. Callers must judge a
  // push by its null result and not by whether an error is set.
  UtlListNode* pushed = UTL_STACK_PUSH(top, sizeof v, &v);
  ASSERT_NE(pushed, nullptr);
  EXPECT_EQ(pushed->next, top);
  EXPECT_EQ(TakeError(), Entry("HOST", "TEST", "WARNING", "PENDING", {"host", "UTL_STACK_PUSH"}));
  // TakeError has cleared the error, so this push leaves none behind. It stores the address of the
  // local v, which has to stay alive until the clear.
  pushed = UTL_STACK_PUSH_P(pushed, sizeof v, &v);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  // Two of the four nodes borrow local variables, so the clear may release the nodes but must not
  // free what those point to.
  EXPECT_EQ(UTL_STACK_CLEAR(pushed), nullptr);
}

TEST(UtlStackAllocation, FailedPushLeavesTheStack) {
  vxtest::EnableDebugHeap();
  int32_t v = 1;
  UtlListNode* top = UTL_STACK_PUSH(nullptr, sizeof v, &v);
  UtlListNode* pushed = nullptr;
  const char data[16] = "sixteen bytes..";
  auto unchanged = [&] {
    EXPECT_EQ(UTL_STACK_DEPTH(top), 1u);
    // A node linked in before its allocation had fully succeeded would show up here as a neighbour
    // above the top.
    EXPECT_EQ(top->previous, nullptr);
  };
  // `pushed` receives the null of a failed try while `top` keeps the stack reachable.
  vxtest::ExpectAllocationFailures([&] { return (pushed = UTL_STACK_PUSH(top, 16, data)) != nullptr; },
                                   {{"UTL_STACK_PUSH"}, unchanged, [&] {
                                      char out[16];
                                      // Popping the new item gives back the original top, so the
                                      // next round starts from one item again.
                                      EXPECT_EQ(UTL_STACK_POP(pushed, 16, out, nullptr), top);
                                      EXPECT_STREQ(out, data);
                                    }});
  // A borrowed push gets its node from the list layer, so that routine comes first in the trace.
  vxtest::ExpectAllocationFailures(
      [&] { return (pushed = UTL_STACK_PUSH_P(top, 16, const_cast<char*>(data))) != nullptr; },
      {{"UTL_LIST_INSERT_P", "UTL_STACK_PUSH_P"}, unchanged, [&] {
         void* p;
         unsigned n;
         EXPECT_EQ(UTL_STACK_POP_P(pushed, &p, &n), top);
       }});
  UTL_STACK_CLEAR(top);
}
