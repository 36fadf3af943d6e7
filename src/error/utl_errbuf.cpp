// The error buffer: standard error captured into a file and read back.
//
// Capture moves descriptor 2 onto the capture file (dup2), so the stderr stream,
// every other writer of descriptor 2 and the children of the process all write
// there. The descriptor standard error had before is kept aside and put back by
// UTL_ERRBUF_QUIT. A capture file that cannot be opened is found out before
// standard error is touched, so a failed start leaves it working.
#include "utl_errbuf.h"

#include <cstdio>
#include <cstring>

#include "platform/utl_os.h"
#include "platform/stderr_io.h"
#include "platform/term_io.h"
#include "utl_error.h"
#include "utl_mem.h"
#include "utl_posix.h"
#include "utl_scan.h"
#include "utl_str.h"

namespace {

constexpr const char* kSource = "utl_errbuf";
constexpr int kStderr = 2;

bool active = false;
bool fresh = true;
char* capture_path = nullptr;
UtlStrBuff* collector = nullptr;
int saved_stderr = -1;  // where standard error went before capture

// Puts standard error back where it went before capture.
void restore_stderr() {
  fflush(stderr);
  if (saved_stderr >= 0) {
    vx::os::move_descriptor(saved_stderr, kStderr);
    saved_stderr = -1;
  }
  clearerr(stderr);
}

void forget_capture() {
  if (active) restore_stderr();
  UTL_DMEM_FREE(capture_path, kSource, __LINE__);
  capture_path = nullptr;
  UTL_STR_BUFF_DESTROY(collector);
  collector = nullptr;
  active = false;
}

// The working directory (empty when it cannot be had), "/" and "stderr.out".
char* default_path() {
  char cwd[4096];
  if (getcwd_mixed(cwd, static_cast<int>(sizeof cwd)) == nullptr) cwd[0] = 0;
  return UTL_STR_NCONCATENATE(cwd, "/", "stderr.out", static_cast<const char*>(nullptr));
}

// Points standard error at a new, empty capture file; false when it cannot be
// opened (standard error unchanged).
bool capture_into(const char* path) {
  const int fd = vx::os::open_capture_file(path);
  if (fd < 0) return false;
  fflush(stderr);
  if (!vx::os::move_descriptor(fd, kStderr)) return false;
  clearerr(stderr);
  setvbuf(stderr, nullptr, _IONBF, 0);
  return true;
}

void report_open_failure(const char* routine, const char* path) {
  printf("%s; failed to open file, %s\n", routine, path);
  fflush(stdout);
  UTL_ERROR_ADD_TRACE(routine);
}

}  // namespace

int UTL_ERRBUF_INIT(const char* path) {
  if (fresh) {
    forget_capture();
    if (vx::os::is_terminal(kStderr)) fresh = false;
  } else if (active) {
    return 0;
  }
  char* own = path ? UTL_DSTR_SAVE(path, kSource, __LINE__) : default_path();
  UtlStrBuff* buffer = own ? UTL_STR_BUFF_CREATE(100, 100) : nullptr;
  if (buffer == nullptr) {
    UTL_DMEM_FREE(own, kSource, __LINE__);
    UTL_ERROR_ADD_TRACE("UTL_ERRBUF_INIT");
    return 0;
  }
  const int before = saved_stderr < 0 ? vx::os::keep_descriptor(kStderr) : saved_stderr;
  if (!capture_into(own)) {
    if (before >= 0 && before != saved_stderr) vx::os::close(before);
    report_open_failure("UTL_ERRBUF_INIT", own);
    UTL_DMEM_FREE(own, kSource, __LINE__);
    UTL_STR_BUFF_DESTROY(buffer);
    return 0;
  }
  saved_stderr = before;
  capture_path = own;
  collector = buffer;
  active = true;
  return 1;
}

int UTL_ERRBUF_PENDING(void) {
  if (!active) return 0;
  fflush(stderr);
  return vx::os::descriptor_size(kStderr) > 0 ? 1 : 0;
}

int UTL_ERRBUF_GET(char** text) {
  if (text == nullptr) return 0;
  *text = nullptr;
  if (!active) return 0;
  fflush(stderr);
  FILE* file = fopen(capture_path, "re");
  if (file == nullptr) {
    UTL_ERROR_ADD_TRACE("UTL_ERRBUF_GET");
    return 0;
  }
  UTL_STR_BUFF_CLEAR(collector);
  bool ok = true, any = false;
  char* line = nullptr;
  while (ok && UTL_SCAN_LINE(file, "\\", nullptr, &line) > 0) {
    ok = UTL_STR_BUFF_ADD(collector, line) != nullptr && UTL_STR_BUFF_ADD(collector, "\n") != nullptr;
    any = true;
  }
  fclose(file);
  if (!ok) {
    UTL_STR_BUFF_CLEAR(collector);
    UTL_ERROR_ADD_TRACE("UTL_ERRBUF_GET");
    return 0;
  }
  if (any) *text = UTL_STR_BUFF_STEAL(collector);
  return 1;
}

int UTL_ERRBUF_CLEAR(void) {
  if (!active) return 1;
  fflush(stderr);
  vx::os::unlink(capture_path);
  if (!capture_into(capture_path)) {
    report_open_failure("UTL_ERRBUF_CLEAR", capture_path);
    return 0;
  }
  return 1;
}

int UTL_ERRBUF_QUIT(void) {
  if (!active) return 1;
  restore_stderr();
  vx::os::unlink(capture_path);
  forget_capture();
  return 1;
}
