// The session log: levelled messages and error tracebacks in one file per process.
//
// File layout (text):
//
//   # UTL_LOG Session\n
//   #\n
//   # Created <ctime text, which ends in \n>
//   #\n
//   LEVEL: <message as the caller formatted it>      one per message
//   ERROR: Error trace from ROUTINE\n                 one per traceback, then
//   <the error frame as UTL_ERROR_PRINT prints it>
#include "utl_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "utl_error.h"
#include "utl_file.h"
#include "utl_mem.h"
#include "utl_str.h"

namespace {

constexpr const char* kSource = "utl_log";
constexpr int kLevels = 4;

int threshold = 0;
FILE* log_stream = nullptr;
bool default_failed = false;  // the default log could not be made: not tried again
bool names_made = false;
char* level_names[kLevels + 1] = {};  // the last entry stays null

// The name of a level, or null for a level without one.
const char* level_name(int level) {
  static const char* const kFallback[kLevels] = {"ERROR", "WARNING", "INFO", "DEBUG"};
  if (level < 0 || level >= kLevels) return nullptr;
  return level_names[level] ? level_names[level] : kFallback[level];
}

void make_level_names() {
  if (names_made) return;
  names_made = true;
  static const char* const kNames[kLevels] = {"error", "warning", "info", "debug"};
  UTL_ERROR_PUSH();  // a copy that cannot be made leaves no entry; the built-in name serves
  for (int i = 0; i < kLevels; ++i) level_names[i] = UTL_STR_UPCASE(kNames[i]);
  UTL_ERROR_POP();
}

void open_log(const char* path) {
  FILE* file = nullptr;
  if (path != nullptr) {
    file = fopen(path, "we");
  } else {
    UTL_ERROR_PUSH();  // the log makes no error entries
    char* cwd = UTL_FILE_GETCWD();
    char* made = UTL_STR_NCONCATENATE(cwd ? cwd : ".", "/", "utl_log.log", static_cast<const char*>(nullptr));
    UTL_ERROR_POP();
    const char* name = made ? made : "utl_log.log";
    file = fopen(name, "we");
    fprintf(stderr, "INFO: Deafult log file: %s\n", name);
    fflush(stderr);
    UTL_DMEM_FREE(made, kSource, __LINE__);
    UTL_DMEM_FREE(cwd, kSource, __LINE__);
  }
  const time_t now = time(nullptr);
  const char* when = ctime(&now);
  FILE* out = file ? file : stderr;
  fprintf(out, "# UTL_LOG Session\n#\n# Created %s#\n", when ? when : "\n");
  if (file == nullptr) {
    fputs("# Could not create log file due to write permissions in working directory.\n", stderr);
    if (path == nullptr) default_failed = true;
  }
  fflush(out);
  log_stream = file;
  make_level_names();
}

// Opens the default log for an error-level report when no log is open (also
// after a host's own path failed); a default that failed is not tried again, so
// its header and notice appear once.
void open_default_for_error() {
  if (log_stream != nullptr || default_failed) return;
  threshold = 0;
  open_log(nullptr);
}

}  // namespace

void UTL_LOG_InitReporting(const char* path, int level_threshold) {
  if (log_stream != nullptr) return;
  threshold = level_threshold;
  open_log(path);
}

void UTL_LOG_ReportPrintf(int level, const char* format, ...) {
  if (level > threshold) return;
  if (level == 0) open_default_for_error();
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  if (log_stream != nullptr) {
    if (const char* name = level_name(level)) fprintf(log_stream, "%s: ", name);
    vfprintf(log_stream, format, args);
    fflush(log_stream);
  } else {
    vfprintf(stderr, format, args);
    fflush(stderr);
  }
  va_end(args);
}

void UTL_LOG_ReportErrorTrace(const char* routine) {
  if (!UTL_ERROR_IS_SET()) return;
  const char* name = routine ? routine : "";
  if (threshold >= 0) {
    open_default_for_error();
    if (log_stream == nullptr) {
      fprintf(stderr, "Error trace from %s\n", name);
      UTL_ERROR_SHOW();
      return;
    }
    fprintf(log_stream, "%s: Error trace from %s\n", level_name(0), name);
    fflush(log_stream);
  } else if (log_stream == nullptr) {
    UTL_ERROR_SHOW();
    return;
  }
  UTL_ERROR_PRINT(log_stream);
  fflush(log_stream);
}
