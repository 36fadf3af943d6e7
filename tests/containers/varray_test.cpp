/*
 * Builds variable arrays of zero to three dimensions and compares the handle, the header in front
 * of it, the row pointers and the data area with addresses worked out by hand. Rejected calls are
 * then checked one at a time: ExpectVarrayError takes the error away after looking at it, so the
 * next call starts without one, and leaving it out would make that call fail for the old reason.
 * Later tests read the debug heap's byte count to show that refused deletes and failed creates
 * leave the heap as it should be.
 */
#include "varray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "alloc_failure.hpp"
#include "utl_error.h"
#include "utl_mem.h"

namespace {

// The code is null while no error is current, and a std::string cannot be built from null, so that
// case becomes an empty string.
std::string Code() { return UTL_ERROR_EXCEPTION_CODE() ? UTL_ERROR_EXCEPTION_CODE() : ""; }

// The variable-array error: "l"/"f"/"FATAL"/"n" first traced "f: varray(LINE)".
void ExpectVarrayError() {
  // Code and severity are read before TakeTraceback, because taking the trace also clears the
  // error; callers rely on that for their next call.
  EXPECT_EQ(Code(), "n");
  EXPECT_TRUE(UTL_ERROR_IS_FATAL());
  std::vector<std::string> tb = vxtest::TakeTraceback();
  // front() on an empty vector is undefined, so the helper returns here when nothing was traced.
  ASSERT_FALSE(tb.empty());
  // rfind with start position 0 can match only at the very beginning, which makes this a prefix
  // test that leaves the line number open.
  EXPECT_EQ(tb.front().rfind("f: varray(", 0), 0u) << tb.front();
}

char* At(void* base, size_t offset) { return static_cast<char*>(base) + offset; }

}  // namespace

TEST(Varray, TwoDimensionsOfDoubles) {
  const int extents[] = {3, 4};
  void* h = VARRAY_DO_NEW(8, 2, extents);
  ASSERT_NE(h, nullptr);
  // The handle points just behind the header, so stepping back by the header's size reaches it.
  auto* header = reinterpret_cast<VarrayHeader*>(static_cast<char*>(h) - sizeof(VarrayHeader));
  EXPECT_EQ(header->tag, VARRAY_TAG);
  EXPECT_EQ(header->dimensions, 2u);
  EXPECT_EQ(header->element_size, 8u);
  // 3 * 4 elements of 8 bytes are 96; the row pointers are not counted.
  EXPECT_EQ(header->data_size, 96u);
  // The dimension table opens the block, right before the header.
  EXPECT_EQ(reinterpret_cast<char*>(header->dimension_table) + 16, reinterpret_cast<char*>(header));
  EXPECT_EQ(header->dimension_table[0].extent, 3u);
  // The product runs over the dimensions so far: 3 for the first, then 3 * 4 = 12.
  EXPECT_EQ(header->dimension_table[0].product, 3u);
  EXPECT_EQ(header->dimension_table[1].extent, 4u);
  EXPECT_EQ(header->dimension_table[1].product, 12u);
  // Three native pointers to rows of four doubles, then the data area.
  double** a = static_cast<double**>(h);
  char* data = static_cast<char*>(VARRAY_DATA_DEBUG(h));
  EXPECT_EQ(data, At(h, 3 * sizeof(void*)));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 8, 0u);
  // Rows of four doubles start at bytes 0, 32 and 64 of the data area.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reinterpret_cast<char*>(a[i]), data + i * 4 * 8);
  // Element [2][3] is number 2 * 4 + 3 = 11, which puts it at byte 88. Native indexing through the
  // row pointers must reach the same address.
  EXPECT_EQ(VARRAY_ELEMENT_PTR(h, 2, 2, 3), data + (2 * 4 + 3) * 8);
  EXPECT_EQ(static_cast<void*>(&a[2][3]), VARRAY_ELEMENT_PTR(h, 2, 2, 3));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) a[i][j] = i * 10 + j;
  EXPECT_EQ(*static_cast<double*>(VARRAY_ELEMENT_PTR(h, 2, 1, 2)), 12.0);
  EXPECT_EQ(VARRAY_DIMENSION_DEBUG(h), 2);
  EXPECT_EQ(VARRAY_SIZE_DEBUG(h, 0), 3);
  EXPECT_EQ(VARRAY_SIZE_DEBUG(h, 1), 4);
  EXPECT_FALSE(UTL_ERROR_IS_SET());

  void* copy = VARRAY_NEW_COPY(h);
  ASSERT_NE(copy, nullptr);
  double** b = static_cast<double**>(copy);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(b[i][j], a[i][j]);
  // Equal values alone would also hold for a copy whose row pointers still led into the source, so
  // the row addresses must differ.
  EXPECT_NE(static_cast<void*>(b[0]), static_cast<void*>(a[0]));
  EXPECT_EQ(VARRAY_DELETE(copy), 1);
  EXPECT_EQ(VARRAY_DELETE(h), 1);
}

TEST(Varray, ThreeDimensionsAndScalars) {
  void* h = VARRAY_NEW(4, 3, 2, 3, 5);
  ASSERT_NE(h, nullptr);
  int*** a = static_cast<int***>(h);
  char* data = static_cast<char*>(VARRAY_DATA_DEBUG(h));
  // Level 1 (2 entries), level 2 (6 entries), then 30 ints.
  EXPECT_EQ(data, At(h, (2 + 6) * sizeof(void*)));
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 5; ++k) {
        // The last element [1][2][4] gives ((1 * 3 + 2) * 5 + 4) * 4 = 116, the final int of the
        // 120-byte data area.
        EXPECT_EQ(reinterpret_cast<char*>(&a[i][j][k]), data + ((i * 3 + j) * 5 + k) * 4);
        EXPECT_EQ(VARRAY_ELEMENT_PTR(h, 3, i, j, k), &a[i][j][k]);
      }
  // Index 3 is the first one outside an extent of 3. Without the range check the sum would give
  // byte 120, just past the data.
  EXPECT_EQ(VARRAY_ELEMENT_PTR(h, 3, 1, 3, 0), nullptr);
  ExpectVarrayError();
  EXPECT_EQ(VARRAY_DELETE(h), 1);

  void* line = VARRAY_NEW(2, 1, 7);
  EXPECT_EQ(VARRAY_DATA_DEBUG(line), line);  // no pointer table
  EXPECT_EQ(VARRAY_ELEMENT_PTR(line, 1, 6), At(line, 12));
  EXPECT_EQ(VARRAY_DELETE(line), 1);
  // Zero dimensions make a single element; there are no extents to read, so null is accepted for
  // them.
  void* scalar = VARRAY_DO_NEW(8, 0, nullptr);
  EXPECT_EQ(VARRAY_DATA_DEBUG(scalar), scalar);
  EXPECT_EQ(VARRAY_DO_ELEMENT_PTR(scalar, 0, nullptr), scalar);
  EXPECT_EQ(VARRAY_DELETE(scalar), 1);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(Varray, EveryRejectionIsTheVariableArrayError) {
  void* h = VARRAY_NEW(8, 2, 3, 4);
  int not_an_array[16] = {0};
  // The pointer leaves 32 zeroed bytes in front of it, where a header would be looked for; a zero
  // tag is refused.
  void* fake = &not_an_array[8];
  // Each call is made and checked in turn, so that each error is its own.
  EXPECT_EQ(VARRAY_ELEMENT_PTR(h, 2, 3, 0), nullptr);
  ExpectVarrayError();
  EXPECT_EQ(VARRAY_ELEMENT_PTR(h, 2, 0, -1), nullptr);
  ExpectVarrayError();
  EXPECT_EQ(VARRAY_ELEMENT_PTR(h, 3, 0, 0, 0), nullptr);
  ExpectVarrayError();
  EXPECT_EQ(VARRAY_DO_ELEMENT_PTR(nullptr, 0, nullptr), nullptr);
  ExpectVarrayError();
  EXPECT_EQ(VARRAY_DO_ELEMENT_PTR(fake, 0, nullptr), nullptr);
  ExpectVarrayError();
  EXPECT_EQ(VARRAY_NEW(4, 2, 5, 0), nullptr);
  ExpectVarrayError();
  // Dimensions count from 0, so an array of two has numbers 0 and 1, and 2 is already out of
  // range.
  EXPECT_EQ(VARRAY_SIZE_DEBUG(h, 2), 0);
  ExpectVarrayError();
  EXPECT_EQ(VARRAY_SIZE_DEBUG(h, -1), 0);
  ExpectVarrayError();
  EXPECT_EQ(VARRAY_DATA_DEBUG(nullptr), nullptr);
  ExpectVarrayError();
  EXPECT_EQ(VARRAY_DIMENSION_DEBUG(fake), 0);
  ExpectVarrayError();
  // Copying null gives null without an error, unlike the data and element calls, and deleting null
  // further down succeeds.
  EXPECT_EQ(VARRAY_NEW_COPY(nullptr), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  EXPECT_EQ(VARRAY_NEW_COPY(fake), nullptr);
  ExpectVarrayError();
  EXPECT_EQ(VARRAY_DELETE(nullptr), 1);
  EXPECT_EQ(VARRAY_DELETE(fake), 0);
  ExpectVarrayError();
  // Sizes that would wrap in 32 bits fail instead of making a short block.
  EXPECT_EQ(VARRAY_NEW(8, 2, 65536, 65536), nullptr);
  ExpectVarrayError();
  EXPECT_EQ(VARRAY_NEW(0x40000000, 1, 8), nullptr);
  ExpectVarrayError();
  // 2000 * 2000 = 4000000 still fits in 32 bits; only the third factor, giving 8000000000, does
  // not.
  EXPECT_EQ(VARRAY_NEW(1, 3, 2000, 2000, 2000), nullptr);
  ExpectVarrayError();
  const int negative[] = {4, -1};
  EXPECT_EQ(VARRAY_DO_NEW(4, 2, negative), nullptr);
  ExpectVarrayError();
  // An error already current makes each call fail with the trace only (sizes
  // that would not fit included); the delete still frees the block.
  const struct {
    const char* what;
    std::function<bool()> fails;
  } pending[] = {
      {"create", [] { return VARRAY_NEW(4, 1, 3) == nullptr; }},
      {"sizes that do not fit", [] { return VARRAY_NEW(8, 2, 65536, 65536) == nullptr; }},
      {"element address", [&] { return VARRAY_ELEMENT_PTR(h, 2, 0, 0) == nullptr; }},
      {"delete", [&] { return VARRAY_DELETE(h) == 0; }},
  };
  // The delete case has to stay last, because it frees the array that the element case reads.
  for (const auto& c : pending) {
    SCOPED_TRACE(c.what);
    UTL_ERROR_SET("HOST", "TEST", "WARNING", "PENDING", "host");
    EXPECT_TRUE(c.fails());
    EXPECT_EQ(Code(), "PENDING");
    std::vector<std::string> tb = vxtest::TakeTraceback();
    // The first entry comes from setting the error, the second from the array call that found it
    // pending.
    ASSERT_EQ(tb.size(), 2u);
    EXPECT_EQ(tb[1].rfind("f: varray(", 0), 0u);
  }
}

TEST(Varray, DeletedArrayIsRecognised) {
  vxtest::EnableDebugHeap();
  void* h = VARRAY_NEW(4, 2, 2, 2);
  unsigned live = UTL_DMEM_ALLOCATED_BYTES();
  EXPECT_GT(live, 0u);
  auto* header = reinterpret_cast<VarrayHeader*>(static_cast<char*>(h) - sizeof(VarrayHeader));
  // Keep the block alive to show a cleared tag is refused without a second free.
  header->tag = 0;
  EXPECT_EQ(VARRAY_DELETE(h), 0);
  ExpectVarrayError();
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), live);
  // With the tag back the same delete succeeds and the count drops to 0, so the refused delete had
  // not freed the block.
  header->tag = VARRAY_TAG;
  EXPECT_EQ(VARRAY_DELETE(h), 1);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}

TEST(Varray, DumpShowsTheLayout) {
  void* h = VARRAY_NEW(2, 2, 2, 3);
  auto* header = reinterpret_cast<VarrayHeader*>(static_cast<char*>(h) - sizeof(VarrayHeader));
  void** rows = static_cast<void**>(h);
  char b[512];
  auto hex = [](const void* p) {
    char s[32];
    snprintf(s, sizeof s, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return std::string(s);
  };
  // Two by three elements of 2 bytes make 12 data bytes. The lines "2 2" and "3 6" hold extent and
  // running product; the addresses exist only at run time, so the text is formatted here.
  snprintf(b, sizeof b, "Dump: %sl 2 %sl 2 12 %sl\n  2 2 %sl\n    %sl\n    %sl\n  3 6 %sl\n", hex(header).c_str(),
           hex(header->dimension_table).c_str(), hex(header->data).c_str(), hex(h).c_str(), hex(rows[0]).c_str(),
           hex(rows[1]).c_str(), hex(rows[0]).c_str());
  testing::internal::CaptureStderr();
  VARRAY_DUMP(h);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), b);
  VARRAY_DELETE(h);
}

TEST(Varray, AllocationFailuresLeaveNothingBehind) {
  vxtest::EnableDebugHeap();
  void* made = nullptr;
  // VARRAY_NEW: the extents array, then the block; the traces carry file and line.
  EXPECT_EQ(vxtest::ExpectAllocationFailures([&] { return (made = VARRAY_NEW(4, 2, 3, 3)) != nullptr; },
                                             {{}, nullptr, [&] { VARRAY_DELETE(made); }}),
            2);
  void* h = VARRAY_NEW(4, 2, 3, 3);
  EXPECT_EQ(vxtest::ExpectAllocationFailures([&] { return (made = VARRAY_NEW_COPY(h)) != nullptr; },
                                             {{}, nullptr, [&] { VARRAY_DELETE(made); }}),
            2);
  // Passing the indexes as variable arguments costs one allocation; the call creates nothing the
  // caller must free.
  EXPECT_EQ(vxtest::ExpectAllocationFailures([&] { return VARRAY_ELEMENT_PTR(h, 2, 1, 1) != nullptr; }, {}), 1);
  // Failing the very next allocation hits the extents array, before a block exists.
  vxtest::FailSequence(UTL_DMEM_NEXT_NUM());
  EXPECT_EQ(VARRAY_NEW(4, 1, 3), nullptr);
  std::vector<std::string> tb = vxtest::TakeTraceback();
  ASSERT_EQ(tb.size(), 2u);
  EXPECT_EQ(tb[1].rfind("f: varray(", 0), 0u) << tb[1];
  VARRAY_DELETE(h);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}
