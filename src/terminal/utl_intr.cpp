// The interrupt flag polled by long loops, and its report on the error stack.
#include "utl_intr.h"

#include <csignal>

#include "utl_error.h"
#include "utl_posix.h"
#include "utl_term.h"

namespace {
// One word written with one store by the handlers and read with one load.
volatile sig_atomic_t interrupt_flag = 0;
UtlIntrCallback interrupt_callback = nullptr;
int interrupt_timeout = 0;
}  // namespace

int UTL_INTR_PENDING(void) { return interrupt_flag ? 1 : 0; }

void UTL_INTR_CLEAR(void) { interrupt_flag = 0; }

void UTL_INTR_SIMULATE(void) { interrupt_flag = 1; }

UtlIntrCallback UTL_INTR_CALLBACK(UtlIntrCallback callback) {
  UtlIntrCallback previous = interrupt_callback;
  interrupt_callback = callback;
  return previous;
}

void UTL_INTR_SET_TIMEOUT(int timeout) { interrupt_timeout = timeout; }

void UTL_INTR_SET_ERROR(const char* routine) {
  UTL_ERROR_SET("UTL", "INTR", "WARNING", "UIMS_USER_CANCEL", "UTL_INTR_SET_ERROR");
  UTL_ERROR_ADD_TRACE(routine);
}

// ---------------------------------------------------------------- handlers

namespace {

void announce_cancel() {
  UTL_TERM_OUTPUT_LINE("** CANCEL **\a\n");
  UTL_TERM_FLUSH();
  UTL_TERM_IOCTL(27);
  interrupt_flag = 1;
}

}  // namespace

void UTL_INTR_CATCH(int) {
  announce_cancel();
  if (interrupt_callback) interrupt_callback();
  UTL_TERM_IOCTL(27);
}

int UTL_INTR_CATCH_NT(int event) {
  if (event == 0) announce_cancel();
  if (interrupt_callback) interrupt_callback();
  return 1;
}

// ---------------------------------------------------------------- signals

int UTL_SIGNAL_BLOCK(int sig) {
  std::signal(sig, SIG_IGN);
  return 1;
}

int UTL_SIGNAL_UNBLOCK(int sig) {
  std::signal(sig, SIG_DFL);
  return 1;
}

UtlSignalHandler UTL_SIGNAL_SIGNAL(int sig, UtlSignalHandler handler) { return vxp_sigset(sig, handler); }
