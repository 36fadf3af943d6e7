// Database bytes (titles, names, records) shown on a screen: printable ASCII as
// it is, every other byte and '%' as %XX, so nothing written can move the cursor.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace vx::tool {

inline std::string display(const char* data, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c >= ' ' && c <= '~' && c != '%') {
      out += char(c);
    } else {
      char b[4];
      snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

inline std::string display(const std::string& s) { return display(s.data(), s.size()); }

}  // namespace vx::tool
