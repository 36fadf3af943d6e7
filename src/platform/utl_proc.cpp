// Running shell commands: synchronous runs and pipes to or from a command.
//
// Children are started with posix_spawn and the argument vector {sh, -c,
// COMMAND}, so the command text reaches the shell exactly as the caller wrote
// it. Every descriptor the library opens is close-on-exec, and the children get
// only 0, 1 and 2 (everything from 3 up is closed in the child), so a pipe end
// never leaks into another child and keeps its reader from seeing the end.
//
// Pipe streams are stdio cookie streams over the parent's end of the pipe: the
// write function blocks SIGPIPE while it writes (and takes back the signal it
// raised), so a command that stops reading gives EPIPE instead of ending the
// host; the close function waits for the command, so a stream closed with a
// plain fclose leaves no finished child behind.
#include "utl_proc.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "internal/console.hpp"
#include "utl_mem.h"

extern char** environ;

namespace {

constexpr const char* kSource = "utl_proc";
constexpr const char* kDefaultShell = "/bin/sh";
// Descriptor arguments of spawn_shell: keep the parent's, or /dev/null.
constexpr int kInherit = -1;
constexpr int kDevNull = -2;

char shell_path[4096];
bool shell_fixed = false;
UtlProcSystemHandler system_handler = nullptr;

// One stream from UTL_PROC_POPEN that is not closed yet.
struct PipeRecord {
  int fd;             // the parent's end of the pipe
  pid_t pid;          // the shell, or -1 before it started
  FILE* stream;
  bool in_pclose;     // UTL_PROC_PCLOSE is closing it and takes the record
  int code;           // exit code, set when the stream closes
  PipeRecord* next;
};
PipeRecord* open_pipes = nullptr;

// Children that run on the console hold it in the user's settings; raw mode
// comes back when the last of them has ended.
int console_holds = 0;
bool console_suspended = false;

void hold_console() {
  if (console_holds++ == 0) console_suspended = vx::term::console_suspend();
}

void release_console() {
  if (console_holds > 0 && --console_holds == 0 && console_suspended) {
    console_suspended = false;
    vx::term::console_resume();
  }
}

// The shell: $CYGBASE/bin/sh.exe or $CYGBASE/bin/sh when CYGBASE is set and the
// file exists, else /bin/sh. Fixed by the first lookup that finds CYGBASE set.
const char* shell() {
  if (shell_fixed) return shell_path;
  const char* base = getenv("CYGBASE");
  if (base == nullptr) return kDefaultShell;
  shell_fixed = true;
  for (const char* tail : {"/bin/sh.exe", "/bin/sh"}) {
    int n = snprintf(shell_path, sizeof shell_path, "%s%s", base, tail);
    if (n > 0 && static_cast<size_t>(n) < sizeof shell_path && access(shell_path, F_OK) == 0) return shell_path;
  }
  snprintf(shell_path, sizeof shell_path, "%s", kDefaultShell);
  return shell_path;
}

// The program name the shell is started under: the last component of its path.
const char* shell_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Places fd (kInherit: leave the parent's, kDevNull: /dev/null) on target.
int place(posix_spawn_file_actions_t* actions, int fd, int target, int flags) {
  if (fd == kInherit) return 0;
  if (fd == kDevNull) return posix_spawn_file_actions_addopen(actions, target, "/dev/null", flags, 0);
  return posix_spawn_file_actions_adddup2(actions, fd, target);
}

// Starts "shell -c command" with child_in on 0 and child_out on 1. The pid, or
// -1 with the error number in *error.
pid_t spawn_shell(const char* path, const char* command, int child_in, int child_out, int* error) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  pid_t pid = -1;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) {
    *error = rc;
    return -1;
  }
  rc = posix_spawnattr_init(&attributes);
  if (rc == 0) {
    // A command started from a signal handler (a probe) must not inherit its
    // blocked signals.
    sigset_t none;
    sigemptyset(&none);
    rc = posix_spawnattr_setsigmask(&attributes, &none);
    if (rc == 0) rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    if (rc == 0) rc = place(&actions, child_in, 0, O_RDONLY);
    if (rc == 0) rc = place(&actions, child_out, 1, O_WRONLY);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (rc == 0) {
      char* argv[] = {const_cast<char*>(shell_name(path)), const_cast<char*>("-c"), const_cast<char*>(command),
                      nullptr};
      rc = posix_spawn(&pid, path, &actions, &attributes, argv, environ);
    }
    posix_spawnattr_destroy(&attributes);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *error = rc;
    return -1;
  }
  return pid;
}

// Waits for the child: its exit status, 128 + N when signal N ended it, -1 when
// it cannot be waited for (for instance when SIGCHLD is ignored).
int wait_for(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int run_and_wait(const char* command) {
  if (command == nullptr) return -1;
  const char* path = shell();
  // What the host printed comes before what the command prints.
  fflush(stdout);
  fflush(stderr);
  hold_console();
  int error = 0;
  pid_t pid = spawn_shell(path, command, kInherit, kInherit, &error);
  int code = -1;
  if (pid < 0) {
    fprintf(stderr, "Process creation failed (%d)\n", error);
    fprintf(stderr, "\tShell: %s\n", path);
    fprintf(stderr, "\tCmdBuf: %s -c \"%s\"\n", shell_name(path), command);
  } else {
    code = wait_for(pid);
  }
  release_console();
  return code;
}

void unlink_record(PipeRecord* record) {
  for (PipeRecord** p = &open_pipes; *p; p = &(*p)->next)
    if (*p == record) {
      *p = record->next;
      return;
    }
}

ssize_t pipe_read(void* cookie, char* buffer, size_t n) {
  auto* record = static_cast<PipeRecord*>(cookie);
  for (;;) {
    ssize_t got = read(record->fd, buffer, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

ssize_t pipe_write(void* cookie, const char* data, size_t n) {
  auto* record = static_cast<PipeRecord*>(cookie);
  sigset_t pipe_only, old, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigemptyset(&pending);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  size_t done = 0;
  int failure = 0;
  while (done < n) {
    ssize_t w = write(record->fd, data + done, n - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else {
      failure = w < 0 ? errno : EIO;
      break;
    }
  }
  if (failure == EPIPE && !was_pending) {
    // Take back the SIGPIPE this write raised, so it never reaches the host.
    const struct timespec zero = {0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (failure) errno = failure;
  return static_cast<ssize_t>(done);  // short: the stream's error flag is set
}

int pipe_close(void* cookie) {
  auto* record = static_cast<PipeRecord*>(cookie);
  if (record->fd >= 0) close(record->fd);
  record->fd = -1;
  record->code = record->pid > 0 ? wait_for(record->pid) : -1;
  release_console();
  record->stream = nullptr;
  if (!record->in_pclose) {
    unlink_record(record);
    UTL_DMEM_FREE(record, kSource, __LINE__);
  }
  return 0;
}

}  // namespace

int UTL_PROC_SYSTEM(const char* command) {
  if (system_handler != nullptr) return system_handler(command);
  return run_and_wait(command);
}

UtlProcSystemHandler UTL_PROC_SYSTEM_SET_HANDLER(UtlProcSystemHandler handler) {
  system_handler = handler;
  return handler;
}

int UTL_PROC_CONSOLE(const char* command, const char*) { return run_and_wait(command); }

FILE* UTL_PROC_POPEN(const char* command, const char* mode) {
  if (command == nullptr || mode == nullptr) {
    fputs("Error creating process\n", stderr);
    return nullptr;
  }
  const bool reading = strcmp(mode, "r") == 0;
  const char* path = shell();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    fputs("Error creating process\n", stderr);
    return nullptr;
  }
  const int parent_end = reading ? fds[0] : fds[1];
  const int child_end = reading ? fds[1] : fds[0];
  auto* record = static_cast<PipeRecord*>(UTL_DMEM_ALLOC(sizeof(PipeRecord), kSource, __LINE__));
  if (record == nullptr) {
    close(fds[0]);
    close(fds[1]);
    fputs("Error creating process\n", stderr);
    return nullptr;
  }
  *record = PipeRecord{parent_end, -1, nullptr, false, -1, nullptr};
  cookie_io_functions_t io = {};
  if (reading)
    io.read = pipe_read;
  else
    io.write = pipe_write;
  io.close = pipe_close;
  // The stream exists before the child does, so a failure here leaves no child.
  FILE* stream = fopencookie(record, reading ? "r" : "w", io);
  if (stream == nullptr) {
    fprintf(stderr, "fp is null : Last error is %d\n", errno);
    close(fds[0]);
    close(fds[1]);
    UTL_DMEM_FREE(record, kSource, __LINE__);
    return nullptr;
  }
  record->stream = stream;
  // Written data reaches the command at once. A reading stream keeps its buffer:
  // a read returns whatever the command has written so far, so buffering delays
  // nothing, and byte-wise reads would cost a system call per character.
  if (!reading) setvbuf(stream, nullptr, _IONBF, 0);
  hold_console();  // released by pipe_close
  int error = 0;
  pid_t pid = reading ? spawn_shell(path, command, kDevNull, child_end, &error)
                      : spawn_shell(path, command, child_end, kDevNull, &error);
  close(child_end);
  if (pid < 0) {
    fputs("Error creating process\n", stderr);
    fclose(stream);  // closes the parent's end and frees the record
    return nullptr;
  }
  record->pid = pid;
  PipeRecord** tail = &open_pipes;
  while (*tail) tail = &(*tail)->next;
  *tail = record;
  return stream;
}

int UTL_PROC_PCLOSE(FILE* stream) {
  PipeRecord* record = open_pipes;
  while (record && record->stream != stream) record = record->next;
  if (stream == nullptr || record == nullptr) {
    fputs("Bad process handle\n", stderr);
    if (stream) fclose(stream);
    return -1;
  }
  unlink_record(record);
  record->in_pclose = true;
  fclose(stream);
  const int code = record->code;
  UTL_DMEM_FREE(record, kSource, __LINE__);
  return code;
}
