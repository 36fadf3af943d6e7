// Format parsing: one item per conversion of a printf-style format.
#include "utl_parsefmt.h"

#include <cstdint>
#include <cstring>

#include "utl_error.h"
#include "utl_mem.h"
#include "utl_str.h"

namespace {

constexpr const char* kSource = "utl_parsefmt";

static_assert(sizeof(UtlParseFmtItem) == 24, "item layout: pointer, three 32-bit words, one byte");

bool is_flag(char c) { return c == ' ' || c == '#' || c == '+' || c == '-' || c == '0'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_conversion(char c) { return c != '\0' && strchr("cdiouxXeEfgGnps", c) != nullptr; }

// Reads decimal digits, holding values that do not fit as INT32_MAX.
int32_t read_number(const char** p) {
  int64_t value = 0;
  for (; is_digit(**p); ++*p) {
    value = value * 10 + (**p - '0');
    if (value > INT32_MAX) value = INT32_MAX;
  }
  return static_cast<int32_t>(value);
}

// Parses the conversion directive after a "%"; the end (just past the conversion) or null.
char* parse_directive(char* p, UtlParseFmtItem* item) {
  while (is_flag(*p)) ++p;
  const char* q = p;
  item->width = read_number(&q);
  if (*q == '.') {
    ++q;
    item->precision = read_number(&q);
  }
  if (*q == 'h' || *q == 'l' || *q == 'L') ++q;
  if (!is_conversion(*q)) return nullptr;
  item->conversion = *q;
  return const_cast<char*>(q) + 1;
}

// The next "%" that is not part of a "%%" pair.
char* next_conversion(char* p) {
  for (;;) {
    p = strchr(p, '%');
    if (!p || p[1] != '%') return p;
    p += 2;
  }
}

// A copy of [begin, end) made by putting a terminator in for a moment.
char* copy_piece(char* begin, char* end) {
  char saved = *end;
  *end = '\0';
  char* copy = UTL_DSTR_SAVE(begin, kSource, __LINE__);
  *end = saved;
  return copy;
}

}  // namespace

int UTL_PARSEFMT(char* format, UtlParseFmtItem** items, int* count, char** tail) {
  *items = nullptr;
  *count = 0;
  *tail = nullptr;
  if (!format) return 1;

  size_t conversions = 0;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%')
      ++p;
    else
      ++conversions;
  }

  UtlParseFmtItem* array = nullptr;
  int made = 0;
  if (conversions > 0) {
    // A count beyond the 32-bit block size makes the allocator fail.
    unsigned n = conversions > INT32_MAX ? UINT32_MAX : static_cast<unsigned>(conversions);
    array = static_cast<UtlParseFmtItem*>(UTL_DMEM_CALLOC(n, sizeof(UtlParseFmtItem), kSource, __LINE__));
    if (!array) goto no_memory;
    made = static_cast<int>(conversions);
    for (int k = 0; k < made; ++k) array[k].conversion = ' ';
  }

  {
    char* current = format;
    for (int k = 0; k < made; ++k) {
      UtlParseFmtItem* item = &array[k];
      char* percent = next_conversion(current);
      if (percent) item->prefix_length = static_cast<int32_t>(percent - current);
      char* end = percent ? parse_directive(percent + 1, item) : nullptr;
      if (!end) {
        *items = array;
        *count = made;
        return 0;
      }
      item->text = copy_piece(current, end);
      if (!item->text) goto no_memory;
      current = end;
    }
    if (*current != '\0') {
      *tail = UTL_DSTR_SAVE(current, kSource, __LINE__);
      if (!*tail) goto no_memory;
    }
  }
  *items = array;
  *count = made;
  return 1;

no_memory:
  UTL_ERROR_SET("PARSEFMT", "UTL", "FATAL", "MEMORY_ALLOCATION", "FormatToList");
  UTL_ERROR_ADD_TRACE("FormatToList");
  *items = array;
  *count = made;
  return 0;
}

void UTL_PARSEFMT_FREE(UtlParseFmtItem* items, int count) {
  if (!items) return;
  for (int k = 0; k < count; ++k)
    if (items[k].text) UTL_DMEM_FREE(items[k].text, kSource, __LINE__);
  UTL_DMEM_FREE(items, kSource, __LINE__);
}
