// The fingerprint search of "vxbase fp": the FPS reader, the index file, the
// search engine against a brute-force reference built on UTL_SET_TANIMOTO, and the
// subcommands run as a separate program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fp/fp_engine.hpp"
#include "tool_run.hpp"
#include "utl_error.h"
#include "utl_mem.h"
#include "utl_set.h"

namespace {

using vx::tool::fp::Db;
using vx::tool::fp::FpsData;
using vx::tool::fp::Hit;
using vx::tool::fp::HexForm;
using vx::tool::fp::SearchOptions;

using vxtest::Slurp;
using vxtest::Spit;

// FPS hex of a fingerprint held as 64-bit words.
std::string FpsHex(const uint64_t* words, uint32_t num_bits) {
  static const char* d = "0123456789abcdef";
  std::string s;
  // The byte count is rounded up: 166 bits give 21 bytes and so 42 digits.
  for (uint32_t b = 0; b < (num_bits + 7) / 8; ++b) {
    // Shifting takes the bytes of a word from the least significant up, whatever the host's byte
    // order. The high digit of each byte is written first, so bit 9 in a 16-bit fingerprint comes
    // out as 0002.
    unsigned v = static_cast<unsigned>(words[b / 8] >> (8 * (b % 8))) & 0xFF;
    s += d[v >> 4];
    s += d[v & 15];
  }
  return s;
}

// Random fingerprints with repeats and near-repeats, so that ties are common.
FpsData RandomSet(uint32_t num_bits, size_t count, unsigned seed, int density_percent) {
  // The standard fixes the sequence of mt19937, so a given seed yields the same set on every
  // platform.
  std::mt19937 rng(seed);
  FpsData d;
  d.num_bits = num_bits;
  d.words = (num_bits + 63) / 64;
  // Bits are only switched on below, and those past num_bits must stay 0, so the words start
  // cleared.
  d.bits.assign(count * d.words, 0);
  for (size_t i = 0; i < count; ++i) {
    uint64_t* w = d.bits.data() + i * d.words;
    if (i > 0 && rng() % 4 == 0) {  // a copy of an earlier one, perhaps with a flip
      // rng() % i picks an index below i, so the source is already filled and does not overlap the
      // target.
      memcpy(w, d.bits.data() + (rng() % i) * d.words, 8 * d.words);
      // Half of the copies stay exact and tie with their source in every search; the others differ
      // from it by one bit.
      if (rng() % 2) {
        uint32_t b = rng() % num_bits;
        w[b / 64] ^= uint64_t{1} << (b % 64);
      }
    } else {
      for (uint32_t b = 0; b < num_bits; ++b)
        if (static_cast<int>(rng() % 100) < density_percent) w[b / 64] |= uint64_t{1} << (b % 64);
    }
    std::string id = "m" + std::to_string(i);
    // Ids are stored back to back without separators, and id_end records where each one stops: m0
    // and m1 become "m0m1" with ends 2 and 4.
    d.id_text.insert(d.id_text.end(), id.begin(), id.end());
    d.id_end.push_back(d.id_text.size());
  }
  return d;
}

// The caller owns the returned set and must destroy it, which the tests do directly or by putting
// it into Sets.
UtlSet* ToSet(const uint64_t* words, uint32_t num_bits) {
  UtlSet* s = UTL_SET_CREATE(static_cast<int>(num_bits));
  for (uint32_t b = 0; b < num_bits; ++b)
    if (words[b / 64] >> (b % 64) & 1) UTL_SET_INSERT(s, static_cast<int>(b));
  return s;
}

// Every target scored with UTL_SET_TANIMOTO, stably sorted by score: input order
// breaks ties.
struct Sets {
  // These pointers are owned and destroyed with the struct. Pass a Sets by reference; a copy would
  // destroy the same sets a second time.
  std::vector<UtlSet*> all;
  ~Sets() {
    for (UtlSet* s : all) UTL_SET_DESTROY(s);
  }
};
// The pairs hold the target's index and its score. A k of 0 means no limit, and a negative
// threshold lets every target through because scores are not below 0.
std::vector<std::pair<uint32_t, double>> Reference(const Sets& targets, const UtlSet* q, uint32_t k, double threshold) {
  std::vector<std::pair<uint32_t, double>> all;
  for (size_t i = 0; i < targets.all.size(); ++i) {
    double s = 0;
    UTL_SET_TANIMOTO(q, targets.all[i], nullptr, nullptr, &s);
    if (s >= threshold) all.emplace_back(static_cast<uint32_t>(i), s);
  }
  // Targets were added in index order, so a stable sort on the score alone leaves equal scores in
  // that order.
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (k && all.size() > k) all.resize(k);
  return all;
}

using Results = std::vector<std::vector<std::pair<uint32_t, double>>>;

// The callback given to the engine; context is the Results being filled. Hits are appended, so a
// query reported twice would show up as extra entries and fail the comparison.
bool Collect(void* context, size_t query, const Hit* hits, size_t count) {
  Results& r = *static_cast<Results*>(context);
  if (r.size() <= query) r.resize(query + 1);
  for (size_t i = 0; i < count; ++i) r[query].emplace_back(hits[i].position, hits[i].score);
  return true;
}

Results Search(const Db& db, const FpsData& queries, const SearchOptions& o) {
  // Sized in advance so that a query without hits still has an empty list, as it does in the
  // reference results.
  Results r(queries.count());
  std::string error;
  // A fatal ASSERT needs a function returning void, so a failed search is recorded here and the
  // partial result is returned.
  EXPECT_TRUE(vx::tool::fp::search(db, queries.bits.data(), queries.count(), o, Collect, &r, &error)) << error;
  return r;
}

// Db::build takes its data as an rvalue, while the tests still need the original afterwards; they
// build from a copy made here.
FpsData Copy(const FpsData& d) { return d; }

// ---------------------------------------------------------------- FPS text

TEST(FpsText, BitOrderAndBothHexForms) {
  // FPS: bit i is bit i % 8 of byte i / 8.
  FpsData d;
  std::string error;
  // The three records differ in their endings: a plain newline, a carriage return before it, and a
  // further tab-separated field. None of that may end up in the ids. In 0080 the second byte is
  // 0x80, which is bit 8 + 7 = 15.
  const std::string text = "#FPS1\n#num_bits=16\n0100\tonly0\n0002\tonly9\r\n0080\tonly15\tmore fields\n";
  // The 0 is the expected length and leaves the text free to set its own; a nonzero value makes
  // another length an error.
  ASSERT_TRUE(vx::tool::fp::parse_fps("t.fps", text.data(), text.size(), HexForm::kFps, 0, &d, &error)) << error;
  ASSERT_EQ(d.count(), 3u);
  EXPECT_EQ(d.num_bits, 16u);
  EXPECT_EQ(d.bits[0], uint64_t{1} << 0);
  EXPECT_EQ(d.bits[1], uint64_t{1} << 9);
  EXPECT_EQ(d.bits[2], uint64_t{1} << 15);
  EXPECT_EQ(std::string(d.id_text.begin(), d.id_text.end()), "only0only9only15");

  // The library's string form names the same bits as the FPS form.
  FpsData r = RandomSet(166, 40, 7, 30);
  for (size_t i = 0; i < r.count(); ++i) {
    UtlSet* s = ToSet(r.bits.data() + i * r.words, 166);
    // The string is allocated by the library and released with UTL_DMEM_FREE at the end of the
    // round.
    char* str = UTL_SET_TO_STRING(s);
    // 166 bits need three words. Comparing all 24 bytes also checks that the 26 unused high bits
    // are clear.
    uint64_t a[3], b[3];
    const std::string fps = FpsHex(r.bits.data() + i * r.words, 166);
    ASSERT_TRUE(vx::tool::fp::parse_hex(str, strlen(str), HexForm::kUtlSet, 166, a, &error)) << error;
    ASSERT_TRUE(vx::tool::fp::parse_hex(fps.data(), fps.size(), HexForm::kFps, 166, b, &error)) << error;
    EXPECT_EQ(memcmp(a, r.bits.data() + i * r.words, sizeof a), 0);
    EXPECT_EQ(memcmp(b, r.bits.data() + i * r.words, sizeof b), 0);
    UTL_DMEM_FREE(str, "test", __LINE__);
    UTL_SET_DESTROY(s);
  }
}

TEST(FpsText, MalformedLinesNameFileAndLine) {
  // Header lines count in the line number. Without #num_bits the first fingerprint fixes the
  // length. In the 12-bit case 00f0 has the right number of digits, but its second byte sets bits
  // 12 to 15.
  struct Case {
    const char* text;
    const char* message;  // "x.fps:LINE: ..."
  } cases[] = {
      {"0100\ta\n010\tb\n", "x.fps:2: odd number of hexadecimal digits"},
      {"0100\ta\n01g0\tb\n", "x.fps:2: bad character"},
      {"#num_bits=16\n010000\ta\n", "x.fps:2: 6 hexadecimal digits where 16 bits need 4"},
      {"0100\ta\n010000\tb\n", "x.fps:2: 6 hexadecimal digits where 16 bits need 4"},
      {"#num_bits=12\n00f0\ta\n", "x.fps:2: bits set at or above"},
      {"0100\n", "x.fps:1: no tab and id"},
      {"0100\t\n", "x.fps:1: empty id"},
      {"0100\ta\n\n0100\tb\n", "x.fps:2: empty line"},
      {"0100\ta\n#num_bits=16\n", "x.fps:2: header line after the first fingerprint"},
      {"#num_bits=0\n", "x.fps:1: bad #num_bits"},
      {"#num_bits=2x\n", "x.fps:1: bad #num_bits"},
      {"#FPS1\n", "x.fps: no fingerprints and no #num_bits line"},
      {"\ta\n", "x.fps:1: no hexadecimal fingerprint"},
  };
  for (const Case& c : cases) {
    FpsData d;
    std::string error;
    EXPECT_FALSE(vx::tool::fp::parse_fps("x.fps", c.text, strlen(c.text), HexForm::kFps, 0, &d, &error)) << c.text;
    // rfind with position 0 can match only at the start, so this checks that the message begins
    // with the expected text.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << "text " << c.text << " gave: " << error;
  }
  // The library's string form: a digit naming an element past the end.
  FpsData d;
  std::string error;
  // In this form the first digit's highest bit is element 0, so the lowest bit of the second digit
  // is element 7, which a set of 6 does not have.
  const char* text = "#num_bits=6\n01\ta\n";
  EXPECT_FALSE(vx::tool::fp::parse_fps("x.fps", text, strlen(text), HexForm::kUtlSet, 0, &d, &error));
  EXPECT_EQ(error.rfind("x.fps:2: bits set at or above", 0), 0u) << error;
  // A query file must have the database's length.
  text = "#num_bits=32\n00000000\tq\n";
  EXPECT_FALSE(vx::tool::fp::parse_fps("q.fps", text, strlen(text), HexForm::kFps, 16, &d, &error));
  EXPECT_EQ(error.rfind("q.fps:1: #num_bits=32 where 16 bits are expected", 0), 0u) << error;
}

// ---------------------------------------------------------------- search

// Top k and thresholds, at lengths that are not whole words, with every kernel the
// processor has and several thread counts, all equal to the reference.
TEST(FpSearch, EqualsTheTanimotoReference) {
  const char* kernels[] = {"portable", "popcnt", "avx512"};
  // From a single bit through partly filled words to 2048 bits, which fill exactly 32 words. Short
  // fingerprints get a higher density, since 15 % of 31 bits would set only about five.
  for (uint32_t nb : {1u, 31u, 166u, 881u, 2048u}) {
    FpsData data = RandomSet(nb, 600, nb, nb < 64 ? 40 : 15);
    FpsData queries = RandomSet(nb, 40, nb + 1, nb < 64 ? 40 : 15);
    // Queries that are stored fingerprints too, and an empty one.
    memcpy(queries.bits.data(), data.bits.data() + 5 * data.words, 8 * data.words);
    // Query 1 becomes the empty fingerprint, which scores 1 against another empty one and 0
    // against the rest.
    memset(queries.bits.data() + data.words, 0, 8 * data.words);
    Db db;
    std::string error;
    FpsData copy = Copy(data);
    ASSERT_TRUE(Db::build(std::move(copy), &db, &error)) << error;
    Sets targets, qsets;
    // The sets are added in input order, so an index in targets is directly comparable with the
    // position in a hit.
    for (size_t i = 0; i < data.count(); ++i) targets.all.push_back(ToSet(data.bits.data() + i * data.words, nb));
    for (size_t i = 0; i < queries.count(); ++i) qsets.all.push_back(ToSet(queries.bits.data() + i * data.words, nb));
    // k = 0 removes the limit and -1 the threshold. The last mode, with both open, returns all 600
    // targets for each query.
    struct Mode {
      uint32_t k;
      double threshold;
    } modes[] = {{10, -1}, {1, -1}, {37, -1}, {0, 0.5}, {5, 0.3}, {0, 0.0}};
    for (const Mode& m : modes) {
      // Computed once per mode, outside the kernel and thread loops, because every combination has
      // to match the same answer.
      Results want;
      for (size_t q = 0; q < queries.count(); ++q)
        want.push_back(Reference(targets, qsets.all[q], m.k, m.threshold));
      for (const char* kernel : kernels) {
        // A kernel this processor cannot run is refused and skipped.
        if (!vx::tool::fp::force_kernel(kernel)) continue;
        for (unsigned threads : {1u, 3u, 8u}) {
          SearchOptions o;
          o.k = m.k;
          o.threshold = m.threshold;
          o.threads = threads;
          // The scores are compared as exact doubles, without a tolerance, so the engine has to
          // arrive at the very value the library computes.
          EXPECT_EQ(Search(db, queries, o), want)
              << nb << " bits, k " << m.k << ", threshold " << m.threshold << ", " << kernel << ", " << threads;
        }
      }
      // The forced kernel is state outside this test's objects; passing no name ends the forcing
      // before other searches run.
      vx::tool::fp::force_kernel(nullptr);
    }
  }
}

// ---------------------------------------------------------------- the index file

class FpIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = RandomSet(166, 300, 11, 20);
    FpsData copy = Copy(data_);
    std::string error;
    ASSERT_TRUE(Db::build(std::move(copy), &db_, &error)) << error;
    // The unaltered index. Tests that damage it work on copies, and offsets read with Field refer
    // to these bytes.
    image_ = db_.image();
  }
  // Opens a copy of exactly these bytes, so that a read past them is caught.
  bool Open(const std::vector<unsigned char>& bytes, std::string* error) {
    std::vector<unsigned char> exact(bytes);
    // Declared after the buffer and therefore destroyed before it, so the bytes outlive the Db
    // opened on them.
    Db d;
    return Db::open_image(exact.data(), exact.size(), "x.fpi", &d, error);
  }
  // Recomputes both checksums after a deliberate change.
  static void Reseal(std::vector<unsigned char>* f) {
    // The order matters. The checksum of everything from byte 128 on is stored at 88, inside the
    // 96 header bytes that the second checksum covers, so it must be in place before that one is
    // computed.
    uint64_t c = vx::tool::fp::index_checksum(f->data() + 128, f->size() - 128);
    memcpy(f->data() + 88, &c, 8);
    c = vx::tool::fp::index_checksum(f->data(), 96);
    memcpy(f->data() + 96, &c, 8);
  }
  uint64_t Field(size_t at) const {
    uint64_t v;
    // memcpy reads the 8-byte header number without requiring the vector's data to be aligned for
    // it.
    memcpy(&v, image_.data() + at, 8);
    return v;
  }
  FpsData data_;
  Db db_;
  std::vector<unsigned char> image_;
};

TEST_F(FpIndex, ReopenedImageSearchesAlike) {
  Db d;
  std::string error;
  ASSERT_TRUE(Db::open_image(image_.data(), image_.size(), "x.fpi", &d, &error)) << error;
  EXPECT_EQ(d.count(), 300u);
  EXPECT_EQ(d.num_bits(), 166u);
  FpsData queries = RandomSet(166, 20, 12, 20);
  SearchOptions o;
  o.k = 7;
  o.threads = 2;
  EXPECT_EQ(Search(d, queries, o), Search(db_, queries, o));
  // The id comes with a length, so the string is built from n and not from a terminator. With 300
  // records, position 299 is the last, m299.
  size_t n = 0;
  const char* id = d.id(299, &n);
  EXPECT_EQ(std::string(id, n), "m299");
  // Through a file and the mapping.
  char path[] = "/tmp/vxbase_fp_test_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Only the unique name is needed, since write_index takes a path and not a descriptor.
  close(fd);
  ASSERT_TRUE(db_.write_index(path, &error)) << error;
  EXPECT_EQ(Slurp(path), std::string(image_.begin(), image_.end()));
  Db m;
  ASSERT_TRUE(Db::open_index(path, &m, &error)) << error;
  EXPECT_EQ(Search(m, queries, o), Search(db_, queries, o));
  // Removing the name while m is still open is fine on POSIX systems; the mapped contents last
  // until the mapping goes.
  unlink(path);
}

// Every truncation and every single flipped bit is refused.
TEST_F(FpIndex, TruncatedOrCorruptedImagesAreRefused) {
  std::string error;
  // Lengths start at 0, so the empty image is covered too.
  for (size_t n = 0; n < image_.size(); ++n) {
    std::vector<unsigned char> cut(image_.begin(), image_.begin() + static_cast<long>(n));
    EXPECT_FALSE(Open(cut, &error)) << n;
  }
  // This is the message from the last round, where only one byte was missing.
  EXPECT_NE(error.find("truncated fingerprint index"), std::string::npos) << error;
  std::vector<unsigned char> longer(image_);
  longer.push_back(0);
  EXPECT_FALSE(Open(longer, &error));
  std::mt19937 rng(3);
  for (size_t at = 0; at < image_.size(); ++at) {
    std::vector<unsigned char> bad(image_);
    // One bit in each byte is flipped, picked by a generator with a fixed seed so that a failure
    // repeats.
    bad[at] ^= static_cast<unsigned char>(1u << (rng() % 8));
    EXPECT_FALSE(Open(bad, &error)) << "byte " << at;
  }
  // The untouched image has to open through the same helper, which shows that the refusals above
  // came from the changes.
  ASSERT_TRUE(Open(image_, &error)) << error;
}

// A file whose checksums are right but whose contents disagree is refused too.
TEST_F(FpIndex, InconsistentContentsAreRefused) {
  // The header holds the file offset of each section, so the changes below find their target
  // without assuming a layout.
  const size_t arena = Field(32), buckets = Field(40), positions = Field(48), id_ends = Field(56);
  const size_t n = 300;
  struct Tamper {
    // Text that must appear in the error, showing that the intended check refused the file and not
    // another one.
    const char* what;
    std::function<void(std::vector<unsigned char>&)> change;
  };
  // A row of 166 bits takes 24 bytes, so arena + 24 * 10 is row 10. Flipping its lowest bit
  // changes its popcount by one. The top bit of its byte 23 is bit 191, well past 165.
  std::vector<Tamper> cases = {
      {"row", [&](auto& f) { f[arena + 24 * 10] ^= 1; }},                // popcount leaves its bucket
      {"row", [&](auto& f) { f[arena + 24 * 10 + 23] |= 0x80; }},        // a bit past num_bits
      {"positions", [&](auto& f) { memcpy(&f[positions], &f[positions + 4], 4); }},  // a duplicate
      {"positions", [&](auto& f) {
         // Positions run from 0 to 299, which makes 300 the first invalid one.
         uint32_t big = 300;
         memcpy(&f[positions + 8], &big, 4);
       }},
      {"popcount buckets", [&](auto& f) {
         // Bucket entry 40 becomes 301, more than the number of fingerprints.
         uint64_t v = n + 1;
         memcpy(&f[buckets + 8 * 40], &v, 8);
       }},
      {"ids", [&](auto& f) {
         // An end of 0 at entry 7 falls below the entry before it, so the ends no longer rise.
         uint64_t v = 0;
         memcpy(&f[id_ends + 8 * 7], &v, 8);
       }},
      {"ids", [&](auto& f) {
         // The 300 ids take 1090 bytes together, so an end of 2^30 lies far outside them.
         uint64_t v = 1u << 30;
         memcpy(&f[id_ends + 8 * (n - 1)], &v, 8);
       }},
      {"inconsistent header", [&](auto& f) {
         uint64_t v = 1ull << 40;  // a count that would put the sections past the file
         memcpy(&f[24], &v, 8);
       }},
  };
  for (const Tamper& t : cases) {
    std::vector<unsigned char> f(image_);
    t.change(f);
    // Without new checksums the file would be refused as damaged before its contents were looked
    // at.
    Reseal(&f);
    std::string error;
    EXPECT_FALSE(Open(f, &error)) << t.what;
    EXPECT_NE(error.find(t.what), std::string::npos) << t.what << ": " << error;
  }
}

// ---------------------------------------------------------------- the subcommands

class FpTool : public vxtest::ScratchDirTest {
 protected:
  using Result = vxtest::Result;
  FpTool() : ScratchDirTest("vxbase_fp_tool_") {}
  std::string Path(const char* name) const { return dir_ + "/" + name; }

  Result Run(const std::vector<std::string>& args) { return vxtest::RunTool(dir_, args, "/dev/null"); }
  // Shared check for a failing command: the exit status, nothing on standard output, and a single
  // line on standard error containing the text.
  static void ExpectError(const Result& r, int status, const std::string& text) {
    EXPECT_EQ(r.status, status) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
    // This also catches an empty message, which would pass the one-line check because find and
    // size() - 1 both give npos.
    EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
  }
};

TEST_F(FpTool, HelpAndUsageErrors) {
  for (auto args : std::vector<std::vector<std::string>>{{"fp", "--help"}, {"fp", "index", "--help"},
                                                         {"fp", "search", "-h"}}) {
    Result r = Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("usage: vxbase fp", 0), 0u) << r.out;
  }
  // A valid database, so that the errors below come from the arguments and not from the file.
  Spit(Path("a.fps"), "0100\ta\n");
  ExpectError(Run({"fp"}), 2, "index or search expected");
  ExpectError(Run({"fp", "index", Path("a.fps")}), 2, "-o DB.fpi");
  ExpectError(Run({"fp", "search", Path("a.fps")}), 2, "QUERY.fps or --hex");
  ExpectError(Run({"fp", "search", Path("a.fps"), "--hex", "0100", "-k", "0"}), 2, "-k");
  ExpectError(Run({"fp", "search", Path("a.fps"), "--hex", "0100", "--threshold", "1.5"}), 2, "--threshold");
  ExpectError(Run({"fp", "search", Path("a.fps"), "--hex", "0100", "--threads", "0"}), 2, "--threads");
  ExpectError(Run({"fp", "search", Path("a.fps"), "--hex", "0100", "--bogus"}), 2, "unknown option");
}

TEST_F(FpTool, IndexThenSearchPrintsTheBestInInputOrder) {
  // Bits: a {0}, b {9}, c {0, 1, 9}, d {}, e {0..15}.
  Spit(Path("db.fps"), "#FPS1\n#num_bits=16\n0100\ta\n0002\tb\n0302\tc\n0000\td\nffff\te\n");
  Spit(Path("q.fps"), "#num_bits=16\n0302\tq1\n0000\tq2\n");
  Result r = Run({"fp", "index", Path("db.fps"), "-o", Path("db.fpi")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Searching the index and searching the FPS text directly must print the same.
  for (const char* db : {"db.fpi", "db.fps"}) {
    r = Run({"fp", "search", Path(db), Path("q.fps"), "-k", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // q1 is {0, 1, 9}: c matches fully, a and b share one of three bits, and e would score 3/16,
    // so -k 3 leaves it out. q2 is empty like d, which gives 1; the others tie at 0 and the first
    // two in input order are printed.
    EXPECT_EQ(r.out,
              "q1\tc\t1.000000\nq1\ta\t0.333333\nq1\tb\t0.333333\n"
              "q2\td\t1.000000\nq2\ta\t0.000000\nq2\tb\t0.000000\n");
    r = Run({"fp", "search", Path(db), "--hex", "0302", "--threshold", "0.3"});
    // A fingerprint given with --hex has no id and is printed under the name query. The threshold
    // of 0.3 keeps 0.333333 and drops e at 0.1875.
    EXPECT_EQ(r.out, "query\tc\t1.000000\nquery\ta\t0.333333\nquery\tb\t0.333333\n");
  }
  // The library's own string form of {0, 1, 9}: digits 8+4, 0, 4, 0.
  r = Run({"fp", "search", Path("db.fpi"), "--hex", "C040", "--set-hex", "-k", "1"});
  EXPECT_EQ(r.out, "query\tc\t1.000000\n");
}

TEST_F(FpTool, ErrorsNameTheFileAndNothingIsWritten) {
  Spit(Path("bad.fps"), "0100\ta\n01z0\tb\n");
  ExpectError(Run({"fp", "index", Path("bad.fps"), "-o", Path("x.fpi")}), 1, Path("bad.fps") + ":2: bad character");
  // The first line of bad.fps was fine, yet no index may be left behind.
  EXPECT_EQ(access(Path("x.fpi").c_str(), F_OK), -1);
  Spit(Path("db.fps"), "0100\ta\n0302\tc\n");
  ASSERT_EQ(Run({"fp", "index", Path("db.fps"), "-o", Path("db.fpi")}).status, 0);
  Spit(Path("q.fps"), "0302\tq\n03\tr\n");
  // The second query has 8 bits where the database has 16, and the error must point at that line
  // of the query file.
  ExpectError(Run({"fp", "search", Path("db.fpi"), Path("q.fps")}), 1, Path("q.fps") + ":2:");
  ExpectError(Run({"fp", "search", Path("db.fpi"), "--hex", "03"}), 1, "--hex:");
  const std::string image = Slurp(Path("db.fpi"));
  Spit(Path("cut.fpi"), image.substr(0, image.size() - 8));
  ExpectError(Run({"fp", "search", Path("cut.fpi"), "--hex", "0100"}), 1, "truncated fingerprint index");
  std::string flipped = image;
  // Byte 130 lies past the 128-byte header, in the part covered by the contents checksum. The size
  // is unchanged, so the message is about damage and not truncation.
  flipped[130] ^= 4;
  Spit(Path("flip.fpi"), flipped);
  ExpectError(Run({"fp", "search", Path("flip.fpi"), "--hex", "0100"}), 1, "damaged fingerprint index");
  ExpectError(Run({"fp", "search", Path("none.fpi"), "--hex", "0100"}), 1, "cannot open");
}

// The output is byte for byte the same whatever the number of threads.
TEST_F(FpTool, ThreadsGiveIdenticalResults) {
  FpsData db = RandomSet(1024, 3000, 5, 12), q = RandomSet(1024, 25, 6, 12);
  std::string text = "#num_bits=1024\n", queries = "#num_bits=1024\n";
  // The targets are written with ids t0, t1 and so on, in place of the ones RandomSet gave them.
  for (size_t i = 0; i < db.count(); ++i) text += FpsHex(db.bits.data() + i * db.words, 1024) + "\tt" + std::to_string(i) + "\n";
  for (size_t i = 0; i < q.count(); ++i) queries += FpsHex(q.bits.data() + i * q.words, 1024) + "\tq" + std::to_string(i) + "\n";
  // Queries also among the stored fingerprints, so that some scores are 1.
  queries += FpsHex(db.bits.data() + 17 * db.words, 1024) + "\tdup\n";
  Spit(Path("db.fps"), text);
  Spit(Path("q.fps"), queries);
  ASSERT_EQ(Run({"fp", "index", Path("db.fps"), "-o", Path("db.fpi")}).status, 0);
  for (auto mode : std::vector<std::vector<std::string>>{{"-k", "10"}, {"--threshold", "0.2"}}) {
    // Starts empty for each mode, so the single-thread run becomes the baseline for the larger
    // thread counts.
    std::string first;
    for (const char* n : {"1", "2", "5", "15"}) {
      std::vector<std::string> args{"fp", "search", Path("db.fpi"), Path("q.fps"), "--threads", n};
      args.insert(args.end(), mode.begin(), mode.end());
      Result r = Run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      if (first.empty()) first = r.out;
      EXPECT_EQ(r.out, first) << n << " threads";
    }
    // Guards against runs that agree with each other but are wrong: the query copied from target
    // 17 has to find it with the full score.
    EXPECT_NE(first.find("dup\tt17\t1.000000\n"), std::string::npos);
  }
}

}  // namespace
