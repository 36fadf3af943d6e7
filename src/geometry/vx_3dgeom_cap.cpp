// Spherical cap regions: a record describing a latitude-meridian patch of a
// sphere once, and the nearest and farthest distances from points to it, to
// arcs and to circles. Everything but the record lives on the stack.
#include "vx_3dgeom_cap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "internal/geom3.hpp"
#include "utl_error.h"
#include "utl_mem.h"

namespace g = vx::geom;

// The record's layout is what hosts read field by field.
static_assert(sizeof(VxCapRecord) == 400);
static_assert(offsetof(VxCapRecord, centre) == 8);
static_assert(offsetof(VxCapRecord, radius) == 152);
static_assert(offsetof(VxCapRecord, lower_centre) == 176);
static_assert(offsetof(VxCapRecord, cos_beta) == 288);
static_assert(offsetof(VxCapRecord, cos_half_alpha) == 392);

namespace {

constexpr const char* kSource = "vx_3dgeom";

struct Arc {
  const double* centre;
  double radius;
  const double* normal;
  const double* bisector;
  double cos_half;
  const double* end1;
  const double* end2;
};

Arc meridian1(const VxCapRecord* r) {
  return {r->centre, r->radius, r->meridian1_normal, r->meridian1_bisector, r->cos_half_alpha, r->q1, r->q3};
}
Arc meridian2(const VxCapRecord* r) {
  return {r->centre, r->radius, r->meridian2_normal, r->meridian2_bisector, r->cos_half_alpha, r->q2, r->q4};
}
Arc lower_arc(const VxCapRecord* r) {
  return {r->lower_centre, r->lower_radius, r->axis, r->lower_radial, r->cos_beta, r->q1, r->q2};
}
Arc upper_arc(const VxCapRecord* r) {
  return {r->upper_centre, r->upper_radius, r->axis, r->upper_radial, r->cos_beta, r->q3, r->q4};
}

double dist_sq(const double* a, const double* b) {
  double d[3];
  g::sub(a, b, d);
  return g::dot(d, d);
}

// Offset h of the point along the arc's axis, its distance rho from that axis,
// and the in-plane part of point - centre.
struct AxisFrame {
  double h, rho, proj[3];
};

AxisFrame axis_frame(const double* point, const Arc& arc) {
  AxisFrame f;
  double d[3], k[3];
  g::sub(point, arc.centre, d);
  f.h = g::dot(arc.normal, d);
  g::cross(arc.normal, d, k);
  f.rho = g::safe_len(k);
  for (int i = 0; i < 3; ++i) f.proj[i] = d[i] - f.h * arc.normal[i];
  return f;
}

double far_sq(const double* point, const Arc& arc, int* inside) {
  const AxisFrame f = axis_frame(point, arc);
  bool in;
  if (arc.cos_half == -1.0 || f.rho == 0.0) {
    // The full circle, or a point on its axis: every point is equally far.
    in = true;
  } else {
    double u[3];
    g::normalise(f.proj, u);
    in = -g::dot(u, arc.bisector) >= arc.cos_half;
  }
  *inside = in ? 1 : 0;
  if (in) {
    const double r = f.rho + arc.radius;
    return r * r + f.h * f.h;
  }
  return std::max(dist_sq(point, arc.end1), dist_sq(point, arc.end2));
}

double near_sq(const double* point, const Arc& arc) {
  const AxisFrame f = axis_frame(point, arc);
  if (arc.cos_half == -1.0 || g::dot(f.proj, arc.bisector) >= arc.cos_half * f.rho) {
    const double r = f.rho - arc.radius;
    return r * r + f.h * f.h;
  }
  return std::min(dist_sq(point, arc.end1), dist_sq(point, arc.end2));
}

// Cosine between the point's direction from the axis and the lower radial;
// a point on the axis lies at every azimuth.
double azimuth_cos(const double* point, const VxCapRecord* r) {
  double d[3], k[3];
  g::sub(point, r->lower_centre, d);
  g::cross(r->axis, d, k);
  if (g::safe_len(k) == 0.0) return 1.0;
  const double h = g::dot(r->axis, d);
  double q[3];
  for (int i = 0; i < 3; ++i) q[i] = d[i] - h * r->axis[i];
  g::normalise(q, q);
  return g::dot(q, r->lower_radial);
}

// The point of the sphere on the meridian whose plane has the given normal, at
// the polar angle with cosine c and sine s.
void tilt(const VxCapRecord* r, const double* normal, double c, double s, double* out) {
  double radial[3];
  g::cross(normal, r->axis, radial);
  for (int i = 0; i < 3; ++i) out[i] = r->centre[i] + r->radius * (r->axis[i] * c + radial[i] * s);
}

void bisector(const VxCapRecord* r, const double* a, const double* b, double* out) {
  double m[3];
  for (int i = 0; i < 3; ++i) m[i] = 0.5 * (a[i] + b[i]) - r->centre[i];
  g::normalise(m, out);
}

}  // namespace

extern "C" {

int VX_3DGEOM_CAP(const double* P, const double* S, const double* A, double alpha, double beta,
                  VxCapRecord** record_out) {
  auto* r = static_cast<VxCapRecord*>(UTL_DMEM_ALLOC(sizeof(VxCapRecord), kSource, __LINE__));
  *record_out = r;
  if (!r) {
    UTL_ERROR_ADD_TRACE("VX_3DGEOM_CAP");
    return 0;
  }
  std::memset(r, 0, sizeof *r);
  double d[3], ax[3];
  g::sub(P, S, d);
  const double R = g::safe_len(d);
  g::normalise(A, ax);
  g::copy(ax, r->axis);

  // A P on the positive axis has no azimuth: turn it away by alpha and take
  // the whole zone.
  double p[3];
  g::copy(P, p);
  if (R > 0.0 && g::dot(d, ax) / R > 0.99999) {
    double h[3] = {0.0, 0.0, 0.0}, w[3];
    if (std::fabs(ax[0]) > 0.9)
      h[1] = 1.0;
    else
      h[0] = 1.0;
    g::cross(h, ax, w);
    const double f = R / std::sqrt(g::dot(w, w));
    const double ca = std::cos(alpha * g::kRadian), sa = std::sin(alpha * g::kRadian);
    for (int i = 0; i < 3; ++i) p[i] = S[i] + d[i] * ca + w[i] * f * sa;
    beta = 180.0;
  }
  r->degenerate = (alpha == 0.0 || beta == 0.0) ? 1 : 0;

  // The lower latitude circle through P'.
  double e[3], rho[3];
  g::sub(p, S, d);
  g::cross(d, ax, e);
  g::cross(ax, e, rho);
  r->lower_radius = g::safe_len(rho);
  g::sub(p, rho, r->lower_centre);
  const double bp = std::min(180.0, beta);
  const double cb = std::cos(bp * g::kRadian), sb = std::sin(bp * g::kRadian);
  r->cos_beta = cb;
  for (int i = 0; i < 3; ++i) {
    r->q1[i] = r->lower_centre[i] + rho[i] * cb - e[i] * sb;
    r->q2[i] = r->lower_centre[i] + rho[i] * cb + e[i] * sb;
  }
  g::normalise(rho, r->lower_radial);

  if (alpha == 0.0) {
    // The single latitude arc through P'.
    g::copy(r->lower_centre, r->centre);
    r->radius = r->lower_radius;
    r->cos_half_alpha = cb;
    g::copy(r->lower_radial, r->meridian1_bisector);
    g::copy(ax, r->meridian1_normal);
    g::copy(r->q2, r->q3);
    g::normalise(e, r->axis);
    return 1;
  }

  g::copy(S, r->centre);
  r->radius = R;
  double ud[3];
  g::normalise(d, ud);
  const double gamma = std::acos(g::clamp_unit(g::dot(ax, ud))) * g::kDegree;
  if (bp != 0.0) r->cos_gamma = std::cos(gamma * g::kRadian);
  const double ap = std::min(gamma, alpha);
  r->cos_half_alpha = std::cos(ap / 2.0 * g::kRadian);
  const double top = (gamma - ap) * g::kRadian, ct = std::cos(top), st = std::sin(top);
  r->cos_gamma_minus_alpha = ct;

  double q[3];
  g::sub(r->q1, S, q);
  g::cross(ax, q, q);
  g::normalise(q, r->meridian1_normal);
  tilt(r, r->meridian1_normal, ct, st, r->q3);
  bisector(r, r->q1, r->q3, r->meridian1_bisector);
  if (bp == 0.0) return 1;  // the single meridian arc from P' to q3

  g::sub(r->q2, S, q);
  g::cross(ax, q, q);
  g::normalise(q, r->meridian2_normal);
  tilt(r, r->meridian2_normal, ct, st, r->q4);
  bisector(r, r->q2, r->q4, r->meridian2_bisector);

  double q4[3], rho4[3];
  g::sub(r->q4, S, q4);
  g::cross(q4, ax, rho4);
  g::cross(ax, rho4, rho4);
  r->upper_radius = g::safe_len(rho4);
  g::sub(r->q4, rho4, r->upper_centre);
  // The middle of the upper arc lies at P's azimuth: q4's radial turned back by
  // +beta' about the axis.
  double turned[3], side[3];
  g::cross(ax, rho4, side);
  for (int i = 0; i < 3; ++i) turned[i] = rho4[i] * cb + side[i] * sb;
  g::normalise(turned, r->upper_radial);
  return 1;
}

double VX_3DGEOM_DIST_PT_CAP(const double* point, const VxCapRecord* r) {
  if (r->degenerate) return std::sqrt(near_sq(point, meridian1(r)));
  const double test = r->cos_beta == -1.0 ? 0.0 : azimuth_cos(point, r);
  if (test >= r->cos_beta) {
    double d[3];
    g::sub(point, r->centre, d);
    const double s = g::safe_len(d);
    if (s == 0.0) return r->radius;  // every point of the sphere is R away
    const double k = g::dot(d, r->axis) / s;
    if (r->cos_gamma <= k && k <= r->cos_gamma_minus_alpha) return std::fabs(s - r->radius);
    double c[3], kk[3];
    g::sub(point, r->lower_centre, c);
    g::cross(r->axis, c, kk);
    const double rho = g::safe_len(kk);
    const double lo = rho - r->lower_radius, lh = g::dot(r->axis, c);
    double u[3];
    g::sub(r->upper_centre, point, u);
    const double up = rho - r->upper_radius, uh = g::dot(r->axis, u);
    return std::sqrt(std::min(lo * lo + lh * lh, up * up + uh * uh));
  }
  return std::sqrt(std::min(near_sq(point, meridian2(r)), near_sq(point, meridian1(r))));
}

double VX_3DGEOM_MAX_DIST_PT_CAP(const double* point, const VxCapRecord* r) {
  int inside;
  const double m1 = far_sq(point, meridian1(r), &inside);
  if (r->degenerate) return std::sqrt(m1);
  double d[3];
  g::sub(point, r->centre, d);
  const double s = g::safe_len(d);
  if (s == 0.0) return r->radius;
  // The farthest point of the whole sphere is the one opposite the point; when
  // it lies in the region that is the answer. Otherwise the distance grows
  // towards it everywhere inside the region, so the farthest point lies on the
  // boundary.
  double u[3];
  g::scale(d, -1.0 / s, u);
  const double k = g::dot(u, r->axis);
  if (r->cos_gamma <= k && k <= r->cos_gamma_minus_alpha) {
    bool azimuth = r->cos_beta == -1.0;
    if (!azimuth) {
      double q[3];
      for (int i = 0; i < 3; ++i) q[i] = u[i] - k * r->axis[i];
      // At a pole every azimuth meets.
      azimuth = g::normalise(q, q) == 0.0 || g::dot(q, r->lower_radial) >= r->cos_beta;
    }
    if (azimuth) return s + r->radius;
  }
  const double m2 = far_sq(point, meridian2(r), &inside);
  const double m3 = far_sq(point, lower_arc(r), &inside);
  const double m4 = far_sq(point, upper_arc(r), &inside);
  return std::sqrt(std::max(std::max(m1, m2), std::max(m3, m4)));
}

void VX_3DGEOM_DIST_GRID_CAP(const double* points, int n, const VxCapRecord* record, double* min_out,
                             double* max_out) {
  double lo = 1e30, hi = 0.0;
  for (long i = 0; i < n; ++i) {
    lo = std::min(lo, VX_3DGEOM_DIST_PT_CAP(points + 3 * i, record));
    if (max_out) hi = std::max(hi, VX_3DGEOM_MAX_DIST_PT_CAP(points + 3 * i, record));
  }
  if (min_out) *min_out = lo;
  if (max_out) *max_out = hi;
}

void VX_3DGEOM_DIST_GRID_CIRCLE(const double* points, int n, const double* centre, const double* normal,
                                double radius, double* min_out, double* max_out) {
  double lo = 1e30, hi = 0.0;
  for (long i = 0; i < n; ++i) {
    double d[3], k[3];
    g::sub(centre, points + 3 * i, d);
    const double h = g::dot(normal, d);
    g::cross(normal, d, k);
    const double rho = g::safe_len(k);
    const double a = rho - radius, b = rho + radius;
    lo = std::min(lo, std::sqrt(a * a + h * h));
    hi = std::max(hi, std::sqrt(b * b + h * h));
  }
  if (min_out) *min_out = lo;
  if (max_out) *max_out = hi;
}

double VX_3DGEOM_MAX_DIST_SQUARED_PT_ARC(const double* point, const double* centre, const double* normal,
                                         double radius, const double* bisector, const double* end1,
                                         const double* end2, double cos_half, int* flag_out) {
  const Arc arc{centre, radius, normal, bisector, cos_half, end1, end2};
  int inside;
  const double r = far_sq(point, arc, &inside);
  if (flag_out) *flag_out = inside;
  return r;
}

}  // extern "C"
