/* utl_math.h - scalar helpers and the drand48 random-number generator.
 *
 * Trigonometry in degrees (the factor 57.29577951, no argument reduction),
 * rounding and clamping of integers, tolerant comparisons, the parabola through
 * three points; and a 48-bit linear congruential generator, the POSIX drand48
 * family (state := 0x5DEECE66D * state + 0xB mod 2^48), with uniform, integer and
 * Gaussian outputs. The random state is process-wide and 0 until UTL_MATH_SRAND
 * is called (so an unseeded first UTL_MATH_RAND gives 11 / 2^48). Nothing here
 * reports on the error stack. One thread at a time. */
#ifndef UTL_MATH_H
#define UTL_MATH_H

#include "vx_api.h"

VX_BEGIN_DECLS

VX_API double UTL_MATH_SIND(double degrees);
VX_API double UTL_MATH_COSD(double degrees);
VX_API double UTL_MATH_TAND(double degrees);
VX_API double UTL_MATH_ASIND(double x);
VX_API double UTL_MATH_ACOSD(double x);
VX_API double UTL_MATH_ATAND(double x);
/* The angle of the point (x, y) in degrees: atan2(y, x) - x comes first. */
VX_API double UTL_MATH_ATAN2D(double x, double y);
/* floor(v + 0.5), so halves go upwards (-2.5 gives -2); values beyond the int
 * range give its ends, NaN gives 0. */
VX_API int UTL_MATH_ROUND(double v);
/* v = default_value when value == unset, else value; then low when v < low,
 * else min(v, high). */
VX_API int UTL_MATH_INTEGER_RANGE(int value, int unset, int default_value, int low, int high);
/* a, b, c of y = a + b x + c x^2 through the three points; all 0 when the
 * points' determinant is below 0.0001 in magnitude. */
VX_API void UTL_MATH_PARABOLA(double x1, double y1, double x2, double y2, double x3, double y3, double *a_out,
                              double *b_out, double *c_out);
/* 1 when a and b are both 0, 0 when only one is, else 1 when |a/b - 1| <= 1e-6. */
VX_API int UTL_MATH_CLOSE_TO_EQUAL(double a, double b);
/* 1 when |a - b| <= tolerance. */
VX_API int UTL_MATH_FPT_EQUAL(double a, double b, double tolerance);

/* state := seed * 2^16 + 0x330E (as srand48); empties the Gaussian cache. */
VX_API void UTL_MATH_SRAND(unsigned int seed);
/* The next state / 2^48, in [0, 1) (as drand48). */
VX_API double UTL_MATH_RAND(void);
/* The top 31 bits of the next state, in [0, 2^31) (as lrand48). */
VX_API int UTL_MATH_IRAND(void);
/* The top 32 bits of the next state as a signed integer (as mrand48). */
VX_API int UTL_MATH_MRAND(void);
/* A standard normal deviate by Marsaglia's polar method: each pair is drawn
 * from two uniform deviates; the first is returned, the second kept for the
 * next call. */
VX_API double UTL_MATH_GRAND(void);

VX_END_DECLS

#endif
