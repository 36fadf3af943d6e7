// The fingerprint index file (.fpi): fingerprints sorted by popcount in one
// aligned arena, their input positions and ids beside them. All integers are
// little-endian; every offset is from the start of the file.
//
//   offset  size  field
//   0       8     magic "VXFPIDX1"
//   8       4     version (1)
//   12      4     header size (128)
//   16      4     num_bits: bits per fingerprint, 1 .. 2^20
//   20      4     W: 64-bit words per fingerprint, ceil(num_bits / 64)
//   24      8     N: number of fingerprints
//   32      8     arena offset (128)
//   40      8     buckets offset
//   48      8     positions offset
//   56      8     id ends offset
//   64      8     id text offset
//   72      8     id text bytes T
//   80      8     file size
//   88      8     payload checksum (bytes 128 .. file size)
//   96      8     header checksum (bytes 0 .. 95)
//   104     24    zero
//   128           arena: N rows of W words (8 W bytes each, 64-byte aligned start),
//                 sorted by popcount, equal popcounts in input order; bits at
//                 num_bits and above are zero
//                 buckets: num_bits + 2 words; rows with popcount p are
//                 buckets[p] .. buckets[p+1]-1 (buckets[0] = 0, buckets[num_bits+1] = N)
//                 positions: N 32-bit input positions, one per row (a permutation),
//                 zero-padded to a multiple of 8 bytes
//                 id ends: N words; the id of input position i is id text bytes
//                 [id_ends[i-1], id_ends[i]) (with id_ends[-1] = 0, id_ends[N-1] = T)
//                 id text: T bytes, zero-padded to a multiple of 8 bytes
//
// Each section follows the previous one with no gap but the padding shown, so the
// header's numbers fix every offset; a reader recomputes them and refuses a file
// whose header, size, checksums, buckets, positions, ids or row popcounts disagree.
// The whole layout is checked before anything is searched: a damaged or truncated
// file is refused, never read past.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "fp_engine.hpp"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the index is read in place: little-endian hosts only");

namespace vx::tool::fp {

namespace {

constexpr char kMagic[8] = {'V', 'X', 'F', 'P', 'I', 'D', 'X', '1'};
constexpr uint32_t kVersion = 1;
constexpr uint64_t kHeaderSize = 128;
constexpr uint32_t kMaxBits = 1u << 20;

struct Layout {
  uint64_t arena, buckets, positions, id_ends, id_text, size;
};

uint64_t pad8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

// The section offsets for these numbers; false when they do not fit 64 bits.
bool layout_for(uint32_t num_bits, uint32_t words, uint64_t count, uint64_t text_bytes, Layout* out) {
  const uint64_t limit = uint64_t{1} << 56;  // far beyond any file, so no sum below can wrap
  if (count >= limit / (8 * uint64_t{words} + 16) || text_bytes >= limit) return false;
  out->arena = kHeaderSize;
  out->buckets = out->arena + count * words * 8;
  out->positions = out->buckets + (uint64_t{num_bits} + 2) * 8;
  out->id_ends = out->positions + pad8(count * 4);
  out->id_text = out->id_ends + count * 8;
  out->size = out->id_text + pad8(text_bytes);
  return true;
}

uint64_t rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

// A fast 64-bit checksum over whole words, four independent lanes.
uint64_t checksum(const unsigned char* p, uint64_t bytes) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
  const uint64_t n = bytes / 8;
  uint64_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (int l = 0; l < 4; ++l) {
      uint64_t w;
      memcpy(&w, p + 8 * (i + static_cast<uint64_t>(l)), 8);
      h[l] = rotl((h[l] ^ w) * kMul, 29);
    }
  for (int l = 0; i < n; ++i, ++l) {
    uint64_t w;
    memcpy(&w, p + 8 * i, 8);
    h[l] = rotl((h[l] ^ w) * kMul, 29);
  }
  uint64_t r = h[0] ^ rotl(h[1], 17) ^ rotl(h[2], 33) ^ rotl(h[3], 49) ^ bytes;
  r ^= r >> 33;
  r *= 0xFF51AFD7ED558CCDull;
  r ^= r >> 33;
  return r;
}

uint64_t get64(const unsigned char* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}
uint32_t get32(const unsigned char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
void put64(unsigned char* p, uint64_t v) { memcpy(p, &v, 8); }
void put32(unsigned char* p, uint32_t v) { memcpy(p, &v, 4); }

int popcount_row(const uint64_t* row, uint32_t words) { return static_cast<int>(row_popcount(row, words)); }

}  // namespace

uint64_t index_checksum(const unsigned char* data, uint64_t bytes) { return checksum(data, bytes); }

Db::~Db() {
  if (map_) munmap(map_, map_size_);
}

bool Db::build(FpsData&& data, Db* out, std::string* error) {
  const uint64_t n = data.count();
  const uint32_t nb = data.num_bits, w = data.words;
  Layout layout{};
  if (nb < 1 || nb > kMaxBits || w != (nb + 63) / 64 || n > UINT32_MAX ||
      !layout_for(nb, w, n, data.id_text.size(), &layout)) {
    *error = "too many or too long fingerprints for an index";
    return false;
  }
  // A stable counting sort by popcount.
  std::vector<uint64_t> buckets(uint64_t{nb} + 2, 0);
  std::vector<uint32_t> pop(n);
  for (uint64_t i = 0; i < n; ++i) {
    pop[i] = static_cast<uint32_t>(popcount_row(data.bits.data() + i * w, w));
    ++buckets[pop[i] + 1];
  }
  for (uint32_t p = 1; p < nb + 2; ++p) buckets[p] += buckets[p - 1];
  std::vector<uint64_t> next(buckets.begin(), buckets.end() - 1);
  std::vector<uint64_t> arena(n * w);
  std::vector<uint32_t> positions(n);
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t r = next[pop[i]]++;
    memcpy(arena.data() + r * w, data.bits.data() + i * w, 8 * size_t{w});
    positions[r] = static_cast<uint32_t>(i);
  }
  Db& d = *out;
  d.num_bits_ = nb;
  d.words_ = w;
  d.count_ = n;
  d.own_arena_ = std::move(arena);
  d.own_buckets_ = std::move(buckets);
  d.own_positions_ = std::move(positions);
  d.own_id_end_ = std::move(data.id_end);
  d.own_id_text_ = std::move(data.id_text);
  d.own_id_text_.push_back('\0');  // never empty, so the pointer is valid
  d.arena_ = d.own_arena_.data();
  d.buckets_ = d.own_buckets_.data();
  d.positions_ = d.own_positions_.data();
  d.id_end_ = d.own_id_end_.data();
  d.id_text_ = d.own_id_text_.data();
  data = FpsData{};
  return true;
}

std::vector<unsigned char> Db::image() const {
  const uint64_t text_bytes = count_ ? id_end_[count_ - 1] : 0;
  Layout l{};
  layout_for(num_bits_, words_, count_, text_bytes, &l);  // checked when the Db was made
  std::vector<unsigned char> f(l.size, 0);
  unsigned char* p = f.data();
  memcpy(p, kMagic, 8);
  put32(p + 8, kVersion);
  put32(p + 12, static_cast<uint32_t>(kHeaderSize));
  put32(p + 16, num_bits_);
  put32(p + 20, words_);
  put64(p + 24, count_);
  put64(p + 32, l.arena);
  put64(p + 40, l.buckets);
  put64(p + 48, l.positions);
  put64(p + 56, l.id_ends);
  put64(p + 64, l.id_text);
  put64(p + 72, text_bytes);
  put64(p + 80, l.size);
  if (count_) memcpy(p + l.arena, arena_, count_ * words_ * 8);
  memcpy(p + l.buckets, buckets_, (uint64_t{num_bits_} + 2) * 8);
  if (count_) {
    memcpy(p + l.positions, positions_, count_ * 4);
    memcpy(p + l.id_ends, id_end_, count_ * 8);
    memcpy(p + l.id_text, id_text_, text_bytes);
  }
  put64(p + 88, checksum(p + kHeaderSize, l.size - kHeaderSize));
  put64(p + 96, checksum(p, 96));
  return f;
}

bool Db::write_index(const char* path, std::string* error) const {
  std::vector<unsigned char> f = image();
  FILE* out = fopen(path, "wb");
  if (!out) {
    *error = std::string("cannot create ") + path + ": " + strerror(errno);
    return false;
  }
  bool ok = fwrite(f.data(), 1, f.size(), out) == f.size();
  int saved = errno;
  if (fclose(out) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    *error = std::string("cannot write ") + path + ": " + strerror(saved);
    remove(path);
  }
  return ok;
}

bool Db::open_image(const unsigned char* p, size_t size, const char* name, Db* out, std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = std::string(name) + ": " + why;
    return false;
  };
  if (size < kHeaderSize) return fail("not a fingerprint index (too short for the header)");
  if (memcmp(p, kMagic, 8)) return fail("not a fingerprint index (no VXFPIDX1 magic)");
  if (get32(p + 8) != kVersion) return fail("fingerprint index of unknown version " + std::to_string(get32(p + 8)));
  if (get64(p + 96) != checksum(p, 96)) return fail("damaged fingerprint index (header checksum)");
  const uint32_t nb = get32(p + 16), w = get32(p + 20);
  const uint64_t n = get64(p + 24), text_bytes = get64(p + 72);
  Layout l{};
  if (get32(p + 12) != kHeaderSize || nb < 1 || nb > kMaxBits || w != (nb + 63) / 64 || n > UINT32_MAX ||
      !layout_for(nb, w, n, text_bytes, &l) || get64(p + 32) != l.arena || get64(p + 40) != l.buckets ||
      get64(p + 48) != l.positions || get64(p + 56) != l.id_ends || get64(p + 64) != l.id_text ||
      get64(p + 80) != l.size)
    return fail("damaged fingerprint index (inconsistent header)");
  for (int i = 104; i < 128; ++i)
    if (p[i]) return fail("damaged fingerprint index (inconsistent header)");
  if (size < l.size)
    return fail("truncated fingerprint index (" + std::to_string(size) + " of " + std::to_string(l.size) + " bytes)");
  if (size > l.size) return fail("damaged fingerprint index (" + std::to_string(size - l.size) + " bytes after its end)");
  if (get64(p + 88) != checksum(p + kHeaderSize, l.size - kHeaderSize))
    return fail("damaged fingerprint index (data checksum)");

  // The checksum catches accidents; these checks make any file that passes them
  // safe to search, whatever wrote it.
  const uint64_t* arena = reinterpret_cast<const uint64_t*>(p + l.arena);
  const uint64_t* buckets = reinterpret_cast<const uint64_t*>(p + l.buckets);
  const uint32_t* positions = reinterpret_cast<const uint32_t*>(p + l.positions);
  const uint64_t* id_ends = reinterpret_cast<const uint64_t*>(p + l.id_ends);
  if (buckets[0] != 0 || buckets[nb + 1] != n) return fail("damaged fingerprint index (popcount buckets)");
  for (uint32_t q = 0; q <= nb; ++q)
    if (buckets[q + 1] < buckets[q]) return fail("damaged fingerprint index (popcount buckets)");
  const uint64_t tail_mask = nb % 64 ? ~((uint64_t{1} << (nb % 64)) - 1) : 0;
  std::vector<uint64_t> seen((n + 63) / 64, 0);
  for (uint32_t q = 0; q <= nb; ++q)
    for (uint64_t r = buckets[q]; r < buckets[q + 1]; ++r) {
      const uint64_t* row = arena + r * w;
      if (static_cast<uint32_t>(popcount_row(row, w)) != q || (row[w - 1] & tail_mask))
        return fail("damaged fingerprint index (row " + std::to_string(r) + ")");
      const uint32_t pos = positions[r];
      if (pos >= n || (seen[pos / 64] >> (pos % 64) & 1) || (r > buckets[q] && positions[r - 1] >= pos))
        return fail("damaged fingerprint index (positions)");
      seen[pos / 64] |= uint64_t{1} << (pos % 64);
    }
  uint64_t previous = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (id_ends[i] <= previous || id_ends[i] > text_bytes) return fail("damaged fingerprint index (ids)");
    previous = id_ends[i];
  }
  if (previous != text_bytes) return fail("damaged fingerprint index (ids)");

  Db& d = *out;
  d.num_bits_ = nb;
  d.words_ = w;
  d.count_ = n;
  d.arena_ = arena;
  d.buckets_ = buckets;
  d.positions_ = positions;
  d.id_end_ = id_ends;
  d.id_text_ = reinterpret_cast<const char*>(p + l.id_text);
  return true;
}

bool Db::open_index(const char* path, Db* out, std::string* error) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string("cannot open ") + path + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = std::string(path) + ": not a regular file";
    close(fd);
    return false;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  if (size < kHeaderSize) {
    close(fd);
    *error = std::string(path) + ": not a fingerprint index (too short for the header)";
    return false;
  }
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  const int saved = errno;
  close(fd);
  if (map == MAP_FAILED) {
    *error = std::string("cannot map ") + path + ": " + strerror(saved);
    return false;
  }
  if (!open_image(static_cast<const unsigned char*>(map), size, path, out, error)) {
    munmap(map, size);
    return false;
  }
  out->map_ = map;
  out->map_size_ = size;
  return true;
}

}  // namespace vx::tool::fp
