// vxbase token encode TEXT [--key N]
// vxbase token decode TOKEN [--key N]
//
// Printable tokens: a text becomes 12 characters per 8 bytes (DES under the key,
// written in the six-bit form), and a token reads back as its text. The key is
// --key N (decimal, or 0x and hex digits), else the library's default key (the
// VX_ACCESS_KEY setting, else its compiled value). Kept for tokens stored by
// earlier programs: this is not protection for secrets. The key is never
// printed.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.hpp"
#include "encrypt.h"
#include "token_key.hpp"
#include "utl_error.h"
#include "utl_mem.h"

namespace vx::tool {
namespace {

constexpr const char* kUsage =
    "usage: vxbase token encode TEXT [--key N]\n"
    "       vxbase token decode TOKEN [--key N]\n"
    "\n"
    "encode prints the printable token of TEXT, decode prints the text of TOKEN\n"
    "(12 characters of 0..o per 8 bytes). The key is --key N (decimal or 0x hex,\n"
    "32 bits), else the library's default (VX_ACCESS_KEY when set). Tokens are\n"
    "kept for compatibility with stored ones; they do not protect secrets.\n";

// A token as the encoder writes it: whole 12-character groups of '0'..'o', each
// six-character half starting with '0'..'3' (the word's top 2 bits).
bool is_token(const char* s) {
  const size_t n = strlen(s);
  if (n % 12) return false;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > 'o') return false;
    if (i % 6 == 0 && s[i] > '3') return false;
  }
  return true;
}

int encode(const char* text, int32_t key) {
  char* token = UTL_ENCRYPT_TOKEN_TO_BASE64(text, key);
  if (!token) {
    UTL_ERROR_CLEAR();
    fputs("vxbase: token encode: out of memory\n", stderr);
    return 1;
  }
  const bool ok = fputs(token, stdout) >= 0 && fputc('\n', stdout) != EOF && fflush(stdout) == 0;
  UTL_DMEM_FREE(token, "vxbase", __LINE__);
  if (!ok) fputs("vxbase: token encode: cannot write the output\n", stderr);
  return ok ? 0 : 1;
}

int decode(const char* token, int32_t key) {
  if (!is_token(token)) {
    fputs("vxbase: token decode: not a token (12 characters of 0..o per 8 bytes)\n", stderr);
    return 1;
  }
  const size_t n = strlen(token) / 12 * 8;
  char* bytes = UTL_ENCRYPT_BASE64_TO_TOKEN(token, key);
  if (!bytes) {
    UTL_ERROR_CLEAR();
    fputs("vxbase: token decode: out of memory\n", stderr);
    return 1;
  }
  // A token of a text ends in the text's zero padding; anything after the
  // first zero byte means another key or no token of a text.
  const size_t length = strnlen(bytes, n);
  bool text = true;
  for (size_t i = length; i < n; ++i) text = text && bytes[i] == '\0';
  bool ok = text;
  if (!text) {
    fputs("vxbase: token decode: the token does not decode to a text under this key\n", stderr);
  } else {
    ok = fwrite(bytes, 1, length, stdout) == length && fputc('\n', stdout) != EOF && fflush(stdout) == 0;
    if (!ok) fputs("vxbase: token decode: cannot write the output\n", stderr);
  }
  UTL_DMEM_FREE(bytes, "vxbase", __LINE__);
  return ok ? 0 : 1;
}

}  // namespace

int cmd_token(int argc, char** argv) {
  const char* positional[3] = {nullptr, nullptr, nullptr};
  int operands = 0;
  const char* key_text = nullptr;
  bool options = true;
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    if (options && (!strcmp(a, "--help") || !strcmp(a, "-h"))) {
      fputs(kUsage, stdout);
      return 0;
    }
    if (options && !strcmp(a, "--key")) {
      if (i + 1 >= argc) return usage_error("token: --key needs a value");
      key_text = argv[++i];
    } else if (options && !strncmp(a, "--key=", 6)) {
      key_text = a + 6;
    } else if (options && !strcmp(a, "--")) {
      options = false;
    } else if (options && a[0] == '-' && a[1] == '-') {
      return usage_error("token: unknown option (try 'vxbase token --help')");
    } else {
      if (operands < 3) positional[operands] = a;
      ++operands;
    }
  }
  const char* action = positional[0];
  const char* operand = positional[1];
  if (!action) return usage_error("token: encode or decode expected (try 'vxbase token --help')");
  const bool encoding = !strcmp(action, "encode");
  if (!encoding && strcmp(action, "decode"))
    return usage_error("token: encode or decode expected (try 'vxbase token --help')");
  if (operands != 2 || !operand)
    return usage_error(encoding ? "token encode: one TEXT expected" : "token decode: one TOKEN expected");
  int32_t key = 0;
  if (key_text) {
    if (!vx::codec::parse_token_key(key_text, &key)) return usage_error("token: --key needs a 32-bit integer");
  } else if (!vx::codec::default_token_key(&key)) {
    return usage_error("token: VX_ACCESS_KEY does not hold a 32-bit integer");
  }
  return encoding ? encode(operand, key) : decode(operand, key);
}

}  // namespace vx::tool
