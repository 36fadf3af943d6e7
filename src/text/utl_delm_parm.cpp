// A text split at every occurrence of a delimiter string, with a cursor.
#include "utl_delm_parm.h"

#include <cstdint>
#include <cstring>

#include "internal/no_memory.hpp"
#include "utl_error.h"
#include "utl_mem.h"
#include "utl_str.h"

namespace {
// Cuts a private copy of a text into tokens and hands them out in order. Initialisation fills the
// list, next and reset move the cursor, test compares the current token without moving on, and
// free releases both blocks. The tokens point into the copy, so they are valid only until the list
// is freed.
constexpr const char* kSource = "utl_delm_parm";
}  // namespace

int UTL_DELM_PARM_LIST_INIT(UtlDelmParmList* list, const char* text, const char* delimiter) {
  list->count = 0;
  list->cursor = 0;
  list->text = nullptr;
  list->tokens = nullptr;
  // An empty delimiter would match at every position with a step of 0 and loop forever. These
  // inputs leave an empty list and still count as success.
  if (!text || !delimiter || delimiter[0] == '\0') return 1;

  size_t length = strlen(text);
  if (length >= UINT32_MAX) {
    vx::mem::no_memory("UTL_DELM_PARM_LIST_INIT");
    return 0;
  }
  auto* copy = static_cast<char*>(UTL_DMEM_CALLOC(static_cast<unsigned>(length + 1), 1, kSource, __LINE__));
  if (!copy) return 0;
  memcpy(copy, text, length + 1);

  const size_t step = strlen(delimiter);
  size_t occurrences = 0;
  // This must advance exactly as the cutting loop does, or the array would have the wrong size.
  // "a,,b" with "," has 2 occurrences and 3 tokens, the middle one empty.
  for (const char* p = copy; (p = strstr(p, delimiter)) != nullptr; p += step) ++occurrences;

  // occurrences < length < 2^32, and a count too large for a block fails there.
  auto* tokens = static_cast<char**>(
      UTL_DMEM_CALLOC(static_cast<unsigned>(occurrences + 1), sizeof(char*), kSource, __LINE__));
  if (!tokens) {
    UTL_DMEM_FREE(copy, kSource, __LINE__);
    return 0;
  }
  size_t k = 0;
  char* p = copy;
  tokens[k++] = p;
  for (char* hit; (hit = strstr(p, delimiter)) != nullptr;) {
    *hit = '\0';
    // Skips the whole delimiter, of which only the first byte was overwritten.
    p = hit + step;
    tokens[k++] = p;
  }
  list->count = static_cast<int>(k);
  list->text = copy;
  list->tokens = tokens;
  return 1;
}

char* UTL_DELM_PARM_LIST_NEXT(UtlDelmParmList* list) {
  if (!list->tokens || list->cursor < 0 || list->cursor >= list->count) return nullptr;
  return list->tokens[list->cursor++];
}

UtlDelmParmList* UTL_DELM_PARM_LIST_RESET(UtlDelmParmList* list) {
  list->cursor = 0;
  return list;
}

int UTL_DELM_PARM_LIST_TEST(UtlDelmParmList* list, const char* text) {
  if (!list->tokens || list->cursor < 0 || list->cursor >= list->count) return 0;
  const char* token = list->tokens[list->cursor];
  if (!text) return token == nullptr;
  return token && UTL_STR_CMP_NOCASE(token, text) == 0;
}

int UTL_DELM_PARM_LIST_FREE(UtlDelmParmList* list) {
  UTL_DMEM_FREE(list->text, kSource, __LINE__);
  if (!list->tokens) return 0;
  UTL_DMEM_FREE(list->tokens, kSource, __LINE__);
  return 1;
}
