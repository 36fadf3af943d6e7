// Small 3-vector helpers and the tolerance rules shared by the 3D geometry
// families (vector arithmetic, measurements, fits, caps, the older molecular
// geometry set). Everything works on caller-owned arrays of 3 doubles and keeps
// no state, so the families built on it may run in several threads at once.
#pragma once

#include <cmath>

namespace vx::geom {

// The family's own conversion factors (180 / 3.141592654 and its inverse), not
// 180/pi: results that callers compare against depend on these exact values.
constexpr double kDegree = 57.29577950560105;
constexpr double kRadian = 0.017453292522222223;

inline double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// out may be a or b.
inline void cross(const double* a, const double* b, double* out) {
  const double x = a[1] * b[2] - a[2] * b[1];
  const double y = a[2] * b[0] - a[0] * b[2];
  const double z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

inline void sub(const double* a, const double* b, double* out) {
  out[0] = a[0] - b[0];
  out[1] = a[1] - b[1];
  out[2] = a[2] - b[2];
}

inline void add(const double* a, const double* b, double* out) {
  out[0] = a[0] + b[0];
  out[1] = a[1] + b[1];
  out[2] = a[2] + b[2];
}

inline void scale(const double* v, double s, double* out) {
  out[0] = v[0] * s;
  out[1] = v[1] * s;
  out[2] = v[2] * s;
}

inline void set(double* out, double x, double y, double z) {
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

inline void copy(const double* v, double* out) { set(out, v[0], v[1], v[2]); }

// Length that is exactly 0 when the squared length is 1e-12 or less.
inline double safe_len(const double* v) {
  const double s = dot(v, v);
  return s > 1e-12 ? std::sqrt(s) : 0.0;
}

// out = v / |v| when the safe length exceeds 1e-6, else (0, 0, 0); returns the
// safe length, or 0.0 on the degenerate branch. out may be v.
inline double normalise(const double* v, double* out) {
  const double len = safe_len(v);
  if (len > 1e-6) {
    scale(v, 1.0 / len, out);
    return len;
  }
  set(out, 0.0, 0.0, 0.0);
  return 0.0;
}

// 1 when a, b, c lie on one line within an absolute 1e-6 (see VX_3DVEC_COLINEAR).
inline bool colinear(const double* a, const double* b, const double* c) {
  double u[3], w[3];
  sub(a, b, u);
  sub(a, c, w);
  int axis = -1;
  for (int i = 0; i < 3 && axis < 0; ++i)
    if (std::fabs(w[i]) > 1e-6) axis = i;
  if (axis < 0) return true;  // c coincides with a
  const double t = u[axis] / w[axis];
  return std::fabs(w[2] * t - u[2]) <= 1e-6 && std::fabs(w[1] * t - u[1]) <= 1e-6 &&
         std::fabs(w[0] * t - u[0]) <= 1e-6;
}

inline double clamp_unit(double c) { return c < -1.0 ? -1.0 : (c > 1.0 ? 1.0 : c); }

// Cyclic Jacobi eigen-decomposition of the symmetric n x n row-major matrix a
// (upper triangle read, used as work space and restored from the lower one).
// Eigenvalues ascending into d (n), eigenvectors as the columns of v (n x n).
// Reports nothing: false when 50 sweeps do not converge. rotations may be null.
bool jacobi(double* a, int n, double* d, double* v, int* rotations);

// Frame whose rows turn b onto +x and c into the xy plane with positive y, as
// UTL_GEOM_ALIGN builds it from a1 - a0 = b and a3 - a2 = c, but judged only on
// its own failures (an error a caller left pending plays no part). On failure
// the frame's own warning or error is reported, routine as UTL_GEOM_ALIGN.
bool align_frame(const double* b, const double* c, double* m);

}  // namespace vx::geom
