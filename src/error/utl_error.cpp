// The error stack, its trace table, and the printing of entries through message
// files and a replaceable output function.
//
// All state is fixed process-wide storage that is zero (or a constant) at load
// time, so setting and tracing an error never allocate: an out-of-memory failure
// can itself be reported.
#include "utl_error.h"

#include <cstdio>
#include <cstring>

#include "internal/utl_os.h"
#include "utl_mem.h"
#include "utl_str.h"

namespace {

constexpr int kSlots = 9;
constexpr int kTopSlot = kSlots - 1;
constexpr int kTraceLines = 23;
constexpr int kTraceWidth = 80;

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

// Empties slots from the top down to the innermost frame base (or slot 0); the
// base keeps its frame mark and becomes the top.
void clear_frame() {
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

void push_frame() {
  if (stack.top == kTopSlot) return;
  ++stack.top;
  ErrorEntry& e = current();
  empty_slot(e);
  e.first_trace = stack.traces_in_use;
  e.frame_mark = 1;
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
}

bool current_has_severity(const char* word) { return current().set && equal_nocase(current().severity, word); }

}  // namespace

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

int UTL_ERROR_SAVE(char** system, char** facility, char** severity, char** code) {
  if (!current().set) return -1;
  // Copy first, since a failing copy adds an entry of its own on top of this one.
  ErrorEntry saved = current();
  struct Field {
    char** out;
    const char* text;
  } fields[] = {{system, saved.system}, {facility, saved.facility}, {code, saved.code}, {severity, saved.severity}};
  for (const Field& f : fields) {
    if (!f.out) continue;
    *f.out = UTL_DSTR_SAVE(f.text, "utl_error", __LINE__);
    if (!*f.out) {
      UTL_ERROR_ADD_TRACE("UTL_ERROR_SAVE");
      return 0;
    }
  }
  return 1;
}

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

// ---------------------------------------------------------------- printing

namespace {

struct TreeCell {
  TreeCell* next;
  char* directory;
};

TreeCell* message_trees = nullptr;

int default_output(FILE* stream, const char* text) {
  fputs(text, stream);
  return 1;
}

UtlErrorOutputFn output_function = default_output;

void out(FILE* stream, const char* text) { output_function(stream, text); }

void lower_case(char* text) {
  for (; *text; ++text)
    if (*text >= 'A' && *text <= 'Z') *text += 'a' - 'A';
}

// snprintf that reports whether the whole text fitted.
template <size_t N, typename... Args>
bool compose(char (&out)[N], const char* format, Args... args) {
  int n = snprintf(out, N, format, args...);
  return n >= 0 && static_cast<size_t>(n) < N;
}

// The message file of an entry: the first tree holding system/facility/code or
// generic/code (lower case below the tree). Null when there is none.
FILE* open_message_file(const ErrorEntry& e) {
  for (TreeCell* t = message_trees; t; t = t->next) {
    size_t need = strlen(t->directory) + strlen(e.system) + strlen(e.facility) + strlen(e.code) + 10;
    if (need > 128) {
      printf("Buffer too small\n");
      return nullptr;
    }
    char relative[128], full[128];
    // The length test above keeps both names inside their buffers.
    if (!compose(relative, "%s/%s/%s", e.system, e.facility, e.code)) return nullptr;
    lower_case(relative);
    if (!compose(full, "%s/%s", t->directory, relative)) return nullptr;
    if (!vxos::Exists(full)) {
      if (!compose(relative, "generic/%s", e.code)) return nullptr;
      lower_case(relative);
      if (!compose(full, "%s/%s", t->directory, relative)) return nullptr;
      if (!vxos::Exists(full)) continue;
    }
    return fopen(full, "r");
  }
  return nullptr;
}

// Prints the short message: every line up to the first that starts with '@'.
void print_message_text(FILE* stream, FILE* file) {
  char line[512];
  bool line_start = true;
  while (fgets(line, sizeof line, file)) {
    if (line_start && line[0] == '@') break;
    out(stream, line);
    size_t n = strlen(line);
    line_start = n > 0 && line[n - 1] == '\n';
  }
}

void print_entry(FILE* stream, int slot) {
  const ErrorEntry& e = stack.slots[slot];
  FILE* file = open_message_file(e);
  char line[512];
  if (stack.reporting_level == 1) {
    snprintf(line, sizeof line, "%s - ", e.code);
  } else {
    // An empty slot has no severity; it shows as 'S' for "SUCCESS".
    char letter = e.severity[0] ? e.severity[0] : 'S';
    snprintf(line, sizeof line, "\n%s-%s-%c-%s\n", e.system, e.facility, letter, e.code);
  }
  out(stream, line);
  if (file) {
    rewind(file);
    print_message_text(stream, file);
    fclose(file);
  } else {
    out(stream, "<No Message Available>");
    out(stream, "\n");
  }
  if (e.message[0]) out(stream, e.message);
  out(stream, "\n");
}

void print_traceback(FILE* stream, int slot) {
  const ErrorEntry& e = stack.slots[slot];
  char line[512];
  out(stream, "\n");
  int k = e.first_trace, end = e.first_trace + e.trace_count;
  if (slot == 0 && e.trace_count >= 1) {
    snprintf(line, sizeof line, "Traceback:  %s\n", stack.traces[k]);
    out(stream, line);
    ++k;
  }
  for (; k < end && k < kTraceLines; ++k) {
    snprintf(line, sizeof line, "            %s\n", stack.traces[k]);
    out(stream, line);
  }
}

void print_one(FILE* stream, int slot) {
  print_entry(stream, slot);
  if (stack.reporting_level == 3) print_traceback(stream, slot);
}

void print_range(FILE* stream, int from) {
  if (stack.reporting_level == 0) return;
  for (int i = from; i <= stack.top; ++i) print_one(stream, i);
}

int current_frame_base() {
  int base = innermost_frame_base();
  return base < 0 ? 0 : base;
}

}  // namespace

int UTL_ERROR_ADD_TREE(const char* directory) {
  TreeCell* cell = static_cast<TreeCell*>(UTL_DMEM_ALLOC(sizeof(TreeCell), "utl_error", __LINE__));
  if (!cell) {
    UTL_ERROR_ADD_TRACE("UTL_ERROR_ADD_TREE");
    return 0;
  }
  cell->next = nullptr;
  cell->directory = UTL_DSTR_SAVE(directory ? directory : "", "utl_error", __LINE__);
  if (!cell->directory) {
    UTL_DMEM_FREE(cell, "utl_error", __LINE__);
    UTL_ERROR_ADD_TRACE("UTL_ERROR_ADD_TREE");
    return 0;
  }
  TreeCell** end = &message_trees;
  while (*end) end = &(*end)->next;
  *end = cell;
  return 1;
}

void UTL_ERROR_REMOVE_TREE(const char* directory) {
  if (!directory) return;
  for (TreeCell** link = &message_trees; *link; link = &(*link)->next) {
    TreeCell* cell = *link;
    if (strcmp(cell->directory, directory) == 0) {
      *link = cell->next;
      UTL_DMEM_FREE(cell->directory, "utl_error", __LINE__);
      UTL_DMEM_FREE(cell, "utl_error", __LINE__);
      return;
    }
  }
}

UtlErrorOutputFn UTL_ERROR_DEFINE_OUTPUT_MSG(UtlErrorOutputFn output) {
  // A null function would make every later print crash; it restores the default.
  output_function = output ? output : default_output;
  return output;
}

void UTL_ERROR_PRINT(FILE* stream) {
  if (stack.traces_in_use == 0) return;
  print_range(stream, current_frame_base());
  if (current().set) clear_frame();
}

void UTL_ERROR_MESSAGE(FILE* stream, const char* routine, const char* text) {
  if (text) {
    out(stream, text);
    out(stream, "\n");
  }
  if (routine) UTL_ERROR_ADD_TRACE(routine);
  if (stack.traces_in_use != 0) {
    print_range(stream, current_frame_base());
    if (current().set) clear_frame();
  }
  out(stream, "\n");
}

void UTL_ERROR_SHOW(void) {
  if (stack.traces_in_use == 0) {
    fputs("No Data Present on Error Stack\n", stderr);
    return;
  }
  print_range(stderr, 0);
}

void UTL_ERROR_DUMP(FILE* stream) {
  if (stack.traces_in_use == 0) return;
  int first = stack.slots[0].first_trace;
  for (int i = 0; i <= stack.top; ++i) {
    if (stack.reporting_level != 0) print_one(stream, i);
  }
  for (int i = 0; i <= stack.top; ++i) {
    empty_slot(stack.slots[i]);
    stack.slots[i].frame_mark = 0;
  }
  stack.top = 0;
  stack.traces_in_use = first;
}

void UTL_ERROR_INTERPRET(char* system, char* facility, char* severity, char* code) {
  const ErrorEntry& e = current();
  if (system) snprintf(system, 32, "%s", e.set ? e.system : "");
  if (facility) snprintf(facility, 32, "%s", e.set ? e.facility : "");
  if (code) snprintf(code, 32, "%s", e.set ? e.code : "");
  if (severity) snprintf(severity, 16, "%s", e.set ? e.severity : "SUCCESS");
}
