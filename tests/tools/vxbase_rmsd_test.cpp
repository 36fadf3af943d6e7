// "vxbase rmsd", run as a separate program on small XYZ files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.hpp"

namespace {

using vxtest::Result;

// Runs the tool on files made for the test: Write puts an input into dir_ and returns its path,
// Run joins such paths and options into one command line, and the result goes to Parse on success
// or to ExpectOneLineError on failure.
class Rmsd : public vxtest::ScratchDirTest {
 protected:
  Rmsd() : ScratchDirTest("vxbase_rmsd_") {}

  // Writing a name again replaces the file, and text.size() sets the length, so zero bytes and
  // "\r\n" arrive unchanged.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return path;
  }

  Result Run(const std::string& args) {
    return vxtest::RunCaptured(dir_, std::string(VXBASE_TOOL_PATH) + " rmsd " + args);
  }

  static void ExpectOneLineError(const Result& r, int status, const std::string& fragment) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, "");
    // This must come before the newline check: on an empty string find gives npos and size() - 1
    // wraps to the same value, so that check would pass. The assertion leaves just this helper;
    // the calling test goes on.
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(fragment), std::string::npos) << r.err;
  }
};

// u holds the rotation row by row. Empty output leaves rms at -1, which no root mean square can
// be, so it cannot pass for a perfect fit.
struct Output {
  double rms = -1, u[9] = {0}, t[3] = {0};
};

Output Parse(const std::string& text) {
  Output o;
  std::istringstream in(text);
  std::string word;
  in >> word >> o.rms;
  EXPECT_EQ(word, "rms");
  // With --no-fit the text ends after the rms value, so this read fails quietly and u and t stay
  // zero.
  if (in >> word) {
    EXPECT_EQ(word, "rotation");
    for (double& v : o.u) in >> v;
    in >> word;
    EXPECT_EQ(word, "translation");
    for (double& v : o.t) in >> v;
  }
  return o;
}

// The atoms do not lie on one line, so a single proper rotation fits them best and the identity
// can be demanded.
const char kWater[] =
    "3\nwater\n"
    "O   0.000  0.000  0.117\n"
    "H   0.000  0.757 -0.467\n"
    "H   0.000 -0.757 -0.467\n";

std::string Xyz(const std::vector<std::pair<std::string, std::vector<double>>>& atoms) {
  std::string s = std::to_string(atoms.size()) + "\ncomment line\n";
  char line[200];
  for (const auto& [e, p] : atoms) {
    // Twelve decimals keep the rounding of the inputs near 5e-13, far below the tolerances of the
    // tests.
    snprintf(line, sizeof line, "%s %.12f %.12f %.12f\n", e.c_str(), p[0], p[1], p[2]);
    s += line;
  }
  return s;
}

TEST_F(Rmsd, IdenticalFilesGiveZeroAndIdentity) {
  const std::string a = Write("a.xyz", kWater);
  const Result r = Run(a + " " + a);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Output o = Parse(r.out);
  EXPECT_EQ(o.rms, 0.0);
  // Indices 0, 4 and 8 are the diagonal of the 3 by 3 matrix.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(o.u[i], i % 4 == 0 ? 1.0 : 0.0, 1e-9);
  for (double t : o.t) EXPECT_NEAR(t, 0.0, 1e-6);
}

TEST_F(Rmsd, SuperposesRotatedAndShiftedCopy) {
  // B = R^T (A) + shift with R a rotation by 30 degrees about z, so A = R B + t.
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  // The four points do not share a plane, so the rotation is unique and can be compared entry by
  // entry.
  const std::vector<std::vector<double>> pa = {{0, 0, 0.117}, {0.1, 0.757, -0.467}, {0.3, -0.757, -0.467}, {1, 2, 3}};
  std::vector<std::pair<std::string, std::vector<double>>> a, b;
  for (const auto& p : pa) {
    a.push_back({"C", p});
    // The point (1, 2, 3) becomes about (6.866, 0.232, 5).
    b.push_back({"C", {c * p[0] + s * p[1] + 5, -s * p[0] + c * p[1] - 1, p[2] + 2}});
  }
  const Result r = Run(Write("a.xyz", Xyz(a)) + " " + Write("b.xyz", Xyz(b)));
  ASSERT_EQ(r.status, 0) << r.err;
  const Output o = Parse(r.out);
  EXPECT_NEAR(o.rms, 0.0, 1e-6);
  const double want[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(o.u[i], want[i], 1e-8);
  // t = -R (5, -1, 2)
  EXPECT_NEAR(o.t[0], -(c * 5 - s * -1), 1e-6);
  // In numbers t is about (-4.830, -1.634, -2), which takes (6.866, 0.232, 5) back to (1, 2, 3).
  EXPECT_NEAR(o.t[1], -(s * 5 + c * -1), 1e-6);
  EXPECT_NEAR(o.t[2], -2, 1e-6);
}

TEST_F(Rmsd, DiatomicGetsARotationThatCarriesBOntoA) {
  // Both bonds are 1.128 long, along x in A and along z in B. A turn about the bond changes
  // nothing, so many rotations fit: the test checks that the rows are orthonormal and that B lands
  // on A, not particular entries.
  const std::vector<std::vector<double>> pa = {{0, 0, 0}, {1.128, 0, 0}}, pb = {{1, 1, 1}, {1, 1, 2.128}};
  const Result r = Run(Write("a.xyz", Xyz({{"C", pa[0]}, {"O", pa[1]}})) + " " +
                       Write("b.xyz", Xyz({{"C", pb[0]}, {"O", pb[1]}})));
  ASSERT_EQ(r.status, 0) << r.err;
  const Output o = Parse(r.out);
  EXPECT_NEAR(o.rms, 0.0, 1e-6);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double dot = 0;
      for (int k = 0; k < 3; ++k) dot += o.u[3 * i + k] * o.u[3 * j + k];
      EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-8) << i << " " << j;
    }
  for (int a = 0; a < 2; ++a)
    for (int i = 0; i < 3; ++i) {
      const double* p = pb[a].data();
      EXPECT_NEAR(o.u[3 * i] * p[0] + o.u[3 * i + 1] * p[1] + o.u[3 * i + 2] * p[2] + o.t[i], pa[a][i], 1e-6);
    }
}

TEST_F(Rmsd, PlainAndMassWeighted) {
  const std::string a = Write("a.xyz", "2\n\nO 0 0 0\nH 1 0 0\n");
  const std::string b = Write("b.xyz", "2\n\nO 0 0 1\nh 0 1 1\n");  // symbols match ignoring case
  Result r = Run(a + " " + b + " --no-fit");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "rms 1.414214\n");  // sqrt((1 + 3) / 2)
  // The options come before the files here and after them above; both orders must work.
  r = Run("--mass --no-fit " + a + " " + b);
  ASSERT_EQ(r.status, 0) << r.err;
  // The squared distances 1 and 3 are weighted by mass: 19.023 / 17.007 has the root 1.05761,
  // lower than the plain value because the heavy O moved less.
  EXPECT_NEAR(Parse(r.out).rms, std::sqrt((15.999 * 1 + 1.008 * 3) / (15.999 + 1.008)), 1e-6);
  r = Run(a + " " + b + " --mass");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NEAR(Parse(r.out).rms, 0.0, 1e-6);  // two points the same distance apart
}

TEST_F(Rmsd, MassNeedsKnownMatchingElements) {
  const std::string a = Write("a.xyz", "2\n\nO 0 0 0\nXq 1 0 0\n");
  const std::string b = Write("b.xyz", "2\n\nO 0 0 1\nH 1 0 3\n");
  // The second atoms, Xq and H, differ as well, but the unknown symbol is what must be reported.
  ExpectOneLineError(Run(a + " " + b + " --mass"), 1, "unknown element 'Xq'");
  EXPECT_EQ(Run(a + " " + b).status, 0);  // without --mass the symbol is not looked up
  const std::string c = Write("c.xyz", "2\n\nO 0 0 1\nN 1 0 3\n");
  // Atoms are counted from 1, so atom 2 is the H of b.xyz, which faces an N in c.xyz.
  ExpectOneLineError(Run(b + " " + c + " --mass"), 1, "atom 2 is H");
}

TEST_F(Rmsd, MalformedFilesNameFileAndLine) {
  // A row pairs the content of bad.xyz with the text the error must hold. Lines count from 1 and
  // atom i stands on line i + 2; when an atom is missing, the line named is the one where it
  // should have been, so a file of three lines that lacks its second atom gives 4.
  struct Case {
    const char* text;
    const char* where;
  } cases[] = {
      {"", "bad.xyz: empty file"},
      {"three\ncomment\n", "bad.xyz:1: expected the atom count"},
      {"-1\n\n", "bad.xyz:1: expected the atom count"},
      {"99999999999999\n\n", "bad.xyz:1:"},
      {"2\n", "bad.xyz:2: the file ends before the comment line"},
      {"2\nc\nC 0 0 0\n", "bad.xyz:4: the file ends after 1 of 2 atoms"},
      {"2\nc\nC 0 0 0\nC 0 zero 0\n", "bad.xyz:4: bad coordinate"},
      {"1\nc\nC 0 0\n", "bad.xyz:3: expected 'ELEMENT x y z'"},
      {"1\nc\n6 0 0 0\n", "bad.xyz:3: expected 'ELEMENT x y z'"},
      {"1\nc\nC 0 nan 0\n", "bad.xyz:3: bad coordinate"},
      {"1\nc\nC 1e999 0 0\n", "bad.xyz:3: bad coordinate"},
      {"1\nc\nC 0 0 0\n\n1\nsecond frame\n", "bad.xyz:5: more lines than the 1 atoms"},
  };
  const std::string good = Write("good.xyz", "1\nc\nC 0 0 0\n");
  for (const Case& c : cases) {
    const std::string bad = Write("bad.xyz", c.text);
    SCOPED_TRACE(c.where);
    ExpectOneLineError(Run(good + " " + bad), 1, c.where);
  }
  // The length 13 is needed because a string built from the bare literal would end at the zero
  // byte, after 9 bytes. For the same reason the case cannot be a row of the table.
  const std::string zero = Write("bad.xyz", std::string("1\nc\nC 0 0\0 0\n", 13));
  ExpectOneLineError(Run(good + " " + zero), 1, "bad.xyz:3: the line holds a zero byte");
}

TEST_F(Rmsd, ToleratesWindowsLineEndsExtraColumnsAndTrailingBlankLines) {
  // Blank lines at the end are accepted, whereas a blank line followed by more text is refused in
  // the malformed cases.
  const std::string a = Write("a.xyz", "2\r\nc\r\nC 0 0 0 0.1 extra\r\nO\t1\t0\t0\r\n\r\n\n");
  const std::string b = Write("b.xyz", "  2  \nc\nC 0 0 1\nO 1 0 1\n");
  const Result r = Run(a + " " + b + " --no-fit");
  ASSERT_EQ(r.status, 0) << r.err;
  // Both atoms are shifted by 1 along z, so the result is sqrt((1 + 1) / 2) = 1.
  EXPECT_EQ(r.out, "rms 1.000000\n");
}

TEST_F(Rmsd, CountsAndFilesMustFit) {
  const std::string a = Write("a.xyz", kWater), b = Write("b.xyz", "2\n\nO 0 0 0\nH 1 0 0\n");
  ExpectOneLineError(Run(a + " " + b), 1, "has 3 atoms");
  ExpectOneLineError(Run(a + " " + dir_ + "/missing.xyz"), 1, "missing.xyz: No such file or directory");
  const std::string empty = Write("e.xyz", "0\nno atoms\n");
  // The two counts agree here, so the refusal has to come from the count being zero, for which no
  // mean exists.
  ExpectOneLineError(Run(empty + " " + empty), 1, "no atoms");
  // A directory exists but cannot be read as a file; the message must at least name it.
  ExpectOneLineError(Run(a + " " + dir_), 1, dir_);
}

TEST_F(Rmsd, Usage) {
  const std::string a = Write("a.xyz", kWater);
  // Mistakes in the command line exit with 2, while unusable files exit with 1.
  ExpectOneLineError(Run(""), 2, "two XYZ files");
  ExpectOneLineError(Run(a), 2, "two XYZ files");
  ExpectOneLineError(Run(a + " " + a + " " + a), 2, "two XYZ files");
  ExpectOneLineError(Run(a + " " + a + " --fit"), 2, "unknown option '--fit'");
  const Result help = Run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_NE(help.out.find("usage: vxbase rmsd"), std::string::npos);
}

}  // namespace
