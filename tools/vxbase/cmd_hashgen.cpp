// vxbase hashgen KEYWORDS [-o FILE] [-n BUCKETS] [-f NAME]
//
// Reads one token per line from KEYWORDS ("-" for standard input), optionally
// followed by a tab and a data text, fills a hash table with them (the data text
// is stored with its terminating zero, a token without one has no data) and
// writes the generated C lookup function to FILE (standard output by default).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.hpp"
#include "output_file.hpp"
#include "vxbase.h"

namespace vx::tool {
namespace {

constexpr const char* kUsage =
    "usage: vxbase hashgen KEYWORDS [-o FILE] [-n BUCKETS] [-f NAME]\n"
    "\n"
    "Reads one token per line from KEYWORDS (- for standard input), each optionally\n"
    "followed by a tab and a data text, and writes a C lookup function for them.\n"
    "  -o FILE     the output file, - for standard output (the default)\n"
    "  -n BUCKETS  primary buckets of the table (default the number of tokens)\n"
    "  -f NAME     the generated function's name, a C identifier (default hash_lookup)\n";

bool is_identifier(const char* s) {
  if (!*s || strlen(s) > 200) return false;
  for (const char* p = s; *p; ++p) {
    bool letter = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || *p == '_';
    if (!letter && !(p > s && *p >= '0' && *p <= '9')) return false;
  }
  return true;
}

bool parse_count(const char* s, unsigned* out) {
  if (!*s || *s == '-' || *s == '+') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(s, &end, 10);
  if (errno || *end || v == 0 || v > 0xFFFFFFFFull) return false;
  *out = static_cast<unsigned>(v);
  return true;
}

// Fills the table from the keyword file; 0 on success, else the exit status. With
// `grow`, the table is rebuilt larger whenever it holds twice as many tokens as
// primary buckets, so the duplicate checks stay short.
int fill(UtlHashTable** tablep, FILE* in, const char* name, bool grow) {
  char* line = nullptr;
  size_t capacity = 0;
  long number = 0;
  int status = 0;
  for (ssize_t n; status == 0 && (n = getline(&line, &capacity, in)) >= 0;) {
    ++number;
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    if (n == 0) continue;
    if (memchr(line, '\0', static_cast<size_t>(n))) {
      fprintf(stderr, "vxbase: %s:%ld: a token holds a zero byte\n", name, number);
      status = 1;
      break;
    }
    char* tab = strchr(line, '\t');
    const char* data = nullptr;
    if (tab) {
      *tab = '\0';
      data = tab + 1;
    }
    UtlHashTable* table = *tablep;
    if (UTL_HASH_INQUIRE(table, line)) {
      fprintf(stderr, "vxbase: %s:%ld: duplicate token\n", name, number);
      status = 1;
    } else if (!UTL_HASH_INSERT(table, line, data ? static_cast<unsigned>(strlen(data) + 1) : 0, data)) {
      UTL_ERROR_PRINT(stderr);
      status = 1;
    } else if (grow && table->full_primary_buckets + table->overflow_bucket_count > 2 * table->primary_bucket_count &&
               table->primary_bucket_count < 0x40000000u) {
      UtlHashTable* bigger =
          UTL_HASH_REORGANIZE(table, 4 * table->primary_bucket_count, nullptr, nullptr, nullptr, nullptr);
      if (!bigger) {
        UTL_ERROR_PRINT(stderr);
        status = 1;
      } else {
        *tablep = bigger;
      }
    }
  }
  free(line);
  if (status == 0 && ferror(in)) {
    fprintf(stderr, "vxbase: %s: %s\n", name, strerror(errno ? errno : EIO));
    status = 1;
  }
  return status;
}

// Copies the generated file to standard output; 0, else 1 with the reason printed.
int copy_to_stdout(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) {
    fprintf(stderr, "vxbase: hashgen: cannot read back %s: %s\n", path, strerror(errno));
    return 1;
  }
  char buffer[65536];
  bool written = true;
  for (size_t n; written && (n = fread(buffer, 1, sizeof buffer, f)) > 0;) written = fwrite(buffer, 1, n, stdout) == n;
  const bool read = !ferror(f);
  fclose(f);
  if (!read) {
    fprintf(stderr, "vxbase: hashgen: cannot read back %s\n", path);
    return 1;
  }
  if (!written || fflush(stdout) != 0) {
    fputs("vxbase: hashgen: cannot write standard output\n", stderr);
    return 1;
  }
  return 0;
}

}  // namespace

int cmd_hashgen(int argc, char** argv) {
  const char* keywords = nullptr;
  const char* output = nullptr;
  const char* function = "hash_lookup";
  unsigned buckets = 0;
  for (int i = 0; i < argc; ++i)
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      fputs(kUsage, stdout);
      return 0;
    }
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    if (!strcmp(a, "-o") || !strcmp(a, "-n") || !strcmp(a, "-f")) {
      if (i + 1 >= argc) return usage_error("hashgen: option needs a value");
      const char* v = argv[++i];
      if (a[1] == 'o') {
        output = v;
      } else if (a[1] == 'n') {
        if (!parse_count(v, &buckets)) return usage_error("hashgen: -n takes a bucket count from 1 to 4294967295");
      } else {
        if (!is_identifier(v)) return usage_error("hashgen: -f takes a C identifier");
        function = v;
      }
    } else if (a[0] == '-' && a[1] != '\0') {
      char message[160];
      snprintf(message, sizeof message, "hashgen: unknown option '%.100s' (try 'vxbase hashgen --help')", a);
      return usage_error(message);
    } else if (keywords) {
      return usage_error("hashgen: only one keyword file");
    } else {
      keywords = a;
    }
  }
  if (!keywords) return usage_error("hashgen: give the keyword file (try 'vxbase hashgen --help')");
  if (output && !strcmp(output, "-")) output = nullptr;  // -o - is standard output, as elsewhere in the tool

  FILE* in = strcmp(keywords, "-") ? fopen(keywords, "rb") : stdin;
  if (!in) {
    fprintf(stderr, "vxbase: %s: %s\n", keywords, strerror(errno));
    return 1;
  }
  // The bucket count is fixed at creation: without -n, count the lines first.
  UtlHashTable* table = nullptr;
  int status = 0;
  if (buckets == 0) {
    // Read into a provisional table that grows, then size the real one.
    UtlHashTable* first = UTL_HASH_CREATE(64, nullptr, nullptr, nullptr, nullptr);
    status = first ? fill(&first, in, keywords, true) : 1;
    if (status == 0) {
      unsigned count = UTL_HASH_COUNT_ALL(first);
      table = UTL_HASH_REORGANIZE(first, count ? count : 1, nullptr, nullptr, nullptr, nullptr);
      if (!table) {
        UTL_ERROR_PRINT(stderr);
        UTL_HASH_DESTROY(first);
        status = 1;
      }
    } else {
      UTL_HASH_DESTROY(first);
    }
  } else {
    table = UTL_HASH_CREATE(buckets, nullptr, nullptr, nullptr, nullptr);
    status = table ? fill(&table, in, keywords, false) : 1;
  }
  if (in != stdin) fclose(in);
  if (status != 0) {
    if (UTL_ERROR_IS_SET()) UTL_ERROR_PRINT(stderr);
    UTL_HASH_DESTROY(table);
    return status;
  }

  char temp[64] = "";
  const char* path = output;
  if (!path) {
    const char* dir = getenv("TMPDIR");
    snprintf(temp, sizeof temp, "%.40s/vxbase-hashgen-XXXXXX", dir && *dir && strlen(dir) <= 40 ? dir : "/tmp");
    int fd = mkstemp(temp);
    if (fd < 0) {
      fprintf(stderr, "vxbase: cannot make a temporary file: %s\n", strerror(errno));
      UTL_HASH_DESTROY(table);
      return 1;
    }
    close(fd);
    path = temp;
  }
  UTL_HASH_STATIC_SAVE(table, function, "", path);
  if (UTL_ERROR_IS_SET()) {
    // Only a file that was opened and then not fully written is removed: one
    // that could not be opened (a read-only file, say) stays as it was.
    const bool opened = !UTL_ERROR_IS("FILE_OPEN_ERROR");
    const int saved = errno;
    UTL_ERROR_CLEAR();
    if (opened) {
      fprintf(stderr, "vxbase: hashgen: cannot write %s\n", path);
      if (output) remove_partial_output(output);
    } else {
      fprintf(stderr, "vxbase: hashgen: cannot create %s: %s\n", path, strerror(saved));
    }
    status = 1;
  } else if (!output) {
    status = copy_to_stdout(path);
  }
  if (!output) unlink(temp);
  UTL_HASH_DESTROY(table);
  return status;
}

}  // namespace vx::tool
