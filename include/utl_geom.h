/* utl_geom.h - molecular geometry on double-precision points and 3x3 matrices.
 *
 * The older set of geometry operations: small vector operations, bond angle and
 * torsion, frames built from atoms, rotations about axes and bonds, crystal-cell
 * conversion matrices, principal axes, the vertices of a regular simplex and the
 * symmetric Jacobi eigen-decomposition on which the fits of vx_3dgeom.h rest.
 *
 * Points and vectors are 3 doubles. Matrices are 3x3 doubles, row-major (element
 * [row][column] at 3*row + column), applied to column vectors: p' = M p.
 * UTL_GEOM_MAKE_ROTX/Y/Z take radians; every other angle is in degrees, converted
 * with the factors 57.29577950560105 and 0.017453292522222223. All arrays are the
 * caller's; nothing allocates and nothing keeps state between calls.
 *
 * Unlike the VX_3DVEC_/VX_3DGEOM_ operations these report degenerate input on the
 * error stack, system "UTL", facility "GEOM":
 *   ZERO_LENGTH_VECTOR (FATAL, routine UTL_GEOM_VUNIT or UTL_GEOM_VNORM), a
 *     direction or vector to be normalised is 1e-6 or shorter;
 *   SMALL_DIST (WARNING), COLINEAR (WARNING in UTL_GEOM_ALIGN, FATAL in
 *     UTL_GEOM_TAU), BAD_CELL, INSUFF_POINTS and BAD_MATRIX (FATAL).
 * Operations that pass a failure on add their own name as a trace line. The error
 * stack is process-wide and unguarded: calls that may report must not run in two
 * threads at once (UTL_GEOM_SYMM_EIGENSYS on a matrix that converges reports
 * nothing and may). */
#ifndef UTL_GEOM_H
#define UTL_GEOM_H

#include "vx_api.h"

VX_BEGIN_DECLS

/* ---- vectors ---- */

/* out = a x b (out may be a or b). */
VX_API void UTL_GEOM_CROSS(const double *a, const double *b, double *out);
/* a . b (the same operation as VX_3DVEC_DOT). */
VX_API double UTL_GEOM_DOT(const double *a, const double *b);
/* out = a + (b - a) * 0.5. */
VX_API void UTL_GEOM_MIDPOINT(const double *a, const double *b, double *out);
/* Distance (plain square root) and squared distance between a and b. */
VX_API double UTL_GEOM_VDIST(const double *a, const double *b);
VX_API double UTL_GEOM_VDIST_SQ(const double *a, const double *b);
/* Safe length (exactly 0 when the squared length is 1e-12 or less) and squared
 * length of v. */
VX_API double UTL_GEOM_VLEN(const double *v);
VX_API double UTL_GEOM_VLEN_SQ(const double *v);
/* out = v / |v| (out may be v); returns the safe length. At 1e-6 or less:
 * out = (0, 0, 0), ZERO_LENGTH_VECTOR from "UTL_GEOM_VNORM", result 0. */
VX_API double UTL_GEOM_VNORM(const double *v, double *out);
/* out = unit vector from a to b; returns the distance. At 1e-6 or less:
 * out = (0, 0, 0), ZERO_LENGTH_VECTOR from "UTL_GEOM_VUNIT", result 0. */
VX_API double UTL_GEOM_VUNIT(const double *a, const double *b, double *out);
/* 0 as soon as dx^2, then dx^2 + dy^2, then dx^2 + dy^2 + dz^2 exceeds
 * limit_squared; else 1. The third argument is not read. */
VX_API int UTL_GEOM_CLOSE(const double *a, const double *b, double ignored, double limit_squared);
/* out = sum(w_i p_i) / sum(w_i) over n points (weights null: all 1); with n < 2,
 * out = (0, 0, 0). Weights that sum to 0 give not-a-number coordinates. */
VX_API void UTL_GEOM_CENTROID(int n, const double *points, const double *weights, double *out);

/* ---- matrices and frames ---- */

/* m := identity; returns m. */
VX_API double *UTL_GEOM_IDENTITY_M(double *m);
/* 1 when every |m[i][j] - delta_ij| and every |t[i]| is at most tolerance, else 0;
 * row by row, each row followed by t[row], stopping at the first failure. A null
 * t counts as zero. */
VX_API int UTL_GEOM_IS_IDENTITY(const double *m, const double *t, double tolerance);
/* Rotations by angle radians about x, y and z: rows (1,0,0),(0,c,-s),(0,s,c);
 * (c,0,s),(0,1,0),(-s,0,c); (c,-s,0),(s,c,0),(0,0,1). */
VX_API void UTL_GEOM_MAKE_ROTX(double angle, double *m);
VX_API void UTL_GEOM_MAKE_ROTY(double angle, double *m);
VX_API void UTL_GEOM_MAKE_ROTZ(double angle, double *m);
/* out = a b (3x3); out distinct from a and b. */
VX_API void UTL_GEOM_MMULT(const double *a, const double *b, double *out);
/* out = a b (n x n, row-major); out distinct from a and b; nothing for n < 1. */
VX_API void UTL_GEOM_MMULT_NXN(int n, const double *a, const double *b, double *out);
/* Transposes the 3x3 m in place. */
VX_API void UTL_GEOM_TRANSPOSE(double *m);
/* Gram-Schmidt on the rows of m into out (out may be m): 1, or 0 when a row
 * normalises to 1e-6 or less (ZERO_LENGTH_VECTOR from "UTL_GEOM_VNORM", trace
 * "UTL_GEOM_ORTHO_MAT"). */
VX_API int UTL_GEOM_ORTHO_MAT(const double *m, double *out);
/* p := centre + m (p - centre); with centre null, p := m p. */
VX_API void UTL_GEOM_ROTATE(const double *centre, const double *m, double *p);
/* The same for n points (3n doubles) in place. */
VX_API void UTL_GEOM_MROTATE(const double *m, const double *centre, int n, double *points);
/* out = m p + t (t null: 0); out distinct from p. */
VX_API void UTL_GEOM_TRANSFORM(const double *p, const double *m, const double *t, double *out);
/* m_out rows: row 1 = unit(p2 - p0), row 2 = unit(p1 - p0), row 0 = row 1 x row 2
 * (not normalised); point := m_out (point - p0). 1, or 0 when p2 or p1 lies
 * within 1e-6 of p0 (that row zero, VUNIT error, trace "UTL_GEOM_REV_TRANSFORM";
 * point unchanged). */
VX_API int UTL_GEOM_REV_TRANSFORM(const double *p0, const double *p1, const double *p2, double *point,
                                  double *m_out);
/* Mirrors p in the plane a x + b y + c z = d ((a, b, c) a unit normal):
 * p := p - 2 (n.p - d) n; returns p. */
VX_API double *UTL_GEOM_REFLECT(double a, double b, double c, double d, double *p);
/* Frame whose rows turn a1 - a0 onto +x and a3 - a2 into the xy plane with
 * positive y (a0, a2 null: the origin). 1, or 0 when:
 * - a direction is 1e-6 or shorter (VUNIT/VNORM error) or any error is current on
 *   the stack after a direction is made, also one left pending by the caller:
 *   trace "UTL_GEOM_ALIGN";
 * - a defining distance is below 0.0001: WARNING SMALL_DIST "UTL_GEOM_ALIGN";
 * - the directions are parallel and the first lies on the x axis: WARNING
 *   COLINEAR "UTL_GEOM_ALIGN". */
VX_API int UTL_GEOM_ALIGN(const double *a0, const double *a1, const double *a2, const double *a3,
                          double *m_out);
/* Frame with x along a1 - a0 (a0 null: along a1) and an arbitrary y. 1, or 0
 * with the trace "UTL_GEOM_ALIGNX" (a direction of 1e-6 or less, an error current
 * on the stack, a length below 0.0001 - WARNING SMALL_DIST "UTL_GEOM_ALIGNX" -
 * or a failure of UTL_GEOM_ALIGN). */
VX_API int UTL_GEOM_ALIGNX(const double *a0, const double *a1, double *m_out);
/* Rotation by angle degrees about the axis from p1 to p2:
 * out = c I + (1 - c) u u^T - s K, K rows (0,-uz,uy), (uz,0,-ux), (-uy,ux,0);
 * returns out. p1 and p2 within 1e-6: VUNIT error, u = 0 (out = c I). */
VX_API double *UTL_GEOM_MFORM(const double *p1, const double *p2, double angle, double *out);
/* The parts of that rotation: k_out = -K, s_out = u u^T - I, so that
 * out = I + s k_out + (1 - c) s_out. Same VUNIT error. */
VX_API void UTL_GEOM_MTENSOR(const double *p1, const double *p2, double *k_out, double *s_out);
/* Conversion matrices of the cell a, b, c, alpha, beta, gamma (lengths, degrees):
 * to_cartesian (a along x, b in the xy plane) and its inverse to_fractional.
 * 1, or 0 for a cell that describes none (a length not above 0, or a volume
 * factor below 0.001): FATAL BAD_CELL "UTL_GEOM_CRYSTAL_MATRICES", both outputs
 * the identity. */
VX_API int UTL_GEOM_CRYSTAL_MATRICES(const double *cell, double *to_cartesian, double *to_fractional);
/* Writes the n + 1 vertices (rows of n doubles, (n + 1) n doubles in all) of a
 * regular n-simplex with unit edges centred at the origin. Nothing for n < 1. */
VX_API void UTL_GEOM_HEDRON(int n, double *out);
/* Principal axes of n weighted points (weights null: all 1): centroid_out (3),
 * eigenvalues_out (3, ascending) of the scatter matrix
 * S[i][j] = sum w (p_i - c_i)(p_j - c_j), axes_out (3x3) one axis per row in the
 * order of the eigenvalues. 1, or 0: fewer than 3 points (FATAL INSUFF_POINTS
 * "UTL_GEOM_PRIN_AXIS"), or no convergence (BAD_MATRIX, trace
 * "UTL_GEOM_PRIN_AXIS"). */
VX_API int UTL_GEOM_PRIN_AXIS(int n, const double *points, const double *weights, double *centroid_out,
                              double *eigenvalues_out, double *axes_out);
/* Cyclic Jacobi eigen-decomposition of the symmetric n x n row-major matrix a.
 * Only the upper triangle is read; it serves as work space and is restored from
 * the lower triangle afterwards (a symmetric a ends as it began). eigenvalues_out
 * (n) ascending, eigenvectors_out (n x n) the matching eigenvectors as columns,
 * *rotations_out (may be null) the number of rotations. 1, or 0 after 50 sweeps
 * without convergence (FATAL BAD_MATRIX "UTL_GEOM_SYMM_EIGENSYS"; a matrix holding
 * not-a-number or infinite values ends this way). With n < 2 the result is 1 at
 * once (for n = 1 the value and the vector (1) written). */
VX_API int UTL_GEOM_SYMM_EIGENSYS(double *a, int n, double *eigenvalues_out, double *eigenvectors_out,
                                  int *rotations_out);
/* Bond angle at p2 in degrees, [0, 180]; 0.0 with WARNING SMALL_DIST
 * "UTL_GEOM_THETA" when p1 or p3 lies within 0.001 of p2. */
VX_API double UTL_GEOM_THETA(const double *p1, const double *p2, const double *p3);
/* Torsion about p2->p3 in degrees, (-180, 180], with the sign convention of
 * VX_3DGEOM_DIHEDRAL (its values above 180 are negative here). 0.0 on failure:
 * consecutive points within 1e-6 (VUNIT error) or 0.001 (WARNING SMALL_DIST
 * "UTL_GEOM_TAU"), or three consecutive points on a line (FATAL COLINEAR
 * "UTL_GEOM_TAU"). */
VX_API double UTL_GEOM_TAU(const double *p1, const double *p2, const double *p3, const double *p4);

VX_END_DECLS

#endif
