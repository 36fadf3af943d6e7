// Ciphers and small encodings: DES in the library's two-word bit numbering,
// printable tokens, the two digests, the six-bit word form, the week anchor,
// repeating-key XOR and the printable stream scrambler.
//
// Six-bit form of a word w (6 characters, each '0' + value):
//
//   char   0        1        2        3        4        5
//   bits   31..30   29..24   23..18   17..12   11..6    5..0
//
// Token: per 8-byte group of the text, DES(first word, second word) under the
// key (n, -n), written as the six-bit form of the first output word and then of
// the second: 12 characters per group.
//
// Hexadecimal digest: 8 characters of "0123456789ABCDEF", least significant
// hexadecimal digit first, then a terminator.
//
// Nothing here protects a secret: the key of a token is one 32-bit integer and
// the scrambler is a linear congruential stream. They exist so that stored
// tokens and scrambled lines keep reading back.
#include "encrypt.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "codec/encrypt.hpp"
#include "internal/block_size.hpp"
#include "utl_error.h"
#include "utl_mem.h"

namespace vx::codec {
namespace {

constexpr const char* kSource = "encrypt";

// ---- DES tables of the standard (positions count from 1, bit 1 first) ----

constexpr uint8_t kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6,  64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                              23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                              41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                              44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// S-boxes, 4 rows of 16 columns each.
constexpr uint8_t kSbox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0, 5,  10, 3,  13, 4, 7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5,  0,  14, 7,  11, 10, 4, 13, 1,  5, 8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3, 4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2, 12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6, 8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9, 8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7, 1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7, 4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8, 4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Lookup tables derived from the standard's at compile time. A block is taken
// as the 64-bit value W = first << 32 | second, whose bit p - 1 is DES bit p, so
// the conversion to the standard's order is folded into the permutations:
// ip[b][v] is the initial permutation (L << 32 | R) of byte b of W having value
// v; fp[b][v] the final permutation, back in W's numbering, of byte b of
// R16 << 32 | L16; sp[i][v] the output of S-box i for the 6-bit input v, after P.
struct DesTables {
  uint64_t ip[8][256];
  uint64_t fp[8][256];
  uint32_t sp[8][64];
};

constexpr DesTables make_des_tables() {
  DesTables t{};
  for (int b = 0; b < 8; ++b) {
    for (int v = 0; v < 256; ++v) {
      uint64_t in = 0, out = 0;
      for (int j = 1; j <= 64; ++j) {
        const int source = kIp[j - 1] - 1;  // bit of W
        if (source / 8 == b && ((v >> (source % 8)) & 1)) in |= uint64_t{1} << (64 - j);
      }
      for (int k = 0; k < 8; ++k) {
        if (!((v >> k) & 1)) continue;
        const int position = 64 - (8 * b + k);  // position in the preoutput
        out |= uint64_t{1} << (kIp[position - 1] - 1);
      }
      t.ip[b][v] = in;
      t.fp[b][v] = out;
    }
  }
  for (int i = 0; i < 8; ++i) {
    for (int v = 0; v < 64; ++v) {
      const int row = ((v >> 4) & 2) | (v & 1), column = (v >> 1) & 15;
      const uint32_t placed = uint32_t{kSbox[i][row * 16 + column]} << (28 - 4 * i);
      uint32_t out = 0;
      for (int j = 1; j <= 32; ++j)
        if ((placed >> (32 - kP[j - 1])) & 1) out |= uint32_t{1} << (32 - j);
      t.sp[i][v] = out;
    }
  }
  return t;
}

constexpr DesTables kDes = make_des_tables();

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The round function. The expansion's 6-bit groups 0..7 of R are, with
// X = R rotated left by 1: group 7 = X bits 0..5, group 5 bits 8..13, group 3
// bits 16..21, group 1 bits 24..29, and in X rotated right by 4 groups 6, 4, 2
// and 0 at the same places. The round keys are stored in that arrangement.
inline uint32_t des_f(uint32_t r, const uint32_t key[2]) {
  const uint32_t x = rotl(r, 1);
  const uint32_t u = x ^ key[0], t = rotr(x, 4) ^ key[1];
  return kDes.sp[7][u & 63] | kDes.sp[5][(u >> 8) & 63] | kDes.sp[3][(u >> 16) & 63] |
         kDes.sp[1][(u >> 24) & 63] | kDes.sp[6][t & 63] | kDes.sp[4][(t >> 8) & 63] |
         kDes.sp[2][(t >> 16) & 63] | kDes.sp[0][(t >> 24) & 63];
}

inline uint64_t permute(const uint64_t table[8][256], uint64_t x) {
  return table[0][x & 255] | table[1][(x >> 8) & 255] | table[2][(x >> 16) & 255] |
         table[3][(x >> 24) & 255] | table[4][(x >> 32) & 255] | table[5][(x >> 40) & 255] |
         table[6][(x >> 48) & 255] | table[7][x >> 56];
}

// ---- six-bit form, bytes as signed values, hexadecimal digest ----

// The word built from bytes from the left as word * 256 + byte, each byte taken
// as a signed value, in 32-bit arithmetic.
uint32_t signed_word(const unsigned char* bytes, size_t count) {
  uint32_t word = 0;
  for (size_t i = 0; i < count; ++i)
    word = word * 256u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(bytes[i])));
  return word;
}

// The reverse of signed_word for 4 bytes: the last byte is the word's low byte
// whatever its sign; taking it off (as the signed value it was) leaves the
// earlier bytes' sum, shifted by 8.
void signed_word_bytes(uint32_t word, unsigned char bytes[4]) {
  for (int i = 3; i >= 0; --i) {
    const unsigned char b = static_cast<unsigned char>(word & 255u);
    bytes[i] = b;
    word = (word - static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(b)))) >> 8;
  }
}

void six_bit_form(uint32_t word, char out[6]) {
  out[0] = static_cast<char>('0' + (word >> 30));
  for (int i = 1; i < 6; ++i) out[i] = static_cast<char>('0' + ((word >> (30 - 6 * i)) & 63u));
}

uint32_t six_bit_value(const char* text, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) value = value * 64u + (static_cast<unsigned char>(text[i]) - 48u);
  return value;
}

void hex_digest(uint32_t value, char* out) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i < 8; ++i) out[i] = kDigits[(value >> (4 * i)) & 15u];
  out[8] = '\0';
}

size_t text_length(const char* text) { return text ? std::strlen(text) : 0; }

// A zeroed block of size bytes, or null with the allocator's entry traced by routine.
char* zeroed_block(uint64_t size, const char* routine, int line) {
  unsigned int n = 0;
  if (!vx::mem::block_size(size, 1, 0, &n)) {
    vx::mem::no_memory(routine);
    return nullptr;
  }
  char* block = static_cast<char*>(UTL_DMEM_CALLOC(n, 1, kSource, line));
  if (!block) UTL_ERROR_ADD_TRACE(routine);
  return block;
}

// ---- scrambler ----

// Generator constants (Knuth's and H. W. Lewis's full-period 32-bit pair) and
// the fixed state of the line variants. Stored scrambled lines depend on them:
// they never change.
constexpr uint32_t kMultiplier = 1664525u;
constexpr uint32_t kAddend = 1013904223u;
constexpr uint32_t kLineSeed = 0x2F1C5A3Du;
constexpr uint32_t kLineModulus = 128u;
constexpr unsigned kMinArea = 1024;

// The shared output area: made on first use, grown when a text needs more, and
// kept for the life of the process.
char* g_area = nullptr;
unsigned g_area_size = 0;

inline uint32_t next_key(UtlRandcryptInfo* info) {
  info->state = info->state * kMultiplier + kAddend;
  return info->state % info->modulus;
}

// Makes the area hold length + 11 bytes (at least 1024) and copies the text in
// (up to its terminator, zero bytes after); null with a trace on failure. The
// text may be an earlier result still in the area: it is measured before the
// area grows, moved rather than copied, and the old area freed only after.
char* prepare_area(const char* text, int length, const char* routine) {
  const size_t n = static_cast<size_t>(length);
  size_t copied = 0;
  if (text)
    while (copied < n && text[copied] != '\0') ++copied;
  const uint64_t want = static_cast<uint64_t>(length) + 11u;
  char* area = g_area;
  unsigned size = g_area_size;
  if (want > g_area_size || !g_area) {
    if (!vx::mem::block_size(want < kMinArea ? kMinArea : want, 1, 0, &size)) {
      vx::mem::no_memory(routine);
      return nullptr;
    }
    area = static_cast<char*>(UTL_DMEM_ALLOC(size, kSource, __LINE__));
    if (!area) {
      UTL_ERROR_ADD_TRACE(routine);
      return nullptr;
    }
  }
  if (copied) std::memmove(area, text, copied);
  std::memset(area + copied, 0, n - copied + 1);
  if (area != g_area) {
    UTL_DMEM_FREE(g_area, kSource, __LINE__);
    g_area = area;
    g_area_size = size;
  }
  return area;
}

// A state with a modulus of 0 has no key values (the key is state mod modulus):
// such a state, or none, is refused with the scrambler's null result.
bool usable_state(const UtlRandcryptInfo* info) { return info && info->modulus != 0; }

char* scramble(const char* text, int length, UtlRandcryptInfo* info, const char* routine) {
  if (length < 0) length = 0;
  char* area = prepare_area(text, length, routine);
  if (!area) return nullptr;
  unsigned char* p = reinterpret_cast<unsigned char*>(area);
  for (int i = 0; i < length; ++i) p[i] = static_cast<unsigned char>((p[i] ^ next_key(info)) + 32u);
  area[length] = '\0';
  return area;
}

char* unscramble(const char* text, int length, UtlRandcryptInfo* info, const char* routine) {
  if (length < 0) length = 0;
  char* area = prepare_area(text, length, routine);
  if (!area) return nullptr;
  unsigned char* p = reinterpret_cast<unsigned char*>(area);
  for (int i = 0; i < length; ++i) {
    if (p[i] >= 1 && p[i] <= 31) continue;  // added after scrambling: kept, no key used
    p[i] = static_cast<unsigned char>((p[i] - 32u) ^ next_key(info));
  }
  area[length] = '\0';
  return area;
}

}  // namespace

void des_key_schedule(uint32_t key_first, uint32_t key_second, DesKeySchedule* schedule) {
  const uint64_t key = uint64_t{key_first} << 32 | key_second;  // bit p - 1 is DES bit p
  uint32_t c = 0, d = 0;
  for (int i = 0; i < 28; ++i) c = (c << 1) | static_cast<uint32_t>((key >> (kPc1[i] - 1)) & 1u);
  for (int i = 28; i < 56; ++i) d = (d << 1) | static_cast<uint32_t>((key >> (kPc1[i] - 1)) & 1u);
  for (int r = 0; r < 16; ++r) {
    const int s = kShifts[r];
    c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFFu;
    d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFFu;
    const uint64_t cd = uint64_t{c} << 28 | d;  // position p at bit 56 - p
    uint32_t group[8];
    for (int g = 0; g < 8; ++g) {
      uint32_t v = 0;
      for (int j = 0; j < 6; ++j) v = (v << 1) | static_cast<uint32_t>((cd >> (56 - kPc2[6 * g + j])) & 1u);
      group[g] = v;
    }
    schedule->round[r][0] = group[7] | group[5] << 8 | group[3] << 16 | group[1] << 24;
    schedule->round[r][1] = group[6] | group[4] << 8 | group[2] << 16 | group[0] << 24;
  }
}

void des_block(const DesKeySchedule& schedule, bool decrypt, uint32_t* first, uint32_t* second) {
  const uint64_t x = permute(kDes.ip, uint64_t{*first} << 32 | *second);
  uint32_t l = static_cast<uint32_t>(x >> 32), r = static_cast<uint32_t>(x);
  if (!decrypt) {
    for (int i = 0; i < 16; i += 2) {
      l ^= des_f(r, schedule.round[i]);
      r ^= des_f(l, schedule.round[i + 1]);
    }
  } else {
    for (int i = 15; i > 0; i -= 2) {
      l ^= des_f(r, schedule.round[i]);
      r ^= des_f(l, schedule.round[i - 1]);
    }
  }
  const uint64_t out = permute(kDes.fp, uint64_t{r} << 32 | l);
  *first = static_cast<uint32_t>(out >> 32);
  *second = static_cast<uint32_t>(out);
}

int64_t week_anchor(int64_t now, int64_t* anchor) {
  const time_t t = static_cast<time_t>(now);
  struct tm local{};
  if (!localtime_r(&t, &local)) {
    if (anchor) *anchor = now;
    return 0;
  }
  int w = local.tm_wday;
  if (w == 0 && local.tm_hour < 6) w = 7;
  // The Sunday's own calendar date at 06:00: subtracting whole days of 86400
  // seconds would land an hour off when a daylight-saving change lies between.
  struct tm sunday = local;
  sunday.tm_mday -= w;
  sunday.tm_hour = 6;
  sunday.tm_min = 0;
  sunday.tm_sec = 0;
  sunday.tm_isdst = -1;
  const time_t at = mktime(&sunday);  // normalises sunday's date fields
  if (anchor) *anchor = at == static_cast<time_t>(-1) ? now : static_cast<int64_t>(at);
  // Counted from the Sunday's own year and day, so that the days of a week that
  // reach into the next year give the same value.
  return 31536000LL * (sunday.tm_year + 1900 - 1970) + 86400LL * sunday.tm_yday + 21600;
}

}  // namespace vx::codec

using namespace vx::codec;

extern "C" {

char* UTL_ENCRYPT_TOKEN_TO_BASE64(const char* text, int n) {
  const size_t length = text_length(text);
  const uint64_t groups = (static_cast<uint64_t>(length) + 7) / 8;
  char* out = zeroed_block(12 * groups + 1, "UTL_ENCRYPT_TOKEN_TO_BASE64", __LINE__);
  if (!out || groups == 0) return out;
  DesKeySchedule schedule;
  des_key_schedule(static_cast<uint32_t>(n), 0u - static_cast<uint32_t>(n), &schedule);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  for (uint64_t g = 0; g < groups; ++g) {
    unsigned char group[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const size_t at = static_cast<size_t>(g * 8), take = length - at < 8 ? length - at : 8;
    std::memcpy(group, bytes + at, take);
    uint32_t first = signed_word(group, 4), second = signed_word(group + 4, 4);
    des_block(schedule, false, &first, &second);
    six_bit_form(first, out + 12 * g);
    six_bit_form(second, out + 12 * g + 6);
  }
  return out;
}

char* UTL_ENCRYPT_BASE64_TO_TOKEN(const char* text, int n) {
  const size_t groups = text_length(text) / 12;
  char* out = zeroed_block(8 * static_cast<uint64_t>(groups) + 1, "UTL_ENCRYPT_BASE64_TO_TOKEN", __LINE__);
  if (!out || groups == 0) return out;
  DesKeySchedule schedule;
  des_key_schedule(static_cast<uint32_t>(n), 0u - static_cast<uint32_t>(n), &schedule);
  unsigned char* bytes = reinterpret_cast<unsigned char*>(out);
  for (size_t g = 0; g < groups; ++g) {
    uint32_t first = six_bit_value(text + 12 * g, 6), second = six_bit_value(text + 12 * g + 6, 6);
    des_block(schedule, true, &first, &second);
    // The words were built from signed bytes: undo that, so every byte comes back.
    signed_word_bytes(first, bytes + 8 * g);
    signed_word_bytes(second, bytes + 8 * g + 4);
  }
  return out;
}

int UTL_ENCRYPT_DES_BY_INT(const char* text, int n, char* out) {
  const size_t length = text_length(text);
  unsigned char folded[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < length; ++i) folded[i % 4] ^= static_cast<unsigned char>(text[i]);
  uint32_t first = 0, second = signed_word(folded, length < 4 ? length : 4);
  DesKeySchedule schedule;
  des_key_schedule(0u - static_cast<uint32_t>(n), static_cast<uint32_t>(n), &schedule);
  des_block(schedule, false, &first, &second);
  hex_digest(first ^ second, out);
  return 1;
}

int UTL_ENCRYPT_FAST(const char* text, int n, char* out) {
  const size_t length = text_length(text);
  unsigned char b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < length; ++i) {
    const int c = static_cast<signed char>(text[i]);
    unsigned char& bj = b[i % 8];
    bj = static_cast<unsigned char>(bj > 128 ? bj + c : bj - c);
  }
  uint32_t v = 0;
  for (int j = 0; j < 8 && b[j] != 0; ++j) v = b[j] + (v << 8) + (v >> 31);
  hex_digest(v * static_cast<uint32_t>(n), out);
  return 1;
}

char* UTL_ENCRYPT_LONG_TO_BASE64(int32_t word) {
  static char area[7];
  six_bit_form(static_cast<uint32_t>(word), area);
  area[6] = '\0';
  return area;
}

int32_t UTL_ENCRYPT_BASE64_TO_LONG(const char* text) {
  size_t count = 0;
  if (text)
    while (count < 6 && text[count] != '\0') ++count;
  return static_cast<int32_t>(six_bit_value(text, count));
}

int64_t UTL_ENCRYPT_TIME_6AM_SUNDAY(int64_t* anchor) {
  return week_anchor(static_cast<int64_t>(time(nullptr)), anchor);
}

void UTL_ENCRYPT_DATA(char* data, const char* key, int length, int key_length) {
  if (length < 1 || key_length < 1 || !data || !key) return;
  for (int i = 0, k = 0; i < length; ++i) {
    data[i] = static_cast<char>(data[i] ^ key[k]);
    if (++k == key_length) k = 0;
  }
}

UtlRandcryptInfo* UTL_RANDCRYPT_INIT_INFO_BLOCK(uint32_t seed, uint32_t modulus) {
  if (modulus == 0) return nullptr;  // no key values: refused, as the state functions need one above 0
  auto* info = static_cast<UtlRandcryptInfo*>(UTL_DMEM_ALLOC(sizeof(UtlRandcryptInfo), kSource, __LINE__));
  if (!info) {
    UTL_ERROR_ADD_TRACE("UTL_RANDCRYPT_INIT_INFO_BLOCK");
    return nullptr;
  }
  info->state = seed;
  info->modulus = modulus;
  return info;
}

int UTL_RANDCRYPT_FREE_INFO_BLOCK(UtlRandcryptInfo* info) {
  UTL_DMEM_FREE(info, kSource, __LINE__);
  return 1;
}

char* UTL_RANDCRYPT_ENCRYPT(const char* text, int length, UtlRandcryptInfo* info) {
  if (!usable_state(info)) return nullptr;
  return scramble(text, length, info, "UTL_RANDCRYPT_ENCRYPT");
}

char* UTL_RANDCRYPT_DECRYPT(const char* text, int length, UtlRandcryptInfo* info) {
  if (!usable_state(info)) return nullptr;
  return unscramble(text, length, info, "UTL_RANDCRYPT_DECRYPT");
}

char* UTL_RANDCRYPT_ENCRYPT_LINE(const char* text, int length) {
  UtlRandcryptInfo* info = UTL_RANDCRYPT_INIT_INFO_BLOCK(kLineSeed, kLineModulus);
  if (!info) {
    UTL_ERROR_ADD_TRACE("UTL_RANDCRYPT_ENCRYPT_LINE");
    return nullptr;
  }
  char* out = scramble(text, length, info, "UTL_RANDCRYPT_ENCRYPT_LINE");
  UTL_RANDCRYPT_FREE_INFO_BLOCK(info);
  return out;
}

char* UTL_RANDCRYPT_DECRYPT_LINE(const char* text, int length) {
  UtlRandcryptInfo* info = UTL_RANDCRYPT_INIT_INFO_BLOCK(kLineSeed, kLineModulus);
  if (!info) {
    UTL_ERROR_ADD_TRACE("UTL_RANDCRYPT_DECRYPT_LINE");
    return nullptr;
  }
  char* out = unscramble(text, length, info, "UTL_RANDCRYPT_DECRYPT_LINE");
  UTL_RANDCRYPT_FREE_INFO_BLOCK(info);
  return out;
}

}  // extern "C"
