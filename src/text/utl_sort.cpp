// Three-way quicksort, string-pointer comparison and byte-order reversal.
#include "utl_sort.h"

#include <cstdint>
#include <cstring>

namespace {

// Exchanges of two elements, chosen once per call by size and alignment so the
// inner loops move whole words.
struct SwapBytes {
  size_t size;
  void operator()(unsigned char* a, unsigned char* b) const {
    for (size_t i = 0; i < size; ++i) {
      const unsigned char t = a[i];
      a[i] = b[i];
      b[i] = t;
    }
  }
};

template <typename Word>
struct SwapWords {
  size_t words;
  void operator()(unsigned char* a, unsigned char* b) const {
    auto* x = reinterpret_cast<Word*>(a);
    auto* y = reinterpret_cast<Word*>(b);
    for (size_t i = 0; i < words; ++i) {
      const Word t = x[i];
      x[i] = y[i];
      y[i] = t;
    }
  }
};

template <typename Word>
struct SwapOneWord {
  void operator()(unsigned char* a, unsigned char* b) const {
    Word x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    std::memcpy(a, &y, sizeof y);
    std::memcpy(b, &x, sizeof x);
  }
};

// Large unaligned elements go through a bounded stack buffer, piece by piece.
struct SwapBlocks {
  size_t size;
  void operator()(unsigned char* a, unsigned char* b) const {
    unsigned char t[256];
    for (size_t done = 0; done < size;) {
      const size_t n = size - done < sizeof t ? size - done : sizeof t;
      std::memcpy(t, a + done, n);
      std::memcpy(a + done, b + done, n);
      std::memcpy(b + done, t, n);
      done += n;
    }
  }
};

template <typename Swap>
inline void swap_runs(unsigned char* a, unsigned char* b, size_t n, size_t size, const Swap& swap) {
  for (size_t i = 0; i < n; ++i, a += size, b += size) swap(a, b);
}

// Sorts [base, base + n * size). Each pass partitions around the element at
// index n / 2 into (less, equal, greater) in one sweep from both ends: equal
// elements are first parked at the two ends of the range, then swapped into the
// middle. The smaller outer part is sorted by recursion and the loop goes on
// with the larger, so the depth stays below log2(n) + 1.
// Short ranges are finished by insertion, which needs far fewer compare calls
// than further partitioning.
constexpr size_t kInsertionLimit = 8;

template <typename Swap>
void insertion_sort(unsigned char* base, size_t n, const size_t size, UtlSortCompareFn compare,
                   const Swap& swap) {
  for (size_t i = 1; i < n; ++i)
    for (unsigned char* p = base + i * size; p > base && compare(p - size, p) > 0; p -= size) swap(p - size, p);
}

template <typename Swap>
void sort(unsigned char* base, size_t n, const size_t size, UtlSortCompareFn compare, const Swap& swap) {
  while (n > 1) {
    if (n <= kInsertionLimit) {
      insertion_sort(base, n, size, compare, swap);
      return;
    }
    unsigned char* const lo = base;
    swap(lo, lo + (n / 2) * size);  // the pivot waits at the front
    size_t a = 1, b = 1, c = n - 1, d = n - 1;
    for (;;) {
      int r;
      while (b <= c && (r = compare(base + b * size, lo)) <= 0) {
        if (r == 0) swap(base + a++ * size, base + b * size);
        ++b;
      }
      while (b <= c && (r = compare(base + c * size, lo)) >= 0) {
        if (r == 0) swap(base + c * size, base + d-- * size);
        --c;
      }
      if (b > c) break;
      swap(base + b++ * size, base + c-- * size);
    }
    // [0, a) and (d, n) hold the elements equal to the pivot; move them between
    // the less block [a, b) and the greater block (c, d].
    const size_t less = b - a;
    const size_t greater = d - c;
    size_t run = a < less ? a : less;
    swap_runs(base, base + (b - run) * size, run, size, swap);
    run = (n - 1 - d) < greater ? (n - 1 - d) : greater;
    swap_runs(base + b * size, base + (n - run) * size, run, size, swap);
    unsigned char* const greater_start = base + (n - greater) * size;
    if (less < greater) {
      sort(base, less, size, compare, swap);
      base = greater_start;
      n = greater;
    } else {
      sort(greater_start, greater, size, compare, swap);
      n = less;
    }
  }
}

bool aligned(const void* p, size_t alignment) {
  return reinterpret_cast<uintptr_t>(p) % alignment == 0;
}

}  // namespace

extern "C" {

void tri_qsort(void* base, size_t count, size_t size, UtlSortCompareFn compare) {
  if (count < 2 || size == 0) return;
  auto* p = static_cast<unsigned char*>(base);
  // Input already in order costs one pass; any other stops this scan at its
  // first descent.
  size_t ordered = 1;
  while (ordered < count && compare(p + (ordered - 1) * size, p + ordered * size) <= 0) ++ordered;
  if (ordered == count) return;
  if (size == 4 && aligned(p, 4))
    sort(p, count, size, compare, SwapOneWord<uint32_t>{});
  else if (size == 8 && aligned(p, 8))
    sort(p, count, size, compare, SwapOneWord<uint64_t>{});
  else if (size % 8 == 0 && aligned(p, 8))
    sort(p, count, size, compare, SwapWords<uint64_t>{size / 8});
  else if (size % 4 == 0 && aligned(p, 4))
    sort(p, count, size, compare, SwapWords<uint32_t>{size / 4});
  else if (size < 8)
    sort(p, count, size, compare, SwapBytes{size});
  else
    sort(p, count, size, compare, SwapBlocks{size});
}

int UTL_SORT_STRING_COMPARE(const void* a, const void* b) {
  const char* x = *static_cast<const char* const*>(a);
  const char* y = *static_cast<const char* const*>(b);
  if (!x || !y) return x == y ? 0 : (x ? 1 : -1);
  const int r = std::strcmp(x, y);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void UTL_SWAP_BYTES(const void* source, void* destination, int n) {
  if (n != 2 && n != 4 && n != 8 && n != 12 && n != 16) return;
  unsigned char t[16];
  std::memcpy(t, source, static_cast<size_t>(n));
  auto* d = static_cast<unsigned char*>(destination);
  for (int i = 0; i < n; ++i) d[i] = t[n - 1 - i];
}

}  // extern "C"
