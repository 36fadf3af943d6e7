// Data tables installed with the host programs, found through the product's
// environment variables.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/utl_os.h"
#include "utl_file.h"
#include "utl_mem.h"
#include "utl_posix.h"

namespace {

// Finds a readable table file by trying directories from environment variables in a fixed order,
// and can fill in those variables from the running program's location. Paths built here share one
// static buffer, so a caller must copy a result to keep it past the next lookup. Defaults must be
// set up before the lookups that depend on them.
constexpr const char* kSource = "utl_file";
constexpr size_t kResultSize = 2048;
constexpr size_t kProgramPathSize = 100000;

char result_buffer[kResultSize];
// VX_FILE_PATH as it was on first need; kept for the life of the process.
char* file_path = nullptr;
// Tells "not looked up yet" from "looked up and unset"; an unset variable is remembered too, so
// setting it later has no effect.
bool file_path_known = false;

const char* table_file_path() {
  if (!file_path_known) {
    file_path_known = true;
    const char* value = getenv("VX_FILE_PATH");
    if (value) {
      size_t n = strlen(value);
      file_path = static_cast<char*>(UTL_DMEM_ALLOC(static_cast<unsigned>(n + 1), kSource, __LINE__));
      if (file_path) memcpy(file_path, value, n + 1);
      else file_path_known = false;  // try again next time
    }
  }
  return file_path;
}

// Builds a candidate in the result buffer; null when it does not fit or cannot be read.
char* candidate(const char* format, const char* dir, const char* name) {
  int n = snprintf(result_buffer, sizeof result_buffer, format, dir, name);
  // snprintf returns the length it wanted, so 2048 or more means the path was cut; 2047 characters
  // still fit.
  if (n < 0 || static_cast<size_t>(n) >= sizeof result_buffer) return nullptr;
  return vx::os::readable(result_buffer) ? result_buffer : nullptr;
}

}  // namespace

char* UTL_TABLES_PATH_SEARCH(const char* name) {
  if (name == nullptr) return nullptr;
  const char* path = table_file_path();
  if (path == nullptr) return nullptr;
  return UTL_FILE_PATH_SEARCH(name, path);
}

// The first readable candidate wins: the tables directory itself, then the search path, then the
// tables subdirectory of each root. Empty variables are skipped, as they would otherwise give
// paths starting at the file system root.
char* UTL_TABLES_FILESPEC(const char* name) {
  if (name == nullptr) return nullptr;
  const char* tables = getenv("VX_3DB_TABLES");
  if (tables && *tables)
    if (char* hit = candidate("%s/%s", tables, name)) return hit;
  if (char* hit = UTL_TABLES_PATH_SEARCH(name)) return hit;
  for (const char* var : {"VX_3DB", "VX_ROOT", "VIRNOX_HOME"}) {
    const char* dir = getenv(var);
    if (dir && *dir)
      if (char* hit = candidate("%s/tables/%s", dir, name)) return hit;
  }
  return nullptr;
}

// Returns 1 on every path, including when memory or the program's path cannot be had.
int UTL_TABLES_INIT_ENV(void) {
  char* program = static_cast<char*>(UTL_DMEM_ALLOC(kProgramPathSize, kSource, __LINE__));
  if (program == nullptr) return 1;
  if (vx::os::executable_path(program, kProgramPathSize)) {
    char* slash = strrchr(program, '/');
    // Leaves the directory: /opt/x/tool becomes /opt/x.
    if (slash) *slash = 0;
    if (slash == program) program[0] = 0;  // a program in the root: the root is ""
    const char* old_path = getenv("PATH");
    if (old_path == nullptr) old_path = "";
    // The 3 covers two colons and the terminator: "/bin" and "/opt/x" need 4 + 6 + 3 = 13 bytes.
    // The length limit matches the precision given to snprintf.
    size_t n = strnlen(old_path, kProgramPathSize) + strlen(program) + 3;
    char* path = static_cast<char*>(UTL_DMEM_ALLOC(static_cast<unsigned>(n), kSource, __LINE__));
    if (path == nullptr || snprintf(path, n, "%.*s:%s:", static_cast<int>(kProgramPathSize), old_path, program) < 0 ||
        vxp_setenv("PATH", path, 1) != 0)
      fputs("SetEnv failed", stderr);
    UTL_DMEM_FREE(path, kSource, __LINE__);
    // Values already in the environment win, whereas PATH above is extended on each successful
    // call.
    if (getenv("VX_3DB") == nullptr) vxp_setenv("VX_3DB", program, 1);
    if (getenv("VX_3DB_TABLES") == nullptr) {
      // sizeof counts the terminator, so this adds 8.
      size_t m = strlen(program) + sizeof "/tables";
      char* tables = static_cast<char*>(UTL_DMEM_ALLOC(static_cast<unsigned>(m), kSource, __LINE__));
      if (tables) {
        snprintf(tables, m, "%s/tables", program);
        vxp_setenv("VX_3DB_TABLES", tables, 1);
        UTL_DMEM_FREE(tables, kSource, __LINE__);
      }
    }
  }
  UTL_DMEM_FREE(program, kSource, __LINE__);
  return 1;
}
