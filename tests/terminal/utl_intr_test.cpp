// The interrupt flag, its callback slot and its report on the error stack.
#include <gtest/gtest.h>

#include "alloc_failure.hpp"
#include "utl_error.h"
#include "utl_intr.h"
#include "utl_term.h"

#include <csignal>
#include <string>
#include <vector>

namespace {

void first_callback() {}
void second_callback() {}

TEST(Interrupts, FlagRisesUntilCleared) {
  EXPECT_EQ(UTL_INTR_PENDING(), 0);
  UTL_INTR_SIMULATE();
  EXPECT_EQ(UTL_INTR_PENDING(), 1);
  UTL_INTR_SIMULATE();
  UTL_INTR_SET_TIMEOUT(5);  // stored only: the flag is untouched
  EXPECT_EQ(UTL_INTR_PENDING(), 1);
  UTL_INTR_CLEAR();
  EXPECT_EQ(UTL_INTR_PENDING(), 0);
  EXPECT_EQ(UTL_ERROR_IS_SET(), 0);  // raising the flag reports nothing
}

// Each call installs its argument and hands back the function it replaced; the last two show that
// null empties the slot.
TEST(Interrupts, CallbackSlotReturnsThePreviousFunction) {
  EXPECT_EQ(UTL_INTR_CALLBACK(first_callback), nullptr);
  EXPECT_EQ(UTL_INTR_CALLBACK(second_callback), first_callback);
  EXPECT_EQ(UTL_INTR_CALLBACK(nullptr), second_callback);
  EXPECT_EQ(UTL_INTR_CALLBACK(nullptr), nullptr);
}

TEST(Interrupts, SetErrorReportsTheCancel) {
  UTL_INTR_SET_ERROR("UTL_SCAN_LINE");
  EXPECT_EQ(UTL_ERROR_IS_ABORT(), 1);
  EXPECT_EQ(UTL_ERROR_IS_WARNING(), 1);
  char sys[32], fac[32], sev[16], code[32];
  UTL_ERROR_INTERPRET(sys, fac, sev, code);
  EXPECT_STREQ(sys, "UTL");
  EXPECT_STREQ(fac, "INTR");
  EXPECT_STREQ(sev, "WARNING");
  EXPECT_STREQ(code, "UIMS_USER_CANCEL");
  // The routine that set the error is traced first, then the name it was given.
  EXPECT_EQ(vxtest::TakeTraceback(), (std::vector<std::string>{"UTL_INTR_SET_ERROR", "UTL_SCAN_LINE"}));
}

// No test resets these two, so the exact contents and counts checked below rely on each case
// running in its own process.
std::vector<std::string> written;
int calls = 0;
// Keeps the n bytes of each call as one entry, with a null text as an empty one, so written also
// shows how the output was split into calls.
int Writer(int n, const char* text, int) {
  written.emplace_back(text ? text : "", text ? size_t(n) : 0);
  return 1;
}
void CountCall() { ++calls; }

// The other hooks stay null in the zeroed table; output then lands in written.
void OpenWithWriter() {
  MachHookTable hooks = {};
  hooks.write_a_line = Writer;
  ASSERT_EQ(UTL_TERM_OPEN(&hooks), 1);
}

TEST(InterruptHandlers, CatchWritesTheCancelLineRaisesAndCallsBack) {
  OpenWithWriter();
  UTL_INTR_CALLBACK(CountCall);
  // The handler is called as a plain function here, with no signal raised.
  UTL_INTR_CATCH(SIGINT);
  EXPECT_EQ(written, (std::vector<std::string>{"** CANCEL **\a\n"}));  // the bell byte is part of the text
  EXPECT_EQ(UTL_INTR_PENDING(), 1);
  EXPECT_EQ(calls, 1);
}

TEST(InterruptHandlers, ConsoleEvents) {
  OpenWithWriter();
  UTL_INTR_CALLBACK(CountCall);
  EXPECT_EQ(UTL_INTR_CATCH_NT(2), 1);  // not the interrupt key: only the callback
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(UTL_INTR_PENDING(), 0);
  EXPECT_EQ(calls, 1);
  // Event 0 takes the whole path of cancel line, flag and callback, so calls goes from 1 to 2.
  EXPECT_EQ(UTL_INTR_CATCH_NT(0), 1);
  EXPECT_EQ(written, (std::vector<std::string>{"** CANCEL **\a\n"}));
  EXPECT_EQ(UTL_INTR_PENDING(), 1);
  EXPECT_EQ(calls, 2);
}

TEST(InterruptHandlers, RealSignalThroughTheInstalledHandler) {
  OpenWithWriter();
  EXPECT_EQ(UTL_SIGNAL_SIGNAL(SIGINT, UTL_INTR_CATCH), SIG_DFL);
  // raise returns only after the handler has run in this thread, so the checks need no waiting.
  raise(SIGINT);
  EXPECT_EQ(UTL_INTR_PENDING(), 1);
  EXPECT_EQ(written.size(), 1u);
  // Still installed: a second interrupt is caught as well.
  raise(SIGINT);
  EXPECT_EQ(written.size(), 2u);
  EXPECT_EQ(UTL_SIGNAL_SIGNAL(SIGINT, SIG_DFL), UTL_INTR_CATCH);
}

// The cancel line comes back through this same writer while the first call is still active. By
// then written holds two entries, so the test for size 1 fails and the interrupt is not raised
// again.
int InterruptingWriter(int n, const char* text, int column) {
  Writer(n, text, column);
  if (written.size() == 1) UTL_INTR_CATCH(SIGINT);  // the interrupt arrives while a line is written
  return 1;
}

TEST(InterruptHandlers, CancelLineDuringAWriteNeitherRepeatsNorLosesOutput) {
  MachHookTable hooks = {};
  hooks.write_a_line = InterruptingWriter;
  ASSERT_EQ(UTL_TERM_OPEN(&hooks), 1);
  UTL_TERM_OUTPUT_LINE("first\nsecond\n");
  // The text reaches the writer one line at a time, and the cancel line lands between the two.
  EXPECT_EQ(written, (std::vector<std::string>{"first\n", "** CANCEL **\a\n", "second\n"}));
  EXPECT_EQ(UTL_INTR_PENDING(), 1);
}

int usr1_seen = 0;
void OnUsr1(int) { ++usr1_seen; }

TEST(Signals, BlockUnblockAndInstallReturnThePreviousHandlers) {
  EXPECT_EQ(UTL_SIGNAL_BLOCK(SIGUSR1), 1);
  raise(SIGUSR1);  // ignored: the process goes on
  // SIG_IGN as the previous handler shows that blocking works by ignoring the signal, so the one
  // raised above is discarded, not held for OnUsr1.
  EXPECT_EQ(UTL_SIGNAL_SIGNAL(SIGUSR1, OnUsr1), SIG_IGN);
  raise(SIGUSR1);
  EXPECT_EQ(usr1_seen, 1);
  EXPECT_EQ(UTL_SIGNAL_UNBLOCK(SIGUSR1), 1);
  // Unblocking went back to the default action, not to the OnUsr1 installed before it.
  EXPECT_EQ(UTL_SIGNAL_SIGNAL(SIGUSR1, OnUsr1), SIG_DFL);
  EXPECT_EQ(UTL_SIGNAL_SIGNAL(SIGUSR1, SIG_DFL), OnUsr1);
  // The system lets no process catch SIGKILL, and that refusal comes back as SIG_ERR.
  EXPECT_EQ(UTL_SIGNAL_SIGNAL(SIGKILL, OnUsr1), SIG_ERR);
}

}  // namespace
