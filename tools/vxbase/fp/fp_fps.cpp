// FPS text: the fingerprint exchange format of chemical-information tools.
//
//   #FPS1                      optional header lines, each starting with '#',
//   #num_bits=2048             before the first fingerprint; #num_bits fixes the length
//   0100...ff<TAB>ID[<TAB>...]  one line per fingerprint: hex, a tab, the id (more
//                               tab-separated fields may follow and are not used)
//
// The hex is the fingerprint's bytes in order, two digits each; bit i is bit i % 8
// (least significant first) of byte i / 8, so a 16-bit fingerprint holding only
// bit 9 is "0002". The same lines may instead carry the library's bit-set string
// form (UTL_SET_TO_STRING: one digit per four elements, 8 for the first of them),
// read through UTL_SET_FROM_STRING. Every line is either a header, a fingerprint
// or an error naming the file and line: nothing is skipped.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "fp_engine.hpp"
#include "utl_error.h"
#include "utl_set.h"

namespace vx::tool::fp {
namespace {

// Longest fingerprint accepted: far above any real one, and small enough that the
// counts of an index stay 32-bit.
constexpr uint32_t kMaxBits = 1u << 20;

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string where(const char* name, size_t line) { return std::string(name) + ":" + std::to_string(line) + ": "; }

// Digits the form needs for num_bits bits.
size_t hex_digits(HexForm form, uint32_t num_bits) {
  return form == HexForm::kFps ? 2 * ((static_cast<size_t>(num_bits) + 7) / 8) : (static_cast<size_t>(num_bits) + 3) / 4;
}

bool parse_num_bits(const char* text, size_t length, uint32_t* out) {
  if (length == 0 || length > 8) return false;
  uint32_t v = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  if (v < 1 || v > kMaxBits) return false;
  *out = v;
  return true;
}

}  // namespace

bool parse_hex(const char* hex, size_t length, HexForm form, uint32_t num_bits, uint64_t* words, std::string* error) {
  const uint32_t word_count = (num_bits + 63) / 64;
  for (size_t i = 0; i < length; ++i)
    if (hex_value(static_cast<unsigned char>(hex[i])) < 0) {
      *error = "bad character in the hexadecimal fingerprint";
      return false;
    }
  if (length % 2 && form == HexForm::kFps) {
    *error = "odd number of hexadecimal digits";
    return false;
  }
  if (length != hex_digits(form, num_bits)) {
    *error = std::to_string(length) + " hexadecimal digits where " + std::to_string(num_bits) + " bits need " +
             std::to_string(hex_digits(form, num_bits));
    return false;
  }
  memset(words, 0, word_count * sizeof(uint64_t));
  if (form == HexForm::kFps) {
    for (size_t b = 0; b < length / 2; ++b) {
      uint64_t byte = static_cast<uint64_t>(hex_value(static_cast<unsigned char>(hex[2 * b])) * 16 +
                                            hex_value(static_cast<unsigned char>(hex[2 * b + 1])));
      words[b / 8] |= byte << (8 * (b % 8));
    }
    const uint32_t r = num_bits % 64;
    if (r && (words[word_count - 1] >> r)) {
      *error = "bits set at or above the fingerprint's " + std::to_string(num_bits) + " bits";
      return false;
    }
    return true;
  }
  // The library's own string form, read by the bit-set family itself.
  std::vector<unsigned char> cell(sizeof(UtlSet*) + static_cast<size_t>(UTL_SET_SIZEOF(static_cast<int>(num_bits))) + 8);
  std::string text(hex, length);
  if (!UTL_SET_CREATE_STATIC(cell.data(), static_cast<int>(num_bits), nullptr)) {
    UTL_ERROR_CLEAR();
    *error = "cannot make a bit set of " + std::to_string(num_bits) + " bits";
    return false;
  }
  UtlSet* set = nullptr;
  memcpy(&set, cell.data(), sizeof set);
  if (!UTL_SET_FROM_STRING(text.c_str(), set)) {
    UTL_ERROR_CLEAR();
    *error = "bits set at or above the fingerprint's " + std::to_string(num_bits) + " bits";
    return false;
  }
  memcpy(words, set->data, 4 * static_cast<size_t>((num_bits + 31) / 32));
  return true;
}

bool parse_fps(const char* name, const char* text, size_t length, HexForm form, uint32_t expected_bits,
               FpsData* out, std::string* error) {
  *out = FpsData{};
  uint32_t num_bits = 0;  // 0: not yet known
  size_t line = 0;
  size_t at = 0;
  bool in_header = true;
  std::string why;
  while (at < length) {
    ++line;
    const char* begin = text + at;
    const char* nl = static_cast<const char*>(memchr(begin, '\n', length - at));
    size_t n = nl ? static_cast<size_t>(nl - begin) : length - at;
    at += n + (nl ? 1 : 0);
    if (n && begin[n - 1] == '\r') --n;
    if (n == 0) {
      *error = where(name, line) + "empty line";
      return false;
    }
    if (begin[0] == '#') {
      if (!in_header) {
        *error = where(name, line) + "header line after the first fingerprint";
        return false;
      }
      static constexpr char kNumBits[] = "#num_bits=";
      constexpr size_t kLen = sizeof kNumBits - 1;
      if (n >= kLen && !memcmp(begin, kNumBits, kLen)) {
        if (!parse_num_bits(begin + kLen, n - kLen, &num_bits)) {
          *error = where(name, line) + "bad #num_bits (a number from 1 to " + std::to_string(kMaxBits) + " expected)";
          return false;
        }
        if (expected_bits && num_bits != expected_bits) {
          *error = where(name, line) + "#num_bits=" + std::to_string(num_bits) + " where " +
                   std::to_string(expected_bits) + " bits are expected";
          return false;
        }
      }
      continue;
    }
    in_header = false;
    const char* tab = static_cast<const char*>(memchr(begin, '\t', n));
    if (!tab) {
      *error = where(name, line) + "no tab and id after the hexadecimal fingerprint";
      return false;
    }
    const size_t hex_length = static_cast<size_t>(tab - begin);
    const char* id = tab + 1;
    const char* id_stop = static_cast<const char*>(memchr(id, '\t', static_cast<size_t>(begin + n - id)));
    const size_t id_length = static_cast<size_t>((id_stop ? id_stop : begin + n) - id);
    if (id_length == 0) {
      *error = where(name, line) + "empty id";
      return false;
    }
    if (memchr(id, '\0', id_length)) {
      *error = where(name, line) + "NUL byte in the id";
      return false;
    }
    if (num_bits == 0) {
      // No #num_bits: the first fingerprint's length sets it (four bits a digit).
      if (expected_bits) {
        num_bits = expected_bits;
      } else {
        if (hex_length == 0 || hex_length > kMaxBits / 4) {
          *error = where(name, line) + "no hexadecimal fingerprint (or an overlong one)";
          return false;
        }
        if (form == HexForm::kFps && hex_length % 2) {
          *error = where(name, line) + "odd number of hexadecimal digits";
          return false;
        }
        num_bits = static_cast<uint32_t>(hex_length * 4);
      }
    }
    if (out->words == 0) {
      out->num_bits = num_bits;
      out->words = (num_bits + 63) / 64;
    }
    const size_t base = out->bits.size();
    out->bits.resize(base + out->words);
    if (!parse_hex(begin, hex_length, form, num_bits, out->bits.data() + base, &why)) {
      *error = where(name, line) + why;
      return false;
    }
    if (out->id_end.size() >= UINT32_MAX) {
      *error = where(name, line) + "too many fingerprints";
      return false;
    }
    out->id_text.insert(out->id_text.end(), id, id + id_length);
    out->id_end.push_back(out->id_text.size());
  }
  if (num_bits == 0) num_bits = expected_bits;
  if (num_bits == 0) {
    *error = std::string(name) + ": no fingerprints and no #num_bits line";
    return false;
  }
  out->num_bits = num_bits;
  out->words = (num_bits + 63) / 64;
  return true;
}

bool read_fps_file(const char* path, HexForm form, uint32_t expected_bits, FpsData* out, std::string* error) {
  const bool use_stdin = !strcmp(path, "-");
  const char* name = use_stdin ? "standard input" : path;
  FILE* in = use_stdin ? stdin : fopen(path, "rb");
  if (!in) {
    *error = std::string("cannot open ") + name + ": " + strerror(errno);
    return false;
  }
  std::vector<char> text;
  char buffer[1 << 16];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, in)) > 0;) text.insert(text.end(), buffer, buffer + n);
  const bool failed = ferror(in);
  const int saved = errno;
  if (!use_stdin) fclose(in);
  if (failed) {
    *error = std::string("cannot read ") + name + ": " + strerror(saved);
    return false;
  }
  return parse_fps(name, text.data(), text.size(), form, expected_bits, out, error);
}

}  // namespace vx::tool::fp
