/* utl_complex.h - single-precision complex numbers and complex arrays.
 *
 * A complex number is two floats, real part then imaginary part; a complex
 * array of n values is 2n floats. The arithmetic operations write their result
 * into out (which may be one of the operands) and return out. The array
 * conversions work in place between the rectangular form, the polar form
 * (magnitude, angle in radians), the power form (squared magnitude, angle) and
 * the real form (n floats in the first n positions of room for n pairs; the
 * packing conversions leave intermediate values beyond them). Counts below 1
 * change nothing. Nothing here reports on the error stack. */
#ifndef UTL_COMPLEX_H
#define UTL_COMPLEX_H

#include "vx_api.h"

VX_BEGIN_DECLS

VX_API float *UTL_COMPLEX_ADD(const float *a, const float *b, float *out);
VX_API float *UTL_COMPLEX_SUB(const float *a, const float *b, float *out);
VX_API float *UTL_COMPLEX_CONJ(const float *a, float *out);
/* Computed in double. */
VX_API float *UTL_COMPLEX_MULT(const float *a, const float *b, float *out);
/* a / b by Smith's method, ratio and denominator in float. */
VX_API float *UTL_COMPLEX_DIV(const float *a, const float *b, float *out);
/* e^a.re (cos a.im, sin a.im). */
VX_API float *UTL_COMPLEX_EXP(const float *a, float *out);
/* (ln |a|, atan2(a.im, a.re)); for a = 0 the angle is 0 and the real part -inf. */
VX_API float *UTL_COMPLEX_LOG(const float *a, float *out);

VX_API void utl_rect_to_polar(float *z, int n);
VX_API void utl_rect_to_power(float *z, int n);
VX_API void utl_rect_to_real(float *z, int n);
VX_API void utl_polar_to_rect(float *z, int n);
VX_API void utl_polar_to_power(float *z, int n);
VX_API void utl_polar_to_real(float *z, int n);
VX_API void utl_power_to_rect(float *z, int n);
VX_API void utl_power_to_polar(float *z, int n);
VX_API void utl_power_to_real(float *z, int n);
/* The n reals become pairs (x, 0); utl_real_to_polar is the same operation. */
VX_API void utl_real_to_rect(float *z, int n);
VX_API void utl_real_to_polar(float *z, int n);
/* The n reals become pairs (x^2, 0). */
VX_API void utl_real_to_power(float *z, int n);

VX_END_DECLS

#endif
