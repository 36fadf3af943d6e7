// The error stack and its trace table. Printing, message trees and copies of
// entries live in utl_error_print.cpp.
//
// All state is fixed process-wide storage that is zero (or a constant) at load
// time, so setting and tracing an error never allocate: an out-of-memory failure
// can itself be reported. The stack calls nothing of the library above it (no
// allocator, strings or operating system), so every other family may report
// through it.
#include "utl_error.h"

#include <cstdio>
#include <cstring>

#include "error/error_stack.hpp"
#include "internal/vx_assert.hpp"

using vx::err::clear_frame;
using vx::err::ErrorEntry;
using vx::err::ErrorStack;
using vx::err::kSlots;
using vx::err::kTopSlot;
using vx::err::innermost_frame_base;
using vx::err::kTraceLines;

namespace {

ErrorStack stack = {{}, 0, {}, 0, 3};

char fatal_word[] = "FATAL";
char warning_word[] = "WARNING";
char info_word[] = "INFO";

// Copies text into a field of N bytes, cutting it to N - 1 characters.
template <size_t N>
void store_text(char (&field)[N], const char* text) {
  size_t n = text ? strnlen(text, N - 1) : 0;
  if (n) memmove(field, text, n);  // the text may be the field itself
  field[n] = '\0';
}

// Case-blind equality over the ASCII letters, as the severity and code tests want.
bool equal_nocase(const char* a, const char* b) {
  if (!a || !b) return false;
  for (;; ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    if (ca >= 'a' && ca <= 'z') ca -= 'a' - 'A';
    if (cb >= 'a' && cb <= 'z') cb -= 'a' - 'A';
    if (ca != cb) return false;
    if (!ca) return true;
  }
}

ErrorEntry& current() { return stack.slots[stack.top]; }

void empty_slot(ErrorEntry& e) {
  e.system[0] = e.facility[0] = e.code[0] = '\0';
  e.severity[0] = '\0';
  e.message[0] = '\0';
  e.set = 0;
  e.trace_count = 0;
  e.first_trace = 0;
}

// Stores one trace line for the current entry; dropped when the table is full.
void add_trace_line(const char* line) {
  if (stack.traces_in_use >= kTraceLines) return;
  store_text(stack.traces[stack.traces_in_use], line);
  ++stack.traces_in_use;
  ++current().trace_count;
  VX_ASSERT(vx::err::stack_consistent());
}

void set_entry(const char* system, const char* facility, const char* severity, const char* code,
               const char* first_line) {
  if (stack.top == kTopSlot) return;  // stack full: the error is dropped
  if (current().set) ++stack.top;
  ErrorEntry& e = current();
  store_text(e.system, system);
  store_text(e.facility, facility);
  store_text(e.code, code);
  store_text(e.severity, severity);
  e.set = 1;
  e.message[0] = '\0';
  e.first_trace = stack.traces_in_use;
  e.trace_count = 0;
  add_trace_line(first_line);
  VX_ASSERT(vx::err::stack_consistent());
}

// "routine: source(line)", each part cut as the file-and-line form wants.
// At most 50 + 2 + 30 + 13 characters; the trace line keeps the first 79.
void format_file_line(char (&out)[128], const char* routine, const char* source, int line) {
  snprintf(out, sizeof out, "%.50s: %.30s(%d)", routine ? routine : "", source ? source : "", line);
}

void raise_program_error_if_unset() {
  if (!current().set)
    set_entry("UTL", "ERROR", UtlErrorWarning, "PROGRAM_ERROR", "UTL_ERROR_ADD_TRACE");
}

void push_frame() {
  if (stack.top == kTopSlot) return;
  ++stack.top;
  ErrorEntry& e = current();
  empty_slot(e);
  e.first_trace = stack.traces_in_use;
  e.frame_mark = 1;
  VX_ASSERT(vx::err::stack_consistent());
}

void pop_frame() {
  int base = innermost_frame_base();
  if (base < 0) return;
  if (!current().set) {
    current().frame_mark = 0;
    if (stack.top > 0) --stack.top;
    return;
  }
  int first = stack.slots[base].first_trace;
  for (int i = stack.top; i >= base; --i) empty_slot(stack.slots[i]);
  stack.traces_in_use = first;
  stack.slots[base].frame_mark = 0;
  stack.top = base > 0 ? base - 1 : 0;
  VX_ASSERT(vx::err::stack_consistent());
}

bool current_has_severity(const char* word) { return current().set && equal_nocase(current().severity, word); }

}  // namespace

// ---------------------------------------------------------------- shared with printing

namespace vx::err {

// Empties slots from the top down to the innermost frame base (or slot 0); the
// base keeps its frame mark and becomes the top.
void clear_frame() {
  VX_ASSERT(stack_consistent());
  int i = stack.top;
  for (;; --i) {
    ErrorEntry& e = stack.slots[i];
    int first = e.first_trace;
    bool base = e.frame_mark != 0;
    empty_slot(e);
    if (base || i == 0) {
      stack.traces_in_use = first;
      stack.top = i;
      return;
    }
  }
}

int innermost_frame_base() {
  for (int i = stack.top; i >= 0; --i)
    if (stack.slots[i].frame_mark) return i;
  return -1;
}

const ErrorStack& stack_view() { return stack; }

const ErrorEntry& current_entry() { return current(); }

void clear_all(int first_trace) {
  for (int i = 0; i <= stack.top; ++i) {
    empty_slot(stack.slots[i]);
    stack.slots[i].frame_mark = 0;
  }
  stack.top = 0;
  stack.traces_in_use = first_trace;
}

bool stack_consistent() {
  if (stack.top < 0 || stack.top > kTopSlot) return false;
  if (stack.traces_in_use < 0 || stack.traces_in_use > kTraceLines) return false;
  for (int i = 0; i <= stack.top; ++i) {
    const ErrorEntry& e = stack.slots[i];
    if (e.first_trace < 0 || e.trace_count < 0) return false;
    if (e.set && e.first_trace + e.trace_count > stack.traces_in_use) return false;
  }
  return stack.reporting_level >= 0 && stack.reporting_level <= 3;
}

}  // namespace vx::err


char* UtlErrorFatal = fatal_word;
char* UtlErrorWarning = warning_word;
char* UtlErrorInfo = info_word;

void UTL_ERROR_SET(const char* system, const char* facility, const char* severity, const char* code,
                   const char* routine) {
  set_entry(system, facility, severity, code, routine);
}

void UTL_ERROR_SET_FILENAME(const char* system, const char* facility, const char* severity, const char* code,
                            const char* routine, const char* source, int line) {
  char text[128];
  format_file_line(text, routine, source, line);
  set_entry(system, facility, severity, code, text);
}

void UTL_ERROR_ADD_TRACE(const char* routine) {
  raise_program_error_if_unset();
  add_trace_line(routine);
}

void UTL_ERROR_ADD_TRACE_FILENAME(const char* routine, const char* source, int line) {
  raise_program_error_if_unset();
  char text[128];
  format_file_line(text, routine, source, line);
  add_trace_line(text);
}

int UTL_ERROR_IS_SET(void) { return current().set ? 1 : 0; }

int UTL_ERROR_IS(const char* code) { return current().set && equal_nocase(current().code, code) ? 1 : 0; }

int UTL_ERROR_IS_ABORT(void) { return UTL_ERROR_IS("UIMS_USER_CANCEL"); }

int UTL_ERROR_IS_END_LOOP(void) { return UTL_ERROR_IS("UIMS_USER_END_LOOP"); }

int UTL_ERROR_IS_FATAL(void) { return current_has_severity(UtlErrorFatal) ? 1 : 0; }

int UTL_ERROR_IS_WARNING(void) { return current_has_severity(UtlErrorWarning) ? 1 : 0; }

int UTL_ERROR_IS_INFO(void) { return current_has_severity(UtlErrorInfo) ? 1 : 0; }

int UTL_ERROR_ANY_FATAL(void) {
  for (int i = stack.top; i >= 0; --i)
    if (stack.slots[i].set && equal_nocase(stack.slots[i].severity, UtlErrorFatal)) return 1;
  return 0;
}

const char* UTL_ERROR_GET_SEVERITY(void) { return current().set ? current().severity : "SUCCESS"; }

void UTL_ERROR_SET_SEVERITY(const char* severity) {
  if (current().set) store_text(current().severity, severity);
}

const char* UTL_ERROR_GET_MESSAGE(void) { return current().set ? current().message : "No error message."; }

void UTL_ERROR_SET_MESSAGE(const char* message) {
  if (current().set) store_text(current().message, message);
}

const char* UTL_ERROR_EXCEPTION_CODE(void) { return current().set ? current().code : nullptr; }

void UTL_ERROR_CLEAR(void) {
  if (current().set) clear_frame();
}

void UTL_ERROR_PUSH(void) { push_frame(); }

void UTL_ERROR_POP(void) { pop_frame(); }

int UTL_ERROR_CATCH_NONFATAL(int* state) {
  if (!current().set) return 1;
  if (!equal_nocase(current().severity, UtlErrorFatal)) {
    if (*state == 0)
      push_frame();
    else
      clear_frame();
    *state = 1;
    return 1;
  }
  if (*state == 0) return 0;
  ErrorEntry fatal = current();
  if (innermost_frame_base() >= 0) pop_frame();
  if (current().set) clear_frame();
  if (stack.top == kTopSlot) return 0;
  set_entry(fatal.system, fatal.facility, fatal.severity, fatal.code, "UTL_ERROR_CATCH_NONFATAL");
  return 0;
}

int UTL_ERROR_SET_REPORTING(int level) {
  if (level >= 0 && level <= 3) stack.reporting_level = level;
  return level;
}

void UTL_ERROR_INTERPRET(char* system, char* facility, char* severity, char* code) {
  const ErrorEntry& e = current();
  if (system) snprintf(system, 32, "%s", e.set ? e.system : "");
  if (facility) snprintf(facility, 32, "%s", e.set ? e.facility : "");
  if (code) snprintf(code, 32, "%s", e.set ? e.code : "");
  if (severity) snprintf(severity, 16, "%s", e.set ? e.severity : "SUCCESS");
}
