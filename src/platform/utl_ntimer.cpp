// Elapsed-time timers and the probes through which signals steer a batch job.
#include "utl_ntimer.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "utl_error.h"
#include "utl_mem.h"
#include "utl_posix.h"

namespace {

constexpr const char* kSource = "utl_ntimer";
constexpr int kGrowth = 10;

// ---------------------------------------------------------------- timers

struct Slot {
  uint32_t start;  // milliseconds, wrapping
  int in_use;
};
Slot* slots = nullptr;
int slot_count = 0;
char format_buffer[128];

// Elapsed time in milliseconds, cut to 32 bits: differences stay right across
// the wrap for up to 49 days.
uint32_t now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint32_t>(static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u);
}

bool valid(int number) { return number >= 0 && number < slot_count && slots[number].in_use; }

bool grow() {
  if (slot_count > 0x7FFFFFF) return false;  // the byte count stays within 32 bits
  const int count = slot_count + kGrowth;
  void* block = UTL_DMEM_REALLOC(slots, static_cast<unsigned>(count) * sizeof(Slot), kSource, __LINE__);
  if (block == nullptr) return false;
  slots = static_cast<Slot*>(block);
  memset(slots + slot_count, 0, kGrowth * sizeof(Slot));
  slot_count = count;
  return true;
}

// A zero of either sign (and any field that is an integer) prints without a sign.
double unsigned_zero(double x) { return x + 0.0; }

// ---------------------------------------------------------------- probes

struct Probe {
  int signal;
  const char* event;
  UtlProbeCallback callback;
};

enum Kind { kOrderly, kEmergency, kCheckPoint, kStatus, kSuspend, kResume, kKinds };

Probe probes[kKinds] = {
    {SIGTERM, "Orderly Shutdown", nullptr},  {SIGHUP, "Emergency Shutdown", nullptr},
    {SIGUSR1, "Check Point", nullptr},       {SIGUSR2, "Write Status Info", nullptr},
    {SIGTSTP, "Suspend Execution", nullptr}, {SIGCONT, "Resume Execution", nullptr},
};
constexpr const char* kDefaultStatusFile = "UTL_PROBE.STA";
bool probes_defined = false;
const char* status_file = kDefaultStatusFile;
const char* log_file = nullptr;
volatile sig_atomic_t checkpoint_interval = 0;
volatile sig_atomic_t checkpoint_running = 0;
volatile sig_atomic_t suspended = 0;

int do_nothing(FILE*) { return 1; }

int default_status(FILE* stream) {
  if (stream) fprintf(stream, "\n\nUTL_PROBE: Batch job %s does not support STATUS probing\n\n", "UNKNOWN");
  return 1;
}

// Appends the event's line to the log file: "%-20s: " and the local time as the
// C library's ctime writes it. Plain descriptor calls, as this runs in handlers.
void log_event(int kind) {
  const char* name = log_file;
  if (name == nullptr) return;
  static const char kDays[] = "SunMonTueWedThuFriSat";
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  time_t now = time(nullptr);
  struct tm tm;
  if (localtime_r(&now, &tm) == nullptr) return;
  char line[128];
  int n = snprintf(line, sizeof line, "%-20s: %.3s %.3s%3d %.2d:%.2d:%.2d %d\n", probes[kind].event,
                   kDays + 3 * tm.tm_wday, kMonths + 3 * tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                   1900 + tm.tm_year);
  if (n <= 0) return;
  int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  for (size_t done = 0, size = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
       done < size;) {
    ssize_t w = write(fd, line + done, size - done);
    if (w > 0)
      done += static_cast<size_t>(w);
    else if (w < 0 && errno == EINTR)
      continue;
    else
      break;
  }
  close(fd);
}

// Waits, without using the processor, until the resume action clears the mark.
// SIGCONT is blocked while the mark is tested, so a resume that arrives between
// the test and the wait still ends the wait.
void wait_until_resumed() {
  sigset_t resume, old;
  sigemptyset(&resume);
  sigaddset(&resume, SIGCONT);
  pthread_sigmask(SIG_BLOCK, &resume, &old);
  while (suspended) {
    sigset_t wait = old;
    sigdelset(&wait, SIGCONT);
    sigsuspend(&wait);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void run_action(int kind) {
  UtlProbeCallback callback = probes[kind].callback;
  switch (kind) {
    case kCheckPoint:
      if (checkpoint_running) break;
      checkpoint_running = 1;
      if (callback) callback(nullptr);
      checkpoint_running = 0;
      break;
    case kStatus:
      if (callback) {
        FILE* file = fopen(status_file, "w+e");
        callback(file == nullptr || isatty(fileno(stderr)) ? stderr : file);
        if (file) fclose(file);
      }
      break;
    case kSuspend:
      if (!suspended) {
        suspended = 1;
        if (callback) callback(nullptr);
      }
      wait_until_resumed();
      break;
    case kResume:
      if (callback) callback(nullptr);
      suspended = 0;
      break;
    default:
      if (callback) callback(nullptr);
      break;
  }
}

void run_event(int kind) {
  const int saved = errno;
  log_event(kind);
  run_action(kind);
  errno = saved;
}

void catch_all_signals(int sig) {
  for (int kind = 0; kind < kKinds; ++kind)
    if (probes[kind].signal == sig) {
      run_event(kind);
      return;
    }
  fprintf(stderr, "ERROR: Unexpected signal %d in CatchAllSignals()\n", sig);
}

// The check-point timer: SIGALRM, which no probe kind uses.
void checkpoint_timer(int) {
  run_event(kCheckPoint);
  vxp_sigset(SIGALRM, checkpoint_timer);
  if (checkpoint_interval > 0) alarm(static_cast<unsigned>(checkpoint_interval));
}

}  // namespace

// ---------------------------------------------------------------- timers

int UTL_NTIMER_NEWTIMER(int* number) {
  if (number == nullptr) return 0;
  *number = -1;
  int free_slot = 0;
  while (free_slot < slot_count && slots[free_slot].in_use) ++free_slot;
  if (free_slot == slot_count && !grow()) return 0;
  slots[free_slot].in_use = 1;
  slots[free_slot].start = now_ms();
  *number = free_slot;
  if (UTL_ERROR_IS_SET()) UTL_ERROR_CLEAR();
  return 1;
}

int UTL_NTIMER_START(int number) {
  if (!valid(number)) return 0;
  slots[number].start = now_ms();
  return 1;
}

double UTL_NTIMER_GET(int number) {
  if (!valid(number)) return -1.0;
  return static_cast<double>(now_ms() - slots[number].start) / 1000.0;
}

void UTL_NTIMER_DONE(int number) {
  if (number >= 0 && number < slot_count) slots[number].in_use = 0;
}

char* UTL_NTIMER_FORMAT(double seconds) {
  // The fields in double: the same digits as integer fields, for any value.
  double minutes = std::trunc(seconds / 60.0);
  double rest = seconds - 60.0 * minutes;
  // Seconds that print as 60.00 (59.995 and above) carry into the minutes.
  char probe[32];
  snprintf(probe, sizeof probe, "%.2f", std::fabs(rest));
  if (strcmp(probe, "60.00") == 0) {
    minutes += rest > 0 ? 1.0 : -1.0;
    rest = 0.0;
  }
  if (rest == 0.0) rest = 0.0;  // -0.0 prints as 0.00
  const double hours = std::trunc(minutes / 60.0);
  snprintf(format_buffer, sizeof format_buffer, "%.0f %2.0f:%02.0f:%05.2f", unsigned_zero(std::trunc(hours / 24.0)),
           unsigned_zero(std::fmod(hours, 24.0)), unsigned_zero(std::fmod(minutes, 60.0)), rest);
  return format_buffer;
}

void UTL_TIMER_START(void) {}
double UTL_TIMER_GET(void) { return 0.0; }
char* UTL_TIMER_FORMAT(double) { return nullptr; }

// ---------------------------------------------------------------- probes

int UTL_PROBE_DEFINE(int kind, UtlProbeCallback callback) {
  if (kind < 0 || kind >= kKinds) return 0;
  if (!probes_defined) {
    probes_defined = true;
    for (const Probe& probe : probes) vxp_sigset(probe.signal, catch_all_signals);
    probes[kStatus].callback = default_status;
    probes[kSuspend].callback = do_nothing;
    probes[kResume].callback = do_nothing;
  }
  probes[kind].callback = callback;
  vxp_sigset(probes[kind].signal, catch_all_signals);
  return 1;
}

int UTL_PROBE_SIMULATE_EVENT(int kind) {
  if (kind < 0 || kind >= kKinds) return 0;
  run_event(kind);
  return 1;
}

int UTL_PROBE_SCHEDULE_CHKPOINT(int interval) {
  checkpoint_interval = interval > 0 ? interval : 0;
  vxp_sigset(SIGALRM, checkpoint_timer);
  alarm(static_cast<unsigned>(checkpoint_interval));
  return 1;
}

int UTL_PROBE_SET_STATUS_FILE(const char* name) {
  status_file = name ? name : kDefaultStatusFile;
  return 1;
}

int UTL_PROBE_SET_LOG_FILE(const char* name) {
  log_file = name;
  return 1;
}
