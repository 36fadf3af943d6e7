/*
 * Checks a parser that cuts a printf format into items, each holding the literal text before one
 * directive plus the directive itself, and a tail of the text behind the last one. Items can thus
 * be formatted one value at a time. The items and the tail are separate allocations, freed by
 * separate calls, also after a failed parse.
 */
#include "utl_parsefmt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_failure.hpp"
#include "utl_error.h"
#include "utl_mem.h"

namespace {

// An owning, comparable copy of a parsed item, so results stay usable after the parser's memory is
// freed.
struct Item {
  std::string text;
  // The prefix is the length of the literal text before the directive: 4 for ", n=%d".
  int prefix, width, precision;
  char conversion;
  bool operator==(const Item& o) const {
    return text == o.text && prefix == o.prefix && width == o.width && precision == o.precision &&
           conversion == o.conversion;
  }
};
// Lets the test framework print an item readably when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Item& i) {
  return os << "{\"" << i.text << "\"," << i.prefix << "," << i.width << "," << i.precision << ",'"
            << i.conversion << "'}";
}

struct Parsed {
  int ok;
  std::vector<Item> items;
  bool has_tail;
  std::string tail;
};

Parsed Parse(const char* format) {
  // The parser takes a writable string, so it gets a copy, which is compared with the original
  // afterwards.
  std::vector<char> writable(format, format + strlen(format) + 1);
  // The outputs start with values no correct parse leaves, so an output that was not set is
  // noticed.
  UtlParseFmtItem* items = reinterpret_cast<UtlParseFmtItem*>(1);
  int count = -1;
  char* tail = reinterpret_cast<char*>(1);
  Parsed r;
  r.ok = UTL_PARSEFMT(writable.data(), &items, &count, &tail);
  EXPECT_STREQ(writable.data(), format) << "the format must come back unchanged";
  for (int k = 0; k < count; ++k)
    r.items.push_back({items[k].text ? items[k].text : "(null)", items[k].prefix_length, items[k].width,
                       items[k].precision, items[k].conversion});
  if (count == 0) {
    EXPECT_EQ(items, nullptr);
  }
  r.has_tail = tail != nullptr;
  if (tail) r.tail = tail;
  // Runs for valid and invalid formats alike, because a failed parse may still hand out items.
  UTL_PARSEFMT_FREE(items, count);
  UTL_DMEM_FREE(tail, "test", __LINE__);
  return r;
}

TEST(ParseFmt, CutsAFormatIntoItemsAndTail) {
  Parsed r = Parse("x=%8.3f, n=%d units");
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.items, (std::vector<Item>{{"x=%8.3f", 2, 8, 3, 'f'}, {", n=%d", 4, 0, 0, 'd'}}));
  EXPECT_TRUE(r.has_tail);
  EXPECT_EQ(r.tail, " units");
}

TEST(ParseFmt, DirectiveForms) {
  // "%%" is literal text and stays doubled, so "100%% sure " counts 11 characters. A missing width
  // or precision reads as 0, just as a lone dot does. Size letters such as l stay in the text but
  // not in the conversion, and an oversized width stops at 2147483647.
  struct Case {
    const char* format;
    int ok;
    std::vector<Item> items;
    const char* tail;  // null: none
  } cases[] = {
      {"", 1, {}, nullptr},
      {"plain text", 1, {}, "plain text"},
      {"100%% sure %d%%", 1, {{"100%% sure %d", 11, 0, 0, 'd'}}, "%%"},
      {"%%%s", 1, {{"%%%s", 2, 0, 0, 's'}}, nullptr},
      {"%ld", 1, {{"%ld", 0, 0, 0, 'd'}}, nullptr},
      {"%-+ #012.5Lg|", 1, {{"%-+ #012.5Lg", 0, 12, 5, 'g'}}, "|"},
      {"%.f%5.x", 1, {{"%.f", 0, 0, 0, 'f'}, {"%5.x", 0, 5, 0, 'x'}}, nullptr},
      {"%c%i%o%u%X%e%E%G%n%p", 1,
       {{"%c", 0, 0, 0, 'c'}, {"%i", 0, 0, 0, 'i'}, {"%o", 0, 0, 0, 'o'}, {"%u", 0, 0, 0, 'u'},
        {"%X", 0, 0, 0, 'X'}, {"%e", 0, 0, 0, 'e'}, {"%E", 0, 0, 0, 'E'}, {"%G", 0, 0, 0, 'G'},
        {"%n", 0, 0, 0, 'n'}, {"%p", 0, 0, 0, 'p'}},
       nullptr},
      {"%99999999999d", 1, {{"%99999999999d", 0, 2147483647, 0, 'd'}}, nullptr},
      // Invalid: the items up to the bad one are handed out, the bad one with its
      // prefix length and what was read of its directive; the rest are blank.
      {"%*d", 0, {{"(null)", 0, 0, 0, ' '}}, nullptr},
      {"a%db%.*f", 0, {{"a%d", 1, 0, 0, 'd'}, {"(null)", 1, 0, 0, ' '}}, nullptr},
      {"%hhd", 0, {{"(null)", 0, 0, 0, ' '}}, nullptr},
      {"%q", 0, {{"(null)", 0, 0, 0, ' '}}, nullptr},
      {"%%x%q", 0, {{"(null)", 3, 0, 0, ' '}}, nullptr},
      {"tail %", 0, {{"(null)", 5, 0, 0, ' '}}, nullptr},
      {"%5", 0, {{"(null)", 0, 5, 0, ' '}}, nullptr},
  };
  for (const Case& c : cases) {
    Parsed r = Parse(c.format);
    EXPECT_EQ(r.ok, c.ok) << c.format;
    EXPECT_EQ(r.items, c.items) << c.format;
    EXPECT_EQ(r.has_tail, c.tail != nullptr) << c.format;
    if (c.tail && r.has_tail) {
      EXPECT_EQ(r.tail, c.tail) << c.format;
    }
    // An invalid format is reported only by the result 0 and leaves no error entry.
    EXPECT_FALSE(UTL_ERROR_IS_SET()) << c.format;
  }
}

TEST(ParseFmt, NullFormatAndNullFree) {
  UtlParseFmtItem* items = reinterpret_cast<UtlParseFmtItem*>(1);
  int count = -1;
  char* tail = reinterpret_cast<char*>(1);
  EXPECT_EQ(UTL_PARSEFMT(nullptr, &items, &count, &tail), 1);
  EXPECT_EQ(items, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(tail, nullptr);
  // The count of 5 must not be followed when there is no array.
  UTL_PARSEFMT_FREE(nullptr, 5);
}

TEST(ParseFmt, ItemsFormatOneValueEach) {
  char format[] = "x=%8.3f, n=%d units";
  UtlParseFmtItem* items;
  int count;
  char* tail;
  ASSERT_EQ(UTL_PARSEFMT(format, &items, &count, &tail), 1);
  char out[64];
  std::string row;
  // 3.14159 becomes "3.142", padded to the width of 8 with three spaces.
  snprintf(out, sizeof out, items[0].text, 3.14159);
  row += out;
  snprintf(out, sizeof out, items[1].text, 42);
  row += out;
  row += tail;
  EXPECT_EQ(row, "x=   3.142, n=42 units");
  UTL_PARSEFMT_FREE(items, count);
  UTL_DMEM_FREE(tail, "test", __LINE__);
}

// Every allocation of a parse fails in turn: the result is 0 with the
// MEMORY_ALLOCATION entry on top of the allocator's (so the generic helper, which
// wants NO_MEMORY current, does not fit), the items made so far are handed out,
// and freeing them leaves nothing behind.
TEST(ParseFmtAllocation, EveryBlockFailureIsReported) {
  vxtest::EnableDebugHeap();
  int failures = 0;
  for (unsigned k = 1;; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    char format[] = "a=%d b=%5.2f tail";
    UtlParseFmtItem* items;
    int count;
    char* tail;
    // Allocations are numbered, so k = 1 makes the very next one fail, k = 2 the one after it, and
    // so on.
    unsigned first = UTL_DMEM_NEXT_NUM();
    vxtest::FailSequence(first + k - 1);
    int ok = UTL_PARSEFMT(format, &items, &count, &tail);
    if (ok) {
      // The armed number was not reached by this parse, so it is disarmed before another
      // allocation can meet it.
      vxtest::FailSequence(0);
      EXPECT_FALSE(UTL_ERROR_IS_SET());
      EXPECT_EQ(count, 2);
      UTL_PARSEFMT_FREE(items, count);
      UTL_DMEM_FREE(tail, "test", __LINE__);
      EXPECT_EQ(vxtest::LiveBlocksSince(first), std::vector<std::string>{});
      break;
    }
    ++failures;
    EXPECT_TRUE(UTL_ERROR_IS("MEMORY_ALLOCATION"));
    char system[32], facility[32], severity[16], code[32];
    UTL_ERROR_INTERPRET(system, facility, severity, code);
    EXPECT_STREQ(system, "PARSEFMT");
    EXPECT_STREQ(facility, "UTL");
    EXPECT_STREQ(severity, "FATAL");
    // The allocator's NO_MEMORY entry lies below ours.
    EXPECT_EQ(vxtest::TakeTraceback(), (std::vector<std::string>{"FormatToList", "FormatToList"}));
    EXPECT_EQ(tail, nullptr);
    // The array comes first, so its failure leaves nothing. Afterwards the count is already 2
    // while texts may still be null: both at k = 2, the second at k = 3, and none at k = 4, where
    // only the tail fails.
    if (k == 1) {
      EXPECT_EQ(items, nullptr);
      EXPECT_EQ(count, 0);
    } else {
      ASSERT_EQ(count, 2);
      EXPECT_EQ(items[0].text != nullptr, k > 2);
      EXPECT_EQ(items[1].text != nullptr, k > 3);
    }
    UTL_PARSEFMT_FREE(items, count);
    EXPECT_EQ(vxtest::LiveBlocksSince(first), std::vector<std::string>{});
    // Ends the loop should a parse never succeed.
    if (k > 10) break;
  }
  EXPECT_EQ(failures, 4);  // array, two item texts, tail
}

}  // namespace
