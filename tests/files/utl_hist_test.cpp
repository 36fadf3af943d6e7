// The history ring: wrap, ages, long lines and the newest-first menu.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alloc_failure.hpp"
#include "utl_error.h"
#include "utl_hist.h"
#include "utl_mem.h"

namespace {

// Both ways of finding the menu's length are checked against each other: the loop stops at the
// null entry, and the reported count must agree. Starting count at -1 makes a call that never sets
// it fail. The lines are copied into strings, so callers compare text, not pointers.
std::vector<std::string> Menu(UtlHist* h) {
  int count = -1;
  const char** menu = UTL_HIST_MENU(h, &count);
  std::vector<std::string> out;
  for (int i = 0; menu[i]; ++i) out.push_back(menu[i]);
  EXPECT_EQ(count, static_cast<int>(out.size()));
  return out;
}

TEST(History, RingOverwritesTheOldestAndAgesWrap) {
  UtlHist* h = UTL_HIST_OPEN(3);
  ASSERT_NE(h, nullptr);
  // Four writes into three slots, so "d" takes the place of "a". A write returns the line's
  // length, here 1.
  for (const char* line : {"a", "b", "c", "d"}) EXPECT_EQ(UTL_HIST_WRITE(h, line), 1);
  EXPECT_STREQ(UTL_HIST_READ(h, 0), "d");
  EXPECT_STREQ(UTL_HIST_READ(h, 1), "c");
  EXPECT_STREQ(UTL_HIST_READ(h, 2), "b");
  // Age 3 in a ring of 3 is 3 mod 3 = 0, the newest line again.
  EXPECT_STREQ(UTL_HIST_READ(h, 3), "d");  // the ring wraps
  EXPECT_STREQ(UTL_HIST_READ(h, 0), "d");  // reading moves nothing
  EXPECT_EQ(Menu(h), (std::vector<std::string>{"d", "c", "b"}));
  EXPECT_EQ(UTL_HIST_READ(h, -1), nullptr);
  EXPECT_NE(UTL_HIST_CLOSE(h), 0);
}

TEST(History, FreshAndPartlyFilled) {
  UtlHist* h = UTL_HIST_OPEN(5);
  EXPECT_EQ(UTL_HIST_READ(h, 0), nullptr);
  EXPECT_TRUE(Menu(h).empty());
  UTL_HIST_WRITE(h, "first");
  UTL_HIST_WRITE(h, "second");
  EXPECT_EQ(Menu(h), (std::vector<std::string>{"second", "first"}));
  EXPECT_EQ(UTL_HIST_READ(h, 2), nullptr);  // the menu stops at the first empty slot
  UTL_HIST_CLOSE(h);
}

TEST(History, LongLinesHaveTheirOwnBlockAndAreFreedOnOverwrite) {
  vxtest::EnableDebugHeap();
  UtlHist* h = UTL_HIST_OPEN(1);
  // Taken after the open, so the ring's own storage is in both readings and only blocks held for
  // lines can make them differ.
  unsigned before = UTL_DMEM_ALLOCATED_BYTES();
  // With one slot, each write replaces the line before it, so a block that was not released would
  // show in the final count.
  for (size_t n : {83u, 84u, 500u}) {
    std::string line(n, 'x');
    EXPECT_EQ(UTL_HIST_WRITE(h, line.c_str()), static_cast<int>(n));
    EXPECT_EQ(UTL_HIST_READ(h, 0), line);
  }
  UTL_HIST_WRITE(h, "short");  // the 500-byte block goes back
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), before);
  UTL_HIST_CLOSE(h);
}

TEST(History, RefusesAnEmptyRing) {
  EXPECT_EQ(UTL_HIST_OPEN(0), nullptr);
  EXPECT_EQ(UTL_HIST_OPEN(-4), nullptr);
  EXPECT_EQ(UTL_HIST_SEARCH(".*"), nullptr);
  EXPECT_EQ(UTL_HIST_SEARCH_NEXT(""), nullptr);
}

TEST(History, AllocationFailures) {
  vxtest::EnableDebugHeap();
  UtlHist* made = nullptr;
  // Success is a non-null ring, left in made by reference so that the last lambda can close it.
  vxtest::ExpectAllocationFailures([&] { return (made = UTL_HIST_OPEN(4)) != nullptr; },
                                   {{"UTL_HIST_OPEN"}, nullptr, [&] { UTL_HIST_CLOSE(made); }});
  UtlHist* h = UTL_HIST_OPEN(2);
  // Long enough to need a block of its own, which gives the write an allocation that can fail.
  std::string line(100, 'y');
  vxtest::ExpectAllocationFailures([&] { return UTL_HIST_WRITE(h, line.c_str()) != 0; },
                                   {{"AddToHistoryList"}, nullptr, nullptr});
  UTL_HIST_CLOSE(h);
}

}  // namespace
