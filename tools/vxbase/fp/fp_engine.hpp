// Fingerprint similarity search: the engine behind `vxbase fp`.
//
// A fingerprint is a bit set of a fixed length (num_bits). A Db holds many of them
// sorted by popcount in one aligned arena of 64-bit words (bit i of a fingerprint
// is bit i % 64 of word i / 64, the same bits as the library's UtlSet data words),
// with each fingerprint's input position and id beside it. A Db is built in memory
// from FPS text or mapped from an index file (fp_index.cpp); search (fp_search.cpp)
// gives, for each query, the top k targets by Tanimoto or all at or above a
// threshold, exactly: the scores are the library's UTL_SET_TANIMOTO values and ties
// go to the earlier input position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vx::tool::fp {

// How the hexadecimal field of an input line spells the bits.
enum class HexForm {
  kFps,     // FPS: the fingerprint's bytes in order, two digits each, bit i in bit i % 8 of byte i / 8
  kUtlSet,  // the library's bit-set string (UTL_SET_TO_STRING): one digit per four elements, 8 = first
};

// Fingerprints read from text, in input order.
struct FpsData {
  uint32_t num_bits = 0;
  uint32_t words = 0;            // 64-bit words per fingerprint: ceil(num_bits / 64)
  std::vector<uint64_t> bits;    // count * words, bits at num_bits and above zero
  std::vector<char> id_text;     // the ids back to back
  std::vector<uint64_t> id_end;  // id i is id_text[id_end[i-1] .. id_end[i]) (id_end[-1] = 0)
  size_t count() const { return id_end.size(); }
};

// Parses FPS text (optional '#' header lines first, "#num_bits=N" among them, then
// one "HEX<TAB>ID[<TAB>...]" line per fingerprint). `name` is used in messages, which
// read "NAME:LINE: what is wrong". expected_bits (0: any) is the length the caller
// requires. False with *error set on the first malformed line.
bool parse_fps(const char* name, const char* text, size_t length, HexForm form, uint32_t expected_bits,
               FpsData* out, std::string* error);
// Reads and parses a whole file ("-": standard input).
bool read_fps_file(const char* path, HexForm form, uint32_t expected_bits, FpsData* out, std::string* error);
// One fingerprint of num_bits bits from a hexadecimal text; false with *error set.
bool parse_hex(const char* hex, size_t length, HexForm form, uint32_t num_bits, uint64_t* words, std::string* error);

// A searchable collection: fingerprints sorted by popcount (stable: equal popcounts
// keep input order), views into memory owned by the Db (a mapping or vectors).
class Db {
 public:
  Db() = default;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  // Sorts the fingerprints of `data` (which is consumed) into a Db.
  static bool build(FpsData&& data, Db* out, std::string* error);
  // Maps and checks an index file; false with *error set for a file that is not a
  // complete, undamaged index.
  static bool open_index(const char* path, Db* out, std::string* error);
  // Checks an index image in memory (the file's bytes); the Db then points into it,
  // which must outlive the Db.
  static bool open_image(const unsigned char* image, size_t size, const char* name, Db* out, std::string* error);
  // Writes the index file; false with *error set.
  bool write_index(const char* path, std::string* error) const;
  // The index image in memory (what write_index writes).
  std::vector<unsigned char> image() const;

  uint32_t num_bits() const { return num_bits_; }
  uint32_t words() const { return words_; }
  uint64_t count() const { return count_; }
  const uint64_t* row(uint64_t r) const { return arena_ + r * words_; }
  // Rows with popcount p are bucket(p) .. bucket(p + 1) - 1, for p = 0 .. num_bits.
  uint64_t bucket(uint32_t p) const { return buckets_[p]; }
  uint32_t position(uint64_t r) const { return positions_[r]; }
  // The id of the fingerprint at input position i (not NUL-terminated).
  const char* id(uint32_t i, size_t* length) const {
    uint64_t begin = i == 0 ? 0 : id_end_[i - 1];
    *length = static_cast<size_t>(id_end_[i] - begin);
    return id_text_ + begin;
  }

 private:
  uint32_t num_bits_ = 0, words_ = 0;
  uint64_t count_ = 0;
  const uint64_t* arena_ = nullptr;
  const uint64_t* buckets_ = nullptr;   // num_bits + 2 entries
  const uint32_t* positions_ = nullptr;  // row -> input position
  const uint64_t* id_end_ = nullptr;     // input position -> end of its id
  const char* id_text_ = nullptr;
  // Owned storage: either a mapping or the vectors.
  void* map_ = nullptr;
  size_t map_size_ = 0;
  std::vector<uint64_t> own_arena_, own_buckets_, own_id_end_;
  std::vector<uint32_t> own_positions_;
  std::vector<char> own_id_text_;
};

// The index file's checksum over `bytes` bytes (a multiple of 8).
uint64_t index_checksum(const unsigned char* data, uint64_t bytes);

struct SearchOptions {
  uint32_t k = 10;         // top k; 0 with a threshold: every hit at or above it
  double threshold = -1;   // < 0: none
  unsigned threads = 1;
  bool progress = false;   // a progress line on stderr after a second
};

struct Hit {
  uint32_t row;       // the target's row in the Db
  uint32_t position;  // the target's input position
  uint32_t common;    // |q & t|
  uint32_t uni;       // |q | t|
  double score;       // UTL_SET_TANIMOTO's coefficient
};

// Searches each query (queries: count * db.words() words) and calls emit with the
// query's index and its hits in order (score descending, input position ascending).
// The hits' scores are recomputed with UTL_SET_TANIMOTO; false with *error set if
// that ever disagrees with the search kernel or memory runs out, and false with
// *error untouched when emit returns false (the caller knows why).
using EmitFn = bool (*)(void* context, size_t query, const Hit* hits, size_t count);
bool search(const Db& db, const uint64_t* queries, size_t query_count, const SearchOptions& options, EmitFn emit,
            void* context, std::string* error);

// Set bits among the first `words` words, with the processor's instruction when present.
uint32_t row_popcount(const uint64_t* row, uint32_t words);

// The popcount kernel the processor selected: "avx512", "popcnt" or "portable".
const char* kernel_name();
// For tests and benchmarks: force a kernel ("avx512", "popcnt", "portable"; false
// when the processor lacks it) or go back to the automatic choice (null).
bool force_kernel(const char* name);

}  // namespace vx::tool::fp
