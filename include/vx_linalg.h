/* vx_linalg.h - the library's linear-equation solver.
 *
 * Solves a x = b for a symmetric positive definite n x n matrix a by a
 * Doolittle decomposition without pivoting. Only the diagonal and the upper
 * triangle of a are read; the lower triangle may hold anything. Nothing
 * allocates and nothing keeps state between calls. */
#ifndef VX_LINALG_H
#define VX_LINALG_H

#include "vx_api.h"

VX_BEGIN_DECLS

/* a: n x n doubles, row-major, overwritten by the factors (unit lower below the
 * diagonal, upper on and above it); b: n doubles, overwritten by the solution.
 * 1 (also for n <= 0, doing nothing), or 0 when a pivot is below 1e-10 in
 * magnitude (b then unchanged): system "VX_UTL", facility "LINALG", severity
 * "ERROR", code "Singular Matrix", routine "SIMUL_EQS_SPD", then the trace
 * "VX_LINALG_SIMUL_EQS_SPD". */
VX_API int VX_LINALG_SIMUL_EQS_SPD(double *a, int n, double *b);

VX_END_DECLS

#endif
