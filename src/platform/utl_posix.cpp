// POSIX-named functions and placeholders for host code written against POSIX.
#include "utl_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "utl_mem.h"

// Gives host code path, environment, directory, option, time and text helpers, followed by
// functions with fixed results. Many results live in static storage that a later call overwrites,
// so callers copy what they want to keep; nothing here takes a lock. tempnam_mixed and vxp_getwd
// instead return heap memory that the caller frees. The two option scanners share vxp_optind and
// vxp_optarg, and directory streams run from vxp_opendir through vxp_readdir to vxp_closedir.
int vxp_optind = 0;
int vxp_opterr = 1;
char* vxp_optarg = nullptr;
char* vxp_suboptarg = nullptr;
// Filled by vxp_cuserid and also pointed to by passwd_record, so a new lookup changes the name in
// a record handed out earlier.
char username[256];
int handle_list_item = 0;
int glob_quavel_exit = 0;

namespace {

constexpr const char* kSource = "utl_posix";
constexpr size_t kPathBuffer = 260;
constexpr size_t kEnvBuffer = 8192;

char base_buffer[kPathBuffer];
char dir_buffer[kPathBuffer];
char long_buffer[kPathBuffer];
char env_buffer[kEnvBuffer];
char tmpnam_buffer[32];
char host_buffer[64];
bool host_known = false;
int app_counter = 0;
bool times_started = false;
struct timespec times_start;
struct vxp_passwd passwd_record = {username, 1};

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Copies n bytes of text and a terminator into buffer when they fit.
char* copy_into(char* buffer, size_t size, const char* text, size_t n) {
  // The terminator counts too: 259 bytes fit a 260-byte buffer, while 260 give null and leave the
  // buffer untouched.
  if (n + 1 > size) return nullptr;
  memcpy(buffer, text, n);
  buffer[n] = 0;
  return buffer;
}

}  // namespace

struct vxp_DIR {
  DIR* handle;
  int count;
  // True while the entry read ahead by vxp_opendir still waits to be handed out.
  bool first_pending;
  struct vxp_dirent entry;
};

// ---------------------------------------------------------------- paths

char* getcwd_mixed(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return nullptr;
  return getcwd(buffer, static_cast<size_t>(size));
}

// The argument is ignored: with a null buffer and size 0 the C library allocates the result, which
// the caller must free.
char* vxp_getwd(char*) { return getcwd(nullptr, 0); }

// Works on the text alone: symbolic links are not followed and the path need not exist. With
// /home/u as the working directory, "../x/./y" becomes "/home/x/y". The result may take up to
// kPathBuffer bytes, terminator included, so resolved must have that room; a longer result gives
// null.
char* vxp_realpath(const char* path, char* resolved) {
  if (path == nullptr || *path == 0 || resolved == nullptr) return nullptr;
  char work[2 * kPathBuffer + 2];
  size_t used = 0;
  const char* rest = path;
  size_t keep = 0;  // bytes of the root ("/" or "D:/") never removed by ".."
  // A drive path starts at the drive's root with or without a slash, so "D:foo" and "D:/foo" both
  // give "D:/foo".
  if (isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    work[0] = path[0];
    work[1] = ':';
    work[2] = '/';
    used = keep = 3;
    rest = path + 2;
  } else if (path[0] != '/') {
    if (getcwd(work, sizeof work) == nullptr) return nullptr;
    used = strlen(work);
    keep = 1;
    if (used > 0 && work[used - 1] != '/') work[used++] = '/';
  } else {
    work[0] = '/';
    used = keep = 1;
  }
  // Append the components of rest one by one, resolving "." and "..".
  while (*rest) {
    while (is_separator(*rest)) ++rest;
    if (*rest == 0) break;
    const char* end = rest;
    while (*end && !is_separator(*end)) ++end;
    size_t n = static_cast<size_t>(end - rest);
    if (n == 1 && rest[0] == '.') {
      // nothing
    } else if (n == 2 && rest[0] == '.' && rest[1] == '.') {
      // work ends in '/' whenever a component has been handled. For "/a/b/" this drops the last
      // slash and then "b", leaving "/a/"; at the root ".." changes nothing.
      if (used > keep) {
        --used;  // the trailing '/'
        while (used > keep && work[used - 1] != '/') --used;
      }
    } else {
      if (used + n + 1 >= sizeof work) return nullptr;
      memcpy(work + used, rest, n);
      used += n;
      work[used++] = '/';
    }
    rest = end;
  }
  if (used > keep) --used;  // no trailing '/' except on the root
  // Components were already split at backslashes, so only those that came in with the working
  // directory can still be here.
  for (size_t i = 0; i < used; ++i)
    if (work[i] == '\\') work[i] = '/';
  return copy_into(resolved, kPathBuffer, work, used);
}

// Returns the path as given, copied into long_buffer, once stat has shown that it exists; nothing
// is expanded.
char* longpath(const char* path) {
  if (path == nullptr || *path == 0) return nullptr;
  struct stat info;
  if (stat(path, &info) != 0) return nullptr;
  return copy_into(long_buffer, sizeof long_buffer, path, strlen(path));
}

// Picks a name that is not in use but creates no file. The directory falls back to TMPDIR and then
// to /tmp, and null comes back after 1000 taken names or when memory runs out.
char* tempnam_mixed(const char* directory, const char* prefix) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  if (directory == nullptr || *directory == 0) directory = getenv("TMPDIR");
  if (directory == nullptr || *directory == 0) directory = "/tmp";
  if (prefix == nullptr) prefix = "tmp";
  size_t dn = strlen(directory), pn = strlen(prefix);
  // For "/" the length drops to 0, and the slash added below makes the name start with "/" just
  // once.
  if (dn > 0 && is_separator(directory[dn - 1])) --dn;
  // The slash, six varying characters and the terminator need 8 bytes beyond the two strings, so
  // one byte is left over.
  char* name = static_cast<char*>(malloc(dn + pn + 9));
  if (name == nullptr) return nullptr;
  memcpy(name, directory, dn);
  name[dn] = '/';
  memcpy(name + dn + 1, prefix, pn);
  char* tail = name + dn + 1 + pn;
  static unsigned long long seed = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // The old seed feeds the new one, so names differ between attempts even if the clock has not
    // moved on; unsigned wraparound is harmless here.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL +
           static_cast<unsigned long long>(now.tv_nsec) + static_cast<unsigned long long>(getpid());
    // The low bits of such a multiply-and-add generator vary least, so the lowest 16 are dropped
    // before the base-62 digits are taken.
    unsigned long long v = seed >> 16;
    for (int i = 0; i < 6; ++i, v /= 62) tail[i] = kLetters[v % 62];
    tail[6] = 0;
    struct stat info;
    // lstat, unlike stat, also succeeds on a dangling symbolic link, so such a name counts as
    // taken.
    if (lstat(name, &info) != 0) {
      for (char* p = name; *p; ++p)
        if (*p == '\\') *p = '/';
      return name;
    }
  }
  free(name);
  return nullptr;
}

char* tmpnam_mixed(char* buffer) {
  char* name = tempnam_mixed("/tmp", "tmp");
  if (name == nullptr) return nullptr;
  // Without a caller's buffer the name goes to tmpnam_buffer and lasts until the next such call.
  char* out = buffer ? buffer : tmpnam_buffer;
  // "/tmp/tmp" + 6 characters always fits the 20 bytes a caller's buffer holds.
  char* result = copy_into(out, 20, name, strlen(name));
  free(name);
  return result;
}

// PATH and HOME are copied so that their slashes can be changed without touching the environment.
// Both use env_buffer, so asking for HOME overwrites an earlier PATH result. A value of 8192 bytes
// or more gives null; other names return the environment's own string.
char* getenv_mixed(const char* name) {
  if (name == nullptr) return nullptr;
  char* value = getenv(name);
  if (value == nullptr) return nullptr;
  if (strcmp(name, "PATH") != 0 && strcmp(name, "HOME") != 0) return value;
  if (copy_into(env_buffer, sizeof env_buffer, value, strlen(value)) == nullptr) return nullptr;
  for (char* p = env_buffer; *p; ++p)
    if (*p == '\\') *p = '/';
  return env_buffer;
}

// Never returns null, so an unset variable cannot be told from one holding "<unknown>".
const char* UTL_GETENV(const char* name) {
  const char* value = name ? getenv(name) : nullptr;
  return value ? value : "<unknown>";
}

// A null value removes the variable. With overwrite 0 an existing variable stays as it is and the
// call still reports success.
int vxp_setenv(const char* name, const char* value, int overwrite) {
  if (name == nullptr) return -1;
  if (!overwrite && getenv(name) != nullptr) return 0;
  // The C library copies name and value, so earlier settings stay intact.
  int rc = value ? setenv(name, value, 1) : unsetenv(name);
  return rc == 0 ? 0 : -1;
}

// For "/usr/lib/" the trailing slash is left out (end 8) and start backs up to 5, giving "lib". A
// lone separator returns the caller's own pointer, and a component too long for base_buffer gives
// ".".
char* vxp_basename(const char* path) {
  if (path == nullptr || *path == 0) return const_cast<char*>(".");
  size_t n = strlen(path);
  if (n == 1 && is_separator(path[0])) return const_cast<char*>(path);
  size_t end = is_separator(path[n - 1]) ? n - 1 : n;
  size_t start = end;
  while (start > 0 && !is_separator(path[start - 1])) --start;
  char* r = copy_into(base_buffer, sizeof base_buffer, path + start, end - start);
  return r ? r : const_cast<char*>(".");
}

// "/usr/lib/" gives "/usr", and "file", having no separator, gives ".". As in vxp_basename, just
// one trailing separator is ignored.
char* vxp_dirname(const char* path) {
  if (path == nullptr || *path == 0) return const_cast<char*>(".");
  size_t n = strlen(path);
  if (n == 1 && is_separator(path[0])) return const_cast<char*>(path);
  size_t end = is_separator(path[n - 1]) ? n - 1 : n;
  size_t sep = end;
  while (sep > 0 && !is_separator(path[sep - 1])) --sep;
  if (sep == 0) return const_cast<char*>(".");
  --sep;  // index of the separator
  // For "/usr" the separator is at index 0; copying up to it would give an empty string, so the
  // root itself is copied.
  if (sep == 0) return copy_into(dir_buffer, sizeof dir_buffer, path, 1);
  char* r = copy_into(dir_buffer, sizeof dir_buffer, path, sep);
  return r ? r : const_cast<char*>(".");
}

char* vxp_index(const char* text, int character) {
  return text ? const_cast<char*>(strchr(text, character)) : nullptr;
}

// ---------------------------------------------------------------- directories

vxp_DIR* vxp_opendir(const char* path) {
  if (path == nullptr || *path == 0) return nullptr;
  DIR* handle = opendir(path);
  if (handle == nullptr) return nullptr;
  vxp_DIR* stream = static_cast<vxp_DIR*>(UTL_DMEM_CALLOC(1, sizeof(vxp_DIR), kSource, __LINE__));
  if (stream == nullptr) {
    closedir(handle);
    return nullptr;
  }
  stream->handle = handle;
  // The first entry is taken at once: a directory that yields none opens nothing.
  struct vxp_dirent* first = vxp_readdir(stream);
  if (first == nullptr) {
    closedir(handle);
    UTL_DMEM_FREE(stream, kSource, __LINE__);
    return nullptr;
  }
  // Set only after the read above: set earlier, it would have made vxp_readdir return the still
  // empty entry instead of reading one.
  stream->first_pending = true;
  return stream;
}

// The result points into the stream, so the next read overwrites it and vxp_closedir frees it.
// Null stands for both the end and a read error.
struct vxp_dirent* vxp_readdir(vxp_DIR* stream) {
  if (stream == nullptr) return nullptr;
  if (stream->first_pending) {
    stream->first_pending = false;
    return &stream->entry;
  }
  struct dirent* e = readdir(stream->handle);
  if (e == nullptr) return nullptr;
  // A name too long for the entry is cut, and d_namlen holds the cut length.
  size_t n = strnlen(e->d_name, sizeof stream->entry.d_name - 1);
  memcpy(stream->entry.d_name, e->d_name, n);
  stream->entry.d_name[n] = 0;
  stream->entry.d_namlen = static_cast<int>(n);
  ++stream->count;
  return &stream->entry;
}

int vxp_closedir(vxp_DIR* stream) {
  if (stream == nullptr) return 0;
  closedir(stream->handle);
  UTL_DMEM_FREE(stream, kSource, __LINE__);
  return 0;
}

// ---------------------------------------------------------------- users, hosts

char* vxp_cuserid(char*) {
  // The name comes from the environment, not from the user database; it is empty when USERNAME is
  // unset and cut at 255 bytes.
  const char* value = getenv("USERNAME");
  if (value == nullptr) value = "";
  size_t n = strnlen(value, sizeof username - 1);
  memcpy(username, value, n);
  username[n] = 0;
  return username;
}

// The requested id is ignored: every call refills and returns the same record.
struct vxp_passwd* vxp_getpwuid(int) {
  vxp_cuserid(nullptr);
  passwd_record.pw_name = username;
  passwd_record.pw_uid = 1;
  return &passwd_record;
}

// Success is 1 and failure 0, the reverse of gethostname's convention; an empty name counts as
// failure.
int utl_gethostname(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  if (gethostname(buffer, static_cast<size_t>(size)) != 0) return 0;
  // A name that had to be cut may arrive without a terminator.
  buffer[size - 1] = 0;
  return buffer[0] != 0 ? 1 : 0;
}

const char* UTL_HOSTNAME(void) {
  // A failed lookup is remembered as well, as an empty string, and is not tried again.
  if (!host_known) {
    if (!utl_gethostname(host_buffer, sizeof host_buffer)) host_buffer[0] = 0;
    host_known = true;
  }
  return host_buffer;
}

int UTL_GEN_APP_ID(void) { return ++app_counter; }

// ---------------------------------------------------------------- options

int vxp_getopt(int argc, char* const argv[], const char* optstring) {
  // The index moves before the argument is read, so starting from 0 skips argv[0], and after a
  // return it still names the last argument used. One argument holds one option: for "-ab", where
  // a takes no argument, 'a' is returned and "b" is ignored.
  ++vxp_optind;
  vxp_optarg = nullptr;
  // Past the end (also when a missing option argument moved the index there).
  if (vxp_optind >= argc || argv == nullptr || argv[vxp_optind] == nullptr) return -1;
  const char* arg = argv[vxp_optind];
  if (arg[0] != '-') return -1;
  char c = arg[1];
  const char* hit = (c != 0 && c != ':' && optstring) ? strchr(optstring, c) : nullptr;
  if (hit == nullptr) {
    if (vxp_opterr) fprintf(stderr, "getopt(): unknown option -%c\n", c);
    // 0 marks an unknown option and scanning can go on; -1 is what ends it.
    return 0;
  }
  // "-ofile" gives "file", while "-o" takes the next element and moves the index over it. If there
  // is none, the letter is still returned with vxp_optarg null.
  if (hit[1] == ':') {
    if (arg[2] != 0) {
      vxp_optarg = const_cast<char*>(arg + 2);
    } else if (vxp_optind + 1 < argc) {
      vxp_optarg = argv[++vxp_optind];
    }
  }
  return static_cast<unsigned char>(c);
}

// Accepts "-name" and "--name" alike and steps through vxp_optind as vxp_getopt does. Long names
// must match in full; abbreviations give '?'.
int vxp_getopt_long_only(int argc, char* const argv[], const char* optstring,
                         const struct vxp_option* longopts, int* longindex) {
  ++vxp_optind;
  vxp_optarg = nullptr;
  if (vxp_optind >= argc || argv == nullptr || argv[vxp_optind] == nullptr) return -1;
  const char* arg = argv[vxp_optind];
  if (arg[0] != '-') return -1;
  const char* text = arg + (arg[1] == '-' ? 2 : 1);
  const char* eq = strchr(text, '=');
  // For "--size=10" n is 4, and eq + 1 points at "10".
  size_t n = eq ? static_cast<size_t>(eq - text) : strlen(text);
  // "-ofile" has five characters, so it is looked up as a long name and not read as "-o" with an
  // argument.
  if (n == 1) {
    // One character: scanned as a short option.
    const char* hit = (text[0] != ':' && optstring) ? strchr(optstring, text[0]) : nullptr;
    if (hit == nullptr) {
      if (vxp_opterr) fprintf(stderr, "getopt(): unknown option -%c\n", text[0]);
      return 0;
    }
    if (hit[1] == ':') {
      if (text[1] != 0)
        vxp_optarg = const_cast<char*>(text + 1);
      else if (vxp_optind + 1 < argc)
        vxp_optarg = argv[++vxp_optind];
    }
    return static_cast<unsigned char>(text[0]);
  }
  if (longopts == nullptr) return '?';
  for (int i = 0; longopts[i].name != nullptr; ++i) {
    const struct vxp_option* o = &longopts[i];
    if (strlen(o->name) != n || strncmp(o->name, text, n) != 0) continue;
    if (longindex) *longindex = i;
    if (o->has_arg == 1) {
      if (eq)
        vxp_optarg = const_cast<char*>(eq + 1);
      else if (vxp_optind + 1 < argc)
        vxp_optarg = argv[++vxp_optind];
    } else if (o->has_arg == 2 && eq) {
      // An optional argument is taken only from the "=value" form; the next element is left for
      // the following call.
      vxp_optarg = const_cast<char*>(eq + 1);
    }
    if (o->flag) {
      *o->flag = o->val;
      return 0;
    }
    return o->val;
  }
  return '?';
}

// Cuts the string in place, so it must be writable, and moves *optionp past the piece taken. For
// "ro, size=10" the first call finds "ro" and leaves "size=10"; the second finds "size" and sets
// *valuep to "10".
int vxp_getsubopt(char** optionp, char* const* tokens, char** valuep) {
  if (valuep) *valuep = nullptr;
  vxp_suboptarg = nullptr;
  if (optionp == nullptr || *optionp == nullptr || **optionp == 0) return -1;
  char* p = *optionp;
  auto skip = [](char* q) {
    while (*q == '\t' || *q == ' ' || *q == ',') ++q;
    return q;
  };
  p = skip(p);
  if (*p == 0) {
    *optionp = p;
    return -1;
  }
  vxp_suboptarg = p;
  while (*p && *p != ',' && *p != '=' && *p != ' ' && *p != '\t') ++p;
  if (*p == '=') {
    *p++ = 0;
    if (valuep) *valuep = p;
    while (*p && *p != ',' && *p != ' ' && *p != '\t') ++p;
  }
  if (*p) *p++ = 0;
  *optionp = skip(p);
  if (tokens)
    for (int i = 0; tokens[i] != nullptr; ++i)
      if (strcmp(tokens[i], vxp_suboptarg) == 0) return i;
  // An unknown name gives -1 just as the end does, but here vxp_suboptarg points at the name,
  // while at the end it is null.
  return -1;
}

// ---------------------------------------------------------------- processes, time

int vxp_wait(int* status) { return static_cast<int>(waitpid(-1, status, 0)); }

int vxp_waitpid(int pid, int* status) { return static_cast<int>(waitpid(pid, status, 0)); }

void vxp_sleep(unsigned int seconds) { sleep(seconds); }

int vxp_times(struct vxp_tms* buffer) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The first call fixes the starting point, so it reports an elapsed time of 0.
  if (!times_started) {
    times_start = now;
    times_started = true;
  }
  if (buffer == nullptr) return 1;
  long long seconds = static_cast<long long>(now.tv_sec - times_start.tv_sec);
  struct tms used;
  ::times(&used);
  // Wall-clock milliseconds since the first call, in steps of whole seconds because the
  // nanoseconds are not used.
  buffer->tms_utime = static_cast<int32_t>(seconds * 1000);
  // User plus system CPU time of this process, in clock ticks and not in milliseconds like the
  // field above.
  buffer->tms_stime = static_cast<int32_t>(used.tms_utime + used.tms_stime);
  buffer->tms_cutime = 0;
  buffer->tms_cstime = 0;
  return 1;
}

vxp_sighandler vxp_sigset(int sig, vxp_sighandler handler) { return signal(sig, handler); }

// ---------------------------------------------------------------- text

int uppercase(char* text) {
  // Where char is signed, a byte above 127 would reach toupper as a negative number, for which it
  // is not defined; hence the cast.
  if (text)
    for (; *text; ++text) *text = static_cast<char>(toupper(static_cast<unsigned char>(*text)));
  return 0;
}

int lowercase(char* text) {
  if (text)
    for (; *text; ++text) *text = static_cast<char>(tolower(static_cast<unsigned char>(*text)));
  return 0;
}

// No message catalogue is consulted; the caller's default pointer comes straight back.
const char* gettxt(const char*, const char* default_text) { return default_text; }

// Cuts toward zero: 2.9 gives 2 and -2.9 gives -2. The range test must come first, since
// converting an out-of-range double to int32_t is undefined. It is written as a negation because
// NaN fails both comparisons.
double vxp_trunc(double x) {
  // Out of range (and NaN) gives what the 32-bit conversion gives on x86.
  if (!(x > -2147483649.0 && x < 2147483648.0)) return -2147483648.0;
  return static_cast<double>(static_cast<int32_t>(x));
}

// ---------------------------------------------------------------- placeholders

void vxp_sync(void) {}
void vxp_fsync(int) {}
void UTL_FILE_FREE_FILES(void) {}
void UTL_SETEUID(void) {}
void* vxp_sbrk(intptr_t) { return nullptr; }
char* vxp_tgetstr(const char*, char**) { return nullptr; }
int UTL_FILE_IS_FORTRAN(void) { return 0; }
// Agrees with the pw_uid that vxp_getpwuid fills in.
int vxp_getuid(void) { return 1; }
int vxp_geteuid(void) { return 1; }
int vxp_seteuid(int) { return 1; }
// From here to SHELL_MODE_IS_ACTIVE the answer is 1 whatever the state, so it does not show that
// any work was done.
int UTL_DYA_ADD(void) { return 1; }
int UTL_FILE_CONVERT(void) { return 1; }
int UTL_SWAP_LITTLE_ENDIAN(void) { return 1; }
int ZYM_UDB_CLOSE(void) { return 1; }
int KELD_CLOSE_EVERYTHING(void) { return 1; }
int SHELL_MODE_IS_ACTIVE(void) { return 1; }
// Sending signals and alarms is left to the host: the library's own fault reports
// call these and go on when they return.
int vxp_kill(int, int) { return -1; }
// Like the functions below, it returns -1 without setting errno, so errno does not explain the
// failure.
int vxp_alarm(unsigned int) { return -1; }
int vxp_pause(void) { return -1; }
int vxp_link(const char*, const char*) { return -1; }
int vxp_sighold(int) { return -1; }
int vxp_sigrelse(int) { return -1; }
int vxp_tcgetattr(int, void*) { return -1; }
int vxp_tcsetattr(int, int, const void*) { return -1; }
int vxp_tgetent(char*, const char*) { return -1; }
int vxp_tgetnum(const char*) { return -1; }
