/*
 * Tests a doubly linked list that has no head object: a node pointer names the list, and most
 * operations work from that node onward. A node holds either a copy of its data, inside the node
 * up to 8 bytes and in an owned block above that, or a borrowed pointer marked by the top bit of
 * the size word. Clear, copy and member give up while an error is pending, so tests take or clear
 * an error before going on. The allocation tests make chosen allocations fail, then check links,
 * contents and byte counts.
 */
#include "utl_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "alloc_failure.hpp"
#include "error_entry.hpp"
#include "utl_error.h"
#include "utl_mem.h"

using vxtest::Entry;
using vxtest::TakeError;

namespace {

// Appends to the last node instead of the first, so append has no list to walk, while first keeps
// the node that names the list. No values give null.
UtlListNode* IntList(std::initializer_list<int32_t> values) {
  UtlListNode* first = nullptr;
  UtlListNode* last = nullptr;
  for (int32_t v : values) {
    last = UTL_LIST_APPEND(last, sizeof v, &v);
    if (!first) first = last;
  }
  return first;
}

// Retrieve returns the following node, so the call itself advances the loop. Reading starts at n:
// nodes before it are not included, which lets tests read a list from the middle.
std::vector<int32_t> Ints(UtlListNode* n) {
  std::vector<int32_t> out;
  while (n) {
    int32_t v = 0;
    n = UTL_LIST_RETRIEVE(n, sizeof v, &v, nullptr);
    out.push_back(v);
  }
  return out;
}

// Checks the links both ways from the first node; returns the node count.
size_t CheckLinks(UtlListNode* first) {
  // Null counts as an empty list: there is nothing to check and the result is 0.
  EXPECT_EQ(first ? first->previous : nullptr, nullptr);
  size_t n = 0;
  for (UtlListNode* p = first; p; p = p->next, ++n)
    if (p->next) {
      EXPECT_EQ(p->next->previous, p);
    }
  return n;
}

// Compares the address the list reports for the data with the node's own bytes; they are equal
// when the item is stored inline.
bool DataInsideNode(const UtlListNode* n) {
  void* where = nullptr;
  UTL_LIST_RETRIEVE_P(const_cast<UtlListNode*>(n), &where, nullptr);
  return where == n->data.bytes;
}

}  // namespace

TEST(UtlList, NodeLayoutIsPinned) {
  EXPECT_EQ(offsetof(UtlListNode, next), 0u);
  EXPECT_EQ(offsetof(UtlListNode, previous), 8u);
  EXPECT_EQ(offsetof(UtlListNode, size), 16u);
  // Data starts at 24 and the node ends at 32, which leaves 8 bytes. That is the limit for items
  // stored in the node.
  EXPECT_EQ(offsetof(UtlListNode, data), 24u);
  EXPECT_EQ(sizeof(UtlListNode), 32u);
}

// Small items live in the node, larger ones in an owned block, and borrowed
// pointers are stored as given with bit 31 in the size word.
TEST(UtlList, InlineOwnedAndBorrowedData) {
  unsigned char bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(0xA0 + i);
  struct Case {
    unsigned size;
    bool inside;
  };
  // Sizes 8 and 9 sit on either side of the inline limit. Size 0 stores no bytes but still reports
  // the node's own address.
  for (Case c : {Case{0, true}, Case{1, true}, Case{8, true}, Case{9, false}, Case{16, false}}) {
    SCOPED_TRACE(c.size);
    UtlListNode* n = UTL_LIST_APPEND(nullptr, c.size, bytes);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->size, c.size);
    EXPECT_EQ(DataInsideNode(n), c.inside);
    if (!c.inside) {
      EXPECT_NE(n->data.pointer, static_cast<void*>(bytes));
    }
    unsigned char out[16] = {};
    unsigned size = 99;
    // Null here means that no node follows, not that the call failed, hence the separate check for
    // an error.
    EXPECT_EQ(UTL_LIST_RETRIEVE(n, sizeof out, out, &size), nullptr);
    EXPECT_FALSE(UTL_ERROR_IS_SET());
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(std::memcmp(out, bytes, c.size), 0);
    UTL_LIST_DELETE(n);
  }

  // Borrowed: the caller's malloc block is handed back as is and never freed
  // (a free by the list would be a double free below).
  auto* mine = static_cast<char*>(std::malloc(12));
  std::memcpy(mine, "borrowed 11", 12);
  UtlListNode* b = UTL_LIST_APPEND_P(nullptr, 12, mine);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->size, 12u | 0x80000000u);
  EXPECT_EQ(b->data.pointer, mine);
  void* where = nullptr;
  unsigned size = 0;
  UTL_LIST_RETRIEVE_P(b, &where, &size);
  EXPECT_EQ(where, mine);
  // The borrowed bit is stripped from the reported size: the word in the node is 0x8000000C, the
  // caller gets 12.
  EXPECT_EQ(size, 12u);
  char out[12];
  UTL_LIST_RETRIEVE(b, sizeof out, out, nullptr);
  EXPECT_STREQ(out, "borrowed 11");
  UtlListNode* small = UTL_LIST_INSERT_P(b, 2, mine);  // a small borrowed item is not inline
  EXPECT_EQ(small->data.pointer, mine);
  // Delete returns the node that followed the deleted one, and small was inserted before b.
  EXPECT_EQ(UTL_LIST_DELETE(small), b);
  EXPECT_EQ(UTL_LIST_DELETE(b), nullptr);
  EXPECT_STREQ(mine, "borrowed 11");
  std::free(mine);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(UtlList, AppendWalksToTheEndAndInsertGoesBefore) {
  UtlListNode* first = IntList({1, 2});
  int32_t v = 3;
  UtlListNode* three = UTL_LIST_APPEND(first, sizeof v, &v);  // from the first node
  EXPECT_EQ(UTL_LIST_TAIL(first), three);
  v = 0;
  // Inserting before the first node makes the new node the start of the list. From here zero names
  // the whole list, and first is its second node.
  UtlListNode* zero = UTL_LIST_INSERT(first, sizeof v, &v);
  EXPECT_EQ(zero->previous, nullptr);
  v = 9;
  UTL_LIST_INSERT(three, sizeof v, &v);
  EXPECT_EQ(Ints(zero), (std::vector<int32_t>{0, 1, 2, 9, 3}));
  EXPECT_EQ(CheckLinks(zero), 5u);
  EXPECT_EQ(UTL_LIST_LENGTH(zero), 5u);
  // Length counts from the given node to the end, so the last node gives 1.
  EXPECT_EQ(UTL_LIST_LENGTH(three), 1u);
  EXPECT_EQ(UTL_LIST_LENGTH(nullptr), 0u);
  UtlListNode* alone = UTL_LIST_INSERT(nullptr, sizeof v, &v);
  EXPECT_EQ(alone->next, nullptr);
  EXPECT_EQ(alone->previous, nullptr);
  UTL_LIST_DELETE(alone);
  EXPECT_EQ(UTL_LIST_CLEAR(zero), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(UtlList, ChangeReusesResizesAndDropsBorrowedData) {
  vxtest::EnableDebugHeap();
  const char a[17] = "abcdefghijklmnop", b[17] = "ABCDEFGHIJKLMNOP";
  UtlListNode* n = UTL_LIST_APPEND(nullptr, 16, a);
  void* block = n->data.pointer;
  EXPECT_EQ(UTL_LIST_CHANGE(n, 16, b), 1);
  EXPECT_EQ(n->data.pointer, block);  // same size: the block is reused
  char out[17] = {};
  UTL_LIST_RETRIEVE(n, 16, out, nullptr);
  EXPECT_STREQ(out, b);

  const unsigned before = UTL_DMEM_ALLOCATED_BYTES();
  int32_t four = 4;
  EXPECT_EQ(UTL_LIST_CHANGE(n, 4, &four), 1);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), before - 16);  // the block was freed
  EXPECT_TRUE(DataInsideNode(n));
  int32_t got = 0;
  UTL_LIST_RETRIEVE(n, 4, &got, nullptr);
  EXPECT_EQ(got, 4);
  // Size 0 with null data is accepted and leaves an empty node.
  EXPECT_EQ(UTL_LIST_CHANGE(n, 0, nullptr), 1);
  EXPECT_EQ(n->size, 0u);

  // A borrowed pointer is dropped, not freed, and the node owns a copy again.
  char mine[12] = "caller data";
  EXPECT_EQ(UTL_LIST_CHANGE_P(n, 12, mine), 1);
  EXPECT_EQ(UTL_LIST_CHANGE(n, 12, mine), 1);
  EXPECT_EQ(n->size, 12u);
  EXPECT_NE(n->data.pointer, static_cast<void*>(mine));

  // New data taken from the node's own block survives the swap of blocks.
  void* own;
  UTL_LIST_RETRIEVE_P(n, &own, nullptr);
  // Two bytes into "caller data" lies "ller data", 10 bytes with its terminator. The old block
  // must be read before it is freed.
  EXPECT_EQ(UTL_LIST_CHANGE(n, 10, static_cast<char*>(own) + 2), 1);
  char cut[10];
  UTL_LIST_RETRIEVE(n, sizeof cut, cut, nullptr);
  EXPECT_EQ(std::memcmp(cut, "ller data", 10), 0);
  UTL_LIST_RETRIEVE_P(n, &own, nullptr);
  // Four bytes into "ller data" lies " data", 6 bytes with its terminator. They now fit into the
  // node, in the same 8 bytes that held the block pointer, so that pointer has to be kept until
  // the copy is done and the block can be freed.
  EXPECT_EQ(UTL_LIST_CHANGE(n, 6, static_cast<char*>(own) + 4), 1);
  UTL_LIST_RETRIEVE(n, 6, cut, nullptr);
  EXPECT_EQ(std::memcmp(cut, " data", 6), 0);

  // Changing an owned node to a pointer frees its block.
  UTL_LIST_CHANGE(n, 40, std::string(40, 'x').c_str());
  const unsigned with_block = UTL_DMEM_ALLOCATED_BYTES();
  EXPECT_EQ(UTL_LIST_CHANGE_P(n, 3, mine), 1);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), with_block - 40);
  // Three bytes would fit in the node, but a borrowed item stays a pointer whatever its size.
  EXPECT_EQ(n->size, 3u | UTL_LIST_BORROWED);
  UTL_LIST_DELETE(n);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(UtlList, NullNodeErrors) {
  struct Case {
    const char* routine;
    const char* severity;
    const char* code;
    // A lambda without captures converts to a plain function pointer, so each row can carry its
    // own call. It returns true when the result and the outputs are as expected.
    bool (*call)();
  };
  static const Case cases[] = {
      {"UTL_LIST_CHANGE", "FATAL", "LIST_EMPTY", [] { return UTL_LIST_CHANGE(nullptr, 1, "x") == 0; }},
      {"UTL_LIST_CHANGE_P", "INFO", "LIST_EMPTY", [] { return UTL_LIST_CHANGE_P(nullptr, 1, nullptr) == 0; }},
      {"UTL_LIST_RETRIEVE", "FATAL", "LIST_EMPTY",
       [] {
         // Starts at 7 so that a 0 afterwards proves the failing call reset the output.
         unsigned size = 7;
         char b[4];
         return UTL_LIST_RETRIEVE(nullptr, 4, b, &size) == nullptr && size == 0;
       }},
      {"UTL_LIST_RETRIEVE_P", "FATAL", "LIST_EMPTY",
       [] {
         unsigned size = 7;
         void* p = &size;
         return UTL_LIST_RETRIEVE_P(nullptr, &p, &size) == nullptr && size == 0 && p == nullptr;
       }},
      {"UTL_LIST_DELETE", "WARNING", "LIST_EMPTY", [] { return UTL_LIST_DELETE(nullptr) == nullptr; }},
      {"UTL_LIST_ELEMENT", "FATAL", "LIST_EMPTY", [] { return UTL_LIST_ELEMENT(nullptr, 0) == nullptr; }},
      {"UTL_LIST_TAIL", "FATAL", "LIST_EMPTY", [] { return UTL_LIST_TAIL(nullptr) == nullptr; }},
      {"UTL_LIST_PREV", "FATAL", "LIST_EMPTY", [] { return UTL_LIST_PREV(nullptr) == nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.routine);
    EXPECT_TRUE(c.call());
    EXPECT_EQ(TakeError(), Entry("UTL", "LIST", c.severity, c.code, {c.routine}));
  }
  // These accept null without an error.
  EXPECT_EQ(UTL_LIST_NEXT(nullptr), nullptr);
  EXPECT_EQ(UTL_LIST_CLEAR(nullptr), nullptr);
  EXPECT_EQ(UTL_LIST_COPY(nullptr, nullptr), nullptr);
  EXPECT_EQ(UTL_LIST_MEMBER(nullptr, 4, "abcd"), nullptr);
  EXPECT_EQ(UTL_LIST_LINK(nullptr, nullptr), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(UtlList, RetrieveCutsToTheBufferWithAWarning) {
  const char twelve[13] = "0123456789AB";
  UtlListNode* n = UTL_LIST_APPEND(nullptr, 12, twelve);
  char out[12];
  std::memset(out, '.', sizeof out);
  unsigned size = 0;
  EXPECT_EQ(UTL_LIST_RETRIEVE(n, 10, out, &size), nullptr);
  EXPECT_EQ(size, 12u);
  // The first 10 bytes are copied and the two dots show that nothing was written past the given
  // limit. The size reported is still the full 12, so a caller can tell how much room it needs.
  EXPECT_EQ(std::memcmp(out, "0123456789..", 12), 0);
  EXPECT_EQ(TakeError(), Entry("UTL", "LIST", "WARNING", "DATA_OVFL", {"UTL_LIST_RETRIEVE"}));
  UTL_LIST_DELETE(n);
}

TEST(UtlList, DeleteUnlinksAndClearStopsOnAPendingError) {
  UtlListNode* first = IntList({1, 2, 3, 4});
  UtlListNode* second = first->next;
  EXPECT_EQ(UTL_LIST_DELETE(second), first->next);
  EXPECT_EQ(Ints(first), (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(CheckLinks(first), 3u);

  UTL_ERROR_SET("HOST", "TEST", "WARNING", "PENDING", "host");
  // With an error pending, clear deletes nothing and returns the node it was given; null is the
  // sign that everything went.
  EXPECT_EQ(UTL_LIST_CLEAR(first->next), first->next);
  EXPECT_EQ(UTL_LIST_LENGTH(first), 3u);
  UTL_ERROR_CLEAR();

  EXPECT_EQ(UTL_LIST_CLEAR(first->next), nullptr);  // the rest goes, the first stays
  EXPECT_EQ(first->next, nullptr);
  EXPECT_EQ(Ints(first), (std::vector<int32_t>{1}));
  UTL_LIST_DELETE(first);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(UtlList, ElementTailAndPrev) {
  UtlListNode* first = IntList({10, 11, 12});
  EXPECT_EQ(UTL_LIST_ELEMENT(first, 0), first);
  EXPECT_EQ(UTL_LIST_ELEMENT(first, 2), first->next->next);
  EXPECT_EQ(UTL_LIST_PREV(first->next), first);
  // Having no predecessor is a normal answer and sets no error, unlike asking for the predecessor
  // of null.
  EXPECT_EQ(UTL_LIST_PREV(first), nullptr);
  EXPECT_EQ(UTL_LIST_NEXT(first), first->next);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  // Elements count from 0, so an index equal to the length, here 3, is the first one refused.
  EXPECT_EQ(UTL_LIST_ELEMENT(first, UTL_LIST_LENGTH(first)), nullptr);
  EXPECT_EQ(TakeError(), Entry("UTL", "LIST", "FATAL", "BAD_ELEMNO", {"UTL_LIST_ELEMENT"}));
  UTL_LIST_CLEAR(first);
}

TEST(UtlList, CopyDeepSharedAndThroughACopyFunction) {
  vxtest::EnableDebugHeap();
  char borrowed[12] = "twelve byte";
  char marker = 'm';
  int32_t v = 5;
  // The source gets one node of each kind: inline, owned block, borrowed with a size, and borrowed
  // with size 0.
  UtlListNode* src = UTL_LIST_APPEND(nullptr, sizeof v, &v);
  UTL_LIST_APPEND(src, 16, "sixteen bytes..");
  UTL_LIST_APPEND_P(src, 12, borrowed);
  UTL_LIST_APPEND_P(src, 0, &marker);

  UtlListNode* copy = UTL_LIST_COPY(src->next, nullptr);  // from the second node on
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  ASSERT_EQ(CheckLinks(copy), 3u);
  EXPECT_NE(copy->data.pointer, src->next->data.pointer);
  EXPECT_STREQ(static_cast<char*>(copy->data.pointer), "sixteen bytes..");
  UtlListNode* c2 = copy->next;  // the borrowed 12 bytes are now owned
  EXPECT_EQ(c2->size, 12u);
  EXPECT_NE(c2->data.pointer, static_cast<void*>(borrowed));
  borrowed[0] = 'T';
  EXPECT_STREQ(static_cast<char*>(c2->data.pointer), "twelve byte");
  UtlListNode* c3 = c2->next;  // size 0 borrowed: the pointer is shared
  EXPECT_EQ(c3->size, UTL_LIST_BORROWED);
  EXPECT_EQ(c3->data.pointer, &marker);
  UTL_LIST_CLEAR(copy);

  // A copy function's results are held as borrowed pointers; the caller frees them.
  static int calls;
  // The counter is static because dup must convert to a plain function pointer and so cannot
  // capture it.
  calls = 0;
  UtlListCopyFn dup = [](const void* data, unsigned size) -> void* {
    ++calls;
    void* p = UTL_DMEM_ALLOC(size, "test", __LINE__);
    if (size) std::memcpy(p, data, size);
    return p;
  };
  copy = UTL_LIST_COPY(src, dup);
  EXPECT_EQ(calls, 4);
  // The pointers are collected before the copy is cleared, because the nodes that hold them are
  // gone afterwards.
  std::vector<void*> made;
  for (UtlListNode* p = copy; p; p = p->next) {
    EXPECT_TRUE(p->size & UTL_LIST_BORROWED);
    made.push_back(p->data.pointer);
  }
  ASSERT_EQ(made.size(), 4u);
  EXPECT_EQ(*static_cast<int32_t*>(made[0]), 5);  // the inline item's own bytes
  // The first letter was changed in the caller's buffer after the earlier copy, and the borrowed
  // node reads through to that buffer.
  EXPECT_EQ(std::memcmp(made[2], "Twelve byte", 12), 0);
  UTL_LIST_CLEAR(copy);
  for (void* p : made) UTL_DMEM_FREE(p, "test", __LINE__);

  // A pending error stops the copy before the first node.
  UTL_ERROR_SET("HOST", "TEST", "WARNING", "PENDING", "host");
  EXPECT_EQ(UTL_LIST_COPY(src, nullptr), nullptr);
  UTL_ERROR_CLEAR();
  UTL_LIST_CLEAR(src);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}

TEST(UtlList, LinkCutsAndJoins) {
  UtlListNode* a = IntList({1, 2, 3});
  // Linking to null cuts the list after a. The remainder is returned as a list of its own and
  // nothing is freed, so the caller has to keep the result.
  UtlListNode* rest = UTL_LIST_LINK(a, nullptr);
  EXPECT_EQ(Ints(a), (std::vector<int32_t>{1}));
  EXPECT_EQ(rest->previous, nullptr);
  EXPECT_EQ(Ints(rest), (std::vector<int32_t>{2, 3}));
  // Nothing followed a after the cut, so there is no remainder to return.
  EXPECT_EQ(UTL_LIST_LINK(a, rest), nullptr);
  EXPECT_EQ(Ints(a), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(CheckLinks(a), 3u);
  UTL_LIST_CLEAR(a);
}

TEST(UtlList, MoveBeforeAfterAcrossListsAndBadLetter) {
  UtlListNode* a = IntList({1, 2, 3, 4});
  UtlListNode* n2 = a->next;
  UtlListNode* n4 = n2->next->next;
  // The first argument is the anchor and the second the node that moves: 4 goes before 2. The
  // moved node is returned.
  EXPECT_EQ(UTL_LIST_MOVE(n2, n4, 'b'), n4);
  EXPECT_EQ(Ints(a), (std::vector<int32_t>{1, 4, 2, 3}));
  // Upper-case letters work like lower-case ones. Moving the first node away leaves n4 as the
  // start, so a no longer names the whole list.
  EXPECT_EQ(UTL_LIST_MOVE(n2->next, a, 'A'), a);  // the first node goes to the end
  EXPECT_EQ(Ints(n4), (std::vector<int32_t>{4, 2, 3, 1}));
  EXPECT_EQ(CheckLinks(n4), 4u);
  EXPECT_EQ(UTL_LIST_MOVE(n4, n2, 'a'), n2);  // already right after: unchanged
  EXPECT_EQ(Ints(n4), (std::vector<int32_t>{4, 2, 3, 1}));

  UtlListNode* other = IntList({7, 8});
  UtlListNode* eight = other->next;
  EXPECT_EQ(UTL_LIST_MOVE(n4, eight, 'B'), eight);
  EXPECT_EQ(Ints(other), (std::vector<int32_t>{7}));
  // The node 8 left its own list and now stands before n4, so the new start is found through the
  // previous link.
  UtlListNode* head = n4->previous;
  EXPECT_EQ(Ints(head), (std::vector<int32_t>{8, 4, 2, 3, 1}));
  EXPECT_EQ(CheckLinks(head), 5u);

  // An unknown letter returns null and leaves both lists as they were, without setting an error.
  EXPECT_EQ(UTL_LIST_MOVE(head, other, 'x'), nullptr);
  EXPECT_EQ(Ints(head), (std::vector<int32_t>{8, 4, 2, 3, 1}));
  EXPECT_EQ(Ints(other), (std::vector<int32_t>{7}));
  // With either side null, or both the same node, there is nothing to move and the node that was
  // given comes back.
  EXPECT_EQ(UTL_LIST_MOVE(nullptr, other, 'b'), other);
  EXPECT_EQ(UTL_LIST_MOVE(other, nullptr, 'b'), other);
  EXPECT_EQ(UTL_LIST_MOVE(other, other, 'b'), other);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  UTL_LIST_CLEAR(head);
  UTL_LIST_CLEAR(other);
}

TEST(UtlList, MemberSearchesNodesOfTheKeySize) {
  UtlListNode* a = IntList({4, 5, 6, 5});
  int32_t key = 5;
  EXPECT_EQ(UTL_LIST_MEMBER(a, sizeof key, &key), a->next);
  // The search starts at the given node, here the 6, and so finds the second 5.
  EXPECT_EQ(UTL_LIST_MEMBER(a->next->next, sizeof key, &key), a->next->next->next);
  key = 42;
  EXPECT_EQ(UTL_LIST_MEMBER(a, sizeof key, &key), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());

  // An 8-byte node before the match: the cut retrieval fails the search.
  int64_t wide = 1;
  UtlListNode* mixed = UTL_LIST_INSERT(a->next, sizeof wide, &wide);
  key = 5;
  EXPECT_EQ(UTL_LIST_MEMBER(a, sizeof key, &key), nullptr);
  // The number after the routine name tells where the search gave up: 1 for a node whose size does
  // not match the key, 0 for an error already pending on entry, -1 for a failed work buffer.
  EXPECT_EQ(TakeError(), Entry("UTL", "LIST", "WARNING", "DATA_OVFL",
                               {"UTL_LIST_RETRIEVE", "UTL_LIST_MEMBER (1)"}));
  UTL_LIST_DELETE(mixed);

  // A shorter node ends it too; with nothing current the trace raises the program error.
  int16_t narrow = 5;
  // Two bytes fit into the 4-byte work buffer, so the retrieval itself sets no error; the size
  // difference alone ends the search.
  mixed = UTL_LIST_INSERT(a->next, sizeof narrow, &narrow);
  EXPECT_EQ(UTL_LIST_MEMBER(a, sizeof key, &key), nullptr);
  EXPECT_EQ(TakeError(), Entry("UTL", "ERROR", "WARNING", "PROGRAM_ERROR",
                               {"UTL_ERROR_ADD_TRACE", "UTL_LIST_MEMBER (1)"}));
  UTL_LIST_DELETE(mixed);

  // A pending error makes it fail with code 0.
  UTL_ERROR_SET("HOST", "TEST", "WARNING", "PENDING", "host");
  EXPECT_EQ(UTL_LIST_MEMBER(a, sizeof key, &key), nullptr);
  // The pending error keeps its code, and member just adds its own trace to it.
  EXPECT_EQ(TakeError(), Entry("HOST", "TEST", "WARNING", "PENDING", {"host", "UTL_LIST_MEMBER (0)"}));
  UTL_LIST_CLEAR(a);
}

TEST(UtlList, SizesBeyondThirtyOneBitsAreRefused) {
  char byte = 0;
  // This size is exactly the bit that marks borrowed data, so the size word could not tell the two
  // apart.
  EXPECT_EQ(UTL_LIST_APPEND_P(nullptr, 0x80000000u, &byte), nullptr);
  EXPECT_TRUE(UTL_ERROR_IS("NO_MEMORY"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(UTL_LIST_INSERT(nullptr, 0xFFFFFFFFu, &byte), nullptr);
  EXPECT_TRUE(UTL_ERROR_IS("NO_MEMORY"));
  UTL_ERROR_CLEAR();
}

// ---- allocation failures

TEST(UtlListAllocation, BuildingOperationsTraceEachStep) {
  vxtest::EnableDebugHeap();
  UtlListNode* list = IntList({1, 2});
  const char twelve[13] = "twelve bytes";
  char mine = 0;
  struct Case {
    const char* name;
    unsigned failing;  // which allocation fails
    std::vector<std::string> traces;
    UtlListNode* (*call)(UtlListNode*, const char*, char*);
  };
  // Allocation 1 is the node and 2 the owned block, which the 12-byte copies need and the 4-byte
  // item and the borrowed ones do not. In the traces, (1) stands for a failed node and (0) for a
  // failed block.
  const Case cases[] = {
      {"append small", 1, {"UTL_LIST_APPEND (1)"}, [](UtlListNode* l, const char* d, char*) { return UTL_LIST_APPEND(l, 4, d); }},
      {"append node", 1, {"UTL_LIST_APPEND (1)"}, [](UtlListNode* l, const char* d, char*) { return UTL_LIST_APPEND(l, 12, d); }},
      {"append block", 2, {"UTL_LIST_APPEND (0)"}, [](UtlListNode* l, const char* d, char*) { return UTL_LIST_APPEND(l, 12, d); }},
      {"append_p", 1, {"UTL_LIST_APPEND_P"}, [](UtlListNode* l, const char*, char* p) { return UTL_LIST_APPEND_P(l, 12, p); }},
      {"insert node", 1, {"UTL_LIST_INSERT (1)"}, [](UtlListNode* l, const char* d, char*) { return UTL_LIST_INSERT(l->next, 12, d); }},
      {"insert block", 2, {"UTL_LIST_INSERT (0)"}, [](UtlListNode* l, const char* d, char*) { return UTL_LIST_INSERT(l->next, 12, d); }},
      {"insert_p", 1, {"UTL_LIST_INSERT_P"}, [](UtlListNode* l, const char*, char* p) { return UTL_LIST_INSERT_P(l->next, 1, p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned bytes = UTL_DMEM_ALLOCATED_BYTES();
    vxtest::FailAllocation(c.failing);
    EXPECT_EQ(c.call(list, twelve, &mine), nullptr);
    EXPECT_TRUE(UTL_ERROR_IS("NO_MEMORY"));
    EXPECT_TRUE(vxtest::EndsWith(TakeError().traces, c.traces));
    EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), bytes);  // nothing kept
    EXPECT_EQ(Ints(list), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(CheckLinks(list), 2u);
  }
  UTL_LIST_CLEAR(list);
}

TEST(UtlListAllocation, AppendAndInsertLeaveTheListUnchanged) {
  vxtest::EnableDebugHeap();
  UtlListNode* list = IntList({1, 2});
  const char data[20] = "nineteen bytes long";
  UtlListNode* made = nullptr;
  auto unchanged = [&] {
    EXPECT_EQ(Ints(list), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(CheckLinks(list), 2u);
  };
  // Takes the new node off again after a success, so the next scenario starts from the same two
  // nodes.
  auto drop = [&] { UTL_LIST_DELETE(made); };
  vxtest::ExpectAllocationFailures([&] { return (made = UTL_LIST_APPEND(list, 20, data)) != nullptr; },
                                   {{}, unchanged, drop});
  vxtest::ExpectAllocationFailures([&] { return (made = UTL_LIST_INSERT(list->next, 20, data)) != nullptr; },
                                   {{}, unchanged, drop});
  vxtest::ExpectAllocationFailures(
      [&] { return (made = UTL_LIST_APPEND_P(list, 20, const_cast<char*>(data))) != nullptr; },
      {{"UTL_LIST_APPEND_P"}, unchanged, drop});
  UTL_LIST_CLEAR(list);
}

TEST(UtlListAllocation, ChangeLeavesAnEmptyNode) {
  vxtest::EnableDebugHeap();
  UtlListNode* n = UTL_LIST_APPEND(nullptr, 16, "sixteen bytes..");
  const unsigned bytes = UTL_DMEM_ALLOCATED_BYTES();
  const std::string big(40, 'b');
  // The node already exists, so the first allocation of the change is the new 40-byte block.
  vxtest::FailAllocation(1);
  EXPECT_EQ(UTL_LIST_CHANGE(n, 40, big.data()), 0);
  EXPECT_TRUE(UTL_ERROR_IS("NO_MEMORY"));
  EXPECT_TRUE(vxtest::EndsWith(TakeError().traces, {"UTL_LIST_CHANGE (1)"}));
  // A failed change does not restore the old data: the node stays linked but is empty. It remains
  // usable, as the second change shows.
  EXPECT_EQ(n->size, 0u);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), bytes - 16);  // the old block went, nothing leaked
  EXPECT_EQ(UTL_LIST_CHANGE(n, 40, big.data()), 1);
  EXPECT_EQ(std::memcmp(n->data.pointer, big.data(), 40), 0);
  UTL_LIST_DELETE(n);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}

TEST(UtlListAllocation, CopyReturnsThePartialCopy) {
  vxtest::EnableDebugHeap();
  UtlListNode* src = IntList({1, 2, 3});
  UTL_LIST_APPEND(src, 10, "ten bytes");
  UtlListNode* copy = nullptr;
  vxtest::ExpectAllocationFailures(
      [&] {
        copy = UTL_LIST_COPY(src, nullptr);
        // Success is judged by the error state, not by the result, because a copy that fails part
        // way still returns the nodes made so far.
        return !UTL_ERROR_IS_SET();
      },
      {{"UTL_LIST_COPY"},
       [&] {
         // The partial copy is the caller's to clear. It is null when the very first allocation
         // failed, which both length and clear accept.
         EXPECT_LT(UTL_LIST_LENGTH(copy), 4u);
         UTL_LIST_CLEAR(copy);
       },
       [&] {
         EXPECT_EQ(UTL_LIST_LENGTH(copy), 4u);
         UTL_LIST_CLEAR(copy);
       }});

  // With a copy function, its result is freed when the node cannot be made.
  UtlListCopyFn dup = [](const void* data, unsigned size) -> void* {
    void* p = UTL_DMEM_ALLOC(size, "test", __LINE__);
    // Here the allocation can fail, so p is tested before the copy and a null result is passed on.
    if (p && size) std::memcpy(p, data, size);
    return p;
  };
  auto free_copy = [&] {
    // Clear would not free these borrowed blocks, so they go first, while their nodes can still be
    // walked.
    for (UtlListNode* p = copy; p; p = p->next) UTL_DMEM_FREE(p->data.pointer, "test", __LINE__);
    UTL_LIST_CLEAR(copy);
  };
  vxtest::ExpectAllocationFailures(
      [&] {
        copy = UTL_LIST_COPY(src, dup);
        return !UTL_ERROR_IS_SET();
      },
      {{}, free_copy, free_copy});
  UTL_LIST_CLEAR(src);
}

TEST(UtlListAllocation, MemberWithoutAWorkBuffer) {
  vxtest::EnableDebugHeap();
  UtlListNode* list = IntList({1, 2});
  int32_t key = 2;
  // Member retrieves each item into an allocated work buffer of its own; without one it returns
  // null and leaves the list alone.
  vxtest::ExpectAllocationFailures([&] { return UTL_LIST_MEMBER(list, sizeof key, &key) == list->next; },
                                   {{"UTL_LIST_MEMBER (-1)"}, nullptr, nullptr});
  UTL_LIST_CLEAR(list);
}
