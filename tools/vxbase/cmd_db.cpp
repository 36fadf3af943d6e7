// vxbase db - the disk-heap database from the shell.
//
// Dump text form (what "dump" prints and "load" reads), one item per line:
//
//   vxbase-db-dump 2
//   title Brak%20the%20Boundless       creation parameters, one per line
//   unit 8
//   small-limit 1024
//   hash-kind 1
//   buckets 512
//   increment 512
//   chunk 8192
//   extend 4096
//   keys 512                           number of key entries
//   0 alpha 68656c6c6f000000           KEY NAME RECORD, one line per key in use,
//   3 - -                              keys ascending
//   end 2                              the number of key lines: the dump is whole
//
// NAME is "-" for a key without a name, otherwise its bytes with every byte
// outside "!".."~", every "%" and a lone "-" written as %XX (hex). RECORD is "-"
// for a key without a record, otherwise the record's bytes in lower-case hex
// (its whole capacity, as a read delivers it: the format stores no length).
// Blank lines and lines starting with "#" are ignored. "load" rebuilds the keys
// with the same numbers, names and records, and refuses a dump whose end line is
// missing or does not match. The earlier form (first line "vxbase-db-dump 1")
// has no end line; "load" still reads it when its last line is whole, and says
// on standard output that it could not tell whether the dump was cut short.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands.hpp"
#include "db_display.hpp"
#include "db_format.h"
#include "utl_db.h"

namespace vx::tool {
namespace {

// The file's format, shared with the library (constants and inline functions).
using vx::db::kBlockHeader;
using vx::db::kEntrySize;
using vx::db::kHeaderSize;
using vx::db::kMaxFile;
using vx::db::kTopBit;

// ---------------------------------------------------------------- standard error
//
// The library reports on standard error as it goes. While a subcommand runs,
// standard error goes to a temporary file: a subcommand that fails folds those
// lines into its own, so that a failure is always one line, and one whose
// library calls printed anything did not do all it was asked and fails.

int capture_fd = -1;  // the temporary file standard error goes to, or -1

int64_t stderr_mark() {
  fflush(stderr);
  return capture_fd >= 0 ? int64_t(lseek(2, 0, SEEK_CUR)) : 0;
}

// True when something was written to standard error since mark.
bool spoke_since(int64_t mark) { return capture_fd >= 0 && stderr_mark() > mark; }

// Forgets what was written since mark (messages of an attempt that is retried).
void forget_since(int64_t mark) {
  if (capture_fd < 0) return;
  fflush(stderr);
  if (ftruncate(2, mark) == 0) lseek(2, mark, SEEK_SET);
}

int fail(const std::string& message) {
  fprintf(stderr, "vxbase db: %s\n", message.c_str());
  return 1;
}

int usage(const std::string& message) { return usage_error(("db " + message).c_str()); }

bool parse_int(const char* text, long long low, long long high, long long* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  long long v = strtoll(text, &end, 10);
  if (errno || *end || v < low || v > high) return false;
  *out = v;
  return true;
}

bool parse_key(const char* text, int* key) {
  long long v;
  if (!parse_int(text, 0, 0x7FFFFFFF, &v)) return false;
  *key = int(v);
  return true;
}

// A name as dump and ls write it: "-" stands for no name, so a name "-" is
// written %2D; bytes outside "!".."~" and "%" are written %XX.
std::string escape(const std::string& s) {
  if (s.empty()) return "-";
  if (s == "-") return "%2D";
  std::string out;
  for (unsigned char c : s) {
    if (c > ' ' && c <= '~' && c != '%') {
      out += char(c);
    } else {
      char b[4];
      snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool unescape(const std::string& s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      *out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return false;
    int h = hex_value(s[i + 1]), l = hex_value(s[i + 2]);
    if (h < 0 || l < 0) return false;
    *out += char(h * 16 + l);
    i += 2;
  }
  return true;
}

// A byte buffer held once: a regular file is read into a buffer of its size, a
// pipe into one that grows by realloc (which moves large blocks by remapping,
// not by copying).
struct Bytes {
  char* data = nullptr;
  size_t size = 0;
  Bytes() = default;
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  ~Bytes() { free(data); }
};

bool read_fd(int fd, Bytes* out) {
  struct stat st;
  size_t room = 65536;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && st.st_size > at) room = size_t(st.st_size - at) + 1;  // + 1: sees the end at once
  }
  out->data = static_cast<char*>(malloc(room));
  if (!out->data) return errno = ENOMEM, false;
  for (;;) {
    if (out->size == room) {
      char* more = static_cast<char*>(realloc(out->data, room * 2));
      if (!more) return errno = ENOMEM, false;
      out->data = more;
      room *= 2;
    }
    ssize_t n = read(fd, out->data + out->size, room - out->size);
    if (n == 0) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    out->size += size_t(n);
  }
}

// Reads a data file, or standard input for "-" or no argument.
bool read_data(const char* path, Bytes* out, std::string* error) {
  if (!path || !strcmp(path, "-")) {
    if (read_fd(0, out)) return true;
    *error = std::string("standard input: ") + strerror(errno);
    return false;
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string(path) + ": " + strerror(errno);
    return false;
  }
  bool ok = read_fd(fd, out);
  if (!ok) *error = std::string(path) + ": " + strerror(errno);
  close(fd);
  return ok;
}

// The process holding a lock on the file, from the system's lock table: its
// pid, -1 for a lock of an open file description (no single owner), 0 for none.
long lock_holder(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return 0;
  FILE* f = fopen("/proc/locks", "r");
  if (!f) return 0;
  char line[512];
  long holder = 0;
  while (!holder && fgets(line, sizeof line, f)) {
    char type[32], mode[32], access[32];
    long pid;
    unsigned maj, min;
    unsigned long long ino;
    const char* p = strchr(line, ':');
    if (!p || strstr(line, "->")) continue;  // a waiter, not a holder
    if (sscanf(p + 1, "%31s %31s %31s %ld %x:%x:%llu", type, mode, access, &pid, &maj, &min, &ino) != 7) continue;
    if (maj == major(st.st_dev) && min == minor(st.st_dev) && ino == st.st_ino) holder = pid ? pid : -1;
  }
  fclose(f);
  return holder;
}

std::string locked_message(const char* path) {
  long holder = lock_holder(path);
  std::string p(path);
  if (holder > 0) return p + ": database is locked: in use by process " + std::to_string(holder);
  if (holder < 0) return p + ": database is locked: in use by another process";
  return p + ": database is locked: open for update elsewhere, or left locked by a program that ended "
             "without closing it (then 'vxbase db unlock' releases it)";
}

bool is_regular(const char* path, std::string* error) {
  struct stat st;
  if (stat(path, &st) != 0) {
    *error = std::string(path) + ": " + strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = std::string(path) + ": not a regular file";
    return false;
  }
  return true;
}

// Opens a database, explaining a refusal in one line. An update open that finds
// the database locked is retried for up to wait_seconds.
UtlDbHeader* open_db(const char* path, bool update, double wait_seconds, std::string* error) {
  if (!is_regular(path, error)) return nullptr;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait_seconds);
  std::minstd_rand rng{unsigned(getpid())};
  for (int changed = 0;;) {
    int64_t mark = stderr_mark();
    UtlDbHeader* db = UTL_DB_OPEN(path, update ? "u" : "r", 0);
    if (db) return db;
    int fd = open(path, (update ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
      *error = std::string(path) + ": " + strerror(errno);
      return nullptr;
    }
    char magic[4] = {0, 0, 0, 0};
    ssize_t n = pread(fd, magic, 4, 0);
    // A writer holds the update lock a moment before it writes the lock magic.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = off_t(vx::db::kLockByte);
    lock.l_len = 1;
    bool held = update && fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close(fd);
    bool locked = n == 4 && (!memcmp(magic, vx::db::kLockMagic, 4) || (held && !memcmp(magic, vx::db::kClosedMagic, 4)));
    // A closed magic after a failed open: the holder closed it in between.
    bool retry = locked ? std::chrono::steady_clock::now() < deadline
                        : n == 4 && !memcmp(magic, vx::db::kClosedMagic, 4) && changed++ < 20;
    if (!retry) {
      *error = locked ? locked_message(path) : std::string(path) + ": not a database or cannot be opened";
      return nullptr;
    }
    forget_since(mark);
    std::this_thread::sleep_for(std::chrono::microseconds(1000 + rng() % 9000));
  }
}

std::string title_of(const UtlDbHeader* db) { return std::string(db->title, strnlen(db->title, sizeof db->title)); }

// Keys worth asking about: no more entries than the file has room for, whatever
// a damaged header claims.
int key_limit(UtlDbHeader* db) {
  struct stat st;
  if (fstat(UTL_DB_FILE(db), &st) != 0) return 0;
  long long room = (long long)st.st_size / 16;
  return int(db->key_count < room ? db->key_count : room);
}

// A record as a read delivers it (its whole capacity). False, with the library's
// message on standard error, when it cannot be read.
bool read_record(UtlDbHeader* db, int key, std::string* out) {
  int64_t mark = stderr_mark();
  int capacity = 0;
  if (!UTL_DB_INFO(db, key, 0, nullptr, &capacity) || capacity < 0) return false;
  out->assign(size_t(capacity), '\0');
  int n = 0;
  if (!UTL_DB_READ(db, key, capacity, out->data(), &n) || n != capacity) return false;
  return !spoke_since(mark);
}

std::string name_of(UtlDbHeader* db, int key) {
  char name[256] = "";
  int capacity;
  UTL_DB_INFO(db, key, sizeof name, name, &capacity);
  return name;
}

// Bytes of zeros, for overwriting records; calloc of a large block maps zero
// pages that reading does not make resident.
struct Zeros {
  char* data;
  explicit Zeros(size_t n) : data(static_cast<char*>(calloc(n ? n : 1, 1))) {}
  Zeros(const Zeros&) = delete;
  Zeros& operator=(const Zeros&) = delete;
  ~Zeros() { free(data); }
};

// ---------------------------------------------------------------- subcommands

struct Args {
  int argc;
  char** argv;
  double wait;  // --wait SECONDS of the writing subcommands
};

int db_create(const Args& a) {
  int argc = a.argc;
  char** argv = a.argv;
  if (argc < 1) return usage("create: FILE missing");
  struct Option {
    const char* name;
    long long value;
  } options[] = {{"--keys", 0}, {"--increment", 0}, {"--buckets", 0}, {"--hash-kind", 0},
                 {"--unit", 0}, {"--small-limit", 0}, {"--chunk", 0}, {"--extend", 0}};
  enum { kKeys, kIncrement, kBuckets, kKind, kUnit, kLimit, kChunk, kExtend };
  const char* title = nullptr;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return usage(std::string("create: ") + argv[i] + " needs a value");
    if (!strcmp(argv[i], "--title")) {
      title = argv[i + 1];
      continue;
    }
    bool known = false;
    for (Option& o : options) {
      if (strcmp(argv[i], o.name)) continue;
      known = true;
      if (!parse_int(argv[i + 1], 0, 0x7FFFFFFF, &o.value))
        return usage(std::string("create: bad value for ") + o.name + ": " + argv[i + 1]);
    }
    if (!known) return usage(std::string("create: unknown option ") + argv[i]);
  }
  // The library refuses these too, but cannot say which parameter it was.
  if (options[kKind].value > 3) return usage("create: --hash-kind must be 1, 2 or 3");
  if (options[kUnit].value && options[kLimit].value && options[kUnit].value > options[kLimit].value)
    return usage("create: --unit " + std::to_string(options[kUnit].value) + " is larger than --small-limit " +
                 std::to_string(options[kLimit].value));
  int64_t unit = options[kUnit].value ? options[kUnit].value : 8;
  int64_t limit = options[kLimit].value ? options[kLimit].value : 1024;
  limit = (limit + unit - 1) / unit * unit;
  if (limit > kMaxFile) return usage("create: --small-limit " + std::to_string(options[kLimit].value) +
                                     " rounded up to a multiple of the unit is too large");
  struct Part {
    const char* what;
    int64_t bytes;
  } parts[] = {{"--keys", kEntrySize * (options[kKeys].value ? options[kKeys].value : 512)},
               {"--buckets", 4 * (options[kBuckets].value ? options[kBuckets].value : 512)},
               {"--small-limit / --unit", 4 * (limit / unit + 1)}};
  int64_t total = kHeaderSize + 2 * kBlockHeader + vx::db::kSegmentHead;
  for (const Part& p : parts) total += p.bytes;
  if (total > kMaxFile) {
    const Part* big = std::max_element(parts, parts + 3, [](const Part& x, const Part& y) { return x.bytes < y.bytes; });
    return usage(std::string("create: ") + big->what + " makes the file larger than 2147483647 bytes");
  }
  struct stat st;
  if (lstat(argv[0], &st) == 0) return fail(std::string(argv[0]) + ": file exists");
  errno = 0;
  if (!UTL_DB_XCREATE(argv[0], int(options[kKeys].value), int(options[kIncrement].value),
                      int(options[kBuckets].value), int(options[kKind].value), int(options[kUnit].value),
                      int(options[kLimit].value), int(options[kChunk].value), int(options[kExtend].value), title)) {
    int saved = errno;
    return fail(std::string(argv[0]) + ": cannot create" + (saved ? std::string(": ") + strerror(saved) : ""));
  }
  return 0;
}

int db_info(const Args& a) {
  if (a.argc != 1) return usage("info: expects FILE");
  std::string error;
  UtlDbHeader* db = open_db(a.argv[0], false, 0, &error);
  if (!db) return fail(error);
  int64_t mark = stderr_mark();
  printf("magic           %.4s\n", db->magic);
  printf("title           %s\n", display(title_of(db)).c_str());
  const struct {
    const char* name;
    int32_t value;
  } fields[] = {{"alloc_unit", db->alloc_unit},       {"small_limit", db->small_limit},
                {"hash_kind", db->hash_kind},         {"small_table", db->small_table},
                {"free_list", db->free_list},         {"chunk_size", db->chunk_size},
                {"extend_min", db->extend_min},       {"first_segment", db->first_segment},
                {"hash_table", db->hash_table},       {"last_segment", db->last_segment},
                {"key_count", db->key_count},         {"free_key_count", db->free_key_count},
                {"key_increment", db->key_increment}, {"bucket_count", db->bucket_count},
                {"free_key_head", db->free_key_head}};
  for (const auto& f : fields) printf("%-15s %d\n", f.name, f.value);
  int in_use = 0;
  for (int k = 0, limit = key_limit(db); k < limit; ++k) in_use += UTL_DB_FIND(db, k, nullptr) == k;
  bool ok = !spoke_since(mark);
  if (ok) printf("%-15s %d\n", "keys_in_use", in_use);
  UTL_DB_CLOSE(db);
  return ok ? 0 : fail(std::string(a.argv[0]) + ": cannot read the keys");
}

int db_put(const Args& a) {
  if (a.argc < 2 || a.argc > 3) return usage("put: expects FILE NAME [DATAFILE|-]");
  const char* path = a.argv[0];
  const char* name = a.argv[1];
  if (!*name || strlen(name) > 255) return usage("put: NAME must have 1 to 255 bytes");
  Bytes data;
  std::string error;
  if (!read_data(a.argc == 3 ? a.argv[2] : nullptr, &data, &error)) return fail(error);
  if (data.size > 0x7FFFFFFF) return fail("record too large");
  UtlDbHeader* db = open_db(path, true, a.wait, &error);
  if (!db) return fail(error);
  int64_t mark = stderr_mark();
  // A key that is taken but not given its name and record is given back: a
  // failed put leaves no key behind.
  int head = db->free_key_head;
  bool head_was_free = db->free_key_count > 0 && UTL_DB_FIND(db, head, nullptr) != head;
  int key = UTL_DB_GENKEY(db, name);
  bool ok = key >= 0 && UTL_DB_WRITE(db, key, int(data.size), data.data) && !spoke_since(mark);
  if (!ok) {
    if (key < 0 && head_was_free && UTL_DB_FIND(db, head, nullptr) == head) key = head;
    if (key >= 0) UTL_DB_DELETE(db, key);
  }
  UTL_DB_CLOSE(db);
  if (!ok) return fail(std::string(path) + ": cannot store the record");
  if (spoke_since(mark)) return fail(std::string(path) + ": cannot write the database");
  printf("%d\n", key);
  return 0;
}

// Replaces a key's record so that no byte of the old one stays readable: the
// old block is overwritten with zeros first, and the new record ends with zeros
// where a longer old one was. A write that fails puts the old record back.
int db_write(const Args& a) {
  int key;
  if (a.argc < 2 || a.argc > 3) return usage("write: expects FILE KEY [DATAFILE|-]");
  const char* path = a.argv[0];
  if (!parse_key(a.argv[1], &key)) return usage("write: KEY must be a number");
  Bytes data;
  std::string error;
  if (!read_data(a.argc == 3 ? a.argv[2] : nullptr, &data, &error)) return fail(error);
  if (data.size > 0x7FFFFFFF) return fail("record too large");
  UtlDbHeader* db = open_db(path, true, a.wait, &error);
  if (!db) return fail(error);
  int64_t mark = stderr_mark();
  int capacity = 0;
  if (UTL_DB_FIND(db, key, nullptr) != key || !UTL_DB_INFO(db, key, 0, nullptr, &capacity)) {
    UTL_DB_CLOSE(db);
    return fail("no key " + std::to_string(key));
  }
  int length = int(data.size);
  std::string old;
  bool ok = true;
  if (capacity > 0 && length > capacity) ok = read_record(db, key, &old);  // kept for a failed move
  if (ok && capacity > 0) {
    Zeros zeros{size_t(capacity)};
    ok = zeros.data && UTL_DB_WRITE(db, key, capacity, zeros.data);
  }
  if (ok && length > 0 && !UTL_DB_WRITE(db, key, length, data.data)) {
    ok = false;
    if (!old.empty()) UTL_DB_WRITE(db, key, int(old.size()), old.data());
  }
  ok = ok && !spoke_since(mark);
  UTL_DB_CLOSE(db);
  if (!ok) return fail(std::string(path) + ": cannot store the record");
  if (spoke_since(mark)) return fail(std::string(path) + ": cannot write the database");
  return 0;
}

int db_get(const Args& a) {
  int argc = a.argc;
  char** argv = a.argv;
  if (argc != 2 && !(argc == 3 && !strcmp(argv[1], "--name"))) return usage("get: expects FILE KEY or FILE --name NAME");
  int key = -1;
  if (argc == 2 && !parse_key(argv[1], &key)) return usage("get: KEY must be a number");
  std::string error, record;
  UtlDbHeader* db = open_db(argv[0], false, 0, &error);
  if (!db) return fail(error);
  int64_t mark = stderr_mark();
  if (argc == 3) {
    key = UTL_DB_FIND(db, -1, argv[2]);
    if (key < 0) error = std::string("no key named ") + argv[2];
  } else if (UTL_DB_FIND(db, key, nullptr) != key) {
    error = "no key " + std::to_string(key);
  }
  if (spoke_since(mark)) error = std::string(argv[0]) + ": cannot read the keys";
  if (error.empty() && !read_record(db, key, &record))
    error = std::string(argv[0]) + ": cannot read the record of key " + std::to_string(key);
  UTL_DB_CLOSE(db);
  if (!error.empty()) return fail(error);
  if (fwrite(record.data(), 1, record.size(), stdout) != record.size() || fflush(stdout) != 0)
    return fail(std::string("standard output: ") + strerror(errno));
  return 0;
}

int db_find(const Args& a) {
  if (a.argc != 2) return usage("find: expects FILE NAME");
  std::string error;
  UtlDbHeader* db = open_db(a.argv[0], false, 0, &error);
  if (!db) return fail(error);
  int64_t mark = stderr_mark();
  std::vector<int> found;
  std::set<int> seen;  // a damaged chain could lead back on itself
  for (int k = UTL_DB_FIND(db, -1, a.argv[1]); k >= 0 && seen.insert(k).second; k = UTL_DB_FIND_NEXT(db, k, a.argv[1]))
    found.push_back(k);
  bool ok = !spoke_since(mark);
  UTL_DB_CLOSE(db);
  if (!ok) return fail(std::string(a.argv[0]) + ": cannot read the names");
  if (found.empty()) return fail(std::string("no key named ") + a.argv[1]);
  for (int k : found) printf("%d\n", k);
  return 0;
}

int db_ls(const Args& a) {
  if (a.argc != 1) return usage("ls: expects FILE");
  std::string error;
  UtlDbHeader* db = open_db(a.argv[0], false, 0, &error);
  if (!db) return fail(error);
  int64_t mark = stderr_mark();
  bool ok = true;
  for (int k = 0, limit = key_limit(db); ok && k < limit; ++k) {
    char name[256] = "";
    int capacity = 0;
    if (UTL_DB_FIND(db, k, nullptr) != k || !UTL_DB_INFO(db, k, sizeof name, name, &capacity)) {
      ok = !spoke_since(mark);
      continue;
    }
    ok = !spoke_since(mark);
    if (ok) printf("%d\t%d\t%s\n", k, capacity, escape(name).c_str());
  }
  UTL_DB_CLOSE(db);
  return ok ? 0 : fail(std::string(a.argv[0]) + ": cannot read the keys");
}

int db_rm(const Args& a) {
  int key;
  if (a.argc != 2) return usage("rm: expects FILE KEY");
  if (!parse_key(a.argv[1], &key)) return usage("rm: KEY must be a number");
  std::string error;
  UtlDbHeader* db = open_db(a.argv[0], true, a.wait, &error);
  if (!db) return fail(error);
  int64_t mark = stderr_mark();
  bool present = UTL_DB_FIND(db, key, nullptr) == key;
  bool ok = present && UTL_DB_DELETE(db, key) && !spoke_since(mark);
  UTL_DB_CLOSE(db);
  if (!present && !spoke_since(mark)) return fail("no key " + std::to_string(key));
  if (!ok) return fail("cannot delete key " + std::to_string(key));
  if (spoke_since(mark)) return fail(std::string(a.argv[0]) + ": cannot write the database");
  return 0;
}

int db_unlock(const Args& a) {
  if (a.argc != 1) return usage("unlock: expects FILE");
  std::string error;
  if (!is_regular(a.argv[0], &error)) return fail(error);
  // Never break the lock of a program that still has the database open.
  long holder = lock_holder(a.argv[0]);
  if (holder > 0) return fail(std::string(a.argv[0]) + ": database is in use by process " + std::to_string(holder));
  if (holder < 0) return fail(std::string(a.argv[0]) + ": database is in use by another process");
  if (UTL_DB_UNLOCK(a.argv[0])) return 0;
  int fd = open(a.argv[0], O_RDWR | O_CLOEXEC);
  if (fd < 0) return fail(std::string(a.argv[0]) + ": " + strerror(errno));
  close(fd);
  return fail(std::string(a.argv[0]) + ": not a database");
}

int db_dump(const Args& a) {
  if (a.argc != 1) return usage("dump: expects FILE");
  std::string error;
  UtlDbHeader* db = open_db(a.argv[0], false, 0, &error);
  if (!db) return fail(error);
  int64_t mark = stderr_mark();
  printf("vxbase-db-dump 2\n");
  printf("title %s\n", title_of(db).empty() ? "" : escape(title_of(db)).c_str());
  printf("unit %d\nsmall-limit %d\nhash-kind %d\nbuckets %d\nincrement %d\nchunk %d\nextend %d\nkeys %d\n",
         db->alloc_unit, db->small_limit, db->hash_kind, db->bucket_count, db->key_increment, db->chunk_size,
         db->extend_min, db->key_count);
  bool ok = true;
  long lines = 0;
  std::string hex;
  for (int k = 0, limit = key_limit(db); ok && k < limit; ++k) {
    if (UTL_DB_FIND(db, k, nullptr) != k) {
      ok = !spoke_since(mark);
      continue;
    }
    std::string record, name = name_of(db, k);
    if (!read_record(db, k, &record) || spoke_since(mark)) {
      ok = false;
      error = std::string(a.argv[0]) + ": cannot read key " + std::to_string(k);
      break;
    }
    static const char kHex[] = "0123456789abcdef";
    hex.resize(2 * record.size());
    for (size_t i = 0; i < record.size(); ++i) {
      hex[2 * i] = kHex[static_cast<unsigned char>(record[i]) >> 4];
      hex[2 * i + 1] = kHex[record[i] & 15];
    }
    printf("%d %s %s\n", k, escape(name).c_str(), record.empty() ? "-" : hex.c_str());
    ++lines;
  }
  if (ok && spoke_since(mark)) ok = false;
  if (!ok && error.empty()) error = std::string(a.argv[0]) + ": cannot read the keys";
  if (ok) printf("end %ld\n", lines);  // only a whole dump gets its end line
  UTL_DB_CLOSE(db);
  if (ok && (fflush(stdout) != 0 || ferror(stdout))) return fail(std::string("standard output: ") + strerror(errno));
  return ok ? 0 : fail(error);
}

std::vector<std::string> split_words(const char* line, size_t length) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < length) {
    while (i < length && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t start = i;
    while (i < length && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) words.emplace_back(line + start, i - start);
  }
  return words;
}

int db_load(const Args& a) {
  if (a.argc != 2) return usage("load: expects FILE DUMP");
  const char* path = a.argv[0];
  const char* dump = a.argv[1];
  Bytes text;
  std::string error;
  if (!read_data(dump, &text, &error)) return fail(error);
  const char* params[] = {"unit", "small-limit", "hash-kind", "buckets", "increment", "chunk", "extend", "keys"};
  long long values[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::string title;
  bool have_title = false, ended = false;
  int version = 0;
  struct Key {
    int key;
    std::string name, record;
    bool named;
  };
  std::vector<Key> keys;
  size_t line_no = 0;
  for (size_t at = 0; at < text.size;) {
    const char* nl = static_cast<const char*>(memchr(text.data + at, '\n', text.size - at));
    size_t end = nl ? size_t(nl - text.data) : text.size;
    std::vector<std::string> w = split_words(text.data + at, end - at);
    at = end + 1;
    ++line_no;
    std::string where = std::string(dump) + ":" + std::to_string(line_no) + ": ";
    if (!nl && !(version == 2 && w.size() == 2 && w[0] == "end" && !w[1].empty()))
      return fail(where + "the last line is cut short: the dump is truncated");
    if (w.empty() || w[0][0] == '#') continue;
    if (ended) return fail(where + "text after the end line");
    if (!version) {
      if (w.size() != 2 || w[0] != "vxbase-db-dump" || (w[1] != "1" && w[1] != "2"))
        return fail(where + "not a vxbase db dump");
      version = w[1][0] - '0';
      continue;
    }
    if (w[0] == "end" && version == 2) {
      long long count;
      if (w.size() != 2 || !parse_int(w[1].c_str(), 0, 0x7FFFFFFF, &count)) return fail(where + "bad end line");
      if (size_t(count) != keys.size())
        return fail(where + "the end line counts " + w[1] + " keys, the dump holds " + std::to_string(keys.size()));
      ended = true;
      continue;
    }
    if (w[0] == "title" && w.size() <= 2 && keys.empty()) {  // an empty title leaves no word
      if (w.size() == 2 && !unescape(w[1], &title)) return fail(where + "bad title");
      have_title = true;
      continue;
    }
    bool param = false;
    for (int i = 0; i < 8; ++i)
      if (w[0] == params[i]) {
        if (w.size() != 2 || !keys.empty() || !parse_int(w[1].c_str(), 0, 0x7FFFFFFF, &values[i]))
          return fail(where + "bad " + params[i]);
        param = true;
      }
    if (param) continue;
    Key k{};
    long long number;
    if (w.size() != 3 || !parse_int(w[0].c_str(), 0, 0x7FFFFFFE, &number)) return fail(where + "bad key line");
    k.key = int(number);
    if (!keys.empty() && k.key <= keys.back().key) return fail(where + "keys must ascend");
    k.named = w[1] != "-";
    if (k.named && (!unescape(w[1], &k.name) || k.name.empty() || k.name.size() > 255 ||
                    k.name.find('\0') != std::string::npos))
      return fail(where + "bad name");
    if (w[2] != "-") {
      if (w[2].size() % 2 || w[2].size() / 2 > size_t(kMaxFile)) return fail(where + "bad record");
      k.record.resize(w[2].size() / 2);
      for (size_t i = 0; i < w[2].size(); i += 2) {
        int h = hex_value(w[2][i]), l = hex_value(w[2][i + 1]);
        if (h < 0 || l < 0) return fail(where + "bad record");
        k.record[i / 2] = char(h * 16 + l);
      }
    }
    keys.push_back(std::move(k));
  }
  if (!version) return fail(std::string(dump) + ": not a vxbase db dump");
  if (version == 2 && !ended) return fail(std::string(dump) + ": no end line: the dump is truncated");
  free(text.data);  // the keys hold what is needed from here on
  text.data = nullptr;
  if (values[2] > 3) return fail(std::string(dump) + ": bad hash-kind");
  long long entries = values[7];
  if (!keys.empty() && keys.back().key >= entries) entries = keys.back().key + 1LL;
  struct stat st;
  if (lstat(path, &st) == 0) return fail(std::string(path) + ": file exists");
  errno = 0;
  if (!UTL_DB_XCREATE(path, int(entries), int(values[4]), int(values[3]), int(values[2]), int(values[0]),
                      int(values[1]), int(values[5]), int(values[6]), have_title ? title.c_str() : nullptr)) {
    int saved = errno;
    return fail(std::string(path) + ": cannot create" + (saved ? std::string(": ") + strerror(saved) : ""));
  }
  UtlDbHeader* db = open_db(path, true, 0, &error);
  if (!db) return fail(error);
  int64_t mark = stderr_mark();
  bool ok = true;
  // Every block the keys need is cut from one free block made up front: a block
  // split off a larger one has exactly the size asked for, while blocks made one
  // extension at a time leave remainders too small to split, which the allocator
  // hands out whole, so records would come back longer than they were dumped.
  int64_t unit = db->alloc_unit, need = 0;
  auto rounded = [unit](int64_t n) { return (n + unit - 1) / unit * unit; };
  for (const Key& k : keys) {
    if (k.named) need += rounded(int64_t(k.name.size()) + 1) + kBlockHeader;
    if (!k.record.empty()) need += rounded(int64_t(k.record.size())) + kBlockHeader;
  }
  if (need > 0 && unit > 0) {
    int64_t reserve = rounded(std::max<int64_t>(need + kBlockHeader + 2 * unit, int64_t(db->small_limit) + unit));
    struct stat now;
    if (fstat(UTL_DB_FILE(db), &now) != 0 || int64_t(now.st_size) + reserve + 2 * kBlockHeader > kMaxFile) reserve = 0;
    int spare = reserve ? UTL_DB_GENKEY(db, nullptr) : -1;
    if (spare >= 0) {
      Zeros zeros{size_t(reserve)};
      ok = zeros.data && UTL_DB_WRITE(db, spare, int(reserve), zeros.data) && UTL_DB_DELETE(db, spare);
    }
  }
  // Keys come out of a new database in ascending order; the gaps are filled with
  // placeholders that are deleted at the end.
  std::vector<int> placeholders;
  int next = 0;
  for (const Key& k : keys) {
    while (ok && next < k.key) {
      int p = UTL_DB_GENKEY(db, nullptr);
      ok = p == next++;
      placeholders.push_back(p);
    }
    if (!ok) break;
    int got = UTL_DB_GENKEY(db, k.named ? k.name.c_str() : nullptr);
    ok = got == k.key && UTL_DB_WRITE(db, got, int(k.record.size()), k.record.data());
    ++next;
    if (!ok) {
      error = "cannot store key " + std::to_string(k.key);
      break;
    }
  }
  for (size_t i = placeholders.size(); ok && i-- > 0;) ok = UTL_DB_DELETE(db, placeholders[i]);
  ok = ok && !spoke_since(mark);
  UTL_DB_CLOSE(db);
  if (ok && spoke_since(mark)) ok = false;
  if (!ok) return fail(std::string(path) + ": " + (error.empty() ? "cannot rebuild the keys" : error));
  if (version == 1)
    printf("%s: an earlier dump form without an end line: %zu keys loaded; whether the dump was cut short at a "
           "line's end cannot be told\n",
           dump, keys.size());
  return 0;
}

// ---------------------------------------------------------------- check

// Reads the file itself and walks every structure: header, segments, entries,
// the free-key stack, hash chains, free lists and the bounds of every block.
class Checker {
 public:
  explicit Checker(std::string bytes) : f_(std::move(bytes)) {}

  int run(const char* path) {
    journal(path);
    int before = problems_;
    if (f_.size() < size_t(kHeaderSize))
      return problem("file is shorter than the %d-byte header", kHeaderSize), finish();
    if (!memcmp(f_.data(), vx::db::kLockMagic, 4))
      printf("note: locked (magic LDBH): open for update elsewhere, or left locked\n");
    else if (memcmp(f_.data(), vx::db::kClosedMagic, 4))
      return problem("bad magic"), finish();
    unit_ = field(vx::db::kAllocUnitOffset);
    limit_ = field(vx::db::kSmallLimitOffset);
    kind_ = field(vx::db::kHashKindOffset);
    table_ = field(vx::db::kSmallTableOffset);
    keys_ = field(vx::db::kKeyCountOffset);
    free_keys_ = field(vx::db::kFreeKeyCountOffset);
    buckets_ = field(vx::db::kBucketCountOffset);
    if (unit_ <= 0) problem("alloc_unit %d is not positive", unit_);
    if (unit_ > 0 && (limit_ < 0 || limit_ % unit_)) problem("small_limit %d is not a multiple of alloc_unit", limit_);
    if (kind_ < 1 || kind_ > 3) problem("hash_kind %d is not 1, 2 or 3", kind_);
    if (table_ != kHeaderSize) problem("small_table %d is not %d", table_, kHeaderSize);
    if (field(vx::db::kChunkSizeOffset) <= 0) problem("chunk_size %d is not positive", field(vx::db::kChunkSizeOffset));
    if (field(vx::db::kKeyIncrementOffset) <= 0) problem("key_increment %d is not positive", field(vx::db::kKeyIncrementOffset));
    if (buckets_ <= 0) problem("bucket_count %d is not positive", buckets_);
    if (keys_ < 0) problem("key_count %d is negative", keys_);
    if (free_keys_ < 0 || free_keys_ > keys_) problem("free_key_count %d is outside 0..key_count", free_keys_);
    if (problems_ > before || unit_ <= 0 || buckets_ <= 0 || keys_ < 0) return finish();
    classes_ = limit_ / unit_;
    heap_start_ = kHeaderSize + 4 * (int64_t(classes_) + 1);
    if (heap_start_ > int64_t(f_.size())) return problem("small free-list table runs past the end of the file"), finish();
    segments();
    entries();
    free_keys();
    chains();
    for (const Block& b : blocks_) used_.insert(b.start);
    free_lists();
    overlaps();
    coverage();
    return finish();
  }

 private:
  struct Block {
    int64_t start, end;
    std::string what;
  };

  // A journal beside the database holds what an interrupted flush was about to
  // overwrite. A complete ("hot") one means the database may have been written
  // in part: until it is opened for update (which rolls it back), the file is
  // not in the state of its last completed flush. One without a complete
  // segment was never acted on: the database is whole and the next open removes
  // it. Complete means what the library means (db_format.h).
  void journal(const char* path) {
    std::string name = std::string(path) + vx::db::kJournalSuffix;
    struct stat st;
    if (stat(name.c_str(), &st) != 0 || st.st_size == 0) return;
    Bytes bytes;
    std::string error;
    if (!S_ISREG(st.st_mode) || !read_data(name.c_str(), &bytes, &error)) {
      problem("%s: journal cannot be read", name.c_str());
      return;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data);
    bool hot = false;
    if (bytes.size >= size_t(vx::db::kSegmentHeader)) {
      int64_t payload = vx::db::segment_payload(p);
      hot = payload >= 0 && int64_t(bytes.size) - vx::db::kSegmentHeader >= payload &&
            vx::db::segment_complete(p, payload);
    }
    if (hot)
      problem("%s: hot journal of %lld bytes: a flush was interrupted; opening the database for update rolls it back",
              name.c_str(), (long long)st.st_size);
    else
      printf("note: %s: incomplete journal of %lld bytes, never acted on: the next open removes it\n", name.c_str(),
             (long long)st.st_size);
  }

  void problem(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    printf("%s\n", line);
    ++problems_;
  }
  int finish() {
    if (problems_)
      printf("%d problem%s found\n", problems_, problems_ == 1 ? "" : "s");
    else
      printf("ok\n");
    return problems_ ? 1 : 0;
  }
  bool inside(int64_t at, int64_t n) const { return at >= 0 && n >= 0 && at + n <= int64_t(f_.size()); }
  uint32_t word(int64_t at) const {
    const auto* p = reinterpret_cast<const unsigned char*>(f_.data()) + at;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
  int32_t field(int64_t at) const { return int32_t(word(at)); }

  // A block whose data address is d, for what; its capacity, or -1 when it does
  // not lie inside the heap.
  int64_t block(int64_t d, const std::string& what) {
    int64_t b = d - kBlockHeader;
    if (b < heap_start_ || !inside(b, kBlockHeader)) {
      problem("%s: block at %" PRId64 " lies outside the heap", what.c_str(), b);
      return -1;
    }
    int64_t size = field(b);
    if (size < 0 || !inside(d, size)) {
      problem("%s: block at %" PRId64 " of %" PRId64 " bytes runs past the end of the file", what.c_str(), b, size);
      return -1;
    }
    blocks_.push_back({b, d + size, what});
    return size;
  }

  void segments() {
    int64_t d = field(vx::db::kFirstSegmentOffset), sum = 0, last = 0;
    std::set<int64_t> seen;
    while (d != 0 && sum < keys_) {
      std::string what = "key segment at " + std::to_string(d);
      if (!seen.insert(d).second) return problem("%s: the segment list loops back to a segment already seen", what.c_str());
      int64_t size = block(d, what);
      if (size < 0) break;
      if (size < vx::db::kSegmentHead) {
        problem("%s: block too small for a segment header", what.c_str());
        break;
      }
      int32_t count = field(d + vx::db::kSegmentCountOffset);
      if (count <= 0 || vx::db::kSegmentHead + kEntrySize * int64_t(count) > size) {
        problem("%s: %d entries do not fit its block", what.c_str(), count);
        break;
      }
      for (int32_t i = 0; i < count && sum + i < keys_; ++i) entry_at_.push_back(d + vx::db::kSegmentHead + kEntrySize * int64_t(i));
      sum += count;
      last = d;
      d = field(d);
    }
    if (sum != keys_) problem("segments hold %" PRId64 " entries, key_count is %d", sum, keys_);
    if (d != 0 && sum >= keys_) problem("segment list goes on past key_count entries");
    if (last != field(vx::db::kLastSegmentOffset)) problem("last_segment is %d, the list ends at %" PRId64, field(vx::db::kLastSegmentOffset), last);
  }

  void entries() {
    in_use_.assign(entry_at_.size(), false);
    for (size_t k = 0; k < entry_at_.size(); ++k) {
      int64_t e = entry_at_[k];
      uint32_t state = word(e), name = word(e + vx::db::kEntryNameOffset), record = word(e + vx::db::kEntryRecordOffset);
      std::string what = "key " + std::to_string(k);
      if (state & kTopBit) {
        if (name || record) problem("%s is free but holds a name or record", what.c_str());
        continue;
      }
      if (state != k) {
        problem("%s: state %u is not its own number", what.c_str(), state);
        continue;
      }
      in_use_[k] = true;
      if (name) {
        int64_t size = block(name, what + " name");
        int length = size > 0 ? static_cast<unsigned char>(f_[name]) : 0;
        if (size >= 0 && (length == 0 || 1 + length > size))
          problem("%s: name length %d does not fit its block", what.c_str(), length);
      }
      if (record) block(record, what + " record");
    }
  }

  void free_keys() {
    int64_t k = field(vx::db::kFreeKeyHeadOffset);
    std::vector<bool> seen(entry_at_.size(), false);
    bool whole = true;
    for (int32_t i = 0; i < free_keys_ && whole; ++i) {
      whole = false;
      if (k < 0 || k >= int64_t(entry_at_.size()))
        problem("free-key stack: entry %d links to key %" PRId64 " outside the keys", i, k);
      else if (in_use_[size_t(k)])
        problem("free-key stack: key %" PRId64 " is in use", k);
      else if (seen[size_t(k)])
        problem("free-key stack loops at key %" PRId64, k);
      else
        whole = true;
      if (!whole) break;
      seen[size_t(k)] = true;
      k = word(entry_at_[size_t(k)]) & ~kTopBit;
    }
    if (whole && k != keys_) problem("free-key stack ends at key %" PRId64 ", not at key_count %d", k, keys_);
    int32_t free_entries = 0;
    for (bool u : in_use_) free_entries += !u;
    if (free_entries != free_keys_) problem("%d entries are free, free_key_count is %d", free_entries, free_keys_);
  }

  int64_t hash(const unsigned char* b, size_t n) const { return vx::db::bucket_of(kind_, buckets_, b, n); }

  void chains() {
    int64_t table = field(vx::db::kHashTableOffset);
    int64_t size = block(table, "hash table");
    if (size < 0) return;
    if (size < 4 * int64_t(buckets_)) return problem("hash table block holds fewer than %d buckets", buckets_);
    if (kind_ < 1 || kind_ > 3) return;
    std::vector<int> chained(entry_at_.size(), 0);
    for (int32_t h = 0; h < buckets_; ++h) {
      uint32_t k = word(table + 4 * int64_t(h));
      for (size_t steps = 0; !(k & kTopBit); ++steps) {
        if (k >= entry_at_.size()) {
          problem("bucket %d: chain reaches key %u outside the keys", h, k);
          break;
        }
        if (chained[k]++) {
          problem("bucket %d: key %u is in a chain twice", h, k);
          break;
        }
        int64_t e = entry_at_[k];
        uint32_t name = word(e + vx::db::kEntryNameOffset);
        if (!in_use_[k] || !name) {
          problem("bucket %d: key %u in the chain is %s", h, k, in_use_[k] ? "without a name" : "free");
        } else if (inside(name, 1) && inside(name + 1, static_cast<unsigned char>(f_[name])) && f_[name]) {
          const auto* chars = reinterpret_cast<const unsigned char*>(f_.data()) + name + 1;
          if (hash(chars, static_cast<unsigned char>(f_[name])) != h)
            problem("bucket %d: key %u's name belongs to another bucket", h, k);
        }
        k = word(e + vx::db::kEntryChainOffset);
      }
    }
    for (size_t k = 0; k < entry_at_.size(); ++k)
      if (in_use_[k] && word(entry_at_[k] + vx::db::kEntryNameOffset) && !chained[k]) problem("key %zu: its name is in no hash chain", k);
  }

  // A damaged small free list would hand one block out again and again: a head
  // that points at itself, lies outside the file, or is not a free block of its
  // class (a block in use, or one of another size).
  void free_lists() {
    std::set<int64_t> seen;
    for (int32_t c = 1; c <= classes_; ++c) {
      int64_t b = word(kHeaderSize + 4 * int64_t(c - 1));
      std::string what = "class " + std::to_string(c) + " free list";
      if (b != 0 && (b < heap_start_ || !inside(b, kBlockHeader))) {
        problem("%s: head %" PRId64 " lies outside the file", what.c_str(), b);
        continue;
      }
      if (b != 0 && word(b + vx::db::kBlockNextOffset) == uint32_t(b)) problem("%s: head %" PRId64 " points at itself", what.c_str(), b);
      for (bool head = true; b != 0; head = false) {
        if (!seen.insert(b).second) {
          problem("%s: block %" PRId64 " is listed twice", what.c_str(), b);
          break;
        }
        if (used_.count(b)) {
          problem("%s: %s %" PRId64 " is in use, not a free block", what.c_str(), head ? "head" : "block", b);
          break;
        }
        int64_t size = block(b + kBlockHeader, what);
        if (size < 0) break;
        if (size != int64_t(c) * unit_)
          problem("%s: %s %" PRId64 " has %" PRId64 " bytes, not a free block of that class", what.c_str(),
                  head ? "head" : "block", b, size);
        b = word(b + vx::db::kBlockNextOffset);
      }
    }
    for (int64_t b = field(vx::db::kFreeListOffset); b != 0;) {
      if (!seen.insert(b).second) {
        problem("general free list: block %" PRId64 " is listed twice", b);
        break;
      }
      if (block(b + kBlockHeader, "general free list") < 0) break;
      b = field(b + vx::db::kBlockNextOffset);
    }
  }

  void overlaps() {
    std::sort(blocks_.begin(), blocks_.end(), [](const Block& a, const Block& b) { return a.start < b.start; });
    for (size_t i = 1; i < blocks_.size(); ++i)
      if (blocks_[i].start < blocks_[i - 1].end)
        problem("%s (block at %" PRId64 ") overlaps %s (block at %" PRId64 ")", blocks_[i].what.c_str(),
                blocks_[i].start, blocks_[i - 1].what.c_str(), blocks_[i - 1].start);
  }

  // Every byte after the small free-list table belongs to a block; space that no
  // block covers is lost to the allocator (a writer killed while it extended the
  // file leaves it at the end).
  void coverage() {
    int64_t at = heap_start_;
    for (const Block& b : blocks_) {
      if (b.start > at) problem("%" PRId64 " bytes at %" PRId64 " lie in no block", b.start - at, at);
      at = std::max(at, b.end);
    }
    if (int64_t(f_.size()) > at) problem("%" PRId64 " bytes at %" PRId64 " lie in no block", int64_t(f_.size()) - at, at);
  }

  std::string f_;
  int problems_ = 0;
  int32_t unit_ = 0, limit_ = 0, kind_ = 0, table_ = 0, keys_ = 0, free_keys_ = 0, buckets_ = 0, classes_ = 0;
  int64_t heap_start_ = 0;
  std::vector<int64_t> entry_at_;
  std::vector<bool> in_use_;
  std::vector<Block> blocks_;
  std::set<int64_t> used_;  // block addresses of segments, names, records and the hash table
};

int db_check(const Args& a) {
  if (a.argc != 1) return usage("check: expects FILE");
  std::string error;
  if (!is_regular(a.argv[0], &error)) return fail(error);  // a device or a pipe could be read for ever
  Bytes bytes;
  if (!read_data(a.argv[0], &bytes, &error)) return fail(error);
  std::string file(bytes.data, bytes.size);
  free(bytes.data);
  bytes.data = nullptr;
  return Checker(std::move(file)).run(a.argv[0]);
}

struct Subcommand {
  const char* name;
  int (*run)(const Args&);
  bool writes;  // takes --wait
  const char* synopsis;
  const char* text;
};

constexpr Subcommand kSubcommands[] = {
    {"create", db_create, false,
     "create FILE [--keys N] [--increment N] [--buckets N] [--hash-kind K] [--unit N] [--small-limit N] "
     "[--chunk N] [--extend N] [--title T]",
     "makes a new database; an absent option or 0 takes the default (512 keys, increment 512, 512 buckets,\n"
     "hash kind 1, unit 8, small limit 1024, chunk 8192, extension 4096, title \"Brak the Boundless\")"},
    {"info", db_info, false, "info FILE", "prints the header fields and the number of keys in use"},
    {"put", db_put, true, "put [--wait SECONDS] FILE NAME [DATAFILE|-]",
     "makes a new key named NAME with the data (standard input without DATAFILE or with -) as its\n"
     "record and prints the key; a put that fails leaves no key behind"},
    {"write", db_write, true, "write [--wait SECONDS] FILE KEY [DATAFILE|-]",
     "replaces the record of KEY; the block keeps its capacity when the data fits, and no byte of\n"
     "the old record stays readable (the rest of the block is zero)"},
    {"get", db_get, false, "get FILE KEY | get FILE --name NAME",
     "writes the record to standard output: its whole capacity, as the format stores no length\n"
     "(the length written rounded up to the allocation unit, or more: --unit 1 keeps most lengths);\n"
     "by name: the newest key with that name"},
    {"find", db_find, false, "find FILE NAME", "prints every key with that name, newest first, one a line"},
    {"ls", db_ls, false, "ls FILE",
     "lists the keys in use: key, record capacity, name (tab-separated; the name written as dump writes it)"},
    {"rm", db_rm, true, "rm [--wait SECONDS] FILE KEY", "deletes the key, its name and its record"},
    {"check", db_check, false, "check FILE",
     "walks the header, segments, free-key stack, hash chains, free lists and block bounds and looks for\n"
     "space in no block and a journal left by an interrupted flush; one line per problem, then \"ok\" or\n"
     "the count; exit status 1 when there is any"},
    {"unlock", db_unlock, false, "unlock FILE",
     "releases a database left locked by a program that ended without closing it; refuses while a\n"
     "process has it open"},
    {"dump", db_dump, false, "dump FILE", "writes the database as text, ending with an end line"},
    {"load", db_load, false, "load FILE DUMP",
     "rebuilds a new database from a dump with the same key numbers, names and records; refuses a\n"
     "dump without its end line"},
};

void print_help(FILE* out) {
  fputs("usage: vxbase db SUBCOMMAND ARGS...\n\nthe disk-heap database:\n", out);
  for (const Subcommand& s : kSubcommands) fprintf(out, "  vxbase db %s\n", s.synopsis);
  fputs("  vxbase db shell FILE   (an interactive console for the database)\n", out);
  fputs("\n--wait SECONDS: retry for up to SECONDS while another process has the database open for update.\n"
        "'vxbase db SUBCOMMAND --help' describes one subcommand. Exit status: 0 success (nothing on\n"
        "stderr), 1 failure, 2 usage error (one line on stderr).\n",
        out);
}

}  // namespace

// The library's messages fold into the subcommand's own line.
class StderrCapture {
 public:
  StderrCapture() {
    fflush(stderr);
    file_ = tmpfile();
    saved_ = file_ ? dup(2) : -1;
    if (saved_ >= 0 && dup2(fileno(file_), 2) >= 0) capture_fd = fileno(file_);
  }
  std::string finish() {
    Bytes text;
    fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
      lseek(fileno(file_), 0, SEEK_SET);
      read_fd(fileno(file_), &text);
    }
    if (file_) fclose(file_);
    capture_fd = -1;
    return std::string(text.data ? text.data : "", text.size);
  }

 private:
  FILE* file_ = nullptr;
  int saved_ = -1;
};

std::string one_line(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (lines.empty()) return "";
  std::string out = lines.back();
  for (size_t i = 0; i + 1 < lines.size(); ++i) out += (i ? "; " : " (") + lines[i];
  return out + (lines.size() > 1 ? ")\n" : "\n");
}

int cmd_db(int argc, char** argv) {
  if (argc < 1) return usage_error("db SUBCOMMAND ARGS... (create info put write get find ls rm check unlock dump load; "
                                   "'vxbase db --help' for more)");
  if (!strcmp(argv[0], "--help") || !strcmp(argv[0], "-h") || !strcmp(argv[0], "help")) {
    print_help(stdout);
    return 0;
  }
  // The interactive console speaks on the terminal itself: nothing of it is captured.
  if (!strcmp(argv[0], "shell")) return db_shell(argc - 1, argv + 1);
  for (const Subcommand& s : kSubcommands) {
    if (strcmp(argv[0], s.name)) continue;
    Args a{argc - 1, argv + 1, 0};
    // Leading options: --help, --wait SECONDS (writing subcommands), -- ends them.
    while (a.argc > 0 && !strncmp(a.argv[0], "-", 1)) {
      if (!strcmp(a.argv[0], "--help") || !strcmp(a.argv[0], "-h")) {
        printf("usage: vxbase db %s\n\n%s\n", s.synopsis, s.text);
        return 0;
      }
      if (!strcmp(a.argv[0], "--")) {
        --a.argc, ++a.argv;
        break;
      }
      if (strcmp(a.argv[0], "--wait")) break;
      if (!s.writes) return usage_error((std::string("db ") + s.name + ": --wait is for put, write and rm").c_str());
      char* end = nullptr;
      double seconds = a.argc > 1 ? strtod(a.argv[1], &end) : -1;
      if (a.argc < 2 || !*a.argv[1] || *end || !(seconds >= 0 && seconds <= 86400))
        return usage_error((std::string("db ") + s.name + ": --wait needs a number of seconds (0 to 86400)").c_str());
      a.wait = seconds;
      a.argc -= 2, a.argv += 2;
    }
    StderrCapture capture;
    int status = s.run(a);
    fflush(stdout);
    std::string text = capture.finish();
    if (status == 0 && !text.empty()) {
      // The library reported a failure that the subcommand did not see.
      fputs(("vxbase db " + std::string(s.name) + ": failed: " + one_line(text)).c_str(), stderr);
      return 1;
    }
    fputs(status == 0 ? "" : one_line(text).c_str(), stderr);
    return status;
  }
  return usage_error((std::string("db: unknown subcommand '") + argv[0] + "' ('vxbase db --help' lists them)").c_str());
}

}  // namespace vx::tool
