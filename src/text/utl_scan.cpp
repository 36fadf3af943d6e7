// The line scanner: logical lines through one shared growing buffer, fixed-width
// fields, records and in-place tokens.
#include "utl_scan.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/line_read.hpp"
#include "internal/no_memory.hpp"
#include "utl_error.h"
#include "utl_intr.h"
#include "utl_mem.h"

namespace {

constexpr const char* kSource = "utl_scan";

// fgets size for one physical chunk: at most 510 characters.
constexpr int kChunkRead = 511;
constexpr unsigned kFirstBuffer = 512;
constexpr int kFieldArea = 132;  // number fields: 131 characters and the terminator
constexpr int kFgetsArea = 133;  // bounded lines: 132 characters and the terminator

struct SavedLine {
  char* buffer;
  size_t capacity;
};

char* line_buffer = nullptr;
size_t line_capacity = 0;  // bytes usable before the terminator
char chunk[512];

SavedLine* save_area = nullptr;
unsigned save_capacity = 0;
unsigned save_depth = 0;

enum class Reader { kLine, kGetLine };

// Makes room for `needed` characters plus the terminator, doubling the capacity.
bool ensure_capacity(size_t needed, const char* routine) {
  if (needed <= line_capacity) return true;
  size_t capacity = line_capacity;
  while (capacity < needed) capacity = capacity * 2 + 1;
  // Block sizes are 32-bit: never let the size wrap.
  if (capacity >= UINT32_MAX) capacity = UINT32_MAX - 1;
  if (capacity < needed) {
    vx::mem::no_memory(routine);
    return false;
  }
  void* grown = UTL_DMEM_REALLOC(line_buffer, static_cast<unsigned>(capacity + 1), kSource, __LINE__);
  if (!grown) {
    UTL_ERROR_ADD_TRACE(routine);
    return false;
  }
  line_buffer = static_cast<char*>(grown);
  line_capacity = capacity;
  return true;
}

bool is_one_of(const char* set, char c) { return set && c != '\0' && strchr(set, c) != nullptr; }

bool all_blank(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (!isspace(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// Reads one chunk of at most 510 characters into destination and returns its
// length; 0 at end of file, on a read error or when an interrupt arrives during an
// interrupted call.
size_t read_chunk(FILE* stream, char* destination) {
  for (;;) {
    size_t n = vx::os::read_line_piece(stream, destination, kChunkRead - 1);
    if (n > 0) return n;
    if (ferror(stream) && errno == EINTR && !UTL_INTR_PENDING()) {
      clearerr(stream);
      continue;
    }
    return 0;
  }
}

int read_logical_line(FILE* stream, const char* continuation, const char* comment, bool skip_blank,
                      char** line, Reader reader, const char* routine) {
  if (!line_buffer) {
    line_buffer = static_cast<char*>(UTL_DMEM_ALLOC(kFirstBuffer, kSource, __LINE__));
    if (!line_buffer) {
      UTL_ERROR_ADD_TRACE(routine);
      return -1;
    }
    line_capacity = kFirstBuffer - 1;
  }
  const bool join_all = reader == Reader::kGetLine && continuation && continuation[0] == '\n';
  const bool has_continuation = continuation && continuation[0] != '\0';
  size_t length;
  bool read_any;
  for (;;) {
    length = 0;
    read_any = false;
    size_t physical = 0;  // where the current physical line starts in the buffer
    for (;;) {
      if (UTL_INTR_PENDING()) break;
      // With room for a whole chunk, read straight into the line buffer.
      const bool direct = line_capacity - length >= static_cast<size_t>(kChunkRead - 1);
      char* destination = direct ? line_buffer + length : chunk;
      size_t n = read_chunk(stream, destination);
      if (n == 0) break;
      read_any = true;
      if (!direct) {
        if (!ensure_capacity(length + n, routine)) return -1;
        memcpy(line_buffer + length, chunk, n);
      }
      length += n;
      bool ends_lf = n > 0 && line_buffer[length - 1] == '\n';
      // The line end is judged on the whole physical line, so that a CR LF or a
      // continuation character split across two chunks is still seen.
      if (ends_lf && length - physical >= 2 && line_buffer[length - 2] == '\r') {
        line_buffer[length - 2] = '\n';
        --length;
      }
      if (!ends_lf) {
        if (!feof(stream) && !ferror(stream)) continue;  // the physical line goes on
        break;
      }
      if (join_all) {
        physical = length;
        continue;
      }
      // UTL_SCAN_LINE looks past a CR left before the LF (a CR CR LF line end).
      size_t mark = length - 2;
      const bool past_cr = reader == Reader::kLine && length - physical >= 3 && line_buffer[mark] == '\r';
      if (past_cr) --mark;
      if (has_continuation && length - physical >= 2 && is_one_of(continuation, line_buffer[mark])) {
        if (reader == Reader::kLine) {
          line_buffer[mark] = '\n';  // keep the pieces apart with a newline
          length = mark + 1;
        } else {
          length -= 2;  // the next physical line follows directly
        }
        physical = length;
        continue;
      }
      break;
    }
    line_buffer[length] = '\0';
    if (length > 0) {
      if (is_one_of(comment, line_buffer[0])) continue;
      if ((reader == Reader::kLine || skip_blank) && all_blank(line_buffer, length)) continue;
    }
    break;
  }
  *line = line_buffer;
  if (length > 0 && line_buffer[length - 1] == '\n') line_buffer[--length] = '\0';
  if (length > 0 && line_buffer[length - 1] == '\r') line_buffer[--length] = '\0';
  if (length > 0 && line_buffer[length - 1] == '\x1a') line_buffer[--length] = '\0';
  if (length == 0) {
    if (reader == Reader::kLine || !read_any || feof(stream)) return -1;
    return 0;
  }
  return length > INT32_MAX ? INT32_MAX : static_cast<int>(length);
}

// Copies at most `width` characters of `field` (never more than the area holds).
void copy_field(const char* field, int width, char area[kFieldArea]) {
  int n = 0;
  if (field) {
    int limit = width < kFieldArea - 1 ? width : kFieldArea - 1;
    while (n < limit && field[n] != '\0') {
      area[n] = field[n];
      ++n;
    }
  }
  area[n] = '\0';
}

}  // namespace

int UTL_SCAN_LINE(FILE* stream, const char* continuation, const char* comment, char** line) {
  return read_logical_line(stream, continuation, comment, true, line, Reader::kLine, "UTL_SCAN_LINE");
}

int UTL_SCAN_GET_LINE(FILE* stream, const char* continuation, const char* comment, int skip_blank,
                      char** line) {
  return read_logical_line(stream, continuation, comment, skip_blank != 0, line, Reader::kGetLine,
                           "UTL_SCAN_GET_LINE");
}

int UTL_SCAN_GETS(FILE* stream, const char* continuation, const char* comment, char** line) {
  return UTL_SCAN_GET_LINE(stream, continuation, comment, 1, line);
}

int UTL_SCAN_READ(FILE* stream, const char* continuation, const char* comment, char** line) {
  return UTL_SCAN_GET_LINE(stream, continuation, comment, 0, line);
}

void UTL_SCAN_PUSH(void) {
  if (!save_area) {
    save_area = static_cast<SavedLine*>(UTL_DMEM_CALLOC(4, sizeof(SavedLine), kSource, __LINE__));
    if (!save_area) return;
    save_capacity = 4;
    save_depth = 0;
  } else if (save_depth == save_capacity) {
    void* grown = nullptr;
    if (save_capacity <= UINT32_MAX / 2 / sizeof(SavedLine)) {
      unsigned bytes = save_capacity * static_cast<unsigned>(sizeof(SavedLine));
      grown = UTL_DMEM_RECALLOC(save_area, bytes, bytes, kSource, __LINE__);
    } else {
      vx::mem::no_memory("UTL_SCAN_PUSH");
    }
    if (!grown) {
      // The saved buffers are forgotten, not freed: a caller may still read a line
      // it got before its push.
      UTL_DMEM_FREE(save_area, kSource, __LINE__);
      save_area = nullptr;
      save_capacity = 0;
      save_depth = 0;
      return;
    }
    save_area = static_cast<SavedLine*>(grown);
    save_capacity *= 2;
  }
  save_area[save_depth].buffer = line_buffer;
  save_area[save_depth].capacity = line_capacity;
  ++save_depth;
  line_buffer = nullptr;
  line_capacity = 0;
}

void UTL_SCAN_POP(void) {
  if (!save_area || save_depth == 0) return;
  if (line_buffer) UTL_DMEM_FREE(line_buffer, kSource, __LINE__);
  --save_depth;
  line_buffer = save_area[save_depth].buffer;
  line_capacity = save_area[save_depth].capacity;
  save_area[save_depth].buffer = nullptr;
  save_area[save_depth].capacity = 0;
}

char* UTL_SCAN_FGETS(char* destination, int length, FILE* stream) {
  char area[kFgetsArea];
  if (!fgets(area, kFgetsArea, stream)) return nullptr;
  if (destination && length > 0) {
    // A bounded copy of the whole field: the line, zeros up to length bytes, and a
    // terminator in the last byte whatever the line's length.
    size_t n = strlen(area);
    size_t field = static_cast<size_t>(length);
    if (n > field) n = field;
    memcpy(destination, area, n);
    memset(destination + n, 0, field - n);
    destination[field - 1] = '\0';
  }
  return destination;
}

char* UTL_SCAN_GET_RECORD(char* buffer, int maximum, FILE* stream) {
  if (!buffer || maximum < 0) return nullptr;
  int stored = 0;
  bool read_any = false;
  for (;;) {
    int c = getc(stream);
    if (c == EOF) break;
    read_any = true;
    if (c == '\r') continue;
    if (c == '\n') break;
    if (stored == maximum) {
      // A zero-length record cannot hand anything back: giving the character
      // back would leave the stream where it was, and a reading loop would get
      // "" from the same place for ever. It skips the record instead, as an
      // empty read list skips one in column-formatted input.
      if (maximum == 0) continue;
      ungetc(c, stream);  // the rest of the line is the next record
      break;
    }
    buffer[stored++] = static_cast<char>(c);
  }
  buffer[stored] = '\0';
  return read_any ? buffer : nullptr;
}

int UTL_SCAN_INTEGER(const char* field, int width, int* value) {
  char area[kFieldArea];
  copy_field(field, width, area);
  int v = 0;
  if (sscanf(area, "%d", &v) == 1) {
    *value = v;
    return 1;
  }
  *value = 0;
  return 0;
}

int UTL_SCAN_FLOAT(const char* field, int width, float* value) {
  char area[kFieldArea];
  copy_field(field, width, area);
  float v = 0;
  if (sscanf(area, "%f", &v) == 1) {
    *value = v;
    return 1;
  }
  *value = 0;
  return 0;
}

int UTL_SCAN_DOUBLE(const char* field, int width, double* value) {
  char area[kFieldArea];
  copy_field(field, width, area);
  double v = 0;
  if (sscanf(area, "%lf", &v) == 1) {
    *value = v;
    return 1;
  }
  *value = 0;
  return 0;
}

int UTL_SCAN_STRING(const char* source, int width, char* destination) {
  if (width < 0 || !destination) return 0;
  int n = 0;
  if (source)
    while (n < width && source[n] != '\0' && source[n] != '\n' && source[n] != '\r') {
      destination[n] = source[n];
      ++n;
    }
  int full = n == width;
  for (; n < width; ++n) destination[n] = ' ';
  destination[width] = '\0';
  return full;
}

int UTL_SCAN_TOKENIZE(char* text, char separator, char escape) {
  if (!text) return 0;
  int tokens = 1;
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in) {
    if (*in == separator) {
      *out++ = '\0';
      ++tokens;
    } else if (*in == escape) {
      if (in[1] == '\0') break;
      *out++ = *++in;
    } else {
      *out++ = *in;
    }
  }
  *out = '\0';
  return tokens;
}
