// vxbase fp index IN.fps -o DB.fpi [--set-hex]
// vxbase fp search DB.fpi|IN.fps (QUERY.fps | --hex HEX) [-k K] [--threshold T] [--threads N] [--set-hex]
//
// Fingerprint similarity search: index sorts FPS fingerprints into a binary index
// file; search prints, for each query, the top k stored fingerprints by Tanimoto
// (or all at or above a threshold) as "query_id<TAB>target_id<TAB>score".
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "commands.hpp"
#include "fp/fp_engine.hpp"

namespace vx::tool {
namespace {

// Dispatches on the first argument to an index builder or a searcher, both working on an fp::Db.
// Indexing parses the FPS text, builds the database in memory and writes it out. Searching opens a
// ready index or builds the same database from FPS text on the fly, then loads the queries at the
// database's bit length, so the database must come first. fp::search hands each query's hits to
// Printer::emit, which gathers lines in a buffer that cmd_search flushes once more at the end. Bad
// arguments end in usage_error, failures while working in fail and exit status 1.
constexpr const char* kUsage =
    "usage: vxbase fp index IN.fps -o DB.fpi [--set-hex]\n"
    "       vxbase fp search DB.fpi|IN.fps (QUERY.fps | --hex HEX) [-k K] [--threshold T]\n"
    "                        [--threads N] [--set-hex]\n"
    "\n"
    "Fingerprint similarity search by Tanimoto. 'vxbase fp index --help' and\n"
    "'vxbase fp search --help' describe the commands.\n";

constexpr const char* kIndexUsage =
    "usage: vxbase fp index IN.fps -o DB.fpi [--set-hex]\n"
    "\n"
    "Reads the fingerprints of IN.fps (- for standard input) and writes them to the\n"
    "binary index DB.fpi, sorted by popcount, for 'vxbase fp search'.\n"
    "\n"
    "IN.fps is FPS text: optional header lines starting with '#' (#num_bits=N sets the\n"
    "length; without it the first fingerprint's does), then one line per fingerprint:\n"
    "the hexadecimal bytes of the fingerprint (bit i is bit i % 8 of byte i / 8), a\n"
    "tab and the id. A malformed line is an error naming the file and line.\n"
    "\n"
    "options:\n"
    "  -o FILE     the index to write (required)\n"
    "  --set-hex   the hexadecimal fields are the library's bit-set strings\n"
    "              (UTL_SET_TO_STRING: one digit per four elements, 8 = the first)\n";

constexpr const char* kSearchUsage =
    "usage: vxbase fp search DB.fpi|IN.fps (QUERY.fps | --hex HEX) [-k K] [--threshold T]\n"
    "                        [--threads N] [--set-hex]\n"
    "\n"
    "For each query fingerprint (the lines of QUERY.fps, - for standard input, or the\n"
    "one fingerprint HEX, whose id is 'query'), prints the most similar fingerprints of\n"
    "the index DB.fpi (or of the FPS file IN.fps) by Tanimoto, one line each:\n"
    "query_id<TAB>target_id<TAB>score, the score with 6 decimals, best first, equal\n"
    "scores in input order.\n"
    "\n"
    "options:\n"
    "  -k K           the K best per query (default 10)\n"
    "  --threshold T  only scores >= T (0 to 1); without -k, every such target\n"
    "  --threads N    threads that share the search (default: the cores); the\n"
    "                 results are the same for every N\n"
    "  --hex HEX      search for this one fingerprint instead of QUERY.fps\n"
    "  --set-hex      hexadecimal fields are the library's bit-set strings\n"
    "  --kernel NAME  popcount kernel: avx512, popcnt or portable (default: the best\n"
    "                 the processor has)\n";

// Scans all the arguments before any parsing, so a help request wins even when other options are
// wrong or incomplete.
bool help_asked(int argc, char** argv) {
  for (int i = 0; i < argc; ++i)
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) return true;
  return false;
}

// Accepts a decimal number only if the whole text is consumed and it lies in low..high; "12x"
// stops strtol at the x and is refused. errno is cleared first because strtol reports overflow
// only through it. *out is written on success alone, so a caller's default survives a failure.
bool parse_count(const char* text, long low, long high, long* out) {
  if (!*text) return false;
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (errno || *end || v < low || v > high) return false;
  *out = v;
  return true;
}

int fail(const char* verb, const std::string& message) {
  fprintf(stderr, "vxbase: fp %s: %s\n", verb, message.c_str());
  return 1;
}

// Recognises an index by its content, not its file name. A file that cannot be opened or has fewer
// than 8 bytes counts as no index, which sends cmd_search to the FPS reader and leaves the error
// report to that.
bool is_index_file(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  char magic[8];
  // Eight bytes must be present but only the first seven are compared; the eighth is not judged
  // here.
  bool yes = fread(magic, 1, 8, f) == 8 && !memcmp(magic, "VXFPIDX", 7);
  fclose(f);
  return yes;
}

int cmd_index(int argc, char** argv) {
  if (help_asked(argc, argv)) {
    fputs(kIndexUsage, stdout);
    return 0;
  }
  const char* in = nullptr;
  const char* out = nullptr;
  fp::HexForm form = fp::HexForm::kFps;
  for (int i = 0; i < argc; ++i) {
    if (!strcmp(argv[i], "-o")) {
      if (++i == argc) return usage_error("fp index: -o needs a file");
      out = argv[i];
    } else if (!strcmp(argv[i], "--set-hex")) {
      form = fp::HexForm::kUtlSet;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return usage_error("fp index: unknown option (try 'vxbase fp index --help')");
    } else if (in) {
      return usage_error("fp index: one input file expected");
    } else {
      in = argv[i];
    }
  }
  if (!in || !out) return usage_error("fp index: IN.fps and -o DB.fpi expected (try 'vxbase fp index --help')");
  std::string error;
  fp::FpsData data;
  if (!fp::read_fps_file(in, form, 0, &data, &error)) return fail("index", error);
  fp::Db db;
  // The short circuit keeps write_index from running on a database that failed to build; either
  // step leaves its reason in error. data is moved from here and must not be used afterwards.
  if (!fp::Db::build(std::move(data), &db, &error) || !db.write_index(out, &error)) return fail("index", error);
  return 0;
}

// The context that fp::search passes back to emit. It borrows the database and the queries, so
// both must outlive the search.
struct Printer {
  const fp::Db* db;
  const fp::FpsData* queries;  // null: the one --hex query
  std::string buffer;
  bool write_failed = false;

  void flush() {
    // A short write sets write_failed, which is never reset; the buffer is emptied regardless, so
    // the same lines are not written twice.
    if (!buffer.empty() && fwrite(buffer.data(), 1, buffer.size(), stdout) != buffer.size()) write_failed = true;
    buffer.clear();
  }
  static bool emit(void* context, size_t query, const fp::Hit* hits, size_t count) {
    Printer& p = *static_cast<Printer*>(context);
    const char* qid = "query";
    size_t qlen = 5;
    if (p.queries) {
      // id_text holds the ids back to back and id_end the offset just past each one. With ids "ab"
      // and "cde" id_end is 2, 5, so query 1 begins at 2 and is 5 - 2 = 3 bytes long.
      const uint64_t begin = query == 0 ? 0 : p.queries->id_end[query - 1];
      qid = p.queries->id_text.data() + begin;
      qlen = static_cast<size_t>(p.queries->id_end[query] - begin);
    }
    char score[32];
    for (size_t i = 0; i < count; ++i) {
      size_t tlen = 0;
      const char* tid = p.db->id(hits[i].position, &tlen);
      p.buffer.append(qid, qlen);
      p.buffer.push_back('\t');
      p.buffer.append(tid, tlen);
      int n = snprintf(score, sizeof score, "\t%.6f\n", hits[i].score);
      p.buffer.append(score, static_cast<size_t>(n));
    }
    // Checked once per query, after all its hits, so the buffer can pass 1 MiB by the size of one
    // query's output.
    if (p.buffer.size() > (1u << 20)) p.flush();
    // Hands a write failure back to fp::search through the callback's result.
    return !p.write_failed;
  }
};

int cmd_search(int argc, char** argv) {
  if (help_asked(argc, argv)) {
    fputs(kSearchUsage, stdout);
    return 0;
  }
  const char* db_path = nullptr;
  const char* query_path = nullptr;
  const char* hex = nullptr;
  const char* kernel = nullptr;
  // -1 marks -k as not given, as it does for threshold below; neither option accepts a negative
  // value, so the two cases cannot be confused.
  long k = -1;
  double threshold = -1;
  long threads = static_cast<long>(std::thread::hardware_concurrency());
  // hardware_concurrency may return 0 when the number of cores is unknown.
  if (threads < 1) threads = 1;
  fp::HexForm form = fp::HexForm::kFps;
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    // Takes the option's argument and advances the loop's i past it. On a missing argument it has
    // already printed the usage error, so callers only return 2.
    auto value = [&](const char* what) -> const char* {
      if (i + 1 == argc) {
        usage_error((std::string("fp search: ") + a + " needs " + what).c_str());
        return nullptr;
      }
      return argv[++i];
    };
    if (!strcmp(a, "-k")) {
      const char* v = value("a count");
      if (!v) return 2;
      if (!parse_count(v, 1, INT_MAX, &k)) return usage_error("fp search: -k needs a whole number of at least 1");
    } else if (!strcmp(a, "--threshold")) {
      const char* v = value("a number");
      if (!v) return 2;
      char* end = nullptr;
      errno = 0;
      threshold = strtod(v, &end);
      // The range test is written as a negation so that "nan", which strtod accepts, is refused
      // too: every comparison with it is false.
      if (!*v || errno || *end || !(threshold >= 0 && threshold <= 1))
        return usage_error("fp search: --threshold needs a number from 0 to 1");
    } else if (!strcmp(a, "--threads")) {
      const char* v = value("a count");
      if (!v) return 2;
      if (!parse_count(v, 1, 1024, &threads)) return usage_error("fp search: --threads needs a number from 1 to 1024");
    } else if (!strcmp(a, "--hex")) {
      if (!(hex = value("a fingerprint"))) return 2;
    } else if (!strcmp(a, "--kernel")) {
      if (!(kernel = value("a name"))) return 2;
    } else if (!strcmp(a, "--set-hex")) {
      form = fp::HexForm::kUtlSet;
    } else if (a[0] == '-' && a[1] != '\0') {
      return usage_error("fp search: unknown option (try 'vxbase fp search --help')");
    } else if (!db_path) {
      db_path = a;
    } else if (!query_path) {
      query_path = a;
    } else {
      return usage_error("fp search: too many files");
    }
  }
  if (!db_path) return usage_error("fp search: DB and QUERY.fps or --hex expected (try 'vxbase fp search --help')");
  if (hex && query_path) return usage_error("fp search: QUERY.fps and --hex exclude each other");
  if (!hex && !query_path) return usage_error("fp search: QUERY.fps or --hex HEX expected");
  // Done before any file is read, so a bad kernel name fails at once.
  if (kernel && !fp::force_kernel(kernel)) {
    // All three strcmp results are nonzero only for an unknown name, which is a usage error; a
    // known name that was refused is reported as a limit of the processor.
    if (strcmp(kernel, "avx512") && strcmp(kernel, "popcnt") && strcmp(kernel, "portable"))
      return usage_error("fp search: --kernel is avx512, popcnt or portable");
    return fail("search", std::string("this processor has no ") + kernel + " popcount");
  }

  std::string error;
  fp::Db db;
  if (is_index_file(db_path)) {
    if (!fp::Db::open_index(db_path, &db, &error)) return fail("search", error);
  } else {
    fp::FpsData data;
    // form applies to the FPS text of the database as well as to the queries; an index file opened
    // above does not use it.
    if (!fp::read_fps_file(db_path, form, 0, &data, &error) || !fp::Db::build(std::move(data), &db, &error))
      return fail("search", error);
  }

  fp::FpsData queries;
  std::vector<uint64_t> one;
  const uint64_t* query_words = nullptr;
  size_t query_count = 0;
  if (hex) {
    // Sized from the database and zeroed, so the query has as many words as a stored fingerprint.
    // The vector is declared outside the branch because query_words points into it during the
    // search.
    one.assign(db.words(), 0);
    if (!fp::parse_hex(hex, strlen(hex), form, db.num_bits(), one.data(), &error))
      return fail("search", std::string("--hex: ") + error);
    query_words = one.data();
    query_count = 1;
  } else {
    if (!fp::read_fps_file(query_path, form, db.num_bits(), &queries, &error)) return fail("search", error);
    query_words = queries.bits.data();
    query_count = queries.count();
  }

  fp::SearchOptions options;
  // An explicit -k wins, also together with a threshold. With --threshold 0.7 alone k is 0,
  // meaning no limit on the count; with neither option it is 10.
  options.k = k > 0 ? static_cast<uint32_t>(k) : (threshold >= 0 ? 0 : 10);
  options.threshold = threshold;
  options.threads = static_cast<unsigned>(threads);
  // Progress is asked for only when standard error is a terminal, which keeps it out of redirected
  // logs.
  options.progress = isatty(STDERR_FILENO) == 1;
  Printer printer{&db, hex ? nullptr : &queries, {}, false};
  const bool ok = fp::search(db, query_words, query_count, options, Printer::emit, &printer, &error);
  // Writes what is left below the 1 MiB mark, even after a failed search, so lines already emitted
  // are still printed.
  printer.flush();
  // fwrite may only have filled stdio's own buffer; a full disk or closed pipe can show up as late
  // as this flush.
  if (fflush(stdout) != 0 || ferror(stdout)) printer.write_failed = true;
  // Tested before ok, so that an output failure is reported as such even if it also made the
  // search return false.
  if (printer.write_failed) return fail("search", std::string("cannot write the output: ") + strerror(errno));
  if (!ok) return fail("search", error);
  return 0;
}

}  // namespace

// Passes on the arguments after the subcommand's name, so both handlers count their own from 0.
int cmd_fp(int argc, char** argv) {
  if (argc == 0) return usage_error("fp: index or search expected (try 'vxbase fp --help')");
  if (!strcmp(argv[0], "--help") || !strcmp(argv[0], "-h")) {
    fputs(kUsage, stdout);
    return 0;
  }
  if (!strcmp(argv[0], "index")) return cmd_index(argc - 1, argv + 1);
  if (!strcmp(argv[0], "search")) return cmd_search(argc - 1, argv + 1);
  return usage_error("fp: index or search expected (try 'vxbase fp --help')");
}

}  // namespace vx::tool
