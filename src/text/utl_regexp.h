// Basic regular expressions in the System V regexp dialect (the one ed uses):
// . * [...] [^...] ^ $ \( \) \1..\9 \{m\} \{m,\} \{m,n\}.
//
// The compiled form lives in a fixed 512-byte area; an expression whose compiled
// form does not fit fails to compile. Matching accepts a text when the expression
// matches anywhere in it (only at its start when it begins with ^).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::text {

constexpr int kRegexpAreaSize = 512;
constexpr int kRegexpMaxGroups = 9;

struct Regexp {
  unsigned char area[kRegexpAreaSize];  // program, ended by an END byte
  int length;                           // bytes of the area in use; 0: nothing compiled
  int groups;                           // groups opened
  bool anchored;                        // leading ^
  bool has_backrefs;                    // memoised matching is valid only without them
};

// Compile error numbers (those of the classic dialect).
enum RegexpError : int {
  kRegexpOk = 0,
  kRegexpRangeTooLarge = 11,     // interval bound above 255
  kRegexpBadNumber = 16,         // interval without a number
  kRegexpBadBackref = 25,        // \digit names a group not yet closed
  kRegexpNoPrevious = 41,        // empty expression with none compiled before
  kRegexpGroupImbalance = 42,    // \( \) do not pair
  kRegexpTooManyGroups = 43,     // more than 9 \(
  kRegexpTooManyNumbers = 44,    // more than two numbers in \{ \}
  kRegexpBraceExpected = 45,     // \} expected
  kRegexpFirstExceedsSecond = 46,
  kRegexpBracketImbalance = 49,  // [ without ]
  kRegexpOverflow = 50,          // compiled form exceeds the area
};

// Compiles pattern into re. An empty pattern keeps the previous program of re (and
// fails with kRegexpNoPrevious when there is none). On failure re holds nothing.
int regexp_compile(const char* pattern, Regexp* re);

// 1 when the compiled expression matches in text (length bytes), else 0.
int regexp_match(const Regexp* re, const char* text, size_t length);

}  // namespace vx::text
