// Path name parts: last component and directory part of a path.
#include <stdint.h>
#include <string.h>

#include "internal/utl_str_internal.hpp"
#include "utl_mem.h"
#include "utl_str.h"

namespace {

// Splits a path at its last separator, either slash kind, and returns the name or the directory as
// a new block that the caller owns. Both entry points rest on the same search, so they agree on
// where the boundary lies. Neither accepts a null path, since both measure it first.
constexpr const char kSource[] = "utl_basename";

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Index of the last separator, the first character excepted (a leading
// separator names the root, not a boundary); -1 when there is none.
ptrdiff_t last_separator(const char *path, size_t length) {
  for (size_t i = length; i > 1; --i)
    if (is_separator(path[i - 1])) return static_cast<ptrdiff_t>(i - 1);
  return -1;
}

bool ends_with_no_case(const char *text, size_t length, const char *suffix, size_t suffix_length) {
  if (suffix_length > length) return false;
  const char *tail = text + length - suffix_length;
  for (size_t i = 0; i < suffix_length; ++i)
    if (vx::str::upper(tail[i]) != vx::str::upper(suffix[i])) return false;
  return true;
}

}  // namespace

char *UTL_BASENAME(const char *path, const char *suffix) {
  size_t length = strlen(path);
  // Without a separator the -1 becomes 0 and the whole path is the name; for "a/b/" the name is
  // empty.
  size_t start = static_cast<size_t>(last_separator(path, length) + 1);
  size_t stop = length;
  if (suffix) {
    size_t n = strlen(suffix);
    // The length test keeps the suffix inside the name. For "dir/a.TXT" and ".txt", start is 4 and
    // 4 <= 5, so stop is 5 and "a" remains.
    if (n <= length - start && ends_with_no_case(path, length, suffix, n)) stop = length - n;
  }
  size_t size = stop - start + 1;
  if (!vx::str::size_fits(size)) return nullptr;
  char *name = static_cast<char *>(UTL_DMEM_CALLOC(static_cast<unsigned>(size), 1, kSource, __LINE__));
  if (name) memcpy(name, path + start, stop - start);
  return name;
}

char *UTL_DIRNAME(const char *path) {
  size_t length = strlen(path);
  ptrdiff_t sep = last_separator(path, length);
  // A path such as "/usr" gives null, just as a failed allocation does.
  if (sep < 0) return nullptr;
  size_t size = static_cast<size_t>(sep) + 1;
  if (!vx::str::size_fits(size)) return nullptr;
  char *dir = static_cast<char *>(UTL_DMEM_ALLOC(static_cast<unsigned>(size), kSource, __LINE__));
  if (!dir) return nullptr;
  memcpy(dir, path, static_cast<size_t>(sep));
  dir[sep] = '\0';
  return dir;
}
