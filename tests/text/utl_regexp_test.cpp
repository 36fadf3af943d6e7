// The directory filter's expression engine: the dialect's features and errors, and
// agreement with the C library's basic regular expressions where the two agree.
#include <gtest/gtest.h>
#include <regex.h>

#include <cstring>
#include <random>
#include <string>

#include "text/utl_regexp.h"

namespace {

using vx::text::Regexp;
using vx::text::regexp_compile;
using vx::text::regexp_match;

// Each call compiles into the same static Regexp, so a new pattern replaces the one before it. An
// empty pattern would keep the previous expression, so the tables must not hold one. A failed
// compile is reported but does not stop the call.
bool Matches(const char* pattern, const char* text) {
  static Regexp re;
  EXPECT_EQ(regexp_compile(pattern, &re), vx::text::kRegexpOk) << pattern;
  return regexp_match(&re, text, strlen(text)) == 1;
}

struct Case {
  const char* pattern;
  const char* text;
  bool match;
};

TEST(Regexp, DialectFeatures) {
  // Some rows pin down less obvious readings: '*' with nothing before it, or right after a group,
  // is a literal star; ']' first in a class is a member; a reversed range such as [z-a] compiles
  // but matches nothing. The last row repeats a back-reference to an empty group, which must not
  // loop for ever.
  const Case cases[] = {
      {"abc", "xxabcxx", true},         {"^abc", "xabc", false},
      {"^abc", "abcx", true},           {"abc$", "abcx", false},
      {"abc$", "xabc", true},           {"^$", "", true},
      {"^$", "a", false},               {"a.c", "abc", true},
      {"a.c", "ac", false},             {"ab*c", "ac", true},
      {"ab*c", "abbbc", true},          {"^a*$", "aaaa", true},
      {"^a*$", "aaba", false},          {"[abc]x", "bx", true},
      {"[a-c]x", "dx", false},          {"[^a-c]x", "dx", true},
      {"[^a-c]x", "bx", false},         {"[]a]", "]", true},
      {"[^]a]", "]", false},            {"[a-]", "-", true},
      {"\\(ab\\)\\1", "abab", true},    {"\\(ab\\)\\1", "abba", false},
      {"\\(a*\\)b\\1$", "aabaa", true}, {"^\\(a*\\)b\\1$", "aaba", false},
      {"^a\\{2\\}$", "aa", true},       {"^a\\{2\\}$", "aaa", false},
      {"^a\\{2,\\}$", "aaaaa", true},   {"^a\\{2,3\\}$", "aaaa", false},
      {"^a\\{0,1\\}b", "b", true},      {"*a", "x*a", true},
      {"*a", "xa", false},              {"\\(*a\\)", "*a", true},
      {"^*", "*", true},                {"a$b", "a$b", true},
      {"a^b", "a^b", true},             {"\\.", "a", false},
      {"\\.", ".", true},               {"\\(a\\)*", "a*", true},
      {"\\(a\\)*", "aa", false},        {"\\(x\\)\\(y\\)\\2\\1", "xyyx", true},
      {"^.*\\.pdb$", "x.pdb", true},    {"^.*\\.pdb$", "x.pdbx", false},
      {"[z-a]", "m", false},            {"\\(\\)\\1*x", "x", true},
  };
  for (const Case& c : cases) EXPECT_EQ(Matches(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

TEST(Regexp, CompileErrors) {
  struct Bad {
    const char* pattern;
    int code;
  };
  // In "[]" the ']' counts as a member, so the class is never closed. "\\(a\\1\\)" refers to a
  // group that is still open, and the last row opens ten groups where nine are allowed.
  const Bad bad[] = {
      {"\\(", vx::text::kRegexpGroupImbalance},          {"a\\)", vx::text::kRegexpGroupImbalance},
      {"[abc", vx::text::kRegexpBracketImbalance},       {"[]", vx::text::kRegexpBracketImbalance},
      {"\\1", vx::text::kRegexpBadBackref},              {"\\(a\\1\\)", vx::text::kRegexpBadBackref},
      {"a\\{", vx::text::kRegexpBadNumber},              {"a\\{x\\}", vx::text::kRegexpBadNumber},
      {"a\\{256\\}", vx::text::kRegexpRangeTooLarge},    {"a\\{3,2\\}", vx::text::kRegexpFirstExceedsSecond},
      {"a\\{1,2,3\\}", vx::text::kRegexpTooManyNumbers}, {"a\\{1", vx::text::kRegexpBraceExpected},
      {"a\\", vx::text::kRegexpBadNumber},
      {"\\(\\)\\(\\)\\(\\)\\(\\)\\(\\)\\(\\)\\(\\)\\(\\)\\(\\)\\(\\)", vx::text::kRegexpTooManyGroups},
  };
  for (const Bad& b : bad) {
    Regexp re{};
    EXPECT_EQ(regexp_compile(b.pattern, &re), b.code) << b.pattern;
    EXPECT_EQ(re.length, 0) << b.pattern;
    // A failed compile leaves length 0, and matching against that must report no match even though
    // the text holds an 'a'.
    EXPECT_EQ(regexp_match(&re, "a", 1), 0);
  }
}

TEST(Regexp, CompiledFormLimitAndReuse) {
  Regexp re{};
  // An empty pattern stands for the previous expression, and a zeroed Regexp has none.
  EXPECT_EQ(regexp_compile("", &re), vx::text::kRegexpNoPrevious);
  // Each literal takes two bytes and the end one: 255 literals fit, 256 do not.
  std::string fits(255, 'a'), too_long(256, 'a');
  EXPECT_EQ(regexp_compile(fits.c_str(), &re), vx::text::kRegexpOk);
  EXPECT_EQ(re.length, 511);
  EXPECT_EQ(regexp_compile(too_long.c_str(), &re), vx::text::kRegexpOverflow);
  std::string classes;
  for (int i = 0; i < 200; ++i) classes += "[a-z]";
  EXPECT_EQ(regexp_compile(classes.c_str(), &re), vx::text::kRegexpOverflow);

  ASSERT_EQ(regexp_compile("^b", &re), vx::text::kRegexpOk);
  ASSERT_EQ(regexp_compile("", &re), vx::text::kRegexpOk);  // the previous expression stays
  EXPECT_EQ(regexp_match(&re, "bx", 2), 1);
  // The '^' must have survived as well, otherwise the 'b' at the second position would match.
  EXPECT_EQ(regexp_match(&re, "xb", 2), 0);
}

TEST(Regexp, PathologicalExpressionsFinish) {
  // Without back-references the search remembers failed states, so nested
  // repetitions over a long text that does not match end quickly.
  Regexp re{};
  std::string pattern;
  // Sixty stars can share out 200 letters in an astronomical number of ways, while pairs of
  // expression and text position number only about 60 * 200 = 12,000.
  for (int i = 0; i < 60; ++i) pattern += "a*";
  pattern += "b";
  ASSERT_EQ(regexp_compile(pattern.c_str(), &re), vx::text::kRegexpOk);
  std::string text(200, 'a');
  EXPECT_EQ(regexp_match(&re, text.c_str(), text.size()), 0);
  // One 'b' makes the same expression match, so the quick failure above is not the search merely
  // giving up.
  text += 'b';
  EXPECT_EQ(regexp_match(&re, text.c_str(), text.size()), 1);
}

// ---------------------------------------------------------------- differential

// Patterns from the part of the dialect the C library reads the same way: literals,
// '.', classes with ranges, '*' and intervals on single items and back-references,
// groups without repetition, '^' only first, '$' only last.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  // The group state starts afresh for each pattern, so that a back-reference can only name a group
  // of the same pattern.
  std::string Pattern() {
    closed_ = 0;
    opened_ = 0;
    std::string p;
    if (Pick(4) == 0) p += '^';
    p += Sequence(0);
    if (Pick(4) == 0) p += '$';
    return p;
  }

  // Gives 0 to 8 characters. Two in three are drawn from "abc" alone, which keeps matches
  // frequent; the rest may also be '.', '*' or '['.
  std::string Name() {
    static const char kChars[] = "abc.*[";
    std::string s;
    int n = Pick(9);
    for (int i = 0; i < n; ++i) s += kChars[Pick(Pick(3) == 0 ? 6 : 3)];
    return s;
  }

 private:
  // Plain modulo on mt19937 rather than a library distribution, so a seed gives the same sequence
  // with any standard library.
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  std::string Sequence(int depth) {
    std::string s;
    int n = 1 + Pick(4);
    for (int i = 0; i < n; ++i) s += Item(depth);
    return s;
  }

  // Calls Sequence for the inside of a group; the depth test ends that recursion, so groups nest
  // at most two deep. A group returns at once and never gets a repetition, because this dialect
  // would read the star after it as a literal.
  std::string Item(int depth) {
    int kind = Pick(10);
    if (kind == 0 && depth < 2 && opened_ < 9) {
      // Groups are numbered by their opening parenthesis, so the number is taken before the
      // contents are built. The closed bit is set only afterwards, which keeps the contents from
      // referring to their own open group. For a group inside the first one, closed_ goes from 0
      // to 2 to 3.
      int g = opened_++;
      std::string s = "\\(" + Sequence(depth + 1) + "\\)";
      closed_ |= 1u << g;
      return s;
    }
    std::string atom;
    // With no closed group yet, control falls through to an ordinary atom; the retry loop below
    // therefore has at least one bit to find.
    if (kind == 1 && closed_) {
      int g;
      do g = Pick(9);
      while (!(closed_ & (1u << g)));
      atom = "\\";
      atom += static_cast<char>('1' + g);
      if (Pick(3) == 0) atom += '*';
      return atom;
    }
    switch (Pick(6)) {
      case 0: atom = "."; break;
      case 1: atom = Class(); break;
      case 2: atom = std::string("\\") + "\\.*["[Pick(4)]; break;
      default: atom = std::string(1, "abc"[Pick(3)]); break;
    }
    switch (Pick(6)) {
      case 0:
      case 1: atom += '*'; break;
      case 2: {
        // The upper bound is m plus 0 to 2, so it is never below the lower one; the largest
        // interval is {2,4}.
        int m = Pick(3);
        switch (Pick(3)) {
          case 0: atom += "\\{" + std::to_string(m) + "\\}"; break;
          case 1: atom += "\\{" + std::to_string(m) + ",\\}"; break;
          default: atom += "\\{" + std::to_string(m) + "," + std::to_string(m + Pick(3)) + "\\}"; break;
        }
        break;
      }
      default: break;
    }
    return atom;
  }

  std::string Class() {
    std::string s = "[";
    if (Pick(3) == 0) s += '^';
    int n = 1 + Pick(3);
    for (int i = 0; i < n; ++i) {
      if (Pick(3) == 0) {
        char lo = "abc"[Pick(3)];
        s += lo;
        s += '-';
        // The range end is never below its start: 'c' can reach 'e' at most.
        s += static_cast<char>(lo + Pick(3));
      } else {
        s += "abc."[Pick(4)];
      }
    }
    return s + "]";
  }

  std::mt19937 rng_;
  // Bit g is set once group g + 1 is complete.
  unsigned closed_ = 0;
  int opened_ = 0;
};

TEST(Regexp, AgreesWithTheCLibraryOnBasicExpressions) {
  Generator gen(20261218);
  int patterns = 0, comparisons = 0, matches = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string pattern = gen.Pattern();
    regex_t reference;
    // Without REG_EXTENDED regcomp reads the basic syntax. Only match or no match is compared, so
    // REG_NOSUB suffices and regexec gets no match array.
    ASSERT_EQ(regcomp(&reference, pattern.c_str(), REG_NOSUB), 0) << pattern;
    Regexp ours{};
    ASSERT_EQ(regexp_compile(pattern.c_str(), &ours), vx::text::kRegexpOk) << pattern;
    ++patterns;
    for (int j = 0; j < 12; ++j) {
      std::string name = gen.Name();
      // regexec stops at the terminator while regexp_match takes a length; generated names hold no
      // NUL, so both see the same text.
      bool expected = regexec(&reference, name.c_str(), 0, nullptr, 0) == 0;
      bool got = regexp_match(&ours, name.c_str(), name.size()) == 1;
      ASSERT_EQ(got, expected) << "pattern " << pattern << " name \"" << name << "\"";
      ++comparisons;
      matches += got;
    }
    regfree(&reference);
  }
  // Both outcomes occur often enough for the comparison to mean something.
  EXPECT_GT(matches, comparisons / 10);
  // Of 4000 * 12 = 48,000 comparisons, more than 4,800 and fewer than 43,200 must match.
  EXPECT_LT(matches, comparisons * 9 / 10);
  EXPECT_EQ(patterns, 4000);
}

}  // namespace
