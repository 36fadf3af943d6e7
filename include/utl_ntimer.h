/* utl_ntimer.h - elapsed-time timers and the probes of batch jobs.
 *
 * Timers are numbered slots (0, 1, ...) of a process-wide table that starts
 * with 10 slots and grows by 10; each holds the start time in milliseconds of
 * elapsed (wall-clock) time. The table and the text of UTL_NTIMER_FORMAT are
 * process-wide. Memory comes from the allocator under the source name
 * "utl_ntimer".
 *
 * Probes let an operator steer a long-running job with signals:
 *
 *   kind  event                 signal   action
 *   0     "Orderly Shutdown"    SIGTERM  the callback
 *   1     "Emergency Shutdown"  SIGHUP   the callback
 *   2     "Check Point"         SIGUSR1  the callback, unless a check point runs
 *   3     "Write Status Info"   SIGUSR2  the callback with a status stream
 *   4     "Suspend Execution"   SIGTSTP  the callback, then wait until resumed
 *   5     "Resume Execution"    SIGCONT  the callback, then end the suspension
 *
 * The first UTL_PROBE_DEFINE installs the library's handler for all six
 * signals (so SIGTSTP no longer stops the process: the job waits, without
 * using the processor, until SIGCONT). Callbacks run in the signal handler.
 * With a log file set, every event appends "%-20s: %s" with the event name and
 * the local time ("Sat Dec 19 18:04:05 2026\n"). Probe messages go to standard
 * error. Scheduled check points come from an interval timer on SIGALRM. */
#ifndef UTL_NTIMER_H
#define UTL_NTIMER_H

#include <stdio.h>
#include "vx_api.h"

VX_BEGIN_DECLS

/* ---- timers ---- */

/* Takes the lowest free slot, marks it in use, starts it (as UTL_NTIMER_START)
 * and stores its number: 1. When every slot is in use the table grows by 10.
 * Afterwards, if the error stack holds an error, the current frame is cleared
 * (whatever its origin). 0 with the number -1 when the table cannot grow (the
 * allocator's NO_MEMORY entry stays) or number is null. */
VX_API int UTL_NTIMER_NEWTIMER(int *number);
/* Stores the current time as the timer's start: 1; 0 for a number out of range
 * or a slot not in use. */
VX_API int UTL_NTIMER_START(int number);
/* Seconds since the timer's start (milliseconds / 1000.0); -1.0 for a number out
 * of range or a slot not in use. */
VX_API double UTL_NTIMER_GET(int number);
/* Frees the slot; numbers out of range are ignored. */
VX_API void UTL_NTIMER_DONE(int number);
/* The seconds as "%d %2d:%02d:%05.2f" (days, hours, minutes, seconds), e.g.
 * 3725.5 gives "0  1:02:05.50"; seconds that round to 60.00 carry into the
 * minutes. In a process-wide buffer, valid until the next call. */
VX_API char *UTL_NTIMER_FORMAT(double seconds);

/* Retired single timer, kept for hosts that call it: does nothing. */
VX_API void UTL_TIMER_START(void);
/* Retired single timer: 0.0. */
VX_API double UTL_TIMER_GET(void);
/* Retired single timer: null. */
VX_API char *UTL_TIMER_FORMAT(double seconds);

/* ---- probes ---- */

/* A probe callback. Kind 3 is given the status stream to write to; the other
 * kinds are given null. The result is not used. */
typedef int (*UtlProbeCallback)(FILE *stream);

/* Stores the callback (null: none) for the kind and installs the handler for
 * its signal; the first call installs it for all six signals and gives kinds 4
 * and 5 callbacks that do nothing and kind 3 one that writes
 * "\n\nUTL_PROBE: Batch job UNKNOWN does not support STATUS probing\n\n".
 * 1; 0 for a kind outside 0..5. */
VX_API int UTL_PROBE_DEFINE(int kind, UtlProbeCallback callback);
/* Logs and runs the event of the kind as if its signal had arrived: 1; 0 for a
 * kind outside 0..5. */
VX_API int UTL_PROBE_SIMULATE_EVENT(int kind);
/* Runs a check point (kind 2) every interval seconds from now on, through
 * SIGALRM and the process's one alarm; 0 or less stops them. 1. */
VX_API int UTL_PROBE_SCHEDULE_CHKPOINT(int interval);
/* The file the status callback writes to when standard error is not a terminal
 * (opened with "w+" for each status event): kept by reference, so it must stay
 * valid; null restores the default "UTL_PROBE.STA" (in the working directory). 1. */
VX_API int UTL_PROBE_SET_STATUS_FILE(const char *name);
/* The file every event is logged to (appended), kept by reference; null: no log. 1. */
VX_API int UTL_PROBE_SET_LOG_FILE(const char *name);

VX_END_DECLS

#endif
