/*
 * Checks an option parser by building small tables of UtlParseOpt records, feeding in word lists
 * and comparing the returned index, the text on standard error and the values stored through the
 * table. The index counts from argument 0: a finished parse gives the position of the first word
 * that is not an option, or the argument count when none is left, while an error on the command
 * line or a help request gives 0. Opt and Ranged make the records, and Parse copies the words and
 * captures the messages. Further tests cover options files, the help listing, defaults and a
 * failing allocation.
 */
#include "utl_parseopt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_failure.hpp"
#include "utl_error.h"
#include "utl_scan.h"

namespace {

// Zeroing the record first matters: limits of 0 and 0 mean no range check, has_exception is off,
// seen starts at 0 and there is no default text. A test then sets by index just the fields it
// needs.
UtlParseOpt Opt(const char* name, uint32_t type, void* value, const char* help = nullptr) {
  UtlParseOpt r;
  memset(&r, 0, sizeof r);
  r.name = name;
  r.type = type;
  r.value = value;
  r.help = help;
  return r;
}

UtlParseOpt Ranged(const char* name, uint32_t type, void* value, double minimum, double maximum) {
  UtlParseOpt r = Opt(name, type, value);
  r.minimum = minimum;
  r.maximum = maximum;
  return r;
}

// Runs the parser over the words (argument 0 "prog" is added) and keeps what it
// wrote on standard error.
struct Outcome {
  int result;
  std::string err;
};

// The table is passed by reference because the parser writes back into it: seen is set, and a
// keyword option without a separate list has its value field moved. Tests read those changes after
// the call, and they carry over when the same table is parsed again.
Outcome Parse(std::vector<UtlParseOpt>& table, std::vector<std::string> words, const char* program = "prog") {
  // String and file options store a pointer to the argument itself, so the characters must stay
  // alive after Parse returns. When the outer vector grows it moves the inner ones, which keep
  // their buffers, so pointers already put in argv stay valid.
  static std::vector<std::vector<char>> storage;  // arguments outlive the parse
  std::vector<char*> argv;
  storage.emplace_back(program, program + strlen(program) + 1);
  argv.push_back(storage.back().data());
  for (const std::string& w : words) {
    storage.emplace_back(w.begin(), w.end());
    storage.back().push_back('\0');
    argv.push_back(storage.back().data());
  }
  // Ends argv with a null pointer as main would receive it. The count passed below leaves it out,
  // hence the size minus 1.
  argv.push_back(nullptr);
  testing::internal::CaptureStderr();
  int result = UTL_PARSE_OPT(static_cast<int>(argv.size()) - 1, argv.data(), static_cast<int>(table.size()),
                             table.data());
  fflush(stderr);
  return {result, testing::internal::GetCapturedStderr()};
}

class ParseOptFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array is needed because mkdtemp replaces the six X characters in place; dir_ then
    // takes the finished name.
    char templ[] = "/tmp/parseopt_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // Creates or replaces a file in the test's directory and returns its full path. The length comes
  // from the string, so exactly the given bytes are written, with no newline added.
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    FILE* f = fopen(path.c_str(), "w");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return path;
  }
  std::string dir_;
};

TEST(ParseOpt, PrefixesAndAmbiguity) {
  int verbose = 0, version = 0;
  std::vector<UtlParseOpt> t = {Opt("verbose", UTL_OPT_SWITCH, &verbose), Opt("version", UTL_OPT_INT, &version)};
  // "ver" begins both names, so no single record can be chosen. An ambiguous prefix is reported
  // like an unknown option and the parse returns 0.
  Outcome r = Parse(t, {"-ver"});
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "prog:Unknown option -ver\n");
  // One more letter settles each name. The switch takes no argument and the int takes "3", so
  // "rest" at index 4 is the first word left over.
  r = Parse(t, {"-verb", "-vers", "3", "rest"});
  EXPECT_EQ(r.result, 4);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(verbose, 1);
  EXPECT_EQ(version, 3);
  EXPECT_EQ(t[0].seen, 1);
  EXPECT_EQ(t[1].seen, 1);
  // A name longer than every record is unknown; an empty table knows nothing.
  EXPECT_EQ(Parse(t, {"-versions"}).err, "prog:Unknown option -versions\n");
  std::vector<UtlParseOpt> empty;
  EXPECT_EQ(Parse(empty, {"-x"}).result, 0);
}

TEST(ParseOpt, ExactNameWinsOverLongerNamesInAnyOrder) {
  // Runs with the short name before and after the long one. "in" is also a prefix of "input", so a
  // parser that took the first prefix match, or called two matches ambiguous, would fail in one of
  // the orders.
  for (bool in_first : {true, false}) {
    int in = 0, input = 0;
    std::vector<UtlParseOpt> t;
    if (in_first) t.push_back(Opt("in", UTL_OPT_SWITCH, &in));
    t.push_back(Opt("input", UTL_OPT_SWITCH, &input));
    if (!in_first) t.push_back(Opt("in", UTL_OPT_SWITCH, &in));
    EXPECT_EQ(Parse(t, {"-in"}).result, 2);
    EXPECT_EQ(in, 1);
    EXPECT_EQ(input, 0);
    EXPECT_EQ(Parse(t, {"-inp"}).result, 2);
    EXPECT_EQ(input, 1);
  }
}

TEST(ParseOpt, FlagsAndThePlusSign) {
  // Starting at 7 shows that both signs store something: -x writes 0 and +x writes 1.
  int x = 7, y = 7;
  std::vector<UtlParseOpt> t = {Opt("x", UTL_OPT_FLAG, &x), Opt("y", UTL_OPT_INT, &y)};
  EXPECT_EQ(Parse(t, {"-x"}).result, 2);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(Parse(t, {"+x"}).result, 2);
  EXPECT_EQ(x, 1);
  // A plus sign is accepted for the flag type alone here. "+y" names an int, so the parse stops at
  // index 2 without an error, and y keeps its 7.
  EXPECT_EQ(Parse(t, {"-x", "+y", "5"}).result, 2);  // +y ends the options
  EXPECT_EQ(y, 7);
  EXPECT_EQ(t[1].seen, 0);
  EXPECT_EQ(Parse(t, {"-y", "1", "file1", "file2"}).result, 3);
  // With no words the argument count is 1, and that is the index returned.
  EXPECT_EQ(Parse(t, {}).result, 1);
  EXPECT_EQ(Parse(t, {"-x", "-x"}).result, 3);  // all arguments are options
}

TEST(ParseOpt, IntRangeCorrection) {
  int n = 0;
  // Limits 1 and 10 are inclusive targets: a value outside is moved to the nearer one, with a
  // warning that carries the option name but no program name. The parse still succeeds. Numbers
  // are read from the front, so " 3" gives 3 and "7abc" gives 7.
  std::vector<UtlParseOpt> t = {Ranged("n", UTL_OPT_INT, &n, 1, 10)};
  struct Case {
    const char* arg;
    int value;
    const char* err;
  } cases[] = {
      {"0", 1, "n value out of range - setting to 1\n"},
      {"12", 10, "n value out of range - setting to 10\n"},
      {"5", 5, ""},
      {"7abc", 7, ""},
      {" 3", 3, ""},
      {"99", 10, "n value out of range - setting to 10\n"},
  };
  for (const Case& c : cases) {
    Outcome r = Parse(t, {"-n", c.arg});
    EXPECT_EQ(r.result, 3) << c.arg;
    EXPECT_EQ(n, c.value) << c.arg;
    EXPECT_EQ(r.err, c.err) << c.arg;
  }
  // The exception is one value let through despite the range. 99.7 becomes 99 for an int, so the
  // "99" that was cut to 10 in the table above is now stored unchanged and without a warning.
  t[0].has_exception = 1;
  t[0].exception = 99.7;  // truncated for the int type
  Outcome r = Parse(t, {"-n", "99"});
  EXPECT_EQ(n, 99);
  EXPECT_EQ(r.err, "");
  // Text that does not start with a number is an error rather than a correction, so the result is
  // 0.
  r = Parse(t, {"-n", "abc"});
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "prog:Value \"abc\" for option -n is invalid\n");
  // A maximum not above the minimum sets no upper limit.
  t = {Ranged("n", UTL_OPT_INT, &n, 5, 0)};
  EXPECT_EQ(Parse(t, {"-n", "1000"}).err, "");
  EXPECT_EQ(n, 1000);
  EXPECT_EQ(Parse(t, {"-n", "3"}).err, "n value out of range - setting to 5\n");
  EXPECT_EQ(n, 5);
  // No range at all.
  t = {Ranged("n", UTL_OPT_INT, &n, 0, 0)};
  // Equal limits of 0 and 0 switch off the lower check too, otherwise -42 would become 0. The word
  // is also taken as the value of -n although it starts with a minus sign.
  Parse(t, {"-n", "-42"});
  EXPECT_EQ(n, -42);
}

TEST(ParseOpt, DoubleAndFloatRangeCorrection) {
  double d = 0;
  float f = 0;
  // The limits 5 and 0 are reversed on purpose. The int type ignores such a maximum, but the
  // floating types still apply it, so the same pair of limits gives different results for the two
  // kinds.
  std::vector<UtlParseOpt> t = {Ranged("d", UTL_OPT_DOUBLE, &d, 5, 0), Ranged("f", UTL_OPT_FLOAT, &f, 0.5, 2.5)};
  Outcome r = Parse(t, {"-d", "3"});  // the upper limit applies first
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(r.err, "d value out of range - setting to 0.000000\n");
  // 3.25 is above 2.5 and is lowered. "-1e3x" is read as -1000 with the trailing x ignored. Two
  // corrections in one parse give two warnings in argument order, and the result is still the full
  // count of 5.
  r = Parse(t, {"-f", "3.25", "-d", "-1e3x"});
  EXPECT_EQ(r.result, 5);
  EXPECT_EQ(f, 2.5f);
  EXPECT_EQ(d, 5.0);  // not above the maximum 0, so the minimum applies
  EXPECT_EQ(r.err, "f value out of range - setting to 2.500000\nd value out of range - setting to 5.000000\n");
  r = Parse(t, {"-f", "0.1"});
  EXPECT_EQ(f, 0.5f);
  r = Parse(t, {"-f", "1.75"});
  EXPECT_EQ(f, 1.75f);
  EXPECT_EQ(r.err, "");
  t[1].has_exception = 1;
  t[1].exception = 100;
  r = Parse(t, {"-f", "100"});
  EXPECT_EQ(f, 100.0f);
  EXPECT_EQ(r.err, "");
  r = Parse(t, {"-d", "x1"});
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "prog:Value \"x1\" for option -d is invalid\n");
}

TEST(ParseOpt, MissingArgumentsAndHelpStop) {
  int n = 0;
  std::vector<UtlParseOpt> t = {Opt("n", UTL_OPT_INT, &n, "a number")};
  Outcome r = Parse(t, {"-n"});
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "prog:Option -n requires an argument\n");
  // The options-file request needs a word after it just as an ordinary option does, and gives the
  // same message.
  r = Parse(t, {"-@"});
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "prog:Option -@ requires an argument\n");
  // The help listing goes to standard output, while Parse captures standard error, so a second
  // capture is needed around the call.
  testing::internal::CaptureStdout();
  // "-#" prints the listing and ends the parse at once. The following "-n 5" is not stored, so n
  // stays 0, and "-unknown" brings no message.
  r = Parse(t, {"-#", "-n", "5", "-unknown"});
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(n, 0);
  EXPECT_EQ(out, "-n int    a number\n");
}

TEST(ParseOpt, MessagePrefix) {
  std::vector<UtlParseOpt> t;
  // The boundary for the program name: 129 characters still appear in front of the message, while
  // 130 are replaced by the fixed text "Syntax Error".
  std::string name129(129, 'p'), name130(130, 'p');
  EXPECT_EQ(Parse(t, {"-z"}, name129.c_str()).err, name129 + ":Unknown option -z\n");
  EXPECT_EQ(Parse(t, {"-z"}, name130.c_str()).err, "Syntax Error:Unknown option -z\n");
}

TEST(ParseOpt, StringsSwitchesAndIgnoredTypes) {
  char* s = nullptr;
  int sw = 0, odd = 5;
  // Two records store nothing but are still marked as seen: a switch with a null value pointer,
  // and type 8, which the parser does not know. Type 8 also takes no argument, so "tail" at index
  // 6 ends the options.
  std::vector<UtlParseOpt> t = {Opt("s", UTL_OPT_STRING, &s), Opt("q", UTL_OPT_SWITCH, &sw),
                                Opt("null", UTL_OPT_SWITCH, nullptr), Opt("odd", 8, &odd)};
  // argv is built by hand instead of through Parse, because the test compares s with the address
  // of a2.
  char a0[] = "prog", a1[] = "-s", a2[] = "hello", a3[] = "-q", a4[] = "-null", a5[] = "-odd", a6[] = "tail";
  char* argv[] = {a0, a1, a2, a3, a4, a5, a6, nullptr};
  EXPECT_EQ(UTL_PARSE_OPT(7, argv, 4, t.data()), 6);
  EXPECT_EQ(s, a2);  // the argument itself, not a copy
  EXPECT_EQ(sw, 1);
  EXPECT_EQ(t[2].seen, 1);
  EXPECT_EQ(odd, 5);
  EXPECT_EQ(t[3].seen, 1);
  // parseopt is called with the same arguments as UTL_PARSE_OPT. A count of 3 covers just "-s
  // hello", so 3 comes back although more words follow in argv.
  EXPECT_EQ(parseopt(3, argv, 4, t.data()), 3);
}

TEST(ParseOpt, Keywords) {
  static const char* colours[] = {"red", "green", "blue", nullptr};
  static const char* sizes[] = {"small", "Large", nullptr};
  static const char* none[] = {nullptr};
  int colour = -1;
  // A keyword option stores the position of the match in its null-ended list, counted from 0:
  // "blue" gives 2. The list comes from default_text when that is set. An empty list, as for
  // "none", rejects any word.
  std::vector<UtlParseOpt> t = {Opt("colour", UTL_OPT_KEYWORD, &colour),
                                Opt("size", UTL_OPT_KEYWORD_NOCASE, const_cast<char**>(sizes)),
                                Opt("none", UTL_OPT_KEYWORD, &colour)};
  t[0].default_text = colours;
  t[2].default_text = none;
  EXPECT_EQ(Parse(t, {"-colour", "blue"}).result, 3);
  EXPECT_EQ(colour, 2);
  Outcome r = Parse(t, {"-colour", "Blue"});  // compared exactly
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "prog:Illegal argument \"Blue\" for option -colour\n");
  EXPECT_EQ(colour, 2);
  // Without a keyword list the value field is the list and moves to the match.
  EXPECT_EQ(Parse(t, {"-size", "LARGE"}).result, 3);
  EXPECT_EQ(t[1].value, static_cast<void*>(&sizes[1]));
  EXPECT_STREQ(*static_cast<char**>(t[1].value), "Large");
  r = Parse(t, {"-none", "x"});
  EXPECT_EQ(r.err, "prog:Illegal argument \"x\" for option -none\n");
}

TEST_F(ParseOptFiles, OldAndNewFiles) {
  std::string existing = Write("here.txt", "x");
  std::string missing = dir_ + "/missing.txt";
  char* in = nullptr;
  char* out = nullptr;
  std::vector<UtlParseOpt> t = {Opt("in", UTL_OPT_OLDFILE, &in), Opt("out", UTL_OPT_NEWFILE, &out)};
  // An old file must exist and a new file must not. Both names fit here, so all five arguments are
  // used up; the two calls below swap the files to bring out each error.
  EXPECT_EQ(Parse(t, {"-in", existing, "-out", missing}).result, 5);
  EXPECT_EQ(std::string(in), existing);
  EXPECT_EQ(std::string(out), missing);
  Outcome r = Parse(t, {"-in", missing});
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "prog:File \"" + missing + "\" for option -in does not exist\n");
  EXPECT_EQ(std::string(in), missing);  // stored before the test
  r = Parse(t, {"-out", existing});
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "prog:File \"" + existing + "\" for option -out already exists\n");
}

TEST_F(ParseOptFiles, OptionsFiles) {
  int n = 0, q = 0;
  char* s = nullptr;
  std::vector<UtlParseOpt> t = {Opt("n", UTL_OPT_INT, &n), Opt("q", UTL_OPT_SWITCH, &q),
                                Opt("s", UTL_OPT_STRING, &s)};
  // The comment and the blank line are skipped. The backslash joins the next line, giving the
  // words "-n 4 -s word", and the carriage return before the newline does not become part of
  // "word". "-q" stands on a line of its own.
  std::string opts = Write("opts", "# comment first\n\n-n 4 \\\n  -s  word\r\n-q\n");
  Outcome r = Parse(t, {"-@", opts, "next"});
  EXPECT_EQ(r.result, 3);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(n, 4);
  EXPECT_STREQ(s, "word");
  EXPECT_EQ(q, 0);  // only the first logical line is read
  // A missing or empty file adds nothing; the parse goes on.
  EXPECT_EQ(Parse(t, {"-@", dir_ + "/none", "-q"}).result, 4);
  EXPECT_EQ(q, 1);
  std::string blank = Write("blank", "\n  \n# only comments\n");
  EXPECT_EQ(Parse(t, {"-@", blank}).result, 3);
  // Messages inside the file carry the file's own prefix; ours is back afterwards.
  std::string bad = Write("bad", "-zz\n");
  // The failure of "-zz" inside the file does not end the outer parse: it goes on to "-yy", and
  // that error makes the result 0.
  r = Parse(t, {"-@", bad, "-yy"});
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "prog::Unknown option -zz\nprog:Unknown option -yy\n");
}

TEST_F(ParseOptFiles, OptionsFilesNestAndStop) {
  int n = 0;
  std::vector<UtlParseOpt> t = {Opt("n", UTL_OPT_INT, &n)};
  std::string inner = Write("inner", "-n 9\n");
  // The nested request comes after "-n 1", so the inner file's 9 is stored last and wins.
  std::string outer = Write("outer", "-n 1 -@ " + inner + "\n");
  EXPECT_EQ(Parse(t, {"-@", outer}).result, 3);
  EXPECT_EQ(n, 9);
  // A file that names itself stops after a bounded depth.
  std::string self = dir_ + "/self";
  Write("self", "-n 2 -@ " + self + "\n");
  // Every file level adds one colon to the program name. Sixteen colons show that the sixteenth
  // level was read and its request for another file refused. The command line then goes on, and
  // "-n 3" replaces the 2 from the file.
  Outcome r = Parse(t, {"-@", self, "-n", "3"});
  EXPECT_EQ(r.result, 5);
  EXPECT_EQ(n, 3);
  std::string deep(16, ':');
  EXPECT_EQ(r.err, "prog" + deep + ":Options file " + self + " nested too deeply\n");
}

TEST_F(ParseOptFiles, OptionsFileWordLimit) {
  int n = 0;
  std::vector<UtlParseOpt> t = {Opt("n", UTL_OPT_INT, &n)};
  std::string text;
  // All 600 pairs go on one line, since later lines would not be read. That makes 1200 words,
  // above the limit of 999.
  for (int k = 1; k <= 600; ++k) text += "-n " + std::to_string(k) + " ";
  std::string file = Write("many", text + "\n");
  Outcome r = Parse(t, {"-@", file});
  EXPECT_EQ(r.result, 3);
  // 999 words: 499 pairs and a last "-n" without its value.
  EXPECT_EQ(n, 499);
  EXPECT_EQ(r.err, "prog:Options file " + file + " holds more than 999 words; the rest are ignored\n" +
                       "prog::Option -n requires an argument\n");
}

TEST(ParseOpt, HelpListingByteForByte) {
  static const char* colours[] = {"red", "green", "blue", nullptr};
  static const char* sizes[] = {"small", "large", nullptr};
  // One int can serve for every type, even double, because a help request stores nothing.
  int i = 0;
  std::vector<UtlParseOpt> t = {
      Opt("count", UTL_OPT_INT, &i, "number of items"),
      Opt("scale", UTL_OPT_DOUBLE, &i, "scale factor"),
      Opt("title", UTL_OPT_STRING, &i),
      Opt("x", UTL_OPT_FLAG, &i, "mirror in x"),
      Opt("verbose", UTL_OPT_SWITCH, &i, "talk more"),
      Opt("width", UTL_OPT_FLOAT, &i, "line width"),
      Opt("in", UTL_OPT_OLDFILE, &i, "input file"),
      Opt("out", UTL_OPT_NEWFILE, &i, "output file"),
      Opt("colour", UTL_OPT_KEYWORD, &i, "pen colour"),
      Opt("Output options", UTL_OPT_HEADING, nullptr),
      Opt("size", UTL_OPT_KEYWORD_NOCASE, const_cast<char**>(sizes), "paper size"),
      Opt("^secret", UTL_OPT_SWITCH, &i, "hidden"),
      Opt("@alias", UTL_OPT_INT, &i, "hidden too"),
      Opt("odd", 8, &i, "never shown"),
      Opt("*", UTL_OPT_SWITCH, &i, "ends the listing"),
      Opt("after", UTL_OPT_INT, &i, "not listed"),
      Opt("!", 0, nullptr),
  };
  // Gives "colour" a separate list, while "size" keeps its words in the value field. The listing
  // must find the words in either place.
  t[8].default_text = colours;
  testing::internal::CaptureStdout();
  Outcome r = Parse(t, {"-#"});
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.result, 0);
  // Names starting with ^ or @ are left out, "*" ends the listing so "after" is missing, and type
  // 8 gives an error line in its place. Help text starts at the longest name plus 9: the 14
  // letters of the heading "Output options" give column 23.
  EXPECT_EQ(out,
            "-count int             number of items\n"
            "-scale double          scale factor\n"
            "-title string          ** No Help Available\n"
            "[-+]x                  mirror in x\n"
            "-verbose               talk more\n"
            "-width float           line width\n"
            "-in oldfile            input file\n"
            "-out newfile           output file\n"
            "-colour value          pen colour.\n"
            "                       Options are: red green blue \n"
            "\n"
            "\tOutput options\n"
            "-size value            paper size.\n"
            "                       Options are: small large \n"
            "**ERROR** Unknown option type 8\n");
}

TEST(ParseOpt, HelpFieldsGrowWithTheLongestName) {
  int i = 0;
  // The middle record has no name, so the width calculation must cope with a null pointer. The
  // longest name is "bb", so the help text starts after 2 + 9 = 11 characters.
  std::vector<UtlParseOpt> t = {Opt("a", UTL_OPT_FLAG, &i, "h1"), Opt(nullptr, 99, nullptr),
                                Opt("bb", UTL_OPT_SWITCH, &i, "h2")};
  testing::internal::CaptureStdout();
  Parse(t, {"-#"});
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[-+]a      h1\n"
            "**ERROR** Unknown option type 99\n"
            "-bb        h2\n");
}

TEST(ParseOpt, SetDefaults) {
  static const char* colours[] = {"red", "green", nullptr};
  static const char* text = "default text";
  // 77, and 55 below, are marker values: if they survive, nothing was written through those
  // records.
  int n = 0, flag = 0, kw = 0, kw_nolist = 77;
  double d = 0;
  float f = 0;
  const char* s = nullptr;
  const char* of = nullptr;
  int skipped = 55;
  std::vector<UtlParseOpt> t = {
      Opt("n", UTL_OPT_INT, &n),          Opt("d", UTL_OPT_DOUBLE, &d),       Opt("f", UTL_OPT_FLOAT, &f),
      Opt("x", UTL_OPT_FLAG, &flag),      Opt("sw", UTL_OPT_SWITCH, nullptr), Opt("s", UTL_OPT_STRING, &s),
      Opt("of", UTL_OPT_OLDFILE, &of),    Opt("kw", UTL_OPT_KEYWORD, &kw),    Opt("kn", UTL_OPT_KEYWORD, &kw_nolist),
      Opt("^h", UTL_OPT_INT, &skipped),   Opt("H", UTL_OPT_HEADING, nullptr), Opt("!", 0, nullptr),
      Opt("beyond", UTL_OPT_INT, &skipped),
  };
  // default_value is a double for all types. The int record drops the fraction toward zero, giving
  // -7, and the switch turns 1.9 into a seen of 1 even though it has no value pointer. For a
  // keyword it is the position in the list.
  t[0].default_value = -7.9;
  t[1].default_value = 2.5;
  t[2].default_value = 0.25;
  t[3].default_value = 1;
  t[4].default_value = 1.9;
  t[5].default_text = text;
  t[6].default_text = text;
  t[7].default_text = colours;
  t[7].default_value = 1;
  t[8].default_value = 1;
  t[9].default_value = 3;
  t[12].default_value = 4;
  // The record named "!" ends the table, and the pointer returned is the one just after it. That
  // is "beyond", which is left alone, as is the hidden "^h".
  EXPECT_EQ(UTL_PARSE_SET_DEFAULTS(t.data()), &t[12]);
  EXPECT_EQ(n, -7);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(f, 0.25f);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(t[4].seen, 1);
  EXPECT_EQ(s, text);
  EXPECT_EQ(of, text);
  EXPECT_EQ(kw, 1);
  EXPECT_EQ(kw_nolist, 77);  // no separate list: nothing stored
  EXPECT_EQ(skipped, 55);
}

TEST_F(ParseOptFiles, OptionsFileAllocationFailure) {
  vxtest::EnableDebugHeap();
  int n = 0;
  std::vector<UtlParseOpt> t = {Opt("n", UTL_OPT_INT, &n)};
  std::string file = Write("opts", "-n 8\n");
  // The scanner's line buffer is made by the first read; later runs reuse it.
  char* line = nullptr;
  FILE* f = fopen(file.c_str(), "r");
  ASSERT_GT(UTL_SCAN_LINE(f, nullptr, nullptr, &line), 0);
  fclose(f);
  int failures = vxtest::ExpectAllocationFailures(
      [&] {
        // n is reset on each run so that an 8 left by an earlier one cannot pass for success. The
        // result alone proves little, since an options file that cannot be read also gives 3.
        n = 0;
        Outcome r = Parse(t, {"-@", file});
        return r.result == 3 && n == 8 && !UTL_ERROR_IS_SET();
      },
      {{"UTL_PARSE_OPT"}, [&] { EXPECT_EQ(n, 0); }, nullptr});
  // With the scanner's buffer already made, reading the options file needs a single allocation.
  // When it fails, n stays 0.
  EXPECT_EQ(failures, 1);
}

}  // namespace
