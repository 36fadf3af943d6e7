// The error stack's storage, shared by the stack itself (utl_error.cpp) and the
// printing half of the family (utl_error_print.cpp). The stack depends on
// nothing above it; printing reads it through these functions.
#pragma once

namespace vx::err {

inline constexpr int kSlots = 9;
inline constexpr int kTopSlot = kSlots - 1;
inline constexpr int kTraceLines = 23;
inline constexpr int kTraceWidth = 80;

struct ErrorEntry {
  char system[32];
  char facility[32];
  char severity[16];
  char code[32];
  int set;
  int trace_count;
  int frame_mark;
  int first_trace;
  char message[81];
};

struct ErrorStack {
  ErrorEntry slots[kSlots];
  int top;
  char traces[kTraceLines][kTraceWidth];
  int traces_in_use;
  int reporting_level;
};

// The whole stack, read-only.
const ErrorStack& stack_view();
// The top slot.
const ErrorEntry& current_entry();
// Slot of the innermost frame base, -1 when no frame is open.
int innermost_frame_base();
// Empties slots from the top down to the innermost frame base (or slot 0).
void clear_frame();
// Empties every slot and frame mark; the trace table keeps the lines below
// `first_trace`.
void clear_all(int first_trace);

// Slot and trace-table bounds hold (checked with VX_ASSERT).
bool stack_consistent();

}  // namespace vx::err
