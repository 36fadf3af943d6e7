// The Catmull-Rom spline against closed forms.
#include "utl_spline.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

std::vector<std::array<double, 3>> g_points;
void Collect(double x, double y, double z) { g_points.push_back({x, y, z}); }

TEST(Spline, ReproducesQuadraticsAndStartsAtTheSecondPoint) {
  // Control points (i, i^2, 2 - i) on a uniform parameter: the spline has
  // quadratic precision, so between P_1 and P_(n-2) it is (u, u^2, 2 - u).
  const int n = 7, steps = 8;
  std::vector<double> p;
  for (int i = 0; i < n; ++i) p.insert(p.end(), {double(i), double(i * i), 2.0 - i});
  g_points.clear();
  EXPECT_EQ(UTL_SPLINE_CARDINAL(n, p.data(), steps, Collect), (n - 3) * steps);
  ASSERT_EQ(g_points.size(), size_t((n - 3) * steps));
  for (size_t k = 0; k < g_points.size(); ++k) {
    double u = 1 + double(k) / steps;
    EXPECT_NEAR(g_points[k][0], u, 1e-12) << k;
    EXPECT_NEAR(g_points[k][1], u * u, 1e-12) << k;
    EXPECT_NEAR(g_points[k][2], 2 - u, 1e-12) << k;
  }
  EXPECT_EQ(g_points.front()[0], 1);  // P_1 exactly
  EXPECT_LT(g_points.back()[0], n - 2);
}

TEST(Spline, FourPointsAndTheLimits) {
  const double p[] = {0, 0, 0, 1, 2, 3, 4, 4, 4, -1, 0, 5};
  g_points.clear();
  EXPECT_EQ(UTL_SPLINE_CARDINAL(4, p, 10, Collect), 10);
  ASSERT_EQ(g_points.size(), 10u);
  EXPECT_EQ(g_points[0], (std::array<double, 3>{1, 2, 3}));
  // At t = 1/2 the weights are (-1/16, 9/16, 9/16, -1/16).
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(g_points[5][c], (-p[c] + 9 * p[3 + c] + 9 * p[6 + c] - p[9 + c]) / 16, 1e-12);
  g_points.clear();
  EXPECT_EQ(UTL_SPLINE_CARDINAL(3, p, 10, Collect), 0);
  EXPECT_EQ(UTL_SPLINE_CARDINAL(4, p, 0, Collect), 0);
  EXPECT_EQ(UTL_SPLINE_CARDINAL(4, p, -3, Collect), 0);
  EXPECT_TRUE(g_points.empty());
}

}  // namespace
