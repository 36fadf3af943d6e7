// Printing of error entries through message files and a replaceable output
// function, the message trees, and copies of an entry's fields: the parts of the
// error family that need the allocator, strings and the file system. The stack
// itself (utl_error.cpp) needs none of them.
#include <cstdio>
#include <cstring>

#include "error/error_stack.hpp"
#include "platform/utl_os.h"
#include "utl_error.h"
#include "utl_mem.h"
#include "utl_str.h"

using vx::err::clear_all;
using vx::err::clear_frame;
using vx::err::current_entry;
using vx::err::ErrorEntry;
using vx::err::ErrorStack;
using vx::err::innermost_frame_base;
using vx::err::kTraceLines;
using vx::err::stack_view;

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
    if (!vx::os::exists(full)) {
      if (!compose(relative, "generic/%s", e.code)) return nullptr;
      lower_case(relative);
      if (!compose(full, "%s/%s", t->directory, relative)) return nullptr;
      if (!vx::os::exists(full)) continue;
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
  const ErrorStack& stack = stack_view();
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
  const ErrorStack& stack = stack_view();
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
  const ErrorStack& stack = stack_view();
  print_entry(stream, slot);
  if (stack.reporting_level == 3) print_traceback(stream, slot);
}

void print_range(FILE* stream, int from) {
  const ErrorStack& stack = stack_view();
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
  const ErrorStack& stack = stack_view();
  if (stack.traces_in_use == 0) return;
  print_range(stream, current_frame_base());
  if (current_entry().set) clear_frame();
}

void UTL_ERROR_MESSAGE(FILE* stream, const char* routine, const char* text) {
  const ErrorStack& stack = stack_view();
  if (text) {
    out(stream, text);
    out(stream, "\n");
  }
  if (routine) UTL_ERROR_ADD_TRACE(routine);
  if (stack.traces_in_use != 0) {
    print_range(stream, current_frame_base());
    if (current_entry().set) clear_frame();
  }
  out(stream, "\n");
}

void UTL_ERROR_SHOW(void) {
  const ErrorStack& stack = stack_view();
  if (stack.traces_in_use == 0) {
    fputs("No Data Present on Error Stack\n", stderr);
    return;
  }
  print_range(stderr, 0);
}

void UTL_ERROR_DUMP(FILE* stream) {
  const ErrorStack& stack = stack_view();
  if (stack.traces_in_use == 0) return;
  int first = stack.slots[0].first_trace;
  for (int i = 0; i <= stack.top; ++i) {
    if (stack.reporting_level != 0) print_one(stream, i);
  }
  clear_all(first);
}

int UTL_ERROR_SAVE(char** system, char** facility, char** severity, char** code) {
  if (!current_entry().set) return -1;
  // Copy first, since a failing copy adds an entry of its own on top of this one.
  ErrorEntry saved = current_entry();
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
