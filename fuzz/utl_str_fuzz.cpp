// Fuzz target for the string utilities: every operation on arbitrary texts,
// with the comparisons, searches, substitution and string buffer checked
// against plain references.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "utl_error.h"
#include "utl_mem.h"
#include "utl_str.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

int Upper(char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

int ReferenceCompare(const char *a, const char *b, size_t limit) {
  for (size_t i = 0; i < limit; ++i) {
    int ca = Upper(a[i]), cb = Upper(b[i]);
    if (ca != cb) return static_cast<signed char>(ca) - static_cast<signed char>(cb);
    if (ca == 0) break;
  }
  return 0;
}

int ReferenceFindNoCase(const std::string &t, const std::string &p) {
  if (t.empty() || p.empty()) return -1;
  for (size_t i = 0; i + p.size() <= t.size(); ++i) {
    size_t j = 0;
    while (j < p.size() && Upper(t[i + j]) == Upper(p[j])) ++j;
    if (j == p.size()) return static_cast<int>(i);
  }
  return -1;
}

std::string ReferenceSubstitute(const std::string &o, const std::string &w, const std::string &t, int *count) {
  *count = 0;
  if (o.empty()) return t;
  std::string out;
  size_t i = 0;
  while (t.size() - i >= o.size()) {
    if (t.compare(i, o.size(), o) == 0) {
      out += w;
      i += o.size();
      ++*count;
    } else {
      out += t[i++];
    }
  }
  out.append(t, i, std::string::npos);
  return out;
}

void Free(char *p) { UTL_DMEM_FREE(p, "utl_str_fuzz", __LINE__); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Two texts: up to the first NUL, and the rest (NULs in it end it early).
  std::string input(reinterpret_cast<const char *>(data), size);
  size_t cut = input.find('\0');
  std::string a = input.substr(0, cut);
  std::string b = cut == std::string::npos ? std::string() : std::string(input.c_str() + cut + 1);
  // Exact-size heap copies, so that the sanitizer sees every overrun.
  char *ha = strdup(a.c_str());
  char *hb = strdup(b.c_str());

  Check(UTL_STR_CMP_NOCASE(ha, hb) == ReferenceCompare(ha, hb, SIZE_MAX));
  Check(UTL_STR_CMP_NOCASE(hb, ha) == ReferenceCompare(hb, ha, SIZE_MAX));
  int count = static_cast<int>(b.size() % 70);
  Check(UTL_STR_NCMP_NOCASE(ha, hb, count) == ReferenceCompare(ha, hb, count ? static_cast<size_t>(count) : SIZE_MAX));

  const char *hit = strstr(ha, hb);
  // An empty part matches at the terminator.
  Check(UTL_STR_SUBSTRING(ha, hb) == (b.empty() ? static_cast<int>(a.size()) : hit ? static_cast<int>(hit - ha) : -1));
  Check(UTL_STR_SUBSTRING_NOCASE(ha, hb) == ReferenceFindNoCase(a, b));

  int value = 0;
  UTL_STR_ATOI(ha, &value);
  UTL_STR_EXTRACT_INT(ha, &value);
  UTL_STR_EXTRACT_INT_M(ha, b.empty() ? '~' : b[0], &value);
  UTL_STR_ATOF(ha);
  UTL_ERROR_CLEAR();

  int first = UTL_STR_FIRST_NONBLANK(ha), last = UTL_STR_LAST_NONBLANK(ha);
  Check((first < 0) == (last < 0) && first <= last);
  char *trimmed = UTL_STR_NO_LEAD_OR_TRAIL_SPACE(ha);
  Check(trimmed != nullptr || (first < 0 && !a.empty()));
  if (trimmed && first >= 0) Check(strlen(trimmed) == static_cast<size_t>(last - first + 1));
  Free(trimmed);
  UTL_ERROR_CLEAR();
  Free(UTL_STR_NOSPACE(ha));
  Free(UTL_STR_UPCASE(ha));
  Free(UTL_STR_LOCASE(ha));
  Free(UTL_STR_STRIP_SURR_QUOTES(ha));
  Free(UTL_STR_SKRUNCH_CHAR(ha, b.empty() ? ',' : b[0]));
  Free(UTL_BASENAME(ha, b.empty() ? nullptr : hb));
  Free(UTL_DIRNAME(ha));
  Free(UTL_STR_CONCATENATE(ha, hb));
  Free(UTL_STR_NCONCATENATE(ha, hb, ha, (char *)nullptr));
  UTL_STR_IS_WILD_NAME(ha);

  // Substitution: old part is the start of b, new part the rest of b; the
  // caller's buffer is exactly as large as the result needs.
  size_t split = b.empty() ? 0 : 1 + b.size() % 3;
  std::string o = b.substr(0, split), w = b.substr(split < b.size() ? split : b.size());
  int expect_count = 0;
  std::string expect = ReferenceSubstitute(o, w, a, &expect_count);
  size_t room = (expect.size() > a.size() ? expect.size() : a.size()) + 1;
  char *text = static_cast<char *>(malloc(room));
  memcpy(text, a.c_str(), a.size() + 1);
  Check(UTL_STR_SUBSTITUTE(o.c_str(), w.c_str(), text) == expect_count);
  Check(expect_count == 0 ? a == text : expect == text);
  free(text);

  // String buffer: a's bytes in pieces cut by b's bytes, with a NUL piece each time.
  UtlStrBuff *buffer = UTL_STR_BUFF_CREATE(static_cast<int>(b.size() % 9) - 2, static_cast<int>(a.size() % 7) - 1);
  std::string built;
  size_t at = 0;
  for (size_t k = 0; at < a.size(); ++k) {
    size_t n = b.empty() ? a.size() : 1 + static_cast<unsigned char>(b[k % b.size()]) % 40;
    std::string piece = a.substr(at, n);
    at += piece.size();
    UTL_STR_BUFF_ADD(buffer, piece.c_str());
    built += piece;
    if (k % 3 == 2) {
      UTL_STR_BUFF_ADD(buffer, nullptr);
      built += '\0';
    }
    Check(static_cast<size_t>(buffer->end - buffer->text) == built.size());
    Check(built.size() < static_cast<size_t>(buffer->capacity));
    Check(memcmp(buffer->text, built.c_str(), built.size() + 1) == 0);
  }
  Free(UTL_STR_BUFF_STEAL(buffer));
  UTL_STR_BUFF_DESTROY(buffer);

  free(ha);
  free(hb);
  return 0;
}
