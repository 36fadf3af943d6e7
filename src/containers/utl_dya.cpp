// Segmented arrays: segments whose entries start as a free list by index.
#include "utl_dya.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "internal/block_size.hpp"
#include "internal/no_memory.hpp"
#include "utl_error.h"
#include "utl_mem.h"

// Creates an array header with its first segment, one block of equal entries that each begin with
// a 4-byte link. The links chain the entries by index rather than by address. A failure at either
// level frees what was already made and adds a numbered trace for the step that failed.
static_assert(offsetof(UtlDya, entries) == 8);
static_assert(offsetof(UtlDya, element_size) == 12);
static_assert(offsetof(UtlDya, first) == 16);
static_assert(offsetof(UtlDyaSegment, entries) == 8);

namespace {

constexpr const char* kSource = "utl_dya";

void trace(const char* format, int step) {
  char line[40];
  std::snprintf(line, sizeof line, format, step);
  UTL_ERROR_ADD_TRACE(line);
}

}  // namespace

extern "C" {

UtlDyaSegment* UTL_DYA_ALLOC_SEG(int entries, unsigned int element_size) {
  auto* seg = static_cast<UtlDyaSegment*>(UTL_DMEM_ALLOC(sizeof(UtlDyaSegment), kSource, __LINE__));
  if (!seg) {
    trace("UTL_DYA_ALLOC_SEG (%d)", 1);
    return nullptr;
  }
  // Rounds the element up to a multiple of 4 and adds 4 bytes for the link: size 5 gives 8 + 4 =
  // 12. The 64-bit arithmetic keeps sizes near the 32-bit limit from wrapping.
  const uint64_t stride = ((uint64_t{element_size} + 3) & ~uint64_t{3}) + 4;
  unsigned bytes = 0;
  // Stays null when the size is refused, so that case and a failed allocation share the cleanup
  // below.
  void* block = nullptr;
  if (entries < 1 || !vx::mem::block_size(static_cast<uint64_t>(entries), stride, 0, &bytes))
    vx::mem::no_memory("UTL_DYA_ALLOC_SEG");
  else
    block = UTL_DMEM_ALLOC(bytes, kSource, __LINE__);
  if (!block) {
    UTL_ERROR_PUSH();
    UTL_DMEM_FREE(seg, kSource, __LINE__);
    UTL_ERROR_POP();
    trace("UTL_DYA_ALLOC_SEG (%d)", 2);
    return nullptr;
  }
  auto* base = static_cast<unsigned char*>(block);
  for (int k = 0; k < entries; ++k) {
    // Three entries get the links 1, 2, 0; the last entry's 0 ends the chain.
    const int32_t link = k + 1 < entries ? k + 1 : 0;
    std::memcpy(base + static_cast<size_t>(k) * stride, &link, sizeof link);
  }
  seg->reserved[0] = seg->reserved[1] = 0;
  seg->entries = block;
  return seg;
}

UtlDya* UTL_DYA_CREATE(unsigned int element_size, int entries) {
  auto* dya = static_cast<UtlDya*>(UTL_DMEM_ALLOC(sizeof(UtlDya), kSource, __LINE__));
  if (!dya) {
    trace("UTL_DYA_CREATE (%d)", 1);
    return nullptr;
  }
  dya->free_head = dya->in_use = 0;
  dya->entries = entries;
  dya->element_size = element_size;
  dya->first = UTL_DYA_ALLOC_SEG(entries, element_size);
  if (!dya->first) {
    UTL_ERROR_PUSH();
    UTL_DMEM_FREE(dya, kSource, __LINE__);
    UTL_ERROR_POP();
    trace("UTL_DYA_CREATE (%d)", 2);
    return nullptr;
  }
  return dya;
}

}  // extern "C"
