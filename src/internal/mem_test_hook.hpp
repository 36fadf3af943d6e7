// Failure injection for the library's own tests. Not part of the interface: the
// symbols are hidden, so only programs linked with the static library reach
// them. The exported break point (UTL_DMEM_FAIL) announces an allocation and
// then still makes it; this hook makes one allocation fail as an exhausted heap
// does, so that every failure path of a family can be walked.
#pragma once

#include <cstdint>

namespace vx::mem {

// Debugging mode only. The guarded allocation that would get sequence number
// `sequence` fails silently (no notice, no fault report): it returns null and
// leaves UTL/MEM/FATAL/NO_MEMORY naming the allocator's routine, as a refused C
// heap does. No block is made, so the next allocation gets that number. The
// hook fires once; 0 disarms it.
[[gnu::visibility("hidden")]] void fail_allocation(uint32_t sequence);

// How many allocations the hook has failed since the process started.
[[gnu::visibility("hidden")]] uint32_t injected_failures();

}  // namespace vx::mem
