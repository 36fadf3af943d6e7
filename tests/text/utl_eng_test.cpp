/*
 * Checks helpers that build small pieces of English messages: a form of "to be", a singular or
 * plural word, and a count in words or digits. Each result is a newly allocated string that the
 * caller must free, and null means the allocation failed.
 */
#include "utl_eng.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "alloc_failure.hpp"
#include "utl_error.h"
#include "utl_mem.h"

namespace {

// Takes the new string and frees it.
std::string Take(char* s) {
  EXPECT_NE(s, nullptr);
  if (!s) return "(null)";
  std::string out = s;
  UTL_DMEM_FREE(s, "test", __LINE__);
  return out;
}

}  // namespace

TEST(UtlEng, Be) {
  struct Case {
    int tense, count;
    const char* text;
  };
  // 2 selects the past and 3 the future, and any other tense tried, even -4, gives the present.
  // Only a count of 1 is singular, so 0 takes "were" or "are".
  for (Case c : {Case{2, 1, "was"}, Case{2, 5, "were"}, Case{2, 0, "were"}, Case{3, 1, "will be"},
                 Case{3, 7, "will be"}, Case{1, 0, "are"}, Case{1, 1, "is"}, Case{0, 2, "are"},
                 Case{-4, 1, "is"}}) {
    EXPECT_EQ(Take(UTL_ENG_BE(c.tense, c.count)), c.text) << c.tense << " " << c.count;
  }
}

TEST(UtlEng, NumberAndCount) {
  EXPECT_EQ(Take(UTL_ENG_NUMBER(1, "file", "", "s")), "file");
  EXPECT_EQ(Take(UTL_ENG_NUMBER(3, "file", "", "s")), "files");
  // The stem gets the first ending for a count of 1 and the second otherwise. A null part counts
  // as empty.
  EXPECT_EQ(Take(UTL_ENG_NUMBER(0, "entr", "y", "ies")), "entries");
  EXPECT_EQ(Take(UTL_ENG_NUMBER(1, "entr", "y", "ies")), "entry");
  EXPECT_EQ(Take(UTL_ENG_NUMBER(2, nullptr, "y", nullptr)), "");
  EXPECT_EQ(Take(UTL_ENG_NUMBER(1, nullptr, "one", "many")), "one");

  // Only 0 and 1 become words, and a nonzero second argument capitalises them.
  EXPECT_EQ(Take(UTL_ENG_COUNT(0, 1)), "No");
  EXPECT_EQ(Take(UTL_ENG_COUNT(0, 0)), "no");
  EXPECT_EQ(Take(UTL_ENG_COUNT(1, 0)), "one");
  EXPECT_EQ(Take(UTL_ENG_COUNT(1, 5)), "One");
  EXPECT_EQ(Take(UTL_ENG_COUNT(12, 1)), "12");
  // Written as a difference because 2147483648 does not fit an int.
  EXPECT_EQ(Take(UTL_ENG_COUNT(-2147483647 - 1, 0)), "-2147483648");
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(UtlEngAllocation, EachReportsItsName) {
  struct Case {
    const char* routine;
    std::function<char*()> call;
  };
  const Case cases[] = {
      {"UTL_ENG_BE", [] { return UTL_ENG_BE(2, 1); }},
      {"UTL_ENG_NUMBER", [] { return UTL_ENG_NUMBER(2, "file", "", "s"); }},
      {"UTL_ENG_COUNT", [] { return UTL_ENG_COUNT(12, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.routine);
    // Captured by reference, so the success callback frees the string from the call that worked.
    char* s = nullptr;
    vxtest::ExpectAllocationFailures([&] { return (s = c.call()) != nullptr; },
                                     {{c.routine}, nullptr, [&] { UTL_DMEM_FREE(s, "test", __LINE__); }});
  }
}
