// vxbase db - the disk-heap database from the shell.
//
// Dump text form (what "dump" prints and "load" reads), one item per line:
//
//   vxbase-db-dump 1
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
//
// NAME is "-" for a key without a name, otherwise its bytes with every byte
// outside "!".."~", every "%" and a lone "-" written as %XX (hex). RECORD is "-"
// for a key without a record, otherwise the record's bytes in lower-case hex
// (its whole capacity, as a read delivers it). Blank lines and lines starting
// with "#" are ignored. "load" rebuilds the keys with the same numbers, names and
// records.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "commands.hpp"
#include "utl_db.h"

namespace vxtool {
namespace {

int fail(const std::string& message) {
  fprintf(stderr, "vxbase db: %s\n", message.c_str());
  return 1;
}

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

std::string escape(const std::string& s) {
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

// For listings: control and non-ASCII bytes as %XX, everything else as it is.
std::string display(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= ' ' && c <= '~' && c != '%') {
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

bool read_all(FILE* f, std::string* out) {
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) out->append(buffer, n);
  return !ferror(f);
}

// Reads a data file, or standard input for "-" or no argument.
bool read_data(const char* path, std::string* out, std::string* error) {
  if (!path || !strcmp(path, "-")) {
    if (read_all(stdin, out)) return true;
    *error = "cannot read standard input";
    return false;
  }
  FILE* f = fopen(path, "rb");
  if (!f) {
    *error = std::string(path) + ": " + strerror(errno);
    return false;
  }
  bool ok = read_all(f, out);
  fclose(f);
  if (!ok) *error = std::string(path) + ": read error";
  return ok;
}

// Opens a database, explaining a refusal in one line.
UtlDbHeader* open_db(const char* path, const char* mode, std::string* error) {
  UtlDbHeader* db = UTL_DB_OPEN(path, mode, 0);
  if (db) return db;
  FILE* f = fopen(path, "rb");
  if (!f) {
    *error = std::string(path) + ": " + strerror(errno);
    return nullptr;
  }
  char magic[4] = {0, 0, 0, 0};
  size_t n = fread(magic, 1, 4, f);
  fclose(f);
  if (n == 4 && !memcmp(magic, "LDBH", 4))
    *error = std::string(path) + ": database is locked (open for update elsewhere, or left locked: see 'vxbase db unlock')";
  else
    *error = std::string(path) + ": not a database or cannot be opened";
  return nullptr;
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

int keys_in_use(UtlDbHeader* db) {
  int n = 0;
  for (int k = 0, limit = key_limit(db); k < limit; ++k)
    if (UTL_DB_FIND(db, k, nullptr) == k) ++n;
  return n;
}

bool read_record(UtlDbHeader* db, int key, std::string* out) {
  int capacity = 0;
  if (!UTL_DB_INFO(db, key, 0, nullptr, &capacity)) return false;
  out->assign(size_t(capacity > 0 ? capacity : 0), '\0');
  int n = 0;
  if (!UTL_DB_READ(db, key, capacity, out->data(), &n)) return false;
  out->resize(size_t(n));
  return true;
}

std::string name_of(UtlDbHeader* db, int key) {
  char name[256] = "";
  int capacity;
  UTL_DB_INFO(db, key, sizeof name, name, &capacity);
  return name;
}

// ---------------------------------------------------------------- subcommands

int db_create(int argc, char** argv) {
  if (argc < 1) return usage_error("db create FILE [--keys N --increment N --buckets N --hash-kind K --unit N --small-limit N --chunk N --extend N --title T]");
  struct Option {
    const char* name;
    long long value;
  } options[] = {{"--keys", 0}, {"--increment", 0}, {"--buckets", 0}, {"--hash-kind", 0},
                 {"--unit", 0}, {"--small-limit", 0}, {"--chunk", 0}, {"--extend", 0}};
  const char* title = nullptr;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return usage_error((std::string("db create: ") + argv[i] + " needs a value").c_str());
    if (!strcmp(argv[i], "--title")) {
      title = argv[i + 1];
      continue;
    }
    bool known = false;
    for (Option& o : options) {
      if (strcmp(argv[i], o.name)) continue;
      known = true;
      if (!parse_int(argv[i + 1], 0, 0x7FFFFFFF, &o.value))
        return usage_error((std::string("db create: bad value for ") + o.name + ": " + argv[i + 1]).c_str());
    }
    if (!known) return usage_error((std::string("db create: unknown option ") + argv[i]).c_str());
  }
  if (options[3].value > 3) return usage_error("db create: --hash-kind must be 1, 2 or 3");
  if (!UTL_DB_XCREATE(argv[0], int(options[0].value), int(options[1].value), int(options[2].value),
                      int(options[3].value), int(options[4].value), int(options[5].value), int(options[6].value),
                      int(options[7].value), title)) {
    FILE* f = fopen(argv[0], "rb");
    if (f) {
      fclose(f);
      return fail(std::string(argv[0]) + ": file exists");
    }
    return fail(std::string(argv[0]) + ": cannot create (bad parameters or cannot write)");
  }
  return 0;
}

int db_info(int argc, char** argv) {
  if (argc != 1) return usage_error("db info FILE");
  std::string error;
  UtlDbHeader* db = open_db(argv[0], "r", &error);
  if (!db) return fail(error);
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
  printf("%-15s %d\n", "keys_in_use", keys_in_use(db));
  UTL_DB_CLOSE(db);
  return 0;
}

int db_put(int argc, char** argv) {
  if (argc < 2 || argc > 3) return usage_error("db put FILE NAME [DATAFILE|-]");
  if (!*argv[1] || strlen(argv[1]) > 255) return usage_error("db put: NAME must have 1 to 255 bytes");
  std::string data, error;
  if (!read_data(argc == 3 ? argv[2] : nullptr, &data, &error)) return fail(error);
  if (data.size() > 0x7FFFFFFF) return fail("record too large");
  UtlDbHeader* db = open_db(argv[0], "u", &error);
  if (!db) return fail(error);
  int key = UTL_DB_GENKEY(db, argv[1]);
  bool ok = key >= 0 && UTL_DB_WRITE(db, key, int(data.size()), data.data());
  UTL_DB_CLOSE(db);
  if (!ok) return fail(std::string(argv[0]) + ": cannot store the record");
  printf("%d\n", key);
  return 0;
}

int db_write(int argc, char** argv) {
  int key;
  if (argc < 2 || argc > 3) return usage_error("db write FILE KEY [DATAFILE|-]");
  if (!parse_key(argv[1], &key)) return usage_error("db write: KEY must be a number");
  std::string data, error;
  if (!read_data(argc == 3 ? argv[2] : nullptr, &data, &error)) return fail(error);
  if (data.size() > 0x7FFFFFFF) return fail("record too large");
  UtlDbHeader* db = open_db(argv[0], "u", &error);
  if (!db) return fail(error);
  if (UTL_DB_FIND(db, key, nullptr) != key) {
    UTL_DB_CLOSE(db);
    return fail("no key " + std::to_string(key));
  }
  bool ok = UTL_DB_WRITE(db, key, int(data.size()), data.data());
  UTL_DB_CLOSE(db);
  return ok ? 0 : fail(std::string(argv[0]) + ": cannot store the record");
}

int db_get(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && !strcmp(argv[1], "--name")))
    return usage_error("db get FILE KEY | db get FILE --name NAME");
  int key = -1;
  if (argc == 2 && !parse_key(argv[1], &key)) return usage_error("db get: KEY must be a number");
  std::string error, record;
  UtlDbHeader* db = open_db(argv[0], "r", &error);
  if (!db) return fail(error);
  if (argc == 3) {
    key = UTL_DB_FIND(db, -1, argv[2]);
    if (key < 0) error = std::string("no key named ") + argv[2];
  } else if (UTL_DB_FIND(db, key, nullptr) != key) {
    error = "no key " + std::to_string(key);
  }
  if (error.empty() && !read_record(db, key, &record)) error = "cannot read the record of key " + std::to_string(key);
  UTL_DB_CLOSE(db);
  if (!error.empty()) return fail(error);
  fwrite(record.data(), 1, record.size(), stdout);
  return 0;
}

int db_find(int argc, char** argv) {
  if (argc != 2) return usage_error("db find FILE NAME");
  std::string error;
  UtlDbHeader* db = open_db(argv[0], "r", &error);
  if (!db) return fail(error);
  int found = 0;
  std::set<int> seen;  // a damaged chain could lead back on itself
  for (int k = UTL_DB_FIND(db, -1, argv[1]); k >= 0 && seen.insert(k).second; k = UTL_DB_FIND_NEXT(db, k, argv[1])) {
    printf("%d\n", k);
    ++found;
  }
  UTL_DB_CLOSE(db);
  return found ? 0 : fail(std::string("no key named ") + argv[1]);
}

int db_ls(int argc, char** argv) {
  if (argc != 1) return usage_error("db ls FILE");
  std::string error;
  UtlDbHeader* db = open_db(argv[0], "r", &error);
  if (!db) return fail(error);
  for (int k = 0, limit = key_limit(db); k < limit; ++k) {
    char name[256] = "";
    int capacity = 0;
    if (UTL_DB_FIND(db, k, nullptr) != k || !UTL_DB_INFO(db, k, sizeof name, name, &capacity)) continue;
    printf("%d\t%d\t%s\n", k, capacity, name[0] ? display(name).c_str() : "-");
  }
  UTL_DB_CLOSE(db);
  return 0;
}

int db_rm(int argc, char** argv) {
  int key;
  if (argc != 2) return usage_error("db rm FILE KEY");
  if (!parse_key(argv[1], &key)) return usage_error("db rm: KEY must be a number");
  std::string error;
  UtlDbHeader* db = open_db(argv[0], "u", &error);
  if (!db) return fail(error);
  bool present = UTL_DB_FIND(db, key, nullptr) == key;
  bool ok = present && UTL_DB_DELETE(db, key);
  UTL_DB_CLOSE(db);
  if (!present) return fail("no key " + std::to_string(key));
  return ok ? 0 : fail("cannot delete key " + std::to_string(key));
}

int db_unlock(int argc, char** argv) {
  if (argc != 1) return usage_error("db unlock FILE");
  return UTL_DB_UNLOCK(argv[0]) ? 0 : fail(std::string(argv[0]) + ": not a database or cannot be opened for writing");
}

int db_dump(int argc, char** argv) {
  if (argc != 1) return usage_error("db dump FILE");
  std::string error;
  UtlDbHeader* db = open_db(argv[0], "r", &error);
  if (!db) return fail(error);
  printf("vxbase-db-dump 1\n");
  printf("title %s\n", escape(title_of(db)).c_str());
  printf("unit %d\nsmall-limit %d\nhash-kind %d\nbuckets %d\nincrement %d\nchunk %d\nextend %d\nkeys %d\n",
         db->alloc_unit, db->small_limit, db->hash_kind, db->bucket_count, db->key_increment, db->chunk_size,
         db->extend_min, db->key_count);
  bool ok = true;
  for (int k = 0, limit = key_limit(db); k < limit; ++k) {
    if (UTL_DB_FIND(db, k, nullptr) != k) continue;
    std::string record, name = name_of(db, k);
    if (!read_record(db, k, &record)) {
      ok = false;
      error = "cannot read the record of key " + std::to_string(k);
      break;
    }
    printf("%d %s ", k, name.empty() ? "-" : escape(name).c_str());
    if (record.empty()) fputs("-", stdout);
    for (unsigned char c : record) printf("%02x", c);
    fputc('\n', stdout);
  }
  UTL_DB_CLOSE(db);
  return ok ? 0 : fail(error);
}

std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

int db_load(int argc, char** argv) {
  if (argc != 2) return usage_error("db load FILE DUMP");
  std::string text, error;
  if (!read_data(argv[1], &text, &error)) return fail(error);
  const char* params[] = {"unit", "small-limit", "hash-kind", "buckets", "increment", "chunk", "extend", "keys"};
  long long values[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::string title;
  bool have_title = false, header = false;
  struct Key {
    int key;
    std::string name, record;
    bool named;
  };
  std::vector<Key> keys;
  size_t line_no = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++line_no;
    std::string where = std::string(argv[1]) + ":" + std::to_string(line_no) + ": ";
    std::vector<std::string> w = split_words(line);
    if (w.empty() || w[0][0] == '#') continue;
    if (!header) {
      if (w.size() != 2 || w[0] != "vxbase-db-dump" || w[1] != "1") return fail(where + "not a vxbase db dump");
      header = true;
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
      if (w[2].size() % 2) return fail(where + "bad record");
      for (size_t i = 0; i < w[2].size(); i += 2) {
        int h = hex_value(w[2][i]), l = hex_value(w[2][i + 1]);
        if (h < 0 || l < 0) return fail(where + "bad record");
        k.record += char(h * 16 + l);
      }
    }
    keys.push_back(std::move(k));
  }
  if (!header) return fail(std::string(argv[1]) + ": not a vxbase db dump");
  if (values[2] > 3) return fail(std::string(argv[1]) + ": bad hash-kind");
  long long entries = values[7];
  if (!keys.empty() && keys.back().key >= entries) entries = keys.back().key + 1LL;
  if (!UTL_DB_XCREATE(argv[0], int(entries), int(values[4]), int(values[3]), int(values[2]), int(values[0]),
                      int(values[1]), int(values[5]), int(values[6]), have_title ? title.c_str() : nullptr)) {
    FILE* f = fopen(argv[0], "rb");
    if (f) fclose(f);
    return fail(std::string(argv[0]) + (f ? ": file exists" : ": cannot create (bad parameters or cannot write)"));
  }
  UtlDbHeader* db = open_db(argv[0], "u", &error);
  if (!db) return fail(error);
  // Keys come out of a new database in ascending order; the gaps are filled with
  // placeholders that are deleted at the end.
  std::vector<int> placeholders;
  int next = 0;
  bool ok = true;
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
  UTL_DB_CLOSE(db);
  return ok ? 0 : fail(std::string(argv[0]) + ": " + (error.empty() ? "cannot rebuild the keys" : error));
}

// ---------------------------------------------------------------- check

// Reads the file itself and walks every structure: header, segments, entries,
// the free-key stack, hash chains, free lists and the bounds of every block.
class Checker {
 public:
  explicit Checker(std::string bytes) : f_(std::move(bytes)) {}

  int run() {
    if (f_.size() < 156) return problem("file is shorter than the 156-byte header"), finish();
    if (!memcmp(f_.data(), "LDBH", 4))
      printf("note: locked (magic LDBH): open for update elsewhere, or left locked\n");
    else if (memcmp(f_.data(), "KDBH", 4))
      return problem("bad magic"), finish();
    unit_ = field(92);
    limit_ = field(96);
    kind_ = field(100);
    table_ = field(104);
    keys_ = field(132);
    free_keys_ = field(136);
    buckets_ = field(144);
    if (unit_ <= 0) problem("alloc_unit %d is not positive", unit_);
    if (unit_ > 0 && (limit_ < 0 || limit_ % unit_)) problem("small_limit %d is not a multiple of alloc_unit", limit_);
    if (kind_ < 1 || kind_ > 3) problem("hash_kind %d is not 1, 2 or 3", kind_);
    if (table_ != 156) problem("small_table %d is not 156", table_);
    if (field(112) <= 0) problem("chunk_size %d is not positive", field(112));
    if (field(140) <= 0) problem("key_increment %d is not positive", field(140));
    if (buckets_ <= 0) problem("bucket_count %d is not positive", buckets_);
    if (keys_ < 0) problem("key_count %d is negative", keys_);
    if (free_keys_ < 0 || free_keys_ > keys_) problem("free_key_count %d is outside 0..key_count", free_keys_);
    if (problems_ || unit_ <= 0 || buckets_ <= 0 || keys_ < 0) return finish();
    classes_ = limit_ / unit_;
    heap_start_ = 156 + 4 * (int64_t(classes_) + 1);
    if (heap_start_ > int64_t(f_.size())) return problem("small free-list table runs past the end of the file"), finish();
    segments();
    entries();
    free_keys();
    chains();
    free_lists();
    overlaps();
    return finish();
  }

 private:
  struct Block {
    int64_t start, end;
    std::string what;
  };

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
    int64_t b = d - 11;
    if (b < heap_start_ || !inside(b, 11)) {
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
    int64_t d = field(120), sum = 0, last = 0;
    std::set<int64_t> seen;
    while (d != 0 && sum < keys_) {
      std::string what = "key segment at " + std::to_string(d);
      if (!seen.insert(d).second) return problem("%s: the segment list loops", what.c_str());
      int64_t size = block(d, what);
      if (size < 0) break;
      if (size < 8) {
        problem("%s: block too small for a segment header", what.c_str());
        break;
      }
      int32_t count = field(d + 4);
      if (count <= 0 || 8 + 16 * int64_t(count) > size) {
        problem("%s: %d entries do not fit its block", what.c_str(), count);
        break;
      }
      for (int32_t i = 0; i < count && sum + i < keys_; ++i) entry_at_.push_back(d + 8 + 16 * int64_t(i));
      sum += count;
      last = d;
      d = field(d);
    }
    if (sum != keys_) problem("segments hold %" PRId64 " entries, key_count is %d", sum, keys_);
    if (d != 0 && sum >= keys_) problem("segment list goes on past key_count entries");
    if (last != field(128)) problem("last_segment is %d, the list ends at %" PRId64, field(128), last);
  }

  void entries() {
    in_use_.assign(entry_at_.size(), false);
    for (size_t k = 0; k < entry_at_.size(); ++k) {
      int64_t e = entry_at_[k];
      uint32_t state = word(e), name = word(e + 4), record = word(e + 12);
      std::string what = "key " + std::to_string(k);
      if (state & 0x80000000u) {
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
    int64_t k = field(148);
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
      k = word(entry_at_[size_t(k)]) & 0x7FFFFFFFu;
    }
    if (whole && k != keys_) problem("free-key stack ends at key %" PRId64 ", not at key_count %d", k, keys_);
    int32_t free_entries = 0;
    for (bool u : in_use_) free_entries += !u;
    if (free_entries != free_keys_) problem("%d entries are free, free_key_count is %d", free_entries, free_keys_);
  }

  int64_t hash(const unsigned char* b, size_t n) const {
    uint32_t v = 0;
    size_t half = n / 2;
    if (kind_ == 1) {
      size_t k = half ? 1 : 0, j = half + 1 < n ? half + 1 : n - 1;
      v = uint32_t(b[k]) * b[half] * b[j];
    } else if (kind_ == 2) {
      v = uint32_t(b[0]) * b[half] * b[n - 1];
    } else {
      uint32_t x = 0;
      for (size_t i = 1; i < n; ++i) x ^= b[i];
      v = uint32_t(b[0]) * x;
    }
    return v % uint32_t(buckets_);
  }

  void chains() {
    int64_t table = field(124);
    int64_t size = block(table, "hash table");
    if (size < 0) return;
    if (size < 4 * int64_t(buckets_)) return problem("hash table block holds fewer than %d buckets", buckets_);
    if (kind_ < 1 || kind_ > 3) return;
    std::vector<int> chained(entry_at_.size(), 0);
    for (int32_t h = 0; h < buckets_; ++h) {
      uint32_t k = word(table + 4 * int64_t(h));
      for (size_t steps = 0; !(k & 0x80000000u); ++steps) {
        if (k >= entry_at_.size()) {
          problem("bucket %d: chain reaches key %u outside the keys", h, k);
          break;
        }
        if (chained[k]++) {
          problem("bucket %d: key %u is in a chain twice", h, k);
          break;
        }
        int64_t e = entry_at_[k];
        uint32_t name = word(e + 4);
        if (!in_use_[k] || !name) {
          problem("bucket %d: key %u in the chain is %s", h, k, in_use_[k] ? "without a name" : "free");
        } else if (inside(name, 1) && inside(name + 1, static_cast<unsigned char>(f_[name])) && f_[name]) {
          const auto* chars = reinterpret_cast<const unsigned char*>(f_.data()) + name + 1;
          if (hash(chars, static_cast<unsigned char>(f_[name])) != h)
            problem("bucket %d: key %u's name belongs to another bucket", h, k);
        }
        k = word(e + 8);
      }
    }
    for (size_t k = 0; k < entry_at_.size(); ++k)
      if (in_use_[k] && word(entry_at_[k] + 4) && !chained[k]) problem("key %zu: its name is in no hash chain", k);
  }

  void free_lists() {
    std::set<int64_t> seen;
    for (int32_t c = 1; c <= classes_; ++c) {
      int64_t b = word(156 + 4 * int64_t(c - 1));
      while (b != 0) {
        std::string what = "class " + std::to_string(c) + " free list";
        if (!seen.insert(b).second) {
          problem("%s: block %" PRId64 " is listed twice", what.c_str(), b);
          break;
        }
        int64_t size = block(b + 11, what);
        if (size < 0) break;
        if (size != int64_t(c) * unit_) problem("%s: block %" PRId64 " has %" PRId64 " bytes", what.c_str(), b, size);
        b = word(b + 4);
      }
    }
    for (int64_t b = field(108); b != 0;) {
      if (!seen.insert(b).second) {
        problem("general free list: block %" PRId64 " is listed twice", b);
        break;
      }
      if (block(b + 11, "general free list") < 0) break;
      b = field(b + 4);
    }
  }

  void overlaps() {
    std::sort(blocks_.begin(), blocks_.end(), [](const Block& a, const Block& b) { return a.start < b.start; });
    for (size_t i = 1; i < blocks_.size(); ++i)
      if (blocks_[i].start < blocks_[i - 1].end)
        problem("%s (block at %" PRId64 ") overlaps %s (block at %" PRId64 ")", blocks_[i].what.c_str(),
                blocks_[i].start, blocks_[i - 1].what.c_str(), blocks_[i - 1].start);
  }

  std::string f_;
  int problems_ = 0;
  int32_t unit_ = 0, limit_ = 0, kind_ = 0, table_ = 0, keys_ = 0, free_keys_ = 0, buckets_ = 0, classes_ = 0;
  int64_t heap_start_ = 0;
  std::vector<int64_t> entry_at_;
  std::vector<bool> in_use_;
  std::vector<Block> blocks_;
};

int db_check(int argc, char** argv) {
  if (argc != 1) return usage_error("db check FILE");
  std::string bytes, error;
  if (!read_data(argv[0], &bytes, &error)) return fail(error);
  return Checker(std::move(bytes)).run();
}

}  // namespace

// The library reports on standard error as it goes; a subcommand that fails
// folds those lines into its own, so that a failure is always one line.
class StderrCapture {
 public:
  StderrCapture() {
    fflush(stderr);
    file_ = tmpfile();
    saved_ = file_ ? dup(2) : -1;
    if (saved_ >= 0) dup2(fileno(file_), 2);
  }
  std::string finish() {
    std::string text;
    fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
      rewind(file_);
      read_all(file_, &text);
    }
    if (file_) fclose(file_);
    return text;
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
  static const struct {
    const char* name;
    int (*run)(int, char**);
  } subcommands[] = {{"create", db_create}, {"info", db_info}, {"put", db_put},       {"write", db_write},
                     {"get", db_get},       {"find", db_find}, {"ls", db_ls},         {"rm", db_rm},
                     {"check", db_check},   {"unlock", db_unlock}, {"dump", db_dump}, {"load", db_load},
                     {"shell", db_shell}};
  if (argc < 1)
    return usage_error("db SUBCOMMAND FILE ... (create info put write get find ls rm check unlock dump load)");
  for (const auto& s : subcommands)
    if (!strcmp(argv[0], s.name)) {
      StderrCapture capture;
      int status = s.run(argc - 1, argv + 1);
      std::string text = capture.finish();
      fputs(status == 0 ? text.c_str() : one_line(text).c_str(), stderr);
      return status;
    }
  return usage_error((std::string("db: unknown subcommand '") + argv[0] + "'").c_str());
}

}  // namespace vxtool
