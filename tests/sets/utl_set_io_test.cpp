// Outside forms of bit sets, byte for byte, against a bit-by-bit reference.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "alloc_failure.hpp"
#include "utl_error.h"
#include "utl_mem.h"
#include "utl_set.h"

namespace {

// Lets unique_ptr own sets from UTL_SET_CREATE and from the read functions, so that a failed
// ASSERT, which returns early, does not leak them.
struct SetDeleter {
  void operator()(UtlSet* s) const { UTL_SET_DESTROY(s); }
};
using SetPtr = std::unique_ptr<UtlSet, SetDeleter>;

SetPtr Make(int n, std::initializer_list<int> members) {
  SetPtr s(UTL_SET_CREATE(n));
  for (int m : members) UTL_SET_INSERT(s.get(), m);
  return s;
}

SetPtr Random(int n, unsigned seed) {
  // The standard fixes mt19937's sequence for a given seed, so a failing size fails again with the
  // same members. About one element in three is inserted.
  std::mt19937 rng(seed);
  SetPtr s(UTL_SET_CREATE(n));
  for (int i = 0; i < n; ++i)
    if (rng() % 3 == 0) UTL_SET_INSERT(s.get(), i);
  return s;
}

// The code may be null when no error is set; an empty string takes its place, because building
// std::string from null is undefined.
std::string Code() { return UTL_ERROR_EXCEPTION_CODE() ? UTL_ERROR_EXCEPTION_CODE() : ""; }

// What a stream received, from a memory stream.
class Memory {
 public:
  Memory() : f_(open_memstream(&data_, &size_)) {}
  // The stream goes first: closing it still writes through data_ and size_, and only afterwards
  // does the buffer belong to the caller, who has to free it.
  ~Memory() {
    if (f_) fclose(f_);
    free(data_);
  }
  FILE* f() { return f_; }
  std::string Text() {
    // data_ and size_ are guaranteed current only after a flush or close.
    fflush(f_);
    return std::string(data_, size_);
  }

 private:
  // The order of the fields matters. They are initialised in this order, so f_ must stay last:
  // open_memstream stores into data_ and size_, and initialising them afterwards would wipe that
  // out.
  char* data_ = nullptr;
  size_t size_ = 0;
  FILE* f_;
};

// The caller closes the stream, and closing also deletes the file behind it. The rewind is needed
// because reading starts at the current position.
FILE* ReadFrom(const std::string& bytes) {
  FILE* f = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  return f;
}

// The reference forms, element by element.
std::string RefHex(const UtlSet* s) {
  std::string r;
  for (int k = 0; 4 * k < s->size; ++k) {
    int v = 0;
    // The lowest element becomes the digit's highest bit: {0, 3, 4} gives 1001 1000, "98". In the
    // last digit the loop asks for elements past the size, which have to count as absent: size 6
    // with {5} gives 0000 01 and two zero bits, "04".
    for (int j = 0; j < 4; ++j) v = v * 2 + UTL_SET_MEMBER(s, 4 * k + j);
    r += "0123456789ABCDEF"[v];
  }
  return r;
}

std::string RefAscii(const UtlSet* s) {
  int n = s->size;
  std::string r = std::to_string(n) + "\n";
  // All words but the last count four bytes; the last counts only the bytes its elements reach.
  // Size 40 has 2 words: 4 + (8 + 7) / 8 = 5 bytes. Size 12 has one: (12 + 7) / 8 = 2.
  int nbytes = 4 * ((n + 31) / 32 - 1) + ((n - 32 * ((n + 31) / 32 - 1)) + 7) / 8;
  for (int b = 0; b < nbytes; ++b) {
    int v = 0;
    // Here the lowest element is the lowest bit, the reverse of the hexadecimal string above.
    for (int i = 0; i < 8; ++i) v |= UTL_SET_MEMBER(s, 8 * b + i) << i;
    char t[4];
    snprintf(t, sizeof t, "%02x ", v);
    r += t;
    // A line ends after 20 bytes. The check after the loop adds a line end only to a partly filled
    // line, so a full last line is not followed by an empty one.
    if ((b + 1) % 20 == 0) r += "\n";
  }
  if (nbytes % 20) r += "\n";
  return r;
}

// The sizes sit on both sides of the limits where the forms change: the 32-bit word (31, 32, 33,
// 63, 65) and the listing's line of 20 bytes (160, 161).
const int kSizes[] = {1, 5, 8, 31, 32, 33, 63, 65, 160, 161, 166, 881};

TEST(SetText, HexStringForms) {
  // Takes over the set and frees the string, which comes from the library's allocator and
  // therefore goes back through UTL_DMEM_FREE, not free.
  auto hex = [](SetPtr s) {
    char* t = UTL_SET_TO_STRING(s.get());
    std::string r = t;
    UTL_DMEM_FREE(t, "test", __LINE__);
    return r;
  };
  EXPECT_EQ(hex(Make(8, {0, 3, 4})), "98");
  EXPECT_EQ(hex(Make(6, {5})), "04");
  EXPECT_EQ(hex(Make(1, {0})), "8");
  EXPECT_EQ(hex(Make(5, {})), "00");
  for (int n : kSizes) {
    SetPtr s = Random(n, static_cast<unsigned>(n));
    char* text = UTL_SET_TO_STRING(s.get());
    EXPECT_EQ(text, RefHex(s.get())) << n;
    // Starts with a member, so reading the string has to clear old contents; where element 0 is
    // absent from s, a mere union would fail the comparison.
    SetPtr back = Make(n, {0});
    EXPECT_EQ(UTL_SET_FROM_STRING(text, back.get()), 1);
    EXPECT_EQ(UTL_SET_EQUAL(s.get(), back.get()), 1) << n;
    for (char* p = text; *p; ++p) *p = static_cast<char>(tolower(*p));
    EXPECT_EQ(UTL_SET_FROM_STRING(text, back.get()), 1);
    EXPECT_EQ(UTL_SET_EQUAL(s.get(), back.get()), 1) << n;
    UTL_DMEM_FREE(text, "test", __LINE__);
  }
}

TEST(SetText, FromStringStopsAtBadInput) {
  SetPtr s = Make(8, {7});
  EXPECT_EQ(UTL_SET_FROM_STRING("98", s.get()), 1);
  EXPECT_EQ(UTL_SET_NEXT(s.get(), -1), 0);
  EXPECT_EQ(UTL_SET_CARDINALITY(s.get()), 3);
  // A character that is no hexadecimal digit returns 0 without setting an error, and the digits
  // before it stay in the set: 9 is 1001, elements 0 and 3. The caller has to look at the result.
  EXPECT_EQ(UTL_SET_FROM_STRING("9G", s.get()), 0);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  EXPECT_EQ(UTL_SET_CARDINALITY(s.get()), 2);  // 0 and 3 kept
  EXPECT_EQ(UTL_SET_MEMBER(s.get(), 3), 1);
  EXPECT_EQ(UTL_SET_FROM_STRING("", s.get()), 1);
  EXPECT_EQ(UTL_SET_EMPTY(s.get()), 1);
  SetPtr three = Make(3, {});
  // The digit 1 is 0001 and stands for element 3, the first one beyond a set of size 3, whose
  // elements are 0 to 2.
  EXPECT_EQ(UTL_SET_FROM_STRING("1", three.get()), 0);
  EXPECT_EQ(Code(), "OUT_RANGE");
  UTL_ERROR_CLEAR();
  // Zero digits past the set are harmless; a set bit there is not.
  EXPECT_EQ(UTL_SET_FROM_STRING("E0000000", three.get()), 1);
  // After 100000 zeros the last digit stands for element 400003. It must be refused, not written
  // far behind the set's single word.
  std::string long_text(100000, '0');
  long_text += "1";
  EXPECT_EQ(UTL_SET_FROM_STRING(long_text.c_str(), three.get()), 0);
  EXPECT_EQ(Code(), "OUT_RANGE");
}

TEST(SetFile, RawImageRoundTripAndSwap) {
  for (int n : kSizes) {
    SetPtr s = Random(n, 100u + static_cast<unsigned>(n));
    Memory m;
    ASSERT_EQ(UTL_SET_WRITE(m.f(), s.get()), 1);
    std::string bytes = m.Text();
    int words = (n + 31) / 32;
    // One word for the size, then the data: size 33 needs 2 words, so 12 bytes.
    ASSERT_EQ(bytes.size(), 4u * (1 + static_cast<unsigned>(words)));
    // Little-endian 32-bit size, then the words.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), n & 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), (n >> 8) & 0xFF);
    // Element e is bit e % 8 of byte e / 8 after the size. Element 33, for example, is bit 1 of
    // byte 4 + 4 = 8.
    for (int e = 0; e < n; ++e)
      ASSERT_EQ((static_cast<unsigned char>(bytes[4 + e / 8]) >> (e % 8)) & 1, UTL_SET_MEMBER(s.get(), e)) << n;
    FILE* f = ReadFrom(bytes);
    SetPtr back(UTL_SET_READ(f, 0));
    fclose(f);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(UTL_SET_EQUAL(s.get(), back.get()), 1);

    std::string swapped = bytes;
    // Reverses the bytes in each group of four, the size included, as a machine of the other byte
    // order would write them. The second argument 1 of UTL_SET_READ undoes this.
    for (size_t i = 0; i < swapped.size(); i += 4) std::swap(swapped[i], swapped[i + 3]), std::swap(swapped[i + 1], swapped[i + 2]);
    f = ReadFrom(swapped);
    SetPtr other(UTL_SET_READ(f, 1));
    fclose(f);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(UTL_SET_EQUAL(s.get(), other.get()), 1) << n;
  }
}

TEST(SetFile, RawImageDamagedOrTruncated) {
  struct Case {
    std::string bytes;
    std::string code;
    std::string trace;
  };
  // The number in the trace tells the step: 10 reads the size, 15 creates the set, 20 reads the
  // words. 0x21 is 33 and needs two words, but one follows. A size of 0x7fffffff is valid in
  // itself and has to fail for lack of data, not as a bad size. The explicit lengths keep the NUL
  // bytes, at which a plain literal would end.
  const Case cases[] = {
      {std::string("\x21\x00", 2), "END_OF_FILE", "UTL_SET_READ (10)"},
      {std::string("\x00\x00\x00\x00", 4), "BAD_SET_SIZE", "UTL_SET_READ (15)"},
      {std::string("\xff\xff\xff\xff", 4), "BAD_SET_SIZE", "UTL_SET_READ (15)"},
      {std::string("\x21\x00\x00\x00\x01\x00\x00\x00", 8), "END_OF_FILE", "UTL_SET_READ (20)"},
      {std::string("\xff\xff\xff\x7f\x01\x00\x00\x00", 8), "END_OF_FILE", "UTL_SET_READ (20)"},
  };
  for (const Case& c : cases) {
    FILE* f = ReadFrom(c.bytes);
    EXPECT_EQ(UTL_SET_READ(f, 0), nullptr);
    fclose(f);
    EXPECT_EQ(Code(), c.code);
    std::vector<std::string> traces = vxtest::TakeTraceback();
    ASSERT_FALSE(traces.empty());
    EXPECT_EQ(traces.back(), c.trace);
  }
  // A size the file cannot fill fails with the entry a short read leaves, whether
  // the stream can tell its length (a file) or not (a pipe).
  for (bool seekable : {true, false}) {
    // 0x41 is 65, so three words are promised and one is there.
    const std::string bytes("\x41\x00\x00\x00\x01\x00\x00\x00", 8);
    FILE* in = nullptr;
    int fds[2] = {-1, -1};
    if (seekable) {
      in = ReadFrom(bytes);
    } else {
      ASSERT_EQ(pipe(fds), 0);
      ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), 8);
      // Without this the reader would wait for more data instead of meeting the end. The 8 bytes
      // fit the pipe's buffer, so writing them before anyone reads does not block.
      close(fds[1]);
      in = fdopen(fds[0], "rb");
    }
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(UTL_SET_READ(in, 0), nullptr);
    fclose(in);
    char *system = nullptr, *facility = nullptr, *severity = nullptr, *code = nullptr;
    ASSERT_EQ(UTL_ERROR_SAVE(&system, &facility, &severity, &code), 1);
    EXPECT_EQ(std::string(system) + "/" + facility + "/" + severity + "/" + code,
              "UTL/FILES/WARNING/END_OF_FILE")
        << seekable;
    // The four strings are copies that the caller owns and has to free through the library's
    // allocator.
    for (char* p : {system, facility, severity, code}) UTL_DMEM_FREE(p, "test", __LINE__);
    std::vector<std::string> traces = vxtest::TakeTraceback();
    ASSERT_FALSE(traces.empty());
    EXPECT_EQ(traces.back(), "UTL_SET_READ (20)") << seekable;
  }
  // Bits past the size in a file are dropped, keeping the set's invariant.
  FILE* f = ReadFrom(std::string("\x03\x00\x00\x00\xff\xff\xff\xff", 8));
  SetPtr s(UTL_SET_READ(f, 0));
  fclose(f);
  ASSERT_NE(s, nullptr);
  // Size 3 leaves bits 0 to 2 of the word, and 1 + 2 + 4 is 7.
  EXPECT_EQ(s->data[0], 7u);
}

TEST(SetFile, ReadableListingBytes) {
  Memory m;
  // Element 0 is bit 0 of the first byte, 01; element 9 is bit 1 of the second, 02. The temporary
  // set lives until the end of the statement, so get() stays valid during the call.
  ASSERT_EQ(UTL_SET_ASCII_WRITE(m.f(), Make(12, {0, 9}).get()), 1);
  EXPECT_EQ(m.Text(), "12\n01 02 \n");
  for (int n : kSizes) {
    SetPtr s = Random(n, 200u + static_cast<unsigned>(n));
    Memory out;
    ASSERT_EQ(UTL_SET_ASCII_WRITE(out.f(), s.get()), 1);
    std::string text = out.Text();
    EXPECT_EQ(text, RefAscii(s.get())) << n;
    FILE* f = ReadFrom(text);
    SetPtr back(UTL_SET_ASCII_READ(f));
    fclose(f);
    ASSERT_NE(back, nullptr) << n;
    EXPECT_EQ(UTL_SET_EQUAL(s.get(), back.get()), 1) << n;
  }
  // 160 elements fill exactly 20 bytes: one full line and no empty one after it.
  SetPtr full = Make(160, {});
  UTL_SET_FILL(full.get());
  Memory a, b;
  UTL_SET_ASCII_WRITE(a.f(), full.get());
  std::string line;
  for (int i = 0; i < 20; ++i) line += "ff ";
  EXPECT_EQ(a.Text(), "160\n" + line + "\n");
  // One element more starts a second line, with a single byte on it.
  SetPtr more = Make(161, {160});
  UTL_SET_ASCII_WRITE(b.f(), more.get());
  std::string zeros;
  for (int i = 0; i < 20; ++i) zeros += "00 ";
  EXPECT_EQ(b.Text(), "161\n" + zeros + "\n01 \n");
  // Line breaks do not matter when reading.
  FILE* f = ReadFrom("12 01\n\n 02");
  SetPtr back(UTL_SET_ASCII_READ(f));
  fclose(f);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(UTL_SET_EQUAL(back.get(), Make(12, {0, 9}).get()), 1);
}

TEST(SetFile, ReadableListingDamaged) {
  struct Case {
    const char* text;
    const char* code;
    const char* trace;
  };
  // Step 10 covers text that is missing, ends too soon or is not a number; step 20 a size that is
  // not positive; step 30 a value above one byte, since hexadecimal 100 is 256. Size 12 needs two
  // bytes, so "12" with one byte is too short.
  const Case cases[] = {
      {"", "FILE_ERROR", "UTL_SET_ASCII_READ (10)"},
      {"x", "FILE_ERROR", "UTL_SET_ASCII_READ (10)"},
      {"12\n01", "FILE_ERROR", "UTL_SET_ASCII_READ (10)"},
      {"40\n01 02 03 04 zz", "FILE_ERROR", "UTL_SET_ASCII_READ (10)"},
      {"0\n", "BAD_SET_SIZE", "UTL_SET_ASCII_READ (20)"},
      {"-5\n01", "BAD_SET_SIZE", "UTL_SET_ASCII_READ (20)"},
      {"12\n100 02", "FILE_ERROR", "UTL_SET_ASCII_READ (30)"},
      {"2000000000\n01 02", "FILE_ERROR", "UTL_SET_ASCII_READ (10)"},
  };
  for (const Case& c : cases) {
    FILE* f = ReadFrom(c.text);
    EXPECT_EQ(UTL_SET_ASCII_READ(f), nullptr) << c.text;
    fclose(f);
    EXPECT_EQ(Code(), c.code) << c.text;
    std::vector<std::string> traces = vxtest::TakeTraceback();
    ASSERT_FALSE(traces.empty());
    EXPECT_EQ(traces.back(), c.trace) << c.text;
  }
}

// A stream that takes `budget` bytes and then refuses every write. Its buffer of
// one byte makes the C library report the first refused write to fwrite.
FILE* FailingAfter(size_t* budget) {
  // Static because the stream uses it until it is closed, long after this function returns. All
  // streams made here share it, so only one may be open at a time.
  static char buffer[1];
  cookie_io_functions_t io = {};
  io.write = [](void* cookie, const char*, size_t size) -> ssize_t {
    size_t* left = static_cast<size_t*>(cookie);
    // A write is taken whole or not at all. The count lives in the caller's variable, which must
    // therefore outlast the stream.
    if (size > *left) return -1;
    *left -= size;
    return static_cast<ssize_t>(size);
  };
  FILE* f = fopencookie(budget, "w", io);
  if (f) setvbuf(f, buffer, _IOFBF, sizeof buffer);
  return f;
}

TEST(SetFile, WriteFailuresNameTheirStep) {
  struct Case {
    int n;
    size_t budget;  // bytes accepted before the failing write
    const char* trace;
  };
  // "40\n", then 4 + 1 bytes of 3 characters each. (A refused one-byte newline
  // only shows when the stream is flushed, so those steps cannot be provoked here.)
  const Case cases[] = {
      {40, 0, "UTL_SET_ASCII_WRITE (10)"},
      {40, 3, "UTL_SET_ASCII_WRITE (20)"},
      {40, 9, "UTL_SET_ASCII_WRITE (20)"},
      {40, 15, "UTL_SET_ASCII_WRITE (40)"},
  };
  // The size line takes 3 bytes and each entry 3 more. Budget 3 fails at the first entry and 9 at
  // the third, both in step 20; 15 lets the four entries of the full word through and fails at the
  // last word's single byte, step 40.
  for (const Case& c : cases) {
    // A copy, because the stream counts it down and the table is constant.
    size_t budget = c.budget;
    FILE* f = FailingAfter(&budget);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(UTL_SET_ASCII_WRITE(f, Make(c.n, {0}).get()), 0) << c.trace;
    fclose(f);
    EXPECT_EQ(Code(), "FILE_WRITE_ERROR") << c.trace;
    std::vector<std::string> traces = vxtest::TakeTraceback();
    ASSERT_FALSE(traces.empty());
    EXPECT_EQ(traces.back(), c.trace);
  }
  size_t none = 0;
  FILE* f = FailingAfter(&none);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(UTL_SET_WRITE(f, Make(40, {1}).get()), 0);
  fclose(f);
  EXPECT_EQ(Code(), "FILE_WRITE_ERROR");
  std::vector<std::string> traces = vxtest::TakeTraceback();
  ASSERT_FALSE(traces.empty());
  EXPECT_EQ(traces.back(), "UTL_SET_WRITE (10)");
}

TEST(SetText, MemberArrayAndImageCopy) {
  SetPtr s = Make(100, {3, 70});
  int32_t* v = UTL_SET_TO_VECTOR(s.get());
  ASSERT_NE(v, nullptr);
  // The array holds the number of members, then the members in ascending order, then -1 as its
  // end.
  EXPECT_EQ(std::vector<int32_t>(v, v + 4), (std::vector<int32_t>{2, 3, 70, -1}));
  UTL_DMEM_FREE(v, "test", __LINE__);
  v = UTL_SET_TO_VECTOR(Make(7, {}).get());
  EXPECT_EQ(std::vector<int32_t>(v, v + 2), (std::vector<int32_t>{0, -1}));
  UTL_DMEM_FREE(v, "test", __LINE__);

  uint32_t image[6];
  // Fills the array with a known pattern, so a word written past the image's end can be seen.
  memset(image, 0xAB, sizeof image);
  EXPECT_EQ(UTL_SET_PUT(s.get(), image), 1);
  EXPECT_EQ(image[0], 100u);
  EXPECT_EQ(image[1], 8u);
  // Element 70 lies in data word 70 / 32 = 2 at bit 6; the size in front moves that word to index
  // 3.
  EXPECT_EQ(image[3], 1u << 6);
  EXPECT_EQ(image[5], 0xABABABABu);  // ceil(100/32) + 1 = 5 words, not one more
}

// Global because the output function receives only a stream and a text and has no other place to
// leave its result; each use has to clear it first.
std::string printed;
int Capture(FILE*, const char* text) {
  printed += text;
  return 1;
}

TEST(SetText, ListingOfZerosAndOnes) {
  Memory direct;
  printed.clear();
  EXPECT_EQ(UTL_SET_LIST(Capture, direct.f(), Make(25, {0, 12}).get(), 0), 1);
  EXPECT_EQ(printed, "1000000000001000000000000 (25 items)\n");
  EXPECT_EQ(direct.Text(), "  ");  // the group blanks go to the stream itself
  Memory m;
  EXPECT_EQ(UTL_SET_LIST(nullptr, m.f(), Make(25, {0, 12}).get(), 0), 1);
  EXPECT_EQ(m.Text(), "1000000000 0010000000 00000 (25 items)\n");
  Memory one;
  // The last argument is the first element listed. Starting at 1 in a set of size 1 leaves
  // nothing, and the count covers only the elements listed, not the members.
  UTL_SET_LIST(nullptr, one.f(), Make(1, {0}).get(), 1);
  EXPECT_EQ(one.Text(), " (0 items)\n");
  Memory skip;
  UTL_SET_LIST(nullptr, skip.f(), Make(4, {1, 3}).get(), 1);
  EXPECT_EQ(skip.Text(), "101 (3 items)\n");
  Memory lines;
  UTL_SET_LIST(nullptr, lines.f(), Make(75, {69, 70}).get(), 0);
  std::string g = "0000000000 ";
  // After 70 elements the line ends with the position reached. Element 69 is the last digit before
  // it, and 70 the first one on the next line.
  EXPECT_EQ(lines.Text(), g + g + g + g + g + g + "0000000001  (70)\n10000 (75 items)\n");
}

TEST(SetText, AllocationFailuresAreTraced) {
  vxtest::EnableDebugHeap();
  UtlSet* s = UTL_SET_CREATE(40);
  UTL_SET_INSERT(s, 33);
  char* text = nullptr;
  // text is captured by reference, so the last lambda can free what the first one produced.
  vxtest::ExpectAllocationFailures([&] { return (text = UTL_SET_TO_STRING(s)) != nullptr; },
                                   {{"UTL_SET_TO_STRING"}, nullptr, [&] { UTL_DMEM_FREE(text, "test", __LINE__); }});
  int32_t* v = nullptr;
  vxtest::ExpectAllocationFailures([&] { return (v = UTL_SET_TO_VECTOR(s)) != nullptr; },
                                   {{"UTL_SET_TO_VECTOR"}, nullptr, [&] { UTL_DMEM_FREE(v, "test", __LINE__); }});
  // 0x28 is 40, which needs two words, and all 8 bytes are there. The image is complete, so a null
  // result cannot come from short data.
  std::string bytes = std::string("\x28\x00\x00\x00", 4) + std::string(8, '\x01');
  UtlSet* r = nullptr;
  vxtest::ExpectAllocationFailures(
      [&] {
        // Opened anew on each call, because an attempt that failed may already have read part of
        // the stream.
        FILE* f = ReadFrom(bytes);
        r = UTL_SET_READ(f, 0);
        fclose(f);
        return r != nullptr;
      },
      {{"UTL_SET_CREATE", "UTL_SET_READ (15)"}, nullptr, [&] { UTL_SET_DESTROY(r); }});
  UTL_SET_DESTROY(s);
}

}  // namespace
