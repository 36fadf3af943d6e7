#include "utl_sort.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Elements of any size: a 16-bit key in the first two bytes (so many compare
// equal), a running id in the bytes after it where there is room.
size_t element_size;
uint64_t comparisons;

unsigned KeyOf(const unsigned char* e) { return element_size == 1 ? e[0] : (e[0] << 8 | e[1]); }

int CompareKeys(const void* a, const void* b) {
  ++comparisons;
  const unsigned x = KeyOf(static_cast<const unsigned char*>(a));
  const unsigned y = KeyOf(static_cast<const unsigned char*>(b));
  return x < y ? -1 : (x > y ? 1 : 0);
}

std::vector<unsigned char> MakeElements(size_t n, size_t size, unsigned key_range, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> data(n * size);
  for (size_t i = 0; i < n; ++i) {
    unsigned char* e = &data[i * size];
    const unsigned key = static_cast<unsigned>(rng() % key_range);
    if (size == 1) {
      e[0] = static_cast<unsigned char>(key);
      continue;
    }
    e[0] = static_cast<unsigned char>(key >> 8);
    e[1] = static_cast<unsigned char>(key);
    for (size_t j = 2; j < size; ++j) e[j] = static_cast<unsigned char>((i >> (8 * ((j - 2) % 4))) ^ j);
  }
  return data;
}

// Sorted by key, and the same elements as before (as whole byte strings).
void ExpectSortedPermutation(const std::vector<unsigned char>& before, const std::vector<unsigned char>& after,
                             size_t size) {
  const size_t n = before.size() / size;
  for (size_t i = 1; i < n; ++i)
    ASSERT_LE(KeyOf(&after[(i - 1) * size]), KeyOf(&after[i * size])) << "at " << i;
  auto as_strings = [&](const std::vector<unsigned char>& d) {
    std::vector<std::string> v;
    for (size_t i = 0; i < n; ++i) v.emplace_back(reinterpret_cast<const char*>(&d[i * size]), size);
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(as_strings(before), as_strings(after));
}

int CompareInts(const void* a, const void* b) {
  ++comparisons;
  const int32_t x = *static_cast<const int32_t*>(a), y = *static_cast<const int32_t*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

struct Job {
  std::vector<int32_t>* data;
  UtlSortCompareFn compare;
};

// Runs tri_qsort on a thread with a 256 KiB stack: a recursion as deep as the
// input is long would overflow it many times over.
void SortOnSmallStack(std::vector<int32_t>& data, UtlSortCompareFn compare = CompareInts) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  Job job{&data, compare};
  auto run = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    tri_qsort(j->data->data(), j->data->size(), sizeof(int32_t), j->compare);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace

TEST(TriQsort, SortsElementsOfManySizes) {
  struct Case {
    size_t size;
    size_t n;
    unsigned key_range;
  };
  for (Case c : {Case{1, 5000, 256}, Case{3, 5000, 100}, Case{8, 5000, 65536}, Case{40, 5000, 1000},
                 Case{1000, 700, 300}, Case{5, 3, 10}, Case{12, 2, 2}, Case{8, 1, 2}}) {
    SCOPED_TRACE(c.size);
    element_size = c.size;
    for (size_t offset : {size_t{0}, size_t{1}}) {  // aligned and unaligned bases
      std::vector<unsigned char> before = MakeElements(c.n, c.size, c.key_range, 11);
      std::vector<unsigned char> buffer(before.size() + 1);
      std::memcpy(buffer.data() + offset, before.data(), before.size());
      tri_qsort(buffer.data() + offset, c.n, c.size, CompareKeys);
      std::vector<unsigned char> after(buffer.begin() + static_cast<long>(offset),
                                       buffer.begin() + static_cast<long>(offset + before.size()));
      ExpectSortedPermutation(before, after, c.size);
    }
  }
  tri_qsort(nullptr, 0, 4, CompareKeys);  // nothing to do
}

TEST(TriQsort, AgreesWithQsortOnInts) {
  std::mt19937 rng(3);
  std::vector<int32_t> data(100000);
  for (auto& v : data) v = static_cast<int32_t>(rng());
  std::vector<int32_t> reference = data;
  std::qsort(reference.data(), reference.size(), sizeof(int32_t), CompareInts);
  tri_qsort(data.data(), data.size(), sizeof(int32_t), CompareInts);
  EXPECT_EQ(data, reference);
}

// Ten million sorted, reversed and equal elements: logarithmic depth (the small
// stack survives) and n log n work, not quadratic.
TEST(TriQsort, LargeOrderedInputsStayShallow) {
  const size_t n = 10'000'000;
  std::vector<int32_t> data(n);
  struct Case {
    const char* name;
    void (*fill)(std::vector<int32_t>&);
  };
  const Case cases[] = {
      {"sorted", [](std::vector<int32_t>& d) { for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<int32_t>(i); }},
      {"reversed",
       [](std::vector<int32_t>& d) { for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<int32_t>(d.size() - i); }},
      {"sorted but the last",  // gets past the check for ordered input
       [](std::vector<int32_t>& d) {
         for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<int32_t>(i + 1);
         d.back() = 0;
       }},
      {"all equal", [](std::vector<int32_t>& d) { std::fill(d.begin(), d.end(), 42); }},
      {"few values", [](std::vector<int32_t>& d) { for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<int32_t>(i % 3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.fill(data);
    comparisons = 0;
    SortOnSmallStack(data);
    EXPECT_TRUE(std::is_sorted(data.begin(), data.end()));
    EXPECT_LT(comparisons, 2 * n * 24) << "about n log2 n at most";
  }
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(data[n - 1], 2);
}

// An adversary that decides the order of elements only as the sort asks
// (McIlroy's "killer" compare) makes every pass split off as little as possible.
// The work becomes quadratic, but the depth must stay logarithmic: the part
// sorted by recursion is always the smaller one.
namespace killer {
std::vector<int32_t> value;
int32_t gas, solid, candidate;
int Compare(const void* a, const void* b) {
  const int32_t x = *static_cast<const int32_t*>(a), y = *static_cast<const int32_t*>(b);
  if (value[x] == gas && value[y] == gas) value[x == candidate ? x : y] = solid++;
  if (value[x] == gas)
    candidate = x;
  else if (value[y] == gas)
    candidate = y;
  return (value[x] > value[y]) - (value[x] < value[y]);
}
}  // namespace killer

TEST(TriQsort, AdversarialInputStaysShallow) {
  const int32_t n = 15000;
  killer::value.assign(n, n);
  killer::gas = n;
  // The first two are fixed out of order, so a scan for ordered input stops at once.
  killer::value[0] = n + 1;  // above every value given later
  killer::value[1] = 0;
  killer::solid = 1;
  killer::candidate = 0;
  std::vector<int32_t> index(n);
  for (int32_t i = 0; i < n; ++i) index[static_cast<size_t>(i)] = i;
  SortOnSmallStack(index, killer::Compare);
  for (size_t i = 1; i < index.size(); ++i)
    ASSERT_LT(killer::value[static_cast<size_t>(index[i - 1])], killer::value[static_cast<size_t>(index[i])]);
}

TEST(UtlSortStringCompare, OrdersStringPointers) {
  const char* words[] = {"pear", "Apple", "apple", "\xe9t\xe9", "", "app", "pear"};
  tri_qsort(words, std::size(words), sizeof(char*), UTL_SORT_STRING_COMPARE);
  const std::vector<std::string> sorted(std::begin(words), std::end(words));
  EXPECT_EQ(sorted, (std::vector<std::string>{"", "Apple", "app", "apple", "pear", "pear", "\xe9t\xe9"}));
  const char *a = "abc", *b = "abd", *high = "\xff";
  EXPECT_EQ(UTL_SORT_STRING_COMPARE(&a, &b), -1);
  EXPECT_EQ(UTL_SORT_STRING_COMPARE(&b, &a), 1);
  EXPECT_EQ(UTL_SORT_STRING_COMPARE(&a, &a), 0);
  EXPECT_EQ(UTL_SORT_STRING_COMPARE(&high, &a), 1);  // bytes compare unsigned
  const char* none = nullptr;
  EXPECT_EQ(UTL_SORT_STRING_COMPARE(&none, &a), -1);
  EXPECT_EQ(UTL_SORT_STRING_COMPARE(&none, &none), 0);
}

TEST(UtlSwapBytes, ReversesSupportedSizes) {
  const unsigned char four[4] = {1, 2, 3, 4};
  unsigned char out[16] = {};
  UTL_SWAP_BYTES(four, out, 4);
  EXPECT_EQ(std::memcmp(out, "\x04\x03\x02\x01", 4), 0);
  for (int n : {2, 8, 12, 16}) {
    unsigned char src[16], dst[16];
    for (int i = 0; i < 16; ++i) src[i] = static_cast<unsigned char>(i + 1);
    UTL_SWAP_BYTES(src, dst, n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(dst[i], src[n - 1 - i]) << n;
    UTL_SWAP_BYTES(src, src, n);  // in place
    EXPECT_EQ(std::memcmp(src, dst, static_cast<size_t>(n)), 0) << n;
  }
  unsigned char untouched[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  for (int n : {0, 1, 3, 6, 10, 17, -4}) UTL_SWAP_BYTES("abcdefgh", untouched, n);
  EXPECT_EQ(std::memcmp(untouched, "\x09\x09\x09\x09\x09\x09\x09\x09", 8), 0);
}
