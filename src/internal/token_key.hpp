// The key of printable tokens when none is named: the batch access file's cipher
// key, a setting whose compiled default is kDefaultTokenKey and which the
// environment variable named by kTokenKeyVariable replaces when it is set. The
// library and the tool read it the same way, so a token written by one reads
// back in the other. The value is never printed.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace vx::codec {

inline constexpr int32_t kDefaultTokenKey = 0x1B5D3A97;
inline constexpr const char* kTokenKeyVariable = "VX_ACCESS_KEY";

// A key as text: a decimal number (with an optional sign) or 0x and hexadecimal
// digits, any value that fits in 32 bits (unsigned values above INT32_MAX wrap).
inline bool parse_token_key(const char* text, int32_t* key) {
  if (!text || !*text) return false;
  const char* p = text;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return false;  // no blanks, no second sign
  const int base = p[0] == '0' && (p[1] == 'x' || p[1] == 'X') ? 16 : 10;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(p, &end, base);
  if (errno || *end || v > (negative ? 0x80000000ull : 0xFFFFFFFFull)) return false;
  const uint32_t magnitude = static_cast<uint32_t>(v);
  *key = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
  return true;
}

// The key from the environment, else the compiled default; false when the
// variable is set but holds no key.
inline bool default_token_key(int32_t* key) {
  const char* text = std::getenv(kTokenKeyVariable);
  if (!text) {
    *key = kDefaultTokenKey;
    return true;
  }
  return parse_token_key(text, key);
}

}  // namespace vx::codec
