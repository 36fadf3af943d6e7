/* vx_3dgeom.h - 3D measurements, intersections, fits and constructions.
 *
 * Angles and distances between points, lines, planes, circles and sphere
 * volumes, inclusion in a sphere volume and the intersections of a line with a
 * plane and of two planes (these report nothing on the error stack: degenerate
 * input shows in the result value); and the fits and constructions used to place
 * atoms: best line and plane, projection of a point set into its best plane,
 * centroid and centre of mass, least-squares superposition, placement at three
 * distances, bond extension, tetrahedral points, points either side of a plane,
 * the foot on a plane and points spread over a sphere.
 *
 * Shapes are the caller's arrays of doubles:
 * - point or vector: 3 doubles x, y, z;
 * - line record: 6 doubles, a point on the line, then its unit direction;
 * - plane record: 6 doubles, a point on the plane, then its unit normal (the
 *   directions and normals are taken as unit vectors and never normalised here);
 * - circle: centre, unit normal of its plane and radius, as separate arguments;
 * - point sets: n points, 3n doubles; weights and masses n doubles;
 * - rotation: 9 doubles, row-major, applied to column vectors.
 * Angles are in degrees, converted with the factors 57.29577950560105 and
 * 0.017453292522222223. The safe-length and normalisation rules of vx_3dvec.h
 * apply throughout.
 *
 * Errors (fits and constructions only) carry system "VX", facility "3D_GEOM",
 * severity "ERROR", the operation's exported name as routine, and the message
 * text as code (cut to the code field's 31 characters) and as the entry's
 * message. No operation clears or depends on an error the caller left pending.
 * Nothing keeps state between calls; operations that report nothing may run in
 * several threads at once (the error stack itself is process-wide). */
#ifndef VX_3DGEOM_H
#define VX_3DGEOM_H

#include "vx_api.h"

VX_BEGIN_DECLS

/* A set of spheres: count, then count spheres of 4 doubles (centre x, y, z,
 * radius). A count below 1 (or a null volume) is an empty volume. */
typedef struct VxSphereVolume {
  int count;
  double *spheres;
} VxSphereVolume;

/* ---- angles (degrees) ---- */

/* Angle between unit vectors: acos of u.v clamped to [-1, 1]; [0, 180]. */
VX_API double VX_3DGEOM_ANGLE_2VEC(const double *u, const double *v);
/* The same folded to [0, 90]: an angle of 90 or more becomes 180 - angle. */
VX_API double VX_3DGEOM_ANGLE_2LINES(const double *u, const double *v);
/* Folded angle between the directions of two line records. */
VX_API double VX_3DGEOM_ANGLE_2LN(const double *line1, const double *line2);
/* Folded angle between the normals of two plane records. */
VX_API double VX_3DGEOM_ANGLE_2PL(const double *plane1, const double *plane2);
/* Angle between a line and a plane, [0, 90]: 90 - folded angle(direction, normal). */
VX_API double VX_3DGEOM_ANGLE_LN_PL(const double *line, const double *plane);
/* Angle at the vertex a between b and c, [0, 180]; -0.0001 when b or c lies
 * within 1e-6 of a. */
VX_API double VX_3DGEOM_ANGLE_3PT(const double *a, const double *b, const double *c);
/* Torsion of p1..p4 about p2->p3, [0, 360); -1.0 when undefined (consecutive
 * points within 1e-6, or three consecutive points on a line). For p1 = (1,0,0),
 * p2 = 0, p3 = (0,1,0), p4 = (0,1,1) it is 270; with p4 = (0,1,-1) it is 90. */
VX_API double VX_3DGEOM_DIHEDRAL(const double *p1, const double *p2, const double *p3, const double *p4);

/* ---- distances ---- */

/* Safe length of a - b. */
VX_API double VX_3DGEOM_DIST_2PT(const double *a, const double *b);
/* Distance from a point to a line record. */
VX_API double VX_3DGEOM_DIST_PT_LN(const double *pt, const double *line);
/* Unsigned distance |n.(pt - p)| from a point to a plane record. */
VX_API double VX_3DGEOM_DIST_PT_PL(const double *pt, const double *plane);
/* Shortest distance between two line records (parallel lines: from line 2's
 * point to line 1). */
VX_API double VX_3DGEOM_DIST_2LN(const double *line1, const double *line2);
/* Distance from a point to the nearest point of a circle. */
VX_API double VX_3DGEOM_DIST_PT_CIRCLE(const double *pt, const double *centre, const double *normal,
                                       double radius);
/* Clearance between a shape and a sphere volume: the smallest (distance to a
 * sphere's centre - its radius) over the spheres in order; 0.0 as soon as one is
 * negative (the shape enters that sphere; touching, exactly 0, goes on); 1e100
 * for an empty volume. */
VX_API double VX_3DGEOM_DIST_PT_VO(const double *pt, const VxSphereVolume *volume);
VX_API double VX_3DGEOM_DIST_LN_VO(const double *line, const VxSphereVolume *volume);
VX_API double VX_3DGEOM_DIST_PL_VO(const double *plane, const VxSphereVolume *volume);

/* ---- inclusion ---- */

/* 1 when the point lies strictly inside at least one sphere, else 0 (also for
 * an empty volume). */
VX_API int VX_3DGEOM_INCLUDED(const double *pt, const VxSphereVolume *volume);
/* 0 when the point lies strictly inside at least one sphere, else 1. */
VX_API int VX_3DGEOM_EXCLUDED(const double *pt, const VxSphereVolume *volume);

/* ---- lines and planes (1 success, 0 failure) ---- */

/* points: two points (6 doubles). point_out = the first, direction_out = unit
 * vector from the first to the second; 0 with direction_out = (0, 0, 0) when they
 * are 1e-6 or less apart. */
VX_API int VX_3DGEOM_2POINT_LINE(const double *points, double *point_out, double *direction_out);
/* The point where the line meets the plane; 0 (point_out not written) when
 * direction . normal is 1e-6 or less, so a direction pointing against the normal
 * is reported as no intersection too. */
VX_API int VX_3DGEOM_NTRSCT_LN_PL(const double *line, const double *plane, double *point_out);
/* The line record along which two planes meet; its point is the point of the
 * line nearest to plane 2's point. 0 for parallel planes (direction part of
 * line_out (0, 0, 0), point part not written). */
VX_API int VX_3DGEOM_NTRSCT_2PL(const double *plane1, const double *plane2, double *line_out);

/* ---- fits ---- */

/* Least-squares line through n points: line_out = centroid and the direction of
 * the largest spread; *residual_out (may be null) = square root of the sum of
 * squared distances to the line. 0 with nothing reported for n < 2; 0 with the
 * centroid already written and "Unable to resolve Matrix" (no convergence) or
 * "Least Squares Line is not Unique" (the two largest eigenvalues of the scatter
 * matrix within 0.0001). */
VX_API int VX_3DGEOM_BEST_LINE(int n, const double *points, double *line_out, double *residual_out);
/* Least-squares plane: plane_out = centroid and the normal of the smallest
 * spread (3 points: the normalised (p1 - p0) x (p2 - p0)); *residual_out (may be
 * null) = square root of the sum of squared distances to the plane (0.0 for 3
 * points). 0 with nothing reported for n < 3 or 3 colinear points (a cross
 * product shorter than 1e-5, then written unnormalised into the normal part); 0
 * with the centroid written and "Unable to resolve Matrix" or "Least Squares
 * Plane is not unique" (the two smallest eigenvalues within 0.0001). */
VX_API int VX_3DGEOM_BEST_PLANE(int n, const double *points, double *plane_out, double *residual_out);
/* Replaces the points in place by their coordinates in their own best plane
 * (third coordinate 0): p -> (e3.(p - c), e2.(p - c), 0), e3 and e2 the directions
 * of the largest and middle spread. n = 1: (0, 0, 0); n = 2: (-d/2, 0, 0) and
 * (d/2, 0, 0). 1, or 0 with "Invalid Number of Points" (n < 0) or "Unable to
 * resolve Matrix". */
VX_API int VX_3DGEOM_PROJ_PTS_TO_2D(int n, double *points);
/* Mean of the n points into out; returns out. n = 0 gives not-a-number. */
VX_API double *VX_3DGEOM_CENTROID(int n, const double *points, double *out);
/* sum(m_i p_i) / sum(m_i) into out; returns out. A zero mass sum gives
 * not-a-number or infinite coordinates. */
VX_API double *VX_3DGEOM_CENTER_OF_MASS(int n, const double *points, const double *masses, double *out);
/* Least-squares superposition of moving onto target (weights null: all 1):
 * writes the weighted centroids of both sets (3 doubles each), the proper rotation
 * U (9 doubles) with U (y - cy) ~ (x - cx), and, when rms_out is given, the
 * weighted root-mean-square deviation sqrt(sum w |x - cx - U (y - cy)|^2 / W).
 * Reflected and coplanar sets get the best proper rotation; for sets on one
 * line, where every turn of one line onto the other fits equally well, U is the
 * shortest such turn, and for a single point the identity. Any output pointer
 * may be null. For n < 1 or a weight sum not above 0 the centroids are (0, 0, 0),
 * U the identity and the rms 0. If the eigen-decomposition does not converge
 * (not-a-number input) BAD_MATRIX stays on the stack with the trace
 * "VX_3DGEOM_LSFIT" and the rotation is not meaningful. Reports nothing
 * otherwise, and may run in several threads at once. */
VX_API void VX_3DGEOM_LSFIT(int n, const double *target, const double *moving, const double *weights,
                            double *moving_centroid_out, double *target_centroid_out, double *rotation_out,
                            double *rms_out);

/* ---- constructions ---- */

/* Points at the distances r1, r2, r3 (distances, 3 doubles) from the reference
 * points P1, P2, P3 (points, 9 doubles): *count_out = 2 (out holds two points, the
 * one on the +z side of the frame (P2 - P1 on x, P3 - P1 in the xy plane) first),
 * 1 (the first point of out) or 0 (none, colinear references, or a frame that
 * cannot be built: its UTL/GEOM warning stays on the stack). Always returns 1. */
VX_API int VX_3DGEOM_RELATIVE(const double *points, const double *distances, int *count_out, double *out);
/* Places P4 (out) at distance from P1 with angle P4-P1-P2 = angle and torsion
 * P4-P1-P2-P3 = torsion (degrees; torsion 0 puts P4 on P3's side). An angle within
 * 1e-5 of 0, 180 or 360 (after bringing it into [0, 360]) puts P4 on the line
 * P2-P1, beyond P1 for 180, without looking at P3. 1, or 0 with "Points 1 and 2
 * are coincided", "Points 2 and 3 are coincided", "Points 1 and 3 are coincided"
 * (within 1e-6) or "Points are colinear". */
VX_API int VX_3DGEOM_EXTENSION_PT(const double *points, double distance, double angle, double torsion,
                                  double *out);
/* points: the centre X and its neighbours N1, N2, N3 (12 doubles). out = X moved
 * by distance along the normal of the neighbours' plane, away from them. Null on
 * success, else the static text "Points are colinear" (neighbours on a line) or
 * "Points are coplanar" (X within an absolute 0.2 of their plane); nothing on the
 * error stack. */
VX_API const char *VX_3DGEOM_TETRAHEDRAL_PT(const double *points, double distance, double *out);
/* The two points (6 doubles into out) at distance from the plane along its
 * normal, + side first, over the foot of point on the plane. Returns 1. */
VX_API int VX_3DGEOM_NORMAL_PTS(const double *plane, double distance, const double *point, double *out);
/* out = foot of point on the plane; out not the same array as point. */
VX_API void VX_3DGEOM_PROJ_PT_PL(const double *point, const double *plane, double *out);
/* Writes up to n points (3n doubles) spread over the sphere (centre null: the
 * origin) on latitude rings from the north pole; returns the number written (at
 * most n, possibly fewer; 0 for n < 1). */
VX_API int VX_3DGEOM_GEN_SPHERE(int n, const double *centre, double radius, double *out);

VX_END_DECLS

#endif
