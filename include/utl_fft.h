/* utl_fft.h - radix-2 fast Fourier transforms of single-precision data.
 *
 * Transforms work in place on n complex values (2n floats, real then imaginary
 * part), unnormalised forwards, X_k = sum_j x_j e^(-2 pi i jk / n), and divided
 * by n backwards. n must be a power of two; 0 and 1 succeed without change.
 * Nothing here reports on the error stack: a refused length is told by the null
 * result, and the data are then left as they were. */
#ifndef UTL_FFT_H
#define UTL_FFT_H

#include "vx_api.h"

VX_BEGIN_DECLS

/* Forward transform; z, or null (data untouched) when n is negative or not a
 * power of two. */
VX_API float *UTL_FFT(float *z, int n);
/* Inverse transform (divided by n); z, or null (data untouched). */
VX_API float *UTL_FFT_INV(float *z, int n);
/* The bit-reversal permutation alone (m = log2 n). Returns n / 2, or n when
 * n <= 2; a length that is not a power of two changes nothing. */
VX_API int UTL_FFT_REORDER(float *z, int n, int m);
/* The n-point complex spectrum of n reals held in the first n floats of data,
 * which has room for n complex values; the same as UTL_FFT of the reals with
 * zero imaginary parts. data, or null (untouched) unless n is 0, 1 or an even
 * number whose half is a power of two. */
VX_API float *UTL_FFT_REAL(float *data, int n);

VX_END_DECLS

#endif
