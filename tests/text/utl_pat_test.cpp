/*
 * Checks a text pattern compiler and its matcher. Compile turns a pattern string into a linked
 * list of UtlPatNode, and Shape turns that list back into text so that a test can compare its
 * structure. Search looks for the leftmost match, while UTL_PAT_MATCH_SUBSTRING tries one given
 * position; positions count from 1 in both. The Pattern class owns a compiled list for the length
 * of a scope. The last tests make allocations fail one by one and check the error trace and that
 * no block stays allocated.
 */
#include "utl_pat.h"

#include <gtest/gtest.h>
#include <regex.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_failure.hpp"
#include "utl_error.h"
#include "utl_mem.h"

namespace {

// The tests fill this by position, so the order of the fields must stay. They turn on, in turn,
// the special meaning of @, %, [ ], * as a closure, $, and * as in a shell. By default all but the
// last are on.
struct Switches {
  int any = 1, beginning = 1, classes = 1, closures = 1, end = 1, shell = 0;
};

// start counts from 1, and a delimiter of '\0' lets the pattern run to the end of the text. The
// caller owns the returned list. Null can mean an empty pattern as well as a failure, so tests
// look at the error state to tell them apart.
UtlPatNode* Compile(const char* text, Switches s = {}, int start = 1, char delimiter = '\0') {
  return UTL_PAT_MAKE_PATTERN(text, start, delimiter, s.any, s.beginning, s.classes, s.closures, s.end,
                              s.shell);
}

// A compiled pattern that is destroyed at the end of the scope.
class Pattern {
 public:
  explicit Pattern(const char* text, Switches s = {}, int start = 1, char delimiter = '\0')
      : p_(Compile(text, s, start, delimiter)) {}
  // Destroys the list and checks that the call reports success, so every use of the class also
  // tests the release.
  ~Pattern() { EXPECT_EQ(UTL_PAT_DESTROY_PATTERN(p_), 1); }
  // A copy would hold the same list, and both destructors would then destroy it.
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;
  UtlPatNode* get() const { return p_; }

 private:
  UtlPatNode* p_;
};

// The node kinds of a pattern, with literals as themselves: "*aa" for a*a.
std::string Shape(const UtlPatNode* p) {
  std::string s;
  for (; p; p = p->next) {
    // A quote goes in front of each literal to keep it apart from operators: an escaped star shows
    // as '* and a closure as a bare *. The closure stands before the element it repeats, so "[b]*"
    // gives "*[".
    if (p->kind == 'a')
      s += std::string("'") + p->character;
    else
      s += p->kind;
  }
  return s;
}

struct Found {
  int ok, start, length;
  bool operator==(const Found& o) const { return ok == o.ok && start == o.start && length == o.length; }
};
// Lets the test library print both values when a comparison of Found fails.
std::ostream& operator<<(std::ostream& os, const Found& f) {
  return os << "{" << f.ok << "," << f.start << "," << f.length << "}";
}

Found Search(UtlPatNode* p, const char* s) {
  // Starting at -1 shows that the matcher writes both outputs even on a miss, where the tests
  // expect 0 for start and length.
  Found f{-1, -1, -1};
  f.ok = UTL_PAT_MATCH_STRING(p, s, &f.start, &f.length);
  return f;
}

// The code pointer may be null when no error is set, and a std::string must not be built from
// null.
std::string ErrorCode() { return UTL_ERROR_EXCEPTION_CODE() ? UTL_ERROR_EXCEPTION_CODE() : ""; }

TEST(PatMatch, SearchesWithAllSwitchesOn) {
  // Some results are easy to get wrong. "x*" on "abc" is an empty match at position 1, since a
  // closure may take nothing. "$" on "abc" matches at 4, one past the last character. An empty
  // class matches no character, and its negation matches any one.
  struct Case {
    const char* pattern;
    const char* string;
    Found expect;
  } cases[] = {
      {"a*b", "aaab", {1, 1, 4}},      {"a*b", "b", {1, 1, 1}},         {"a*b", "xxaab", {1, 3, 3}},
      {"%ab", "cab", {0, 0, 0}},       {"%ab", "abc", {1, 1, 2}},       {"ab$", "cab", {1, 2, 2}},
      {"ab$", "abc", {0, 0, 0}},       {"[a-c]x", "bx", {1, 1, 2}},     {"[~a-c]x", "bx", {0, 0, 0}},
      {"[~a-c]x", "dx", {1, 1, 2}},    {"a@c", "xabcx", {1, 2, 3}},     {"@", "", {0, 0, 0}},
      {"x*", "", {1, 1, 0}},           {"x*", "abc", {1, 1, 0}},        {"$", "abc", {1, 4, 0}},
      {"%$", "", {1, 1, 0}},           {"%$", "a", {0, 0, 0}},          {"a*a*ab", "aaaab", {1, 1, 5}},
      {"[ab]*c", "xbabac", {1, 2, 5}}, {"@*x", "abxcx", {1, 1, 5}},     {"%a*$", "aaa", {1, 1, 3}},
      {"%a*$", "aab", {0, 0, 0}},      {"b[0-9]*", "ab12c", {1, 2, 3}}, {"[]", "abc", {0, 0, 0}},
      {"[~]", "abc", {1, 1, 1}},       {"abc", "ab", {0, 0, 0}},        {"c", "abc", {1, 3, 1}},
  };
  for (const Case& c : cases) {
    Pattern p(c.pattern);
    ASSERT_NE(p.get(), nullptr) << c.pattern;
    EXPECT_EQ(Search(p.get(), c.string), c.expect) << c.pattern << " in " << c.string;
  }
}

TEST(PatMatch, AnchoredMatchAtEveryPosition) {
  Pattern any("@");
  // The return value is the position just after the match, or 0 for none. "@" at position 2 takes
  // "b" and gives 3.
  EXPECT_EQ(UTL_PAT_MATCH_SUBSTRING(any.get(), "ab", 2), 3);
  EXPECT_EQ(UTL_PAT_MATCH_SUBSTRING(any.get(), "ab", 3), 0);  // just after the last character
  Pattern end("$");
  EXPECT_EQ(UTL_PAT_MATCH_SUBSTRING(end.get(), "ab", 3), 3);
  EXPECT_EQ(UTL_PAT_MATCH_SUBSTRING(end.get(), "ab", 2), 0);
  EXPECT_EQ(UTL_PAT_MATCH_SUBSTRING(end.get(), "ab", 4), 0);  // beyond length + 1
  EXPECT_EQ(UTL_PAT_MATCH_SUBSTRING(end.get(), "ab", 0), 0);
  Pattern star("b*");
  // An empty match returns the position it was given, so 1 here is a success of length 0 and must
  // not be read as a length.
  EXPECT_EQ(UTL_PAT_MATCH_SUBSTRING(star.get(), "abbc", 1), 1);  // empty match
  EXPECT_EQ(UTL_PAT_MATCH_SUBSTRING(star.get(), "abbc", 2), 4);
  Pattern begin("%a");
  EXPECT_EQ(UTL_PAT_MATCH_SUBSTRING(begin.get(), "aa", 1), 2);
  // % is tied to position 1 of the string, not to the position where the match is tried, so the
  // second "a" fails.
  EXPECT_EQ(UTL_PAT_MATCH_SUBSTRING(begin.get(), "aa", 2), 0);
  Pattern cls("[xy]");
  EXPECT_EQ(UTL_PAT_MATCH_SUBSTRING(cls.get(), "ax", 3), 0);  // a class never takes the terminator
  Pattern neg("[~xy]");
  EXPECT_EQ(UTL_PAT_MATCH_SUBSTRING(neg.get(), "ab", 3), 0);
  EXPECT_EQ(UTL_PAT_MATCH_SUBSTRING(neg.get(), "ab", 2), 3);
  // The null (empty) pattern matches the empty text.
  EXPECT_EQ(UTL_PAT_MATCH_SUBSTRING(nullptr, "ab", 2), 2);
  // Even an empty match needs a position up to length + 1, which is 3 for "ab".
  EXPECT_EQ(UTL_PAT_MATCH_SUBSTRING(nullptr, "ab", 4), 0);
  EXPECT_EQ(Search(nullptr, "ab"), (Found{1, 1, 0}));
}

TEST(PatMatch, ClosuresBacktrackAndAreReusable) {
  // Each closure must give back one character: a* first takes all of "aaa", then returns one for
  // the plain a, and b* does the same for b. The hit and the miss are repeated to show that one
  // search leaves nothing in the nodes that changes the next.
  Pattern p("a*ab*bc");
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(Search(p.get(), "xaaabbbc"), (Found{1, 2, 7}));
    EXPECT_EQ(Search(p.get(), "aabd"), (Found{0, 0, 0}));
    EXPECT_EQ(Search(p.get(), "abc"), (Found{1, 1, 3}));
  }
}

TEST(PatCompile, SwitchesOffMakeLiterals) {
  // With a switch off, its character becomes a literal: in the "a*" row the fourth value,
  // closures, is 0. A shell star compiles to a closure over any character, so "a*.dat" has *@
  // after the literal a.
  struct Case {
    const char* pattern;
    Switches s;
    const char* shape;
  } cases[] = {
      {"@", {0, 1, 1, 1, 1, 0}, "'@"},
      {"%a", {1, 0, 1, 1, 1, 0}, "'%'a"},
      {"[a]", {1, 1, 0, 1, 1, 0}, "'['a']"},
      {"a*", {1, 1, 1, 0, 1, 0}, "'a'*"},
      {"a$", {1, 1, 1, 1, 0, 0}, "'a'$"},
      {"@%[a]a*$", {}, "@'%[*'a$"},
      {"a%", {}, "'a'%"},    // % only at the first position
      {"$a", {}, "'$'a"},    // $ only at the end
      {"*a", {}, "'*'a"},    // a star first is a literal
      {"\\*a", {}, "'*'a"},  // so is an escaped one
      {"a\\*", {}, "'a'*"},
      {"\\@\\%\\[\\$", {}, "'@'%'['$"},
      {"a*.dat", {1, 1, 1, 1, 1, 1}, "'a*@'.'d'a't"},
      {"*", {0, 0, 0, 0, 0, 1}, "*@"},  // the shell star needs no other switch
      {"a*", {}, "*'a"},
      {"@*", {}, "*@"},
      {"[b]*", {}, "*["},
  };
  for (const Case& c : cases) {
    Pattern p(c.pattern, c.s);
    EXPECT_EQ(Shape(p.get()), c.shape) << c.pattern;
  }
}

TEST(PatCompile, EscapesAndControlCharacters) {
  // The C source doubles each backslash, so "\\n" reaches the compiler as two characters. An
  // escape without a special meaning gives the character itself, and a lone backslash at the end
  // stands for itself.
  struct Case {
    const char* pattern;
    const char* literal;
  } cases[] = {
      {"\\n\\t\\v\\b\\r\\f", "\n\t\v\b\r\f"}, {"\\q\\\\", "q\\"}, {"ab\\", "ab\\"}, {"\\", "\\"},
  };
  for (const Case& c : cases) {
    Pattern p(c.pattern);
    std::string lit;
    for (const UtlPatNode* n = p.get(); n; n = n->next) {
      ASSERT_EQ(n->kind, 'a') << c.pattern;
      lit += n->character;
    }
    EXPECT_EQ(lit, c.literal) << c.pattern;
  }
  Pattern tab("a\\tb");
  EXPECT_EQ(Search(tab.get(), "xa\tb"), (Found{1, 2, 3}));
}

TEST(PatCompile, ClassContents) {
  // A dash makes a range only between two digits or two letters of the same case; otherwise it is
  // kept, as in "[a-5]". A falling range such as "[z-a]" leaves just its first character. In
  // "[a-c-e]" the second range goes on from c and adds d and e.
  struct Case {
    const char* pattern;
    const char* set;
  } cases[] = {
      {"[a-c]", "abc"},    {"[z-a]", "z"},       {"[a-cx-z]", "abcxyz"}, {"[0-9]", "0123456789"},
      {"[A-D]", "ABCD"},   {"[-a]", "-a"},       {"[a-]", "a-"},         {"[a-5]", "a-5"},
      {"[a-C]", "a-C"},    {"[a-c-e]", "abcde"}, {"[\\]x]", "]x"},       {"[\\n\\t]", "\n\t"},
      {"[~-x]", "-x"},     {"[]", ""},           {"[a\\-c]", "a-c"},     {"[%$@*]", "%$@*"},
      {"[c-c]", "c"},      {"[b-a]", "b"},
  };
  for (const Case& c : cases) {
    Pattern p(c.pattern);
    ASSERT_NE(p.get(), nullptr) << c.pattern;
    ASSERT_TRUE(p.get()->kind == '[' || p.get()->kind == '~') << c.pattern;
    EXPECT_STREQ(p.get()->set, c.set) << c.pattern;
    // The size includes the terminating null, so the empty class has size 1.
    EXPECT_EQ(p.get()->set_size, static_cast<int>(strlen(c.set)) + 1) << c.pattern;
    EXPECT_EQ(p.get()->next, nullptr) << c.pattern;
  }
}

TEST(PatCompile, ClassLimitOf131Characters) {
  std::string listed;
  for (int i = 0; i < 131; ++i) {
    // Cycles through the 94 printable characters from 33 to 126.
    char c = static_cast<char>(i % 94 + 33);
    // A bracket would close the class early and a backslash would join with the next character, so
    // both are replaced. Without this the set would not hold exactly 131 characters.
    listed += c == ']' || c == '\\' ? '!' : c;
  }
  {
    std::string text = "[" + listed + "]";
    Pattern p(text.c_str(), {0, 0, 1, 0, 0, 0});
    ASSERT_NE(p.get(), nullptr);
    EXPECT_EQ(p.get()->set_size, 132);
  }
  {
    // The listed x is character 132 and does not fit. A listed character over the limit is an
    // error, unlike the range characters in the next block.
    std::string text = "[" + listed + "x]";
    EXPECT_EQ(Compile(text.c_str(), {0, 0, 1, 0, 0, 0}), nullptr);
    EXPECT_EQ(ErrorCode(), "CHAR_CLASS_OVRFLO");
    EXPECT_EQ(vxtest::TakeTraceback(), (std::vector<std::string>{"utl_pat_filset (1)", "utl_pat_getccl (2)",
                                                                "UTL_PAT_MAKE_PATTERN (3)"}));
  }
  {
    // Range characters beyond the limit are dropped without error.
    Pattern p("[a-za-za-za-za-za-z]");
    ASSERT_NE(p.get(), nullptr);
    EXPECT_FALSE(UTL_ERROR_IS_SET());
    std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
    std::string expect;
    for (int i = 0; i < 6; ++i) expect += alphabet;
    // Six alphabets make 156 characters, cut to 131 = 5 * 26 + 1. The sixth "a" is thus the last
    // one to fit, and the rest of its range is dropped.
    expect.resize(131);
    EXPECT_EQ(std::string(p.get()->set), expect);
    EXPECT_EQ(p.get()->set_size, 132);
  }
}

TEST(PatCompile, Errors) {
  // The first three patterns reach the end of the text without a closing bracket; in the third the
  // bracket is escaped. The last two put a star on something that cannot repeat: the start anchor
  // and another closure.
  struct Case {
    const char* pattern;
    const char* code;
    std::vector<std::string> traces;
  } cases[] = {
      {"a[bc", "BAD_CHAR_CLASS", {"utl_pat_getccl (3)", "UTL_PAT_MAKE_PATTERN (3)"}},
      {"[~", "BAD_CHAR_CLASS", {"utl_pat_getccl (3)", "UTL_PAT_MAKE_PATTERN (3)"}},
      {"[ab\\]", "BAD_CHAR_CLASS", {"utl_pat_getccl (3)", "UTL_PAT_MAKE_PATTERN (3)"}},
      {"%*", "ILLEGAL_CLOSURE", {"UTL_PAT_MAKE_PATTERN"}},
      {"a**", "ILLEGAL_CLOSURE", {"UTL_PAT_MAKE_PATTERN"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Compile(c.pattern), nullptr) << c.pattern;
    EXPECT_EQ(ErrorCode(), c.code) << c.pattern;
    EXPECT_STREQ(UTL_ERROR_GET_SEVERITY(), "FATAL");
    EXPECT_EQ(vxtest::TakeTraceback(), c.traces) << c.pattern;
  }
}

TEST(PatCompile, FailedCompilationsFreeWhatWasBuilt) {
  vxtest::EnableDebugHeap();
  // Remembers the number of the next block, so that the check at the end looks only at blocks made
  // by the two compilations.
  unsigned first = UTL_DMEM_NEXT_NUM();
  // The error comes late on purpose: literals, a class with its set and a closure already exist
  // and must all be freed.
  EXPECT_EQ(Compile("ab[cd]e*f[gh"), nullptr);
  EXPECT_EQ(ErrorCode(), "BAD_CHAR_CLASS");
  UTL_ERROR_CLEAR();
  // The % is not at the first position, so it is a literal and the first star may repeat it. The
  // second star then fails.
  EXPECT_EQ(Compile("ab[cd]e*f%**"), nullptr);
  EXPECT_EQ(ErrorCode(), "ILLEGAL_CLOSURE");
  UTL_ERROR_CLEAR();
  EXPECT_EQ(vxtest::LiveBlocksSince(first), std::vector<std::string>{});
}

TEST(PatCompile, StartPositionAndDelimiter) {
  {
    // Counting from 1, the a is at position 3 and the slash at 5 ends the pattern. Starting at 6
    // picks out "cd" from the same text, as for the two halves of a substitute command.
    Pattern p("s/ab/cd/", {}, 3, '/');
    EXPECT_EQ(Shape(p.get()), "'a'b");
  }
  {
    Pattern p("s/ab/cd/", {}, 6, '/');
    EXPECT_EQ(Shape(p.get()), "'c'd");
  }
  EXPECT_EQ(Compile("s//x/", {}, 3, '/'), nullptr);  // a delimiter at the start: empty
  EXPECT_EQ(Compile("", {}), nullptr);
  EXPECT_EQ(Compile("abc", {}, 4), nullptr);
  EXPECT_EQ(Compile("abc", {}, 99), nullptr);
  EXPECT_EQ(Compile(nullptr, {}), nullptr);
  // Empty text, a start past the end and a null pointer all gave null above, and none of them
  // counts as an error.
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  {
    Pattern p("x/a$/", {}, 3, '/');  // $ before the delimiter is the end
    EXPECT_EQ(Shape(p.get()), "'a$");
  }
  {
    Pattern p("a\\/b/c", {}, 1, '/');  // an escaped delimiter is a literal
    EXPECT_EQ(Shape(p.get()), "'a'/'b");
  }
  {
    Pattern p("x/%a/", {}, 3, '/');  // % at the pattern's first position
    EXPECT_EQ(Shape(p.get()), "%'a");
  }
  {
    Pattern p("s/[/]x/", {}, 3, '/');  // a class runs to its bracket
    EXPECT_EQ(Shape(p.get()), "['x");
  }
}

TEST(PatCompile, ClosureLinks) {
  // Closure nodes are linked backward, passing over the elements between them: the literal b does
  // not break the chain, and the first closure has no predecessor.
  Pattern p("a*b[cd]*@*");
  std::vector<const UtlPatNode*> closures;
  for (const UtlPatNode* n = p.get(); n; n = n->next)
    if (n->kind == '*') closures.push_back(n);
  ASSERT_EQ(closures.size(), 3u);
  EXPECT_EQ(closures[0]->previous_closure, nullptr);
  EXPECT_EQ(closures[1]->previous_closure, closures[0]);
  EXPECT_EQ(closures[2]->previous_closure, closures[1]);
  // The element a closure repeats is the node right after it, complete with its own set.
  EXPECT_EQ(closures[1]->next->kind, '[');
  EXPECT_STREQ(closures[1]->next->set, "cd");
}

TEST(PatMatch, ShellStar) {
  Switches shell{1, 1, 1, 1, 1, 1};
  // The star alone stands for any run of characters, including none, so ".dat" matches from
  // position 1.
  Pattern dat("*.dat", shell);
  EXPECT_EQ(Search(dat.get(), "x.dat"), (Found{1, 1, 5}));
  EXPECT_EQ(Search(dat.get(), ".dat"), (Found{1, 1, 4}));
  EXPECT_EQ(Search(dat.get(), "x.dot"), (Found{0, 0, 0}));
  Pattern mid("%a*b$", shell);
  EXPECT_EQ(Search(mid.get(), "axxb"), (Found{1, 1, 4}));
  EXPECT_EQ(Search(mid.get(), "ab"), (Found{1, 1, 2}));
  // The $ forces the match to reach the end, and the c after the last b prevents that.
  EXPECT_EQ(Search(mid.get(), "axxbc"), (Found{0, 0, 0}));
}

// The same simple patterns in this matcher's syntax and as POSIX basic expressions.
TEST(PatMatch, AgreesWithRegexecOnSimplePatterns) {
  struct Pair {
    const char* ours;
    const char* posix;
  } pairs[] = {
      {"ab", "ab"},          {"a*b", "a*b"},       {"%ab", "^ab"},         {"ab$", "ab$"},
      {"[a-c]x", "[a-c]x"},  {"[~a-c]", "[^a-c]"}, {"@b", ".b"},           {"b@*c", "b.*c"},
      {"%a*$", "^a*$"},      {"[bc]*a", "[bc]*a"}, {"x[~x]*x", "x[^x]*x"}, {"c*c", "c*c"},
      {"ab*c*d", "ab*c*d"},  {"%[ab]*", "^[ab]*"}, {"a@a", "a.a"},         {"b*", "b*"},
  };
  // The fixed seed makes rand give the same strings on every run with the same C library, so a
  // failure can be repeated.
  srand(12345);
  const char alphabet[] = "abcdx";
  std::vector<std::string> strings = {"", "a", "x", "abcd"};
  for (int i = 0; i < 400; ++i) {
    std::string s;
    // Lengths run from 0 to 11. The modulus is 5 because the array also holds its terminating
    // null, which must not get into the string.
    for (int n = rand() % 12; n > 0; --n) s += alphabet[rand() % 5];
    strings.push_back(s);
  }
  for (const Pair& pr : pairs) {
    Pattern p(pr.ours);
    regex_t re;
    // Flags of 0 select basic expressions, the form the second column is written in.
    ASSERT_EQ(regcomp(&re, pr.posix, 0), 0) << pr.posix;
    for (const std::string& s : strings) {
      regmatch_t m;
      bool posix_hit = regexec(&re, s.c_str(), 1, &m, 0) == 0;
      Found f = Search(p.get(), s.c_str());
      ASSERT_EQ(f.ok == 1, posix_hit) << pr.ours << " on " << s;
      // A miss leaves no offsets to compare. On a hit rm_so counts from 0 and start from 1, so an
      // rm_so of 2 must appear as a start of 3.
      if (posix_hit) {
        // These patterns have one match length at the leftmost start (greedy
        // closures followed by a fixed tail), so the lengths agree too.
        EXPECT_EQ(f.start, m.rm_so + 1) << pr.ours << " on " << s;
        EXPECT_EQ(f.length, m.rm_eo - m.rm_so) << pr.ours << " on " << s;
      }
    }
    regfree(&re);
  }
}

TEST(PatAllocation, EveryElementKindTracesItsFailure) {
  vxtest::EnableDebugHeap();
  struct Case {
    const char* pattern;
    std::vector<std::string> traces;
  } cases[] = {
      {"@@", {"utl_pat_addset (0)", "UTL_PAT_MAKE_PATTERN (0)"}},
      {"%", {"utl_pat_addset (0)", "UTL_PAT_MAKE_PATTERN (1)"}},
      {"$", {"utl_pat_addset (0)", "UTL_PAT_MAKE_PATTERN (2)"}},
      {"abc", {"utl_pat_addset (0)", "utl_pat_getchar (0)", "UTL_PAT_MAKE_PATTERN (7)"}},
  };
  for (const Case& c : cases) {
    UtlPatNode* made = nullptr;
    int failures = vxtest::ExpectAllocationFailures([&] { return (made = Compile(c.pattern)) != nullptr; },
                                                    {c.traces, nullptr, [&] { UTL_PAT_DESTROY_PATTERN(made); }});
    // Each character of these patterns needs one node and each node one allocation, so the number
    // of failures equals the length: 2, 1, 1 and 3.
    EXPECT_EQ(failures, static_cast<int>(strlen(c.pattern))) << c.pattern;
  }
}

// Fails the n-th allocation of one compilation and checks the traces and that
// nothing stays allocated.
void ExpectNthFailure(const char* pattern, Switches s, unsigned n, const std::vector<std::string>& traces) {
  SCOPED_TRACE(std::string(pattern) + " allocation " + std::to_string(n));
  unsigned first = UTL_DMEM_NEXT_NUM();
  // Blocks are numbered in order, so for n = 1 the very next allocation fails, and for n = 3 two
  // succeed first.
  vxtest::FailSequence(first + n - 1);
  EXPECT_EQ(Compile(pattern, s), nullptr);
  EXPECT_EQ(ErrorCode(), "NO_MEMORY");
  std::vector<std::string> got = vxtest::TakeTraceback();
  // The trace starts with at least one entry that is not listed by the caller. Only its tail is
  // compared, and this size check keeps the subtraction below within the vector.
  ASSERT_GE(got.size(), traces.size() + 1);
  EXPECT_EQ(std::vector<std::string>(got.end() - traces.size(), got.end()), traces);
  EXPECT_EQ(vxtest::LiveBlocksSince(first), std::vector<std::string>{});
}

TEST(PatAllocation, ClassClosureAndShellStarSteps) {
  vxtest::EnableDebugHeap();
  Switches shell{1, 1, 1, 1, 1, 1};
  // A class needs two allocations, first the node and then its set, and the trace shows which step
  // failed.
  ExpectNthFailure("[ab]", {}, 1, {"utl_pat_addset (0)", "utl_pat_getccl (1)", "UTL_PAT_MAKE_PATTERN (3)"});
  ExpectNthFailure("[ab]", {}, 2, {"utl_pat_filset (0)", "utl_pat_getccl (2)", "UTL_PAT_MAKE_PATTERN (3)"});
  ExpectNthFailure("[~ab]", {}, 1, {"utl_pat_addset (0)", "utl_pat_getccl (0)", "UTL_PAT_MAKE_PATTERN (3)"});
  ExpectNthFailure("[~ab]", {}, 2, {"utl_pat_filset (0)", "utl_pat_getccl (2)", "UTL_PAT_MAKE_PATTERN (3)"});
  // The literal is allocated before its star is read, so the closure is the second allocation. For
  // "[xy]*" it is the third, after the node and the set.
  ExpectNthFailure("a*", {}, 2, {"utl_pat_addset (0)", "utl_pat_stclos (0)", "UTL_PAT_MAKE_PATTERN (4)"});
  ExpectNthFailure("[xy]*", {}, 3, {"utl_pat_addset (0)", "utl_pat_stclos (0)", "UTL_PAT_MAKE_PATTERN (4)"});
  // A shell star has no earlier element to repeat, so the closure comes first and the node for any
  // character second.
  ExpectNthFailure("*", shell, 1, {"utl_pat_addset (0)", "utl_pat_stclos (0)", "UTL_PAT_MAKE_PATTERN (5)"});
  ExpectNthFailure("*", shell, 2, {"utl_pat_addset (0)", "UTL_PAT_MAKE_PATTERN (6)"});
}

TEST(PatAllocation, WholePatternSweep) {
  UtlPatNode* made = nullptr;
  int failures = vxtest::ExpectAllocationFailures(
      [&] { return (made = Compile("%a*[b-d]@[~x]*y\\tz$")) != nullptr; },
      {{}, nullptr, [&] {
         EXPECT_EQ(Shape(made), "%*'a[@*~'y'\t'z$");
         UTL_PAT_DESTROY_PATTERN(made);
       }});
  // Eleven nodes, namely %, a, *, the first class, @, the negated class, *, y, the tab, z and $,
  // plus one set for each of the two classes make 13 allocations, each failed once.
  EXPECT_EQ(failures, 13);
}

}  // namespace
