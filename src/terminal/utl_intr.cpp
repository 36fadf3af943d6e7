// The interrupt flag polled by long loops, and its report on the error stack.
#include "utl_intr.h"

#include <csignal>

#include "utl_error.h"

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
