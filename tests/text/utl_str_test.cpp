/*
 * Checks a C string library with GoogleTest: blanks, joining, case folding, comparison, searching,
 * number reading, substitution, path splitting and a growing text buffer. Most tests walk a table
 * of inputs and expected results, and strings handed out by the library pass through Take, which
 * copies and frees them. Errors are reported through a pending error state, which the StrTest
 * fixture clears after each test so that one test cannot disturb the next. The comparison tests
 * run again under StrCompareLevels, once per vector width, against a plain reference loop. The
 * later tests turn on a debug heap to see where blocks are charged and to make allocations fail,
 * expecting a clean result and the right trace entries.
 */
#include "utl_str.h"

#include <gtest/gtest.h>

#include <ctype.h>
#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>
#include <string.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "alloc_failure.hpp"
#include "internal/utl_str_internal.hpp"
#include "utl_error.h"
#include "utl_mem.h"

namespace {

using Text = std::optional<std::string>;

// Takes a new string from the library: its text (nullopt for null), freed.
Text Take(char *p) {
  // Null is kept apart from an empty string because callers rely on the difference: trimming ""
  // gives "", while trimming "   " gives null.
  if (!p) return std::nullopt;
  std::string s(p);
  UTL_DMEM_FREE(p, "utl_str_test", __LINE__);
  return s;
}

// Turns a null code into "", so a test can compare the result with a literal whether or not an
// error is pending.
std::string Code() {
  const char *code = UTL_ERROR_EXCEPTION_CODE();
  return code ? code : "";
}

// Tests that provoke an error on purpose leave it pending when they end. Without the clearing
// here, a later test that expects no error could fail for a reason outside itself.
class StrTest : public ::testing::Test {
 protected:
  void TearDown() override { UTL_ERROR_CLEAR(); }
};

// ---------------------------------------------------------------- blanks

TEST_F(StrTest, NonblankIndexes) {
  // Indexes count from zero, and -1 means that no nonblank character exists. Just the space counts
  // as blank: in "\tx\n" the tab at 0 and the newline at 2 are the first and last nonblanks.
  struct Case {
    const char *text;
    int first, last;
  } cases[] = {
      {"   x", 3, 3}, {"", -1, -1}, {"   ", -1, -1}, {"ab  ", 0, 1},
      {"x", 0, 0},    {"\tx\n", 0, 2}, {" a b ", 1, 3},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(UTL_STR_FIRST_NONBLANK(c.text), c.first) << '"' << c.text << '"';
    EXPECT_EQ(UTL_STR_LAST_NONBLANK(c.text), c.last) << '"' << c.text << '"';
  }
}

// The trim works in place and returns the index of the last character kept, or -1 when nothing is
// left. " a b " becomes " a b", whose last index is 3. A tab is kept, so "ab\t" returns 2.
TEST_F(StrTest, TrimTrailingBlanks) {
  struct Case {
    const char *text, *after;
    int result;
  } cases[] = {
      {"ab  ", "ab", 1}, {"ab\t", "ab\t", 2}, {"   ", "", -1}, {"", "", -1}, {" a b ", " a b", 3}, {"ab", "ab", 1},
  };
  for (const Case &c : cases) {
    // The trim writes into its argument, so each text is copied from its literal into a writable
    // array first.
    char buf[32];
    strcpy(buf, c.text);
    EXPECT_EQ(UTL_STR_TRIM_TRAILING_BLANKS(buf), c.result) << '"' << c.text << '"';
    EXPECT_STREQ(buf, c.after);
  }
}

// The first function drops all spaces, inner ones too, and the second just those at the ends: "a
// b" gives "ab" and "a  b". They also part on all-blank input, where the first returns an empty
// string and the second null, neither raising an error.
TEST_F(StrTest, NoSpaceAndTrimBothEnds) {
  struct Case {
    const char *text;
    Text nospace, trimmed;
  } cases[] = {
      {"  a b  ", "ab", "a b"}, {"ab", "ab", "ab"},       {"", "", ""},         {"   ", "", std::nullopt},
      {" a", "a", "a"},         {"a ", "a", "a"},         {"\ta\t", "\ta\t", "\ta\t"}, {"a  b", "ab", "a  b"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Take(UTL_STR_NOSPACE(c.text)), c.nospace) << '"' << c.text << '"';
    EXPECT_EQ(Take(UTL_STR_NO_LEAD_OR_TRAIL_SPACE(c.text)), c.trimmed) << '"' << c.text << '"';
    EXPECT_FALSE(UTL_ERROR_IS_SET());
  }
}

// Null from an all-blank text is an ordinary result and raises nothing. If an error was already
// pending, the function adds its own name to the traceback and leaves the earlier code in place,
// so a null alone does not tell a caller that something failed.
TEST_F(StrTest, AllBlankTrimTracesOnlyAPendingError) {
  EXPECT_EQ(UTL_STR_NO_LEAD_OR_TRAIL_SPACE("  "), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());

  UTL_ERROR_SET("UTL", "TEST", "WARNING", "EARLIER", "CALLER");
  EXPECT_EQ(UTL_STR_NO_LEAD_OR_TRAIL_SPACE("  "), nullptr);
  EXPECT_EQ(Code(), "EARLIER");
  EXPECT_EQ(vxtest::TakeTraceback(), (std::vector<std::string>{"CALLER", "UTL_STR_NO_LEAD_OR_TRAIL_SPACE"}));
}

// ---------------------------------------------------------------- joining

TEST_F(StrTest, DuplicateAndJoin) {
  EXPECT_EQ(Take(UTL_DSTR_SAVE("abc", "utl_str_test", __LINE__)), "abc");
  EXPECT_EQ(Take(UTL_DSTR_SAVE("", "utl_str_test", __LINE__)), "");
  // Duplicating null gives null without an error, unlike duplicating "", which gives a new empty
  // string that has to be freed.
  EXPECT_EQ(UTL_DSTR_SAVE(nullptr, "utl_str_test", __LINE__), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());

  EXPECT_EQ(Take(UTL_STR_CONCATENATE("ab", "cd")), "abcd");
  EXPECT_EQ(Take(UTL_STR_CONCATENATE("", "")), "");
  // The argument list ends at the null pointer, so an empty string in the middle adds nothing and
  // does not stop the joining. The cast gives the terminator the pointer type that a variadic
  // callee reads.
  EXPECT_EQ(Take(UTL_STR_NCONCATENATE("a", "", "bc", "d", (char *)nullptr)), "abcd");
  EXPECT_EQ(Take(UTL_STR_NCONCATENATE("only", (char *)nullptr)), "only");
  // A list holding nothing but the terminator still yields a new empty string, not null.
  EXPECT_EQ(Take(UTL_STR_NCONCATENATE((char *)nullptr)), "");
}

// ---------------------------------------------------------------- case

TEST_F(StrTest, CaseConversionTouchesOnlyLetters) {
  // The text holds the direct neighbours of the letter ranges: '@' and '[' around A-Z, '`' and '{'
  // around a-z. An off-by-one range test would change one of them. The two bytes above 0x7f must
  // also pass through unchanged in both directions.
  const char *text = "aZ09@[`{_\xe9\xc9 m";
  EXPECT_EQ(Take(UTL_STR_UPCASE(text)), "AZ09@[`{_\xe9\xc9 M");
  EXPECT_EQ(Take(UTL_STR_LOCASE(text)), "az09@[`{_\xe9\xc9 m");
  EXPECT_EQ(Take(UTL_STR_UPCASE("")), "");
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

// Both conversions share one contract for null: they return null, raise a warning and trace their
// own name. The table holds function pointers so that the same checks run on each.
TEST_F(StrTest, CaseConversionOfNullReportsNullString) {
  struct Case {
    char *(*fn)(const char *);
    const char *routine;
  } cases[] = {{UTL_STR_UPCASE, "UTL_STR_UPCASE"}, {UTL_STR_LOCASE, "UTL_STR_LOCASE"}};
  for (const Case &c : cases) {
    EXPECT_EQ(c.fn(nullptr), nullptr);
    EXPECT_EQ(Code(), "NULL_STRING");
    EXPECT_STREQ(UTL_ERROR_GET_SEVERITY(), "WARNING");
    EXPECT_EQ(vxtest::TakeTraceback(), std::vector<std::string>{c.routine});
  }
}

// The result is the difference of the first unequal characters, not just a sign. "abc" against
// "abd" gives 'C' - 'D', which is -1, and 0 once the count is 2, because the comparison stops
// before the third character. A text that ends first contributes its NUL as 0, so "abc" against
// "ab" gives 'C', which is 67.
TEST_F(StrTest, CompareIgnoringCase) {
  struct Case {
    const char *a, *b;
    int count, full, counted;
  } cases[] = {
      {"abc", "ABC", 0, 0, 0},
      {"abc", "abd", 2, 'C' - 'D', 0},
      {"abc", "ab", 2, 'C', 0},
      {"ab", "abc", 3, -'C', -'C'},
      // Both sides are taken in upper case: '[' lies above 'A' but below 'a'.
      {"[", "a", 1, '[' - 'A', '[' - 'A'},
      {"a_", "A[", 1, '_' - '[', 0},
      // Characters are compared as signed bytes.
      {"\xe9", "a", 1, -23 - 'A', -23 - 'A'},
      {"abcd", "ABCE", 3, 'D' - 'E', 0},
      {"abcd", "ABCE", 4, 'D' - 'E', 'D' - 'E'},
      {"ab", "AB", 10, 0, 0},
      {"", "", 5, 0, 0},
      {"", "x", 5, -'X', -'X'},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(UTL_STR_CMP_NOCASE(c.a, c.b), c.full);
    EXPECT_EQ(UTL_STR_NCMP_NOCASE(c.a, c.b, c.count), c.counted);
    EXPECT_EQ(UTL_STR_NCMP_NOCASE(c.a, c.b, 0), c.full);  // no limit
  }
  // A null on either side returns 1, and so do two nulls. The result therefore does not change
  // sign when the arguments are swapped, and two nulls do not count as equal.
  EXPECT_EQ(UTL_STR_CMP_NOCASE(nullptr, "a"), 1);
  EXPECT_EQ(UTL_STR_CMP_NOCASE("a", nullptr), 1);
  EXPECT_EQ(UTL_STR_CMP_NOCASE(nullptr, nullptr), 1);
  EXPECT_EQ(UTL_STR_NCMP_NOCASE(nullptr, "a", 3), 1);
  EXPECT_EQ(UTL_STR_NCMP_NOCASE("a", nullptr, 0), 1);
}

TEST_F(StrTest, CompareAgreesWithSignOfReferenceOnLetters) {
  // On letters and digits folding to upper or lower case orders alike, so the
  // sign must agree with the C library's comparison.
  std::mt19937 rng(7);
  // Eight characters precede the terminating NUL, matching the % 8 below, so the NUL is never
  // drawn. Punctuation between the letter ranges is left out because there the fold direction
  // changes the order.
  const char alphabet[] = "aAbBzZ09";
  for (int i = 0; i < 2000; ++i) {
    std::string a, b;
    // The length is drawn once, from 0 to 5, so empty texts, equal texts and prefixes of one
    // another turn up often.
    for (int n = rng() % 6; n > 0; --n) a += alphabet[rng() % 8];
    for (int n = rng() % 6; n > 0; --n) b += alphabet[rng() % 8];
    int ours = UTL_STR_CMP_NOCASE(a.c_str(), b.c_str());
    int ref = strcasecmp(a.c_str(), b.c_str());
    // Each result is reduced to -1, 0 or 1 first, because strcasecmp promises a sign and no
    // particular magnitude.
    EXPECT_EQ((ours > 0) - (ours < 0), (ref > 0) - (ref < 0)) << a << " / " << b;
  }
}

// Plain reference: both sides in upper case (a-z only), signed difference.
int ReferenceCompare(const char *a, const char *b, size_t limit) {
  // SIZE_MAX stands for no limit here, while a limit of 0 compares nothing and returns 0.
  // UTL_STR_NCMP_NOCASE takes a count of 0 as unlimited, so the two must not be compared with that
  // count.
  for (size_t i = 0; i < limit; ++i) {
    int ca = a[i] >= 'a' && a[i] <= 'z' ? a[i] - 32 : a[i];
    int cb = b[i] >= 'a' && b[i] <= 'z' ? b[i] - 32 : b[i];
    // The casts make bytes above 0x7f negative even where plain char is unsigned: 0xe9 counts as
    // -23, as the comparison tables expect.
    if (ca != cb) return static_cast<signed char>(ca) - static_cast<signed char>(cb);
    // Both characters are equal at this point, so a zero means both texts end here. Without the
    // break an unlimited comparison would run past the terminators.
    if (ca == 0) break;
  }
  return 0;
}

// Each vector width the machine offers: the same cases run through each.
class StrCompareLevels : public StrTest, public ::testing::WithParamInterface<int> {
 protected:
  // Selects the comparison width before the test body runs. Skipping in SetUp keeps the body from
  // running, so a machine lacking the instructions reports a skip and not a pass. Width 2 has a
  // processor check of its own, since a nonzero return from the setter is not taken as proof of
  // AVX2.
  void SetUp() override {
    if (vx::str::set_compare_level(GetParam()) == 0) GTEST_SKIP() << "no vector comparison on this processor";
    if (GetParam() == 2 && !__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
  }
};

// The generator replaces the numeric parameter by a readable suffix. GoogleTest requires such
// suffixes to be unique and to be valid as part of a test name.
INSTANTIATE_TEST_SUITE_P(Widths, StrCompareLevels, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int> &info) { return info.param == 1 ? "Sse2" : "Avx2"; });

TEST_P(StrCompareLevels, CompareMatchesReferenceAtEveryLengthAndPosition) {
  // Long texts with one difference (or a case change, or an early end) at
  // every position, with counts around it: the wide paths must stop exactly.
  std::mt19937 rng(3);
  // Most lengths come in threes, one below, at and one above a multiple of 16, 32 or 64, where a
  // vector loop hands over to its tail. The longer ones keep the wide loop going for many rounds.
  for (size_t n : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 95u, 96u, 97u, 127u, 128u, 129u, 200u, 300u, 1000u}) {
    std::string a;
    // 32 plus 0 to 94 gives 32 to 126, the printable ASCII range, so no NUL can shorten the text.
    for (size_t i = 0; i < n; ++i) a += static_cast<char>(32 + rng() % 95);
    std::string b = a;
    // Each letter gets a random case and other characters stay as they are, so b equals a when
    // case is ignored. The assertion after the loop confirms this before any difference is
    // planted.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(rng() % 2 ? toupper(a[i]) : tolower(a[i]));
    ASSERT_EQ(UTL_STR_CMP_NOCASE(a.c_str(), b.c_str()), 0);
    for (size_t pos = 0; pos < n; ++pos) {
      for (int kind = 0; kind < 3; ++kind) {
        std::string c = b;
        // Overwrites one character, with 'R' if it already was 'Q'. Where it was 'q' the change is
        // in case alone, and the reference then expects the comparison to carry on past it.
        if (kind == 0) c[pos] = static_cast<char>(c[pos] == 'Q' ? 'R' : 'Q');
        // A byte from 0x80 to 0xff, which must compare as negative although the vector code sees
        // the same bits as a large unsigned value.
        if (kind == 1) c[pos] = static_cast<char>(0x80 | (rng() % 128));
        // Cuts the text so that its NUL lies at pos; at pos 0 it becomes empty.
        if (kind == 2) c.resize(pos);
        SCOPED_TRACE("n " + std::to_string(n) + " pos " + std::to_string(pos) + " kind " + std::to_string(kind));
        ASSERT_EQ(UTL_STR_CMP_NOCASE(a.c_str(), c.c_str()), ReferenceCompare(a.c_str(), c.c_str(), SIZE_MAX));
        // Swapping the arguments puts the odd byte or the early end on the other side, so both
        // operands are checked for where they stop.
        ASSERT_EQ(UTL_STR_CMP_NOCASE(c.c_str(), a.c_str()), ReferenceCompare(c.c_str(), a.c_str(), SIZE_MAX));
        // The counts end just before the planted difference, just after it, and beyond the end of
        // the text. At pos 16, a count of 16 must not see the change and 17 must.
        for (int count : {static_cast<int>(pos), static_cast<int>(pos) + 1, static_cast<int>(n) + 5}) {
          // At pos 0 the first count is 0, which the library reads as no limit and the reference
          // as nothing to compare.
          if (count == 0) continue;
          ASSERT_EQ(UTL_STR_NCMP_NOCASE(a.c_str(), c.c_str(), count),
                    ReferenceCompare(a.c_str(), c.c_str(), static_cast<size_t>(count)))
              << "count " << count;
        }
      }
    }
  }
}

TEST_P(StrCompareLevels, CompareNeverReadsIntoTheNextPage) {
  // Texts that end on the last byte of a page followed by an inaccessible page,
  // at every length up to 100 and against partners at every alignment.
  long page = sysconf(_SC_PAGESIZE);
  // Four pages in a row: text, barrier, text, barrier. Each operand gets a barrier directly behind
  // it, so an overrun is caught whichever argument it happens on.
  char *area = static_cast<char *>(mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(area, MAP_FAILED);
  // Reading from a page without access raises a signal, so an overrun ends the test program
  // instead of showing up as a failed assertion.
  ASSERT_EQ(mprotect(area + page, page, PROT_NONE), 0);
  ASSERT_EQ(mprotect(area + 3 * page, page, PROT_NONE), 0);
  char *end1 = area + page, *end2 = area + 3 * page;
  for (size_t n = 0; n <= 100; ++n) {
    // Leaves room for n characters and the NUL, which lands on the last accessible byte. For n = 3
    // the text starts at end1 - 4 and its NUL is at end1 - 1.
    char *a = end1 - n - 1;
    for (size_t i = 0; i < n; ++i) a[i] = static_cast<char>('a' + i % 26);
    a[n] = '\0';
    // The partner is up to 40 characters shorter, which shifts the two start addresses against
    // each other by more than a 32-byte vector. The test on n keeps the unsigned subtraction from
    // wrapping below zero.
    for (size_t m = n > 40 ? n - 40 : 0; m <= n; ++m) {
      char *b = end2 - m - 1;
      // The same letters in the other case, so the texts stay equal until the shorter one ends and
      // the comparison has to read right up to its NUL.
      for (size_t i = 0; i < m; ++i) b[i] = static_cast<char>('A' + i % 26);
      b[m] = '\0';
      ASSERT_EQ(UTL_STR_CMP_NOCASE(a, b), ReferenceCompare(a, b, SIZE_MAX)) << n << " " << m;
      ASSERT_EQ(UTL_STR_CMP_NOCASE(b, a), ReferenceCompare(b, a, SIZE_MAX)) << n << " " << m;
      // The limit of m + 1 takes in the NUL of b and nothing behind it. It is at least 1, so it
      // never turns into the unlimited count of 0.
      ASSERT_EQ(UTL_STR_NCMP_NOCASE(b, a, static_cast<int>(m) + 1), ReferenceCompare(b, a, m + 1)) << n << " " << m;
    }
  }
  munmap(area, 4 * page);
}

// ---------------------------------------------------------------- searching

TEST_F(StrTest, FindInArray) {
  // The null entry must be stepped over, not followed and not taken as the end of the array: "B"
  // is still found at index 3 behind it. Of the two "b" entries the first is reported.
  const char *names[] = {"a", "b", nullptr, "B", "b"};
  EXPECT_EQ(UTL_STR_FIND_STR(5, names, "b"), 1);
  EXPECT_EQ(UTL_STR_FIND_STR(5, names, "B"), 3);  // exact comparison
  EXPECT_EQ(UTL_STR_FIND_STR(5, names, "c"), -1);
  // The count bounds the search, so with 1 the match at index 1 is out of reach. Zero and negative
  // counts look at nothing.
  EXPECT_EQ(UTL_STR_FIND_STR(1, names, "b"), -1);
  EXPECT_EQ(UTL_STR_FIND_STR(0, names, "a"), -1);
  EXPECT_EQ(UTL_STR_FIND_STR(-3, names, "a"), -1);
}

// The variants differ on an empty part: the exact search returns the length of the text, 5 for
// "hello", and the caseless one -1. "aab" in "aaaaab" is found at 3 only if the search restarts
// one character after a partial match began. '[' and '{' differ by the same bit as a letter's two
// cases, so folding without a letter check would wrongly match them.
TEST_F(StrTest, Substring) {
  struct Case {
    const char *text, *part;
    int exact, nocase;
  } cases[] = {
      {"hello", "ll", 2, 2},     {"hello", "", 5, -1},      {"", "", 0, -1},         {"", "a", -1, -1},
      {"hello", "lo", 3, 3},     {"hello", "hello!", -1, -1}, {"aab", "ab", 1, 1},     {"abcab", "ab", 0, 0},
      {"Hello", "LL", -1, 2},    {"xAaB", "ab", -1, 2},     {"abc", "C", -1, 2},     {"a[b", "A{", -1, -1},
      {"aaaaab", "aab", 3, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.part);
    EXPECT_EQ(UTL_STR_SUBSTRING(c.text, c.part), c.exact);
    EXPECT_EQ(UTL_STR_SUBSTRING_NOCASE(c.text, c.part), c.nocase);
  }
}

// Three answers: 0 without an asterisk, 1 when the text is exactly "*", and 2 for an asterisk in
// any longer text, "**" included.
TEST_F(StrTest, WildName) {
  struct Case {
    const char *text;
    int result;
  } cases[] = {{"*", 1}, {"a*b", 2}, {"**", 2}, {"*a", 2}, {"ab", 0}, {"", 0}};
  for (const Case &c : cases) EXPECT_EQ(UTL_STR_IS_WILD_NAME(c.text), c.result) << c.text;
}

// ---------------------------------------------------------------- numbers

TEST_F(StrTest, Atoi) {
  // Leading spaces and one minus are accepted, a plus or a trailing space is not. Blanks or a lone
  // minus still return 1 with the value 0, whereas an empty or null text returns 0. After a bad
  // character the value holds the digits read so far, so "12a3" gives 12. The last row is 2^32 +
  // 1, which wraps to 1.
  struct Case {
    const char *text;
    int result, value;
  } cases[] = {
      {" -42", 1, -42}, {"42 ", 0, 42}, {"+42", 0, 0},       {"   ", 1, 0},   {"-", 1, 0},
      {"  -", 1, 0},    {"", 0, 0},     {nullptr, 0, 0},      {"12a3", 0, 12}, {"- 4", 0, 0},
      {"007", 1, 7},    {"0", 1, 0},    {"2147483647", 1, 2147483647},        {"--1", 0, 0},
      {"4294967297", 1, 1},  // no overflow check: wraps
  };
  for (const Case &c : cases) {
    // No row expects 99, so this start value proves that the output is written in failing cases
    // too.
    int value = 99;
    EXPECT_EQ(UTL_STR_ATOI(c.text, &value), c.result) << (c.text ? c.text : "(null)");
    EXPECT_EQ(value, c.value) << (c.text ? c.text : "(null)");
  }
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

// Finds the first run of digits anywhere in the text. The minus counts when it stands directly
// before the digits: "a-b7" gives 7 and "--5" gives -5. Without digits the result is 0 and the
// output keeps its 99, unlike UTL_STR_ATOI, which writes it even then.
TEST_F(StrTest, ExtractInt) {
  struct Case {
    const char *text;
    char minus;
    int result, value;
  } cases[] = {
      {"abc-12def", '-', 1, -12}, {"x42", '-', 1, 42},  {"abc", '-', 0, 99}, {"", '-', 0, 99},
      {"a-b7", '-', 1, 7},        {"--5", '-', 1, -5},  {"-", '-', 0, 99},   {"12 34", '-', 1, 12},
      {"x~7", '~', 1, -7},        {"x-7", '~', 1, 7},   {"x~y", '~', 0, 99}, {"~~3z", '~', 1, -3},
      {"n=~15;", '~', 1, -15},
  };
  for (const Case &c : cases) {
    int value = 99;
    // The plain function takes no sign character, so it runs on just the '-' rows, whose results
    // must match those of the general one.
    if (c.minus == '-') {
      EXPECT_EQ(UTL_STR_EXTRACT_INT(c.text, &value), c.result) << c.text;
      EXPECT_EQ(value, c.value) << c.text;
      // Reset so that the second call is judged by what it writes itself, not by what the first
      // one left behind.
      value = 99;
    }
    EXPECT_EQ(UTL_STR_EXTRACT_INT_M(c.text, c.minus, &value), c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

// Spaces are dropped before the text is read, even between digits, so "1 000.5" is 1000.5. The
// error check matters because 0.0 is a proper result for "0" and also what a failure returns.
TEST_F(StrTest, AtofReadsNumbers) {
  struct Case {
    const char *text;
    double value;
  } cases[] = {
      {"1.5e3", 1500.0}, {"1.5E3", 1500.0}, {".5", 0.5},    {"1 000.5", 1000.5}, {"-2", -2.0},
      {"+2.", 2.0},      {"-.25", -0.25},   {" 7 ", 7.0},   {"1e-2", 0.01},      {"3E+2", 300.0},
      {"0", 0.0},
  };
  for (const Case &c : cases) {
    EXPECT_DOUBLE_EQ(UTL_STR_ATOF(c.text), c.value) << c.text;
    EXPECT_FALSE(UTL_ERROR_IS_SET()) << c.text;
  }
}

// The syntax is narrower than that of the C library, which would accept "0x10", "inf" and "nan"
// and would read "1e5x" up to the x. Here the whole text has to be a decimal number, with digits
// after any exponent mark.
TEST_F(StrTest, AtofRejectsMalformedText) {
  const char *bad[] = {"1.5E", "abc", "", "   ", "1e", "1.2.3", "..5", ".", "e5", "1e5x",
                       "0x10", "inf", "nan", "1e+", "--1", "+-1", "1-"};
  for (const char *text : bad) {
    EXPECT_EQ(UTL_STR_ATOF(text), 0.0) << text;
    EXPECT_EQ(Code(), "ILLEGAL_VALUE") << text;
    EXPECT_STREQ(UTL_ERROR_GET_SEVERITY(), "WARNING");
    EXPECT_EQ(vxtest::TakeTraceback(), (std::vector<std::string>{"", "UTL_STR_ATOF"})) << text;
  }
}

// These texts are well formed but too large for a double, so they get a different code from
// malformed ones. errno has to be 0 again afterwards: the range error inside must not leak to the
// caller.
TEST_F(StrTest, AtofOutOfRangeReportsMathError) {
  for (const char *text : {"1e999", "-1E999"}) {
    errno = 0;
    EXPECT_EQ(UTL_STR_ATOF(text), 0.0);
    EXPECT_EQ(Code(), "MATH_ERROR");
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(vxtest::TakeTraceback(), (std::vector<std::string>{"atof()", "UTL_STR_ATOF"}));
  }
}

// ---------------------------------------------------------------- changing texts

TEST_F(StrTest, Substitute) {
  // Matches are taken from left to right without overlap, so "aa" in "aaa" is replaced once and
  // leaves "ba". Inserted text is not searched again: replacing "x" by "xx" in "xyx" stops at 2.
  // An empty old part matches nothing.
  struct Case {
    const char *old_part, *new_part, *text, *after;
    int count;
  } cases[] = {
      {"ab", "x", "abcab", "xcx", 2},   {"ab", "x", "cd", "cd", 0},        {"", "x", "abc", "abc", 0},
      {"a", "bb", "aaa", "bbbbbb", 3},  {"aa", "b", "aaa", "ba", 1},       {"a", "", "banana", "bnn", 3},
      {"x", "xx", "xyx", "xxyxx", 2},   {"abc", "z", "ab", "ab", 0},        {"ab", "ab", "abab", "abab", 2},
      {"b", "xyz", "b", "xyz", 1},      {"a", "b", "", "", 0},
  };
  for (const Case &c : cases) {
    // The result is written back over the text and may be longer, as when "aaa" becomes "bbbbbb",
    // so the caller's array must have room for it.
    char buf[64];
    strcpy(buf, c.text);
    EXPECT_EQ(UTL_STR_SUBSTITUTE(c.old_part, c.new_part, buf), c.count) << c.text;
    EXPECT_STREQ(buf, c.after);
  }
}

// Quotes go when the first and last characters are the same kind of quote, and one layer at a
// time: "''x''" becomes "'x'". A single quote character is not a pair and stays. Null gives null
// without an error here, unlike in the case conversions.
TEST_F(StrTest, StripQuotesAndSkrunch) {
  struct Case {
    const char *text;
    const char *stripped;
  } cases[] = {
      {"\"\"", ""}, {"\"abc\"", "abc"}, {"'a'", "a"}, {"\"a'", "\"a'"}, {"'a\"", "'a\""},
      {"\"", "\""}, {"", ""},           {"''x''", "'x'"}, {"abc", "abc"}, {" \"a\"", " \"a\""},
  };
  for (const Case &c : cases) EXPECT_EQ(Take(UTL_STR_STRIP_SURR_QUOTES(c.text)), c.stripped) << c.text;
  EXPECT_EQ(UTL_STR_STRIP_SURR_QUOTES(nullptr), nullptr);

  // Runs of the given character shrink to one and do not vanish, even at the ends: ",,a,," becomes
  // ",a,".
  struct Squeeze {
    const char *text;
    char c;
    const char *after;
  } squeezes[] = {
      {"a,,,b,,c", ',', "a,b,c"}, {",,a,,", ',', ",a,"}, {"aaa", 'a', "a"}, {"", ',', ""}, {"a b", ',', "a b"},
  };
  for (const Squeeze &s : squeezes) EXPECT_EQ(Take(UTL_STR_SKRUNCH_CHAR(s.text, s.c)), s.after) << s.text;
  EXPECT_EQ(UTL_STR_SKRUNCH_CHAR(nullptr, ','), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

// ---------------------------------------------------------------- path parts

TEST_F(StrTest, BaseAndDirName) {
  // Both slash and backslash separate, and the split is at the last one. A separator in first
  // place does not split, so "/abc" is all base name and has no directory, which is returned as
  // null. The suffix is matched without regard to case, and one as long as the component leaves an
  // empty base name.
  struct Case {
    const char *path, *suffix;
    Text base, dir;
  } cases[] = {
      {"dir/file.txt", ".TXT", "file", "dir"},
      {"dir/", nullptr, "", "dir"},
      {"/abc", nullptr, "/abc", std::nullopt},
      {"a/b/c", nullptr, "c", "a/b"},
      {"abc", nullptr, "abc", std::nullopt},
      {"a\\b\\c.x", ".x", "c", "a\\b"},
      {"/a/b", nullptr, "b", "/a"},
      {"x.tar.gz", ".gz", "x.tar", std::nullopt},
      {"file.txt", ".doc", "file.txt", std::nullopt},
      {"a/b.txt", "b.txt", "", "a"},
      {"a/b.txt", "/b.txt", "b.txt", "a"},  // the suffix reaches outside the component
      {"//", nullptr, "", "/"},
      {"", nullptr, "", std::nullopt},
      {"dir/file", "", "file", "dir"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Take(UTL_BASENAME(c.path, c.suffix)), c.base);
    EXPECT_EQ(Take(UTL_DIRNAME(c.path)), c.dir);
  }
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

// ---------------------------------------------------------------- string buffer

TEST_F(StrTest, BufferSizesFirstBlockAndGrowth) {
  // Sizes below 1 become 128. A first text shorter than the initial size gets a block of that
  // size; a longer or equal one gets its length plus the increment, so 200 characters give 328. In
  // the fourth row, 9 characters fit in 10, "xy" needs 12 and grows by 5 to 15, and twenty more
  // need 11 + 20 + 1 = 32, which exceeds another step of 5.
  struct Case {
    int initial, increment;
    std::vector<std::string> adds;
    std::vector<int> capacities;
  } cases[] = {
      {0, 0, {"a"}, {128}},
      {0, 0, {std::string(200, 'x')}, {328}},
      {-5, -1, {std::string(127, 'x'), "y"}, {128, 256}},
      {10, 5, {"123456789", "xy", std::string(20, 'z'), ""}, {10, 15, 32, 32}},
      {4, 100, {"abcd"}, {104}},  // a text as long as the first block
  };
  for (const Case &c : cases) {
    UtlStrBuff *b = UTL_STR_BUFF_CREATE(c.initial, c.increment);
    ASSERT_NE(b, nullptr);
    // Creation makes no text block; the first add does, which is why its size can depend on the
    // text.
    EXPECT_EQ(b->text, nullptr);
    EXPECT_EQ(b->initial_size, c.initial < 1 ? 128 : c.initial);
    EXPECT_EQ(b->increment, c.increment > 0 ? c.increment : 128);
    std::string expect;
    for (size_t i = 0; i < c.adds.size(); ++i) {
      char *block = UTL_STR_BUFF_ADD(b, c.adds[i].c_str());
      expect += c.adds[i];
      // An add may move the block, so its return value and b->text are the pointers to use
      // afterwards.
      ASSERT_EQ(block, b->text);
      EXPECT_EQ(b->capacity, c.capacities[i]) << "add " << i;
      EXPECT_EQ(std::string(UTL_STR_BUFF_GET(b)), expect);
      EXPECT_EQ(b->end, b->text + expect.size());
      EXPECT_EQ(*b->end, '\0');
    }
    EXPECT_EQ(UTL_STR_BUFF_DESTROY(b), 1);
  }
}

TEST_F(StrTest, BufferGrowsByTheIncrementOrWhatTheTextNeeds) {
  for (int increment : {1, 50}) {
    UtlStrBuff *b = UTL_STR_BUFF_CREATE(16, increment);
    UTL_STR_BUFF_ADD(b, "0123456789");
    for (const char *text : {"xyz", "xyz", "xyz", "a much longer text than the increment of fifty bytes, by far"}) {
      int before = b->capacity;
      // Bytes lacking for the old text, the new one and the NUL, or zero or less if all fits. It
      // has to be worked out before the add changes end and capacity. After ten characters and two
      // "xyz" the need is 17 against 16, so the capacity becomes 17 with increment 1 and 66 with
      // increment 50.
      int need = static_cast<int>(b->end - b->text + strlen(text) + 1) - before;
      UTL_STR_BUFF_ADD(b, text);
      int expected = need > 0 ? before + (need > increment ? need : increment) : before;
      EXPECT_EQ(b->capacity, expected) << "increment " << increment << ", adding " << text;
    }
    UTL_STR_BUFF_DESTROY(b);
  }
}

// Adding null appends one NUL, which lets a buffer hold several strings in a row. The length then
// has to come from end - text, since strlen would stop at the first separator.
TEST_F(StrTest, BufferNullAddsSeparatorNul) {
  UtlStrBuff *b = UTL_STR_BUFF_CREATE(0, 0);
  UTL_STR_BUFF_ADD(b, "a");
  UTL_STR_BUFF_ADD(b, nullptr);
  UTL_STR_BUFF_ADD(b, "b");
  ASSERT_EQ(b->end - b->text, 3);
  EXPECT_EQ(std::string(b->text, 4), std::string("a\0b\0", 4));

  // A null text as the very first add, into a one-byte first block.
  UtlStrBuff *tiny = UTL_STR_BUFF_CREATE(1, 1);
  ASSERT_NE(UTL_STR_BUFF_ADD(tiny, nullptr), nullptr);
  // The separator and the terminator take a byte each. The null add counts as length 1, which is
  // not below the initial size of 1, so the block gets 1 + 1 bytes.
  EXPECT_EQ(tiny->capacity, 2);
  EXPECT_EQ(tiny->end - tiny->text, 1);
  EXPECT_EQ(std::string(tiny->text, 2), std::string("\0\0", 2));
  UTL_STR_BUFF_DESTROY(tiny);
  UTL_STR_BUFF_DESTROY(b);
}

TEST_F(StrTest, BufferGetClearSteal) {
  UtlStrBuff *b = UTL_STR_BUFF_CREATE(8, 8);
  // An untouched buffer reads as an empty string, while stealing from it gives null because there
  // is no block to hand over.
  EXPECT_STREQ(UTL_STR_BUFF_GET(b), "");
  EXPECT_EQ(UTL_STR_BUFF_STEAL(b), nullptr);
  EXPECT_EQ(UTL_STR_BUFF_CLEAR(b), b);

  UTL_STR_BUFF_ADD(b, "hello world");
  char *block = b->text;
  int capacity = b->capacity;
  EXPECT_EQ(UTL_STR_BUFF_CLEAR(b), b);
  // Clearing keeps the block and its grown capacity for reuse and just moves the end back to the
  // start.
  EXPECT_EQ(b->text, block);
  EXPECT_EQ(b->end, block);
  EXPECT_EQ(b->capacity, capacity);
  EXPECT_STREQ(UTL_STR_BUFF_GET(b), "");

  UTL_STR_BUFF_ADD(b, "abc");
  UTL_STR_BUFF_ADD(b, "def");
  // Stealing passes the block to the caller, who must free it. The buffer forgets it but stays
  // usable.
  char *stolen = UTL_STR_BUFF_STEAL(b);
  EXPECT_EQ(b->text, nullptr);
  EXPECT_EQ(b->end, nullptr);
  EXPECT_STREQ(UTL_STR_BUFF_GET(b), "");
  EXPECT_EQ(Take(stolen), "abcdef");

  // The next add starts a fresh first block.
  UTL_STR_BUFF_ADD(b, "x");
  // The capacity comes from the initial size of 8 again, not from the larger block that was given
  // away.
  EXPECT_EQ(b->capacity, 8);
  EXPECT_STREQ(UTL_STR_BUFF_GET(b), "x");
  EXPECT_EQ(UTL_STR_BUFF_DESTROY(b), 1);
  EXPECT_EQ(UTL_STR_BUFF_DESTROY(nullptr), 1);
}

TEST_F(StrTest, BufferMatchesReferenceOverManyAdds) {
  std::mt19937 rng(11);
  // Increment 1 makes almost each nonempty add move the block, while 128 lets many adds land in
  // the same one.
  for (int increment : {1, 3, 128}) {
    UtlStrBuff *b = UTL_STR_BUFF_CREATE(5, increment);
    std::string expect;
    for (int i = 0; i < 500; ++i) {
      std::string piece(rng() % 40, static_cast<char>('a' + rng() % 26));
      if (rng() % 7 == 0) {
        UTL_STR_BUFF_ADD(b, nullptr);
        expect += '\0';
      } else {
        UTL_STR_BUFF_ADD(b, piece.c_str());
        expect += piece;
      }
      ASSERT_EQ(static_cast<size_t>(b->end - b->text), expect.size());
      // Strictly less, because one byte of the capacity must remain for the terminating NUL.
      ASSERT_LT(expect.size(), static_cast<size_t>(b->capacity));
    }
    // Compared by length and not as C strings, since the content holds NULs from the null adds;
    // the extra byte checks the final terminator.
    EXPECT_EQ(std::string(b->text, expect.size() + 1), expect + '\0');
    UTL_STR_BUFF_DESTROY(b);
  }
}

// ---------------------------------------------------------------- allocation places

TEST(StrHeapTest, NewStringsAreChargedToTheirSourcePlaces) {
  vxtest::EnableDebugHeap();
  // The charged size is the length plus the NUL, taken to the next multiple of 4 strictly above: 3
  // bytes give 4, 4 give 8, and 8 or 9 give 12.
  struct Case {
    const char *text;
    unsigned size;
  } cases[] = {{"", 4}, {"ab", 4}, {"abc", 8}, {"abcdefg", 12}, {"abcdefgh", 12}};
  for (const Case &c : cases) {
    // Read before the call, so the listing below covers just the blocks made by it, and the new
    // block must carry this number.
    unsigned first = UTL_DMEM_NEXT_NUM();
    char *copy = UTL_DSTR_SAVE(c.text, "caller_place", 4242);
    std::vector<std::string> live = vxtest::LiveBlocksSince(first);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0], "Filename caller_place line 4242 size " + std::to_string(c.size) + " sequence number " +
                           std::to_string(first));
    UTL_DMEM_FREE(copy, "utl_str_test", __LINE__);
  }

  // Every other new string comes from one allocation under the family's name.
  struct Made {
    std::function<char *()> make;
    const char *source;
  } made[] = {
      {[] { return UTL_STR_CONCATENATE("a", "b"); }, "utl_str"},
      {[] { return UTL_STR_NCONCATENATE("a", "b", (char *)nullptr); }, "utl_str"},
      {[] { return UTL_STR_NOSPACE(" a "); }, "utl_str"},
      {[] { return UTL_STR_NO_LEAD_OR_TRAIL_SPACE(" a "); }, "utl_str"},
      {[] { return UTL_STR_NO_LEAD_OR_TRAIL_SPACE("a"); }, "utl_str"},
      {[] { return UTL_STR_UPCASE("a"); }, "utl_str"},
      {[] { return UTL_STR_LOCASE("a"); }, "utl_str"},
      {[] { return UTL_STR_STRIP_SURR_QUOTES("'a'"); }, "utl_str"},
      {[] { return UTL_STR_STRIP_SURR_QUOTES("a"); }, "utl_str"},
      {[] { return UTL_STR_SKRUNCH_CHAR("a,,b", ','); }, "utl_str"},
      {[] { return UTL_BASENAME("a/b", nullptr); }, "utl_basename"},
      {[] { return UTL_DIRNAME("a/b"); }, "utl_basename"},
  };
  for (const Made &m : made) {
    unsigned first = UTL_DMEM_NEXT_NUM();
    char *p = m.make();
    std::vector<std::string> live = vxtest::LiveBlocksSince(first);
    ASSERT_EQ(live.size(), 1u);
    // Searching backwards from position 0 can match only there, which makes this a prefix test.
    // The line number after the prefix is left open, so the library source may shift without
    // breaking the test.
    EXPECT_EQ(live[0].rfind(std::string("Filename ") + m.source + " line ", 0), 0u) << live[0];
    // The live list cannot show a temporary block that was already freed. The counter can: it has
    // to move by exactly one.
    EXPECT_EQ(UTL_DMEM_NEXT_NUM(), first + 1) << live[0];
    UTL_DMEM_FREE(p, "utl_str_test", __LINE__);
  }
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

// ---------------------------------------------------------------- allocation failures

// A new-string operation under failure injection: null with the traces, the
// expected text otherwise.
void ExpectNewStringFailures(const std::function<char *()> &make, const char *expect,
                             std::vector<std::string> traces) {
  // Shared by the lambdas: each attempt stores its pointer here, and the success check reads and
  // frees it.
  char *result = nullptr;
  int failures = vxtest::ExpectAllocationFailures(
      [&] {
        result = make();
        return result != nullptr;
      },
      {std::move(traces), nullptr, [&] {
         EXPECT_STREQ(result, expect);
         UTL_DMEM_FREE(result, "utl_str_test", __LINE__);
       }});
  // Without at least one failed attempt the operation never hit the injection, and the trace
  // checks would have passed without testing anything.
  EXPECT_GE(failures, 1);
}

// One operation with its expected text and the trace entries it must leave when its allocation
// fails. An empty list stands for functions that add no trace of their own.
struct FailureCase {
  const char *name;
  std::function<char *()> make;
  const char *expect;
  std::vector<std::string> traces;
};

// GoogleTest finds this through the argument's namespace and prints the name, where it would
// otherwise dump the raw bytes of the struct.
void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class StrAllocFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StrAllocFailure, FailsCleanlyWithTraces) {
  vxtest::EnableDebugHeap();
  const FailureCase &c = GetParam();
  ExpectNewStringFailures(c.make, c.expect, c.traces);
}

// The traces show which way each function took. Trimming with nothing to trim goes through
// UTL_DSTR_SAVE, so that name appears alone. Stripping without quotes also delegates but adds its
// own entry, and the (10) or (20) in it tells the two branches apart. The lambda at the end turns
// the case name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    NewStrings, StrAllocFailure,
    ::testing::Values(
        FailureCase{"DstrSave", [] { return UTL_DSTR_SAVE("abc", "utl_str_test", __LINE__); }, "abc", {"UTL_DSTR_SAVE"}},
        FailureCase{"Concatenate", [] { return UTL_STR_CONCATENATE("ab", "cd"); }, "abcd", {"UTL_STR_CONCATENATE"}},
        FailureCase{"NConcatenate", [] { return UTL_STR_NCONCATENATE("ab", "cd", (char *)nullptr); }, "abcd", {}},
        FailureCase{"NoSpace", [] { return UTL_STR_NOSPACE(" a b "); }, "ab", {"UTL_STR_NOSPACE"}},
        FailureCase{"TrimNothingToTrim", [] { return UTL_STR_NO_LEAD_OR_TRAIL_SPACE("a b"); }, "a b",
                    {"UTL_DSTR_SAVE"}},
        FailureCase{"Trim", [] { return UTL_STR_NO_LEAD_OR_TRAIL_SPACE(" a b "); }, "a b",
                    {"UTL_STR_NO_LEAD_OR_TRAIL_SPACE"}},
        FailureCase{"Upcase", [] { return UTL_STR_UPCASE("ab"); }, "AB", {"UTL_STR_UPCASE"}},
        FailureCase{"Locase", [] { return UTL_STR_LOCASE("AB"); }, "ab", {"UTL_STR_LOCASE"}},
        FailureCase{"StripQuotes", [] { return UTL_STR_STRIP_SURR_QUOTES("\"ab\""); }, "ab",
                    {"UTL_STR_STRIP_SURR_QUOTES (10)"}},
        FailureCase{"StripNoQuotes", [] { return UTL_STR_STRIP_SURR_QUOTES("ab"); }, "ab",
                    {"UTL_DSTR_SAVE", "UTL_STR_STRIP_SURR_QUOTES (20)"}},
        FailureCase{"Skrunch", [] { return UTL_STR_SKRUNCH_CHAR("a,,b", ','); }, "a,b",
                    {"UTL_STR_SKRUNCH_CHAR (10)"}},
        FailureCase{"Basename", [] { return UTL_BASENAME("d/f.c", ".c"); }, "f", {}},
        FailureCase{"Dirname", [] { return UTL_DIRNAME("d/f.c"); }, "d", {}}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

// The number is nonzero, so a result of 0.0 can only mean that the work copy failed. The copy
// comes from UTL_STR_NOSPACE, whose trace entry precedes that of the caller.
TEST(StrHeapTest, AtofWorkCopyFailure) {
  vxtest::EnableDebugHeap();
  double value = -1.0;
  int failures = vxtest::ExpectAllocationFailures(
      [&] {
        value = UTL_STR_ATOF("1 .5");
        return value != 0.0;
      },
      {{"UTL_STR_NOSPACE", "UTL_STR_ATOF"}, [&] { EXPECT_EQ(value, 0.0); }, [&] { EXPECT_EQ(value, 1.5); }});
  EXPECT_GE(failures, 1);
}

// A count of 0 normally means that nothing matched. Here the text holds "ab" twice, so 0 must stem
// from the failed work area. All attempts share the one array, and the final success reaches "xcx"
// from the unchanged text.
TEST(StrHeapTest, SubstituteWorkAreaFailureLeavesTextAlone) {
  vxtest::EnableDebugHeap();
  char text[32] = "abcab";
  int count = -1;
  int failures = vxtest::ExpectAllocationFailures(
      [&] {
        count = UTL_STR_SUBSTITUTE("ab", "x", text);
        return count != 0;
      },
      {{}, [&] {
         EXPECT_EQ(count, 0);
         EXPECT_STREQ(text, "abcab");
       },
       [&] { EXPECT_STREQ(text, "xcx"); }});
  EXPECT_GE(failures, 1);
}

TEST(StrHeapTest, BufferCreateFailure) {
  vxtest::EnableDebugHeap();
  UtlStrBuff *b = nullptr;
  int failures = vxtest::ExpectAllocationFailures([&] { return (b = UTL_STR_BUFF_CREATE(0, 0)) != nullptr; },
                                                  {{"UTL_STR_BUFF_CREATE"}, nullptr, [&] { UTL_STR_BUFF_DESTROY(b); }});
  EXPECT_GE(failures, 1);
}

// The same buffer goes through both stages, so the successful first add provides the "ab" that the
// failing second add has to preserve.
TEST(StrHeapTest, BufferAddFailuresLeaveTheBufferAsItWas) {
  vxtest::EnableDebugHeap();
  UtlStrBuff *b = UTL_STR_BUFF_CREATE(4, 4);
  ASSERT_NE(b, nullptr);
  // First add: no block yet.
  int failures = vxtest::ExpectAllocationFailures([&] { return UTL_STR_BUFF_ADD(b, "ab") != nullptr; },
                                                  {{"UTL_STR_BUFF_ADD"}, [&] {
                                                     EXPECT_EQ(b->text, nullptr);
                                                     EXPECT_STREQ(UTL_STR_BUFF_GET(b), "");
                                                   },
                                                   nullptr});
  EXPECT_GE(failures, 1);
  // Growing add: the old block and its text survive.
  failures = vxtest::ExpectAllocationFailures([&] { return UTL_STR_BUFF_ADD(b, "cdefgh") != nullptr; },
                                              {{"UTL_STR_BUFF_ADD"}, [&] {
                                                 EXPECT_STREQ(UTL_STR_BUFF_GET(b), "ab");
                                                 EXPECT_EQ(b->end, b->text + 2);
                                                 EXPECT_EQ(b->capacity, 4);
                                               },
                                               nullptr});
  EXPECT_GE(failures, 1);
  EXPECT_STREQ(UTL_STR_BUFF_GET(b), "abcdefgh");
  // Two old characters, six new ones and the NUL need 9 bytes. That is 5 more than the block has
  // and more than the increment of 4, so it grows by 5.
  EXPECT_EQ(b->capacity, 4 + 5);
  UTL_STR_BUFF_DESTROY(b);
}

TEST(StrHeapTest, BufferAddsATextFromItsOwnBlock) {
  vxtest::EnableDebugHeap();
  // Earlier entries added again: with a block that moves on every add (8 bytes,
  // freed blocks poisoned) and one that never moves (64), where the last entry
  // added again overlaps its own copy.
  for (int initial : {8, 64}) {
    SCOPED_TRACE(initial);
    UtlStrBuff *b = UTL_STR_BUFF_CREATE(initial, 4);
    UTL_STR_BUFF_ADD(b, "abcdef");
    UTL_STR_BUFF_ADD(b, nullptr);
    // The source points into the block that this add may replace, so its text has to be copied
    // before the old block is released. Starting from 8 bytes, the three self-adds grow the block
    // to 12, 16 and 22.
    ASSERT_NE(UTL_STR_BUFF_ADD(b, b->text + 2), nullptr);
    ASSERT_NE(UTL_STR_BUFF_ADD(b, b->text + 7), nullptr);
    ASSERT_NE(UTL_STR_BUFF_ADD(b, b->text), nullptr);
    // Six letters and a separator make 7, then "cdef" twice and "abcdef" bring it to 7 + 4 + 4 + 6
    // = 21.
    ASSERT_EQ(b->end - b->text, 21);
    EXPECT_EQ(std::string(b->text, 22), std::string("abcdef\0cdefcdefabcdef\0", 22));
    UTL_STR_BUFF_DESTROY(b);
  }
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}

// Stealing tries to cut the block down to the text. If that fails, the larger block is handed over
// as it is and no error results, so the operation must never count as failed.
TEST(StrHeapTest, BufferStealSucceedsWhenShrinkingFails) {
  vxtest::EnableDebugHeap();
  UtlStrBuff *b = UTL_STR_BUFF_CREATE(64, 8);
  UTL_STR_BUFF_ADD(b, "abc");
  char *stolen = nullptr;
  // Noted beforehand to prove that a failure was really injected; zero failed operations would
  // also result if stealing never tried to shrink.
  unsigned injected = vxtest::InjectedFailures();
  int failures = vxtest::ExpectAllocationFailures([&] { return (stolen = UTL_STR_BUFF_STEAL(b)) != nullptr; },
                                                  {{}, nullptr, [&] {
                                                     EXPECT_STREQ(stolen, "abc");
                                                     UTL_DMEM_FREE(stolen, "utl_str_test", __LINE__);
                                                   }});
  EXPECT_GT(vxtest::InjectedFailures(), injected);  // the shrink did fail
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(b->text, nullptr);
  UTL_STR_BUFF_DESTROY(b);
}

}  // namespace
