// vxbase uu encode [FILE|-]
// vxbase uu decode [FILE|-]
//
// The library's uuencode-style form: encode writes the bytes of FILE (standard
// input without FILE or with "-") as one line of text, the body of a
// traditional uuencode file without line breaks and with '"' written as 'a';
// decode reads such a text back into the bytes. White space after the closing
// '`' is allowed; anything else there, or a damaged text, is an error.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.hpp"
#include "utl_error.h"
#include "utl_mem.h"
#include "utl_uuen_decode.h"

namespace vx::tool {
namespace {

constexpr const char* kUsage =
    "usage: vxbase uu encode [FILE|-]\n"
    "       vxbase uu decode [FILE|-]\n"
    "\n"
    "encode writes the bytes of FILE (standard input without FILE or with -) as\n"
    "one line of uuencode-style text; decode turns such a text back into bytes.\n";

// Reads all of FILE ("-" or null: standard input); false with a message printed.
bool read_all(const char* path, std::vector<unsigned char>* bytes, const char* verb) {
  const bool stdin_input = !path || !strcmp(path, "-");
  const char* name = stdin_input ? "standard input" : path;
  FILE* in = stdin_input ? stdin : fopen(path, "rb");
  if (!in) {
    fprintf(stderr, "vxbase: uu %s: cannot open %s: %s\n", verb, name, strerror(errno));
    return false;
  }
  unsigned char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, in)) > 0;) bytes->insert(bytes->end(), buffer, buffer + n);
  const bool failed = ferror(in);
  const int saved = errno;
  if (!stdin_input) fclose(in);
  if (failed) {
    fprintf(stderr, "vxbase: uu %s: cannot read %s: %s\n", verb, name, strerror(saved));
    return false;
  }
  if (bytes->size() > static_cast<size_t>(INT_MAX) / 2) {
    fprintf(stderr, "vxbase: uu %s: %s is too large\n", verb, name);
    return false;
  }
  return true;
}

bool write_all(const void* data, size_t n, bool newline, const char* verb) {
  bool ok = fwrite(data, 1, n, stdout) == n;
  if (ok && newline) ok = fputc('\n', stdout) != EOF;
  if (ok) ok = fflush(stdout) == 0;
  if (!ok) fprintf(stderr, "vxbase: uu %s: cannot write the output: %s\n", verb, strerror(errno));
  return ok;
}

int encode(const char* path) {
  std::vector<unsigned char> bytes;
  if (!read_all(path, &bytes, "encode")) return 1;
  const size_t n = bytes.size();
  std::string text(4 * ((n + 2) / 3) + (n + 44) / 45 + 1, '\0');
  int length = 0;
  UTL_UUENCODE(text.data(), &length, bytes.data(), static_cast<int>(n));
  if (length <= 0 || static_cast<size_t>(length) != text.size()) {
    fputs("vxbase: uu encode: the encoder did not write the expected length\n", stderr);
    return 1;
  }
  return write_all(text.data(), text.size(), true, "encode") ? 0 : 1;
}

// Where the encoding that starts text ends (after its closing '`'); text is
// known to decode, so every count and group is there.
size_t encoded_end(const std::vector<unsigned char>& text) {
  size_t at = 0;
  for (;;) {
    const unsigned c = text[at] == 'a' ? '"' : text[at];
    const unsigned count = (c - 32u) & 63u;
    ++at;
    if (count == 0) return at;
    at += 4 * ((count + 2) / 3);
  }
}

int decode(const char* path) {
  std::vector<unsigned char> text;
  if (!read_all(path, &text, "decode")) return 1;
  const char* name = !path || !strcmp(path, "-") ? "standard input" : path;
  unsigned char* bytes = nullptr;
  int n = 0;
  UTL_UUDECODE(reinterpret_cast<char*>(text.data()), static_cast<int>(text.size()), &bytes, &n);
  if (!bytes) {
    const bool no_memory = UTL_ERROR_IS("NO_MEMORY");
    UTL_ERROR_CLEAR();
    if (no_memory) fputs("vxbase: uu decode: out of memory\n", stderr);
    else fprintf(stderr, "vxbase: uu decode: %s: damaged text\n", name);
    return 1;
  }
  for (size_t i = encoded_end(text); i < text.size(); ++i) {
    const unsigned char c = text[i];
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') {
      UTL_DMEM_FREE(bytes, "vxbase", __LINE__);
      fprintf(stderr, "vxbase: uu decode: %s: text after the end of the encoding\n", name);
      return 1;
    }
  }
  const bool ok = write_all(bytes, static_cast<size_t>(n), false, "decode");
  UTL_DMEM_FREE(bytes, "vxbase", __LINE__);
  return ok ? 0 : 1;
}

}  // namespace

int cmd_uu(int argc, char** argv) {
  for (int i = 0; i < argc; ++i)
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      fputs(kUsage, stdout);
      return 0;
    }
  if (argc < 1 || (strcmp(argv[0], "encode") && strcmp(argv[0], "decode")))
    return usage_error("uu: encode or decode expected (try 'vxbase uu --help')");
  if (argc > 2) return usage_error("uu: at most one FILE expected");
  if (argc == 2 && argv[1][0] == '-' && argv[1][1] != '\0')
    return usage_error("uu: unknown option (try 'vxbase uu --help')");
  const char* path = argc == 2 ? argv[1] : nullptr;
  return !strcmp(argv[0], "encode") ? encode(path) : decode(path);
}

}  // namespace vx::tool
