/*
 * Drives a buffer that gathers fixed-size elements and hands them to a callback in batches, then
 * the byte move, copy and compare helpers. The callback stores what it receives in a Sink, so
 * tests can compare both the contents and the number of hand-overs. Delivery is lazy: a batch that
 * has just become full stays in the buffer until another add or a flush, and deleting the buffer
 * discards what it still holds.
 */
#include "utl_buf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "alloc_failure.hpp"
#include "utl_error.h"
#include "utl_mem.h"

namespace {

struct Sink {
  std::vector<std::vector<int32_t>> batches;
};

int Collect(void* argument, unsigned count, void* data) {
  auto* sink = static_cast<Sink*>(argument);
  const auto* v = static_cast<const int32_t*>(data);
  // The count is in elements, not bytes, so v + count is the end of the batch.
  sink->batches.emplace_back(v, v + count);
  return 0;  // ignored
}

}  // namespace

TEST(UtlBuf, HandsElementsOnInFullBatches) {
  vxtest::EnableDebugHeap();
  Sink sink;
  UtlBuf* b = UTL_BUF_CREATE(3, sizeof(int32_t), Collect, &sink);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(UTL_BUF_NUMBER_FREE(b), 3u);
  for (int32_t i = 1; i <= 7; ++i) EXPECT_EQ(UTL_BUF_ADD(b, &i), 1);
  EXPECT_EQ(sink.batches, (std::vector<std::vector<int32_t>>{{1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(UTL_BUF_NUMBER_FREE(b), 2u);

  std::vector<int32_t> more(5);
  std::iota(more.begin(), more.end(), 8);
  // Element 7 is held with two slots free: 8 and 9 complete the third batch, then 10, 11 and 12
  // fill the buffer again.
  EXPECT_EQ(UTL_BUF_ADDN(b, 5, more.data()), 1);
  EXPECT_EQ(sink.batches.size(), 3u);
  EXPECT_EQ(sink.batches[2], (std::vector<int32_t>{7, 8, 9}));
  EXPECT_EQ(UTL_BUF_NUMBER_FREE(b), 0u);  // a full batch waits for the next add or a flush
  EXPECT_EQ(UTL_BUF_FLUSH(b), 1);
  EXPECT_EQ(sink.batches.size(), 4u);
  EXPECT_EQ(sink.batches[3], (std::vector<int32_t>{10, 11, 12}));
  EXPECT_EQ(UTL_BUF_FLUSH(b), 1);  // nothing held: not called
  EXPECT_EQ(sink.batches.size(), 4u);

  int32_t last = 99;
  UTL_BUF_ADD(b, &last);
  EXPECT_EQ(UTL_BUF_DELETE(b), 1);  // the held element is dropped
  EXPECT_EQ(sink.batches.size(), 4u);
  EXPECT_EQ(UTL_BUF_DELETE(nullptr), 1);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}

TEST(UtlBuf, CreateRefusals) {
  Sink sink;
  EXPECT_EQ(UTL_BUF_CREATE(3, 4, nullptr, &sink), nullptr);
  EXPECT_EQ(UTL_BUF_CREATE(0, 4, Collect, &sink), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  // In 32-bit arithmetic this product would wrap to 0, so the case tells a checked size from a
  // wrapped one. Unlike the refusals above, it sets an error.
  EXPECT_EQ(UTL_BUF_CREATE(0x10000, 0x10000, Collect, &sink), nullptr);  // 4 GiB does not fit
  EXPECT_TRUE(UTL_ERROR_IS("NO_MEMORY"));
  UTL_ERROR_CLEAR();
}

TEST(UtlBufAllocation, CreateTraces) {
  Sink sink;
  UtlBuf* b = nullptr;
  vxtest::ExpectAllocationFailures([&] { return (b = UTL_BUF_CREATE(4, 8, Collect, &sink)) != nullptr; },
                                   {{"UTL_BUF( CreateBuffer)"}, nullptr, [&] { UTL_BUF_DELETE(b); }});
}

TEST(UtlByte, MoveCopyAndEqual) {
  char a[16] = "0123456789";
  char b[16] = {};
  EXPECT_EQ(UTL_BYTE_MOVE(b, a, 10), b);
  EXPECT_STREQ(b, "0123456789");
  EXPECT_EQ(UTL_BYTE_MOVE(b, "xx", 0), b);
  EXPECT_STREQ(b, "0123456789");

  // Overlapping both ways.
  char up[16] = "ABCDEFGHIJ";
  // A plain forward byte loop would read bytes it had just written and give ABABABABAB.
  EXPECT_EQ(UTL_BYTE_COPY(up + 2, up, 8), up + 2);
  EXPECT_EQ(std::memcmp(up, "ABABCDEFGH", 10), 0);
  char down[16] = "ABCDEFGHIJ";
  UTL_BYTE_COPY(down, down + 2, 8);
  EXPECT_EQ(std::memcmp(down, "CDEFGHIJIJ", 10), 0);
  UTL_BYTE_COPY(down, down, 8);
  EXPECT_EQ(std::memcmp(down, "CDEFGHIJIJ", 10), 0);

  EXPECT_EQ(UTL_BYTE_EQUAL("abc", "abd", 2), 1);
  EXPECT_EQ(UTL_BYTE_EQUAL("abc", "abd", 3), 0);
  EXPECT_EQ(UTL_BYTE_EQUAL("a", "b", 0), 1);
  EXPECT_EQ(UTL_BYTE_EQUAL("a", "b", -5), 1);
}
