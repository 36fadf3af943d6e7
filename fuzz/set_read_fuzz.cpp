// The bit-set readers on arbitrary bytes: the raw image (both byte orders), the
// readable listing and the hexadecimal string.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utl_error.h"
#include "utl_mem.h"
#include "utl_set.h"

namespace {

void Check(UtlSet* s) {
  if (s == nullptr) return;
  if (s->size < 1) abort();
  int words = (s->size + 31) / 32;
  if (s->size % 32 && (s->data[words - 1] >> (s->size % 32)) != 0) abort();  // bits past n
  UTL_SET_DESTROY(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  for (int form = 0; form < 3; ++form) {
    FILE* f = fmemopen(const_cast<uint8_t*>(size ? data : reinterpret_cast<const uint8_t*>("")), size ? size : 1, "rb");
    if (f == nullptr) return 0;
    Check(form == 2 ? UTL_SET_ASCII_READ(f) : UTL_SET_READ(f, form));
    fclose(f);
    UTL_ERROR_CLEAR();
  }
  // The same bytes as a hexadecimal string into a small set.
  char text[257];
  size_t n = size < 256 ? size : 256;
  memcpy(text, data, n);
  text[n] = 0;
  UtlSet* s = UTL_SET_CREATE(97);
  if (s) {
    UTL_SET_FROM_STRING(text, s);
    Check(s);
  }
  UTL_ERROR_CLEAR();
  return 0;
}
