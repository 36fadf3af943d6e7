// Bit sets: membership, algebra, iteration, positions, counting and similarity.
//
// Memory image (binding, also the raw file image):
//
//   offset 0        4        8              4 + 4*(W-1)
//          +--------+--------+----   ...   --+--------+
//          | n      | word 0 | word 1        | word W-1|   W = ceil(n / 32)
//          +--------+--------+----   ...   --+--------+
//   element i = bit (i % 32) of word i / 32; bits n.. of word W-1 are 0.
//
// The counting loops read the words two at a time as 64-bit values and use the
// hardware population count when the processor has one (found with cpuid on first
// use, no load-time initialisation).
#include "utl_set.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "utl_error.h"
#include "utl_mem.h"

// The image is binding (hosts build sets in their memory, files hold it).
static_assert(offsetof(UtlSet, size) == 0 && offsetof(UtlSet, data) == 4 && sizeof(UtlSet) == 4);

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define VX_SET_X86 1
#endif

namespace {

constexpr const char* kSource = "utl_set";

inline int word_count(int32_t n) { return static_cast<int>((n - 1) / 32) + 1; }

// Mask of the valid bits of the last data word.
inline uint32_t last_mask(int32_t n) {
  int r = n % 32;
  return r == 0 ? 0xFFFFFFFFu : ((1u << r) - 1u);
}

inline void set_error(const char* severity, const char* code, const char* routine) {
  UTL_ERROR_SET("UTL", "SET", severity, code, routine);
}

inline bool same_size(const UtlSet* a, const UtlSet* b) { return a->size == b->size; }

// ------------------------------------------------------------- population count

#ifdef VX_SET_X86
int popcnt_state = 0;  // 0 not yet asked, 1 absent, 2 present

// Out of line and cold, so the counting functions keep cpuid's register needs
// (and its saves) off their path.
__attribute__((noinline, cold)) bool detect_popcnt() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  popcnt_state = (__get_cpuid(1, &a, &b, &c, &d) && (c & bit_POPCNT)) ? 2 : 1;
  return popcnt_state == 2;
}

inline bool have_popcnt() {
  const int state = popcnt_state;
  if (__builtin_expect(state == 2, 1)) return true;
  return state == 0 ? detect_popcnt() : false;
}

// The instruction is known present: no call, so callers that test only this on
// their fast path need no stack frame.
inline bool popcnt_known() { return __builtin_expect(popcnt_state == 2, 1); }

#define VX_POPCNT_TARGET __attribute__((target("popcnt")))
#else
inline bool have_popcnt() { return false; }
inline bool popcnt_known() { return false; }
#define VX_POPCNT_TARGET
#endif

__attribute__((always_inline)) inline uint64_t load64(const uint32_t* p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

__attribute__((always_inline)) inline int pop64(uint64_t v) { return __builtin_popcountll(v); }

// Valid bits of the last 64-bit chunk of a size-n set (n >= 1): all ones shifted
// down to the 1 .. 64 elements that chunk holds.
inline uint64_t tail_mask64(int32_t n) { return ~uint64_t{0} >> ((64u - static_cast<uint32_t>(n) % 64u) % 64u); }

// The counting loops read the first n bits as 64-bit chunks, the last chunk (one or
// two words) masked to its valid bits, so counts never look past n whatever a host
// left in the unused bits. Written out (no callbacks) so that every population
// count is inlined into the caller built for the instruction.
struct Chunking {
  unsigned words, chunks;
  uint64_t mask;
  explicit Chunking(int32_t n)
      : words((static_cast<uint32_t>(n) + 31u) / 32u), chunks((words + 1u) / 2u), mask(tail_mask64(n)) {}
  // The last chunk without a branch: its low word, and the set's last word as its
  // high half; with an odd word count the two are the same word and the mask (at
  // most 32 bits then) clears the copy.
  __attribute__((always_inline)) uint64_t last(const uint32_t* a) const {
    return (uint64_t{a[2 * (chunks - 1)]} | uint64_t{a[words - 1]} << 32) & mask;
  }
};

// Two counts, returned in registers.
struct Counts {
  uint64_t first, second;
};

// Small sets (up to 256 elements, the usual fingerprint sizes among them) take a
// path per chunk count: its loads sit at fixed offsets, so the processor issues
// them while it still works out n, instead of waiting for an address computed
// from n. The high word of the last chunk is read only when the set has it.
template <unsigned C>
__attribute__((always_inline)) inline uint64_t fixed_last(const uint32_t* a, const Chunking& k) {
  const uint64_t high = (k.words & 1u) ? 0 : uint64_t{a[2 * C - 1]};
  return (uint64_t{a[2 * C - 2]} | high << 32) & k.mask;
}

// Members of a.
template <unsigned C>
__attribute__((always_inline)) inline uint64_t count_one_fixed(const uint32_t* a, const Chunking& k) {
  uint64_t c = static_cast<uint64_t>(pop64(fixed_last<C>(a, k)));
  for (unsigned i = 0; i + 1 < C; ++i) c += static_cast<uint64_t>(pop64(load64(a + 2 * i)));
  return c;
}
template <bool kHw>
__attribute__((always_inline)) inline uint64_t one_loop(const uint32_t* a, const Chunking& k) {
  // The full chunks by pointer, four a round into four sums, so neither index
  // arithmetic nor one queue of additions limits the loads.
  const uint32_t* p = a;
  const uint32_t* const end = a + 2 * static_cast<size_t>(k.chunks - 1);
  uint64_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
  for (; end - p >= 8; p += 8) {
    c0 += static_cast<uint64_t>(pop64(load64(p)));
    c1 += static_cast<uint64_t>(pop64(load64(p + 2)));
    c2 += static_cast<uint64_t>(pop64(load64(p + 4)));
    c3 += static_cast<uint64_t>(pop64(load64(p + 6)));
  }
  for (; p != end; p += 2) c0 += static_cast<uint64_t>(pop64(load64(p)));
  return (c0 + c1) + (c2 + c3) + static_cast<uint64_t>(pop64(k.last(a)));
}

// |a & b| (first) and |a | b| (second).
template <unsigned C>
__attribute__((always_inline)) inline Counts and_or_fixed(const uint32_t* a, const uint32_t* b, const Chunking& k) {
  const uint64_t x = fixed_last<C>(a, k), y = fixed_last<C>(b, k);
  uint64_t c = static_cast<uint64_t>(pop64(x & y)), u = static_cast<uint64_t>(pop64(x | y));
  for (unsigned i = 0; i + 1 < C; ++i) {
    const uint64_t p = load64(a + 2 * i), q = load64(b + 2 * i);
    c += static_cast<uint64_t>(pop64(p & q));
    u += static_cast<uint64_t>(pop64(p | q));
  }
  return {c, u};
}
template <bool kHw>
__attribute__((always_inline)) inline Counts and_or_loop(const uint32_t* a, const uint32_t* b, const Chunking& k) {
  uint64_t c = 0, u = 0;
  for (unsigned i = 0, full = k.chunks - 1; i < full; ++i) {
    const uint64_t x = load64(a + 2 * i), y = load64(b + 2 * i);
    c += static_cast<uint64_t>(pop64(x & y));
    u += static_cast<uint64_t>(pop64(x | y));
  }
  const uint64_t x = k.last(a), y = k.last(b);
  return {c + static_cast<uint64_t>(pop64(x & y)), u + static_cast<uint64_t>(pop64(x | y))};
}

// |a| + |b| * 2^32 (first; each below 2^31) and |a & b| (second).
template <unsigned C>
__attribute__((always_inline)) inline Counts cosine_fixed(const uint32_t* a, const uint32_t* b, const Chunking& k) {
  const uint64_t x = fixed_last<C>(a, k), y = fixed_last<C>(b, k);
  uint64_t pq = static_cast<uint64_t>(pop64(x)) + (static_cast<uint64_t>(pop64(y)) << 32);
  uint64_t c = static_cast<uint64_t>(pop64(x & y));
  for (unsigned i = 0; i + 1 < C; ++i) {
    const uint64_t p = load64(a + 2 * i), q = load64(b + 2 * i);
    pq += static_cast<uint64_t>(pop64(p)) + (static_cast<uint64_t>(pop64(q)) << 32);
    c += static_cast<uint64_t>(pop64(p & q));
  }
  return {pq, c};
}
template <bool kHw>
__attribute__((always_inline)) inline Counts cosine_loop(const uint32_t* a, const uint32_t* b, const Chunking& k) {
  uint64_t p = 0, q = 0, c = 0;
  for (unsigned i = 0, full = k.chunks - 1; i < full; ++i) {
    const uint64_t x = load64(a + 2 * i), y = load64(b + 2 * i);
    p += static_cast<uint64_t>(pop64(x));
    q += static_cast<uint64_t>(pop64(y));
    c += static_cast<uint64_t>(pop64(x & y));
  }
  const uint64_t x = k.last(a), y = k.last(b);
  p += static_cast<uint64_t>(pop64(x));
  q += static_cast<uint64_t>(pop64(y));
  return {p + (q << 32), c + static_cast<uint64_t>(pop64(x & y))};
}

// The loops for larger sets, out of line so that the small-set paths inlined into
// the exported functions need no saved registers.
// (The member count returns int, the exported function's type, so that the call
// from it is a plain jump.)
VX_POPCNT_TARGET __attribute__((noinline)) int one_loop_hw(const uint32_t* a, int32_t n) {
  return static_cast<int>(one_loop<true>(a, Chunking(n)));
}

// Counting with the instruction: a fixed path for up to four chunks, else the loop.
VX_POPCNT_TARGET __attribute__((always_inline)) inline int count_one_hw(const uint32_t* a, int32_t n) {
  const Chunking k(n);
  switch (k.chunks) {
    case 1: return static_cast<int>(count_one_fixed<1>(a, k));
    case 2: return static_cast<int>(count_one_fixed<2>(a, k));
    case 3: return static_cast<int>(count_one_fixed<3>(a, k));
    case 4: return static_cast<int>(count_one_fixed<4>(a, k));
    default: return one_loop_hw(a, n);
  }
}
// The portable forms, for processors without the population-count instruction;
// never inlined into the functions built for it.
__attribute__((noinline)) Counts and_or_sw(const uint32_t* a, const uint32_t* b, int32_t n) {
  return and_or_loop<false>(a, b, Chunking(n));
}
__attribute__((noinline)) Counts cosine_sw(const uint32_t* a, const uint32_t* b, int32_t n) {
  return cosine_loop<false>(a, b, Chunking(n));
}

inline int tanimoto_out(Counts k, int* common_count, int* union_count, double* coefficient) {
  int common = static_cast<int>(k.first);
  int total = static_cast<int>(k.second);
  if (common_count) *common_count = common;
  if (union_count) *union_count = total;
  if (coefficient) *coefficient = total == 0 ? 1.0 : static_cast<double>(common) / static_cast<double>(total);
  return total;
}

inline int cosine_out(Counts k, double* coefficient) {
  uint64_t p = k.first & 0xFFFFFFFFu, q = k.first >> 32, c = k.second;
  double r;
  if (p && q)
    r = static_cast<double>(c) / sqrt(static_cast<double>(p) * static_cast<double>(q));
  else
    r = (p == 0 && q == 0) ? 1.0 : 0.0;
  if (coefficient) *coefficient = r;
  return 1;
}

// The two-set measures for larger sets, and before the processor was asked or
// without the instruction: each computes and stores the whole result, so the
// exported functions reach them by a jump and keep no registers of their own.
VX_POPCNT_TARGET __attribute__((noinline)) int tanimoto_loop_hw(const uint32_t* a, const uint32_t* b, int32_t n,
                                                               int* common_count, int* union_count,
                                                               double* coefficient) {
  return tanimoto_out(and_or_loop<true>(a, b, Chunking(n)), common_count, union_count, coefficient);
}
VX_POPCNT_TARGET __attribute__((noinline)) int cosine_loop_hw(const uint32_t* a, const uint32_t* b, int32_t n,
                                                             double* coefficient) {
  return cosine_out(cosine_loop<true>(a, b, Chunking(n)), coefficient);
}
__attribute__((noinline, cold)) int tanimoto_first_or_sw(const uint32_t* a, const uint32_t* b, int32_t n,
                                                         int* common_count, int* union_count, double* coefficient) {
  if (have_popcnt()) return tanimoto_loop_hw(a, b, n, common_count, union_count, coefficient);
  return tanimoto_out(and_or_sw(a, b, n), common_count, union_count, coefficient);
}
__attribute__((noinline, cold)) int cosine_first_or_sw(const uint32_t* a, const uint32_t* b, int32_t n,
                                                       double* coefficient) {
  if (have_popcnt()) return cosine_loop_hw(a, b, n, coefficient);
  return cosine_out(cosine_sw(a, b, n), coefficient);
}

// The portable form of the member count, for processors without the
// population-count instruction; never inlined into the functions built for it.
__attribute__((noinline)) int cardinality_sw(const UtlSet* s) {
  return static_cast<int>(one_loop<false>(s->data, Chunking(s->size)));
}

// The member count before the processor was asked, or without the instruction.
__attribute__((noinline, cold)) int cardinality_first_or_sw(const UtlSet* s) {
  return have_popcnt() ? one_loop_hw(s->data, s->size) : cardinality_sw(s);
}

// Members among the first `words` data words (no masking: callers pass full words).
uint64_t popcount_words(const uint32_t* w, int words) {
  uint64_t c = 0;
  int i = 0;
  for (; i + 2 <= words; i += 2) c += static_cast<uint64_t>(pop64(load64(w + i)));
  if (i < words) c += static_cast<uint64_t>(__builtin_popcount(w[i]));
  return c;
}

// ------------------------------------------------------------- helpers

// Bit counts never look past n, whatever a host left in the unused bits.
inline uint32_t masked_last(const UtlSet* s) { return s->data[word_count(s->size) - 1] & last_mask(s->size); }

int lowest_bit(uint32_t w) { return __builtin_ctz(w); }
int highest_bit(uint32_t w) { return 31 - __builtin_clz(w); }

UtlSet* create_traced(int n, const char* routine) {
  UtlSet* s = UTL_SET_CREATE(n);
  if (!s) UTL_ERROR_ADD_TRACE(routine);
  return s;
}

enum class Op { kAnd, kOr, kDiff };

// Word by word, two at a time. The result may be one of the operands: each word
// is read before it is written.
template <class F>
__attribute__((always_inline)) inline void combine_words(const uint32_t* x, const uint32_t* y, uint32_t* z, int words,
                                                         F f) {
  for (int k = 0; k < words / 2; ++k) {
    uint64_t v = f(load64(x + 2 * k), load64(y + 2 * k));
    memcpy(z + 2 * k, &v, sizeof v);
  }
  int i = words / 2 * 2;
  if (i < words) z[i] = static_cast<uint32_t>(f(x[i], y[i]));
}

inline void combine(const UtlSet* a, const UtlSet* b, UtlSet* r, Op op) {
  int words = word_count(a->size);
  switch (op) {
    case Op::kAnd:
      combine_words(a->data, b->data, r->data, words, [](uint64_t x, uint64_t y) { return x & y; });
      break;
    case Op::kOr:
      combine_words(a->data, b->data, r->data, words, [](uint64_t x, uint64_t y) { return x | y; });
      break;
    case Op::kDiff:
      combine_words(a->data, b->data, r->data, words, [](uint64_t x, uint64_t y) { return x & ~y; });
      break;
  }
}

UtlSet* logic_new(const UtlSet* a, const UtlSet* b, Op op, const char* routine) {
  if (!same_size(a, b)) {
    set_error("FATAL", "DIFF_SIZE", routine);
    return nullptr;
  }
  UtlSet* r = create_traced(a->size, routine);
  if (r) combine(a, b, r, op);
  return r;
}

int logic_inplace(const UtlSet* a, const UtlSet* b, UtlSet* r, Op op, const char* routine) {
  if (!same_size(a, b) || !same_size(a, r)) {
    set_error("FATAL", "DIFF_SIZE", routine);
    return 0;
  }
  combine(a, b, r, op);
  return 1;
}

// Widen the smaller operand to the larger size, combine, release the temporary.
UtlSet* logic_any_size(const UtlSet* a, const UtlSet* b, Op op, const char* name, const char* routine) {
  char trace[64];
  UtlSet* wide_a = nullptr;
  UtlSet* wide_b = nullptr;
  int step = 0;
  if (a->size < b->size) {
    wide_a = UTL_SET_EXTEND(a, b->size - a->size);
    if (!wide_a) step = 10;
  } else if (b->size < a->size) {
    wide_b = UTL_SET_EXTEND(b, a->size - b->size);
    if (!wide_b) step = 20;
  }
  UtlSet* result = nullptr;
  if (step == 0) {
    result = logic_new(wide_a ? wide_a : a, wide_b ? wide_b : b, op, routine);
    if (!result) step = 30;
  }
  if (step == 0) {
    if (wide_a && !UTL_SET_DESTROY(wide_a)) step = 40;
    if (wide_b && !UTL_SET_DESTROY(wide_b)) step = 50;
    if (step == 0) return result;
    wide_a = wide_b = nullptr;  // already released
  }
  UTL_ERROR_PUSH();
  UTL_SET_DESTROY(result);
  UTL_SET_DESTROY(wide_a);
  UTL_SET_DESTROY(wide_b);
  UTL_ERROR_POP();
  snprintf(trace, sizeof trace, "%s (%d)", name, step);
  UTL_ERROR_ADD_TRACE(trace);
  return nullptr;
}

// Set size n + k, refused (as a bad size) when it does not fit a signed 32-bit size.
bool grown_size(int32_t n, int64_t k, int32_t* out) {
  int64_t total = static_cast<int64_t>(n) + k;
  if (total > INT32_MAX) return false;
  *out = static_cast<int32_t>(total);
  return true;
}

}  // namespace

extern "C" {

// ------------------------------------------------------------- creation and storage

UtlSet* UTL_SET_CREATE(int n) {
  if (n < 1) {
    set_error("FATAL", "BAD_SET_SIZE", "UTL_SET_CREATE");
    return nullptr;
  }
  unsigned bytes = 4u + 4u * static_cast<unsigned>(word_count(n));
  UtlSet* s = static_cast<UtlSet*>(UTL_DMEM_ALLOC(bytes, kSource, __LINE__));
  if (!s) {
    UTL_ERROR_ADD_TRACE("UTL_SET_CREATE");
    return nullptr;
  }
  s->size = n;
  memset(s->data, 0, bytes - 4u);
  return s;
}

int UTL_SET_CREATE_STATIC(void* buffer, int n, const UtlSet* source) {
  UtlSet** cell = static_cast<UtlSet**>(buffer);
  UtlSet* s = reinterpret_cast<UtlSet*>(cell + 1);
  if (n < 1) {
    set_error("FATAL", "BAD_SET_SIZE", "UTL_SET_CREATE_STATIC");
    return 0;
  }
  if (source && source->size != n) {
    set_error("FATAL", "DIFF_SIZE", "UTL_SET_CREATE_STATIC");
    return 0;
  }
  s->size = n;
  int words = word_count(n);
  if (source) {
    memmove(s->data, source->data, 4u * static_cast<unsigned>(words));
    s->data[words - 1] &= last_mask(n);
  } else {
    memset(s->data, 0, 4u * static_cast<unsigned>(words));
  }
  *cell = s;
  return 1;
}

int UTL_SET_DESTROY(UtlSet* set) {
  if (!UTL_DMEM_FREE(set, kSource, __LINE__)) {
    UTL_ERROR_ADD_TRACE("UTL_SET_DESTROY");
    return 0;
  }
  return 1;
}

UtlSet* UTL_SET_COPY(const UtlSet* set) {
  if (!set) {
    UTL_ERROR_ADD_TRACE("UTL_SET_COPY");
    return nullptr;
  }
  UtlSet* copy = UTL_SET_CREATE(set->size);
  if (!copy) {
    UTL_ERROR_ADD_TRACE("UTL_SET_COPY");
    return nullptr;
  }
  memcpy(copy->data, set->data, 4u * static_cast<unsigned>(word_count(set->size)));
  return copy;
}

UtlSet* UTL_SET_GET(const UtlSet* set) {
  UtlSet* copy = UTL_SET_COPY(set);
  if (!copy) UTL_ERROR_ADD_TRACE("UTL_SET_GET");
  return copy;
}

int UTL_SET_COPY_INPLACE(UtlSet* destination, const UtlSet* source) {
  if (!same_size(destination, source)) {
    set_error("FATAL", "DIFF_SIZE", "UTL_SET_COPY_INPLACE");
    return 0;
  }
  memmove(destination->data, source->data, 4u * static_cast<unsigned>(word_count(source->size)));
  return 1;
}

UtlSet* UTL_SET_EXTEND(const UtlSet* set, int k) {
  int32_t n = 0;
  if (k < 0 || !grown_size(set->size, k, &n)) {
    set_error("WARNING", "ILLEGAL_VALUE", "UTL_SET_EXTEND");
    return nullptr;
  }
  UtlSet* wide = create_traced(n, "UTL_SET_EXTEND");
  if (wide) memcpy(wide->data, set->data, 4u * static_cast<unsigned>(word_count(set->size)));
  return wide;
}

void UTL_SET_CLEAR(UtlSet* set) {
  if (set) memset(set->data, 0, 4u * static_cast<unsigned>(word_count(set->size)));
}

UtlSet* UTL_SET_FILL(UtlSet* set) {
  int words = word_count(set->size);
  memset(set->data, 0xFF, 4u * static_cast<unsigned>(words));
  set->data[words - 1] &= last_mask(set->size);
  return set;
}

int UTL_SET_SIZEOF(int n) { return (n - 1) / 8 + 8; }

int UTL_SET_STORAGE_SIZE(const UtlSet* set) { return word_count(set->size) + 1; }

int UTL_SET_UNIVERSE(const UtlSet* set) { return set->size; }

// ------------------------------------------------------------- elements

int UTL_SET_INSERT(UtlSet* set, int i) {
  if (i < 0 || i >= set->size) {
    set_error("FATAL", "OUT_RANGE", "UTL_SET_INSERT");
    return 0;
  }
  set->data[i / 32] |= 1u << (i % 32);
  return 1;
}

int UTL_SET_DELETE(UtlSet* set, int i) {
  if (i < 0 || i >= set->size) {
    set_error("FATAL", "OUT_RANGE", "UTL_SET_DELETE");
    return 0;
  }
  set->data[i / 32] &= ~(1u << (i % 32));
  return 1;
}

int UTL_SET_MEMBER(const UtlSet* set, int i) {
  if (i < 0 || i >= set->size) return 0;
  return (set->data[i / 32] >> (i % 32)) & 1u;
}

void UTL_SET_MODIFY_RANGE(UtlSet* set, int low, int high, int flag) {
  int first = low / 32, last = high / 32;
  uint32_t low_mask = 0xFFFFFFFFu << (low % 32);
  uint32_t high_mask = 0xFFFFFFFFu >> (31 - high % 32);
  for (int w = first; w <= last; ++w) {
    uint32_t m = 0xFFFFFFFFu;
    if (w == first) m &= low_mask;
    if (w == last) m &= high_mask;
    if (flag)
      set->data[w] |= m;
    else
      set->data[w] &= ~m;
  }
}

UtlSet* UTL_SET_INSERT_ANY_SIZE(UtlSet* set, int i) {
  char trace[48];
  int step = 0;
  UtlSet* made = nullptr;
  int32_t wide_size = 0;
  bool fits = grown_size(i, 50, &wide_size);
  if (!set) {
    if (!fits) set_error("FATAL", "BAD_SET_SIZE", "UTL_SET_CREATE");
    made = fits ? UTL_SET_CREATE(wide_size) : nullptr;
    if (!made)
      step = 10;
    else if (!UTL_SET_INSERT(made, i))
      step = 20;
    else
      return made;
  } else if (i < set->size) {
    if (i >= 0) {
      set->data[i / 32] |= 1u << (i % 32);
      return set;
    }
    set_error("FATAL", "OUT_RANGE", "UTL_SET_INSERT");
    step = 30;
  } else {
    made = fits ? UTL_SET_EXTEND(set, wide_size - set->size) : nullptr;
    if (!fits) set_error("WARNING", "ILLEGAL_VALUE", "UTL_SET_EXTEND");
    if (!made) {
      step = 40;
    } else if (!UTL_SET_DESTROY(set)) {
      step = 50;
    } else if (!UTL_SET_INSERT(made, i)) {
      step = 60;
    } else {
      return made;
    }
  }
  if (made) {
    UTL_ERROR_PUSH();
    UTL_SET_DESTROY(made);
    UTL_ERROR_POP();
  }
  snprintf(trace, sizeof trace, "%s (%d)", "UTL_SET_INSERT_ANY_SIZE", step);
  UTL_ERROR_ADD_TRACE(trace);
  return nullptr;
}

// ------------------------------------------------------------- logic

UtlSet* UTL_SET_AND(const UtlSet* a, const UtlSet* b) { return logic_new(a, b, Op::kAnd, "UTL_SET_AND"); }
UtlSet* UTL_SET_OR(const UtlSet* a, const UtlSet* b) { return logic_new(a, b, Op::kOr, "UTL_SET_OR"); }
UtlSet* UTL_SET_DIFF(const UtlSet* a, const UtlSet* b) { return logic_new(a, b, Op::kDiff, "UTL_SET_DIFF"); }

UtlSet* UTL_SET_NOT(const UtlSet* a) {
  UtlSet* r = create_traced(a->size, "UTL_SET_NOT");
  if (!r) return nullptr;
  int words = word_count(a->size);
  for (int i = 0; i < words; ++i) r->data[i] = ~a->data[i];
  r->data[words - 1] &= last_mask(a->size);
  return r;
}

int UTL_SET_AND_INPLACE(const UtlSet* a, const UtlSet* b, UtlSet* result) {
  return logic_inplace(a, b, result, Op::kAnd, "UTL_SET_AND_INPLACE");
}
int UTL_SET_OR_INPLACE(const UtlSet* a, const UtlSet* b, UtlSet* result) {
  return logic_inplace(a, b, result, Op::kOr, "UTL_SET_OR_INPLACE");
}
int UTL_SET_DIFF_INPLACE(const UtlSet* a, const UtlSet* b, UtlSet* result) {
  return logic_inplace(a, b, result, Op::kDiff, "UTL_SET_DIFF_INPLACE");
}

UtlSet* UTL_SET_INTERSECT(const UtlSet* a, const UtlSet* b) {
  int32_t n = a->size < b->size ? a->size : b->size;
  UtlSet* r = create_traced(n, "UTL_SET_INTERSECT");
  if (!r) return nullptr;
  int words = word_count(n);
  for (int i = 0; i < words; ++i) r->data[i] = a->data[i] & b->data[i];
  r->data[words - 1] &= last_mask(n);
  return r;
}

int UTL_SET_AND_IS_EMPTY(const UtlSet* a, const UtlSet* b) {
  int32_t n = a->size < b->size ? a->size : b->size;
  int words = word_count(n);
  for (int i = 0; i < words - 1; ++i)
    if (a->data[i] & b->data[i]) return 0;
  return (a->data[words - 1] & b->data[words - 1] & last_mask(n)) ? 0 : 1;
}

UtlSet* UTL_SET_AND_ANY_SIZE(const UtlSet* a, const UtlSet* b) {
  return logic_any_size(a, b, Op::kAnd, "UTL_SET_AND_ANY_SIZE", "UTL_SET_AND");
}
UtlSet* UTL_SET_OR_ANY_SIZE(const UtlSet* a, const UtlSet* b) {
  return logic_any_size(a, b, Op::kOr, "UTL_SET_OR_ANY_SIZE", "UTL_SET_OR");
}
UtlSet* UTL_SET_DIFF_ANY_SIZE(const UtlSet* a, const UtlSet* b) {
  return logic_any_size(a, b, Op::kDiff, "UTL_SET_DIFF_ANY_SIZE", "UTL_SET_DIFF");
}

int UTL_SET_EQUAL(const UtlSet* a, const UtlSet* b) {
  if (!same_size(a, b)) return 0;
  return memcmp(a->data, b->data, 4u * static_cast<unsigned>(word_count(a->size))) == 0 ? 1 : 0;
}

int UTL_SET_EMPTY(const UtlSet* set) {
  int words = word_count(set->size);
  for (int i = 0; i < words; ++i)
    if (set->data[i]) return 0;
  return 1;
}

int UTL_SET_NOT_EMPTY(const UtlSet* set) { return UTL_SET_EMPTY(set) ? 0 : 1; }

// ------------------------------------------------------------- iteration and positions

int UTL_SET_NEXT(const UtlSet* set, int i) {
  if (!set || i >= set->size - 1) return -1;
  int start = i < 0 ? 0 : i + 1;
  int words = word_count(set->size);
  int w = start / 32;
  uint32_t bits = set->data[w] & (0xFFFFFFFFu << (start % 32));
  while (bits == 0) {
    if (++w >= words) return -1;
    bits = set->data[w];
  }
  int found = w * 32 + lowest_bit(bits);
  return found < set->size ? found : -1;
}

int UTL_SET_NEXT_NONMEMBER(const UtlSet* set, int i) {
  if (i >= set->size - 1) return set->size;
  int start = i < 0 ? 0 : i + 1;
  int words = word_count(set->size);
  int w = start / 32;
  uint32_t holes = ~set->data[w] & (0xFFFFFFFFu << (start % 32));
  while (holes == 0) {
    if (++w >= words) return set->size;
    holes = ~set->data[w];
  }
  int found = w * 32 + lowest_bit(holes);
  return found < set->size ? found : set->size;
}

int UTL_SET_MIN(const UtlSet* set) { return UTL_SET_NEXT(set, -1); }

int UTL_SET_MAX(const UtlSet* set) {
  int words = word_count(set->size);
  uint32_t bits = masked_last(set);
  int w = words - 1;
  while (bits == 0) {
    if (--w < 0) return -1;
    bits = set->data[w];
  }
  return w * 32 + highest_bit(bits);
}

int UTL_SET_MEMBER_NUMBER(const UtlSet* set, int k) {
  if (k < 1) return -1;
  int words = word_count(set->size);
  for (int w = 0; w < words; ++w) {
    uint32_t bits = w == words - 1 ? masked_last(set) : set->data[w];
    int c = __builtin_popcount(bits);
    if (c < k) {
      k -= c;
      continue;
    }
    while (--k > 0) bits &= bits - 1;
    return w * 32 + lowest_bit(bits);
  }
  return -1;
}

// Members in 0 .. i-1 (0 <= i <= n).
static int count_below(const UtlSet* set, int i) {
  int full = i / 32;
  int c = static_cast<int>(popcount_words(set->data, full));
  if (i % 32) c += __builtin_popcount(set->data[full] & ((1u << (i % 32)) - 1u));
  return c;
}

int UTL_SET_ORDINALITY(const UtlSet* set, int i) {
  if (!UTL_SET_MEMBER(set, i)) {
    set_error("WARNING", "ILLEGAL_VALUE", "UTL_SET_ORDINALITY");
    return 0;
  }
  return count_below(set, i) + 1;
}

int UTL_SET_NSMALLER(const UtlSet* set, int i) {
  if (i < 0 || i >= set->size) {
    set_error("WARNING", "ILLEGAL_VALUE", "UTL_SET_ORDINALITY");
    return -1;
  }
  return count_below(set, i);
}

// ------------------------------------------------------------- counting and similarity

VX_POPCNT_TARGET int UTL_SET_CARDINALITY(const UtlSet* set) {
  if (!popcnt_known()) return cardinality_first_or_sw(set);
  return count_one_hw(set->data, set->size);
}

VX_POPCNT_TARGET int UTL_SET_TANIMOTO(const UtlSet* a, const UtlSet* b, int* common_count, int* union_count,
                                      double* coefficient) {
  if (!same_size(a, b)) {
    if (union_count) *union_count = -1;
    return 0;
  }
  if (!popcnt_known()) return tanimoto_first_or_sw(a->data, b->data, a->size, common_count, union_count, coefficient);
  // Up to four chunks by a fixed path, else the loop.
  const Chunking k(a->size);
  switch (k.chunks) {
    case 1: return tanimoto_out(and_or_fixed<1>(a->data, b->data, k), common_count, union_count, coefficient);
    case 2: return tanimoto_out(and_or_fixed<2>(a->data, b->data, k), common_count, union_count, coefficient);
    case 3: return tanimoto_out(and_or_fixed<3>(a->data, b->data, k), common_count, union_count, coefficient);
    case 4: return tanimoto_out(and_or_fixed<4>(a->data, b->data, k), common_count, union_count, coefficient);
    default: return tanimoto_loop_hw(a->data, b->data, a->size, common_count, union_count, coefficient);
  }
}

VX_POPCNT_TARGET int UTL_SET_COSINE(const UtlSet* a, const UtlSet* b, double* coefficient) {
  if (!same_size(a, b)) return 0;
  if (!popcnt_known()) return cosine_first_or_sw(a->data, b->data, a->size, coefficient);
  const Chunking k(a->size);
  switch (k.chunks) {
    case 1: return cosine_out(cosine_fixed<1>(a->data, b->data, k), coefficient);
    case 2: return cosine_out(cosine_fixed<2>(a->data, b->data, k), coefficient);
    case 3: return cosine_out(cosine_fixed<3>(a->data, b->data, k), coefficient);
    case 4: return cosine_out(cosine_fixed<4>(a->data, b->data, k), coefficient);
    default: return cosine_loop_hw(a->data, b->data, a->size, coefficient);
  }
}

}  // extern "C"
