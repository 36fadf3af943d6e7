/*
 * Checks a splitter that cuts a text at a delimiter string into a list and hands the pieces out
 * through a cursor. Initialising fills the list, taking a token moves the cursor, testing compares
 * the current token without moving it, and a reset goes back to the first. The list owns its
 * memory, so it must be freed after the last token is used. Bad input and failed allocations are
 * expected to leave an empty list.
 */
#include "utl_delm_parm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alloc_failure.hpp"
#include "utl_error.h"

namespace {

// Takes tokens until null and checks that their number equals the list's count. The texts are
// copied before the list is freed.
std::vector<std::string> Tokens(const char* text, const char* delimiter) {
  UtlDelmParmList list;
  EXPECT_EQ(UTL_DELM_PARM_LIST_INIT(&list, text, delimiter), 1);
  std::vector<std::string> out;
  while (const char* t = UTL_DELM_PARM_LIST_NEXT(&list)) out.emplace_back(t);
  EXPECT_EQ(static_cast<int>(out.size()), list.count);
  UTL_DELM_PARM_LIST_FREE(&list);
  return out;
}

using Strings = std::vector<std::string>;

TEST(DelmParm, Splitting) {
  EXPECT_EQ(Tokens("a::b::c", "::"), (Strings{"a", "b", "c"}));
  EXPECT_EQ(Tokens("abc", "::"), (Strings{"abc"}));
  EXPECT_EQ(Tokens("a::", "::"), (Strings{"a", ""}));
  EXPECT_EQ(Tokens("::", "::"), (Strings{"", ""}));
  EXPECT_EQ(Tokens("", ","), (Strings{""}));
  EXPECT_EQ(Tokens("a:::b", "::"), (Strings{"a", ":b"}));  // left to right, not overlapping
  // Matches at 0 and 2 use up the text, and two delimiters always separate three pieces, all empty
  // here.
  EXPECT_EQ(Tokens("aaaa", "aa"), (Strings{"", "", ""}));
  EXPECT_EQ(Tokens("x, y,z", ", "), (Strings{"x", "y,z"}));
  // No text, no delimiter or an empty one: an empty list.
  EXPECT_EQ(Tokens(nullptr, ","), Strings{});
  EXPECT_EQ(Tokens("a,b", nullptr), Strings{});
  EXPECT_EQ(Tokens("a,b", ""), Strings{});
}

TEST(DelmParm, CursorResetAndTest) {
  UtlDelmParmList list;
  ASSERT_EQ(UTL_DELM_PARM_LIST_INIT(&list, "Yes,no", ","), 1);
  EXPECT_EQ(list.count, 2);
  EXPECT_EQ(list.cursor, 0);
  // The comparison ignores case but needs the whole token, so "yes!" fails.
  EXPECT_EQ(UTL_DELM_PARM_LIST_TEST(&list, "YES"), 1);
  EXPECT_EQ(UTL_DELM_PARM_LIST_TEST(&list, "yes!"), 0);
  EXPECT_EQ(UTL_DELM_PARM_LIST_TEST(&list, nullptr), 0);
  EXPECT_EQ(list.cursor, 0);  // testing does not move the cursor
  EXPECT_STREQ(UTL_DELM_PARM_LIST_NEXT(&list), "Yes");
  EXPECT_EQ(UTL_DELM_PARM_LIST_TEST(&list, "NO"), 1);
  EXPECT_STREQ(UTL_DELM_PARM_LIST_NEXT(&list), "no");
  EXPECT_EQ(UTL_DELM_PARM_LIST_NEXT(&list), nullptr);
  EXPECT_EQ(UTL_DELM_PARM_LIST_NEXT(&list), nullptr);
  EXPECT_EQ(UTL_DELM_PARM_LIST_TEST(&list, "no"), 0);  // all taken
  // Returns its argument, so a call can be nested in another.
  EXPECT_EQ(UTL_DELM_PARM_LIST_RESET(&list), &list);
  EXPECT_STREQ(UTL_DELM_PARM_LIST_NEXT(&list), "Yes");
  EXPECT_EQ(UTL_DELM_PARM_LIST_FREE(&list), 1);
}

TEST(DelmParm, EmptyListHasNothingToFree) {
  UtlDelmParmList list;
  ASSERT_EQ(UTL_DELM_PARM_LIST_INIT(&list, nullptr, ","), 1);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.text, nullptr);
  EXPECT_EQ(list.tokens, nullptr);
  EXPECT_EQ(UTL_DELM_PARM_LIST_NEXT(&list), nullptr);
  EXPECT_EQ(UTL_DELM_PARM_LIST_TEST(&list, nullptr), 0);
  // Returns 0 when there was nothing to free, against 1 for a filled list.
  EXPECT_EQ(UTL_DELM_PARM_LIST_FREE(&list), 0);
}

TEST(DelmParmAllocation, FailuresLeaveAnEmptyRecord) {
  UtlDelmParmList list;
  int failures = vxtest::ExpectAllocationFailures(
      [&] { return UTL_DELM_PARM_LIST_INIT(&list, "a::b::c", "::") == 1; },
      {{},
       [&] {
         EXPECT_EQ(list.count, 0);
         EXPECT_EQ(list.text, nullptr);
         EXPECT_EQ(list.tokens, nullptr);
       },
       [&] {
         EXPECT_EQ(list.count, 3);
         UTL_DELM_PARM_LIST_FREE(&list);
       }});
  // Initialising makes two allocations, and each of them has failed once.
  EXPECT_EQ(failures, 2);
}

}  // namespace
