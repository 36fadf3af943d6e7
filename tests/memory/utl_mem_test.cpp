// Allocator (normal mode) and debugging heap: contracts, "NO_MEMORY" entries,
// guards and fault codes, counters, fill patterns, periodic checks, notices,
// chosen failures and the live-block listing.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_failure.hpp"
#include "utl_error.h"
#include "utl_intr.h"
#include "utl_mem.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a macro, while Clang answers through __has_feature. The
// inner test sits in an #if of its own because a compiler without __has_feature could not parse
// the call, even behind a defined() check in the same condition.
constexpr bool kUnderAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAsan = true;
#else
constexpr bool kUnderAsan = false;
#endif
#else
constexpr bool kUnderAsan = false;
#endif

// Source name for blocks whose place does not matter to the test. Tests that check a place pass
// their own literals, such as "utl_list" with a fixed line, so that edits to this file do not
// shift the expected text.
constexpr const char* kSrc = "utl_mem_test";

// Runs f and returns what it wrote to standard output, where the heap's fault codes are expected.
// Google Test allows one stdout capture at a time, so f must not call Stdout or start a capture
// itself. Notices travel separately through the message function and are read with TakeMessages.
template <class F>
std::string Stdout(F f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

// What the debugging heap sent through the message function since the last call.
std::string TakeMessages() {
  // The text is copied before the shared buffer is cleared, so each message is seen by one call
  // only. Tests also call this just to discard notices they do not want in the next comparison.
  std::string text = vxtest::HeapMessages();
  vxtest::HeapMessages().clear();
  return text;
}

// The output callback is a plain function pointer with no context argument, so the printed text
// has to be gathered in a global. TakeFrame empties it before each print.
std::string printed_frame;
int CaptureErrorText(FILE*, const char* text) {
  printed_frame += text;
  return 1;
}

// The current frame as header lines ("UTL-MEM-F-NO_MEMORY") and trace lines,
// read from its printed form; the frame is cleared.
struct Frame {
  std::vector<std::string> headers;
  std::vector<std::string> traces;
};

// Prints the current frame into printed_frame through a temporary output function and splits the
// text into lines. Anything that must be read from the frame by other means, as ExpectNoMemory
// does, has to be read before this call.
Frame TakeFrame() {
  printed_frame.clear();
  UTL_ERROR_SET_REPORTING(3);
  // The former output function is put back right after printing, so the capture does not swallow
  // error text printed later in the process.
  UtlErrorOutputFn previous = UTL_ERROR_DEFINE_OUTPUT_MSG(CaptureErrorText);
  UTL_ERROR_PRINT(stdout);
  UTL_ERROR_DEFINE_OUTPUT_MSG(previous);
  Frame frame;
  // A header is four fields joined by dashes, the third a single letter, as in
  // "UTL-LIST-W-LIST_EMPTY". The expression is static, so it is compiled once and reused by later
  // calls.
  static const std::regex header(R"(^[A-Z_]+-[A-Z_]+-[A-Z]-[A-Z_]+$)");
  std::istringstream in(printed_frame);
  // The first trace line starts with "Traceback:" and two spaces, 12 characters, and the following
  // ones are indented by 12 spaces. Cutting 12 characters therefore leaves the bare trace in both
  // cases. Lines of any other form are dropped.
  for (std::string line; std::getline(in, line);) {
    if (std::regex_match(line, header))
      frame.headers.push_back(line);
    else if (line.rfind("Traceback:  ", 0) == 0)
      frame.traces.push_back(line.substr(12));
    else if (line.rfind(std::string(12, ' '), 0) == 0)
      frame.traces.push_back(line.substr(12));
  }
  return frame;
}

// Exactly one entry UTL/MEM/FATAL/NO_MEMORY with these trace lines; clears it.
void ExpectNoMemory(const std::vector<std::string>& traces) {
  // The fields are interpreted before TakeFrame, which clears the frame; in the other order there
  // would be nothing left to interpret.
  char sys[32], fac[32], sev[16], code[32];
  UTL_ERROR_INTERPRET(sys, fac, sev, code);
  EXPECT_STREQ(sys, "UTL");
  EXPECT_STREQ(fac, "MEM");
  EXPECT_STREQ(sev, "FATAL");
  EXPECT_STREQ(code, "NO_MEMORY");
  Frame frame = TakeFrame();
  // Comparing the whole list, and not just its first element, is what proves that there is exactly
  // one entry.
  EXPECT_EQ(frame.headers, std::vector<std::string>{"UTL-MEM-F-NO_MEMORY"});
  EXPECT_EQ(frame.traces, traces);
}

// True when n is 0, which the case tables below rely on: a case with no kept bytes passes 0 here.
bool AllBytes(const void* p, size_t n, unsigned char value) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != value) return false;
  return true;
}

// Lowers the address-space limit so that the C heap refuses a large request;
// restores it when done. The sanitizers reserve huge shadow mappings, so these
// tests run in the plain build only.
class AddressSpaceLimit {
 public:
  // Measures the current size of the process and allows 256 MiB on top of it, so small allocations
  // by the test and by Google Test still succeed while a request of several GiB is refused.
  AddressSpaceLimit() {
    getrlimit(RLIMIT_AS, &saved_);
    // The first number in statm is the total program size in pages. If it cannot be read, pages
    // stays 0 and the limit becomes a bare 256 MiB.
    long pages = 0;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
      if (fscanf(f, "%ld", &pages) != 1) pages = 0;
      fclose(f);
    }
    rlimit lowered = saved_;
    // Only the soft limit is lowered. The hard limit stays as it was, so the destructor may raise
    // the soft limit again without privileges. The page count is cast first so that the product is
    // computed in rlim_t.
    lowered.rlim_cur = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (rlim_t{256} << 20);
    ok_ = setrlimit(RLIMIT_AS, &lowered) == 0;
  }
  ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved_); }
  // False when the limit could not be set. Tests must assert this before they expect a refusal,
  // since otherwise the huge request might be served.
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// This is 3.75 GiB. It leaves room below 2^32, so adding 16 bytes in a recalloc gives 0xF0000010
// without wrapping, and the failure comes from the C heap and not from the size check.
constexpr unsigned kHuge = 0xF0000000u;  // far above the lowered limit

// Message function that appends to the buffer read by TakeMessages. A message is cut at 511
// characters, but the return value is the full formatted length, as vsnprintf reports it.
int CollectMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char line[512];
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  vxtest::HeapMessages() += line;
  return n;
}

// Records the message first and raises the interrupt afterwards, so a listing that uses this
// printer gets one line out before it can notice the interrupt.
int InterruptingPrinter(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char line[512];
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  vxtest::HeapMessages() += line;
  UTL_INTR_SIMULATE();
  return n;
}

// A windowed host's printer may allocate through the library itself.
int AllocatingPrinter(const char* format, ...) {
  // Each message uses up one sequence number and, for a moment, 2000 bytes. The size lies above
  // the 1000-byte threshold used with this printer, so the scratch block would itself qualify for
  // a notice.
  void* scratch = UTL_DMEM_ALLOC(2000, "printer", 1);
  va_list args;
  va_start(args, format);
  char line[512];
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // A failed scratch allocation shows up as "(no scratch)" in the collected text and so breaks the
  // comparison in the test.
  vxtest::HeapMessages() += scratch ? line : "(no scratch)";
  UTL_DMEM_FREE(scratch, "printer", 2);
  return n;
}

// ================================================================ normal mode

TEST(Allocator, ZeroSizesGiveValidBlocks) {
  void* a = UTL_DMEM_ALLOC(0, kSrc, __LINE__);
  ASSERT_NE(a, nullptr);
  // A count or size of 0 still has to give a block with at least one readable, zeroed byte in the
  // normal mode. Reading c[0] checks that; the debugging heap is held to a different rule further
  // down.
  for (auto [count, size] : {std::pair{0u, 5u}, std::pair{5u, 0u}, std::pair{0u, 0u}}) {
    unsigned char* c = static_cast<unsigned char*>(UTL_DMEM_CALLOC(count, size, kSrc, __LINE__));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c[0], 0);
    UTL_DMEM_FREE(c, kSrc, __LINE__);
  }
  unsigned char* z = static_cast<unsigned char*>(UTL_DMEM_CALLOC(7, 9, kSrc, __LINE__));
  ASSERT_NE(z, nullptr);
  EXPECT_TRUE(AllBytes(z, 63, 0));
  EXPECT_EQ(UTL_DMEM_FREE(a, kSrc, __LINE__), 1);
  EXPECT_EQ(UTL_DMEM_FREE(z, kSrc, __LINE__), 1);
  // Freeing null counts as success and returns 1, so cleanup paths need not test their pointers
  // first.
  EXPECT_EQ(UTL_DMEM_FREE(nullptr, kSrc, __LINE__), 1);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(Allocator, ReallocKeepsContentsAndNullAllocates) {
  // A null block makes the resize a plain allocation. Six bytes hold "hello" and its terminating
  // zero.
  char* p = static_cast<char*>(UTL_DMEM_REALLOC(nullptr, 6, kSrc, __LINE__));
  ASSERT_NE(p, nullptr);
  memcpy(p, "hello", 6);
  p = static_cast<char*>(UTL_DMEM_REALLOC(p, 4000, kSrc, __LINE__));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "hello");
  // A resize to 0 bytes still hands back a block the caller owns.
  p = static_cast<char*>(UTL_DMEM_REALLOC(p, 0, kSrc, __LINE__));
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  UTL_DMEM_FREE(p, kSrc, __LINE__);
}

TEST(Allocator, RecallocZeroesOnlyTheAddedBytes) {
  unsigned char* p = static_cast<unsigned char*>(UTL_DMEM_ALLOC(16, kSrc, __LINE__));
  ASSERT_NE(p, nullptr);
  memset(p, 0x5A, 16);
  // The third argument is the number of bytes to add, not the new size: 16 and 8 give a block of
  // 24 bytes, of which only the last 8 are cleared.
  p = static_cast<unsigned char*>(UTL_DMEM_RECALLOC(p, 16, 8, kSrc, __LINE__));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(AllBytes(p, 16, 0x5A));
  EXPECT_TRUE(AllBytes(p + 16, 8, 0));
  // The added bytes are overwritten with a non-zero value so that the next call, which adds 0
  // bytes, would be caught if it cleared them again.
  memset(p + 16, 0x33, 8);
  p = static_cast<unsigned char*>(UTL_DMEM_RECALLOC(p, 24, 0, kSrc, __LINE__));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(AllBytes(p, 16, 0x5A));
  EXPECT_TRUE(AllBytes(p + 16, 8, 0x33));
  UTL_DMEM_FREE(p, kSrc, __LINE__);
}

TEST(Allocator, CountersStayAtRestInTheNormalMode) {
  // One block from each kind of allocation, because none of them may touch the counters outside
  // the debugging mode. The next number stays at 1 even with three live blocks.
  void* blocks[3] = {UTL_DMEM_ALLOC(100, kSrc, __LINE__), UTL_DMEM_CALLOC(3, 30, kSrc, __LINE__),
                     UTL_DMEM_REALLOC(nullptr, 50, kSrc, __LINE__)};
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
  EXPECT_EQ(UTL_DMEM_MAX_ALLOCATED_BYTES(), 0u);
  EXPECT_EQ(UTL_DMEM_NEXT_NUM(), 1u);
  for (void* b : blocks) UTL_DMEM_FREE(b, kSrc, __LINE__);
}

TEST(Allocator, Free2DArray) {
  // A null array is accepted even with a count of 3, and so is a null row inside an array, as
  // rows[1] shows below.
  EXPECT_EQ(UTL_MEM_FREE_2D_ARRAY(3, nullptr), 1);
  void** rows = static_cast<void**>(UTL_DMEM_ALLOC(3 * sizeof(void*), kSrc, __LINE__));
  rows[0] = UTL_DMEM_ALLOC(10, kSrc, __LINE__);
  rows[1] = nullptr;
  rows[2] = UTL_DMEM_ALLOC(20, kSrc, __LINE__);
  EXPECT_EQ(UTL_MEM_FREE_2D_ARRAY(3, rows), 1);  // the sanitizer build sees any leak
  EXPECT_FALSE(UTL_ERROR_IS_SET());

  // With an entry already set, a count of 0 and a null array, the call returns 0. It leaves the
  // caller's entry in place and adds its own name as a second trace, without raising an entry of
  // its own.
  UTL_ERROR_SET("UTL", "LIST", "WARNING", "LIST_EMPTY", "CALLER");
  EXPECT_EQ(UTL_MEM_FREE_2D_ARRAY(0, nullptr), 0);
  Frame frame = TakeFrame();
  EXPECT_EQ(frame.headers, std::vector<std::string>{"UTL-LIST-W-LIST_EMPTY"});
  EXPECT_EQ(frame.traces, (std::vector<std::string>{"CALLER", "UTL_MEM_FREE_2D_ARRAY"}));
}

TEST(Allocator, VersionText) { EXPECT_STREQ(UTL_MEM_GET_VERSION(), "Sep 23 2011"); }

TEST(Allocator, DebugOperationsOutsideTheDebuggingMode) {
  // The debugging operations raise a fatal entry when the mode is off, and the entry's code names
  // the operation. UTL_ERROR_INTERPRET only reads it; TakeFrame then clears it so the second
  // operation starts without an entry.
  UTL_DMEM_SET_FREQ(5);
  char sys[32], fac[32], sev[16], code[32];
  UTL_ERROR_INTERPRET(sys, fac, sev, code);
  EXPECT_EQ(std::string(sys) + "/" + fac + "/" + sev + "/" + code, "UTL/MEM/FATAL/SET_FREQ");
  EXPECT_EQ(TakeFrame().traces, std::vector<std::string>{"UTL_DMEM_SET_FREQ"});

  UTL_DMEM_MPA(nullptr, nullptr, 1, 0);
  UTL_ERROR_INTERPRET(sys, fac, sev, code);
  EXPECT_EQ(std::string(sys) + "/" + fac + "/" + sev + "/" + code, "UTL/MEM/FATAL/MEM_PRINT");
  EXPECT_EQ(TakeFrame().traces, std::vector<std::string>{"UTL_DMEM_MPA"});
}

TEST(Allocator, NoticesGoThroughTheMessageFunction) {
  // A null argument returns null but does not remove the installed function. The notice compared
  // below still arrives in the collector, which proves it.
  UTL_DMEM_INITIALIZE(CollectMessage);
  EXPECT_EQ(UTL_DMEM_INITIALIZE(nullptr), nullptr);  // keeps the installed function
  // Setting a threshold is announced even in the normal mode, while the 5000-byte block that
  // exceeds it is not. Nothing may reach standard output either way.
  std::string out = Stdout([] {
    UTL_DMEM_NOTIFY(1000);
    UTL_DMEM_FREE(UTL_DMEM_ALLOC(5000, kSrc, __LINE__), kSrc, __LINE__);  // plain blocks announce nothing
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(TakeMessages(), "\n\nNotification set for memory allocations of \"1000\" or more bytes.\n\n");
}

// Exhaustion of the C heap, operation by operation: one entry, its routine first.
TEST(Allocator, ExhaustedHeapLeavesNoMemory) {
  if (kUnderAsan) GTEST_SKIP() << "the address-space limit does not apply under the sanitizers";
  // Made before the limit is lowered, so that the failing resizes below have a valid block whose
  // contents can be checked afterwards.
  unsigned char* old = static_cast<unsigned char*>(UTL_DMEM_ALLOC(16, kSrc, __LINE__));
  memset(old, 0x42, 16);
  AddressSpaceLimit limit;
  ASSERT_TRUE(limit.ok());
  EXPECT_EQ(UTL_DMEM_ALLOC(kHuge, kSrc, __LINE__), nullptr);
  ExpectNoMemory({"UTL_MEM_ALLOC"});
  // 0x10000 times 0x10000 is 2^32 bytes, or 4 GiB, far over the headroom. The request must be
  // refused and not served as the 0 bytes that a 32-bit product would give.
  EXPECT_EQ(UTL_DMEM_CALLOC(0x10000, 0x10000, kSrc, __LINE__), nullptr);
  ExpectNoMemory({"UTL_MEM_CALLOC"});
  EXPECT_EQ(UTL_DMEM_REALLOC(old, kHuge, kSrc, __LINE__), nullptr);
  ExpectNoMemory({"UTL_MEM_REALLOC (0)"});
  // The recalloc fails inside the resize it is built on, so the inner routine's trace comes first
  // and its own name second.
  EXPECT_EQ(UTL_DMEM_RECALLOC(old, 16, kHuge, kSrc, __LINE__), nullptr);
  ExpectNoMemory({"UTL_MEM_REALLOC (0)", "UTL_MEM_RECALLOC"});
  EXPECT_TRUE(AllBytes(old, 16, 0x42));  // a failed resize leaves the block alone
  UTL_DMEM_FREE(old, kSrc, __LINE__);
}

// ================================================================ both modes

// Sizes that do not fit in 32 bits fail instead of wrapping to a small block.
void CheckWrappingSizes(bool debug) {
  unsigned char* old = static_cast<unsigned char*>(UTL_DMEM_ALLOC(16, kSrc, __LINE__));
  ASSERT_NE(old, nullptr);
  memset(old, 0x42, 16);
  unsigned next = UTL_DMEM_NEXT_NUM();
  // 0xFFFFFFF0 plus 0x20 is 0x100000010, which wraps to 16 in 32 bits. A wrapped size would look
  // like a small valid request. The old size given here is far larger than the real block, so the
  // call has to fail before it uses that count.
  EXPECT_EQ(UTL_DMEM_RECALLOC(old, 0xFFFFFFF0u, 0x20, kSrc, __LINE__), nullptr);
  ExpectNoMemory({"UTL_MEM_REALLOC (0)", "UTL_MEM_RECALLOC"});
  EXPECT_TRUE(AllBytes(old, 16, 0x42));
  if (debug) {
    // 0x10000 times 0x10001 is 0x100010000, which wraps to 65536 bytes in 32 bits. Only the
    // debugging heap is held to refusing it here, and the refusal must not use up a sequence
    // number.
    EXPECT_EQ(UTL_DMEM_CALLOC(0x10000, 0x10001, kSrc, __LINE__), nullptr);
    ExpectNoMemory({"UTL_MEM_CALLOC"});
    EXPECT_EQ(UTL_DMEM_NEXT_NUM(), next);
  }
  UTL_DMEM_FREE(old, kSrc, __LINE__);
}

TEST(Allocator, WrappingSizesFail) { CheckWrappingSizes(false); }

TEST(DebugHeapSizes, WrappingSizesFail) {
  vxtest::EnableDebugHeap();
  CheckWrappingSizes(true);
}

// ================================================================ debugging mode

class DebugHeap : public ::testing::Test {
 protected:
  // Switches to the debugging heap and checks its one line of output. Messages sent meanwhile are
  // discarded, so each test starts with an empty buffer. The tests expect the first block they
  // make to have sequence number 1.
  void SetUp() override {
    testing::internal::CaptureStdout();
    vxtest::EnableDebugHeap();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "IMPORTANT: Memory debugging has been activated.\n");
    TakeMessages();
  }
};

TEST_F(DebugHeap, CountersFollowLiveBlocks) {
  // Blocks of 10 and 20 bytes give 30 live bytes. After the first free 20 remain, while the
  // highest value stays at 30. Two allocations used numbers 1 and 2, so the next is 3; frees do
  // not give numbers back.
  void* a = UTL_DMEM_ALLOC(10, kSrc, __LINE__);
  void* b = UTL_DMEM_ALLOC(20, kSrc, __LINE__);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 30u);
  UTL_DMEM_FREE(a, kSrc, __LINE__);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 20u);
  EXPECT_EQ(UTL_DMEM_MAX_ALLOCATED_BYTES(), 30u);
  EXPECT_EQ(UTL_DMEM_NEXT_NUM(), 3u);
  UTL_DMEM_FREE(b, kSrc, __LINE__);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
  EXPECT_EQ(UTL_DMEM_MAX_ALLOCATED_BYTES(), 30u);
}

TEST_F(DebugHeap, FillPatternsAndResizes) {
  unsigned char* p = static_cast<unsigned char*>(UTL_DMEM_ALLOC(10, kSrc, __LINE__));
  ASSERT_NE(p, nullptr);
  // The data behind the heap's own header must still be aligned to 16 bytes, as callers expect
  // from a general allocator.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  EXPECT_TRUE(AllBytes(p, 10, 0xEE));
  memset(p, 0x11, 10);
  // The grown part carries the fill for fresh memory, 0xEE, so a caller that reads it before
  // writing sees a recognisable pattern. The odd source name and line let the listing below show
  // which place is recorded.
  unsigned char* q = static_cast<unsigned char*>(UTL_DMEM_REALLOC(p, 20, "resized", 77));
  ASSERT_NE(q, nullptr);
  EXPECT_NE(q, p);  // a resize always moves
  EXPECT_TRUE(AllBytes(q, 10, 0x11));
  EXPECT_TRUE(AllBytes(q + 10, 10, 0xEE));
  // The new block has a new sequence number and the caller's place.
  EXPECT_EQ(vxtest::LiveBlocksSince(1),
            std::vector<std::string>{"Filename resized line 77 size 20 sequence number 2"});
  q = static_cast<unsigned char*>(UTL_DMEM_REALLOC(q, 4, kSrc, __LINE__));
  EXPECT_TRUE(AllBytes(q, 4, 0x11));
  // Adds 12 bytes to the 4 kept ones. Unlike the plain resize above, the added part must be zero
  // and must not show the 0xEE fill.
  q = static_cast<unsigned char*>(UTL_DMEM_RECALLOC(q, 4, 12, kSrc, __LINE__));
  EXPECT_TRUE(AllBytes(q, 4, 0x11));
  EXPECT_TRUE(AllBytes(q + 4, 12, 0));
  unsigned char* c = static_cast<unsigned char*>(UTL_DMEM_CALLOC(6, 5, kSrc, __LINE__));
  EXPECT_TRUE(AllBytes(c, 30, 0));
  void* empty = UTL_DMEM_CALLOC(0, 5, kSrc, __LINE__);  // not raised to one byte here
  ASSERT_NE(empty, nullptr);
  // The resized block has 4 + 12 = 16 bytes and the cleared one 6 * 5 = 30. The empty block adds
  // nothing to the count.
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 16u + 30u);
  std::string out = Stdout([&] {
    UTL_DMEM_FREE(empty, kSrc, __LINE__);
    UTL_DMEM_FREE(c, kSrc, __LINE__);
    UTL_DMEM_FREE(q, kSrc, __LINE__);
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST_F(DebugHeap, DoubleFreeIsRecognisedAndLeftAlone) {
  void* a = UTL_DMEM_ALLOC(10, kSrc, __LINE__);
  void* b = UTL_DMEM_ALLOC(10, kSrc, __LINE__);
  UTL_DMEM_FREE(a, kSrc, __LINE__);
  // Many frees later the block is still recognised.
  std::vector<void*> others;
  // These 63 blocks are all freed after a, so the heap must remember a through at least that many
  // later frees.
  for (int i = 0; i < 63; ++i) others.push_back(UTL_DMEM_ALLOC(100, kSrc, __LINE__));
  for (void* o : others) UTL_DMEM_FREE(o, kSrc, __LINE__);
  // A second free prints two codes but returns 1 like an ordinary free. The byte counter must not
  // drop again: only the 10 bytes of b are still live.
  std::string out = Stdout([&] { EXPECT_EQ(UTL_DMEM_FREE(a, kSrc, __LINE__), 1); });
  EXPECT_EQ(out, "MEM_BLOCK_PREVIOUSLY_FREE\nMEM_BLOCK_UNDERRUN\n");
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 10u);
  // Resizing a freed block returns null after the same two codes, and no error entry is set. A
  // caller that looks only at the error stack would not notice it.
  out = Stdout([&] { EXPECT_EQ(UTL_DMEM_REALLOC(a, 40, kSrc, __LINE__), nullptr); });
  EXPECT_EQ(out, "MEM_BLOCK_PREVIOUSLY_FREE\nMEM_BLOCK_UNDERRUN\n");
  out = Stdout([&] { EXPECT_EQ(UTL_DMEM_RECALLOC(a, 10, 30, kSrc, __LINE__), nullptr); });
  EXPECT_EQ(out, "MEM_BLOCK_PREVIOUSLY_FREE\nMEM_BLOCK_UNDERRUN\n");
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  // Blocks a and b took 1 and 2 and the 63 others 3 to 65, so 66 is still next after the two
  // refused resizes.
  EXPECT_EQ(UTL_DMEM_NEXT_NUM(), 66u);  // nothing was made
  // The refused operations must not have damaged the chain of live blocks: a full check stays
  // silent and b can still be freed.
  out = Stdout([&] {
    UTL_DMEM_CHK_HEAP_NOW();
    UTL_DMEM_FREE(b, kSrc, __LINE__);
  });
  EXPECT_EQ(out, "");
}

TEST_F(DebugHeap, OverrunByOneByte) {
  unsigned char* p = static_cast<unsigned char*>(UTL_DMEM_ALLOC(10, kSrc, __LINE__));
  void* other = UTL_DMEM_ALLOC(10, kSrc, __LINE__);
  // Index 10 is the first byte past the 10 requested, so this damages the guard behind the data
  // and nothing else.
  p[10] = 0;
  // A walk over the whole heap reports codes beginning with MEM_HEAP_, while an operation on a
  // single block uses MEM_BLOCK_. The same damage therefore appears under two names here.
  EXPECT_EQ(Stdout([] { UTL_DMEM_CHK_HEAP_NOW(); }), "MEM_HEAP_OVERRUN\n");
  EXPECT_EQ(Stdout([&] { UTL_DMEM_FREE(p, kSrc, __LINE__); }), "MEM_BLOCK_OVERRUN\n");
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 10u);  // the damaged block was still freed
  EXPECT_EQ(Stdout([] { UTL_DMEM_CHK_HEAP_NOW(); }), "");
  UTL_DMEM_FREE(other, kSrc, __LINE__);
}

TEST_F(DebugHeap, ResizeOfADamagedBlockReportsTwice) {
  unsigned char* p = static_cast<unsigned char*>(UTL_DMEM_ALLOC(10, kSrc, __LINE__));
  memset(p, 0x21, 10);
  // Three bytes beyond the first guard byte, so the guard must be compared over several bytes and
  // not only at its start.
  p[13] = 0;
  unsigned char* q = nullptr;
  // One resize of a damaged block prints the fault twice. The resize is still carried out: the 10
  // data bytes are copied and the old block is freed, leaving 30 bytes live.
  EXPECT_EQ(Stdout([&] { q = static_cast<unsigned char*>(UTL_DMEM_REALLOC(p, 30, kSrc, __LINE__)); }),
            "MEM_BLOCK_OVERRUN\nMEM_BLOCK_OVERRUN\n");
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(AllBytes(q, 10, 0x21));
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 30u);
  UTL_DMEM_FREE(q, kSrc, __LINE__);
}

TEST_F(DebugHeap, UnderrunAndPreviousOverrun) {
  unsigned char* u = static_cast<unsigned char*>(UTL_DMEM_ALLOC(10, kSrc, __LINE__));
  unsigned char* v = static_cast<unsigned char*>(UTL_DMEM_ALLOC(10, kSrc, __LINE__));
  memset(u - 4, 0, 4);  // the 4 bytes just before the data
  // The very start of the block: what a run past the end of the memory before it hits.
  const size_t header = 48;
  // The offset is converted to a signed type before it is negated, giving -48; an unsigned
  // negation would yield a huge index. The exclusive or with 0xFF changes the byte whatever value
  // it held. The constant must follow the heap's real header size.
  v[-static_cast<ptrdiff_t>(header)] ^= 0xFF;
  // The walk goes from the newest block to the oldest, so the fault in v is printed before the one
  // in u, although u was damaged first.
  EXPECT_EQ(Stdout([] { UTL_DMEM_CHK_HEAP_NOW(); }), "MEM_HEAP_PREVIOUS_OVERRUN\nMEM_HEAP_UNDERRUN\n");
  EXPECT_EQ(Stdout([&] { UTL_DMEM_FREE(u, kSrc, __LINE__); }), "MEM_BLOCK_UNDERRUN\n");
  EXPECT_EQ(Stdout([&] { UTL_DMEM_FREE(v, kSrc, __LINE__); }), "MEM_BLOCK_PREVIOUS_OVERRUN\n");
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);  // both were freed after the report
  EXPECT_EQ(Stdout([] { UTL_DMEM_CHK_HEAP_NOW(); }), "");
}

// A pointer that is not a block's start is reported once, and nothing more of
// it is examined: whatever its "header" holds, no other fault is read from it.
TEST_F(DebugHeap, PointerIntoTheMiddleOfABlock) {
  unsigned char* p = static_cast<unsigned char*>(UTL_DMEM_ALLOC(256, kSrc, __LINE__));
  // One misuse per row. The offsets keep the supposed 48-byte header inside the real block: for
  // offset 64 it would cover bytes 16 to 63, all holding the fill value.
  struct Case {
    const char* name;
    size_t offset;
    unsigned char fill;  // what the bytes before the pointer hold
    std::function<void(void*)> op;
  };
  const Case cases[] = {
      {"free", 64, 0x61, [](void* q) { EXPECT_EQ(UTL_DMEM_FREE(q, kSrc, __LINE__), 1); }},
      {"free, unaligned", 65, 0x61, [](void* q) { EXPECT_EQ(UTL_DMEM_FREE(q, kSrc, __LINE__), 1); }},
      // A small "size" in the header would put a "tail" inside the block.
      {"free, small size", 64, 0x00, [](void* q) { EXPECT_EQ(UTL_DMEM_FREE(q, kSrc, __LINE__), 1); }},
      {"realloc", 64, 0x61, [](void* q) { EXPECT_EQ(UTL_DMEM_REALLOC(q, 10, kSrc, __LINE__), nullptr); }},
      {"recalloc", 128, 0x00,
       [](void* q) { EXPECT_EQ(UTL_DMEM_RECALLOC(q, 4, 4, kSrc, __LINE__), nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole block is refilled for each case, so the comparison after the call would show any
    // byte the heap wrote. The real guards lie outside these 256 bytes, and the final free of p
    // finds them intact.
    memset(p, c.fill, 256);
    unsigned next = UTL_DMEM_NEXT_NUM();
    EXPECT_EQ(Stdout([&] { c.op(p + c.offset); }), "MEM_BLOCK_BAD_POINTER\n");
    EXPECT_TRUE(AllBytes(p, 256, c.fill));  // the memory was left alone
    EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 256u);
    EXPECT_EQ(UTL_DMEM_NEXT_NUM(), next);  // a resize made no block
    EXPECT_FALSE(UTL_ERROR_IS_SET());  // only the fault report, no entry
  }
  EXPECT_EQ(Stdout([&] { UTL_DMEM_FREE(p, kSrc, __LINE__); }), "");
}

TEST_F(DebugHeap, NullSourceNameIsReportedButServed) {
  void* p = nullptr;
  // A missing source name is a fault of the caller but no reason to refuse the block, so the code
  // is printed once and the 8 bytes are counted as usual.
  EXPECT_EQ(Stdout([&] { p = UTL_DMEM_ALLOC(8, nullptr, 3); }), "FILE_NAME_IS_NIL_FOR_ALLOCATION\n");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 8u);
  UTL_DMEM_FREE(p, kSrc, __LINE__);
}

TEST_F(DebugHeap, PeriodicCheckEveryThousandOperationsByDefault) {
  unsigned char* p = static_cast<unsigned char*>(UTL_DMEM_ALLOC(10, kSrc, __LINE__));  // checks the empty chain
  // The damage is done after the first allocation, whose own check has already passed. The next
  // 999 operations must stay silent and the thousandth must run the check. Frees of null count as
  // operations too.
  p[10] = 0;
  std::string out = Stdout([] {
    for (int i = 0; i < 999; ++i) UTL_DMEM_FREE(nullptr, kSrc, __LINE__);
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(Stdout([] { UTL_DMEM_FREE(nullptr, kSrc, __LINE__); }), "MEM_HEAP_OVERRUN\n");
  // Puts the guard byte back to its fill value, so the free below finds an undamaged block and
  // prints nothing.
  p[10] = 0xDD;
  UTL_DMEM_FREE(p, kSrc, __LINE__);
}

TEST_F(DebugHeap, SetFreqOneAndZero) {
  unsigned char* p = static_cast<unsigned char*>(UTL_DMEM_ALLOC(10, kSrc, __LINE__));
  p[12] = 0;
  // With a frequency of 1 every operation walks the heap. The allocation, the free of null and the
  // free of the undamaged q each report the damage in p once.
  UTL_DMEM_SET_FREQ(1);
  EXPECT_EQ(TakeMessages(), "\n\nThe memory heap will be checked every 1 passes. \n\n");
  void* q = nullptr;
  EXPECT_EQ(Stdout([&] { q = UTL_DMEM_ALLOC(4, kSrc, __LINE__); }), "MEM_HEAP_OVERRUN\n");
  EXPECT_EQ(Stdout([] { UTL_DMEM_FREE(nullptr, kSrc, __LINE__); }), "MEM_HEAP_OVERRUN\n");
  EXPECT_EQ(Stdout([&] { UTL_DMEM_FREE(q, kSrc, __LINE__); }), "MEM_HEAP_OVERRUN\n");
  UTL_DMEM_SET_FREQ(0);
  EXPECT_EQ(TakeMessages(), "\n\nThe memory heap will be checked every 0 passes. \n\n");
  std::string out = Stdout([] {
    // These are 6000 operations, well past the default interval of 1000, so silence shows that 0
    // turns the periodic check off. The explicit check still finds the damage afterwards.
    for (int i = 0; i < 3000; ++i) UTL_DMEM_FREE(UTL_DMEM_ALLOC(4, kSrc, __LINE__), kSrc, __LINE__);
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(Stdout([] { UTL_DMEM_CHK_HEAP_NOW(); }), "MEM_HEAP_OVERRUN\n");
  p[12] = 0xDD;
  UTL_DMEM_FREE(p, kSrc, __LINE__);
}

TEST_F(DebugHeap, NotifyAtTheThreshold) {
  UTL_DMEM_NOTIFY(1000);
  EXPECT_EQ(TakeMessages(), "\n\nNotification set for memory allocations of \"1000\" or more bytes.\n\n");
  // The threshold is inclusive: 1000 bytes are announced and 999 are not. A resize is judged by
  // its new size and reported with the place of the resizing call.
  void* big = UTL_DMEM_ALLOC(1000, "utl_list", 7);
  EXPECT_EQ(TakeMessages(), "NOTIFICATION:  File utl_list line 7 allocated 1000 bytes.\n");
  void* small = UTL_DMEM_ALLOC(999, "utl_list", 8);
  EXPECT_EQ(TakeMessages(), "");
  void* moved = UTL_DMEM_REALLOC(small, 2000, "utl_hash", 9);
  EXPECT_EQ(TakeMessages(), "NOTIFICATION:  File utl_hash line 9 allocated 2000 bytes.\n");
  // A threshold of 0 turns the notices off. The text sent by the setting itself is discarded, so
  // the next comparison sees only what the 5000-byte block causes.
  UTL_DMEM_NOTIFY(0);
  TakeMessages();
  UTL_DMEM_FREE(UTL_DMEM_ALLOC(5000, kSrc, __LINE__), kSrc, __LINE__);
  EXPECT_EQ(TakeMessages(), "");
  UTL_DMEM_FREE(big, kSrc, __LINE__);
  UTL_DMEM_FREE(moved, kSrc, __LINE__);
}

// The chosen allocation is a break point: announced, reported, and then made as
// any other block, with its sequence number and its bytes counted.
TEST_F(DebugHeap, FailBySequenceNumber) {
  UTL_DMEM_FAIL(nullptr, 0, 5);
  EXPECT_EQ(TakeMessages(), "\n\nIntentional failure set for \"5\" sequence number allocation.\n\n");
  std::vector<void*> blocks;
  std::string out = Stdout([&] {
    // These take numbers 1 to 4 and must pass unnoticed. Their 4 * 8 = 32 bytes and the 100 of the
    // fifth block make up the 132 checked below.
    for (int i = 0; i < 4; ++i) blocks.push_back(UTL_DMEM_ALLOC(8, kSrc, 40 + i));
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(TakeMessages(), "");
  unsigned char* fifth = nullptr;
  EXPECT_EQ(Stdout([&] { fifth = static_cast<unsigned char*>(UTL_DMEM_ALLOC(100, "utl_list", 120)); }),
            "INTENTIONAL_FAILURE\n");
  EXPECT_EQ(TakeMessages(), "\n\nIntentional failure occurring in \"utl_list\" line 120 sequence number 5.\n\n\n");
  ASSERT_NE(fifth, nullptr);
  EXPECT_TRUE(AllBytes(fifth, 100, 0xEE));
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  EXPECT_EQ(UTL_DMEM_NEXT_NUM(), 6u);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 132u);
  EXPECT_EQ(UTL_DMEM_MAX_ALLOCATED_BYTES(), 132u);
  EXPECT_EQ(vxtest::LiveBlocksSince(5),
            std::vector<std::string>{"Filename utl_list line 120 size 100 sequence number 5"});
  blocks.push_back(fifth);
  // Fires once.
  EXPECT_EQ(Stdout([&] { blocks.push_back(UTL_DMEM_ALLOC(8, kSrc, __LINE__)); }), "");
  EXPECT_EQ(TakeMessages(), "");
  EXPECT_EQ(UTL_DMEM_NEXT_NUM(), 7u);
  for (void* b : blocks) EXPECT_EQ(Stdout([&] { UTL_DMEM_FREE(b, kSrc, __LINE__); }), "");
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}

TEST_F(DebugHeap, FailByPlace) {
  UTL_DMEM_FAIL("utl_list", 120, 0);
  EXPECT_EQ(TakeMessages(), "\n\nIntentional failure set for \"utl_list\" line 120.\n\n");
  // The name is kept in a block of its own, made under "utl_mem".
  std::vector<std::string> live = vxtest::LiveBlocksSince(1);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_TRUE(std::regex_match(live[0], std::regex("Filename utl_mem line [0-9]+ size 9 sequence number 1")))
      << live[0];
  // One block has the right name with the wrong line, the other the right line with a shorter
  // name. Neither may trigger, so both parts have to match in full.
  void* a = UTL_DMEM_ALLOC(8, "utl_list", 121);
  void* b = UTL_DMEM_ALLOC(8, "utl_lis", 120);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(TakeMessages(), "");
  void* c = nullptr;
  EXPECT_EQ(Stdout([&] { c = UTL_DMEM_CALLOC(2, 4, "utl_list", 120); }), "INTENTIONAL_FAILURE\n");
  EXPECT_EQ(TakeMessages(), "\n\nIntentional failure occurring in \"utl_list\" line 120.\n\n\n");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(AllBytes(c, 8, 0));
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  // Blocks a, b and c hold 8 bytes each. The 9 bytes of the stored name are gone because the
  // choice was used up. Numbers 1 to 4 went to the name, a, b and c, so 5 is next.
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 24u);  // the stored name was released, the block counted
  EXPECT_EQ(UTL_DMEM_NEXT_NUM(), 5u);
  void* d = nullptr;
  EXPECT_EQ(Stdout([&] { d = UTL_DMEM_ALLOC(8, "utl_list", 120); }), "");  // fires once
  EXPECT_NE(d, nullptr);
  for (void* p : {a, b, c, d}) UTL_DMEM_FREE(p, kSrc, __LINE__);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}

TEST_F(DebugHeap, PlaceTakesPrecedenceOverSequence) {
  UTL_DMEM_FAIL(nullptr, 0, 3);
  UTL_DMEM_FAIL("utl_list", 9, 0);  // the stored copy is block 1
  void* a = UTL_DMEM_ALLOC(8, kSrc, __LINE__);
  void* b = nullptr;
  // The name copy is block 1 and a is block 2, so this one is number 3. It passes silently because
  // a chosen place hides the earlier chosen number.
  EXPECT_EQ(Stdout([&] { b = UTL_DMEM_ALLOC(8, kSrc, __LINE__); }), "");  // number 3 is shadowed
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  UTL_DMEM_FAIL(nullptr, 0, 4);  // releases the stored name
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 16u);
  TakeMessages();
  // The choice of number 4 is still armed while the new name is being copied, so the copy itself
  // sets it off. That is why the notice of the failure comes before the notice that the place was
  // set.
  EXPECT_EQ(Stdout([] { UTL_DMEM_FAIL("utl_list", 9, 0); }), "INTENTIONAL_FAILURE\n");  // its copy is number 4
  EXPECT_TRUE(std::regex_match(
      TakeMessages(), std::regex("\n\nIntentional failure occurring in \"utl_mem\" line [0-9]+ sequence number 4[.]\n\n\n"
                                 "\n\nIntentional failure set for \"utl_list\" line 9[.]\n\n")));
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  void* c = nullptr;
  // The copy was kept: the place is chosen.
  EXPECT_EQ(Stdout([&] { c = UTL_DMEM_ALLOC(8, "utl_list", 9); }), "INTENTIONAL_FAILURE\n");
  EXPECT_NE(c, nullptr);
  // Frees only the three blocks of the test. The count then reaches 0 only because the stored name
  // was released when its place fired.
  for (void* p : {a, b, c}) UTL_DMEM_FREE(p, kSrc, __LINE__);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}

// A source name that cannot be copied leaves no place chosen.
TEST_F(DebugHeap, FailWithoutMemoryForTheName) {
  // Arms the hook for the very next block, which is the copy of the name made inside
  // UTL_DMEM_FAIL. The setting is then not announced, and the entry carries the traces of both
  // routines.
  vxtest::FailSequence(UTL_DMEM_NEXT_NUM());
  EXPECT_EQ(Stdout([] { UTL_DMEM_FAIL("utl_list", 9, 0); }), "");
  EXPECT_EQ(TakeMessages(), "");
  ExpectNoMemory({"UTL_MEM_ALLOC", "UTL_DMEM_FAIL"});
  void* c = nullptr;
  // An allocation at the requested place stays silent, which shows that the failed setting left
  // nothing armed.
  EXPECT_EQ(Stdout([&] { c = UTL_DMEM_ALLOC(8, "utl_list", 9); }), "");
  EXPECT_NE(c, nullptr);
  UTL_DMEM_FREE(c, kSrc, __LINE__);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}

// A choice made before the debugging mode keeps a plain copy of the name, which
// must not later go through the guarded free.
TEST(DebugHeapMode, ChoiceMadeBeforeTheModeIsReleasedQuietly) {
  // This test does not use the fixture, because the choice has to be made before the mode is
  // switched on. It therefore installs the collector and activates the mode itself.
  UTL_DMEM_INITIALIZE(CollectMessage);
  UTL_DMEM_FAIL("utl_list", 3, 0);
  EXPECT_EQ(TakeMessages(), "\n\nIntentional failure set for \"utl_list\" line 3.\n\n");
  testing::internal::CaptureStdout();
  UTL_DMEM_SET_DEBUG();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "IMPORTANT: Memory debugging has been activated.\n");
  void* p = nullptr;
  // The choice survives the switch and fires here. The exact comparison also covers the release of
  // the stored name: a fault code from the guarded free would appear as extra output.
  EXPECT_EQ(Stdout([&] { p = UTL_DMEM_ALLOC(4, "utl_list", 3); }), "INTENTIONAL_FAILURE\n");
  EXPECT_NE(p, nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 4u);
  EXPECT_EQ(Stdout([&] { UTL_DMEM_FREE(p, kSrc, __LINE__); }), "");
}

// The break point in every operation: reported, and the operation then done.
TEST_F(DebugHeap, ChosenAllocationInEachOperationIsStillMade) {
  unsigned char* old = static_cast<unsigned char*>(UTL_DMEM_ALLOC(16, kSrc, __LINE__));
  memset(old, 0x42, 16);
  struct Case {
    const char* name;
    // The operation gets the current 16-byte block, which only the resizing rows use. The lambdas
    // capture nothing, so they convert to plain function pointers.
    void* (*op)(void* old);
    unsigned size;
    size_t kept;  // leading bytes that must read 0x42
    unsigned char rest;
  };
  const Case cases[] = {
      {"alloc", [](void*) { return UTL_DMEM_ALLOC(8, kSrc, __LINE__); }, 8, 0, 0xEE},
      {"calloc", [](void*) { return UTL_DMEM_CALLOC(2, 8, kSrc, __LINE__); }, 16, 0, 0},
      {"realloc", [](void* o) { return UTL_DMEM_REALLOC(o, 64, kSrc, __LINE__); }, 64, 16, 0xEE},
      {"realloc null", [](void*) { return UTL_DMEM_REALLOC(nullptr, 64, kSrc, __LINE__); }, 64, 0, 0xEE},
      {"recalloc", [](void* o) { return UTL_DMEM_RECALLOC(o, 16, 8, kSrc, __LINE__); }, 24, 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned number = UTL_DMEM_NEXT_NUM();
    // Chooses the number the operation is about to use. The notice this sends is dropped, so it
    // does not pile up in the buffer.
    UTL_DMEM_FAIL(nullptr, 0, number);
    TakeMessages();
    unsigned char* result = nullptr;
    EXPECT_EQ(Stdout([&] { result = static_cast<unsigned char*>(c.op(old)); }), "INTENTIONAL_FAILURE\n");
    ASSERT_NE(result, nullptr);
    EXPECT_FALSE(UTL_ERROR_IS_SET());
    EXPECT_EQ(UTL_DMEM_NEXT_NUM(), number + 1);
    EXPECT_TRUE(AllBytes(result, c.kept, 0x42));
    // Checks the bytes after the kept ones. For the recalloc row that is 24 - 16 = 8 bytes, which
    // must be zero; for the resize from 16 to 64 it is 48 bytes of fresh fill.
    EXPECT_TRUE(AllBytes(result + c.kept, c.size - c.kept, c.rest));
    if (c.kept > 0) {
      old = result;  // a resize moved the block
      // A resize replaces the old block, so only the new size is counted. The other operations
      // leave the 16 bytes of old in place next to their result.
      EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), c.size);
      // Shrinks the block back to 16 bytes, all still 0x42, so the next case starts from the same
      // state.
      old = static_cast<unsigned char*>(UTL_DMEM_REALLOC(old, 16, kSrc, __LINE__));
    } else {
      EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 16u + c.size);
      EXPECT_EQ(Stdout([&] { UTL_DMEM_FREE(result, kSrc, __LINE__); }), "");
    }
  }
  EXPECT_EQ(Stdout([&] { UTL_DMEM_FREE(old, kSrc, __LINE__); }), "");
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}

// The tests' own hook fails an allocation as an exhausted heap does, silently:
// the normal mode's entry, the old block kept.
TEST_F(DebugHeap, InjectedFailureInEachOperation) {
  unsigned char* old = static_cast<unsigned char*>(UTL_DMEM_ALLOC(16, kSrc, __LINE__));
  memset(old, 0x42, 16);
  struct Case {
    const char* name;
    void* (*op)(void* old);
    // Expected trace lines, innermost routine first. The recalloc row has two because the failure
    // arises in the resize it calls.
    std::vector<std::string> traces;
  };
  const Case cases[] = {
      {"alloc", [](void*) { return UTL_DMEM_ALLOC(8, kSrc, __LINE__); }, {"UTL_MEM_ALLOC"}},
      {"calloc", [](void*) { return UTL_DMEM_CALLOC(2, 8, kSrc, __LINE__); }, {"UTL_MEM_CALLOC"}},
      {"realloc", [](void* o) { return UTL_DMEM_REALLOC(o, 64, kSrc, __LINE__); }, {"UTL_MEM_REALLOC (0)"}},
      {"realloc null", [](void*) { return UTL_DMEM_REALLOC(nullptr, 64, kSrc, __LINE__); },
       {"UTL_MEM_REALLOC (0)"}},
      {"recalloc", [](void* o) { return UTL_DMEM_RECALLOC(o, 16, 8, kSrc, __LINE__); },
       {"UTL_MEM_REALLOC (0)", "UTL_MEM_RECALLOC"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned number = UTL_DMEM_NEXT_NUM();
    unsigned injected = vxtest::InjectedFailures();
    vxtest::FailSequence(number);
    // Starts out non-null, so the null checked below can only have come from the operation.
    void* result = &old;
    EXPECT_EQ(Stdout([&] { result = c.op(old); }), "");
    EXPECT_EQ(TakeMessages(), "");
    EXPECT_EQ(result, nullptr);
    ExpectNoMemory(c.traces);
    EXPECT_EQ(vxtest::InjectedFailures(), injected + 1);
    EXPECT_TRUE(AllBytes(old, 16, 0x42));
    EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 16u);
    // A refused allocation does not use up its number, so the next case arms the same number
    // again.
    EXPECT_EQ(UTL_DMEM_NEXT_NUM(), number);  // no block was made
  }
  // Fires once; 0 disarms.
  vxtest::FailSequence(UTL_DMEM_NEXT_NUM() + 1);
  vxtest::FailSequence(0);
  void* a = UTL_DMEM_ALLOC(8, kSrc, __LINE__);
  void* b = UTL_DMEM_ALLOC(8, kSrc, __LINE__);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  // The cast gives the list a single element type; with old as unsigned char* the braces could not
  // be deduced.
  for (void* p : {static_cast<void*>(old), a, b}) UTL_DMEM_FREE(p, kSrc, __LINE__);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}

// The failure-injection helper drives a chain of allocations with a cleanup path.
TEST(DebugHeapHelper, ExpectAllocationFailuresWalksEveryAllocation) {
  vxtest::EnableDebugHeap();
  void* made[3] = {};
  // Three dependent allocations: each later step runs only if the pointer it builds on is set. On
  // failure it frees what was made, adds its trace and returns false, so that the helper can run
  // it again.
  auto op = [&] {
    made[0] = UTL_DMEM_ALLOC(10, kSrc, __LINE__);
    if (made[0]) made[1] = UTL_DMEM_CALLOC(4, 4, kSrc, __LINE__);
    if (made[1]) made[2] = UTL_DMEM_RECALLOC(made[1], 16, 16, kSrc, __LINE__);
    if (made[2]) return true;
    UTL_DMEM_FREE(made[0], kSrc, __LINE__);
    UTL_DMEM_FREE(made[1], kSrc, __LINE__);  // a failed resize leaves it ours
    // Needed because the operation runs repeatedly. If the first allocation fails in a later run,
    // the second step is skipped but made[1] is still tested, and a stale pointer would be resized
    // after it was freed.
    made[0] = made[1] = nullptr;
    UTL_ERROR_ADD_TRACE("BUILD (2)");
    return false;
  };
  vxtest::AllocationFailureOptions opts;
  opts.traces = {"BUILD (2)"};
  // Frees the result of a successful run. made[1] is left out because the resize consumed it and
  // its contents now live in made[2].
  opts.cleanup = [&] {
    UTL_DMEM_FREE(made[0], kSrc, __LINE__);
    UTL_DMEM_FREE(made[2], kSrc, __LINE__);
  };
  testing::internal::CaptureStdout();
  int failures = vxtest::ExpectAllocationFailures(op, opts);
  std::string out = testing::internal::GetCapturedStdout();
  // One failure for each of the three allocations in the chain.
  EXPECT_EQ(failures, 3);
  EXPECT_EQ(out, "");  // the hook fails quietly, unlike the break point
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}

TEST_F(DebugHeap, MessageFunctionThatAllocatesDoesNotRecurse) {
  UTL_DMEM_INITIALIZE(AllocatingPrinter);
  // Setting the choice prints 4 notices, each making one scratch block.
  unsigned target = UTL_DMEM_NEXT_NUM() + 4;
  UTL_DMEM_FAIL(nullptr, 0, target);
  TakeMessages();
  ASSERT_EQ(UTL_DMEM_NEXT_NUM(), target);
  void* chosen = nullptr;
  EXPECT_EQ(Stdout([&] { chosen = UTL_DMEM_ALLOC(8, "utl_list", 8); }), "INTENTIONAL_FAILURE\n");
  EXPECT_NE(chosen, nullptr);
  // Announced once: the printer's own blocks, made while it prints, are not chosen.
  EXPECT_EQ(TakeMessages(), "\n\nIntentional failure occurring in \"utl_list\" line 8 sequence number " +
                                std::to_string(target) + ".\n\n\n");
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  UTL_DMEM_FREE(chosen, kSrc, __LINE__);

  // The printer's 2000-byte scratch block is itself over this threshold. The single notice below
  // shows that blocks made while printing are not announced, which would otherwise call the
  // printer again without end.
  UTL_DMEM_NOTIFY(1000);
  TakeMessages();
  void* big = UTL_DMEM_ALLOC(1000, "utl_list", 7);
  EXPECT_EQ(TakeMessages(), "NOTIFICATION:  File utl_list line 7 allocated 1000 bytes.\n");
  UTL_DMEM_FREE(big, kSrc, __LINE__);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}

TEST_F(DebugHeap, RefusedBlockIsReportedAndLeavesNoMemory) {
  if (kUnderAsan) GTEST_SKIP() << "the address-space limit does not apply under the sanitizers";
  unsigned char* old = static_cast<unsigned char*>(UTL_DMEM_ALLOC(16, kSrc, __LINE__));
  memset(old, 0x42, 16);
  AddressSpaceLimit limit;
  ASSERT_TRUE(limit.ok());
  // Any non-null value will do; it makes sure that the null checked below was returned by the
  // allocation.
  void* p = &limit;
  // Unlike the normal mode, the debugging heap also prints a code when the C heap refuses a block.
  // The error entry is the same in both modes.
  EXPECT_EQ(Stdout([&] { p = UTL_DMEM_ALLOC(kHuge, kSrc, __LINE__); }), "MEM_NOT_ENOUGH\n");
  EXPECT_EQ(p, nullptr);
  ExpectNoMemory({"UTL_MEM_ALLOC"});
  EXPECT_EQ(Stdout([&] { p = UTL_DMEM_RECALLOC(old, 16, kHuge, kSrc, __LINE__); }), "MEM_NOT_ENOUGH\n");
  EXPECT_EQ(p, nullptr);
  ExpectNoMemory({"UTL_MEM_REALLOC (0)", "UTL_MEM_RECALLOC"});
  EXPECT_TRUE(AllBytes(old, 16, 0x42));
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 16u);
  // Only old was made, as number 1. The two refused requests used no number.
  EXPECT_EQ(UTL_DMEM_NEXT_NUM(), 2u);
  UTL_DMEM_FREE(old, kSrc, __LINE__);
}

TEST_F(DebugHeap, ErrorStackNeverAllocates) {
  void* keep = UTL_DMEM_ALLOC(8, kSrc, __LINE__);
  // Three values are recorded because a block that is made and freed again would leave the byte
  // count unchanged, but it would still advance the sequence number.
  unsigned next = UTL_DMEM_NEXT_NUM();
  unsigned bytes = UTL_DMEM_ALLOCATED_BYTES();
  unsigned highest = UTL_DMEM_MAX_ALLOCATED_BYTES();
  // Far longer than the 16 and 32 byte fields used for interpreting entries in this file, so the
  // error stack is driven with oversized text as well as with too many traces and entries.
  std::string long_text(300, 'X');
  UTL_ERROR_SET("UTL", "LIST", "WARNING", "LIST_EMPTY", "FIRST");
  for (int i = 0; i < 40; ++i) UTL_ERROR_ADD_TRACE(long_text.c_str());  // past the trace table
  UTL_ERROR_PUSH();
  for (int i = 0; i < 12; ++i)  // past the slots
    UTL_ERROR_SET(long_text.c_str(), long_text.c_str(), long_text.c_str(), long_text.c_str(), long_text.c_str());
  UTL_ERROR_SET_FILENAME("UTL", "MEM", "FATAL", "NO_MEMORY", "R", "src", 3);
  UTL_ERROR_ADD_TRACE_FILENAME("R2", "src", 4);
  UTL_ERROR_POP();
  UTL_ERROR_CLEAR();
  UTL_ERROR_ADD_TRACE("NOTHING_SET");  // raises the program error
  UTL_ERROR_CLEAR();
  EXPECT_EQ(UTL_DMEM_NEXT_NUM(), next);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), bytes);
  EXPECT_EQ(UTL_DMEM_MAX_ALLOCATED_BYTES(), highest);
  UTL_DMEM_FREE(keep, kSrc, __LINE__);
}

// ---------------------------------------------------------------- listing

class Listing : public DebugHeap {
 protected:
  // The base setup must run first so that these blocks get numbers 1 to 4. The third is freed
  // again, which leaves a gap in the listing and makes 5 the next number.
  void SetUp() override {
    DebugHeap::SetUp();
    a_ = UTL_DMEM_ALLOC(10, "utl_list", 11);
    b_ = UTL_DMEM_ALLOC(20, "utl_hash", 22);
    c_ = UTL_DMEM_ALLOC(30, "utl_list", 33);
    d_ = UTL_DMEM_ALLOC(40, "utl_list", 44);
    UTL_DMEM_FREE(c_, kSrc, __LINE__);
  }
  void TearDown() override {
    // c_ is left out because the setup already freed it; a second free would be reported as a
    // fault.
    for (void* p : {a_, b_, d_}) UTL_DMEM_FREE(p, kSrc, __LINE__);
  }
  void *a_, *b_, *c_, *d_;
};

TEST_F(Listing, NewestFirstWithFilterAndRange) {
  // The arguments are the file, the source name to match, and the lowest and highest number. A
  // null file sends the listing to the message function, a null name matches every block, and a
  // high value of 0 sets no upper bound.
  UTL_DMEM_MPA(nullptr, nullptr, 1, 0);
  EXPECT_EQ(TakeMessages(),
            "Filename utl_list line 44 size 40 sequence number 4\n"
            "Filename utl_hash line 22 size 20 sequence number 2\n"
            "Filename utl_list line 11 size 10 sequence number 1\n");
  UTL_DMEM_MPA(nullptr, "utl_list", 1, 0);
  EXPECT_EQ(TakeMessages(),
            "Filename utl_list line 44 size 40 sequence number 4\n"
            "Filename utl_list line 11 size 10 sequence number 1\n");
  // The range 2 to 3 lists only number 2, since block 3 has been freed and the listing covers live
  // blocks.
  UTL_DMEM_MPA(nullptr, nullptr, 2, 3);
  EXPECT_EQ(TakeMessages(), "Filename utl_hash line 22 size 20 sequence number 2\n");
  UTL_DMEM_MPA(nullptr, "utl_lis", 0, 0);  // exact names only
  EXPECT_EQ(TakeMessages(), "");
}

TEST_F(Listing, LowAboveTheCounter) {
  // The low number must lie below the next number to be given out, which is 5 here. A low of 5 is
  // refused and 4 is accepted.
  UTL_DMEM_MPA(nullptr, nullptr, 5, 0);
  EXPECT_EQ(TakeMessages(),
            "The sequence number 5 you requested is out of range.\n"
            "The next available sequence number is 5.\n");
  UTL_DMEM_MPA(nullptr, nullptr, 4, 0);  // in range: just the newest block
  EXPECT_EQ(TakeMessages(), "Filename utl_list line 44 size 40 sequence number 4\n");
}

TEST_F(Listing, ToAFile) {
  // The process id keeps test runs that share the temporary directory from writing to each other's
  // files.
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("vxbase_mpa_" + std::to_string(getpid()) + ".txt");
  { std::ofstream(path) << "old contents that must go\n"; }
  UTL_DMEM_MPA(path.c_str(), nullptr, 1, 0);
  // The range message follows the listing's destination: it goes into the file, and the message
  // function receives nothing.
  UTL_DMEM_MPA((path.string() + ".range").c_str(), "utl_hash", 9, 0);
  EXPECT_EQ(TakeMessages(), "");
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read(path),
            "Filename utl_list line 44 size 40 sequence number 4\n"
            "Filename utl_hash line 22 size 20 sequence number 2\n"
            "Filename utl_list line 11 size 10 sequence number 1\n");
  EXPECT_EQ(read(path.string() + ".range"),
            "The sequence number 9 you requested is out of range.\n"
            "The next available sequence number is 5.\n");
  std::filesystem::remove(path);
  std::filesystem::remove(path.string() + ".range");

  // If the file cannot be opened, this is reported through the message function, and the listing
  // is not sent there in its place.
  UTL_DMEM_MPA("/nonexistent-dir/x/listing.txt", nullptr, 1, 0);
  EXPECT_EQ(TakeMessages(), "Sorry, couldn't open file /nonexistent-dir/x/listing.txt./n");
}

TEST_F(Listing, StopsAtAPendingInterrupt) {
  // With an interrupt already pending, the listing stops before its first block. It does not clear
  // the interrupt, so the caller can still see it and has to clear it.
  UTL_INTR_SIMULATE();
  UTL_DMEM_MPA(nullptr, nullptr, 1, 0);
  EXPECT_EQ(TakeMessages(), "");
  EXPECT_EQ(UTL_INTR_PENDING(), 1);  // left for the caller
  UTL_INTR_CLEAR();
  // An interrupt that arrives while the listing runs stops it before the next block.
  UTL_DMEM_INITIALIZE(InterruptingPrinter);
  UTL_DMEM_MPA(nullptr, nullptr, 1, 0);
  EXPECT_EQ(TakeMessages(), "Filename utl_list line 44 size 40 sequence number 4\n");
  UTL_INTR_CLEAR();
}

}  // namespace
