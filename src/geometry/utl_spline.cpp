// A Catmull-Rom spline (tension 0.5) through a polyline, point by point.
#include "utl_spline.h"

#include <climits>
#include <cstddef>
#include <cstdint>

int UTL_SPLINE_CARDINAL(int n, const double* points, int steps, UtlSplinePointFn callback) {
  if (n < 4 || steps < 1) return 0;
  const double dt = 1.0 / steps;
  int64_t count = 0;  // (n - 3) x steps may pass the int range
  for (int s = 0; s + 3 < n; ++s) {
    const double* p = points + 3 * static_cast<size_t>(s);
    double t = 0;
    for (int k = 0; k < steps; ++k, t += dt) {
      const double t2 = t * t, t3 = t2 * t;
      // (t^3, t^2, t, 1) times the Catmull-Rom basis.
      const double w0 = -0.5 * t3 + t2 - 0.5 * t;
      const double w1 = 1.5 * t3 - 2.5 * t2 + 1;
      const double w2 = -1.5 * t3 + 2 * t2 + 0.5 * t;
      const double w3 = 0.5 * t3 - 0.5 * t2;
      double q[3];
      for (int c = 0; c < 3; ++c) q[c] = w0 * p[c] + w1 * p[3 + c] + w2 * p[6 + c] + w3 * p[9 + c];
      callback(q[0], q[1], q[2]);
      ++count;
    }
  }
  return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}
