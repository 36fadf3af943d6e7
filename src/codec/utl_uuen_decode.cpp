// The uuencode-style text form of bytes, without line breaks or header.
//
//   text   = line* '`'
//   line   = count group{ceil(count / 3)}       count 1..45 (encoder), 1..63 read
//   group  = c0 c1 c2 c3                         from bytes b0 b1 b2 (0 past the end):
//            c0 = b0 >> 2                c1 = (b0 << 4 & 48) | b1 >> 4
//            c2 = (b1 << 2 & 60) | b2 >> 6       c3 = b2 & 63
//   char(v) = '`' for 0, 'a' for 2, v + 32 otherwise; value(c) = (c - 32) mod 64
//             after 'a' is turned back into '"'
//
// The encoder writes lines of 45 bytes while 46 or more remain, then one line
// with the rest, exactly as the body of a traditional uuencode file.
#include "utl_uuen_decode.h"

#include <cstdint>

#include "internal/block_size.hpp"
#include "internal/vx_assert.hpp"
#include "utl_error.h"
#include "utl_mem.h"

namespace vx::codec {
namespace {

constexpr const char* kSource = "utl_uuen_decode";

struct UuAlphabet {
  char c[64];
};

constexpr UuAlphabet make_alphabet() {
  UuAlphabet a{};
  for (unsigned v = 0; v < 64; ++v) a.c[v] = v == 0 ? '`' : v == 2 ? 'a' : static_cast<char>(v + 32);
  return a;
}

constexpr UuAlphabet kAlphabet = make_alphabet();

inline char uu_char(unsigned v) { return kAlphabet.c[v & 63u]; }

// The characters a decoder accepts: blank (an old form of '`') to '`', and 'a'.
inline bool uu_valid(unsigned char c) { return (c >= ' ' && c <= '`') || c == 'a'; }

// Reads the character at text[at] as a 6-bit value, turning 'a' back into '"'
// in place; false for a character outside the alphabet.
inline bool uu_value(char* text, int at, unsigned* v) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  if (!uu_valid(c)) return false;
  if (c == 'a') text[at] = '"';
  *v = (static_cast<unsigned char>(text[at]) - 32u) & 63u;
  return true;
}

}  // namespace
}  // namespace vx::codec

using namespace vx::codec;

extern "C" {

int UTL_UUENCODE(char* out, int* out_length, const unsigned char* data, int length) {
  if (!out) {
    if (out_length) *out_length = 0;
    return 0;
  }
  if (length <= 0 || !data) {
    out[0] = '`';
    if (out_length) *out_length = 1;
    return 1;
  }
  const int64_t n = length;
  const int64_t total = 4 * ((n + 2) / 3) + (n + 44) / 45 + 1;
  if (total > INT32_MAX) {
    if (out_length) *out_length = 0;
    return 0;
  }
  int64_t o = 0;
  for (int64_t at = 0; at < n;) {
    const int64_t line = n - at >= 46 ? 45 : n - at;
    out[o++] = uu_char(static_cast<unsigned>(line));
    for (int64_t i = 0; i < line; i += 3) {
      const unsigned b0 = data[at + i];
      const unsigned b1 = i + 1 < line ? data[at + i + 1] : 0u;
      const unsigned b2 = i + 2 < line ? data[at + i + 2] : 0u;
      out[o++] = uu_char(b0 >> 2);
      out[o++] = uu_char(((b0 << 4) & 48u) | (b1 >> 4));
      out[o++] = uu_char(((b1 << 2) & 60u) | (b2 >> 6));
      out[o++] = uu_char(b2 & 63u);
    }
    at += line;
  }
  out[o++] = '`';
  if (out_length) *out_length = static_cast<int>(o);
  return static_cast<int>(o);
}

int UTL_UUDECODE(char* text, int length, unsigned char** out, int* out_length) {
  if (out) *out = nullptr;
  if (out_length) *out_length = 0;
  if (length < 0 || (!text && length > 0)) length = 0;
  unsigned size = 0;
  if (!vx::mem::block_size(static_cast<uint64_t>(length), 2, 0, &size)) size = 0;
  if (size == 0) size = 1;
  auto* block = static_cast<unsigned char*>(UTL_DMEM_CALLOC(size, 1, kSource, __LINE__));
  if (!block) {
    UTL_ERROR_ADD_TRACE("UTL_UUDECODE");
    return 0;
  }
  int at = 0;
  int64_t written = 0;
  bool damaged = false;
  for (;;) {
    unsigned count = 0;
    if (at >= length || !uu_value(text, at, &count)) {
      damaged = true;  // the closing '`' is missing, or a count character is bad
      break;
    }
    ++at;
    if (count == 0) break;
    const int groups = static_cast<int>((count + 2) / 3);
    if (length - at < 4 * groups) {
      damaged = true;  // a group cut short by the end of the text
      break;
    }
    for (int g = 0; g < groups && !damaged; ++g, at += 4) {
      unsigned v[4] = {0, 0, 0, 0};
      for (int k = 0; k < 4; ++k)
        if (!uu_value(text, at + k, &v[k])) damaged = true;
      if (damaged) break;
      const unsigned char bytes[3] = {static_cast<unsigned char>(v[0] << 2 | v[1] >> 4),
                                      static_cast<unsigned char>(v[1] << 4 | v[2] >> 2),
                                      static_cast<unsigned char>(v[2] << 6 | v[3])};
      const unsigned take = count - 3u * static_cast<unsigned>(g) < 3 ? count - 3u * static_cast<unsigned>(g) : 3u;
      VX_ASSERT(written + take <= size);
      for (unsigned k = 0; k < take; ++k) block[written++] = bytes[k];
    }
    if (damaged) break;
  }
  if (damaged) {
    // The decoder's failure result, as for a block it cannot make; no block is
    // handed out, which tells it apart from the empty text "`".
    UTL_DMEM_FREE(block, kSource, __LINE__);
    return 0;
  }
  // 3 bytes per 4 characters and one count character per line: the block of
  // twice the text's length always has room.
  if (out) *out = block;
  else UTL_DMEM_FREE(block, kSource, __LINE__);
  if (out_length) *out_length = static_cast<int>(written);
  return static_cast<int>(written);
}

}  // extern "C"
