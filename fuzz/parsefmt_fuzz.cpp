// UTL_PARSEFMT over arbitrary format text: the format must come back unchanged,
// and on success the item texts followed by the tail must rebuild it exactly.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "utl_error.h"
#include "utl_mem.h"
#include "utl_parsefmt.h"

// Feeds the parser a writable copy of the input, cut at its first zero byte, and traps when the
// copy was changed or the returned pieces do not fit it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string original(reinterpret_cast<const char*>(data), size);
  original = original.substr(0, original.find('\0'));
  std::vector<char> format(original.begin(), original.end());
  format.push_back('\0');
  UtlParseFmtItem* items = nullptr;
  int count = 0;
  char* tail = nullptr;
  int ok = UTL_PARSEFMT(format.data(), &items, &count, &tail);
  if (original != format.data()) __builtin_trap();
  if (ok) {
    std::string rebuilt;
    for (int k = 0; k < count; ++k) {
      if (!items[k].text) __builtin_trap();
      size_t n = strlen(items[k].text);
      // The prefix length is the index of the percent sign: "ab%5d" must give 2, with 'd' as the
      // conversion. Requiring it to be below n also rules out empty items.
      if (items[k].prefix_length < 0 || static_cast<size_t>(items[k].prefix_length) >= n) __builtin_trap();
      if (items[k].text[items[k].prefix_length] != '%') __builtin_trap();
      if (items[k].text[n - 1] != items[k].conversion) __builtin_trap();
      rebuilt += items[k].text;
    }
    if (tail) rebuilt += tail;
    if (rebuilt != original) __builtin_trap();
  }
  // Reached after a failed parse too, which is why items, count and tail start out null and zero.
  UTL_PARSEFMT_FREE(items, count);
  UTL_DMEM_FREE(tail, "parsefmt_fuzz", __LINE__);
  UTL_ERROR_CLEAR();
  return 0;
}
