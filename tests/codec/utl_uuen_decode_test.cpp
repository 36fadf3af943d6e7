#include "utl_uuen_decode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "../containers/error_entry.hpp"
#include "alloc_failure.hpp"
#include "utl_error.h"
#include "utl_mem.h"

namespace {

std::string Bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

size_t EncodedSize(size_t n) { return 4 * ((n + 2) / 3) + (n + 44) / 45 + 1; }

// Encodes into an area with a guard behind the expected size.
std::string Encode(const std::string& data) {
  const size_t expect = EncodedSize(data.size());
  std::string area(expect + 8, '#');
  int length = -1;
  const int result = UTL_UUENCODE(area.data(), &length, reinterpret_cast<const unsigned char*>(data.data()),
                                  static_cast<int>(data.size()));
  EXPECT_EQ(result, length);
  EXPECT_EQ(static_cast<size_t>(result), expect) << "length " << data.size();
  EXPECT_EQ(area.substr(expect), std::string(8, '#')) << "wrote past its length";
  return area.substr(0, result > 0 ? static_cast<size_t>(result) : 0);
}

struct Decoded {
  int result = -1;
  bool has_block = false;
  int length = -1;
  std::string bytes;
  std::string text_after;  // the text as the decoder left it
};

// Decodes from an exact-size heap copy of the text (no terminator), so that a
// read past its length is a sanitizer report.
Decoded Decode(const std::string& text) {
  Decoded d;
  char* copy = static_cast<char*>(std::malloc(text.size() ? text.size() : 1));
  std::memcpy(copy, text.data(), text.size());
  unsigned char* out = reinterpret_cast<unsigned char*>(&d);  // must be replaced
  d.result = UTL_UUDECODE(copy, static_cast<int>(text.size()), &out, &d.length);
  d.has_block = out != nullptr;
  if (out) {
    d.bytes.assign(reinterpret_cast<char*>(out), static_cast<size_t>(d.length));
    for (size_t i = static_cast<size_t>(d.length); i < 2 * text.size(); ++i) EXPECT_EQ(out[i], 0) << i;
    UTL_DMEM_FREE(out, "test", __LINE__);
  }
  d.text_after.assign(copy, text.size());
  std::free(copy);
  return d;
}

}  // namespace

TEST(UtlUuencode, MatchesSharutilsBodyLinesForEveryLengthUpTo300) {
  if (system("command -v uuencode >/dev/null 2>&1") != 0) {
    FAIL() << "uuencode (Debian package sharutils) is needed for this comparison";
  }
  char path[] = "/tmp/vxbase_uu_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  for (size_t n = 0; n <= 300; ++n) {
    const std::string data = Bytes(n, static_cast<unsigned>(n) + 1);
    FILE* f = fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(data.data(), 1, n, f), n);
    fclose(f);
    FILE* p = popen((std::string("uuencode ") + path + " data").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buffer[4096];
    for (size_t k; (k = fread(buffer, 1, sizeof buffer, p)) > 0;) output.append(buffer, k);
    ASSERT_EQ(pclose(p), 0);
    // The body: every line between "begin ..." and "end", without line breaks.
    std::string body;
    size_t at = output.find('\n');
    ASSERT_EQ(output.rfind("begin ", 0), 0u);
    for (size_t next; at != std::string::npos && (next = output.find('\n', at + 1)) != std::string::npos; at = next) {
      const std::string line = output.substr(at + 1, next - at - 1);
      if (line == "end") break;
      body += line;
    }
    // The library writes 'a' where the traditional form has '"'.
    for (char& c : body)
      if (c == '"') c = 'a';
    ASSERT_EQ(Encode(data), body) << "length " << n;
  }
  unlink(path);
}

TEST(UtlUuencode, LineAndGroupLayout) {
  EXPECT_EQ(Encode(""), "`");
  EXPECT_EQ(Encode("abc"), "#86)C`");
  EXPECT_EQ(Encode("ab"), "a86(``");  // count 2 and the value 2 are both 'a'
  const std::string two_lines = Encode(std::string(46, 'x'));
  ASSERT_EQ(two_lines.size(), 1 + 60 + 1 + 4 + 1u);
  EXPECT_EQ(two_lines[0], 'M');
  EXPECT_EQ(two_lines[61], '!');
  EXPECT_EQ(Encode(std::string(45, 'x')).size(), 1 + 60 + 1u);  // 45 bytes: one full line
  // No blank and no double quote ever appears.
  const std::string all = Encode(Bytes(3000, 9));
  EXPECT_EQ(all.find_first_of(" \""), std::string::npos);
  char one = '#';
  EXPECT_EQ(UTL_UUENCODE(&one, nullptr, nullptr, -4), 1);
  EXPECT_EQ(one, '`');
}

TEST(UtlUudecode, RoundTripsEveryLengthAndTurnsBackTheLetterA) {
  for (size_t n : std::vector<size_t>{0, 1, 2, 3, 44, 45, 46, 47, 89, 90, 91, 1000, 4096}) {
    const std::string data = Bytes(n, 77 + static_cast<unsigned>(n));
    const std::string text = Encode(data);
    const Decoded d = Decode(text);
    EXPECT_EQ(d.result, static_cast<int>(n));
    EXPECT_EQ(d.length, static_cast<int>(n));
    EXPECT_TRUE(d.has_block);
    EXPECT_EQ(d.bytes, data) << "length " << n;
    std::string expect_text = text;
    for (char& c : expect_text)
      if (c == 'a') c = '"';
    EXPECT_EQ(d.text_after, expect_text);
  }
  for (size_t n = 0; n <= 300; ++n) {
    const std::string data = Bytes(n, static_cast<unsigned>(n) * 3 + 5);
    ASSERT_EQ(Decode(Encode(data)).bytes, data) << "length " << n;
  }
}

TEST(UtlUudecode, ReadsOlderFormsAndStopsAtTheClosingCharacter) {
  EXPECT_EQ(Decode("#86)C ").bytes, "abc");             // a blank for the value 0
  EXPECT_EQ(Decode("a86(\"`").bytes, "ab");              // '"' as well as 'a'
  EXPECT_EQ(Decode("#86)C`junk after it").bytes, "abc");  // not read
  // One line of 63 bytes, the most a count character can say.
  const std::string data = Bytes(63, 4);
  const std::string first = Encode(data.substr(0, 45)), second = Encode(data.substr(45));
  const std::string text = "_" + first.substr(1, 60) + second.substr(1, 24) + "`";
  EXPECT_EQ(Decode(text).bytes, data);
}

TEST(UtlUudecode, DamagedTextsFailCleanly) {
  const std::string good = Encode(Bytes(50, 8));  // "M" + 60, "%" + 8, "`"
  std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"no closing character", good.substr(0, good.size() - 1)},
      {"cut inside a group", good.substr(0, 30)},
      {"count without groups", "!"},
      {"count larger than the text", "_" + good.substr(1)},
      {"letter outside the alphabet", good.substr(0, 10) + "b" + good.substr(11)},
      {"tilde", good.substr(0, 62) + "~" + good.substr(63)},
      {"line break inside", good.substr(0, 20) + "\n" + good.substr(21)},
      {"zero byte inside", good.substr(0, 5) + std::string(1, '\0') + good.substr(6)},
      {"byte above 0x7F", good.substr(0, 7) + "\xE1" + good.substr(8)},
      {"bad count character", "~86)C`"},
  };
  for (const auto& [what, text] : cases) {
    const Decoded d = Decode(text);
    EXPECT_EQ(d.result, 0) << what;
    EXPECT_FALSE(d.has_block) << what;
    EXPECT_EQ(d.length, 0) << what;
    EXPECT_FALSE(UTL_ERROR_IS_SET()) << what;  // the result says it all: no entry of its own
  }
  // An entry the caller left pending stays as it was.
  UTL_ERROR_SET("UTL", "TEST", "WARNING", "PENDING", "TEST");
  EXPECT_EQ(Decode("!").result, 0);
  EXPECT_EQ(vxtest::TakeError(), vxtest::Entry("UTL", "TEST", "WARNING", "PENDING", {"TEST"}));
  // A length that ends before the closing character: the rest is never read.
  std::string text = good;
  unsigned char* out = nullptr;
  int n = -1;
  EXPECT_EQ(UTL_UUDECODE(text.data(), 61, &out, &n), 0);
  EXPECT_EQ(out, nullptr);
  UTL_ERROR_CLEAR();
}

TEST(UtlUudecode, AllocationFailureReturnsZero) {
  const std::string good = Encode("some bytes");
  unsigned char* out = nullptr;
  int n = 0;
  vxtest::ExpectAllocationFailures(
      [&] {
        std::string text = good;
        return UTL_UUDECODE(text.data(), static_cast<int>(text.size()), &out, &n) == 10 && out != nullptr;
      },
      {{"UTL_UUDECODE"}, [&] { EXPECT_EQ(out, nullptr); }, [&] { UTL_DMEM_FREE(out, "test", __LINE__); }});
}
