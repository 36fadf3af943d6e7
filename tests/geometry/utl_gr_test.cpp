// The graphics pipeline: stacks and their limits, matrix order, conversions,
// clipping, LU inversion and the printed matrix.
#include "utl_gr.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "utl_error.h"
#include "utl_geom.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

using Mat = std::array<float, 16>;

// Exercises a graphics module that keeps its matrix stack, projection, viewport stack and clip
// bounds as global state. A point is a row vector: it goes through the current matrix M, then the
// projection P, giving normalized coordinates, and then through the viewport to pixels; the
// effective matrix E is M times P. Tests of that path use a fixture that resets the state first,
// while most of the matrix algebra tests work on plain arrays. Many failures and stack limits are
// reported as printed text, so stdout is captured around those calls.
Mat Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }
// With row vectors the offsets belong in the last row, elements 12 to 14.
Mat Translation(float x, float y, float z) {
  Mat m = Identity();
  m[12] = x, m[13] = y, m[14] = z;
  return m;
}
Mat Current() {
  Mat m;
  UTL_GR_GET_MATRIX(m.data());
  return m;
}
// Sums in double and rounds once at the end. For row vectors the left matrix acts first, so
// Product(m, p) means m, then p.
Mat Product(const Mat& a, const Mat& b) {
  Mat r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += double(a[4 * i + k]) * b[4 * k + j];
      r[4 * i + j] = float(s);
    }
  return r;
}
void ExpectNear(const Mat& a, const Mat& b, double tolerance) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << "element " << i;
}
void ExpectPoint(const double* p, double x, double y, double z, double tolerance = 1e-6) {
  EXPECT_NEAR(p[0], x, tolerance);
  EXPECT_NEAR(p[1], y, tolerance);
  EXPECT_NEAR(p[2], z, tolerance);
}

class Gr : public ::testing::Test {
 protected:
  // The module's state outlives a test, so the stacks, the three clip ranges and the z switch are
  // all put back here; otherwise the result would depend on which test ran before.
  void SetUp() override {
    UTL_GR_INIT_STACKS();
    UTL_GR_SET_XCLIP(-1, 1);
    UTL_GR_SET_YCLIP(-1, 1);
    UTL_GR_SET_ZCLIP(-1, 1);
    UTL_GR_ZCLIP_ONOFF(1);
  }
};

TEST_F(Gr, ExportedMatricesAreIdentitiesAndTheIdentityIsRead) {
  for (const float* m : {UTL_GR_IDENTITY_MATRIX, UTL_GR_ROTTRANS_MATRIX, UTL_GR_SCALE_MATRIX})
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], i % 5 == 0 ? 1.0f : 0.0f);
  // INIT_STACKS copies from this exported array, so the 2 must turn up in the current matrix. The
  // array has to be restored at the end, or each later reset would start from a scaled matrix.
  UTL_GR_IDENTITY_MATRIX[0] = 2;
  UTL_GR_INIT_STACKS();
  EXPECT_EQ(Current()[0], 2);
  UTL_GR_IDENTITY_MATRIX[0] = 1;
}

TEST_F(Gr, ScreenPointsAfterInitialisation) {
  const double origin[3] = {0, 0, 0}, right[3] = {1, 0, 0}, low_left[3] = {-1, -1, 0};
  int s[3];
  EXPECT_EQ(UTL_GR_SCRPOINT(origin, s), 1);
  // The x range of the screen is 0 to 1023; its middle, 511.5, is cut down to 511.
  EXPECT_EQ(s[0], 511);
  EXPECT_EQ(s[1], 359);
  EXPECT_EQ(s[2], 0);
  // The return value tells whether the point is inside the bounds. The pixel is computed either
  // way, here 1023 for x = 1.
  EXPECT_EQ(UTL_GR_SCRPOINT(right, s), 0);  // the upper bound is outside
  EXPECT_EQ(s[0], 1023);
  EXPECT_EQ(UTL_GR_SCRPOINT(low_left, s), 1);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[1], 0);
  const double deep[3] = {0, 0, 1.5};
  EXPECT_EQ(UTL_GR_SCRPOINT(deep, s), 0);
  // Depth is scaled by 100, so 1.5 becomes 150.
  EXPECT_EQ(s[2], 150);
  // The last argument turns off the depth test for this call alone, while NORMPOINT below follows
  // the global switch.
  EXPECT_EQ(UTL_GR_SCRPOINT_Z(deep, s, 0), 1);
  double ndc[3];
  EXPECT_EQ(UTL_GR_NORMPOINT(deep, ndc), 0);
  EXPECT_EQ(UTL_GR_ZCLIP_ONOFF(0), 0);
  EXPECT_EQ(UTL_GR_NORMPOINT(deep, ndc), 1);
  int* out = UTL_GR_NDC_TO_SCREEN(right, s);
  EXPECT_EQ(out, s);
  EXPECT_EQ(s[0], 1023);
}

TEST_F(Gr, MatrixStackLimits) {
  CaptureStdout();
  // The stack holds 100 entries, numbered 0 to 99, and one is there from the start, so 99 pushes
  // fit without a message.
  for (int i = 0; i < 99; ++i) UTL_GR_PUSH_MATRIX();
  EXPECT_EQ(GetCapturedStdout(), "");
  // Top 99: mark entries 98 and 99 apart, then the 100th push replaces the top.
  UTL_GR_POP_MATRIX();
  UTL_GR_LOAD_MATRIX(Translation(1, 2, 3).data());
  UTL_GR_PUSH_MATRIX();
  UTL_GR_LOAD_MATRIX(Translation(7, 7, 7).data());
  CaptureStdout();
  // The return value is 1 even on a full stack, so the printed text is the sign of it. The top (7,
  // 7, 7) is lost and becomes a copy of entry 98.
  EXPECT_EQ(UTL_GR_PUSH_MATRIX(), 1);
  EXPECT_EQ(GetCapturedStdout(), " stack is full, have to replace top ");
  EXPECT_EQ(Current(), Translation(1, 2, 3));
  CaptureStdout();
  for (int i = 0; i < 99; ++i) UTL_GR_POP_MATRIX();
  EXPECT_EQ(GetCapturedStdout(), "");
  // The 99 pops lead back to entry 0, which has not been loaded since the reset and is still the
  // identity.
  EXPECT_EQ(Current(), Identity());
  UTL_GR_LOAD_MATRIX(Translation(4, 0, 0).data());
  CaptureStdout();
  // The last entry stays in place and keeps its value, and again the call returns 1.
  EXPECT_EQ(UTL_GR_POP_MATRIX(), 1);
  EXPECT_EQ(GetCapturedStdout(), " Only one entry, don't pop ");
  EXPECT_EQ(Current(), Translation(4, 0, 0));
}

TEST_F(Gr, ReplacedTopOfAFullStackGetsItsOwnEffectiveMatrix) {
  for (int i = 0; i < 98; ++i) UTL_GR_PUSH_MATRIX();
  UTL_GR_LOAD_MATRIX(Translation(1, 0, 0).data());  // E of entry 98 is now stale
  UTL_GR_PUSH_MATRIX();
  Mat e;
  // Reading E here, and again after the next load, makes the module work it out for the top entry,
  // so an out-of-date copy could be noticed later.
  UTL_GR_GET_EFFECTIVE_VIEW(e.data());
  UTL_GR_LOAD_MATRIX(Translation(5, 0, 0).data());
  UTL_GR_GET_EFFECTIVE_VIEW(e.data());
  EXPECT_EQ(e, Translation(5, 0, 0));
  CaptureStdout();
  UTL_GR_PUSH_MATRIX();
  GetCapturedStdout();
  // The top is now a copy of entry 98, so E must follow its M, (1, 0, 0), and not stay at (5, 0,
  // 0). The projection is still the identity, which makes E equal to M.
  UTL_GR_GET_EFFECTIVE_VIEW(e.data());
  EXPECT_EQ(e, Translation(1, 0, 0));
}

TEST_F(Gr, ViewportStack) {
  UtlGrViewport a = {10, 20, 110, 220}, b = {0, 0, 99, 99}, got;
  UTL_GR_LOAD_VIEWPORT(a);
  UTL_GR_GET_VIEWPORT(&got);
  EXPECT_EQ(memcmp(&got, &a, sizeof a), 0);
  const double origin[3] = {0, 0, 0};
  int s[3];
  UTL_GR_SCRPOINT(origin, s);
  // The centre of the viewport: (10 + 110) / 2 = 60 across and (20 + 220) / 2 = 120 up.
  EXPECT_EQ(s[0], 60);
  EXPECT_EQ(s[1], 120);
  UTL_GR_PUSH_VIEWPORT();
  UTL_GR_LOAD_VIEWPORT(b);
  UTL_GR_SCRPOINT(origin, s);
  EXPECT_EQ(s[0], 49);
  UTL_GR_POP_VIEWPORT();
  // Popping must bring back the pixel conversion along with the stored rectangle, so a point is
  // converted again instead of just reading the viewport.
  UTL_GR_SCRPOINT(origin, s);
  EXPECT_EQ(s[0], 60);
  EXPECT_EQ(s[1], 120);

  CaptureStdout();
  for (int i = 0; i < 98; ++i) UTL_GR_PUSH_VIEWPORT();
  UTL_GR_LOAD_VIEWPORT(b);
  // Entry 98 holds b and the top is then loaded with a, so the push on the full stack below has a
  // visible effect: a is replaced by b.
  UTL_GR_PUSH_VIEWPORT();  // top 99
  UTL_GR_LOAD_VIEWPORT(a);
  EXPECT_EQ(GetCapturedStdout(), "");
  UTL_GR_SCRPOINT(origin, s);
  EXPECT_EQ(s[0], 60);
  CaptureStdout();
  EXPECT_EQ(UTL_GR_PUSH_VIEWPORT(), 1);
  EXPECT_EQ(GetCapturedStdout(), "  Stack is full ");
  UTL_GR_GET_VIEWPORT(&got);
  EXPECT_EQ(memcmp(&got, &b, sizeof b), 0);
  UTL_GR_SCRPOINT(origin, s);
  EXPECT_EQ(s[0], 49);  // the replaced top is the one used
  // Back down to entry 0, which was loaded with a at the start of the test and must still hold it
  // after the refused pop.
  for (int i = 0; i < 99; ++i) UTL_GR_POP_VIEWPORT();
  CaptureStdout();
  EXPECT_EQ(UTL_GR_POP_VIEWPORT(), 1);
  EXPECT_EQ(GetCapturedStdout(), " Only one entry in stack, don't want to pop it");
  UTL_GR_GET_VIEWPORT(&got);
  EXPECT_EQ(memcmp(&got, &a, sizeof a), 0);
}

TEST_F(Gr, RotationsAreCounterClockwiseAndABadAxisChangesNothing) {
  UTL_GR_ROTATE(90, 'Z');
  const double x[3] = {0.5, 0, 0}, y[3] = {0, 0.5, 0}, z[3] = {0, 0, 0.5};
  double ndc[3];
  // After a reset the projection is the identity, so the normalized point shows directly what M
  // does to it. Here x turns to y.
  UTL_GR_NORMPOINT(x, ndc);
  ExpectPoint(ndc, 0, 0.5, 0);
  UTL_GR_INIT_STACKS();
  // The axis letter is accepted in either case.
  UTL_GR_ROTATE(90, 'x');
  UTL_GR_NORMPOINT(y, ndc);
  ExpectPoint(ndc, 0, 0, 0.5);
  UTL_GR_INIT_STACKS();
  UTL_GR_ROTATE(90, 'Y');
  UTL_GR_NORMPOINT(z, ndc);
  ExpectPoint(ndc, 0.5, 0, 0);
  const Mat before = Current();
  CaptureStdout();
  // The return value is 1 here too, so the message and the unchanged matrix are what show that the
  // axis was refused.
  EXPECT_EQ(UTL_GR_ROTATE(90, 'Q'), 1);
  EXPECT_EQ(GetCapturedStdout(), "Invalid axis ");
  EXPECT_EQ(Current(), before);
}

TEST_F(Gr, MultiplicationOrder) {
  const Mat t = Translation(1, 0, 0);
  const double origin[3] = {0, 0, 0};
  double p[3];
  UTL_GR_ROTATE(90, 'Z');
  // The new matrix goes in front of M: the origin moves to (1, 0, 0), and the quarter turn then
  // takes it to (0, 1, 0).
  UTL_GR_MULT_MATRIX(t.data());  // translate, then rotate
  UTL_GR_NORMPOINT(origin, p);
  ExpectPoint(p, 0, 1, 0);
  UTL_GR_INIT_STACKS();
  UTL_GR_ROTATE(90, 'Z');
  // The new matrix goes behind M: the origin is unmoved by the turn and then shifts to (1, 0, 0).
  UTL_GR_MULT_MATRIX_POST(t.data());  // rotate, then translate
  UTL_GR_NORMPOINT(origin, p);
  ExpectPoint(p, 1, 0, 0);
  UTL_GR_INIT_STACKS();
  UTL_GR_ROTATE(90, 'Z');
  UTL_GR_TRANSLATE(1, 0, 0);  // after the current transform
  UTL_GR_NORMPOINT(origin, p);
  ExpectPoint(p, 1, 0, 0);
  UTL_GR_INIT_STACKS();
  UTL_GR_TRANSLATE(1, 0, 0);
  UTL_GR_SCALE(2, 3, 4);  // applied after: the translation is scaled too
  const double one[3] = {1, 1, 1};
  UTL_GR_ZCLIP_ONOFF(0);
  UTL_GR_NORMPOINT(one, p);
  // Each coordinate is shifted before it is scaled: (1 + 1) * 2 = 4, 1 * 3 = 3, 1 * 4 = 4.
  ExpectPoint(p, 4, 3, 4);
}

TEST_F(Gr, OrthographicProjection) {
  UTL_GR_ROTATE(30, 'X');
  // A last argument of 1 also resets M to the identity, so the 30-degree turn is gone. Code that
  // needs both has to set the projection first and rotate afterwards.
  UTL_GR_ORTHO(-10, 10, -10, 10, -10, 10, 1);
  EXPECT_EQ(Current(), Identity());
  Mat p;
  UTL_GR_GET_ORTHO(p.data());
  // The scale is 2 / (10 - -10) = 0.1, with the sign of z reversed. Negative and positive zero
  // compare equal, so the signs on the zeros are not tested.
  EXPECT_EQ(p, (Mat{0.1f, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, -0.1f, 0, -0.0f, -0.0f, -0.0f, 1}));
  const double corner[3] = {10, 10, 0};
  double ndc[3];
  UTL_GR_NORMPOINT(corner, ndc);
  ExpectPoint(ndc, 1, 1, 0);
  // reset other than exactly 1 keeps M.
  UTL_GR_ROTATE(90, 'Z');
  const Mat m = Current();
  UTL_GR_ORTHO(0, 4, 0, 2, 1, 3, 2);
  EXPECT_EQ(Current(), m);
  Mat e;
  UTL_GR_GET_EFFECTIVE_VIEW(e.data());
  UTL_GR_GET_ORTHO(p.data());
  // Compared without a tolerance, so E has to match a product summed in double and rounded once to
  // float.
  EXPECT_EQ(e, Product(m, p));
}

TEST_F(Gr, ClippingSegments) {
  // both_out says that both ends lie outside, which does not mean invisible: the first segment
  // runs from -2 to 2 and crosses the whole volume. The one that misses the corner follows y = x +
  // 2.5, so it is already at 1.5 when x reaches -1.
  const struct {
    double p1[3], p2[3];
    int visible, both_out;
    double n1[3], n2[3];
  } cases[] = {
      {{-2, 0, 0}, {2, 0, 0}, 1, 1, {-1, 0, 0}, {1, 0, 0}},
      {{0, 0, 0}, {0, 3, 0}, 1, 0, {0, 0, 0}, {0, 1, 0}},
      {{0.5, -0.5, 0}, {-0.5, 0.5, 0}, 1, 0, {0.5, -0.5, 0}, {-0.5, 0.5, 0}},
      {{-2, 2, 0}, {2, 2, 0}, 0, 1, {}, {}},       // wholly above
      {{-2, 0.5, 0}, {0.5, 3, 0}, 0, 1, {}, {}},   // misses the corner
      {{0, 0, -3}, {0, 0, 3}, 1, 1, {0, 0, -1}, {0, 0, 1}},
      {{1, 1, 0}, {-1, -1, 0}, 1, 0, {1, 1, 0}, {-1, -1, 0}},  // on the boundary: no bit set
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p1[0] << "," << c.p1[1] << "," << c.p1[2]);
    double n1[3], n2[3];
    int both = -1;
    EXPECT_EQ(UTL_GR_CLIP_NORM(c.p1, c.p2, n1, n2, &both), c.visible);
    EXPECT_EQ(both, c.both_out);
    // The clipped ends are compared just for visible segments; for the others the table gives no
    // values.
    if (c.visible) {
      ExpectPoint(n1, c.n1[0], c.n1[1], c.n1[2], 1e-12);
      ExpectPoint(n2, c.n2[0], c.n2[1], c.n2[2], 1e-12);
    }
    int s1[3], s2[3];
    EXPECT_EQ(UTL_GR_CLIP(c.p1, c.p2, s1, s2, &both), c.visible);
    if (c.visible) {
      int want[3];
      // The pixels from CLIP must be those of the clipped normalized ends, so the expected values
      // come from the same conversion.
      UTL_GR_NDC_TO_SCREEN(c.n1, want);
      EXPECT_EQ(std::vector<int>(s1, s1 + 3), std::vector<int>(want, want + 3));
      UTL_GR_NDC_TO_SCREEN(c.n2, want);
      EXPECT_EQ(std::vector<int>(s2, s2 + 3), std::vector<int>(want, want + 3));
    }
  }
  // z: tested always by CLIP, on request by CLIP_Z, by the switch for CLIP_NORM.
  const double a[3] = {0, 0, 5}, b[3] = {0.5, 0, 5};
  int s1[3], s2[3], both;
  double n1[3], n2[3];
  // Both ends are at z = 5, beyond the bound of 1, while x and y are inside, so depth alone
  // decides the results that follow.
  EXPECT_EQ(UTL_GR_CLIP(a, b, s1, s2, &both), 0);
  EXPECT_EQ(UTL_GR_CLIP_Z(a, b, s1, s2, &both, 0), 1);
  EXPECT_EQ(both, 0);
  EXPECT_EQ(UTL_GR_CLIP_Z(a, b, s1, s2, &both, 1), 0);
  EXPECT_EQ(UTL_GR_CLIP_NORM(a, b, n1, n2, &both), 0);
  UTL_GR_ZCLIP_ONOFF(0);
  EXPECT_EQ(UTL_GR_CLIP_NORM(a, b, n1, n2, &both), 1);
  // Far outside the screen's range: held at the int range, no undefined cast.
  const double far1[3] = {-1e12, 0, 0}, far2[3] = {1e12, 0, 0};
  EXPECT_EQ(UTL_GR_CLIP_Z(far1, far2, s1, s2, &both, 0), 1);
  // After clipping, the ends are at x = -1 and x = 1, which are the pixels 0 and 1023.
  EXPECT_EQ(s1[0], 0);
  EXPECT_EQ(s2[0], 1023);
}

TEST_F(Gr, InvertedClipBoundsEndTheClipping) {
  // With the lower bound above the upper one, no y satisfies both. Clipping against one bound puts
  // the end outside the other, so the routine has to give up and report the segment as invisible.
  UTL_GR_SET_YCLIP(1, -1);
  const double a[3] = {0, -3, 0}, b[3] = {0.1, 3, 0};
  double n1[3], n2[3];
  int both;
  EXPECT_EQ(UTL_GR_CLIP_NORM(a, b, n1, n2, &both), 0);
}

TEST_F(Gr, ConversionsRoundTrip) {
  // Has to come before the rotations, since this call resets M.
  UTL_GR_ORTHO(-5, 5, -4, 4, -6, 6, 1);
  UTL_GR_ROTATE(30, 'X');
  UTL_GR_ROTATE(-50, 'Y');
  UTL_GR_TRANSLATE(0.5, -0.25, 1);
  const double world[3] = {1.25, -0.75, 2};
  double ndc[3], back[3];
  EXPECT_EQ(UTL_GR_NORMPOINT(world, ndc), 1);
  EXPECT_EQ(UTL_GR_NDC_TO_WORLD(ndc, back), 1);
  ExpectPoint(back, world[0], world[1], world[2], 1e-5);
  int screen[3];
  EXPECT_EQ(UTL_GR_SCRPOINT(world, screen), 1);
  EXPECT_EQ(UTL_GR_SCREEN_TO_WORLD(screen, back), 1);
  // Converting to pixels drops the fraction. One pixel in x covers 10 / 1023, about 0.01 world
  // units, so the round trip cannot be as close as the one above.
  ExpectPoint(back, world[0], world[1], world[2], 0.05);  // to a pixel
  double ndc2[3];
  float e[16];
  // Besides the normalized point, this call hands back the effective matrix, which must be bit for
  // bit the one the getter returns.
  EXPECT_EQ(UTL_GR_NDC(screen, ndc2, e), 1);
  ExpectPoint(ndc2, ndc[0], ndc[1], ndc[2], 0.01);
  Mat eff;
  UTL_GR_GET_EFFECTIVE_VIEW(eff.data());
  EXPECT_EQ(memcmp(e, eff.data(), sizeof e), 0);
  // WORLDPT undoes M alone.
  Mat m = Current();
  double modelled[3];
  // Applies M by hand to the row vector, with the translation from elements 12 to 14 and without
  // the projection.
  for (int j = 0; j < 3; ++j) modelled[j] = world[0] * m[j] + world[1] * m[4 + j] + world[2] * m[8 + j] + m[12 + j];
  EXPECT_EQ(UTL_GR_WORLDPT(modelled, back), 1);
  ExpectPoint(back, world[0], world[1], world[2], 1e-5);
}

TEST_F(Gr, SingularMatricesFailTheInvertingConversions) {
  const double p[3] = {1, 2, 3};
  double out[3] = {7, 7, 7};
  UTL_GR_SCALE(0, 1, 1);  // M has a row of zeros
  CaptureStdout();
  // Two different matrices are inverted, M here and the effective matrix in the next call. Both
  // contain the zero scale, so the notice is printed twice.
  EXPECT_EQ(UTL_GR_WORLDPT(p, out), 0);
  EXPECT_EQ(UTL_GR_NDC_TO_WORLD(p, out), 0);
  EXPECT_EQ(GetCapturedStdout(),
            "Singular matrix in routine LUDCMP\nSingular matrix in routine LUDCMP\n");
  ExpectPoint(out, 7, 7, 7, 0);
  UTL_GR_INIT_STACKS();
  // Left and right edge are both 5, so a pixel cannot be turned back into a normalized x. Both
  // calls must fail and leave their outputs as they were.
  UTL_GR_LOAD_VIEWPORT(UtlGrViewport{5, 5, 5, 400});  // no width
  int screen[3] = {5, 10, 0};
  float e[16] = {};
  CaptureStdout();
  EXPECT_EQ(UTL_GR_NDC(screen, out, e), 0);
  EXPECT_EQ(UTL_GR_SCREEN_TO_WORLD(screen, out), 0);
  GetCapturedStdout();
  ExpectPoint(out, 7, 7, 7, 0);
  EXPECT_EQ(e[0], 0);
}

TEST(GrAlgebra, InverseAndDecomposition) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> dist(-3, 3);
  for (int trial = 0; trial < 200; ++trial) {
    Mat a;
    for (float& v : a) v = dist(gen);
    Mat inv;
    ASSERT_EQ(UTL_GR_INVERT_MATRIX(a.data(), inv.data()), 1);
    // Condition-scaled: float precision times the size of the inverse.
    double norm = 0;
    // The largest element of the inverse measures how much rounding errors are magnified. Random
    // matrices can be close to singular, and a fixed tolerance would fail for those.
    for (float v : inv) norm = std::max(norm, double(std::fabs(v)));
    ExpectNear(Product(a, inv), Identity(), 2e-6 * std::max(1.0, norm) * 4);

    // P A = L U with the recorded row exchanges.
    Mat lu;
    int index[4];
    double parity = 0;
    ASSERT_EQ(UTL_GR_LUDCMP(a.data(), lu.data(), index, &parity), 1);
    Mat pa = a;
    int swaps = 0;
    for (int j = 0; j < 4; ++j) {
      // Step j picks its pivot from row j or below, because the rows above are already finished.
      ASSERT_GE(index[j], j);
      if (index[j] != j) {
        ++swaps;
        // The exchanges are replayed in the order they were made; in another order the recorded
        // rows would no longer match.
        for (int k = 0; k < 4; ++k) std::swap(pa[4 * j + k], pa[4 * index[j] + k]);
      }
    }
    EXPECT_EQ(parity, swaps % 2 ? -1 : 1);
    Mat l = Identity(), u{};
    // Both factors share one array: the part below the diagonal is L, whose diagonal of ones is
    // not stored, and the rest is U.
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) (i > j ? l : u)[4 * i + j] = lu[4 * i + j];
    ExpectNear(Product(l, u), pa, 1e-5);
    // Solving with the factors.
    double b[4] = {1, -2, 0.5, 3}, x[4];
    std::copy(b, b + 4, x);
    // Solves in place, so x goes in as a copy of the right-hand side and b is kept for checking
    // the product.
    ASSERT_EQ(UTL_GR_LUBKSB(lu.data(), index, x), 1);
    for (int i = 0; i < 4; ++i) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a[4 * i + k] * x[k];
      EXPECT_NEAR(s, b[i], 1e-4 * std::max(1.0, norm));
    }
  }
}

// The inverse is the decomposition solved with each unit vector in turn, bit
// for bit, whatever the matrix: ties between pivots, zeros, a zero pivot made
// 1e-20, factors large enough to overflow.
TEST(GrAlgebra, InverseIsTheDecompositionSolvedColumnByColumn) {
  std::mt19937 gen(17);
  std::uniform_real_distribution<float> dist(-3, 3);
  const float kinds[] = {0.0f, 1.0f, -2.0f, 0.5f};
  CaptureStdout();  // rows of zeros print their notice
  for (int trial = 0; trial < 20000; ++trial) {
    Mat a;
    // About a third of the elements come from a few simple values, which makes zeros and equal
    // pivot candidates common.
    for (float& v : a) v = gen() % 3 == 0 ? kinds[gen() % 4] : dist(gen);
    if (trial % 5 == 0)
      for (int k = 0; k < 4; ++k) a[12 + k] = 2 * a[4 + k];  // rank-deficient: a zero pivot
    if (trial % 7 == 0) a[gen() % 16] = 1e30f;
    Mat want, got;
    float lu[16];
    int index[4];
    double parity;
    const int decomposed = UTL_GR_LUDCMP(a.data(), lu, index, &parity);
    if (decomposed)
      for (int c = 0; c < 4; ++c) {
        double b[4] = {0, 0, 0, 0};
        b[c] = 1;
        UTL_GR_LUBKSB(lu, index, b);
        // Solving for unit vector c gives column c of the inverse, hence the index 4 * i + c.
        for (int i = 0; i < 4; ++i) want[4 * i + c] = static_cast<float>(b[i]);
      }
    // The filler shows that a failed inversion writes nothing.
    got.fill(7);
    const int inverted = UTL_GR_INVERT_MATRIX(a.data(), got.data());
    ASSERT_EQ(inverted, decomposed) << trial;
    if (decomposed) {
      // A byte comparison, because overflow can produce NaN, which is not equal to itself, and
      // because the sign of a zero should count too.
      ASSERT_EQ(memcmp(want.data(), got.data(), sizeof want), 0) << trial;
    } else {
      for (float v : got) ASSERT_EQ(v, 7) << trial;
    }
  }
  GetCapturedStdout();
}

TEST(GrAlgebra, SingularAndDamagedInputs) {
  Mat a = {1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 1, 1, 1, 1}, out;
  out.fill(9);
  int index[4] = {-1, -1, -1, -1};
  double parity = 0;
  Mat lu;
  lu.fill(9);
  CaptureStdout();
  // Row 1 is all zeros, which is the case reported as singular.
  EXPECT_EQ(UTL_GR_LUDCMP(a.data(), lu.data(), index, &parity), 0);
  EXPECT_EQ(lu, a);  // the copy the decomposition starts from
  EXPECT_EQ(UTL_GR_INVERT_MATRIX(a.data(), out.data()), 0);
  EXPECT_EQ(GetCapturedStdout(), "Singular matrix in routine LUDCMP\nSingular matrix in routine LUDCMP\n");
  for (float v : out) EXPECT_EQ(v, 9);
  // Rank-deficient without a zero row: the zero pivot becomes 1e-20, not a failure.
  Mat b = {1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 0, 0, 0, 1, 0};
  CaptureStdout();
  // Row 1 is twice row 0, but no row is zero, so the call succeeds silently. A return of 1
  // therefore does not prove that the matrix has full rank.
  EXPECT_EQ(UTL_GR_LUDCMP(b.data(), lu.data(), index, &parity), 1);
  EXPECT_EQ(GetCapturedStdout(), "");
  // Row indices outside 0..3 are refused rather than followed.
  const int bad[4] = {0, 7, 2, 3};
  double x[4] = {1, 2, 3, 4};
  // The second index is 7, past the last row. The return value is 0 and x[1] keeps its 2.
  EXPECT_EQ(UTL_GR_LUBKSB(Identity().data(), bad, x), 0);
  EXPECT_EQ(x[1], 2);
  // The input may be the output.
  Mat c = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 1, 2, 3, 1};
  EXPECT_EQ(UTL_GR_INVERT_MATRIX(c.data(), c.data()), 1);
  // The last row is the negated offset after scaling: -1 * 0.5, -2 * 0.25 and -3 * 0.125.
  ExpectNear(c, Mat{0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.125f, 0, -0.5f, -0.5f, -0.375f, 1}, 1e-7);
}

TEST(GrAlgebra, PrintedMatrix) {
  // Each number takes at least nine characters with four decimals. 12345.5000 needs ten and so
  // runs into its neighbour, and -99999.9 prints as the nearest float, -99999.8984. A blank line
  // ends each matrix.
  Mat m = {1, 0, 0, 0, -2.5f, 123.45678f, 0.00004f, -0.00006f, 0, 0, 1, 0, 12345.5f, -99999.9f, 3, 1};
  CaptureStdout();
  EXPECT_EQ(print_mat(Identity().data()), 1);
  EXPECT_EQ(print_mat(m.data()), 1);
  EXPECT_EQ(GetCapturedStdout(),
            "   1.0000   0.0000   0.0000   0.0000\n"
            "   0.0000   1.0000   0.0000   0.0000\n"
            "   0.0000   0.0000   1.0000   0.0000\n"
            "   0.0000   0.0000   0.0000   1.0000\n"
            "\n"
            "   1.0000   0.0000   0.0000   0.0000\n"
            "  -2.5000 123.4568   0.0000  -0.0001\n"
            "   0.0000   0.0000   1.0000   0.0000\n"
            "12345.5000-99999.8984   3.0000   1.0000\n"
            "\n");
}

TEST_F(Gr, TensorMatrixIsTheAxisRotationAndLeavesStateAlone) {
  const double p1[3] = {1, 1, 0}, p2[3] = {1, 3, 2}, shift[3] = {0.5, -1, 2};
  float out[16];
  // Set beforehand to show that the call neither fails on a pending error nor replaces it.
  UTL_ERROR_SET("UTL", "TEST", "WARNING", "PENDING", "caller");
  EXPECT_EQ(UTL_GR_COMPUTE_TENSOR_MATRIX(p1, p2, 60, shift, out), 1);
  EXPECT_TRUE(UTL_ERROR_IS("PENDING"));  // the caller's error survives
  UTL_ERROR_CLEAR();
  // Rodrigues with the unit axis u = (0, 1, 1)/sqrt 2.
  const double u[3] = {0, M_SQRT1_2, M_SQRT1_2}, t = 60 / 180.0 * 3.14159265;
  const double c = std::cos(t), s = std::sin(t);
  const double k[3][3] = {{0, -u[2], u[1]}, {u[2], 0, -u[0]}, {-u[1], u[0], 0}};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(out[4 * i + j], (i == j) * c + (1 - c) * u[i] * u[j] + s * k[i][j], 1e-7);
    EXPECT_EQ(out[4 * i + 3], 0);
  }
  // The shift goes unchanged into the last row, where a row-vector translation belongs.
  EXPECT_EQ(out[12], 0.5f);
  EXPECT_EQ(out[13], -1.0f);
  EXPECT_EQ(out[14], 2.0f);
  EXPECT_EQ(out[15], 1.0f);
  // The axis itself is left fixed by the rotation part.
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(u[0] * out[j] + u[1] * out[4 + j] + u[2] * out[8 + j], u[j], 1e-7);

  // Element for element the closed form on the 3D family's unit axis.
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> dist(-20, 20);
  for (int trial = 0; trial < 100; ++trial) {
    const double a[3] = {dist(gen), dist(gen), dist(gen)}, b[3] = {dist(gen), dist(gen), dist(gen)};
    const double angle = 9 * dist(gen), move[3] = {dist(gen), dist(gen), dist(gen)};
    double w[3];
    // The expected values start from this routine's unit axis, because an axis rounded differently
    // could change the last bit and break the equality below.
    UTL_GEOM_VUNIT(a, b, w);
    const double th = angle / 180 * 3.14159265, cw = std::cos(th), sw = std::sin(th);
    const double kw[3][3] = {{0, -w[2], w[1]}, {w[2], 0, -w[0]}, {-w[1], w[0], 0}};
    ASSERT_EQ(UTL_GR_COMPUTE_TENSOR_MATRIX(a, b, angle, move, out), 1);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        EXPECT_EQ(out[4 * i + j], static_cast<float>((i == j ? cw : 0.0) + (1 - cw) * w[i] * w[j] + sw * kw[i][j]));
  }

  // On a full stack the top stays where it was.
  for (int i = 0; i < 99; ++i) UTL_GR_PUSH_MATRIX();
  UTL_GR_POP_MATRIX();
  UTL_GR_LOAD_MATRIX(Translation(9, 9, 9).data());
  // Entries 98 and 99 now hold different matrices. If the call pushed and popped on this full
  // stack, it would print the notice and lose the (3, 3, 3).
  UTL_GR_PUSH_MATRIX();  // top 99
  UTL_GR_LOAD_MATRIX(Translation(3, 3, 3).data());
  CaptureStdout();
  UTL_GR_COMPUTE_TENSOR_MATRIX(p1, p2, 10, shift, out);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(Current(), Translation(3, 3, 3));
  UTL_GR_POP_MATRIX();
  EXPECT_EQ(Current(), Translation(9, 9, 9));

  // A zero-length axis: cos(angle) times the identity, no error.
  UTL_GR_COMPUTE_TENSOR_MATRIX(p1, p1, 60, shift, out);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  // With no axis the outer-product and cross terms vanish and cos 60 = 0.5 stays on the diagonal,
  // so the result is not a rotation, and the error state does not show it.
  EXPECT_NEAR(out[0], c, 1e-7);
  EXPECT_EQ(out[1], 0);
}

}  // namespace
