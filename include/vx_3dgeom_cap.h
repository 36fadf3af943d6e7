/* vx_3dgeom_cap.h - spherical cap regions and distances to arcs and circles.
 *
 * A region on the sphere with centre S through a point P, bounded by two circles
 * of latitude about an axis A and two meridians: polar angle (from the axis)
 * between gamma - alpha' and gamma, gamma the polar angle of P and
 * alpha' = min(alpha, gamma); azimuth within +-beta' of P's, beta' = min(beta,
 * 180). With beta = 180 it is a full zone, and when it also reaches the pole a
 * spherical cap about the axis. Host programs describe such a region once (where
 * a partner atom may lie when a bond turns about an axis and tilts towards it)
 * and then ask for the nearest and farthest distance from points or grids.
 *
 * An arc is given by its centre, the unit normal of its plane, its radius, its
 * unit bisector (from the centre to the middle of the arc), its two end points and
 * the cosine of its half-angle (-1 for the full circle). Points and vectors are
 * 3 doubles, angles degrees. Nothing reports on the error stack but a failed
 * allocation; nothing keeps state between calls. */
#ifndef VX_3DGEOM_CAP_H
#define VX_3DGEOM_CAP_H

#include "vx_api.h"

VX_BEGIN_DECLS

/* The cap record, 400 bytes, made by VX_3DGEOM_CAP and freed by its owner with
 * UTL_DMEM_FREE. Its boundary is read as four arcs:
 *   meridian 1: centre, radius, meridian1_normal, meridian1_bisector,
 *               cos_half_alpha, ends q1, q3;
 *   meridian 2: centre, radius, meridian2_normal, meridian2_bisector,
 *               cos_half_alpha, ends q2, q4;
 *   lower latitude: lower_centre, lower_radius, axis, lower_radial, cos_beta,
 *               ends q1, q2;
 *   upper latitude: upper_centre, upper_radius, axis, upper_radial, cos_beta,
 *               ends q3, q4.
 * A degenerate record (alpha or beta 0) is a single arc read from the meridian-1
 * fields. Fields a record does not use are 0. */
typedef struct VxCapRecord {
  int degenerate;               /* 1: the region is a single arc */
  double centre[3];             /* S */
  double axis[3];               /* unit axis */
  double q1[3];                 /* P' turned by +beta' about the axis (right-handed) */
  double q2[3];                 /* P' turned by -beta' */
  double q3[3];                 /* q1 tilted along its meridian to gamma - alpha' */
  double q4[3];                 /* q2 tilted likewise */
  double radius;                /* R = |P - S| */
  double cos_gamma;             /* cosine of the lower polar bound */
  double cos_gamma_minus_alpha; /* cosine of the upper polar bound */
  double lower_centre[3];       /* foot of P' on the axis */
  double upper_centre[3];       /* foot of q4 on the axis */
  double lower_radial[3];       /* unit vector from the axis to P' */
  double upper_radial[3];       /* unit vector from the axis to the middle of the upper arc */
  double lower_radius;          /* distance of P' from the axis */
  double upper_radius;          /* distance of q3 and q4 from the axis */
  double cos_beta;              /* cosine of the half-angle of both latitude arcs */
  double meridian1_normal[3];   /* unit(axis x (q1 - S)) */
  double meridian2_normal[3];   /* unit(axis x (q2 - S)) */
  double meridian1_bisector[3]; /* unit direction from S to the midpoint of q1 and q3 */
  double meridian2_bisector[3]; /* unit direction from S to the midpoint of q2 and q4 */
  double cos_half_alpha;        /* cosine of the half-angle of both meridian arcs */
} VxCapRecord;

/* Makes the record of the region through P about the axis A (any length) with
 * centre S, tilt alpha and half-width beta (degrees) and stores it through
 * record_out. A P on the positive axis is first turned away from it by alpha, and
 * beta becomes 180. Degenerate geometry (P = S, a zero axis, P on the negative
 * axis) gives zero vectors inside the record. 1, or 0 with *record_out null when
 * the record cannot be allocated (UTL/MEM/FATAL/NO_MEMORY, trace "VX_3DGEOM_CAP").
 * The record is allocated under "vx_3dgeom". */
VX_API int VX_3DGEOM_CAP(const double *P, const double *S, const double *A, double alpha, double beta,
                         VxCapRecord **record_out);
/* Shortest distance from the point to the region. */
VX_API double VX_3DGEOM_DIST_PT_CAP(const double *point, const VxCapRecord *record);
/* Farthest distance from the point to the region: |point - S| + R when the point
 * of the sphere opposite to it lies in the region, else the farthest distance to
 * the region's boundary arcs. */
VX_API double VX_3DGEOM_MAX_DIST_PT_CAP(const double *point, const VxCapRecord *record);
/* Over n points: *min_out = the smallest shortest distance (1e30 when n < 1),
 * *max_out (max_out may be null) = the largest farthest distance (0 when n < 1). */
VX_API void VX_3DGEOM_DIST_GRID_CAP(const double *points, int n, const VxCapRecord *record, double *min_out,
                                    double *max_out);
/* The same for a circle: shortest sqrt((rho - r)^2 + h^2) and farthest
 * sqrt((rho + r)^2 + h^2), rho the point's distance from the circle's axis and h
 * its offset along it. */
VX_API void VX_3DGEOM_DIST_GRID_CIRCLE(const double *points, int n, const double *centre, const double *normal,
                                       double radius, double *min_out, double *max_out);
/* Squared farthest distance from the point to an arc; *flag_out = 1 when that
 * farthest point lies inside the arc (the farthest point of the whole circle),
 * else 0 (the farther end). A point on the arc's axis, where every point of the
 * circle is equally far, counts as inside. */
VX_API double VX_3DGEOM_MAX_DIST_SQUARED_PT_ARC(const double *point, const double *centre, const double *normal,
                                                double radius, const double *bisector, const double *end1,
                                                const double *end2, double cos_half, int *flag_out);

VX_END_DECLS

#endif
