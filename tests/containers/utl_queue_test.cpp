/*
 * Checks a first-in, first-out queue whose record points at the two ends of a linked list, both
 * null while it is empty. Items enter either as copies of the caller's bytes or as borrowed
 * pointers, and the two kinds leave by different removal calls. Failures are reported through one
 * shared current error, which collects the names of the routines it passes through; TakeError
 * returns that entry and clears it. A test has to take or clear the error before its next step,
 * because a pending one changes how the queue calls behave. The later tests also count heap bytes
 * and force allocations to fail.
 */
#include "utl_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "alloc_failure.hpp"
#include "error_entry.hpp"
#include "utl_error.h"
#include "utl_mem.h"

using vxtest::Entry;
using vxtest::TakeError;

// The offsets assume 8-byte pointers, with tail stored ahead of head. Swapping the two fields or
// putting another one before them fails here.
TEST(UtlQueue, RecordLayoutIsPinned) {
  EXPECT_EQ(offsetof(UtlQueue, tail), 0u);
  EXPECT_EQ(offsetof(UtlQueue, head), 8u);
}

TEST(UtlQueue, FirstInFirstOut) {
  UtlQueue* q = UTL_QUEUE_CREATE();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(UTL_QUEUE_NIL(q), 1);
  // The loop variable changes on each pass, so getting 1, 2, 3 back later shows that the insert
  // stored the bytes and not the address.
  for (int32_t v : {1, 2, 3}) EXPECT_EQ(UTL_QUEUE_INSERT(q, sizeof v, &v), 1);
  EXPECT_EQ(UTL_QUEUE_NIL(q), 0);
  int32_t peeked = 0;
  unsigned size = 0;
  // Peeking leaves the item linked, which is why the removal loop below still starts at 1.
  EXPECT_EQ(UTL_QUEUE_PEEK(q, sizeof peeked, &peeked, &size), 1);
  EXPECT_EQ(peeked, 1);
  EXPECT_EQ(size, 4u);
  // Unlike removal by pointer, peeking by pointer also works on a copied item. The address leads
  // into the queue's own storage, so it has to be read before the item is removed.
  void* where = nullptr;
  EXPECT_EQ(UTL_QUEUE_PEEK_P(q, &where, &size), 1);
  EXPECT_EQ(*static_cast<int32_t*>(where), 1);
  for (int32_t expected : {1, 2, 3}) {
    int32_t v = 0;
    EXPECT_EQ(UTL_QUEUE_REMOVE(q, sizeof v, &v, nullptr), 1);
    EXPECT_EQ(v, expected);
  }
  EXPECT_EQ(UTL_QUEUE_NIL(q), 1);
  // Both ends must return to null. A tail left on the last removed node would give the next insert
  // a dead node to link to.
  EXPECT_EQ(q->head, nullptr);
  EXPECT_EQ(q->tail, nullptr);
  // Usable again after running empty.
  int32_t v = 7;
  EXPECT_EQ(UTL_QUEUE_INSERT(q, sizeof v, &v), 1);
  EXPECT_EQ(q->head, q->tail);
  // Destroy returns null on success and the record itself when it could not finish, so the result
  // can replace the caller's pointer.
  EXPECT_EQ(UTL_QUEUE_DESTROY(q), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(UtlQueue, BorrowedItemsLeaveByPointerOnly) {
  UtlQueue* q = UTL_QUEUE_CREATE();
  char a[] = "first", b[] = "second";
  // Four bytes are stored without the terminator, hence the memcmp further down instead of a
  // string comparison.
  EXPECT_EQ(UTL_QUEUE_INSERT(q, 4, "copy"), 1);
  EXPECT_EQ(UTL_QUEUE_INSERT_P(q, sizeof a, a), 1);
  EXPECT_EQ(UTL_QUEUE_INSERT_P(q, sizeof b, b), 1);

  // Both outputs start with values a failure must not leave behind: the refused call resets p to
  // null and size to 0.
  void* p = a;
  unsigned size = 9;
  EXPECT_EQ(UTL_QUEUE_REMOVE_P(q, &p, &size), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(TakeError(), Entry("UTL", "QUEUE", "FATAL", "INCOMPAT_DATA", {"UTL_QUEUE_REMOVE_P"}));
  char copy[4];
  EXPECT_EQ(UTL_QUEUE_REMOVE(q, sizeof copy, copy, nullptr), 1);  // the copy was kept
  EXPECT_EQ(std::memcmp(copy, "copy", 4), 0);

  EXPECT_EQ(UTL_QUEUE_REMOVE_P(q, &p, &size), 1);
  // The very address that went in comes out, so the caller's array has to outlive its stay in the
  // queue.
  EXPECT_EQ(p, a);
  EXPECT_EQ(size, sizeof a);
  EXPECT_EQ(UTL_QUEUE_REMOVE_P(q, &p, &size), 1);
  EXPECT_EQ(p, b);
  EXPECT_EQ(UTL_QUEUE_NIL(q), 1);
  EXPECT_EQ(UTL_QUEUE_REMOVE_P(q, &p, &size), 0);
  EXPECT_EQ(TakeError(), Entry("UTL", "QUEUE", "WARNING", "QUEUE_EMPTY", {"UTL_QUEUE_REMOVE_P"}));
  UTL_QUEUE_DESTROY(q);
}

TEST(UtlQueue, EmptyQueueAndSmallBuffer) {
  UtlQueue* q = UTL_QUEUE_CREATE();
  int32_t v;
  // Removal checks for emptiness itself and gives a QUEUE_EMPTY warning. Peeking lets the list
  // layer find out, so the same state shows up as a fatal LIST_EMPTY with two routine names,
  // innermost first.
  EXPECT_EQ(UTL_QUEUE_REMOVE(q, sizeof v, &v, nullptr), 0);
  EXPECT_EQ(TakeError(), Entry("UTL", "QUEUE", "WARNING", "QUEUE_EMPTY", {"UTL_QUEUE_REMOVE"}));
  EXPECT_EQ(UTL_QUEUE_PEEK(q, sizeof v, &v, nullptr), 0);
  EXPECT_EQ(TakeError(), Entry("UTL", "LIST", "FATAL", "LIST_EMPTY", {"UTL_LIST_RETRIEVE", "UTL_QUEUE_PEEK"}));
  void* p;
  EXPECT_EQ(UTL_QUEUE_PEEK_P(q, &p, nullptr), 0);
  EXPECT_EQ(TakeError(),
            Entry("UTL", "LIST", "FATAL", "LIST_EMPTY", {"UTL_LIST_RETRIEVE_P", "UTL_QUEUE_PEEK_P"}));

  int64_t wide = 0x1122334455667788;
  UTL_QUEUE_INSERT(q, sizeof wide, &wide);
  // The front item has 8 bytes and the buffer 4, so the removal is refused as a whole and not cut
  // short. A second try with an 8-byte buffer gets the full value.
  EXPECT_EQ(UTL_QUEUE_REMOVE(q, sizeof v, &v, nullptr), 0);
  EXPECT_EQ(TakeError(), Entry("UTL", "LIST", "WARNING", "DATA_OVFL", {"UTL_LIST_RETRIEVE", "UTL_QUEUE_REMOVE"}));
  EXPECT_EQ(UTL_QUEUE_NIL(q), 0);  // the item stayed
  int64_t out = 0;
  EXPECT_EQ(UTL_QUEUE_REMOVE(q, sizeof out, &out, nullptr), 1);
  EXPECT_EQ(out, wide);
  UTL_QUEUE_DESTROY(q);
}

// Every public call is given a null record and must name only itself in the trace. Destroy returns
// null here just as it does on success, so the error alone tells the two apart.
TEST(UtlQueue, NullRecordIsABadBlock) {
  struct Case {
    const char* routine;
    bool (*call)();
  };
  static const Case cases[] = {
      {"UTL_QUEUE_DESTROY", [] { return UTL_QUEUE_DESTROY(nullptr) == nullptr; }},
      {"UTL_QUEUE_CLEAR", [] { return UTL_QUEUE_CLEAR(nullptr) == 0; }},
      {"UTL_QUEUE_NIL", [] { return UTL_QUEUE_NIL(nullptr) == 0; }},
      {"UTL_QUEUE_INSERT", [] { return UTL_QUEUE_INSERT(nullptr, 4, "abcd") == 0; }},
      {"UTL_QUEUE_INSERT_P", [] { return UTL_QUEUE_INSERT_P(nullptr, 4, nullptr) == 0; }},
      {"UTL_QUEUE_PEEK", [] { char b[4]; return UTL_QUEUE_PEEK(nullptr, 4, b, nullptr) == 0; }},
      {"UTL_QUEUE_PEEK_P", [] { void* p; return UTL_QUEUE_PEEK_P(nullptr, &p, nullptr) == 0; }},
      {"UTL_QUEUE_REMOVE", [] { char b[4]; return UTL_QUEUE_REMOVE(nullptr, 4, b, nullptr) == 0; }},
      {"UTL_QUEUE_REMOVE_P", [] { void* p; unsigned n; return UTL_QUEUE_REMOVE_P(nullptr, &p, &n) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.routine);
    EXPECT_TRUE(c.call());
    EXPECT_EQ(TakeError(), Entry("UTL", "QUEUE", "FATAL", "BAD_QBLOCK", {c.routine}));
  }
}

// Any current error - even one from before the call - fails the operations that
// judge by the stack; removals keep the item and inserts add nothing.
TEST(UtlQueue, PendingErrorFailsAndKeepsTheQueue) {
  // Switched on before the first allocation, so that the byte counts below cover the record and
  // its nodes.
  vxtest::EnableDebugHeap();
  UtlQueue* q = UTL_QUEUE_CREATE();
  int32_t one = 1;
  UTL_QUEUE_INSERT(q, sizeof one, &one);
  char borrowed[] = "b";
  // Baseline with one item queued; every failing call must come back to exactly this count.
  const unsigned bytes = UTL_DMEM_ALLOCATED_BYTES();

  struct Case {
    const char* routine;
    int (*call)(UtlQueue*, char*);
  };
  const Case cases[] = {
      {"UTL_QUEUE_INSERT", [](UtlQueue* q, char*) { int32_t v = 2; return UTL_QUEUE_INSERT(q, 4, &v); }},
      {"UTL_QUEUE_INSERT_P", [](UtlQueue* q, char* b) { return UTL_QUEUE_INSERT_P(q, 2, b); }},
      {"UTL_QUEUE_PEEK", [](UtlQueue* q, char*) { int32_t v; return UTL_QUEUE_PEEK(q, 4, &v, nullptr); }},
      {"UTL_QUEUE_PEEK_P", [](UtlQueue* q, char*) { void* p; return UTL_QUEUE_PEEK_P(q, &p, nullptr); }},
      {"UTL_QUEUE_REMOVE", [](UtlQueue* q, char*) { int32_t v; return UTL_QUEUE_REMOVE(q, 4, &v, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.routine);
    UTL_ERROR_SET("HOST", "TEST", "WARNING", "PENDING", "host");
    EXPECT_EQ(c.call(q, borrowed), 0);
    // The earlier error keeps its identity and the routine only adds its name to the trace, so the
    // caller still sees the original cause.
    EXPECT_EQ(TakeError(), Entry("HOST", "TEST", "WARNING", "PENDING", {"host", c.routine}));
    // For the inserts this shows that whatever they allocated before giving up was released again.
    EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), bytes);
    EXPECT_EQ(UTL_LIST_LENGTH(q->head), 1u);
    EXPECT_EQ(q->head, q->tail);
  }
  // Destroy keeps the record while an error is current.
  UTL_ERROR_SET("HOST", "TEST", "WARNING", "PENDING", "host");
  EXPECT_EQ(UTL_QUEUE_DESTROY(q), q);
  EXPECT_EQ(UTL_LIST_LENGTH(q->head), 1u);
  // With the error gone, the same destroy call goes through and releases the record and its item,
  // which the zero byte count confirms.
  UTL_ERROR_CLEAR();
  EXPECT_EQ(UTL_QUEUE_DESTROY(q), nullptr);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}

TEST(UtlQueue, ClearEmptiesButKeepsTheRecord) {
  UtlQueue* q = UTL_QUEUE_CREATE();
  for (int32_t v : {1, 2, 3}) UTL_QUEUE_INSERT(q, sizeof v, &v);
  EXPECT_EQ(UTL_QUEUE_CLEAR(q), 1);
  EXPECT_EQ(UTL_QUEUE_NIL(q), 1);
  // The record needs no new create call after a clear; a single insert and removal prove both ends
  // were reset.
  int32_t v = 4;
  EXPECT_EQ(UTL_QUEUE_INSERT(q, sizeof v, &v), 1);
  EXPECT_EQ(UTL_QUEUE_REMOVE(q, sizeof v, &v, nullptr), 1);
  EXPECT_EQ(v, 4);
  UTL_QUEUE_DESTROY(q);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

// A clear stopped by a pending error leaves both fields on the first node; the
// queue must stay usable (freed nodes are poisoned by the debugging heap).
TEST(UtlQueue, ClearStoppedByAPendingErrorKeepsTheQueueUsable) {
  vxtest::EnableDebugHeap();
  UtlQueue* q = UTL_QUEUE_CREATE();
  for (int32_t v : {1, 2, 3}) UTL_QUEUE_INSERT(q, sizeof v, &v);
  UtlListNode* first = q->head;
  UTL_ERROR_SET("HOST", "TEST", "WARNING", "PENDING", "host");
  // The result is 1 although all three items are still linked, so a caller cannot take it as proof
  // that the queue is empty.
  EXPECT_EQ(UTL_QUEUE_CLEAR(q), 1);
  EXPECT_EQ(q->head, first);
  EXPECT_EQ(q->tail, first);
  EXPECT_EQ(UTL_LIST_LENGTH(q->head), 3u);
  UTL_ERROR_CLEAR();

  int32_t v = 0;
  // The removed node is the one tail points at. The removal has to move tail to the new head, or
  // it would be left on freed memory.
  EXPECT_EQ(UTL_QUEUE_REMOVE(q, sizeof v, &v, nullptr), 1);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(q->tail, q->head);  // not the freed first node
  v = 4;
  // Tail now sits on the node holding 2 while 3 follows it. The insert must reach the real end of
  // the list, since linking straight after tail would lose 3; the order 2, 3, 4 proves it does.
  EXPECT_EQ(UTL_QUEUE_INSERT(q, sizeof v, &v), 1);
  for (int32_t expected : {2, 3, 4}) {
    EXPECT_EQ(UTL_QUEUE_REMOVE(q, sizeof v, &v, nullptr), 1);
    EXPECT_EQ(v, expected);
  }
  EXPECT_EQ(UTL_QUEUE_NIL(q), 1);
  EXPECT_EQ(UTL_QUEUE_DESTROY(q), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}

TEST(UtlQueueAllocation, CreateAndInsert) {
  vxtest::EnableDebugHeap();
  UtlQueue* q = nullptr;
  // The braces hold the expected trace, a check to run after a failure, and a step that undoes a
  // success. Creation has no earlier state to check, hence the null in the middle.
  vxtest::ExpectAllocationFailures([&] { return (q = UTL_QUEUE_CREATE()) != nullptr; },
                                   {{"UTL_QUEUE_CREATE"}, nullptr, [&] { UTL_QUEUE_DESTROY(q); }});
  q = UTL_QUEUE_CREATE();
  int32_t v = 1;
  UTL_QUEUE_INSERT(q, sizeof v, &v);
  const char twelve[12] = "twelve byte";
  // After a failed insert the queue must still hold just the first integer, with both ends on its
  // node.
  auto unchanged = [&] {
    EXPECT_EQ(UTL_LIST_LENGTH(q->head), 1u);
    EXPECT_EQ(q->head, q->tail);
  };
  // The integer entered first, so it has to come out before the twelve bytes can be read. Putting
  // it back restores the one-item queue that the `unchanged` check of the next run relies on.
  auto take = [&] {
    char out[12];
    EXPECT_EQ(UTL_QUEUE_REMOVE(q, sizeof v, &v, nullptr), 1);
    EXPECT_EQ(UTL_QUEUE_REMOVE(q, sizeof out, out, nullptr), 1);
    EXPECT_STREQ(out, "twelve byte");
    UTL_QUEUE_INSERT(q, sizeof v, &v);
  };
  vxtest::ExpectAllocationFailures([&] { return UTL_QUEUE_INSERT(q, sizeof twelve, twelve) == 1; },
                                   {{"UTL_QUEUE_INSERT"}, unchanged, take});
  // Here the trace starts in the list layer, which makes the node for a borrowed item, while the
  // copying insert above reports the failed allocation under its own name alone.
  vxtest::ExpectAllocationFailures(
      [&] { return UTL_QUEUE_INSERT_P(q, sizeof twelve, const_cast<char*>(twelve)) == 1; },
      {{"UTL_LIST_APPEND_P", "UTL_QUEUE_INSERT_P"}, unchanged, [&] {
         UTL_QUEUE_REMOVE(q, sizeof v, &v, nullptr);
         void* p;
         unsigned size;
         EXPECT_EQ(UTL_QUEUE_REMOVE_P(q, &p, &size), 1);
         // Only the pointer was stored, so the const array is never written to despite the cast.
         EXPECT_EQ(p, twelve);
       }});
  UTL_QUEUE_DESTROY(q);
}
