// Timers, their text, and the probes: events run in this process, and real
// signals sent to this test binary run again as a child (ProbeChild.DISABLED_Role).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../containers/error_entry.hpp"
#include "utl_mem.h"
#include "utl_ntimer.h"
#include "utl_proc.h"

#include "scratch_dir.hpp"
#include "tool_run.hpp"

namespace {

using vxtest::Slurp;

// Checks timers, their formatted text and the job probes, first with events simulated in this
// process and then with real signals sent to a child copy of this binary. In-process callbacks
// append to the shared list calls, which is compared with the expected order, while LoggedEvents
// reads the same story from the log file. The child cannot share that list, so its callbacks write
// a line to descriptor 3 and the parent reads one line before sending the next signal. Timer
// slots, probe definitions and calls last as long as the process, and several tests expect them
// untouched at their start, so each test needs a process of its own.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// A fresh working directory for the test (the default status file is relative).
struct InTempDir : vxtest::InTempDir {
  InTempDir() : vxtest::InTempDir("vxntimer.") {}
};

// One log line: the event name padded to 20, ": " and the ctime text.
const std::regex kLogLine(R"(^(.{20}): [A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}$)");

// A line of the wrong shape becomes the sole result, so the failed comparison prints it. Names
// keep their padding to 20 characters, which the expected lists must repeat.
std::vector<std::string> LoggedEvents(const std::string& path) {
  std::vector<std::string> events;
  for (const std::string& line : Lines(Slurp(path))) {
    std::smatch m;
    if (!std::regex_match(line, m, kLogLine)) return {"bad line: " + line};
    events.push_back(m[1]);
  }
  return events;
}

std::vector<std::string> calls;
// Returns 1 so that a callback can record itself and report success in one statement.
int Note(const char* what) {
  calls.push_back(what);
  return 1;
}
int OnOrderly(FILE*) { return Note("orderly"); }
int OnEmergency(FILE*) { return Note("emergency"); }
int OnResume(FILE*) { return Note("resume"); }
// Raises its own event while it is running, to show that the nested one does not call back again;
// without that guard it would recurse without end.
int OnCheckPoint(FILE*) {
  Note("check point");
  UTL_PROBE_SIMULATE_EVENT(2);  // not re-entered
  return 1;
}

}  // namespace

// ---------------------------------------------------------------- timers

TEST(NTimer, SlotsAreReusedAndTheTableGrowsByTen) {
  int t[12];
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(UTL_NTIMER_NEWTIMER(&t[i]), 1);
    EXPECT_EQ(t[i], i);
  }
  // A released slot answers like an unknown one until the next new timer takes it, ahead of the
  // unused slots after it.
  UTL_NTIMER_DONE(1);
  EXPECT_EQ(UTL_NTIMER_GET(1), -1.0);
  EXPECT_EQ(UTL_NTIMER_START(1), 0);
  ASSERT_EQ(UTL_NTIMER_NEWTIMER(&t[1]), 1);
  EXPECT_EQ(t[1], 1);
  for (int i = 3; i < 11; ++i) ASSERT_EQ(UTL_NTIMER_NEWTIMER(&t[i]), 1);
  EXPECT_EQ(t[9], 9);
  EXPECT_EQ(t[10], 10);  // the eleventh grows the table
  // One below the table, the first index past its twenty slots, and one far beyond; releasing such
  // a number must do no harm.
  for (int bad : {-1, 20, 1 << 30}) {
    EXPECT_EQ(UTL_NTIMER_GET(bad), -1.0) << bad;
    EXPECT_EQ(UTL_NTIMER_START(bad), 0) << bad;
    UTL_NTIMER_DONE(bad);
  }
  EXPECT_EQ(UTL_NTIMER_GET(15), -1.0) << "grown but not in use";
  EXPECT_EQ(UTL_NTIMER_NEWTIMER(nullptr), 0);
}

TEST(NTimer, MeasuresElapsedSecondsFromItsStart) {
  int t;
  ASSERT_EQ(UTL_NTIMER_NEWTIMER(&t), 1);
  EXPECT_GE(UTL_NTIMER_GET(t), 0.0);
  EXPECT_LT(UTL_NTIMER_GET(t), 0.1) << "a new timer starts at once";
  usleep(150000);
  const double after = UTL_NTIMER_GET(t);
  // The lower bound allows a millisecond of clock error. The upper one is loose enough for a busy
  // machine, yet 150 milliseconds reported as 150 would fail it.
  EXPECT_GE(after, 0.149);
  EXPECT_LT(after, 30.0) << "not milliseconds";
  EXPECT_EQ(UTL_NTIMER_START(t), 1);
  EXPECT_LT(UTL_NTIMER_GET(t), after);
}

TEST(NTimer, NewTimerClearsAPendingError) {
  UTL_ERROR_SET("HOST", "APP", "WARNING", "SOMETHING", "HOST_ROUTINE");
  int t;
  ASSERT_EQ(UTL_NTIMER_NEWTIMER(&t), 1);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(NTimer, TableThatCannotGrowGivesZeroAndMinusOne) {
  vxtest::EnableDebugHeap();
  // Makes the next allocation fail, which is the one for the table when no timer exists yet.
  vxtest::FailSequence(UTL_DMEM_NEXT_NUM());
  // Starts at neither 0 nor -1, so the -1 below must come from the failed call.
  int t = 5;
  EXPECT_EQ(UTL_NTIMER_NEWTIMER(&t), 0);
  EXPECT_EQ(t, -1);
  EXPECT_EQ(vxtest::TakeError().code, "NO_MEMORY");
  // The failure leaves the table usable: the next call succeeds and hands out slot 0.
  EXPECT_EQ(UTL_NTIMER_NEWTIMER(&t), 1);
  EXPECT_EQ(t, 0);
}

TEST(NTimer, FormatGivesDaysHoursMinutesSeconds) {
  // The text is days, then hours, minutes and seconds: 3725.5 is 3600 + 120 + 5.5, so 1:02:05.50.
  // In a negative time each part that is not zero carries its own sign, so -3725.5 gives
  // -1:-2:-5.50.
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {
      {3725.5, "0  1:02:05.50"},  {90061.25, "1  1:01:01.25"},    {0.0, "0  0:00:00.00"},
      {-0.0, "0  0:00:00.00"},    {59.994, "0  0:00:59.99"},      {60.0, "0  0:01:00.00"},
      {-5.5, "0  0:00:-5.50"},    {-3725.5, "0 -1:-2:-5.50"},     {1e12, "11574074  1:46:40.00"},
      // Seconds that round to 60.00 carry into minutes, hours and days.
      {59.996, "0  0:01:00.00"},  {3599.999, "0  1:00:00.00"},    {86399.996, "1  0:00:00.00"},
      {-59.996, "0  0:-1:00.00"},
  };
  // Each text is compared before the next call, since all calls share one buffer and overwrite it.
  for (const Case& c : cases) EXPECT_STREQ(UTL_NTIMER_FORMAT(c.seconds), c.text) << c.seconds;
  // Values with no days or hours to show need only give some text.
  EXPECT_NE(UTL_NTIMER_FORMAT(NAN), nullptr);
  EXPECT_NE(UTL_NTIMER_FORMAT(INFINITY), nullptr);
  EXPECT_EQ(UTL_NTIMER_FORMAT(1.0), UTL_NTIMER_FORMAT(2.0)) << "one process-wide buffer";
}

TEST(NTimer, RetiredSingleTimerIsAPlaceholder) {
  UTL_TIMER_START();
  EXPECT_EQ(UTL_TIMER_GET(), 0.0);
  EXPECT_EQ(UTL_TIMER_FORMAT(12.0), nullptr);
}

// ---------------------------------------------------------------- probes in this process

TEST(Probe, KindsOutsideTheTableAreRefused) {
  // Kinds run from 0 to 5, so these are the nearest numbers outside on either side.
  EXPECT_EQ(UTL_PROBE_DEFINE(6, OnOrderly), 0);
  EXPECT_EQ(UTL_PROBE_DEFINE(-1, OnOrderly), 0);
  EXPECT_EQ(UTL_PROBE_SIMULATE_EVENT(6), 0);
  EXPECT_EQ(UTL_PROBE_SIMULATE_EVENT(-1), 0);
}

TEST(Probe, DefaultStatusGoesToTheStatusFileUnlessStderrIsATerminal) {
  InTempDir dir;
  const std::string kText = "\n\nUTL_PROBE: Batch job UNKNOWN does not support STATUS probing\n\n";
  // An event without a callback still counts as handled, and writes no status file.
  EXPECT_EQ(UTL_PROBE_SIMULATE_EVENT(3), 1);  // nothing defined yet: no callback
  EXPECT_NE(access("UTL_PROBE.STA", F_OK), 0);
  ASSERT_EQ(UTL_PROBE_DEFINE(0, OnOrderly), 1);  // the first definition sets the defaults
  // Kind 3 was never defined here, yet it now has a callback. Standard error must not be a
  // terminal at this point, or the text would go there.
  EXPECT_EQ(UTL_PROBE_SIMULATE_EVENT(3), 1);
  EXPECT_EQ(Slurp("UTL_PROBE.STA"), kText);
  const std::string other = dir / "other.sta";
  UTL_PROBE_SET_STATUS_FILE(other.c_str());
  EXPECT_EQ(UTL_PROBE_SIMULATE_EVENT(3), 1);
  EXPECT_EQ(Slurp(other), kText);

  // Standard error a terminal: the text goes there; the file is still emptied.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // The slave side of a pseudo-terminal stands in for standard error, and the master side reads
  // what was written. O_NOCTTY keeps it from becoming the controlling terminal of the test
  // process.
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  fflush(stderr);
  int saved = dup(2);
  dup2(slave, 2);
  UTL_PROBE_SIMULATE_EVENT(3);
  // Standard error is restored before any check, so failure messages do not end up in the
  // pseudo-terminal.
  dup2(saved, 2);
  close(saved);
  std::string seen;
  char buffer[256];
  // Reads until the whole text is in or nothing arrives for half a second. The terminal turns each
  // of the four newlines into two characters, hence the 4 added to the length.
  for (pollfd p{master, POLLIN, 0}; poll(&p, 1, 500) > 0;) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, size_t(n));
    if (seen.size() >= kText.size() + 4) break;
  }
  EXPECT_EQ(seen, "\r\n\r\nUTL_PROBE: Batch job UNKNOWN does not support STATUS probing\r\n\r\n");
  EXPECT_EQ(Slurp(other), "");
  close(slave);
  close(master);
}

TEST(Probe, EventsAreLoggedAndTheCheckPointIsNotReentered) {
  InTempDir dir;
  const std::string log = dir / "probe.log";
  UTL_PROBE_DEFINE(0, OnOrderly);
  UTL_PROBE_DEFINE(1, OnEmergency);
  UTL_PROBE_DEFINE(2, OnCheckPoint);
  UTL_PROBE_SIMULATE_EVENT(0);  // not logged yet
  UTL_PROBE_SET_LOG_FILE(log.c_str());
  UTL_PROBE_SIMULATE_EVENT(1);
  UTL_PROBE_SIMULATE_EVENT(2);
  UTL_PROBE_SIMULATE_EVENT(2);  // the mark was cleared after the first
  // A null name switches logging off, so the last event reaches its callback but not the log.
  UTL_PROBE_SET_LOG_FILE(nullptr);
  UTL_PROBE_SIMULATE_EVENT(0);
  // Five callbacks ran, and the log also has five lines by a different sum: one emergency, then
  // two check points with a nested one each. The orderly events fell before and after logging.
  EXPECT_EQ(calls, (std::vector<std::string>{"orderly", "emergency", "check point", "check point", "orderly"}));
  // The nested simulation is logged, and skipped.
  EXPECT_EQ(LoggedEvents(log), (std::vector<std::string>{"Emergency Shutdown  ", "Check Point         ",
                                                         "Check Point         ", "Check Point         ",
                                                         "Check Point         "}));
}

// Global so that the test can close the pipe after the callback that opened it has returned.
FILE* resume_sender = nullptr;
int OnSuspendSendResume(FILE*) {
  Note("suspend");
  // Sent from here, once the job is marked suspended: a SIGCONT that arrives
  // before the wait begins must end it just the same.
  const std::string command = "sleep 0.3; kill -CONT " + std::to_string(getpid());
  // The shell runs alongside and sends the signal after 0.3 s. The process number was put into the
  // text here, so it names this process and not the shell.
  resume_sender = UTL_PROC_POPEN(command.c_str(), "r");
  return 1;
}

TEST(Probe, SuspendWaitsUntilResumed) {
  UTL_PROBE_DEFINE(4, OnSuspendSendResume);
  UTL_PROBE_DEFINE(5, OnResume);
  // clock() counts processor time, not elapsed time, so a sleeping wait adds next to nothing.
  const clock_t cpu_before = clock();
  EXPECT_EQ(UTL_PROBE_SIMULATE_EVENT(4), 1);
  const double cpu_seconds = static_cast<double>(clock() - cpu_before) / CLOCKS_PER_SEC;
  Note("after the suspension");
  // The wait of some 0.3 s sleeps: a loop that keeps testing the mark would
  // spend about that much processor time.
  EXPECT_LT(cpu_seconds, 0.1) << "the suspended job used the processor while it waited";
  ASSERT_NE(resume_sender, nullptr);
  EXPECT_EQ(UTL_PROC_PCLOSE(resume_sender), 0);
  // The resume callback runs before the suspending call returns to the test.
  EXPECT_EQ(calls, (std::vector<std::string>{"suspend", "resume", "after the suspension"}));
  // Resume without a suspension just runs its callback.
  EXPECT_EQ(UTL_PROBE_SIMULATE_EVENT(5), 1);
  EXPECT_EQ(calls.back(), "resume");
}

TEST(Probe, ScheduledCheckPointsComeOnSigalrmAndLeaveSighupAlone) {
  InTempDir dir;
  const std::string log = dir / "probe.log";
  UTL_PROBE_SET_LOG_FILE(log.c_str());
  UTL_PROBE_DEFINE(1, OnEmergency);
  UTL_PROBE_DEFINE(2, OnCheckPoint);
  UTL_PROBE_SCHEDULE_CHKPOINT(1);
  // Waits for two check points, about five seconds at most; a signal may cut a single sleep short,
  // which just brings the next test of the size forward.
  for (int i = 0; i < 100 && calls.size() < 2; ++i) usleep(50000);
  UTL_PROBE_SCHEDULE_CHKPOINT(0);
  EXPECT_EQ(calls, (std::vector<std::string>{"check point", "check point"})) << "the timer re-arms itself";
  calls.clear();
  // raise() returns after the handler has run, so the result can be checked at once.
  raise(SIGHUP);  // still the emergency probe
  EXPECT_EQ(calls, std::vector<std::string>{"emergency"});
  const std::vector<std::string> events = LoggedEvents(log);
  ASSERT_EQ(events.size(), 5u);  // two timer check points with their nested ones, then SIGHUP
  EXPECT_EQ(events[0], "Check Point         ");
  EXPECT_EQ(events[4], "Emergency Shutdown  ");
}

// ---------------------------------------------------------------- real signals to a child

namespace {

// Set in callbacks that run on a signal and polled by the child's main loop; volatile makes the
// loop read the value afresh each time.
volatile sig_atomic_t child_done = 0;
volatile sig_atomic_t child_resumes = 0;
std::string child_status_file;
std::string child_log_file;

// write() may be called from a signal handler and has no buffer, so the line reaches the parent at
// once. Descriptor 3 is set up by the command that starts the child.
void Ack(const char* text) {
  [[maybe_unused]] ssize_t n = write(3, text, strlen(text));
}
int ChildOrderly(FILE*) {
  Ack("orderly\n");
  child_done = 1;
  return 1;
}
int ChildEmergency(FILE*) {
  Ack("emergency\n");
  return 1;
}
int ChildCheckPoint(FILE*) {
  Ack("check point\n");
  return 1;
}
int ChildStatus(FILE* stream) {
  fputs("job 7 at step 3\n", stream);
  fflush(stream);  // the file is closed only after the callback, and the test reads it at the ack
  Ack("status\n");
  return 1;
}
int ChildSuspend(FILE*) {
  Ack("suspend\n");
  return 1;
}
int ChildResume(FILE*) {
  Ack("resume\n");
  child_resumes = child_resumes + 1;
  return 1;
}

// User and system processor ticks, and the state letter, of a process.
bool ProcessStat(int pid, char* state, long* ticks) {
  std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself hold blanks or parentheses, so fields
  // are counted from the last closing one.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::stringstream s(stat.substr(close + 2));
  std::string field;
  s >> *state;
  // Skips ten fields, which leaves user and system time, fields 14 and 15, next in line.
  for (int i = 4; i < 14; ++i) s >> field;  // fields 4..13
  long user = 0, system_ticks = 0;
  s >> user >> system_ticks;
  *ticks = user + system_ticks;
  return true;
}

// Blocks until the child has written a line, which is what keeps the two processes in step. The
// newline stays in the result, and "<end>" means that the pipe has closed.
std::string NextLine(FILE* stream) {
  char line[256];
  if (fgets(line, sizeof line, stream) == nullptr) return "<end>";
  return line;
}

}  // namespace

// The DISABLED_ prefix keeps this out of normal runs; the parent test starts it with the flag that
// runs disabled tests.
TEST(ProbeChild, DISABLED_Role) {
  const char* dir = getenv("VXBASE_PROBE_DIR");
  ASSERT_NE(dir, nullptr) << "runs only as the child of the probe test";
  // The paths are kept in globals, so the pointers passed to the setters stay valid for the
  // child's whole run.
  child_status_file = std::string(dir) + "/UTL_PROBE.STA";
  child_log_file = std::string(dir) + "/probe.log";
  UTL_PROBE_SET_STATUS_FILE(child_status_file.c_str());
  UTL_PROBE_SET_LOG_FILE(child_log_file.c_str());
  UTL_PROBE_DEFINE(0, ChildOrderly);
  UTL_PROBE_DEFINE(1, ChildEmergency);
  UTL_PROBE_DEFINE(2, ChildCheckPoint);
  UTL_PROBE_DEFINE(3, ChildStatus);
  UTL_PROBE_DEFINE(4, ChildSuspend);
  UTL_PROBE_DEFINE(5, ChildResume);
  // Sent after all six definitions, because a signal that came earlier would meet its default
  // action, which for SIGUSR1 and SIGUSR2 ends the process.
  Ack(("ready " + std::to_string(getpid()) + "\n").c_str());
  int reported = 0;
  while (!child_done) {
    // Reported from the loop and not from the callback, to prove that ordinary code runs again
    // after the suspension.
    if (child_resumes != reported) {
      reported = child_resumes;
      Ack("running again\n");
    }
    usleep(5000);
  }
  // Leaves at once without the test framework's closing report; the parent checks for this status
  // of 0.
  _exit(0);
}

TEST(Probe, RealSignalsToAChildJob) {
  InTempDir dir;
  // The redirections work from left to right: descriptor 3 takes the pipe first, then standard
  // output goes to /dev/null, so the framework's own output cannot mix with the callbacks' lines.
  // exec replaces the shell, so the status collected at the end is the child's own.
  const std::string command = "VXBASE_PROBE_DIR='" + dir / "" + "' exec '" + [] {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    // readlink() adds no terminating zero; a failure gives an empty path.
    exe[n > 0 ? n : 0] = 0;
    return std::string(exe);
  }() + "' --gtest_also_run_disabled_tests --gtest_filter=ProbeChild.DISABLED_Role 3>&1 >/dev/null 2>'" +
                              dir / "stderr" + "'";
  FILE* child = UTL_PROC_POPEN(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  const std::string ready = NextLine(child);
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
  const int pid = atoi(ready.c_str() + 6);

  kill(pid, SIGUSR2);
  EXPECT_EQ(NextLine(child), "status\n");
  EXPECT_EQ(Slurp(dir / "UTL_PROBE.STA"), "job 7 at step 3\n");
  kill(pid, SIGUSR1);
  EXPECT_EQ(NextLine(child), "check point\n");

  kill(pid, SIGTSTP);
  EXPECT_EQ(NextLine(child), "suspend\n");
  // Suspended: asleep in the kernel, not spinning.
  char state = '?';
  long before = 0, after = 0;
  ASSERT_TRUE(ProcessStat(pid, &state, &before));
  usleep(300000);
  ASSERT_TRUE(ProcessStat(pid, &state, &after));
  // 'S' is an interruptible sleep. A job stopped by the default action of SIGTSTP would show 'T'
  // and could not have run its callback.
  EXPECT_EQ(state, 'S');
  // At the usual 100 ticks a second, spinning for 0.3 s would cost about 30 ticks.
  EXPECT_LE(after - before, 3) << "processor ticks used while suspended";
  kill(pid, SIGCONT);
  EXPECT_EQ(NextLine(child), "resume\n");
  EXPECT_EQ(NextLine(child), "running again\n");

  kill(pid, SIGHUP);
  EXPECT_EQ(NextLine(child), "emergency\n");
  kill(pid, SIGTERM);
  EXPECT_EQ(NextLine(child), "orderly\n");
  // The orderly callback ends the child's loop, so the pipe closes with no further line.
  EXPECT_EQ(NextLine(child), "<end>");
  EXPECT_EQ(UTL_PROC_PCLOSE(child), 0);
  // One line for each of the six signals, in the order sent; the wait for each reply is what makes
  // that order certain.
  EXPECT_EQ(LoggedEvents(dir / "probe.log"),
            (std::vector<std::string>{"Write Status Info   ", "Check Point         ", "Suspend Execution   ",
                                      "Resume Execution    ", "Emergency Shutdown  ", "Orderly Shutdown    "}));
  EXPECT_EQ(Slurp(dir / "stderr"), "");
}
