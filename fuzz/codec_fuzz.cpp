// Fuzz target for the decoders of outside text: UTL_UUDECODE on the input as
// an encoded text, and UTL_ENCRYPT_BASE64_TO_TOKEN on it as a token. Checks
// that a decoded text encodes back to the characters it was read from, and that
// a token's block has the size its length says.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "encrypt.h"
#include "utl_error.h"
#include "utl_mem.h"
#include "utl_uuen_decode.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  const int n = static_cast<int>(size);

  // Exact-size copy: the decoder changes 'a' into '"' in place, and any read
  // past the length is a sanitizer report.
  char *text = static_cast<char *>(malloc(size ? size : 1));
  memcpy(text, data, size);
  unsigned char *out = nullptr;
  int length = -1;
  const int decoded = UTL_UUDECODE(text, n, &out, &length);
  if (out) {
    Check(decoded == length && decoded >= 0 && decoded <= n);
    // Re-encoding gives the same characters when the lines had the encoder's
    // layout (45-byte lines, then the rest): compare the value of each one read.
    std::string again(4 * ((static_cast<size_t>(decoded) + 2) / 3) + (static_cast<size_t>(decoded) + 44) / 45 + 1, '\0');
    const int written = UTL_UUENCODE(again.data(), nullptr, out, decoded);
    Check(written == static_cast<int>(again.size()));
    unsigned char *back = nullptr;
    int back_length = -1;
    Check(UTL_UUDECODE(again.data(), written, &back, &back_length) == decoded && back != nullptr);
    Check(memcmp(back, out, static_cast<size_t>(decoded)) == 0);
    UTL_DMEM_FREE(back, "codec_fuzz", __LINE__);
    UTL_DMEM_FREE(out, "codec_fuzz", __LINE__);
  } else {
    // A damaged text: the failure result alone, no entry (the block of at most
    // 2 MiB is always made here).
    Check(decoded == 0 && length == 0);
    Check(!UTL_ERROR_IS_SET());
  }
  UTL_ERROR_CLEAR();

  // The same bytes as a token: up to the first zero byte, 8 bytes per whole
  // group of 12 characters, under a key taken from the input.
  std::string token(reinterpret_cast<const char *>(data), size);
  token = token.c_str();
  uint32_t key_bits = 0;
  for (size_t i = 0; i < size && i < 4; ++i) key_bits = key_bits * 256u + data[i];
  const int key = static_cast<int>(key_bits);
  char *bytes = UTL_ENCRYPT_BASE64_TO_TOKEN(token.c_str(), key);
  Check(bytes != nullptr);
  const size_t groups = token.size() / 12;
  Check(bytes[8 * groups] == '\0');
  // A token made from those bytes decodes to them again.
  if (groups > 0 && memchr(bytes, '\0', 8 * groups) == nullptr) {
    char *again = UTL_ENCRYPT_TOKEN_TO_BASE64(bytes, key);
    Check(again != nullptr && strlen(again) == 12 * groups);
    char *round = UTL_ENCRYPT_BASE64_TO_TOKEN(again, key);
    Check(round != nullptr && memcmp(round, bytes, 8 * groups + 1) == 0);
    UTL_DMEM_FREE(round, "codec_fuzz", __LINE__);
    UTL_DMEM_FREE(again, "codec_fuzz", __LINE__);
  }
  UTL_DMEM_FREE(bytes, "codec_fuzz", __LINE__);
  free(text);
  return 0;
}
