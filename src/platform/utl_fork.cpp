// Interactive commands and shells with the terminal in its normal mode.
#include "utl_fork.h"

#include <cstdlib>
#include <cstring>

#include "dsp_term.h"
#include "utl_error.h"
#include "utl_mem.h"
#include "utl_proc.h"
#include "utl_str.h"

namespace {

constexpr const char* kSource = "utl_fork";

int tty_mode = 0;
char* command_shell = nullptr;  // kept by UTL_FORK_COMMAND
char* interactive_shell = nullptr;  // kept by UTL_FORK_SHELL

// $SHELL or "sh", copied on the first call and kept; null when the copy cannot
// be made (the next call tries again).
const char* user_shell(char** kept) {
  if (*kept == nullptr) {
    const char* value = getenv("SHELL");
    *kept = UTL_DSTR_SAVE(value ? value : "sh", kSource, __LINE__);
  }
  return *kept;
}

// Inside double quotes the shell still gives \ " $ and ` a meaning; escaping
// them hands the command on to the user shell as written.
bool needs_escape(char c) { return c == '\\' || c == '"' || c == '$' || c == '`'; }

int run_in_normal_mode(const char* text) {
  DSP_TERM_PUSH();
  DSP_TERM_RESTORE();
  UTL_PROC_SYSTEM(text);
  DSP_TERM_POP();
  return 1;
}

}  // namespace

int UTL_FORK_COMMAND(const char* command) {
  const char* shell = user_shell(&command_shell);
  if (shell == nullptr || command == nullptr) {
    UTL_ERROR_ADD_TRACE("UTL_FORK_COMMAND");
    return 0;
  }
  size_t escapes = 0;
  for (const char* p = command; *p; ++p) escapes += needs_escape(*p);
  const size_t size = strlen(shell) + strlen(command) + escapes + 7;  // " -c " + 2 quotes + NUL
  if (size > 0xFFFFFFFFu) {
    UTL_ERROR_ADD_TRACE("UTL_FORK_COMMAND");
    return 0;
  }
  auto* text = static_cast<char*>(UTL_DMEM_ALLOC(static_cast<unsigned>(size), kSource, __LINE__));
  if (text == nullptr) {
    UTL_ERROR_ADD_TRACE("UTL_FORK_COMMAND");
    return 0;
  }
  char* out = text;
  out += strlen(strcpy(out, shell));
  out += strlen(strcpy(out, " -c \""));
  for (const char* p = command; *p; ++p) {
    if (needs_escape(*p)) *out++ = '\\';
    *out++ = *p;
  }
  *out++ = '"';
  *out = 0;
  run_in_normal_mode(text);
  UTL_DMEM_FREE(text, kSource, __LINE__);
  return 1;
}

int UTL_FORK_SHELL(void) {
  const char* shell = user_shell(&interactive_shell);
  if (shell != nullptr) run_in_normal_mode(shell);
  return 1;
}

int UTL_FORK_SET_TTY(int mode) {
  tty_mode = mode;
  return tty_mode;
}
