// Molecular geometry on points and 3x3 matrices, and the cyclic Jacobi
// eigen-decomposition the fits and principal axes rest on. Nothing here keeps
// scratch between calls: the Jacobi works in the caller's matrix and outputs.
#include "utl_geom.h"

#include <cmath>

#include "internal/geom3.hpp"
#include "utl_error.h"

namespace g = vx::geom;

namespace {

void zero_length(const char* routine) { UTL_ERROR_SET("UTL", "GEOM", "FATAL", "ZERO_LENGTH_VECTOR", routine); }

void small_dist(const char* routine) { UTL_ERROR_SET("UTL", "GEOM", "WARNING", "SMALL_DIST", routine); }

// A return of 0.0 is the failure signal, and the error is already raised by then, so callers add
// at most a trace. Several of them pass one array as both v and out.
double vnorm(const double* v, double* out) {
  const double len = g::normalise(v, out);
  if (len == 0.0) zero_length("UTL_GEOM_VNORM");
  return len;
}

// Gives the unit vector pointing from a to b and returns their separation. On failure out is
// zeroed and the return is 0.0, so callers can test the length alone.
double vunit(const double* a, const double* b, double* out) {
  double d[3];
  g::sub(b, a, d);
  const double dist = std::sqrt(g::dot(d, d));
  // Negating the comparison sends a not-a-number distance down the failure branch as well.
  if (!(dist > 1e-6)) {
    g::set(out, 0.0, 0.0, 0.0);
    zero_length("UTL_GEOM_VUNIT");
    return 0.0;
  }
  g::scale(d, 1.0 / dist, out);
  return dist;
}

// Row-major product m * p. All three sums are finished before out is written, so out may be p
// itself; UTL_GEOM_ROTATE depends on that.
void mat_vec(const double* m, const double* p, double* out) {
  const double x = m[0] * p[0] + m[1] * p[1] + m[2] * p[2];
  const double y = m[3] * p[0] + m[4] * p[1] + m[5] * p[2];
  const double z = m[6] * p[0] + m[7] * p[1] + m[8] * p[2];
  g::set(out, x, y, z);
}

void identity(double* m) {
  for (int i = 0; i < 9; ++i) m[i] = (i % 4 == 0) ? 1.0 : 0.0;
}

// Steps 3 to 5 of the frame: u and w are the unit directions, lu and lw the
// lengths they came from.
int finish_align(const double* u, double lu, const double* w, double lw, double* m) {
  // This limit is coarser than the 1e-6 in vunit: points 1e-5 apart get a direction there but are
  // turned away here with a warning.
  if (lu < 0.0001 || lw < 0.0001) {
    small_dist("UTL_GEOM_ALIGN");
    return 0;
  }
  double k[3];
  g::cross(u, w, k);
  // For unit vectors the cross product's length is the sine of the angle between them, so below
  // 0.001 they are parallel or opposite and w cannot fix the plane. Any axis perpendicular to u
  // then serves as the third row.
  if (g::safe_len(k) < 0.001) {
    if (std::fabs(u[0]) < 0.001) {
      g::set(k, 1.0, 0.0, 0.0);
    } else if (u[1] == 0.0 && u[2] == 0.0) {
      UTL_ERROR_SET("UTL", "GEOM", "WARNING", "COLINEAR", "UTL_GEOM_ALIGN");
      return 0;
    } else {
      // Swapping the y and z parts of u and negating one gives a unit vector at right angles to u.
      // For u = (0.6, 0.8, 0), r is 0.8 and k is (0, 0, 1). The branch before this one keeps r
      // from being zero.
      const double r = std::sqrt(u[1] * u[1] + u[2] * u[2]);
      g::set(k, 0.0, -u[2] / r, u[1] / r);
    }
  } else if (vnorm(k, k) == 0.0) {
    UTL_ERROR_ADD_TRACE("UTL_GEOM_ALIGN");
    return 0;
  }
  double y[3];
  // With k = u x w, the order k x u makes the rows right-handed and gives w a positive y
  // component. The matrix thus turns u onto x and w into the upper half of the xy plane.
  g::cross(k, u, y);
  g::copy(u, m);
  g::copy(y, m + 3);
  g::copy(k, m + 6);
  return 1;
}

}  // namespace

namespace vx::geom {

// Needs a full symmetric matrix: the rotations read the upper triangle, and the lower one is the
// copy that restores it. Eigenvalues come back ascending in d, with matching eigenvectors in the
// columns of v. For {2, 1, 1, 2} one rotation gives t = 1 and d = {1, 3}, and column 0 is (0.707,
// -0.707).
bool jacobi(double* a, int n, double* d, double* v, int* rotations) {
  const long w = n;  // row stride, wide enough for any n x n index
  for (int p = 0; p < n; ++p) {
    for (int q = 0; q < n; ++q) v[p * w + q] = (p == q) ? 1.0 : 0.0;
    d[p] = a[p * w + p];
  }
  long count = 0;
  if (rotations) *rotations = 0;
  if (n < 2) return true;
  const double nn = static_cast<double>(n) * n;
  bool converged = false;
  for (int sweep = 0; sweep < 50 && !converged; ++sweep) {
    double sm = 0.0;
    for (int p = 0; p < n - 1; ++p)
      for (int q = p + 1; q < n; ++q) sm += std::fabs(a[p * w + q]);
    if (sm == 0.0) {
      converged = true;
      break;
    }
    // Not-a-number or infinite elements would stop the sweeps or zero out
    // into meaningless values.
    if (!std::isfinite(sm)) break;
    // The first three sweeps spend rotations only on the larger elements: with n = 3 and sm = 9
    // the cut is 0.2. Later the cut is zero, and the strict comparison below still skips zero
    // elements, which would otherwise divide by zero in theta.
    const double threshold = sweep < 3 ? 0.2 * sm / nn : 0.0;
    for (int p = 0; p < n - 1; ++p) {
      for (int q = p + 1; q < n; ++q) {
        double& apq = a[p * w + q];
        const double g100 = 100.0 * std::fabs(apq);
        // From the sixth sweep on, an element too small to change either diagonal value, even when
        // multiplied by 100, is set to zero outright. This helps the off-diagonal sum reach
        // exactly 0.0, the only test that ends the sweeps as converged.
        if (sweep >= 5 && std::fabs(d[p]) + g100 == std::fabs(d[p]) && std::fabs(d[q]) + g100 == std::fabs(d[q])) {
          apq = 0.0;
          continue;
        }
        if (!(std::fabs(apq) > threshold)) continue;
        double h = d[q] - d[p];
        double t;
        // When the diagonal gap dwarfs the element, theta would be huge and its square could
        // overflow, so t takes the limiting value 1 / (2 * theta), which is apq / h.
        if (std::fabs(h) + g100 == std::fabs(h)) {
          t = apq / h;
        } else {
          const double theta = 0.5 * h / apq;
          // This is the smaller root of t * t + 2 * theta * t - 1 = 0, which keeps the rotation
          // within 45 degrees.
          t = 1.0 / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
          if (theta < 0.0) t = -t;
        }
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        const double tau = s / (1.0 + c);
        h = t * apq;
        d[p] -= h;
        d[q] += h;
        apq = 0.0;
        auto rotate = [s, tau](double& x, double& y) {
          const double gx = x, hy = y;
          x = gx - s * (hy + gx * tau);
          y = hy + s * (gx - hy * tau);
        };
        // Three loops are needed to stay in the upper triangle as j passes p and q. With n = 4, p
        // = 0 and q = 2, the first is empty, the second pairs a[0][1] with a[1][2], and the third
        // pairs a[0][3] with a[2][3].
        for (int j = 0; j < p; ++j) rotate(a[j * w + p], a[j * w + q]);
        for (int j = p + 1; j < q; ++j) rotate(a[p * w + j], a[j * w + q]);
        for (int j = q + 1; j < n; ++j) rotate(a[p * w + j], a[q * w + j]);
        for (int j = 0; j < n; ++j) rotate(v[j * w + p], v[j * w + q]);
        ++count;
      }
    }
  }
  if (rotations) *rotations = count > 0x7fffffff ? 0x7fffffff : static_cast<int>(count);
  // The rotations used the upper triangle as work space; the lower one is untouched.
  for (int p = 0; p < n - 1; ++p)
    for (int q = p + 1; q < n; ++q) a[p * w + q] = a[q * w + p];
  // Tested only after the upper triangle is restored, so the caller gets its matrix back on
  // failure too.
  if (!converged) return false;
  for (int p = 0; p < n; ++p)
    if (!std::isfinite(d[p])) return false;
  // Selection by the smallest remaining value, a later index winning ties.
  for (int i = 0; i < n - 1; ++i) {
    int k = i;
    double least = d[i];
    for (int j = i + 1; j < n; ++j)
      if (d[j] <= least) least = d[k = j];
    if (k != i) {
      d[k] = d[i];
      d[i] = least;
      // Eigenvectors are columns, so each must move together with its eigenvalue.
      for (int j = 0; j < n; ++j) {
        const double x = v[j * w + i];
        v[j * w + i] = v[j * w + k];
        v[j * w + k] = x;
      }
    }
  }
  return true;
}

// Both vectors start at the origin. Failure is judged by the returned lengths, whereas
// UTL_GEOM_ALIGN asks the shared error state.
bool align_frame(const double* b, const double* c, double* m) {
  double u[3], w[3];
  const double lu = vnorm(b, u);
  if (lu == 0.0) {
    UTL_ERROR_ADD_TRACE("UTL_GEOM_ALIGN");
    return false;
  }
  const double lw = vnorm(c, w);
  if (lw == 0.0) {
    UTL_ERROR_ADD_TRACE("UTL_GEOM_ALIGN");
    return false;
  }
  return finish_align(u, lu, w, lw, m) == 1;
}

}  // namespace vx::geom

extern "C" {

void UTL_GEOM_CROSS(const double* a, const double* b, double* out) { g::cross(a, b, out); }

double UTL_GEOM_DOT(const double* a, const double* b) { return g::dot(a, b); }

void UTL_GEOM_MIDPOINT(const double* a, const double* b, double* out) {
  double d[3];
  g::sub(b, a, d);
  for (int i = 0; i < 3; ++i) out[i] = a[i] + d[i] * 0.5;
}

double UTL_GEOM_VDIST(const double* a, const double* b) { return std::sqrt(UTL_GEOM_VDIST_SQ(a, b)); }

double UTL_GEOM_VDIST_SQ(const double* a, const double* b) {
  double d[3];
  g::sub(a, b, d);
  return g::dot(d, d);
}

double UTL_GEOM_VLEN(const double* v) { return g::safe_len(v); }

double UTL_GEOM_VLEN_SQ(const double* v) { return g::dot(v, v); }

double UTL_GEOM_VNORM(const double* v, double* out) { return vnorm(v, out); }

double UTL_GEOM_VUNIT(const double* a, const double* b, double* out) { return vunit(a, b, out); }

// The limit is inclusive and compared with the squared distance. The sum can only grow, so the
// loop stops at the first axis that exceeds it: with a limit of 9, offset (3, 0, 0) is close,
// while (4, 0, 0) ends after x.
int UTL_GEOM_CLOSE(const double* a, const double* b, double, double limit_squared) {
  double s = 0.0;
  for (int i = 0; i < 3; ++i) {
    const double d = a[i] - b[i];
    s += d * d;
    if (s > limit_squared) return 0;
  }
  return 1;
}

// Null weights count each point as 1.0. Given weights must not sum to zero, since the total is the
// divisor. With n below 2, out stays at the origin.
void UTL_GEOM_CENTROID(int n, const double* points, const double* weights, double* out) {
  g::set(out, 0.0, 0.0, 0.0);
  if (n < 2) return;
  double sum[3] = {0.0, 0.0, 0.0}, w = 0.0;
  for (long i = 0; i < n; ++i) {
    const double wi = weights ? weights[i] : 1.0;
    for (int k = 0; k < 3; ++k) sum[k] += wi * points[3 * i + k];
    w += wi;
  }
  g::scale(sum, 1.0 / w, out);
}

double* UTL_GEOM_IDENTITY_M(double* m) {
  identity(m);
  return m;
}

// A null t checks the matrix alone. The negated comparisons make a not-a-number element fail.
int UTL_GEOM_IS_IDENTITY(const double* m, const double* t, double tolerance) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      if (!(std::fabs(m[3 * i + j] - (i == j ? 1.0 : 0.0)) <= tolerance)) return 0;
    if (t && !(std::fabs(t[i]) <= tolerance)) return 0;
  }
  return 1;
}

// The angle is in radians, unlike the one UTL_GEOM_MFORM takes. Applied to column vectors, a
// positive quarter turn carries y onto z.
void UTL_GEOM_MAKE_ROTX(double angle, double* m) {
  const double c = std::cos(angle), s = std::sin(angle);
  const double r[9] = {1.0, 0.0, 0.0, 0.0, c, -s, 0.0, s, c};
  for (int i = 0; i < 9; ++i) m[i] = r[i];
}

void UTL_GEOM_MAKE_ROTY(double angle, double* m) {
  const double c = std::cos(angle), s = std::sin(angle);
  const double r[9] = {c, 0.0, s, 0.0, 1.0, 0.0, -s, 0.0, c};
  for (int i = 0; i < 9; ++i) m[i] = r[i];
}

void UTL_GEOM_MAKE_ROTZ(double angle, double* m) {
  const double c = std::cos(angle), s = std::sin(angle);
  const double r[9] = {c, -s, 0.0, s, c, 0.0, 0.0, 0.0, 1.0};
  for (int i = 0; i < 9; ++i) m[i] = r[i];
}

void UTL_GEOM_MMULT(const double* a, const double* b, double* out) { UTL_GEOM_MMULT_NXN(3, a, b, out); }

// Elements of out are stored while a and b are still being read, so out must not overlap either
// input.
void UTL_GEOM_MMULT_NXN(int n, const double* a, const double* b, double* out) {
  const long w = n;
  for (long i = 0; i < w; ++i)
    for (long j = 0; j < w; ++j) {
      double s = 0.0;
      for (long k = 0; k < w; ++k) s += a[i * w + k] * b[k * w + j];
      out[i * w + j] = s;
    }
}

void UTL_GEOM_TRANSPOSE(double* m) {
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j) {
      const double x = m[3 * i + j];
      m[3 * i + j] = m[3 * j + i];
      m[3 * j + i] = x;
    }
}

// Gram-Schmidt over the rows: row 0 keeps its direction, and each later row loses its parts along
// the earlier ones before being scaled. Rows (2, 0, 0), (1, 1, 0), (0, 0, 3) become x, y, z. The
// result is built in e, so out may be m and is left alone on failure.
int UTL_GEOM_ORTHO_MAT(const double* m, double* out) {
  double e[9], r[3];
  if (vnorm(m, e) == 0.0) goto fail;
  for (int k = 0; k < 3; ++k) r[k] = m[3 + k] - g::dot(m + 3, e) * e[k];
  if (vnorm(r, e + 3) == 0.0) goto fail;
  {
    // The braces end the scope of d0 and d1 before the fail label; without them the gotos would
    // jump past their initialisation, which C++ rejects.
    const double d0 = g::dot(m + 6, e), d1 = g::dot(m + 6, e + 3);
    for (int k = 0; k < 3; ++k) r[k] = m[6 + k] - d0 * e[k] - d1 * e[3 + k];
  }
  if (vnorm(r, e + 6) == 0.0) goto fail;
  for (int i = 0; i < 9; ++i) out[i] = e[i];
  return 1;
fail:
  UTL_ERROR_ADD_TRACE("UTL_GEOM_ORTHO_MAT");
  return 0;
}

// Rotates p in place about centre, or about the origin when centre is null.
void UTL_GEOM_ROTATE(const double* centre, const double* m, double* p) {
  if (!centre) {
    mat_vec(m, p, p);
    return;
  }
  double d[3];
  g::sub(p, centre, d);
  mat_vec(m, d, d);
  g::add(centre, d, p);
}

void UTL_GEOM_MROTATE(const double* m, const double* centre, int n, double* points) {
  for (long i = 0; i < n; ++i) UTL_GEOM_ROTATE(centre, m, points + 3 * i);
}

// The rotation is applied before the shift, giving m * p + t; a null t means no shift.
void UTL_GEOM_TRANSFORM(const double* p, const double* m, const double* t, double* out) {
  mat_vec(m, p, out);
  if (t) g::add(out, t, out);
}

// Moves point into a frame with p0 as origin, z towards p1 and y towards p2; x is their cross
// product. The rows are orthonormal only if those two directions are perpendicular. On failure
// m_out has been written but point is unchanged.
int UTL_GEOM_REV_TRANSFORM(const double* p0, const double* p1, const double* p2, double* point,
                           double* m_out) {
  const bool row1 = vunit(p0, p2, m_out + 3) != 0.0;
  const bool row2 = vunit(p0, p1, m_out + 6) != 0.0;
  g::cross(m_out + 3, m_out + 6, m_out);
  if (!row1 || !row2) {
    UTL_ERROR_ADD_TRACE("UTL_GEOM_REV_TRANSFORM");
    return 0;
  }
  double d[3];
  g::sub(point, p0, d);
  mat_vec(m_out, d, point);
  return 1;
}

// Mirrors p in the plane a * x + b * y + c * z = d. The normal (a, b, c) must have unit length, as
// nothing divides by its square. For the plane z = 1 and p = (0, 0, 3), f is 4 and p lands at z =
// -1.
double* UTL_GEOM_REFLECT(double a, double b, double c, double d, double* p) {
  const double n[3] = {a, b, c};
  const double f = 2.0 * (g::dot(n, p) - d);
  for (int i = 0; i < 3; ++i) p[i] -= f * n[i];
  return p;
}

// A null a0 or a2 means that the point paired with it is already a vector from the origin.
int UTL_GEOM_ALIGN(const double* a0, const double* a1, const double* a2, const double* a3, double* m_out) {
  double u[3], w[3];
  const double lu = a0 ? vunit(a0, a1, u) : vnorm(a1, u);
  if (UTL_ERROR_IS_SET()) {
    UTL_ERROR_ADD_TRACE("UTL_GEOM_ALIGN");
    return 0;
  }
  const double lw = a2 ? vunit(a2, a3, w) : vnorm(a3, w);
  if (UTL_ERROR_IS_SET()) {
    UTL_ERROR_ADD_TRACE("UTL_GEOM_ALIGN");
    return 0;
  }
  return finish_align(u, lu, w, lw, m_out);
}

int UTL_GEOM_ALIGNX(const double* a0, const double* a1, double* m_out) {
  double u[3];
  const double lu = a0 ? vunit(a0, a1, u) : vnorm(a1, u);
  if (UTL_ERROR_IS_SET()) {
    UTL_ERROR_ADD_TRACE("UTL_GEOM_ALIGNX");
    return 0;
  }
  // The length must be checked here: UTL_GEOM_ALIGN below receives the unit vector u and could not
  // tell that the original was short.
  if (lu < 0.0001) {
    // A trace alone would have no entry to belong to.
    small_dist("UTL_GEOM_ALIGNX");
    return 0;
  }
  double w[3];
  // Only the x direction matters, so any w perpendicular to u will do. It is solved from u . w = 0
  // by dividing by the first component that is not tiny: u = (0.6, 0.8, 0) gives w = (-1.333, 1,
  // 1). Being perpendicular, w also keeps finish_align out of its parallel branch.
  if (std::fabs(u[0]) > 0.0001)
    g::set(w, -(u[1] + u[2]) / u[0], 1.0, 1.0);
  else if (std::fabs(u[1]) > 0.0001)
    g::set(w, 1.0, -(u[0] + u[2]) / u[1], 1.0);
  else if (std::fabs(u[2]) > 0.0001)
    g::set(w, 1.0, 1.0, -(u[0] + u[1]) / u[2]);
  else
    g::set(w, 1.0, 1.0, 1.0);
  if (!UTL_GEOM_ALIGN(nullptr, u, nullptr, w, m_out)) {
    UTL_ERROR_ADD_TRACE("UTL_GEOM_ALIGNX");
    return 0;
  }
  return 1;
}

// Axis-angle matrix about the line from p1 to p2. The sine term is subtracted, so for an axis
// along z the element (0, 1) is +sin, the transpose of what UTL_GEOM_MAKE_ROTZ gives for the same
// turn.
double* UTL_GEOM_MFORM(const double* p1, const double* p2, double angle, double* out) {
  double u[3];
  vunit(p1, p2, u);
  const double th = angle * g::kRadian, c = std::cos(th), s = std::sin(th), t = 1.0 - c;
  const double k[9] = {0.0, -u[2], u[1], u[2], 0.0, -u[0], -u[1], u[0], 0.0};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[3 * i + j] = (i == j ? c : 0.0) + t * u[i] * u[j] - s * k[3 * i + j];
  return out;
}

// Splits the rotation of UTL_GEOM_MFORM into parts free of the angle: for a unit axis its matrix
// equals I + sin * k_out + (1 - cos) * s_out.
void UTL_GEOM_MTENSOR(const double* p1, const double* p2, double* k_out, double* s_out) {
  double u[3];
  vunit(p1, p2, u);
  const double k[9] = {0.0, u[2], -u[1], -u[2], 0.0, u[0], u[1], -u[0], 0.0};
  for (int i = 0; i < 9; ++i) k_out[i] = k[i];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s_out[3 * i + j] = u[i] * u[j];
  // u u^T - I with the diagonal as the sum of the other two squares.
  s_out[0] = -(u[1] * u[1] + u[2] * u[2]);
  s_out[4] = -(u[2] * u[2] + u[0] * u[0]);
  s_out[8] = -(u[0] * u[0] + u[1] * u[1]);
}

int UTL_GEOM_CRYSTAL_MATRICES(const double* cell, double* to_cartesian, double* to_fractional) {
  const double a = cell[0], b = cell[1], c = cell[2];
  // Written so that a not-a-number parameter is a bad cell too.
  bool bad = !(a > 0.0) || !(b > 0.0) || !(c > 0.0);
  double ca = 0, cb = 0, cg = 0, sg = 0, v = 0, rv = 0;
  if (!bad) {
    ca = std::cos(cell[3] * g::kRadian);
    cb = std::cos(cell[4] * g::kRadian);
    cg = std::cos(cell[5] * g::kRadian);
    sg = std::sin(cell[5] * g::kRadian);
    // The squared volume of a cell with these angles and unit edges: 1 for right angles, 0 when
    // the edges lie flat, as with three angles of 120 degrees.
    v = 1.0 - (ca * ca + cb * cb + cg * cg - 2.0 * ca * cb * cg);
    // The root is taken only once v is known not to be negative. A zero sg would force v to zero
    // or below, so this test also protects the divisions by sg further down.
    bad = !(v >= 0.0) || !((rv = std::sqrt(v)) >= 0.001);
  }
  if (bad) {
    identity(to_cartesian);
    identity(to_fractional);
    UTL_ERROR_SET("UTL", "GEOM", "FATAL", "BAD_CELL", "UTL_GEOM_CRYSTAL_MATRICES");
    return 0;
  }
  // Puts a along x and b in the xy plane, with the cell edges as columns. Both matrices are upper
  // triangular and f is the inverse of m; a right-angled 10, 20, 30 cell gives diagonals close to
  // 10, 20, 30 and 0.1, 0.05, 0.0333.
  const double m[9] = {a, b * cg, c * cb, 0.0, b * sg, -c * (cb * cg - ca) / sg, 0.0, 0.0, c * rv / sg};
  const double f[9] = {1.0 / a, -cg / (a * sg), (ca * cg - cb) / (a * sg * rv),
                       0.0,     1.0 / (b * sg), (cb * cg - ca) / (b * sg * rv),
                       0.0,     0.0,            sg / (c * rv)};
  for (int i = 0; i < 9; ++i) {
    to_cartesian[i] = m[i];
    to_fractional[i] = f[i];
  }
  return 1;
}

// Fills n + 1 rows of n coordinates with the corners of a regular simplex, centred on the origin
// with unit edges. For n = 2 they are (-0.5, -0.289), (0.5, -0.289) and (0, 0.577). Each column
// sums to zero because k entries of -s balance one of k * s.
void UTL_GEOM_HEDRON(int n, double* out) {
  if (n < 1) return;
  const long cells = (static_cast<long>(n) + 1) * n;
  for (long i = 0; i < cells; ++i) out[i] = 0.0;
  for (int j = 0; j < n; ++j) {
    const double k = j + 1.0;
    const double s = std::sqrt(0.5 / (k * k + k));
    for (int r = 0; r <= j; ++r) out[static_cast<long>(r) * n + j] = -s;
    out[static_cast<long>(j + 1) * n + j] = k * s;
  }
}

int UTL_GEOM_PRIN_AXIS(int n, const double* points, const double* weights, double* centroid_out,
                       double* eigenvalues_out, double* axes_out) {
  if (n < 3) {
    UTL_ERROR_SET("UTL", "GEOM", "FATAL", "INSUFF_POINTS", "UTL_GEOM_PRIN_AXIS");
    return 0;
  }
  double c[3] = {0.0, 0.0, 0.0}, w = 0.0;
  for (long i = 0; i < n; ++i) {
    const double wi = weights ? weights[i] : 1.0;
    for (int k = 0; k < 3; ++k) c[k] += wi * points[3 * i + k];
    w += wi;
  }
  g::scale(c, 1.0 / w, c);
  // Stored before the eigen step, so the centroid is set even if that step fails.
  g::copy(c, centroid_out);
  double s[9] = {0.0};
  for (long i = 0; i < n; ++i) {
    const double wi = weights ? weights[i] : 1.0;
    double d[3];
    g::sub(points + 3 * i, c, d);
    for (int r = 0; r < 3; ++r)
      for (int q = 0; q < 3; ++q) s[3 * r + q] += wi * d[r] * d[q];
  }
  double v[9];
  // The scatter sums are not divided by the total weight, so the eigenvalues grow with the number
  // of points. Points at x = -1, 0 and 1 give 0, 0, 2, with the x axis last.
  if (!UTL_GEOM_SYMM_EIGENSYS(s, 3, eigenvalues_out, v, nullptr)) {
    UTL_ERROR_ADD_TRACE("UTL_GEOM_PRIN_AXIS");
    return 0;
  }
  // Eigenvectors arrive as columns and leave as rows, in ascending order of eigenvalue.
  for (int r = 0; r < 3; ++r)
    for (int q = 0; q < 3; ++q) axes_out[3 * r + q] = v[3 * q + r];
  return 1;
}

int UTL_GEOM_SYMM_EIGENSYS(double* a, int n, double* eigenvalues_out, double* eigenvectors_out,
                           int* rotations_out) {
  if (g::jacobi(a, n, eigenvalues_out, eigenvectors_out, rotations_out)) return 1;
  UTL_ERROR_SET("UTL", "GEOM", "FATAL", "BAD_MATRIX", "UTL_GEOM_SYMM_EIGENSYS");
  return 0;
}

double UTL_GEOM_THETA(const double* p1, const double* p2, const double* p3) {
  double u[3], w[3];
  g::sub(p1, p2, u);
  g::sub(p3, p2, w);
  const double lu = std::sqrt(g::dot(u, u)), lw = std::sqrt(g::dot(w, w));
  if (lu < 0.001 || lw < 0.001) {
    small_dist("UTL_GEOM_THETA");
    return 0.0;
  }
  // Rounding can push the quotient slightly past 1, where acos would return not-a-number, hence
  // the clamp.
  return std::acos(g::clamp_unit(g::dot(u, w) / (lu * lw))) * g::kDegree;
}

double UTL_GEOM_TAU(const double* p1, const double* p2, const double* p3, const double* p4) {
  double u[3][3];
  const double* p[4] = {p1, p2, p3, p4};
  for (int i = 0; i < 3; ++i) {
    const double dist = vunit(p[i], p[i + 1], u[i]);
    if (dist <= 0.001) {
      small_dist("UTL_GEOM_TAU");
      return 0.0;
    }
  }
  for (int i = 0; i < 2; ++i) {
    // Three points in a line define no plane, so the torsion has no meaning. The cosine limit of
    // 0.999999 corresponds to about 0.08 degrees from straight.
    const double c = g::dot(u[i], u[i + 1]);
    if ((c >= -1.0001 && c <= -0.999999) || (c >= 0.999999 && c <= 1.0001)) {
      UTL_ERROR_SET("UTL", "GEOM", "FATAL", "COLINEAR", "UTL_GEOM_TAU");
      return 0.0;
    }
  }
  double w1[3], w2[3];
  g::cross(u[0], u[1], w1);
  g::cross(u[1], u[2], w2);
  if (vnorm(w1, w1) == 0.0 || vnorm(w2, w2) == 0.0) return 0.0;
  const double x = g::dot(w1, w2);
  // Near 0 and 180 degrees the two plane normals are almost parallel and their cross product is
  // too short to normalise reliably, so the answer is returned directly.
  if (x <= -0.99999999 && x >= -1.0001) return 180.0;
  if (x >= 0.99999999 && x <= 1.0001) return 0.0;
  double m[3];
  g::cross(w1, w2, m);
  const double len = vnorm(m, m);
  if (len == 0.0) return 0.0;
  // The length len is the size of the sine, and m, now a unit vector along or against the middle
  // bond, supplies its sign. Points (1, 0, 0), (0, 0, 0), (0, 0, 1), (0, 1, 1) give x = 0 and m .
  // u[1] = 1, hence +90.
  return std::atan2(len * g::dot(m, u[1]), x) * g::kDegree;
}

}  // extern "C"
