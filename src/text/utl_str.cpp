// String utilities and the growable string buffer.
#include "utl_str.h"

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "internal/utl_str_internal.hpp"
#include "utl_error.h"
#include "utl_mem.h"

namespace {

constexpr const char kSource[] = "utl_str";
constexpr char kBlank = ' ';

using vx::str::size_fits;
using vx::str::upper;

// New block of size bytes under this family's source name; null on failure
// (the allocator's entry, or the same entry for a size beyond 32 bits).
char *new_block(uint64_t size, int line) {
  if (!size_fits(size)) return nullptr;
  return static_cast<char *>(UTL_DMEM_ALLOC(static_cast<unsigned>(size), kSource, line));
}

char *new_zeroed_block(uint64_t size, int line) {
  if (!size_fits(size)) return nullptr;
  return static_cast<char *>(UTL_DMEM_CALLOC(static_cast<unsigned>(size), 1, kSource, line));
}

char *case_copy(const char *text, const unsigned char *map, const char *routine, int line) {
  if (!text) {
    UTL_ERROR_SET("UTL", "STR", UtlErrorWarning, "NULL_STRING", routine);
    return nullptr;
  }
  size_t n = strlen(text);
  char *copy = new_block(uint64_t(n) + 1, line);
  if (!copy) {
    UTL_ERROR_ADD_TRACE(routine);
    return nullptr;
  }
  for (size_t i = 0; i < n; ++i) copy[i] = static_cast<char>(map[static_cast<unsigned char>(text[i])]);
  copy[n] = '\0';
  return copy;
}

// Case-blind comparison over at most limit characters (SIZE_MAX: no limit).
int compare_no_case_bytes(const unsigned char *ua, const unsigned char *ub, size_t limit) {
  for (size_t i = 0; i < limit; ++i) {
    unsigned char ca = vx::str::kUpper.map[ua[i]];
    unsigned char cb = vx::str::kUpper.map[ub[i]];
    if (ca != cb) return static_cast<signed char>(ca) - static_cast<signed char>(cb);
    if (ca == 0) break;
  }
  return 0;
}

#if defined(__x86_64__)
// Wide comparison: W bytes at a time while both texts have W bytes left in
// their current page. A block may reach past the terminator, but never into
// a page the texts do not touch, so it only reads mapped memory, and the bytes
// behind the terminator cannot change the result (the first stop wins). The
// address sanitizer would see those reads as overruns, hence no_sanitize.
//
// Folding a-z to A-Z per byte: adding 0x80 - 'a' moves a-z to the bottom of
// the signed range, where one compare picks them out; they then lose 0x20.
// A byte stops the walk where the folded bytes differ or a's byte is NUL.

inline size_t room_in_page(const unsigned char *p) { return 4096 - (reinterpret_cast<uintptr_t>(p) & 4095); }

inline int diff_at(const unsigned char *ua, const unsigned char *ub, size_t k) {
  return static_cast<signed char>(vx::str::kUpper.map[ua[k]]) - static_cast<signed char>(vx::str::kUpper.map[ub[k]]);
}

// Each vector kind gives Stops(a, b): a bit per byte of one block, set where
// the walk stops; and Stops2(a, b) for two blocks in a row: 0 when neither
// stops, else the bits of both (the second block's above the first's). No
// vector value crosses a call, so the generic walk below needs no target of
// its own.
struct Sse2 {
  static constexpr size_t kWidth = 16;
  // Zero bytes where the walk stops.
  __attribute__((no_sanitize_address, always_inline)) static __m128i compare_block(const unsigned char *a,
                                                                       const unsigned char *b) {
    __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a));
    __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
    const __m128i shift = _mm_set1_epi8(static_cast<char>(0x80 - 'a'));
    const __m128i bound = _mm_set1_epi8(static_cast<char>(0x80 + 26));
    const __m128i bit = _mm_set1_epi8(0x20);
    __m128i fa = _mm_sub_epi8(va, _mm_and_si128(_mm_cmplt_epi8(_mm_add_epi8(va, shift), bound), bit));
    __m128i fb = _mm_sub_epi8(vb, _mm_and_si128(_mm_cmplt_epi8(_mm_add_epi8(vb, shift), bound), bit));
    return _mm_min_epu8(va, _mm_cmpeq_epi8(fa, fb));
  }
  __attribute__((always_inline)) static unsigned mask(__m128i go) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(go, _mm_setzero_si128())));
  }
  __attribute__((no_sanitize_address)) static unsigned stops(const unsigned char *a, const unsigned char *b) {
    return mask(compare_block(a, b));
  }
  // True when the walk stops anywhere in four blocks in a row.
  __attribute__((no_sanitize_address)) static bool any4(const unsigned char *a, const unsigned char *b) {
    __m128i m = _mm_min_epu8(_mm_min_epu8(compare_block(a, b), compare_block(a + 16, b + 16)),
                             _mm_min_epu8(compare_block(a + 32, b + 32), compare_block(a + 48, b + 48)));
    return mask(m) != 0;
  }
  __attribute__((no_sanitize_address)) static uint64_t stops2(const unsigned char *a, const unsigned char *b) {
    __m128i g0 = compare_block(a, b), g1 = compare_block(a + 16, b + 16);
    if (!mask(_mm_min_epu8(g0, g1))) return 0;
    return uint64_t(mask(g0)) | uint64_t(mask(g1)) << 16;
  }
};

// Folding constants kept in memory: loading them is quicker than building
// them in registers on every call.
struct alignas(32) FoldConstants {
  unsigned char shift[32], bound[32], bit[32];
};
constexpr FoldConstants make_fold_constants() {
  FoldConstants f{};
  for (int i = 0; i < 32; ++i) {
    f.shift[i] = 0x80 - 'a';
    f.bound[i] = 0x80 + 26;
    f.bit[i] = 0x20;
  }
  return f;
}
constexpr FoldConstants kFold = make_fold_constants();

struct Avx2 {
  static constexpr size_t kWidth = 32;
  __attribute__((no_sanitize_address, always_inline, target("avx2"))) static __m256i compare_block(const unsigned char *a,
                                                                                       const unsigned char *b) {
    __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a));
    __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b));
    const __m256i shift = _mm256_load_si256(reinterpret_cast<const __m256i *>(kFold.shift));
    const __m256i bound = _mm256_load_si256(reinterpret_cast<const __m256i *>(kFold.bound));
    const __m256i bit = _mm256_load_si256(reinterpret_cast<const __m256i *>(kFold.bit));
    __m256i fa = _mm256_sub_epi8(va, _mm256_and_si256(_mm256_cmpgt_epi8(bound, _mm256_add_epi8(va, shift)), bit));
    __m256i fb = _mm256_sub_epi8(vb, _mm256_and_si256(_mm256_cmpgt_epi8(bound, _mm256_add_epi8(vb, shift)), bit));
    return _mm256_min_epu8(va, _mm256_cmpeq_epi8(fa, fb));
  }
  __attribute__((always_inline, target("avx2"))) static unsigned mask(__m256i go) {
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(go, _mm256_setzero_si256())));
  }
  __attribute__((no_sanitize_address, target("avx2"))) static unsigned stops(const unsigned char *a,
                                                                            const unsigned char *b) {
    return mask(compare_block(a, b));
  }
  __attribute__((no_sanitize_address, target("avx2"))) static bool any4(const unsigned char *a,
                                                                       const unsigned char *b) {
    __m256i m = _mm256_min_epu8(_mm256_min_epu8(compare_block(a, b), compare_block(a + 32, b + 32)),
                                _mm256_min_epu8(compare_block(a + 64, b + 64), compare_block(a + 96, b + 96)));
    return mask(m) != 0;
  }
  __attribute__((no_sanitize_address, target("avx2"))) static uint64_t stops2(const unsigned char *a,
                                                                             const unsigned char *b) {
    __m256i g0 = compare_block(a, b), g1 = compare_block(a + 32, b + 32);
    if (!mask(_mm256_min_epu8(g0, g1))) return 0;
    return uint64_t(mask(g0)) | uint64_t(mask(g1)) << 32;
  }
};

template <class V>
__attribute__((no_sanitize_address, always_inline)) inline int compare_wide(const unsigned char *ua,
                                                                          const unsigned char *ub, size_t limit) {
  constexpr size_t W = V::kWidth;
  size_t i = 0;
  // Most texts are short. When both have room for four blocks in their pages,
  // settle them block by block with no further checks.
  uintptr_t offset_a = reinterpret_cast<uintptr_t>(ua) & 4095, offset_b = reinterpret_cast<uintptr_t>(ub) & 4095;
  if (limit >= 4 * W && (offset_a > offset_b ? offset_a : offset_b) <= 4096 - 4 * W) {
    for (size_t k = 0; k < 4 * W; k += W) {
      unsigned s = V::stops(ua + k, ub + k);
      if (s) return diff_at(ua, ub, k + static_cast<size_t>(__builtin_ctz(s)));
    }
    i = 4 * W;
  }
  for (;;) {
    size_t room = room_in_page(ua + i) < room_in_page(ub + i) ? room_in_page(ua + i) : room_in_page(ub + i);
    if (room > limit - i) room = limit - i;
    size_t end = i + room;
    for (; end - i >= 4 * W; i += 4 * W) {
      if (!V::any4(ua + i, ub + i)) continue;
      for (size_t k = i; k < i + 4 * W; k += W) {
        unsigned s = V::stops(ua + k, ub + k);
        if (s) return diff_at(ua, ub, k + static_cast<size_t>(__builtin_ctz(s)));
      }
    }
    for (; end - i >= 2 * W; i += 2 * W) {
      uint64_t s = V::stops2(ua + i, ub + i);
      if (s) return diff_at(ua, ub, i + static_cast<size_t>(__builtin_ctzll(s)));
    }
    if (end - i >= W) {
      unsigned s = V::stops(ua + i, ub + i);
      if (s) return diff_at(ua, ub, i + static_cast<size_t>(__builtin_ctz(s)));
      i += W;
    }
    if (limit - i < W) return compare_no_case_bytes(ua + i, ub + i, limit - i);
    // A page end is near: step over it one byte at a time.
    for (size_t stop = i + W; i < stop; ++i) {
      int d = diff_at(ua, ub, i);
      if (d != 0) return d;
      if (ua[i] == 0) return 0;
    }
  }
}

template <class V>
__attribute__((always_inline)) inline int cmp_no_case(const char *a, const char *b) {
  if (!a || !b) return 1;
  return compare_wide<V>(reinterpret_cast<const unsigned char *>(a), reinterpret_cast<const unsigned char *>(b),
                        SIZE_MAX);
}

template <class V>
__attribute__((always_inline)) inline int ncmp_no_case(const char *a, const char *b, int count) {
  if (!a || !b) return 1;
  return compare_wide<V>(reinterpret_cast<const unsigned char *>(a), reinterpret_cast<const unsigned char *>(b),
                        count > 0 ? static_cast<size_t>(count) : SIZE_MAX);
}

__attribute__((no_sanitize_address)) int cmp_no_case_sse2(const char *a, const char *b) { return cmp_no_case<Sse2>(a, b); }
__attribute__((no_sanitize_address, target("avx2"))) int cmp_no_case_avx2(const char *a, const char *b) {
  return cmp_no_case<Avx2>(a, b);
}
__attribute__((no_sanitize_address)) int ncmp_no_case_sse2(const char *a, const char *b, int count) {
  return ncmp_no_case<Sse2>(a, b, count);
}
__attribute__((no_sanitize_address, target("avx2"))) int ncmp_no_case_avx2(const char *a, const char *b, int count) {
  return ncmp_no_case<Avx2>(a, b, count);
}

// 0 until the first comparison asks the processor, then 1 (SSE2) or 2 (AVX2):
// nothing runs at load time.
int vector_level = 0;

int compare_level() {
  int level = __atomic_load_n(&vector_level, __ATOMIC_RELAXED);
  if (__builtin_expect(level == 0, 0)) {
    __builtin_cpu_init();
    level = __builtin_cpu_supports("avx2") ? 2 : 1;
    __atomic_store_n(&vector_level, level, __ATOMIC_RELAXED);
  }
  return level;
}

}  // namespace

int vx::str::set_compare_level(int level) {
  int previous = compare_level();
  if (level == 1 || (level == 2 && __builtin_cpu_supports("avx2"))) __atomic_store_n(&vector_level, level, __ATOMIC_RELAXED);
  return previous;
}

int UTL_STR_CMP_NOCASE(const char *a, const char *b) {
  return compare_level() == 2 ? cmp_no_case_avx2(a, b) : cmp_no_case_sse2(a, b);
}

int UTL_STR_NCMP_NOCASE(const char *a, const char *b, int count) {
  return compare_level() == 2 ? ncmp_no_case_avx2(a, b, count) : ncmp_no_case_sse2(a, b, count);
}

namespace {
#else
int compare_no_case(const char *a, const char *b, size_t limit) {
  return compare_no_case_bytes(reinterpret_cast<const unsigned char *>(a), reinterpret_cast<const unsigned char *>(b),
                            limit);
}
}  // namespace

int vx::str::set_compare_level(int) { return 0; }

int UTL_STR_CMP_NOCASE(const char *a, const char *b) {
  if (!a || !b) return 1;
  return compare_no_case(a, b, SIZE_MAX);
}

int UTL_STR_NCMP_NOCASE(const char *a, const char *b, int count) {
  if (!a || !b) return 1;
  return compare_no_case(a, b, count > 0 ? static_cast<size_t>(count) : SIZE_MAX);
}

namespace {
#endif

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// ---------------------------------------------------------------- duplication

char *UTL_DSTR_SAVE(const char *text, const char *source, int line) {
  if (!text) return nullptr;
  size_t n = strlen(text);
  // Rounded up to whole 4-byte words, with a spare word when already whole.
  uint64_t size = 4 * ((uint64_t(n) + 1) / 4 + 1);
  char *copy = nullptr;
  if (size_fits(size)) copy = static_cast<char *>(UTL_DMEM_ALLOC(static_cast<unsigned>(size), source, line));
  if (!copy) {
    UTL_ERROR_ADD_TRACE("UTL_DSTR_SAVE");
    return nullptr;
  }
  memcpy(copy, text, n + 1);
  return copy;
}

char *UTL_STR_CONCATENATE(const char *a, const char *b) {
  size_t na = strlen(a), nb = strlen(b);
  char *joined = new_block(uint64_t(na) + nb + 1, __LINE__);
  if (!joined) {
    UTL_ERROR_ADD_TRACE("UTL_STR_CONCATENATE");
    return nullptr;
  }
  memcpy(joined, a, na);
  memcpy(joined + na, b, nb + 1);
  return joined;
}

char *UTL_STR_NCONCATENATE(const char *first, ...) {
  va_list args;
  uint64_t total = 0;
  va_start(args, first);
  for (const char *t = first; t; t = va_arg(args, const char *)) total += strlen(t);
  va_end(args);
  char *joined = new_block(total + 1, __LINE__);
  if (!joined) return nullptr;
  char *out = joined;
  va_start(args, first);
  for (const char *t = first; t; t = va_arg(args, const char *)) {
    size_t n = strlen(t);
    memcpy(out, t, n);
    out += n;
  }
  va_end(args);
  *out = '\0';
  return joined;
}

// ---------------------------------------------------------------- blanks

int UTL_STR_FIRST_NONBLANK(const char *text) {
  for (size_t i = 0; text[i]; ++i)
    if (text[i] != kBlank) return static_cast<int>(i);
  return -1;
}

int UTL_STR_LAST_NONBLANK(const char *text) {
  for (size_t i = strlen(text); i > 0; --i)
    if (text[i - 1] != kBlank) return static_cast<int>(i - 1);
  return -1;
}

int UTL_STR_TRIM_TRAILING_BLANKS(char *text) {
  int last = UTL_STR_LAST_NONBLANK(text);
  text[last + 1] = '\0';
  return last;
}

char *UTL_STR_NOSPACE(const char *text) {
  size_t n = strlen(text);
  char *copy = new_block(uint64_t(n) + 1, __LINE__);
  if (!copy) {
    UTL_ERROR_ADD_TRACE("UTL_STR_NOSPACE");
    return nullptr;
  }
  char *out = copy;
  for (size_t i = 0; i < n; ++i)
    if (text[i] != kBlank) *out++ = text[i];
  *out = '\0';
  return copy;
}

char *UTL_STR_NO_LEAD_OR_TRAIL_SPACE(const char *text) {
  size_t n = strlen(text);
  if (n == 0 || (text[0] != kBlank && text[n - 1] != kBlank)) return UTL_DSTR_SAVE(text, kSource, __LINE__);
  int first = UTL_STR_FIRST_NONBLANK(text);
  if (first < 0) {
    // Nothing left is not a failure of its own, but a failure the caller has
    // pending passed through here.
    if (UTL_ERROR_IS_SET()) UTL_ERROR_ADD_TRACE("UTL_STR_NO_LEAD_OR_TRAIL_SPACE");
    return nullptr;
  }
  int last = UTL_STR_LAST_NONBLANK(text);
  char *copy = new_block(uint64_t(last - first) + 2, __LINE__);
  if (!copy) {
    UTL_ERROR_ADD_TRACE("UTL_STR_NO_LEAD_OR_TRAIL_SPACE");
    return nullptr;
  }
  size_t len = static_cast<size_t>(last - first) + 1;
  memcpy(copy, text + first, len);
  copy[len] = '\0';
  return copy;
}

// ---------------------------------------------------------------- case

char *UTL_STR_UPCASE(const char *text) {
  return case_copy(text, vx::str::kUpper.map, "UTL_STR_UPCASE", __LINE__);
}

char *UTL_STR_LOCASE(const char *text) {
  return case_copy(text, vx::str::kLower.map, "UTL_STR_LOCASE", __LINE__);
}

// ---------------------------------------------------------------- searching

int UTL_STR_FIND_STR(int n, const char *const *array, const char *text) {
  for (int i = 0; i < n; ++i)
    if (array[i] && strcmp(array[i], text) == 0) return i;
  return -1;
}

int UTL_STR_SUBSTRING(const char *text, const char *part) {
  // The first full match; an empty part matches at the terminator.
  if (!part[0]) return static_cast<int>(strlen(text));
  const char *hit = strstr(text, part);
  return hit ? static_cast<int>(hit - text) : -1;
}

int UTL_STR_SUBSTRING_NOCASE(const char *text, const char *part) {
  size_t np = strlen(part), nt = strlen(text);
  if (np == 0 || nt == 0 || np > nt) return -1;
  unsigned char head = upper(part[0]);
  for (size_t i = 0; i + np <= nt; ++i) {
    if (upper(text[i]) != head) continue;
    size_t j = 1;
    while (j < np && upper(text[i + j]) == upper(part[j])) ++j;
    if (j == np) return static_cast<int>(i);
  }
  return -1;
}

int UTL_STR_IS_WILD_NAME(const char *text) {
  if (text[0] == '*' && text[1] == '\0') return 1;
  return strchr(text, '*') ? 2 : 0;
}

// ---------------------------------------------------------------- numbers

int UTL_STR_ATOI(const char *text, int *value) {
  *value = 0;
  if (!text || !text[0]) return 0;
  const char *p = text;
  while (*p == kBlank) ++p;
  int sign = 1;
  if (*p == '-') {
    sign = -1;
    ++p;
  }
  // Unsigned arithmetic: an over-long number wraps instead of overflowing.
  uint32_t digits = 0;
  for (; *p; ++p) {
    if (!is_digit(*p)) return 0;
    digits = digits * 10u + static_cast<uint32_t>(*p - '0');
    *value = static_cast<int>(digits);
  }
  *value = static_cast<int>(sign < 0 ? 0u - digits : digits);
  return 1;
}

int UTL_STR_EXTRACT_INT_M(const char *text, char minus, int *value) {
  for (const char *p = text; *p; ++p) {
    if (is_digit(*p)) {
      *value = atoi(p);
      return 1;
    }
    if (*p == minus && is_digit(p[1])) {
      if (minus == '-') {
        *value = atoi(p);
        return 1;
      }
      // A scratch copy that never leaves this function.
      char *copy = strdup(p);
      if (!copy) return 0;
      copy[0] = '-';
      *value = atoi(copy);
      free(copy);
      return 1;
    }
  }
  return 0;
}

int UTL_STR_EXTRACT_INT(const char *text, int *value) { return UTL_STR_EXTRACT_INT_M(text, '-', value); }

namespace {

// Optional sign, digits with an optional decimal point (at least one digit in
// all), optional exponent mark 'E' with optional sign and at least one digit.
bool is_number_form(const char *p) {
  if (*p == '+' || *p == '-') ++p;
  int digits = 0;
  while (is_digit(*p)) ++p, ++digits;
  if (*p == '.') {
    ++p;
    while (is_digit(*p)) ++p, ++digits;
  }
  if (digits == 0) return false;
  if (*p == 'E') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    if (!is_digit(*p)) return false;
    while (is_digit(*p)) ++p;
  }
  return *p == '\0';
}

}  // namespace

double UTL_STR_ATOF(const char *text) {
  char *copy = UTL_STR_NOSPACE(text);
  if (!copy) {
    UTL_ERROR_ADD_TRACE("UTL_STR_ATOF");
    return 0.0;
  }
  for (char *p = copy; *p; ++p) *p = static_cast<char>(upper(*p));
  bool ok = is_number_form(copy);
  double result = 0.0;
  if (!ok) {
    UTL_ERROR_SET("UTL", "STR", UtlErrorWarning, "ILLEGAL_VALUE", "");
  } else {
    errno = 0;
    result = atof(copy);
    if (errno == ERANGE || errno == EDOM) {
      UTL_ERROR_SET("UTL", "STR", UtlErrorWarning, "MATH_ERROR", "atof()");
      errno = 0;
      ok = false;
    }
  }
  if (ok) {
    UTL_DMEM_FREE(copy, kSource, __LINE__);
    return result;
  }
  UTL_ERROR_PUSH();
  UTL_DMEM_FREE(copy, kSource, __LINE__);
  UTL_ERROR_POP();
  UTL_ERROR_ADD_TRACE("UTL_STR_ATOF");
  return 0.0;
}

// ---------------------------------------------------------------- changing texts

int UTL_STR_SUBSTITUTE(const char *old_part, const char *new_part, char *text) {
  size_t no = strlen(old_part);
  if (no == 0) return 0;
  size_t nw = strlen(new_part), nt = strlen(text);
  uint64_t grown = uint64_t(nt) * nw;
  char *work = new_block((grown > nt ? grown : nt) + 1, __LINE__);
  if (!work) return 0;
  char *out = work;
  size_t i = 0;
  int count = 0;
  while (nt - i >= no) {
    if (text[i] == old_part[0] && memcmp(text + i, old_part, no) == 0) {
      memcpy(out, new_part, nw);
      out += nw;
      i += no;
      ++count;
    } else {
      *out++ = text[i++];
    }
  }
  if (count > 0) {
    memcpy(out, text + i, nt - i + 1);
    out += nt - i;
    memcpy(text, work, static_cast<size_t>(out - work) + 1);
  }
  UTL_DMEM_FREE(work, kSource, __LINE__);
  return count;
}

char *UTL_STR_STRIP_SURR_QUOTES(const char *text) {
  if (!text) return nullptr;
  size_t n = strlen(text);
  if (n > 1 && (text[0] == '"' || text[0] == '\'') && text[n - 1] == text[0]) {
    char *inner = new_zeroed_block(n - 1, __LINE__);
    if (!inner) {
      UTL_ERROR_ADD_TRACE("UTL_STR_STRIP_SURR_QUOTES (10)");
      return nullptr;
    }
    memcpy(inner, text + 1, n - 2);
    return inner;
  }
  char *copy = UTL_DSTR_SAVE(text, kSource, __LINE__);
  if (!copy) UTL_ERROR_ADD_TRACE("UTL_STR_STRIP_SURR_QUOTES (20)");
  return copy;
}

char *UTL_STR_SKRUNCH_CHAR(const char *text, char c) {
  if (!text) return nullptr;
  size_t n = strlen(text);
  char *copy = new_zeroed_block(uint64_t(n) + 1, __LINE__);
  if (!copy) {
    UTL_ERROR_ADD_TRACE("UTL_STR_SKRUNCH_CHAR (10)");
    return nullptr;
  }
  char *out = copy;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == c && out > copy && out[-1] == c) continue;
    *out++ = text[i];
  }
  return copy;
}

// ---------------------------------------------------------------- string buffer

static_assert(offsetof(UtlStrBuff, text) == 0);
static_assert(offsetof(UtlStrBuff, end) == sizeof(char *));
static_assert(offsetof(UtlStrBuff, capacity) == 2 * sizeof(char *));
static_assert(offsetof(UtlStrBuff, initial_size) == 2 * sizeof(char *) + 4);
static_assert(offsetof(UtlStrBuff, increment) == 2 * sizeof(char *) + 8);
static_assert(sizeof(int) == 4);

namespace {
constexpr int kDefaultStep = 128;
}

UtlStrBuff *UTL_STR_BUFF_CREATE(int initial_size, int increment) {
  auto *buffer = static_cast<UtlStrBuff *>(UTL_DMEM_ALLOC(sizeof(UtlStrBuff), kSource, __LINE__));
  if (!buffer) {
    UTL_ERROR_ADD_TRACE("UTL_STR_BUFF_CREATE");
    return nullptr;
  }
  *buffer = UtlStrBuff{};  // no text block yet
  buffer->initial_size = initial_size < 1 ? kDefaultStep : initial_size;
  buffer->increment = increment > 0 ? increment : kDefaultStep;
  return buffer;
}

char *UTL_STR_BUFF_ADD(UtlStrBuff *buffer, const char *text) {
  size_t n = text ? strlen(text) : 1;
  if (!buffer->text) {
    int64_t capacity = n < static_cast<size_t>(buffer->initial_size) ? buffer->initial_size
                                                                     : int64_t(n) + buffer->increment;
    char *block = nullptr;
    if (capacity <= INT_MAX) {
      block = static_cast<char *>(UTL_DMEM_ALLOC(static_cast<unsigned>(capacity), kSource, __LINE__));
    } else {
      size_fits(UINT64_MAX);
    }
    if (!block) {
      UTL_ERROR_ADD_TRACE("UTL_STR_BUFF_ADD");
      return nullptr;
    }
    block[0] = '\0';
    buffer->text = block;
    buffer->end = block;
    buffer->capacity = static_cast<int>(capacity);
  } else {
    size_t used = static_cast<size_t>(buffer->end - buffer->text);
    // A text taken from the block itself (an earlier entry added again) is
    // found again after the block moves.
    uintptr_t from = reinterpret_cast<uintptr_t>(text), base = reinterpret_cast<uintptr_t>(buffer->text);
    bool own = text && from >= base && from - base < static_cast<uintptr_t>(buffer->capacity);
    int64_t need = int64_t(used) + int64_t(n) + 1 - buffer->capacity;
    if (need > 0) {
      // The block grows by the increment, or by what the text needs when that
      // is more: hosts size the increment for their use and read the capacity.
      int64_t step = need > buffer->increment ? need : buffer->increment;
      int64_t capacity = int64_t(buffer->capacity) + step;
      char *block = nullptr;
      if (capacity <= INT_MAX) {
        block = static_cast<char *>(
            UTL_DMEM_REALLOC(buffer->text, static_cast<unsigned>(capacity), kSource, __LINE__));
      } else {
        size_fits(UINT64_MAX);
      }
      if (!block) {
        UTL_ERROR_ADD_TRACE("UTL_STR_BUFF_ADD");
        return nullptr;
      }
      buffer->text = block;
      buffer->end = block + used;
      buffer->capacity = static_cast<int>(capacity);
      if (own) text = block + (from - base);
    }
  }
  if (text) {
    memmove(buffer->end, text, n + 1);
    buffer->end += n;
  } else {
    // A NUL of its own, then a terminator behind it.
    buffer->end[0] = '\0';
    buffer->end += 1;
    buffer->end[0] = '\0';
  }
  return buffer->text;
}

const char *UTL_STR_BUFF_GET(UtlStrBuff *buffer) { return buffer->text ? buffer->text : ""; }

UtlStrBuff *UTL_STR_BUFF_CLEAR(UtlStrBuff *buffer) {
  if (buffer->text) {
    buffer->end = buffer->text;
    buffer->text[0] = '\0';
  }
  return buffer;
}

char *UTL_STR_BUFF_STEAL(UtlStrBuff *buffer) {
  char *block = buffer->text;
  if (!block) return nullptr;
  unsigned size = static_cast<unsigned>(buffer->end - block) + 1;
  // Shrinking is a courtesy: if it cannot be done, the larger block is handed
  // over as it is and the operation still succeeds.
  UTL_ERROR_PUSH();
  char *shrunk = static_cast<char *>(UTL_DMEM_REALLOC(block, size, kSource, __LINE__));
  UTL_ERROR_POP();
  buffer->text = nullptr;
  buffer->end = nullptr;
  buffer->capacity = 0;
  return shrunk ? shrunk : block;
}

int UTL_STR_BUFF_DESTROY(UtlStrBuff *buffer) {
  if (!buffer) return 1;
  if (buffer->text) UTL_DMEM_FREE(buffer->text, kSource, __LINE__);
  UTL_DMEM_FREE(buffer, kSource, __LINE__);
  return 1;
}
