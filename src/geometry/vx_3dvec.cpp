// Vector arithmetic on 3 doubles, with the family's safe-length and
// normalisation rules. Stateless: every intermediate lives on the stack.
#include "vx_3dvec.h"

#include <cmath>

#include "internal/geom3.hpp"

namespace g = vx::geom;

extern "C" {

void VX_3DVEC_CROSS(const double* a, const double* b, double* out) { g::cross(a, b, out); }

double VX_3DVEC_DOT(const double* a, const double* b) { return g::dot(a, b); }

void VX_3DVEC_SUM(const double* a, const double* b, double* out) { g::add(a, b, out); }

void VX_3DVEC_DIFF(const double* a, const double* b, double* out) { g::sub(a, b, out); }

void VX_3DVEC_MULT(const double* v, double s, double* out) { g::scale(v, s, out); }

double VX_3DVEC_LEN(const double* v) { return g::safe_len(v); }

// out may be a or b, because g::cross works out all three components before it stores them. A
// product whose squared length is 1e-12 or less returns exactly 0.0, while out keeps its tiny
// components.
double VX_3DVEC_CROSS_LEN(const double* a, const double* b, double* out) {
  g::cross(a, b, out);
  return g::safe_len(out);
}

double VX_3DVEC_NORM(const double* v, double* out) { return g::normalise(v, out); }

// Gives 1 and the unit vector from a towards b. Points no more than 1e-6 apart give 0 and a zero
// vector.
int VX_3DVEC_2POINT_NORM(const double* a, const double* b, double* out) {
  double d[3];
  g::sub(b, a, d);
  return g::normalise(d, out) > 0.0 ? 1 : 0;
}

int VX_3DVEC_CROSS_NORM(const double* a, const double* b, double* out) {
  double k[3];
  g::cross(a, b, k);
  return g::normalise(k, out) > 0.0 ? 1 : 0;
}

int VX_3DVEC_COLINEAR(const double* a, const double* b, const double* c) { return g::colinear(a, b, c) ? 1 : 0; }

// Crosses the x axis with v, or the y axis when v, taken as unit length, lies close to x: (1, 0,
// 0) gives (0, 0, -1). The result is not normalised.
void VX_3DVEC_PERPENDICULAR(const double* v, double* out) {
  double axis[3] = {0.0, 0.0, 0.0};
  if (v[0] > 0.9 || v[0] < -0.9)
    axis[1] = 1.0;
  else
    axis[0] = 1.0;
  g::cross(axis, v, out);
}

}  // extern "C"
