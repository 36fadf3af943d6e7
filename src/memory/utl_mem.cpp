// The allocator every family goes through, and its debugging heap.
//
// Normal mode: a mode test and a null test in front of the C heap; nothing is
// counted. Debugging mode (UTL_DMEM_SET_DEBUG, before the first block): every
// block is a guarded block chained with all other live blocks, so frees can be
// checked, the whole heap can be walked, and leaks listed by source place.
#include "utl_mem.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal/mem_test_hook.hpp"
#include "internal/no_memory.hpp"
#include "platform/utl_os.h"
#include "internal/vx_assert.hpp"
#include "utl_error.h"
#include "utl_intr.h"
#include "utl_posix.h"

namespace {

constexpr const char* kSource = "utl_mem";

// ---------------------------------------------------------------------------
// Shared state (both modes). All of it is zero or a constant at load time.

bool debug_mode = false;
UtlMemMessageFn message_fn = printf;
char version_text[80];

// Debugging-mode notices stand out in the output: two blank lines before the
// text and `lines_after` blank lines after it.
template <typename... Args>
void banner_notice(int lines_after, const char* format, Args... args) {
  message_fn("\n");
  message_fn("\n");
  message_fn(format, args...);
  for (int i = 0; i < lines_after; ++i) message_fn("\n");
}

// Kept out of line so that the normal-mode paths stay a test, a call and a return.
[[gnu::noinline, gnu::cold]] void* out_of_memory(const char* routine) {
  vx::mem::no_memory(routine);
  return nullptr;
}

// Routines named by the "NO_MEMORY" entry, one per operation.
constexpr const char* kAllocRoutine = "UTL_MEM_ALLOC";
constexpr const char* kCallocRoutine = "UTL_MEM_CALLOC";
constexpr const char* kReallocRoutine = "UTL_MEM_REALLOC (0)";
constexpr const char* kRecallocTrace = "UTL_MEM_RECALLOC";

// ---------------------------------------------------------------------------
// Debugging heap.
//
// A guarded block, as the runtime heap hands it out (64-bit layout):
//
//   offset  0  head guard 0xBBBBBBBB     (uint32)
//           4  reserved, 0               (uint32)
//           8  next older block          (pointer, null for the oldest)
//          16  next newer block          (pointer, null for the newest)
//          24  source name, by reference (pointer)
//          32  line                      (int32)
//          36  data size in bytes        (uint32)
//          40  sequence number           (uint32)
//          44  second guard 0xCCCCCCCC   (uint32, the last 4 bytes before the data)
//          48  data: size bytes, 0xEE when made (16-byte aligned, as malloc's result)
//   48 + size  tail: 0xDD 0xDD 0xDD 0xDD, at any alignment
//
// A freed block is overwritten with 0x7A throughout and parked in a quarantine
// before it goes back to the C heap: the C heap writes its own links into freed
// memory, so only a parked block can still be recognised (and read safely) when
// it is freed a second time.

struct BlockHeader {
  uint32_t head_guard;
  uint32_t reserved;
  BlockHeader* older;
  BlockHeader* newer;
  const char* source;
  int32_t line;
  uint32_t size;
  uint32_t sequence;
  uint32_t second_guard;
};

static_assert(offsetof(BlockHeader, head_guard) == 0);
static_assert(offsetof(BlockHeader, older) == 8);
static_assert(offsetof(BlockHeader, newer) == 16);
static_assert(offsetof(BlockHeader, source) == 24);
static_assert(offsetof(BlockHeader, line) == 32);
static_assert(offsetof(BlockHeader, size) == 36);
static_assert(offsetof(BlockHeader, sequence) == 40);
static_assert(offsetof(BlockHeader, second_guard) == sizeof(BlockHeader) - 4);
static_assert(sizeof(BlockHeader) == 48 && sizeof(BlockHeader) % 16 == 0,
              "the data must keep malloc's 16-byte alignment");

constexpr uint32_t kHeadGuard = 0xBBBBBBBBu;
constexpr uint32_t kSecondGuard = 0xCCCCCCCCu;
constexpr unsigned char kFreshByte = 0xEE;
constexpr unsigned char kFreedByte = 0x7A;
constexpr unsigned char kTailByte = 0xDD;
constexpr size_t kTailSize = 4;
constexpr size_t kHeaderSize = sizeof(BlockHeader);

constexpr size_t block_bytes(uint32_t size) { return kHeaderSize + size + kTailSize; }

unsigned char* data_of(BlockHeader* block) { return reinterpret_cast<unsigned char*>(block) + kHeaderSize; }

BlockHeader* newest_block = nullptr;
uint32_t allocation_counter = 0;
uint32_t current_bytes = 0;
uint32_t highest_bytes = 0;
int check_frequency = 1000;
int check_countdown = 0;
uint32_t notify_threshold = 0;
bool notifying = false;
char* failure_source = nullptr;
bool failure_source_guarded = false;  // made in the debugging mode (a guarded block)
uint32_t failure_line = 0;
uint32_t failure_sequence = 0;
bool failing = false;

// The tests' failure hook (mem_test_hook.hpp): sequence number to refuse, 0 none.
uint32_t injected_sequence = 0;
uint32_t injected_count = 0;

// Quarantine of freed blocks: a ring of the most recently freed blocks, released
// to the C heap oldest first once it holds more than 64 blocks or 1 MiB (the
// newest block always stays, however large).
constexpr int kQuarantineBlocks = 64;
constexpr size_t kQuarantineBytes = size_t{1} << 20;
BlockHeader* quarantine[kQuarantineBlocks];
size_t quarantine_sizes[kQuarantineBlocks];
int quarantine_first = 0;
int quarantine_count = 0;
size_t quarantine_bytes = 0;

void release_oldest_quarantined() {
  free(quarantine[quarantine_first]);
  quarantine_bytes -= quarantine_sizes[quarantine_first];
  quarantine[quarantine_first] = nullptr;
  quarantine_first = (quarantine_first + 1) % kQuarantineBlocks;
  --quarantine_count;
}

// The ring holds quarantine_count blocks from quarantine_first on, their sizes add
// up to quarantine_bytes, and it keeps within its limits (checked with VX_ASSERT).
bool quarantine_consistent() {
  if (quarantine_count < 0 || quarantine_count > kQuarantineBlocks) return false;
  if (quarantine_first < 0 || quarantine_first >= kQuarantineBlocks) return false;
  size_t sum = 0;
  for (int i = 0; i < quarantine_count; ++i) {
    int slot = (quarantine_first + i) % kQuarantineBlocks;
    if (quarantine[slot] == nullptr) return false;
    sum += quarantine_sizes[slot];
  }
  return sum == quarantine_bytes && (quarantine_bytes <= kQuarantineBytes || quarantine_count == 1);
}

void park_in_quarantine(BlockHeader* block, size_t bytes) {
  if (quarantine_count == kQuarantineBlocks) release_oldest_quarantined();
  int slot = (quarantine_first + quarantine_count) % kQuarantineBlocks;
  quarantine[slot] = block;
  quarantine_sizes[slot] = bytes;
  ++quarantine_count;
  quarantine_bytes += bytes;
  while (quarantine_bytes > kQuarantineBytes && quarantine_count > 1) release_oldest_quarantined();
  VX_ASSERT(quarantine_consistent());
}

// Fault codes go to standard output, never through the message function, followed
// by a quit signal to the own process; when that returns, the caller goes on.
void report_fault(const char* code) {
  printf("%s\n", code);
  fflush(stdout);
  vxp_kill(vx::os::process_id(), 3);
}

const char* printable(const char* text) { return text ? text : "(null)"; }

bool tail_intact(const unsigned char* tail) {
  for (size_t i = 0; i < kTailSize; ++i)
    if (tail[i] != kTailByte) return false;
  return true;
}

// Header fields are copied out with memcpy: a bad pointer need not be aligned.
BlockHeader read_header(const void* data) {
  BlockHeader header;
  memcpy(&header, static_cast<const unsigned char*>(data) - kHeaderSize, kHeaderSize);
  return header;
}

void check_chain() {
  for (BlockHeader* block = newest_block; block != nullptr; block = block->older) {
    if (block->head_guard != kHeadGuard) report_fault("MEM_HEAP_PREVIOUS_OVERRUN");
    if (block->second_guard != kSecondGuard) report_fault("MEM_HEAP_UNDERRUN");
    if (!tail_intact(data_of(block) + block->size)) report_fault("MEM_HEAP_OVERRUN");
  }
}

void periodic_check() {
  if (check_frequency == 0) return;
  if (--check_countdown < 1) {
    check_countdown = check_frequency;
    check_chain();
  }
}

// Checks the block whose data starts at p. False when p is not a live guarded
// block (bad pointer or already freed): the caller must leave that memory alone,
// and nothing more of it is examined. A freed header is 0x7A throughout, so its
// second guard is gone as well, and the report of a second free names that too;
// a pointer that is not a block's has no header of ours to report on.
bool check_block(const void* p) {
  BlockHeader header = read_header(p);
  if (header.head_guard != kHeadGuard) {
    if (header.second_guard != kSecondGuard) {
      const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&header);
      bool all_freed = true;
      for (size_t i = 0; i < kHeaderSize; ++i)
        if (bytes[i] != kFreedByte) all_freed = false;
      if (all_freed) {
        report_fault("MEM_BLOCK_PREVIOUSLY_FREE");
        report_fault("MEM_BLOCK_UNDERRUN");
      } else {
        report_fault("MEM_BLOCK_BAD_POINTER");
      }
      return false;
    }
    report_fault("MEM_BLOCK_PREVIOUS_OVERRUN");
  }
  if (header.second_guard != kSecondGuard) report_fault("MEM_BLOCK_UNDERRUN");
  if (!tail_intact(static_cast<const unsigned char*>(p) + header.size)) report_fault("MEM_BLOCK_OVERRUN");
  return true;
}

void guarded_free(void* p);

// Chosen-failure test of one allocation; true when this allocation is to fail.
bool chosen_to_fail(const char* source, int line) {
  if (failing) return false;
  if (failure_source == nullptr || failure_line == 0) {
    if (failure_sequence > 0 && failure_sequence == allocation_counter + 1) {
      failing = true;
      banner_notice(2, "Intentional failure occurring in \"%s\" line %u sequence number %u.\n",
                    printable(source), static_cast<unsigned>(line), failure_sequence);
      failure_sequence = 0;
      return true;
    }
    return false;
  }
  if (source != nullptr && strcmp(source, failure_source) == 0 &&
      static_cast<uint32_t>(line) == failure_line) {
    failing = true;
    banner_notice(2, "Intentional failure occurring in \"%s\" line %u.\n", failure_source, failure_line);
    char* stored = failure_source;
    bool guarded = failure_source_guarded;
    failure_source = nullptr;
    failure_line = 0;
    if (guarded)
      guarded_free(stored);
    else
      free(stored);
    return true;
  }
  return false;
}

// A guarded block of n bytes; null, with the "NO_MEMORY" entry naming routine,
// when the C heap refuses it (or the tests' hook stands in for that refusal).
// A chosen failure is only announced: the block is still made.
void* guarded_alloc(uint32_t n, const char* source, int line, const char* routine) {
  bool chosen = chosen_to_fail(source, line);
  if (notify_threshold > 0 && n >= notify_threshold && !notifying) {
    notifying = true;
    message_fn("NOTIFICATION:  File %s line %d allocated %d bytes.\n", printable(source), line,
               static_cast<int>(n));
    notifying = false;
  }
  if (chosen) {
    report_fault("INTENTIONAL_FAILURE");
    failing = false;
  }
  periodic_check();
  if (injected_sequence != 0 && injected_sequence == allocation_counter + 1) {
    injected_sequence = 0;
    ++injected_count;
    vx::mem::no_memory(routine);
    return nullptr;
  }
  BlockHeader* block = static_cast<BlockHeader*>(malloc(block_bytes(n)));
  if (block == nullptr) {
    report_fault("MEM_NOT_ENOUGH");
    vx::mem::no_memory(routine);
    return nullptr;
  }
  block->head_guard = kHeadGuard;
  block->reserved = 0;
  block->older = newest_block;
  block->newer = nullptr;
  block->source = source;
  block->line = line;
  block->size = n;
  block->sequence = ++allocation_counter;
  block->second_guard = kSecondGuard;
  if (newest_block != nullptr) newest_block->newer = block;
  newest_block = block;
  unsigned char* data = data_of(block);
  memset(data + n, kTailByte, kTailSize);
  memset(data, kFreshByte, n);
  current_bytes += n;
  if (current_bytes > highest_bytes) highest_bytes = current_bytes;
  VX_ASSERT(current_bytes <= highest_bytes);
  if (source == nullptr) report_fault("FILE_NAME_IS_NIL_FOR_ALLOCATION");
  return data;
}

void guarded_free(void* p) {
  if (p == nullptr) {
    periodic_check();
    return;
  }
  if (!check_block(p)) return;
  periodic_check();
  BlockHeader* block = reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(p) - kHeaderSize);
  if (block->newer != nullptr)
    block->newer->older = block->older;
  else
    newest_block = block->older;
  if (block->older != nullptr) block->older->newer = block->newer;
  uint32_t n = block->size;
  size_t bytes = block_bytes(n);
  memset(block, kFreedByte, bytes);
  park_in_quarantine(block, bytes);
  VX_ASSERT(n <= current_bytes);
  current_bytes -= n;
  VX_ASSERT(current_bytes <= highest_bytes);
}

[[gnu::noinline]] int guarded_free_status(void* p) {
  guarded_free(p);
  return 1;
}

// Resize to m bytes; for a recalloc, the bytes from zero_from on are zeroed and
// a new block that cannot be made gets the trace `trace` too. A bad or freed
// block is only reported: null, and no entry.
void* guarded_resize(void* p, uint32_t m, const char* source, int line, bool zero_added,
                    uint32_t zero_from, const char* trace) {
  uint32_t old_size = 0;
  if (p != nullptr) {
    if (!check_block(p)) return nullptr;
    old_size = read_header(p).size;
  }
  unsigned char* fresh = static_cast<unsigned char*>(guarded_alloc(m, source, line, kReallocRoutine));
  if (fresh == nullptr) {
    if (trace != nullptr) UTL_ERROR_ADD_TRACE(trace);
    return nullptr;
  }
  if (p != nullptr) {
    memcpy(fresh, p, old_size < m ? old_size : m);
    guarded_free(p);
  }
  if (zero_added && zero_from < m) memset(fresh + zero_from, 0, m - zero_from);
  return fresh;
}

}  // namespace

void vx::mem::fail_allocation(uint32_t sequence) { injected_sequence = sequence; }

uint32_t vx::mem::injected_failures() { return injected_count; }

// ---------------------------------------------------------------------------
// Interface

void* UTL_DMEM_ALLOC(unsigned int size, const char* source, int line) {
  if (__builtin_expect(debug_mode, 0)) return guarded_alloc(size, source, line, kAllocRoutine);
  void* block = malloc(size + (size == 0));
  if (__builtin_expect(block == nullptr, 0)) return out_of_memory(kAllocRoutine);
  return block;
}

void* UTL_DMEM_CALLOC(unsigned int count, unsigned int size, const char* source, int line) {
  if (__builtin_expect(debug_mode, 0)) {
    uint64_t total = uint64_t{count} * size;
    if (total > UINT32_MAX) {  // would wrap in a 32-bit size
      vx::mem::no_memory(kCallocRoutine);
      return nullptr;
    }
    void* block = guarded_alloc(static_cast<uint32_t>(total), source, line, kCallocRoutine);
    if (block != nullptr) memset(block, 0, static_cast<size_t>(total));
    return block;
  }
  if (count == 0 || size == 0) count = size = 1;
  void* block = calloc(count, size);
  if (__builtin_expect(block == nullptr, 0)) return out_of_memory(kCallocRoutine);
  return block;
}

void* UTL_DMEM_REALLOC(void* block, unsigned int size, const char* source, int line) {
  if (__builtin_expect(debug_mode, 0)) return guarded_resize(block, size, source, line, false, 0, nullptr);
  // realloc(block, 0) may free the block and return null: that would read as a
  // failure with the old block still the caller's.
  void* moved = realloc(block, size + (size == 0));
  if (__builtin_expect(moved == nullptr, 0)) return out_of_memory(kReallocRoutine);
  return moved;
}

void* UTL_DMEM_RECALLOC(void* block, unsigned int old_size, unsigned int added, const char* source,
                        int line) {
  uint64_t total = uint64_t{old_size} + added;
  if (total > UINT32_MAX) {  // would wrap in a 32-bit size
    vx::mem::no_memory(kReallocRoutine);
    UTL_ERROR_ADD_TRACE(kRecallocTrace);
    return nullptr;
  }
  uint32_t new_size = static_cast<uint32_t>(total);
  if (debug_mode) return guarded_resize(block, new_size, source, line, true, old_size, kRecallocTrace);
  void* moved = realloc(block, new_size + (new_size == 0));
  if (moved == nullptr) {
    vx::mem::no_memory(kReallocRoutine);
    UTL_ERROR_ADD_TRACE(kRecallocTrace);
    return nullptr;
  }
  if (added > 0) memset(static_cast<unsigned char*>(moved) + old_size, 0, added);
  return moved;
}

int UTL_DMEM_FREE(void* block, const char*, int) {
  if (__builtin_expect(debug_mode, 0)) return guarded_free_status(block);
  free(block);
  return 1;
}

int UTL_MEM_FREE_2D_ARRAY(int count, void** rows) {
  if (rows != nullptr) {
    for (int i = 0; i < count; ++i)
      if (rows[i] != nullptr) UTL_DMEM_FREE(rows[i], kSource, __LINE__);
    UTL_DMEM_FREE(rows, kSource, __LINE__);
  }
  if (UTL_ERROR_IS_SET()) {
    UTL_ERROR_ADD_TRACE("UTL_MEM_FREE_2D_ARRAY");
    return 0;
  }
  return 1;
}

unsigned int UTL_DMEM_ALLOCATED_BYTES(void) { return current_bytes; }

unsigned int UTL_DMEM_MAX_ALLOCATED_BYTES(void) { return highest_bytes; }

unsigned int UTL_DMEM_NEXT_NUM(void) { return allocation_counter + 1; }

UtlMemMessageFn UTL_DMEM_INITIALIZE(UtlMemMessageFn message) {
  if (message != nullptr) message_fn = message;
  return message;
}

const char* UTL_MEM_GET_VERSION(void) {
  static const char kBuildDate[] = "Sep 23 2011";
  static_assert(sizeof kBuildDate <= sizeof version_text);
  memcpy(version_text, kBuildDate, sizeof kBuildDate);
  return version_text;
}

// ---------------------------------------------------------------------------
// Debugging-mode operations

void UTL_DMEM_SET_DEBUG(void) {
  debug_mode = true;
  printf("IMPORTANT: Memory debugging has been activated.\n");
}

void UTL_DMEM_CHK_HEAP_NOW(void) { check_chain(); }

void UTL_DMEM_SET_FREQ(int frequency) {
  if (!debug_mode) {
    UTL_ERROR_SET("UTL", "MEM", "FATAL", "SET_FREQ", "UTL_DMEM_SET_FREQ");
    return;
  }
  check_countdown = 0;
  check_frequency = frequency;
  banner_notice(1, "The memory heap will be checked every %d passes. \n", frequency);
}

void UTL_DMEM_NOTIFY(unsigned int threshold) {
  notify_threshold = threshold;
  banner_notice(1, "Notification set for memory allocations of \"%u\" or more bytes.\n", threshold);
}

void UTL_DMEM_FAIL(const char* source, unsigned int line, unsigned int sequence) {
  if (failure_source != nullptr) {
    char* stored = failure_source;
    bool guarded = failure_source_guarded;
    failure_source = nullptr;
    if (guarded)
      guarded_free(stored);
    else
      free(stored);
  }
  if (source == nullptr) {
    failure_line = 0;
    failure_sequence = sequence;
    banner_notice(1, "Intentional failure set for \"%u\" sequence number allocation.\n", sequence);
    return;
  }
  size_t length = strlen(source);
  char* copy = length < UINT32_MAX
                   ? static_cast<char*>(UTL_DMEM_ALLOC(static_cast<unsigned>(length + 1), kSource, __LINE__))
                   : nullptr;
  if (copy == nullptr) {
    failure_line = 0;
    UTL_ERROR_ADD_TRACE("UTL_DMEM_FAIL");
    return;
  }
  memcpy(copy, source, length + 1);
  failure_source = copy;
  failure_source_guarded = debug_mode;
  failure_line = line;
  banner_notice(1, "Intentional failure set for \"%s\" line %u.\n", copy, line);
}

void UTL_DMEM_MPA(const char* path, const char* source, unsigned int low, unsigned int high) {
  if (!debug_mode) {
    UTL_ERROR_SET("UTL", "MEM", "FATAL", "MEM_PRINT", "UTL_DMEM_MPA");
    return;
  }
  FILE* out = nullptr;
  if (path != nullptr) {
    out = fopen(path, "w");
    if (out == nullptr) {
      message_fn("Sorry, couldn't open file %s./n", path);
      return;
    }
  }
  if (low > allocation_counter) {
    if (out) {
      fprintf(out, "The sequence number %u you requested is out of range.\n", low);
      fprintf(out, "The next available sequence number is %u.\n", allocation_counter + 1);
    } else {
      message_fn("The sequence number %u you requested is out of range.\n", low);
      message_fn("The next available sequence number is %u.\n", allocation_counter + 1);
    }
  }
  if (high == 0) high = allocation_counter;
  for (BlockHeader* block = newest_block; block != nullptr; block = block->older) {
    if (UTL_INTR_PENDING()) break;
    if (block->sequence < low || block->sequence > high) continue;
    if (source != nullptr && (block->source == nullptr || strcmp(block->source, source) != 0)) continue;
    const char* name = printable(block->source);
    if (out)
      fprintf(out, "Filename %s line %u size %u sequence number %u\n", name,
              static_cast<unsigned>(block->line), block->size, block->sequence);
    else if (source != nullptr)
      message_fn("Filename %s line %d size %d sequence number %u\n", name, block->line,
                 static_cast<int>(block->size), block->sequence);
    else
      message_fn("Filename %s line %u size %u sequence number %u\n", name,
                 static_cast<unsigned>(block->line), block->size, block->sequence);
  }
  if (out) fclose(out);
}
