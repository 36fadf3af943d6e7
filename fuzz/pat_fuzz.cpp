// Pattern compiler and matcher: arbitrary pattern text, switches, start position
// and delimiter, matched against arbitrary subject strings.
//
// Input: byte 0 switches, byte 1 delimiter, byte 2 start position, then the
// pattern text up to the first NUL, then the subject. Backtracking is polynomial in
// the subject length with the number of closures as exponent, so inputs with more
// than three closures or long subjects are skipped to keep each run short.
#include <cstdint>
#include <cstring>
#include <string>

#include "utl_error.h"
#include "utl_pat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t switches = data[0];
  const char delimiter = static_cast<char>(data[1]);
  const int start = static_cast<int>(data[2] % 16) - 2;
  std::string rest(reinterpret_cast<const char*>(data + 3), size - 3);
  size_t split = rest.find('\0');
  std::string text = rest.substr(0, split);
  std::string subject = split == std::string::npos ? std::string() : rest.substr(split + 1);
  subject = subject.substr(0, subject.find('\0'));
  if (subject.size() > 40 || text.size() > 400) return 0;
  int stars = 0;
  for (char c : text) stars += c == '*';
  if (stars > 3) return 0;

  UtlPatNode* p = UTL_PAT_MAKE_PATTERN(text.c_str(), start, delimiter, switches & 1, switches & 2, switches & 4,
                                       switches & 8, switches & 16, switches & 32);
  if (!p) {
    UTL_ERROR_CLEAR();
    return 0;
  }
  int at = 0, length = 0;
  if (UTL_PAT_MATCH_STRING(p, subject.c_str(), &at, &length)) {
    // The match found must be reproducible anchored at its start.
    if (at < 1 || length < 0 || static_cast<size_t>(at - 1 + length) > subject.size()) __builtin_trap();
    if (UTL_PAT_MATCH_SUBSTRING(p, subject.c_str(), at) != at + length) __builtin_trap();
  }
  for (int s = 0; s <= static_cast<int>(subject.size()) + 2; ++s) UTL_PAT_MATCH_SUBSTRING(p, subject.c_str(), s);
  UTL_PAT_DESTROY_PATTERN(p);
  return 0;
}
