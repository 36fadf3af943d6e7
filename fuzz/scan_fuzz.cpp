// Arbitrary bytes as a text file through every scanner reader, and as fields and
// token text.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "utl_scan.h"

namespace {

// Uses the first input byte to choose a reader and its settings, and the remaining bytes as the
// text. The text goes into a temporary file, rewound for reading, which the stream readers consume
// to the end; the field and token functions take it from memory instead.
FILE* open_bytes(const uint8_t* data, size_t size) {
  FILE* f = tmpfile();
  if (!f) return nullptr;
  if (size) fwrite(data, 1, size, f);
  rewind(f);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  FILE* f = open_bytes(data, size);
  if (!f) return 0;
  static const char* const kContinuations[] = {nullptr, "\\", "\n", "\\&+"};
  static const char* const kComments[] = {nullptr, "#", "#!;"};
  // For mode 0x26 the low two bits give 2, a newline as continuation; 9 % 3 gives 0, no comment
  // characters; and the bits from 4 up give 2, UTL_SCAN_READ.
  const char* cont = kContinuations[mode & 3];
  const char* comment = kComments[(mode >> 2) % 3];
  char* line = nullptr;
  int guard = 0;
  switch ((mode >> 4) & 7) {
    case 0:
      while (UTL_SCAN_LINE(f, cont, comment, &line) >= 0 && ++guard < 100000) {
      }
      break;
    case 1:
      while (UTL_SCAN_GETS(f, cont, comment, &line) >= 0 && ++guard < 100000) {
      }
      break;
    case 2:
      while (UTL_SCAN_READ(f, cont, comment, &line) >= 0 && ++guard < 100000) {
        // Every eighth record, a nested read takes the next record of the same file between a push
        // and its matching pop.
        if ((guard & 7) == 0) {
          UTL_SCAN_PUSH();
          char* inner = nullptr;
          UTL_SCAN_READ(f, cont, comment, &inner);
          UTL_SCAN_POP();
        }
      }
      break;
    case 3: {
      char dest[64];
      // Only modes 48 to 63 and 176 to 191 arrive here, so length lies between 33 and 60, within
      // dest.
      int length = static_cast<int>(mode % 70) - 3;
      while (UTL_SCAN_FGETS(dest, length > 64 ? 64 : length, f) && ++guard < 100000) {
      }
      break;
    }
    case 4: {
      int maximum = static_cast<int>(mode % 9);
      std::vector<char> buf(maximum + 1);
      while (UTL_SCAN_GET_RECORD(buf.data(), maximum, f) && ++guard < 100000) {
      }
      break;
    }
    default: {
      std::vector<char> text(data, data + size);
      text.push_back('\0');
      // The width may be negative, short or past the text's end: 10 bytes give -90 to 190.
      int width = static_cast<int>(size) + (mode & 7) * 40 - 100;
      int i;
      float fl;
      double d;
      UTL_SCAN_INTEGER(text.data(), width, &i);
      UTL_SCAN_FLOAT(text.data(), width, &fl);
      UTL_SCAN_DOUBLE(text.data(), width, &d);
      // Keeps dest small: a width of 300 becomes 44, while a negative one passes unchanged with a
      // one-byte dest.
      int sw = width < 0 ? width : width % 256;
      std::vector<char> dest(sw > 0 ? sw + 1 : 1);
      UTL_SCAN_STRING(text.data(), sw, dest.data());
      UTL_SCAN_TOKENIZE(text.data(), static_cast<char>(mode), '\\');
      break;
    }
  }
  fclose(f);
  return 0;
}
