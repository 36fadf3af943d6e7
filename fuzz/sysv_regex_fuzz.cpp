// The directory filter's expression compiler and matcher on arbitrary bytes: the
// input is an expression, a NUL, then the texts to match (separated by NULs).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "text/utl_regexp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  const char* nul = static_cast<const char*>(memchr(bytes, 0, size));
  size_t pattern_len = nul ? static_cast<size_t>(nul - bytes) : size;
  char pattern[4097];
  memcpy(pattern, bytes, pattern_len);
  pattern[pattern_len] = 0;

  static vx::text::Regexp re;  // kept between inputs: an empty expression reuses it
  int rc = vx::text::regexp_compile(pattern, &re);
  if (rc != vx::text::kRegexpOk) {
    if (re.length != 0) abort();
    return 0;
  }
  if (re.length <= 0 || re.length > vx::text::kRegexpAreaSize) abort();
  const char* p = nul ? nul + 1 : bytes + size;
  const char* end = bytes + size;
  while (p <= end) {
    const char* q = static_cast<const char*>(memchr(p, 0, static_cast<size_t>(end - p)));
    size_t n = q ? static_cast<size_t>(q - p) : static_cast<size_t>(end - p);
    int m = vx::text::regexp_match(&re, p, n);
    if (m != 0 && m != 1) abort();
    if (q == nullptr) break;
    p = q + 1;
  }
  return 0;
}
