// File names, file and directory operations, and file search.
#include "utl_file.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/utl_os.h"
#include "text/utl_regexp.h"
#include "utl_error.h"
#include "utl_mem.h"
#include "utl_posix.h"

namespace {

// Splits, completes and searches file specs, and opens, copies, lists and deletes files and whole
// trees behind a C interface. Most name routines cut a spec with parse() and rebuild it with
// join(), so they hand back newly allocated strings, null standing for failure or nothing to give.
// Failures go to the error entry, where the inner routine sets a code and outer ones add traces.
// The search, mapping and listing state is process-wide, so a later call overwrites what an
// earlier one returned from it. The tree walkers therefore copy a listing before they recurse.
constexpr const char* kSource = "utl_file";
constexpr size_t kPathSize = 260;
constexpr size_t kSearchSize = 512;
constexpr size_t kPathSearchSize = 1024;
constexpr size_t kCommandSize = 260;
constexpr size_t kMappedSize = 128;
constexpr size_t kMessageSize = 512;
constexpr int kListingStep = 10;

char message_buffer[kMessageSize];
// Scratch for find_v only: a hit is copied to a new string before it is returned, so callers never
// hold this buffer.
char search_buffer[kSearchSize];
// UTL_FILE_PATH_SEARCH returns this buffer itself, so its result lasts until the next such search
// and must not be freed.
char path_search_buffer[kPathSearchSize];
char command_buffer[kCommandSize];
// Holds the last translated pattern; UTL_FILE_MAP_FILEPAT_TO_REGEXP returns it directly.
char mapped_buffer[kMappedSize];
char trace_buffer[128];

// The one listing shared by the directory routines. Each of the listing_slots slots holds null or
// a string owned by the array; slots past the latest count may still hold names from an earlier,
// longer listing.
char** listing = nullptr;
int listing_slots = 0;
vx::text::Regexp listing_filter;

// ---------------------------------------------------------------- small helpers

char* new_copy(const char* text, size_t n, int line) {
  // Takes exactly n bytes and adds the terminator itself, so text may be a slice from the middle
  // of a longer string.
  char* copy = static_cast<char*>(UTL_DMEM_ALLOC(static_cast<unsigned>(n + 1), kSource, line));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, n);
  copy[n] = 0;
  return copy;
}

char* new_copy(const char* text, int line) { return new_copy(text, strlen(text), line); }

// A new string of the parts joined; null (no trace of its own) on failure.
char* join(std::initializer_list<const char*> parts, int line) {
  size_t n = 0;
  // A null part counts as an empty one, both here and in the copying loop; the two loops must
  // agree or the block would have the wrong size.
  for (const char* p : parts) n += p ? strlen(p) : 0;
  // The allocator takes an unsigned size: a length of 0xFFFFFFFF plus the terminator would wrap to
  // 0 in the cast below.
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

void free_block(void* block, int line) { UTL_DMEM_FREE(block, kSource, line); }

// Frees without letting a failure of the free disturb the pending entry.
void free_quietly(void* block, int line) {
  // Cleanup often runs while a failure is already recorded; the push and pop keep that entry as it
  // was for the caller.
  UTL_ERROR_PUSH();
  UTL_DMEM_FREE(block, kSource, line);
  UTL_ERROR_POP();
}

void trace_step(const char* routine, int step) {
  // Numbers the place inside a routine where it gave up: step 10 of UTL_FILE_GETCWD reads
  // "UTL_FILE_GETCWD (10)".
  snprintf(trace_buffer, sizeof trace_buffer, "%s (%d)", routine, step);
  UTL_ERROR_ADD_TRACE(trace_buffer);
}

void set_file_error(const char* code, const char* severity, const char* routine) {
  UTL_ERROR_SET("UTL", "FILES", severity, code, routine);
}

// Sets the entry with a message formatted in the process-wide message buffer
// (cut when it does not fit).
void set_file_error_message(const char* code, const char* severity, const char* routine,
                         const char* format, ...) VX_PRINTF_LIKE(4, 5);
void set_file_error_message(const char* code, const char* severity, const char* routine,
                         const char* format, ...) {
  UTL_ERROR_SET("UTL", "FILES", severity, code, routine);
  va_list args;
  va_start(args, format);
  vsnprintf(message_buffer, sizeof message_buffer, format, args);
  va_end(args);
  // The message belongs to the current entry, so the entry has to be set before it.
  UTL_ERROR_SET_MESSAGE(message_buffer);
}

bool is_empty(const char* s) { return s == nullptr || *s == 0; }

int no_case_compare(const char* a, const char* b) {
  // A null equals nothing, not even another null.
  if (a == nullptr || b == nullptr) return 1;
  for (;; ++a, ++b) {
    // toupper is defined only for unsigned char values and EOF, hence the cast for bytes above
    // 127.
    int ca = toupper(static_cast<unsigned char>(*a)), cb = toupper(static_cast<unsigned char>(*b));
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
}

// ---------------------------------------------------------------- parse

// Component of spec by code, null on failure (with a trace) or for an empty spec.
char* parse(const char* spec, unsigned code) {
  // Code 3 gives the directory with its last slash, 4 the name, 5 the extension with its dot; 1, 2
  // and 6 give an empty string. For "/a/b/c.txt" these are "/a/b/", "c" and ".txt". Joined in that
  // order, the three parts restore the spec, which UTL_FILE_EXPAND and the temporary names build
  // on.
  if (is_empty(spec)) return nullptr;
  char* copy = new_copy(spec, __LINE__);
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
      // Walks back to just after the last slash; "c.txt" has none, so i reaches 0 and the
      // directory is empty.
      size_t i = n;
      while (i > 0 && copy[i - 1] != '/') --i;
      result = copy;
      result_len = i;  // through the last '/', or nothing
      break;
    }
    case 4: {
      // Looks back for the last dot, but stops at a slash so that a dot in a directory name does
      // not count. In "/a/b.c/d" the walk ends on the slash at 6, end stays 8, and the name is
      // "d".
      size_t pos = n - 1;
      while (pos >= 1 && copy[pos] != '.' && copy[pos] != '/') --pos;
      if (pos < 1) pos = 0;
      size_t end = n;
      if (copy[pos] == '.') end = pos;
      // Starting one past pos lets the walk stop at once when pos is itself a slash, and otherwise
      // carries it back to the start of the name.
      size_t start = pos + 1;
      while (start > 0 && copy[start - 1] != '/') --start;
      result = copy + start;
      // A name that begins with its only dot has no name part: ".profile" gives end 0 and start 0,
      // and the whole of it counts as the extension.
      result_len = end > start ? end - start : 0;
      break;
    }
    case 5: {
      size_t i = n;
      while (i > 0 && copy[i - 1] != '.' && copy[i - 1] != '/') --i;
      // Only a dot met before any slash starts an extension, and the dot is kept: "a.b.c" gives
      // ".c", "name." gives ".", and "a.b/c" gives none.
      if (i > 0 && copy[i - 1] == '.') {
        result = copy + i - 1;
        result_len = n - (i - 1);
      }
      break;
    }
    default:
      free_block(copy, __LINE__);
      UTL_ERROR_ADD_TRACE("UTL_FILE_PARSE");
      return nullptr;
  }
  // The result points into the working copy or at a literal, so it has to be duplicated before the
  // copy is freed.
  char* out = new_copy(result, result_len, __LINE__);
  free_block(copy, __LINE__);
  if (out == nullptr) UTL_ERROR_ADD_TRACE("UTL_FILE_PARSE");
  return out;
}

// Parse that gives "" (a new string) for an empty spec.
char* parse_or_empty(const char* spec, unsigned code) {
  // Lets callers tell an absent spec, which gives an empty string, from a failed allocation, which
  // gives null.
  if (is_empty(spec)) return new_copy("", 0, __LINE__);
  return parse(spec, code);
}

// ---------------------------------------------------------------- search core

// Composes a candidate in the search buffer; false when it does not fit.
bool compose(char* buffer, size_t size, const char* a, const char* b, const char* c, const char* d) {
  int n = snprintf(buffer, size, "%s%s%s%s", a, b, c, d);
  // snprintf returns the length it wanted to write; a length equal to size is already too long
  // because of the terminator.
  return n >= 0 && static_cast<size_t>(n) < size;
}

char* find_v(const char* name, const char* ext, va_list dirs, bool report) {
  // Tries the directories in order and returns a caller-owned copy of the first candidate that
  // exists. The list must end with a null pointer; an empty string in it means the name as it
  // stands, with nothing put in front. With report set, a miss also leaves a NONEXI_FILE entry.
  if (name != nullptr) {
    bool name_has_dot = strchr(name, '.') != nullptr;
    for (;;) {
      const char* d = va_arg(dirs, const char*);
      if (d == nullptr) break;
      const char* prefix = "";
      const char* slash = "";
      if (*d) {
        // Each item may be the name of an environment variable or a directory. If DATA is set to
        // "/srv/d", the item "DATA" searches "/srv/d/"; if it is not set, it searches "DATA/".
        const char* value = getenv(d);
        prefix = value ? value : d;
        size_t pn = strlen(prefix);
        if (pn == 0 || prefix[pn - 1] != '/') slash = "/";
      }
      char head[kSearchSize];
      if (!compose(head, sizeof head, prefix, slash, "", "")) continue;
      // name; name + ext when the name has no dot; name + ext in any case.
      for (int step = 0; step < 3; ++step) {
        // For the name "a.b" and extension "dat" the candidates are "a.b" and then "a.b.dat"; for
        // "a" they are "a" and "a.dat", the last one being tried twice.
        bool ok = false;
        if (step == 0) {
          ok = compose(search_buffer, sizeof search_buffer, head, name, "", "");
        } else if (step == 1) {
          if (name_has_dot || ext == nullptr) continue;
          const char* dot = (*ext == 0 || *ext == '.') ? "" : ".";
          ok = compose(search_buffer, sizeof search_buffer, head, name, dot, ext);
        } else {
          if (ext == nullptr) continue;
          // Unlike the step before, an empty extension still gets a dot here, so a search for "a"
          // with the extension "" ends with "a.".
          const char* dot = *ext == '.' ? "" : ".";
          ok = compose(search_buffer, sizeof search_buffer, head, name, dot, ext);
        }
        // A candidate that did not fit is cut short in the buffer and could name some other file,
        // so it is not looked up.
        if (ok && vx::os::exists(search_buffer)) {
          char* found = new_copy(search_buffer, __LINE__);
          if (found == nullptr) UTL_ERROR_ADD_TRACE("UTL_FILE_FIND");
          return found;
        }
      }
    }
  }
  if (report) {
    const char* e = (name && strchr(name, '.') == nullptr && ext) ? ext : "";
    set_file_error_message("NONEXI_FILE", "WARNING", "UTL_FILE_FIND", "File: %s%s", name ? name : "", e);
  }
  return nullptr;
}

// Searches one directory (fixed argument list).
char* find_in(const char* name, const char* ext, bool report, const char* dir);

char* find_list(bool report, const char* name, const char* ext, ...) {
  va_list args;
  va_start(args, ext);
  // Turns a plain argument list into the va_list that find_v reads, which is how find_in can
  // search a single directory.
  char* r = find_v(name, ext, args, report);
  va_end(args);
  return r;
}

char* find_in(const char* name, const char* ext, bool report, const char* dir) {
  // The end marker is cast because find_v reads each item as a const char*; a bare null constant
  // in a variable argument list need not have that type.
  return find_list(report, name, ext, dir, static_cast<const char*>(nullptr));
}

// ---------------------------------------------------------------- listing

bool listing_reserve(int slots) {
  if (slots <= listing_slots) return true;
  // Grows in whole steps of 10: a request for 11 slots when there are 10 gives 20.
  int want = listing_slots + kListingStep;
  while (want < slots) want += kListingStep;
  void* grown = UTL_DMEM_REALLOC(listing, static_cast<unsigned>(want * sizeof(char*)), kSource, __LINE__);
  if (grown == nullptr) return false;
  // The array and its slot count change only after the new block is there, so a failed growth
  // leaves the old listing in place.
  listing = static_cast<char**>(grown);
  // list_directory frees whatever a slot held before refilling it, so a new slot must start as
  // null and not as garbage.
  for (int i = listing_slots; i < want; ++i) listing[i] = nullptr;
  listing_slots = want;
  return true;
}

int list_directory(const char* directory, const char* filter, int* count, char*** names) {
  // Returns 1 with the names in the shared array, or 0. The count is the only end mark, since the
  // array is not null-terminated: after a listing of 5 names, one of 2 leaves three old names
  // behind it. The names last until the next listing.
  if (count) *count = 0;
  if (names) *names = nullptr;
  // Reserved before the directory is opened, so that even an empty directory gives a non-null
  // array with a count of 0.
  if (!listing_reserve(kListingStep)) {
    UTL_ERROR_ADD_TRACE("UTL_FILE_DIRECTORY");
    return 0;
  }
  vxp_DIR* dir = vxp_opendir(directory ? directory : ".");
  if (dir == nullptr) return 0;
  if (vx::text::regexp_compile(filter ? filter : ".*", &listing_filter) != vx::text::kRegexpOk) {
    vxp_closedir(dir);
    return 0;
  }
  int n = 0;
  while (struct vxp_dirent* e = vxp_readdir(dir)) {
    const char* nm = e->d_name;
    // The walkers recurse into the directories listed here; with "." or ".." among them they would
    // descend into themselves or climb out of the tree.
    if (strcmp(nm, ".") == 0 || strcmp(nm, "..") == 0) continue;
    if (!vx::text::regexp_match(&listing_filter, nm, static_cast<size_t>(e->d_namlen))) continue;
    char* copy = nullptr;
    // Room comes first, since growing may move the array; the name is copied because the entry
    // belongs to the open directory.
    if (!listing_reserve(n + 1) || (copy = new_copy(nm, __LINE__)) == nullptr) {
      vxp_closedir(dir);
      UTL_ERROR_ADD_TRACE("UTL_FILE_DIRECTORY");
      return 0;
    }
    // The name from an earlier listing is dropped only when its slot is needed, so names added
    // before a failure stay owned by the array and are freed by later listings.
    free_block(listing[n], __LINE__);
    listing[n++] = copy;
  }
  vxp_closedir(dir);
  if (count) *count = n;
  if (names) *names = listing;
  return 1;
}

// A caller-owned copy of the current listing's first n names; null on failure.
char** copy_names(char** names, int n) {
  // The extra zeroed slot is the null that ends the copy, which free_names and the tree walkers
  // rely on. Names are copied too, not just the pointers, because the next listing frees the
  // originals.
  char** copy = static_cast<char**>(
      UTL_DMEM_CALLOC(static_cast<unsigned>(n + 1), sizeof(char*), kSource, __LINE__));
  if (copy == nullptr) return nullptr;
  for (int i = 0; i < n; ++i) {
    copy[i] = new_copy(names[i], __LINE__);
    if (copy[i] == nullptr) {
      // Frees only the names made so far.
      for (int j = 0; j < i; ++j) free_quietly(copy[j], __LINE__);
      free_quietly(copy, __LINE__);
      return nullptr;
    }
  }
  return copy;
}

void free_names(char** names) {
  // Meant for null-terminated copies that own their names, not for the shared listing, which has
  // no end mark and stays in use.
  if (names == nullptr) return;
  for (int i = 0; names[i]; ++i) free_quietly(names[i], __LINE__);
  free_quietly(names, __LINE__);
}

// ---------------------------------------------------------------- copying

// Copies the bytes of one stream to another; 1, or 0 with the entry set.
int copy_stream(FILE* in, FILE* out) {
  char block[16384];
  for (;;) {
    // Reads full blocks until one comes up short: 40000 bytes arrive as 16384, 16384 and 7232. A
    // file of exactly 32768 bytes takes a third read of 0 bytes, which writes nothing and ends the
    // loop.
    size_t n = fread(block, 1, sizeof block, in);
    if (n > 0 && fwrite(block, 1, n, out) != n) {
      UTL_ERROR_SET("UTL", "FILE", "FATAL", "FILE_WRITE_ERROR", "UTL_FILE_COPY");
      return 0;
    }
    if (n < sizeof block) {
      // A short read means either the end or a failure, and only ferror tells them apart; without
      // it a damaged source would give a cut copy reported as good.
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

void close_quietly(FILE* stream) {
  // The result of the close is dropped, so data that must reach the file has to be flushed and
  // checked beforehand. A null stream is accepted.
  UTL_ERROR_PUSH();
  if (stream) fclose(stream);
  UTL_ERROR_POP();
}

bool same_file(const vx::os::FileInfo& a, const vx::os::FileInfo& b) {
  // Compares the file itself, not its spelling, so two paths or hard links to one file match. A
  // missing file matches nothing, or two missing ones could look alike.
  return a.kind != vx::os::Kind::kMissing && b.kind != vx::os::Kind::kMissing && a.device == b.device &&
         a.inode == b.inode;
}

// Copies a file named literally (no expansion, no search): entries of a tree are
// names, not specs.
int copy_plain_file(const char* source, const char* target) {
  // The source is opened first, so one that cannot be read neither creates nor empties the target.
  FILE* in = fopen(source, "rb");
  if (in == nullptr) {
    set_file_error_message("FILE_OPEN_ERROR", "WARNING", "UTL_FILE_FOPEN", "File: %s", source);
    return 0;
  }
  FILE* out = fopen(target, "wb");
  if (out == nullptr) {
    close_quietly(in);
    set_file_error_message("FILE_OPEN_ERROR", "WARNING", "UTL_FILE_FOPEN", "File: %s", target);
    return 0;
  }
  int ok = copy_stream(in, out);
  close_quietly(in);
  close_quietly(out);
  return ok;
}

int remove_tree(const char* path);

}  // namespace

// ================================================================ names and paths

char* UTL_FILE_PARSE(const char* spec, unsigned int code) { return parse(spec, code); }

char* UTL_FILE_GETCWD(void) {
  char* cwd = static_cast<char*>(UTL_DMEM_CALLOC(kPathSize, 1, kSource, __LINE__));
  if (cwd == nullptr) {
    trace_step("UTL_FILE_GETCWD", 10);
    return nullptr;
  }
  if (getcwd_mixed(cwd, static_cast<int>(kPathSize)) == nullptr) {
    free_block(cwd, __LINE__);
    set_file_error("DIRECTORY_ERROR", "WARNING", "UTL_FILE_GETCWD");
    return nullptr;
  }
  // The working directory goes through realpath before it is returned, so UTL_FILE_EXPAND builds
  // on a resolved path.
  char resolved[kPathSize];
  char* r = vxp_realpath(cwd, resolved);
  free_block(cwd, __LINE__);
  if (r == nullptr) return nullptr;
  char* out = new_copy(resolved, __LINE__);
  if (out == nullptr) UTL_ERROR_ADD_TRACE("UTL_FILE_GETCWD");
  return out;
}

char* UTL_FILE_EXPAND(const char* spec, const char* default_spec) {
  // Each part missing from spec is taken from default_spec. With "report" and "/data/x.txt" the
  // parts are "/data/" from the default, "report" from the spec and ".txt" from the default,
  // giving "/data/report.txt".
  char* parts[6] = {};  // spec dir, name, ext; default dir, name, ext
  char* result = nullptr;
  char* cwd = nullptr;
  bool ok = true;
  // Stops at the first failure; the slots after it stay null from the initialisation, so the
  // cleanup below can run over all six.
  for (int i = 0; i < 3 && ok; ++i) ok = (parts[i] = parse_or_empty(spec, 3 + i)) != nullptr;
  for (int i = 0; i < 3 && ok; ++i) ok = (parts[3 + i] = parse_or_empty(default_spec, 3 + i)) != nullptr;
  if (ok) {
    const char* dir = *parts[0] ? parts[0] : parts[3];
    const char* slash = "";
    // Neither spec names a directory, so the current one is used. It gets a slash added, while
    // directories from parse() already end in one.
    if (*dir == 0) {
      cwd = UTL_FILE_GETCWD();
      ok = cwd != nullptr;
      dir = cwd;
      slash = "/";
    }
    if (ok) {
      const char* name = *parts[1] ? parts[1] : parts[4];
      const char* ext = *parts[2] ? parts[2] : parts[5];
      result = join({dir, slash, name, ext}, __LINE__);
      ok = result != nullptr;
    }
  }
  for (char* p : parts) free_quietly(p, __LINE__);
  free_quietly(cwd, __LINE__);
  if (!ok) UTL_ERROR_ADD_TRACE("UTL_FILE_EXPAND");
  return result;
}

namespace {

char* with_extension(const char* spec, const char* extension, bool replace, const char* routine) {
  if (extension == nullptr) extension = "";
  char* dotted = nullptr;
  // A spec that is only ".txt" parses to an empty directory and name, so the extension can be
  // handed to UTL_FILE_EXPAND as a spec of its own. The leading dot is what makes it parse that
  // way.
  if (extension[0] != '.') {
    dotted = join({".", extension}, __LINE__);
    if (dotted == nullptr) {
      UTL_ERROR_ADD_TRACE(routine);
      return nullptr;
    }
  }
  const char* ext = dotted ? dotted : extension;
  // The argument order decides which extension wins. For "/a/b.c" and "txt", replacing puts ".txt"
  // first and gives "/a/b.txt", while adding uses it as the default and leaves "/a/b.c". A spec
  // without a directory comes back with the current one in front.
  char* r = replace ? UTL_FILE_EXPAND(ext, spec) : UTL_FILE_EXPAND(spec, ext);
  free_quietly(dotted, __LINE__);
  if (r == nullptr) UTL_ERROR_ADD_TRACE(routine);
  return r;
}

}  // namespace

char* UTL_FILE_ADD_EXT(const char* spec, const char* extension) {
  return with_extension(spec, extension, false, "UTL_FILE_ADD_EXT");
}

char* UTL_FILE_REPLACE_EXT(const char* spec, const char* extension) {
  return with_extension(spec, extension, true, "UTL_FILE_REPLACE_EXT");
}

char* UTL_FILE_BASENAME(const char* spec) {
  if (is_empty(spec)) return nullptr;
  // Drops only the extension and keeps the directory: "/a/b.txt" gives "/a/b".
  char* dir = parse(spec, 3);
  if (dir == nullptr) {
    trace_step("UTL_FILE_BASENAME", 30);
    return nullptr;
  }
  char* name = parse(spec, 4);
  if (name == nullptr) {
    free_quietly(dir, __LINE__);
    trace_step("UTL_FILE_BASENAME", 40);
    return nullptr;
  }
  char* r = join({dir, name}, __LINE__);
  free_quietly(dir, __LINE__);
  free_quietly(name, __LINE__);
  if (r == nullptr) trace_step("UTL_FILE_BASENAME", 50);
  return r;
}

char* UTL_FILE_COMPOSE_SPEC(const char* directory, const char* name, const char* extension) {
  if (directory == nullptr) directory = "";
  if (name == nullptr) name = "";
  if (extension == nullptr) extension = "";
  if (*directory) {
    // The directory may be the name of an environment variable, whose value then replaces it.
    const char* value = getenv(directory);
    if (value) directory = value;
  }
  size_t dn = strlen(directory), nn = strlen(name), en = strlen(extension);
  // The 5 spare bytes cover the slash, the dot and the terminator; the block comes zeroed, so no
  // terminator is written below.
  char* out = static_cast<char*>(
      UTL_DMEM_CALLOC(static_cast<unsigned>(dn + nn + en + 5), 1, kSource, __LINE__));
  if (out == nullptr) {
    UTL_ERROR_ADD_TRACE("UTL_FILE_COMPOSE_SPEC");
    return nullptr;
  }
  char* q = out;
  memcpy(q, directory, dn);
  q += dn;
  // An empty directory adds no slash, so that a bare name does not turn into a path from the root.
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
  // Null with *failed false means there is nothing to expand: no colon, or nothing in front of it.
  // Callers then use the spec as it is.
  if (colon == nullptr || colon == spec) return nullptr;
  size_t n = static_cast<size_t>(colon - spec);
  char* prefix = new_copy(spec, n, __LINE__);
  if (prefix == nullptr) {
    trace_step("UTL_FILE_FEXPAND_SPEC", 10);
    *failed = true;
    return nullptr;
  }
  // Variables are looked up in upper case, so "data:x.txt" with DATA set to "/srv/d" becomes
  // "/srv/d/x.txt".
  for (char* p = prefix; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  // The lookup is the C library's getenv, which never leaves an entry of its
  // own; so nothing the lookup raised can ask for the drive-letter answer, and
  // an undefined prefix (a drive letter among them) leaves the file name to
  // the caller unexpanded, as when no entry is pending.
  const char* value = getenv(prefix);
  char* result = nullptr;
  if (value != nullptr) {
    result = join({value, "/", colon + 1}, __LINE__);
    if (result == nullptr) {
      trace_step("UTL_FILE_FEXPAND_SPEC", 30);
      *failed = true;
    }
  }
  free_quietly(prefix, __LINE__);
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
    // With A as "/u" and B as "/v", "$A$B/x" measures 2 + 2 + 2 = 6 on the first pass, so 7 bytes
    // are allocated, and the second pass writes "/u/v/x". Nothing is put between adjoining values.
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
        // An empty name, as in "$/x", or one of 256 characters or more counts as undefined, which
        // leaves the whole spec unexpanded.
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
        // What follows the last variable, slash included, is copied as it stands.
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
    free_quietly(r, __LINE__);
    UTL_ERROR_ADD_TRACE("UTL_FILE_FEXPAND");
    return nullptr;
  }
  return r;
}

}  // namespace

char* UTL_FILE_FEXPAND_SPEC(const char* spec) {
  // The flag is dropped here, so null covers both nothing to expand and a failure; only the error
  // entry tells them apart.
  bool failed;
  return expand_colon_form(spec, &failed);
}

char* UTL_FILE_FEXPAND(const char* spec) {
  bool failed;
  return expand_spec(spec, &failed);
}

namespace {

int copy_out(const char* spec, char** out, const char* routine) {
  // A null spec is a success that yields a null string; 0 is returned only when the copy cannot be
  // allocated.
  char* copy = spec ? new_copy(spec, __LINE__) : nullptr;
  if (spec && copy == nullptr) {
    if (out) *out = nullptr;
    trace_step(routine, 10);
    return 0;
  }
  if (out) *out = copy;
  return 1;
}

char* add_to_dirspec(const char* dirspec, const char* item, const char* routine) {
  if (dirspec == nullptr || item == nullptr) return nullptr;
  size_t n = strlen(dirspec);
  // One trailing slash is removed and one put back by the join, so "/a" and "/a/" with the item
  // "b" both give "/a/b", and "/" gives "/b".
  if (n > 0 && dirspec[n - 1] == '/') --n;
  char* head = new_copy(dirspec, n, __LINE__);
  if (head == nullptr) {
    UTL_ERROR_ADD_TRACE(routine);
    return nullptr;
  }
  char* r = join({head, "/", item}, __LINE__);
  free_quietly(head, __LINE__);
  if (r == nullptr) UTL_ERROR_ADD_TRACE(routine);
  return r;
}

}  // namespace

int UTL_FILE_DIRFORM(const char* spec, char** out) { return copy_out(spec, out, "UTL_FILE_DIRFORM"); }

int UTL_FILE_DIRFILE(const char* spec, char** out) {
  // A null spec is refused here, unlike in UTL_FILE_DIRFORM, and *out is left untouched.
  if (spec == nullptr) return 0;
  return copy_out(spec, out, "UTL_FILE_DIRFILE");
}

char* UTL_FILE_ADD_DIR_TO_DIRSPEC(const char* dirspec, const char* directory) {
  return add_to_dirspec(dirspec, directory, "UTL_FILE_ADD_DIR_TO_DIRSPEC");
}

char* UTL_FILE_ADD_FILE_TO_DIRSPEC(const char* dirspec, const char* file) {
  return add_to_dirspec(dirspec, file, "UTL_FILE_ADD_FILE_TO_DIRSPEC");
}

char* UTL_FILE_GET_DIR_FROM_DIRSPEC(const char* dirspec) {
  if (dirspec == nullptr) return nullptr;
  // Trailing slashes are skipped before the last component is cut out: for "/a/b//" end is 4 and
  // start is 3, giving "b". The root "/" gives an empty string, not null.
  size_t end = strlen(dirspec);
  while (end > 0 && dirspec[end - 1] == '/') --end;
  size_t start = end;
  while (start > 0 && dirspec[start - 1] != '/') --start;
  char* r = new_copy(dirspec + start, end - start, __LINE__);
  if (r == nullptr) UTL_ERROR_ADD_TRACE("UTL_FILE_GET_DIR_FROM_DIRSPEC");
  return r;
}

char* UTL_FILE_GET_ABSOLUTE_PATH(const char* path) {
  char resolved[kPathSize];
  if (vxp_realpath(path, resolved) == nullptr) return nullptr;
  char* r = new_copy(resolved, __LINE__);
  if (r == nullptr) UTL_ERROR_ADD_TRACE("UTL_FILE_GET_ABSOLUTE_PATH");
  return r;
}

int UTL_FILE_IS_ABSOLUTE_PATH(const char* spec) {
  if (is_empty(spec)) return 0;
  // The second test accepts drive-letter forms such as "c:x". The string is not empty here, so
  // spec[1] is at worst its terminator.
  return (spec[0] == '/' || spec[1] == ':') ? 1 : 0;
}

int UTL_FILE_ARE_SYNONYMS(const char* a, const char* b, int* same) {
  // Compares the text alone, ignoring case, without looking at the file system. The answer is in
  // *same; the return value is 1 whatever the outcome.
  if (same) *same = no_case_compare(a, b) == 0 ? 1 : 0;
  return 1;
}

// The string belongs to the environment and must not be freed by the caller.
char* UTL_FILE_GETENV(const char* name) { return name ? getenv(name) : nullptr; }

// ================================================================ streams

FILE* UTL_FILE_FOPEN(const char* spec, const char* mode) {
  FILE* stream = nullptr;
  if (spec != nullptr && mode != nullptr) {
    char* expansion = UTL_FILE_FEXPAND(spec);
    // No expansion means the spec is used as written, be it because it has no variable form or
    // because a variable is undefined.
    const char* name = expansion ? expansion : spec;
    if (mode[0] == 'r') {
      // Reading goes through the search with no directory and an empty extension, so "a" is tried
      // first and then "a.". The search does not report a miss, leaving the single entry to be set
      // below. Writing modes skip it because their file need not exist yet.
      char* found = find_in(name, "", false, "");
      if (found) {
        stream = fopen(found, mode);
        free_quietly(found, __LINE__);
      }
    } else {
      stream = fopen(name, mode);
    }
    free_quietly(expansion, __LINE__);
  }
  if (stream == nullptr)
    set_file_error_message("FILE_OPEN_ERROR", "WARNING", "UTL_FILE_FOPEN", "File: %s", spec ? spec : "");
  return stream;
}

int UTL_FILE_FREAD(void* buffer, size_t size, size_t count, FILE* stream) {
  if (stream == nullptr || (buffer == nullptr && size * count > 0)) {
    set_file_error("FILE_READ_ERROR", "WARNING", "UTL_FILE_FREAD");
    return 0;
  }
  // Success means all the items arrived. A shorter last block is reported as END_OF_FILE although
  // its bytes are already in the buffer, and how many came is not returned.
  if (fread(buffer, size, count, stream) == count) return 1;
  if (feof(stream))
    set_file_error("END_OF_FILE", "WARNING", "UTL_FILE_READ");
  else
    set_file_error("FILE_READ_ERROR", "WARNING", "UTL_FILE_FREAD");
  return 0;
}

int UTL_FILE_FWRITE(const void* buffer, size_t size, size_t count, FILE* stream) {
  if (stream != nullptr && (buffer != nullptr || size * count == 0) &&
      fwrite(buffer, size, count, stream) == count)
    return 1;
  set_file_error("FILE_WRITE_ERROR", "FATAL", "UTL_FILE_FWRITE");
  return 0;
}

int UTL_FILE_FSEEK(FILE* stream, int32_t offset, int origin) {
  // The 32-bit offset limits one call to 2147483647 bytes forward.
  if (stream != nullptr && fseek(stream, offset, origin) == 0) return 1;
  set_file_error("FILE_SEEK_ERROR", "FATAL", "UTL_FILE_FSEEK");
  return 0;
}

long UTL_FILE_FTELL(FILE* stream) {
  long pos = stream ? ftell(stream) : -1;
  if (pos < 0) {
    set_file_error("FILE_SEEK_ERROR", "FATAL", "UTL_FILE_FTELL");
    return -1;
  }
  return pos;
}

int UTL_FILE_FCLOSE(FILE* stream) {
  // The stream is finished even when the close fails, so the caller must not use or close it
  // again.
  if (stream != nullptr && fclose(stream) == 0) return 1;
  set_file_error("FILE_CLOSE_ERROR", "FATAL", "UTL_FILE_FCLOSE");
  return 0;
}

FILE* UTL_FILE_OPEN_FORTRAN(const char* path) {
  // Opens the path literally, without the expansion and search of UTL_FILE_FOPEN.
  FILE* stream = (path && vx::os::readable(path)) ? fopen(path, "r") : nullptr;
  if (stream == nullptr) set_file_error("FILE_OPEN_ERROR", "WARNING", "UTL_FILE_OPEN_FORTRAN");
  return stream;
}

int UTL_FILE_OPEN(const char* path, int flags, int mode) {
  // A file created with no mode passed would take whatever bits happen to be
  // where the mode belongs; new files get the usual one (less the umask).
  if (mode == 0 && vx::os::creates_file(flags)) mode = 0666;
  int fd = is_empty(path) ? -1 : vx::os::open(path, flags, mode);
  if (fd < 0) {
    set_file_error("FILE_OPEN_ERROR", "WARNING", "UTL_FILE_OPEN");
    return -1;
  }
  return fd;
}

int UTL_FILE_CLOSE(int descriptor) {
  // Success is 0 here and failure -1, the convention of descriptors, whereas UTL_FILE_FCLOSE
  // returns 1 and 0.
  if (vx::os::close(descriptor) == 0) return 0;
  set_file_error("FILE_CLOSE_ERROR", "FATAL", "UTL_FILE_CLOSE");
  return -1;
}

// ================================================================ files and directories

int UTL_FILE_RENAME(const char* old_path, const char* new_path) {
  if (old_path == nullptr || new_path == nullptr) {
    set_file_error("FILE_RENAME_ERROR", "WARNING", "UTL_FILE_RENAME");
    return 0;
  }
  // The system replaces an existing file in one step, so a failed rename never
  // costs the file that was there. A directory in the way is not a file to
  // delete: the delete step fails on it (unlink leaves directories alone), empty
  // or not, and so does the rename.
  vx::os::FileInfo target = vx::os::link_stat(new_path);
  // The target was examined without following links, so a link to a directory is not stopped here
  // and goes straight to the rename.
  if (target.kind == vx::os::Kind::kDirectory) {
    int err = vx::os::unlink(new_path);
    if (err != 0) {
      printf("Error deleting %s\n", new_path);
      printf("   unlink errno: %d\n", err);
      fprintf(stderr, "   UTL_FILE_RENAME, unlink: %s\n", strerror(err));
      set_file_error("FILE_RENAME_ERROR", "WARNING", "UTL_FILE_RENAME");
      return 0;
    }
  }
  // The call gives back the error number itself, 0 for success, which is why err can go to
  // strerror.
  int err = vx::os::rename(old_path, new_path);
  if (err != 0) {
    printf("Error renaming %s to %s\n", old_path, new_path);
    printf("   rename errno: %d\n", err);
    fprintf(stderr, "   UTL_FILE_RENAME, rename: %s\n", strerror(err));
    set_file_error("FILE_RENAME_ERROR", "WARNING", "UTL_FILE_RENAME");
    return 0;
  }
  return 1;
}

// A failure is told by the return value alone; no entry is set.
int UTL_FILE_DELETE(const char* path) { return (path && vx::os::unlink(path) == 0) ? 1 : 0; }

int UTL_FILE_COPY(const char* source, const char* target) {
  // Opened before anything is done to the target, so a missing source leaves the target as it was.
  FILE* in = UTL_FILE_FOPEN(source, "r");
  if (in == nullptr) {
    UTL_ERROR_ADD_TRACE("UTL_FILE_COPY");
    return 0;
  }
  // Opening the source itself for writing would empty it before it is read.
  bool target_failed = false, source_failed = false;
  char* expansion = expand_spec(target, &target_failed);
  // The source is already open, so trouble in expanding it a second time is of no interest, and it
  // must not cover an entry from the target's expansion.
  UTL_ERROR_PUSH();
  char* src_expansion = expand_spec(source, &source_failed);
  UTL_ERROR_POP();
  bool same = same_file(vx::os::stat(src_expansion ? src_expansion : source),
                       vx::os::stat(expansion ? expansion : target));
  free_quietly(expansion, __LINE__);
  free_quietly(src_expansion, __LINE__);
  if (target_failed) {
    close_quietly(in);
    UTL_ERROR_ADD_TRACE("UTL_FILE_COPY");
    return 0;
  }
  // A file copied onto itself already has the right content, so this counts as done.
  if (same) {
    close_quietly(in);
    return 1;
  }
  FILE* out = UTL_FILE_FOPEN(target, "w");
  if (out == nullptr) {
    close_quietly(in);
    UTL_ERROR_ADD_TRACE("UTL_FILE_COPY");
    return 0;
  }
  int ok = copy_stream(in, out);
  close_quietly(in);
  close_quietly(out);
  return ok;
}

long UTL_FILE_GET_SIZE(const char* path) {
  vx::os::FileInfo info = vx::os::stat(path);
  if (info.kind == vx::os::Kind::kMissing) {
    set_file_error_message("NONEXI_FILE", "WARNING", "UTL_FILE_GET_SIZE", "Cannot access %s", path ? path : "");
    // An empty file gives 0 as well; only the error entry tells the two apart.
    return 0;
  }
  return static_cast<long>(info.size);
}

int UTL_FILE_IS_EMPTY(const char* path) {
  long size = UTL_FILE_GET_SIZE(path);
  // The size and the entry are read together, so an entry still pending from earlier makes an
  // empty file come out as 0. Callers need a clear entry before the call.
  return (size == 0 && !UTL_ERROR_IS_SET()) ? 1 : 0;
}

uint32_t UTL_FILE_MODDATE(const char* path) {
  vx::os::FileInfo info = vx::os::stat(path);
  // The largest 32-bit value marks a missing file, since 0 is a valid time.
  if (info.kind == vx::os::Kind::kMissing) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(info.mtime);
}

int UTL_FILE_IS_FILE(const char* path) { return vx::os::stat(path).kind == vx::os::Kind::kRegular ? 1 : 0; }

// A directory gives 16, not 1, so test the result against 0.
int UTL_FILE_ISDIR(const char* path) { return vx::os::stat(path).kind == vx::os::Kind::kDirectory ? 16 : 0; }

int UTL_FILE_IS_DIR(const char* path) { return UTL_FILE_ISDIR(path); }

int UTL_FILE_MKDIR(const char* path) {
  if (path != nullptr && vx::os::make_directory(path) == 0) return 1;
  set_file_error_message("MKDIR_ERROR", "WARNING", "UTL_FILE_MKDIR", ": %s", path ? path : "");
  return 0;
}

int UTL_FILE_RMDIR(const char* path) {
  if (path != nullptr && UTL_FILE_ISDIR(path) && vx::os::remove_directory(path) == 0) return 1;
  set_file_error_message("RMDIR_ERROR", "WARNING", "UTL_FILE_RMDIR", ": %s", path ? path : "");
  return 0;
}

namespace {

// Removes path's entries (files and links first, then directories) and path.
int remove_tree(const char* path) {
  // A link is not the directory it points at: listing through it would empty a
  // directory outside the tree.
  if (vx::os::link_stat(path).kind == vx::os::Kind::kSymlink) {
    set_file_error_message("RMDIR_ERROR", "WARNING", "UTL_FILE_RMDIR", ": %s", path);
    UTL_ERROR_ADD_TRACE("UTL_FILE_RMDIR_R");
    return 0;
  }
  int count = 0;
  char** names = nullptr;
  char** own = nullptr;
  // An entry left by the caller must not be taken for a failure of the listing below.
  bool pending = UTL_ERROR_IS_SET();
  int listed = list_directory(path, nullptr, &count, &names);
  if (listed && count > 0) {
    // The recursion lists directories of its own and overwrites the shared names, so this level
    // walks a private copy.
    own = copy_names(names, count);
    if (own == nullptr) {
      UTL_ERROR_ADD_TRACE("UTL_FILE_RMDIR_R");
      return 0;
    }
  } else if (!listed && !pending && UTL_ERROR_IS_SET()) {
    UTL_ERROR_ADD_TRACE("UTL_FILE_RMDIR_R");
    return 0;
  }
  // An entry that is neither a file, a link nor a directory is passed over by both rounds and left
  // for the final removal to meet. An empty directory has no copy and skips the loop.
  for (int pass = 0; pass < 2 && own; ++pass) {
    for (int i = 0; own[i]; ++i) {
      char* full = join({path, "/", own[i]}, __LINE__);
      if (full == nullptr) {
        free_names(own);
        UTL_ERROR_ADD_TRACE("UTL_FILE_RMDIR_R");
        return 0;
      }
      vx::os::Kind kind = vx::os::link_stat(full).kind;
      bool ok = true;
      if (pass == 0 && (kind == vx::os::Kind::kRegular || kind == vx::os::Kind::kSymlink))
        ok = UTL_FILE_DELETE(full) == 1;
      else if (pass == 1 && kind == vx::os::Kind::kDirectory)
        ok = remove_tree(full) == 1;
      free_block(full, __LINE__);
      // The first failure ends the work; what has been removed by then stays removed.
      if (!ok) {
        free_names(own);
        UTL_ERROR_ADD_TRACE("UTL_FILE_RMDIR_R");
        return 0;
      }
    }
  }
  free_names(own);
  if (!UTL_FILE_RMDIR(path)) {
    UTL_ERROR_ADD_TRACE("UTL_FILE_RMDIR_R");
    return 0;
  }
  return 1;
}

int copy_tree(const char* source, const char* target) {
  if (!UTL_FILE_ISDIR(source)) {
    UTL_ERROR_ADD_TRACE("UTL_FILE_COPY_DIR");
    return 0;
  }
  // An existing target directory is emptied and removed first, so the result is a replacement and
  // not a mix of old and new files.
  if (UTL_FILE_ISDIR(target) && !remove_tree(target)) {
    UTL_ERROR_ADD_TRACE("UTL_FILE_COPY_DIR");
    return 0;
  }
  int count = 0;
  char** names = nullptr;
  // An unreadable source would otherwise give an empty copy reported as done.
  if (!list_directory(source, nullptr, &count, &names)) {
    UTL_ERROR_ADD_TRACE("UTL_FILE_COPY_DIR");
    return 0;
  }
  if (!UTL_FILE_MKDIR(target)) {
    UTL_ERROR_ADD_TRACE("UTL_FILE_COPY_DIR");
    return 0;
  }
  if (count == 0) return 1;
  char** own = copy_names(names, count);
  if (own == nullptr) {
    UTL_ERROR_ADD_TRACE("UTL_FILE_COPY_DIR");
    return 0;
  }
  int ok = 1;
  for (int i = 0; own[i] && ok; ++i) {
    char* from = join({source, "/", own[i]}, __LINE__);
    char* to = join({target, "/", own[i]}, __LINE__);
    // One of the two may have been allocated; both go through the common frees below.
    if (from == nullptr || to == nullptr) {
      ok = 0;
    } else {
      // Links to directories are not followed: a link to an ancestor would
      // copy without end.
      vx::os::Kind link_kind = vx::os::link_stat(from).kind;
      vx::os::Kind kind = vx::os::stat(from).kind;
      // A link to a regular file is copied as a file with that content. Links to directories,
      // dangling links and other kinds are passed over without failing the copy.
      if (kind == vx::os::Kind::kRegular)
        ok = copy_plain_file(from, to);
      else if (kind == vx::os::Kind::kDirectory && link_kind == vx::os::Kind::kDirectory)
        ok = copy_tree(from, to);
    }
    free_quietly(from, __LINE__);
    free_quietly(to, __LINE__);
  }
  free_names(own);
  if (!ok) UTL_ERROR_ADD_TRACE("UTL_FILE_COPY_DIR");
  return ok;
}

// True when target is the source directory or lies below it.
bool target_inside_source(const char* source, const char* target) {
  char s[kPathSize], t[kPathSize];
  if (same_file(vx::os::stat(source), vx::os::stat(target))) return true;
  if (!vxp_realpath(source, s) || !vxp_realpath(target, t)) return false;
  size_t n = strlen(s);
  // The character after the common part must end a path component: for "/a/b", the target "/a/b/c"
  // is inside but "/a/bc" is not. The root needs its own case, as "/" already ends in the slash
  // and t[1] is then the first letter of a name.
  return strncmp(s, t, n) == 0 && (t[n] == '/' || t[n] == 0 || (n == 1 && s[0] == '/'));
}

}  // namespace

int UTL_FILE_RMDIR_R(const char* path) {
  if (path == nullptr) {
    set_file_error_message("RMDIR_ERROR", "WARNING", "UTL_FILE_RMDIR", ": %s", "");
    UTL_ERROR_ADD_TRACE("UTL_FILE_RMDIR_R");
    return 0;
  }
  return remove_tree(path);
}

int UTL_FILE_RENAME_DIR(const char* old_path, const char* new_path) {
  // Only directories are renamed here; a regular file as old_path is refused.
  if (old_path && new_path && UTL_FILE_ISDIR(old_path) && vx::os::rename(old_path, new_path) == 0) return 1;
  set_file_error("FILE_RENAME_ERROR", "WARNING", "UTL_FILE_RENAME_DIR");
  return 0;
}

int UTL_FILE_COPY_DIR(const char* source, const char* target) {
  if (source == nullptr || target == nullptr || !UTL_FILE_ISDIR(source)) {
    UTL_ERROR_ADD_TRACE("UTL_FILE_COPY_DIR");
    return 0;
  }
  // Replacing the source, or copying it into itself, would destroy or never end.
  if (target_inside_source(source, target)) {
    set_file_error_message("MKDIR_ERROR", "WARNING", "UTL_FILE_MKDIR", ": %s", target);
    UTL_ERROR_ADD_TRACE("UTL_FILE_COPY_DIR");
    return 0;
  }
  return copy_tree(source, target);
}

int UTL_FILE_IS_DATABASE(const char* path) {
  if (path == nullptr) return 0;
  // For "/db/x" the directory "/db/x.tdb" is preferred, with "/db/x" itself as the fallback.
  // Either counts as a database when it holds dictnary, with or without the extension.
  char* tdb = join({path, ".tdb"}, __LINE__);
  if (tdb == nullptr) {
    UTL_ERROR_ADD_TRACE("UTL_FILE_IS_DATABASE");
    return 0;
  }
  const char* dir = UTL_FILE_ISDIR(tdb) ? tdb : path;
  int result = 0;
  if (UTL_FILE_ISDIR(dir)) {
    char* found = find_in("dictnary", "dat", true, dir);
    if (found) {
      free_quietly(found, __LINE__);
      result = 1;
    } else {
      // The search reported its miss as an error, but here it is just the answer no, so the entry
      // is cleared.
      UTL_ERROR_CLEAR();
    }
  }
  free_quietly(tdb, __LINE__);
  return result;
}

// ================================================================ temporary names

namespace {

const char* temp_directory(const char* directory) {
  // The caller's directory wins over VX_TMPDIR; the result is null when neither is given.
  if (directory) return directory;
  return getenv("VX_TMPDIR");
}

}  // namespace

char* UTL_FILE_TEMP_FILE_NAME(const char* directory, const char* prefix) {
  // This string is released with free, as the callers below do, and not through the library's own
  // allocator like most names here. Nothing is created, so the name can be taken before it is
  // used.
  return tempnam_mixed(temp_directory(directory), prefix ? prefix : "tmp");
}

char* UTL_FILE_TEMP_NAME(const char* spec) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    char* temp = tempnam_mixed(temp_directory(nullptr), "tmp");
    if (temp == nullptr) continue;
    // The temporary name serves as the default spec: ".log" keeps its extension and takes
    // directory and name from temp. A spec with all its parts gives the same name on every
    // attempt, so if that file exists, the 100 attempts end in null.
    char* name = UTL_FILE_EXPAND(spec, temp);
    free(temp);
    if (name == nullptr) {
      UTL_ERROR_ADD_TRACE("UTL_FILE_TEMP_NAME");
      return nullptr;
    }
    if (!vx::os::exists(name)) return name;
    free_block(name, __LINE__);
  }
  UTL_ERROR_ADD_TRACE("UTL_FILE_TEMP_NAME");
  return nullptr;
}

char* UTL_FILE_UNIQUE_NAME(const char* spec) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    char* temp = tempnam_mixed(temp_directory(nullptr), "tmp");
    if (temp == nullptr) continue;
    char* name = UTL_FILE_EXPAND(spec, temp);
    free(temp);
    if (name == nullptr) {
      UTL_ERROR_ADD_TRACE("UTL_FILE_UNIQUE_NAME");
      return nullptr;
    }
    // Cut into parts and rejoined before the test; any part that fails leaves its slot null, and
    // the candidate is then not built.
    char* parts[3] = {parse(name, 3), parse(name, 4), parse(name, 5)};
    free_block(name, __LINE__);
    char* candidate = (parts[0] && parts[1] && parts[2]) ? join({parts[0], parts[1], parts[2]}, __LINE__)
                                                        : nullptr;
    for (char* p : parts) free_quietly(p, __LINE__);
    if (candidate == nullptr) {
      UTL_ERROR_ADD_TRACE("UTL_FILE_UNIQUE_NAME");
      return nullptr;
    }
    if (!vx::os::exists(candidate)) {
      // The candidate is complete, or gets the current directory if it has none, since there is no
      // default to draw on.
      char* r = UTL_FILE_EXPAND(candidate, nullptr);
      free_block(candidate, __LINE__);
      if (r == nullptr) UTL_ERROR_ADD_TRACE("UTL_FILE_UNIQUE_NAME");
      return r;
    }
    free_block(candidate, __LINE__);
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
    FILE* stream = vx::os::create_exclusive(name);
    if (stream) {
      free(name);
      return stream;
    }
    // Read straight after the failed call, before printing or freeing can change it.
    int err = vx::os::last_error();
    // Only a name that is already taken is worth another try; other errors, such as a missing
    // directory, would come back each time.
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
  // The caller's directories must end with a null char pointer. A miss sets an entry, whereas
  // UTL_FIND_FILE makes the same search without one.
  char* r = find_v(name, extension, args, true);
  va_end(args);
  return r;
}

char* UTL_FIND_FILE(const char* name, const char* extension, ...) {
  va_list args;
  va_start(args, extension);
  char* r = find_v(name, extension, args, false);
  va_end(args);
  return r;
}

char* UTL_FILE_PATH_SEARCH(const char* file, const char* path) {
  if (file == nullptr || is_empty(path)) return nullptr;
  const char* p = path;
  for (;;) {
    // Entries are separated by semicolons: "/a;/b" and the file "x" try "/a/x" and then "/b/x".
    const char* end = strchr(p, ';');
    size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
    int len;
    if (n == 0 && end == nullptr)  // an empty last entry: the current directory
      len = snprintf(path_search_buffer, sizeof path_search_buffer, "%s", file);
    else
      len = snprintf(path_search_buffer, sizeof path_search_buffer, "%.*s/%s", static_cast<int>(n), p, file);
    // A path that was cut to fit is skipped, since it would name a different file.
    if (len >= 0 && static_cast<size_t>(len) < sizeof path_search_buffer && vx::os::readable(path_search_buffer))
      return path_search_buffer;
    if (end == nullptr) break;
    p = end + 1;
  }
  return nullptr;
}

int UTL_FILE_IS_CMD_IN_PATH(const char* command, char** directory) {
  const char* path = getenv("PATH");
  if (command == nullptr || is_empty(path)) return 0;
  static const char* const kSuffixes[] = {"", ".exe", ".bat"};
  const char* p = path;
  for (;;) {
    const char* end = strchr(p, ':');
    size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
    const char* entry = p;
    // An empty entry in PATH stands for the current directory.
    if (n == 0) {
      entry = ".";
      n = 1;
    }
    // Each directory is tried with all three suffixes before the next one, so an earlier directory
    // wins over a better suffix. Existence is the only test, not whether the file can be run.
    for (const char* suffix : kSuffixes) {
      int len = snprintf(command_buffer, sizeof command_buffer, "%.*s%c%s%s", static_cast<int>(n), entry, '/',
                         command, suffix);
      if (len < 0 || static_cast<size_t>(len) >= sizeof command_buffer) continue;
      if (vx::os::exists(command_buffer)) {
        // The caller gets a new copy of the matching entry, without the command; when nothing is
        // found, *directory is not touched.
        if (directory) {
          *directory = new_copy(entry, n, __LINE__);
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
  // The names stay in the shared listing: the caller must not free them and should copy what has
  // to outlive the next listing.
  return list_directory(directory, filter, count, names);
}

char** UTL_FILE_FIND_FILES(const char* directory, const char* filter, int* count) {
  char** names = nullptr;
  int n = 0;
  // An empty directory gives a non-null array and a count of 0, while a failure gives null and 0.
  if (!list_directory(directory, filter, &n, &names)) names = nullptr;
  if (count) *count = n;
  return names;
}

namespace {

char** match_array(const char* directory, const char* extension, int* count, int keep, const char* routine) {
  if (count) *count = 0;
  const char* dir = "./";
  if (directory) {
    const char* value = getenv(directory);
    dir = value ? value : directory;
  }
  char filter[vx::text::kRegexpAreaSize];
  // The extension becomes part of a regular expression, not literal text: "dat" gives ".*\.dat".
  int len = snprintf(filter, sizeof filter, ".*\\.%s", extension ? extension : "*");
  if (len < 0 || static_cast<size_t>(len) >= sizeof filter) return nullptr;
  int n = 0;
  char** names = nullptr;
  // No match and a failed listing both come back as null with a count of 0.
  if (!list_directory(dir, filter, &n, &names) || n == 0) return nullptr;
  // Unlike UTL_FILE_FIND_FILES, the caller owns this array and its strings, ended by the extra
  // null slot.
  char** out = static_cast<char**>(UTL_DMEM_CALLOC(static_cast<unsigned>(n + 1), sizeof(char*), kSource, __LINE__));
  if (out == nullptr) {
    UTL_ERROR_ADD_TRACE(routine);
    return nullptr;
  }
  for (int i = 0; i < n; ++i) {
    size_t k = strlen(names[i]);
    if (!keep) {
      // Cuts at the last dot only, so "a.b.dat" becomes "a.b".
      const char* dot = strrchr(names[i], '.');
      if (dot) k = static_cast<size_t>(dot - names[i]);
    }
    out[i] = new_copy(names[i], k, __LINE__);
    if (out[i] == nullptr) {
      free_names(out);
      UTL_ERROR_ADD_TRACE(routine);
      return nullptr;
    }
  }
  if (count) *count = n;
  return out;
}

}  // namespace

char** UTL_FILE_MATCH_ARRAY(const char* directory, const char* extension, int* count) {
  char** out = match_array(directory, extension, count, 0, "UTL_FILE_MATCH_ARRAY");
  // Any pending entry, even one from before the call, throws the result away, so the entry must be
  // clear beforehand. UTL_FILE_MATCH_EXT_ARRAY has no such check.
  if (UTL_ERROR_IS_SET()) {
    free_names(out);
    if (count) *count = 0;
    UTL_ERROR_ADD_TRACE("UTL_FILE_MATCH_ARRAY");
    return nullptr;
  }
  return out;
}

char** UTL_FILE_MATCH_EXT_ARRAY(const char* directory, const char* extension, int* count, int keep_extensions) {
  return match_array(directory, extension, count, keep_extensions, "UTL_FILE_MATCH_EXT_ARRAY");
}

char* UTL_FILE_MAP_FILEPAT_TO_REGEXP(const char* pattern, const char* text, int fold) {
  static const char kSpecial[] = ".*$[](){}";
  size_t n = 0;
  bool overflow = false;
  auto put = [&](char c) {
    // One byte is kept for the terminator, so the expression can have at most 127 characters, the
    // anchors included.
    if (n + 1 >= kMappedSize) {
      overflow = true;
      return;
    }
    mapped_buffer[n++] = c;
  };
  auto put_class = [&](char c) {
    // Builds a class matching either case: "a" becomes "[aA]", while "1" becomes "[1]".
    unsigned char u = static_cast<unsigned char>(c);
    put('[');
    put(c);
    if (isalpha(u)) put(static_cast<char>(islower(u) ? toupper(u) : tolower(u)));
    put(']');
  };
  // The anchors make the pattern cover the whole name: "*.da?" becomes "^.*\.da.$".
  put('^');
  for (const char* p = pattern ? pattern : ""; *p && !overflow; ++p) {
    char c = *p;
    if (c == '*') {
      put('.');
      put('*');
    } else if (c == '?') {
      put('.');
    } else if (c == '%') {
      // Inserts text as literal characters, escaping the special ones; "@" inserts it too, but
      // matching either case.
      for (const char* t = text; t && *t; ++t) {
        if (strchr(kSpecial, *t)) put('\\');
        put(*t);
      }
    } else if (c == '@') {
      for (const char* t = text; t && *t; ++t) put_class(*t);
    } else if (c == '\\' && p[1] != 0) {
      // An escaped character is passed on with its backslash, and the extra step keeps it from
      // being read as a wildcard on the next round.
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
  if (is_empty(spec)) return 0;
  char* parts[3] = {};
  for (int i = 0; i < 3; ++i) {
    parts[i] = parse(spec, 3 + i);
    if (parts[i] == nullptr) {
      for (char* p : parts) free_quietly(p, __LINE__);
      // The step number shows which part failed: 30 directory, 40 name, 50 extension.
      trace_step(kRoutine, 30 + 10 * i);
      return 0;
    }
  }
  char* dir = new_copy(*parts[0] ? parts[0] : ".", __LINE__);
  char* pattern = dir ? join({parts[1], parts[2]}, __LINE__) : nullptr;
  for (char* p : parts) free_quietly(p, __LINE__);
  if (dir == nullptr || pattern == nullptr) {
    free_quietly(dir, __LINE__);
    trace_step(kRoutine, dir == nullptr ? 80 : 100);
    return 0;
  }
  // The filter lives in the shared mapping buffer, not in pattern, which can therefore be freed
  // before the listing uses it.
  const char* filter = UTL_FILE_MAP_FILEPAT_TO_REGEXP(pattern, nullptr, 0);
  free_quietly(pattern, __LINE__);
  int ok = 0;
  if (filter == nullptr) {
    trace_step(kRoutine, 120);
  } else if (!list_directory(dir, filter, count, names)) {
    trace_step(kRoutine, 130);
  } else {
    ok = 1;
  }
  free_quietly(dir, __LINE__);
  if (!ok) {
    if (count) *count = 0;
    if (names) *names = nullptr;
  }
  return ok;
}
