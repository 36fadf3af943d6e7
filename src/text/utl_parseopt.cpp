// The option parser: a table of option records against an argument vector, with
// prefix matching, range correction, options files and a generated help listing.
#include "utl_parseopt.h"

#include <cctype>
#include <cstddef>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/utl_os.h"
#include "internal/no_memory.hpp"
#include "utl_error.h"
#include "utl_mem.h"
#include "utl_scan.h"
#include "utl_str.h"

namespace {

// Walks an argument vector from index 1, finds each option in the table and stores its value
// through the pointer in the record, after conversion and range correction. An options file
// becomes an argument vector of its own and goes back through the same parser, so its options act
// at the place where the file is named. The message prefix, the nesting depth and the chain of
// file blocks are plain globals shared by every call. Defaults are written by a separate call,
// which belongs before parsing because it overwrites stored values.
constexpr const char* kSource = "utl_parseopt";
constexpr size_t kPrefixArea = 136;  // 129 characters, the colon and the terminator
constexpr int kMaxWords = 999;       // words taken from one options file line
constexpr int kMaxFileDepth = 16;    // options files naming options files

static_assert(sizeof(UtlParseOpt) == 168, "option records are walked by index");
static_assert(offsetof(UtlParseOpt, default_value) == 40 && offsetof(UtlParseOpt, default_text) == 72 &&
                  offsetof(UtlParseOpt, exception) == 88 && offsetof(UtlParseOpt, seen) == 160,
              "option record layout");

char prefix[kPrefixArea];
int file_depth = 0;
// Blocks holding the words of options files, chained through their first word.
// They live as long as the process: string options point into them.
void* options_blocks = nullptr;

// A missing name, or one of 130 characters or more, gets the generic prefix, so a message never
// shows a cut name.
void set_prefix(const char* program) {
  if (program && strlen(program) < 130)
    snprintf(prefix, sizeof prefix, "%s:", program);
  else
    snprintf(prefix, sizeof prefix, "Syntax Error:");
}

// Truncation towards zero that saturates instead of overflowing.
int to_int(double d) {
  // NaN would fail both comparisons below, and converting it to int is undefined, as it is for a
  // double out of range.
  if (std::isnan(d)) return 0;
  if (d >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (d <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(d);
}

// Keyword records come in two forms. With default_text set, that is the null-terminated list and
// value points to an int for the chosen index; without it, value is itself the list.
const char* const* keyword_list(const UtlParseOpt& r) {
  if (r.default_text) return static_cast<const char* const*>(r.default_text);
  return static_cast<const char* const*>(r.value);
}

// The record named by text: an equal name at once, else the only longer name
// beginning with it; -1 when there is none or more than one.
int find_option(const char* text, int count, const UtlParseOpt* table) {
  size_t n = strlen(text);
  int candidate = -1, candidates = 0;
  for (int i = 0; i < count; ++i) {
    const char* name = table[i].name;
    if (!name) continue;
    size_t m = strlen(name);
    // An exact name wins even after longer candidates were counted. With "in", "input" and "index"
    // in the table, "inp" finds "input", "in" finds itself, and "i" has 3 candidates and gives -1.
    if (m == n && memcmp(name, text, n) == 0) return i;
    if (m > n && strncmp(name, text, n) == 0) {
      ++candidates;
      candidate = i;
    }
  }
  return candidates == 1 ? candidate : -1;
}

// ---- help listing ----

void put_padded(const char* lead, const char* name, const char* trail, size_t field) {
  size_t n = strlen(lead) + strlen(name) + strlen(trail);
  fputs(lead, stdout);
  fputs(name, stdout);
  fputs(trail, stdout);
  for (; n < field; ++n) fputc(' ', stdout);
}

void print_help(int count, const UtlParseOpt* table) {
  size_t w = 0;
  for (int i = 0; i < count; ++i) {
    size_t n = table[i].name ? strlen(table[i].name) : 1;
    if (n > w) w = n;
  }
  for (int i = 0; i < count; ++i) {
    const UtlParseOpt& r = table[i];
    const char* name = r.name ? r.name : "";
    // A name starting with '*' or '!' ends the listing, while '^' and '@' hide just their own
    // record.
    if (name[0] == '*' || name[0] == '!') break;
    if (name[0] == '^' || name[0] == '@') continue;
    const char* help = r.help ? r.help : "** No Help Available";
    // Indexed by the type number, so the order must follow the option type values, and the null
    // slots must stay with types that other cases print.
    static const char* const kWords[] = {" int", " double", " string", nullptr, nullptr, " float", " oldfile",
                                         " newfile"};
    switch (r.type) {
      case UTL_OPT_INT:
      case UTL_OPT_DOUBLE:
      case UTL_OPT_STRING:
      case UTL_OPT_FLOAT:
      case UTL_OPT_OLDFILE:
      case UTL_OPT_NEWFILE:
        put_padded("-", name, kWords[r.type], w + 9);
        printf("%s\n", help);
        break;
      case UTL_OPT_FLAG:
        fputs("[-+]", stdout);
        // The 4 characters already printed and this field of w + 5 make w + 9, the column where
        // the help text starts for the other types too.
        put_padded("", name, "", w + 5);
        printf("%s\n", help);
        break;
      case UTL_OPT_SWITCH:
        fputs("-", stdout);
        put_padded("", name, "", w + 8);
        printf("%s\n", help);
        break;
      case UTL_OPT_KEYWORD:
      case UTL_OPT_KEYWORD_NOCASE: {
        put_padded("-", name, " value", w + 9);
        printf("%s.\n", help);
        put_padded("", "", "", w + 9);
        fputs("Options are: ", stdout);
        const char* const* list = keyword_list(r);
        for (int k = 0; list && list[k]; ++k) printf("%s ", list[k]);
        fputs("\n", stdout);
        break;
      }
      case UTL_OPT_HEADING:
        printf("\n\t%s\n", name);
        break;
      default:
        printf("**ERROR** Unknown option type %d\n", static_cast<int>(r.type));
        break;
    }
  }
}

// ---- options files ----

void read_options_file(const char* file_name, int count, UtlParseOpt* table) {
  // This ends the recursion of a file that names itself: depths 0 to 15 are read, the next is
  // refused.
  if (file_depth >= kMaxFileDepth) {
    fprintf(stderr, "%sOptions file %s nested too deeply\n", prefix, file_name);
    return;
  }
  FILE* f = fopen(file_name, "r");
  if (!f) return;
  char* line = nullptr;
  int length = UTL_SCAN_LINE(f, "\\", "#", &line);
  fclose(f);
  if (length <= 0) return;

  // Count the words kept and the bytes their copies need.
  int words = 0;
  size_t text_bytes = 0;
  bool dropped = false;
  // This pass and the copying pass below must split words alike, since the block is sized from
  // these counts.
  for (const char* p = line; *p;) {
    while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) break;
    const char* start = p;
    while (*p && !isspace(static_cast<unsigned char>(*p))) ++p;
    if (words == kMaxWords) {
      dropped = true;
      break;
    }
    ++words;
    text_bytes += static_cast<size_t>(p - start) + 1;
  }
  if (words == 0) return;
  if (dropped)
    fprintf(stderr, "%sOptions file %s holds more than %d words; the rest are ignored\n", prefix, file_name,
            kMaxWords);

  // One block: the chain link, the argument vector, a copy of the prefix, then the
  // words. It is never freed: string options keep pointers into it.
  size_t prefix_bytes = strlen(prefix) + 1;
  // The 3 extra pointers are the chain link, argument 0 and the closing null, so 2 words take 5
  // slots.
  size_t vector_bytes = (static_cast<size_t>(words) + 3) * sizeof(char*);
  size_t total = vector_bytes + prefix_bytes + text_bytes;
  if (total >= UINT32_MAX) {
    vx::mem::no_memory("UTL_PARSE_OPT");
    return;
  }
  char* block = static_cast<char*>(UTL_DMEM_ALLOC(static_cast<unsigned>(total), kSource, __LINE__));
  if (!block) {
    UTL_ERROR_ADD_TRACE("UTL_PARSE_OPT");
    return;
  }
  *reinterpret_cast<void**>(block) = options_blocks;
  options_blocks = block;
  char** argv = reinterpret_cast<char**>(block) + 1;
  char* text = block + vector_bytes;
  memcpy(text, prefix, prefix_bytes);
  argv[0] = text;
  text += prefix_bytes;
  int argc = 1;
  // The bound on argc leaves out the words beyond the limit, which the block has no room for.
  for (const char* p = line; *p && argc <= words;) {
    while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) break;
    const char* start = p;
    while (*p && !isspace(static_cast<unsigned char>(*p))) ++p;
    size_t n = static_cast<size_t>(p - start);
    memcpy(text, start, n);
    text[n] = '\0';
    argv[argc++] = text;
    text += n + 1;
  }
  argv[argc] = nullptr;

  // The nested parse sets the prefix from its own argument 0; ours comes back after.
  char saved_prefix[kPrefixArea];
  memcpy(saved_prefix, prefix, sizeof prefix);
  ++file_depth;
  UTL_PARSE_OPT(argc, argv, count, table);
  --file_depth;
  memcpy(prefix, saved_prefix, sizeof prefix);
}

// ---- values ----

void int_value(UtlParseOpt& r, int v) {
  // A range of 0 to 0 means no limits, and the exception value passes even when it lies outside
  // the range.
  if (!(r.minimum == 0 && r.maximum == 0) && !(r.has_exception && v == to_int(r.exception))) {
    int lo = to_int(r.minimum), hi = to_int(r.maximum);
    // The upper bound acts only when it exceeds the lower one. With minimum 1 and maximum 0, 7
    // stays 7 and 0 becomes 1.
    if (hi > lo && v > hi) {
      v = hi;
      fprintf(stderr, "%s value out of range - setting to %d\n", r.name, v);
    } else if (v < lo) {
      v = lo;
      fprintf(stderr, "%s value out of range - setting to %d\n", r.name, v);
    }
  }
  if (r.value) *static_cast<int*>(r.value) = v;
}

// The range-corrected value of a double or float option.
double corrected(const UtlParseOpt& r, double v) {
  // The exemptions are those of the integer case, but compared as doubles. NaN fails both range
  // tests below and is returned unchanged.
  if ((r.minimum == 0 && r.maximum == 0) || (r.has_exception && v == r.exception)) return v;
  if (v > r.maximum) {
    v = r.maximum;
    fprintf(stderr, "%s value out of range - setting to %f\n", r.name, v);
  } else if (v < r.minimum) {
    v = r.minimum;
    fprintf(stderr, "%s value out of range - setting to %f\n", r.name, v);
  }
  return v;
}

bool invalid_value(const char* value, const char* option) {
  fprintf(stderr, "%sValue \"%s\" for option %s is invalid\n", prefix, value, option);
  return false;
}

// Acts on an option that takes the argument `value`; false after a message.
bool take_value(UtlParseOpt& r, const char* option, char* value) {
  switch (r.type) {
    case UTL_OPT_INT: {
      int v = 0;
      // The suppressed %*c is not counted, so "12abc" yields 1 and the value 12. Text without a
      // number yields 0 and an empty argument EOF, both below 1.
      if (sscanf(value, "%d%*c", &v) < 1) return invalid_value(value, option);
      int_value(r, v);
      return true;
    }
    case UTL_OPT_DOUBLE: {
      double v = 0;
      if (sscanf(value, "%lf%*c", &v) < 1) return invalid_value(value, option);
      v = corrected(r, v);
      if (r.value) *static_cast<double*>(r.value) = v;
      return true;
    }
    case UTL_OPT_FLOAT: {
      float v = 0;
      if (sscanf(value, "%f%*c", &v) < 1) return invalid_value(value, option);
      v = static_cast<float>(corrected(r, v));
      if (r.value) *static_cast<float*>(r.value) = v;
      return true;
    }
    case UTL_OPT_STRING:
      // The pointer is stored, not a copy, so the argument vector must live as long as the
      // variable is used.
      if (r.value) *static_cast<char**>(r.value) = value;
      return true;
    case UTL_OPT_OLDFILE:
      // Stored before the check, so the variable holds the name even when the option is then
      // refused.
      if (r.value) *static_cast<char**>(r.value) = value;
      if (!vx::os::exists(value)) {
        fprintf(stderr, "%sFile \"%s\" for option %s does not exist\n", prefix, value, option);
        return false;
      }
      return true;
    case UTL_OPT_NEWFILE:
      if (r.value) *static_cast<char**>(r.value) = value;
      if (vx::os::exists(value)) {
        fprintf(stderr, "%sFile \"%s\" for option %s already exists\n", prefix, value, option);
        return false;
      }
      return true;
    default: {  // the keyword types
      const char* const* list = keyword_list(r);
      for (int k = 0; list && list[k]; ++k) {
        // The whole keyword must match; unlike option names, keywords cannot be shortened.
        bool match = r.type == UTL_OPT_KEYWORD ? strcmp(list[k], value) == 0 : UTL_STR_CMP_NOCASE(list[k], value) == 0;
        if (!match) continue;
        // With the list "red", "green", "blue", the argument "blue" stores 2.
        if (r.default_text) {
          if (r.value) *static_cast<int*>(r.value) = k;
        } else {
          // This form has no int to fill, so the record's own pointer moves from the start of the
          // list to the matched entry, and the choice is read from there.
          r.value = const_cast<const char**>(&list[k]);
        }
        return true;
      }
      fprintf(stderr, "%sIllegal argument \"%s\" for option %s\n", prefix, value, option);
      return false;
    }
  }
}

bool needs_value(uint32_t type) {
  switch (type) {
    case UTL_OPT_INT:
    case UTL_OPT_DOUBLE:
    case UTL_OPT_STRING:
    case UTL_OPT_FLOAT:
    case UTL_OPT_OLDFILE:
    case UTL_OPT_NEWFILE:
    case UTL_OPT_KEYWORD:
    case UTL_OPT_KEYWORD_NOCASE:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Returns the index of the first argument that is not an option, argc when all were consumed, and
// 0 after an error or the help listing. Values stored before an error stay stored. With nothing to
// parse the result is 1.
int UTL_PARSE_OPT(int argc, char** argv, int count, UtlParseOpt* table) {
  set_prefix(argv && argc > 0 ? argv[0] : nullptr);
  if (argc < 2 || !argv) return 1;
  // With a count of 0 the table is never read, and only "-#" and "-@" are still recognised.
  if (!table || count < 0) count = 0;
  int i = 1;
  while (i < argc) {
    char* arg = argv[i];
    if (!arg || (arg[0] != '-' && arg[0] != '+')) return i;
    // "-#" and "-@" are tested before the lookup, so a table record cannot take them over.
    if (strcmp(arg, "-#") == 0) {
      print_help(count, table);
      return 0;
    }
    if (strcmp(arg, "-@") == 0) {
      if (i + 1 >= argc || !argv[i + 1]) {
        fprintf(stderr, "%sOption %s requires an argument\n", prefix, arg);
        return 0;
      }
      read_options_file(argv[i + 1], count, table);
      i += 2;
      continue;
    }
    int k = find_option(arg + 1, count, table);
    if (k < 0) {
      fprintf(stderr, "%sUnknown option %s\n", prefix, arg);
      return 0;
    }
    UtlParseOpt& r = table[k];
    // Only flags accept '+'. With any other option the argument ends the parse like an ordinary
    // word, and its record stays untouched.
    if (arg[0] == '+' && r.type != UTL_OPT_FLAG) return i;
    // Set before the value is examined, so it stays 1 even when the value is missing or refused.
    r.seen = 1;
    if (needs_value(r.type)) {
      if (i + 1 >= argc || !argv[i + 1]) {
        fprintf(stderr, "%sOption %s requires an argument\n", prefix, arg);
        return 0;
      }
      // The next argument is taken whatever it starts with, so "-5" after an integer option is its
      // value and not another option.
      if (!take_value(r, arg, argv[i + 1])) return 0;
      i += 2;
      continue;
    }
    if (r.type == UTL_OPT_FLAG) {
      if (r.value) *static_cast<int*>(r.value) = arg[0] == '+' ? 1 : 0;
    } else if (r.type == UTL_OPT_SWITCH) {
      if (r.value) *static_cast<int*>(r.value) = 1;
    }
    ++i;
  }
  return argc;
}

int parseopt(int argc, char** argv, int count, UtlParseOpt* table) { return UTL_PARSE_OPT(argc, argv, count, table); }

// Takes no count: the walk ends only at a name beginning with '!', so the table must hold such a
// record. Unlike the help listing it passes over '*' records and goes on. The result points just
// past the end record.
UtlParseOpt* UTL_PARSE_SET_DEFAULTS(UtlParseOpt* table) {
  UtlParseOpt* r = table;
  for (; !(r->name && r->name[0] == '!'); ++r) {
    if (!r->name || r->name[0] == '^' || r->name[0] == '@' || r->name[0] == '*') continue;
    switch (r->type) {
      case UTL_OPT_INT:
      case UTL_OPT_FLAG:
        if (r->value) *static_cast<int*>(r->value) = to_int(r->default_value);
        break;
      case UTL_OPT_DOUBLE:
        if (r->value) *static_cast<double*>(r->value) = r->default_value;
        break;
      case UTL_OPT_FLOAT:
        if (r->value) *static_cast<float*>(r->value) = static_cast<float>(r->default_value);
        break;
      case UTL_OPT_STRING:
      case UTL_OPT_OLDFILE:
      case UTL_OPT_NEWFILE:
        if (r->value) *static_cast<const void**>(r->value) = r->default_text;
        break;
      case UTL_OPT_SWITCH:
        // For a switch the default goes to seen, and the variable behind value keeps what it had.
        r->seen = to_int(r->default_value);
        break;
      case UTL_OPT_KEYWORD:
      case UTL_OPT_KEYWORD_NOCASE:
        // Without default_text, value is the keyword list itself, and writing an int there would
        // overwrite its first entry.
        if (r->default_text && r->value) *static_cast<int*>(r->value) = to_int(r->default_value);
        break;
      default:
        break;
    }
  }
  return r + 1;
}
