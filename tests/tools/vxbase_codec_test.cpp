// The "vxbase token" and "vxbase uu" subcommands, run as a separate program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encrypt.h"
#include "internal/token_key.hpp"
#include "utl_mem.h"
#include "tool_run.hpp"
#include "utl_uuen_decode.h"

namespace {

using vxtest::Result;
using vxtest::Slurp;
using vxtest::Spit;

class CodecTool : public vxtest::ScratchDirTest {
 protected:
  CodecTool() : ScratchDirTest("vxbase_codec_tool_") {}
  void SetUp() override {
    ScratchDirTest::SetUp();
    // The tool inherits this process's environment, so a key set by whoever runs the tests would
    // otherwise replace the default one.
    unsetenv(vx::codec::kTokenKeyVariable);
  }

  // Runs vxbase with the arguments as given (no shell), the input on stdin.
  Result Run(const std::vector<std::string>& args, const std::string& input = "") {
    // The input file is rewritten for each run, so an empty input means an empty file and never
    // the text of an earlier run. With no shell between, empty arguments and bytes above 0x7F
    // arrive as given.
    Spit(dir_ + "/in", input);
    return vxtest::RunTool(dir_, args, dir_ + "/in");
  }

  static void ExpectError(const Result& r, int status) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, "");
    // This must stop the check: for an empty string, size() - 1 wraps to npos, which is also what
    // find returns, and the comparison below would pass.
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // exactly one line
  }

  // Expected tokens come from the library call, so the tests hold the program to the library's
  // result. The returned buffer is copied into s before it is freed.
  static std::string Token(const std::string& text, int key) {
    char* t = UTL_ENCRYPT_TOKEN_TO_BASE64(text.c_str(), key);
    std::string s = t ? t : "(null)";
    UTL_DMEM_FREE(t, "test", __LINE__);
    return s;
  }
};

}  // namespace

TEST_F(CodecTool, TokenEncodeAndDecodeWithTheDefaultAndNamedKeys) {
  const std::string text = "s\xC3\xA9same, ouvre-toi";  // bytes above 0x7F round-trip too
  Result r = Run({"token", "encode", text});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Token(text, vx::codec::kDefaultTokenKey) + "\n");
  // The printed newline is not part of the token and is cut off before decoding.
  const std::string token = r.out.substr(0, r.out.size() - 1);
  r = Run({"token", "decode", token});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, text + "\n");

  // A negative key must be taken as the option's value, not as another option, both after a space
  // and after "=".
  r = Run({"token", "encode", "--key", "-77", text});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Token(text, -77) + "\n");
  EXPECT_EQ(Run({"token", "decode", "--key=-77", r.out.substr(0, r.out.size() - 1)}).out, text + "\n");
  // 0xFFFFFFFF has the same 32 bits as the int -1, so both spellings name one key.
  EXPECT_EQ(Run({"token", "encode", "--key=0xFFFFFFFF", "x"}).out, Token("x", -1) + "\n");

  // The environment setting replaces the compiled default.
  setenv(vx::codec::kTokenKeyVariable, "31337", 1);
  EXPECT_EQ(Run({"token", "encode", text}).out, Token(text, 31337) + "\n");
  setenv(vx::codec::kTokenKeyVariable, "not a number", 1);
  // A malformed setting is refused with status 2, like a malformed --key, rather than quietly
  // replaced by the default.
  ExpectError(Run({"token", "encode", text}), 2);
  unsetenv(vx::codec::kTokenKeyVariable);

  EXPECT_EQ(Run({"token", "encode", ""}).out, "\n");
  EXPECT_EQ(Run({"token", "decode", ""}).out, "\n");
  // After "--" a word that looks like an option is plain text to encode.
  EXPECT_EQ(Run({"token", "encode", "--", "--key"}).out, Token("--key", vx::codec::kDefaultTokenKey) + "\n");
}

TEST_F(CodecTool, BadTokensAndWrongKeysFailWithoutShowingTheKey) {
  const std::string token = Token("password", 987654321);
  // The four damages are a short string, twelve equal characters, a replaced first character with
  // the length kept, and one character too many.
  for (const std::string& bad : {std::string("abc"), std::string(12, 'z'), std::string("4") + token.substr(1),
                                 token + "0"}) {
    ExpectError(Run({"token", "decode", "--key", "987654321", bad}), 1);
  }
  // Another key gives other bytes; where they cannot be a text (bytes after a
  // zero byte) the tool says so, without naming the key.
  for (const char* text : {"pass", "a longer secret"}) {
    // A neighbouring key need not be detected: status 0 with different text is accepted, and a
    // failure must have the usual one-line form.
    const Result wrong = Run({"token", "decode", "--key", "987654322", Token(text, 987654321)});
    EXPECT_NE(wrong.out, std::string(text) + "\n");
    if (wrong.status != 0) ExpectError(wrong, 1);
    // 98765432 begins both the right key and the wrong one, so one search catches either being
    // shown.
    EXPECT_EQ(wrong.err.find("98765432"), std::string::npos) << wrong.err;
  }
  const Result badkey = Run({"token", "encode", "--key", "98765x4321", "x"});
  ExpectError(badkey, 2);
  // Not even the leading digits of a mistyped key may be echoed.
  EXPECT_EQ(badkey.err.find("98765"), std::string::npos) << badkey.err;
  // This is 2 to the power 32, one more than the 0xFFFFFFFF accepted above.
  ExpectError(Run({"token", "encode", "--key", "4294967296", "x"}), 2);
  ExpectError(Run({"token"}), 2);
  ExpectError(Run({"token", "frob", "x"}), 2);
  ExpectError(Run({"token", "encode"}), 2);
  ExpectError(Run({"token", "encode", "a", "b"}), 2);
  ExpectError(Run({"token", "encode", "--bogus", "a"}), 2);
  ExpectError(Run({"token", "encode", "a", "--key"}), 2);
  const Result help = Run({"token", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("vxbase token encode TEXT"), std::string::npos);
  EXPECT_EQ(help.err, "");
}

TEST_F(CodecTool, UuEncodeAndDecodeFilesAndStandardInput) {
  std::string data;
  // 37 is odd, so the low eight bits pass through all 256 values every 256 steps, zero bytes
  // included.
  for (int i = 0; i < 1000; ++i) data += static_cast<char>((i * 37) & 255);
  Spit(dir_ + "/data", data);
  // For 1000 bytes this is 4 * 334 for the groups of three, 23 for the count characters of the
  // 45-byte lines and 1 for the end mark: 1360 characters.
  std::string text(4 * ((data.size() + 2) / 3) + (data.size() + 44) / 45 + 1, '\0');
  UTL_UUENCODE(text.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));

  Result r = Run({"uu", "encode", dir_ + "/data"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, text + "\n");
  EXPECT_EQ(Run({"uu", "encode"}, data).out, text + "\n");
  EXPECT_EQ(Run({"uu", "encode", "-"}, data).out, text + "\n");
  // Empty input still gives the end mark, which is what tells it from a text cut off at the start.
  EXPECT_EQ(Run({"uu", "encode"}, "").out, "`\n");

  // A line ending after the text, here CR LF, is ignored by the decoder; the call below without
  // one must give the same bytes.
  Spit(dir_ + "/text", text + "\r\n");
  r = Run({"uu", "decode", dir_ + "/text"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, data);
  EXPECT_EQ(Run({"uu", "decode"}, text).out, data);
  EXPECT_EQ(Run({"uu", "decode", "-"}, "`").out, "");
}

TEST_F(CodecTool, UuDamagedTextsAndBadArguments) {
  // The intact text is "#86)C`": "#" counts 3 bytes, "86)C" holds "abc" and "`" ends it. The
  // damaged cases below are changes to this one.
  ExpectError(Run({"uu", "decode"}, "#86)"), 1);          // cut short
  ExpectError(Run({"uu", "decode"}, "#8b)C`"), 1);        // outside the alphabet
  ExpectError(Run({"uu", "decode"}, ""), 1);              // nothing at all
  ExpectError(Run({"uu", "decode"}, "#86)C`#86)C`"), 1);  // a second text after the end
  // A file that cannot be read is status 1, while the wrong command lines that follow are status
  // 2.
  ExpectError(Run({"uu", "decode", dir_ + "/missing"}), 1);
  ExpectError(Run({"uu", "encode", dir_ + "/missing"}), 1);
  ExpectError(Run({"uu"}), 2);
  ExpectError(Run({"uu", "frob"}), 2);
  ExpectError(Run({"uu", "encode", "a", "b"}), 2);
  ExpectError(Run({"uu", "encode", "--bogus"}), 2);
  const Result help = Run({"uu", "decode", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("vxbase uu encode"), std::string::npos);
}
