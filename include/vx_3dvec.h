/* vx_3dvec.h - vector arithmetic on 3D points and vectors.
 *
 * The lowest layer of the 3D geometry families: cross and dot products, sums,
 * lengths, normalisation, colinearity and a perpendicular, on caller-owned arrays
 * of 3 doubles (x, y, z). Nothing allocates, nothing reports on the error stack
 * and nothing keeps state between calls, so these may run in several threads at
 * once.
 *
 * Two tolerance rules hold throughout (and in vx_3dgeom.h and vx_3dgeom_cap.h):
 * - the safe length of a vector is the square root of its squared length when
 *   that exceeds 1e-12, else exactly 0;
 * - a vector is normalised only when its safe length exceeds 1e-6; otherwise the
 *   unit vector is (0, 0, 0) and the operation reports the degenerate case
 *   through its result. */
#ifndef VX_3DVEC_H
#define VX_3DVEC_H

#include "vx_api.h"

VX_BEGIN_DECLS

/* out = a x b; out may be a or b. */
VX_API void VX_3DVEC_CROSS(const double *a, const double *b, double *out);
/* a . b (also exported as UTL_GEOM_DOT, utl_geom.h). */
VX_API double VX_3DVEC_DOT(const double *a, const double *b);
/* out = a + b; out may be a or b. */
VX_API void VX_3DVEC_SUM(const double *a, const double *b, double *out);
/* out = a - b; out may be a or b. */
VX_API void VX_3DVEC_DIFF(const double *a, const double *b, double *out);
/* out = s * v; out may be v. */
VX_API void VX_3DVEC_MULT(const double *v, double s, double *out);
/* Safe length of v. */
VX_API double VX_3DVEC_LEN(const double *v);
/* out = a x b (out may be a or b); returns the safe length of out. */
VX_API double VX_3DVEC_CROSS_LEN(const double *a, const double *b, double *out);
/* out = v normalised (out may be v); returns the safe length of v, or 0.0 with
 * out = (0, 0, 0) when that length is 1e-6 or less. */
VX_API double VX_3DVEC_NORM(const double *v, double *out);
/* out = unit vector from a to b; 1, or 0 with out = (0, 0, 0) when the points are
 * 1e-6 or less apart. */
VX_API int VX_3DVEC_2POINT_NORM(const double *a, const double *b, double *out);
/* out = unit(a x b); 1, or 0 with out = (0, 0, 0) when the cross product is 1e-6
 * or shorter. out may be a or b. */
VX_API int VX_3DVEC_CROSS_NORM(const double *a, const double *b, double *out);
/* 1 when the points a, b, c lie on one line within an absolute 1e-6 (in the units
 * of the coordinates), else 0. With u = a - b and w = a - c, the ratio t = u/w is
 * taken in the first coordinate where |w| exceeds 1e-6 (none: c coincides with a,
 * result 1); the points are colinear when w*t - u is within 1e-6 of 0 in every
 * coordinate. */
VX_API int VX_3DVEC_COLINEAR(const double *a, const double *b, const double *c);
/* out = h x v with h = (0, 1, 0) when |v.x| > 0.9, else (1, 0, 0): perpendicular to
 * v, not normalised (its length is |v| times the sine of the angle between v and
 * h). out may be v. */
VX_API void VX_3DVEC_PERPENDICULAR(const double *v, double *out);

VX_END_DECLS

#endif
