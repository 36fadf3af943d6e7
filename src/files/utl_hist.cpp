// A fixed-size ring of recent text lines, newest at the current index.
#include "utl_hist.h"

#include <cstdint>
#include <cstring>

#include "internal/no_memory.hpp"
#include "utl_error.h"
#include "utl_mem.h"

namespace {

// Each line lives in a slot of a ring that shares one block with its header. A write advances the
// current index, empties that slot and stores the text there, while reads and menus walk backwards
// from the same index. Callers get pointers into the ring's own storage, so a line lasts only
// until its slot is rewritten or the ring is closed.
constexpr const char* kSource = "utl_hist";
constexpr size_t kInline = 84;  // lines shorter than this live in the slot itself

struct Slot {
  char text[kInline];
  char* long_text;  // a separate block for lines of kInline or more characters
};

}  // namespace

struct UtlHist {
  int32_t slots;
  const char** menu;  // slots + 1 entries, always ended by a null
  int32_t current;    // slot of the newest line
  Slot* slot;         // `slots` of them, in the same block after this header
};
static_assert(sizeof(UtlHist) % alignof(Slot) == 0, "slots follow the header aligned");

namespace {

// An empty string counts as no line, so a slot holding "" reads the same as one never written.
const char* slot_line(const Slot& s) {
  if (s.long_text) return s.long_text;
  return s.text[0] ? s.text : nullptr;
}

void empty_slot(Slot& s) {
  if (s.long_text) UTL_DMEM_FREE(s.long_text, kSource, __LINE__);
  s.long_text = nullptr;
  s.text[0] = 0;
}

}  // namespace

UtlHist* UTL_HIST_OPEN(int n) {
  if (n < 1) return nullptr;
  // Sizes in 64 bits: a slot count near INT_MAX must fail, not wrap.
  uint64_t bytes = sizeof(UtlHist) + uint64_t(n) * sizeof(Slot);
  uint64_t menu_bytes = (uint64_t(n) + 1) * sizeof(char*);
  // The allocator calls take unsigned sizes, so a larger total would be cut short by the casts
  // below.
  if (bytes > UINT32_MAX || menu_bytes > UINT32_MAX) {
    vx::mem::no_memory("UTL_DMEM_CALLOC");
    UTL_ERROR_ADD_TRACE("UTL_HIST_OPEN");
    return nullptr;
  }
  // Relies on zeroed memory: slots not yet written must read as empty.
  auto* h = static_cast<UtlHist*>(UTL_DMEM_CALLOC(1, unsigned(bytes), kSource, __LINE__));
  if (h == nullptr) {
    UTL_ERROR_ADD_TRACE("UTL_HIST_OPEN");
    return nullptr;
  }
  h->menu = static_cast<const char**>(UTL_DMEM_CALLOC(1, unsigned(menu_bytes), kSource, __LINE__));
  if (h->menu == nullptr) {
    UTL_DMEM_FREE(h, kSource, __LINE__);
    UTL_ERROR_ADD_TRACE("UTL_HIST_OPEN");
    return nullptr;
  }
  h->slot = reinterpret_cast<Slot*>(reinterpret_cast<char*>(h) + sizeof(UtlHist));
  h->slots = n;
  // The first write advances before storing, so it fills slot 1, or slot 0 again when there is
  // only one.
  h->current = 0;
  return h;
}

int UTL_HIST_CLOSE(UtlHist* h) {
  if (h == nullptr) return 0;
  // The slots lie inside the block of h, so their long texts must go before h itself.
  for (int32_t i = 0; i < h->slots; ++i)
    if (h->slot[i].long_text) UTL_DMEM_FREE(h->slot[i].long_text, kSource, __LINE__);
  UTL_DMEM_FREE(h->menu, kSource, __LINE__);
  return UTL_DMEM_FREE(h, kSource, __LINE__);
}

int UTL_HIST_WRITE(UtlHist* h, const char* line) {
  if (h == nullptr || line == nullptr) return 0;
  // From here the oldest line is given up, even if storing the new one fails.
  h->current = h->current + 1 == h->slots ? 0 : h->current + 1;
  Slot& s = h->slot[h->current];
  empty_slot(s);
  size_t n = strlen(line);
  // 83 characters and the terminator just fill the slot; 84 need their own block.
  if (n < kInline) {
    memcpy(s.text, line, n + 1);
  } else {
    if (n >= UINT32_MAX) {
      vx::mem::no_memory("UTL_DMEM_ALLOC");
      UTL_ERROR_ADD_TRACE("AddToHistoryList");
      return 0;
    }
    s.long_text = static_cast<char*>(UTL_DMEM_ALLOC(unsigned(n + 1), kSource, __LINE__));
    if (s.long_text == nullptr) {
      UTL_ERROR_ADD_TRACE("AddToHistoryList");
      return 0;
    }
    memcpy(s.long_text, line, n + 1);
  }
  return n > INT32_MAX ? INT32_MAX : int(n);
}

const char* UTL_HIST_READ(UtlHist* h, int k) {
  if (h == nullptr || k < 0) return nullptr;
  // Counts past the ring wrap: with 5 slots, k = 7 reads the same line as k = 2.
  int32_t back = k % h->slots;
  int32_t i = h->current - back;
  // With 5 slots, current 1 and back 3 give -2, which becomes slot 3.
  if (i < 0) i += h->slots;
  return slot_line(h->slot[i]);
}

const char** UTL_HIST_MENU(UtlHist* h, int* count) {
  if (h == nullptr) {
    if (count) *count = 0;
    return nullptr;
  }
  int32_t n = 0;
  // Goes from newest to oldest for at most one lap, stopping at the first empty slot. The entries
  // are not copies, and the next call refills the same array.
  for (int32_t i = h->current; n < h->slots; i = i == 0 ? h->slots - 1 : i - 1) {
    const char* line = slot_line(h->slot[i]);
    if (line == nullptr) break;
    h->menu[n++] = line;
  }
  h->menu[n] = nullptr;
  if (count) *count = n;
  return h->menu;
}

const char* UTL_HIST_SEARCH(const char*) { return nullptr; }

const char* UTL_HIST_SEARCH_NEXT(const char*) { return nullptr; }
