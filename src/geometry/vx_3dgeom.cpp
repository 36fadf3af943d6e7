// 3D measurements, intersections, fits and constructions on caller-owned
// arrays. Intermediates live on the stack, so the operations that do not report
// may run in several threads at once.
#include "vx_3dgeom.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "internal/geom3.hpp"
#include "utl_error.h"

namespace g = vx::geom;

namespace {

constexpr double kPi = 3.141592653589793;

// The family's errors carry the message text as code; it is also attached as
// the entry's message, where it is not cut to the code field's width.
void report(const char* message, const char* routine) {
  UTL_ERROR_SET("VX", "3D_GEOM", "ERROR", message, routine);
  UTL_ERROR_SET_MESSAGE(message);
}

// Lines and planes have no sense of direction, so an angle past 90 degrees is replaced by its
// supplement: 120 becomes 60, while 30 stays 30.
double fold(double angle) { return angle >= 90.0 ? 180.0 - angle : angle; }

// Takes the dot product directly as the cosine, so both vectors must already have unit length. The
// clamp keeps a product rounded just past 1 from turning acos into NaN.
double angle_2vec(const double* u, const double* v) { return std::acos(g::clamp_unit(g::dot(u, v))) * g::kDegree; }

// Distance from pt to the line through p with unit direction d.
double point_line(const double* pt, const double* p, const double* d) {
  // Pythagoras on the offset v from p to pt: s is its length and t its projection on d, which is
  // why d must be a unit vector. With v = (3, 4, 0) and d = (1, 0, 0), s is 5, t is 3 and the
  // result is sqrt(25 - 9) = 4.
  double v[3];
  g::sub(pt, p, v);
  const double s = g::safe_len(v);
  if (s < 1e-6) return 0.0;
  const double t = g::dot(d, v);
  // The offset is perpendicular to the line, so its whole length is the distance.
  if (std::fabs(t) < 1e-6) return s;
  // On the line, rounding can make s^2 - t^2 slightly negative.
  const double r = s * s - t * t;
  return r > 0.0 ? std::sqrt(r) : 0.0;
}

// Each sphere takes four consecutive doubles: the centre, then the radius in s[3].
const double* sphere(const VxSphereVolume* volume, int i) { return volume->spheres + 4 * i; }

// A null volume, a null array and a count of zero or less all read as empty, so the loops built on
// this count simply do not run.
int sphere_count(const VxSphereVolume* volume) {
  return volume && volume->spheres && volume->count > 0 ? volume->count : 0;
}

// Visits the spheres in order with the distance from the shape to a centre.
template <typename Distance>
double clearance(const VxSphereVolume* volume, Distance distance) {
  const int n = sphere_count(volume);
  // This start value is also the answer for an empty volume, so callers see 1e100 when there is no
  // sphere to measure against.
  double best = 1e100;
  for (long i = 0; i < n; ++i) {
    const double* s = sphere(volume, i);
    const double c = distance(s) - s[3];
    // The shape reaches into this sphere. The result never goes below 0, so the remaining spheres
    // cannot change it and the search ends.
    if (c < 0.0) return 0.0;
    if (c < best) best = c;
  }
  return best;
}

void mat_vec(const double* m, const double* p, double* out) {
  // All three sums are finished before out is written, so out may be the same array as p;
  // VX_3DGEOM_RELATIVE relies on this.
  const double x = m[0] * p[0] + m[1] * p[1] + m[2] * p[2];
  const double y = m[3] * p[0] + m[4] * p[1] + m[5] * p[2];
  const double z = m[6] * p[0] + m[7] * p[1] + m[8] * p[2];
  g::set(out, x, y, z);
}

void centroid(int n, const double* points, double* c) {
  double s[3] = {0.0, 0.0, 0.0};
  for (long i = 0; i < n; ++i) g::add(s, points + 3 * i, s);
  g::scale(s, 1.0 / n, c);
}

// Scatter matrix of the points about their centroid c (the sum of the outer
// products of the offsets, not divided by n), decomposed: eigenvalues ascending
// in ev, eigenvectors as the columns of v.
bool scatter_eigensystem(int n, const double* points, const double* c, double* ev, double* v) {
  double s[9] = {0.0};
  for (long i = 0; i < n; ++i) {
    double d[3];
    g::sub(points + 3 * i, c, d);
    // The matrix is symmetric, so the loop fills the diagonal and the upper triangle, and the
    // three entries below are copied from it afterwards.
    for (int r = 0; r < 3; ++r)
      for (int q = r; q < 3; ++q) s[3 * r + q] += d[r] * d[q];
  }
  s[3] = s[1];
  s[6] = s[2];
  s[7] = s[5];
  return g::jacobi(s, 3, ev, v, nullptr);
}

// The matrix is stored by rows, so the entries of column k lie three apart.
void column(const double* v, int k, double* out) { g::set(out, v[k], v[3 + k], v[6 + k]); }

bool near(double x, double y, double tolerance) { return std::fabs(x - y) <= tolerance; }

}  // namespace

extern "C" {

// ---------------------------------------------------------------- angles

double VX_3DGEOM_ANGLE_2VEC(const double* u, const double* v) { return angle_2vec(u, v); }

double VX_3DGEOM_ANGLE_2LINES(const double* u, const double* v) { return fold(angle_2vec(u, v)); }

// A line is six doubles, a point followed by a unit direction; a plane has the same layout with
// its unit normal in the last three.
double VX_3DGEOM_ANGLE_2LN(const double* line1, const double* line2) {
  return fold(angle_2vec(line1 + 3, line2 + 3));
}

double VX_3DGEOM_ANGLE_2PL(const double* plane1, const double* plane2) {
  return fold(angle_2vec(plane1 + 3, plane2 + 3));
}

// The angle to the plane is the complement of the angle to its normal: a line along the normal
// gives 90 - 0 = 90, a line within the plane 90 - 90 = 0.
double VX_3DGEOM_ANGLE_LN_PL(const double* line, const double* plane) {
  return 90.0 - fold(angle_2vec(line + 3, plane + 3));
}

double VX_3DGEOM_ANGLE_3PT(const double* a, const double* b, const double* c) {
  double u[3], w[3];
  g::sub(b, a, u);
  g::sub(c, a, w);
  // The angle is measured at a, the first point. When b or c coincides with a there is no angle,
  // and the small negative value marks that, since a real result is never below 0.
  if (g::normalise(u, u) == 0.0 || g::normalise(w, w) == 0.0) return -0.0001;
  return angle_2vec(u, w);
}

// Torsion about the p2-p3 axis in degrees, from 0 up to 360, or -1 where it is undefined. It is
// the angle between the normals of the planes p1 p2 p3 and p2 p3 p4. For (1,0,0), (0,0,0),
// (0,0,1), (0,1,1) the normals are (0,1,0) and (-1,0,0), and the result is 90.
double VX_3DGEOM_DIHEDRAL(const double* p1, const double* p2, const double* p3, const double* p4) {
  double u1[3], u2[3], u3[3];
  g::sub(p2, p1, u1);
  g::sub(p3, p2, u2);
  g::sub(p4, p3, u3);
  if (g::normalise(u1, u1) == 0.0 || g::normalise(u2, u2) == 0.0 || g::normalise(u3, u3) == 0.0) return -1.0;
  // Three successive points on one line span no plane, so their normal has no direction. The bands
  // around -1 and 1 extend to both sides because rounding can push a cosine slightly past either
  // limit; 0.99999 corresponds to about 0.26 degrees.
  for (double c : {g::dot(u1, u2), g::dot(u2, u3)})
    if ((c >= -1.00001 && c <= -0.99999) || (c >= 0.99999 && c <= 1.00001)) return -1.0;
  double w1[3], w2[3];
  g::cross(u1, u2, w1);
  g::cross(u2, u3, w2);
  g::normalise(w1, w1);
  g::normalise(w2, w2);
  const double x = g::dot(w1, w2);
  // With the normals parallel or opposite, their cross product below vanishes and could not supply
  // a sign, so these two cases are answered directly.
  if (x <= -0.99999999) return 180.0;
  if (x >= 0.99999999) return 0.0;
  double m[3], um[3];
  g::cross(w1, w2, m);
  // The cross product of the two unit normals lies along the p2-p3 axis. Its length is the size of
  // the sine, and whether it points with or against u2 gives the sign that the cosine x lacks.
  const double len = g::normalise(m, um);
  const double y = len * g::dot(u2, um);
  const double t = std::atan2(y, x) * g::kDegree;
  // Negative torsions move up a full turn, so -60 is returned as 300 and cannot be mistaken for
  // the -1 marker.
  return t < 0.0 ? t + 360.0 : t;
}

// ---------------------------------------------------------------- distances

double VX_3DGEOM_DIST_2PT(const double* a, const double* b) {
  double d[3];
  g::sub(a, b, d);
  return g::safe_len(d);
}

double VX_3DGEOM_DIST_PT_LN(const double* pt, const double* line) { return point_line(pt, line, line + 3); }

double VX_3DGEOM_DIST_PT_PL(const double* pt, const double* plane) {
  double d[3];
  g::sub(pt, plane, d);
  return std::fabs(g::dot(plane + 3, d));
}

double VX_3DGEOM_DIST_2LN(const double* line1, const double* line2) {
  double k[3];
  g::cross(line1 + 3, line2 + 3, k);
  // For lines that are not parallel, k is the direction of their common perpendicular. Projecting
  // any vector joining the two lines onto it gives the distance, which is 0 when they cross.
  if (g::safe_len(k) > 1e-6) {
    double d[3];
    g::normalise(k, k);
    g::sub(line2, line1, d);
    return std::fabs(g::dot(k, d));
  }
  // Parallel lines are equally far apart along their whole length, so one point of the second line
  // is enough.
  return point_line(line2, line1, line1 + 3);
}

double VX_3DGEOM_DIST_PT_CIRCLE(const double* pt, const double* centre, const double* normal, double radius) {
  double d[3], k[3];
  g::sub(centre, pt, d);
  const double h = g::dot(normal, d);
  g::cross(normal, d, k);
  // The nearest point of the circle lies r away within its plane and h across it. For a circle of
  // radius 3 about the origin in the xy plane and the point (6, 0, 4), r is 6 - 3 = 3, h has size
  // 4 and the distance is 5.
  const double r = g::safe_len(k) - radius;
  return std::sqrt(r * r + h * h);
}

double VX_3DGEOM_DIST_PT_VO(const double* pt, const VxSphereVolume* volume) {
  return clearance(volume, [pt](const double* s) {
    double d[3];
    g::sub(pt, s, d);
    return g::safe_len(d);
  });
}

double VX_3DGEOM_DIST_LN_VO(const double* line, const VxSphereVolume* volume) {
  return clearance(volume, [line](const double* s) { return point_line(s, line, line + 3); });
}

double VX_3DGEOM_DIST_PL_VO(const double* plane, const VxSphereVolume* volume) {
  return clearance(volume, [plane](const double* s) {
    double d[3];
    g::sub(s, plane, d);
    return std::fabs(g::dot(plane + 3, d));
  });
}

// ---------------------------------------------------------------- inclusion

int VX_3DGEOM_INCLUDED(const double* pt, const VxSphereVolume* volume) {
  const int n = sphere_count(volume);
  for (long i = 0; i < n; ++i) {
    const double* s = sphere(volume, i);
    double d[3];
    g::sub(pt, s, d);
    // The comparison is strict: a point exactly on a surface is outside, and a sphere of radius 0
    // contains nothing.
    if (s[3] > g::safe_len(d)) return 1;
  }
  return 0;
}

int VX_3DGEOM_EXCLUDED(const double* pt, const VxSphereVolume* volume) {
  // The exact complement of the inclusion test, so an empty volume excludes every point and a
  // point on a surface counts as excluded unless another sphere holds it.
  return VX_3DGEOM_INCLUDED(pt, volume) ? 0 : 1;
}

// ---------------------------------------------------------------- lines and planes

int VX_3DGEOM_2POINT_LINE(const double* points, double* point_out, double* direction_out) {
  double d[3];
  g::sub(points + 3, points, d);
  // The point is written even when the two input points coincide; the return value of 0 then tells
  // that there is no direction.
  g::copy(points, point_out);
  return g::normalise(d, direction_out) > 0.0 ? 1 : 0;
}

int VX_3DGEOM_NTRSCT_LN_PL(const double* line, const double* plane, double* point_out) {
  const double c = g::dot(line + 3, plane + 3);
  if (!(c > 1e-6)) return 0;
  double d[3];
  g::sub(plane, line, d);
  // The offset along the normal divided by the cosine is the distance to travel along the line.
  // From the origin along (0.6, 0, 0.8) to the plane z = 4, t is 4 / 0.8 = 5 and the hit is (3, 0,
  // 4).
  const double t = g::dot(plane + 3, d) / c;
  for (int i = 0; i < 3; ++i) point_out[i] = line[i] + t * line[3 + i];
  return 1;
}

int VX_3DGEOM_NTRSCT_2PL(const double* plane1, const double* plane2, double* line_out) {
  const double* n1 = plane1 + 3;
  const double* n2 = plane2 + 3;
  double k[3];
  g::cross(n1, n2, k);
  // Parallel planes share no single line. The direction is zeroed and the point part of line_out
  // is left as it was.
  if (g::safe_len(k) <= 1e-6) {
    g::set(line_out + 3, 0.0, 0.0, 0.0);
    return 0;
  }
  double dir[3], u[3];
  g::normalise(k, dir);
  g::copy(dir, line_out + 3);
  // u lies in the second plane at right angles to the common line, so a walk along it from
  // plane2's point stays in that plane until it meets the first one.
  g::cross(n2, dir, u);
  g::normalise(u, u);
  // For unit normals this is the sine of the angle between the planes, because u points along n1
  // with its n2 component removed.
  const double un = g::dot(u, n1);
  if (!(un > 1e-6)) return 0;
  double d[3];
  g::sub(plane1, plane2, d);
  const double t = g::dot(n1, d) / un;
  for (int i = 0; i < 3; ++i) line_out[i] = plane2[i] + t * u[i];
  return 1;
}

// ---------------------------------------------------------------- fits

int VX_3DGEOM_BEST_LINE(int n, const double* points, double* line_out, double* residual_out) {
  if (n < 2) return 0;
  double c[3], ev[3], v[9];
  centroid(n, points, c);
  g::copy(c, line_out);
  if (!scatter_eigensystem(n, points, c, ev, v)) {
    report("Unable to resolve Matrix", "VX_3DGEOM_BEST_LINE");
    return 0;
  }
  // The direction is defined only if the largest spread stands clear of the next. The corners (±1,
  // ±1, 0) of a square give eigenvalues 0, 4 and 4, so no line is better than its neighbours. The
  // threshold is absolute and applies to sums of squares, so it depends on the coordinate units
  // and the number of points.
  if (ev[2] - ev[1] <= 0.0001) {
    report("Least Squares Line is not Unique", "VX_3DGEOM_BEST_LINE");
    return 0;
  }
  // The least-squares line runs through the centroid along the direction of greatest spread.
  column(v, 2, line_out + 3);
  // The residual is the root of the summed squares, not divided by n: four points each 1 away give
  // 2, not 1.
  if (residual_out) {
    double sum = 0.0;
    for (long i = 0; i < n; ++i) {
      const double d = point_line(points + 3 * i, c, line_out + 3);
      sum += d * d;
    }
    *residual_out = std::sqrt(sum);
  }
  return 1;
}

int VX_3DGEOM_BEST_PLANE(int n, const double* points, double* plane_out, double* residual_out) {
  if (n < 3) return 0;
  double c[3];
  // Three points determine their plane exactly, so the eigenvalue solver is skipped and the
  // residual is 0. The cross product's length is twice the triangle's area; a value below 1e-5
  // returns 0 without an error entry.
  if (n == 3) {
    double a[3], b[3];
    g::sub(points + 3, points, a);
    g::sub(points + 6, points, b);
    g::cross(a, b, plane_out + 3);
    if (g::safe_len(plane_out + 3) < 1e-5) return 0;
    centroid(n, points, c);
    g::copy(c, plane_out);
    g::normalise(plane_out + 3, plane_out + 3);
    if (residual_out) *residual_out = 0.0;
    return 1;
  }
  double ev[3], v[9];
  centroid(n, points, c);
  g::copy(c, plane_out);
  if (!scatter_eigensystem(n, points, c, ev, v)) {
    report("Unable to resolve Matrix", "VX_3DGEOM_BEST_PLANE");
    return 0;
  }
  // Here the two smallest spreads must differ. Points along one line have both near 0, and any
  // plane through that line would fit.
  if (ev[1] - ev[0] <= 0.0001) {
    report("Least Squares Plane is not unique", "VX_3DGEOM_BEST_PLANE");
    return 0;
  }
  // The normal is the direction in which the points spread least.
  column(v, 0, plane_out + 3);
  if (residual_out) {
    double sum = 0.0;
    for (long i = 0; i < n; ++i) {
      double d[3];
      g::sub(points + 3 * i, c, d);
      const double h = g::dot(plane_out + 3, d);
      sum += h * h;
    }
    *residual_out = std::sqrt(sum);
  }
  return 1;
}

int VX_3DGEOM_PROJ_PTS_TO_2D(int n, double* points) {
  if (n < 0) {
    report("Invalid Number of Points", "VX_3DGEOM_PROJ_PTS_TO_2D");
    return 0;
  }
  if (n == 0) return 1;
  if (n == 1) {
    g::set(points, 0.0, 0.0, 0.0);
    return 1;
  }
  // Two points keep their distance and are centred on the x axis: (0, 0, 0) and (3, 4, 0) become
  // (-2.5, 0, 0) and (2.5, 0, 0).
  if (n == 2) {
    const double d = VX_3DGEOM_DIST_2PT(points, points + 3);
    g::set(points, -d / 2, 0.0, 0.0);
    g::set(points + 3, d / 2, 0.0, 0.0);
    return 1;
  }
  double c[3], ev[3], v[9];
  centroid(n, points, c);
  if (!scatter_eigensystem(n, points, c, ev, v)) {
    report("Unable to resolve Matrix", "VX_3DGEOM_PROJ_PTS_TO_2D");
    return 0;
  }
  double e3[3], e2[3];
  // The widest spread becomes x and the second widest y, while the thinnest direction is dropped.
  // Nothing here fixes the signs of the two axes, so the flat layout can come out mirrored.
  column(v, 2, e3);
  column(v, 1, e2);
  for (long i = 0; i < n; ++i) {
    double* p = points + 3 * i;
    double d[3];
    g::sub(p, c, d);
    g::set(p, g::dot(e3, d), g::dot(e2, d), 0.0);
  }
  return 1;
}

double* VX_3DGEOM_CENTROID(int n, const double* points, double* out) {
  double s[3] = {0.0, 0.0, 0.0};
  for (long i = 0; i < n; ++i) g::add(s, points + 3 * i, s);
  for (int k = 0; k < 3; ++k) out[k] = s[k] / n;
  return out;
}

double* VX_3DGEOM_CENTER_OF_MASS(int n, const double* points, const double* masses, double* out) {
  double s[3] = {0.0, 0.0, 0.0}, m = 0.0;
  for (long i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) s[k] += masses[i] * points[3 * i + k];
    m += masses[i];
  }
  // The total mass must not be zero. Masses 1 and 3 at x = 0 and x = 4 give 12 / 4 = 3.
  for (int k = 0; k < 3; ++k) out[k] = s[k] / m;
  return out;
}

// Finds the rotation U and the centroids that bring moving onto target with the least weighted
// squared error: a moving point y lands at target centroid + U (y - moving centroid). Null weights
// count as 1 each, and each output pointer may be null.
void VX_3DGEOM_LSFIT(int n, const double* target, const double* moving, const double* weights,
                     double* moving_centroid_out, double* target_centroid_out, double* rotation_out,
                     double* rms_out) {
  double cx[3] = {0.0, 0.0, 0.0}, cy[3] = {0.0, 0.0, 0.0}, w = 0.0;
  for (long i = 0; i < n; ++i) {
    const double wi = weights ? weights[i] : 1.0;
    const double* x = target + 3 * i;
    const double* y = moving + 3 * i;
    for (int k = 0; k < 3; ++k) {
      cx[k] += wi * x[k];
      cy[k] += wi * y[k];
    }
    w += wi;
  }
  // The identity stands whenever the data cannot determine a rotation: no points, no positive
  // total weight, or a vanishing correlation.
  double u[9] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
  double rms = 0.0;
  if (n >= 1 && w > 0.0) {
    g::scale(cx, 1.0 / w, cx);
    g::scale(cy, 1.0 / w, cy);
    // Correlation R[i][j] = sum w (x - cx)_i (y - cy)_j.
    double r[9] = {0.0};
    for (long i = 0; i < n; ++i) {
      const double wi = weights ? weights[i] : 1.0;
      double dx[3], dy[3];
      g::sub(target + 3 * i, cx, dx);
      g::sub(moving + 3 * i, cy, dy);
      for (int a = 0; a < 3; ++a) {
        const double wx = wi * dx[a];
        for (int b = 0; b < 3; ++b) r[3 * a + b] += wx * dy[b];
      }
    }
    // This is R^T R, which is symmetric. Its eigenvectors are the principal directions a in the
    // moving set, and R carries each of them to the matching direction b in the target set.
    double mm[9];
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) mm[3 * a + b] = r[a] * r[b] + r[3 + a] * r[3 + b] + r[6 + a] * r[6 + b];
    double ev[3], v[9];
    if (!g::jacobi(mm, 3, ev, v, nullptr)) {
      UTL_ERROR_SET("UTL", "GEOM", "FATAL", "BAD_MATRIX", "UTL_GEOM_SYMM_EIGENSYS");
      UTL_ERROR_ADD_TRACE("VX_3DGEOM_LSFIT");
    }
    double a[3][3], b[3][3];
    column(v, 2, a[0]);
    column(v, 1, a[1]);
    // The third axis comes from a cross product rather than from the third eigenvector. With b
    // completed in the same way, both frames are right-handed and U cannot become a reflection,
    // even for mirror-image point sets.
    g::cross(a[0], a[1], a[2]);
    for (int k = 0; k < 2; ++k) {
      mat_vec(r, a[k], b[k]);
      const double s = g::dot(b[k], b[k]);
      // A direction whose image under R is this short carries no usable correlation. Setting it to
      // exactly zero is what the rank tests below look for.
      if (s < 1e-10)
        g::set(b[k], 0.0, 0.0, 0.0);
      else
        g::scale(b[k], 1.0 / std::sqrt(s), b[k]);
    }
    // b2 = 0 when the correlation has rank 1 (a set on one line) and b1 = 0
    // too when it vanishes (a set of one point): the sum of b a^T would then
    // be no rotation. Every rotation taking a1 onto b1 (any at all, for a
    // single point) fits equally well; take the shortest turn (the identity).
    if (g::dot(b[0], b[0]) > 0.0 && g::dot(b[1], b[1]) == 0.0) {
      double e[3], f[3];
      g::cross(a[0], b[0], e);
      if (g::normalise(e, e) > 0.0) {
        g::copy(e, f);  // the turn's axis stays where it is
      } else {
        // a1 and b1 (anti)parallel: turn about a2, which is perpendicular to a1.
        g::copy(a[1], e);
        const double t = g::dot(e, b[0]);
        // Removing the part of e along b1 leaves f perpendicular to it, as the second axis of the
        // b frame has to be.
        for (int k = 0; k < 3; ++k) f[k] = e[k] - t * b[0][k];
        g::normalise(f, f);
      }
      g::copy(e, a[1]);
      // The second axis of the a frame has just been replaced, so the third is rebuilt to keep the
      // frame right-handed.
      g::cross(a[0], a[1], a[2]);
      g::copy(f, b[1]);
    }
    g::cross(b[0], b[1], b[2]);
    // The sum of b a^T sends each axis of the a frame to its partner in the b frame.
    if (g::dot(b[0], b[0]) > 0.0)
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) u[3 * i + j] = b[0][i] * a[0][j] + b[1][i] * a[1][j] + b[2][i] * a[2][j];
    if (rms_out) {
      double sum = 0.0;
      for (long i = 0; i < n; ++i) {
        const double wi = weights ? weights[i] : 1.0;
        double dx[3], dy[3], e[3];
        g::sub(target + 3 * i, cx, dx);
        g::sub(moving + 3 * i, cy, dy);
        mat_vec(u, dy, e);
        g::sub(dx, e, e);
        sum += wi * g::dot(e, e);
      }
      // Dividing by the total weight makes this a weighted mean: weights 1 and 3 with squared
      // errors 4 and 0 give sqrt(4 / 4) = 1.
      rms = std::sqrt(sum / w);
    }
  } else {
    // The sums were never divided by a weight, so they are not centroids and are cleared before
    // being handed out.
    g::set(cx, 0.0, 0.0, 0.0);
    g::set(cy, 0.0, 0.0, 0.0);
  }
  if (moving_centroid_out) g::copy(cy, moving_centroid_out);
  if (target_centroid_out) g::copy(cx, target_centroid_out);
  if (rotation_out)
    for (int i = 0; i < 9; ++i) rotation_out[i] = u[i];
  if (rms_out) *rms_out = rms;
}

// ---------------------------------------------------------------- constructions

int VX_3DGEOM_RELATIVE(const double* points, const double* distances, int* count_out, double* out) {
  *count_out = 0;
  const double* p1 = points;
  // Each path returns 1; the number of placements, 0 to 2, is reported through count_out.
  if (g::colinear(p1, points + 3, points + 6)) return 1;
  double b[3], c[3], u[9];
  g::sub(points + 3, p1, b);
  g::sub(points + 6, p1, c);
  // A frame that cannot be built leaves its warning on the stack; there is then
  // no placement to give.
  if (!g::align_frame(b, c, u)) return 1;
  mat_vec(u, b, b);
  mat_vec(u, c, c);
  // Both values are divisors below. The formulas also count on the frame having put the second
  // point on the x axis and the third in the xy plane.
  if (b[0] == 0.0 || c[1] == 0.0) return 1;
  const double r1 = distances[0] * distances[0], r2 = distances[1] * distances[1],
               r3 = distances[2] * distances[2];
  // Subtracting the sphere equations pairwise cancels the squares of the unknowns, giving x, then
  // y, and the first sphere leaves z. With the points at (0,0), (4,0) and (0,2) and all distances
  // 5, x is 16 / 8 = 2, y is 4 / 4 = 1 and z squared is 25 - 4 - 1 = 20.
  const double x = (r1 - r2 + b[0] * b[0]) / (2.0 * b[0]);
  const double y = (r1 - r3 + c[0] * c[0] + c[1] * c[1] - 2.0 * x * c[0]) / (2.0 * c[1]);
  const double z2 = r1 - x * x - y * y;
  // The three spheres have no common point, so the count stays 0.
  if (z2 < 0.0) return 1;
  // Back from the frame: P1 + U^T (x, y, z).
  auto place = [&](double z, double* o) {
    for (int i = 0; i < 3; ++i) o[i] = p1[i] + u[i] * x + u[3 + i] * y + u[6 + i] * z;
  };
  // The two solutions mirror each other across the plane of the three points, so out needs room
  // for six doubles. When z is 0 they merge into one.
  if (z2 > 0.0) {
    const double z = std::sqrt(z2);
    place(z, out);
    place(-z, out + 3);
    *count_out = 2;
  } else {
    place(0.0, out);
    *count_out = 1;
  }
  return 1;
}

int VX_3DGEOM_EXTENSION_PT(const double* points, double distance, double angle, double torsion, double* out) {
  const double* p1 = points;
  const double* p2 = points + 3;
  const double* p3 = points + 6;
  // Into [0, 360) without a loop that a huge angle would keep turning.
  angle = std::fmod(angle, 360.0);
  // fmod keeps the sign of its first argument, so -90 arrives here as -90 and becomes 270.
  if (angle < 0.0) angle += 360.0;
  const bool straight = near(angle, 180.0, 1e-5);
  // On the line through p1 and p2 the torsion has no effect and p3 is not needed, so the point is
  // placed directly: towards p2 for 0 degrees, away from it for 180.
  if (straight || near(angle, 0.0, 1e-5) || near(angle, 360.0, 1e-5)) {
    double d[3];
    g::sub(p2, p1, d);
    g::normalise(d, d);
    const double s = straight ? -distance : distance;
    for (int i = 0; i < 3; ++i) out[i] = p1[i] + s * d[i];
    return 1;
  }
  // Coincident points are told apart before the colinearity test, which any
  // two coincident points would pass.
  double a[3], d23[3], d13[3];
  g::sub(p1, p2, a);
  g::sub(p3, p2, d23);
  g::sub(p3, p1, d13);
  const char* fault = nullptr;
  if (g::normalise(a, a) == 0.0)
    fault = "Points 1 and 2 are coincided";
  else if (g::safe_len(d23) <= 1e-6)
    fault = "Points 2 and 3 are coincided";
  else if (g::safe_len(d13) <= 1e-6)
    fault = "Points 1 and 3 are coincided";
  else if (g::colinear(p1, p2, p3))
    fault = "Points are colinear";
  double nv[3], m[3];
  if (!fault) {
    g::cross(a, d23, nv);
    if (g::normalise(nv, nv) == 0.0) fault = "Points are colinear";
  }
  if (!fault) {
    // m is the part of p2-to-p3 perpendicular to a, so it points to p3's side of the axis and
    // torsion 0 puts the new point on that side.
    g::cross(nv, a, m);
    if (g::normalise(m, m) == 0.0) fault = "Points are colinear";
  }
  if (fault) {
    report(fault, "VX_3DGEOM_EXTENSION_PT");
    return 0;
  }
  // beta is measured from the extension of p2-p1 beyond p1, hence the supplement. With p1 =
  // (1,0,0), p2 at the origin, p3 = (0,1,0), distance 1, angle 90 and torsion 0, the result is
  // (1,1,0).
  const double beta = (180.0 - angle) * g::kRadian, tau = torsion * g::kRadian;
  const double cb = std::cos(beta), sb = std::sin(beta), ct = std::cos(tau), st = std::sin(tau);
  for (int i = 0; i < 3; ++i) out[i] = p1[i] + distance * (a[i] * cb + sb * (m[i] * ct + nv[i] * st));
  return 1;
}

// Places a point at the given distance from the first point, along the normal of the plane through
// the other three. Success returns null; otherwise the text of the problem is returned and out is
// left untouched.
const char* VX_3DGEOM_TETRAHEDRAL_PT(const double* points, double distance, double* out) {
  const double* x = points;
  const double* n1 = points + 3;
  double a[3], b[3], k[3], d[3];
  g::sub(points + 6, n1, a);
  g::sub(points + 9, n1, b);
  g::cross(a, b, k);
  if (g::normalise(k, k) == 0.0) return "Points are colinear";
  g::sub(x, n1, d);
  const double h = g::dot(k, d);
  // The side of the plane on which the first point lies decides the direction, so a height under
  // 0.2 coordinate units is treated as too flat to choose.
  if (std::fabs(h) < 0.2) return "Points are coplanar";
  // The sign of h sends the new point away from the plane, so the order of the three neighbours
  // does not matter.
  const double s = h >= 0.0 ? distance : -distance;
  for (int i = 0; i < 3; ++i) out[i] = x[i] + s * k[i];
  return nullptr;
}

int VX_3DGEOM_NORMAL_PTS(const double* plane, double distance, const double* point, double* out) {
  double f[3];
  VX_3DGEOM_PROJ_PT_PL(point, plane, f);
  for (int i = 0; i < 3; ++i) {
    // The pair lies on either side of the point's foot in the plane, the one on the normal's side
    // first, and fills six doubles.
    out[i] = f[i] + distance * plane[3 + i];
    out[3 + i] = f[i] - distance * plane[3 + i];
  }
  return 1;
}

void VX_3DGEOM_PROJ_PT_PL(const double* point, const double* plane, double* out) {
  double d[3];
  g::sub(point, plane, d);
  const double h = g::dot(plane + 3, d);
  // Removing the signed height along the unit normal leaves the foot: (1, 1, 5) over the plane z =
  // 2 has h = 3 and lands at (1, 1, 2).
  for (int i = 0; i < 3; ++i) out[i] = point[i] - plane[3 + i] * h;
}

int VX_3DGEOM_GEN_SPHERE(int n, const double* centre, double radius, double* out) {
  // The count is judged before it goes under the square root.
  if (n < 1) return 0;
  const double origin[3] = {0.0, 0.0, 0.0};
  if (!centre) centre = origin;
  // One point for each 4 pi / n of the unit sphere's area means a spacing of sqrt(4 pi / n), and
  // the equator, 2 pi long, then holds sqrt(n pi) points. Pole to pole is half as far, hence m / 2
  // steps; for n = 100, m is 17 and there are 8 steps.
  const int m = static_cast<int>(std::sqrt(n * kPi));
  const int rings = m / 2 ? m / 2 : 1;
  long written = 0;
  for (int i = 0; i <= rings; ++i) {
    const double theta = i * kPi / rings;
    const double st = std::sin(theta), ct = std::cos(theta);
    // A ring shrinks with the sine of its polar angle and gets proportionally fewer points. The
    // minimum of 1 gives each pole its point and keeps k from being a zero divisor.
    const int k = std::max(static_cast<int>(st * m), 1);
    for (int j = 0; j < k; ++j) {
      // The array is expected to hold n points, so filling stops there. Rounding down can also
      // leave fewer: n = 100 yields 85, and callers must use the returned count.
      if (written == n) return n;
      const double phi = j * 2.0 * kPi / k;
      double* p = out + 3 * written;
      g::set(p, centre[0] + radius * st * std::cos(phi), centre[1] + radius * st * std::sin(phi),
             centre[2] + radius * ct);
      ++written;
    }
  }
  return static_cast<int>(written);
}

}  // extern "C"
