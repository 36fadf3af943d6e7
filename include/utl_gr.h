/* utl_gr.h - the 3D transformation pipeline of a molecule display.
 *
 * One process-wide pipeline: a stack of modelling matrices M, a stack of
 * orthographic projections P (sharing M's top index, 0..99), the effective
 * matrices E = M x P made on demand, a stack of viewports with its own top, the
 * viewport transformation V (NDC to screen), a clip box in NDC and a z-clip
 * switch; conversions between world coordinates, NDC and integer screen
 * coordinates; Cohen-Sutherland clipping of segments; a 4x4 LU decomposition
 * and inverse, an axis-rotation builder and a matrix printer.
 *
 * Matrices are 16 floats, row by row (element [row][col] at 4*row + col).
 * Points are row vectors multiplied on the left, (x, y, z, 1) . M, so the
 * translation lies in elements 12, 13, 14; there is no perspective division.
 * Arithmetic is done in double on the float elements; results stored into
 * matrices are narrowed to float. Points in and out are doubles, screen points
 * three ints (truncated towards zero).
 *
 * Call UTL_GR_INIT_STACKS before the first use (at load time only the clip box,
 * the z-clip switch and viewport 0 hold their initial values). Overflow and
 * underflow of the stacks are not errors: a message is printed on standard
 * output and the operation returns 1. Nothing is reported on the error stack.
 * One thread at a time. */
#ifndef UTL_GR_H
#define UTL_GR_H

#include <stdint.h>

#include "vx_api.h"

VX_BEGIN_DECLS

/* A viewport in screen pixels; passed by value and copied out as these 8 bytes. */
typedef struct UtlGrViewport {
  int16_t x_min, y_min, x_max, y_max;
} UtlGrViewport;

/* Writable matrices, the identity at load time. The pipeline reads
 * UTL_GR_IDENTITY_MATRIX whenever it needs an identity, so a host must leave it
 * unchanged; the other two are the host's to use. */
VX_API extern float UTL_GR_IDENTITY_MATRIX[16];
VX_API extern float UTL_GR_ROTTRANS_MATRIX[16];
VX_API extern float UTL_GR_SCALE_MATRIX[16];

/* ---- stacks and matrices (each returns 1) ---- */

/* Both tops to 0; M, P and E entry 0 the identity, E valid; viewport 0 is
 * (0, 0, 1023, 719) and V is recomputed on next use. */
VX_API int UTL_GR_INIT_STACKS(void);
/* Top + 1, the new M, P and E entries copies of those below. At top 99 prints
 * " stack is full, have to replace top " and copies entry 98 over entry 99. */
VX_API int UTL_GR_PUSH_MATRIX(void);
/* Top - 1; at top 0 prints " Only one entry, don't pop " and changes nothing. */
VX_API int UTL_GR_POP_MATRIX(void);
/* M[top] := m. */
VX_API int UTL_GR_LOAD_MATRIX(const float *m);
/* out := M[top], P[top], or E[top] (recomputed first when stale). */
VX_API int UTL_GR_GET_MATRIX(float *out);
VX_API int UTL_GR_GET_ORTHO(float *out);
VX_API int UTL_GR_GET_EFFECTIVE_VIEW(float *out);
/* P[top] := the orthographic matrix of the box; reset exactly 1 also sets
 * M[top] to the identity. */
VX_API int UTL_GR_ORTHO(double left, double right, double bottom, double top, double near_plane,
                        double far_plane, int reset);
/* Adds the offsets to elements 12..14 of M[top] (applied after the current
 * transform). */
VX_API int UTL_GR_TRANSLATE(double tx, double ty, double tz);
/* M[top] := M[top] x R, R the rotation by angle degrees about 'X', 'Y' or 'Z'
 * (either case); another axis prints "Invalid axis " and R is the identity. */
VX_API int UTL_GR_ROTATE(double angle, int axis);
/* M[top] := M[top] x diag(sx, sy, sz, 1). */
VX_API int UTL_GR_SCALE(double sx, double sy, double sz);
/* M[top] := a x M[top] (a applied before the current transform). */
VX_API int UTL_GR_MULT_MATRIX(const float *a);
/* M[top] := M[top] x a (a applied after the current transform). */
VX_API int UTL_GR_MULT_MATRIX_POST(const float *a);
/* out := the rotation by angle degrees about the axis from p1 to p2 (3 doubles
 * each) followed by the translation (3 doubles). Leaves the stacks and the
 * error stack as they were (E is marked stale). An axis of 1e-6 or shorter
 * gives the rotation part cos(angle) times the identity. */
VX_API int UTL_GR_COMPUTE_TENSOR_MATRIX(const double *p1, const double *p2, double angle,
                                        const double *translation, float *out);

/* ---- viewports and clip box ---- */

/* Viewport top + 1, the new entry a copy of the one below; at top 99 prints
 * "  Stack is full " and copies entry 98 over entry 99. Returns 1. */
VX_API int UTL_GR_PUSH_VIEWPORT(void);
/* Viewport top - 1; at top 0 prints " Only one entry in stack, don't want to
 * pop it". Returns 1. */
VX_API int UTL_GR_POP_VIEWPORT(void);
VX_API int UTL_GR_LOAD_VIEWPORT(UtlGrViewport viewport);
VX_API int UTL_GR_GET_VIEWPORT(UtlGrViewport *out);
/* Clip box bounds in NDC (initially -1, 1 on each axis). */
VX_API void UTL_GR_SET_XCLIP(double low, double high);
VX_API void UTL_GR_SET_YCLIP(double low, double high);
VX_API void UTL_GR_SET_ZCLIP(double low, double high);
/* Stores the z-clip switch (initially 1) and returns it. */
VX_API int UTL_GR_ZCLIP_ONOFF(int flag);

/* ---- conversions ----
 * "Inside" (1, else 0) means low <= c < high on x and y and, where z is tested,
 * on z; the output is written either way. The conversions that invert V, E or
 * M return 0 and leave their outputs untouched when that matrix is singular. */

/* world -> NDC through E; z tested when the z-clip switch is on. */
VX_API int UTL_GR_NORMPOINT(const double *world, double *ndc_out);
/* world -> screen; z always tested (SCRPOINT) or when z_flag != 0. */
VX_API int UTL_GR_SCRPOINT(const double *world, int *screen_out);
VX_API int UTL_GR_SCRPOINT_Z(const double *world, int *screen_out, int z_flag);
/* NDC -> screen through V, no test; returns screen_out. */
VX_API int *UTL_GR_NDC_TO_SCREEN(const double *ndc, int *screen_out);
/* screen -> NDC through the inverse of V; also copies E[top] (made current)
 * into effective_out (16 floats). z tested when the z-clip switch is on. */
VX_API int UTL_GR_NDC(const int *screen, double *ndc_out, float *effective_out);
/* screen -> NDC -> world; the result is the inside test of the NDC point. */
VX_API int UTL_GR_SCREEN_TO_WORLD(const int *screen, double *world_out);
/* NDC -> world through the inverse of E; 1 (0 when E is singular). */
VX_API int UTL_GR_NDC_TO_WORLD(const double *ndc, double *world_out);
/* Through the inverse of M[top] only (modelled frame back to world); 1, or 0. */
VX_API int UTL_GR_WORLDPT(const double *point, double *world_out);
/* Clips the world segment p1-p2 in NDC against the clip box (Cohen-Sutherland)
 * and writes its endpoints as screen ints (CLIP, CLIP_Z) or NDC doubles
 * (CLIP_NORM). Returns 1 when visible, 0 when rejected; *both_out_out is 1 when
 * both endpoints lay outside before clipping. z is tested always (CLIP), when
 * z_flag != 0 (CLIP_Z), or when the z-clip switch is on (CLIP_NORM). */
VX_API int UTL_GR_CLIP(const double *p1, const double *p2, int *s1_out, int *s2_out, int *both_out_out);
VX_API int UTL_GR_CLIP_Z(const double *p1, const double *p2, int *s1_out, int *s2_out, int *both_out_out,
                         int z_flag);
VX_API int UTL_GR_CLIP_NORM(const double *p1, const double *p2, double *n1_out, double *n2_out,
                            int *both_out_out);

/* ---- 4x4 linear algebra ---- */

/* LU decomposition (Crout, implicit partial pivoting) of a into lu_out (a is
 * unchanged and may equal lu_out); index_out receives the 4 pivot rows,
 * parity_out +1 or -1. A row of zeros prints "Singular matrix in routine
 * LUDCMP\n" and returns 0 with lu_out a copy of a (index_out and parity_out
 * untouched); a zero pivot elsewhere becomes 1e-20. */
VX_API int UTL_GR_LUDCMP(const float *a, float *lu_out, int *index_out, double *parity_out);
/* Solves lu . x = b in place (b 4 doubles). Returns 1; 0 (b untouched) when an
 * index lies outside 0..3. */
VX_API int UTL_GR_LUBKSB(const float *lu, const int *index, double *b);
/* out := inverse of a (out may be a). Returns 1; 0 with out untouched when a
 * is singular. */
VX_API int UTL_GR_INVERT_MATRIX(const float *a, float *out);
/* Prints m on standard output: four lines of four "%9.4f" values, then an
 * empty line. Returns 1. */
VX_API int print_mat(const float *m);

VX_END_DECLS

#endif
