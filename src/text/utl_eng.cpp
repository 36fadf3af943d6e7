// English wording for messages: verb forms and counted nouns.
#include "utl_eng.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "internal/no_memory.hpp"
#include "utl_error.h"
#include "utl_mem.h"

namespace {

// Builds short English fragments for messages, each returned as a new string that the caller owns.
// The public routines choose the words and pass them to one joining helper together with their own
// name, which it uses to report a failure. A null result means that no string could be made.
constexpr const char* kSource = "utl_eng";

// A new string joining up to three parts (null parts are empty).
char* join(const char* routine, const char* a, const char* b = nullptr, const char* c = nullptr) {
  const size_t la = a ? std::strlen(a) : 0, lb = b ? std::strlen(b) : 0, lc = c ? std::strlen(c) : 0;
  const size_t total = la + lb + lc + 1;
  char* s = total <= 0xFFFFFFFFu
                ? static_cast<char*>(UTL_DMEM_ALLOC(static_cast<unsigned>(total), kSource, __LINE__))
                : nullptr;
  if (!s) {
    // An oversized total never reached the allocator, so it is reported here; otherwise only the
    // routine's name is added to the trace.
    if (total > 0xFFFFFFFFu) vx::mem::no_memory(routine);
    else UTL_ERROR_ADD_TRACE(routine);
    return nullptr;
  }
  if (la) std::memcpy(s, a, la);
  if (lb) std::memcpy(s + la, b, lb);
  if (lc) std::memcpy(s + la + lb, c, lc);
  s[la + lb + lc] = '\0';
  return s;
}

}  // namespace

extern "C" {

// Tenses other than 2 and 3 fall to the present. Only a count of exactly 1 is singular, so 0 gives
// "are".
char* UTL_ENG_BE(int tense, int count) {
  const char* word;
  if (tense == 2)
    word = count == 1 ? "was" : "were";
  else if (tense == 3)
    word = "will be";
  else
    word = count == 1 ? "is" : "are";
  return join("UTL_ENG_BE", word);
}

char* UTL_ENG_NUMBER(int count, const char* stem, const char* singular, const char* plural) {
  return join("UTL_ENG_NUMBER", stem, count == 1 ? singular : plural);
}

char* UTL_ENG_COUNT(int count, int capital) {
  char text[16];
  if (count == 0 || count == 1) {
    std::snprintf(text, sizeof text, "%s", count == 0 ? "no" : "one");
    if (capital) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  } else {
    std::snprintf(text, sizeof text, "%d", count);
  }
  return join("UTL_ENG_COUNT", text);
}

}  // extern "C"
