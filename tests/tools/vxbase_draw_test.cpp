// "vxbase draw": the SVG it writes is well-formed XML that a browser renders
// into a picture with the molecule in the middle.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tool_run.hpp"

namespace {

using vxtest::HaveProgram;
using vxtest::Result;
using vxtest::Slurp;
using vxtest::Spit;

// An 8-bit RGB or RGBA, non-interlaced PNG (what Chromium writes) as RGB rows.
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  // An empty string means the decode succeeded. After a failure the other members may be partly
  // filled, so callers check this first.
  std::string error;
};

// PNG integers have the most significant byte first: 00 00 01 90 gives 400. The casts come before
// the shifts so that a byte of 128 or more is not shifted into the sign bit of an int.
uint32_t Be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Walks the chunks to collect the header and the compressed data, inflates that data in one go,
// then undoes the row filters from top to bottom. Each failure returns early with a reason in
// error.
Picture DecodePng(const std::string& file) {
  Picture pic;
  const std::string s = Slurp(file);
  const auto* d = reinterpret_cast<const unsigned char*>(s.data());
  // The size test comes first so that memcmp stays inside the data. The comma expression sets the
  // reason and then returns pic, a form used for the other failures too.
  if (s.size() < 8 || memcmp(d, "\x89PNG\r\n\x1a\n", 8) != 0) return pic.error = "not a PNG", pic;
  std::string idat;
  int channels = 0;
  // A chunk is 4 bytes of length, 4 of type, the body and 4 of CRC. Requiring 12 bytes here also
  // keeps the subtraction two lines down from wrapping.
  for (size_t at = 8; at + 12 <= s.size();) {
    const uint32_t length = Be32(d + at);
    if (length > s.size() - at - 12) return pic.error = "chunk overruns the file", pic;
    const std::string type(s.data() + at + 4, 4);
    const unsigned char* body = d + at + 8;
    if (type == "IHDR") {
      pic.width = int(Be32(body)), pic.height = int(Be32(body + 4));
      // The bytes are bit depth, colour type (2 is RGB, 6 is RGBA) and interlace method. With
      // depth 8 a channel is one byte, which the filter code below relies on.
      if (body[8] != 8 || (body[9] != 2 && body[9] != 6) || body[12] != 0) return pic.error = "unsupported PNG kind", pic;
      channels = body[9] == 2 ? 3 : 4;
    } else if (type == "IDAT") {
      // The IDAT bodies are pieces of a single zlib stream, so they are joined before anything is
      // inflated.
      idat.append(reinterpret_cast<const char*>(body), length);
    }
    at += 12 + length;
  }
  // No channels means no IHDR was seen. The upper limits keep the buffer below at about 400 MB or
  // less: (10000 * 4 + 1) * 10000 bytes.
  if (!channels || pic.width <= 0 || pic.height <= 0 || pic.width > 10000 || pic.height > 10000)
    return pic.error = "no usable header", pic;
  const size_t stride = size_t(pic.width) * channels;
  // Each row is preceded by one filter byte. For 400 by 300 RGB the stride is 1200 and the buffer
  // 1201 * 300 = 360300 bytes.
  std::vector<unsigned char> raw((stride + 1) * pic.height);
  uLongf raw_size = raw.size();
  // uncompress replaces raw_size with the number of bytes it produced. A stream that ends early
  // can still return Z_OK, so the size is compared as well.
  if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      raw_size != raw.size())
    return pic.error = "damaged image data", pic;
  // PNG filters treat the row above the first one as zeros, which is the starting value of prev.
  std::vector<unsigned char> prev(stride, 0), row(stride);
  pic.rgb.reserve(size_t(pic.width) * pic.height * 3);
  for (int y = 0; y < pic.height; ++y) {
    const unsigned char* line = raw.data() + y * (stride + 1);
    const int filter = line[0];
    for (size_t i = 0; i < stride; ++i) {
      // a is the byte to the left, b the one above and c the one above left, each for the same
      // channel. Left of the first pixel they count as 0.
      const int a = i >= size_t(channels) ? row[i - channels] : 0, b = prev[i],
                c = i >= size_t(channels) ? prev[i - channels] : 0;
      int pred = 0;
      switch (filter) {
        case 0: pred = 0; break;
        case 1: pred = a; break;
        case 2: pred = b; break;
        case 3: pred = (a + b) / 2; break;
        // The Paeth filter takes the neighbour closest to a + b - c, with ties going to a, then b.
        // For a = 10, b = 20, c = 12 the target is 18, the distances are 8, 2 and 6, and b is
        // chosen.
        case 4: {
          const int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
          pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: return pic.error = "bad filter", pic;
      }
      // The sum is meant to wrap modulo 256: 250 + 10 is stored as 4.
      row[i] = static_cast<unsigned char>(line[1 + i] + pred);
    }
    // Only the first three channels are kept; alpha is dropped without blending.
    for (int x = 0; x < pic.width; ++x)
      for (int k = 0; k < 3; ++k) pic.rgb.push_back(row[size_t(x) * channels + k]);
    prev = row;
  }
  return pic;
}

// Where the drawing is: the pixels darker than near-white.
struct Ink {
  long count = 0;
  // The bounds start inverted so that the first dark pixel replaces all four. A blank picture
  // leaves x0 greater than x1.
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  // Sums of coordinates during the scan, turned into means at its end.
  double cx = 0, cy = 0;
};

Ink InkOf(const Picture& pic) {
  Ink ink;
  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x) {
      const unsigned char* p = &pic.rgb[(size_t(y) * pic.width + x) * 3];
      // A pixel is background only if all three channels are light, so a pure yellow (255, 255, 0)
      // still counts as ink.
      if (p[0] > 200 && p[1] > 200 && p[2] > 200) continue;
      ++ink.count;
      ink.cx += x, ink.cy += y;
      ink.x0 = std::min(ink.x0, x), ink.x1 = std::max(ink.x1, x);
      ink.y0 = std::min(ink.y0, y), ink.y1 = std::max(ink.y1, y);
    }
  // A blank picture has no mean; the guard avoids dividing by zero and leaves both at 0.
  if (ink.count) ink.cx /= ink.count, ink.cy /= ink.count;
  return ink;
}

// The molecule lies flat in the plane z = 0, which the edge-on case below depends on. Carbons are
// 1.397 from the centre and hydrogens 2.481.
const char kBenzene[] =
    "12\n"
    "benzene\n"
    "C    1.39700    0.00000    0.00000\n"
    "C    0.69850    1.20984    0.00000\n"
    "C   -0.69850    1.20984    0.00000\n"
    "C   -1.39700    0.00000    0.00000\n"
    "C   -0.69850   -1.20984    0.00000\n"
    "C    0.69850   -1.20984    0.00000\n"
    "H    2.48100    0.00000    0.00000\n"
    "H    1.24050    2.14861    0.00000\n"
    "H   -1.24050    2.14861    0.00000\n"
    "H   -2.48100    0.00000    0.00000\n"
    "H   -1.24050   -2.14861    0.00000\n"
    "H    1.24050   -2.14861    0.00000\n";

class Draw : public vxtest::ScratchDirTest {
 protected:
  Draw() : ScratchDirTest("vxbase_draw_") {}
  void SetUp() override {
    ScratchDirTest::SetUp();
    // Far from the origin, so that centring is the drawing's own doing.
    std::string shifted = "12\nbenzene, moved away\n";
    // Skips the count and the title line to reach the first atom.
    const char* line = strchr(strchr(kBenzene, '\n') + 1, '\n') + 1;
    for (int i = 0; i < 12; ++i) {
      char element[4];
      double x, y, z;
      ASSERT_EQ(sscanf(line, "%3s %lf %lf %lf", element, &x, &y, &z), 4);
      char buf[128];
      snprintf(buf, sizeof buf, "%s %.5f %.5f %.5f\n", element, x + 40, y - 25, z + 7);
      shifted += buf;
      // Each atom line in kBenzene ends in a newline, the last one too, so strchr finds one here
      // every time.
      line = strchr(line, '\n') + 1;
    }
    Spit(dir_ + "/benzene.xyz", shifted);
  }

  Result Run(const std::string& command) { return vxtest::RunCaptured(dir_, command); }
  Result Tool(const std::string& args) { return Run(std::string(VXBASE_TOOL_PATH) + " draw " + args); }

  // Renders the SVG with headless Chromium into a PNG of the given size.
  Picture Render(const std::string& svg, int width, int height) {
    const std::string png = dir_ + "/shot.png", profile = dir_ + "/profile";
    std::string command = "chromium --headless --disable-gpu --disable-quic --no-first-run "
                          "--disable-background-networking --disable-component-update --disable-sync "
                          "--user-data-dir=" + profile + (geteuid() == 0 ? " --no-sandbox" : "") +
                          " --screenshot=" + png + " --window-size=" + std::to_string(width) + "," +
                          std::to_string(height) + " file://" + svg;
    // A browser that hangs is ended after 120 seconds, and timeout's nonzero status then counts as
    // a failure.
    Result r = Run("timeout 120 " + command);
    Picture pic;
    if (r.status != 0) pic.error = "chromium failed: " + r.err.substr(0, 400);
    else pic = DecodePng(png);
    // Removing the screenshot keeps a later render from decoding an old one, and each render
    // starts with a new profile.
    system(("rm -rf '" + profile + "' '" + png + "'").c_str());
    return pic;
  }
};

TEST_F(Draw, WritesWellFormedSvgWithEveryAtomAndBond) {
  const std::string svg = dir_ + "/b.svg";
  Result r = Tool(dir_ + "/benzene.xyz -o " + svg + " --size 400,300 --rotate 30,40,0");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const std::string text = Slurp(svg);
  EXPECT_NE(text.find("width=\"400\" height=\"300\""), std::string::npos);
  EXPECT_NE(text.find("<desc>12 atoms, 12 bonds;"), std::string::npos);  // 6 C-C and 6 C-H, no H-H or meta C-C
  size_t atoms = 0;
  // Moving one past each match lets the next find go on to the following atom.
  for (size_t at = 0; (at = text.find("class=\"atom\"", at)) != std::string::npos; ++at) ++atoms;
  EXPECT_EQ(atoms, 12u);
  // The checks above need no outside program, so they have already run when the test is skipped
  // here.
  if (!HaveProgram("xmllint")) GTEST_SKIP() << "xmllint (Debian libxml2-utils) is not installed";
  r = Run("xmllint --noout " + svg);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST_F(Draw, ChromiumShowsTheMoleculeInTheMiddle) {
  if (!HaveProgram("chromium")) GTEST_SKIP() << "chromium (Debian chromium) is not installed: nothing rendered";
  struct Case {
    std::string rotate;
    int width, height;
    bool edge_on;
  };
  // Landscape, portrait and square frames. Unrotated, the ring is seen face on; 90 degrees about x
  // turns it into a thin strip.
  const Case cases[] = {{"0,0,0", 400, 300, false}, {"35,-20,70", 300, 420, false}, {"90,0,0", 360, 360, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotate);
    const std::string svg = dir_ + "/m.svg";
    Result r = Tool(dir_ + "/benzene.xyz -o " + svg + " --atom-scale 0.3 --rotate " + c.rotate + " --size " +
                    std::to_string(c.width) + "," + std::to_string(c.height));
    ASSERT_EQ(r.status, 0) << r.err;
    Picture pic = Render(svg, c.width, c.height);
    ASSERT_EQ(pic.error, "");
    ASSERT_EQ(pic.width, c.width);
    ASSERT_EQ(pic.height, c.height);
    Ink ink = InkOf(pic);
    const long pixels = long(c.width) * c.height;
    // For 400 by 300 this asks for more than 600 dark pixels, and the next line for fewer than
    // 60000.
    EXPECT_GT(ink.count, pixels / 200) << "the picture is (nearly) empty";
    EXPECT_LT(ink.count, pixels / 2);
    // Centred: the drawing's box and its mean lie in the middle, to 3 %.
    EXPECT_NEAR((ink.x0 + ink.x1) / 2.0, (c.width - 1) / 2.0, 0.03 * c.width);
    // Pixel indices start at 0, so a height of 300 has its middle at 149.5; the tolerance is then
    // 9 pixels.
    EXPECT_NEAR((ink.y0 + ink.y1) / 2.0, (c.height - 1) / 2.0, 0.03 * c.height);
    EXPECT_NEAR(ink.cx, (c.width - 1) / 2.0, 0.03 * c.width);
    EXPECT_NEAR(ink.cy, (c.height - 1) / 2.0, 0.03 * c.height);
    // The whole molecule fits, however it is turned.
    EXPECT_GT(ink.x0, 0);
    // Ink in the outermost row or column would suggest a clipped drawing, so at least one blank
    // pixel is required on each side.
    EXPECT_GT(ink.y0, 0);
    EXPECT_LT(ink.x1, c.width - 1);
    EXPECT_LT(ink.y1, c.height - 1);
    const int w = ink.x1 - ink.x0, h = ink.y1 - ink.y0;
    if (c.edge_on) {
      EXPECT_LT(h * 3, w);  // the ring turned about x is seen edge-on
    } else {
      EXPECT_GT(h * 2, w);
    }
  }
}

// Wrong command lines must give status 2, and unusable input or output status 1. Both report on
// one line of standard error and leave no SVG behind.
TEST_F(Draw, UsageAndFailures) {
  Result r = Tool("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("usage: vxbase draw"), std::string::npos);
  const std::string xyz = dir_ + "/benzene.xyz", out = " -o " + dir_ + "/x.svg";
  const std::string usage[] = {"",
                               xyz,
                               xyz + out + " --size 10,300",
                               xyz + out + " --size 400",
                               xyz + out + " --size 400,300.5",
                               xyz + out + " --rotate 1,2",
                               xyz + out + " --rotate a,b,c",
                               xyz + out + " --atom-scale 0",
                               xyz + out + " --atom-scale 2",
                               xyz + " " + xyz + out,
                               xyz + out + " --colour",
                               xyz + " -o"};
  for (const std::string& args : usage) {
    SCOPED_TRACE(args);
    r = Tool(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    // The first newline must be the last character, so there is exactly one line. The assertion
    // before it matters: for an empty string both sides would be npos and compare equal.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(access((dir_ + "/x.svg").c_str(), F_OK), 0);
  }
  const struct {
    const char* name;
    const char* text;
  } bad[] = {{"short.xyz", "3\nthree atoms promised\nC 0 0 0\nO 1.2 0 0\n"},
             {"number.xyz", "1\n\nC 0 zero 0\n"},
             {"element.xyz", "1\n\nXq 0 0 0\n"},
             {"count.xyz", "lots\n\nC 0 0 0\n"},
             {"far.xyz", "2\n\nC 0 0 0\nC 1e200 0 0\n"},
             {"empty.xyz", ""}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    Spit(dir_ + "/" + b.name, b.text);
    r = Tool(dir_ + "/" + b.name + out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(access((dir_ + "/x.svg").c_str(), F_OK), 0);
  }
  r = Tool(dir_ + "/missing.xyz" + out);
  EXPECT_EQ(r.status, 1);
  // The input is good here, so the failure comes from the output directory that does not exist.
  r = Tool(xyz + " -o " + dir_ + "/no/dir/x.svg");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

}  // namespace
