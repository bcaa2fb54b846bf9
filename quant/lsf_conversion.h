// SPDX-License-Identifier: BSD-2-Clause
// Conversion of an inverse-filter polynomial A(z) into line spectral
// frequencies, with its root finders.
#ifndef TQ8_QUANT_LSF_CONVERSION_H
#define TQ8_QUANT_LSF_CONVERSION_H

#include <cstdint>

enum { LSF_CONVERSION_MAX_ORDER = 20 };

// a[0..order] are the coefficients of A(z) (a[0] is not read); order must
// be even and 2..LSF_CONVERSION_MAX_ORDER. Writes `order` ascending
// frequencies in Hz (0..fs/2) into lsf and returns 0; when a root search
// fails, a root is not finite, or the roots are out of order (or the order
// is not supported), writes the fallback set (i + 0.5) * fs / (2 * order)
// and returns 1.
int lpc_to_lsf(const float *a, int order, float fs, float *lsf);

// One Newton search for a root of t[0] + t[1] x + ... + t[d] x^d (d >= 2),
// starting at *x and updating it, at most 15 iterations. q[0..d-1] receives
// the quotient of the division by (x - root) at the last evaluated x.
// Returns 0 converged, 1 not converged, -1 zero derivative or residual of
// 0.01 or more.
int newton_root(float *x, int d, const float *t, float *q);

// The four roots of c[0] + c[1] x + ... + c[4] x^4 by Ferrari's method with
// the trigonometric solution of the resolvent cubic. Roots that do not
// exist as real numbers come out as NaN.
void quartic_roots(const float *c, float *roots);

#endif
