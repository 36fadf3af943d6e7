// Symmetric positive definite systems: Doolittle decomposition column by
// column, no pivoting, then forward and back substitution in b.
#include "vx_linalg.h"

#include <cmath>

#include "utl_error.h"

extern "C" {

int VX_LINALG_SIMUL_EQS_SPD(double* a, int n, double* b) {
  if (n <= 0) return 1;
  const long s = n;
  auto at = [a, s](long i, long j) -> double& { return a[i * s + j]; };
  for (long k = 0; k < s; ++k) {
    // The lower triangle is not trusted: column k below the diagonal is the
    // mirror of row k, which later columns have not touched yet.
    for (long i = k + 1; i < s; ++i) at(i, k) = at(k, i);
    for (long r = 1; r < k; ++r) {
      double sum = at(r, k);
      for (long j = 0; j < r; ++j) sum -= at(r, j) * at(j, k);
      at(r, k) = sum;
    }
    for (long i = k; i < s; ++i) {
      double sum = at(i, k);
      for (long j = 0; j < k; ++j) sum -= at(i, j) * at(j, k);
      at(i, k) = sum;
    }
    const double pivot = at(k, k);
    // Written so that a not-a-number pivot is singular too.
    if (!(std::fabs(pivot) >= 1e-10)) {
      UTL_ERROR_SET("VX_UTL", "LINALG", "ERROR", "Singular Matrix", "SIMUL_EQS_SPD");
      UTL_ERROR_ADD_TRACE("VX_LINALG_SIMUL_EQS_SPD");
      return 0;
    }
    for (long i = k + 1; i < s; ++i) at(i, k) /= pivot;
  }
  for (long i = 1; i < s; ++i) {
    double sum = b[i];
    for (long j = 0; j < i; ++j) sum -= at(i, j) * b[j];
    b[i] = sum;
  }
  for (long i = s - 1; i >= 0; --i) {
    double sum = b[i];
    for (long j = i + 1; j < s; ++j) sum -= at(i, j) * b[j];
    b[i] = sum / at(i, i);
  }
  return 1;
}

}  // extern "C"
