// The option parser over arbitrary argument vectors and options files.
//
// Input: the bytes before the first 0xFF are the options file's content; the rest,
// split at NUL bytes, are the arguments after argument 0. An argument "@F" is
// replaced by the options file's path, so "-@ @F" reads it (and the file may name
// itself). The table has one option of every type and is rebuilt for each input,
// since keyword options without a list move their value pointer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "utl_error.h"
#include "utl_parseopt.h"

namespace {

const std::string& file_path() {
  static const std::string path = [] {
    atexit([] { remove(file_path().c_str()); });
    return "/tmp/parseopt_fuzz_" + std::to_string(getpid()) + ".opt";
  }();
  return path;
}

UtlParseOpt Opt(const char* name, uint32_t type, void* value, double minimum = 0, double maximum = 0) {
  UtlParseOpt r;
  memset(&r, 0, sizeof r);
  r.name = name;
  r.type = type;
  r.value = value;
  r.minimum = minimum;
  r.maximum = maximum;
  r.help = "help";
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] { return freopen("/dev/null", "w", stdout) != nullptr; }();
  (void)quiet;
  const uint8_t* split = static_cast<const uint8_t*>(memchr(data, 0xFF, size));
  size_t file_size = split ? static_cast<size_t>(split - data) : 0;
  FILE* f = fopen(file_path().c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, file_size, f);
  fclose(f);

  std::vector<std::string> words;
  std::string current;
  for (size_t i = split ? file_size + 1 : 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (!current.empty()) words.push_back(current);
  if (words.size() > 64) words.resize(64);

  static const char* colours[] = {"red", "green", "blue", nullptr};
  static const char* sizes[] = {"small", "large", nullptr};
  static const char* empty_list[] = {nullptr};
  int i = 0, flag = 0, sw = 0, kw = 0, kw2 = 0;
  double d = 0;
  float fl = 0;
  char *s = nullptr, *in = nullptr, *out = nullptr;
  UtlParseOpt table[] = {
      Opt("int", UTL_OPT_INT, &i, 1, 10),       Opt("intx", UTL_OPT_INT, &i, 5, 0),
      Opt("double", UTL_OPT_DOUBLE, &d, 5, 0),  Opt("string", UTL_OPT_STRING, &s),
      Opt("x", UTL_OPT_FLAG, &flag),            Opt("verbose", UTL_OPT_SWITCH, &sw),
      Opt("float", UTL_OPT_FLOAT, &fl, -1, 1),  Opt("in", UTL_OPT_OLDFILE, &in),
      Opt("out", UTL_OPT_NEWFILE, &out),        Opt("colour", UTL_OPT_KEYWORD, &kw),
      Opt("size", UTL_OPT_KEYWORD_NOCASE, sizes), Opt("none", UTL_OPT_KEYWORD, &kw2),
      Opt("odd", 8, nullptr),                   Opt("Heading", UTL_OPT_HEADING, nullptr),
      Opt("^hidden", UTL_OPT_SWITCH, &sw),      Opt("*", UTL_OPT_SWITCH, nullptr),
      Opt("!", 0, nullptr),
  };
  table[0].has_exception = 1;
  table[0].exception = 99;
  table[9].default_text = colours;
  table[11].default_text = empty_list;
  UTL_PARSE_SET_DEFAULTS(table);

  std::vector<std::vector<char>> storage;
  storage.emplace_back(std::vector<char>{'f', 'u', 'z', 'z', '\0'});
  for (const std::string& w : words) {
    std::string arg = w == "@F" ? file_path() : w;
    storage.emplace_back(arg.begin(), arg.end());
    storage.back().push_back('\0');
  }
  std::vector<char*> argv;
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  int count = static_cast<int>(sizeof table / sizeof table[0]);
  int result = UTL_PARSE_OPT(static_cast<int>(argv.size()) - 1, argv.data(), count, table);
  if (result < 0 || result > static_cast<int>(argv.size()) - 1) __builtin_trap();
  UTL_ERROR_CLEAR();
  return 0;
}
