// File names, file and directory operations, and file search.
#include "utl_file.h"

#include <fcntl.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "internal/utl_os.h"
#include "internal/utl_regexp.h"
#include "utl_error.h"
#include "utl_mem.h"
#include "utl_posix.h"

namespace {

constexpr const char* kSource = "utl_file";
constexpr size_t kPathSize = 260;
constexpr size_t kSearchSize = 512;
constexpr size_t kPathSearchSize = 1024;
constexpr size_t kCommandSize = 260;
constexpr size_t kMappedSize = 128;
constexpr size_t kMessageSize = 512;
constexpr int kListingStep = 10;

char message_buffer[kMessageSize];
char search_buffer[kSearchSize];
char path_search_buffer[kPathSearchSize];
char command_buffer[kCommandSize];
char mapped_buffer[kMappedSize];
char trace_buffer[128];

char** listing = nullptr;
int listing_slots = 0;
vxint::Regexp listing_filter;

// ---------------------------------------------------------------- small helpers

char* NewCopy(const char* text, size_t n, int line) {
  char* copy = static_cast<char*>(UTL_DMEM_ALLOC(static_cast<unsigned>(n + 1), kSource, line));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, n);
  copy[n] = 0;
  return copy;
}

char* NewCopy(const char* text, int line) { return NewCopy(text, strlen(text), line); }

// A new string of the parts joined; null (no trace of its own) on failure.
char* Join(std::initializer_list<const char*> parts, int line) {
  size_t n = 0;
  for (const char* p : parts) n += p ? strlen(p) : 0;
  if (n >= 0xFFFFFFFFu) return nullptr;
  char* out = static_cast<char*>(UTL_DMEM_ALLOC(static_cast<unsigned>(n + 1), kSource, line));
  if (out == nullptr) return nullptr;
  char* q = out;
  for (const char* p : parts) {
    if (!p) continue;
    size_t k = strlen(p);
    memcpy(q, p, k);
    q += k;
  }
  *q = 0;
  return out;
}

void Free(void* block, int line) { UTL_DMEM_FREE(block, kSource, line); }

// Frees without letting a failure of the free disturb the pending entry.
void FreeQuietly(void* block, int line) {
  UTL_ERROR_PUSH();
  UTL_DMEM_FREE(block, kSource, line);
  UTL_ERROR_POP();
}

void TraceStep(const char* routine, int step) {
  snprintf(trace_buffer, sizeof trace_buffer, "%s (%d)", routine, step);
  UTL_ERROR_ADD_TRACE(trace_buffer);
}

void SetFileError(const char* code, const char* severity, const char* routine) {
  UTL_ERROR_SET("UTL", "FILES", severity, code, routine);
}

// Sets the entry with a message formatted in the process-wide message buffer
// (cut when it does not fit).
void SetFileErrorMessage(const char* code, const char* severity, const char* routine,
                         const char* format, ...) VX_PRINTF_LIKE(4, 5);
void SetFileErrorMessage(const char* code, const char* severity, const char* routine,
                         const char* format, ...) {
  UTL_ERROR_SET("UTL", "FILES", severity, code, routine);
  va_list args;
  va_start(args, format);
  vsnprintf(message_buffer, sizeof message_buffer, format, args);
  va_end(args);
  UTL_ERROR_SET_MESSAGE(message_buffer);
}

bool IsEmpty(const char* s) { return s == nullptr || *s == 0; }

int NoCaseCompare(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 1;
  for (;; ++a, ++b) {
    int ca = toupper(static_cast<unsigned char>(*a)), cb = toupper(static_cast<unsigned char>(*b));
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
}

// ---------------------------------------------------------------- parse

// Component of spec by code, null on failure (with a trace) or for an empty spec.
char* Parse(const char* spec, unsigned code) {
  if (IsEmpty(spec)) return nullptr;
  char* copy = NewCopy(spec, __LINE__);
  if (copy == nullptr) {
    UTL_ERROR_ADD_TRACE("UTL_FILE_PARSE");
    return nullptr;
  }
  size_t n = strlen(copy);
  const char* result = "";
  size_t result_len = 0;
  switch (code) {
    case 1:
    case 2:
    case 6:
      break;
    case 3: {
      size_t i = n;
      while (i > 0 && copy[i - 1] != '/') --i;
      result = copy;
      result_len = i;  // through the last '/', or nothing
      break;
    }
    case 4: {
      size_t pos = n - 1;
      while (pos >= 1 && copy[pos] != '.' && copy[pos] != '/') --pos;
      if (pos < 1) pos = 0;
      size_t end = n;
      if (copy[pos] == '.') end = pos;
      size_t start = pos + 1;
      while (start > 0 && copy[start - 1] != '/') --start;
      result = copy + start;
      result_len = end > start ? end - start : 0;
      break;
    }
    case 5: {
      size_t i = n;
      while (i > 0 && copy[i - 1] != '.' && copy[i - 1] != '/') --i;
      if (i > 0 && copy[i - 1] == '.') {
        result = copy + i - 1;
        result_len = n - (i - 1);
      }
      break;
    }
    default:
      Free(copy, __LINE__);
      UTL_ERROR_ADD_TRACE("UTL_FILE_PARSE");
      return nullptr;
  }
  char* out = NewCopy(result, result_len, __LINE__);
  Free(copy, __LINE__);
  if (out == nullptr) UTL_ERROR_ADD_TRACE("UTL_FILE_PARSE");
  return out;
}

// Parse that gives "" (a new string) for an empty spec.
char* ParseOrEmpty(const char* spec, unsigned code) {
  if (IsEmpty(spec)) return NewCopy("", 0, __LINE__);
  return Parse(spec, code);
}

// ---------------------------------------------------------------- search core

// Composes a candidate in the search buffer; false when it does not fit.
bool Compose(char* buffer, size_t size, const char* a, const char* b, const char* c, const char* d) {
  int n = snprintf(buffer, size, "%s%s%s%s", a, b, c, d);
  return n >= 0 && static_cast<size_t>(n) < size;
}

char* FindV(const char* name, const char* ext, va_list dirs, bool report) {
  if (name != nullptr) {
    bool name_has_dot = strchr(name, '.') != nullptr;
    for (;;) {
      const char* d = va_arg(dirs, const char*);
      if (d == nullptr) break;
      const char* prefix = "";
      const char* slash = "";
      if (*d) {
        const char* value = getenv(d);
        prefix = value ? value : d;
        size_t pn = strlen(prefix);
        if (pn == 0 || prefix[pn - 1] != '/') slash = "/";
      }
      char head[kSearchSize];
      if (!Compose(head, sizeof head, prefix, slash, "", "")) continue;
      // name; name + ext when the name has no dot; name + ext in any case.
      for (int step = 0; step < 3; ++step) {
        bool ok = false;
        if (step == 0) {
          ok = Compose(search_buffer, sizeof search_buffer, head, name, "", "");
        } else if (step == 1) {
          if (name_has_dot || ext == nullptr) continue;
          const char* dot = (*ext == 0 || *ext == '.') ? "" : ".";
          ok = Compose(search_buffer, sizeof search_buffer, head, name, dot, ext);
        } else {
          if (ext == nullptr) continue;
          const char* dot = *ext == '.' ? "" : ".";
          ok = Compose(search_buffer, sizeof search_buffer, head, name, dot, ext);
        }
        if (ok && vxos::Exists(search_buffer)) {
          char* found = NewCopy(search_buffer, __LINE__);
          if (found == nullptr) UTL_ERROR_ADD_TRACE("UTL_FILE_FIND");
          return found;
        }
      }
    }
  }
  if (report) {
    const char* e = (name && strchr(name, '.') == nullptr && ext) ? ext : "";
    SetFileErrorMessage("NONEXI_FILE", "WARNING", "UTL_FILE_FIND", "File: %s%s", name ? name : "", e);
  }
  return nullptr;
}

// Searches one directory (fixed argument list).
char* FindIn(const char* name, const char* ext, bool report, const char* dir);

char* FindList(bool report, const char* name, const char* ext, ...) {
  va_list args;
  va_start(args, ext);
  char* r = FindV(name, ext, args, report);
  va_end(args);
  return r;
}

char* FindIn(const char* name, const char* ext, bool report, const char* dir) {
  return FindList(report, name, ext, dir, static_cast<const char*>(nullptr));
}

// ---------------------------------------------------------------- listing

bool ListingReserve(int slots) {
  if (slots <= listing_slots) return true;
  int want = listing_slots + kListingStep;
  while (want < slots) want += kListingStep;
  void* grown = UTL_DMEM_REALLOC(listing, static_cast<unsigned>(want * sizeof(char*)), kSource, __LINE__);
  if (grown == nullptr) return false;
  listing = static_cast<char**>(grown);
  for (int i = listing_slots; i < want; ++i) listing[i] = nullptr;
  listing_slots = want;
  return true;
}

int Directory(const char* directory, const char* filter, int* count, char*** names) {
  if (count) *count = 0;
  if (names) *names = nullptr;
  if (!ListingReserve(kListingStep)) {
    UTL_ERROR_ADD_TRACE("UTL_FILE_DIRECTORY");
    return 0;
  }
  vxp_DIR* dir = vxp_opendir(directory ? directory : ".");
  if (dir == nullptr) return 0;
  if (vxint::RegexpCompile(filter ? filter : ".*", &listing_filter) != vxint::kRegexpOk) {
    vxp_closedir(dir);
    return 0;
  }
  int n = 0;
  while (struct vxp_dirent* e = vxp_readdir(dir)) {
    const char* nm = e->d_name;
    if (strcmp(nm, ".") == 0 || strcmp(nm, "..") == 0) continue;
    if (!vxint::RegexpMatch(&listing_filter, nm, static_cast<size_t>(e->d_namlen))) continue;
    char* copy = nullptr;
    if (!ListingReserve(n + 1) || (copy = NewCopy(nm, __LINE__)) == nullptr) {
      vxp_closedir(dir);
      UTL_ERROR_ADD_TRACE("UTL_FILE_DIRECTORY");
      return 0;
    }
    Free(listing[n], __LINE__);
    listing[n++] = copy;
  }
  vxp_closedir(dir);
  if (count) *count = n;
  if (names) *names = listing;
  return 1;
}

// A caller-owned copy of the current listing's first n names; null on failure.
char** CopyNames(char** names, int n) {
  char** copy = static_cast<char**>(
      UTL_DMEM_CALLOC(static_cast<unsigned>(n + 1), sizeof(char*), kSource, __LINE__));
  if (copy == nullptr) return nullptr;
  for (int i = 0; i < n; ++i) {
    copy[i] = NewCopy(names[i], __LINE__);
    if (copy[i] == nullptr) {
      for (int j = 0; j < i; ++j) FreeQuietly(copy[j], __LINE__);
      FreeQuietly(copy, __LINE__);
      return nullptr;
    }
  }
  return copy;
}

void FreeNames(char** names) {
  if (names == nullptr) return;
  for (int i = 0; names[i]; ++i) FreeQuietly(names[i], __LINE__);
  FreeQuietly(names, __LINE__);
}

// ---------------------------------------------------------------- copying

// Copies the bytes of one stream to another; 1, or 0 with the entry set.
int CopyStream(FILE* in, FILE* out) {
  char block[16384];
  for (;;) {
    size_t n = fread(block, 1, sizeof block, in);
    if (n > 0 && fwrite(block, 1, n, out) != n) {
      UTL_ERROR_SET("UTL", "FILE", "FATAL", "FILE_WRITE_ERROR", "UTL_FILE_COPY");
      return 0;
    }
    if (n < sizeof block) {
      if (ferror(in)) {
        UTL_ERROR_SET("UTL", "FILES", "WARNING", "FILE_READ_ERROR", "UTL_FILE_COPY");
        return 0;
      }
      // The last bytes may still sit in the stream's buffer; a write that fails
      // there would otherwise be lost in the quiet close.
      if (fflush(out) != 0) {
        UTL_ERROR_SET("UTL", "FILE", "FATAL", "FILE_WRITE_ERROR", "UTL_FILE_COPY");
        return 0;
      }
      return 1;
    }
  }
}

void CloseQuietly(FILE* stream) {
  UTL_ERROR_PUSH();
  if (stream) fclose(stream);
  UTL_ERROR_POP();
}

bool SameFile(const vxos::FileInfo& a, const vxos::FileInfo& b) {
  return a.kind != vxos::Kind::kMissing && b.kind != vxos::Kind::kMissing && a.device == b.device &&
         a.inode == b.inode;
}

// Copies a file named literally (no expansion, no search): entries of a tree are
// names, not specs.
int CopyPlainFile(const char* source, const char* target) {
  FILE* in = fopen(source, "rb");
  if (in == nullptr) {
    SetFileErrorMessage("FILE_OPEN_ERROR", "WARNING", "UTL_FILE_FOPEN", "File: %s", source);
    return 0;
  }
  FILE* out = fopen(target, "wb");
  if (out == nullptr) {
    CloseQuietly(in);
    SetFileErrorMessage("FILE_OPEN_ERROR", "WARNING", "UTL_FILE_FOPEN", "File: %s", target);
    return 0;
  }
  int ok = CopyStream(in, out);
  CloseQuietly(in);
  CloseQuietly(out);
  return ok;
}

int RemoveTree(const char* path);

}  // namespace

// ================================================================ names and paths

char* UTL_FILE_PARSE(const char* spec, unsigned int code) { return Parse(spec, code); }

char* UTL_FILE_GETCWD(void) {
  char* cwd = static_cast<char*>(UTL_DMEM_CALLOC(kPathSize, 1, kSource, __LINE__));
  if (cwd == nullptr) {
    TraceStep("UTL_FILE_GETCWD", 10);
    return nullptr;
  }
  if (getcwd_mixed(cwd, static_cast<int>(kPathSize)) == nullptr) {
    Free(cwd, __LINE__);
    SetFileError("DIRECTORY_ERROR", "WARNING", "UTL_FILE_GETCWD");
    return nullptr;
  }
  char resolved[kPathSize];
  char* r = vxp_realpath(cwd, resolved);
  Free(cwd, __LINE__);
  if (r == nullptr) return nullptr;
  char* out = NewCopy(resolved, __LINE__);
  if (out == nullptr) UTL_ERROR_ADD_TRACE("UTL_FILE_GETCWD");
  return out;
}

char* UTL_FILE_EXPAND(const char* spec, const char* default_spec) {
  char* parts[6] = {};  // spec dir, name, ext; default dir, name, ext
  char* result = nullptr;
  char* cwd = nullptr;
  bool ok = true;
  for (int i = 0; i < 3 && ok; ++i) ok = (parts[i] = ParseOrEmpty(spec, 3 + i)) != nullptr;
  for (int i = 0; i < 3 && ok; ++i) ok = (parts[3 + i] = ParseOrEmpty(default_spec, 3 + i)) != nullptr;
  if (ok) {
    const char* dir = *parts[0] ? parts[0] : parts[3];
    const char* slash = "";
    if (*dir == 0) {
      cwd = UTL_FILE_GETCWD();
      ok = cwd != nullptr;
      dir = cwd;
      slash = "/";
    }
    if (ok) {
      const char* name = *parts[1] ? parts[1] : parts[4];
      const char* ext = *parts[2] ? parts[2] : parts[5];
      result = Join({dir, slash, name, ext}, __LINE__);
      ok = result != nullptr;
    }
  }
  for (char* p : parts) FreeQuietly(p, __LINE__);
  FreeQuietly(cwd, __LINE__);
  if (!ok) UTL_ERROR_ADD_TRACE("UTL_FILE_EXPAND");
  return result;
}

namespace {

char* WithExtension(const char* spec, const char* extension, bool replace, const char* routine) {
  if (extension == nullptr) extension = "";
  char* dotted = nullptr;
  if (extension[0] != '.') {
    dotted = Join({".", extension}, __LINE__);
    if (dotted == nullptr) {
      UTL_ERROR_ADD_TRACE(routine);
      return nullptr;
    }
  }
  const char* ext = dotted ? dotted : extension;
  char* r = replace ? UTL_FILE_EXPAND(ext, spec) : UTL_FILE_EXPAND(spec, ext);
  FreeQuietly(dotted, __LINE__);
  if (r == nullptr) UTL_ERROR_ADD_TRACE(routine);
  return r;
}

}  // namespace

char* UTL_FILE_ADD_EXT(const char* spec, const char* extension) {
  return WithExtension(spec, extension, false, "UTL_FILE_ADD_EXT");
}

char* UTL_FILE_REPLACE_EXT(const char* spec, const char* extension) {
  return WithExtension(spec, extension, true, "UTL_FILE_REPLACE_EXT");
}

char* UTL_FILE_BASENAME(const char* spec) {
  if (IsEmpty(spec)) return nullptr;
  char* dir = Parse(spec, 3);
  if (dir == nullptr) {
    TraceStep("UTL_FILE_BASENAME", 30);
    return nullptr;
  }
  char* name = Parse(spec, 4);
  if (name == nullptr) {
    FreeQuietly(dir, __LINE__);
    TraceStep("UTL_FILE_BASENAME", 40);
    return nullptr;
  }
  char* r = Join({dir, name}, __LINE__);
  FreeQuietly(dir, __LINE__);
  FreeQuietly(name, __LINE__);
  if (r == nullptr) TraceStep("UTL_FILE_BASENAME", 50);
  return r;
}

char* UTL_FILE_COMPOSE_SPEC(const char* directory, const char* name, const char* extension) {
  if (directory == nullptr) directory = "";
  if (name == nullptr) name = "";
  if (extension == nullptr) extension = "";
  if (*directory) {
    const char* value = getenv(directory);
    if (value) directory = value;
  }
  size_t dn = strlen(directory), nn = strlen(name), en = strlen(extension);
  char* out = static_cast<char*>(
      UTL_DMEM_CALLOC(static_cast<unsigned>(dn + nn + en + 5), 1, kSource, __LINE__));
  if (out == nullptr) {
    UTL_ERROR_ADD_TRACE("UTL_FILE_COMPOSE_SPEC");
    return nullptr;
  }
  char* q = out;
  memcpy(q, directory, dn);
  q += dn;
  if (dn) *q++ = '/';
  memcpy(q, name, nn);
  q += nn;
  if (en) {
    if (extension[0] != '.') *q++ = '.';
    memcpy(q, extension, en);
  }
  return out;
}

namespace {

// The colon form. *failed tells whether this expansion itself failed (its trace
// is then on the current entry): an entry the caller left pending is neither
// taken for a failure here nor cleared.
char* expand_colon_form(const char* spec, bool* failed) {
  *failed = false;
  if (spec == nullptr) return nullptr;
  const char* colon = strchr(spec, ':');
  if (colon == nullptr || colon == spec) return nullptr;
  size_t n = static_cast<size_t>(colon - spec);
  char* prefix = NewCopy(spec, n, __LINE__);
  if (prefix == nullptr) {
    TraceStep("UTL_FILE_FEXPAND_SPEC", 10);
    *failed = true;
    return nullptr;
  }
  for (char* p = prefix; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  // The lookup is the C library's getenv, which never leaves an entry of its
  // own; so nothing the lookup raised can ask for the drive-letter answer, and
  // an undefined prefix (a drive letter among them) leaves the spec to the
  // caller unexpanded, as when no entry is pending.
  const char* value = getenv(prefix);
  char* result = nullptr;
  if (value != nullptr) {
    result = Join({value, "/", colon + 1}, __LINE__);
    if (result == nullptr) {
      TraceStep("UTL_FILE_FEXPAND_SPEC", 30);
      *failed = true;
    }
  }
  FreeQuietly(prefix, __LINE__);
  return result;
}

// UTL_FILE_FEXPAND, with *failed as for the colon form.
char* expand_spec(const char* spec, bool* failed) {
  *failed = false;
  if (spec == nullptr) return nullptr;
  if (spec[0] == '$') {
    // First pass: check every variable and measure; second pass: build.
    size_t total = 0;
    const char* rest = nullptr;
    for (int pass = 0; pass < 2; ++pass) {
      char* out = nullptr;
      char* q = nullptr;
      if (pass == 1) {
        out = static_cast<char*>(UTL_DMEM_ALLOC(static_cast<unsigned>(total + 1), kSource, __LINE__));
        if (out == nullptr) {
          UTL_ERROR_ADD_TRACE("UTL_FILE_FEXPAND");
          *failed = true;
          return nullptr;
        }
        q = out;
      }
      const char* p = spec + 1;
      for (;;) {
        const char* end = p;
        while (*end && *end != '$' && *end != '/') ++end;
        size_t n = static_cast<size_t>(end - p);
        char name[256];
        const char* value = nullptr;
        if (n > 0 && n < sizeof name) {
          memcpy(name, p, n);
          name[n] = 0;
          value = getenv(name);
        }
        if (value == nullptr) return nullptr;  // pass 0 only: the environment did not change
        size_t vn = strlen(value);
        if (pass == 0)
          total += vn;
        else {
          memcpy(q, value, vn);
          q += vn;
        }
        if (*end == '$') {
          p = end + 1;
          continue;
        }
        rest = end;
        break;
      }
      if (pass == 0) {
        total += strlen(rest);
      } else {
        size_t rn = strlen(rest);
        memcpy(q, rest, rn);
        q[rn] = 0;
        return out;
      }
    }
    return nullptr;
  }
  char* r = expand_colon_form(spec, failed);
  if (*failed) {
    FreeQuietly(r, __LINE__);
    UTL_ERROR_ADD_TRACE("UTL_FILE_FEXPAND");
    return nullptr;
  }
  return r;
}

}  // namespace

char* UTL_FILE_FEXPAND_SPEC(const char* spec) {
  bool failed;
  return expand_colon_form(spec, &failed);
}

char* UTL_FILE_FEXPAND(const char* spec) {
  bool failed;
  return expand_spec(spec, &failed);
}

namespace {

int CopyOut(const char* spec, char** out, const char* routine) {
  char* copy = spec ? NewCopy(spec, __LINE__) : nullptr;
  if (spec && copy == nullptr) {
    if (out) *out = nullptr;
    TraceStep(routine, 10);
    return 0;
  }
  if (out) *out = copy;
  return 1;
}

char* AddToDirspec(const char* dirspec, const char* item, const char* routine) {
  if (dirspec == nullptr || item == nullptr) return nullptr;
  size_t n = strlen(dirspec);
  if (n > 0 && dirspec[n - 1] == '/') --n;
  char* head = NewCopy(dirspec, n, __LINE__);
  if (head == nullptr) {
    UTL_ERROR_ADD_TRACE(routine);
    return nullptr;
  }
  char* r = Join({head, "/", item}, __LINE__);
  FreeQuietly(head, __LINE__);
  if (r == nullptr) UTL_ERROR_ADD_TRACE(routine);
  return r;
}

}  // namespace

int UTL_FILE_DIRFORM(const char* spec, char** out) { return CopyOut(spec, out, "UTL_FILE_DIRFORM"); }

int UTL_FILE_DIRFILE(const char* spec, char** out) {
  if (spec == nullptr) return 0;
  return CopyOut(spec, out, "UTL_FILE_DIRFILE");
}

char* UTL_FILE_ADD_DIR_TO_DIRSPEC(const char* dirspec, const char* directory) {
  return AddToDirspec(dirspec, directory, "UTL_FILE_ADD_DIR_TO_DIRSPEC");
}

char* UTL_FILE_ADD_FILE_TO_DIRSPEC(const char* dirspec, const char* file) {
  return AddToDirspec(dirspec, file, "UTL_FILE_ADD_FILE_TO_DIRSPEC");
}

char* UTL_FILE_GET_DIR_FROM_DIRSPEC(const char* dirspec) {
  if (dirspec == nullptr) return nullptr;
  size_t end = strlen(dirspec);
  while (end > 0 && dirspec[end - 1] == '/') --end;
  size_t start = end;
  while (start > 0 && dirspec[start - 1] != '/') --start;
  char* r = NewCopy(dirspec + start, end - start, __LINE__);
  if (r == nullptr) UTL_ERROR_ADD_TRACE("UTL_FILE_GET_DIR_FROM_DIRSPEC");
  return r;
}

char* UTL_FILE_GET_ABSOLUTE_PATH(const char* path) {
  char resolved[kPathSize];
  if (vxp_realpath(path, resolved) == nullptr) return nullptr;
  char* r = NewCopy(resolved, __LINE__);
  if (r == nullptr) UTL_ERROR_ADD_TRACE("UTL_FILE_GET_ABSOLUTE_PATH");
  return r;
}

int UTL_FILE_IS_ABSOLUTE_PATH(const char* spec) {
  if (IsEmpty(spec)) return 0;
  return (spec[0] == '/' || spec[1] == ':') ? 1 : 0;
}

int UTL_FILE_ARE_SYNONYMS(const char* a, const char* b, int* same) {
  if (same) *same = NoCaseCompare(a, b) == 0 ? 1 : 0;
  return 1;
}

char* UTL_FILE_GETENV(const char* name) { return name ? getenv(name) : nullptr; }

// ================================================================ streams

FILE* UTL_FILE_FOPEN(const char* spec, const char* mode) {
  FILE* stream = nullptr;
  if (spec != nullptr && mode != nullptr) {
    char* expansion = UTL_FILE_FEXPAND(spec);
    const char* name = expansion ? expansion : spec;
    if (mode[0] == 'r') {
      char* found = FindIn(name, "", false, "");
      if (found) {
        stream = fopen(found, mode);
        FreeQuietly(found, __LINE__);
      }
    } else {
      stream = fopen(name, mode);
    }
    FreeQuietly(expansion, __LINE__);
  }
  if (stream == nullptr)
    SetFileErrorMessage("FILE_OPEN_ERROR", "WARNING", "UTL_FILE_FOPEN", "File: %s", spec ? spec : "");
  return stream;
}

int UTL_FILE_FREAD(void* buffer, size_t size, size_t count, FILE* stream) {
  if (stream == nullptr || (buffer == nullptr && size * count > 0)) {
    SetFileError("FILE_READ_ERROR", "WARNING", "UTL_FILE_FREAD");
    return 0;
  }
  if (fread(buffer, size, count, stream) == count) return 1;
  if (feof(stream))
    SetFileError("END_OF_FILE", "WARNING", "UTL_FILE_READ");
  else
    SetFileError("FILE_READ_ERROR", "WARNING", "UTL_FILE_FREAD");
  return 0;
}

int UTL_FILE_FWRITE(const void* buffer, size_t size, size_t count, FILE* stream) {
  if (stream != nullptr && (buffer != nullptr || size * count == 0) &&
      fwrite(buffer, size, count, stream) == count)
    return 1;
  SetFileError("FILE_WRITE_ERROR", "FATAL", "UTL_FILE_FWRITE");
  return 0;
}

int UTL_FILE_FSEEK(FILE* stream, int32_t offset, int origin) {
  if (stream != nullptr && fseek(stream, offset, origin) == 0) return 1;
  SetFileError("FILE_SEEK_ERROR", "FATAL", "UTL_FILE_FSEEK");
  return 0;
}

long UTL_FILE_FTELL(FILE* stream) {
  long pos = stream ? ftell(stream) : -1;
  if (pos < 0) {
    SetFileError("FILE_SEEK_ERROR", "FATAL", "UTL_FILE_FTELL");
    return -1;
  }
  return pos;
}

int UTL_FILE_FCLOSE(FILE* stream) {
  if (stream != nullptr && fclose(stream) == 0) return 1;
  SetFileError("FILE_CLOSE_ERROR", "FATAL", "UTL_FILE_FCLOSE");
  return 0;
}

FILE* UTL_FILE_OPEN_FORTRAN(const char* path) {
  FILE* stream = (path && vxos::Readable(path)) ? fopen(path, "r") : nullptr;
  if (stream == nullptr) SetFileError("FILE_OPEN_ERROR", "WARNING", "UTL_FILE_OPEN_FORTRAN");
  return stream;
}

int UTL_FILE_OPEN(const char* path, int flags, int mode) {
  // A file created with no mode passed would take whatever bits happen to be
  // where the mode belongs; new files get the usual one (less the umask).
  if (mode == 0 && ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)) mode = 0666;
  int fd = IsEmpty(path) ? -1 : vxos::Open(path, flags, mode);
  if (fd < 0) {
    SetFileError("FILE_OPEN_ERROR", "WARNING", "UTL_FILE_OPEN");
    return -1;
  }
  return fd;
}

int UTL_FILE_CLOSE(int descriptor) {
  if (vxos::Close(descriptor) == 0) return 0;
  SetFileError("FILE_CLOSE_ERROR", "FATAL", "UTL_FILE_CLOSE");
  return -1;
}

// ================================================================ files and directories

int UTL_FILE_RENAME(const char* old_path, const char* new_path) {
  if (old_path == nullptr || new_path == nullptr) {
    SetFileError("FILE_RENAME_ERROR", "WARNING", "UTL_FILE_RENAME");
    return 0;
  }
  // The system replaces an existing file in one step, so a failed rename never
  // costs the file that was there. A directory in the way is not a file to
  // delete: the delete step fails on it (unlink leaves directories alone), empty
  // or not, and so does the rename.
  vxos::FileInfo target = vxos::LinkStat(new_path);
  if (target.kind == vxos::Kind::kDirectory) {
    int err = vxos::Unlink(new_path);
    if (err != 0) {
      printf("Error deleting %s\n", new_path);
      printf("   unlink errno: %d\n", err);
      fprintf(stderr, "   UTL_FILE_RENAME, unlink: %s\n", strerror(err));
      SetFileError("FILE_RENAME_ERROR", "WARNING", "UTL_FILE_RENAME");
      return 0;
    }
  }
  int err = vxos::Rename(old_path, new_path);
  if (err != 0) {
    printf("Error renaming %s to %s\n", old_path, new_path);
    printf("   rename errno: %d\n", err);
    fprintf(stderr, "   UTL_FILE_RENAME, rename: %s\n", strerror(err));
    SetFileError("FILE_RENAME_ERROR", "WARNING", "UTL_FILE_RENAME");
    return 0;
  }
  return 1;
}

int UTL_FILE_DELETE(const char* path) { return (path && vxos::Unlink(path) == 0) ? 1 : 0; }

int UTL_FILE_COPY(const char* source, const char* target) {
  FILE* in = UTL_FILE_FOPEN(source, "r");
  if (in == nullptr) {
    UTL_ERROR_ADD_TRACE("UTL_FILE_COPY");
    return 0;
  }
  // Opening the source itself for writing would empty it before it is read.
  bool target_failed = false, source_failed = false;
  char* expansion = expand_spec(target, &target_failed);
  UTL_ERROR_PUSH();
  char* src_expansion = expand_spec(source, &source_failed);
  UTL_ERROR_POP();
  bool same = SameFile(vxos::Stat(src_expansion ? src_expansion : source),
                       vxos::Stat(expansion ? expansion : target));
  FreeQuietly(expansion, __LINE__);
  FreeQuietly(src_expansion, __LINE__);
  if (target_failed) {
    CloseQuietly(in);
    UTL_ERROR_ADD_TRACE("UTL_FILE_COPY");
    return 0;
  }
  if (same) {
    CloseQuietly(in);
    return 1;
  }
  FILE* out = UTL_FILE_FOPEN(target, "w");
  if (out == nullptr) {
    CloseQuietly(in);
    UTL_ERROR_ADD_TRACE("UTL_FILE_COPY");
    return 0;
  }
  int ok = CopyStream(in, out);
  CloseQuietly(in);
  CloseQuietly(out);
  return ok;
}

long UTL_FILE_GET_SIZE(const char* path) {
  vxos::FileInfo info = vxos::Stat(path);
  if (info.kind == vxos::Kind::kMissing) {
    SetFileErrorMessage("NONEXI_FILE", "WARNING", "UTL_FILE_GET_SIZE", "Cannot access %s", path ? path : "");
    return 0;
  }
  return static_cast<long>(info.size);
}

int UTL_FILE_IS_EMPTY(const char* path) {
  long size = UTL_FILE_GET_SIZE(path);
  return (size == 0 && !UTL_ERROR_IS_SET()) ? 1 : 0;
}

uint32_t UTL_FILE_MODDATE(const char* path) {
  vxos::FileInfo info = vxos::Stat(path);
  if (info.kind == vxos::Kind::kMissing) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(info.mtime);
}

int UTL_FILE_IS_FILE(const char* path) { return vxos::Stat(path).kind == vxos::Kind::kRegular ? 1 : 0; }

int UTL_FILE_ISDIR(const char* path) { return vxos::Stat(path).kind == vxos::Kind::kDirectory ? 16 : 0; }

int UTL_FILE_IS_DIR(const char* path) { return UTL_FILE_ISDIR(path); }

int UTL_FILE_MKDIR(const char* path) {
  if (path != nullptr && vxos::MakeDirectory(path) == 0) return 1;
  SetFileErrorMessage("MKDIR_ERROR", "WARNING", "UTL_FILE_MKDIR", ": %s", path ? path : "");
  return 0;
}

int UTL_FILE_RMDIR(const char* path) {
  if (path != nullptr && UTL_FILE_ISDIR(path) && vxos::RemoveDirectory(path) == 0) return 1;
  SetFileErrorMessage("RMDIR_ERROR", "WARNING", "UTL_FILE_RMDIR", ": %s", path ? path : "");
  return 0;
}

namespace {

// Removes path's entries (files and links first, then directories) and path.
int RemoveTree(const char* path) {
  // A link is not the directory it points at: listing through it would empty a
  // directory outside the tree.
  if (vxos::LinkStat(path).kind == vxos::Kind::kSymlink) {
    SetFileErrorMessage("RMDIR_ERROR", "WARNING", "UTL_FILE_RMDIR", ": %s", path);
    UTL_ERROR_ADD_TRACE("UTL_FILE_RMDIR_R");
    return 0;
  }
  int count = 0;
  char** names = nullptr;
  char** own = nullptr;
  bool pending = UTL_ERROR_IS_SET();
  int listed = Directory(path, nullptr, &count, &names);
  if (listed && count > 0) {
    own = CopyNames(names, count);
    if (own == nullptr) {
      UTL_ERROR_ADD_TRACE("UTL_FILE_RMDIR_R");
      return 0;
    }
  } else if (!listed && !pending && UTL_ERROR_IS_SET()) {
    UTL_ERROR_ADD_TRACE("UTL_FILE_RMDIR_R");
    return 0;
  }
  for (int pass = 0; pass < 2 && own; ++pass) {
    for (int i = 0; own[i]; ++i) {
      char* full = Join({path, "/", own[i]}, __LINE__);
      if (full == nullptr) {
        FreeNames(own);
        UTL_ERROR_ADD_TRACE("UTL_FILE_RMDIR_R");
        return 0;
      }
      vxos::Kind kind = vxos::LinkStat(full).kind;
      bool ok = true;
      if (pass == 0 && (kind == vxos::Kind::kRegular || kind == vxos::Kind::kSymlink))
        ok = UTL_FILE_DELETE(full) == 1;
      else if (pass == 1 && kind == vxos::Kind::kDirectory)
        ok = RemoveTree(full) == 1;
      Free(full, __LINE__);
      if (!ok) {
        FreeNames(own);
        UTL_ERROR_ADD_TRACE("UTL_FILE_RMDIR_R");
        return 0;
      }
    }
  }
  FreeNames(own);
  if (!UTL_FILE_RMDIR(path)) {
    UTL_ERROR_ADD_TRACE("UTL_FILE_RMDIR_R");
    return 0;
  }
  return 1;
}

int CopyTree(const char* source, const char* target) {
  if (!UTL_FILE_ISDIR(source)) {
    UTL_ERROR_ADD_TRACE("UTL_FILE_COPY_DIR");
    return 0;
  }
  if (UTL_FILE_ISDIR(target) && !RemoveTree(target)) {
    UTL_ERROR_ADD_TRACE("UTL_FILE_COPY_DIR");
    return 0;
  }
  int count = 0;
  char** names = nullptr;
  // An unreadable source would otherwise give an empty copy reported as done.
  if (!Directory(source, nullptr, &count, &names)) {
    UTL_ERROR_ADD_TRACE("UTL_FILE_COPY_DIR");
    return 0;
  }
  if (!UTL_FILE_MKDIR(target)) {
    UTL_ERROR_ADD_TRACE("UTL_FILE_COPY_DIR");
    return 0;
  }
  if (count == 0) return 1;
  char** own = CopyNames(names, count);
  if (own == nullptr) {
    UTL_ERROR_ADD_TRACE("UTL_FILE_COPY_DIR");
    return 0;
  }
  int ok = 1;
  for (int i = 0; own[i] && ok; ++i) {
    char* from = Join({source, "/", own[i]}, __LINE__);
    char* to = Join({target, "/", own[i]}, __LINE__);
    if (from == nullptr || to == nullptr) {
      ok = 0;
    } else {
      // Links to directories are not followed: a link to an ancestor would
      // copy without end.
      vxos::Kind link_kind = vxos::LinkStat(from).kind;
      vxos::Kind kind = vxos::Stat(from).kind;
      if (kind == vxos::Kind::kRegular)
        ok = CopyPlainFile(from, to);
      else if (kind == vxos::Kind::kDirectory && link_kind == vxos::Kind::kDirectory)
        ok = CopyTree(from, to);
    }
    FreeQuietly(from, __LINE__);
    FreeQuietly(to, __LINE__);
  }
  FreeNames(own);
  if (!ok) UTL_ERROR_ADD_TRACE("UTL_FILE_COPY_DIR");
  return ok;
}

// True when target is the source directory or lies below it.
bool TargetInsideSource(const char* source, const char* target) {
  char s[kPathSize], t[kPathSize];
  if (SameFile(vxos::Stat(source), vxos::Stat(target))) return true;
  if (!vxp_realpath(source, s) || !vxp_realpath(target, t)) return false;
  size_t n = strlen(s);
  return strncmp(s, t, n) == 0 && (t[n] == '/' || t[n] == 0 || (n == 1 && s[0] == '/'));
}

}  // namespace

int UTL_FILE_RMDIR_R(const char* path) {
  if (path == nullptr) {
    SetFileErrorMessage("RMDIR_ERROR", "WARNING", "UTL_FILE_RMDIR", ": %s", "");
    UTL_ERROR_ADD_TRACE("UTL_FILE_RMDIR_R");
    return 0;
  }
  return RemoveTree(path);
}

int UTL_FILE_RENAME_DIR(const char* old_path, const char* new_path) {
  if (old_path && new_path && UTL_FILE_ISDIR(old_path) && vxos::Rename(old_path, new_path) == 0) return 1;
  SetFileError("FILE_RENAME_ERROR", "WARNING", "UTL_FILE_RENAME_DIR");
  return 0;
}

int UTL_FILE_COPY_DIR(const char* source, const char* target) {
  if (source == nullptr || target == nullptr || !UTL_FILE_ISDIR(source)) {
    UTL_ERROR_ADD_TRACE("UTL_FILE_COPY_DIR");
    return 0;
  }
  // Replacing the source, or copying it into itself, would destroy or never end.
  if (TargetInsideSource(source, target)) {
    SetFileErrorMessage("MKDIR_ERROR", "WARNING", "UTL_FILE_MKDIR", ": %s", target);
    UTL_ERROR_ADD_TRACE("UTL_FILE_COPY_DIR");
    return 0;
  }
  return CopyTree(source, target);
}

int UTL_FILE_IS_DATABASE(const char* path) {
  if (path == nullptr) return 0;
  char* tdb = Join({path, ".tdb"}, __LINE__);
  if (tdb == nullptr) {
    UTL_ERROR_ADD_TRACE("UTL_FILE_IS_DATABASE");
    return 0;
  }
  const char* dir = UTL_FILE_ISDIR(tdb) ? tdb : path;
  int result = 0;
  if (UTL_FILE_ISDIR(dir)) {
    char* found = FindIn("dictnary", "dat", true, dir);
    if (found) {
      FreeQuietly(found, __LINE__);
      result = 1;
    } else {
      UTL_ERROR_CLEAR();
    }
  }
  FreeQuietly(tdb, __LINE__);
  return result;
}

// ================================================================ temporary names

namespace {

const char* TempDirectory(const char* directory) {
  if (directory) return directory;
  return getenv("VX_TMPDIR");
}

}  // namespace

char* UTL_FILE_TEMP_FILE_NAME(const char* directory, const char* prefix) {
  return tempnam_mixed(TempDirectory(directory), prefix ? prefix : "tmp");
}

char* UTL_FILE_TEMP_NAME(const char* spec) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    char* temp = tempnam_mixed(TempDirectory(nullptr), "tmp");
    if (temp == nullptr) continue;
    char* name = UTL_FILE_EXPAND(spec, temp);
    free(temp);
    if (name == nullptr) {
      UTL_ERROR_ADD_TRACE("UTL_FILE_TEMP_NAME");
      return nullptr;
    }
    if (!vxos::Exists(name)) return name;
    Free(name, __LINE__);
  }
  UTL_ERROR_ADD_TRACE("UTL_FILE_TEMP_NAME");
  return nullptr;
}

char* UTL_FILE_UNIQUE_NAME(const char* spec) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    char* temp = tempnam_mixed(TempDirectory(nullptr), "tmp");
    if (temp == nullptr) continue;
    char* name = UTL_FILE_EXPAND(spec, temp);
    free(temp);
    if (name == nullptr) {
      UTL_ERROR_ADD_TRACE("UTL_FILE_UNIQUE_NAME");
      return nullptr;
    }
    char* parts[3] = {Parse(name, 3), Parse(name, 4), Parse(name, 5)};
    Free(name, __LINE__);
    char* candidate = (parts[0] && parts[1] && parts[2]) ? Join({parts[0], parts[1], parts[2]}, __LINE__)
                                                        : nullptr;
    for (char* p : parts) FreeQuietly(p, __LINE__);
    if (candidate == nullptr) {
      UTL_ERROR_ADD_TRACE("UTL_FILE_UNIQUE_NAME");
      return nullptr;
    }
    if (!vxos::Exists(candidate)) {
      char* r = UTL_FILE_EXPAND(candidate, nullptr);
      Free(candidate, __LINE__);
      if (r == nullptr) UTL_ERROR_ADD_TRACE("UTL_FILE_UNIQUE_NAME");
      return r;
    }
    Free(candidate, __LINE__);
  }
  fprintf(stderr, "ERROR: Unable to generate temporary filename...\n");
  UTL_ERROR_ADD_TRACE("UTL_FILE_UNIQUE_NAME");
  return nullptr;
}

FILE* UTL_FILE_TEMPFILE(const char* directory, const char* prefix) {
  // The name is taken and created in one exclusive step; a name taken by someone
  // else in between is simply replaced by a fresh one.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char* name = UTL_FILE_TEMP_FILE_NAME(directory, prefix);
    if (name == nullptr) {
      fprintf(stderr, "%s: Error opening %s: %d:%s\n", "UTL_FILE_TMPFILE", "(no name)", errno, strerror(errno));
      return nullptr;
    }
    FILE* stream = vxos::CreateExclusive(name);
    if (stream) {
      free(name);
      return stream;
    }
    int err = vxos::LastError();
    if (err != EEXIST) {
      fprintf(stderr, "%s: Error opening %s: %d:%s\n", "UTL_FILE_TMPFILE", name, err, strerror(err));
      free(name);
      return nullptr;
    }
    free(name);
  }
  return nullptr;
}

// ================================================================ search

char* UTL_FILE_FIND(const char* name, const char* extension, ...) {
  va_list args;
  va_start(args, extension);
  char* r = FindV(name, extension, args, true);
  va_end(args);
  return r;
}

char* UTL_FIND_FILE(const char* name, const char* extension, ...) {
  va_list args;
  va_start(args, extension);
  char* r = FindV(name, extension, args, false);
  va_end(args);
  return r;
}

char* UTL_FILE_PATH_SEARCH(const char* file, const char* path) {
  if (file == nullptr || IsEmpty(path)) return nullptr;
  const char* p = path;
  for (;;) {
    const char* end = strchr(p, ';');
    size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
    int len;
    if (n == 0 && end == nullptr)  // an empty last entry: the current directory
      len = snprintf(path_search_buffer, sizeof path_search_buffer, "%s", file);
    else
      len = snprintf(path_search_buffer, sizeof path_search_buffer, "%.*s/%s", static_cast<int>(n), p, file);
    if (len >= 0 && static_cast<size_t>(len) < sizeof path_search_buffer && vxos::Readable(path_search_buffer))
      return path_search_buffer;
    if (end == nullptr) break;
    p = end + 1;
  }
  return nullptr;
}

int UTL_FILE_IS_CMD_IN_PATH(const char* command, char** directory) {
  const char* path = getenv("PATH");
  if (command == nullptr || IsEmpty(path)) return 0;
  static const char* const kSuffixes[] = {"", ".exe", ".bat"};
  const char* p = path;
  for (;;) {
    const char* end = strchr(p, ':');
    size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
    const char* entry = p;
    if (n == 0) {
      entry = ".";
      n = 1;
    }
    for (const char* suffix : kSuffixes) {
      int len = snprintf(command_buffer, sizeof command_buffer, "%.*s%c%s%s", static_cast<int>(n), entry, '/',
                         command, suffix);
      if (len < 0 || static_cast<size_t>(len) >= sizeof command_buffer) continue;
      if (vxos::Exists(command_buffer)) {
        if (directory) {
          *directory = NewCopy(entry, n, __LINE__);
          if (*directory == nullptr) {
            UTL_ERROR_ADD_TRACE("UTL_FILE_IS_CMD_IN_PATH");
            return 0;
          }
        }
        return 1;
      }
    }
    if (end == nullptr) break;
    p = end + 1;
  }
  return 0;
}

int UTL_FILE_DIRECTORY(const char* directory, const char* filter, int* count, char*** names) {
  return Directory(directory, filter, count, names);
}

char** UTL_FILE_FIND_FILES(const char* directory, const char* filter, int* count) {
  char** names = nullptr;
  int n = 0;
  if (!Directory(directory, filter, &n, &names)) names = nullptr;
  if (count) *count = n;
  return names;
}

namespace {

char** MatchArray(const char* directory, const char* extension, int* count, int keep, const char* routine) {
  if (count) *count = 0;
  const char* dir = "./";
  if (directory) {
    const char* value = getenv(directory);
    dir = value ? value : directory;
  }
  char filter[vxint::kRegexpAreaSize];
  int len = snprintf(filter, sizeof filter, ".*\\.%s", extension ? extension : "*");
  if (len < 0 || static_cast<size_t>(len) >= sizeof filter) return nullptr;
  int n = 0;
  char** names = nullptr;
  if (!Directory(dir, filter, &n, &names) || n == 0) return nullptr;
  char** out = static_cast<char**>(UTL_DMEM_CALLOC(static_cast<unsigned>(n + 1), sizeof(char*), kSource, __LINE__));
  if (out == nullptr) {
    UTL_ERROR_ADD_TRACE(routine);
    return nullptr;
  }
  for (int i = 0; i < n; ++i) {
    size_t k = strlen(names[i]);
    if (!keep) {
      const char* dot = strrchr(names[i], '.');
      if (dot) k = static_cast<size_t>(dot - names[i]);
    }
    out[i] = NewCopy(names[i], k, __LINE__);
    if (out[i] == nullptr) {
      FreeNames(out);
      UTL_ERROR_ADD_TRACE(routine);
      return nullptr;
    }
  }
  if (count) *count = n;
  return out;
}

}  // namespace

char** UTL_FILE_MATCH_ARRAY(const char* directory, const char* extension, int* count) {
  char** out = MatchArray(directory, extension, count, 0, "UTL_FILE_MATCH_ARRAY");
  if (UTL_ERROR_IS_SET()) {
    FreeNames(out);
    if (count) *count = 0;
    UTL_ERROR_ADD_TRACE("UTL_FILE_MATCH_ARRAY");
    return nullptr;
  }
  return out;
}

char** UTL_FILE_MATCH_EXT_ARRAY(const char* directory, const char* extension, int* count, int keep_extensions) {
  return MatchArray(directory, extension, count, keep_extensions, "UTL_FILE_MATCH_EXT_ARRAY");
}

char* UTL_FILE_MAP_FILEPAT_TO_REGEXP(const char* pattern, const char* text, int fold) {
  static const char kSpecial[] = ".*$[](){}";
  size_t n = 0;
  bool overflow = false;
  auto put = [&](char c) {
    if (n + 1 >= kMappedSize) {
      overflow = true;
      return;
    }
    mapped_buffer[n++] = c;
  };
  auto put_class = [&](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    put('[');
    put(c);
    if (isalpha(u)) put(static_cast<char>(islower(u) ? toupper(u) : tolower(u)));
    put(']');
  };
  put('^');
  for (const char* p = pattern ? pattern : ""; *p && !overflow; ++p) {
    char c = *p;
    if (c == '*') {
      put('.');
      put('*');
    } else if (c == '?') {
      put('.');
    } else if (c == '%') {
      for (const char* t = text; t && *t; ++t) {
        if (strchr(kSpecial, *t)) put('\\');
        put(*t);
      }
    } else if (c == '@') {
      for (const char* t = text; t && *t; ++t) put_class(*t);
    } else if (c == '\\' && p[1] != 0) {
      put(c);
      put(*++p);
    } else if (strchr(kSpecial, c)) {
      put('\\');
      put(c);
    } else if (fold) {
      put_class(c);
    } else {
      put(c);
    }
  }
  put('$');
  if (overflow) {
    fprintf(stderr, "Rexp buffer overflow (max size is %d).\n", static_cast<int>(kMappedSize));
    return nullptr;
  }
  mapped_buffer[n] = 0;
  return mapped_buffer;
}

int UTL_FILE_DIRECTORY_FROM_SCRATCH(const char* spec, int* count, char*** names) {
  static const char* const kRoutine = "UTL_FILE_DIRECTORY_FROM_SCRATCH";
  if (count) *count = 0;
  if (names) *names = nullptr;
  if (IsEmpty(spec)) return 0;
  char* parts[3] = {};
  for (int i = 0; i < 3; ++i) {
    parts[i] = Parse(spec, 3 + i);
    if (parts[i] == nullptr) {
      for (char* p : parts) FreeQuietly(p, __LINE__);
      TraceStep(kRoutine, 30 + 10 * i);
      return 0;
    }
  }
  char* dir = NewCopy(*parts[0] ? parts[0] : ".", __LINE__);
  char* pattern = dir ? Join({parts[1], parts[2]}, __LINE__) : nullptr;
  for (char* p : parts) FreeQuietly(p, __LINE__);
  if (dir == nullptr || pattern == nullptr) {
    FreeQuietly(dir, __LINE__);
    TraceStep(kRoutine, dir == nullptr ? 80 : 100);
    return 0;
  }
  const char* filter = UTL_FILE_MAP_FILEPAT_TO_REGEXP(pattern, nullptr, 0);
  FreeQuietly(pattern, __LINE__);
  int ok = 0;
  if (filter == nullptr) {
    TraceStep(kRoutine, 120);
  } else if (!Directory(dir, filter, count, names)) {
    TraceStep(kRoutine, 130);
  } else {
    ok = 1;
  }
  FreeQuietly(dir, __LINE__);
  if (!ok) {
    if (count) *count = 0;
    if (names) *names = nullptr;
  }
  return ok;
}
