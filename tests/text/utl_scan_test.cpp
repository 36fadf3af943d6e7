#include "utl_scan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_failure.hpp"
#include "utl_error.h"
#include "utl_intr.h"
#include "utl_mem.h"

namespace {

// A temporary file holding `bytes`, positioned at its start.
class TextFile {
 public:
  explicit TextFile(const std::string& bytes) : f_(tmpfile()) {
    fwrite(bytes.data(), 1, bytes.size(), f_);
    rewind(f_);
  }
  ~TextFile() { fclose(f_); }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  FILE* get() const { return f_; }

 private:
  FILE* f_;
};

enum class Op { kLine, kGets, kRead };

int ReadOne(Op op, FILE* f, const char* cont, const char* comment, char** line) {
  switch (op) {
    case Op::kLine: return UTL_SCAN_LINE(f, cont, comment, line);
    case Op::kGets: return UTL_SCAN_GETS(f, cont, comment, line);
    case Op::kRead: return UTL_SCAN_READ(f, cont, comment, line);
  }
  return -1;
}

// Every line a reader hands back until it returns -1; checks the length result.
std::vector<std::string> ReadAll(Op op, const std::string& bytes, const char* cont = nullptr,
                                 const char* comment = nullptr) {
  TextFile file(bytes);
  std::vector<std::string> lines;
  char* line = nullptr;
  for (int n; (n = ReadOne(op, file.get(), cont, comment, &line)) >= 0;) {
    EXPECT_EQ(static_cast<size_t>(n), strlen(line));
    lines.emplace_back(line, n);
    if (lines.size() > 10000) break;
  }
  return lines;
}

std::string ToCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(ScanLine, CrLfFilesGiveTheSameLinesAsLfFiles) {
  // Lengths around the 510-character chunk put the CR, the LF and the
  // continuation character on either side of a chunk boundary.
  std::vector<std::string> texts = {
      "alpha\nbeta\n\ngamma \\\ndelta\n# note\n  \nlast",
      "one\\\ntwo\\\nthree\n",
  };
  for (size_t n : {507u, 508u, 509u, 510u, 511u, 1019u, 1020u, 1021u}) {
    texts.push_back(std::string(n, 'x') + "\n" + std::string(n, 'y') + "\\\nz\n");
    texts.push_back(std::string(n - 1, 'w') + "\\\n" + "tail\n");
  }
  for (const std::string& text : texts) {
    for (Op op : {Op::kLine, Op::kGets, Op::kRead}) {
      SCOPED_TRACE(text.substr(0, 20) + " op " + std::to_string(static_cast<int>(op)));
      Lines lf = ReadAll(op, text, "\\", "#");
      EXPECT_FALSE(lf.empty());
      EXPECT_EQ(ReadAll(op, ToCrLf(text), "\\", "#"), lf);
    }
  }
}

TEST(ScanLine, ContinuationAndCommentRulesOfBothReaders) {
  const std::string text = "a\\\nb\n#note\nc\n";
  EXPECT_EQ(ReadAll(Op::kGets, text, "\\", "#"), (Lines{"ab", "c"}));
  EXPECT_EQ(ReadAll(Op::kLine, text, "\\", "#"), (Lines{"a\nb", "c"}));
  // Without the character sets nothing continues and nothing is a comment.
  EXPECT_EQ(ReadAll(Op::kLine, text), (Lines{"a\\", "b", "#note", "c"}));
  // Any character of the set continues or comments; a continued line may end the file.
  EXPECT_EQ(ReadAll(Op::kGets, "x+\ny&\nz\n;c1\n!c2\nw&\n", "+&", ";!"), (Lines{"xyz", "w"}));
  // A continuation line whose next part is a comment line is still joined.
  EXPECT_EQ(ReadAll(Op::kGets, "p\\\n#q\n", "\\", "#"), (Lines{"p#q"}));
  // CR CR LF ends: UTL_SCAN_LINE looks past the CR left before the LF; the
  // other reader tests the CR itself.
  EXPECT_EQ(ReadAll(Op::kLine, "a\\\r\r\nb\r\r\n\\\r\r\nc\n", "\\", "#"), (Lines{"a\nb", "\nc"}));
  EXPECT_EQ(ReadAll(Op::kGets, "a\\\r\r\nb\r\r\n", "\\", "#"), (Lines{"a\\", "b"}));
  // A last line without a line end is never continued, not even a whole chunk:
  // taking the character before its last one would drop that last character.
  std::string chunk(508, 'x');
  chunk += "\\y";
  for (Op op : {Op::kLine, Op::kRead}) {
    EXPECT_EQ(ReadAll(op, "ab\\c", "\\", "#"), (Lines{"ab\\c"}));
    EXPECT_EQ(ReadAll(op, "a\n" + chunk, "\\", "#"), (Lines{"a", chunk}));
  }
}

TEST(ScanLine, LfAsFirstContinuationCharacterJoinsTheWholeFile) {
  EXPECT_EQ(ReadAll(Op::kRead, "a\nb\n\nc\n", "\n", nullptr), (Lines{"a\nb\n\nc"}));
}

TEST(ScanLine, LinesOfAnyLengthComeBackWhole) {
  for (size_t n : {2000u, 100000u}) {
    std::string big;
    for (size_t i = 0; i < n; ++i) big += static_cast<char>('a' + i % 26);
    EXPECT_EQ(ReadAll(Op::kLine, big + "\nnext\n"), (Lines{big, "next"}));
    EXPECT_EQ(ReadAll(Op::kRead, ToCrLf(big + "\n")), (Lines{big}));
  }
}

TEST(ScanLine, BlankLinesAreSkippedOrReturnedAsEmpty) {
  const std::string text = "a\n\n \t\nb\n\n";
  EXPECT_EQ(ReadAll(Op::kLine, text), (Lines{"a", "b"}));
  EXPECT_EQ(ReadAll(Op::kGets, text), (Lines{"a", "b"}));
  EXPECT_EQ(ReadAll(Op::kRead, text), (Lines{"a", "", " \t", "b", ""}));
}

TEST(ScanLine, LastLineWithoutNewlineAndCtrlZ) {
  EXPECT_EQ(ReadAll(Op::kLine, "a\nlast"), (Lines{"a", "last"}));
  EXPECT_EQ(ReadAll(Op::kRead, "a\nlast\x1a"), (Lines{"a", "last"}));
  // LF, CR, Ctrl-Z are removed in this order, each once.
  EXPECT_EQ(ReadAll(Op::kRead, "x\x1a\r\n"), (Lines{"x"}));
  EXPECT_EQ(ReadAll(Op::kRead, "x\x1a\x1a\n"), (Lines{"x\x1a"}));
  // A lone Ctrl-Z at the end is the end of the file.
  EXPECT_EQ(ReadAll(Op::kLine, "a\n\x1a"), (Lines{"a"}));
  EXPECT_EQ(ReadAll(Op::kRead, "a\n\x1a"), (Lines{"a"}));

  TextFile file("only");
  char* line = nullptr;
  EXPECT_EQ(UTL_SCAN_READ(file.get(), nullptr, nullptr, &line), 4);
  EXPECT_EQ(UTL_SCAN_READ(file.get(), nullptr, nullptr, &line), -1);
  EXPECT_EQ(UTL_SCAN_LINE(file.get(), nullptr, nullptr, &line), -1);
}

TEST(ScanLine, ManyCommentLinesInARowAreSkipped) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "# comment\n";
  text += "value\n";
  EXPECT_EQ(ReadAll(Op::kLine, text, nullptr, "#"), (Lines{"value"}));
  EXPECT_EQ(ReadAll(Op::kRead, text, nullptr, "#"), (Lines{"value"}));
}

TEST(ScanLine, NulBytesAreKeptAndCounted) {
  TextFile file(std::string("ab\0cd\nnext\n", 11));
  char* line = nullptr;
  ASSERT_EQ(UTL_SCAN_READ(file.get(), nullptr, nullptr, &line), 5);
  EXPECT_EQ(std::string(line, 5), std::string("ab\0cd", 5));
  ASSERT_EQ(UTL_SCAN_READ(file.get(), nullptr, nullptr, &line), 4);
  EXPECT_STREQ(line, "next");
}

TEST(ScanLine, ReadersShareTheStreamWithCharacterReads) {
  // A record read gives a character back with ungetc; the line reader and
  // fgets-based readers must see it, and leave the stream where a getc goes on.
  TextFile file("abcdef\nsecond line\nthird\n");
  char buf[4];
  ASSERT_EQ(UTL_SCAN_GET_RECORD(buf, 3, file.get()), buf);
  char* line = nullptr;
  ASSERT_EQ(UTL_SCAN_LINE(file.get(), nullptr, nullptr, &line), 3);
  EXPECT_STREQ(line, "def");
  EXPECT_EQ(getc(file.get()), 's');
  ungetc('S', file.get());
  ASSERT_EQ(UTL_SCAN_READ(file.get(), nullptr, nullptr, &line), 11);
  EXPECT_STREQ(line, "Second line");
  char dest[16];
  ASSERT_EQ(UTL_SCAN_FGETS(dest, sizeof dest, file.get()), dest);
  EXPECT_STREQ(dest, "third\n");
}

TEST(ScanLine, APendingInterruptStopsTheReadBeforeAnythingIsConsumed) {
  TextFile file("first\nsecond\n");
  char* line = nullptr;
  UTL_INTR_SIMULATE();
  EXPECT_EQ(UTL_SCAN_LINE(file.get(), nullptr, nullptr, &line), -1);
  EXPECT_EQ(UTL_SCAN_READ(file.get(), nullptr, nullptr, &line), -1);
  UTL_INTR_CLEAR();
  ASSERT_EQ(UTL_SCAN_LINE(file.get(), nullptr, nullptr, &line), 5);
  EXPECT_STREQ(line, "first");
}

TEST(ScanLine, PushAndPopGiveTheOuterLineBack) {
  TextFile outer("outer line\nouter two\n");
  TextFile inner("inner line\n");
  char* line = nullptr;
  ASSERT_EQ(UTL_SCAN_LINE(outer.get(), nullptr, nullptr, &line), 10);
  char* saved = line;
  UTL_SCAN_PUSH();
  char* nested = nullptr;
  ASSERT_EQ(UTL_SCAN_LINE(inner.get(), nullptr, nullptr, &nested), 10);
  EXPECT_STREQ(nested, "inner line");
  EXPECT_STREQ(saved, "outer line");
  UTL_SCAN_POP();
  EXPECT_STREQ(saved, "outer line");
  ASSERT_EQ(UTL_SCAN_LINE(outer.get(), nullptr, nullptr, &line), 9);
  EXPECT_EQ(line, saved);  // the restored buffer is the current one again
  EXPECT_STREQ(line, "outer two");
  UTL_SCAN_POP();  // nothing saved: no effect
  EXPECT_STREQ(line, "outer two");
}

TEST(ScanLine, DeepPushesGrowTheSaveArea) {
  const int kDepth = 20;
  std::vector<char*> saved;
  for (int i = 0; i < kDepth; ++i) {
    std::string text = "line " + std::to_string(i) + "\n";
    TextFile file(text);
    char* line = nullptr;
    ASSERT_GT(UTL_SCAN_LINE(file.get(), nullptr, nullptr, &line), 0);
    saved.push_back(line);
    UTL_SCAN_PUSH();
  }
  for (int i = kDepth - 1; i >= 0; --i) {
    UTL_SCAN_POP();
    EXPECT_EQ(std::string(saved[i]), "line " + std::to_string(i));
  }
}

TEST(ScanLineAllocation, FirstBufferAndGrowthFailures) {
  vxtest::EnableDebugHeap();
  // A saved empty state lets each run's buffer be released with a pop.
  UTL_SCAN_PUSH();
  std::string big(3000, 'q');
  TextFile file(big + "\n");
  auto release = [] {
    UTL_SCAN_POP();
    UTL_SCAN_PUSH();
  };
  for (Op op : {Op::kLine, Op::kRead}) {
    const char* routine = op == Op::kLine ? "UTL_SCAN_LINE" : "UTL_SCAN_GET_LINE";
    int failures = vxtest::ExpectAllocationFailures(
        [&] {
          rewind(file.get());
          char* line = nullptr;
          int n = ReadOne(op, file.get(), nullptr, nullptr, &line);
          return n == 3000 && big == line;
        },
        {{routine}, release, release});
    EXPECT_EQ(failures, 4);  // 512, then three doublings
  }
}

TEST(ScanLineAllocation, PushFailuresForgetTheSavedStates) {
  vxtest::EnableDebugHeap();
  vxtest::ExpectAllocationFailures(
      [] {
        UTL_SCAN_PUSH();
        return !UTL_ERROR_IS_SET();
      },
      {{}, nullptr, [] { UTL_SCAN_POP(); }});

  TextFile file("kept\n");
  char* line = nullptr;
  for (int i = 0; i < 4; ++i) UTL_SCAN_PUSH();  // fills the four first pairs
  ASSERT_EQ(UTL_SCAN_LINE(file.get(), nullptr, nullptr, &line), 4);
  vxtest::FailSequence(UTL_DMEM_NEXT_NUM());
  UTL_SCAN_PUSH();  // the save area cannot grow
  EXPECT_TRUE(UTL_ERROR_IS("NO_MEMORY"));
  UTL_ERROR_CLEAR();
  UTL_SCAN_POP();  // nothing is saved any more: the current line stays
  EXPECT_STREQ(line, "kept");
  UTL_SCAN_PUSH();  // a fresh area works again
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  EXPECT_STREQ(line, "kept");
}

TEST(ScanFgets, CopiesAtMostLengthMinusOneCharacters) {
  TextFile file("hello\n" + std::string(200, 'z') + "\nend");
  char dest[16];
  memset(dest, '#', sizeof dest);
  ASSERT_EQ(UTL_SCAN_FGETS(dest, 16, file.get()), dest);
  // A short line leaves zeros up to the length, the last byte a terminator.
  EXPECT_EQ(std::string(dest, sizeof dest), std::string("hello\n") + std::string(10, '\0'));
  memset(dest, '#', sizeof dest);
  ASSERT_EQ(UTL_SCAN_FGETS(dest, 4, file.get()), dest);  // first 132 characters
  EXPECT_STREQ(dest, "zzz");
  EXPECT_EQ(dest[4], '#');
  ASSERT_EQ(UTL_SCAN_FGETS(dest, 16, file.get()), dest);  // the remaining 68 and the newline
  EXPECT_STREQ(dest, "zzzzzzzzzzzzzzz");
  // Length 0 or less reads the line and writes nothing.
  memset(dest, '#', sizeof dest);
  EXPECT_EQ(UTL_SCAN_FGETS(dest, 0, file.get()), dest);
  EXPECT_EQ(UTL_SCAN_FGETS(dest, -5, file.get()), nullptr);  // end of file
  EXPECT_EQ(dest[0], '#');
}

TEST(ScanFgets, WholeLineFitsWithItsNewline) {
  std::string line131(131, 'k');
  TextFile file(line131 + "\n");
  char dest[200];
  ASSERT_EQ(UTL_SCAN_FGETS(dest, sizeof dest, file.get()), dest);
  EXPECT_EQ(std::string(dest), line131 + "\n");
  EXPECT_EQ(UTL_SCAN_FGETS(dest, sizeof dest, file.get()), nullptr);
}

TEST(ScanGetRecord, CutsLongLinesAndSkipsCr) {
  TextFile file("abcdef\r\nxy\r\n\n");
  char buf[5];
  memset(buf, '#', sizeof buf);
  ASSERT_EQ(UTL_SCAN_GET_RECORD(buf, 3, file.get()), buf);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(buf[4], '#');  // maximum + 1 bytes used, no more
  ASSERT_EQ(UTL_SCAN_GET_RECORD(buf, 3, file.get()), buf);
  EXPECT_STREQ(buf, "def");
  ASSERT_EQ(UTL_SCAN_GET_RECORD(buf, 3, file.get()), buf);
  EXPECT_STREQ(buf, "xy");
  ASSERT_EQ(UTL_SCAN_GET_RECORD(buf, 3, file.get()), buf);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(UTL_SCAN_GET_RECORD(buf, 3, file.get()), nullptr);
}

TEST(ScanGetRecord, NegativeMaximumWritesNothing) {
  TextFile file("abc\n");
  char buf[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(UTL_SCAN_GET_RECORD(buf, -1, file.get()), nullptr);
  EXPECT_EQ(buf[0], '#');
  ASSERT_EQ(UTL_SCAN_GET_RECORD(buf, 3, file.get()), buf);  // nothing was consumed
  EXPECT_STREQ(buf, "abc");
  // The last record needs no line end.
  TextFile last("tail");
  ASSERT_EQ(UTL_SCAN_GET_RECORD(buf, 3, last.get()), buf);
  EXPECT_STREQ(buf, "tai");
  ASSERT_EQ(UTL_SCAN_GET_RECORD(buf, 3, last.get()), buf);
  EXPECT_STREQ(buf, "l");
  EXPECT_EQ(UTL_SCAN_GET_RECORD(buf, 3, last.get()), nullptr);
}

// A record of at most 0 characters skips its line: a reading loop still gets
// one record per line and ends at end of file.
TEST(ScanGetRecord, ZeroMaximumSkipsWholeLines) {
  TextFile file("abc\r\n\nxyz\ntail");
  char buf[1];
  int records = 0;
  while (records < 10 && UTL_SCAN_GET_RECORD(buf, 0, file.get()) == buf) {
    EXPECT_EQ(buf[0], '\0');
    ++records;
  }
  EXPECT_EQ(records, 4);
  // Nothing was given back: the next read starts past the last line.
  char rest[8];
  EXPECT_EQ(UTL_SCAN_GET_RECORD(rest, 7, file.get()), nullptr);
  TextFile mixed("abcdef\nxy\n");
  char big[4];
  ASSERT_EQ(UTL_SCAN_GET_RECORD(big, 3, mixed.get()), big);
  EXPECT_STREQ(big, "abc");
  ASSERT_EQ(UTL_SCAN_GET_RECORD(big, 0, mixed.get()), big);  // the rest of the cut line
  EXPECT_STREQ(big, "");
  ASSERT_EQ(UTL_SCAN_GET_RECORD(big, 3, mixed.get()), big);
  EXPECT_STREQ(big, "xy");
}

TEST(ScanFields, NumberConversions) {
  struct Case {
    const char* field;
    int width;
    int ok;
    int value;
  } cases[] = {
      {"  42xyz", 4, 1, 42}, {"    ", 4, 0, 0},  {"12345", 3, 1, 123}, {"-7", 10, 1, -7},
      {"abc", 3, 0, 0},      {"99", 0, 0, 0},    {"99", -3, 0, 0},     {"", 5, 0, 0},
  };
  for (const Case& c : cases) {
    int v = -1;
    EXPECT_EQ(UTL_SCAN_INTEGER(c.field, c.width, &v), c.ok) << c.field << " " << c.width;
    EXPECT_EQ(v, c.value) << c.field << " " << c.width;
  }
  float f = -1;
  EXPECT_EQ(UTL_SCAN_FLOAT(" 2.5e1zz", 6, &f), 1);
  EXPECT_FLOAT_EQ(f, 25.0f);
  EXPECT_EQ(UTL_SCAN_FLOAT("x1.0", 4, &f), 0);
  EXPECT_EQ(f, 0.0f);
  double d = -1;
  EXPECT_EQ(UTL_SCAN_DOUBLE("3.14159", 4, &d), 1);
  EXPECT_DOUBLE_EQ(d, 3.14);
  EXPECT_EQ(UTL_SCAN_DOUBLE(nullptr, 4, &d), 0);
  EXPECT_EQ(d, 0.0);
}

TEST(ScanFields, WidthAboveTheFieldAreaIsCut) {
  // The number starts at character 132: beyond the 131 characters that are read.
  std::string field = std::string(131, ' ') + "77";
  int v = -1;
  EXPECT_EQ(UTL_SCAN_INTEGER(field.c_str(), 100000, &v), 0);
  EXPECT_EQ(v, 0);
  field = std::string(129, ' ') + "77";
  EXPECT_EQ(UTL_SCAN_INTEGER(field.c_str(), 100000, &v), 1);
  EXPECT_EQ(v, 77);
  double d = -1;
  field = std::string(130, ' ') + "12";  // only "1" is inside the area
  EXPECT_EQ(UTL_SCAN_DOUBLE(field.c_str(), 1 << 30, &d), 1);
  EXPECT_EQ(d, 1.0);
}

TEST(ScanFields, TextFieldIsPaddedToItsWidth) {
  struct Case {
    const char* source;
    int width;
    const char* expect;
    int full;
  } cases[] = {
      {"ab", 5, "ab   ", 0},   {"abcdef", 3, "abc", 1}, {"abc", 3, "abc", 1}, {"a\nbc", 4, "a   ", 0},
      {"a\rbc", 2, "a ", 0},   {"", 2, "  ", 0},        {"xy", 0, "", 1},     {nullptr, 3, "   ", 0},
  };
  for (const Case& c : cases) {
    char dest[12];
    memset(dest, '#', sizeof dest);
    EXPECT_EQ(UTL_SCAN_STRING(c.source, c.width, dest), c.full) << c.expect;
    EXPECT_STREQ(dest, c.expect);
    EXPECT_EQ(dest[c.width + 1], '#');
  }
  char dest[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(UTL_SCAN_STRING("abc", -1, dest), 0);
  EXPECT_EQ(dest[0], '#');
}

TEST(ScanTokenize, SeparatorsAndEscapes) {
  struct Case {
    const char* text;
    int tokens;
    std::vector<std::string> expect;
  } cases[] = {
      {"a,b\\,c", 2, {"a", "b,c"}},
      {"", 1, {""}},
      {"a,,b", 3, {"a", "", "b"}},
      {",", 2, {"", ""}},
      {"x\\\\,y", 2, {"x\\", "y"}},
      {"end\\", 1, {"end"}},
      {"p\\q", 1, {"pq"}},
  };
  for (const Case& c : cases) {
    std::vector<char> buf(c.text, c.text + strlen(c.text) + 1);
    ASSERT_EQ(UTL_SCAN_TOKENIZE(buf.data(), ',', '\\'), c.tokens) << c.text;
    std::vector<std::string> got;
    const char* p = buf.data();
    for (int i = 0; i < c.tokens; ++i) {
      got.emplace_back(p);
      p += strlen(p) + 1;
    }
    EXPECT_EQ(got, c.expect) << c.text;
  }
  EXPECT_EQ(UTL_SCAN_TOKENIZE(nullptr, ',', '\\'), 0);
}

}  // namespace
