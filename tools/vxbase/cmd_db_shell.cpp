// vxbase db shell FILE - an interactive console for a database, built on the
// library's own terminal layer: the ASCII terminal with line editing, history
// and More paging when standard input is a terminal, the file terminal (each
// command echoed) when it is a file or a pipe, so that a script can be run with
// `vxbase db shell FILE < script`.
//
// Every command opens the database for what it needs and closes it again, so
// the file is locked only while a change is written. Failures are reported
// through the error stack and printed through the terminal; the shell goes on.
// Ctrl-C (or "Q" at the More prompt) stops a long listing at its next key.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "commands.hpp"
#include "db_display.hpp"
#include "vxbase.h"

namespace vx::tool {
namespace {

constexpr const char* kHelp =
    "commands (KEY is a key number; TEXT runs to the end of the line):\n"
    "  ls                   keys in use: key, record capacity, name\n"
    "  get KEY              the record of KEY\n"
    "  get --name NAME      the record of the newest key named NAME\n"
    "  find NAME            every key named NAME, newest first\n"
    "  put NAME TEXT        a new key named NAME with TEXT as its record\n"
    "  write KEY TEXT       TEXT becomes the record of KEY\n"
    "  rm KEY               deletes KEY with its name and record\n"
    "  info                 the header fields\n"
    "  check                checks the file's structure\n"
    "  help                 this list\n"
    "  quit                 leaves the shell (also: exit, end of input)\n"
    "keys: Ctrl-P/Ctrl-N or the arrows recall earlier lines, Ctrl-W switches paging,\n"
    "Ctrl-C stops a long listing, Ctrl-T lists the history.\n";

void say(const std::string& text) { UTL_TERM_OUTPUT_LINE(text.c_str()); }

int print_through_terminal(FILE*, const char* text) {
  UTL_TERM_OUTPUT_LINE(text);
  return 1;
}

// What the database family writes to standard error during one command.
class ErrorStreamCapture {
 public:
  ErrorStreamCapture() {
    fflush(stderr);
    file_ = tmpfile();
    saved_ = file_ ? dup(2) : -1;
    if (saved_ >= 0) dup2(fileno(file_), 2);
  }
  ~ErrorStreamCapture() { finish(); }
  ErrorStreamCapture(const ErrorStreamCapture&) = delete;
  ErrorStreamCapture& operator=(const ErrorStreamCapture&) = delete;

  // The captured text as one line ("; " between its lines).
  std::string finish() {
    if (saved_ < 0) return text_;
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
    rewind(file_);
    char line[512];
    while (fgets(line, sizeof line, file_)) {
      size_t n = strcspn(line, "\r\n");
      if (n == 0) continue;
      if (!text_.empty()) text_ += "; ";
      text_.append(line, n);
    }
    fclose(file_);
    file_ = nullptr;
    return text_;
  }

 private:
  FILE* file_ = nullptr;
  int saved_ = -1;
  std::string text_;
};

class Shell {
 public:
  explicit Shell(const char* path) : path_(path) {}

  int failures() const { return failures_; }

  // Runs one command line; false for quit.
  bool run(const std::string& line) {
    std::vector<std::string> words = split(line);
    if (words.empty()) return true;
    const std::string& verb = words[0];
    if (verb == "quit" || verb == "exit") return false;
    ErrorStreamCapture capture;
    if (verb == "help" || verb == "?") {
      say(kHelp);
    } else if (verb == "ls") {
      ls(words, capture);
    } else if (verb == "get") {
      get(words, capture);
    } else if (verb == "find") {
      find(words, capture);
    } else if (verb == "put") {
      put(words, line, capture);
    } else if (verb == "write") {
      write(words, line, capture);
    } else if (verb == "rm") {
      rm(words, capture);
    } else if (verb == "info") {
      info(words, capture);
    } else if (verb == "check") {
      check(words, capture);
    } else {
      fail(capture, "BAD_COMMAND", verb, "unknown command '" + verb + "' (try help)");
    }
    return true;
  }

 private:
  static std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
      if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
  }

  // The text after the first `skip` words of the line, as typed.
  static std::string rest_of(const std::string& line, int skip) {
    size_t i = 0;
    for (int w = 0; w < skip; ++w) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    }
    if (i < line.size()) ++i;  // the one blank that separates the text
    return line.substr(i < line.size() ? i : line.size());
  }

  // Reports a failure on the error stack and prints it; what the database
  // family wrote to standard error meanwhile becomes part of the message.
  void fail(ErrorStreamCapture& capture, const char* code, const std::string& routine, std::string message) {
    std::string printed = capture.finish();
    if (!printed.empty()) message += " (" + printed + ")";
    UTL_ERROR_SET("VXBASE", "DB", "WARNING", code, ("db shell " + routine).c_str());
    UTL_ERROR_SET_MESSAGE(message.c_str());
    UTL_ERROR_PRINT(stdout);
    ++failures_;
  }

  bool usage(ErrorStreamCapture& capture, const std::string& verb, const char* form) {
    fail(capture, "BAD_ARGUMENTS", verb, std::string("usage: ") + form);
    return false;
  }

  static bool parse_key(const std::string& text, int* key) {
    if (text.empty() || text.size() > 10) return false;
    long long v = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 0x7FFFFFFF) return false;
    *key = int(v);
    return true;
  }

  UtlDbHeader* open(ErrorStreamCapture& capture, const std::string& verb, const char* mode) {
    UtlDbHeader* db = UTL_DB_OPEN(path_, mode, 0);
    if (db == nullptr)
      fail(capture, "DB_OPEN_ERROR", verb,
           std::string(path_) + ": cannot open the database" + (*mode == 'u' ? " for update (locked?)" : ""));
    return db;
  }

  // Keys worth asking about: no more than the file has room for, whatever a
  // damaged header claims.
  static int key_limit(UtlDbHeader* db) {
    long long room = 0;
    FILE* f = fdopen(dup(UTL_DB_FILE(db)), "rb");
    if (f) {
      if (fseek(f, 0, SEEK_END) == 0) room = ftell(f) / 16;
      fclose(f);
    }
    return int(db->key_count < room ? db->key_count : room);
  }

  // TEXT becomes the whole record: a block keeps its capacity (a shorter record
  // would leave the old tail bytes, and a reused block those of a deleted
  // record), so the rest of the block is written with zeros, which get drops.
  static bool store(UtlDbHeader* db, int key, const std::string& text) {
    if (!UTL_DB_WRITE(db, key, int(text.size()), text.data())) return false;
    int capacity = 0;
    if (!UTL_DB_INFO(db, key, 0, nullptr, &capacity) || capacity <= int(text.size())) return true;
    std::string padded = text;
    padded.resize(size_t(capacity), '\0');
    return UTL_DB_WRITE(db, key, capacity, padded.data());
  }

  // Stops a listing when an interrupt has come; true when it did.
  static bool interrupted(const char* routine) {
    if (!UTL_INTR_PENDING()) return false;
    UTL_INTR_CLEAR();
    UTL_TERM_CHECK_OUTPUT();
    UTL_INTR_SET_ERROR(routine);
    UTL_ERROR_PRINT(stdout);
    return true;
  }

  void ls(const std::vector<std::string>& w, ErrorStreamCapture& capture) {
    if (w.size() != 1) return void(usage(capture, "ls", "ls"));
    UtlDbHeader* db = open(capture, "ls", "r");
    if (!db) return;
    for (int k = 0, limit = key_limit(db); k < limit; ++k) {
      if (interrupted("db shell ls")) break;
      char name[256] = "";
      int capacity = 0;
      if (UTL_DB_FIND(db, k, nullptr) != k || !UTL_DB_INFO(db, k, sizeof name, name, &capacity)) continue;
      say(std::to_string(k) + "\t" + std::to_string(capacity) + "\t" +
          (name[0] ? display(name, strlen(name)) : "-") + "\n");
    }
    UTL_DB_CLOSE(db);
  }

  void get(const std::vector<std::string>& w, ErrorStreamCapture& capture) {
    int key = -1;
    bool by_name = w.size() == 3 && w[1] == "--name";
    if (!by_name && !(w.size() == 2 && parse_key(w[1], &key)))
      return void(usage(capture, "get", "get KEY | get --name NAME"));
    UtlDbHeader* db = open(capture, "get", "r");
    if (!db) return;
    if (by_name) key = UTL_DB_FIND(db, -1, w[2].c_str());
    if (key < 0 || UTL_DB_FIND(db, key, nullptr) != key) {
      UTL_DB_CLOSE(db);
      return fail(capture, "NO_SUCH_KEY", "get", by_name ? "no key named " + w[2] : "no key " + w[1]);
    }
    int capacity = 0, delivered = 0;
    UTL_DB_INFO(db, key, 0, nullptr, &capacity);
    std::string record(size_t(capacity > 0 ? capacity : 0), '\0');
    bool ok = UTL_DB_READ(db, key, capacity, record.data(), &delivered);
    UTL_DB_CLOSE(db);
    if (!ok) return fail(capture, "DB_READ_ERROR", "get", "cannot read the record of key " + std::to_string(key));
    // Records are padded to the allocation unit; the zero bytes of the padding
    // are not shown.
    size_t n = size_t(delivered);
    while (n > 0 && record[n - 1] == 0) --n;
    say(display(record.data(), n) + "\n");
  }

  void find(const std::vector<std::string>& w, ErrorStreamCapture& capture) {
    if (w.size() != 2) return void(usage(capture, "find", "find NAME"));
    UtlDbHeader* db = open(capture, "find", "r");
    if (!db) return;
    int found = 0;
    std::set<int> seen;  // a damaged chain could lead back on itself
    for (int k = UTL_DB_FIND(db, -1, w[1].c_str()); k >= 0 && seen.insert(k).second;
         k = UTL_DB_FIND_NEXT(db, k, w[1].c_str())) {
      if (interrupted("db shell find")) break;
      say(std::to_string(k) + "\n");
      ++found;
    }
    UTL_DB_CLOSE(db);
    if (!found) fail(capture, "NO_SUCH_KEY", "find", "no key named " + w[1]);
  }

  void put(const std::vector<std::string>& w, const std::string& line, ErrorStreamCapture& capture) {
    if (w.size() < 2) return void(usage(capture, "put", "put NAME TEXT"));
    if (w[1].size() > 255) return void(usage(capture, "put", "put NAME TEXT (NAME of 1 to 255 bytes)"));
    std::string text = w.size() > 2 ? rest_of(line, 2) : "";
    UtlDbHeader* db = open(capture, "put", "u");
    if (!db) return;
    int key = UTL_DB_GENKEY(db, w[1].c_str());
    bool ok = key >= 0 && (text.empty() || store(db, key, text));
    if (!ok && key >= 0) UTL_DB_DELETE(db, key);  // no half-made key is left behind
    UTL_DB_CLOSE(db);
    if (!ok) return fail(capture, "DB_WRITE_ERROR", "put", "cannot store the record");
    say(std::to_string(key) + "\n");
  }

  void write(const std::vector<std::string>& w, const std::string& line, ErrorStreamCapture& capture) {
    int key = -1;
    if (w.size() < 3 || !parse_key(w[1], &key)) return void(usage(capture, "write", "write KEY TEXT"));
    std::string text = rest_of(line, 2);
    UtlDbHeader* db = open(capture, "write", "u");
    if (!db) return;
    if (UTL_DB_FIND(db, key, nullptr) != key) {
      UTL_DB_CLOSE(db);
      return fail(capture, "NO_SUCH_KEY", "write", "no key " + w[1]);
    }
    bool ok = store(db, key, text);
    UTL_DB_CLOSE(db);
    if (!ok) fail(capture, "DB_WRITE_ERROR", "write", "cannot store the record");
  }

  void rm(const std::vector<std::string>& w, ErrorStreamCapture& capture) {
    int key = -1;
    if (w.size() != 2 || !parse_key(w[1], &key)) return void(usage(capture, "rm", "rm KEY"));
    UtlDbHeader* db = open(capture, "rm", "u");
    if (!db) return;
    bool present = UTL_DB_FIND(db, key, nullptr) == key;
    bool ok = present && UTL_DB_DELETE(db, key);
    UTL_DB_CLOSE(db);
    if (!present) return fail(capture, "NO_SUCH_KEY", "rm", "no key " + w[1]);
    if (!ok) fail(capture, "DB_WRITE_ERROR", "rm", "cannot delete key " + w[1]);
  }

  void info(const std::vector<std::string>& w, ErrorStreamCapture& capture) {
    if (w.size() != 1) return void(usage(capture, "info", "info"));
    UtlDbHeader* db = open(capture, "info", "r");
    if (!db) return;
    char line[160];
    snprintf(line, sizeof line, "title           %s\n",
             display(db->title, strnlen(db->title, sizeof db->title)).c_str());
    say(line);
    const struct {
      const char* name;
      int32_t value;
    } fields[] = {{"alloc_unit", db->alloc_unit},       {"small_limit", db->small_limit},
                  {"hash_kind", db->hash_kind},         {"chunk_size", db->chunk_size},
                  {"key_count", db->key_count},         {"free_key_count", db->free_key_count},
                  {"key_increment", db->key_increment}, {"bucket_count", db->bucket_count}};
    for (const auto& f : fields) {
      snprintf(line, sizeof line, "%-15s %d\n", f.name, f.value);
      say(line);
    }
    int in_use = 0;
    for (int k = 0, limit = key_limit(db); k < limit; ++k) in_use += UTL_DB_FIND(db, k, nullptr) == k;
    snprintf(line, sizeof line, "%-15s %d\n", "keys_in_use", in_use);
    say(line);
    UTL_DB_CLOSE(db);
  }

  // The structure check of `vxbase db check`, its report paged like any listing.
  void check(const std::vector<std::string>& w, ErrorStreamCapture& capture) {
    if (w.size() != 1) return void(usage(capture, "check", "check"));
    fflush(stdout);
    FILE* report = tmpfile();
    int saved = report ? dup(1) : -1;
    if (saved < 0) {
      if (report) fclose(report);
      return fail(capture, "CHECK_FAILED", "check", "cannot make a temporary file");
    }
    dup2(fileno(report), 1);
    char verb[] = "check";
    char* argv[] = {verb, const_cast<char*>(path_), nullptr};
    int status = cmd_db(2, argv);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    rewind(report);
    char line[1024];
    while (fgets(line, sizeof line, report)) say(line);
    fclose(report);
    if (status != 0) fail(capture, "CHECK_FAILED", "check", std::string(path_) + ": the check found problems");
  }

  const char* path_;
  int failures_ = 0;
};

}  // namespace

int db_shell(int argc, char** argv) {
  if (argc == 1 && (!strcmp(argv[0], "--help") || !strcmp(argv[0], "-h"))) {
    printf("usage: vxbase db shell FILE\n\nAn interactive console for the database FILE; with standard input\n"
           "a file or a pipe it runs the commands read from it, echoing each.\n\n%s",
           kHelp);
    return 0;
  }
  if (argc != 1) return usage_error("db shell FILE");
  UtlDbHeader* db = UTL_DB_OPEN(argv[0], "r", 0);
  if (db == nullptr) {
    fprintf(stderr, "vxbase db shell: %s: not a database or cannot be opened\n", argv[0]);
    return 1;
  }
  UTL_DB_CLOSE(db);

  Shell shell(argv[0]);
  DSP_ASCII_TERMINAL();
  bool interactive = MachUpdateBuffer != nullptr;  // the ASCII terminal, not the file terminal
  if (interactive) UTL_TERM_MORE_ON();
  UtlSignalHandler previous_handler = UTL_SIGNAL_SIGNAL(SIGINT, UTL_INTR_CATCH);
  UtlErrorOutputFn previous_output = UTL_ERROR_DEFINE_OUTPUT_MSG(print_through_terminal);
  UTL_ERROR_SET_REPORTING(2);
  if (interactive) say(std::string("database ") + argv[0] + ": type help for the commands, quit to leave\n");
  // The whole line buffer: an input line is never cut.
  std::vector<char> line(10241);
  for (;;) {
    UTL_INTR_CLEAR();
    say("db> ");
    int terminator = 0;
    int n = UTL_TERM_GET_LINE(line.data(), 10240, &terminator);
    if (UTL_INTR_PENDING()) {  // Ctrl-C at the prompt abandons the line
      say("\n");
      continue;
    }
    if (n == 0) {
      say("\n");
      break;
    }
    std::string text(line.data(), size_t(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!shell.run(text)) break;
  }
  UTL_TERM_FLUSH();
  UTL_ERROR_DEFINE_OUTPUT_MSG(previous_output);
  UTL_SIGNAL_SIGNAL(SIGINT, previous_handler);
  DSP_ASCII_TERMINAL_CLOSE();
  DSP_FILE_TERMINAL_CLOSE();
  fflush(stdout);
  if (shell.failures()) {
    fprintf(stderr, "vxbase db shell: %d command%s failed\n", shell.failures(), shell.failures() == 1 ? "" : "s");
    return 1;
  }
  return 0;
}

}  // namespace vx::tool
