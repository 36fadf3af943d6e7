// Outside forms of bit sets: hexadecimal string, raw image, readable byte listing,
// member array and the listing of zeros and ones.
//
// Raw image (no header), each field 32 bits in the writer's byte order:
//
//   offset 0        4        8              4 + 4 * ceil(n/32)
//          +--------+--------+--- ... ---+
//          | size n | word 0 | word 1 ...|
//          +--------+--------+--- ... ---+
//
// Readable listing:
//
//   "12\n"                 the size in decimal
//   "01 02 \n"             data bytes, least significant first, "%02x " each;
//                          4 per word, ceil(r/8) for the last word (r elements);
//                          a newline after every 20th byte and at the end

#include <cstdio>
#include <cstring>

#include "utl_error.h"
#include "utl_file.h"
#include "utl_mem.h"
#include "utl_set.h"

namespace {

constexpr const char* kSource = "utl_set";

char trace_buffer[64];
char list_buffer[64];

int word_count(int32_t n) { return n < 1 ? 0 : static_cast<int>((static_cast<int64_t>(n) + 31) / 32); }

uint32_t last_word_mask(int32_t n) { return (n % 32) == 0 ? 0xFFFFFFFFu : (1u << (n % 32)) - 1u; }

void trace(const char* routine, int step) {
  snprintf(trace_buffer, sizeof trace_buffer, "%s (%d)", routine, step);
  UTL_ERROR_ADD_TRACE(trace_buffer);
}

void set_error(const char* severity, const char* code, const char* routine) {
  UTL_ERROR_SET("UTL", "SET", severity, code, routine);
}

uint32_t byte_swap(uint32_t w) { return __builtin_bswap32(w); }

// Bytes left in a stream that can tell; -1 when it cannot.
long long remaining(FILE* stream) {
  long here = ftell(stream);
  if (here < 0 || fseek(stream, 0, SEEK_END) != 0) return -1;
  long end = ftell(stream);
  if (fseek(stream, here, SEEK_SET) != 0 || end < here) return -1;
  return static_cast<long long>(end - here);
}

// Writes text through the file layer, so a failure leaves its entry.
bool put(FILE* stream, const char* text) { return UTL_FILE_FWRITE(text, 1, strlen(text), stream) == 1; }

int put_text(FILE* stream, const char* text) { return fputs(text, stream); }

}  // namespace

char* UTL_SET_TO_STRING(const UtlSet* set) {
  static const char kDigits[] = "0123456789ABCDEF";
  int32_t n = set->size;
  size_t digits = (static_cast<size_t>(n) + 3) / 4;
  char* text = static_cast<char*>(UTL_DMEM_ALLOC(static_cast<unsigned>(digits + 1), kSource, __LINE__));
  if (text == nullptr) {
    UTL_ERROR_ADD_TRACE("UTL_SET_TO_STRING");
    return nullptr;
  }
  for (size_t k = 0; k < digits; ++k) {
    unsigned v = 0;
    for (int j = 0; j < 4; ++j) {
      int64_t e = static_cast<int64_t>(4 * k) + j;
      bool member = e < n && ((set->data[e / 32] >> (e % 32)) & 1u);
      v = (v << 1) | (member ? 1u : 0u);
    }
    text[k] = kDigits[v];
  }
  text[digits] = 0;
  return text;
}

int UTL_SET_FROM_STRING(const char* text, UtlSet* set) {
  UTL_SET_CLEAR(set);
  if (text == nullptr) return 1;
  int32_t n = set->size;
  for (int64_t k = 0; text[k]; ++k) {
    char c = text[k];
    unsigned v;
    if (c >= '0' && c <= '9')
      v = static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F')
      v = static_cast<unsigned>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      v = static_cast<unsigned>(c - 'a' + 10);
    else
      return 0;
    for (int j = 0; j < 4; ++j) {
      if (!((v >> (3 - j)) & 1u)) continue;
      int64_t e = 4 * k + j;
      // An element past the set (also past any int) is refused by the insert.
      if (!UTL_SET_INSERT(set, e < n ? static_cast<int>(e) : n)) return 0;
    }
  }
  return 1;
}

int UTL_SET_WRITE(FILE* stream, const UtlSet* set) {
  size_t words = 1 + static_cast<size_t>(word_count(set->size));
  if (!UTL_FILE_FWRITE(set, 4, words, stream)) {
    trace("UTL_SET_WRITE", 10);
    return 0;
  }
  return 1;
}

UtlSet* UTL_SET_READ(FILE* stream, int swap) {
  int32_t n = 0;
  if (!UTL_FILE_FREAD(&n, 4, 1, stream)) {
    trace("UTL_SET_READ", 10);
    return nullptr;
  }
  if (swap) n = static_cast<int32_t>(byte_swap(static_cast<uint32_t>(n)));
  size_t words = static_cast<size_t>(word_count(n));
  // A damaged size must not make a large set for a file that cannot fill it.
  long long left = n >= 1 ? remaining(stream) : -1;
  if (left >= 0 && static_cast<unsigned long long>(left) < 4 * words) {
    // The entry the file layer's read leaves at the end of the file.
    UTL_ERROR_SET("UTL", "FILES", "WARNING", "END_OF_FILE", "UTL_FILE_READ");
    trace("UTL_SET_READ", 20);
    return nullptr;
  }
  UtlSet* set = UTL_SET_CREATE(n);
  if (set == nullptr) {
    trace("UTL_SET_READ", 15);
    return nullptr;
  }
  if (!UTL_FILE_FREAD(set->data, 4, words, stream)) {
    UTL_ERROR_PUSH();
    UTL_SET_DESTROY(set);
    UTL_ERROR_POP();
    trace("UTL_SET_READ", 20);
    return nullptr;
  }
  if (swap)
    for (size_t i = 0; i < words; ++i) set->data[i] = byte_swap(set->data[i]);
  set->data[words - 1] &= last_word_mask(n);
  return set;
}

int UTL_SET_ASCII_WRITE(FILE* stream, const UtlSet* set) {
  static const char* const kRoutine = "UTL_SET_ASCII_WRITE";
  char text[16];
  int32_t n = set->size;
  snprintf(text, sizeof text, "%d\n", n);
  if (!put(stream, text)) {
    trace(kRoutine, 10);
    return 0;
  }
  int words = word_count(n);
  long long count = 0;
  for (int w = 0; w < words; ++w) {
    bool last = w == words - 1;
    uint32_t word = set->data[w];
    int bytes = 4;
    if (last) {
      word &= last_word_mask(n);
      int r = n - 32 * (words - 1);
      bytes = (r + 7) / 8;
    }
    for (int b = 0; b < bytes; ++b) {
      snprintf(text, sizeof text, "%02x ", (word >> (8 * b)) & 0xFFu);
      if (!put(stream, text)) {
        trace(kRoutine, last ? 40 : 20);
        return 0;
      }
      if (++count % 20 == 0 && !put(stream, "\n")) {
        trace(kRoutine, last ? 50 : 30);
        return 0;
      }
    }
  }
  if (count % 20 != 0 && !put(stream, "\n")) {
    trace(kRoutine, 60);
    return 0;
  }
  return 1;
}

UtlSet* UTL_SET_ASCII_READ(FILE* stream) {
  int n = 0;
  if (fscanf(stream, "%d", &n) != 1) {
    set_error("WARNING", "FILE_ERROR", "UTL_SET_ASCII_READ (10)");
    return nullptr;
  }
  int words = word_count(n);
  int last_bytes = n >= 1 ? (n - 32 * (words - 1) + 7) / 8 : 0;
  long long bytes = n >= 1 ? 4LL * (words - 1) + last_bytes : 0;
  // Every byte takes at least one digit and a separator: a stream that is too
  // short to hold them cannot be a whole listing.
  long long left = n >= 1 ? remaining(stream) : -1;
  if (left >= 0 && left < 2 * bytes - 1) {
    set_error("WARNING", "FILE_ERROR", "UTL_SET_ASCII_READ (10)");
    return nullptr;
  }
  UtlSet* set = UTL_SET_CREATE(n);
  if (set == nullptr) {
    trace("UTL_SET_ASCII_READ", 20);
    return nullptr;
  }
  for (int w = 0; w < words; ++w) {
    int count = w == words - 1 ? last_bytes : 4;
    uint32_t word = 0;
    for (int b = 0; b < count; ++b) {
      unsigned value = 0;
      const char* failed = nullptr;
      if (fscanf(stream, "%x", &value) != 1)
        failed = "UTL_SET_ASCII_READ (10)";
      else if (value > 0xFFu)
        failed = "UTL_SET_ASCII_READ (30)";
      if (failed) {
        UTL_ERROR_PUSH();
        UTL_SET_DESTROY(set);
        UTL_ERROR_POP();
        set_error("WARNING", "FILE_ERROR", failed);
        return nullptr;
      }
      word |= static_cast<uint32_t>(value) << (8 * b);
    }
    set->data[w] = word;
  }
  set->data[words - 1] &= last_word_mask(n);
  return set;
}

int32_t* UTL_SET_TO_VECTOR(const UtlSet* set) {
  int m = UTL_SET_CARDINALITY(set);
  int32_t* v = static_cast<int32_t*>(
      UTL_DMEM_ALLOC(static_cast<unsigned>(m + 2) * sizeof(int32_t), kSource, __LINE__));
  if (v == nullptr) {
    UTL_ERROR_ADD_TRACE("UTL_SET_TO_VECTOR");
    return nullptr;
  }
  v[0] = m;
  int k = 1;
  for (int e = UTL_SET_NEXT(set, -1); e >= 0; e = UTL_SET_NEXT(set, e)) v[k++] = e;
  v[k] = -1;
  return v;
}

int UTL_SET_PUT(const UtlSet* set, void* destination) {
  memcpy(destination, set, 4 * (1 + static_cast<size_t>(word_count(set->size))));
  return 1;
}

int UTL_SET_LIST(UtlSetPrinter printer, FILE* stream, const UtlSet* set, int skip) {
  if (printer == nullptr) printer = put_text;
  int first = skip ? 1 : 0;
  int c = set->size - first;
  if (c >= 1) {
    int on_line = 0;
    for (int j = 1; j <= c; ++j) {
      int e = first + j - 1;
      strcpy(list_buffer, UTL_SET_MEMBER(set, e) ? "1" : "0");
      printer(stream, list_buffer);
      ++on_line;
      if (j % 10 == 0) {
        fputc(' ', stream);
        if (on_line > 69) {
          snprintf(list_buffer, sizeof list_buffer, " (%d)\n", j);
          printer(stream, list_buffer);
          on_line = 0;
        }
      }
    }
  }
  snprintf(list_buffer, sizeof list_buffer, " (%d items)\n", c);
  printer(stream, list_buffer);
  return 1;
}
