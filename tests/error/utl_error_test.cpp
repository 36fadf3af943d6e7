// Error stack: slots, frames, the trace table, catch-nonfatal and save; printing
// of entries with message trees, reporting levels and the output function.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "alloc_failure.hpp"
#include "utl_error.h"
#include "utl_mem.h"

namespace {

// Shared by Show, Print and the cases that install capture_output themselves. The function only
// appends, so the string has to be cleared before each capture or text from an earlier one would
// be compared too.
std::string captured;
int capture_output(FILE*, const char* text) {
  captured += text;
  return 1;
}

// Everything the stack holds, all frames, as UTL_ERROR_SHOW prints it at level 3.
std::string Show() {
  captured.clear();
  UTL_ERROR_DEFINE_OUTPUT_MSG(capture_output);
  UTL_ERROR_SHOW();
  // Null brings back the default output, so later printing goes to its stream again.
  UTL_ERROR_DEFINE_OUTPUT_MSG(nullptr);
  return captured;
}

// Returns what UTL_ERROR_PRINT writes for the current frame. Unlike Show this consumes: the
// entries of the frame and their trace lines are gone afterwards, so a second call gives "". The
// stdout argument is ignored by capture_output.
std::string Print() {
  captured.clear();
  UTL_ERROR_DEFINE_OUTPUT_MSG(capture_output);
  UTL_ERROR_PRINT(stdout);
  UTL_ERROR_DEFINE_OUTPUT_MSG(nullptr);
  return captured;
}

// System and facility are fixed, so the heading reads "UTL-TEST-W-" plus the code, and the routine
// becomes the entry's first trace line.
void SetWarning(const char* code, const char* routine = "R") { UTL_ERROR_SET("UTL", "TEST", "WARNING", code, routine); }
void SetFatal(const char* code, const char* routine = "R") { UTL_ERROR_SET("UTL", "TEST", "FATAL", code, routine); }

// Stands in the place of the message text when no registered tree has a file for the code.
const char* kNoMessage = "<No Message Available>\n";

TEST(ErrorStack, FreshStateReadsAsSuccess) {
  EXPECT_EQ(UTL_ERROR_IS_SET(), 0);
  EXPECT_STREQ(UTL_ERROR_GET_SEVERITY(), "SUCCESS");
  EXPECT_STREQ(UTL_ERROR_GET_MESSAGE(), "No error message.");
  EXPECT_EQ(UTL_ERROR_EXCEPTION_CODE(), nullptr);
  char* s = nullptr;
  EXPECT_EQ(UTL_ERROR_SAVE(&s, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(UTL_ERROR_IS_FATAL() + UTL_ERROR_IS_WARNING() + UTL_ERROR_IS_INFO() + UTL_ERROR_ANY_FATAL(), 0);
  EXPECT_EQ(UTL_ERROR_IS(nullptr), 0);
  // The "x" fillers tell a buffer that was emptied from one that was never written.
  char sys[32] = "x", fac[32] = "x", sev[16] = "x", code[32] = "x";
  UTL_ERROR_INTERPRET(sys, fac, sev, code);
  EXPECT_STREQ(sys, "");
  EXPECT_STREQ(fac, "");
  EXPECT_STREQ(sev, "SUCCESS");
  EXPECT_STREQ(code, "");
}

TEST(ErrorStack, QueriesSeeTheCurrentEntryAndIgnoreCase) {
  SetFatal("FIRST");
  // Severity and code are stored as given, and it is the comparisons that ignore case.
  UTL_ERROR_SET("UTL", "TEST", "warning", "Second_Code", "R2");
  EXPECT_EQ(UTL_ERROR_IS_FATAL(), 0);
  EXPECT_EQ(UTL_ERROR_IS_WARNING(), 1);
  // UTL_ERROR_ANY_FATAL also looks at the older entry FIRST, while UTL_ERROR_IS_FATAL and
  // UTL_ERROR_IS judge only the newest one.
  EXPECT_EQ(UTL_ERROR_ANY_FATAL(), 1);
  EXPECT_EQ(UTL_ERROR_IS("SECOND_CODE"), 1);
  EXPECT_EQ(UTL_ERROR_IS("FIRST"), 0);
  EXPECT_STREQ(UTL_ERROR_EXCEPTION_CODE(), "Second_Code");
  EXPECT_STREQ(UTL_ERROR_GET_SEVERITY(), "warning");
  UTL_ERROR_CLEAR();  // one clear removes both and frees their lines
  EXPECT_EQ(UTL_ERROR_IS_SET(), 0);
  EXPECT_EQ(UTL_ERROR_ANY_FATAL(), 0);
  EXPECT_EQ(Show(), "");  // nothing printed through the output function
  UTL_ERROR_SET("UTL", "TEST", "fatal", "LOWER", "R");
  EXPECT_EQ(UTL_ERROR_IS_FATAL(), 1);
}

TEST(ErrorStack, NamedCodeTestsAndSeverityWords) {
  UTL_ERROR_SET("UTL", "TERM", "WARNING", "uims_user_cancel", "R");
  // The code decides here, not the severity: this entry is a mere WARNING.
  EXPECT_EQ(UTL_ERROR_IS_ABORT(), 1);
  EXPECT_EQ(UTL_ERROR_IS_END_LOOP(), 0);
  UTL_ERROR_SET("UTL", "TERM", "INFO", "UIMS_USER_END_LOOP", "R");
  EXPECT_EQ(UTL_ERROR_IS_END_LOOP(), 1);
  EXPECT_EQ(UTL_ERROR_IS_INFO(), 1);
  // A host may point a severity word at another text.
  char serious[] = "SERIOUS";
  // The variable must be restored, since it would otherwise point into this function's stack after
  // the return.
  char* saved = UtlErrorFatal;
  UtlErrorFatal = serious;
  UTL_ERROR_SET("UTL", "TEST", "serious", "X", "R");
  EXPECT_EQ(UTL_ERROR_IS_FATAL(), 1);
  EXPECT_EQ(UTL_ERROR_ANY_FATAL(), 1);
  UtlErrorFatal = saved;
  // Severity words are compared when asked, not when set: the stored "serious" stops counting as
  // fatal once the word is "FATAL" again.
  EXPECT_EQ(UTL_ERROR_ANY_FATAL(), 0);
}

TEST(ErrorStack, SeverityAndMessageSettersAndCutting) {
  // This needs an empty stack, yet the case before leaves entries behind and no fixture resets
  // them. The cases therefore count on a process of their own.
  UTL_ERROR_SET_MESSAGE("ignored while nothing is set");
  UTL_ERROR_SET_SEVERITY("FATAL");
  EXPECT_EQ(UTL_ERROR_IS_SET(), 0);

  std::string sys40(40, 'S'), routine100(100, 'r'), message100(100, 'm');
  UTL_ERROR_SET(sys40.c_str(), "F", "A_VERY_LONG_SEVERITY", "C", routine100.c_str());
  char sys[32], fac[32], sev[16], code[32];
  UTL_ERROR_INTERPRET(sys, fac, sev, code);
  EXPECT_EQ(std::string(sys), sys40.substr(0, 31));
  // The 16-byte field keeps 15 characters and the terminator, as the 32-byte system field keeps
  // 31.
  EXPECT_STREQ(sev, "A_VERY_LONG_SEV");
  UTL_ERROR_SET_MESSAGE(message100.c_str());
  EXPECT_EQ(std::string(UTL_ERROR_GET_MESSAGE()), message100.substr(0, 80));
  UTL_ERROR_SET_SEVERITY("Fatal");
  EXPECT_EQ(UTL_ERROR_IS_FATAL(), 1);
  std::string text = Print();
  // The routine has 100 characters. Finding 79 of them followed by a newline, and not finding 80,
  // fixes the limit of a trace line from both sides.
  EXPECT_NE(text.find("Traceback:  " + routine100.substr(0, 79) + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(routine100.substr(0, 80)), std::string::npos);
  // A new set empties the message.
  SetWarning("NEXT");
  EXPECT_STREQ(UTL_ERROR_GET_MESSAGE(), "");
}

TEST(ErrorStack, TraceWithoutErrorRaisesProgramError) {
  // With nothing set, the call first raises its own PROGRAM_ERROR, with itself as first trace
  // line, and then adds X below it. The caller's name is thus kept.
  UTL_ERROR_ADD_TRACE("X");
  EXPECT_EQ(UTL_ERROR_IS("PROGRAM_ERROR"), 1);
  EXPECT_EQ(UTL_ERROR_IS_WARNING(), 1);
  char sys[32], fac[32], sev[16], code[32];
  UTL_ERROR_INTERPRET(sys, fac, sev, code);
  EXPECT_STREQ(sys, "UTL");
  EXPECT_STREQ(fac, "ERROR");
  EXPECT_STREQ(sev, "WARNING");
  // Only the first letter of the severity goes into the heading, so WARNING prints as W. The empty
  // line after the text is the place of the message, which is not set here.
  EXPECT_EQ(Print(), "\nUTL-ERROR-W-PROGRAM_ERROR\n" + std::string(kNoMessage) +
                         "\n\nTraceback:  UTL_ERROR_ADD_TRACE\n            X\n");
}

TEST(ErrorStack, FileAndLineForms) {
  std::string routine(60, 'a'), source(40, 'b');
  UTL_ERROR_SET_FILENAME("UTL", "T", "INFO", "C", routine.c_str(), source.c_str(), 1234);
  UTL_ERROR_ADD_TRACE_FILENAME("outer", "host.c", -7);
  std::string text = Print();
  // The routine is cut to 50 letters and ": " follows, which leaves 79 - 52 = 27 letters for the
  // source; the line number is lost altogether.
  EXPECT_NE(text.find("Traceback:  " + routine.substr(0, 50) + ": " + source.substr(0, 27) + "\n"),
            std::string::npos)
      << text;  // 50 + 2 + 30 + "(1234)" is cut to 79 characters
  EXPECT_NE(text.find("            outer: host.c(-7)\n"), std::string::npos) << text;
}

TEST(ErrorStack, FullStackDropsTheTenthError) {
  // Nine entries fill the stack. The tenth is dropped whole, so the newest code stays E8 and no
  // fatal error is seen.
  for (int i = 0; i < 9; ++i) SetWarning(("E" + std::to_string(i)).c_str());
  SetFatal("TENTH");
  EXPECT_STREQ(UTL_ERROR_EXCEPTION_CODE(), "E8");
  EXPECT_EQ(UTL_ERROR_ANY_FATAL(), 0);
  UTL_ERROR_PUSH();  // no room for a frame either
  EXPECT_STREQ(UTL_ERROR_EXCEPTION_CODE(), "E8");
  // The refused push left no mark, so the pop that pairs with it must not take any of the nine
  // entries away.
  UTL_ERROR_POP();  // no frame: nothing happens
  EXPECT_STREQ(UTL_ERROR_EXCEPTION_CODE(), "E8");
  std::string text = Show();
  for (int i = 0; i < 9; ++i) EXPECT_NE(text.find("UTL-TEST-W-E" + std::to_string(i) + "\n"), std::string::npos);
  UTL_ERROR_CLEAR();
  EXPECT_EQ(UTL_ERROR_IS_SET(), 0);
}

TEST(ErrorStack, TraceTableHoldsTwentyThreeLines) {
  SetWarning("A", "L0");
  // L0 takes the first line and L1 to L22 the other 22, so L23 to L29 are dropped without touching
  // the entry.
  for (int i = 1; i < 30; ++i) UTL_ERROR_ADD_TRACE(("L" + std::to_string(i)).c_str());
  std::string text = Show();
  EXPECT_NE(text.find("            L22\n"), std::string::npos);
  EXPECT_EQ(text.find("L23"), std::string::npos);
  // Entries and trace lines run out separately: B gets its slot although its routine has nowhere
  // to go.
  SetWarning("B", "DROPPED");  // set, but no line left
  EXPECT_EQ(UTL_ERROR_IS("B"), 1);
  EXPECT_EQ(Show().find("DROPPED"), std::string::npos);
  UTL_ERROR_CLEAR();
  SetWarning("C", "STORED");
  // Clearing gave all 23 lines back, so the new routine is stored again.
  EXPECT_EQ(Print(), "\nUTL-TEST-W-C\n" + std::string(kNoMessage) + "\n\nTraceback:  STORED\n");
}

TEST(ErrorStack, FramesRestoreTheStack) {
  SetWarning("OUTER", "O");
  std::string before = Show();
  UTL_ERROR_PUSH();
  EXPECT_EQ(UTL_ERROR_IS_SET(), 0);
  SetFatal("INNER1");
  SetFatal("INNER2");
  // The trace belongs to INNER2, so the pop has three lines of the frame to free along with two
  // entries.
  UTL_ERROR_ADD_TRACE("T");
  UTL_ERROR_POP();
  EXPECT_STREQ(UTL_ERROR_EXCEPTION_CODE(), "OUTER");
  // Comparing the whole printout also catches trace lines of OUTER that the pop would have lost or
  // changed.
  EXPECT_EQ(Show(), before);
  UTL_ERROR_ADD_TRACE("AFTER");  // the freed lines are handed out again, contiguously
  EXPECT_NE(Show().find("Traceback:  O\n            AFTER\n"), std::string::npos);

  UTL_ERROR_PUSH();
  UTL_ERROR_POP();  // push and pop with nothing set in between
  EXPECT_STREQ(UTL_ERROR_EXCEPTION_CODE(), "OUTER");

  UTL_ERROR_POP();  // no open frame
  EXPECT_STREQ(UTL_ERROR_EXCEPTION_CODE(), "OUTER");
}

TEST(ErrorStack, ClearInsideAFrameKeepsWhatIsBelow) {
  SetWarning("BELOW");
  UTL_ERROR_PUSH();
  SetFatal("IN1");
  SetFatal("IN2");
  UTL_ERROR_CLEAR();
  // Inside a frame only its own entries count, so the stack reads as unset although BELOW is still
  // there.
  EXPECT_EQ(UTL_ERROR_IS_SET(), 0);
  EXPECT_EQ(UTL_ERROR_ANY_FATAL(), 0);
  SetWarning("AGAIN");  // the frame is still open
  UTL_ERROR_POP();
  EXPECT_STREQ(UTL_ERROR_EXCEPTION_CODE(), "BELOW");
  UTL_ERROR_CLEAR();
  EXPECT_EQ(UTL_ERROR_IS_SET(), 0);

  UTL_ERROR_PUSH();  // a frame pushed over an empty slot
  SetFatal("F");
  UTL_ERROR_POP();
  // The pop returns to the empty slot under the frame, and an empty slot does not count as an
  // error.
  EXPECT_EQ(UTL_ERROR_IS_SET(), 0);
  EXPECT_EQ(Show(), "");  // the captured output is empty: the notice went to stderr directly
}

TEST(ErrorStack, ReportingLevelRange) {
  // The argument comes back even when it is out of range, so the result does not tell whether the
  // level was taken: 7 is returned while level 3 stays in force.
  EXPECT_EQ(UTL_ERROR_SET_REPORTING(7), 7);
  SetWarning("X");
  EXPECT_NE(Print().find("Traceback:"), std::string::npos);  // still level 3
  EXPECT_EQ(UTL_ERROR_SET_REPORTING(-1), -1);
  EXPECT_EQ(UTL_ERROR_SET_REPORTING(0), 0);
  SetWarning("Y");
  EXPECT_EQ(Print(), "");
  EXPECT_EQ(UTL_ERROR_IS_SET(), 0);  // level 0 still clears
}

TEST(ErrorStack, CatchNonfatalKeepsTheFirstWarning) {
  // The state belongs to the caller and starts at 0. It becomes 1 when the first warning is kept
  // and a frame is opened above it, so the same variable must be passed on every round of the
  // loop.
  int state = 0;
  EXPECT_EQ(UTL_ERROR_CATCH_NONFATAL(&state), 1);  // no error
  EXPECT_EQ(state, 0);
  SetWarning("W1");
  EXPECT_EQ(UTL_ERROR_CATCH_NONFATAL(&state), 1);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(UTL_ERROR_IS_SET(), 0);  // frame opened above the warning
  SetWarning("W2");
  // With state 1 the frame is already open, so W2 is thrown away instead of being kept under a
  // second frame.
  EXPECT_EQ(UTL_ERROR_CATCH_NONFATAL(&state), 1);
  EXPECT_EQ(UTL_ERROR_IS_SET(), 0);  // frame emptied
  EXPECT_EQ(UTL_ERROR_CATCH_NONFATAL(&state), 1);
  // The frame opened by the catch is the caller's to close, and the pop brings the kept W1 back.
  UTL_ERROR_POP();
  EXPECT_STREQ(UTL_ERROR_EXCEPTION_CODE(), "W1");
  EXPECT_EQ(Show().find("W2"), std::string::npos);
}

TEST(ErrorStack, CatchNonfatalStopsOnFatal) {
  int state = 0;
  SetWarning("W1");
  EXPECT_EQ(UTL_ERROR_CATCH_NONFATAL(&state), 1);
  UTL_ERROR_SET("VX", "GEOM", "FATAL", "BAD", "inner");
  EXPECT_EQ(UTL_ERROR_CATCH_NONFATAL(&state), 0);
  // The state stays 1 although the frame has been closed, so after a result of 0 it must not be
  // read as a frame to pop.
  EXPECT_EQ(state, 1);
  // The fatal error has moved down into the slot of W1. System, facility and code come along, but
  // the trace line "inner" is replaced by the catching routine.
  EXPECT_EQ(Show(), "\nVX-GEOM-F-BAD\n" + std::string(kNoMessage) + "\n\nTraceback:  UTL_ERROR_CATCH_NONFATAL\n");
  UTL_ERROR_POP();  // no frame is left open
  EXPECT_STREQ(UTL_ERROR_EXCEPTION_CODE(), "BAD");
}

TEST(ErrorStack, CatchNonfatalWithStateZeroAndFatal) {
  int state = 0;
  SetFatal("F", "P");
  std::string before = Show();
  // No frame was opened yet, so there is nothing to move: the entry keeps its place and its own
  // trace line P.
  EXPECT_EQ(UTL_ERROR_CATCH_NONFATAL(&state), 0);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(Show(), before);
}

// Inside a frame of the caller's, the fatal error replaces the kept warning in that
// frame only; what lies below the caller's frame is untouched.
TEST(ErrorStack, CatchNonfatalInsideAnEnclosingFrame) {
  SetWarning("KEEP", "K");
  UTL_ERROR_PUSH();
  int state = 0;
  SetWarning("W1", "a");
  EXPECT_EQ(UTL_ERROR_CATCH_NONFATAL(&state), 1);
  SetFatal("F", "f");
  UTL_ERROR_ADD_TRACE("g");
  EXPECT_EQ(UTL_ERROR_CATCH_NONFATAL(&state), 0);
  // The word "Traceback:" goes with the lowest slot of the stack, here KEEP, so the fatal error
  // above it gets an indented line only. Its lines "f" and "g" were given up in the move.
  EXPECT_EQ(Show(), "\nUTL-TEST-W-KEEP\n" + std::string(kNoMessage) + "\n\nTraceback:  K\n" + "\nUTL-TEST-F-F\n" +
                        kNoMessage + "\n\n            UTL_ERROR_CATCH_NONFATAL\n");
  UTL_ERROR_POP();  // the caller's frame, fatal error and all
  EXPECT_STREQ(UTL_ERROR_EXCEPTION_CODE(), "KEEP");
  EXPECT_EQ(Print(), "\nUTL-TEST-W-KEEP\n" + std::string(kNoMessage) + "\n\nTraceback:  K\n");
}

// The empty slot under a frame pushed over nothing prints with the letter S.
TEST(ErrorPrint, EmptySlotUnderAFrame) {
  UTL_ERROR_PUSH();
  SetWarning("IN", "r");
  // The heading joins system, facility, letter and code with dashes. Three empty fields around the
  // S of SUCCESS give "--S-". This slot is the lowest, so the entry above it prints without
  // "Traceback:".
  EXPECT_EQ(Show(), "\n--S-\n" + std::string(kNoMessage) + "\n\n" + "\nUTL-TEST-W-IN\n" + kNoMessage +
                        "\n\n            r\n");
  // Print starts at the frame, so the empty slot below it is left out.
  EXPECT_EQ(Print(), "\nUTL-TEST-W-IN\n" + std::string(kNoMessage) + "\n\n            r\n");
  UTL_ERROR_POP();
  EXPECT_EQ(UTL_ERROR_IS_SET(), 0);
  EXPECT_EQ(Print(), "");  // no trace line left in use
}

TEST(ErrorStack, SaveCopiesTheAskedFields) {
  UTL_ERROR_SET("UTL", "LIST", "WARNING", "LIST_EMPTY", "R");
  char *sys = nullptr, *fac = nullptr, *sev = nullptr, *code = nullptr;
  // A null argument means the field is not wanted. Each copy made belongs to the caller, who frees
  // it.
  ASSERT_EQ(UTL_ERROR_SAVE(&sys, nullptr, &sev, &code), 1);
  EXPECT_STREQ(sys, "UTL");
  EXPECT_EQ(fac, nullptr);
  EXPECT_STREQ(sev, "WARNING");
  EXPECT_STREQ(code, "LIST_EMPTY");
  for (char* p : {sys, sev, code}) UTL_DMEM_FREE(p, "test", __LINE__);
  EXPECT_EQ(UTL_ERROR_IS("LIST_EMPTY"), 1);  // the entry stays
}

TEST(ErrorStack, SaveFailsCleanlyWhenACopyCannotBeMade) {
  vxtest::EnableDebugHeap();
  char *sys = nullptr, *fac = nullptr, *sev = nullptr, *code = nullptr;
  vxtest::AllocationFailureOptions opts;
  opts.traces = {"UTL_DSTR_SAVE", "UTL_ERROR_SAVE"};
  // Frees whatever a save that failed halfway has stored. Resetting the pointers lets it run after
  // every attempt without freeing a block twice.
  auto release = [&] {
    for (char** p : {&sys, &fac, &sev, &code}) {
      UTL_DMEM_FREE(*p, "test", __LINE__);
      *p = nullptr;
    }
  };
  opts.after_failure = release;
  opts.cleanup = release;
  int failures = vxtest::ExpectAllocationFailures(
      [&] {
        UTL_ERROR_SET("UTL", "LIST", "WARNING", "LIST_EMPTY", "R");
        int r = UTL_ERROR_SAVE(&sys, &fac, &sev, &code);
        // Clear only after success; after a failure the stack stays as the failing call left it.
        if (r == 1) UTL_ERROR_CLEAR();
        return r == 1;
      },
      opts);
  // Each of the four fields takes one allocation, and each one fails in turn.
  EXPECT_EQ(failures, 4);
}

// ---------------------------------------------------------------- printing

class MessageTrees : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep cases that run at the same time out of each other's
    // directories.
    root_ = std::filesystem::temp_directory_path() /
            ("vxbase_msg_" + std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  // Creates the directory and returns its path, but does not register it: each case calls
  // UTL_ERROR_ADD_TREE itself, because the order of registration is what decides the lookup.
  std::string Tree(const std::string& name) {
    std::filesystem::create_directories(root_ / name);
    return (root_ / name).string();
  }
  // The relative path is the lookup key in lower case: system/facility/code for one source of
  // errors, generic/code for all of them.
  void Write(const std::string& tree, const std::string& relative, const std::string& text) {
    std::filesystem::path p = std::filesystem::path(tree) / relative;
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // any lookup.
    std::ofstream(p) << text;
  }
  std::filesystem::path root_;
};

TEST_F(MessageTrees, LookupOrderAcrossAndWithinTrees) {
  std::string first = Tree("First"), second = Tree("Second");
  Write(first, "generic/file_open_error", "generic in first\n");
  Write(second, "utl/files/file_open_error", "specific in second\n");
  Write(second, "utl/list/list_empty", "list specific\n");
  Write(second, "generic/list_empty", "list generic\n");
  ASSERT_EQ(UTL_ERROR_ADD_TREE(first.c_str()), 1);
  ASSERT_EQ(UTL_ERROR_ADD_TREE(second.c_str()), 1);

  UTL_ERROR_SET("UTL", "FILES", "WARNING", "FILE_OPEN_ERROR", "UTL_FILE_FOPEN");
  UTL_ERROR_SET_MESSAGE("File: missing.dat");
  // Trees are searched one after the other, and a generic text in the first beats a specific one
  // in the second. The entry's own message follows the text from the tree.
  EXPECT_EQ(Print(), "\nUTL-FILES-W-FILE_OPEN_ERROR\ngeneric in first\nFile: missing.dat\n\nTraceback:  UTL_FILE_FOPEN\n");

  UTL_ERROR_SET("VX", "OTHER", "FATAL", "file_open_error", "R");  // any system and facility
  EXPECT_NE(Print().find("generic in first\n"), std::string::npos);

  UTL_ERROR_SET("UTL", "LIST", "WARNING", "LIST_EMPTY", "R");  // specific beats generic in one tree
  EXPECT_NE(Print().find("list specific\n"), std::string::npos);

  // With the first tree gone, the same error now reaches the specific file of the second.
  UTL_ERROR_REMOVE_TREE(first.c_str());
  UTL_ERROR_SET("UTL", "FILES", "WARNING", "FILE_OPEN_ERROR", "R");
  EXPECT_NE(Print().find("specific in second\n"), std::string::npos);
}

TEST_F(MessageTrees, TreeDirectoryKeepsItsCaseAndAtEndsTheMessage) {
  std::string tree = Tree("MixedCase");
  Write(tree, "utl/test/code", "line one\nline two\n@HELP\nnever printed\n");
  std::string lower = (root_ / "mixedcase").string();
  // Registration does not check that the directory exists: it returns 1, and the lookup simply
  // goes on to the next tree.
  ASSERT_EQ(UTL_ERROR_ADD_TREE(lower.c_str()), 1);  // wrong case: not found
  ASSERT_EQ(UTL_ERROR_ADD_TREE(tree.c_str()), 1);
  UTL_ERROR_SET("UTL", "TEST", "INFO", "CODE", "R");
  // The first line that starts with "@" ends the text, whatever word follows it: "@HELP" works
  // here as "@END" does elsewhere. Neither that line nor the rest of the file is printed.
  EXPECT_EQ(Print(), "\nUTL-TEST-I-CODE\nline one\nline two\n\n\nTraceback:  R\n");
}

TEST_F(MessageTrees, LongLinesArePrintedInPieces) {
  std::string tree = Tree("t");
  std::string longline(1500, 'x');
  longline[600] = '@';  // inside a line, not at its start
  Write(tree, "generic/long", longline + "\n@END\n");
  ASSERT_EQ(UTL_ERROR_ADD_TREE(tree.c_str()), 1);
  UTL_ERROR_SET("UTL", "TEST", "INFO", "LONG", "R");
  // The 1500 characters must come out unbroken, with no newline where two pieces meet and no stop
  // at the "@" at index 600.
  EXPECT_EQ(Print(), "\nUTL-TEST-I-LONG\n" + longline + "\n\n\nTraceback:  R\n");
}

TEST_F(MessageTrees, NamesTooLongForTheBuffers) {
  std::string tree = Tree(std::string(100, 'd'));
  // The long directory is accepted here; the limit only shows when a message file is looked up.
  ASSERT_EQ(UTL_ERROR_ADD_TREE(tree.c_str()), 1);
  UTL_ERROR_SET("UTL", "TEST", "INFO", "CODE", "R");
  // The notice goes straight to standard output and not through the output function, so it needs a
  // capture of its own.
  testing::internal::CaptureStdout();
  std::string text = Print();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Buffer too small\n");
  // A path that does not fit costs only the text: the entry still prints, with the fallback line
  // and its trace.
  EXPECT_EQ(text, "\nUTL-TEST-I-CODE\n" + std::string(kNoMessage) + "\n\nTraceback:  R\n");
}

TEST(ErrorPrint, ReportingLevels) {
  struct Case {
    int level;
    const char* expected;
  } cases[] = {
      {1, "LIST_EMPTY - <No Message Available>\nextra\n"},
      {2, "\nUTL-LIST-W-LIST_EMPTY\n<No Message Available>\nextra\n"},
      {3, "\nUTL-LIST-W-LIST_EMPTY\n<No Message Available>\nextra\n\nTraceback:  P\n            Q\n            R\n"},
      {0, ""},
  };
  // Level 1 gives code and text on one line, level 2 the full heading, level 3 the trace as well,
  // and level 0 nothing. Each round starts from an empty stack because Print clears at every
  // level, 0 included.
  for (const Case& c : cases) {
    UTL_ERROR_SET_REPORTING(c.level);
    UTL_ERROR_SET("UTL", "LIST", "WARNING", "LIST_EMPTY", "P");
    UTL_ERROR_SET_MESSAGE("extra");
    UTL_ERROR_ADD_TRACE("Q");
    UTL_ERROR_ADD_TRACE("R");
    EXPECT_EQ(Print(), c.expected) << "level " << c.level;
    EXPECT_EQ(UTL_ERROR_IS_SET(), 0);
  }
}

TEST(ErrorPrint, PrintShowsOnlyTheCurrentFrame) {
  SetWarning("BELOW", "B");
  UTL_ERROR_PUSH();
  SetFatal("IN1", "I1");
  SetFatal("IN2", "I2");
  UTL_ERROR_ADD_TRACE("I2b");
  // Entries print from the oldest to the newest, each with its own trace lines. Neither has
  // "Traceback:", since BELOW holds the lowest slot.
  EXPECT_EQ(Print(), "\nUTL-TEST-F-IN1\n" + std::string(kNoMessage) + "\n\n            I1\n" +
                         "\nUTL-TEST-F-IN2\n" + kNoMessage + "\n\n            I2\n            I2b\n");
  EXPECT_EQ(UTL_ERROR_IS_SET(), 0);
  // Printing emptied the frame but did not close it; without this pop BELOW would stay hidden.
  UTL_ERROR_POP();
  EXPECT_STREQ(UTL_ERROR_EXCEPTION_CODE(), "BELOW");
}

TEST(ErrorPrint, EmptyStack) {
  EXPECT_EQ(Print(), "");
  captured.clear();
  UTL_ERROR_DEFINE_OUTPUT_MSG(capture_output);
  // A null routine adds no trace and so raises no PROGRAM_ERROR.
  UTL_ERROR_MESSAGE(stdout, nullptr, "just text");
  UTL_ERROR_DUMP(stdout);
  testing::internal::CaptureStderr();
  UTL_ERROR_SHOW();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "No Data Present on Error Stack\n");
  UTL_ERROR_DEFINE_OUTPUT_MSG(nullptr);
  // Both newlines come from UTL_ERROR_MESSAGE, one after the text and one after the empty
  // printout; dumping an empty stack adds nothing.
  EXPECT_EQ(captured, "just text\n\n");
}

TEST(ErrorPrint, MessageTracesTheRoutineAndClears) {
  captured.clear();
  UTL_ERROR_DEFINE_OUTPUT_MSG(capture_output);
  UTL_ERROR_MESSAGE(stdout, "R", "T");
  UTL_ERROR_DEFINE_OUTPUT_MSG(nullptr);
  // The text and its newline come first, then the printed stack, then a closing newline. Adding
  // the trace R to an empty stack is what raises the PROGRAM_ERROR seen here.
  EXPECT_EQ(captured, "T\n\nUTL-ERROR-W-PROGRAM_ERROR\n" + std::string(kNoMessage) +
                          "\n\nTraceback:  UTL_ERROR_ADD_TRACE\n            R\n\n");
  EXPECT_EQ(UTL_ERROR_IS_SET(), 0);
  EXPECT_EQ(Print(), "");  // trace table empty again
}

TEST(ErrorPrint, ShowLooksWithoutConsumingAndDumpEmptiesEverything) {
  SetWarning("A", "RA");
  UTL_ERROR_PUSH();
  SetFatal("B", "RB");
  std::string all = "\nUTL-TEST-W-A\n" + std::string(kNoMessage) + "\n\nTraceback:  RA\n" + "\nUTL-TEST-F-B\n" +
                    kNoMessage + "\n\n            RB\n";
  EXPECT_EQ(Show(), all);
  // A second Show gives the same text, so the first one changed neither the entries nor their
  // trace lines.
  EXPECT_EQ(Show(), all);
  captured.clear();
  UTL_ERROR_DEFINE_OUTPUT_MSG(capture_output);
  UTL_ERROR_DUMP(stdout);
  UTL_ERROR_DEFINE_OUTPUT_MSG(nullptr);
  // The dump covers all frames, as Show does, and not just the current one as Print does.
  EXPECT_EQ(captured, all);
  EXPECT_EQ(UTL_ERROR_IS_SET(), 0);
  UTL_ERROR_POP();  // the frame mark is gone too
  SetWarning("C", "RC");
  EXPECT_EQ(Print(), "\nUTL-TEST-W-C\n" + std::string(kNoMessage) + "\n\nTraceback:  RC\n");
}

TEST(ErrorPrint, OutputFunctionReceivesTheStream) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  // The result is the function just installed.
  EXPECT_EQ(UTL_ERROR_DEFINE_OUTPUT_MSG(capture_output), capture_output);
  UTL_ERROR_DEFINE_OUTPUT_MSG(nullptr);  // back to the default, which writes to the stream
  SetWarning("TO_FILE", "R");
  UTL_ERROR_PRINT(f);
  rewind(f);
  char buf[256] = {};
  // The read leaves the last byte of the buffer alone, and the string is built from the count
  // returned.
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  EXPECT_EQ(std::string(buf, n), "\nUTL-TEST-W-TO_FILE\n" + std::string(kNoMessage) + "\n\nTraceback:  R\n");
}

TEST_F(MessageTrees, RemoveTreeTakesTheFirstOfTwoRegistrations) {
  std::string a = Tree("a"), b = Tree("b");
  Write(a, "generic/x", "from a\n");
  Write(b, "generic/x", "from b\n");
  UTL_ERROR_ADD_TREE(a.c_str());
  UTL_ERROR_ADD_TREE(b.c_str());
  UTL_ERROR_ADD_TREE(a.c_str());
  // The list a, b, a becomes b, a, so b is now asked first. Had the later registration been
  // removed, "from a" would still win.
  UTL_ERROR_REMOVE_TREE(a.c_str());
  SetWarning("X");
  EXPECT_NE(Print().find("from b\n"), std::string::npos);
  UTL_ERROR_REMOVE_TREE(b.c_str());
  SetWarning("X");
  EXPECT_NE(Print().find("from a\n"), std::string::npos);
  // Removing an unknown path does nothing.
  UTL_ERROR_REMOVE_TREE("never registered");
}

TEST(ErrorPrint, AddTreeFailsCleanly) {
  vxtest::EnableDebugHeap();
  vxtest::AllocationFailureOptions opts;
  opts.traces = {"UTL_ERROR_ADD_TREE"};
  int failures = vxtest::ExpectAllocationFailures([] { return UTL_ERROR_ADD_TREE("/some/tree") == 1; }, opts);
  // Adding a tree takes two allocations, so there are two points where it can fail.
  EXPECT_EQ(failures, 2);
  // The attempt that succeeded left the tree registered. It has to go before the blocks are
  // counted, so that anything still alive would come from a failed attempt.
  UTL_ERROR_REMOVE_TREE("/some/tree");
  EXPECT_EQ(vxtest::LiveBlocksSince(1), std::vector<std::string>{});
}

}  // namespace
