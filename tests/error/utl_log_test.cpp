// The session log. Each case runs in its own process: the log opens once per process.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "fd_capture.hpp"
#include "utl_error.h"
#include "utl_log.h"

#include "scratch_dir.hpp"
#include "tool_run.hpp"

namespace {

// A fresh working directory for the test.
struct InTempDir : vxtest::InTempDir {
  InTempDir() : vxtest::InTempDir("vxlog.") {}
};

using vxtest::Slurp;

// In the raw string the \n pairs reach the regex engine as escapes for a line end. The day is
// matched as [ 123][0-9] because a day below ten is padded with a space, as in "Jan  5".
const std::string kHeader = R"(# UTL_LOG Session\n#\n# Created [A-Z][a-z]{2} [A-Z][a-z]{2} [ 123][0-9] [0-9:]{8} [0-9]{4}\n#\n)";
const std::string kNotice = "# Could not create log file due to write permissions in working directory.\n";

// Matches text against the header pattern followed by the literal rest.
::testing::AssertionResult HeaderThen(const std::string& text, const std::string& rest) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("^" + kHeader)))
    return ::testing::AssertionFailure() << "no header in: " << text;
  if (text.substr(m.length()) != rest)
    return ::testing::AssertionFailure() << "after the header: [" << text.substr(m.length()) << "] want [" << rest
                                         << "]";
  return ::testing::AssertionSuccess();
}

// The first call creates the entry; the message and the second trace are then attached to it, so
// the order matters.
void SetSampleError() {
  UTL_ERROR_SET("UTL", "FILES", "WARNING", "FILE_OPEN_ERROR", "UTL_FILE_FOPEN");
  UTL_ERROR_SET_MESSAGE("File: x.dat");
  UTL_ERROR_ADD_TRACE("HOST_LOAD");
}

// What UTL_ERROR_PRINT writes for the sample error.
std::string PrintedSampleError() {
  SetSampleError();
  FILE* f = tmpfile();
  UTL_ERROR_PRINT(f);
  rewind(f);
  std::string out;
  // The character is held in an int so that EOF stays distinct from a 0xFF byte.
  for (int c; (c = fgetc(f)) != EOF;) out += static_cast<char>(c);
  fclose(f);
  return out;
}

}  // namespace

TEST(Log, DefaultLogLevelsAndPrefixes) {
  InTempDir dir;
  // The capture has to be in place before the log opens, because opening the default log announces
  // its path on descriptor 2.
  vxtest::FdCapture err(2);
  UTL_LOG_InitReporting(nullptr, 2);
  const std::string log = dir / "utl_log.log";
  EXPECT_EQ(err.text(), "INFO: Deafult log file: " + log + "\n");
  UTL_LOG_ReportPrintf(3, "debug %d\n", 3);  // above the threshold
  UTL_LOG_ReportPrintf(1, "careful: %s\n", "x");
  // The prefix is put before each message, not each line, so the next call adds "ERROR: " in the
  // middle of this one.
  UTL_LOG_ReportPrintf(2, "no line end, ");
  UTL_LOG_ReportPrintf(0, "broken\n");
  UTL_LOG_InitReporting((dir / "other.log").c_str(), 3);  // the first log stays, threshold too
  UTL_LOG_ReportPrintf(3, "still dropped\n");
  UTL_LOG_ReportPrintf(2, "more\n");
  EXPECT_TRUE(HeaderThen(Slurp(log), "WARNING: careful: x\nINFO: no line end, ERROR: broken\nINFO: more\n"));
  EXPECT_NE(access((dir / "other.log").c_str(), F_OK), 0);
  // The same text as before: neither the later messages nor the second init wrote to standard
  // error.
  EXPECT_EQ(err.text(), "INFO: Deafult log file: " + log + "\n");
}

TEST(Log, WithoutInitOnlyErrorsAreLoggedAndTheFirstOpensTheDefaultLog) {
  InTempDir dir;
  vxtest::FdCapture err(2);
  // Without an init the threshold is 0, so level 1 is dropped before a log file is even created.
  UTL_LOG_ReportPrintf(1, "dropped\n");
  EXPECT_NE(access((dir / "utl_log.log").c_str(), F_OK), 0);
  EXPECT_EQ(err.text(), "");
  UTL_LOG_ReportPrintf(0, "first %s\n", "error");
  UTL_LOG_ReportPrintf(0, "second\n");
  EXPECT_TRUE(HeaderThen(Slurp(dir / "utl_log.log"), "ERROR: first error\nERROR: second\n"));
  // The / binds tighter than +, so the path is joined first and the strings are added around it.
  EXPECT_EQ(err.text(), "INFO: Deafult log file: " + dir / "utl_log.log" + "\n") << "announced once";
}

TEST(Log, ErrorTraceWritesTheHeadingAndTheFrameAndClearsIt) {
  InTempDir dir;
  const std::string frame = PrintedSampleError();
  // Guards the comparison below, which would prove little if the printed frame came out empty.
  ASSERT_NE(frame.find("UTL-FILES-W-FILE_OPEN_ERROR"), std::string::npos);
  const std::string log = dir / "session.log";
  UTL_LOG_InitReporting(log.c_str(), 1);
  UTL_LOG_ReportErrorTrace("NOTHING_SET");  // no error: nothing written
  SetSampleError();
  UTL_LOG_ReportErrorTrace("HOST_MAIN");
  // Once the trace is in the log the entry is gone, unlike when it only reaches standard error.
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  UTL_LOG_ReportPrintf(1, "after\n");
  EXPECT_TRUE(HeaderThen(Slurp(log), "ERROR: Error trace from HOST_MAIN\n" + frame + "WARNING: after\n"));
}

TEST(Log, ErrorTraceWithoutInitOpensTheDefaultLog) {
  InTempDir dir;
  const std::string frame = PrintedSampleError();
  vxtest::FdCapture err(2);
  SetSampleError();
  UTL_LOG_ReportErrorTrace("HOST_MAIN");
  EXPECT_TRUE(HeaderThen(Slurp(dir / "utl_log.log"), "ERROR: Error trace from HOST_MAIN\n" + frame));
  EXPECT_EQ(err.text(), "INFO: Deafult log file: " + dir / "utl_log.log" + "\n");
}

TEST(Log, UnwritableLogFallsBackToStandardErrorUntilAnErrorOpensTheDefault) {
  InTempDir dir;
  vxtest::FdCapture err(2);
  // A missing parent directory makes the open fail even for root, which a read-only directory
  // would not.
  UTL_LOG_InitReporting((dir / "no/such/dir/x.log").c_str(), 2);
  UTL_LOG_ReportPrintf(1, "plain %d\n", 5);
  // The fallback gets the header too, but its messages carry no level prefix: "plain 5", not
  // "WARNING: plain 5".
  EXPECT_TRUE(HeaderThen(err.text(), kNotice + "plain 5\n"));
  // No log is open: an error opens the default one, with the threshold 0.
  const std::string before = err.text();
  UTL_LOG_ReportPrintf(0, "error %d\n", 1);
  // The 2 passed to the failed init would let level 1 through; opening the default log replaced it
  // with 0.
  UTL_LOG_ReportPrintf(1, "dropped\n");
  EXPECT_EQ(err.text().substr(before.size()), "INFO: Deafult log file: " + dir / "utl_log.log" + "\n");
  EXPECT_TRUE(HeaderThen(Slurp(dir / "utl_log.log"), "ERROR: error 1\n"));
}

TEST(Log, DefaultLogThatCannotBeMadeIsAnnouncedOnceAndTracesStayOnStandardError) {
  InTempDir dir;
  ASSERT_EQ(rmdir((dir / "").c_str()), 0);  // the working directory is gone: nothing can be made in it
  vxtest::FdCapture err(2);
  UTL_LOG_ReportPrintf(0, "first\n");
  UTL_LOG_ReportPrintf(0, "second\n");
  const std::string text = err.text();
  const std::string announce = "INFO: Deafult log file: ";
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  ASSERT_EQ(text.rfind(announce, 0), 0u) << text;
  const size_t end = text.find('\n');
  EXPECT_NE(text.find("/utl_log.log"), std::string::npos) << text;
  // Both errors come without "ERROR: ", and one announcement, header and notice serve for the two
  // calls.
  EXPECT_TRUE(HeaderThen(text.substr(end + 1), kNotice + "first\nsecond\n"));
  // A traceback goes to standard error as the error display prints it; the frame stays.
  SetSampleError();
  UTL_LOG_ReportErrorTrace("HOST_MAIN");
  EXPECT_TRUE(UTL_ERROR_IS_SET());
  const std::string after = err.text().substr(text.size());
  EXPECT_EQ(after.rfind("Error trace from HOST_MAIN\n", 0), 0u) << after;
  EXPECT_NE(after.find("UTL-FILES-W-FILE_OPEN_ERROR"), std::string::npos) << after;
}

TEST(Log, LevelsWithoutANameAndNegativeThresholds) {
  InTempDir dir;
  // With threshold 10 all four messages pass. Levels 7, 4 and -1 have no name and are written
  // bare; only 3 gets a prefix.
  UTL_LOG_InitReporting((dir / "a.log").c_str(), 10);
  UTL_LOG_ReportPrintf(7, "seven\n");
  UTL_LOG_ReportPrintf(4, "four\n");
  UTL_LOG_ReportPrintf(-1, "negative\n");
  UTL_LOG_ReportPrintf(3, "debug\n");
  EXPECT_TRUE(HeaderThen(Slurp(dir / "a.log"), "seven\nfour\nnegative\nDEBUG: debug\n"));
}

TEST(Log, NegativeThresholdLogsTracesWithoutHeading) {
  InTempDir dir;
  const std::string frame = PrintedSampleError();
  // At -1 even level 0 is dropped, and the trace heading with it. The frame is not subject to the
  // threshold, and the entry is still cleared.
  UTL_LOG_InitReporting((dir / "a.log").c_str(), -1);
  UTL_LOG_ReportPrintf(0, "dropped\n");
  SetSampleError();
  UTL_LOG_ReportErrorTrace("HOST_MAIN");
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  EXPECT_TRUE(HeaderThen(Slurp(dir / "a.log"), frame));
}

TEST(Log, NegativeThresholdWithoutLogOnlyShowsTheError) {
  InTempDir dir;
  vxtest::FdCapture err(2);
  UTL_LOG_InitReporting((dir / "no/dir/a.log").c_str(), -1);
  // The failed init has already written to standard error; its length is used to cut that part off
  // below.
  const std::string before = err.text();
  SetSampleError();
  UTL_LOG_ReportErrorTrace("HOST_MAIN");
  const std::string after = err.text().substr(before.size());
  EXPECT_EQ(after.find("Error trace from"), std::string::npos) << after;
  EXPECT_NE(after.find("UTL-FILES-W-FILE_OPEN_ERROR"), std::string::npos) << after;
  // Level 0 does not pass -1, so this error opens no default log, unlike after a failed init with
  // threshold 2.
  EXPECT_NE(access((dir / "utl_log.log").c_str(), F_OK), 0);
}
