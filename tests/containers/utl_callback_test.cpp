/*
 * Exercises a doubly linked list of callbacks whose head pointer belongs to the caller: adding at
 * the end, calling in order, removing by function, and reusing removed cells. The recording
 * functions append a letter and their client data to the shared calls vector, which is cleared
 * before a walk is checked. The list head and the cells kept for reuse outlive a single test, so
 * what one test leaves there is visible to a later one in the same process.
 */
#include "utl_callback.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "alloc_failure.hpp"
#include "error_entry.hpp"
#include "utl_error.h"
#include "utl_mem.h"

namespace {

std::vector<std::pair<char, intptr_t>> calls;  // (function, client data)
UtlCallbackCell* list = nullptr;
intptr_t last_argument = 0;

int F(intptr_t argument, intptr_t data) {
  last_argument = argument;
  calls.emplace_back('f', data);
  return 0;
}
int G(intptr_t, intptr_t data) {
  calls.emplace_back('g', data);
  return 0;
}
int H(intptr_t, intptr_t data) {
  calls.emplace_back('h', data);
  return 0;
}
int RemovesItself(intptr_t, intptr_t data) {
  calls.emplace_back('r', data);
  UTL_CALLBACK_REMOVE(&list, RemovesItself);
  return 0;
}
int RemovesG(intptr_t, intptr_t data) {
  calls.emplace_back('x', data);
  UTL_CALLBACK_REMOVE(&list, G);
  return 0;
}

}  // namespace

TEST(UtlCallback, CellLayoutIsPinned) {
  // These offsets hold where intptr_t and pointers take 8 bytes.
  EXPECT_EQ(offsetof(UtlCallbackCell, client_data), 0u);
  EXPECT_EQ(offsetof(UtlCallbackCell, function), 8u);
  EXPECT_EQ(offsetof(UtlCallbackCell, previous), 16u);
  EXPECT_EQ(offsetof(UtlCallbackCell, next), 24u);
}

TEST(UtlCallback, CallsInOrderAndRemovesTheFirstMatch) {
  // Needs more than 32 bits: cut to 32, 2^40 would become 0 and wide + 5 would arrive as 5, so a
  // narrowing of either the client data or the argument shows up.
  const intptr_t wide = intptr_t{1} << 40;
  EXPECT_EQ(UTL_CALLBACK_ADD(&list, F, 1), 1);
  EXPECT_EQ(UTL_CALLBACK_ADD(&list, G, 2), 1);
  EXPECT_EQ(UTL_CALLBACK_ADD(&list, F, wide), 1);
  calls.clear();
  EXPECT_EQ(UTL_CALLBACK_CALL(&list, wide + 5), 1);
  EXPECT_EQ(calls, (std::vector<std::pair<char, intptr_t>>{{'f', 1}, {'g', 2}, {'f', wide}}));
  EXPECT_EQ(last_argument, wide + 5);

  // F is on the list twice. Removal matches on the function alone and takes the earlier cell, so
  // the one holding wide survives.
  EXPECT_EQ(UTL_CALLBACK_REMOVE(&list, F), 1);
  calls.clear();
  UTL_CALLBACK_CALL(&list, 0);
  EXPECT_EQ(calls, (std::vector<std::pair<char, intptr_t>>{{'g', 2}, {'f', wide}}));
  EXPECT_EQ(list->previous, nullptr);
  EXPECT_EQ(UTL_CALLBACK_REMOVE(&list, H), 1);  // absent: not an error
  UTL_CALLBACK_REMOVE(&list, G);
  UTL_CALLBACK_REMOVE(&list, F);
  EXPECT_EQ(list, nullptr);
  calls.clear();
  EXPECT_EQ(UTL_CALLBACK_CALL(&list, 0), 1);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(UTL_CALLBACK_ADD(nullptr, F, 0), 1);
  EXPECT_EQ(UTL_CALLBACK_REMOVE(nullptr, F), 1);
  EXPECT_EQ(UTL_CALLBACK_CALL(nullptr, 0), 1);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(UtlCallback, RemovedCellsAreMarkedAndReused) {
  vxtest::EnableDebugHeap();
  UTL_CALLBACK_ADD(&list, F, 1);
  UTL_CALLBACK_ADD(&list, G, 2);
  UtlCallbackCell* g = list->next;
  UTL_CALLBACK_REMOVE(&list, G);
  // The mark is the 32-bit pattern zero-extended to pointer width. The next field is the one not
  // compared.
  EXPECT_EQ(g->client_data, static_cast<intptr_t>(0xDEADBEEF));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(g->function), 0xDEADBEEFu);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(g->previous), 0xDEADBEEFu);
  EXPECT_EQ(list->next, nullptr);

  const unsigned next_block = UTL_DMEM_NEXT_NUM();
  UTL_CALLBACK_ADD(&list, H, 3);
  EXPECT_EQ(UTL_DMEM_NEXT_NUM(), next_block);  // no allocation
  EXPECT_EQ(list->next, g);
  EXPECT_EQ(g->client_data, 3);
  EXPECT_EQ(g->previous, list);
  UTL_CALLBACK_REMOVE(&list, F);
  UTL_CALLBACK_REMOVE(&list, H);
}

// Two opposite hazards are covered. A walk that saves the next cell before calling survives a
// function that removes itself, but would then step onto a following cell that the function
// removed; a walk that reads the link afterwards has the reverse problem.
TEST(UtlCallback, FunctionsMayRemoveCellsDuringACall) {
  UTL_CALLBACK_ADD(&list, F, 1);
  UTL_CALLBACK_ADD(&list, RemovesItself, 2);
  UTL_CALLBACK_ADD(&list, G, 3);
  calls.clear();
  UTL_CALLBACK_CALL(&list, 0);
  EXPECT_EQ(calls, (std::vector<std::pair<char, intptr_t>>{{'f', 1}, {'r', 2}, {'g', 3}}));

  // Removing the following cell: the walk goes on after it instead of calling
  // a cell that now sits on the free-cell list.
  UTL_CALLBACK_REMOVE(&list, F);
  UTL_CALLBACK_REMOVE(&list, G);
  UTL_CALLBACK_ADD(&list, RemovesG, 4);
  UTL_CALLBACK_ADD(&list, G, 5);
  UTL_CALLBACK_ADD(&list, H, 6);
  calls.clear();
  UTL_CALLBACK_CALL(&list, 0);
  EXPECT_EQ(calls, (std::vector<std::pair<char, intptr_t>>{{'x', 4}, {'h', 6}}));
}

TEST(UtlCallbackAllocation, AddTracesThreeLines) {
  vxtest::ExpectAllocationFailures(
      [&] { return UTL_CALLBACK_ADD(&list, F, 7) == 1; },
      {{"3d_pick.NewCallback", "3d_pick.GetNewCB", "UTL_CALLBACK_ADD"}, [&] { EXPECT_EQ(list, nullptr); },
       [&] {
         // The cell stays allocated for the whole process, on the free list once removed.
         UTL_CALLBACK_REMOVE(&list, F);
       }});
}
