/* utl_spline.h - a Catmull-Rom (cardinal, tension 0.5) spline through a polyline.
 *
 * Stateless; nothing is reported on the error stack. */
#ifndef UTL_SPLINE_H
#define UTL_SPLINE_H

#include "vx_api.h"

VX_BEGIN_DECLS

typedef void (*UtlSplinePointFn)(double x, double y, double z);

/* Passes steps points per segment of the n control points (3 doubles each) to
 * callback: for each segment s = 0 .. n - 4 between P_(s+1) and P_(s+2), t = 0,
 * 1/steps, ... short of 1. The curve starts at P_1; P_(n-2) itself is never
 * passed. Returns (n - 3) * steps, or 0 when n < 4 or steps < 1. */
VX_API int UTL_SPLINE_CARDINAL(int n, const double *points, int steps, UtlSplinePointFn callback);

VX_END_DECLS

#endif
